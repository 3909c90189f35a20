#include "geometry/math/curvehelpers.h"

#include <cstdlib>
#include <initializer_list>

#include "geometry/math/intersect.h"
#include "geometry/math/tolerances.h"

namespace {

// Vectors between coordinates, exact in 64 bits; their products are formed in 128 bits.
struct Vector {
    int64_t x, y;
};

Vector between(const FixedPoint& from, const FixedPoint& to) {
    return {static_cast<int64_t>(to.x) - from.x, static_cast<int64_t>(to.y) - from.y};
}

int signOf(__int128 v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// Positive when v turns counter-clockwise from u (y upwards).
int crossSign(const Vector& u, const Vector& v) {
    return signOf(static_cast<__int128>(u.x) * v.y - static_cast<__int128>(u.y) * v.x);
}

__int128 dot(const Vector& u, const Vector& v) {
    return static_cast<__int128>(u.x) * v.x + static_cast<__int128>(u.y) * v.y;
}

bool samePoint(const FixedPoint& a, const FixedPoint& b) { return a.x == b.x && a.y == b.y; }

int64_t controlDistance(const FixedPoint& a, const FixedPoint& b) {
    return std::llabs(static_cast<int64_t>(a.x) - b.x) + std::llabs(static_cast<int64_t>(a.y) - b.y);
}

bool pointOnSegment(const CubicSegment& segment, const FixedPoint& p) {
    CurvePiece piece = wholePiece(segment);  // a fresh copy: the test narrows it
    return isPointOnCurve(piece, p.x, p.y, 0);
}

// The points of one segment at the parameters 0.5 and 0.25 both lie on the other.
bool innerPointsLieOn(const CubicSegment& from, const CubicSegment& on) {
    CubicSegment first, second;
    splitCubicAt(0x8000, from, first, second);
    if (!pointOnSegment(on, first.pts[3])) return false;
    splitCubicAt(0x4000, from, first, second);
    return pointOnSegment(on, first.pts[3]);
}

// Whether b enters the wedge of a at their shared end point p. The wedge is the smallest angle
// at p holding the directions to a's other end q and to a's controls (a control at p stands for
// q). A wedge of a half turn or more counts as entered; a straight a has none.
bool entersWedge(const CubicSegment& a, const FixedPoint& p, const CubicSegment& b) {
    const FixedPoint q = samePoint(a.pts[0], p) ? a.pts[3] : a.pts[0];
    if (pointOnSegment(b, q)) return true;
    const FixedPoint c1 = samePoint(a.pts[1], p) ? q : a.pts[1];
    const FixedPoint c2 = samePoint(a.pts[2], p) ? q : a.pts[2];
    const Vector u = between(p, q);
    const Vector v1 = between(p, c1);
    const Vector v2 = between(p, c2);
    const int s1 = crossSign(u, v1);
    const int s2 = crossSign(u, v2);
    if (s1 == 0 && s2 == 0) return false;

    Vector right, left;  // the wedge runs counter-clockwise from right to left
    if (s1 * s2 < 0) {
        const Vector& ccw = s1 > 0 ? v1 : v2;
        const Vector& cw = s1 > 0 ? v2 : v1;
        if (crossSign(cw, ccw) <= 0) return true;  // the way through u is a half turn or more
        right = cw;
        left = ccw;
    } else {
        const int side = s1 != 0 ? s1 : s2;
        Vector w;  // the control at the larger angle from u
        if (s1 == 0) w = dot(u, v1) < 0 ? v1 : v2;
        else if (s2 == 0) w = dot(u, v2) < 0 ? v2 : v1;
        else w = side * crossSign(v1, v2) > 0 ? v2 : v1;
        if (crossSign(u, w) == 0) return true;  // pointing straight back: a half turn
        right = side > 0 ? u : w;
        left = side > 0 ? w : u;
    }
    for (const FixedPoint* point : {&b.pts[0], &b.pts[3], &b.pts[2], &b.pts[1]}) {
        const Vector r = between(p, *point);
        if (crossSign(right, r) > 0 && crossSign(r, left) > 0) return true;
    }
    return false;
}

}  // namespace

int16_t orientationSign(int32_t dx1, int32_t dy1, int32_t dx2, int32_t dy2) {
    return static_cast<int16_t>(signOf(static_cast<__int128>(dx2) * dy1 - static_cast<__int128>(dx1) * dy2));
}

void cubicToPolynomial(const CubicSegment& segment, double (&x)[4], double (&y)[4]) {
    const auto form = [](Fixed q0, Fixed q1, Fixed q2, Fixed q3, double (&out)[4]) {
        const double d = fixedToDouble(q0);
        const double c = 3 * (fixedToDouble(q1) - d);
        const double b = 3 * (fixedToDouble(q2) - fixedToDouble(q1)) - c;
        out[3] = d;
        out[2] = c;
        out[1] = b;
        out[0] = fixedToDouble(q3) - c - d - b;
    };
    form(segment.pts[0].x, segment.pts[1].x, segment.pts[2].x, segment.pts[3].x, x);
    form(segment.pts[0].y, segment.pts[1].y, segment.pts[2].y, segment.pts[3].y, y);
}

void polyDerivative(const double (&poly)[4], double (&out)[3]) {
    out[0] = 3 * poly[0];
    out[1] = 2 * poly[1];
    out[2] = poly[2];
}

void normalizeLineSegment(CubicSegment& segment) {
    if (!samePoint(segment.pts[1], segment.pts[2])) return;
    if (!samePoint(segment.pts[1], segment.pts[0]) && !samePoint(segment.pts[1], segment.pts[3])) return;
    segment.pts[1] = segment.pts[0];
    segment.pts[2] = segment.pts[3];
}

bool segmentsEqual(const CubicSegment& a, const CubicSegment& b) {
    const bool sameDirection = samePoint(a.pts[0], b.pts[0]) && samePoint(a.pts[3], b.pts[3]);
    const bool oppositeDirection = samePoint(a.pts[0], b.pts[3]) && samePoint(a.pts[3], b.pts[0]);
    if (!sameDirection && !oppositeDirection) return false;
    constexpr int64_t kControlLimit = 30 * static_cast<int64_t>(geometryTolerance);
    if (sameDirection && controlDistance(a.pts[1], b.pts[1]) + controlDistance(a.pts[2], b.pts[2]) < kControlLimit)
        return true;
    if (oppositeDirection &&
        controlDistance(a.pts[1], b.pts[2]) + controlDistance(a.pts[2], b.pts[1]) < kControlLimit)
        return true;
    return innerPointsLieOn(a, b) || innerPointsLieOn(b, a);
}

bool isForwardCurve(const CubicSegment& segment) {
    const FixedPoint& p0 = segment.pts[0];
    const FixedPoint& p3 = segment.pts[3];
    return dot(between(p0, segment.pts[1]), between(p0, p3)) >= 0 &&
           dot(between(p3, segment.pts[2]), between(p3, p0)) >= 0;
}

bool segmentsTouchOnly(const CubicSegment& a, const CubicSegment& b) {
    const FixedPoint* shared = nullptr;
    for (int i : {0, 3})
        for (int j : {0, 3})
            if (!shared && samePoint(a.pts[i], b.pts[j])) shared = &a.pts[i];
    if (!shared) return false;
    if (!isForwardCurve(a) || !isForwardCurve(b)) return false;
    const FixedPoint p = *shared;
    return !entersWedge(a, p, b) && !entersWedge(b, p, a);
}
