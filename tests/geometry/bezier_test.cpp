#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "geometry/math/bezier.h"
#include "tests/support/fixedtesting.h"

namespace {

using fixedtesting::U;

CubicSegment S(FixedPoint p0, FixedPoint p1, FixedPoint p2, FixedPoint p3) { return {{p0, p1, p2, p3}}; }

void expectPoint(const FixedPoint& actual, const FixedPoint& expected, const char* what) {
    EXPECT_EQ(actual.x, expected.x) << what;
    EXPECT_EQ(actual.y, expected.y) << what;
}

// Raw 16.16 values: the Fixed with these bits, and the bits of a Fixed for comparisons in raw units.
constexpr Fixed raw(int32_t bits) { return fixedFromRaw(bits); }
double bitsOf(Fixed v) { return fixedRaw(v); }

// The double-precision oracle: Bernstein form in raw 16.16 units.
struct Exact {
    double x[4], y[4];
    explicit Exact(const CubicSegment& s) {
        for (int i = 0; i < 4; ++i) {
            x[i] = fixedRaw(s.pts[i].x);
            y[i] = fixedRaw(s.pts[i].y);
        }
    }
    static double bernstein(const double (&c)[4], double t) {
        return fixedtesting::bernstein(c[0], c[1], c[2], c[3], t);
    }
    double px(double t) const { return bernstein(x, t); }
    double py(double t) const { return bernstein(y, t); }
    // The exact extent of one axis: the ends and the roots of the derivative
    // 3 [(c1 - c0)(1 - t)^2 + 2 (c2 - c1)(1 - t) t + (c3 - c2) t^2].
    static void extent(const double (&c)[4], double& lo, double& hi) {
        lo = std::min(c[0], c[3]);
        hi = std::max(c[0], c[3]);
        const double u = c[1] - c[0], v = c[2] - c[1], w = c[3] - c[2];
        const double A = u - 2 * v + w, B = 2 * (v - u), C = u;
        std::vector<double> roots;
        if (std::abs(A) < 1e-12 * (std::abs(B) + std::abs(C) + 1)) {
            if (B != 0) roots.push_back(-C / B);
        } else if (const double disc = B * B - 4 * A * C; disc >= 0) {
            roots.push_back((-B - std::sqrt(disc)) / (2 * A));
            roots.push_back((-B + std::sqrt(disc)) / (2 * A));
        }
        for (double t : roots)
            if (t > 0 && t < 1) {
                lo = std::min(lo, bernstein(c, t));
                hi = std::max(hi, bernstein(c, t));
            }
    }
};

// Random cubics within +-4000 units.
std::vector<CubicSegment> randomCubics(int count, uint32_t seed, int range = 4000) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> coordinate(fixedRaw(-range * kFixedOne), fixedRaw(range * kFixedOne));
    std::vector<CubicSegment> cubics(count);
    for (CubicSegment& s : cubics)
        for (FixedPoint& p : s.pts) p = {raw(coordinate(rng)), raw(coordinate(rng))};

    return cubics;
}

TEST(Bezier, SplitRoundsHalvesUpAndHalveTruncates) {
    const Fixed e = kFixedEpsilon;
    const CubicSegment s = S({0, 0}, {0, e}, {e, e}, {e, 0});  // raw units
    CubicSegment first, second;
    splitCubicAt(kFixedHalf, s, first, second);
    expectPoint(first.pts[3], {e, e}, "split point");
    expectPoint(second.pts[0], {e, e}, "split point");
    halveBezier(s, first, second);
    expectPoint(first.pts[3], {0, 0}, "halved point");

    const CubicSegment retracted = S({0, 0}, {0, 0}, {U(8), U(4)}, {U(8), U(4)});
    splitCubicAt(kFixedOne / 4, retracted, first, second);
    EXPECT_EQ(first.pts[1].x, first.pts[0].x);
    expectPoint(first.pts[2], {U(2), U(1)}, "retracted first");
    expectPoint(second.pts[1], {U(2), U(1)}, "retracted second");
    expectPoint(second.pts[2], {U(8), U(4)}, "retracted second");

    CubicSegment a, b;
    splitCubicAtDouble(0.25, retracted, a, b);
    expectPoint(a.pts[2], a.pts[3], "double split keeps retracted controls");
    expectPoint(b.pts[1], b.pts[0], "double split keeps retracted controls");

    // A parameter that is no number splits at the start; infinities saturate like huge values.
    const CubicSegment curved = S({U(1), U(2)}, {U(3), U(9)}, {U(7), U(-4)}, {U(8), U(1)});
    splitCubicAtDouble(std::nan(""), curved, a, b);
    for (const FixedPoint& p : a.pts) expectPoint(p, curved.pts[0], "NaN: first half at the start");
    for (int i = 0; i < 4; ++i) expectPoint(b.pts[i], curved.pts[i], "NaN: second half the whole");
    splitCubicAtDouble(INFINITY, curved, a, b);
    expectPoint(a.pts[1], {raw(INT32_MAX), raw(INT32_MAX)}, "infinity saturates");
    expectPoint(b.pts[3], curved.pts[3], "infinity keeps the end");
    splitCubicAtDouble(-INFINITY, curved, a, b);
    expectPoint(a.pts[1], {raw(INT32_MIN), raw(INT32_MIN)}, "minus infinity saturates");

    // Interpolated coordinates round toward zero, and saturate just past the 32-bit limits (a
    // parameter beyond 1 reaches past the end): half a raw unit either way of each limit.
    struct Rounding {
        int32_t u, v;
        double t;
        int32_t expected;  // the first control of the first half
    };
    const Rounding roundings[] = {
        {-3, 0, 0.5, -1},
        {3, 0, 0.5, 1},
        {INT32_MAX - 1, INT32_MAX, 1.5, INT32_MAX},
        {INT32_MAX - 2, INT32_MAX - 1, 1.5, INT32_MAX - 1},
        {INT32_MIN + 1, INT32_MIN, 1.5, INT32_MIN},
        {INT32_MIN + 2, INT32_MIN + 1, 1.5, INT32_MIN + 1},
    };
    for (const Rounding& r : roundings) {
        const CubicSegment c = S({raw(r.u), raw(r.u)}, {raw(r.v), raw(r.v)}, {0, 0}, {raw(1), 0});
        splitCubicAtDouble(r.t, c, a, b);
        EXPECT_EQ(fixedRaw(a.pts[1].x), r.expected) << r.u << " to " << r.v << " at " << r.t;
        EXPECT_EQ(fixedRaw(a.pts[1].y), r.expected) << r.u << " to " << r.v << " at " << r.t;
    }

    // Either half may be the segment being split: the result is the same as into separate halves.
    for (const CubicSegment& whole : {curved, retracted}) {
        CubicSegment expectFirst, expectSecond;
        splitCubicAtDouble(0.3, whole, expectFirst, expectSecond);
        CubicSegment inFirst = whole, inSecond = whole, other;
        splitCubicAtDouble(0.3, inFirst, inFirst, other);
        splitCubicAtDouble(0.3, inSecond, other, inSecond);
        for (int i = 0; i < 4; ++i) {
            expectPoint(inFirst.pts[i], expectFirst.pts[i], "split into itself: first half");
            expectPoint(inSecond.pts[i], expectSecond.pts[i], "split into itself: second half");
        }
    }

    // Far-apart coordinates: the midpoint is formed without wrapping.
    const CubicSegment wide = S({U(32767), 0}, {U(32767), 0}, {U(32767), U(2)}, {U(32767), U(2)});
    splitCubicAt(kFixedHalf, wide, first, second);
    EXPECT_EQ(first.pts[3].x, U(32767));
}

// Halving rounds every midpoint half up, (u + v + 1) >> 1 in 64 bits, for any words: odd and
// even, negative, and at both ends of the 32-bit range, with the x and y of each point apart.
TEST(Bezier, HalvingRoundsEveryMidpointUpAtAnyScale) {
    const auto reference = [](const CubicSegment& s, CubicSegment& first, CubicSegment& second) {
        const auto mid = [](const FixedPoint& u, const FixedPoint& v) {
            const auto m = [](Fixed a, Fixed b) {
                return raw(static_cast<int32_t>((int64_t{fixedRaw(a)} + fixedRaw(b) + 1) >> 1));
            };
            return FixedPoint{m(u.x, v.x), m(u.y, v.y)};
        };
        const FixedPoint f1 = mid(s.pts[0], s.pts[1]), h = mid(s.pts[1], s.pts[2]), s2 = mid(s.pts[2], s.pts[3]);
        const FixedPoint f2 = mid(f1, h), s1 = mid(h, s2), m = mid(f2, s1);
        first = S(s.pts[0], f1, f2, m);
        second = S(m, s1, s2, s.pts[3]);
    };
    std::vector<CubicSegment> cases = randomCubics(200, 7);
    const int32_t extremes[] = {INT32_MIN, INT32_MIN + 1, -3, -1, 0, 1, 2, INT32_MAX - 1, INT32_MAX};
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> pick(0, std::size(extremes) - 1);
    for (int i = 0; i < 200; ++i) {
        CubicSegment c;
        for (FixedPoint& p : c.pts) p = {raw(extremes[pick(rng)]), raw(extremes[pick(rng)])};
        cases.push_back(c);
    }
    cases.push_back(S({raw(INT32_MAX), raw(INT32_MIN)}, {raw(INT32_MIN), raw(INT32_MAX)}, {raw(INT32_MAX), raw(-1)},
                      {raw(-1), raw(INT32_MAX)}));
    for (const CubicSegment& c : cases) {
        if (c.pts[1] == c.pts[0] && c.pts[2] == c.pts[3]) continue;  // lines halve their chord only
        CubicSegment expectFirst, expectSecond, first, second;
        reference(c, expectFirst, expectSecond);
        splitCubicAt(kFixedHalf, c, first, second);
        CubicSegment inPlace = c, other;
        splitCubicAt(kFixedHalf, inPlace, other, inPlace);  // a half may be the segment itself
        for (int i = 0; i < 4; ++i) {
            expectPoint(first.pts[i], expectFirst.pts[i], "first half");
            expectPoint(second.pts[i], expectSecond.pts[i], "second half");
            expectPoint(inPlace.pts[i], expectSecond.pts[i], "second half in place");
        }
    }
}

TEST(Bezier, PolynomialForm) {
    CubicPoly poly;
    EXPECT_TRUE(cubicToPoly(S({U(1), U(2)}, {U(1), U(2)}, {U(5), U(4)}, {U(5), U(4)}), poly));
    EXPECT_EQ(poly.a.x, Fixed{0});
    EXPECT_EQ(poly.b.y, Fixed{0});
    EXPECT_EQ(poly.c.x, U(4));
    EXPECT_EQ(poly.d.y, U(2));
    EXPECT_EQ(evalCubicCoord(poly.a.x, poly.b.x, poly.c.x, poly.d.x, kFixedOne), U(5));
    EXPECT_EQ(evalCubicCoord(poly.a.x, poly.b.x, poly.c.x, poly.d.x, U(1.5)), U(1));  // beyond: the start
    EXPECT_EQ(evalCubicCoord(poly.a.x, poly.b.x, poly.c.x, poly.d.x, -kFixedEpsilon), U(1));

    CubicSegment cubic;
    quadraticToCubic(0, 0, U(3), U(3), U(6), 0, cubic);
    expectPoint(cubic.pts[1], {U(2), U(2)}, "first control");
    expectPoint(cubic.pts[2], {U(4), U(2)}, "second control");
}

TEST(Bezier, Roots) {
    Fixed r1 = 0, r2 = 0;
    EXPECT_EQ(solveQuadratic(kFixedOne, 0, U(-4), r1, r2), 2);
    EXPECT_EQ(r1, U(-2));
    EXPECT_EQ(r2, U(2));
    EXPECT_EQ(solveQuadratic(raw(32), U(2), U(-1), r1, r2), 1);  // |a| <= 32 raw: linear
    EXPECT_EQ(r1, kFixedHalf);
    EXPECT_EQ(solveQuadratic(raw(32), raw(-32), U(5), r1, r2), 0);
    EXPECT_EQ(solveQuadratic(kFixedOne, U(-2), kFixedOne, r1, r2), 1);  // double root
    EXPECT_EQ(r1, kFixedOne);
    EXPECT_EQ(solveQuadratic(kFixedOne, 0, kFixedOne, r1, r2), 0);
    // b^2 overflows 16.16: the discriminant is taken in double precision.
    EXPECT_EQ(solveQuadratic(kFixedOne, U(-300), U(200), r1, r2), 2);
    EXPECT_NEAR(bitsOf(r1), (150 - std::sqrt(22300.0)) * 65536, 2);
    EXPECT_NEAR(bitsOf(r2), (150 + std::sqrt(22300.0)) * 65536, 4);

    Fixed roots[3];
    ASSERT_EQ(solveCubicFixed(0, -kFixedOne, 0, roots), 3);  // t^3 - t
    EXPECT_NEAR(bitsOf(roots[0]), 0, 64);
    EXPECT_NEAR(bitsOf(roots[1]), bitsOf(-kFixedOne), 64);
    EXPECT_NEAR(bitsOf(roots[2]), bitsOf(kFixedOne), 64);
    ASSERT_EQ(solveCubicFixed(0, 0, U(-8), roots), 1);  // t^3 - 8
    EXPECT_NEAR(bitsOf(roots[0]), bitsOf(U(2)), 4);
    // t^3 - 3t^2 + 3t - 1 = (t - 1)^3 reduces to y^3 = 0 (y = t - 1).
    // (2/27 to nine places leaves q at 2e-9: the double root comes out 0.001, about 66 raw.)
    ASSERT_EQ(solveCubicFixed(U(-3), U(3), U(-1), roots), 2);
    EXPECT_NEAR(bitsOf(roots[0]), 0, 80);
}

TEST(Bezier, StraightnessAndJoins) {
    EXPECT_TRUE(isStraightCubic(S({0, 0}, {U(1), U(1)}, {U(2), U(2)}, {U(3), U(3)})));
    EXPECT_TRUE(isStraightCubic(S({0, 0}, {0, 0}, {U(3), U(3)}, {U(3), U(3)})));  // retracted
    EXPECT_TRUE(isStraightCubic(S({U(1), 0}, {U(1), U(5)}, {U(1), U(-2)}, {U(1), U(3)})));  // vertical
    EXPECT_FALSE(isStraightCubic(S({0, 0}, {0, U(1)}, {U(2), U(2)}, {U(3), U(3)})));
    EXPECT_FALSE(isStraightCubic(S({0, 0}, {U(1), U(1)}, {U(2), U(3)}, {U(3), U(3)})));

    const Fixed onePercent = raw(655);
    const CubicSegment gentle = S({0, 0}, {U(33), raw(600)}, {U(66), raw(600)}, {U(100), 0});  // bulge 0.9 %
    EXPECT_TRUE(isCurveNearlyStraight(gentle, onePercent));
    EXPECT_FALSE(isCurveNearlyStraight(S({0, 0}, {U(33), U(3)}, {U(66), U(3)}, {U(100), 0}), onePercent));
    EXPECT_FALSE(isCurveNearlyStraight(S({0, 0}, {U(1), U(1)}, {U(-1), U(1)}, {0, 0}), onePercent));  // no chord

    EXPECT_TRUE(isNearlyCollinear(0, 0, U(5), raw(1000), U(10), 0));
    EXPECT_FALSE(isNearlyCollinear(0, 0, U(5), U(1), U(10), 0));
    EXPECT_FALSE(isNearlyCollinear(0, 0, raw(1000), 0, raw(2000), 0));      // ends closer than 1/16 unit

    EXPECT_TRUE(isSmoothJoin(0, 0, U(10), 0, U(20), 0));
    const double ten = 10 * M_PI / 180;
    EXPECT_FALSE(isSmoothJoin(0, 0, U(10), 0, U(10) + U(10 * std::cos(ten)), U(10 * std::sin(ten))));
    const double three = 3 * M_PI / 180;
    EXPECT_TRUE(isSmoothJoin(0, 0, U(10), 0, U(10) + U(10 * std::cos(three)), U(10 * std::sin(three))));
    EXPECT_FALSE(isSmoothJoin(0, 0, U(10), 0, U(10), 0));  // a neighbour on the join
}

// The join test in its plain form, every length computed afresh: the shared-length form must
// agree with it everywhere, also where the differences wrap.
bool plainSmoothJoin(Fixed x0, Fixed y0, Fixed x1, Fixed y1, Fixed x2, Fixed y2) {
    auto sub = [](Fixed a, Fixed b) {
        return raw(static_cast<int32_t>(static_cast<uint32_t>(fixedRaw(a)) - static_cast<uint32_t>(fixedRaw(b))));
    };
    const Fixed length10 = fixedHypot(sub(x0, x1), sub(y0, y1));
    FixedPoint q;
    movePointAlongVector(sub(x1, x2), sub(y1, y2), length10, x1, y1, q);
    if (fixedHypot(sub(q.x, x0), sub(q.y, y0)) > fixedMul(length10, raw(5717))) return false;
    const Fixed length12 = fixedHypot(sub(x2, x1), sub(y2, y1));
    movePointAlongVector(sub(x1, x0), sub(y1, y0), length12, x1, y1, q);
    return fixedHypot(sub(q.x, x2), sub(q.y, y2)) <= fixedMul(length12, raw(5717));
}

TEST(Bezier, SmoothJoinMatchesThePlainForm) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int32_t> small(-fixedRaw(U(50)), fixedRaw(U(50)));
    std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
    int smooth = 0;
    for (int i = 0; i < 20000; ++i) {
        Fixed p[6];
        for (Fixed& v : p) v = raw(i % 4 == 3 ? any(rng) : small(rng));
        if (i % 4 == 1) {  // nearly straight through the middle point
            p[4] = raw(static_cast<int32_t>(2 * int64_t{fixedRaw(p[2])} - fixedRaw(p[0]) + small(rng) / 64));
            p[5] = raw(static_cast<int32_t>(2 * int64_t{fixedRaw(p[3])} - fixedRaw(p[1]) + small(rng) / 64));
        }
        const bool expected = plainSmoothJoin(p[0], p[1], p[2], p[3], p[4], p[5]);
        smooth += expected;
        ASSERT_EQ(isSmoothJoin(p[0], p[1], p[2], p[3], p[4], p[5]), expected)
            << p[0] << ' ' << p[1] << ' ' << p[2] << ' ' << p[3] << ' ' << p[4] << ' ' << p[5];
    }
    EXPECT_GT(smooth, 1000);  // the straight cases reach the second half of the test
    const Fixed lo = raw(INT32_MIN), hi = raw(INT32_MAX);
    const Fixed edges[][6] = {{lo, 0, hi, 0, lo, 0},
                              {hi, lo, 0, 0, lo, hi},
                              {0, 0, 0, 0, U(5), U(5)},
                              {U(5), 0, 0, 0, 0, 0}};
    for (const auto& e : edges)
        EXPECT_EQ(isSmoothJoin(e[0], e[1], e[2], e[3], e[4], e[5]), plainSmoothJoin(e[0], e[1], e[2], e[3], e[4], e[5]));
}

TEST(Bezier, SmoothJoinAgreesWithThePlainFormAroundItsShortcuts) {
    // Turns from 0 to 180 degrees (most near 4, 5 and 10), arms from a few 1/65536 units (around
    // the shortest arm the shortcuts take) to near 2^30, the middle point up to beyond 2^29.
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> unit(0, 1);
    int decided[2] = {0, 0};
    for (int i = 0; i < 200000; ++i) {
        const double turnDegrees = i % 3 == 0 ? 180 * unit(rng) : (i % 3 == 1 ? 3 + 3 * unit(rng) : 9 + 2 * unit(rng));
        const double heading = 2 * M_PI * unit(rng);
        const double turn = turnDegrees * M_PI / 180 * (unit(rng) < 0.5 ? -1 : 1);
        const auto arm = [&] { return std::exp2(i % 4 == 0 ? 1 + 12 * unit(rng) : 2 + 28 * unit(rng)); };
        const double a = arm(), b = i % 5 == 0 ? a : arm();
        const double mx = (unit(rng) - 0.5) * (i % 7 == 0 ? 0x50000000 : 0x1000000);
        const double my = (unit(rng) - 0.5) * (i % 7 == 0 ? 0x50000000 : 0x1000000);
        const auto clamp = [](double v) { return raw(static_cast<int32_t>(std::clamp(v, -2147483647.0, 2147483647.0))); };
        Fixed p[6] = {clamp(mx - a * std::cos(heading)), clamp(my - a * std::sin(heading)), clamp(mx), clamp(my),
                      clamp(mx + b * std::cos(heading + turn)), clamp(my + b * std::sin(heading + turn))};
        if (i % 13 == 0) std::copy_n(p + 2, 2, p + (i % 2 == 0 ? 0 : 4));  // a neighbour on the join
        if (i % 26 == 0) std::copy_n(p + 2, 2, p + 4);                      // both
        const bool expected = plainSmoothJoin(p[0], p[1], p[2], p[3], p[4], p[5]);
        ++decided[expected];
        ASSERT_EQ(isSmoothJoin(p[0], p[1], p[2], p[3], p[4], p[5]), expected)
            << p[0] << ' ' << p[1] << ' ' << p[2] << ' ' << p[3] << ' ' << p[4] << ' ' << p[5];
    }
    EXPECT_GT(decided[true], 10000);
    EXPECT_GT(decided[false], 10000);
}

TEST(Bezier, LeftmostPointTakesTheEndsOwnCoordinates) {
    // x(t) has an inner minimum, but the end lies further left: the answer is the end itself.
    const CubicSegment s = S({0, 0}, {U(-30), 0}, {U(10), U(10)}, {U(-40), U(10)});
    FixedPoint out[3];
    EXPECT_EQ(leftmostCurvePoint(out, s), &out[2]);
    expectPoint(out[0], {U(-40), U(10)}, "end");

    // An inner minimum.
    const CubicSegment bowl = S({0, U(10)}, {U(-20), U(10)}, {U(-20), U(-10)}, {0, U(-10)});
    leftmostCurvePoint(out, bowl);
    EXPECT_NEAR(bitsOf(out[0].x), -15 * 65536, 8);
    EXPECT_NEAR(bitsOf(out[0].y), 0, 8);
    EXPECT_GT(out[2].y, out[0].y);  // a step before
    EXPECT_LT(out[1].y, out[0].y);  // a step after
}

TEST(Bezier, StepToNextPixel) {
    CubicPoly poly;
    cubicToPoly(S({0, 0}, {0, 0}, {U(10), U(10)}, {U(10), U(10)}), poly);
    FixedPoint out;
    const Fixed step = kFixedOne / 32;
    stepToNextPixel(poly, kFixedHalf, step, out);
    EXPECT_NE(fixedRound(out.x), 5);
    EXPECT_NE(fixedRound(out.y), 5);
    stepToNextPixel(poly, U(1.5), step, out);  // clamped to the end, then leaves the range
    expectPoint(out, {U(10), U(10)}, "end");
    stepToNextPixel(poly, kFixedHalf, 0, out);  // no step: the point itself
    expectPoint(out, {U(5), U(5)}, "midpoint");
    cubicToPoly(S({0, 0}, {0, 0}, {U(10), raw(1000)}, {U(10), raw(1000)}), poly);  // y moves less than 1/2
    stepToNextPixel(poly, 0, step, out);
    EXPECT_EQ(fixedRound(out.x), 1);
}

// Random cubics against the double-precision oracle. Splits and bounds hold within +-4000
// units; the 16.16 polynomial form (coefficients up to 12 times the coordinates) within +-1000.
TEST(Bezier, AgainstExactEvaluation) {
    for (const CubicSegment& s : randomCubics(2000, 3, 1000)) {
        const Exact exact(s);
        CubicPoly poly;
        cubicToPoly(s, poly);
        FixedPoint p;
        evalCubicPoly(poly, raw(0x5555), p);
        EXPECT_NEAR(bitsOf(p.x), exact.px(0x5555 / 65536.0), 8);
        EXPECT_NEAR(bitsOf(p.y), exact.py(0x5555 / 65536.0), 8);
        FixedPoint leftmost[3];
        leftmostCurvePoint(leftmost, s);
        double xmin, xmax;
        Exact::extent(exact.x, xmin, xmax);
        EXPECT_NEAR(bitsOf(leftmost[0].x), xmin, 16);
    }
    for (const CubicSegment& s : randomCubics(2000, 1)) {
        const Exact exact(s);
        // Across +-4000 units the polynomial form would wrap: the leftmost point is found on the
        // exact coefficients, its neighbours no further left.
        FixedPoint leftmost[3];
        leftmostCurvePoint(leftmost, s);
        double left, right;
        Exact::extent(exact.x, left, right);
        EXPECT_NEAR(bitsOf(leftmost[0].x), left, 16);
        EXPECT_GE(bitsOf(leftmost[1].x), left - 16);
        EXPECT_GE(bitsOf(leftmost[2].x), left - 16);
        CubicSegment first, second;
        // Three interpolations with fixedMul, each rounding down; halving rounds halves up.
        splitCubicAt(kFixedOne / 4, s, first, second);
        EXPECT_NEAR(bitsOf(first.pts[3].x), exact.px(0.25), 3);
        EXPECT_NEAR(bitsOf(first.pts[3].y), exact.py(0.25), 3);
        splitCubicAt(kFixedHalf, s, first, second);
        EXPECT_NEAR(bitsOf(second.pts[0].x), exact.px(0.5), 2);
        EXPECT_NEAR(bitsOf(second.pts[0].y), exact.py(0.5), 2);

        // Bounds: never inside the exact box, at most 16 raw units outside it.
        FixedRect bounds;
        cubicBounds(s, bounds, nullptr);
        double xmin, xmax, ymin, ymax;
        Exact::extent(exact.x, xmin, xmax);
        Exact::extent(exact.y, ymin, ymax);
        EXPECT_LE(bitsOf(bounds.xmin), xmin + 4);
        EXPECT_GE(bitsOf(bounds.xmin), xmin - 16);
        EXPECT_GE(bitsOf(bounds.xmax), xmax - 4);
        EXPECT_LE(bitsOf(bounds.xmax), xmax + 16);
        EXPECT_LE(bitsOf(bounds.ymin), ymin + 4);
        EXPECT_GE(bitsOf(bounds.ymin), ymin - 16);
        EXPECT_GE(bitsOf(bounds.ymax), ymax - 4);
        EXPECT_LE(bitsOf(bounds.ymax), ymax + 16);
    }
}

TEST(Bezier, NearestParameterFindsPointsOnTheCurve) {
    // Arcs (controls on one side of the chord, no loops): the search from either end finds the
    // parameter of a point of the curve.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> unit(0.05, 0.95);
    int checked = 0;
    for (const CubicSegment& s : randomCubics(400, 2, 2000)) {
        CubicSegment arc = s;
        const FixedPoint a = s.pts[0], b = s.pts[3];
        const double dx = bitsOf(b.x) - bitsOf(a.x), dy = bitsOf(b.y) - bitsOf(a.y);
        const double h1 = unit(rng) * 0.4, h2 = unit(rng) * 0.4;
        const auto at = [](double bits) { return raw(static_cast<int32_t>(bits)); };
        arc.pts[1] = {at(bitsOf(a.x) + dx / 3 - dy * h1), at(bitsOf(a.y) + dy / 3 + dx * h1)};
        arc.pts[2] = {at(bitsOf(a.x) + 2 * dx / 3 - dy * h2), at(bitsOf(a.y) + 2 * dy / 3 + dx * h2)};
        const Exact exact(arc);
        const double t0 = unit(rng);
        const Fixed x = at(exact.px(t0)), y = at(exact.py(t0));
        // The search ends when its step is 3 raw units of parameter.
        const Fixed t = nearestCurveParameter(arc, x, y);
        EXPECT_NEAR(bitsOf(t), t0 * 65536, 8) << "t0 " << t0;
        ++checked;
    }
    EXPECT_EQ(checked, 400);
}

}  // namespace
