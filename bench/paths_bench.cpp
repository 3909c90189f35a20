// Outline paths on a real font: walking, transforming and the direction of every contour of the
// first 600 glyphs of Nimbus Roman (fonts-urw-base35), and the conversion of all their cubics to
// quadratics. Each is beside the same pass through fontTools (its pens, and cu2qu for the
// conversion), timed by tests/geometry/outlines_oracle.py in the same run; the reference lines
// report that time per pass as their own.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "geometry/paths/pathbase.h"
#include "geometry/paths/pathwalk.h"
#include "geometry/paths/quadconvert.h"
#include "geometry/math/transform.h"
#include "tests/geometry/curvedistance.h"
#include "tests/support/outlinetext.h"
#include "geometry/selectors.h"

namespace {

using namespace curvedistance;

// The three cubic vectors run in parallel: entry i of cubics, cubicUnits and cu2quSplines
// describes the same curve. maximumError and BM_CubicToQuadratic index across them, so an entry
// must be added to all three or to none.
struct FontData {
    bool loaded = false;
    std::string reason;
    std::vector<ObjRef> contours;           // CubicPaths, kept for the run
    std::vector<CubicSegment> cubics;       // the same cubics as cu2qu converts
    std::vector<std::vector<double>> cubicUnits;
    std::vector<std::vector<double>> cu2quSplines;
    // Seconds keyed by the name on the script's line. The benchmarks below also look up
    // "cu2qu_python", which can only arrive through a "reference" line.
    std::map<std::string, double> referenceSeconds;  // walk, transform, direction, cu2qu
    bool cu2quCompiled = false;
};

using outlinetext::roundedFixed;

// Runs the script once, then sorts its output by the first word of each line: outline operations
// go to the reader, timings to referenceSeconds, and "cubic" lines to the three parallel vectors.
// A script that fails leaves loaded false and reason set, which ready() reports.
FontData load() {
    FontData data;
    namespace fs = std::filesystem;
    fs::path script = fs::path(FONTDESK_SOURCE_DIR) / "tests" / "geometry" / "outlines_oracle.py";
    // The process id in the name keeps two runs at the same time from writing over each other's
    // output.
    fs::path output = fs::temp_directory_path() / ("paths_bench_" + std::to_string(getpid()) + ".txt");
    std::string command = "/usr/bin/python3 '" + script.string() + "' bench '" + output.string() + "'";
    if (std::system(command.c_str()) != 0) {
        data.reason = "the outline script did not run (python3-fonttools and fonts-urw-base35 needed)";
        return data;
    }
    std::ifstream in(output);
    std::string line;
    outlinetext::ContourReader reader;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string op;
        words >> op;
        // The reader gets first sight of every line and adds to data.contours itself; only lines
        // it declines reach the tests below.
        if (reader.read(op, words, data.contours)) continue;
        std::vector<double> v;
        if (op == "reference") {
            std::string what;
            double seconds;
            words >> what >> seconds;
            data.referenceSeconds[what] = seconds;
            continue;
        }
        if (op == "cu2qu") {
            int count, compiled;
            // The count is read only to get past it to the compiled flag.
            words >> data.referenceSeconds["cu2qu"] >> count >> compiled;
            data.cu2quCompiled = compiled != 0;
            continue;
        }
        for (double x; words >> x;) v.push_back(x);
        if (op == "cubic") {
            CubicSegment s;
            // The first eight numbers are four points as x, y pairs, so i = 3 takes v[6] and v[7].
            for (int i = 0; i < 4; ++i) s.pts[i] = FixedPoint{roundedFixed(v[2 * i]), roundedFixed(v[2 * i + 1])};
            data.cubics.push_back(s);
            // The same eight numbers are kept as doubles, before rounding to Fixed, so that errors
            // are measured against the script's own curve.
            data.cubicUnits.emplace_back(v.begin(), v.begin() + 8);
            // cu2qu's spline starts at index 9; v[8] is passed over. A line of 15 numbers
            // therefore leaves six for the spline, and a line must hold at least nine for this
            // range to be valid.
            data.cu2quSplines.emplace_back(v.begin() + 9, v.end());
        }
    }
    std::filesystem::remove(output);
    data.loaded = !data.contours.empty() && !data.cubics.empty();
    return data;
}

// The script runs on the first call only, and a failed load is kept like a good one, so it is not
// tried again. The reference is not const because looking up a time with [] may insert into the
// map.
FontData& fontData() {
    static FontData data = load();
    return data;
}

// When this returns false the error is already set on the state, and the benchmark must return
// without entering its loop.
bool ready(benchmark::State& state) {
    if (fontData().loaded) return true;
    state.SkipWithError(fontData().reason.c_str());
    return false;
}

// A reference line: one pass of fontTools, timed by the script, as this benchmark's time.
void reportReference(benchmark::State& state, const char* what) {
    if (!ready(state)) return;
    // A name the script did not report is inserted here with 0 seconds, so the reference line then
    // shows a time of zero.
    double seconds = fontData().referenceSeconds[what];
    // The time set here counts only because the reference benchmarks are registered with
    // UseManualTime. One iteration is enough, since the value is the same every time.
    for (auto _ : state) state.SetIterationTime(seconds);
    state.counters["contours"] = static_cast<double>(fontData().contours.size());
}

// ---- Walking ----

struct CountingWalker : PathWalker {
    int64_t calls = 0;
};

// Serves as both the move and the line callback, which share a signature. The cast holds only for
// a walker that really is a CountingWalker.
void countPoint(Fixed, Fixed, PathWalker* w) { ++static_cast<CountingWalker*>(w)->calls; }
void countCurve(Fixed, Fixed, Fixed, Fixed, Fixed, Fixed, PathWalker* w) { ++static_cast<CountingWalker*>(w)->calls; }
void countClose(PathWalker* w) { ++static_cast<CountingWalker*>(w)->calls; }

void BM_WalkAllContours(benchmark::State& state) {
    if (!ready(state)) return;
    CountingWalker walker;
    for (auto _ : state) {
        for (ObjRef path : fontData().contours) {
            // The walker is set up afresh for each path, inside the timed loop, so this cost is
            // part of the reported walk. The call count is not reset and runs on over all passes.
            initPathWalker(path, walker, nullptr);
            walker.move = walker.line = &countPoint;
            walker.curve = &countCurve;
            walker.close = &countClose;
            iterateSegments(path, walker);
        }
        // Makes the count observable, so the compiler cannot drop the counting as unused work.
        benchmark::DoNotOptimize(walker.calls);
    }
    state.counters["contours"] = static_cast<double>(fontData().contours.size());
}
BENCHMARK(BM_WalkAllContours)->Unit(benchmark::kMicrosecond);

void BM_WalkReference_fontTools(benchmark::State& state) { reportReference(state, "walk"); }
BENCHMARK(BM_WalkReference_fontTools)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1);

// ---- Transforming (a quarter turn each way, so the outlines come back exactly) ----

void BM_TransformAllContours(benchmark::State& state) {
    if (!ready(state)) return;
    TransformRecord turn[2];
    makeRotateMatrix(turn[0], 90 * kFixedOne);
    makeRotateMatrix(turn[1], -90 * kFixedOne);
    int side = 0;
    for (auto _ : state) {
        for (ObjRef path : fontData().contours) send(sel::Atom::Transform, path, &turn[side]);
        // Passes alternate between the two turns, so the coordinates swing between two positions
        // instead of moving on with every pass.
        side ^= 1;
    }
    // After an odd number of passes the shared contours are still turned: five passes apply turns
    // 0, 1, 0, 1, 0 and leave side at 1. The missing turn back is applied here, outside the
    // timing, because the other benchmarks use the same objects.
    if (side) for (ObjRef path : fontData().contours) send(sel::Atom::Transform, path, &turn[1]);
    state.counters["contours"] = static_cast<double>(fontData().contours.size());
}
BENCHMARK(BM_TransformAllContours)->Unit(benchmark::kMicrosecond);

void BM_TransformReference_fontTools(benchmark::State& state) { reportReference(state, "transform"); }
BENCHMARK(BM_TransformReference_fontTools)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1);

// ---- Direction (the cache dropped before each pass) ----

void BM_DirectionAllContours(benchmark::State& state) {
    if (!ready(state)) return;
    int64_t clockwise = 0;
    for (auto _ : state) {
        for (ObjRef path : fontData().contours) {
            // Without this, passes after the first could be answered from the cached direction and
            // would not measure the computation. Dropping the cache is itself inside the timing.
            clearCachedDirection(path);
            clockwise += pathDirection(path);
        }
    }
    benchmark::DoNotOptimize(clockwise);
    state.counters["contours"] = static_cast<double>(fontData().contours.size());
}
BENCHMARK(BM_DirectionAllContours)->Unit(benchmark::kMicrosecond);

void BM_DirectionReference_fontTools(benchmark::State& state) { reportReference(state, "direction"); }
BENCHMARK(BM_DirectionReference_fontTools)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1);

// ---- Cubic to quadratic ----

double maximumError(const std::vector<std::vector<Pt>>& chains) {
    double worst = 0;
    // chains[i] must come from cubic i, as the loop pairs them by index alone. The result is the
    // largest error over all the curves, and 0 for an empty list.
    for (size_t i = 0; i < chains.size(); ++i) {
        double cubic[8];
        std::copy(fontData().cubicUnits[i].begin(), fontData().cubicUnits[i].end(), cubic);
        worst = std::max(worst, chainError(cubic, chains[i]));
    }
    return worst;
}

// Converts all the cubics in the timed loop, then converts them once more, untimed, to measure how
// far our curves and cu2qu's lie from the originals.
void BM_CubicToQuadratic(benchmark::State& state) {
    if (!ready(state)) return;
    const FontData& data = fontData();
    int64_t pieces = 0;
    // One vector serves every cubic: clearing it keeps its capacity, so the timing is not
    // dominated by repeated allocation.
    std::vector<QuadraticPiece> conversion;
    // A separate clock is kept because the speedup counters need the seconds per pass as a number
    // inside this function.
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (const CubicSegment& s : data.cubics) {
            conversion.clear();
            cubicToQuadratics(s, conversion);
            pieces += static_cast<int64_t>(conversion.size());
        }
    }
    double perPass = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                     static_cast<double>(state.iterations());
    benchmark::DoNotOptimize(pieces);

    std::vector<std::vector<Pt>> ours, theirs;
    for (size_t i = 0; i < data.cubics.size(); ++i) {
        conversion.clear();
        cubicToQuadratics(data.cubics[i], conversion);
        // A chain is the start point followed by a control and an end point for each piece, so
        // three pieces make seven points. Dividing by 65536 turns raw Fixed into units: raw 98304
        // is 1.5.
        std::vector<Pt> chain{{fixedRaw(data.cubics[i].pts[0].x) / 65536.0, fixedRaw(data.cubics[i].pts[0].y) / 65536.0}};
        for (const QuadraticPiece& q : conversion) {
            Pt end{fixedRaw(q.end.x) / 65536.0, fixedRaw(q.end.y) / 65536.0};
            // A straight piece gets the midpoint of its ends as control, which makes the quadratic
            // trace that same line: from (0, 0) to (10, 4) the control is (5, 2). chain.back()
            // must still be the previous end here, so the new end is pushed afterwards.
            chain.push_back(q.straight ? Pt{(chain.back().x + end.x) / 2, (chain.back().y + end.y) / 2}
                                       : Pt{fixedRaw(q.control.x) / 65536.0, fixedRaw(q.control.y) / 65536.0});
            chain.push_back(end);
        }
        ours.push_back(chain);
        theirs.push_back(splineChain(data.cu2quSplines[i]));
    }
    state.counters["cubics"] = static_cast<double>(data.cubics.size());
    // data is const, so at() is used; it throws if the script gave no such time. With 0.02 s for
    // cu2qu and 0.005 s per pass here, the counter reads 4.
    state.counters["speedup_vs_cu2qu"] = data.referenceSeconds.at("cu2qu") / perPass;
    state.counters["speedup_vs_cu2qu_python"] = data.referenceSeconds.at("cu2qu_python") / perPass;
    state.counters["max_error"] = maximumError(ours);
    state.counters["cu2qu_max_error"] = maximumError(theirs);
    state.counters["cu2qu_compiled"] = data.cu2quCompiled ? 1 : 0;
}
BENCHMARK(BM_CubicToQuadratic)->Unit(benchmark::kMicrosecond);

void BM_CubicToQuadraticReference_cu2qu(benchmark::State& state) {
    if (!ready(state)) return;
    for (auto _ : state) state.SetIterationTime(fontData().referenceSeconds["cu2qu"]);
    state.counters["cubics"] = static_cast<double>(fontData().cubics.size());
    state.counters["cu2qu_compiled"] = fontData().cu2quCompiled ? 1 : 0;
}
BENCHMARK(BM_CubicToQuadraticReference_cu2qu)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1);

// cu2qu's module run as plain Python, for scale.
void BM_CubicToQuadraticReference_cu2quPython(benchmark::State& state) {
    if (!ready(state)) return;
    for (auto _ : state) state.SetIterationTime(fontData().referenceSeconds["cu2qu_python"]);
    state.counters["cubics"] = static_cast<double>(fontData().cubics.size());
}
BENCHMARK(BM_CubicToQuadraticReference_cu2quPython)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1);

// The whole contours converted into QuadPath objects.
void BM_ConvertContoursToQuadratic(benchmark::State& state) {
    if (!ready(state)) return;
    for (auto _ : state) {
        for (ObjRef path : fontData().contours) {
            ObjRef quad = send(sel::GenericPath::ConvertToQuadratic, path);
            // Each conversion hands back an object that is released at once, so quadratic paths do
            // not pile up over the passes. The release is timed together with the conversion.
            dispose(quad);
        }
    }
    state.counters["contours"] = static_cast<double>(fontData().contours.size());
}
BENCHMARK(BM_ConvertContoursToQuadratic)->Unit(benchmark::kMicrosecond);

// ---- Every glyph of TeX Gyre Pagella, Cantarell and Noto Serif ----
//
// The contours in font units (quadratic ones raised to cubics), all their cubics at 125 units per
// em and in font units, and fontTools' times for the same work in the same run: cu2qu (compiled)
// over the cubics of each size, AreaPen's sign over the contours.

struct ThreeFonts {
    bool loaded = false;
    std::string reason;
    std::vector<ObjRef> contours;
    // Index 0 and index 1 mean the same two sizes in cu2quSeconds and cu2quPieces, and are also
    // the benchmark's argument.
    std::vector<CubicSegment> cubics[2];  // 125 units per em, font units
    double cu2quSeconds[2] = {0, 0};
    long cu2quPieces[2] = {0, 0};
    double areaPenSeconds = 0;
};

// Reads the script's output as a sequence with state: a "font" line sets the em for what follows,
// "contour" opens a new path, and M, L, C and Z lines extend the latest one. A contour line must
// therefore come before its segments, and a font line before its contours.
ThreeFonts loadThreeFonts() {
    ThreeFonts data;
    namespace fs = std::filesystem;
    fs::path script = fs::path(FONTDESK_SOURCE_DIR) / "tests" / "geometry" / "outlines_oracle.py";
    // The prefix differs from the one in load(), since both files are named with the same process
    // id.
    fs::path output = fs::temp_directory_path() / ("paths_bench_fonts_" + std::to_string(getpid()) + ".txt");
    std::string command = "/usr/bin/python3 '" + script.string() + "' fontsbench '" + output.string() + "'";
    if (std::system(command.c_str()) != 0) {
        data.reason = "the outline script did not run (python3-fonttools, fonts-texgyre, fonts-cantarell and "
                      "fonts-noto-core needed)";
        return data;
    }
    std::ifstream in(output);
    std::string line;
    ObjRef path = kNullObject;
    double em = 1000;
    // The pen position at each of the two sizes, needed because a C line does not repeat its start
    // point.
    FixedPoint current[2] = {};
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string op;
        words >> op;
        if (op == "font") {
            std::string name;
            words >> name >> em;
            continue;
        }
        if (op == "areapen") {
            double seconds;
            words >> seconds;
            data.areaPenSeconds += seconds;
            continue;
        }
        if (op == "variant") {
            double scale, degrees, seconds;
            long pieces, points, cubics;
            words >> scale >> degrees >> pieces >> points >> cubics >> seconds;
            // Only the unrotated variants are counted, because the cubics collected below are
            // unrotated as well.
            if (degrees != 0) continue;
            // Comparing exactly is sound here, as a scale written as 1 or 1.0 parses to exactly
            // 1.0. Any other scale is booked under index 0.
            int size = scale == 1.0 ? 1 : 0;
            // Times and pieces are summed, so that several fonts give one total to set against one
            // pass over all the cubics.
            data.cu2quSeconds[size] += seconds;
            data.cu2quPieces[size] += pieces;
            continue;
        }
        if (op == "contour") {
            path = sendClass(sel::Object::New, cls::CubicPath);
            data.contours.push_back(retain(path));
            continue;
        }
        std::vector<double> v;
        for (double x; words >> x;) v.push_back(x);
        auto at = [&](int size, size_t i) {
            // With an em of 2048, a coordinate of 1024 becomes 62.5 at size 0 and stays 1024 at
            // size 1. Scaling is done in double, so rounding to Fixed happens once.
            double scale = size == 0 ? 125.0 / em : 1.0;
            return FixedPoint{roundedFixed(v[i] * scale), roundedFixed(v[i + 1] * scale)};
        };
        if (op == "M" || op == "L") {
            FixedPoint p = at(1, 0);
            // The path objects are built in font units only; the smaller size exists just as
            // cubics.
            if (op == "M") send(sel::PointArray::AddCornerPoint, path, p.x, p.y);
            else send(sel::PointArray::AddLineTo, path, p.x, p.y);
            for (int size = 0; size < 2; ++size) current[size] = at(size, 0);
        } else if (op == "C") {
            FixedPoint c1 = at(1, 0), c2 = at(1, 2), p = at(1, 4);
            send(sel::CubicPath::AddCurveTo, path, c1.x, c1.y, c2.x, c2.y, p.x, p.y);
            for (int size = 0; size < 2; ++size) {
                data.cubics[size].push_back(CubicSegment{{current[size], at(size, 0), at(size, 2), at(size, 4)}});
                // Moved on only after the segment is stored, so the next cubic starts where this
                // one ends.
                current[size] = at(size, 4);
            }
        } else if (op == "Z") {
            // The pen is not taken back to the contour's start; the next contour's M line sets it
            // again. Closing adds no cubic.
            send(sel::GenericPath::SetClosed, path, true);
        }
    }
    std::filesystem::remove(output);
    // Testing one cubic list is enough, since each C line adds to both.
    data.loaded = !data.contours.empty() && !data.cubics[0].empty();
    if (!data.loaded) data.reason = "the outline script wrote no outlines";
    return data;
}

ThreeFonts& threeFonts() {
    static ThreeFonts data = loadThreeFonts();
    return data;
}

bool threeFontsReady(benchmark::State& state) {
    if (threeFonts().loaded) return true;
    state.SkipWithError(threeFonts().reason.c_str());
    return false;
}

// range(0): 0 at 125 units per em, 1 in font units.
void BM_ThreeFontsCubicToQuadratic(benchmark::State& state) {
    if (!threeFontsReady(state)) return;
    const int size = static_cast<int>(state.range(0));
    const std::vector<CubicSegment>& cubics = threeFonts().cubics[size];
    std::vector<QuadraticPiece> conversion;
    int64_t pieces = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // Reset on every pass, so the counter gives the pieces of a single pass and can be
        // compared with cu2qu_pieces.
        pieces = 0;
        for (const CubicSegment& s : cubics) {
            conversion.clear();
            cubicToQuadratics(s, conversion);
            pieces += static_cast<int64_t>(conversion.size());
        }
        benchmark::DoNotOptimize(pieces);
    }
    double perPass = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                     static_cast<double>(state.iterations());
    state.counters["cubics"] = static_cast<double>(cubics.size());
    state.counters["pieces"] = static_cast<double>(pieces);
    state.counters["cu2qu_pieces"] = static_cast<double>(threeFonts().cu2quPieces[size]);
    state.counters["cu2qu_seconds"] = threeFonts().cu2quSeconds[size];
    state.counters["speedup_vs_cu2qu"] = threeFonts().cu2quSeconds[size] / perPass;
}
BENCHMARK(BM_ThreeFontsCubicToQuadratic)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Direction of every contour in font units, the cache dropped before each.
void BM_ThreeFontsDirection(benchmark::State& state) {
    if (!threeFontsReady(state)) return;
    int64_t clockwise = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (ObjRef path : threeFonts().contours) {
            clearCachedDirection(path);
            // The sum matters only as a use of the results, handed to DoNotOptimize below so that
            // the calls are kept.
            clockwise += pathDirection(path);
        }
    }
    double perPass = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                     static_cast<double>(state.iterations());
    benchmark::DoNotOptimize(clockwise);
    state.counters["contours"] = static_cast<double>(threeFonts().contours.size());
    state.counters["areapen_seconds"] = threeFonts().areaPenSeconds;
    // Both sides cover the contours of all the fonts: the AreaPen time was summed over its lines
    // when loading, and perPass is one pass over the whole list.
    state.counters["speedup_vs_areapen"] = threeFonts().areaPenSeconds / perPass;
}
BENCHMARK(BM_ThreeFontsDirection)->Unit(benchmark::kMillisecond);

}  // namespace
