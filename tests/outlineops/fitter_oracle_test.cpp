// The short-integer fitter on hand-drawn strokes: every contour of a real font resampled as the
// stroke tool records points, fitted with stroke set A, and measured by numpy against the
// samples both ways.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "outlineops/fitting/fitdriver.h"
#include "tests/geometry/oracletesting.h"
#include "tests/support/sanitizers.h"

namespace {

#if defined(FONTDESK_SANITIZER_BUILD)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The fitted contour as "R x0 y0 c1x c1y c2x c2y x1 y1 ...", closing back to the start.
std::string resultLine(ObjRef path) {
    // The file name carries no claim here: an empty path yields just "R", since the count is
    // tested before node 0 is read.
    const int32_t n = send(sel::GenericPath::NodeCount, path);
    const bool closed = send(sel::GenericPath::IsClosed, path);
    std::ostringstream out;
    out << "R";
    // GetNodePoints fills three records per node, so node i has its incoming control at 3 * i, its
    // point at 3 * i + 1 and its outgoing control at 3 * i + 2.
    std::vector<PointRecord> nodes(static_cast<size_t>(3 * n));
    for (int32_t i = 0; i < n; ++i) send(sel::GenericPath::GetNodePoints, path, i, &nodes[static_cast<size_t>(3 * i)]);
    const auto put = [&](const PointRecord& p) { out << " " << fixedRaw(p.x) / 65536.0 << " " << fixedRaw(p.y) / 65536.0; };
    if (n == 0) return out.str();
    put(nodes[1]);
    // An open path has one segment fewer than nodes. With n = 4 a closed path writes 4 segments,
    // the last wrapping to node 0, and an open one writes 3.
    for (int32_t i = 0; i + (closed ? 0 : 1) < n; ++i) {
        const int32_t j = (i + 1) % n;
        put(nodes[static_cast<size_t>(3 * i + 2)]);
        put(nodes[static_cast<size_t>(3 * j)]);
        put(nodes[static_cast<size_t>(3 * j + 1)]);
    }
    return out.str();
}

TEST(ShortFitterOracle, StrokesOfAFontStayNearTheirSamples) {
    // Set before the script starts, because the child process inherits the environment as it is at
    // that moment.
    if (kSanitized) setenv("FONTDESK_ORACLE_SAMPLE", "1", 1);
    std::vector<std::string> sampleLines;
    std::string reason;
    if (!oracletesting::runOracleScript("fitter_oracle.py", "samples", sampleLines, reason, "outlineops")) {
        // A script that cannot run fails the test under CI but only skips it elsewhere, so a
        // machine without the Python packages can still run the suite.
        const char* ci = std::getenv("CI");
        if (ci && std::string(ci) == "true") FAIL() << reason;
        GTEST_SKIP() << reason;
    }
    ASSERT_FALSE(sampleLines.empty());
    namespace fs = std::filesystem;
    // The process id keeps test processes running at the same time from overwriting each other's
    // files.
    const fs::path pairs = fs::temp_directory_path() / ("fitter_oracle_pairs_" + std::to_string(getpid()) + ".txt");
    const FitParameters params = strokeParametersA();
    const auto began = std::chrono::steady_clock::now();
    {
        // The stream lives in its own block so that it is flushed and closed before Python opens
        // the file.
        std::ofstream out(pairs);
        for (const std::string& line : sampleLines) {
            std::istringstream in(line);
            std::string tag, name;
            in >> tag >> name;
            std::vector<RingPoint> points;
            // Reading stops at the first pair that does not parse, normally the end of the line.
            // RingPoint takes y before x.
            for (int x, y; in >> x >> y;)
                points.push_back(RingPoint{static_cast<int16_t>(y), static_cast<int16_t>(x), kRingPlain, 0, 0});
            Retained path(fitPointRing(params, points.data(), static_cast<int32_t>(points.size()), -1, nullptr, 8));
            ASSERT_TRUE(path) << name;
            // The samples are written from the text line, not from points, because the fitter
            // works in that array and changes it.
            out << line << "\n" << resultLine(path.get()) << "\n";
        }
    }
    std::printf("fitting: %.2f s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    const fs::path checked = fs::temp_directory_path() / ("fitter_oracle_check_" + std::to_string(getpid()) + ".txt");
    const std::string script = std::string(FONTDESK_SOURCE_DIR) + "/tests/outlineops/fitter_oracle.py";
    const int status = std::system(
        ("/usr/bin/python3 '" + script + "' check '" + pairs.string() + "' '" + checked.string() + "'").c_str());
    // Removed before the status is asserted, so a failing script does not leave the pairs behind.
    fs::remove(pairs);
    ASSERT_EQ(status, 0);
    std::vector<std::string> lines;
    {
        std::ifstream in(checked);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    fs::remove(checked);
    double worstP99 = 0, largest = 0;
    std::string worstName;
    for (const std::string& line : lines) {
        std::istringstream in(line);
        std::string kind, name;
        double p99, max;
        int nodes, samples;
        in >> kind;
        // The total line has no name: its numbers follow the kind directly, so it must be told
        // apart before a name is read.
        if (kind == "total") {
            in >> p99 >> max >> nodes >> samples;
            RecordProperty("p99", std::to_string(p99));
            RecordProperty("largest", std::to_string(max));
            // worstName and worstP99 cover only the lines read so far, so they describe the whole
            // font when the total comes last.
            std::printf("stroke fit: p99 %.2f, largest %.2f (%s, p99 %.2f), %d nodes for %d samples\n", p99, max,
                        worstName.c_str(), worstP99, nodes, samples);
            EXPECT_LE(p99, 2 * params.fitTolerance);
            // Fewer than one node per ten samples: 50 nodes pass for 501 samples and fail for 500.
            // Without this a fit could stay close by placing nodes everywhere.
            EXPECT_LT(nodes * 10, samples);
            continue;
        }
        in >> name >> p99 >> max >> nodes >> samples;
        EXPECT_GE(p99, 0) << name << ": no curve";
        if (p99 > worstP99) worstP99 = p99, worstName = name;
        largest = std::max(largest, max);
        // The bound on a single contour's largest distance is looser than a pure curve tolerance,
        // as a node may also have been snapped away from its sample.
        EXPECT_LE(max, params.snapDistance + params.fitTolerance) << name;
    }
}

}  // namespace
