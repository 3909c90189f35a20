// Offsetting and stroking contours, and the flat pen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "outlineops/engine/flatpen.h"
#include "outlineops/engine/nesting.h"
#include "outlineops/engine/offset.h"
#include "outlineops/engine/overlap.h"
#include "outlineops/engine/winding.h"
#include "tests/outlineops/enginetesting.h"

using namespace enginetesting;

namespace {

// The box of the curves themselves (the contour's bounds hold their control points).
std::string boxText(const PathSetContour* c) {
    FixedRect box{fixedFromRaw(INT32_MAX), fixedFromRaw(INT32_MAX), fixedFromRaw(INT32_MIN), fixedFromRaw(INT32_MIN)};
    const PathSetSegment* prev = firstSegment(c);
    for (const PathSetSegment* s = nextSegment(prev); s; prev = s, s = nextSegment(s)) {
        FixedRect r;
        cubicBounds(recordCubic(prev, s), r, nullptr);
        box = FixedRect{std::min(box.xmin, r.xmin), std::min(box.ymin, r.ymin), std::max(box.xmax, r.xmax),
                        std::max(box.ymax, r.ymax)};
    }
    return num(box.xmin) + "," + num(box.ymin) + " " + num(box.xmax) + "," + num(box.ymax);
}

void addOpen(PathSet* set, std::initializer_list<std::pair<double, double>> points) {
    bool first = true;
    for (auto [x, y] : points) {
        if (first) beginPathSetContour(set, U(x), U(y));
        else addPathSetLine(set, U(x), U(y));
        first = false;
    }
}

TEST_F(EngineTest, FlatAndConvexControlPolygons) {
    struct Case {
        const char* name;
        double p[8];
        bool flat, convex;
    };
    const Case cases[] = {
        {"a straight line", {0, 0, 10, 0, 20, 0, 30, 0}, true, true},
        {"a gentle arc", {0, 0, 10, 1, 20, 1, 30, 0}, true, true},
        {"a quarter arc", {0, 0, 0, 16, 14, 30, 30, 30}, false, true},
        {"controls running back", {0, 0, -5, 0, 35, 0, 30, 0}, false, true},
        {"an S", {0, 0, 10, 10, 20, -10, 30, 0}, false, false},
    };
    for (const Case& c : cases) {
        const CubicSegment q{{{U(c.p[0]), U(c.p[1])}, {U(c.p[2]), U(c.p[3])}, {U(c.p[4]), U(c.p[5])}, {U(c.p[6]), U(c.p[7])}}};
        EXPECT_EQ(isFlatControlPolygon(q.pts[0].x, q.pts[0].y, q.pts[1].x, q.pts[1].y, q.pts[2].x, q.pts[2].y, q.pts[3].x,
                                       q.pts[3].y),
                  c.flat)
            << c.name;
        EXPECT_EQ(isConvexControlPolygon(q), c.convex) << c.name;
    }
}

TEST_F(EngineTest, LinesCrossWithTheirAxisRule) {
    struct Case {
        double l[8];
        bool found;
        double x, y;
    };
    const Case cases[] = {
        {{0, 0, 10, 0, 5, -5, 5, 5}, true, 5, 0},      // horizontal and vertical
        {{0, 0, 10, 10, 0, 10, 10, 0}, true, 5, 5},    // two diagonals
        {{0, 0, 10, 0, 0, 5, 10, 5}, false, 0, 0},     // parallel horizontals
        {{3, 4, 3, 4, 0, 0, 10, 10}, true, 3, 4},      // a degenerate first line: its own start
        {{0, 0, 1, 0.00001, 5, -5, 5, 5}, true, 5, 0}, // within a hundredth of the tolerance: horizontal
        {{0, 0, 1, 1, 0, 1, 1, 2.00002}, false, 0, 0},  // all but parallel: beyond 32000 units
    };
    for (const Case& c : cases) {
        FixedPoint out{};
        const bool found = intersectLinesThroughPoints(U(c.l[0]), U(c.l[1]), U(c.l[2]), U(c.l[3]), U(c.l[4]), U(c.l[5]),
                                                       U(c.l[6]), U(c.l[7]), out);
        EXPECT_EQ(found, c.found) << c.l[0] << " " << c.l[2];
        if (found && c.found) {
            EXPECT_NEAR(units(out.x), c.x, 1e-3);
            EXPECT_NEAR(units(out.y), c.y, 1e-3);
        }
    }
}

TEST_F(EngineTest, SegmentOffsetsAreExactForLinesAndGuardedWithoutAChord) {
    CubicSegment line{{{0, 0}, {0, 0}, {U(10), 0}, {U(10), 0}}}, out;
    EXPECT_FALSE(offsetCubicSegment(line, U(2), U(2), out));
    EXPECT_EQ(out.pts[0].y, U(2));
    EXPECT_EQ(out.pts[3].y, U(2));
    EXPECT_EQ(out.pts[0].x, Fixed{0});
    EXPECT_EQ(out.pts[3].x, U(10));
    // A loop whose ends coincide keeps its handle lengths.
    const CubicSegment loop{{{0, 0}, {U(10), U(10)}, {U(-10), U(10)}, {0, 0}}};
    offsetControlPolygon(U(1), U(1), loop, out);
    EXPECT_NEAR(std::hypot(units(out.pts[1].x - out.pts[0].x), units(out.pts[1].y - out.pts[0].y)), std::hypot(10, 10), 1e-3);
    // A quarter arc offset outwards lands near the larger arc.
    const double k = 0.5523;
    const CubicSegment arc{{{U(10), 0}, {U(10), U(10 * k)}, {U(10 * k), U(10)}, {0, U(10)}}};
    offsetCubicSegment(arc, U(-2), U(-2), out);
    for (int i = 0; i <= 8; ++i) {
        const double t = i / 8.0, v = 1 - t;
        auto at = [&](int c) {
            auto p = [&](int j) { return units(c ? out.pts[j].y : out.pts[j].x); };
            return v * v * v * p(0) + 3 * t * v * v * p(1) + 3 * t * t * v * p(2) + t * t * t * p(3);
        };
        EXPECT_NEAR(std::hypot(at(0), at(1)), 12, 0.05) << t;
    }
}

TEST_F(EngineTest, ClosedContoursGrowShrinkOrVanish) {
    struct Case {
        const char* name;
        double distance;
        const char* box;  // "" when the contour is dropped
    };
    const Case cases[] = {
        {"grown", 2, "-2,-2 22,12"},
        {"shrunk", -2, "2,2 18,8"},
        {"shrunk away", -6, ""},
    };
    for (const Case& c : cases) {
        PathSet* set = newPathSet();
        addRect(set, 0, 0, 20, 10);  // clockwise: its interior on the right, so + grows it
        PathSet* out = offsetPathSet(set, U(c.distance), kJoinMiter, fixedFromInt(10), false);
        if (*c.box == 0) {
            EXPECT_EQ(out->contourCount, 0) << c.name;
        } else {
            ASSERT_EQ(out->contourCount, 1) << c.name;
            EXPECT_EQ(boxText(firstContour(out)), c.box) << c.name;
            EXPECT_EQ(contourDirection(firstContour(out)), 2) << c.name;
        }
        freeAllPathSets();
    }
}

TEST_F(EngineTest, MitersBeyondTheLimitBecomeBevels) {
    // A spike of about 11.4 degrees: its miter reaches about 10 times the distance from the tip.
    for (Fixed limit : {fixedFromInt(4), fixedFromInt(10), fixedFromInt(40)}) {
        PathSet* set = newPathSet();
        addPolygon(set, {{0, 0}, {50, 5}, {0, 10}});
        PathSet* out = offsetPathSet(set, U(-1), kJoinMiter, limit, false);
        ASSERT_EQ(out->contourCount, 1);
        // Even asked for 40, the limit is 10: the tip is cut off short of x = 60.
        EXPECT_LT(units(firstContour(out)->xMax), 60) << units(limit);
        freeAllPathSets();
    }
}

TEST_F(EngineTest, AnInnerCornerIsTrimmedWithoutALoop) {
    PathSet* set = newPathSet();
    addPolygon(set, {{0, 0}, {0, 30}, {10, 30}, {10, 10}, {30, 10}, {30, 0}});  // an L, clockwise
    PathSet* out = offsetPathSet(set, U(-2), kJoinMiter, fixedFromInt(10), false);
    ASSERT_EQ(out->contourCount, 1);
    EXPECT_EQ(boxText(firstContour(out)), "2,2 28,28");
    EXPECT_NEAR(area(firstContour(out)), 2 * 26 * 6 - 6 * 6, 0.01);
}

// What the offset of a whole set leaves, for every caller: shapes whose offset contours turn
// inside out or run into each other. Each result contour is simple, the result winds once
// wherever it fills (nowhere twice, nowhere the other way) and fills the points listed.
TEST_F(EngineTest, OffsetSetsLeaveNoLoopsNorInvertedRegions) {
    struct Case {
        const char* name;
        void (*add)(PathSet*);
        double distance;
        int contours;
        std::vector<std::pair<double, double>> in, out;
    };
    const Case cases[] = {
        // A clockwise ring 2 thick shrunk by 1.5: its hole grows past its outer contour.
        {"ring shrunk past its hole",
         [](PathSet* s) {
             addRect(s, 0, 0, 20, 20);
             addRect(s, 2, 2, 18, 18, false);
         },
         -1.5,
         0,
         {},
         {{1, 10}, {10, 10}}},
        // A dumbbell whose bar (2 thick) is shrunk away: its two ends stay apart.
        {"dumbbell shrunk past its bar",
         [](PathSet* s) {
             addPolygon(s, {{0, 0},
                            {0, 10},
                            {10, 10},
                            {10, 6},
                            {20, 6},
                            {20, 10},
                            {30, 10},
                            {30, 0},
                            {20, 0},
                            {20, 4},
                            {10, 4},
                            {10, 0}});
         },
         -1.5,
         2,
         {{5, 5}, {25, 5}},
         {{15, 5}, {5, 9}}},
        // Two squares 1 apart grown by 1: they run into each other and become one.
        {"neighbours grown together",
         [](PathSet* s) {
             addRect(s, 0, 0, 10, 10);
             addRect(s, 11, 0, 21, 10);
         },
         1,
         1,
         {{10.5, 5}, {-0.5, 5}, {21.5, 5}},
         {{10.5, 11.5}}},
        // A square with a hole 1 wide grown by 1: the hole closes up.
        {"hole grown shut",
         [](PathSet* s) {
             addRect(s, 0, 0, 20, 20);
             addRect(s, 5, 5, 6, 15, false);
         },
         1,
         1,
         {{5.5, 10}, {-0.5, 10}},
         {{21.5, 10}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PathSet* set = newPathSet();
        c.add(set);
        subdividePathSetCurves(set);
        PathSet* out = offsetPathSet(set, U(c.distance), kJoinMiter, fixedFromInt(10), false);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->contourCount, c.contours);
        for (PathSetContour* k = firstContour(out); k; k = nextContour(k)) EXPECT_TRUE(isSimpleContour(k));
        for (auto [x, y] : c.in) EXPECT_EQ(pathSetWinding(out, U(x), U(y)), 1) << x << "," << y;
        for (auto [x, y] : c.out) EXPECT_EQ(pathSetWinding(out, U(x), U(y)), 0) << x << "," << y;
        for (double x = -2.25; x < 33; x += 0.5)
            for (double y = -2.25; y < 23; y += 0.5) {
                const int32_t w = pathSetWinding(out, U(x), U(y));
                EXPECT_TRUE(w == 0 || w == 1) << x << "," << y << ": " << w;
            }
        freeAllPathSets();
    }
}

TEST_F(EngineTest, OpenContoursAreStrokedWithCapsAfterTheJoin) {
    struct Case {
        int32_t join;
        const char* box;
    };
    // A line from (0, 0) to (20, 0) offset by 4: a stroke 4 wide (half of it a side).
    const Case cases[] = {
        {kJoinMiter, "-2,-2 22,2"},  // square caps
        {kJoinRound, "-2,-2 22,2"},  // round caps reach as far
        {kJoinBevel, "0,-2 20,2"},   // butt caps
    };
    for (const Case& c : cases) {
        PathSet* set = newPathSet();
        addOpen(set, {{0, 0}, {20, 0}});
        EXPECT_EQ(offsetPathSet(set, U(-4), c.join, fixedFromInt(10), false)->contourCount, 0);
        PathSet* out = offsetPathSet(set, U(4), c.join, fixedFromInt(10), false);
        ASSERT_EQ(out->contourCount, 1) << c.join;
        EXPECT_TRUE(contourClosed(firstContour(out)));
        EXPECT_EQ(boxText(firstContour(out)), c.box) << c.join;
        freeAllPathSets();
    }
}

TEST_F(EngineTest, StrokesOfClosedAndOpenContours) {
    PathSet* set = newPathSet();
    addRect(set, 0, 0, 20, 10);
    PathSet* out = strokePathSet(set, U(4), kJoinMiter, fixedFromInt(10), kCapButt);
    ASSERT_EQ(out->contourCount, 2);
    const auto contours = contoursOldestFirst(out);
    // The inner side (offset by -h) comes reversed, so the two bound a ring.
    EXPECT_EQ(contourDirection(contours[0]) + contourDirection(contours[1]), 2);
    EXPECT_NEAR(std::fabs(area(contours[0]) + area(contours[1])), 24 * 14 - 16 * 6, 0.01);
    freeAllPathSets();
    // A two-point stroke with round caps: two straight sides and two single-cubic ends.
    set = newPathSet();
    addOpen(set, {{0, 0}, {20, 0}});
    out = strokePathSet(set, U(4), kJoinRound, fixedFromInt(10), kCapRound);
    ASSERT_EQ(out->contourCount, 1);
    EXPECT_EQ(firstContour(out)->pointCount, 5);
    EXPECT_EQ(boxText(firstContour(out)), "-2,-2 22,2");
}

TEST_F(EngineTest, FlatPenStrokes) {
    const FixedPoint a{U(5), 0}, c{0, U(-0.25)};
    // An open straight stroke across the nib's direction: one closed outline, its sides the line
    // moved by opposite corners, joined by straight edges across the nib.
    PathSet* set = newPathSet();
    addOpen(set, {{0, 0}, {0, 20}});
    PathSet* out = strokeWithFlatPen(set, a, c, true);
    ASSERT_EQ(out->contourCount, 1);
    EXPECT_EQ(boxText(firstContour(out)), "-5,-0.25 5,20.25");
    EXPECT_NEAR(std::fabs(area(firstContour(out))), 10 * 20.5, 0.01);
    freeAllPathSets();
    // A closed contour, either way round: an outer and an inner outline.
    for (bool clockwise : {true, false}) {
        set = newPathSet();
        addRect(set, 0, 0, 40, 40, clockwise);
        out = strokeWithFlatPen(set, a, c, true);
        ASSERT_EQ(out->contourCount, 2);
        const auto rings = contoursOldestFirst(out);
        EXPECT_NEAR(std::fabs(area(rings[0]) + area(rings[1])), 50 * 40.5 - 30 * 39.5, 0.01)
            << contourText(rings[0]) << "\n" << contourText(rings[1]);
        freeAllPathSets();
    }
    // The thickness vector longer than the main one: they are exchanged, the same outline.
    set = newPathSet();
    addOpen(set, {{0, 0}, {0, 20}});
    out = strokeWithFlatPen(set, c, a, true);
    EXPECT_EQ(boxText(firstContour(out)), "-5,-0.25 5,20.25");
}

TEST_F(EngineTest, APenParallelSplitsTheCurveAndWidthsComeFromTheTags) {
    // A half circle turns through the pen's direction once, at its top.
    PathSet* set = newPathSet();
    const double k = 0.5523 * 10;
    beginPathSetContour(set, U(-10), 0);
    addPathSetCurve(set, U(-10), U(k), U(-k), U(10), 0, U(10));
    addPathSetCurve(set, U(k), U(10), U(10), U(k), U(10), 0);
    splitAtPenParallels(firstContour(set), FixedPoint{U(1), 0});
    EXPECT_EQ(firstContour(set)->pointCount, 3);  // already split at the top
    splitAtPenParallels(firstContour(set), FixedPoint{U(1), U(1)});
    EXPECT_EQ(firstContour(set)->pointCount, 4);  // the 45-degree tangent on the first quarter
    freeAllPathSets();
    // Tags 8 at the start and 16 at the end: the nib is 8 wide at one end, 16 at the other.
    set = newPathSet();
    set->segmentTag = fixedRaw(U(8));
    beginPathSetContour(set, 0, 0);
    set->segmentTag = fixedRaw(U(16));
    addPathSetLine(set, 0, U(20));
    PathSet* out = strokeWithFlatPen(set, FixedPoint{U(1), 0}, FixedPoint{0, U(-0.25)}, true);
    ASSERT_EQ(out->contourCount, 1);
    // The sides meet the nib's edge across the top in a miter just beyond its corners.
    const PathSetContour* outline = firstContour(out);
    EXPECT_NEAR(units(outline->xMax), 8, 0.15) << contourText(outline);
    EXPECT_NEAR(units(outline->xMin), -8, 0.15);
    EXPECT_EQ(units(outline->yMax), 20.25);
    EXPECT_EQ(units(outline->yMin), -0.25);
}

TEST_F(EngineTest, SubdivisionLeavesFlatOrConvexForwardSegments) {
    PathSet* set = newPathSet();
    beginPathSetContour(set, 0, 0);
    addPathSetCurve(set, U(30), U(30), U(-10), U(30), U(20), 0);  // the controls cross over
    subdividePathSetCurves(set);
    const PathSetSegment* prev = firstSegment(firstContour(set));
    int pieces = 0;
    for (const PathSetSegment* s = nextSegment(prev); s; prev = s, s = nextSegment(s), ++pieces) {
        const CubicSegment q = recordCubic(prev, s);
        EXPECT_TRUE(isFlatControlPolygon(q.pts[0].x, q.pts[0].y, q.pts[1].x, q.pts[1].y, q.pts[2].x, q.pts[2].y,
                                         q.pts[3].x, q.pts[3].y) ||
                    isConvexControlPolygon(q));
    }
    EXPECT_GT(pieces, 1);
}

}  // namespace
