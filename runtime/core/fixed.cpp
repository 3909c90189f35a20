/*
 * Computes on 16.16 fixed-point numbers, mostly by widening operands to 64 bits and narrowing the
 * result by a set rule: wrap, saturate or answer an overflow marker. Lengths are found by halving
 * the operands until the 16-bit shortHypot can take them and shifting its answer back up. Sine and
 * arcsine read one quarter-wave table in opposite directions, interpolating between whole degrees.
 * Nothing is kept between calls here except the length cache that a caller of distanceToLine may
 * pass in.
 */
#include "runtime/core/fixed.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>

#include "runtime/core/failure.h"

namespace {

// round(sin(i degrees) * 65536) for i = 0..90, the last entry capped at 65535.
constexpr uint16_t kQuarterSine[91] = {
    0,     1144,  2287,  3430,  4572,  5712,  6850,  7987,  9121,  10252,
    11380, 12505, 13626, 14742, 15855, 16962, 18064, 19161, 20252, 21336,
    22415, 23486, 24550, 25607, 26656, 27697, 28729, 29753, 30767, 31772,
    32768, 33754, 34729, 35693, 36647, 37590, 38521, 39441, 40348, 41243,
    42126, 42995, 43852, 44695, 45525, 46341, 47143, 47930, 48703, 49461,
    50203, 50931, 51643, 52339, 53020, 53684, 54332, 54963, 55578, 56175,
    56756, 57319, 57865, 58393, 58903, 59396, 59870, 60326, 60764, 61183,
    61584, 61966, 62328, 62672, 62997, 63303, 63589, 63856, 64104, 64332,
    64540, 64729, 64898, 65048, 65177, 65287, 65376, 65446, 65496, 65526,
    65535,
};

// round(sin(i degrees) * 4096) for i = 0..90.
constexpr int16_t kCoarseSine[91] = {
    0,    71,   143,  214,  286,  357,  428,  499,  570,  641,
    711,  782,  852,  921,  991,  1060, 1129, 1198, 1266, 1334,
    1401, 1468, 1534, 1600, 1666, 1731, 1796, 1860, 1923, 1986,
    2048, 2110, 2171, 2231, 2290, 2349, 2408, 2465, 2522, 2578,
    2633, 2687, 2741, 2793, 2845, 2896, 2946, 2996, 3044, 3091,
    3138, 3183, 3228, 3271, 3314, 3355, 3396, 3435, 3474, 3511,
    3547, 3582, 3617, 3650, 3681, 3712, 3742, 3770, 3798, 3824,
    3849, 3873, 3896, 3917, 3937, 3956, 3974, 3991, 4006, 4021,
    4034, 4046, 4056, 4065, 4074, 4080, 4086, 4090, 4094, 4095,
    4096,
};

template <typename T, size_t N>
constexpr bool isAscending(const T (&table)[N]) {
    for (size_t i = 1; i < N; ++i)
        if (table[i] <= table[i - 1]) return false;
    return true;
}
// The interpolation and the binary searches below rely on strictly rising tables.
static_assert(isAscending(kQuarterSine) && kQuarterSine[30] == 0x8000 && kQuarterSine[90] == 65535);
static_assert(isAscending(kCoarseSine) && kCoarseSine[30] == 2048 && kCoarseSine[90] == 4096);

int64_t magnitude(int64_t value) { return value < 0 ? -value : value; }

// Exact floor of the square root of n (n below 2^62).
uint32_t floorSqrt(uint64_t n) {
    // The double estimate can land on either side of the true root for large n, so the two loops
    // settle it with exact integer squares.
    auto root = static_cast<uint64_t>(std::sqrt(static_cast<double>(n)));
    while (root * root > n) --root;
    while ((root + 1) * (root + 1) <= n) ++root;
    return static_cast<uint32_t>(root);
}

// Binary search of a rising table for value, which lies between table[0] and table[90]. Answers
// true with lo the degree on an exact hit; otherwise table[lo] < value < table[hi], hi = lo + 1.
template <typename Table>
bool searchSineTable(const Table& table, int32_t value, int& lo, int& hi) {
    lo = 0;
    // hi starts one past the last entry but is never read there, as probe stays at 90 or below.
    // Entry 0 is not probed either: a value equal to it comes back false with lo = 0, and
    // interpolation then adds nothing.
    hi = 91;
    while (lo + 1 < hi) {
        const int probe = (lo + hi) / 2;
        if (table[probe] == value) {
            lo = probe;
            return true;
        }
        if (table[probe] < value)
            lo = probe;
        else
            hi = probe;
    }
    return false;
}

// Sine of an angle in degrees; the angle is 64-bit so that fixedCos can add 90 degrees to any
// Fixed angle.
Fixed sineOfAngle(int64_t angle) {
    constexpr int64_t k90 = fixedRaw(kDegrees90), k180 = fixedRaw(kDegrees180), k270 = fixedRaw(kDegrees270),
                      k360 = fixedRaw(kDegrees360);
    constexpr int64_t kLastBelow360 = k360 - 1;
    // A C++ remainder takes the sign of the dividend, so negative angles are counted down from the
    // last step below 360: -90 degrees becomes 270.
    if (angle < 0)
        angle = kLastBelow360 - ((kLastBelow360 - angle) % k360);
    else if (angle > kLastBelow360)
        angle %= k360;

    bool negate = false;
    // Fold the angle into 0..90 degrees, turning the sign from 180 up. Only exactly 90 and 270
    // fold to 90, so the fraction is 0 there.
    if (angle < k90) {
    } else if (angle < k180) {
        angle = k180 - angle;
    } else if (angle < k270) {
        angle -= k180;
        negate = true;
    } else {
        angle = k360 - angle;
        negate = true;
    }

    const auto degree = static_cast<int>(wideFloorToInt(angle));
    const auto fraction = static_cast<uint32_t>(angle & 0xFFFF);
    int32_t sine;
    // 90 degrees needs its own branch: there is no entry 91 to interpolate towards, and the capped
    // last entry would give 65535 instead of 1.0.
    if (degree == 90) {
        sine = fixedRaw(kFixedOne);
    } else {
        const uint32_t step = kQuarterSine[degree + 1] - kQuarterSine[degree];
        sine = kQuarterSine[degree] + static_cast<int32_t>((fraction * step) >> 16);
    }
    return fixedFromRaw(negate ? -sine : sine);
}

}  // namespace

// ---- Arithmetic ----

Fixed fixedMulChecked(Fixed a, Fixed b) {
    const Fixed product = fixedMul(a, b);
    if (fixedMulOverflows(a, b)) raiseError(0, 0);
    return product;
}

int32_t mulDiv(int32_t a, int32_t b, int32_t c) {
    WideValue product;
    wideMul(a, b, product);
    return wideDiv(product, c);
}

Fixed addFixed3(Fixed a, Fixed b, Fixed c) {
    const int64_t sum = static_cast<int64_t>(fixedRaw(a)) + fixedRaw(b) + fixedRaw(c);
    // The floor makes the limits uneven: -32767.5 has the integer part -32768 and raises, while
    // 32767.5 has 32767 and passes.
    const int64_t integerPart = wideFloorToInt(sum);
    if (integerPart < -32767 || integerPart > 32767) {
        raiseError(kErrOutOfMemory, 0);
        return fixedFromRaw(saturate32(sum));
    }
    return fixedFromRaw(static_cast<int32_t>(sum));
}

int16_t multiplyFixedByShort(Fixed a, int16_t b) {
    if (a == 0) return 0;
    // A rounded result beyond 16 bits keeps its low 16: 1.5 times 3 gives 5, but 300.0 times 200
    // gives 60000, answered as -5536.
    return static_cast<int16_t>(wideRoundToInt(static_cast<int64_t>(fixedRaw(a)) * b));
}

int32_t multiplyShorts(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<int16_t>(a)) * static_cast<int16_t>(b);
}

uint32_t multiplyUShorts(uint32_t a, uint32_t b) {
    // The 32-bit cast is needed because two uint16_t operands would be promoted to signed int,
    // which 65535 * 65535 overflows.
    return static_cast<uint32_t>(static_cast<uint16_t>(a)) * static_cast<uint16_t>(b);
}

int32_t multiplyByUShort(int32_t a, uint32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint16_t>(b));
}

int32_t mulDivShort(int16_t a, int16_t b, int16_t c) {
    const int32_t product = static_cast<int32_t>(a) * b;  // at most 2^30 in magnitude
    if (c == 0) return product > 0 ? INT32_MAX : product < 0 ? INT32_MIN : 0;
    return product / c;
}

int16_t mulDivShortRounded(int16_t a, int16_t b, int16_t c) {
    const int64_t twice = 2 * static_cast<int64_t>(a) * b;  // 2^31 for a = b = -32768
    if (c == 0) return twice > 0 ? INT16_MAX : twice < 0 ? INT16_MIN : 0;
    // The doubled quotient carries one extra bit for rounding: 7 * 1 / 2 gives 14 / 2 = 7, plus 1
    // is 8, halved 4. The shift rounds down, so -3.5 (-7, then -6) gives -3.
    return static_cast<int16_t>((twice / c + 1) >> 1);
}

int32_t squareShort(int32_t a) {
    const int32_t value = static_cast<int16_t>(a);
    return value * value;
}

// ---- Wide values ----

void wideMul(int32_t a, int32_t b, WideValue& out) {
    out = WideValue::fromInt64(static_cast<int64_t>(a) * b);
}

int32_t wideDiv(const WideValue& wide, int32_t divisor) {
    const bool sameSign = (wide.hi < 0) == (divisor < 0);
    const int32_t overflow = fixedRaw(sameSign ? kFixedPositiveOverflow : kFixedNegativeOverflow);
    const int64_t dividend = wide.toInt64();
    if (divisor == 0) return overflow;
    // INT64_MIN / -1 does not fit int64_t and must be caught before dividing; addWide's wrapping
    // sum can produce that dividend.
    if (divisor == -1 && dividend == INT64_MIN) return overflow;
    const int64_t quotient = dividend / divisor;
    if (quotient > INT32_MAX || quotient < INT32_MIN) return overflow;
    return static_cast<int32_t>(quotient);
}

int32_t addWide(const WideValue& a, const WideValue& b, WideValue& out) {
    const uint64_t sum =
        static_cast<uint64_t>(a.toInt64()) + static_cast<uint64_t>(b.toInt64());
    out = WideValue::fromInt64(static_cast<int64_t>(sum));
    return out.hi;
}

void fixedToWide(Fixed value, WideValue& out) {
    // Splits value * 65536 over the two words: 1.5 (0x18000) gives hi = 1, lo = 0x80000000, and
    // -0.5 gives hi = -1 with the same lo.
    out.hi = fixedFloorToInt(value);
    out.lo = static_cast<uint32_t>(fixedRaw(value)) << 16;
}

void longToWide(int32_t value, WideValue& out) { out = WideValue::fromInt64(value); }

Fixed wideToFixed(const WideValue& wide) {
    uint32_t middle = (static_cast<uint32_t>(wide.hi) << 16) | (wide.lo >> 16);
    middle += (wide.lo >> 15) & 1;
    return fixedFromRaw(static_cast<int32_t>(middle));
}

// ---- Rounding and conversion ----

int16_t fixedRound(Fixed a) {
    const int32_t rounded = fixedRoundToInt(a);
    return static_cast<int16_t>(rounded > INT16_MAX ? INT16_MAX : rounded);
}

Fixed fixedRoundWhole(Fixed a) {
    int64_t shifted = static_cast<int64_t>(fixedRaw(a)) + fixedRaw(kFixedHalf);
    // The mask rounds down, so values at or below zero first drop one step to send halves away
    // from zero: -1.5 plus the half is -1.0, one step less masks to -2.0, while -1.25 still ends
    // at -1.0.
    if (shifted <= 0) --shifted;
    const int64_t whole = shifted & ~static_cast<int64_t>(0xFFFF);
    return fixedFromRaw(whole > INT32_MAX ? 0x7FFF0000 : static_cast<int32_t>(whole));
}

int16_t fixedTruncate(Fixed a) { return static_cast<int16_t>(fixedTruncateToInt(a)); }

Fixed fixedIntPart(Fixed a) { return fixedFromRaw(fixedTruncateToInt(a) * 65536); }

double fixedToDouble(Fixed a) { return fixedRaw(a) / 65536.0; }

namespace {

// doubleToFixed in raw words, so that the saturations stay the rare branches (fixeddetail in
// fixed.h).
int32_t doubleToFixedBits(double x) {
    if (std::isnan(x)) return 0;
    const double scaled = x < 0 ? x * 65536.0 - 0.5 : x * 65536.0 + 0.5;
    if (scaled >= 2147483648.0) return INT32_MAX;
    // -32768.0 scales to -2147483648.5, which the cast below still truncates to INT32_MIN; the
    // symmetric limit applies from -2147483649 down.
    if (scaled <= -2147483649.0) return fixedRaw(kFixedNegativeSaturation);
    return static_cast<int32_t>(scaled);  // truncates toward zero
}

}  // namespace

Fixed doubleToFixed(double x) { return fixedFromRaw(doubleToFixedBits(x)); }

Fixed floatToFixed(float x) { return doubleToFixed(static_cast<double>(x)); }

double roundToNearest(double x) { return std::floor(x + 0.5); }

// ---- Roots, lengths and trigonometry ----

int16_t shortHypot(int16_t a, int16_t b) {
    const int64_t sum = static_cast<int64_t>(a) * a + static_cast<int64_t>(b) * b;
    // Below this limit the root is at most 32766 and fits 16 bits. The sum is 64-bit because two
    // operands of -32768 give 2^31.
    if (sum >= 32767 * 32767) return 0x7FFF;
    return static_cast<int16_t>(floorSqrt(static_cast<uint64_t>(sum)));
}

int16_t intSqrt(int32_t value) {
    const int64_t size = magnitude(value);
    if (size > 0x3FFF0000) return 0x7FFF;
    return static_cast<int16_t>(floorSqrt(static_cast<uint64_t>(size)));
}

Fixed fixedHypot(Fixed x, Fixed y) {
    int64_t mx = magnitude(fixedRaw(x));
    int64_t my = magnitude(fixedRaw(y));
    // Both halve until neither is above 23168: the fewest halvings that bring the larger there.
    int halvings = 0;
    const int64_t larger = std::max(mx, my);
    if (larger > 23168) {
        // The bit width brings the larger magnitude to 15 bits; one more halving may follow. At
        // 23168 two equal sides still sum to 1073512448, just under shortHypot's cap. For (3.0,
        // 4.0), raw 196608 and 262144 halve 4 times to 12288 and 16384; the length 20480 shifted
        // back is 327680, or 5.0.
        halvings = std::bit_width(static_cast<uint64_t>(larger)) - 15;
        if ((larger >> halvings) > 23168) ++halvings;
        mx >>= halvings;
        my >>= halvings;
    }
    const int64_t length = shortHypot(static_cast<int16_t>(mx), static_cast<int16_t>(my));
    return fixedFromRaw(saturate32(length << halvings));
}

void movePointAlongVector(Fixed dx, Fixed dy, Fixed distance, Fixed x, Fixed y, FixedPoint& out) {
    movePointAlongVectorOfLength(dx, dy, fixedHypot(dx, dy), distance, x, y, out);
}

void movePointAlongVectorOfLength(Fixed dx, Fixed dy, Fixed length, Fixed distance, Fixed x, Fixed y,
                                  FixedPoint& out) {
    // The length must belong to dx and dy: a zero vector passed with a non-zero length would get
    // past this test and divide by dy = 0 below.
    if (length == 0) {
        out = {x, y};
        return;
    }
    WideValue product;
    int32_t ox;
    int32_t oy;
    // The longer axis is scaled by distance / length and the shorter follows from it by the slope,
    // so the second divisor is the larger component. For (3, 4), length 5, distance 10: oy = 10 *
    // 4 / 5 = 8, then ox = 8 * 3 / 4 = 6.
    if (magnitude(fixedRaw(dy)) < magnitude(fixedRaw(dx))) {
        wideMul(fixedRaw(distance), fixedRaw(dx), product);
        ox = wideDiv(product, fixedRaw(length));
        wideMul(ox, fixedRaw(dy), product);
        oy = wideDiv(product, fixedRaw(dx));
    } else {
        wideMul(fixedRaw(distance), fixedRaw(dy), product);
        oy = wideDiv(product, fixedRaw(length));
        wideMul(oy, fixedRaw(dx), product);
        ox = wideDiv(product, fixedRaw(dy));
    }
    out.x = fixedFromRaw(static_cast<int32_t>(static_cast<uint32_t>(fixedRaw(x)) + static_cast<uint32_t>(ox)));
    out.y = fixedFromRaw(static_cast<int32_t>(static_cast<uint32_t>(fixedRaw(y)) + static_cast<uint32_t>(oy)));
}

Fixed distanceToLine(Fixed x0, Fixed y0, Fixed x1, Fixed y1, Fixed px, Fixed py,
                     int32_t* lengthCache) {
    // Scale all four differences down together until their squares fit 32 bits; the answer is
    // shifted back up by the same amount. Halving is toward zero, so the largest magnitude
    // halves exactly with the others.
    int64_t lineX = static_cast<int64_t>(fixedRaw(x1)) - fixedRaw(x0);
    int64_t lineY = static_cast<int64_t>(fixedRaw(y1)) - fixedRaw(y0);
    int64_t pointX = static_cast<int64_t>(fixedRaw(px)) - fixedRaw(x0);
    int64_t pointY = static_cast<int64_t>(fixedRaw(py)) - fixedRaw(y0);
    int64_t largest = std::max({magnitude(lineX), magnitude(lineY), magnitude(pointX),
                                magnitude(pointY)});
    int halvings = 0;
    while (largest > 23169) {
        lineX /= 2;
        lineY /= 2;
        pointX /= 2;
        pointY /= 2;
        largest /= 2;
        ++halvings;
    }

    // The ends coincide, or halving has made them equal: the answer is the distance to (x0, y0),
    // and the cache stays untouched.
    if (lineX == 0 && lineY == 0) {
        const int64_t toStart =
            shortHypot(static_cast<int16_t>(pointX), static_cast<int16_t>(pointY));
        return fixedFromRaw(saturate32(toStart << halvings));
    }

    int32_t length;
    // The length is in halved units, and the point also influences how often this call halves. A
    // cached value fits only the same line with the same number of halvings; start a new line with
    // 0 in the cache.
    if (lengthCache && *lengthCache > 0) {
        length = *lengthCache;
    } else {
        length = shortHypot(static_cast<int16_t>(lineX), static_cast<int16_t>(lineY));
        if (lengthCache) *lengthCache = length;
    }
    // A non-zero scaled direction has a length of at least 1.
    const int64_t cross = magnitude(pointX * lineY - pointY * lineX);
    // The cross product is distance times line length: for a line from (0, 0) to (30, 40) and the
    // point (50, 0) it is 2000, and 2000 / 50 = 40.
    return fixedFromRaw(saturate32((cross / length) << halvings));
}

Fixed fixedSin(Fixed degrees) { return sineOfAngle(fixedRaw(degrees)); }

Fixed fixedCos(Fixed degrees) { return sineOfAngle(static_cast<int64_t>(fixedRaw(degrees)) + fixedRaw(kDegrees90)); }

Fixed fixedTan(Fixed degrees) {
    // The factor turns degrees into radians and lies slightly above pi / 180, so 90 degrees falls
    // just past a quarter turn and saturates on the negative side.
    return doubleToFixed(std::tan(fixedToDouble(degrees) * 0.017453292520882225));
}

Fixed fixedArcSin(Fixed sine) {
    if (sine >= kFixedOne) return kDegrees90;
    if (sine <= -kFixedOne) return -kDegrees90;
    if (sine == 0) return 0;
    const int32_t size = fixedRaw(sine < 0 ? -sine : sine);
    int lo;
    int hi;
    Fixed angle;
    // Reverses sineOfAngle: 33261 lies 493 above entry 30, where the step to entry 31 is 986, and
    // so gives 30.5 degrees. The sign is put back at the end.
    if (searchSineTable(kQuarterSine, size, lo, hi))
        angle = fixedFromInt(lo);
    else
        angle = fixedFromInt(lo) + fixedDiv(fixedFromRaw(size - kQuarterSine[lo]),
                                            fixedFromRaw(kQuarterSine[hi] - kQuarterSine[lo]));
    return sine < 0 ? -angle : angle;
}

Fixed fixedArcCos(Fixed cosine) { return kDegrees90 - fixedArcSin(cosine); }

int16_t sineToAngle(int16_t sine) {
    int32_t value = sine;
    // Outside 0..4096 the low 12 bits count: 5000 is read as 904 and -1 as 4095. Higher multiples
    // of 4096, such as 8192, are read as 4096, or 90 degrees.
    if (value < 0 || value > 4096) {
        value &= 0xFFF;
        if (value == 0 && sine > 4096) value = 4096;
    }
    int lo;
    int hi;
    if (searchSineTable(kCoarseSine, value, lo, hi)) return static_cast<int16_t>(lo * 16);
    return static_cast<int16_t>(lo * 16 +
                                ((value - kCoarseSine[lo]) * 16) / (kCoarseSine[hi] - kCoarseSine[lo]));
}

// ---- Conversions for views ----

namespace {

bool inViewRange(double value) { return value >= -32767.0 && value <= 32768.0; }

// floatToFixed of value taken to single precision; values beyond float's range (which a plain
// conversion may not take) saturate all the same.
Fixed viaSingle(double value) {
    // NaN fails both tests and becomes 0 in doubleToFixed. A float has 24 significant bits, so
    // from 256 up the finest Fixed steps are lost.
    if (value > FLT_MAX) return fixedFromRaw(INT32_MAX);
    if (value < -FLT_MAX) return kFixedNegativeSaturation;
    return floatToFixed(static_cast<float>(value));
}

}  // namespace

void fixedPointToDoubles(FixedPoint point, DoublePoint& out) {
    out = {fixedToDouble(point.x), fixedToDouble(point.y)};
}

void fixedPairToDoubles(Fixed a, Fixed b, double& outA, double& outB) {
    outA = fixedToDouble(a);
    outB = fixedToDouble(b);
}

void fixedRectToDoubles(const FixedRect& rect, DoubleRect& out) {
    out = {fixedToDouble(rect.xmin), fixedToDouble(rect.ymin), fixedToDouble(rect.xmax),
           fixedToDouble(rect.ymax)};
}

bool doublesToFixedPoint(double x, double y, FixedPoint& out) {
    out = {viaSingle(x), viaSingle(y)};
    return inViewRange(x) && inViewRange(y);
}

bool doublesToFixedPair(double a, double b, Fixed& outA, Fixed& outB) {
    outA = viaSingle(a);
    outB = viaSingle(b);
    return inViewRange(a) && inViewRange(b);
}

bool doubleRectToFixed(const DoubleRect& rect, FixedRect& out) {
    out = {viaSingle(rect.left), viaSingle(rect.top), viaSingle(rect.right),
           viaSingle(rect.bottom)};
    // One corner in range is enough, so a true answer can come with saturated sides, such as a
    // right edge of 40000.0 stored as 0x7FFFFFFF.
    return (inViewRange(rect.left) && inViewRange(rect.top)) ||
           (inViewRange(rect.right) && inViewRange(rect.bottom));
}

void intersectDoubleRects(const DoubleRect& a, const DoubleRect& b, DoubleRect& out) {
    // Building the result apart lets out be a or b. Rectangles that do not meet give an inverted
    // one: 0..10 and 20..30 give left 20, right 10.
    const DoubleRect result = {
        a.left > b.left ? a.left : b.left,
        a.top > b.top ? a.top : b.top,
        a.right < b.right ? a.right : b.right,
        a.bottom < b.bottom ? a.bottom : b.bottom,
    };
    out = result;
}
