#include "outlineops/engine/winding.h"

#include <algorithm>
#include <cstdint>
#include <numeric>

#include "geometry/math/curvehelpers.h"
#include "geometry/math/intersect.h"

namespace {

int16_t saturate16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX)); }

int32_t crossSign(int64_t dx1, int64_t dy1, int64_t dx2, int64_t dy2) {
    const __int128 v = static_cast<__int128>(dx2) * dy1 - static_cast<__int128>(dx1) * dy2;
    return v > 0 ? 1 : (v < 0 ? -1 : 0);
}

// crossingCount's count of a segment whose height spans y, whose control points run one way in y
// and whose box lies left of the point: it counts such a segment by its ends.
int32_t endsCrossing(const CubicSegment& c, Fixed y) {
    const FixedPoint* p = c.pts;
    if (p[0].y < p[3].y) return (y < p[3].y) + (p[0].y < y);
    if (p[3].y < p[0].y) return -((y < p[0].y) + (p[3].y < y));
    return 0;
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
    const int64_t d = distance < 0 ? -int64_t{fixedRaw(distance)} : fixedRaw(distance);
    const PathSetSegment* prev = firstSegment(c);
    for (const PathSetSegment* s = nextSegment(prev); s; prev = s, s = nextSegment(s)) {
        CubicSegment cubic = recordCubic(prev, s);
        bool far = false;
        for (int i = 1; i < 4; ++i)
            far = far || std::llabs(int64_t{fixedRaw(cubic.pts[i].x)} - fixedRaw(cubic.pts[0].x)) >= d ||
                  std::llabs(int64_t{fixedRaw(cubic.pts[i].y)} - fixedRaw(cubic.pts[0].y)) >= d;
        if (!far) continue;
        const Fixed dist = fixedFromRaw(static_cast<int32_t>(std::min<int64_t>(d, INT32_MAX)));
        for (Fixed t : {fixedFromRaw(21845), fixedFromRaw(43690)}) {  // a third and two thirds
            FixedPoint l, r;
            if (!sideProbePoints(cubic, l, r, t, dist)) break;
            const bool li = contourWinding(c, l.x, l.y) != 0, ri = contourWinding(c, r.x, r.y) != 0;
            if (li != ri) return false;
        }
    }
    return true;
}

namespace {

// The corner test with the measures taken through the source: length(i) of segment i (0 the
// incoming, 1 the outgoing, 2 the probe) and pointFromEnd(i, reversed, d), the point of the
// segment (run the other way when reversed) about d from its end.
template <typename Length, typename PointFromEnd>
bool entersCorner(const CubicSegment& a1, const CubicSegment& a2, const CubicSegment& b, Length&& length,
                  PointFromEnd&& pointFromEnd) {
    const FixedPoint p = a1.pts[3];
    const Fixed shortest = std::min({length(0), length(1), length(2)});
    const Fixed d = std::max<Fixed>(4 * pathEngineTolerance, shortest / 5);
    const FixedPoint pA1 = pointFromEnd(0, false, d);
    const FixedPoint pA2 = pointFromEnd(1, true, d);
    FixedPoint pB;
    if (b.pts[3].x == p.x && b.pts[3].y == p.y) pB = pointFromEnd(2, false, d);
    else if (b.pts[0].x == p.x && b.pts[0].y == p.y) pB = pointFromEnd(2, true, d);
    else return false;
    const int64_t inX = int64_t{fixedRaw(p.x)} - fixedRaw(pA1.x), inY = int64_t{fixedRaw(p.y)} - fixedRaw(pA1.y);
    const int64_t outX = int64_t{fixedRaw(pA2.x)} - fixedRaw(p.x), outY = int64_t{fixedRaw(pA2.y)} - fixedRaw(p.y);
    const int64_t bX = int64_t{fixedRaw(pB.x)} - fixedRaw(p.x), bY = int64_t{fixedRaw(pB.y)} - fixedRaw(p.y);
    const bool convex = crossSign(inX, inY, outX, outY) == 1;
    const int32_t s1 = segmentsEqual(b, a1) ? 0 : crossSign(inX, inY, bX, bY);
    const int32_t s2 = segmentsEqual(b, a2) ? 0 : crossSign(outX, outY, bX, bY);
    return convex ? (s1 == 1 && s2 == 1) : (s1 == 1 || s2 == 1);
}

}  // namespace

bool segmentEntersCorner(const CubicSegment& a1, const CubicSegment& a2, const CubicSegment& b) {
    const CubicSegment* segments[3] = {&a1, &a2, &b};
    return entersCorner(
        a1, a2, b, [&](int i) { return approxCubicLength(*segments[i]); },
        [&](int i, bool reversed, Fixed d) {
            return pointAtDistanceFromEnd(reversed ? reversedCubic(*segments[i]) : *segments[i], d);
        });
}

CornerPair::CornerPair(const CubicSegment& a1, const CubicSegment& a2, const CubicSegment& b1, const CubicSegment& b2)
    : segments_{a1, a2, b1, b2}, lengths_{} {}

Fixed CornerPair::length(int i) {
    if (!measured_[i]) {
        lengths_[i] = approxCubicLength(segments_[i]);
        measured_[i] = true;
    }
    return lengths_[i];
}

FixedPoint CornerPair::pointFromEnd(int i, bool reversed, Fixed distance) {
    for (int k = 0; k < foundCount_; ++k) {
        const Found& f = found_[k];
        if (f.segment == i && f.reversed == reversed && f.distance == distance) return f.point;
    }
    const FixedPoint point = pointAtDistanceFromEnd(reversed ? reversedCubic(segments_[i]) : segments_[i], distance);
    if (foundCount_ < 12) found_[foundCount_++] = {i, reversed, distance, point};
    return point;
}

bool CornerPair::enters(int incoming, int outgoing, int probe) {
    const int which[3] = {incoming, outgoing, probe};
    return entersCorner(
        segments_[incoming], segments_[outgoing], segments_[probe], [&](int i) { return length(which[i]); },
        [&](int i, bool reversed, Fixed d) { return pointFromEnd(which[i], reversed, d); });
}

WindingSweep::WindingSweep(const PathSet* set) {
    for (const PathSetContour* c = firstContour(set); c; c = nextContour(c)) {
        const auto index = static_cast<int32_t>(contours_.size());
        contours_.push_back({c->xMin, c->yMin, c->xMax, c->yMax});
        const PathSetSegment* prev = firstSegment(c);
        for (const PathSetSegment* s = nextSegment(prev); s; prev = s, s = nextSegment(s)) {
            CubicSegment cubic = recordCubic(prev, s);
            normalizeLineSegment(cubic);
            const FixedPoint* p = cubic.pts;
            const bool oneWay = (p[0].y <= p[1].y && p[1].y <= p[2].y && p[2].y <= p[3].y) ||
                                (p[0].y >= p[1].y && p[1].y >= p[2].y && p[2].y >= p[3].y);
            entries_.push_back({cubic, std::min({p[0].y, p[1].y, p[2].y, p[3].y}),
                                std::max({p[0].y, p[1].y, p[2].y, p[3].y}), std::min({p[0].x, p[1].x, p[2].x, p[3].x}),
                                std::max({p[0].x, p[1].x, p[2].x, p[3].x}), index, oneWay});
        }
    }
    std::stable_sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.yMin < b.yMin; });
}

void WindingSweep::windings(const std::vector<FixedPoint>& points, std::vector<int16_t>& out) const {
    out.assign(points.size(), 0);
    std::vector<size_t> order(points.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return points[a].y < points[b].y; });
    // The segments whose height spans the point's y, by their least x: those from the first that
    // starts right of the point on see nothing left of it. The order they are counted in changes
    // no sum.
    struct Active {
        Fixed xMin, yMax;
        const Entry* entry;
    };
    std::vector<Active> active;
    // Each contour's doubled crossings left of the point, summed in place; a contour's count is
    // started afresh at the first of its segments that meets a point.
    std::vector<int32_t> left(contours_.size(), 0);
    std::vector<size_t> seenAt(contours_.size(), SIZE_MAX);
    std::vector<int32_t> counted;  // the contours with a count at this point
    size_t next = 0;
    constexpr Fixed kHighest = fixedFromRaw(INT32_MAX);
    Fixed lowestTop = kHighest;  // the least yMax in active; kHighest when it is empty
    for (size_t i : order) {
        const Fixed x = points[i].x, y = points[i].y;
        // Segments that end below the point leave for good: the points come in order of y. The
        // list is only gone through when the point has passed the lowest top in it.
        if (lowestTop < y) {
            std::erase_if(active, [&](const Active& a) { return a.yMax < y; });
            lowestTop = kHighest;
            for (const Active& a : active) lowestTop = std::min(lowestTop, a.yMax);
        }
        for (; next < entries_.size() && entries_[next].yMin <= y; ++next) {
            const Entry& e = entries_[next];
            if (e.yMax < y) continue;
            lowestTop = std::min(lowestTop, e.yMax);
            const Active fresh{e.xMin, e.yMax, &e};
            active.insert(std::upper_bound(active.begin(), active.end(), fresh,
                                           [](const Active& a, const Active& b) { return a.xMin < b.xMin; }),
                          fresh);
        }
        counted.clear();
        for (const Active& a : active) {
            if (x < a.xMin) break;  // the crossing count sees nothing left of the point there
            const Entry& e = *a.entry;
            const auto contour = static_cast<size_t>(e.contour);
            const ContourBounds& b = contours_[contour];
            if (x < b.xMin || x > b.xMax || y < b.yMin || y > b.yMax) continue;  // its contour counts 0 there
            int32_t l = 0, r = 0;
            if (e.oneWay && e.xMax < x) l = endsCrossing(e.cubic, y);
            else crossingCount(e.cubic, x, y, l, r, 0);
            if (l == 0) continue;
            if (seenAt[contour] != i) {
                seenAt[contour] = i;
                left[contour] = 0;
                counted.push_back(e.contour);
            }
            left[contour] += l;
        }
        // Each contour's count is halved and saturated alone, as contourWinding has it.
        int64_t sum = 0;
        for (int32_t contour : counted) sum += saturate16(left[static_cast<size_t>(contour)] / 2);
        out[i] = saturate16(sum);
    }
}
