// Master repair over the Cantarell Thin and ExtraBold pairs whose contours differ in node count
// (masters_oracle.py), beside the reference: flattening the same contours into polylines through
// the graphics device (recordPathPolyline), in the same run. ratio_to_flattening is how many
// times longer the repair takes than the flattening of the same contours; the peak memory of the
// run is printed at the end.
//
// No peer repairs masters: FontForge's interpolateFonts blends the two whole fonts at 50 %,
// matching their contours point by point and skipping the glyphs that do not match, which is the
// nearest work a real program does with the same masters. It is measured beside the repair pass in
// turns in the same run (python3-fontforge, timed inside Python; bench/peer.h): the ratio says how
// the repair of the differing pairs compares with FontForge interpolating every glyph.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "bench/benchsupport.h"
#include "bench/peer.h"
#include "geometry/editing/selection.h"
#include "geometry/paths/pathwalk.h"
#include "postscript/device/graphicsstate.h"
#include "runtime/core/memory.h"
#include "tests/geometry/oracletesting.h"
#include "tests/outlineops/masterstesting.h"

namespace {

using namespace masterstesting;

struct Pairs {
    std::vector<GlyphPair> pairs;  // the pairs of differing node counts
    std::string reason;
    bool loaded = false;
};

Pairs& pairs() {
    static Pairs p;
    if (p.loaded) return p;
    p.loaded = true;
    std::vector<std::string> lines;
    if (!oracletesting::runOracleScript("masters_oracle.py", "glyphs", lines, p.reason, "outlineops")) return p;
    for (GlyphPair& pair : parseGlyphPairs(lines))
        if (classify(pair) == PairKind::NodeCounts) p.pairs.push_back(std::move(pair));
    return p;
}

// Process CPU time in seconds: the machine may be shared.
double cpuSeconds() { return benchpeer::cpuMilliseconds() / 1000; }

// CPU seconds of one repair pass over every pair (building the contours is not counted).
double repairPass() {
    double seconds = 0;
    for (const GlyphPair& pair : pairs().pairs) {
        Outlines masters[2] = {buildOutlines(pair.masters[0]), buildOutlines(pair.masters[1])};
        const double start = cpuSeconds();
        for (size_t c = 0; c < masters[0].size(); ++c) repairPair(masters[0][c].get(), masters[1][c].get());
        seconds += cpuSeconds() - start;
    }
    return seconds;
}

// CPU seconds of flattening every contour of every pair once.
double flatteningPass() {
    double seconds = 0;
    for (const GlyphPair& pair : pairs().pairs) {
        Outlines masters[2] = {buildOutlines(pair.masters[0]), buildOutlines(pair.masters[1])};
        const double start = cpuSeconds();
        for (const Outlines& contours : masters)
            for (const Retained& c : contours) {
                gsNewPath();
                appendPathToDevice(c.get(), nullptr);
                const ObjRef polyline = recordPathPolyline();
                if (polyline != kNullObject) freeBlock(polyline);
            }
        gsNewPath();
        seconds += cpuSeconds() - start;
    }
    return seconds;
}

void BM_MasterRepairAgainstFlattening(benchmark::State& state) {
    if (pairs().pairs.empty()) {
        state.SkipWithError(pairs().reason.empty() ? "no pairs" : pairs().reason.c_str());
        return;
    }
    double repair = 0, flatten = 0;
    for (auto _ : state) {
        repair += repairPass();
        flatten += flatteningPass();
    }
    state.counters["pairs"] = static_cast<double>(pairs().pairs.size());
    state.counters["repair_ms_per_pass"] = 1000 * repair / static_cast<double>(state.iterations());
    state.counters["flattening_ms_per_pass"] = 1000 * flatten / static_cast<double>(state.iterations());
    state.counters["ratio_to_flattening"] = flatten > 0 ? repair / flatten : 0;
}
BENCHMARK(BM_MasterRepairAgainstFlattening)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_MasterRepairBesideFontForgeInterpolation(benchmark::State& state) {
    if (pairs().pairs.empty()) {
        state.SkipWithError(pairs().reason.empty() ? "no pairs" : pairs().reason.c_str());
        return;
    }
    const char* folders[] = {"/usr/share/fonts/opentype/cantarell/", "/usr/share/fonts/truetype/cantarell/"};
    std::string folder = folders[0];
    for (const char* f : folders)
        if (std::filesystem::exists(std::string(f) + "Cantarell-Thin.otf")) folder = f;
    benchpeer::PeerProcess& peers = benchpeer::pythonPeers();
    const std::string request =
        "fontforge-masters " + folder + "Cantarell-Thin.otf " + folder + "Cantarell-ExtraBold.otf";
    peers.ask(request);  // untimed: FontForge opens the two fonts
    benchpeer::Turns turns;
    for (auto _ : state) {
        const double ours = 1000 * repairPass();  // the building of the contours is not counted
        state.PauseTiming();
        const double peer = peers.askMilliseconds(request);
        if (peer > 0) turns.add(ours, peer);
        state.ResumeTiming();
    }
    state.counters["pairs"] = static_cast<double>(pairs().pairs.size());
    state.counters["peak_MB"] = benchsupport::peakMegabytes();
    state.SetLabel(turns.ours.empty() ? std::string("FontForge did not answer (python3-fontforge)")
                                      : turns.report(state, "fontforge_interpolate"));
}
BENCHMARK(BM_MasterRepairBesideFontForgeInterpolation)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
