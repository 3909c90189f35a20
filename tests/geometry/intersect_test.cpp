#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>

#include "geometry/math/curvehelpers.h"
#include "geometry/math/intersect.h"
#include "geometry/math/tolerances.h"
#include "tests/support/fixedtesting.h"

namespace {

using fixedtesting::U;

CubicSegment S(FixedPoint p0, FixedPoint p1, FixedPoint p2, FixedPoint p3) { return {{p0, p1, p2, p3}}; }
CubicSegment line(FixedPoint p0, FixedPoint p3) { return {{p0, p0, p3, p3}}; }

struct Exact {
    double x[4], y[4];
    explicit Exact(const CubicSegment& s) {
        for (int i = 0; i < 4; ++i) {
            x[i] = fixedRaw(s.pts[i].x);
            y[i] = fixedRaw(s.pts[i].y);
        }
    }
    static double at(const double (&c)[4], double t) { return fixedtesting::bernstein(c[0], c[1], c[2], c[3], t); }
    double px(double t) const { return at(x, t); }
    double py(double t) const { return at(y, t); }
};

TEST(CurveHelpers, OrientationAndForms) {
    const auto raw = fixedFromRaw;
    EXPECT_EQ(orientationSign(raw(1), 0, 0, raw(1)), -1);  // dx2 dy1 - dx1 dy2 = -1
    EXPECT_EQ(orientationSign(0, raw(1), raw(1), 0), 1);
    EXPECT_EQ(orientationSign(raw(2), raw(4), raw(1), raw(2)), 0);
    // Exact beyond 64-bit intermediates: (-2^31)(-2^31) - (2^31 - 1)(-2^31).
    EXPECT_EQ(orientationSign(raw(INT32_MAX), raw(INT32_MIN), raw(INT32_MIN), raw(INT32_MIN)), 1);

    double x[4], y[4], d[3];
    cubicToPolynomial(S({0, 0}, {U(1), U(2)}, {U(2), U(2)}, {U(4), 0}), x, y);
    EXPECT_EQ(x[3], 0.0);
    EXPECT_EQ(x[2], 3.0);
    EXPECT_EQ(x[1], 0.0);
    EXPECT_EQ(x[0], 1.0);
    EXPECT_EQ(y[2], 6.0);
    EXPECT_EQ(y[1], -6.0);
    EXPECT_EQ(y[0], 0.0);
    polyDerivative(x, d);
    EXPECT_EQ(d[0], 3.0);
    EXPECT_EQ(d[1], 0.0);
    EXPECT_EQ(d[2], 3.0);

    CubicSegment inLineForm = S({0, 0}, {U(4), 0}, {U(4), 0}, {U(4), 0});
    normalizeLineSegment(inLineForm);
    EXPECT_EQ(inLineForm.pts[1].x, Fixed{0});
    EXPECT_EQ(inLineForm.pts[2].x, U(4));
    CubicSegment curve = S({0, 0}, {U(1), U(1)}, {U(1), U(1)}, {U(4), 0});
    normalizeLineSegment(curve);
    EXPECT_EQ(curve.pts[1].x, U(1));

    EXPECT_TRUE(isForwardCurve(S({0, 0}, {U(1), U(3)}, {U(3), U(3)}, {U(4), 0})));
    EXPECT_FALSE(isForwardCurve(S({0, 0}, {U(-1), U(3)}, {U(3), U(3)}, {U(4), 0})));
}

TEST(CurveHelpers, SegmentsEqual) {
    const CubicSegment arc = S({0, 0}, {U(1), U(3)}, {U(3), U(3)}, {U(4), 0});
    const CubicSegment reversed = S(arc.pts[3], arc.pts[2], arc.pts[1], arc.pts[0]);
    EXPECT_TRUE(segmentsEqual(arc, reversed));
    CubicSegment nudged = arc;
    nudged.pts[1].x += 30 * geometryTolerance - kFixedEpsilon;
    EXPECT_TRUE(segmentsEqual(arc, nudged));
    // The same straight line with different controls: the inner points lie on each other.
    EXPECT_TRUE(segmentsEqual(line({0, 0}, {U(8), 0}), S({0, 0}, {U(2), 0}, {U(6), 0}, {U(8), 0})));
    CubicSegment other = arc;
    other.pts[1].y = U(-3);
    EXPECT_FALSE(segmentsEqual(arc, other));
    EXPECT_FALSE(segmentsEqual(arc, line({0, 0}, {U(5), 0})));
}

TEST(CurveHelpers, SegmentsTouchOnly) {
    // Two arcs leaving a common point on either side of each other.
    const CubicSegment up = S({0, 0}, {U(1), U(2)}, {U(3), U(2)}, {U(4), 0});
    const CubicSegment down = S({0, 0}, {U(1), U(-2)}, {U(3), U(-2)}, {U(4), U(-1)});
    EXPECT_TRUE(segmentsTouchOnly(up, down));
    // A line from the common point into the arc's wedge.
    EXPECT_FALSE(segmentsTouchOnly(up, line({0, 0}, {U(4), U(1)})));
    // No shared end.
    EXPECT_FALSE(segmentsTouchOnly(up, line({U(1), 0}, {U(4), U(-1)})));
    // A straight segment has no wedge; one that continues it backwards only touches.
    EXPECT_TRUE(segmentsTouchOnly(line({0, 0}, {U(4), 0}), line({0, 0}, {U(-4), U(1)})));
}

TEST(CurveHelpers, SegmentsTouchOnlyAtAnyScale) {
    // Small grid coordinates, placed at the unit scale near the origin and spread over the whole
    // 32-bit range (x -> INT32_MIN + 2^29 x: differences up to 3.5 2^30, products beyond 64 bits).
    // The map keeps every turn and every angle, so the answer must not change.
    using Grid = std::array<int, 8>;
    struct Case {
        const char* name;
        Grid a, b;
        bool touchOnly;
    };
    const Case cases[] = {
        {"arcs on either side", {0, 4, 1, 6, 3, 6, 4, 4}, {0, 4, 1, 2, 3, 2, 4, 3}, true},
        {"line into the arc's wedge", {0, 4, 1, 6, 3, 6, 4, 4}, {0, 4, 0, 4, 4, 5, 4, 5}, false},
        {"line continuing a line backwards", {4, 4, 4, 4, 7, 4, 7, 4}, {4, 4, 4, 4, 0, 5, 0, 5}, true},
        {"control on the shared end, line outside", {0, 4, 0, 4, 3, 7, 4, 4}, {0, 4, 0, 4, 4, 1, 4, 1}, true},
        {"control on the shared end, line inside", {0, 4, 0, 4, 3, 7, 4, 4}, {0, 4, 0, 4, 4, 6, 4, 6}, false},
        {"handle pointing backwards", {1, 4, 0, 6, 4, 6, 5, 4}, {1, 4, 2, 2, 4, 2, 5, 3}, false},
        {"shared end at the far corner", {7, 7, 6, 3, 3, 1, 0, 0}, {7, 7, 3, 6, 1, 3, 0, 1}, true},
    };
    const auto place = [](const Grid& g, auto coordinate) {
        CubicSegment s;
        for (int i = 0; i < 4; ++i) s.pts[i] = {coordinate(g[2 * i]), coordinate(g[2 * i + 1])};
        return s;
    };
    const auto unit = [](int v) { return U(v); };
    const auto spread = [](int v) { return fixedFromRaw(static_cast<int32_t>(int64_t{INT32_MIN} + (int64_t{v} << 29))); };
    const auto check = [&](const Case& c, auto coordinate) {
        const CubicSegment a = place(c.a, coordinate), b = place(c.b, coordinate);
        EXPECT_EQ(segmentsTouchOnly(a, b), c.touchOnly);
        EXPECT_EQ(segmentsTouchOnly(b, a), c.touchOnly);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        check(c, unit);
        check(c, spread);
    }
}

TEST(Intersect, PointOnCurve) {
    const CubicSegment arc = S({0, 0}, {U(1), U(3)}, {U(3), U(3)}, {U(4), 0});
    CurvePiece piece = wholePiece(arc);
    EXPECT_FALSE(isPointOnCurve(piece, 0, 0, 0));  // the start is not found at depth 0
    const Exact exact(arc);
    const double t = 0.3;
    const Fixed x = fixedFromRaw(static_cast<int32_t>(exact.px(t))), y = fixedFromRaw(static_cast<int32_t>(exact.py(t)));
    ASSERT_TRUE(isPointOnCurve(piece, x, y, 0));
    // Narrowed to a piece of 2^-16 of the segment whose control box holds the point (within the
    // tolerance, which is about 0.0015 in parameter here).
    EXPECT_LE(piece.t1 - piece.t0, kFixedEpsilon);
    EXPECT_NEAR(fixedRaw(piece.t0), 0.3 * 65536, 200);
    EXPECT_NEAR(fixedRaw(piece.segment.pts[0].x), fixedRaw(x), fixedRaw(geometryTolerance));
    EXPECT_NEAR(fixedRaw(piece.segment.pts[0].y), fixedRaw(y), fixedRaw(geometryTolerance));
    CurvePiece away = wholePiece(arc);
    EXPECT_FALSE(isPointOnCurve(away, x, y + U(1) / 8, 0));
    EXPECT_EQ(away.t1, kFixedOne);  // unchanged on failure
}

// A point across the chord beyond the control points' strip may be turned away before halving,
// but only when the halving itself (the two halves searched from depth 1) finds it nowhere.
// Points walk away across the chord, near an end and at the middle, on both sides, for small
// and very large curves: the 16th-level pieces of a large curve are wide, and their boxes reach
// beyond the strip.
TEST(Intersect, PointsAcrossTheChordAnswerAsTheHalving) {
    const auto halving = [](const CubicSegment& s, Fixed x, Fixed y) {
        const FixedPoint p{x, y};
        const Fixed near = kEndTouchDistance;
        const auto within = [near](FixedPoint a, FixedPoint b) {
            return std::llabs(int64_t{fixedRaw(a.x)} - fixedRaw(b.x)) < fixedRaw(near) &&
                   std::llabs(int64_t{fixedRaw(a.y)} - fixedRaw(b.y)) < fixedRaw(near);
        };
        if (within(s.pts[0], p) || within(s.pts[3], p)) return false;
        CubicSegment first, second;
        splitCubicAt(kFixedHalf, s, first, second);
        CurvePiece h1{first, 0, kFixedHalf}, h2{second, kFixedHalf, kFixedOne};
        return isPointOnCurve(h1, x, y, 1) || isPointOnCurve(h2, x, y, 1);
    };
    const auto pt = [](double x, double y) {
        return FixedPoint{fixedFromRaw(static_cast<int32_t>(std::floor(x * 65536))),
                          fixedFromRaw(static_cast<int32_t>(std::floor(y * 65536)))};
    };
    struct Curve {
        double x0, y0, scale;  // units
    };
    const Curve curves[] = {{0, 0, 10}, {-30000, -20000, 15000}, {-32000, -30000, 15500}};
    int found = 0;
    for (const Curve& c : curves) {
        // A flat arc rising to the left of its chord, and one that runs along its chord first.
        const CubicSegment arcs[] = {
            S(pt(c.x0, c.y0), pt(c.x0 + c.scale, c.y0 + c.scale / 8), pt(c.x0 + 3 * c.scale, c.y0 + c.scale / 8),
              pt(c.x0 + 4 * c.scale, c.y0 - c.scale / 16)),
            S(pt(c.x0, c.y0), pt(c.x0 + 2 * c.scale, c.y0), pt(c.x0 + 3 * c.scale, c.y0 + c.scale),
              pt(c.x0 + 3 * c.scale, c.y0 + 2 * c.scale)),
            // Leaving along its diagonal chord: the boxes of its first pieces reach across it.
            S(pt(c.x0, c.y0), pt(c.x0 + c.scale, c.y0 + c.scale), pt(c.x0 + 2 * c.scale, c.y0 + 3 * c.scale),
              pt(c.x0 + 3 * c.scale, c.y0 + 3 * c.scale)),
        };
        for (const CubicSegment& arc : arcs) {
            const double dx = static_cast<double>(fixedRaw(arc.pts[3].x)) - fixedRaw(arc.pts[0].x);
            const double dy = static_cast<double>(fixedRaw(arc.pts[3].y)) - fixedRaw(arc.pts[0].y);
            const double length = std::hypot(dx, dy);
            // The first two lie in the middle of a 16th-level piece, where its box reaches
            // farthest across the curve.
            for (double along : {32.5 / 65536, 100.5 / 65536, 0.002, 0.02, 0.3, 0.5}) {
                const Exact e(arc);
                const double bx = e.px(along), by = e.py(along);
                for (int step = -400; step <= 400; ++step) {
                    const double off = step * std::abs(step) / 2.0;  // raw units across the chord
                    const Fixed x = fixedFromRaw(static_cast<int32_t>(std::floor(bx - dy / length * off)));
                    const Fixed y = fixedFromRaw(static_cast<int32_t>(std::floor(by + dx / length * off)));
                    SCOPED_TRACE(testing::Message() << "scale " << c.scale << " along " << along << " off " << off);
                    CurvePiece piece = wholePiece(arc);
                    const bool expected = halving(arc, x, y);
                    found += expected;
                    EXPECT_EQ(isPointOnCurve(piece, x, y, 0), expected);
                }
            }
        }
    }
    EXPECT_GT(found, 0);
}

TEST(Intersect, Newton) {
    // A: x = s, y = 0 (as a cubic in power form); B: x = 0.25, y = t - 0.5.
    const double X[8] = {0, 0, 1, 0, 0, 0, 0, 0.25};
    const double Y[8] = {0, 0, 0, 0, 0, 0, 1, -0.5};
    const double DX[6] = {0, 0, 1, 0, 0, 0};
    const double DY[6] = {0, 0, 0, 0, 0, 1};
    double s = 0, t = 0;
    ASSERT_TRUE(refineIntersection(X, Y, DX, DY, 0.5, 0.5, s, t));
    EXPECT_NEAR(s, 0.25, 1e-9);
    EXPECT_NEAR(t, 0.5, 1e-9);
    // Parallel: a singular Jacobian.
    const double Yp[8] = {0, 0, 0, 0, 0, 0, 0, 1};
    const double DXp[6] = {0, 0, 1, 0, 0, 1};
    const double Xp[8] = {0, 0, 1, 0, 0, 0, 1, 0};
    const double DYp[6] = {0, 0, 0, 0, 0, 0};
    EXPECT_FALSE(refineIntersection(Xp, Yp, DXp, DYp, 0.5, 0.5, s, t));
}

TEST(Intersect, CubicSegmentsSplitAtTheCrossing) {
    CubicSegment a = line({0, 0}, {U(10), U(10)});
    CubicSegment b = line({0, U(10)}, {U(10), U(3)});
    CubicSegment a1, a2, b1, b2;
    ASSERT_TRUE(intersectCubicSegments(a, b, a1, a2, b1, b2));
    const FixedPoint common = a1.pts[3];
    for (const FixedPoint& p : {a2.pts[0], b1.pts[3], b2.pts[0]}) {
        EXPECT_EQ(p.x, common.x);
        EXPECT_EQ(p.y, common.y);
    }
    EXPECT_EQ(fixedRaw(common.x) & 7, 0);  // on the 1/8192 grid
    EXPECT_EQ(fixedRaw(common.y) & 7, 0);
    const double exact = 100.0 / 17.0 * 65536;  // x = y = 100/17 units
    EXPECT_NEAR(fixedRaw(common.x), exact, fixedRaw(geometryTolerance));
    EXPECT_NEAR(fixedRaw(common.y), exact, fixedRaw(geometryTolerance));
    EXPECT_EQ(a1.pts[0].x, Fixed{0});
    EXPECT_EQ(b2.pts[3].y, U(3));

    // Sharing an end point only.
    CubicSegment c = line({0, 0}, {U(10), 0});
    CubicSegment d = line({0, 0}, {U(-3), U(10)});
    EXPECT_FALSE(intersectCubicSegments(c, d, a1, a2, b1, b2));
    // Disjoint, and equal.
    CubicSegment e = line({0, U(20)}, {U(10), U(20)});
    EXPECT_FALSE(intersectCubicSegments(c, e, a1, a2, b1, b2));
    CubicSegment f = line({U(10), 0}, {0, 0});
    EXPECT_FALSE(intersectCubicSegments(c, f, a1, a2, b1, b2));
}

TEST(Intersect, AnEndOnTheOtherSegment) {
    // B starts in the middle of A: the intersection is B's start, and b1 collapses there.
    CubicSegment a = line({0, 0}, {U(10), 0});
    CubicSegment b = S({U(4), 0}, {U(5), U(3)}, {U(6), U(3)}, {U(7), U(5)});
    CubicSegment a1, a2, b1, b2;
    ASSERT_TRUE(intersectCubicSegments(a, b, a1, a2, b1, b2));
    EXPECT_EQ(a1.pts[3].x, U(4));
    EXPECT_EQ(a1.pts[3].y, Fixed{0});
    EXPECT_EQ(b2.pts[0].x, U(4));
    EXPECT_EQ(b2.pts[3].x, U(7));
}

// A line ending on a curve: they cross at that end, whichever comes first and whichever way each
// runs, both when the line starts where the curve starts (the touch test, the search's touching
// ends and the end tests after it all ask where the far end lies) and when it comes from away
// (the end tests alone find it).
TEST(Intersect, ALineEndingOnACurve) {
    const CubicSegment hook = S({0, 0}, {0, U(8)}, {U(8), U(8)}, {U(8), U(-8)});
    const Exact exact(hook);
    const double t = (std::sqrt(21.0) - 3) / 2;  // where the hook comes back down to y = 0
    ASSERT_NEAR(exact.py(t), 0, 1);
    const FixedPoint end{fixedFromRaw(static_cast<int32_t>(std::lround(exact.px(t)))), 0};
    const auto reversed = [](const CubicSegment& s) { return S(s.pts[3], s.pts[2], s.pts[1], s.pts[0]); };
    for (const CubicSegment& stub : {line({0, 0}, end), line({end.x, U(-3)}, end)}) {
        for (int form = 0; form < 8; ++form) {
            SCOPED_TRACE(testing::Message() << "stub from " << fixedtesting::units(stub.pts[0].x) << ", form " << form);
            const CubicSegment curve = form & 1 ? reversed(hook) : hook;
            const CubicSegment straight = form & 2 ? reversed(stub) : stub;
            const bool curveFirst = (form & 4) != 0;
            CubicSegment a = curveFirst ? curve : straight;
            CubicSegment b = curveFirst ? straight : curve;
            CubicSegment a1, a2, b1, b2;
            ASSERT_TRUE(intersectCubicSegments(a, b, a1, a2, b1, b2));
            for (const FixedPoint& p : {a1.pts[3], a2.pts[0], b1.pts[3], b2.pts[0]}) EXPECT_TRUE(p == end);
            // The curve is cut where it passes the end, its pieces keeping its own ends.
            const CubicSegment& first = curveFirst ? a1 : b1;
            const CubicSegment& second = curveFirst ? a2 : b2;
            EXPECT_TRUE(first.pts[0] == curve.pts[0]);
            EXPECT_TRUE(second.pts[3] == curve.pts[3]);
            const double cut = form & 1 ? 1 - t : t;  // the end's parameter on the curve as it runs
            EXPECT_NEAR(Exact(first).px(0.5), Exact(curve).px(cut / 2), 2 * fixedRaw(geometryTolerance));
        }
    }
}

// Two lines with no touching ends: the depth-0 search may turn them away before halving, but
// only when the halving (the same search from depth 1) finds nothing either. A line B stops
// short of line A by a gap of 0 to 1.5 units in raw steps of 64, meeting it square, at a slant
// or nearly parallel, at the unit scale, long (beyond 328 units the pieces stop halving by their
// parameter before they shrink below the tolerance) and near the 32-bit limits. Within the final
// pieces' reach the halving takes the near end as meeting A.
TEST(Intersect, LinesStoppingShortAnswerAsTheHalving) {
    struct Setting {
        double length;     // of both lines, in units
        double ox, oy;     // where A starts, in units
        double direction;  // of A, in radians
        double angle;      // of B against A
    };
    // Pieces along a diagonal have the loosest boxes: B's end comes nearest to A there.
    const Setting settings[] = {
        {10, 0, 0, M_PI / 4, M_PI / 2},          {10, 0, 0, M_PI / 4, 0.5},
        {10, 0, 0, 0.3, 0.002},                  {1000, -1000, 0, M_PI / 4, M_PI / 2},
        {1000, -1000, -500, 1.0, 0.3},           {30000, -15000, -30000, M_PI / 4, M_PI / 2},
        {30000, -32000, -30000, M_PI / 4, 0.7},  {20, 32700, -32760, M_PI / 4, 1.2},
    };
    int halvingMet = 0;
    for (const Setting& g : settings) {
        const double ax = std::cos(g.direction), ay = std::sin(g.direction);
        const double bx = std::cos(g.direction + g.angle), by = std::sin(g.direction + g.angle);
        const auto pt = [](double x, double y) {
            return FixedPoint{fixedFromRaw(static_cast<int32_t>(std::floor(x * 65536))),
                              fixedFromRaw(static_cast<int32_t>(std::floor(y * 65536)))};
        };
        for (int gap = 0; gap <= 96 * 1024; gap += 64) {
            // B ends gap raw units across A from A's point at 1/3 (inside a piece at every level of
            // halving, a third of its length from an end), on its way towards A.
            const double mx = g.ox + ax * g.length / 3 - ay * gap / 65536.0;
            const double my = g.oy + ay * g.length / 3 + ax * gap / 65536.0;
            const CubicSegment a = line(pt(g.ox, g.oy), pt(g.ox + ax * g.length, g.oy + ay * g.length));
            const double sign = bx * -ay + by * ax > 0 ? 1 : -1;  // B comes from A's far side of the gap
            const CubicSegment b = line(pt(mx + sign * bx * g.length, my + sign * by * g.length), pt(mx, my));
            SCOPED_TRACE(testing::Message() << "length " << g.length << " angle " << g.angle << " gap " << gap);
            CurvePiece a0 = wholePiece(a), b0 = wholePiece(b), a1 = wholePiece(a), b1 = wholePiece(b);
            const bool halving = intersectCurvePieces(a1, b1, 1);
            halvingMet += halving && gap > 0;
            EXPECT_EQ(intersectCurvePieces(a0, b0, 0), halving);
        }
    }
    EXPECT_GT(halvingMet, 0);
}

// Random transversal crossings against the double-precision oracle: the common point lies
// within geometryTolerance of the exact crossing.
TEST(Intersect, RandomCrossingsAgainstTheOracle) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> coordinate(-4000, 4000);
    std::uniform_real_distribution<double> parameter(0.1, 0.9);
    std::uniform_real_distribution<double> bend(-0.3, 0.3);
    int checked = 0;
    for (int n = 0; n < 600; ++n) {
        // A gentle arc A and a second arc B through A's point at sA, crossing it at a good angle.
        const auto pt = [](double x, double y) {
            return FixedPoint{fixedFromRaw(static_cast<int32_t>(x * 65536)), fixedFromRaw(static_cast<int32_t>(y * 65536))};
        };
        const double ax0 = coordinate(rng), ay0 = coordinate(rng), ax3 = coordinate(rng), ay3 = coordinate(rng);
        const double dx = ax3 - ax0, dy = ay3 - ay0;
        const double h1 = bend(rng), h2 = bend(rng);
        CubicSegment a = S(pt(ax0, ay0), pt(ax0 + dx / 3 - dy * h1, ay0 + dy / 3 + dx * h1),
                           pt(ax0 + 2 * dx / 3 - dy * h2, ay0 + 2 * dy / 3 + dx * h2), pt(ax3, ay3));
        const Exact ea(a);
        const double sA = parameter(rng);
        const double cx = ea.px(sA) / 65536, cy = ea.py(sA) / 65536;
        const double len = 100 + std::abs(coordinate(rng)) / 2;
        const double angle = std::atan2(dy, dx) + M_PI / 2 + bend(rng);
        const double tB = parameter(rng);
        const double bx0 = cx - std::cos(angle) * len * tB, by0 = cy - std::sin(angle) * len * tB;
        const double bx3 = cx + std::cos(angle) * len * (1 - tB), by3 = cy + std::sin(angle) * len * (1 - tB);
        CubicSegment b = line(pt(bx0, by0), pt(bx3, by3));
        if (std::hypot(dx, dy) < 200) continue;
        CubicSegment a1, a2, b1, b2;
        ASSERT_TRUE(intersectCubicSegments(a, b, a1, a2, b1, b2)) << n;
        EXPECT_NEAR(fixedRaw(a1.pts[3].x), cx * 65536, fixedRaw(geometryTolerance)) << n;
        EXPECT_NEAR(fixedRaw(a1.pts[3].y), cy * 65536, fixedRaw(geometryTolerance)) << n;
        ++checked;
    }
    EXPECT_GT(checked, 500);
}

TEST(Intersect, LargeOutlinesStillEnd) {
    // Coordinates beyond 16383 units: sums of two of them leave 32 bits, so wrapping midpoints
    // would stop the pieces from shrinking. (With 16.16 parameters the interval becomes a single
    // value long before the pieces of so long a segment shrink below the tolerance.)
    const CubicSegment rising = line({U(2000), U(2000)}, {U(32000), U(32000)});
    const CubicSegment falling = line({U(2000), U(32000)}, {U(32000), U(2000)});
    CurvePiece a = wholePiece(rising), b = wholePiece(falling);
    ASSERT_TRUE(intersectCurvePieces(a, b, 0));
    EXPECT_NEAR(fixedRaw(a.t0), 0x8000, 2);
    EXPECT_NEAR(fixedRaw(b.t0), 0x8000, 2);
    EXPECT_NEAR(fixedRaw(a.segment.pts[0].x), fixedRaw(U(17000)), fixedRaw(U(1)));
    CurvePiece c = wholePiece(rising), d = wholePiece(falling);
    ASSERT_TRUE(subdivideIntersect(c, d));
    EXPECT_NEAR(fixedRaw(c.t0), 0x8000, 2);
    EXPECT_NEAR(fixedRaw(c.segment.pts[0].y), fixedRaw(U(17000)), fixedRaw(U(1)));
}

TEST(Intersect, CoarseSharedEnds) {
    const CubicSegment a = line({0, 0}, {U(5), 0});
    const CubicSegment b = line({U(5), 0}, {U(5), U(5)});
    CurvePiece pa = wholePiece(a), pb = wholePiece(b);
    ASSERT_TRUE(subdivideIntersect(pa, pb));
    EXPECT_EQ(pa.t0, kFixedOne);
    EXPECT_EQ(pb.t1, Fixed{0});
    EXPECT_EQ(pa.segment.pts[0].x, U(5));
}

CurvePairRecord pairOf(const CubicSegment& a, const CubicSegment& b, int16_t findAll) {
    CurvePairRecord r{};
    r.curveA = a;
    r.curveB = b;
    r.prevA = line({a.pts[0].x - U(1), a.pts[0].y}, a.pts[0]);
    r.prevB = line({b.pts[0].x, b.pts[0].y - U(1)}, b.pts[0]);
    r.findAll = findAll;
    r.scratch = 12345;
    return r;
}

TEST(Intersect, FindCurveIntersections) {
    // An S-shaped cubic crosses the x axis three times (at t = 0, 0.5 and 1 of its own shape,
    // here moved so the crossings lie inside).
    const CubicSegment wave = S({0, U(-3)}, {U(10), U(12)}, {U(20), U(-12)}, {U(30), U(3)});
    // (The line's midpoint is not a crossing: one that is, being an exact shared end of the
    // first halves, would be found first.)
    const CubicSegment axis = line({U(-1), 0}, {U(35), 0});
    CurvePairRecord one = pairOf(wave, axis, 0);
    EXPECT_EQ(findCurveIntersections(one), 1);
    EXPECT_EQ(one.scratch, 0);
    EXPECT_EQ(one.touching[0], 0);

    CurvePairRecord all = pairOf(wave, axis, 1);
    ASSERT_EQ(findCurveIntersections(all), 3);
    const Exact exact(wave);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(exact.py(fixedRaw(all.paramA[i]) / 65536.0) / 65536, 0.0, 0.25) << i;

        EXPECT_EQ(all.touching[i], 0) << i;
        if (i > 0) {
            EXPECT_GT(all.paramA[i], all.paramA[i - 1]);
        }
    }

    // A curve that only touches the line y = -2.5 from above (its lowest point, at t = 0.5).
    const CubicSegment bump = S({0, U(5)}, {U(10), U(-5)}, {U(20), U(-5)}, {U(30), U(5)});
    CurvePairRecord touch = pairOf(bump, line({U(-1), -U(5) / 2}, {U(31), -U(5) / 2}), 1);
    const int16_t count = findCurveIntersections(touch);
    ASSERT_GE(count, 1);
    EXPECT_EQ(touch.touching[0], 1);
}

}  // namespace
