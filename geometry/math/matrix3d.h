// The full (3-D) form of a transform record: a mask word and a 4x4 matrix of doubles.
//
// Points are row vectors: (x, y, z, 1) x m = (X, Y, Z, W), mapped to (X/W, Y/W, Z/W). Row 3 is
// the translation row, column 3 the perspective column. Bit 4*row + col of the mask word is set
// for every element whose magnitude is at least epsilon3D (smaller ones are stored as +0.0 by the
// clean-up); bit 29 marks the full form; bit 30 is the identity (mask exactly 0x8421 and the
// diagonal 1.0). Angles are in degrees; rotations turn counter-clockwise with y upwards, as the
// 2-D rotation does. Nothing here raises; the range clamps of mapped points belong to the
// affine wrappers (transformPoint3D).
#pragma once
#include "geometry/math/transformrecord.h"

void copyIdentityMatrix3D(TransformRecord& out);
void makeIdentityMatrix3D(TransformRecord& out);
void makeTranslateMatrix3D(TransformRecord& out, const double (&xyz)[3]);
void makeTranslateMatrix3DFixed(TransformRecord& out, Fixed x, Fixed y, Fixed z);
void makeRotationXMatrix3D(TransformRecord& out, double degrees);
void makeRotationYMatrix3D(TransformRecord& out, double degrees);
// Rx(angle3) x Ry(angle2) x Rz(angle1): a point turns about x first, then y, then z (each angle
// that is +-0 is left out).
void makeRotationXYZMatrix3D(TransformRecord& out, double angle1, double angle2, double angle3);
// Projection onto z = 0 seen from the viewer distance: W = 1 + z / distance. A distance within
// epsilon3D of 0 gives the identity.
void makePerspectiveMatrix(TransformRecord& out, double distance);

// target = m x target.
void concatMatrix3D(const TransformRecord& m, TransformRecord& target);
// Zeroes the near-zero elements and rebuilds the mask word (the diagonal snapped to 1.0 where
// it is that close and the mask is diagonal).
void cleanFullTransform(TransformRecord& record);
// Divides every element by [3][3] and cleans the record, in place or into a copy; false, nothing
// divided, when [3][3] lies within epsilon3D of 1 or of 0 (the copy is made all the same).
bool normalizeHomogeneous(TransformRecord& record);
bool normalizeHomogeneous(const TransformRecord& source, TransformRecord& destination);
// The element lies within epsilon3D of value; with snap it is then set to value exactly.
bool elementNearValue3D(TransformRecord& record, int16_t row, int16_t col, double value, bool snap);
// Only moves (rows 0 to 2 the identity's, [3][3] 1). With normalise the record is first divided
// by [3][3] and cleaned in place.
bool isTranslationOnly3D(TransformRecord& record, bool normalise);
// Equal mask words and every element within epsilon3D. With normalise both are first divided
// by [3][3] and cleaned in place.
bool equalMatrix3D(TransformRecord& a, TransformRecord& b, bool normalise);
double determinant3D(const TransformRecord& record);
// The adjugate divided by the determinant; false (destination unwritten) for a determinant
// within epsilon3D of 0.
bool invertMatrix3D(const TransformRecord& source, TransformRecord& destination);
void mapPoint3D(const TransformRecord& record, const double (&point)[3], double (&out)[3]);
// As mapPoint3D without the translation row in X, Y and Z ([3][3] stays in W).
void mapVector3D(const TransformRecord& record, const double (&vector)[3], double (&out)[3]);
