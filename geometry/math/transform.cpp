/*
 * Keeps a planar transform in one record that takes three forms (six 16.16 coefficients, six
 * single floats, or a 4x4 matrix of doubles) and builds, classifies, multiplies, inverts and
 * applies it. The main operations branch on the form: the full matrix goes to the 3-D routines, a
 * set identity flag gives a shortcut, and the rest runs in floats or in 16.16. Products and
 * inverses that overflow 16.16 are computed again in floats. The flag word caches which
 * coefficients are non-zero, so code that changes coefficients must end with updateMatrixFlags,
 * which also turns a float record back into 16.16 when nothing is lost. Float and full mappings
 * clamp their results and report that to the innermost TransformWatch, which hands its findings to
 * the watch outside it when it ends.
 */
#include "geometry/math/transform.h"

#include <algorithm>
#include <cfloat>
#include <cstdlib>
#include <cmath>

#include "geometry/math/checkedfixed.h"
#include "geometry/math/fixedrect.h"
#include "geometry/math/matrix3d.h"
#include "geometry/math/planegeometry.h"
#include "geometry/math/tolerances.h"
#include "geometry/math/wrapping.h"
#include "runtime/core/failure.h"

namespace {

// Process-wide, scoped: each watch puts back the one it hid.
TransformWatch* gWatch = nullptr;  // the innermost watch, or null

// Indexed by coefficient, so the order must match kCoefA to kCoefTy; the classification loops pair
// entry i with coefficient i.
constexpr uint16_t kNonZeroBits[kCoefficientCount] = {kTransformNonZeroA,  kTransformNonZeroB,  kTransformNonZeroC,
                                                      kTransformNonZeroD,  kTransformNonZeroTx, kTransformNonZeroTy};
constexpr uint32_t kFloatMagnitudeBits = 0x7FFFFFFF;  // a float is zero when only its sign may be set
constexpr Fixed kMaxFixedDeterminant = fixedFromInt(512);  // larger determinants invert as floats

// Rounds to single precision; magnitudes beyond the float range become infinities.
float toSingle(double v) {
    // The range tests come before the cast because converting a double outside the float range is
    // undefined. NaN fails both tests and stays NaN.
    if (v > FLT_MAX) return INFINITY;
    if (v < -FLT_MAX) return -INFINITY;
    return static_cast<float>(v);
}

// The six coefficients as single floats, whichever form.
struct FloatCoefficients {
    float v[kCoefficientCount];
};

// A float has 24 significant bits, so a large 16.16 coefficient can lose its last bits here: raw
// 0x01000001 becomes 256.0.
FloatCoefficients floatCoefficientsOf(const TransformRecord& record) {
    FloatCoefficients out;
    for (int i = 0; i < kCoefficientCount; ++i)
        out.v[i] = record.isFloatForm() ? record.floatAt(i) : toSingle(fixedToDouble(record.fixedAt(i)));
    return out;
}

// Leaves the non-zero bits clear. A caller that hands the record on must run updateMatrixFlags
// afterwards; invertMatrix can skip this for its scratch copy because invertMatrixFloat reads the
// coefficients alone.
void setFloatForm(TransformRecord& record, const float (&v)[kCoefficientCount]) {
    record.flags = kTransformFloat;
    record.kind = 0;
    for (int i = 0; i < kCoefficientCount; ++i) record.setFloat(i, v[i]);
}

// Moves the coefficients as raw words, so the same loop serves 16.16 and float records. Must not
// be given a full-form source, whose contents are doubles.
void copyShortForm(const TransformRecord& source, TransformRecord& destination) {
    destination.flags = source.flags;
    destination.kind = source.kind;
    for (int i = 0; i < kCoefficientCount; ++i) destination.coefficients[i] = source.coefficients[i];
}

// NaN passes no limit test: it counts as beyond the positive limit.
bool beyond(double v, double limit) { return !(v >= -limit && v <= limit); }
// NaN is not below zero and so becomes the positive limit, in step with beyond.
double clampTo(double v, double limit) { return (v < 0) ? -limit : limit; }

// A value of exactly 1000 passes; 1500 becomes 1000 and is noted as an error, which under a
// raising watch raises instead of returning the clamped value.
double clampFullForm(double v) {
    if (!beyond(v, kFullMappingLimit)) return v;
    const double clamped = clampTo(v, kFullMappingLimit);
    TransformWatch::noteFullFormError();
    return clamped;
}

// A point that ends up with z above zero is an error even when x and y are in range. Both
// coordinates are stored before that test.
void finishFullFormMapping(const double (&mapped)[3], FixedPoint& out) {
    out.x = doubleToFixed(clampFullForm(mapped[0]));
    out.y = doubleToFixed(clampFullForm(mapped[1]));
    if (mapped[2] > 0.0) TransformWatch::noteFullFormError();
}

// 16.16 ends just below 32768, so clamping at 31000 keeps doubleToFixed within its range. For
// example, -40000 becomes -31000 and the watch's overflow mark is set; nothing is raised.
Fixed floatFormCoordinate(double v) {
    if (beyond(v, kFloatMappingLimit)) {
        v = clampTo(v, kFloatMappingLimit);
        TransformWatch::noteOverflow();
    }
    return doubleToFixed(v);
}

}  // namespace

// ---- The short form in bytes ----

void readShortTransform(const uint8_t* bytes, TransformRecord& out) {
    // The bytes are taken as they are and no flags are recomputed, so the identity shortcuts will
    // believe whatever was stored. The source must hold kShortTransformSize bytes.
    std::memcpy(&out, bytes, kShortTransformSize);
}

void writeShortTransform(const TransformRecord& record, uint8_t* bytes) {
    // The leading bytes of a full record are not a short transform, so it is reduced first, into a
    // local that leaves the caller's record unchanged.
    if (record.isFullForm()) {
        TransformRecord reduced;
        toShortTransform(record, reduced);
        std::memcpy(bytes, &reduced, kShortTransformSize);
        return;
    }
    std::memcpy(bytes, &record, kShortTransformSize);
}

// ---- State ----

// The templates are constants; the start-up sequence still makes this call.
void initIdentityMatrices() {}

// A watch inside a raising one raises too.
TransformWatch::TransformWatch(bool raise) : outer_(gWatch), raise_(raise || (gWatch && gWatch->raise_)) {
    gWatch = this;
}

// Watches must end in the reverse order of their creation, since each restores the pointer it
// saved. An overflow adds to the outer watch's mark; an error replaces the outer one, while zero
// leaves that one standing.
TransformWatch::~TransformWatch() {
    gWatch = outer_;
    if (!outer_) return;
    outer_->overflowed_ |= overflowed_;
    if (error_ != 0) outer_->error_ = error_;
}

// With no watch in place the overflow goes unrecorded and the clamped result is all the caller
// sees.
void TransformWatch::noteOverflow() {
    if (gWatch) gWatch->overflowed_ = true;
}

// The error is stored before raising, so the watch already holds it when control leaves through
// raiseError.
void TransformWatch::noteFullFormError() {
    if (!gWatch) return;
    gWatch->error_ = kErrTransform3D;
    if (gWatch->raise_) raiseError(kErrTransform3D, 0);
}

// ---- Classification and conversion ----

void updateMatrixFlags(TransformRecord& record, bool normalise) {
    // A full record has its own classification, and normalise has no effect on it or on a 16.16
    // record.
    if (record.isFullForm()) {
        cleanFullTransform(record);
        return;
    }
    if (!record.isFloatForm()) {
        uint16_t flags = 0;
        for (int i = 0; i < kCoefficientCount; ++i)
            if (record.fixedAt(i) != 0) flags |= kNonZeroBits[i];
        // Identity needs exactly the a and d bits and both values equal to 1.0. A scale of (2, 1)
        // sets the same two bits but fails the value test.
        if (flags == (kTransformNonZeroA | kTransformNonZeroD) && record.fixedAt(kCoefA) == kFixedOne &&
            record.fixedAt(kCoefD) == kFixedOne)
            flags |= kTransformIdentity;
        record.flags = flags;
        return;
    }
    // Without normalise a float record keeps the flags it had, so they may not describe its
    // coefficients.
    if (!normalise) return;
    // On success the conversion has already classified the record through a nested call, which
    // takes the 16.16 branch and goes no deeper.
    if (convertMatrixToFixed(record, false)) return;
    // The identity bit is not needed here: the coefficients 0 and 1 convert exactly, so a float
    // identity has already become a 16.16 record above.
    uint16_t flags = kTransformFloat;
    for (int i = 0; i < kCoefficientCount; ++i) {
        if ((record.coefficients[i] & kFloatMagnitudeBits) == 0) record.coefficients[i] = 0;  // -0 becomes +0
        else flags |= kNonZeroBits[i];
    }
    record.flags = flags;
}

// Without force the record changes form only if all six values survive exactly, and a false answer
// leaves it untouched. 0.5 gives 32768 and returns as 0.5; 0.1 gives 6553.6, is cut to 6553 and no
// longer matches. With force the values go through floatToFixed whatever is lost.
bool convertMatrixToFixed(TransformRecord& record, bool force) {
    if (record.isFullForm()) return false;
    if (!record.isFloatForm()) return true;
    if (!force) {
        for (int i = 0; i < kCoefficientCount; ++i) {
            // n = v * 65536 truncated toward zero; outside 32 bits (or NaN) it is 0x80000000.
            const double v = record.floatAt(i);
            const double scaled = std::trunc(v * 65536.0);
            // The range is tested before the cast, which would otherwise be undefined. The
            // substitute stands for -32768.0, so that value still converts, while 32768.0 and NaN
            // fail the comparison below.
            const int32_t n = (scaled >= INT32_MIN && scaled <= INT32_MAX) ? static_cast<int32_t>(scaled) : INT32_MIN;
            if (n / 65536.0 != v) return false;
        }
    }
    // Must be cleared before updateMatrixFlags runs: with it set, that call would take the float
    // branch and return without classifying. Each coefficient is read as a float just before its
    // own slot is overwritten.
    record.flags &= static_cast<uint16_t>(~kTransformFloat);
    for (int i = 0; i < kCoefficientCount; ++i) record.setFixed(i, floatToFixed(record.floatAt(i)));
    updateMatrixFlags(record, false);
    return true;
}

// Reads the cached classification and not the coefficients, so it is right only for a record
// classified since its last change.
bool isIdentityTransform(const TransformRecord& record) {
    if (record.isFullForm()) return (record.maskWord() & kFullFormIdentity) != 0;
    return (record.flags & kTransformIdentity) != 0;
}

// Asks whether points of the z = 0 plane stay where they are. Row 2 is multiplied by z, so its
// contents do not matter, and a full matrix that only changes depth scaling still passes.
bool isTransformIdentity2D(const TransformRecord& record) {
    if (!record.isFullForm()) return (record.flags & kTransformIdentity) != 0;
    const uint32_t mask = record.maskWord();
    if (mask & kFullFormIdentity) return true;
    // Apart from the marker only [0][0], [1][1], [3][3] and row 2 may be non-zero.
    constexpr uint32_t kMovesZ = 0xDFFF70DE;
    // Bit 4 * row + column marks a non-zero element. The low half 0x70DE thus covers the
    // off-diagonal elements of rows 0 and 1 and the three translation elements of row 3.
    if (mask & kMovesZ) return false;
    TransformRecord copy = record;
    return elementNearValue3D(copy, 0, 0, 1.0, false) && elementNearValue3D(copy, 1, 1, 1.0, false) &&
           elementNearValue3D(copy, 3, 3, 1.0, false);
}

bool isUnitScaleTransform(const TransformRecord& record) {
    if (isIdentityTransform(record)) return true;
    if (record.isFullForm()) {
        constexpr uint32_t kScalesOrSkews = 0x0BDE;  // off the diagonal and [3][0..2]
        // Bits 12 to 14, the translation in row 3, are absent from this mask, so a moved but
        // unscaled matrix passes. The diagonal is then compared exactly.
        if (record.maskWord() & kScalesOrSkews) return false;
        for (int i = 0; i < 4; ++i)
            if (record.element(i, i) != 1.0) return false;
        return true;
    }
    if (record.flags & (kTransformNonZeroB | kTransformNonZeroC)) return false;
    // A float is compared after conversion to 16.16, so 1.000001 counts as 1.0 here, whereas
    // isTranslationOnly demands exactly 1.0f.
    const auto asFixed = [&](int i) {
        return record.isFloatForm() ? floatToFixed(record.floatAt(i)) : record.fixedAt(i);
    };
    return asFixed(kCoefA) == kFixedOne && asFixed(kCoefD) == kFixedOne;
}

// The short forms are judged by their coefficients and not by the flags, so the answer also holds
// for a record not yet classified.
bool isTranslationOnly(const TransformRecord& record) {
    if (record.isFullForm()) {
        TransformRecord copy = record;
        return isTranslationOnly3D(copy, false);
    }
    if (record.isFloatForm())
        return record.floatAt(kCoefA) == 1.0f && record.floatAt(kCoefD) == 1.0f && record.floatAt(kCoefB) == 0.0f &&
               record.floatAt(kCoefC) == 0.0f;
    return record.fixedAt(kCoefA) == kFixedOne && record.fixedAt(kCoefD) == kFixedOne && record.fixedAt(kCoefB) == 0 &&
           record.fixedAt(kCoefC) == 0;
}

bool equalMatrix(const TransformRecord& a, const TransformRecord& b) {
    if (a.isFullForm()) return equalMatrixFull(a, b);
    if (b.isFullForm()) return equalMatrixFull(b, a);  // never read doubles as coefficients
    // The float flag is part of this comparison, so a float and a 16.16 record are unequal even
    // with the same values. Normalised records seldom differ that way, because exactly convertible
    // floats have become 16.16.
    if (a.flags != b.flags) return false;
    for (int i = 0; i < kCoefficientCount; ++i) {
        if (a.isFloatForm() ? a.floatAt(i) != b.floatAt(i) : a.fixedAt(i) != b.fixedAt(i)) return false;
    }
    return true;
}

// The first argument must already be full; the second may have any form and is widened into a
// local.
bool equalMatrixFull(const TransformRecord& a, const TransformRecord& b) {
    TransformRecord first = a;
    TransformRecord second;
    widenTransform(b, second);
    return equalMatrix3D(first, second, false);
}

void copyTransformRecord(const TransformRecord& source, TransformRecord& destination) {
    if (source.isFullForm()) destination = source;
    else copyShortForm(source, destination);
}

void widenTransform(const TransformRecord& source, TransformRecord& destination) {
    if (source.isFullForm()) {
        destination = source;
        return;
    }
    // Built in a local and assigned last, so source and destination may be the same record. For
    // row vectors the translation sits in row 3: a move by (10, 20) puts 10 at [3][0] and 20 at
    // [3][1].
    TransformRecord wide;
    copyIdentityMatrix3D(wide);
    wide.setElement(0, 0, source.valueAt(kCoefA));
    wide.setElement(0, 1, source.valueAt(kCoefB));
    wide.setElement(1, 0, source.valueAt(kCoefC));
    wide.setElement(1, 1, source.valueAt(kCoefD));
    wide.setElement(3, 0, source.valueAt(kCoefTx));
    wide.setElement(3, 1, source.valueAt(kCoefTy));
    cleanFullTransform(wide);
    destination = wide;
}

TransformRecord& toFullTransform(TransformRecord& record) {
    if (!record.isFullForm()) {
        const TransformRecord source = record;
        widenTransform(source, record);
    }
    return record;
}

void toShortTransform(const TransformRecord& source, TransformRecord& out) {
    if (!source.isFullForm()) {
        copyShortForm(source, out);
        return;
    }
    // Works on a copy so the source keeps its scale. The third row and column and the last column
    // are then dropped, so widening the result again does not restore a matrix that used them.
    TransformRecord normalised = source;
    normalizeHomogeneous(normalised);
    const float v[kCoefficientCount] = {toSingle(normalised.element(0, 0)), toSingle(normalised.element(0, 1)),
                                        toSingle(normalised.element(1, 0)), toSingle(normalised.element(1, 1)),
                                        toSingle(normalised.element(3, 0)), toSingle(normalised.element(3, 1))};
    setFloatForm(out, v);
    // The result need not stay in float form: if all six values are exact in 16.16 it ends up
    // there.
    updateMatrixFlags(out, true);
}

// ---- Construction ----

void makeTranslateMatrix(TransformRecord& out, Fixed tx, Fixed ty) {
    // The template supplies the untouched coefficients and a valid form. Classifying afterwards is
    // what clears its identity flag; a move by (0, 0) rightly keeps it.
    out = identityMatrix;
    out.setFixed(kCoefTx, tx);
    out.setFixed(kCoefTy, ty);
    updateMatrixFlags(out, true);
}

void makeScaleMatrix(TransformRecord& out, Fixed sx, Fixed sy) {
    out = identityMatrix;
    out.setFixed(kCoefA, sx);
    out.setFixed(kCoefD, sy);
    updateMatrixFlags(out, true);
}

void makeScaleMatrixFloat(TransformRecord& out, float sx, float sy) {
    // Starts in float form so factors outside 16.16, or finer than it, are kept. Factors such as
    // (0.5, 2) still end up as a 16.16 record.
    out = identityMatrixFloat;
    out.setFloat(kCoefA, sx);
    out.setFloat(kCoefD, sy);
    updateMatrixFlags(out, true);
}

// Gives x' = x cos - y sin and y' = x sin + y cos, so a positive angle turns counter-clockwise
// with y pointing up: a quarter turn takes (1, 0) to (0, 1).
void makeRotateMatrix(TransformRecord& out, Fixed angle) {
    const Fixed c = fixedCos(angle);
    const Fixed s = fixedSin(angle);
    out = identityMatrix;
    out.setFixed(kCoefA, c);
    out.setFixed(kCoefD, c);
    out.setFixed(kCoefB, s);
    out.setFixed(kCoefC, wrapNeg(s));
    updateMatrixFlags(out, true);
}

// The x skew comes first in the argument list: x' = x + c * y and y' = b * x + y. With c = 0.5 and
// b = 0, (0, 2) goes to (1, 2).
void makeSkewMatrix(TransformRecord& out, Fixed c, Fixed b) {
    out = identityMatrix;
    out.setFixed(kCoefC, c);
    out.setFixed(kCoefB, b);
    updateMatrixFlags(out, true);
}

// With (ux, uy) the unit direction turned into the upper half plane, a = d = uy, b = ux,
// c = -ux maps (ux, uy) to (0, 1).
void makeVectorRotateMatrix(TransformRecord& out, Fixed x0, Fixed y0, Fixed x1, Fixed y1) {
    out = identityMatrix;
    FixedPoint u;
    // Coinciding points have no direction, and the identity stored above is the result.
    if (!unitVector({x0, y0}, {x1, y1}, u)) return;
    // Reversing a downward direction limits the rotation to a quarter turn. For (3, 4) the unit
    // vector is (0.6, 0.8), so x' = 0.8 * 0.6 - 0.6 * 0.8 = 0 and y' = 0.36 + 0.64 = 1.
    if (u.y < 0) u = {wrapNeg(u.x), wrapNeg(u.y)};
    out.setFixed(kCoefA, u.y);
    out.setFixed(kCoefD, u.y);
    out.setFixed(kCoefB, u.x);
    out.setFixed(kCoefC, wrapNeg(u.x));
    updateMatrixFlags(out, true);
}

// The handle h is mapped into view coordinates, dragged and mapped back (p); the factors are
// (p - o) / (h - o) about the opposite corner o, and the result inv x T(-o) x S x T(o) x view
// takes a point in view coordinates back to the rectangle, scales it and shows it again.
void makeHandleScaleMatrix(const FixedRect& rect, const TransformRecord* view, int16_t handle, bool proportional,
                           const TransformRecord& drag, TransformRecord& out) {
    const TransformRecord viewMatrix = view ? *view : identityMatrix;
    TransformRecord inverse = identityMatrix;
    // The handle is checked because it indexes corners below. A view that cannot be inverted gives
    // no way back to the rectangle, so both cases yield the identity.
    if (handle < 0 || handle > 3 || !invertMatrix(viewMatrix, inverse)) {
        out = identityMatrix;
        return;
    }
    FixedPoint corners[4];
    for (int16_t k = 0; k < 4; ++k) getRectCorner(rect, k, corners[k]);
    const FixedPoint o = corners[(handle + 2) % 4];
    const FixedPoint h = corners[handle];
    FixedPoint p;
    // The same point serves as input and output of all three calls; this works because
    // transformPoint takes its coordinates by value.
    transformPoint(viewMatrix, h.x, h.y, p);
    transformPoint(drag, p.x, p.y, p);
    transformPoint(inverse, p.x, p.y, p);

    const Fixed extentX = wrapSub(h.x, o.x);
    const Fixed extentY = wrapSub(h.y, o.y);
    // A rectangle without width has nothing to scale and would divide by zero, so its factor is 1.
    // With o.x = 0, h.x = 100 and p.x = 150 the factor is 1.5.
    Fixed sx = extentX == 0 ? kFixedOne : fixedDiv(wrapSub(p.x, o.x), extentX);
    Fixed sy = extentY == 0 ? kFixedOne : fixedDiv(wrapSub(p.y, o.y), extentY);
    if (proportional) {
        // A side without extent has only the placeholder factor 1, which must not compete with the
        // real one, so it takes over the other side's factor.
        if (extentX == 0 && extentY != 0) sx = sy;
        else if (extentY == 0 && extentX != 0) sy = sx;
        else sx = sy = fixedMax(sx, sy);
    }

    // concatMatrix puts its first argument in front of the product, so the factors are added from
    // the last applied to the first: view, T(o), S, T(-o), inverse.
    out = viewMatrix;
    TransformRecord step;
    makeTranslateMatrix(step, o.x, o.y);
    concatMatrix(step, out);
    makeScaleMatrix(step, sx, sy);
    concatMatrix(step, out);
    makeTranslateMatrix(step, wrapNeg(o.x), wrapNeg(o.y));
    concatMatrix(step, out);
    concatMatrix(inverse, out);
}

// ---- Products ----

// With row vectors, m x t:
//   a = m.a*t.a + m.b*t.c    b = m.a*t.b + m.b*t.d
//   c = m.c*t.a + m.d*t.c    d = m.c*t.b + m.d*t.d
//   tx = m.tx*t.a + m.ty*t.c + t.tx    ty = m.tx*t.b + m.ty*t.d + t.ty
void concatMatrix(const TransformRecord& m, TransformRecord& t) {
    // The product replaces t, and a point passes through m first and then t. The form of t decides
    // the path: a full t stays full, and a short t stays short even when m is full. With m scaling
    // by 2 and t moving by 10, x = 3 becomes 16.
    if (t.isFullForm()) {
        concatIntoFullMatrix(m, t);
        return;
    }
    if (m.isFullForm()) {
        concatFullMatrixIntoShort(m, t);
        return;
    }
    if (m.flags & kTransformIdentity) return;
    if (t.flags & kTransformIdentity) {
        copyShortForm(m, t);
        return;
    }
    if (m.isFloatForm() || t.isFloatForm()) {
        concatMatrixFloat(m, t);
        return;
    }
    const auto M = [&](int i) { return m.fixedAt(i); };
    const auto T = [&](int i) { return t.fixedAt(i); };
    // Collects overflow over all the products and sums, so one test after the table is enough.
    // Nothing has been written to t by then, and the float version can start from the original
    // operands.
    CheckedFixed k;
    const Fixed product[kCoefficientCount] = {
        k.add(k.mul(M(kCoefB), T(kCoefC)), k.mul(M(kCoefA), T(kCoefA))),
        k.add(k.mul(M(kCoefA), T(kCoefB)), k.mul(M(kCoefB), T(kCoefD))),
        k.add(k.mul(M(kCoefD), T(kCoefC)), k.mul(M(kCoefC), T(kCoefA))),
        k.add(k.mul(M(kCoefC), T(kCoefB)), k.mul(M(kCoefD), T(kCoefD))),
        k.add3(k.mul(M(kCoefTx), T(kCoefA)), k.mul(M(kCoefTy), T(kCoefC)), T(kCoefTx)),
        k.add3(k.mul(M(kCoefTx), T(kCoefB)), k.mul(M(kCoefTy), T(kCoefD)), T(kCoefTy)),
    };
    if (k.overflowed()) {
        concatMatrixFloat(m, t);
        return;
    }
    t.flags = 0;
    t.kind = 0;
    for (int i = 0; i < kCoefficientCount; ++i) t.setFixed(i, product[i]);
    updateMatrixFlags(t, true);
}

void concatMatrixFloat(const TransformRecord& m, TransformRecord& t) {
    const FloatCoefficients mf = floatCoefficientsOf(m);
    const FloatCoefficients tf = floatCoefficientsOf(t);
    const auto M = [&](int i) { return static_cast<double>(mf.v[i]); };
    const auto T = [&](int i) { return static_cast<double>(tf.v[i]); };
    // Computed in double and rounded once per coefficient. The whole array is finished before t is
    // overwritten, since t is also an operand.
    const float product[kCoefficientCount] = {
        toSingle(M(kCoefB) * T(kCoefC) + M(kCoefA) * T(kCoefA)),
        toSingle(M(kCoefA) * T(kCoefB) + M(kCoefB) * T(kCoefD)),
        toSingle(M(kCoefD) * T(kCoefC) + M(kCoefC) * T(kCoefA)),
        toSingle(M(kCoefC) * T(kCoefB) + M(kCoefD) * T(kCoefD)),
        toSingle(M(kCoefTx) * T(kCoefA) + M(kCoefTy) * T(kCoefC) + T(kCoefTx)),
        toSingle(M(kCoefTx) * T(kCoefB) + M(kCoefTy) * T(kCoefD) + T(kCoefTy)),
    };
    setFloatForm(t, product);
    updateMatrixFlags(t, true);
}

void concatIntoFullMatrix(const TransformRecord& m, TransformRecord& t) {
    TransformRecord wide;
    widenTransform(m, wide);
    concatMatrix3D(wide, t);
}

// Only the product is computed in full form. Reducing it afterwards discards any depth or
// perspective part that m contributed.
void concatFullMatrixIntoShort(const TransformRecord& m, TransformRecord& t) {
    TransformRecord wide;
    widenTransform(t, wide);
    concatMatrix3D(m, wide);
    toShortTransform(wide, t);
}

// ---- Inverses ----
//
// a' = d/det, b' = -b/det, c' = -c/det, d' = a/det,
// tx' = (c*ty - d*tx)/det, ty' = (b*tx - a*ty)/det, det = a*d - b*c.

bool invertMatrix(const TransformRecord& sourceRecord, TransformRecord& destination) {
    // The copy allows the destination to be the source record; the next line already changes the
    // destination.
    const TransformRecord source = sourceRecord;
    destination.kind = 0;
    if (source.isFullForm()) return invertMatrix3D(source, destination);
    if (source.flags & kTransformIdentity) {
        copyShortForm(identityMatrix, destination);
        return true;
    }
    if (source.isFloatForm()) return invertMatrixFloat(source, destination);

    const Fixed a = source.fixedAt(kCoefA), b = source.fixedAt(kCoefB), c = source.fixedAt(kCoefC),
                d = source.fixedAt(kCoefD), tx = source.fixedAt(kCoefTx), ty = source.fixedAt(kCoefTy);
    CheckedFixed k;
    const Fixed det = k.add3(k.mul(a, d), wrapNeg(k.mul(b, c)), 0);
    if (!k.overflowed()) {
        // The determinant is tested at 16.16 precision: a scale of 1/512 on both axes gives
        // 1/262144, a quarter of the smallest step, and counts as singular. The destination's
        // coefficients stay as they were.
        if (det == 0) return false;
        // Widened to 64 bits first, because the magnitude of the most negative 32-bit value does
        // not fit in 32.
        if (std::abs(int64_t{fixedRaw(det)}) <= fixedRaw(kMaxFixedDeterminant)) {

            const auto u = [](Fixed v) { return fixedToDouble(v); };
            // Recomputed in double because the checked determinant is rounded to 1/65536, which
            // would be a large relative error when it is small.
            const double D = u(a) * u(d) - u(b) * u(c);
            double r = 1.0 / D;
            Fixed inverse[kCoefficientCount];
            // A raw 16.16 coefficient times r is already the 16.16 result.
            inverse[kCoefA] = k.round(fixedRaw(d) * r);
            inverse[kCoefD] = k.round(fixedRaw(a) * r);
            inverse[kCoefTy] = k.fromUnits((u(b) * u(tx) - u(a) * u(ty)) * r);
            // The remaining three coefficients carry -1/det. For a scale of 2 with tx = 10, det is
            // 4, a' = 2 * 0.25 = 0.5 and tx' = 20 * -0.25 = -5.
            r = -r;
            inverse[kCoefB] = k.round(fixedRaw(b) * r);
            inverse[kCoefC] = k.round(fixedRaw(c) * r);

            inverse[kCoefTx] = k.fromUnits((u(tx) * u(d) - u(ty) * u(c)) * r);
            // A small determinant can push the inverse out of range: with a = d = 1/256 and tx =
            // 200, tx' would be -51200. The destination is written only after this test, and
            // otherwise the float version takes over.
            if (!k.overflowed()) {
                destination.flags = 0;
                for (int i = 0; i < kCoefficientCount; ++i) destination.setFixed(i, inverse[i]);
                updateMatrixFlags(destination, true);
                return true;
            }
        }
    }
    // The 16.16 form overflowed (a product, the determinant beyond 512.0, or a coefficient of the
    // inverse): invert a float copy instead.
    TransformRecord floatCopy;
    const FloatCoefficients v = floatCoefficientsOf(source);
    setFloatForm(floatCopy, v.v);
    return invertMatrixFloat(floatCopy, destination);
}

bool invertMatrixFloat(const TransformRecord& source, TransformRecord& destination) {
    const FloatCoefficients f = floatCoefficientsOf(source);
    const double a = f.v[kCoefA], b = f.v[kCoefB], c = f.v[kCoefC], d = f.v[kCoefD], tx = f.v[kCoefTx],
                 ty = f.v[kCoefTy];
    // With the sign reversed, its reciprocal fits b, c and tx directly; r is then negated for a, d
    // and ty.
    const float e = toSingle(b * c - a * d);  // -det
    if (e == 0.0f) return false;
    float r = toSingle(1.0 / static_cast<double>(e));
    // An infinite e gives a zero reciprocal, which would make the inverse collapse to zeros, so it
    // is refused like a singular matrix.
    if (r == 0.0f) return false;
    float inverse[kCoefficientCount];
    inverse[kCoefB] = toSingle(b * r);
    inverse[kCoefC] = toSingle(c * r);
    inverse[kCoefTx] = toSingle((tx * d - ty * c) * r);
    r = -r;
    inverse[kCoefA] = toSingle(d * r);
    inverse[kCoefD] = toSingle(a * r);
    inverse[kCoefTy] = toSingle((tx * b - a * ty) * r);
    for (float& v : inverse)
        if (v == 0.0f) v = 0.0f;  // +0, also for a zero source coefficient times a negative r
    setFloatForm(destination, inverse);
    updateMatrixFlags(destination, true);
    return true;
}

// ---- Mapping ----

void transformPoint(const TransformRecord& matrix, Fixed x, Fixed y, FixedPoint& out) {
    if (matrix.isFullForm()) {
        transformPoint3D(matrix, x, y, out);
        return;
    }
    if (matrix.flags & kTransformIdentity) {
        out = {x, y};
        return;
    }
    if (matrix.isFloatForm()) {
        transformPointFloat(matrix, x, y, out);
        return;
    }
    // Sums in 16.16 wrap on overflow; unlike the float and full forms this path neither clamps nor
    // tells the watch.
    const auto m = [&](int i) { return matrix.fixedAt(i); };
    const Fixed mappedX = wrapAdd(wrapAdd(fixedMul(m(kCoefC), y), fixedMul(m(kCoefA), x)), m(kCoefTx));
    const Fixed mappedY = wrapAdd(wrapAdd(fixedMul(m(kCoefD), y), fixedMul(m(kCoefB), x)), m(kCoefTy));
    out = {mappedX, mappedY};
}

void transformPointFloat(const TransformRecord& matrix, Fixed x, Fixed y, FixedPoint& out) {
    const double px = fixedToDouble(x);
    const double py = fixedToDouble(y);
    const auto m = [&](int i) { return matrix.valueAt(i); };
    const double mappedX = m(kCoefA) * px + m(kCoefC) * py + m(kCoefTx);
    const double mappedY = m(kCoefB) * px + m(kCoefD) * py + m(kCoefTy);
    out = {floatFormCoordinate(mappedX), floatFormCoordinate(mappedY)};
}

// Maps a difference between two points, so tx and ty are left out: under a pure translation a
// distance is unchanged.
void transformDistance(const TransformRecord& matrix, Fixed dx, Fixed dy, FixedPoint& out) {
    if (matrix.isFullForm()) {
        transformDistance3D(matrix, dx, dy, out);
        return;
    }
    if (matrix.flags & kTransformIdentity) {
        out = {dx, dy};
        return;
    }
    if (matrix.isFloatForm()) {
        const double px = fixedToDouble(dx);
        const double py = fixedToDouble(dy);
        const auto m = [&](int i) { return static_cast<double>(matrix.floatAt(i)); };
        out = {floatFormCoordinate(m(kCoefA) * px + m(kCoefC) * py),
               floatFormCoordinate(m(kCoefB) * px + m(kCoefD) * py)};
        return;
    }
    const auto m = [&](int i) { return matrix.fixedAt(i); };
    out = {wrapAdd(fixedMul(m(kCoefC), dy), fixedMul(m(kCoefA), dx)),
           wrapAdd(fixedMul(m(kCoefD), dy), fixedMul(m(kCoefB), dx))};
}

void transformPoint3D(const TransformRecord& matrix, Fixed x, Fixed y, FixedPoint& out) {
    // Planar points enter the 4x4 mapping at z = 0; finishFullFormMapping then checks the z that
    // comes out.
    const double point[3] = {fixedToDouble(x), fixedToDouble(y), 0.0};
    double mapped[3];
    mapPoint3D(matrix, point, mapped);
    finishFullFormMapping(mapped, out);
}

void transformDistance3D(const TransformRecord& matrix, Fixed dx, Fixed dy, FixedPoint& out) {
    const double vector[3] = {fixedToDouble(dx), fixedToDouble(dy), 0.0};
    double mapped[3];
    mapVector3D(matrix, vector, mapped);
    finishFullFormMapping(mapped, out);
}

// The other coordinate is taken as 0, so with rotation or skew the answer holds only for a point
// on that axis.
Fixed transformCoordinate(const TransformRecord& matrix, Fixed value, bool vertical) {
    FixedPoint out;
    if (vertical) {
        transformPoint(matrix, 0, value, out);
        return out.y;
    }
    transformPoint(matrix, value, 0, out);
    return out.x;
}

void transformPoints(const TransformRecord& matrix, std::span<FixedPoint> points) {
    for (FixedPoint& p : points) transformPoint(matrix, p.x, p.y, p);
}

void transformRectCorners(const TransformRecord& matrix, const FixedRect& rect, FixedPoint (&out)[4]) {
    // The corners go round the rectangle from (xmin, ymax), so consecutive results are joined by
    // an edge.
    const FixedPoint corners[4] = {{rect.xmin, rect.ymax}, {rect.xmax, rect.ymax}, {rect.xmax, rect.ymin},
                                   {rect.xmin, rect.ymin}};
    for (int k = 0; k < 4; ++k) transformPoint(matrix, corners[k].x, corners[k].y, out[k]);
}

void transformRectBounds(const TransformRecord* matrix, const FixedRect& rect, FixedRect& out) {
    if (!matrix || isIdentityTransform(*matrix)) {
        out = rect;
        return;
    }
    FixedPoint corners[4];
    transformRectCorners(*matrix, rect, corners);
    // Starts empty so the first corner sets all four sides, and stays local so out may be the
    // input rectangle. A quarter turn of the square 0..10 gives x from -10 to 0 and y from 0 to
    // 10.
    FixedRect bounds = emptyFixedRect;
    for (const FixedPoint& p : corners) extendRectToPoint(bounds, p.x, p.y);
    out = bounds;
}

bool transformAlignedRect(const TransformRecord& matrix, const FixedRect& inRect, FixedRect& out) {
    // Succeeds only when the edges stay parallel to the axes, and leaves out unchanged otherwise.
    // The full form is refused outright, even when it is an identity.
    if (matrix.isFullForm()) return false;
    const FixedRect in = inRect;
    if (matrix.flags & kTransformIdentity) {
        out = in;
        return true;
    }
    // For matrices with a = d = 0, where x' = c * y + tx and y' = b * x + ty: the new x edges come
    // from the old y edges, so the two axes trade places before scaling.
    const FixedRect swapped{in.ymin, in.xmin, in.ymax, in.xmax};
    FixedRect mapped;
    if (matrix.isFloatForm()) {
        // Tests the bits without the sign, so -0 counts as zero and the cached flags are not
        // needed.
        const auto isZero = [&](int i) { return (matrix.coefficients[i] & kFloatMagnitudeBits) == 0; };
        double sx, sy;
        if (isZero(kCoefB) && isZero(kCoefC)) {
            sx = matrix.floatAt(kCoefA);
            sy = matrix.floatAt(kCoefD);
            mapped = in;
        } else if (isZero(kCoefA) && isZero(kCoefD)) {
            sx = matrix.floatAt(kCoefC);
            sy = matrix.floatAt(kCoefB);
            mapped = swapped;
        } else {
            return false;
        }
        const double tx = matrix.floatAt(kCoefTx);
        const double ty = matrix.floatAt(kCoefTy);
        const double edges[4] = {fixedToDouble(mapped.xmin) * sx + tx, fixedToDouble(mapped.ymin) * sy + ty,
                                 fixedToDouble(mapped.xmax) * sx + tx, fixedToDouble(mapped.ymax) * sy + ty};
        // An edge beyond 31000 is refused here, where transformPointFloat would clamp it and note
        // an overflow.
        for (double e : edges)
            if (beyond(e, kFloatMappingLimit)) return false;
        mapped = {doubleToFixed(edges[0]), doubleToFixed(edges[1]), doubleToFixed(edges[2]), doubleToFixed(edges[3])};
    } else {
        const auto m = [&](int i) { return matrix.fixedAt(i); };
        Fixed sx, sy;
        if (m(kCoefB) == 0 && m(kCoefC) == 0) {
            sx = m(kCoefA);
            sy = m(kCoefD);
            mapped = in;
        } else if (m(kCoefA) == 0 && m(kCoefD) == 0) {
            sx = m(kCoefC);
            sy = m(kCoefB);
            mapped = swapped;
        } else {
            return false;
        }
        mapped = {wrapAdd(fixedMul(mapped.xmin, sx), m(kCoefTx)), wrapAdd(fixedMul(mapped.ymin, sy), m(kCoefTy)),
                  wrapAdd(fixedMul(mapped.xmax, sx), m(kCoefTx)), wrapAdd(fixedMul(mapped.ymax, sy), m(kCoefTy))};
    }
    // A negative factor reverses an axis: the edges 0 and 4 scaled by -1 arrive as 0 and -4 and
    // are exchanged, so the result keeps min at or below max.
    if (mapped.xmax < mapped.xmin) std::swap(mapped.xmin, mapped.xmax);
    if (mapped.ymin > mapped.ymax) std::swap(mapped.ymin, mapped.ymax);
    out = mapped;
    return true;
}
