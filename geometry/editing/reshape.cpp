#include "geometry/editing/reshape.h"

#include <cmath>
#include <cstdlib>

#include "geometry/math/planegeometry.h"
#include "geometry/math/wrapping.h"
#include "runtime/core/fixed.h"

// The pulls multiply a ratio of two lengths, which saturates when the grab lies on a node, by the
// drag; such products and the sums after them are formed in 64 bits and limited to 32 bits at the
// end, so an extreme drag gives an extreme handle, never a wrapped one. Where nothing overflows
// the results are fixedMul's (rounding toward minus infinity).
namespace {

constexpr Fixed kNearEndLow = fixedFromRaw(655);      // grabs at or below this parameter move the start node
constexpr Fixed kNearEndHigh = fixedFromRaw(64880);   // grabs at or above it move the end node
constexpr Fixed kStraightTolerance = fixedFromRaw(655);  // controls within 1 % of the chord from it: nearly straight
constexpr Fixed kRetracted = fixedFromRaw(6553);      // 0.1 unit: a handle this short counts as retracted
constexpr Fixed kPullFactor = fixedFromRaw(0x12000);  // 1.125
constexpr Fixed kTwoThirds = fixedFromRaw(43690);
constexpr Fixed kLongDrag = 50 * kFixedOne;
constexpr Fixed kDegrees20 = 20 * kFixedOne;
constexpr Fixed kDegrees160 = 160 * kFixedOne;
constexpr Fixed kDegrees200 = 200 * kFixedOne;

// The products below keep |a * b| under 2^63, as wideFixedMul needs.

Fixed difference(Fixed a, Fixed b) { return fixedFromRaw(saturate32(wideOf(a) - wideOf(b))); }
Fixed length(FixedPoint v) { return fixedHypot(v.x, v.y); }
Fixed distance(FixedPoint a, FixedPoint b) { return fixedHypot(difference(a.x, b.x), difference(a.y, b.y)); }

// h + 1.125 r d.
Fixed pulled(Fixed h, Fixed r, Fixed d) {
    return fixedFromRaw(saturate32(wideOf(h) + wideFixedMul(wideFixedMul(wideOf(kPullFactor), wideOf(r)), wideOf(d))));
}

FixedPoint unit(FixedPoint v) {
    FixedPoint u;
    unitVector(FixedPoint{0, 0}, v, u);
    return u;
}

struct Angles {
    Fixed sine;    // arcsine of the unit vector's y, degrees
    Fixed cosine;  // arccosine of its x, degrees
};

Angles anglesOf(FixedPoint v) {
    const FixedPoint u = unit(v);
    return {fixedArcSin(u.y), fixedArcCos(u.x)};
}

// Moves x and y apart (in opposite senses, by half the shortfall each) to a difference of 20.
void spreadApart(Fixed& x, Fixed& y) {
    const Fixed shortfall = kDegrees20 - absSaturated(x - y);
    if (shortfall <= 0) return;
    const Fixed half = shortfall / 2;
    if (x >= y) {
        x += half;
        y -= shortfall - half;
    } else {
        x -= half;
        y += shortfall - half;
    }
}

// Moves x and y together (in the same sense, by half the shortfall each) to a sum of target.
void moveSumTo(Fixed& x, Fixed& y, Fixed target) {
    const Fixed shortfall = target - (x + y);
    const Fixed half = shortfall / 2;
    x += half;
    y += shortfall - half;
}

// The scale factor of a handle of length h, cut so that it stretches the handle by at most limit.
Fixed limitScale(Fixed s, Fixed h, int64_t limit) {
    const int64_t one = wideOf(kFixedOne);
    const int64_t excess = wideOf(s) - one;
    if (h <= 0 || wideFixedMul(std::llabs(excess), wideOf(h)) <= limit) return s;
    const int64_t allowed = (limit << 16) / wideOf(h);
    return fixedFromRaw(saturate32(excess > 0 ? one + allowed : one - allowed));
}

// A solved scale factor, NaN giving 0 and anything beyond 32 bits saturated.
Fixed scaleFromDouble(double s) { return doubleToFixed(s); }

FixedPoint add(FixedPoint p, FixedPoint v) {
    return {fixedFromRaw(saturate32(wideOf(p.x) + wideOf(v.x))), fixedFromRaw(saturate32(wideOf(p.y) + wideOf(v.y)))};
}
FixedPoint sub(FixedPoint a, FixedPoint b) { return {difference(a.x, b.x), difference(a.y, b.y)}; }
// p + s v.
FixedPoint addScaled(FixedPoint p, Fixed s, FixedPoint v) {
    return {fixedFromRaw(saturate32(wideOf(p.x) + wideFixedMul(wideOf(s), wideOf(v.x)))),
            fixedFromRaw(saturate32(wideOf(p.y) + wideFixedMul(wideOf(s), wideOf(v.y))))};
}

}  // namespace

void moveSegmentEnd(const CubicSegment& segment, bool atEnd, FixedPoint point, CubicSegment& out) {
    out = segment;
    const int node = atEnd ? 3 : 0;
    const int control = atEnd ? 2 : 1;
    const FixedPoint offset = sub(point, segment.pts[node]);
    out.pts[node] = point;
    out.pts[control] = add(segment.pts[control], offset);
}

void pullHandle(FixedPoint node, Fixed weight, FixedPoint& h, FixedPoint grab, FixedPoint drag) {
    Fixed r = fixedDiv(length(h), distance(node, grab));
    if (weight < kFixedHalf) r = fixedMul(r, 2 * weight);
    h = {pulled(h.x, r, drag.x), pulled(h.y, r, drag.y)};
}

void pullCurveHandles(const CubicSegment& segment, Fixed t, FixedPoint& h1, FixedPoint& h2, FixedPoint grab,
                      FixedPoint target, FixedPoint drag) {
    const FixedPoint p0 = segment.pts[0], p3 = segment.pts[3];
    // The side of the chord line a point lies on: n . (p - p0) >= 0 with n = (p0.y - p3.y, p3.x - p0.x),
    // exact in 128 bits.
    const __int128 nx = wideOf(p0.y) - wideOf(p3.y), ny = wideOf(p3.x) - wideOf(p0.x);
    const auto side = [&](FixedPoint p) {
        return nx * (wideOf(p.x) - wideOf(p0.x)) + ny * (wideOf(p.y) - wideOf(p0.y)) >= 0;
    };
    const Fixed u = kFixedOne - t;
    if (side(grab) != side(target) && side(segment.pts[1]) == side(segment.pts[2])) {
        // The drag pulls the bulge across the chord: the handle nearer the grab is rebuilt from
        // the target, 2/3 of the way to the target moved on by half the drag.
        const auto rebuilt = [&](FixedPoint node) {
            const auto axis = [](Fixed to, Fixed pull, Fixed from) {
                const int64_t reach = wideOf(to) + wideOf(fixedShiftRight(pull, 1)) - wideOf(from);

                return fixedFromRaw(saturate32(wideFixedMul(reach, wideOf(kTwoThirds))));
            };
            return FixedPoint{axis(target.x, drag.x, node.x), axis(target.y, drag.y, node.y)};
        };
        if (t < kFixedHalf) {
            h1 = rebuilt(p0);
            pullHandle(p3, t, h2, grab, drag);
        } else {
            h2 = rebuilt(p3);
            pullHandle(p0, u, h1, grab, drag);
        }
        return;
    }
    pullHandle(p0, u, h1, grab, drag);
    pullHandle(p3, t, h2, grab, drag);
}

void projectOntoLine(FixedPoint origin, FixedPoint direction, FixedPoint point, FixedPoint& out) {
    if (direction.x == 0 && direction.y == 0) {
        out = origin;
        return;
    }
    const auto r = [](Fixed v) { return static_cast<double>(fixedRaw(v)); };
    const double dx = r(direction.x), dy = r(direction.y);
    const double px = r(point.x) - r(origin.x), py = r(point.y) - r(origin.y);
    const double s = (px * dx + py * dy) / (dx * dx + dy * dy);
    out = {doubleToFixed((r(origin.x) + s * dx) / 65536.0), doubleToFixed((r(origin.y) + s * dy) / 65536.0)};
}

void reshapeCurveThroughPoint(const CubicSegment& segment, Fixed grabX, Fixed grabY, Fixed targetX, Fixed targetY,
                              CubicSegment& out, Fixed t, bool fitMode) {
    const FixedPoint grab{grabX, grabY}, target{targetX, targetY};
    const FixedPoint drag = sub(target, grab);
    const Fixed u = kFixedOne - t;
    CubicSegment work = segment;
    FixedPoint& p0 = work.pts[0];
    FixedPoint& p1 = work.pts[1];
    FixedPoint& p2 = work.pts[2];
    FixedPoint& p3 = work.pts[3];

    out = segment;
    if (t <= kNearEndLow) {
        moveSegmentEnd(segment, false, target, out);
        return;
    }
    if (t >= kNearEndHigh) {
        moveSegmentEnd(segment, true, target, out);
        return;
    }

    // A nearly straight segment gets handles along its chord, a quarter of it long, pulled by
    // the drag.
    if (isCurveNearlyStraight(work, kStraightTolerance)) {
        FixedPoint h1{fixedShiftRight(difference(p3.x, p0.x), 2), fixedShiftRight(difference(p3.y, p0.y), 2)};
        FixedPoint h2{wrapNeg(h1.x), wrapNeg(h1.y)};
        Fixed r1 = fixedDiv(length(h1), distance(p0, grab));
        if (u < kFixedHalf) r1 = fixedMul(r1, 2 * u);
        h1 = {pulled(h1.x, r1, drag.x), pulled(h1.y, r1, drag.y)};
        Fixed r2 = fixedDiv(length(h2), distance(p3, grab));
        if (t < kFixedHalf) r2 = fixedMul(r2, 2 * t);
        h2 = {pulled(h2.x, r2, drag.x), pulled(h2.y, r2, drag.y)};
        if (fitMode) {
            // A long drag pulls with (50 / its taxicab length)^2 of itself.
            FixedPoint reduced = drag;
            const int64_t taxicab = std::llabs(wideOf(drag.x)) + std::llabs(wideOf(drag.y));
            if (taxicab > wideOf(kLongDrag)) {
                const Fixed f = fixedDiv(kLongDrag, fixedFromRaw(saturate32(taxicab)));
                const Fixed f2 = fixedMul(f, f);
                reduced = {fixedMul(drag.x, f2), fixedMul(drag.y, f2)};
            }
            pullCurveHandles(work, t, h1, h2, grab, target, reduced);
        }
        p1 = add(p0, h1);
        p2 = add(p3, h2);
    }

    // A retracted handle gets an eighth of a unit toward the other control point.
    const auto shortHandle = [](FixedPoint node, FixedPoint toward) {
        FixedPoint v;
        unitVector(node, toward, v);
        return FixedPoint{wrapAdd(node.x, v.x / 8), wrapAdd(node.y, v.y / 8)};
    };
    const auto retracted = [](FixedPoint control, FixedPoint node) {
        return std::llabs(wideOf(control.x) - wideOf(node.x)) < wideOf(kRetracted) &&
               std::llabs(wideOf(control.y) - wideOf(node.y)) < wideOf(kRetracted);
    };
    if (retracted(p1, p0)) p1 = shortHandle(p0, p2);
    if (retracted(p2, p3)) p2 = shortHandle(p3, p1);

    FixedPoint h1 = sub(p1, p0), h2 = sub(p2, p3);
    if (!fitMode) {
        pullCurveHandles(work, t, h1, h2, grab, target, drag);
        p1 = add(p0, h1);
        p2 = add(p3, h2);
    }
    const FixedPoint H1 = h1, H2 = h2;

    Angles a1 = anglesOf(h1), a2 = anglesOf(h2);
    const bool sameDirection =
        absSaturated(a1.sine - a2.sine) < kDegrees20 && absSaturated(a1.cosine - a2.cosine) < kDegrees20;
    const Fixed cosineSum = a1.cosine + a2.cosine;
    const bool opposed = absSaturated(a1.sine + a2.sine) < kDegrees20 && cosineSum > kDegrees160 && cosineSum < kDegrees200;

    if (fitMode) {
        if (sameDirection || opposed) {
            // Parallel handles keep their directions: each control slides along its handle to the
            // projection of the point dragged with it.
            projectOntoLine(p0, h1, addScaled(p1, 3 * u, drag), out.pts[1]);
            projectOntoLine(p3, h2, addScaled(p2, 3 * t, drag), out.pts[2]);
            return;
        }
    } else if (sameDirection || opposed) {
        // Parallel handles make the solve below ill-conditioned: their directions are spread to
        // 20 degrees apart (or from opposite) first.
        if (sameDirection) {
            spreadApart(a1.sine, a2.sine);
            spreadApart(a1.cosine, a2.cosine);
        } else {
            moveSumTo(a1.sine, a2.sine, a1.sine + a2.sine >= 0 ? kDegrees20 : -kDegrees20);
            const Fixed sum = a1.cosine + a2.cosine;
            moveSumTo(a1.cosine, a2.cosine, sum - kDegrees160 <= kDegrees200 - sum ? kDegrees160 : kDegrees200);
        }
        const FixedPoint origin{0, 0};
        projectOntoLine(origin, FixedPoint{fixedCos(a1.cosine), fixedSin(a1.sine)}, h1, h1);
        projectOntoLine(origin, FixedPoint{fixedCos(a2.cosine), fixedSin(a2.sine)}, h2, h2);
    }

    // The curve with controls p0 + s1 h1 and p3 + s2 h2 passes through the target at t:
    //   target = (B0 + b1) p0 + b1 s1 h1 + b2 s2 h2 + (b2 + B3) p3.
    const Fixed B0 = fixedMul(fixedMul(u, u), u);
    const Fixed b1 = 3 * fixedMul(fixedMul(u, u), t);
    const Fixed b2 = 3 * fixedMul(fixedMul(u, t), t);
    const Fixed B3 = fixedMul(fixedMul(t, t), t);
    const int64_t rx = wideOf(target.x) - wideFixedMul(wideOf(B0 + b1), wideOf(p0.x)) - wideFixedMul(wideOf(B3 + b2), wideOf(p3.x));
    const int64_t ry = wideOf(target.y) - wideFixedMul(wideOf(B0 + b1), wideOf(p0.y)) - wideFixedMul(wideOf(B3 + b2), wideOf(p3.y));
    const auto r = [](Fixed v) { return static_cast<double>(fixedRaw(v)); };
    const double det = r(h1.x) * r(h2.y) - r(h1.y) * r(h2.x);
    Fixed s1 = 0, s2 = 0;  // parallel handles have no solution
    if (det != 0 && b1 != 0 && b2 != 0) {
        const double R[2] = {static_cast<double>(rx), static_cast<double>(ry)};
        s1 = scaleFromDouble((R[0] * r(h2.y) - R[1] * r(h2.x)) / (r(b1) / 65536.0 * det));
        s2 = scaleFromDouble((r(h1.x) * R[1] - r(h1.y) * R[0]) / (r(b2) / 65536.0 * det));
    }

    const Fixed dragLength = length(drag);
    const int64_t limit = wideOf(dragLength) * (dragLength < 5 * kFixedOne ? 8 : 4);

    s1 = limitScale(s1, length(h1), limit);
    s2 = limitScale(s2, length(h2), limit);

    out.pts[1] = addScaled(out.pts[0], s1, H1);
    out.pts[2] = addScaled(out.pts[3], s2, H2);
}
