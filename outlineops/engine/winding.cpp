#include "outlineops/engine/winding.h"

#include <algorithm>

#include "geometry/math/curvehelpers.h"
#include "geometry/math/intersect.h"

namespace {

int16_t saturate16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX)); }

int32_t crossSign(int64_t dx1, int64_t dy1, int64_t dx2, int64_t dy2) {
    const __int128 v = static_cast<__int128>(dx2) * dy1 - static_cast<__int128>(dx1) * dy2;
    return v > 0 ? 1 : (v < 0 ? -1 : 0);
}

}  // namespace

int16_t contourWinding(const PathSetContour* c, Fixed x, Fixed y) {
    if (c == nullptr || x < c->xMin || x > c->xMax || y < c->yMin || y > c->yMax) return 0;
    int32_t left = 0, right = 0;
    const PathSetSegment* prev = firstSegment(c);
    for (const PathSetSegment* s = nextSegment(prev); s; prev = s, s = nextSegment(s)) {
        CubicSegment cubic = recordCubic(prev, s);
        normalizeLineSegment(cubic);
        crossingCount(cubic, x, y, left, right, 0);
    }
    return saturate16(left / 2);
}

int16_t pathSetWinding(const PathSet* set, Fixed x, Fixed y) {
    int64_t sum = 0;
    for (const PathSetContour* c = firstContour(set); c; c = nextContour(c)) sum += contourWinding(c, x, y);
    return saturate16(sum);
}

bool contourThinnerThan(const PathSetContour* c, Fixed distance) {
    if (c == nullptr || c->pointCount <= 1) return true;
    const int64_t d = distance < 0 ? -int64_t{distance} : distance;
    const PathSetSegment* prev = firstSegment(c);
    for (const PathSetSegment* s = nextSegment(prev); s; prev = s, s = nextSegment(s)) {
        CubicSegment cubic = recordCubic(prev, s);
        bool far = false;
        for (int i = 1; i < 4; ++i)
            far = far || std::llabs(int64_t{cubic.pts[i].x} - cubic.pts[0].x) >= d ||
                  std::llabs(int64_t{cubic.pts[i].y} - cubic.pts[0].y) >= d;
        if (!far) continue;
        const Fixed dist = static_cast<Fixed>(std::min<int64_t>(d, INT32_MAX));
        for (Fixed t : {Fixed{21845}, Fixed{43690}}) {
            FixedPoint l, r;
            if (!sideProbePoints(cubic, l, r, t, dist)) break;
            const bool li = contourWinding(c, l.x, l.y) != 0, ri = contourWinding(c, r.x, r.y) != 0;
            if (li != ri) return false;
        }
    }
    return true;
}

bool segmentEntersCorner(const CubicSegment& a1, const CubicSegment& a2, const CubicSegment& b) {
    const FixedPoint p = a1.pts[3];
    const Fixed shortest = std::min({approxCubicLength(a1), approxCubicLength(a2), approxCubicLength(b)});
    const Fixed d = std::max<Fixed>(4 * pathEngineTolerance, shortest / 5);
    const FixedPoint pA1 = pointAtDistanceFromEnd(a1, d);
    const FixedPoint pA2 = pointAtDistanceFromEnd(reversedCubic(a2), d);
    FixedPoint pB;
    if (b.pts[3].x == p.x && b.pts[3].y == p.y) pB = pointAtDistanceFromEnd(b, d);
    else if (b.pts[0].x == p.x && b.pts[0].y == p.y) pB = pointAtDistanceFromEnd(reversedCubic(b), d);
    else return false;
    const int64_t inX = int64_t{p.x} - pA1.x, inY = int64_t{p.y} - pA1.y;
    const int64_t outX = int64_t{pA2.x} - p.x, outY = int64_t{pA2.y} - p.y;
    const int64_t bX = int64_t{pB.x} - p.x, bY = int64_t{pB.y} - p.y;
    const bool convex = crossSign(inX, inY, outX, outY) == 1;
    const int32_t s1 = segmentsEqual(b, a1) ? 0 : crossSign(inX, inY, bX, bY);
    const int32_t s2 = segmentsEqual(b, a2) ? 0 : crossSign(outX, outY, bX, bY);
    return convex ? (s1 == 1 && s2 == 1) : (s1 == 1 || s2 == 1);
}
