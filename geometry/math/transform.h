// Transform records and the affine library on them.
//
// Points are row vectors multiplied on the left, as in PostScript: with the coefficients a, b, c,
// d, tx, ty a point maps as x' = a*x + c*y + tx, y' = b*x + d*y + ty, and the product m x t maps
// a point first through m, then through t.
//
// One record type holds both forms. The short form (the first 28 bytes: flags, kind 0, six
// 32-bit coefficients that are Fixed, or IEEE single floats when kTransformFloat is set) is what
// objects store in their '+' fields and what the serializer writes; readShortTransform and
// writeShortTransform move it between a record and those bytes. The full form (132 bytes,
// only in memory) is the 3-D transform's: a 32-bit mask word overlaying flags and kind (so its
// kind word is never 0) followed by a 4x4 matrix of doubles; its operations are matrix3d.h.
//
// Classification. A fixed-form record carries exactly the non-zero bits of its coefficients plus
// kTransformIdentity when it is the identity. A float-form record carries kTransformFloat and,
// once classified with normalising on, the non-zero bits; it never computes the identity bit.
// Classifying with normalising on turns a float record back into the fixed form as soon as all
// six coefficients are exact 16.16 values, so the float paths serve only matrices that need them.
//
// Overflow. Fixed products and inverses that leave 16.16 are redone in the float form; this
// never reaches the caller. Float-form mappings clamp to +-31000 units and full-form mappings to
// +-1000 units (error 12060); a caller that wants to know holds a TransformWatch across the
// mappings. Fixed-form mappings detect nothing: fixedMul's rules apply and the sums wrap in 32
// bits.
//
// The library allocates nothing.
#pragma once
#include <cstdint>
#include <span>

#include "geometry/math/transformrecord.h"

// The short form in object fields and serializer buffers (host byte order, no alignment).
// Writing a full-form record stores its float short-form reduction.
void readShortTransform(const uint8_t* bytes, TransformRecord& out);
void writeShortTransform(const TransformRecord& record, uint8_t* bytes);

// ---- Library state ----

// The fixed identity (flags 0x0490) and the float identity (flags 0x0C90).
inline constexpr TransformRecord identityMatrix{
    kTransformIdentity | kTransformNonZeroA | kTransformNonZeroD, 0, {fixedRaw(kFixedOne), 0, 0, fixedRaw(kFixedOne), 0, 0}, {}};
inline constexpr TransformRecord identityMatrixFloat{
    kTransformFloat | kTransformIdentity | kTransformNonZeroA | kTransformNonZeroD,
    0,
    {std::bit_cast<uint32_t>(1.0f), 0, 0, std::bit_cast<uint32_t>(1.0f), 0, 0},
    {}};
// Kept for the start-up sequence: the identities above are constants.
void initIdentityMatrices();

// Watches the mappings made while it lives: whether a float-form mapping clamped a coordinate,
// and error 12060 when a full-form mapping clamped or fell behind the eye. With raise set, that
// error is raised at once as well. Watches nest: what an inner watch saw also reaches the watch
// around it when the inner one ends. Without a watch nothing is recorded.
class TransformWatch {
public:
    explicit TransformWatch(bool raise = false);
    ~TransformWatch();
    TransformWatch(const TransformWatch&) = delete;
    TransformWatch& operator=(const TransformWatch&) = delete;

    bool overflowed() const { return overflowed_; }
    uint16_t error() const { return error_; }

    // Called by the mappings.
    static void noteOverflow();
    static void noteFullFormError();

private:
    TransformWatch* outer_;
    bool raise_;
    bool overflowed_ = false;
    uint16_t error_ = 0;
};

// ---- Classification and conversion ----

void updateMatrixFlags(TransformRecord& record, bool normalise);
// A float-form record becomes fixed when every coefficient is an exact 16.16 value (or always,
// rounding, with force). False, unchanged, for an inexact float record and for the full form.
bool convertMatrixToFixed(TransformRecord& record, bool force);
bool isIdentityTransform(const TransformRecord& record);
// Leaves x and y of every point with z = 0 unchanged.
bool isTransformIdentity2D(const TransformRecord& record);
// Does not scale (nor skew nor rotate).
bool isUnitScaleTransform(const TransformRecord& record);
bool isTranslationOnly(const TransformRecord& record);
// Short forms: equal flags and coefficients (floats compared as floats, so +0 equals -0). A
// full-form operand compares both as full forms within 1e-14.
bool equalMatrix(const TransformRecord& a, const TransformRecord& b);
bool equalMatrixFull(const TransformRecord& a, const TransformRecord& b);
// Copies the full form whole, the short form's 28 bytes only.
void copyTransformRecord(const TransformRecord& source, TransformRecord& destination);
// The full form of a record (the 4x4 identity with a, b, c, d, tx, ty placed).
void widenTransform(const TransformRecord& source, TransformRecord& destination);
TransformRecord& toFullTransform(TransformRecord& record);
// The short form of a record; a full one is divided by its [3][3] and reduced to the float form.
void toShortTransform(const TransformRecord& source, TransformRecord& out);

// ---- Construction (each classified with normalising on) ----

void makeTranslateMatrix(TransformRecord& out, Fixed tx, Fixed ty);
void makeScaleMatrix(TransformRecord& out, Fixed sx, Fixed sy);
void makeScaleMatrixFloat(TransformRecord& out, float sx, float sy);
// Counter-clockwise by angle degrees.
void makeRotateMatrix(TransformRecord& out, Fixed angle);
void makeSkewMatrix(TransformRecord& out, Fixed c, Fixed b);
// Turns the direction from (x0, y0) to (x1, y1) onto the positive y axis (the identity when the
// points coincide).
void makeVectorRotateMatrix(TransformRecord& out, Fixed x0, Fixed y0, Fixed x1, Fixed y1);
// The scaling that makes corner handle (0..3, in transformRectCorners order) of rect, shown
// through view (null: the identity), follow the drag matrix, about the opposite corner. An axis
// of zero extent keeps the factor 1.0 (with proportional, the other axis's factor); a view that
// cannot be inverted gives the identity.
void makeHandleScaleMatrix(const FixedRect& rect, const TransformRecord* view, int16_t handle, bool proportional,
                           const TransformRecord& drag, TransformRecord& out);

// ---- Products and inverses ----

// t = m x t.
void concatMatrix(const TransformRecord& m, TransformRecord& t);
void concatMatrixFloat(const TransformRecord& m, TransformRecord& t);
void concatIntoFullMatrix(const TransformRecord& m, TransformRecord& t);
void concatFullMatrixIntoShort(const TransformRecord& m, TransformRecord& t);
// destination = the inverse; false for a singular source (destination keeps its contents but
// for its kind word, which is 0 after every call).
bool invertMatrix(const TransformRecord& source, TransformRecord& destination);
bool invertMatrixFloat(const TransformRecord& source, TransformRecord& destination);

// ---- Mapping ----

void transformPoint(const TransformRecord& matrix, Fixed x, Fixed y, FixedPoint& out);
void transformPointFloat(const TransformRecord& matrix, Fixed x, Fixed y, FixedPoint& out);
// As transformPoint without the translation.
void transformDistance(const TransformRecord& matrix, Fixed dx, Fixed dy, FixedPoint& out);
void transformPoint3D(const TransformRecord& matrix, Fixed x, Fixed y, FixedPoint& out);
void transformDistance3D(const TransformRecord& matrix, Fixed dx, Fixed dy, FixedPoint& out);
// vertical: y of the mapped point (0, value); else x of the mapped point (value, 0).
Fixed transformCoordinate(const TransformRecord& matrix, Fixed value, bool vertical);
// Each point mapped in place.
void transformPoints(const TransformRecord& matrix, std::span<FixedPoint> points);
// Corners (xmin, ymax), (xmax, ymax), (xmax, ymin), (xmin, ymin), each mapped.
void transformRectCorners(const TransformRecord& matrix, const FixedRect& rect, FixedPoint (&out)[4]);
// Bounds of the mapped corners; a null or identity matrix copies the rectangle.
void transformRectBounds(const TransformRecord* matrix, const FixedRect& rect, FixedRect& out);
// Maps the rectangle when the short-form matrix keeps it axis-aligned; false otherwise (and for
// a float mapping beyond +-31000 units, and for a full-form matrix).
bool transformAlignedRect(const TransformRecord& matrix, const FixedRect& in, FixedRect& out);
