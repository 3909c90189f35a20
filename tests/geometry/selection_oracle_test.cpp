// Selection bounds and exact path bounds of real glyph outlines against fontTools: with every node
// selected, the selection bounds are those of the on-curve points fontTools reports; the exact
// bounds are fontTools' BoundsPen. The glyphs come from Debian's fonts-dejavu-core (quadratic
// outlines, raised to cubics here) and fonts-urw-base35 (cubic) through selection_oracle.py
// (python3-fonttools); without them the test is skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "editingtesting.h"
#include "oracletesting.h"
#include "geometry/editing/selection.h"
#include "geometry/selectors.h"

using namespace editingtesting;
using pathtesting::units;

namespace {

struct OracleGlyph {
    std::string name;
    double exact[4];
    double nodes[4];
    std::vector<std::pair<char, std::vector<double>>> segments;
};

bool runOracle(std::vector<OracleGlyph>& glyphs, std::string& reason) {
    std::vector<std::string> lines;
    if (!oracletesting::runOracleScript("selection_oracle.py", "", lines, reason)) return false;
    for (const std::string& line : lines) {
        std::istringstream words(line);
        std::string op;
        words >> op;
        if (op == "glyph") {
            glyphs.emplace_back();
            words >> glyphs.back().name;
            for (double& v : glyphs.back().exact) words >> v;
            for (double& v : glyphs.back().nodes) words >> v;
        } else if (op.size() == 1 && op != "e" && !glyphs.empty()) {
            std::vector<double> values;
            for (double v; words >> v;) values.push_back(v);
            glyphs.back().segments.emplace_back(op[0], values);
        }
    }
    return true;
}

// The glyph as an outline of canonical cubic contours.
ObjRef buildOutline(const OracleGlyph& g) {
    ObjRef outline = newOutline();
    ObjRef path = kNullObject;
    double cx = 0, cy = 0;
    const auto finish = [&](bool closed) {
        if (path == kNullObject) return;
        send(sel::GenericPath::SetClosed, path, closed);
        send(sel::GenericPath::Normalize, path);
        addMember(outline, path);
        path = kNullObject;
    };
    for (const auto& [op, v] : g.segments) {
        switch (op) {
        case 'M':
            finish(false);
            path = sendClass(sel::Object::New, cls::CubicPath);
            send(sel::PointArray::AddCornerPoint, path, U(v[0]), U(v[1]));
            cx = v[0], cy = v[1];
            break;
        case 'L':
            send(sel::PointArray::AddLineTo, path, U(v[0]), U(v[1]));
            cx = v[0], cy = v[1];
            break;
        case 'Q': {
            // Raised exactly: c1 = p0 + 2/3 (c - p0), c2 = p + 2/3 (c - p).
            const double c1x = cx + 2.0 / 3 * (v[0] - cx), c1y = cy + 2.0 / 3 * (v[1] - cy);
            const double c2x = v[2] + 2.0 / 3 * (v[0] - v[2]), c2y = v[3] + 2.0 / 3 * (v[1] - v[3]);
            send(sel::CubicPath::AddCurveTo, path, U(c1x), U(c1y), U(c2x), U(c2y), U(v[2]), U(v[3]));
            cx = v[2], cy = v[3];
            break;
        }
        case 'C':
            send(sel::CubicPath::AddCurveTo, path, U(v[0]), U(v[1]), U(v[2]), U(v[3]), U(v[4]), U(v[5]));
            cx = v[4], cy = v[5];
            break;
        case 'Z':
            finish(true);
            break;
        }
    }
    finish(false);
    return outline;
}

double worstDifference(const FixedRect& r, const double (&expected)[4]) {
    const double got[4] = {units(r.xmin), units(r.ymin), units(r.xmax), units(r.ymax)};
    double worst = 0;
    for (int i = 0; i < 4; ++i) worst = std::max(worst, std::fabs(got[i] - expected[i]));
    return worst;
}

TEST(SelectionOracle, BoundsOfRealOutlinesAgreeWithFontTools) {
    std::vector<OracleGlyph> glyphs;
    std::string reason;
    if (!runOracle(glyphs, reason)) GTEST_SKIP() << reason;
    ASSERT_GT(glyphs.size(), 300u);

    // Node coordinates are exact 16.16 values of the oracle's, so the selection bounds agree to
    // a rounding; the exact bounds come from fixed-point cubic roots.
    constexpr double kNodeTolerance = 0.0001;   // units of the 125-unit em
    constexpr double kExactTolerance = 0.005;   // about 0.1 font unit at 2048 per em
    double worstNodes = 0, worstExact = 0;
    bool select = true;
    for (const OracleGlyph& g : glyphs) {
        Retained outline(buildOutline(g));
        forEachNode(outline.get(), &setNodeSelection, &select);
        FixedRect selection;
        EXPECT_GT(countSelectedPoints(outline.get(), &selection), 0) << g.name;
        const double nodes = worstDifference(selection, g.nodes);
        EXPECT_LE(nodes, kNodeTolerance) << g.name;
        FixedRect exact;
        pathBounds(outline.get(), exact);
        const double curves = worstDifference(exact, g.exact);
        EXPECT_LE(curves, kExactTolerance) << g.name;
        worstNodes = std::max(worstNodes, nodes);
        worstExact = std::max(worstExact, curves);
    }
    std::printf("%zu glyphs: selection bounds within %.6f units, exact bounds within %.6f units of fontTools\n",
                glyphs.size(), worstNodes, worstExact);
}

}  // namespace
