/*
 * Checks the fixed-point plane geometry routines against hand-worked values, most of them written
 * in units through U, and against double-precision math where rounding matters. The tests share no
 * state, so they can run in any order. Several run a table of named cases through one loop, and
 * the name is printed on failure to identify the row. Exact comparisons pin results that must not
 * move by even one raw step, while EXPECT_NEAR is kept for roots and normalised vectors. Much of
 * the coverage sits at the edges: ties, zero lengths, saturation and 16-bit wrap-around.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "platform/base/tbxgeometry.h"
#include "geometry/math/planegeometry.h"
#include "tests/support/fixedtesting.h"

namespace {

using fixedtesting::U;

// The limits may come in either order and are inclusive: 5 lies between 10 and 0, 10 lies between
// 10 and 0, and ranges that only touch at 10 overlap.
TEST(PlaneGeometry, Ranges) {
    EXPECT_TRUE(isBetween(U(5), U(10), 0));
    EXPECT_TRUE(isBetween(U(10), U(10), 0));
    EXPECT_FALSE(isBetween(U(11), 0, U(10)));
    EXPECT_TRUE(rangesOverlap(0, U(10), U(10), U(20)));
    EXPECT_TRUE(rangesOverlap(U(10), 0, U(3), U(4)));  // inner range
    EXPECT_FALSE(rangesOverlap(0, U(10), U(11), U(20)));
}

// Each line is a point plus a direction, so a crossing may lie anywhere along it. In the general
// row (t, t) meets (4 - s, s) at t = s = 2. In the last row the second line climbs 1/512 unit per
// 30000 across, so falling from 100 to 0 takes it about 1.5 billion units away, and that must be
// reported as no crossing.
TEST(PlaneGeometry, IntersectLines) {
    struct Case {
        const char* name;
        FixedPoint pA, dA, pB, dB;
        bool crosses;
        FixedPoint expected;
    } cases[] = {
        {"horizontal and vertical", {U(1), U(2)}, {U(5), 0}, {U(7), U(-3)}, {0, U(1)}, true, {U(7), U(2)}},
        {"vertical and horizontal", {U(7), U(-3)}, {0, U(1)}, {U(1), U(2)}, {U(5), 0}, true, {U(7), U(2)}},
        {"both too short in y", {0, 0}, {U(1), fixedFromRaw(0x7F)}, {0, U(1)}, {U(1), fixedFromRaw(-0x7F)}, false, {}},
        {"horizontal and slanted", {0, U(4)}, {U(1), 0}, {0, 0}, {U(1), U(2)}, true, {U(2), U(4)}},
        {"vertical and slanted", {U(3), 0}, {0, U(1)}, {0, 0}, {U(1), U(2)}, true, {U(3), U(6)}},
        {"general", {0, 0}, {U(1), U(1)}, {U(4), 0}, {U(-1), U(1)}, true, {U(2), U(2)}},
        {"parallel", {0, 0}, {U(1), U(1)}, {U(4), 0}, {U(2), U(2)}, false, {}},
        // Nearly parallel to a horizontal line: the crossing lies far outside 32 bits.
        {"crossing beyond range", {0, 0}, {U(1), 0}, {0, U(100)}, {U(30000), fixedFromRaw(0x80)}, false, {}},
    };
    for (const Case& c : cases) {
        FixedPoint out{};
        EXPECT_EQ(intersectLines(c.pA, c.dA, c.pB, c.dB, out), c.crosses) << c.name;
        // Rows without a crossing carry an empty expected point, so the output is compared only
        // after a reported crossing.
        if (!c.crosses) continue;
        EXPECT_EQ(out.x, c.expected.x) << c.name;
        EXPECT_EQ(out.y, c.expected.y) << c.name;
    }
}

TEST(PlaneGeometry, IntersectSegments) {
    FixedPoint out;
    EXPECT_TRUE(intersectSegments(0, 0, U(4), U(4), 0, U(4), U(4), 0, &out));
    EXPECT_EQ(out.x, U(2));
    EXPECT_EQ(out.y, U(2));
    // The lines cross at (2, 2), outside the second segment.
    EXPECT_FALSE(intersectSegments(0, 0, U(4), U(4), U(4), 0, U(3), U(1), &out));
    // The lines meet at (5, 5), past the end of the first segment. A null output pointer is
    // accepted here.
    EXPECT_FALSE(intersectSegments(0, 0, U(1), U(1), U(5), U(5), U(6), U(7), nullptr));
}

TEST(PlaneGeometry, SnapAndConstrain) {
    FixedPoint out;
    snapTo45Degrees(0, 0, U(100), U(38), out);  // 38 <= 100 * 0.38268
    EXPECT_EQ(out.x, U(100));
    EXPECT_EQ(out.y, Fixed{0});
    // 39 exceeds the limit of 38.268, so the shorter extent is raised to the longer one and the
    // result is the diagonal (100, 100).
    snapTo45Degrees(0, 0, U(100), U(39), out);
    EXPECT_EQ(out.x, U(100));
    EXPECT_EQ(out.y, U(100));
    // The vertical extent is the longer one here, and each axis keeps its own sign.
    snapTo45Degrees(0, 0, U(-39), U(-100), out);
    EXPECT_EQ(out.x, U(-100));
    EXPECT_EQ(out.y, U(-100));
    snapTo45Degrees(0, 0, U(5), U(5), out);  // a tie is the vertical case, which keeps the diagonal
    EXPECT_EQ(out.x, U(5));
    EXPECT_EQ(out.y, U(5));

    // The flags act in combination. The "no modifier" row sets the first and fourth but not the
    // second, and the drag comes back unchanged. From the centre, the start is the end mirrored in
    // the anchor: 10 - 5 = 5 and 10 - 10 = 0. For the square, the longer extent 7 replaces 3 and
    // the signs stay, giving (-7, 7); a zero extent counts as positive, giving (4, -4).
    struct Case {
        const char* name;
        DragConstraint drag;
        FixedPoint start, end;
    } cases[] = {
        {"axis only keeps the vertical on a tie", {0, 0, U(10), U(-10), false, true, false, true}, {0, 0}, {0, U(-10)}},
        {"axis only, horizontal", {0, 0, U(10), U(3), false, true, false, true}, {0, 0}, {U(10), 0}},
        {"from the centre only", {U(10), U(10), U(15), U(20), false, false, true, false}, {U(5), 0}, {U(15), U(20)}},
        {"square", {0, 0, U(-3), U(7), true, true, false, false}, {0, 0}, {U(-7), U(7)}},
        {"square with a zero extent", {0, 0, 0, U(-4), true, true, false, false}, {0, 0}, {U(4), U(-4)}},
        {"snapped", {0, 0, U(100), U(39), false, true, false, false}, {0, 0}, {U(100), U(100)}},
        {"no modifier", {0, 0, U(3), U(7), true, false, false, true}, {0, 0}, {U(3), U(7)}},
    };
    for (Case& c : cases) {
        FixedPoint start{}, end{};
        // The outputs are pointers into this iteration's locals, so they are set per row, which is
        // why the loop takes the cases by non-const reference.
        c.drag.startOut = &start;
        c.drag.endOut = &end;
        constrainDrag(c.drag);
        EXPECT_EQ(start.x, c.start.x) << c.name;
        EXPECT_EQ(start.y, c.start.y) << c.name;
        EXPECT_EQ(end.x, c.end.x) << c.name;
        EXPECT_EQ(end.y, c.end.y) << c.name;
    }
}

TEST(PlaneGeometry, UnitVectorAndCosine) {
    FixedPoint u;
    ASSERT_TRUE(unitVector({0, 0}, {U(3), U(4)}, u));
    EXPECT_NEAR(fixedRaw(u.x), 0.6 * 65536, 2);
    EXPECT_NEAR(fixedRaw(u.y), 0.8 * 65536, 2);
    // Coincident points have no direction, so the call reports failure.
    EXPECT_FALSE(unitVector({U(1), U(2)}, {U(1), U(2)}, u));

    EXPECT_EQ(vectorCosine({U(1), 0}, {0, U(1)}), Fixed{0});
    EXPECT_NEAR(fixedRaw(vectorCosine({U(1), U(1)}, {U(2), 0})), 0.70710678 * 65536, 16);
    EXPECT_EQ(vectorCosine({kFixedOne / 256, 0}, {kFixedOne / 256, 0}), Fixed{0});  // lengths' product below 1.0

    FixedPoint scaled;
    // Both components are halved together, which keeps the direction; the lowest bit is dropped,
    // so raw 3 becomes 1. One large component is enough to trigger it, as the call with a zero y
    // shows.
    scaleVectorForHypot(fixedFromRaw(0x7FFFFFFF), fixedFromRaw(3), scaled);
    EXPECT_EQ(scaled.x, fixedFromRaw(0x3FFFFFFF));
    EXPECT_EQ(scaled.y, kFixedEpsilon);
    scaleVectorForHypot(fixedFromRaw(-0x5A810000), 0, scaled);
    EXPECT_EQ(scaled.x, fixedFromRaw(-0x2D408000));
}

TEST(PlaneGeometry, FixedSqrt) {
    EXPECT_EQ(fixedSqrt(U(4)), U(2));
    EXPECT_EQ(fixedSqrt(U(1)), U(1));
    EXPECT_EQ(fixedSqrt(U(100)), U(10));
    EXPECT_EQ(fixedSqrt(0), Fixed{0});
    EXPECT_EQ(fixedSqrt(fixedFromRaw(-5)), Fixed{0});
    // Every branch of the estimate against the exact root (one Newton step from an estimate
    // within a few percent is within a part in a thousand).
    for (int32_t bits : {1, 0x100, 0x3FFF00, 0x3FFF01, 0x123456, 0x3FFF0001, 0x3FFF0002, 0x7FFFFFFF}) {
        // The raw value is turned into units, rooted and turned back to raw. For 0x100 that is
        // 1/256, root 1/16, raw 4096.
        const double exact = std::sqrt(bits / 65536.0) * 65536;
        // The extra 2 raw steps matter for small roots: raw 1 has the root 256, where a thousandth
        // is only a quarter of a step.
        EXPECT_NEAR(fixedRaw(fixedSqrt(fixedFromRaw(bits))), exact, exact * 1e-3 + 2) << std::hex << bits;
    }
}

TEST(PlaneGeometry, FixedMulDiv) {
    EXPECT_EQ(fixedMulDiv(U(3), U(4), U(6)), U(2));
    // The quotient of 900 million is out of range and saturates at a whole 32767, with the same
    // magnitude on the negative side.
    EXPECT_EQ(fixedMulDiv(U(30000), U(30000), U(1)), U(32767));
    EXPECT_EQ(fixedMulDiv(U(-30000), U(30000), U(1)), U(-32767));
}

// The result is 180 minus the line's inclination in whole degrees, so it falls from 180 towards 0
// as the inclination grows.
TEST(PlaneGeometry, AngleFromSlope) {
    EXPECT_EQ(TbxAngleFromSlope(0), 180);
    EXPECT_EQ(TbxAngleFromSlope(fixedRaw(U(1))), 135);     // inclination 45
    EXPECT_EQ(TbxAngleFromSlope(fixedRaw(U(-1))), 45);     // inclination 135

    // The steepest positive slope, about 32768, has an inclination that rounds to 90.
    EXPECT_EQ(TbxAngleFromSlope(0x7FFFFFFF), 90);
    EXPECT_EQ(TbxAngleFromSlope(-100), 0);       // inclination 179.9 rounds to 180
}

TEST(PlaneGeometry, VectorAngles) {
    EXPECT_EQ(angleOfVector(U(1), U(1)), U(45));
    EXPECT_EQ(angleOfVector(U(-1), 0), U(180));
    EXPECT_EQ(angleOfVector(0, U(-1)), U(-90));
    EXPECT_EQ(angleOfVector(U(-1), U(-1)), U(-135));
    // The exact angle is -63.43; the result is rounded to whole degrees although it is returned as
    // a fixed-point number.
    EXPECT_EQ(angleOfVector(U(1), U(-2)), U(-63));
    EXPECT_EQ(angleOfVector(U(-1000), kFixedEpsilon), U(180));  // the slope rounds to 0

    // Every whole-degree direction against atan2.
    for (int degrees = -179; degrees <= 180; ++degrees) {
        const double radians = degrees * M_PI / 180;
        const int dx = static_cast<int>(std::lround(10000 * std::cos(radians)));
        const int dy = static_cast<int>(std::lround(10000 * std::sin(radians)));
        // The expected angle comes from the rounded integer vector, not from the loop's degrees,
        // so rounding dx and dy cannot cause a mismatch.
        const int expected = static_cast<int>(std::lround(std::atan2(dy, dx) * 180 / M_PI));
        EXPECT_EQ(angleOfVectorInt(dx, dy), expected) << degrees;
        // The same angle moved into 0 to 359: -90 becomes 270, and 180 stays.
        EXPECT_EQ(vectorAngle360(dx, dy), (expected + 360) % 360) << degrees;
    }
    // -32768 * 65536 / -1 does not fit 32 bits: it saturates instead of trapping.
    EXPECT_EQ(angleOfVectorInt(-1, -32768), -90);
    EXPECT_EQ(angleOfVectorInt(0x10005, 0x20000), 0);  // only the low 16 bits count: (5, 0)
    EXPECT_EQ(vectorAngle360(0, -3), 270);
}

TEST(PlaneGeometry, OffsetPointAlong) {
    // Two signed 16-bit coordinates share one word. The cast to uint16_t stops a negative low half
    // from sign-extending over the high half.
    const auto pack = [](int16_t high, int16_t low) {
        return (static_cast<uint32_t>(static_cast<uint16_t>(high)) << 16) | static_cast<uint16_t>(low);
    };
    uint32_t out = 0;
    // Direction (low 3, high 4), length 10: offset (6, 8).
    EXPECT_EQ(offsetPointAlong(pack(4, 3), 10, pack(100, 200), out), pack(108, 206));
    EXPECT_EQ(out, pack(108, 206));
    // A zero direction leaves the point where it is instead of dividing by a zero length.
    EXPECT_EQ(offsetPointAlong(pack(0, 0), 10, pack(1, 2), out), pack(1, 2));
    // 32767 + 7 = 32774, which is -32762 in 16 bits; no carry reaches the high half.
    EXPECT_EQ(offsetPointAlong(pack(0, 5), 7, pack(0, 32767), out), pack(0, -32762));  // wraps in 16 bits
}

// The record is 17 consecutive 16-bit fields, so field i sits at byte offset 2i and starts as 16 x
// (i + 1). Distinct values show which offsets are scaled and which are left alone.
TEST(PlaneGeometry, ScaleAutoTraceSettings) {
    int16_t fields[17];
    for (int i = 0; i < 17; ++i) fields[i] = static_cast<int16_t>(16 * (i + 1));
    fields[6] = 0;  // offset 12: raised to 1, never scaled
    uint8_t record[34];
    std::memcpy(record, fields, sizeof record);
    scaleAutoTraceSettings(record, (1u << 16) | 8u);  // 1:8
    int16_t scaled[17];
    std::memcpy(scaled, record, sizeof scaled);
    EXPECT_EQ(scaled[0], 16 / 8 + 1);  // offset 0: scaled, then one more
    EXPECT_EQ(scaled[2], 48 / 8);      // offset 4
    EXPECT_EQ(scaled[5], 96 / 8);      // offset 10
    EXPECT_EQ(scaled[10], 176 / 8);    // offset 20
    EXPECT_EQ(scaled[1], 32);          // offset 2: untouched
    EXPECT_EQ(scaled[6], 1);           // offset 12
    EXPECT_EQ(scaled[7], 128);         // offset 14: untouched

    // A ratio whose high half is not below the low half scales nothing (and a low half of 0
    // divides by nothing); the clamps still apply.
    std::memcpy(record, fields, sizeof record);
    scaleAutoTraceSettings(record, 0x00010000);
    std::memcpy(scaled, record, sizeof scaled);
    // The extra one on offset 0 is added even when nothing is scaled: 16 + 1.
    EXPECT_EQ(scaled[0], 17);
    EXPECT_EQ(scaled[2], 48);
    fields[2] = 3;  // 3 / 8 rounds to 0, raised to 1
    std::memcpy(record, fields, sizeof record);
    scaleAutoTraceSettings(record, (1u << 16) | 8u);
    std::memcpy(scaled, record, sizeof scaled);
    EXPECT_EQ(scaled[2], 1);
}

// The expected channels follow 0x10000 - (ink + black), held within 0 to 0xFFFF. No ink gives
// 0x10000, cut to 0xFFFF; 0x8000 + 0x8000 gives 0; full black without ink leaves 1, not 0.
TEST(PlaneGeometry, CmykToRgb) {
    RgbColor16 rgb;
    cmykToRgb({0, 0, 0, 0}, rgb);
    EXPECT_EQ(rgb.red, 0xFFFF);
    EXPECT_EQ(rgb.green, 0xFFFF);
    EXPECT_EQ(rgb.blue, 0xFFFF);
    cmykToRgb({0x8000, 0, 0, 0x8000}, rgb);
    EXPECT_EQ(rgb.red, 0);
    EXPECT_EQ(rgb.green, 0x8000);
    cmykToRgb({0xFFFF, 0x1000, 0, 0xFFFF}, rgb);
    EXPECT_EQ(rgb.red, 0);
    EXPECT_EQ(rgb.blue, 1);
}

}  // namespace
