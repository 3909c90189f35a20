// Refitting contours with cubics, the whole-set refits and the simplification of smooth runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "outlineops/engine/refit.h"
#include "outlineops/engine/refitsets.h"
#include "tests/outlineops/enginetesting.h"

using namespace enginetesting;

namespace {

// A circle of radius r about (cx, cy) as four quarter arcs with nodes at the extremes.
void addCircle(PathSet* set, double cx, double cy, double r) {
    const double k = 0.5523 * r;
    beginPathSetContour(set, U(cx + r), U(cy));
    addPathSetCurve(set, U(cx + r), U(cy + k), U(cx + k), U(cy + r), U(cx), U(cy + r));
    addPathSetCurve(set, U(cx - k), U(cy + r), U(cx - r), U(cy + k), U(cx - r), U(cy));
    addPathSetCurve(set, U(cx - r), U(cy - k), U(cx - k), U(cy - r), U(cx), U(cy - r));
    addPathSetCurve(set, U(cx + k), U(cy - r), U(cx + r), U(cy - k), U(cx + r), U(cy));
}

// The end points of a contour as text, from the start record on.
std::string nodesText(const PathSetContour* c) {
    std::string s;
    for (const PathSetSegment* r = firstSegment(c); r; r = nextSegment(r)) s += (s.empty() ? "" : " ") + num(r->x) + "," + num(r->y);
    return s;
}

// The largest distance from points of a to the nearest of dense samples of b (units).
double spread(const PathSetContour* a, const PathSetContour* b) {
    auto samples = [](const PathSetContour* c) {
        std::vector<std::pair<double, double>> out;
        const PathSetSegment* prev = firstSegment(c);
        for (const PathSetSegment* s = nextSegment(prev); s; prev = s, s = nextSegment(s)) {
            const CubicSegment q = recordCubic(prev, s);
            for (int i = 0; i < 200; ++i) {
                const double t = i / 200.0, v = 1 - t;
                double xy[2];
                for (int k = 0; k < 2; ++k) {
                    auto at = [&](int j) { return units(k ? q.pts[j].y : q.pts[j].x); };
                    xy[k] = v * v * v * at(0) + 3 * t * v * v * at(1) + 3 * t * t * v * at(2) + t * t * t * at(3);
                }
                out.push_back({xy[0], xy[1]});
            }
        }
        return out;
    };
    const auto pa = samples(a), pb = samples(b);
    double worst = 0;
    for (auto [x, y] : pa) {
        double best = 1e9;
        for (size_t k = 0; k < pb.size(); ++k) {
            // Distance to the polyline through b's samples.
            const auto [u0, v0] = pb[k];
            const auto [u1, v1] = pb[(k + 1) % pb.size()];
            const double dx = u1 - u0, dy = v1 - v0, l2 = dx * dx + dy * dy;
            const double t = l2 > 0 ? std::clamp(((x - u0) * dx + (y - v0) * dy) / l2, 0.0, 1.0) : 0.0;
            best = std::min(best, std::hypot(x - u0 - t * dx, y - v0 - t * dy));
        }
        worst = std::max(worst, best);
    }
    return worst;
}

TEST_F(EngineTest, ARectangleRefitsToItsFourLines) {
    PathSet* set = newPathSet();
    addRect(set, 0, 0, 40, 30);
    PathSet* out = refitPathSet(set, U(0.5), fixedFromInt(20), 16, false, false);
    ASSERT_NE(firstContour(out), nullptr);
    EXPECT_EQ(contourText(firstContour(out)), contourText(firstContour(set)));
}

TEST_F(EngineTest, ACircleKeepsItsExtremeNodesAndFourCurves) {
    PathSet* set = newPathSet();
    addCircle(set, 0, 0, 50);
    PathSet* out = refitPathSet(set, U(0.1), fixedFromInt(20), 16, true, true);
    const PathSetContour* c = firstContour(out);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->pointCount, 5);
    // The nodes stay at the four extremes, the run may start at any of them.
    for (const char* node : {"50,0", "0,50", "-50,0", "0,-50"}) EXPECT_NE(nodesText(c).find(node), std::string::npos) << nodesText(c);
    EXPECT_LT(spread(c, firstContour(set)), 0.2);
    EXPECT_LT(spread(firstContour(set), c), 0.2);
}

TEST_F(EngineTest, OneSegmentIsCopiedAndNoSegmentGivesNothing) {
    PathSet* set = newPathSet();
    beginPathSetContour(set, 0, 0);
    addPathSetCurve(set, U(10), U(10), U(20), U(10), U(30), 0);
    PathSet* out = newPathSet();
    int16_t splits = -1;
    refitContour(out, firstContour(set), U(1), fixedFromInt(20), 16, 0, &splits);
    EXPECT_EQ(contourText(firstContour(out)), contourText(firstContour(set)));
    EXPECT_EQ(splits, 0);
    beginPathSetContour(set, U(5), U(5));
    refitContour(out, firstContour(set), U(1), fixedFromInt(20), 16, 0, nullptr);
    EXPECT_EQ(out->contourCount, 1);
}

TEST_F(EngineTest, AZeroToleranceSplitsDownAndEnds) {
    // No corner and no kept point: the closed run is cut in the middle; every failing fit splits
    // strictly inside its run, so the splitting ends.
    PathSet* set = newPathSet();
    addCircle(set, 0, 0, 200);
    PathSet* out = newPathSet();
    int16_t splits = 0;
    refitContour(out, firstContour(set), 0, fixedFromInt(20), 16, 0, &splits);
    ASSERT_NE(firstContour(out), nullptr);
    EXPECT_GT(splits, 0);
    EXPECT_LT(spread(firstContour(out), firstContour(set)), 0.1);
}

TEST_F(EngineTest, RefitsReduceSplitSegmentsAndStayWithinTolerance) {
    // Each quarter arc split in three: the refit brings back fewer nodes.
    PathSet* set = newPathSet();
    addCircle(set, 0, 0, 100);
    PathSetContour* c = firstContour(set);
    for (PathSetSegment* prev = firstSegment(c), *s = nextSegment(prev); s; prev = s, s = nextSegment(s)) {
        PathSetSegment* second = nullptr;
        CubicSegment q = recordCubic(prev, s), a, b;
        splitCubicAt(fixedFromRaw(0x5555), q, a, b);
        second = splitSegmentRecord(c, s, a, b, fixedFromRaw(0x5555));
        CubicSegment r = recordCubic(s, second), d, e;
        splitCubicAt(kFixedHalf, r, d, e);
        s = splitSegmentRecord(c, second, d, e, kFixedHalf);
    }
    ASSERT_EQ(c->pointCount, 13);
    for (bool strict : {false, true}) {
        PathSet* out = refitPathSetInStages(set, {.allStages = strict});
        ASSERT_NE(firstContour(out), nullptr);
        EXPECT_LT(firstContour(out)->pointCount, 13);
        EXPECT_LT(spread(firstContour(out), c), 4 * 0.01 * 283) << strict;
    }
}

TEST_F(EngineTest, TestingContoursSplitsCurvesAtExtremesOnlyWhenAsked) {
    PathSet* set = newPathSet();
    beginPathSetContour(set, 0, 0);
    addPathSetCurve(set, U(0), U(60), U(100), U(60), U(100), 0);  // a y maximum at t = 0.5
    addPathSetLine(set, 0, 0);
    const std::string before = contourText(firstContour(set));
    EXPECT_FALSE(testPathSetContours(set, false, false));
    EXPECT_FALSE(testPathSetContours(set, true, false));  // no x extreme inside
    EXPECT_EQ(contourText(firstContour(set)), before);
    EXPECT_TRUE(testPathSetContours(set, false, true));
    EXPECT_EQ(firstContour(set)->pointCount, 4);
}

TEST_F(EngineTest, SimplifyMergesSmoothRunsButNotCorners) {
    struct Case {
        const char* name;
        std::vector<std::pair<double, double>> points;
        int32_t pointsAfter;
    };
    const Case cases[] = {
        {"a line in three", {{0, 0}, {10, 0}, {20, 0}, {30, 0}}, 2},
        {"two collinear lines", {{0, 0}, {10, 10}, {20, 20}}, 2},
        {"a corner", {{0, 0}, {10, 0}, {10, 10}}, 3},
    };
    for (const Case& c : cases) {
        PathSet* set = newPathSet();
        bool first = true;
        for (auto [x, y] : c.points) {
            if (first) beginPathSetContour(set, U(x), U(y));
            else addPathSetCurveAsGiven(set, U(x), U(y), U(x), U(y), U(x), U(y));
            first = false;
        }
        simplifyPathSet(set, U(1), false);
        EXPECT_EQ(firstContour(set)->pointCount, c.pointsAfter) << c.name;
    }
}

TEST_F(EngineTest, SimplifyKeepsALongLineAfterACurve) {
    // The lower bowl and left stem of a Cyrillic Che: the curve meets the stem's line smoothly, and
    // a fit pinned only at the line's end strayed 0.79 units off the stem.
    PathSet* set = newPathSet();
    beginPathSetContour(set, U(63.375), U(34.625));
    addPathSetCurve(set, U(54.625), U(32.375), U(45.875), U(31.125), U(37.875), U(31.125));
    addPathSetCurve(set, U(17.625), U(31.125), U(5.875), U(39.625), U(5.875), U(54.25));
    addPathSetLine(set, U(5.875), U(91.125));
    PathSet* source = newPathSet();
    copyContourIntoPathSet(source, firstContour(set));
    simplifyPathSet(set, U(0.125), false);
    EXPECT_LE(spread(firstContour(set), firstContour(source)), 4 * 0.125);
    EXPECT_LE(spread(firstContour(source), firstContour(set)), 4 * 0.125);
}

TEST_F(EngineTest, TwoSegmentContoursBecomeOneSegment) {
    PathSet* set = newPathSet();
    beginPathSetContour(set, 0, 0);
    addPathSetCurve(set, U(0), U(27.6), U(22.4), U(50), U(50), U(50));
    addPathSetCurve(set, U(77.6), U(50), U(100), U(27.6), U(100), 0);
    beginPathSetContour(set, U(200), 0);
    addPathSetLine(set, U(300), 0);
    addRect(set, 400, 0, 410, 10);
    simplifyThreeSegmentContours(set);
    const auto contours = contoursOldestFirst(set);
    EXPECT_EQ(contours[0]->pointCount, 2);
    EXPECT_EQ(nodesText(contours[0]), "0,0 100,0");
    EXPECT_EQ(contours[1]->pointCount, 2);
    EXPECT_EQ(contours[2]->pointCount, 5);
}

}  // namespace
