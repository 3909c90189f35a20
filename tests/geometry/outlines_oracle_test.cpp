// Real glyph outlines against fontTools: contour directions against the sign of AreaPen's area,
// and the spread of the quadratic conversion's error beside cu2qu's at the same tolerance. The
// outlines come from Debian's fonts-dejavu-core and fonts-urw-base35 through
// outlines_oracle.py (python3-fonttools); without them the test is skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "geometry/paths/quadconvert.h"
#include "curvedistance.h"
#include "geometry/math/transform.h"
#include "oracletesting.h"
#include "pathtesting.h"

using namespace pathtesting;
using namespace curvedistance;

namespace {

struct OracleContour {
    std::string name;
    int32_t expected;
    std::vector<std::pair<char, std::vector<double>>> segments;
    bool hasCubic = false;
};

struct OracleCubic {
    double curve[8];
    std::vector<double> spline;  // cu2qu's points, x y pairs
};

// Runs the oracle script; answers false with the reason when it could not run.
bool runOracle(std::vector<OracleContour>& contours, std::vector<OracleCubic>& cubics, std::string& reason) {
    std::vector<std::string> lines;
    if (!oracletesting::runOracleScript("outlines_oracle.py", "oracle", lines, reason)) return false;
    for (const std::string& line : lines) {
        std::istringstream words(line);
        std::string op;
        words >> op;
        if (op == "contour") {
            contours.emplace_back();
            words >> contours.back().name >> contours.back().expected;
        } else if (op == "cubic") {
            OracleCubic c;
            for (double& v : c.curve) words >> v;
            int n = 0;
            words >> n;
            c.spline.resize(2 * static_cast<size_t>(n));
            for (double& v : c.spline) words >> v;
            cubics.push_back(std::move(c));
        } else if (op.size() == 1 && op != "Z" && !contours.empty()) {
            std::vector<double> values;
            for (double v; words >> v;) values.push_back(v);
            contours.back().segments.emplace_back(op[0], values);
            if (op == "C") contours.back().hasCubic = true;
        } else if (op == "Z" && !contours.empty()) {
            contours.back().segments.emplace_back('Z', std::vector<double>{});
        }
    }
    return true;
}

Fixed toFixed(double units) { return static_cast<Fixed>(std::lround(units * 65536.0)); }

ObjRef buildContour(const OracleContour& c, ClassId id) {
    ObjRef path = newPath(id);
    for (const auto& [op, v] : c.segments) {
        switch (op) {
        case 'M': send(sel::PointArray::AddCornerPoint, path, toFixed(v[0]), toFixed(v[1])); break;
        case 'L': send(sel::PointArray::AddLineTo, path, toFixed(v[0]), toFixed(v[1])); break;
        case 'Q':
            send(sel::PointArray::AddQuadraticTo, path, toFixed(v[0]), toFixed(v[1]), toFixed(v[2]), toFixed(v[3]));
            break;
        case 'C':
            send(sel::CubicPath::AddCurveTo, path, toFixed(v[0]), toFixed(v[1]), toFixed(v[2]), toFixed(v[3]),
                 toFixed(v[4]), toFixed(v[5]));
            break;
        case 'Z': send(sel::GenericPath::SetClosed, path, true); break;
        }
    }
    return path;
}

std::string spread(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<size_t>(q * (v.size() - 1)))]; };
    char text[160];
    std::snprintf(text, sizeof text, "median %.4f  90%% %.4f  99%% %.4f  max %.4f", at(0.5), at(0.9), at(0.99), v.back());
    return text;
}

TEST(RealOutlines, DirectionsAndQuadraticConversion) {
    std::vector<OracleContour> contours;
    std::vector<OracleCubic> cubics;
    std::string reason;
    if (!runOracle(contours, cubics, reason)) GTEST_SKIP() << reason;
    ASSERT_GT(contours.size(), 300u);
    ASSERT_GT(cubics.size(), 1000u);

    // Directions: as built (cubic and, for quadratic outlines, quadratic contours), reversed (the
    // cached answer flips) and mirrored (the cache must not survive the transform).
    TransformRecord mirror;
    makeScaleMatrix(mirror, -kFixedOne, kFixedOne);
    int checked = 0;
    std::vector<std::string> disagreements;
    for (const OracleContour& c : contours) {
        for (ClassId id : {cls::CubicPath, cls::QuadPath}) {
            if (id == cls::QuadPath && c.hasCubic) continue;
            Retained path(buildContour(c, id));
            ObjRef p = path.get();
            int32_t direction = pathDirection(p);
            send(sel::GenericPath::ReverseDirection, p);
            int32_t reversed = pathDirection(p);
            send(sel::Atom::Transform, p, &mirror);
            int32_t mirrored = pathDirection(p);
            ++checked;
            if (direction != c.expected || reversed != 1 - c.expected || mirrored != c.expected)
                disagreements.push_back(c.name + (id == cls::QuadPath ? " (quadratic)" : "") + ": " +
                                        std::to_string(direction) + std::to_string(reversed) + std::to_string(mirrored) +
                                        " expected " + std::to_string(c.expected));
        }
    }
    std::string listed;
    for (size_t i = 0; i < std::min<size_t>(disagreements.size(), 10); ++i) listed += "\n  " + disagreements[i];
    EXPECT_TRUE(disagreements.empty()) << disagreements.size() << " of " << checked << " contours disagree:" << listed;
    std::printf("directions: %d contours, %zu disagree with AreaPen\n", checked, disagreements.size());

    // The quadratic conversion at 0.25 unit, measured the same way for both converters.
    std::vector<double> ours, theirs;
    int oursPieces = 0, theirPieces = 0, lines = 0;
    for (const OracleCubic& c : cubics) {
        CubicSegment s{{{toFixed(c.curve[0]), toFixed(c.curve[1])},
                        {toFixed(c.curve[2]), toFixed(c.curve[3])},
                        {toFixed(c.curve[4]), toFixed(c.curve[5])},
                        {toFixed(c.curve[6]), toFixed(c.curve[7])}}};
        FixedPoint out[7];
        int32_t n = cubicToQuadraticPieces(s, out);
        std::vector<Pt> chain;
        if (n == 0) {
            ++lines;
            Pt a{c.curve[0], c.curve[1]}, b{c.curve[6], c.curve[7]};
            chain = {a, {(a.x + b.x) / 2, (a.y + b.y) / 2}, b};
        } else {
            for (int32_t i = 0; i < n; ++i) chain.push_back({units(out[i].x), units(out[i].y)});
        }
        oursPieces += std::max(1, (n - 1) / 2);
        ours.push_back(chainError(c.curve, chain));
        std::vector<Pt> cu = splineChain(c.spline);
        theirPieces += static_cast<int>((cu.size() - 1) / 2);
        theirs.push_back(chainError(c.curve, cu));
    }
    std::printf("quadratic conversion of %zu cubics at 0.25 unit (125 units per em):\n", cubics.size());
    std::printf("  ours:  %d pieces (%d cubics taken as lines)  error %s\n", oursPieces, lines, spread(ours).c_str());
    std::printf("  cu2qu: %d pieces  error %s\n", theirPieces, spread(theirs).c_str());
    RecordProperty("quadratic_error_ours", spread(ours));
    RecordProperty("quadratic_error_cu2qu", spread(theirs));
}

}  // namespace
