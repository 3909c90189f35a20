/*
 * Checks the 16.16 rectangle helpers against hand-worked results: building and moving,
 * containment, intersection and union, and clipping a line. The expected values are exact, so a
 * change of rounding by one raw unit fails a test. Several helpers write to their arguments, so
 * the tests check a rectangle or point again after the call as well as the returned value. Steps
 * that reuse one variable depend on the result of the step before.
 */
#include <gtest/gtest.h>

#include "geometry/math/fixedrect.h"
#include "tests/support/fixedtesting.h"

namespace {

using fixedtesting::U;
// The corners are stored as given, never sorted, so R(5, 0, 1, 2) is a way to make an inverted,
// empty rectangle.
FixedRect R(int x0, int y0, int x1, int y1) { return {U(x0), U(y0), U(x1), U(y1)}; }

void expectRect(const FixedRect& actual, const FixedRect& expected) {
    EXPECT_EQ(actual.xmin, expected.xmin);
    EXPECT_EQ(actual.ymin, expected.ymin);
    EXPECT_EQ(actual.xmax, expected.xmax);
    EXPECT_EQ(actual.ymax, expected.ymax);
}

TEST(FixedRect, EmptyIsTheCanonicalAccumulator) {
    // The bounds are 32767 and -32767, the wrong way round, so the first point added replaces
    // both: after (3, 4) the minimum and maximum are that point.
    EXPECT_EQ(emptyFixedRect.xmin, fixedFromRaw(0x7FFF0000));
    EXPECT_EQ(emptyFixedRect.xmax, fixedFromRaw(static_cast<int32_t>(0x80010000)));
    FixedRect r = emptyFixedRect;
    extendRectToPoint(r, U(3), U(4));
    expectRect(r, R(3, 4, 3, 4));
    // Flat but not empty; the flat test stores the canonical empty rectangle.
    EXPECT_FALSE(isRectEmpty(r));
    expectRect(r, R(3, 4, 3, 4));
    EXPECT_TRUE(isRectFlatOrEmpty(r));
    expectRect(r, emptyFixedRect);
    // Here xmin 5 exceeds xmax 1; the query itself rewrites the rectangle to the canonical empty
    // one.
    FixedRect inverted = R(5, 0, 1, 2);
    EXPECT_TRUE(isRectEmpty(inverted));
    expectRect(inverted, emptyFixedRect);
}

TEST(FixedRect, BuildAndMove) {
    FixedRect r;
    setRectFromPoints(r, U(5), U(7), U(1), U(2));
    expectRect(r, R(1, 2, 5, 7));
    offsetRect(r, U(1), U(-2));
    expectRect(r, R(2, 0, 6, 5));
    // Each side moves outward by the full amount: x 2..6 becomes 1..7 and y 0..5 becomes -2..7.
    growRect(r, U(1), U(2));
    expectRect(r, R(1, -2, 7, 7));
    moveRectToOrigin(r);
    expectRect(r, R(0, 0, 6, 9));

    FixedPoint c;
    constexpr Fixed one = kFixedEpsilon, two = 2 * kFixedEpsilon;
    rectCenter({one, one, two, two}, c);  // raw units: each half is taken before adding
    EXPECT_EQ(c.x, one);
    EXPECT_EQ(c.y, one);
    // Adding 32767 to itself first would exceed the signed 16.16 range; two halves of 16383.5 add
    // up exactly.
    rectCenter({fixedFromInt(32767), 0, fixedFromInt(32767), 0}, c);  // no overflow at the range's edge
    EXPECT_EQ(c.x, fixedFromInt(32767));

    const FixedRect box = R(0, 0, 10, 5);
    // Corners run clockwise from (xmin, ymax), with y pointing up.
    const struct {
        int16_t corner;
        FixedPoint expected;
    } corners[] = {{0, {0, U(5)}}, {1, {U(10), U(5)}}, {2, {U(10), 0}}, {3, {0, 0}}};
    for (const auto& k : corners) {
        FixedPoint p{};
        getRectCorner(box, k.corner, p);
        EXPECT_EQ(p.x, k.expected.x) << k.corner;
        EXPECT_EQ(p.y, k.expected.y) << k.corner;
    }
    // Nonzero values show that an index past 3 leaves the point unwritten rather than clearing it.
    const FixedPoint marker{fixedFromRaw(123), fixedFromRaw(456)};
    FixedPoint untouched = marker;
    getRectCorner(box, 4, untouched);
    EXPECT_EQ(untouched, marker);
}

TEST(FixedRect, ContainmentIsInclusive) {
    const FixedRect r = R(0, 0, 10, 10);
    EXPECT_TRUE(rectContainsPoint(r, U(10), 0));
    EXPECT_FALSE(rectContainsPoint(r, U(10) + kFixedEpsilon, 0));
    EXPECT_TRUE(rectContainsRect(r, R(0, 0, 10, 10)));
    EXPECT_FALSE(rectContainsRect(r, R(0, -1, 10, 10)));
    EXPECT_TRUE(rectsEqual(r, R(0, 0, 10, 10)));
    EXPECT_FALSE(rectsEqual(r, R(0, 0, 10, 11)));
}

TEST(FixedRect, IntersectAndUnion) {
    FixedRect out;
    EXPECT_TRUE(intersectRects(R(0, 0, 10, 10), R(10, 0, 20, 10), out));
    expectRect(out, R(10, 0, 10, 10));  // touching edges: flat, not empty
    // A failed intersection still overwrites the result, here replacing the flat rectangle of the
    // previous call.
    EXPECT_FALSE(intersectRects(R(0, 0, 10, 10), R(11, 0, 20, 10), out));
    expectRect(out, emptyFixedRect);
    FixedRect a = R(0, 0, 4, 4);
    EXPECT_TRUE(intersectRects(a, R(2, 2, 8, 8), a));  // out may be an operand
    expectRect(a, R(2, 2, 4, 4));

    FixedRect first = R(5, 5, 1, 1);  // empty
    FixedRect second = R(0, 0, 2, 3);
    unionRects(first, second, out);
    expectRect(first, emptyFixedRect);
    expectRect(out, R(0, 0, 2, 3));

    // With both operands empty the result stays inverted, so it does not equal emptyFixedRect.
    FixedRect bothA = R(5, 5, 1, 1);
    FixedRect bothB = R(9, 9, 3, 3);
    unionRects(bothA, bothB, out);
    expectRect(out, R(9, 9, 3, 3));  // the second, unchanged

    FixedRect x = R(0, 0, 1, 1);
    FixedRect y = R(3, -2, 4, 0);
    // The result may overwrite an operand here too.
    unionRects(x, y, x);
    expectRect(x, R(0, -2, 4, 1));
    FixedRect flat = R(7, 7, 7, 9);  // flat operands count as rectangles
    unionRects(x, flat, out);
    expectRect(out, R(0, -2, 7, 9));
}

TEST(FixedRect, ClipLineToRect) {
    const FixedRect r = R(0, 0, 10, 10);
    // q0 and q1 are the ends after clipping, which may come back exchanged: for "beyond right" the
    // clipped end (10, 5) was p1 and returns as p0.
    struct Case {
        const char* name;
        FixedPoint p0, p1;
        bool visible;
        FixedPoint q0, q1;
    } cases[] = {
        {"inside", {U(1), U(1)}, {U(9), U(9)}, true, {U(1), U(1)}, {U(9), U(9)}},
        {"beyond right", {U(5), U(5)}, {U(15), U(5)}, true, {U(10), U(5)}, {U(5), U(5)}},
        {"beyond left, one raw unit in", {U(-5), U(5)}, {U(5), U(5)}, true, {kFixedEpsilon, U(5)}, {U(5), U(5)}},
        {"below, one raw unit in", {U(5), U(-5)}, {U(5), U(5)}, true, {U(5), kFixedEpsilon}, {U(5), U(5)}},
        {"above, on the edge", {U(5), U(20)}, {U(5), U(5)}, true, {U(5), U(10)}, {U(5), U(5)}},
        {"wholly left", {U(-5), U(0)}, {U(-1), U(10)}, false, {}, {}},
        // The left clip lands at (1 raw, 0); the top clip then overshoots xmax by one raw unit
        // (mulDiv truncates) and the right clip settles it.
        {"corner to corner", {U(-10), U(-10)}, {U(20), U(20)}, true, {U(10), U(10) - kFixedEpsilon}, {kFixedEpsilon, 0}},

    };
    for (const Case& c : cases) {
        // Clipping works in place, so each case passes copies; a rejected line has no expected
        // ends to compare.
        FixedPoint p0 = c.p0, p1 = c.p1;
        EXPECT_EQ(clipLineToRect(r, p0, p1), c.visible) << c.name;
        if (!c.visible) continue;
        EXPECT_EQ(p0.x, c.q0.x) << c.name;
        EXPECT_EQ(p0.y, c.q0.y) << c.name;
        EXPECT_EQ(p1.x, c.q1.x) << c.name;
        EXPECT_EQ(p1.y, c.q1.y) << c.name;
    }
}

}  // namespace
