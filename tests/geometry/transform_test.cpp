/*
 * Checks the arithmetic of two-dimensional transforms: building, classifying, comparing, joining
 * and inverting matrices, and mapping points and rectangles through them. A record holds six
 * coefficients in 16.16 fixed point or in float, or a full 4 by 4 form, and many cases pin down
 * when a result has to change from one form to another. Two helpers build the input: one
 * classifies its record, the other leaves it raw. Mapping clamps what is out of range and reports
 * it to a TransformWatch, which has to be alive while the mapping runs. The last tests go through
 * the Xform object, which keeps a matrix together with its inverse.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "geometry/math/matrix3d.h"
#include "geometry/math/transform.h"
#include "runtime/core/failure.h"
#include "runtime/core/forward.h"
#include "runtime/core/object.h"
#include "tests/support/fixedtesting.h"
#include "geometry/selectors.h"

namespace {

using fixedtesting::U;

// Starts from the identity to get the short fixed form, then replaces all six coefficients. The
// flags have to be computed afterwards; without that step the record would still carry the
// identity's flags, whatever its values.
TransformRecord fixedMatrix(Fixed a, Fixed b, Fixed c, Fixed d, Fixed tx, Fixed ty) {
    TransformRecord r = identityMatrix;
    const Fixed v[] = {a, b, c, d, tx, ty};
    for (int i = 0; i < kCoefficientCount; ++i) r.setFixed(i, v[i]);
    updateMatrixFlags(r, true);
    return r;
}

// Sets the float bit and nothing else: the non-zero bits stay clear, -0 keeps its sign, and values
// that would fit 16.16 stay float. A test that wants a classified record calls updateMatrixFlags
// itself.
TransformRecord floatMatrix(float a, float b, float c, float d, float tx, float ty) {
    TransformRecord r{};
    r.flags = kTransformFloat;
    const float v[] = {a, b, c, d, tx, ty};
    for (int i = 0; i < kCoefficientCount; ++i) r.setFloat(i, v[i]);
    return r;
}

// The two identities differ by 0x0800, the float bit. Both hold 0x0400, the identity bit, and
// 0x0090 for the non-zero a and d.
TEST(Transform, Templates) {
    EXPECT_EQ(identityMatrix.flags, 0x0490);
    EXPECT_EQ(identityMatrix.kind, 0);
    EXPECT_EQ(identityMatrix.fixedAt(kCoefA), kFixedOne);
    EXPECT_EQ(identityMatrixFloat.flags, 0x0C90);
    EXPECT_EQ(identityMatrixFloat.floatAt(kCoefD), 1.0f);
}

TEST(Transform, ConstructionAndClassification) {
    struct Case {
        const char* name;
        TransformRecord record;
        // The expected word is a sum of bits: 0x0090 for a and d non-zero, 0x0060 for b and c,
        // 0x0100 for tx, 0x0200 for ty, 0x0400 for the identity and 0x0800 for the float form. A
        // translation in x is thus 0x0090 + 0x0100 = 0x0190.
        uint16_t flags;
    };
    TransformRecord r;
    std::vector<Case> cases;
    makeScaleMatrix(r, kFixedOne, kFixedOne);
    cases.push_back({"unit scale", r, 0x0490});
    // Classification goes by the values, not by the maker: a translation by nothing is the
    // identity as well.
    makeTranslateMatrix(r, 0, 0);
    cases.push_back({"zero translation", r, 0x0490});
    makeTranslateMatrix(r, kFixedOne, 0);
    cases.push_back({"translation in x", r, 0x0190});
    makeScaleMatrixFloat(r, 2.0f, 0.5f);
    cases.push_back({"exact float scale becomes fixed", r, 0x0090});
    EXPECT_EQ(r.fixedAt(kCoefA), U(2));
    EXPECT_EQ(r.fixedAt(kCoefD), kFixedHalf);
    // 0.1 has no exact 16.16 value. One such coefficient keeps the whole matrix float, although
    // 0.5 alone would fit.
    makeScaleMatrixFloat(r, 0.1f, 0.5f);
    cases.push_back({"inexact float scale", r, 0x0890});
    // The diagonal has to come out as exactly zero: one raw unit left in a or d would add its bit
    // to 0x0060.
    makeRotateMatrix(r, U(90));
    cases.push_back({"quarter turn", r, 0x0060});
    makeSkewMatrix(r, U(1), 0);
    cases.push_back({"skew", r, 0x00D0});
    // Two equal points give no direction to turn, so the result is the identity.
    makeVectorRotateMatrix(r, U(3), U(4), U(3), U(4));
    cases.push_back({"vector rotation of equal points", r, 0x0490});
    for (const Case& c : cases) EXPECT_EQ(c.record.flags, c.flags) << c.name;
    EXPECT_TRUE(isIdentityTransform(cases[0].record));

    // The vector rotation turns the direction onto the positive y axis.
    makeVectorRotateMatrix(r, 0, 0, U(3), U(-4));
    FixedPoint p;
    transformPoint(r, U(3), U(-4), p);
    // (3, -4) is 5 units long and a rotation keeps the length, so x must vanish and y must measure
    // 5. The tolerances are raw units of 1/65536.
    EXPECT_NEAR(fixedRaw(p.x), 0, 4);
    EXPECT_NEAR(std::abs(fixedRaw(p.y)), fixedRaw(U(5)), 8);
}

TEST(Transform, FloatNormalisation) {
    // The 0.1 keeps this record in float form; with coefficients that all fit, it would be turned
    // into fixed and the stored zero would prove nothing about floats.
    TransformRecord r = floatMatrix(0.1f, -0.0f, 0.0f, 1.0f, 0.0f, 0.0f);
    updateMatrixFlags(r, true);
    EXPECT_EQ(r.coefficients[kCoefB], 0u);  // -0 stored as +0
    EXPECT_EQ(r.flags, kTransformFloat | kTransformNonZeroA | kTransformNonZeroD);

    // With false as second argument a float record is left alone: no bits are computed and -0
    // keeps its sign bit, 0x80000000.
    TransformRecord untouched = floatMatrix(0.1f, -0.0f, 0, 1, 0, 0);
    updateMatrixFlags(untouched, false);
    EXPECT_EQ(untouched.flags, kTransformFloat);
    EXPECT_EQ(untouched.coefficients[kCoefB], 0x80000000u);

    // 40000 is beyond the 16.16 range, which ends just below 32768. An unforced conversion refuses
    // and must leave each byte of the short form as it was; a forced one saturates.
    TransformRecord big = floatMatrix(40000.0f, 0, 0, 1, 0, 0);
    const TransformRecord before = big;
    EXPECT_FALSE(convertMatrixToFixed(big, false));
    EXPECT_EQ(std::memcmp(&big, &before, kShortTransformSize), 0);
    EXPECT_TRUE(convertMatrixToFixed(big, true));
    EXPECT_EQ(big.fixedAt(kCoefA), fixedFromRaw(0x7FFFFFFF));  // saturated by the forced rounding

    // The identity bit is never computed for the float form; a float identity turns fixed.
    TransformRecord unit = floatMatrix(1, 0, 0, 1, 0, 0);
    updateMatrixFlags(unit, true);
    EXPECT_EQ(unit.flags, 0x0490);
}

TEST(Transform, Predicates) {
    EXPECT_TRUE(isTranslationOnly(fixedMatrix(kFixedOne, 0, 0, kFixedOne, U(3), U(4))));
    // The test is exact: the smallest fixed step in b is enough to make it more than a
    // translation.
    EXPECT_FALSE(isTranslationOnly(fixedMatrix(kFixedOne, kFixedEpsilon, 0, kFixedOne, 0, 0)));
    // This record was not classified and holds a -0, so the answer has to come from the values,
    // with -0 equal to 0.
    EXPECT_TRUE(isTranslationOnly(floatMatrix(1, -0.0f, 0, 1, 0.5f, 0)));
    EXPECT_TRUE(isUnitScaleTransform(fixedMatrix(kFixedOne, 0, 0, kFixedOne, U(3), 0)));
    EXPECT_FALSE(isUnitScaleTransform(fixedMatrix(U(2), 0, 0, kFixedOne, 0, 0)));
    // Float coefficients are compared as numbers, since 0 and -0 differ in their bits.
    EXPECT_TRUE(equalMatrix(floatMatrix(0.1f, 0.0f, 0, 1, 0, 0), floatMatrix(0.1f, -0.0f, 0, 1, 0, 0)));
    EXPECT_FALSE(equalMatrix(fixedMatrix(U(2), 0, 0, kFixedOne, 0, 0), fixedMatrix(U(2), 0, 0, kFixedOne, kFixedEpsilon, 0)));

    // A short and a full form of the same matrix compare equal in either order.
    const TransformRecord shortForm = fixedMatrix(U(2), 0, 0, U(3), U(5), 0);
    TransformRecord fullForm;
    widenTransform(shortForm, fullForm);
    // The element [row][column] owns bit 4 * row + column. The diagonal gives bits 0, 5, 10 and
    // 15, or 0x8421, and the translation by 5 in [3][0] adds bit 12, 0x1000, which makes the low
    // half 0x9421.
    EXPECT_EQ(fullForm.maskWord(), 0x20009421u);  // [0][0], [1][1], [2][2], [3][3], [3][0]
    EXPECT_TRUE(equalMatrix(fullForm, shortForm));
    EXPECT_TRUE(equalMatrix(shortForm, fullForm));
    EXPECT_TRUE(isTransformIdentity2D(identityMatrix));
    TransformRecord fullIdentity;
    widenTransform(identityMatrix, fullIdentity);
    EXPECT_EQ(fullIdentity.maskWord(), kFullIdentityMaskWord);
    EXPECT_TRUE(isTransformIdentity2D(fullIdentity));
    EXPECT_TRUE(isTranslationOnly(fullIdentity));
}

TEST(Transform, Concatenation) {
    TransformRecord t = floatMatrix(0.1f, 0, 0, 0.3f, 0, 0);
    updateMatrixFlags(t, true);
    const TransformRecord before = t;
    // The second matrix is both operand and result. With the identity as the first it must stay
    // the same byte for byte, so no rounding or change of form may creep in.
    concatMatrix(identityMatrix, t);
    EXPECT_EQ(std::memcmp(&t, &before, kShortTransformSize), 0);

    TransformRecord target = identityMatrix;
    concatMatrix(before, target);  // t identity: a copy of m, float form included
    EXPECT_EQ(std::memcmp(&target, &before, kShortTransformSize), 0);

    // m first, then t: translate by (1, 0), then scale by 2: (0, 0) goes to (2, 0).
    TransformRecord m, s;
    makeTranslateMatrix(m, U(1), 0);
    makeScaleMatrix(s, U(2), U(2));
    concatMatrix(m, s);
    FixedPoint p;
    transformPoint(s, 0, 0, p);
    // The order shows here: scaling first and translating second would send (0, 0) to (1, 0).
    EXPECT_EQ(p.x, U(2));
    EXPECT_EQ(p.y, Fixed{0});

    // Two scales by 200: a = 40000.0 leaves 16.16, so the product is the float form.
    TransformRecord a, b;
    // 200 * 200 = 40000, past the 16.16 limit. In the flags, 0x0890 is the float bit with a and d.
    makeScaleMatrix(a, U(200), U(1));
    makeScaleMatrix(b, U(200), U(1));
    concatMatrix(a, b);
    EXPECT_EQ(b.flags, 0x0890);
    EXPECT_EQ(b.floatAt(kCoefA), 40000.0f);

    // Two products that each fit 16.16 but whose sum wraps in 32 bits: also the float form.
    TransformRecord skew = fixedMatrix(U(20000), U(20000), 0, kFixedOne, 0, 0);
    TransformRecord shear = fixedMatrix(kFixedOne, 0, kFixedOne, kFixedOne, 0, 0);
    // The new a is 20000 * 1 + 20000 * 1 = 40000. A range check on each product alone would let
    // this through, so the sum has to be checked too.
    concatMatrix(skew, shear);
    ASSERT_TRUE(shear.isFloatForm());
    EXPECT_EQ(shear.floatAt(kCoefA), 40000.0f);

    // A translation whose sum leaves -32767..32767 units.
    TransformRecord far, push;
    makeTranslateMatrix(far, U(30000), 0);
    makeTranslateMatrix(push, U(30000), 0);
    // 30000 + 30000 = 60000: the translation alone forces the float form, though a and d are still
    // 1.
    concatMatrix(far, push);
    ASSERT_TRUE(push.isFloatForm());
    EXPECT_EQ(push.floatAt(kCoefTx), 60000.0f);
}

TEST(Transform, Inversion) {
    struct Case {
        const char* name;
        TransformRecord source;
        uint16_t flags;
        Fixed a, d, tx, ty;
    } cases[] = {
        {"scale by 2", fixedMatrix(U(2), 0, 0, U(2), 0, 0), 0x0090, kFixedHalf, kFixedHalf, 0, 0},
        {"scale by 32 (determinant above 512)", fixedMatrix(U(32), 0, 0, U(32), 0, 0), 0x0090, kFixedOne / 32,
         kFixedOne / 32, 0, 0},
        {"translation", fixedMatrix(kFixedOne, 0, 0, kFixedOne, U(5), U(7)), 0x0390, kFixedOne, kFixedOne, U(-5), U(-7)},
    };
    for (const Case& c : cases) {
        TransformRecord inverse;
        ASSERT_TRUE(invertMatrix(c.source, inverse)) << c.name;
        EXPECT_EQ(inverse.flags, c.flags) << c.name;
        EXPECT_EQ(inverse.fixedAt(kCoefA), c.a) << c.name;
        EXPECT_EQ(inverse.fixedAt(kCoefD), c.d) << c.name;
        EXPECT_EQ(inverse.fixedAt(kCoefTx), c.tx) << c.name;
        EXPECT_EQ(inverse.fixedAt(kCoefTy), c.ty) << c.name;
    }

    TransformRecord singular = fixedMatrix(kFixedOne, kFixedOne, kFixedOne, kFixedOne, 0, 0);
    // The destination starts with values of its own, so that a failed inversion writing to it
    // would show. A caller may rely on it being unchanged when the result is false.
    TransformRecord destination = fixedMatrix(U(3), 0, 0, U(4), 0, 0);
    EXPECT_FALSE(invertMatrix(singular, destination));
    EXPECT_EQ(destination.fixedAt(kCoefA), U(3));
    EXPECT_EQ(destination.kind, 0);
    // The float path refuses as well: 1 * 4 - 2 * 2 = 0.
    EXPECT_FALSE(invertMatrixFloat(floatMatrix(1, 2, 2, 4, 0, 0), destination));

    // A 1 % scale about (500, 0) has the inverse x = 100 x' - 49500: beyond 16.16, so float.
    const Fixed scale = fixedFromRaw(655);  // 0.01
    // The translation 500 - 0.01 * 500, about 495, is what keeps the point x = 500 in place.
    TransformRecord shrink = fixedMatrix(scale, 0, 0, scale, U(500) - fixedMul(scale, U(500)), 0);
    TransformRecord grow;
    ASSERT_TRUE(invertMatrix(shrink, grow));
    ASSERT_TRUE(grow.isFloatForm());
    FixedPoint p;
    transformPoint(shrink, U(300), 0, p);
    transformPoint(grow, p.x, p.y, p);
    // The way there puts 300 at about 498, rounded to 1/65536. The way back multiplies that
    // rounding by about 100, so the round trip is compared within 1/8 unit and not exactly.
    EXPECT_NEAR(fixedRaw(p.x), fixedRaw(U(300)), fixedRaw(U(1) / 8));
}

TEST(Transform, FloatMappingClampsAndReports) {
    // 400.1f happens to be an exact 16.16 value, so a classified record would turn fixed: the
    // float form here is as a caller builds it.
    const TransformRecord r = floatMatrix(400.1f, 0, 0, 1, 0, 0);
    FixedPoint p;
    {
        TransformWatch watch;
        // 400.1 * 100 = 40010 is beyond the limit of the float form, so the point is cut to 31000
        // and the watch records it.
        transformPoint(r, U(100), 0, p);
        EXPECT_EQ(p.x, U(31000));
        EXPECT_TRUE(watch.overflowed());
    }
    {
        TransformWatch watch;
        transformPoint(r, U(-100), 0, p);
        EXPECT_EQ(p.x, U(-31000));
        EXPECT_TRUE(watch.overflowed());
        // A nested watch begins with a clean state: the overflow seen by the outer one must not
        // show here, and 400.1 itself is in range.
        TransformWatch inner;
        transformPoint(r, U(1), 0, p);
        EXPECT_FALSE(inner.overflowed());
    }

    // NaN passes no limit: it counts as the positive one.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    TransformRecord broken = floatMatrix(nan, 0, 0, 1, 0, 0);
    updateMatrixFlags(broken, true);
    // Declared before the block, so that it is still alive when the inner watch ends.
    TransformWatch outer;
    {
        TransformWatch watch;
        transformPoint(broken, U(1), 0, p);
        EXPECT_EQ(p.x, U(31000));
        EXPECT_TRUE(watch.overflowed());
    }
    EXPECT_TRUE(outer.overflowed());  // what the inner watch saw reaches the outer one
    FixedRect out;
    // A rectangle that would have to be clamped is refused, so the caller learns of it from the
    // result and needs no watch.
    EXPECT_FALSE(transformAlignedRect(broken, {0, 0, U(1), U(1)}, out));
}

TEST(Transform, FullFormMappingRecordsAndRaises) {
    TransformRecord full;
    makeTranslateMatrix3DFixed(full, U(1000), 0, 0);
    FixedPoint p;
    {
        TransformWatch watch;
        // 500 + 1000 = 1500 comes out as 1000 with the error code 12060. The y coordinate is in
        // range and passes unharmed.
        transformPoint(full, U(500), U(2), p);
        EXPECT_EQ(p.x, U(1000));
        EXPECT_EQ(p.y, U(2));
        EXPECT_EQ(watch.error(), 12060);
    }
    transformPoint(full, U(500), U(2), p);  // without a watch: clamped, nothing raised

    Failure failure{};
    // The body has to end in a failure, which makes the call return false and puts the code in the
    // record. The inner watch is built without the raising argument, so the raise shows that it
    // took the setting from the watch around it.
    EXPECT_FALSE(tryWithFailureFrame(
        [&] {
            TransformWatch raising(true);
            TransformWatch inner;  // inherits the raising
            transformPoint(full, U(500), 0, p);
        },
        &failure));
    EXPECT_EQ(failure.code, 12060);

    // In range: no error, the point moves.
    TransformWatch watch;
    transformPoint(full, U(-600), 0, p);
    EXPECT_EQ(p.x, U(400));
    EXPECT_EQ(watch.error(), 0);
    EXPECT_EQ(transformCoordinate(full, U(-600), false), U(400));
}

TEST(Transform, Rectangles) {
    const TransformRecord quarter = fixedMatrix(0, kFixedOne, -kFixedOne, 0, 0, 0);
    FixedRect out;
    // x' = -y sends y 2..5 to -2..-5, and y' = x keeps 1..3. Without sorting, xmin would be -2 and
    // xmax -5.
    ASSERT_TRUE(transformAlignedRect(quarter, {U(1), U(2), U(3), U(5)}, out));
    // x' = -y, y' = x: the axes swap and the edges are put back in order.
    EXPECT_EQ(out.xmin, U(-5));
    EXPECT_EQ(out.xmax, U(-2));
    EXPECT_EQ(out.ymin, U(1));
    EXPECT_EQ(out.ymax, U(3));
    TransformRecord eighth;
    makeRotateMatrix(eighth, U(45));
    // After an eighth turn the edges are no longer parallel to the axes, so no aligned rectangle
    // can describe the result.
    EXPECT_FALSE(transformAlignedRect(eighth, {0, 0, U(1), U(1)}, out));
    TransformRecord full;
    widenTransform(identityMatrix, full);
    // The full form is refused outright, even when it is the identity.
    EXPECT_FALSE(transformAlignedRect(full, {0, 0, U(1), U(1)}, out));
    TransformRecord floatScale = floatMatrix(0.1f, 0, 0, -2.0f, 1.0f, 0);
    updateMatrixFlags(floatScale, true);
    // x' = 0.1 x + 1 sends 0..10 to 1..2, and y' = -2 y sends 0..1 to 0..-2, which has to be put
    // in order.
    ASSERT_TRUE(transformAlignedRect(floatScale, {0, 0, U(10), U(1)}, out));
    EXPECT_EQ(out.xmin, U(1));
    EXPECT_EQ(out.xmax, U(2));
    EXPECT_EQ(out.ymin, U(-2));
    EXPECT_EQ(out.ymax, Fixed{0});

    const FixedRect inverted{U(5), U(5), U(1), U(1)};
    // Without a matrix the rectangle is copied as it is: an inverted one stays inverted and is not
    // sorted.
    transformRectBounds(nullptr, inverted, out);
    EXPECT_EQ(out.xmin, U(5));
    EXPECT_EQ(out.xmax, U(1));
    // The bounds come from the turned corners: (0, 2) gives the least x, -2 * 0.70711 = -1.41421,
    // and (2, 2) the greatest y, 4 * 0.70711 = 2.82843.
    transformRectBounds(&eighth, {0, 0, U(2), U(2)}, out);
    EXPECT_NEAR(fixedRaw(out.xmin), -1.41421 * 65536, 64);
    EXPECT_NEAR(fixedRaw(out.ymax), 2.82843 * 65536, 64);

    FixedPoint points[3] = {{U(1), U(2)}, {0, 0}, {U(-1), U(1)}};
    TransformRecord move;
    makeTranslateMatrix(move, U(10), U(20));
    // Maps the whole array in place; the last point goes from y = 1 to 21.
    transformPoints(move, points);
    EXPECT_EQ(points[0].x, U(11));
    EXPECT_EQ(points[2].y, U(21));
}

TEST(Transform, HandleScale) {
    const FixedRect rect{0, 0, U(100), U(50)};
    TransformRecord drag, out;
    makeTranslateMatrix(drag, U(100), 0);
    // Handle 1 is the corner (xmax, ymax), here (100, 50). The drag takes the width from 100 to
    // 200, a factor of 2 about the opposite corner, and leaves the height at a factor of 1.
    makeHandleScaleMatrix(rect, nullptr, 1, false, drag, out);
    FixedPoint p;
    transformPoint(out, U(100), U(50), p);
    EXPECT_EQ(p.x, U(200));
    EXPECT_EQ(p.y, U(50));
    transformPoint(out, 0, 0, p);  // the opposite corner stays
    EXPECT_EQ(p.x, Fixed{0});
    EXPECT_EQ(p.y, Fixed{0});

    // A flat selection: the zero-extent axis keeps 1.0; proportional takes the other factor.
    const FixedRect flat{0, U(10), U(100), U(10)};
    // The height is zero, so no factor can be had by dividing by it. With 1.0 in y, (50, 10) goes
    // to (100, 10).
    makeHandleScaleMatrix(flat, nullptr, 1, false, drag, out);
    transformPoint(out, U(50), U(10), p);
    EXPECT_EQ(p.x, U(100));
    EXPECT_EQ(p.y, U(10));
    // Now y takes the factor 2 from x, about the fixed corner at y = 10: the point at 20 goes to
    // 10 + 2 * 10 = 30.
    makeHandleScaleMatrix(flat, nullptr, 1, true, drag, out);
    transformPoint(out, U(50), U(20), p);
    EXPECT_EQ(p.x, U(100));
    EXPECT_EQ(p.y, U(30));

    // A view that cannot be inverted gives the identity.
    const TransformRecord singular = fixedMatrix(kFixedOne, kFixedOne, kFixedOne, kFixedOne, 0, 0);
    makeHandleScaleMatrix(rect, &singular, 1, false, drag, out);
    EXPECT_TRUE(isIdentityTransform(out));

    // Through a view scaled by 2, a drag by 100 view units moves the handle by 50 units.
    TransformRecord view;
    makeScaleMatrix(view, U(2), U(2));
    // The handle (100, 50) is seen at (200, 100). Half of the 100 dragged units reach the
    // rectangle, so its width goes from 100 to 150, a factor of 1.5. The result applies to view
    // coordinates: 200 * 1.5 = 300.
    makeHandleScaleMatrix(rect, &view, 1, false, drag, out);
    transformPoint(out, U(200), U(100), p);  // the handle, in view coordinates
    EXPECT_EQ(p.x, U(300));
    EXPECT_EQ(p.y, U(100));
}

TEST(Transform, ShortFormBytes) {
    const TransformRecord r = fixedMatrix(U(2), 0, 0, U(3), U(4), U(5));
    uint8_t bytes[kShortTransformSize];
    writeShortTransform(r, bytes);
    TransformRecord back{};
    readShortTransform(bytes, back);
    EXPECT_TRUE(equalMatrix(back, r));
    TransformRecord full;
    // The first angle alone turns the x-y plane here, which is why the six remaining coefficients
    // can hold the whole rotation. After the round trip the record has to be a clean quarter turn,
    // with b = 1 and c = -1.
    makeRotationXYZMatrix3D(full, 90, 0, 0);
    writeShortTransform(full, bytes);  // the float short-form reduction
    readShortTransform(bytes, back);
    EXPECT_EQ(back.kind, 0);
    EXPECT_EQ(back.flags, 0x0060);  // exact after reduction: a quarter turn in fixed form
    EXPECT_EQ(back.fixedAt(kCoefB), kFixedOne);
    EXPECT_EQ(back.fixedAt(kCoefC), -kFixedOne);
}

// ---- The Xform class ----

TEST(Xform, NewHoldsIdentities) {
    // A null matrix stands for the identity, and plain New below gives the same matrix.
    Retained x(sendClass(sel::Xform::NewWithMatrix, cls::Xform, nullptr));
    // Both records start as zeros, which is not an identity, so a getter that wrote nothing would
    // fail the test.
    TransformRecord matrix{}, inverse{};
    send(sel::Xform::GetMatrix, x.get(), &matrix);
    send(sel::Xform::GetInverse, x.get(), &inverse);
    EXPECT_TRUE(equalMatrix(matrix, identityMatrix));
    EXPECT_TRUE(equalMatrix(inverse, identityMatrix));

    Retained plain(sendClass(sel::Object::New, cls::Xform));
    send(sel::Xform::GetMatrix, plain.get(), &matrix);
    EXPECT_TRUE(equalMatrix(matrix, identityMatrix));
}

TEST(Xform, TransformKeepsTheInverse) {
    Retained x(sendClass(sel::Object::New, cls::Xform));
    TransformRecord move;
    makeTranslateMatrix(move, U(10), 0);
    send(sel::Atom::Transform, x.get(), &move);
    TransformRecord matrix{}, inverse{};
    send(sel::Xform::GetMatrix, x.get(), &matrix);
    send(sel::Xform::GetInverse, x.get(), &inverse);
    EXPECT_EQ(matrix.fixedAt(kCoefTx), U(10));
    EXPECT_EQ(inverse.fixedAt(kCoefTx), U(-10));

    TransformRecord scale;
    makeScaleMatrix(scale, U(2), U(2));
    // The object now maps x to 2 (x + 10) = 2x + 20, so the new matrix is applied after the one
    // already held.
    send(sel::Atom::Transform, x.get(), &scale);  // matrix then scale: tx = 20
    send(sel::Xform::GetMatrix, x.get(), &matrix);
    send(sel::Xform::GetInverse, x.get(), &inverse);
    EXPECT_EQ(matrix.fixedAt(kCoefTx), U(20));
    EXPECT_EQ(inverse.fixedAt(kCoefA), kFixedHalf);

    // The inverse of 2x + 20 is x / 2 - 10: its translation is the same as before the scaling,
    // while a has become one half.
    EXPECT_EQ(inverse.fixedAt(kCoefTx), U(-10));
}

TEST(Xform, SingularMatrixHasTheIdentityInverse) {
    // The determinant is 2 * 1 - 2 * 1 = 0.
    const TransformRecord singular = fixedMatrix(U(2), U(2), U(1), U(1), U(3), 0);
    Retained x(sendClass(sel::Xform::NewWithMatrix, cls::Xform, &singular));
    TransformRecord matrix{}, inverse{};
    send(sel::Xform::GetMatrix, x.get(), &matrix);
    send(sel::Xform::GetInverse, x.get(), &inverse);
    // The object keeps the singular matrix as given and replaces its inverse by the identity.
    // Since creation goes through, reading the inverse does not tell a caller that there is none.
    EXPECT_TRUE(equalMatrix(matrix, singular));
    EXPECT_TRUE(equalMatrix(inverse, identityMatrix));
    send(sel::Atom::Transform, x.get(), &identityMatrix);  // recomputes: still singular
    send(sel::Xform::GetInverse, x.get(), &inverse);
    EXPECT_TRUE(equalMatrix(inverse, identityMatrix));
}

TEST(Xform, ForwardEntriesUseTheLibrary) {
    TransformRecord move;
    makeTranslateMatrix(move, U(3), U(4));
    FixedPoint p{U(1), U(1)};
    // The entry takes pointers and changes the point in place: (1, 1) goes to (4, 5).
    forwardCalls().transformPoint(&move, &p);
    EXPECT_EQ(p.x, U(4));
    EXPECT_EQ(p.y, U(5));
    // The last argument picks the axis: true is y, so 1 + 4 = 5, where x would give 4.
    EXPECT_EQ(forwardCalls().transformCoordinate(&move, U(1), true), U(5));
}

}  // namespace
