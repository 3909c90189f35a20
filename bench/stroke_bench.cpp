// Expand stroke, path offset, the outline clean-up's refits and the flat pen over every glyph of
// NimbusSans-Regular (and TeX Gyre Pagella), in the editor's 125-unit em.
//
// The stroke (width 20 of the 1000-unit em, round caps and joins) and the flat pen (20 by 4) run
// beside FontForge's glyph.stroke of the same glyphs timed in the same run by
// tests/outlineops/stroke_oracle.py: speedup_vs_fontforge is how many times faster ours is.
// FontForge also removes the overlaps of its result, so the stroke is also timed followed by our
// overlap removal. Offset and refits are given as ratios to loading the same glyphs into path
// sets and back into outlines (ratio_to_load). peak_chunks is the most engine chunks one glyph
// needed (64000 bytes each).
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <map>
#include <sstream>

#include "geometry/editing/selection.h"
#include "geometry/paths/comppath.h"
#include "outlineops/engine/engineheap.h"
#include "outlineops/engine/flatpen.h"
#include "outlineops/engine/loading.h"
#include "outlineops/engine/offset.h"
#include "outlineops/engine/overlap.h"
#include "outlineops/engine/refitsets.h"
#include "outlineops/operations/penexpand.h"
#include "tests/geometry/oracletesting.h"
#include "tests/support/fixedtesting.h"
#include "tests/support/outlinetext.h"

namespace {

using fixedtesting::U;

constexpr Fixed kTen = fixedFromRaw(0x14000);  // 10 units of the 1000-unit em in the editor's 125

struct Font {
    std::vector<ObjRef> glyphs;
    std::map<std::string, double> fontforge;  // seconds by kind
    std::string reason;
};

Font& font(const std::string& name) {
    static std::map<std::string, Font> cache;
    auto found = cache.find(name);
    if (found != cache.end()) return found->second;
    Font& f = cache[name];
    std::vector<std::string> lines, timing;
    const std::string prefix = name == "nimbus" ? "" : name + " ";
    if (!oracletesting::runOracleScript("stroke_oracle.py", "glyphs " + prefix, lines, f.reason, "outlineops")) return f;
    if (!oracletesting::runOracleScript("stroke_oracle.py", "timing " + prefix, timing, f.reason, "outlineops")) return f;
    outlinetext::ContourReader reader(U, true);
    for (const std::string& line : lines) {
        std::istringstream in(line);
        std::string op;
        in >> op;
        if (op == "glyph") {
            f.glyphs.push_back(retain(sendClass(sel::Object::New, cls::CompPath)));
            reader.reset();
        } else if (!f.glyphs.empty()) {
            reader.read(op, in, compositeMembers(f.glyphs.back()));
        }
    }
    for (ObjRef g : f.glyphs) correctDirections(g);
    for (const std::string& line : timing) {
        std::istringstream in(line);
        std::string word, what;
        double seconds = 0;
        in >> word >> what >> seconds;
        f.fontforge[what] = seconds;
    }
    return f;
}

// Loads each glyph into a set, runs op and writes the result into a new outline; the seconds per
// pass over the font.
double timePasses(benchmark::State& state, const std::vector<ObjRef>& glyphs, const std::function<PathSet*(PathSet*)>& op,
                  int32_t& peak) {
    double seconds = 0;
    for (auto _ : state) {
        for (ObjRef g : glyphs) {
            state.PauseTiming();
            Retained out(sendClass(sel::Object::New, cls::CompPath));
            resetEnginePeakChunkCount();
            state.ResumeTiming();
            const auto start = std::chrono::steady_clock::now();
            PathSet* set = newPathSet();
            feedPathToPathSet(set, g);
            PathSet* result = op ? op(set) : set;
            if (result) pathSetToPath(result, compositeMembers(out.get()), false);
            freeAllPathSets();
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            peak = std::max(peak, enginePeakChunkCount());
        }
    }
    return seconds / static_cast<double>(state.iterations());
}

double loadSeconds(const std::string& name) {
    static std::map<std::string, double> cache;
    auto found = cache.find(name);
    if (found != cache.end()) return found->second;
    const auto start = std::chrono::steady_clock::now();
    constexpr int kPasses = 3;
    for (int pass = 0; pass < kPasses; ++pass)
        for (ObjRef g : font(name).glyphs) {
            Retained out(sendClass(sel::Object::New, cls::CompPath));
            PathSet* set = newPathSet();
            feedPathToPathSet(set, g);
            pathSetToPath(set, compositeMembers(out.get()), false);
            freeAllPathSets();
        }
    return cache[name] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kPasses;
}

PathSet* expandStroke(PathSet* set) {
    subdividePathSetCurves(set);
    PathSet* out = strokePathSet(set, 2 * kTen, kJoinRound, fixedFromInt(10), kCapRound);
    simplifyPathSet(out, 2 * kTen / 20, true);
    return out;
}

void run(benchmark::State& state, const std::string& name, const std::function<PathSet*(PathSet*)>& op,
         const std::string& reference) {
    Font& f = font(name);
    if (f.glyphs.empty()) {
        state.SkipWithError(f.reason.c_str());
        return;
    }
    int32_t peak = 0;
    const double seconds = timePasses(state, f.glyphs, op, peak);
    state.counters["glyphs"] = static_cast<double>(f.glyphs.size());
    state.counters["peak_chunks"] = peak;
    state.counters["us_per_glyph"] = seconds * 1e6 / static_cast<double>(f.glyphs.size());
    if (!reference.empty()) state.counters["speedup_vs_fontforge"] = f.fontforge[reference] / seconds;
    else state.counters["ratio_to_load"] = seconds / loadSeconds(name);
}

void BM_ExpandStroke(benchmark::State& state, const char* name) { run(state, name, &expandStroke, "fontforge_circular"); }
BENCHMARK_CAPTURE(BM_ExpandStroke, Nimbus, "nimbus")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExpandStroke, Pagella, "pagella")->Unit(benchmark::kMillisecond);

void BM_ExpandStrokeThenRemoveOverlap(benchmark::State& state, const char* name) {
    run(state, name, [](PathSet* set) { return removePathSetOverlaps(expandStroke(set)); }, "fontforge_circular");
}
BENCHMARK_CAPTURE(BM_ExpandStrokeThenRemoveOverlap, Nimbus, "nimbus")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExpandStrokeThenRemoveOverlap, Pagella, "pagella")->Unit(benchmark::kMillisecond);

void BM_LoadIntoPathSetsAndBack(benchmark::State& state) { run(state, "nimbus", nullptr, ""); }
BENCHMARK(BM_LoadIntoPathSetsAndBack)->Unit(benchmark::kMillisecond);

void BM_Offset(benchmark::State& state, Fixed distance) {
    run(state, "nimbus",
        [distance](PathSet* set) {
            subdividePathSetCurves(set);
            PathSet* out = offsetPathSet(set, distance, kJoinMiter, fixedFromInt(10), false);
            simplifyPathSet(out, distance / 20, true);
            return out;
        },
        "");
}
BENCHMARK_CAPTURE(BM_Offset, Grow10, kTen)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Offset, Shrink10, -kTen)->Unit(benchmark::kMillisecond);

void BM_CleanUp(benchmark::State& state, int level) {
    run(state, "nimbus",
        [level](PathSet* set) {
            if (level == 5) return refitPathSetInStages(set, {.keepXExtremes = true, .keepYExtremes = true});
            return refitPathSet(set, U(0.125), fixedFromInt(20), 16, true, true);
        },
        "");
}
BENCHMARK_CAPTURE(BM_CleanUp, Level1, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CleanUp, Level5, 5)->Unit(benchmark::kMillisecond);

void BM_FlatPen(benchmark::State& state, int angle) {
    Font& f = font("nimbus");
    run(state, "nimbus",
        [angle](PathSet* set) {
            FixedPoint a, c;
            penVectors(fixedFromInt(angle), 2 * kTen, a, c);
            return strokeWithFlatPen(set, a, c, true);
        },
        "fontforge_calligraphic" + std::to_string(angle));
    if (!f.glyphs.empty()) state.counters["ratio_to_load"] = state.counters["us_per_glyph"] * 1e-6 * f.glyphs.size() / loadSeconds("nimbus");
}
BENCHMARK_CAPTURE(BM_FlatPen, Angle0, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FlatPen, Angle30, 30)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FlatPen, Angle45, 45)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FlatPen, Angle90, 90)->Unit(benchmark::kMillisecond);

}  // namespace
