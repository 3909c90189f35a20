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
// never reaches the caller. Float-form mappings clamp to +-31000 units and set the overflow flag
// (takeTransformOverflow); full-form mappings clamp to +-1000 units and record error 12060
// (takeTransformError), raising it only while setTransformErrorRaising is on. Fixed-form
// mappings detect nothing: fixedMul's rules apply and the sums wrap in 32 bits.
//
// The library allocates nothing. Before any other call, initIdentityMatrices fills the two
// identity templates (the Xform class registration does it at start-up).
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "runtime/core/fixed.h"

// Flags of the short form.
inline constexpr uint16_t kTransformNonZeroA = 0x0010;
inline constexpr uint16_t kTransformNonZeroB = 0x0020;
inline constexpr uint16_t kTransformNonZeroC = 0x0040;
inline constexpr uint16_t kTransformNonZeroD = 0x0080;
inline constexpr uint16_t kTransformNonZeroTx = 0x0100;
inline constexpr uint16_t kTransformNonZeroTy = 0x0200;
inline constexpr uint16_t kTransformIdentity = 0x0400;
inline constexpr uint16_t kTransformFloat = 0x0800;

// The mask word of the full form: bit 4*row + col for every non-zero element, the marker and
// the identity bit.
inline constexpr uint32_t kFullFormMarker = 0x20000000;
inline constexpr uint32_t kFullFormIdentity = 0x40000000;
inline constexpr uint32_t kFullIdentityMaskWord = 0x60008421;

inline constexpr int32_t kShortTransformSize = 28;
inline constexpr int32_t kFullTransformSize = 132;

enum TransformCoefficient : int { kCoefA = 0, kCoefB, kCoefC, kCoefD, kCoefTx, kCoefTy, kCoefficientCount };

struct TransformRecord {
    uint16_t flags;          // short form: classification bits; full form: low half of the mask word
    uint16_t kind;           // 0 in the short form; high half of the mask word in the full form
    uint32_t coefficients[kCoefficientCount];  // a, b, c, d, tx, ty (short form)
    uint8_t fullFormTail[kFullTransformSize - kShortTransformSize];

    bool isFullForm() const { return kind != 0; }
    bool isFloatForm() const { return (flags & kTransformFloat) != 0; }

    Fixed fixedAt(int i) const { return static_cast<Fixed>(coefficients[i]); }
    float floatAt(int i) const { return std::bit_cast<float>(coefficients[i]); }
    // The coefficient as a double in units, whichever form.
    double valueAt(int i) const {
        return isFloatForm() ? static_cast<double>(floatAt(i)) : fixedToDouble(fixedAt(i));
    }
    void setFixed(int i, Fixed v) { coefficients[i] = static_cast<uint32_t>(v); }
    void setFloat(int i, float v) { coefficients[i] = std::bit_cast<uint32_t>(v); }

    // Full form: the mask word and element [row][col] at byte offset 4 + 8 * (4 * row + col).
    uint32_t maskWord() const { return flags | (static_cast<uint32_t>(kind) << 16); }
    void setMaskWord(uint32_t mask) {
        flags = static_cast<uint16_t>(mask);
        kind = static_cast<uint16_t>(mask >> 16);
    }
    double element(int row, int col) const {
        double v;
        std::memcpy(&v, bytes() + 4 + 8 * (4 * row + col), sizeof v);
        return v;
    }
    void setElement(int row, int col, double v) { std::memcpy(bytes() + 4 + 8 * (4 * row + col), &v, sizeof v); }

private:
    const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(this); }
    uint8_t* bytes() { return reinterpret_cast<uint8_t*>(this); }
};
static_assert(sizeof(TransformRecord) == kFullTransformSize);
static_assert(offsetof(TransformRecord, coefficients) == 4);

// The short form in object fields and serializer buffers (host byte order, no alignment).
// Writing a full-form record stores its float short-form reduction.
void readShortTransform(const uint8_t* bytes, TransformRecord& out);
void writeShortTransform(const TransformRecord& record, uint8_t* bytes);

// ---- Library state ----

// The fixed identity (flags 0x0490) and the float identity (flags 0x0C90); zero until
// initIdentityMatrices runs.
extern TransformRecord identityMatrix;
extern TransformRecord identityMatrixFloat;
void initIdentityMatrices();

// The float-form overflow flag and the full-form error (0 or 12060), each read and cleared.
bool takeTransformOverflow();
uint16_t takeTransformError();
// While on, the full-form mappings also raise 12060. Answers the previous setting.
bool setTransformErrorRaising(bool on);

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
