// Set operations of the layer on regions the scan converter builds (random polygons, stars and
// rings, both rules) against numpy (regionsets_oracle.py): the union, intersection, difference
// and exclusive-or of every pair have exactly the pixels numpy computes from the operands' pixels.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "graphics/paths/scanconvert.h"
#include "platform/drawing/tbxregion.h"
#include "platform/drawing/tbxscan.h"
#include "tests/graphics/glyphtesting.h"
#include "tests/support/sanitizers.h"

using namespace glyphtesting;

namespace {

namespace fs = std::filesystem;

constexpr int kSize = 96;

// The points of all contours lie in one flat list, so `at` runs on across contours while `i`
// restarts: counts of 3 and 4 give moves at points 0 and 3, and a close after points 2 and 6.
std::vector<PathEntry> entriesOf(const Contours& c) {
    std::vector<PathEntry> entries;
    size_t at = 0;
    for (const int32_t count : c.counts) {
        for (int32_t i = 0; i < count; ++i, ++at)
            entries.push_back({i == 0 ? kPathMove : kPathLine,
                               {{fixedFromInt(c.points[at].x), fixedFromInt(c.points[at].y)}, {}, {}}});
        entries.push_back({kPathClose, {}});
    }
    return entries;
}

// The region's pixels inside the case's square, one byte each, read from its rows once.
void writePixels(const fs::path& path, TbxRegion region) {
    std::vector<char> bytes(static_cast<size_t>(kSize * kSize));
    // Each row is a list of start and end pairs, the end exclusive. Clipping to the square keeps
    // the index inside `bytes`: a run from -2 to 3 sets columns 0 to 2.
    const tbxscan::Spans s = tbxscan::spansOf(region);
    for (int32_t r = 0; r < s.rows(); ++r) {
        const int32_t v = s.top + r;
        if (v < 0 || v >= kSize) continue;
        for (const int32_t* p = s.rowBegin(r); p != s.rowEnd(r); p += 2)
            for (int32_t h = std::max(p[0], 0); h < std::min(p[1], kSize); ++h) bytes[static_cast<size_t>(v * kSize + h)] = 1;
    }
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // script is started.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(RegionSetsOracle, OperationsOnConvertedRegionsMatchNumpy) {
    // Importing numpy in a child process tests the interpreter and the module together; any
    // non-zero status counts as missing.
    if (std::system("/usr/bin/python3 -c 'import numpy' 2>/dev/null") != 0) {
        const char* ci = std::getenv("CI");
        if (ci && std::string(ci) == "true") FAIL() << "python3-numpy is missing under CI";
        GTEST_SKIP() << "python3-numpy is missing";
    }
    // The fixed seed gives the same shapes on every run, so a failing case number can be
    // reproduced.
    std::mt19937 random(56);
    std::vector<Contours> shapes;
    for (const Figure& f : stressFigures()) shapes.push_back(f.contours);
    const int randomShapes = kSanitizerBuild ? 20 : 120;
    for (int k = 0; k < randomShapes; ++k) {
        Contours c;
        // `n` is drawn once, in the initialiser, giving 1 to 3 contours of 3 to 14 points.
        // Coordinates run from -4 to 99, so some shapes cross the square's edges.
        for (int j = 0, n = 1 + static_cast<int>(random() % 3); j < n; ++j) {
            std::vector<TbxDevicePoint> points(3 + random() % 12);
            for (TbxDevicePoint& p : points)
                p = {static_cast<int32_t>(random() % 104) - 4, static_cast<int32_t>(random() % 104) - 4};
            addContour(c, points);
        }
        shapes.push_back(c);
    }
    const fs::path folder = fs::temp_directory_path() / ("fontdesk-regionsets-" + std::to_string(getpid()));
    fs::create_directories(folder);
    std::ofstream manifest(folder / "manifest.txt");
    const ScanLimit limit{0, 0, kSize, kSize};
    // Shape k is paired with shape 7k + 3, wrapped round the list: 0 with 3, 1 with 10.
    for (size_t k = 0; k + 1 < shapes.size(); ++k) {
        const std::string name = "case" + std::to_string(k);
        const TbxRegion a = TbxRegionNew(), b = TbxRegionNew(), result = TbxRegionNew();
        // The two rule arguments step through all four combinations every four cases: (0, 0), (1,
        // 0), (0, 1), (1, 1).
        buildEntriesRegion(entriesOf(shapes[k]), static_cast<int32_t>(k % 2), limit, a);
        buildEntriesRegion(entriesOf(shapes[(k * 7 + 3) % shapes.size()]), static_cast<int32_t>(k / 2 % 2), limit, b);
        writePixels(folder / (name + ".a"), a);
        writePixels(folder / (name + ".b"), b);
        const struct {
            const char* name;
            void (*op)(TbxRegion, TbxRegion, TbxRegion);
        } ops[] = {{"union", TbxRegionUnion}, {"intersect", TbxRegionIntersect}, {"difference", TbxRegionDifference},
                   {"xor", TbxRegionXor}};
        // `result` is reused, so each operation must replace what the previous one left there.
        for (const auto& op : ops) {
            op.op(a, b, result);
            writePixels(folder / (name + "." + op.name), result);
        }
        manifest << name << " " << kSize << " " << kSize << "\n";
        TbxRegionDispose(a);
        TbxRegionDispose(b);
        TbxRegionDispose(result);
    }
    // Closing flushes the manifest, which the script could otherwise find cut short.
    manifest.close();
    const std::string command = "/usr/bin/python3 " + std::string(FONTDESK_SOURCE_DIR) +
                                "/tests/graphics/regionsets_oracle.py " + folder.string();
    // A non-fatal check, so the folder is still removed after a mismatch.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    fs::remove_all(folder);
}

}  // namespace
