// The extreme points inserted into real outlines against fontTools: the cubics of Nimbus glyphs
// (Debian's fonts-urw-base35) rotated by 15 degrees, so that many extremes lie inside segments,
// come from outlines_oracle.py with fontTools' calcCubicBounds of each. Every node the extreme
// pass plans must lie on one of the segment's bounds that lies beyond both of its ends. Without
// python3-fonttools or the fonts the test is skipped.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "geometry/editing/nodeedit.h"
#include "geometry/paths/pathwalk.h"
#include "oracletesting.h"
#include "pathtesting.h"
#include "geometry/selectors.h"

using pathtesting::units;

namespace {

struct OracleSegment {
    std::array<double, 8> points;  // x0 y0 x1 y1 x2 y2 x3 y3, on the 16.16 grid
    std::array<double, 4> bounds;  // xmin ymin xmax ymax from calcCubicBounds
};

bool runOracle(std::vector<OracleSegment>& segments, std::string& reason) {
    std::vector<std::string> lines;
    if (!oracletesting::runOracleScript("outlines_oracle.py", "extremes", lines, reason)) return false;
    for (const std::string& line : lines) {
        std::istringstream words(line);
        std::string op;
        words >> op;
        if (op != "extreme") continue;
        OracleSegment s{};
        for (double& v : s.points) words >> v;
        for (double& v : s.bounds) words >> v;
        if (words) segments.push_back(s);
    }
    return true;
}

Fixed onGrid(double v) { return fixedFromRaw(static_cast<int32_t>(std::llround(v * 65536.0))); }


// The insertions the extreme pass plans for the segment as a two-node open contour.
std::vector<PointInsertion> planned(const OracleSegment& s) {
    Retained path(sendClass(sel::Object::New, cls::CubicPath));
    const auto& p = s.points;
    send(sel::PointArray::AddCornerPoint, path.get(), onGrid(p[0]), onGrid(p[1]));
    send(sel::CubicPath::AddCurveTo, path.get(), onGrid(p[2]), onGrid(p[3]), onGrid(p[4]), onGrid(p[5]), onGrid(p[6]),
         onGrid(p[7]));
    send(sel::GenericPath::SetClosed, path.get(), false);
    send(sel::GenericPath::Normalize, path.get());
    Retained insertions(sendClass(sel::Object::New, cls::PointInsertArray));
    ObjRef handle = insertions.get();
    forEachSegment(path.get(), &collectExtremeInsertions, &handle);
    std::vector<PointInsertion> out;
    for (int32_t i = 0; i < pointInsertionCount(handle); ++i) out.push_back(pointInsertionAt(handle, i));
    return out;
}

TEST(ExtremesOracle, InsertedExtremesLieOnFontToolsBounds) {
    std::vector<OracleSegment> segments;
    std::string reason;
    if (!runOracle(segments, reason)) GTEST_SKIP() << reason;
    ASSERT_GT(segments.size(), 1000u);

    // The extreme's parameter comes from a fixed-point root, so its coordinate may miss the true
    // extreme by the curve's change over one step in t: well below a thousandth of a unit.
    constexpr double kTolerance = 0.002;  // units of the 125-unit em
    size_t checked = 0;
    double worst = 0;
    for (const OracleSegment& s : segments) {
        const auto& p = s.points;
        for (const PointInsertion& e : planned(s)) {
            const double at[2] = {units(e.x), units(e.y)};
            double nearest = 1e9;
            for (int axis = 0; axis < 2; ++axis) {
                const double lo = std::min(p[axis], p[6 + axis]), hi = std::max(p[axis], p[6 + axis]);
                // Only a bound beyond both ends is an extreme inside the segment.
                if (s.bounds[axis] < lo) nearest = std::min(nearest, std::fabs(at[axis] - s.bounds[axis]));
                if (s.bounds[2 + axis] > hi) nearest = std::min(nearest, std::fabs(at[axis] - s.bounds[2 + axis]));
            }
            EXPECT_LE(nearest, kTolerance) << "segment " << p[0] << "," << p[1] << " ... " << p[6] << "," << p[7]
                                           << ": node at " << at[0] << "," << at[1];
            worst = std::max(worst, nearest);
            ++checked;
        }
    }
    EXPECT_GT(checked, 500u);
    std::printf("%zu segments, %zu extreme points inserted, all within %.6f units of fontTools' bounds\n",
                segments.size(), checked, worst);
}

}  // namespace
