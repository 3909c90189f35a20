#include "geometry/editing/segdistance.h"

#include <cstdlib>

#include "geometry/math/wrapping.h"

namespace {

// Process-wide setting of hit testing: a hit test leaves its tolerance here, where its callers
// read it back (getHitDistanceLimit).
Fixed gHitDistanceLimit = kFixedOne;

// Differences of two coordinates, limited to 32 bits (a far click is simply far).
Fixed difference(Fixed a, Fixed b) { return fixedFromRaw(saturate32(wideOf(a) - wideOf(b))); }

constexpr Fixed kCubicLeadingLimit = fixedFromRaw(1309);  // about 0.02: below it a coordinate is solved as a quadratic

// Candidate parameters of one shifted coordinate a t^3 + b t^2 + c t + d = 0, written to out;
// answers their number (at most 3). Parameters outside 0..1.0 are left out.
int findAxisRoots(Fixed a, Fixed b, Fixed c, Fixed d, Fixed (&out)[3]) {
    int count = 0;
    const auto keep = [&](int64_t t) {
        if (t >= 0 && t <= wideOf(kFixedOne)) out[count++] = fixedFromRaw(static_cast<int32_t>(t));
    };
    if (std::llabs(wideOf(a)) > wideOf(kCubicLeadingLimit)) {
        // Normalised to t^3 + A t^2 + B t + C; the solver answers the roots y of the reduced form,
        // t = y - A/3 (the division truncating toward zero). A quotient that overflowed comes back
        // saturated, so the shift is taken in 64 bits.
        const Fixed A = fixedDiv(b, a), B = fixedDiv(c, a), C = fixedDiv(d, a);
        Fixed roots[3];
        const int n = solveCubicFixed(A, B, C, roots);
        for (int i = 0; i < n; ++i) keep(wideOf(roots[i]) - wideOf(A / 3));
    } else {
        Fixed r1 = 0, r2 = 0;
        const int n = solveQuadratic(b, c, d, r1, r2);
        if (n >= 1) keep(wideOf(r1));
        if (n >= 2) keep(wideOf(r2));

    }
    return count;
}

Fixed straightDistance(const CubicSegment& segment, FixedPoint& point, Fixed& t) {
    const Fixed limit = gHitDistanceLimit;
    const FixedPoint p0 = segment.pts[0], p3 = segment.pts[3];
    const Fixed dx = difference(p3.x, p0.x), dy = difference(p3.y, p0.y);
    Fixed s;
    if (absSaturated(dy) < absSaturated(dx)) {
        s = fixedDiv(difference(point.x, p0.x), dx);
    } else if (dy == 0) {
        // A segment of zero length: only its own point is on it.
        if (point.x != p0.x || point.y != p0.y) return limit;
        s = 0;
    } else {
        s = fixedDiv(difference(point.y, p0.y), dy);
    }
    if (s < 0 || s > kFixedOne) return limit;
    const FixedPoint q{wrapAdd(p0.x, fixedMul(s, dx)), wrapAdd(p0.y, fixedMul(s, dy))};
    const Fixed d = fixedHypot(difference(q.x, point.x), difference(q.y, point.y));
    if (d < limit) {
        t = s;
        point = q;
    }
    return d;
}

}  // namespace

Fixed getHitDistanceLimit() { return gHitDistanceLimit; }
void setHitDistanceLimit(Fixed limit) { gHitDistanceLimit = limit; }

Fixed segmentDistance(const CubicSegment& segment, FixedPoint& point, Fixed& t) {
    CubicPoly poly;
    if (cubicToPoly(segment, poly)) return straightDistance(segment, point, t);

    // The curve moved so that the click is the origin.
    const Fixed dx = wrapSub(poly.d.x, point.x), dy = wrapSub(poly.d.y, point.y);
    Fixed candidates[6];
    Fixed roots[3];
    int count = 0;
    for (int i = 0, n = findAxisRoots(poly.a.x, poly.b.x, poly.c.x, dx, roots); i < n; ++i) candidates[count++] = roots[i];
    for (int i = 0, n = findAxisRoots(poly.a.y, poly.b.y, poly.c.y, dy, roots); i < n; ++i) candidates[count++] = roots[i];

    Fixed best = gHitDistanceLimit;
    bool found = false;
    FixedPoint offset{0, 0};
    Fixed parameter = 0;
    for (int i = 0; i < count; ++i) {
        const Fixed x = evalCubicCoord(poly.a.x, poly.b.x, poly.c.x, dx, candidates[i]);
        const Fixed y = evalCubicCoord(poly.a.y, poly.b.y, poly.c.y, dy, candidates[i]);
        const Fixed d = fixedHypot(x, y);
        if (d < best) {
            best = d;
            found = true;
            offset = {x, y};
            parameter = candidates[i];
        }
    }
    if (found) {
        point = {wrapAdd(point.x, offset.x), wrapAdd(point.y, offset.y)};
        t = parameter;
    }
    return best;
}
