/*
 * Does plane geometry on 16.16 fixed-point values: intersecting lines and segments, constraining
 * drags, and measuring lengths, cosines and angles, with a settings scaler and a colour conversion
 * at the end. Nothing is kept between calls; results go back through return values and output
 * parameters. Segment intersection filters by range, asks the line routine for a crossing and then
 * checks that it lies on both segments. Coordinate differences are mostly formed with wrapping
 * arithmetic, while wider types are used where a product or quotient could leave 32 bits.
 */
#include "geometry/math/planegeometry.h"

#include <cstring>

#include "platform/base/tbxgeometry.h"
#include "geometry/math/wrapping.h"

// Both ends count as inside, and a and b may come in either order.
bool isBetween(Fixed value, Fixed a, Fixed b) {
    return a <= b ? (a <= value && value <= b) : (b <= value && value <= a);
}

bool rangesOverlap(Fixed a0, Fixed a1, Fixed b0, Fixed b1) {
    // The last two tests catch the range b enclosing a, where neither end of b lies inside a.
    // Ranges that merely touch overlap.
    return isBetween(b0, a0, a1) || isBetween(b1, a0, a1) || isBetween(a0, b0, b1) || isBetween(a1, b0, b1);
}

namespace {

constexpr int64_t kDirectionZero = 0x80;  // a direction component below 1/512 unit is zero

bool isZeroComponent(Fixed v) { return fixedRaw(v) > -kDirectionZero && fixedRaw(v) < kDirectionZero; }

// base + (p - q) * num / den, exactly, truncated toward zero like mulDiv; false outside 32 bits.
bool offsetAlong(Fixed base, Fixed p, Fixed q, Fixed num, Fixed den, Fixed& out) {
    // The difference can need 33 bits and num 32, so the product may not fit in 64. den must not
    // be 0; the callers pass components that isZeroComponent has turned down.
    const __int128 product = static_cast<__int128>(int64_t{fixedRaw(p)} - fixedRaw(q)) * fixedRaw(num);
    const __int128 value = fixedRaw(base) + product / fixedRaw(den);
    if (value > INT32_MAX || value < INT32_MIN) return false;
    out = fixedFromRaw(static_cast<int32_t>(value));
    return true;
}

}  // namespace

// The axis-parallel cases are answered exactly, without a division by a near-zero direction;
// the general case solves the two line equations in double precision on the raw values:
//   den = dB.x*dA.y - dB.y*dA.x
//   X = ((pB.y - pA.y)*dB.x*dA.x + pA.x*dB.x*dA.y - pB.x*dB.y*dA.x) / den
//   Y = pA.y + (X - pA.x)*dA.y/dA.x
bool intersectLines(FixedPoint pA, FixedPoint dA, FixedPoint pB, FixedPoint dB, FixedPoint& out) {
    // The order of the cases matters: each one relies on the earlier ones having returned, so a
    // component used as a divisor is known to be at least 1/512 in size. A direction with both
    // components near zero is treated as horizontal.
    if (isZeroComponent(dA.y)) {  // line A horizontal
        if (isZeroComponent(dB.x)) {
            out = {pB.x, pA.y};
            return true;
        }
        if (isZeroComponent(dB.y)) return false;  // parallel
        Fixed x;
        // With A at y = 2 and B from (0, 0) along (1, 2), x = 0 + (2 - 0) * 1 / 2 = 1.
        if (!offsetAlong(pB.x, pA.y, pB.y, dB.x, dB.y, x)) return false;
        out = {x, pA.y};
        return true;
    }
    if (isZeroComponent(dB.y)) {  // line B horizontal
        if (isZeroComponent(dA.x)) {
            out = {pA.x, pB.y};
            return true;
        }
        Fixed x;
        if (!offsetAlong(pA.x, pB.y, pA.y, dA.x, dA.y, x)) return false;
        out = {x, pB.y};
        return true;
    }
    if (isZeroComponent(dA.x)) {  // line A vertical
        if (isZeroComponent(dB.x)) return false;
        Fixed y;
        if (!offsetAlong(pB.y, pA.x, pB.x, dB.y, dB.x, y)) return false;
        out = {pA.x, y};
        return true;
    }
    if (isZeroComponent(dB.x)) {  // line B vertical
        Fixed y;
        if (!offsetAlong(pA.y, pB.x, pA.x, dA.y, dA.x, y)) return false;
        out = {pB.x, y};
        return true;
    }
    // Products of three raw values can reach about 94 bits, so doubles are used and the low bits
    // may round.
    const auto r = [](Fixed v) { return static_cast<double>(fixedRaw(v)); };
    const double den = r(dB.x) * r(dA.y) - r(dB.y) * r(dA.x);
    // Only a den of exactly 0 counts as parallel. Nearly parallel lines go on, and a crossing too
    // far away fails the range test below.
    if (den == 0) return false;
    const double x = ((r(pB.y) - r(pA.y)) * r(dB.x) * r(dA.x) + r(pA.x) * r(dB.x) * r(dA.y) -
                      r(pB.x) * r(dB.y) * r(dA.x)) /
                     den;
    const double y = r(pA.y) + (x - r(pA.x)) * r(dA.y) / r(dA.x);
    constexpr double kLimit = 2147483647.0;
    // Written as a negation so that a NaN is refused as well. The casts afterwards truncate toward
    // zero and cannot overflow.
    if (!(x >= -kLimit && x <= kLimit && y >= -kLimit && y <= kLimit)) return false;
    out = {fixedFromRaw(static_cast<int32_t>(x)), fixedFromRaw(static_cast<int32_t>(y))};
    return true;
}

bool intersectSegments(Fixed x0, Fixed y0, Fixed x1, Fixed y1, Fixed x2, Fixed y2, Fixed x3, Fixed y3,
                       FixedPoint* out) {
    // Disjoint boxes are turned away before any division.
    if (!rangesOverlap(x0, x1, x2, x3) || !rangesOverlap(y0, y1, y2, y3)) return false;
    FixedPoint local{};
    // A null out only asks whether the segments cross. Otherwise *out is written before the final
    // test, so it can hold the crossing of the extended lines even when the answer is false.
    // Collinear segments that overlap give false, because their lines are parallel.
    FixedPoint& crossing = out ? *out : local;
    if (!intersectLines({x0, y0}, {wrapSub(x1, x0), wrapSub(y1, y0)}, {x2, y2}, {wrapSub(x3, x2), wrapSub(y3, y2)},
                        crossing))
        return false;
    return isBetween(crossing.x, x0, x1) && isBetween(crossing.x, x2, x3) && isBetween(crossing.y, y0, y1) &&
           isBetween(crossing.y, y2, y3);
}

namespace {
constexpr Fixed kSin22_5 = fixedFromRaw(25080);  // sin 22.5 degrees = 0.38268
}

void snapTo45Degrees(Fixed x0, Fixed y0, Fixed x1, Fixed y1, FixedPoint& out) {
    const Fixed adx = absSaturated(wrapSub(x1, x0));
    const Fixed ady = absSaturated(wrapSub(y1, y0));
    // Equal sides take the else branch and end on the diagonal; a drag of no length returns the
    // start point.
    if (ady < adx) {  // more horizontal
        out = {x1, y0};
        // With adx = 10 the threshold is about 3.83: ady = 3 stays on the axis, while ady = 4 goes
        // diagonal, and y then moves by the full 10 from y0 toward y1.
        if (fixedMul(adx, kSin22_5) >= ady) return;
        out.y = y1 < y0 ? wrapSub(y0, adx) : wrapAdd(y0, adx);
    } else {
        out = {x0, y1};
        if (fixedMul(ady, kSin22_5) >= adx) return;
        out.x = x1 < x0 ? wrapSub(x0, ady) : wrapAdd(x0, ady);
    }
}

// The argument is a copy, so its fields serve as working variables. Of the constraints, square
// wins over axisOnly, and the 45-degree snap applies when neither is set.
void constrainDrag(DragConstraint drag) {
    if (drag.constrain) {
        const Fixed ex = wrapSub(drag.endX, drag.startX);
        const Fixed ey = wrapSub(drag.endY, drag.startY);
        if (drag.square) {
            // The longer side sets both: from (0, 0) to (3, -5) ends at (5, -5). A side of 0 grows
            // in the positive direction.
            const Fixed m = fixedMax(absSaturated(ex), absSaturated(ey));
            drag.endX = ex < 0 ? wrapSub(drag.startX, m) : wrapAdd(drag.startX, m);
            drag.endY = ey < 0 ? wrapSub(drag.startY, m) : wrapAdd(drag.startY, m);
        } else if (drag.axisOnly) {
            // On a tie the drag stays vertical.
            if (absSaturated(ey) < absSaturated(ex)) drag.endY = drag.startY;
            else drag.endX = drag.startX;
        } else {
            FixedPoint end;
            snapTo45Degrees(drag.startX, drag.startY, drag.endX, drag.endY, end);
            drag.endX = end.x;
            drag.endY = end.y;
        }
    }
    // This has to follow the constraint because it mirrors the final end point through the start.
    // A centre of 10 and an end of 14 give a start of 6.
    if (drag.fromCentre) {
        drag.startX = wrapSub(wrapMul(drag.startX, 2), drag.endX);
        drag.startY = wrapSub(wrapMul(drag.startY, 2), drag.endY);
    }
    if (drag.startOut) *drag.startOut = {drag.startX, drag.startY};
    if (drag.endOut) *drag.endOut = {drag.endX, drag.endY};
}

bool unitVector(FixedPoint p0, FixedPoint p1, FixedPoint& out) {
    out = {wrapSub(p1.x, p0.x), wrapSub(p1.y, p0.y)};
    const Fixed length = fixedHypot(out.x, out.y);
    // On this failure out holds the plain difference, not a unit vector.
    if (length == 0) return false;
    out = {fixedDiv(out.x, length), fixedDiv(out.y, length)};
    // Rounding in the length or the division can push a component just past 1.0; the vector then
    // becomes the axis itself.
    if (out.x > kFixedOne) out = {kFixedOne, 0};
    else if (out.y > kFixedOne) out = {0, kFixedOne};
    else if (out.x < -kFixedOne) out = {-kFixedOne, 0};
    else if (out.y < -kFixedOne) out = {0, -kFixedOne};
    return true;
}

void scaleVectorForHypot(Fixed x, Fixed y, FixedPoint& out) {
    // The limit is 23169.0, and 23169 times the square root of 2 is about 32766, so the length of
    // any accepted vector fits in 16.16. Both components are halved together to keep the
    // direction: (30000, 100) becomes (15000, 50).
    static constexpr Fixed kLimit = fixedFromRaw(0x5A810000);
    auto outside = [](Fixed v) { return v <= -kLimit || v > kLimit; };
    while (outside(x) || outside(y)) {
        x = fixedShiftRight(x, 1);
        y = fixedShiftRight(y, 1);
    }
    out = {x, y};
}

Fixed vectorCosine(const FixedPoint& a, const FixedPoint& b) {
    const Fixed dot = wrapAdd(fixedMul(a.y, b.y), fixedMul(a.x, b.x));
    const Fixed lengths = fixedMul(fixedHypot(a.x, a.y), fixedHypot(b.x, b.y));
    // |1 / dot| > |a||b| covers dot = 0 and every pair whose length product is below 1.0.
    if (absSaturated(fixedDiv(kFixedOne, dot)) > lengths) return 0;
    return fixedDiv(dot, lengths);
}

// The estimate s approximates the 16.16 root 256 * sqrt(v) from an integer square root taken
// at a scale that keeps its argument within 32 bits; one Newton step (s + v / s) / 2 refines it.
Fixed fixedSqrt(Fixed v) {
    if (v == kFixedOne) return kFixedOne;
    if (v <= 0) return 0;
    const int32_t raw = fixedRaw(v);
    Fixed s;
    // The shifts inside and outside the root cancel: a quarter under it halves the root, and 9
    // bits instead of 8 make that good. In the last branch 4.0 is raw 262144, times 16 is 4194304,
    // whose root 2048 shifted by 6 is 131072, or 2.0. The smallest raw value, 1, still gives s =
    // 256, so the division below has a non-zero divisor.
    if (raw > 0x3FFF0001) s = fixedFromRaw(static_cast<int32_t>(intSqrt(raw >> 2)) << 9);
    else if (raw > 0x3FFF00) s = fixedFromRaw(static_cast<int32_t>(intSqrt(raw)) << 8);
    else s = fixedFromRaw(static_cast<int32_t>(intSqrt(raw << 4)) << 6);
    return fixedFromRaw(static_cast<int32_t>((int64_t{fixedRaw(s)} + fixedRaw(fixedDiv(v, s))) >> 1));

}

Fixed fixedMulDiv(Fixed a, Fixed b, Fixed c) {
    const double q = fixedToDouble(a) / fixedToDouble(c);
    double r = fixedToDouble(b) * q;
    // The clamp keeps the result within 16.16: 300 * 300 / 1 gives 32767, not 90000.
    if (r < -32767.0) r = -32767.0;
    if (r > 32767.0) r = 32767.0;
    return doubleToFixed(r);
}

// TbxAngleFromSlope answers 180 minus the inclination (0..180) of the slope, so 180 - A is the
// inclination: the direction for a vector pointing up (or right along the axis), and 180 degrees
// too much for one pointing down.
Fixed angleOfVector(Fixed dx, Fixed dy) {
    if (dy == 0) return dx < 0 ? kDegrees180 : 0;
    if (dx == 0) return dy < 0 ? -kDegrees90 : kDegrees90;
    const Fixed slope = fixedDiv(dy, dx);
    const Fixed inclination = fixedFromInt(180 - TbxAngleFromSlope(fixedRaw(slope)));

    // A dy that is tiny beside dx can make the quotient 0, and dx then picks the direction instead
    // of the sign of dy.
    if (slope == 0) return dx < 0 ? inclination + kDegrees180 : inclination;
    // For (-1, -1) the slope is 1 and the inclination 45, giving -135; for (1, -1) it is 135,
    // giving -45.
    return dy < 0 ? inclination - kDegrees180 : inclination;
}

int16_t angleOfVectorInt(int32_t dx32, int32_t dy32) {
    // Only the low 16 bits of each argument count, so 65536 acts as 0.
    const int16_t dx = static_cast<int16_t>(dx32);
    const int16_t dy = static_cast<int16_t>(dy32);
    if (dy == 0) return dx < 0 ? 180 : 0;
    if (dx == 0) return dy < 0 ? -90 : 90;
    // In 64 bits: -32768 * 65536 / -1 does not fit 32 bits and saturates.
    const int32_t slope = saturate32(static_cast<int64_t>(dy) * 65536 / dx);
    const int16_t inclination = static_cast<int16_t>(180 - TbxAngleFromSlope(slope));
    return static_cast<int16_t>(dy < 0 ? inclination - 180 : inclination);
}

int16_t vectorAngle360(int32_t dx, int32_t dy) {
    const int16_t angle = angleOfVectorInt(dx, dy);
    return static_cast<int16_t>(angle < 0 ? angle + 360 : angle);
}

uint32_t offsetPointAlong(uint32_t direction, int16_t length, uint32_t point, uint32_t& out) {
    const auto low = [](uint32_t v) { return static_cast<int16_t>(v & 0xFFFF); };
    const auto high = [](uint32_t v) { return static_cast<int16_t>(v >> 16); };
    const int16_t u = low(direction);
    const int16_t w = high(direction);
    const int16_t n = shortHypot(w, u);
    int16_t offsetLow = 0;
    int16_t offsetHigh = 0;
    if (n != 0) {
        // Widened before the sign change because 32768 does not fit in 16 bits.
        const int32_t au = u < 0 ? -static_cast<int32_t>(u) : u;
        const int32_t aw = w < 0 ? -static_cast<int32_t>(w) : w;
        if (aw > au) {
            // The larger component is scaled first and the other derived from it, which keeps the
            // offset on the direction and divides by a non-zero value. Low 3, high 4 and length 10
            // give n = 5, offsetHigh = 8 and offsetLow = 8 * 3 / 4 = 6.
            offsetHigh = static_cast<int16_t>(mulDivShort(length, w, n));
            offsetLow = static_cast<int16_t>(mulDivShort(offsetHigh, u, w));
        } else {
            offsetLow = static_cast<int16_t>(mulDivShort(length, u, n));
            offsetHigh = static_cast<int16_t>(mulDivShort(offsetLow, w, u));
        }
    }
    // The halves are added separately so that a carry out of the low one cannot reach the high
    // one.
    const uint16_t resultLow = static_cast<uint16_t>(wrapAdd16(low(point), offsetLow));
    const uint16_t resultHigh = static_cast<uint16_t>(wrapAdd16(high(point), offsetHigh));
    out = (static_cast<uint32_t>(resultHigh) << 16) | resultLow;
    return out;
}

namespace {

constexpr int kScaledFields[] = {0, 4, 6, 8, 10, 16, 20};  // byte offsets
constexpr int kUnscaledField = 12;

int16_t readSetting(const uint8_t* settings, int offset) {
    int16_t v;
    // Copying bytes avoids any alignment demand on settings; the value is read in the machine's
    // own byte order.
    std::memcpy(&v, settings + offset, sizeof v);
    return v;
}
void writeSetting(uint8_t* settings, int offset, int16_t v) { std::memcpy(settings + offset, &v, sizeof v); }

}  // namespace

// The fitter's settings are tuned for a large grid; the ratio high:low (1:8 from the fitter)
// scales them down. The halves are unsigned and the scaling runs only when high < low, so the
// divisor is never 0. Rounding as mulDivShortRounded: (2 * v * high / low + 1) >> 1.
void scaleAutoTraceSettings(uint8_t* settings, uint32_t ratio) {
    const uint32_t low = ratio & 0xFFFF;
    const uint32_t high = ratio >> 16;
    for (int offset : kScaledFields) {
        int16_t v = readSetting(settings, offset);
        if (high < low) {
            // At 1:8 a setting of 100 doubles to 200, becomes 25 and ends as 13, so 12.5 rounds
            // up.
            const int64_t doubled = 2 * static_cast<int64_t>(v) * high / low;
            v = static_cast<int16_t>((doubled + 1) >> 1);
        }
        if (v < 1) v = 1;
        // The first field therefore ends at 2 or more for ordinary values. The increment happens
        // even without scaling, so a second call on the same block changes it again.
        if (offset == 0) ++v;
        writeSetting(settings, offset, v);
    }
    if (readSetting(settings, kUnscaledField) < 1) writeSetting(settings, kUnscaledField, 1);
}

void cmykToRgb(const CmykColor& cmyk, RgbColor16& rgb) {
    const auto channel = [&](uint16_t ink) -> uint16_t {
        // Ink and black both subtract from full brightness: 0x4000 and 0x2000 leave 0xA000. No ink
        // at all gives 0x10000, one more than 16 bits hold, hence the upper clamp; heavy ink plus
        // black falls below 0 and gives 0.
        const int32_t v = 0x10000 - static_cast<int32_t>(ink) - static_cast<int32_t>(cmyk.black);
        if (v < 0) return 0;
        if (v >= 0x10000) return 0xFFFF;
        return static_cast<uint16_t>(v);
    };
    rgb = {channel(cmyk.cyan), channel(cmyk.magenta), channel(cmyk.yellow)};
}
