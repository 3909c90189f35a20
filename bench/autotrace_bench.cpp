// Automatic tracing and the short-integer fitter.
//
// TraceGlyphs traces the oracle's bitmaps ('A'-'Z', 'a'-'z', '0'-'9' of three URW fonts at 200
// pixels per em, tests/outlineops/autotrace_oracle.py) at the default settings, and in the same
// run has libpotrace's potrace_trace trace the same bitmaps with its defaults: us_per_glyph is
// ours, potrace_us_per_glyph the reference, ratio ours over potrace's. checksum hashes every node
// traced at overall settings 1, 5 and 10, so a change meant only for speed can show it keeps the
// results.
//
// FitRing fits a wavy closed ring of 1,000 points (stroke set A, as a stroke or as a traced edge)
// and, in the same run, refits the same points as one polyline contour with the path engine
// (refitPathSet, tolerance one unit, the points in eighths of a unit): ratio is ours over the
// refit's. The peak resident memory of the run is printed at the end.
#include <benchmark/benchmark.h>

#include <potracelib.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "geometry/math/transform.h"
#include "geometry/paths/comppath.h"
#include "outlineops/engine/engineheap.h"
#include "outlineops/engine/pathset.h"
#include "outlineops/engine/refitsets.h"
#include "outlineops/fitting/fitdriver.h"
#include "outlineops/operations/autotrace.h"
#include "runtime/containers/array.h"
#include "tests/geometry/oracletesting.h"

namespace {

struct Image {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;  // a byte per pixel, top row first
    std::vector<potrace_word> words;
    potrace_bitmap_t bitmap{};
};

struct Glyphs {
    std::vector<Image> images;
    std::string reason;
};

bool readPbm(const std::string& path, Image& image) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    in >> magic >> image.width >> image.height;
    in.get();
    if (magic != "P4" || image.width <= 0 || image.height <= 0) return false;
    const int32_t stride = (image.width + 7) / 8;
    std::vector<uint8_t> rows(static_cast<size_t>(stride) * image.height);
    in.read(reinterpret_cast<char*>(rows.data()), static_cast<std::streamsize>(rows.size()));
    image.pixels.resize(static_cast<size_t>(image.width) * image.height);
    const int32_t bitsPerWord = 8 * sizeof(potrace_word);
    const int32_t dy = (image.width + bitsPerWord - 1) / bitsPerWord;
    image.words.assign(static_cast<size_t>(dy) * image.height, 0);
    for (int32_t y = 0; y < image.height; ++y)
        for (int32_t x = 0; x < image.width; ++x) {
            const bool on = rows[static_cast<size_t>(y) * stride + x / 8] & (0x80 >> (x % 8));
            image.pixels[static_cast<size_t>(y) * image.width + x] = on;
            // potrace's scan lines run from the bottom.
            if (on) image.words[static_cast<size_t>(image.height - 1 - y) * dy + x / bitsPerWord] |=
                        potrace_word{1} << (bitsPerWord - 1 - x % bitsPerWord);
        }
    image.bitmap = potrace_bitmap_t{image.width, image.height, dy, image.words.data()};
    return true;
}

Glyphs& glyphs() {
    static Glyphs g;
    static bool loaded = false;
    if (loaded) return g;
    loaded = true;
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("autotrace_bench_" + std::to_string(getpid()));
    fs::create_directories(folder);
    std::vector<std::string> lines;
    setenv("FONTDESK_TRACE_DIR", folder.c_str(), 1);
    if (!oracletesting::runOracleScript("autotrace_oracle.py", "render", lines, g.reason, "outlineops")) return g;
    for (const std::string& line : lines) {
        std::istringstream in(line);
        std::string tag, font, ch, path;
        in >> tag >> font >> ch >> path;
        Image image;
        if (readPbm(path, image)) g.images.push_back(std::move(image));
    }
    fs::remove_all(folder);
    return g;
}

// FNV-1a over the three points of every node of a path.
void hashPath(uint64_t& h, ObjRef path) {
    const int32_t n = send(sel::GenericPath::NodeCount, path);
    for (int32_t i = 0; i < n; ++i) {
        PointRecord points[3];
        send(sel::GenericPath::GetNodePoints, path, i, points);
        for (const PointRecord& p : points)
            for (const Fixed v : {p.x, p.y}) h = (h ^ static_cast<uint32_t>(fixedRaw(v))) * 1099511628211ULL;
    }
    h = (h ^ 0xFFu) * 1099511628211ULL;
}

// The hash of every contour traced from the glyphs at overall settings 1, 5 and 10, in 32 bits so
// the counter shows it exactly.
double traceChecksum(const Glyphs& g, const FitParameters& base) {
    uint64_t h = 14695981039346656037ULL;
    for (const uint16_t overall : {1, 5, 10}) {
        AutoTraceSettings settings = defaultAutoTraceSettings();
        settings.mode = 4;
        settings.overall = overall;
        const FitParameters parameters = traceFitParameters(base, settings);
        for (const Image& image : g.images) {
            Retained composite(sendClass(sel::Object::New, cls::CompPath));
            const PixelImage view{image.width, image.height, image.pixels.data()};
            traceImage(view, parameters, identityMatrix, composite.get());
            const ObjRef members = compositeMembers(composite.get());
            for (int32_t m = 0; m < send(sel::MList::ObjectCount, members); ++m) hashPath(h, objectAt(members, m));
        }
    }
    return static_cast<double>(static_cast<uint32_t>(h ^ (h >> 32)));
}

double seconds(auto&& body) {
    const auto start = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_TraceGlyphs(benchmark::State& state) {
    Glyphs& g = glyphs();
    if (g.images.empty()) {
        state.SkipWithError(g.reason.c_str());
        return;
    }
    FitParameters base{};
    if (!loadTraceFitParameters(base)) {
        state.SkipWithError("no fit parameters");
        return;
    }
    const FitParameters parameters = traceFitParameters(base, defaultAutoTraceSettings());
    const double checksum = traceChecksum(g, base);
    potrace_param_t* potraceParameters = potrace_param_default();
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        ours += seconds([&] {
            for (const Image& image : g.images) {
                Retained composite(sendClass(sel::Object::New, cls::CompPath));
                const PixelImage view{image.width, image.height, image.pixels.data()};
                benchmark::DoNotOptimize(traceImage(view, parameters, identityMatrix, composite.get()));
            }
        });
        theirs += seconds([&] {
            for (const Image& image : g.images) {
                potrace_state_t* traced = potrace_trace(potraceParameters, &image.bitmap);
                benchmark::DoNotOptimize(traced);
                potrace_state_free(traced);
            }
        });
    }
    potrace_param_free(potraceParameters);
    const double n = static_cast<double>(g.images.size()) * static_cast<double>(state.iterations());
    state.counters["glyphs"] = static_cast<double>(g.images.size());
    state.counters["checksum"] = checksum;
    state.counters["us_per_glyph"] = ours * 1e6 / n;
    state.counters["potrace_us_per_glyph"] = theirs * 1e6 / n;
    state.counters["ratio"] = ours / theirs;
}
BENCHMARK(BM_TraceGlyphs)->Unit(benchmark::kMillisecond);

// A wavy closed ring of 1,000 points about 8 ring units apart.
std::vector<RingPoint> wavyRing() {
    std::vector<RingPoint> points;
    for (int i = 0; i <= 1000; ++i) {
        const double a = 2 * 3.14159265358979 * i / 1000;
        const double r = 1200 + 80 * std::sin(7 * a);
        points.push_back(RingPoint{static_cast<int16_t>(std::lround(2000 + r * std::sin(a))),
                                   static_cast<int16_t>(std::lround(2000 + r * std::cos(a))), kRingPlain, 0, 0});
    }
    return points;
}

void BM_FitRing(benchmark::State& state) {
    const bool traced = state.range(0) != 0;
    const std::vector<RingPoint> ring = wavyRing();
    FitParameters p = strokeParametersA();
    if (traced) p.strokeMode = 0;
    double ours = 0, refit = 0;
    int32_t nodes = 0;
    uint64_t checksum = 14695981039346656037ULL;
    {
        std::vector<RingPoint> points = ring;
        Retained path(fitPointRing(p, points.data(), static_cast<int32_t>(points.size()), traced ? 0 : -1, nullptr, 8));
        hashPath(checksum, path.get());
    }
    for (auto _ : state) {
        std::vector<RingPoint> points = ring;
        ours += seconds([&] {
            Retained path(fitPointRing(p, points.data(), static_cast<int32_t>(points.size()), traced ? 0 : -1, nullptr, 8));
            nodes = send(sel::GenericPath::NodeCount, path.get());
        });
        refit += seconds([&] {
            PathSet* set = newPathSet();
            beginPathSetContour(set, ring[0].x * kFixedOne / 8, ring[0].y * kFixedOne / 8);
            for (size_t i = 1; i + 1 < ring.size(); ++i) addPathSetLine(set, ring[i].x * kFixedOne / 8, ring[i].y * kFixedOne / 8);
            closePathSetContour(set);
            benchmark::DoNotOptimize(refitPathSet(set, kFixedOne, fixedFromInt(20), 16, false, false));
            freeAllPathSets();
        });
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["nodes"] = nodes;
    state.counters["checksum"] = static_cast<double>(static_cast<uint32_t>(checksum ^ (checksum >> 32)));
    state.counters["us_per_1000_points"] = ours * 1e6 / n;
    state.counters["refit_us_per_1000_points"] = refit * 1e6 / n;
    state.counters["ratio"] = ours / refit;
}
BENCHMARK(BM_FitRing)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
