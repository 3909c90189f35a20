/*
 * Checks 4x4 transform records built by the rotation, translation and perspective makers, then
 * combined, compared, inverted and applied to points. Points are row vectors, so translation sits
 * in row 3 and the divisor W comes from column 3. Beside its elements each record carries a mask
 * word, and the tests hold the two in step, since equality looks at both.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "geometry/math/matrix3d.h"

namespace {

// Mask bit of one element, counted row by row: (1, 2) is bit 6 and (3, 3) is bit 15.
uint32_t bit(int row, int col) { return 1u << (4 * row + col); }

TEST(Matrix3D, RotationsAndTheirMasks) {
    TransformRecord r;
    makeRotationXYZMatrix3D(r, 0.0, -0.0, 0.0);
    EXPECT_EQ(r.maskWord(), kFullIdentityMaskWord);

    makeRotationXMatrix3D(r, 90.0);  // cos 90 computes to about 6e-17: zero
    EXPECT_EQ(r.element(1, 1), 0.0);
    EXPECT_EQ(r.element(2, 2), 0.0);
    // A bit stands for a nonzero element, so (1, 1) and (2, 2) drop out only because their cosines
    // were snapped to exact zero.
    EXPECT_EQ(r.maskWord(), kFullFormMarker | bit(0, 0) | bit(1, 2) | bit(2, 1) | bit(3, 3));
    EXPECT_EQ(r.element(1, 2), 1.0);
    EXPECT_EQ(r.element(2, 1), -1.0);

    // About x first, then y, then z: (1, 0, 0) stays under x, goes to (0, 0, -1) under y by
    // 90, which z leaves.
    makeRotationXYZMatrix3D(r, 90.0, 90.0, 30.0);
    double out[3];
    mapPoint3D(r, {1.0, 0.0, 0.0}, out);
    EXPECT_NEAR(out[0], 0.0, 1e-12);
    EXPECT_NEAR(out[1], 0.0, 1e-12);
    EXPECT_NEAR(out[2], -1.0, 1e-12);
    // z by 90 turns (1, 0) counter-clockwise, as the 2-D rotation does.
    makeRotationXYZMatrix3D(r, 90.0, 0.0, 0.0);
    // The first angle argument is the turn about z, although z is applied last.
    mapPoint3D(r, {1.0, 0.0, 0.0}, out);
    EXPECT_NEAR(out[0], 0.0, 1e-12);
    EXPECT_NEAR(out[1], 1.0, 1e-12);
}

TEST(Matrix3D, Perspective) {
    TransformRecord r;
    makePerspectiveMatrix(r, 125.0);
    EXPECT_EQ(r.element(2, 2), 0.0);
    EXPECT_EQ(r.element(2, 3), 0.008);
    EXPECT_EQ(r.maskWord(), kFullFormMarker | bit(0, 0) | bit(1, 1) | bit(2, 3) | bit(3, 3));
    double out[3];
    // W = 125 * 0.008 + 1 = 2 divides x and y; z ends at 0 because element (2, 2) is 0.
    mapPoint3D(r, {10.0, 4.0, 125.0}, out);  // W = 2
    EXPECT_DOUBLE_EQ(out[0], 5.0);
    EXPECT_DOUBLE_EQ(out[1], 2.0);
    EXPECT_EQ(out[2], 0.0);
    makePerspectiveMatrix(r, 0.0);
    EXPECT_EQ(r.maskWord(), kFullIdentityMaskWord);
}

TEST(Matrix3D, ConcatShortcutsAndProduct) {
    TransformRecord m, target, identity;
    makeIdentityMatrix3D(identity);
    makeRotationYMatrix3D(target, 30.0);
    const TransformRecord before = target;
    concatMatrix3D(identity, target);
    // The product lands in the second argument; with an identity on either side the other record
    // must come through byte for byte, mask included.
    EXPECT_EQ(std::memcmp(&target, &before, sizeof target), 0);
    TransformRecord copy = identity;
    concatMatrix3D(before, copy);
    EXPECT_EQ(std::memcmp(&copy, &before, sizeof copy), 0);

    // A turn about x by 30 and back is the identity again, snapped and flagged.
    makeRotationXMatrix3D(m, 30.0);
    makeRotationXMatrix3D(target, -30.0);
    concatMatrix3D(m, target);
    EXPECT_EQ(target.maskWord(), kFullIdentityMaskWord);
}

TEST(Matrix3D, NormaliseCompareInvert) {
    const double xyz[3] = {2.0, 4.0, 6.0};
    TransformRecord r;
    makeTranslateMatrix3D(r, xyz);
    EXPECT_TRUE(isTranslationOnly3D(r, false));
    TransformRecord h = r;
    h.setElement(3, 3, 2.0);
    for (int i = 0; i < 3; ++i) h.setElement(i, i, 2.0);
    cleanFullTransform(h);
    TransformRecord halved;
    // The two-argument form leaves h undivided, which the isTranslationOnly3D checks on h below
    // depend on. Row 3 goes from (2, 4, 6, 2) to (1, 2, 3, 1).
    EXPECT_TRUE(normalizeHomogeneous(h, halved));
    EXPECT_EQ(halved.element(3, 0), 1.0);
    EXPECT_EQ(halved.element(0, 0), 1.0);
    EXPECT_EQ(halved.element(3, 3), 1.0);
    // False means nothing had to be divided: element (3, 3) is already 1.
    EXPECT_FALSE(normalizeHomogeneous(r));
    EXPECT_FALSE(isTranslationOnly3D(h, false));
    EXPECT_TRUE(isTranslationOnly3D(h, true));  // divided in place first

    TransformRecord a = r, b = r;
    b.setElement(3, 0, 2.0 + 5e-15);
    // The tolerance lies between the two offsets tried, 5e-15 and 5e-13.
    EXPECT_TRUE(equalMatrix3D(a, b, false));
    b.setElement(3, 0, 2.0 + 5e-13);
    EXPECT_FALSE(equalMatrix3D(a, b, false));
    b = r;
    b.setMaskWord(b.maskWord() | bit(0, 3));  // same elements, different mask
    EXPECT_FALSE(equalMatrix3D(a, b, false));

    TransformRecord inverse;
    ASSERT_TRUE(invertMatrix3D(r, inverse));
    EXPECT_EQ(inverse.element(3, 1), -4.0);
    EXPECT_DOUBLE_EQ(determinant3D(r), 1.0);
    TransformRecord zeroRow = r;
    for (int c = 0; c < 4; ++c) zeroRow.setElement(1, c, 0.0);
    cleanFullTransform(zeroRow);
    EXPECT_FALSE(invertMatrix3D(zeroRow, inverse));

    TransformRecord snapped = r;
    snapped.setElement(2, 2, 1.0 + 1e-15);
    // With the last argument true, a near match is also overwritten with the exact value.
    EXPECT_TRUE(elementNearValue3D(snapped, 2, 2, 1.0, true));
    EXPECT_EQ(snapped.element(2, 2), 1.0);
}

TEST(Matrix3D, VectorsKeepTheHomogeneousElement) {
    const double xyz[3] = {100.0, 0.0, 0.0};
    TransformRecord r;
    makeTranslateMatrix3D(r, xyz);
    double out[3];
    mapVector3D(r, {1.0, 2.0, 0.0}, out);
    // A vector takes no translation; a point would give 101 here.
    EXPECT_EQ(out[0], 1.0);
    EXPECT_EQ(out[1], 2.0);
}

}  // namespace
