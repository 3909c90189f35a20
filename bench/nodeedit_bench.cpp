// Extreme-point insertion over a whole font: every contour of the first 600 glyphs of Nimbus Roman
// (fonts-urw-base35, through tests/geometry/outlines_oracle.py), rotated by 15 degrees so that
// most curves have extremes inside them. Each pass copies and rotates the contours and inserts
// their extreme points; the reference is the same copy and rotation without the insertion, so
// the difference is the pass itself. The pass is also set beside FontForge's addExtrema (below).
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/benchsupport.h"
#include "bench/peer.h"
#include "geometry/editing/nodeedit.h"
#include "geometry/paths/pathbase.h"
#include "geometry/math/transform.h"
#include "geometry/selectors.h"
#include "tests/support/outlinetext.h"

namespace {

struct FontData {
    bool loaded = false;
    std::vector<ObjRef> contours;  // CubicPaths, kept for the run
};


FontData load() {
    FontData data;
    namespace fs = std::filesystem;
    fs::path script = fs::path(FONTDESK_SOURCE_DIR) / "tests" / "geometry" / "outlines_oracle.py";
    fs::path output = fs::temp_directory_path() / ("nodeedit_bench_" + std::to_string(getpid()) + ".txt");
    std::string command = "/usr/bin/python3 '" + script.string() + "' bench '" + output.string() + "'";
    if (std::system(command.c_str()) != 0) return data;
    std::ifstream in(output);
    std::string line;
    outlinetext::ContourReader reader(outlinetext::roundedFixed, true);
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string op;
        words >> op;
        reader.read(op, words, data.contours);
    }
    std::filesystem::remove(output);
    data.loaded = !data.contours.empty();
    return data;
}

FontData& fontData() {
    static FontData data = load();
    return data;
}

void rotatedCopies(benchmark::State& state, bool insertExtremes) {
    if (!fontData().loaded) {
        state.SkipWithError("the outline script did not run (python3-fonttools and fonts-urw-base35 needed)");
        return;
    }
    TransformRecord turn;
    makeRotateMatrix(turn, 15 * kFixedOne);
    int64_t nodesBefore = 0, nodesAfter = 0;
    for (auto _ : state) {
        nodesBefore = nodesAfter = 0;
        for (ObjRef path : fontData().contours) {
            Retained copy(send(sel::Object::Copy, path));
            send(sel::Atom::Transform, copy.get(), &turn);
            nodesBefore += nodeCount(copy.get());
            if (insertExtremes) insertExtremePointsForVect(copy.get(), true);
            nodesAfter += nodeCount(copy.get());
        }
    }
    state.counters["contours"] = static_cast<double>(fontData().contours.size());
    state.counters["nodes_added"] = static_cast<double>(nodesAfter - nodesBefore);
}

void BM_InsertExtremePointsRotatedFont(benchmark::State& state) { rotatedCopies(state, true); }
BENCHMARK(BM_InsertExtremePointsRotatedFont)->Unit(benchmark::kMillisecond);

void BM_CopyAndRotateReference(benchmark::State& state) { rotatedCopies(state, false); }
BENCHMARK(BM_CopyAndRotateReference)->Unit(benchmark::kMillisecond);

// The pass beside FontForge doing the same to the same glyphs: each outline copied, rotated by 15
// degrees and given its extreme points (addExtrema), in turns in the same run (python3-fontforge,
// timed inside Python; bench/peer.h). FontForge works in the font's 1,000 units, ours in 125.
void BM_InsertExtremePointsBesideFontForge(benchmark::State& state) {
    if (!fontData().loaded) {
        state.SkipWithError("the outline script did not run (python3-fonttools and fonts-urw-base35 needed)");
        return;
    }
    TransformRecord turn;
    makeRotateMatrix(turn, 15 * kFixedOne);
    benchpeer::PeerProcess& peers = benchpeer::pythonPeers();
    const std::string request = "fontforge-extrema /usr/share/fonts/opentype/urw-base35/NimbusRoman-Regular.otf 600";
    peers.ask(request);  // untimed: FontForge opens the font and does one pass
    benchpeer::Turns turns;
    for (auto _ : state) {
        const double ours = benchpeer::timed([&] {
            for (ObjRef path : fontData().contours) {
                Retained copy(send(sel::Object::Copy, path));
                send(sel::Atom::Transform, copy.get(), &turn);
                insertExtremePointsForVect(copy.get(), true);
            }
        });
        state.PauseTiming();
        const double peer = peers.askMilliseconds(request);
        if (peer > 0) turns.add(ours, peer);
        state.ResumeTiming();
    }
    state.counters["peak_MB"] = benchsupport::peakMegabytes();
    state.SetLabel(turns.ours.empty() ? std::string("FontForge did not answer (python3-fontforge)")
                                      : turns.report(state, "fontforge"));
}
BENCHMARK(BM_InsertExtremePointsBesideFontForge)->Unit(benchmark::kMillisecond)->Iterations(7);

}  // namespace
