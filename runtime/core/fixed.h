// 16.16 fixed-point arithmetic and the numeric conversions built on it.
//
// Fixed is a signed 32-bit value / 65536. Callers depend on the exact rounding of each operation
// and on the exact overflow results, so every function states both:
//  - fixedMul rounds toward minus infinity and reports overflow through a global flag;
//  - the divisions (fixedDiv, wideDiv, mulDiv) answer kFixedPositiveOverflow or
//    kFixedNegativeOverflow on division by zero or a quotient that does not fit 32 bits. The
//    negative marker is 0x08000000, not 0x80000000: callers test for exactly these two values.
// Only addFixed3 and fixedMulChecked raise; everything else saturates or wraps
// as documented and never overflows a signed type.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/core/types.h"

inline constexpr Fixed kFixedPositiveOverflow = fixedFromRaw(0x7FFFFFFF);
inline constexpr Fixed kFixedNegativeOverflow = fixedFromRaw(0x08000000);

inline constexpr Fixed kFixedHalf = fixedFromRaw(0x8000);
inline constexpr Fixed kDegrees90 = fixedFromRaw(0x5A0000);
inline constexpr Fixed kDegrees180 = fixedFromRaw(0xB40000);
inline constexpr Fixed kDegrees270 = fixedFromRaw(0x10E0000);

// A 64-bit value limited to the 32-bit range.
constexpr int32_t saturate32(int64_t v) {
    return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v));
}
inline constexpr Fixed kDegrees360 = fixedFromRaw(0x1680000);

// FixedPoint and FixedRect are in runtime/core/types.h.

// ---- Conversions between integers and Fixed ----
//
// The raw 32 bits are fixedRaw and fixedFromRaw (runtime/core/types.h). Sums of Fixed values that
// may leave 32 bits are kept as "wide" 16.16 values in an int64_t; the wide conversions below
// round those the same ways.

// The smallest step, one 65536th.
inline constexpr Fixed kFixedEpsilon = fixedFromRaw(1);

// Halving and doubling by powers of two on the raw bits: the right shift rounds toward minus
// infinity (unlike `/ 2`, which truncates), the left shift wraps.
constexpr Fixed fixedShiftRight(Fixed v, int bits) { return fixedFromRaw(fixedRaw(v) >> bits); }
constexpr Fixed fixedShiftLeft(Fixed v, int bits) {
    return fixedFromRaw(static_cast<int32_t>(static_cast<uint32_t>(fixedRaw(v)) << bits));
}

// The smaller and the larger of two values, answered by value. std::min and std::max answer a
// reference to one operand, and for a class such as Fixed GCC keeps both operands in memory to
// pick an address; on int32_t it picked the value in a register.
constexpr Fixed fixedMin(Fixed a, Fixed b) { return b < a ? b : a; }
constexpr Fixed fixedMax(Fixed a, Fixed b) { return a < b ? b : a; }

// The integer n as 16.16, wrapping: the low 16 bits of n become the integer part.
constexpr Fixed fixedFromInt(int32_t n) { return fixedFromRaw(static_cast<int32_t>(static_cast<uint32_t>(n) << 16)); }

// The integer n as a wide 16.16 value (exact for |n| below 2^47).
constexpr int64_t wideFromInt(int64_t n) { return n * 65536; }

// A wide 16.16 value to an integer: toward minus infinity, toward plus infinity, to the nearest
// with halves up (toward plus infinity), to the nearest with halves away from zero.
constexpr int64_t wideFloorToInt(int64_t v) { return v >> 16; }
constexpr int64_t wideCeilToInt(int64_t v) { return -((-v) >> 16); }
constexpr int64_t wideRoundHalfUpToInt(int64_t v) { return (v + 0x8000) >> 16; }
constexpr int64_t wideRoundToInt(int64_t v) { return v >= 0 ? (v + 0x8000) >> 16 : -((-v + 0x8000) >> 16); }

// The same for a Fixed, as 32 bits (every result fits). fixedRound and fixedTruncate below answer
// 16 bits instead.
constexpr int32_t fixedFloorToInt(Fixed v) { return fixedRaw(v) >> 16; }
constexpr int32_t fixedCeilToInt(Fixed v) { return static_cast<int32_t>(wideCeilToInt(fixedRaw(v))); }
constexpr int32_t fixedRoundHalfUpToInt(Fixed v) { return static_cast<int32_t>(wideRoundHalfUpToInt(fixedRaw(v))); }
constexpr int32_t fixedRoundToInt(Fixed v) { return static_cast<int32_t>(wideRoundToInt(fixedRaw(v))); }
constexpr int32_t fixedTruncateToInt(Fixed v) { return fixedRaw(v) / 65536; }

// The floating-point forms used by views: a rectangle is {left, top, right, bottom} and maps
// field by field onto FixedRect's {xmin, ymin, xmax, ymax}.
struct DoublePoint {
    double x;
    double y;
};

struct DoubleRect {
    double left;
    double top;
    double right;
    double bottom;
};

// A signed 64-bit value kept as two words, the high word first.
struct WideValue {
    int32_t hi;
    uint32_t lo;

    static constexpr WideValue fromInt64(int64_t value) {
        const auto bits = static_cast<uint64_t>(value);
        return {static_cast<int32_t>(static_cast<uint32_t>(bits >> 32)),
                static_cast<uint32_t>(bits)};
    }
    constexpr int64_t toInt64() const {
        return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(hi)) << 32) | lo);
    }
};

// ---- Arithmetic ----

// a * b / 65536 rounded toward minus infinity, for wide values whose product fits 64 bits.
constexpr int64_t wideFixedMul(int64_t a, int64_t b) { return (a * b) >> 16; }

// The branching products and quotients work on the raw words and make the Fixed once at the end.
// GCC guesses which branches are rare from what a function answers, and only when it answers a
// scalar: with its answers written as Fixed, fixedMul's shortcuts became the laid-out common path
// and the product the rare one.
namespace fixeddetail {

inline int32_t mulBits(int32_t a, int32_t b) {
    if (a == 0 || b == 0) return 0;
    if (a == fixedRaw(kFixedOne)) return b;
    if (b == fixedRaw(kFixedOne)) return a;
    const int64_t product = static_cast<int64_t>(a) * b;
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(product) >> 16));
}

inline int32_t divBits(int32_t a, int32_t b) {
    const bool sameSign = (a < 0) == (b < 0);
    if (b == 0) return sameSign ? fixedRaw(kFixedPositiveOverflow) : fixedRaw(kFixedNegativeOverflow);
    const int64_t quotient = (static_cast<int64_t>(a) * 65536) / b;
    if (quotient > INT32_MAX || quotient < INT32_MIN)
        return sameSign ? fixedRaw(kFixedPositiveOverflow) : fixedRaw(kFixedNegativeOverflow);
    return static_cast<int32_t>(quotient);
}

}  // namespace fixeddetail

// a * b / 65536 rounded toward minus infinity: bits 16 to 47 of the exact 64-bit product.
// Either operand 0 gives 0 and either operand 1.0 gives the other one.
inline Fixed fixedMul(Fixed a, Fixed b) { return fixedFromRaw(fixeddetail::mulBits(fixedRaw(a), fixedRaw(b))); }

// True when fixedMul(a, b) lost bits: the exact product does not fit 48 signed bits (never for
// the 0 and 1.0 shortcuts).
inline bool fixedMulOverflows(Fixed a, Fixed b) {
    if (a == 0 || b == 0 || a == kFixedOne || b == kFixedOne) return false;
    const int64_t top = (static_cast<int64_t>(fixedRaw(a)) * fixedRaw(b)) >> 47;  // 0 or -1 exactly when it fits
    return top != 0 && top != -1;
}

// fixedMul that raises code 0, value 0 when the product overflows. With no failure frame it
// answers the same bits as fixedMul.
Fixed fixedMulChecked(Fixed a, Fixed b);

// (a * 65536) / b truncated toward zero. Division by zero or a quotient outside 32 bits gives
// kFixedPositiveOverflow when a and b have the same sign (b = 0 counts as non-negative) and
// kFixedNegativeOverflow when they differ.
inline Fixed fixedDiv(Fixed a, Fixed b) { return fixedFromRaw(fixeddetail::divBits(fixedRaw(a), fixedRaw(b))); }

// a * b / c, truncated, through wideMul and wideDiv (same overflow results as wideDiv).
int32_t mulDiv(int32_t a, int32_t b, int32_t c);

// a * num / den for a 16.16 value, through mulDiv (geometry's fixedMulDiv saturates instead).
inline Fixed fixedScale(Fixed a, int32_t num, int32_t den) { return fixedFromRaw(mulDiv(fixedRaw(a), num, den)); }

// a + b + c. Raises -108 when the integer part (high word) of the exact sum leaves
// -32767..32767; with no failure frame it then answers the exact sum clamped to 32 bits.
Fixed addFixed3(Fixed a, Fixed b, Fixed c);

// a * b / 65536 rounded to the nearest integer, halves away from zero, as 16 bits.
int16_t multiplyFixedByShort(Fixed a, int16_t b);

// 32-bit product of the low 16 bits of a and b taken as signed, resp. unsigned.
int32_t multiplyShorts(int32_t a, int32_t b);
uint32_t multiplyUShorts(uint32_t a, uint32_t b);

// a times the low 16 bits of b taken as unsigned, wrapping in 32 bits.
int32_t multiplyByUShort(int32_t a, uint32_t b);

// (a * b) / c truncated. A zero divisor gives INT32_MAX for a positive product, INT32_MIN for a
// negative one and 0 for a zero product.
int32_t mulDivShort(int16_t a, int16_t b, int16_t c);

// (2ab / c + 1) >> 1, that is a * b / c rounded, as 16 bits. A zero divisor gives INT16_MAX for a
// positive product, INT16_MIN for a negative one and 0 for a zero product.
int16_t mulDivShortRounded(int16_t a, int16_t b, int16_t c);

// Square of the low 16 bits of a taken as signed.
int32_t squareShort(int32_t a);

// ---- Wide values ----

void wideMul(int32_t a, int32_t b, WideValue& out);

// Signed 64-by-32 quotient truncated toward zero. Division by zero or a quotient outside 32 bits
// gives kFixedPositiveOverflow when the high word and the divisor have the same sign (0 counts as
// non-negative) and kFixedNegativeOverflow when they differ.
int32_t wideDiv(const WideValue& wide, int32_t divisor);

// out = a + b (wrapping in 64 bits); answers out's high word.
int32_t addWide(const WideValue& a, const WideValue& b, WideValue& out);

// out = value * 65536.
void fixedToWide(Fixed value, WideValue& out);

// out = value, sign-extended.
void longToWide(int32_t value, WideValue& out);

// The middle 32 bits of a wide value, rounded half up on bit 15 of the low word (wrapping).
Fixed wideToFixed(const WideValue& wide);

// ---- Rounding and conversion ----

// Nearest integer, halves away from zero, as 16 bits. 32767.5 and above give 32767.
int16_t fixedRound(Fixed a);

// Nearest whole value, halves away from zero, still Fixed. 32767.5 and above give 0x7FFF0000.
Fixed fixedRoundWhole(Fixed a);

// Integer part toward zero, as 16 bits.
int16_t fixedTruncate(Fixed a);

// The value with its fraction cleared toward zero.
Fixed fixedIntPart(Fixed a);

double fixedToDouble(Fixed a);

// x * 65536 + 0.5 (- 0.5 for negative x), truncated toward zero. Results beyond 32 bits
// saturate to 0x7FFFFFFF resp. 0x80000001 (symmetric); NaN gives 0.
inline constexpr Fixed kFixedNegativeSaturation = fixedFromRaw(INT32_MIN + 1);

// A sum or difference of Fixed values computed in 64 bits, limited to the same symmetric range, so
// that the result can always be negated.
constexpr Fixed saturateFixed(int64_t v) {
    return v > INT32_MAX ? fixedFromRaw(INT32_MAX)
                         : (v < fixedRaw(kFixedNegativeSaturation) ? kFixedNegativeSaturation : fixedFromRaw(static_cast<int32_t>(v)));
}
Fixed doubleToFixed(double x);

// The same for a single-precision value (-0.0 counts as non-negative).
Fixed floatToFixed(float x);

// floor(x + 0.5).
double roundToNearest(double x);

// ---- Roots, lengths and trigonometry ----

// sqrt(a * a + b * b) truncated; 0x7FFF when the sum is at least 32767 * 32767.
int16_t shortHypot(int16_t a, int16_t b);

// Truncated square root of |value|; 0x7FFF when |value| exceeds 0x3FFF0000.
int16_t intSqrt(int32_t value);

// Length of the vector (x, y): both magnitudes are halved together until neither exceeds 23168,
// shortHypot is taken and shifted back up. Lengths beyond 32 bits give INT32_MAX.
Fixed fixedHypot(Fixed x, Fixed y);

// out = (x, y) moved by distance along the direction (dx, dy); a zero direction leaves the
// point where it is. Sums wrap in 32 bits.
void movePointAlongVector(Fixed dx, Fixed dy, Fixed distance, Fixed x, Fixed y, FixedPoint& out);
// The same move for a caller that already holds length = fixedHypot(dx, dy).
void movePointAlongVectorOfLength(Fixed dx, Fixed dy, Fixed length, Fixed distance, Fixed x, Fixed y,
                                  FixedPoint& out);

// Distance of (px, py) from the line through (x0, y0) and (x1, y1). lengthCache, when given,
// holds the line's (scaled) length: a positive value is used as it is, otherwise the computed
// length is stored into it. Distances beyond 32 bits give INT32_MAX.
Fixed distanceToLine(Fixed x0, Fixed y0, Fixed x1, Fixed y1, Fixed px, Fixed py,
                     int32_t* lengthCache);

// Sine and cosine of an angle in degrees, through the quarter-wave table.
Fixed fixedSin(Fixed degrees);
Fixed fixedCos(Fixed degrees);

// tan(degrees) in floating point, converted as doubleToFixed does (so 90 degrees saturates).
Fixed fixedTan(Fixed degrees);

// Angle in degrees (-90 to 90) of a sine; the input is clamped to -1.0..1.0.
Fixed fixedArcSin(Fixed sine);

// 90 degrees minus fixedArcSin.
Fixed fixedArcCos(Fixed cosine);

// Angle in sixteenths of a degree (0 to 1440) of a sine given times 4096.
int16_t sineToAngle(int16_t sine);

// ---- Conversions for views ----

void fixedPointToDoubles(FixedPoint point, DoublePoint& out);
void fixedPairToDoubles(Fixed a, Fixed b, double& outA, double& outB);
void fixedRectToDoubles(const FixedRect& rect, DoubleRect& out);

// Each value goes through single precision and floatToFixed; true when both inputs lie in
// -32767.0..32768.0.
bool doublesToFixedPoint(double x, double y, FixedPoint& out);
bool doublesToFixedPair(double a, double b, Fixed& outA, Fixed& outB);

// The same for a rectangle; true when at least one of its two corners lies in that range.
bool doubleRectToFixed(const DoubleRect& rect, FixedRect& out);

// out = the larger left and top and the smaller right and bottom; ties take b's.
void intersectDoubleRects(const DoubleRect& a, const DoubleRect& b, DoubleRect& out);
