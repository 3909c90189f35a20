// Extreme-point insertion over a whole font: every contour of the first 600 glyphs of Nimbus Roman
// (fonts-urw-base35, through tests/geometry/outlines_oracle.py), rotated by 15 degrees so that
// most curves have extremes inside them. Each pass copies and rotates the contours and inserts
// their extreme points; the reference is the same copy and rotation without the insertion, so
// the difference is the pass itself.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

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

}  // namespace
