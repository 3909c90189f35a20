// Distance of a click from a segment, and reshaping a dragged curve.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "geometry/editing/reshape.h"
#include "geometry/editing/segdistance.h"
#include "pathtesting.h"
#include "tests/support/fixedtesting.h"

using pathtesting::U;
using pathtesting::units;

namespace {

CubicSegment segment(double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3) {
    return {{{U(x0), U(y0)}, {U(x1), U(y1)}, {U(x2), U(y2)}, {U(x3), U(y3)}}};
}
CubicSegment line(double x0, double y0, double x3, double y3) { return segment(x0, y0, x0, y0, x3, y3, x3, y3); }

// The point of the segment at t, in units.
void bezierAt(const CubicSegment& s, double t, double& x, double& y) {
    const auto at = [&](int axis) {
        const auto c = [&](int k) { return units(axis ? s.pts[k].y : s.pts[k].x); };
        return fixedtesting::bernstein(c(0), c(1), c(2), c(3), t);
    };
    x = at(0);
    y = at(1);
}

class HitLimit : public ::testing::Test {
protected:
    void SetUp() override { saved = getHitDistanceLimit(); }
    void TearDown() override { setHitDistanceLimit(saved); }
    Fixed saved = 0;
};

// ---- Segment distance ----

struct DistanceCase {
    const char* name;
    CubicSegment segment;
    double clickX, clickY;
    double limit;
    bool stored;       // the point and parameter were replaced
    double distance;   // the answer (the limit for no hit)
    double x, y, t;    // the stored point and parameter
};

TEST_F(HitLimit, StraightSegments) {
    const DistanceCase cases[] = {
        {"horizontal", line(0, 0, 100, 0), 30, 2, 10, true, 2, 30, 0, 0.3},
        {"diagonal", line(0, 0, 100, 50), 40, 22, 10, true, 2, 40, 20, 0.4},
        {"limit below the distance", line(0, 0, 100, 0), 30, 2, 1, false, 2, 0, 0, 0},
        {"beyond the end along x", line(0, 0, 100, 0), 110, 0, 50, false, 50, 0, 0, 0},
        {"before the start along x", line(0, 0, 100, 0), -0.5, 0, 50, false, 50, 0, 0, 0},
        {"vertical, parameter along y", line(0, 0, 0, 100), 3, 40, 10, true, 3, 0, 40, 0.4},
        {"steep, parameter along y", line(0, 0, 10, 100), 5, 50, 10, true, 0, 5, 50, 0.5},
        {"zero length, on it", line(5, 5, 5, 5), 5, 5, 10, true, 0, 5, 5, 0},
        {"zero length, away", line(5, 5, 5, 5), 6, 5, 10, false, 10, 0, 0, 0},
    };
    for (const DistanceCase& c : cases) {
        setHitDistanceLimit(U(c.limit));
        FixedPoint p{U(c.clickX), U(c.clickY)};
        Fixed t = -kFixedEpsilon;
        const Fixed d = segmentDistance(c.segment, p, t);
        // The parameter is a 16.16 quotient: positions carry its rounding times the length.
        EXPECT_NEAR(units(d), c.distance, 0.002) << c.name;
        if (c.stored) {
            EXPECT_NEAR(units(p.x), c.x, 0.002) << c.name;
            EXPECT_NEAR(units(p.y), c.y, 0.002) << c.name;
            EXPECT_NEAR(units(t), c.t, 0.0001) << c.name;
        } else {
            EXPECT_EQ(p.x, U(c.clickX)) << c.name;
            EXPECT_EQ(p.y, U(c.clickY)) << c.name;
            EXPECT_EQ(t, -kFixedEpsilon) << c.name;
        }
    }
}

TEST_F(HitLimit, CurvesAreSearchedWhereTheyHaveTheClicksXOrY) {
    // An arch whose top is (50, 75) at t = 0.5.
    const CubicSegment arch = segment(0, 0, 0, 100, 100, 100, 100, 0);
    setHitDistanceLimit(U(10));
    FixedPoint p{U(50), U(77)};
    Fixed t = 0;
    EXPECT_NEAR(units(segmentDistance(arch, p, t)), 2, 0.01);
    EXPECT_NEAR(units(p.x), 50, 0.01);
    EXPECT_NEAR(units(p.y), 75, 0.01);
    EXPECT_NEAR(units(t), 0.5, 0.001);

    // Beside the left leg the click's y finds the point level with it, not the foot of the
    // perpendicular; the point found lies on the curve at the parameter found.
    p = {U(3), U(40)};
    const Fixed d = segmentDistance(arch, p, t);
    double x, y;
    bezierAt(arch, units(t), x, y);
    EXPECT_NEAR(units(p.x), x, 0.01);
    EXPECT_NEAR(units(p.y), y, 0.01);
    EXPECT_NEAR(units(p.y), 40, 0.01);
    EXPECT_NEAR(units(d), std::hypot(x - 3, y - 40), 0.01);

    // Too far: the limit comes back and nothing is stored.
    setHitDistanceLimit(U(1));
    p = {U(50), U(90)};
    t = -kFixedEpsilon;
    EXPECT_EQ(segmentDistance(arch, p, t), U(1));
    EXPECT_EQ(p.y, U(90));
    EXPECT_EQ(t, -kFixedEpsilon);
}

TEST_F(HitLimit, ACoordinateWithoutACubicTermIsSolvedAsAQuadratic) {
    // x(t) = 100 t and y(t) = 150 t - 150 t^2 (no t^3 terms): both come from the quadratic
    // solver. Level with the click's x the curve is at (25, 28.125); level with its y (36) at
    // t = 0.4 and 0.6, farther away.
    const CubicSegment s = segment(0, 0, 100.0 / 3, 50, 200.0 / 3, 50, 100, 0);
    setHitDistanceLimit(U(20));
    FixedPoint p{U(25), U(36)};
    Fixed t = 0;
    EXPECT_NEAR(units(segmentDistance(s, p, t)), 7.875, 0.01);
    EXPECT_NEAR(units(p.x), 25, 0.01);
    EXPECT_NEAR(units(p.y), 28.125, 0.01);
    EXPECT_NEAR(units(t), 0.25, 0.0001);
}

// Read before any test runs: hit tests elsewhere in this program leave their tolerance behind.
const Fixed gLimitAtStart = getHitDistanceLimit();

TEST(HitDistanceLimit, StartsAtOne) { EXPECT_EQ(gLimitAtStart, kFixedOne); }

// ---- Reshaping ----

TEST(Reshape, AGrabNearAnEndMovesThatEnd) {
    const CubicSegment s = segment(0, 0, 10, 20, 90, 20, 100, 0);
    CubicSegment out;
    reshapeCurveThroughPoint(s, U(0.5), U(1), U(5), U(6), out, fixedFromRaw(327) /* 0.005 */, false);
    EXPECT_EQ(out.pts[0].x, U(5));
    EXPECT_EQ(out.pts[0].y, U(6));
    EXPECT_EQ(out.pts[1].x, U(15));  // the control keeps its offset
    EXPECT_EQ(out.pts[1].y, U(26));
    EXPECT_EQ(out.pts[2].x, s.pts[2].x);
    EXPECT_EQ(out.pts[3].x, s.pts[3].x);

    reshapeCurveThroughPoint(s, U(99), U(1), U(110), U(-10), out, fixedFromRaw(0xFF00), true);
    EXPECT_EQ(out.pts[3].x, U(110));
    EXPECT_EQ(out.pts[3].y, U(-10));
    EXPECT_EQ(out.pts[2].x, U(100));
    EXPECT_EQ(out.pts[2].y, U(10));
    EXPECT_EQ(out.pts[0].x, s.pts[0].x);
    EXPECT_EQ(out.pts[1].y, s.pts[1].y);
}

TEST(Reshape, ADragAcrossTheChordRebuildsTheNearHandleFromTheTarget) {
    // A symmetric arch grabbed at its top (t = 0.5) and dragged below its chord: the end handle
    // becomes 2/3 of (target + drag/2 - end), the start handle is pulled.
    const CubicSegment arch = segment(0, 0, 0, 100, 100, 100, 100, 0);
    FixedPoint h1{0, U(100)}, h2{0, U(100)};
    const FixedPoint grab{U(50), U(75)}, target{U(50), U(-50)}, drag{0, U(-125)};
    pullCurveHandles(arch, kFixedHalf, h1, h2, grab, target, drag);
    // 2/3 is 43690/65536.
    EXPECT_NEAR(units(h2.x), (50 + 0 - 100) * 2.0 / 3, 0.002);
    EXPECT_NEAR(units(h2.y), (-50 - 62.5 - 0) * 2.0 / 3, 0.002);
    // r = |h1| / |p0 - grab| = 100 / 90.14; h1 += 1.125 r drag.
    EXPECT_EQ(h1.x, Fixed{0});
    EXPECT_NEAR(units(h1.y), 100 - 1.125 * (100 / std::hypot(50, 75)) * 125, 0.01);

    // Same side: both handles are pulled, each by its own weight.
    FixedPoint g1{0, U(100)}, g2{0, U(100)};
    pullCurveHandles(arch, kFixedOne / 4, g1, g2, grab, FixedPoint{U(50), U(95)}, FixedPoint{0, U(20)});
    EXPECT_NEAR(units(g1.y), 100 + 1.125 * (100 / std::hypot(50, 75)) * 20, 0.01);            // u = 0.75
    EXPECT_NEAR(units(g2.y), 100 + 1.125 * (100 / std::hypot(50, 75)) * 0.5 * 20, 0.01);      // 2 t = 0.5
}

// Handles that are neither parallel nor opposed are solved exactly: the curve passes through the
// target at the grab's parameter. Parallel ones are solved with their directions spread apart and
// then applied as they were, so the curve lands near the target.
TEST(Reshape, TheReshapedCurvePassesThroughTheTarget) {
    struct Case {
        CubicSegment s;
        double t, dx, dy;
        double within;  // of the target
    } cases[] = {
        {segment(0, 0, 20, 60, 80, 70, 100, 0), 0.3, -5, 10, 0.05},
        {segment(0, 0, 30, 30, 70, 30, 100, 0), 0.5, 0, 12, 0.05},
        {segment(0, 0, 40, 40, 90, 20, 100, 0), 0.7, 8, -6, 0.05},
        {segment(0, 0, 0, 100, 100, 100, 100, 0), 0.5, 0, 15, 0.25 * 15},   // same direction
        {segment(0, 0, 30, 0, 70, 0, 100, 0), 0.5, 0, 20, 0.25 * 20},        // straight: opposed
    };
    for (const Case& c : cases) {
        double gx, gy;
        bezierAt(c.s, c.t, gx, gy);
        CubicSegment out;
        reshapeCurveThroughPoint(c.s, U(gx), U(gy), U(gx + c.dx), U(gy + c.dy), out, U(c.t), false);
        double x, y;
        bezierAt(out, c.t, x, y);
        EXPECT_LE(std::hypot(x - gx - c.dx, y - gy - c.dy), c.within) << c.t << " " << x << "," << y;
        EXPECT_EQ(out.pts[0].x, c.s.pts[0].x);
        EXPECT_EQ(out.pts[3].y, c.s.pts[3].y);
    }
}

TEST(Reshape, FitModeKeepsParallelHandlesOnTheirLines) {
    // Opposed horizontal handles: each control slides along its handle's line.
    const CubicSegment s = segment(0, 0, 30, 0, 70, 30, 100, 30);
    CubicSegment out;
    double gx, gy;
    bezierAt(s, 0.5, gx, gy);
    reshapeCurveThroughPoint(s, U(gx), U(gy), U(gx + 10), U(gy + 10), out, kFixedHalf, true);
    EXPECT_EQ(out.pts[1].y, Fixed{0});
    EXPECT_EQ(out.pts[2].y, U(30));
    EXPECT_NEAR(units(out.pts[1].x), 30 + 1.5 * 10, 0.01);
    EXPECT_NEAR(units(out.pts[2].x), 70 + 1.5 * 10, 0.01);
}

// A straight segment grabbed in the middle and dragged 100 units up in fit mode: handles a quarter
// of the chord long, pulled by the drag (1.125 x 0.5 x 100 = 56.25 up), then pulled again by the
// drag reduced to (50/100)^2 of itself (by 1.125 x 1.2311 x 25), then solved through the target.
TEST(Reshape, FitModePullsALongDragAtAQuarterOfItsLength) {
    const CubicSegment s = line(0, 0, 100, 0);
    CubicSegment out;
    reshapeCurveThroughPoint(s, U(50), 0, U(50), U(100), out, kFixedHalf, true);
    EXPECT_NEAR(units(out.pts[1].x), 36.680, 0.02);
    EXPECT_NEAR(units(out.pts[1].y), 133.333, 0.02);
    EXPECT_NEAR(units(out.pts[2].x), 100 - 36.680, 0.02);
    EXPECT_NEAR(units(out.pts[2].y), 133.333, 0.02);
}

// The solve may not stretch a handle by more than four times the drag (eight times for drags under
// 5 units). In fit mode handles that are not parallel go straight to the solve, so the stretch of
// each handle can be read off the result: | |out handle| - |handle| | <= |s - 1| |handle| <= limit.
TEST(Reshape, SolvedHandlesStretchAtMostFourTimesTheDrag) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> handle(5, 60), parameter(0.03, 0.97), dragSize(-20, 20);
    int atTheLimit = 0;
    for (int i = 0; i < 300; ++i) {
        // Handles at 45 and 135 degrees: neither same-direction nor opposed.
        const double a = handle(rng), b = handle(rng);
        const CubicSegment s = segment(0, 0, a, a, 100 - b, b, 100, 0);
        const double t = parameter(rng);
        double gx, gy;
        bezierAt(s, t, gx, gy);
        const double dx = dragSize(rng), dy = dragSize(rng);
        const double drag = units(fixedHypot(U(dx), U(dy)));
        const double limit = drag * (drag < 5 ? 8 : 4);
        CubicSegment out;
        reshapeCurveThroughPoint(s, U(gx), U(gy), U(gx + dx), U(gy + dy), out, U(t), true);
        for (int end : {0, 1}) {
            const double before = std::hypot(a * (end ? 0 : 1) + b * end, end ? b : a);
            const FixedPoint node = out.pts[end ? 3 : 0], control = out.pts[end ? 2 : 1];
            const double after = std::hypot(units(control.x - node.x), units(control.y - node.y));
            EXPECT_LE(std::fabs(after - before), limit + 0.01) << i << " end " << end;
            if (std::fabs(std::fabs(after - before) - limit) < 0.01) ++atTheLimit;
        }
    }
    EXPECT_GT(atTheLimit, 0);  // the limit did bind
}

// A grab on the start node itself (a loop passes through it) makes the pull ratio saturate; the
// handle then grows in the drag's direction instead of wrapping round.
TEST(Reshape, ASaturatedPullStaysOnTheDragsSide) {
    const CubicSegment straight = line(0, 0, 100, 0);
    CubicSegment out;
    reshapeCurveThroughPoint(straight, 0, 0, 0, U(10), out, kFixedHalf, false);
    EXPECT_GE(out.pts[1].y, Fixed{0});
    EXPECT_GE(out.pts[2].y, Fixed{0});
    EXPECT_EQ(out.pts[0].x, Fixed{0});
    EXPECT_EQ(out.pts[3].x, U(100));
}

TEST(ReshapeParts, ProjectionAndEndMoves) {
    FixedPoint out;
    projectOntoLine({U(10), U(10)}, {U(1), U(1)}, {U(20), U(10)}, out);
    EXPECT_EQ(out.x, U(15));
    EXPECT_EQ(out.y, U(15));
    projectOntoLine({U(10), U(10)}, {0, 0}, {U(20), U(10)}, out);
    EXPECT_EQ(out.x, U(10));
    EXPECT_EQ(out.y, U(10));

    FixedPoint h{U(10), 0};
    pullHandle({0, 0}, kFixedOne / 4, h, {U(20), 0}, {0, U(8)});

    // r = 10 / 20 = 0.5, times 2 w = 0.5: 0.25; h += 1.125 x 0.25 x (0, 8).
    EXPECT_EQ(h.x, U(10));
    EXPECT_NEAR(units(h.y), 2.25, 0.0001);
}

}  // namespace
