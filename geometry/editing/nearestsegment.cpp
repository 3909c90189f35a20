/*
 * Finds the curve segment nearest a point by walking the path's segments with one shared search
 * record. The callback passes over open ends, segments left out by the selection flag and segments
 * whose box is too far off, then measures the rest. Each improvement lowers the best distance,
 * which tightens the box test for the segments after it.
 */
#include "geometry/editing/nearestsegment.h"

#include <algorithm>

#include "geometry/paths/pathbase.h"
#include "geometry/editing/segdistance.h"
#include "geometry/math/wrapping.h"


namespace {

constexpr Fixed kCloseEnough = kFixedOne / 8;  // nothing can be meaningfully nearer

struct NearestSearch {
    FixedPoint click;
    uint32_t flags;
    Fixed best;
    int32_t index;
    FixedPoint nearest;
    Fixed t;
    ObjRef contour;
};

// A cubic stays inside the box of its four control points, so a point outside the box grown by the
// margin is farther from the curve than the margin. For x from 0 to 100 and a margin of 5, x = 104
// passes and 106 fails. The sums are made in 64 bits so that coordinates near the limit do not
// wrap.
bool boxHolds(const CubicSegment& s, FixedPoint p, Fixed margin) {
    int64_t xmin = wideOf(s.pts[0].x), xmax = xmin, ymin = wideOf(s.pts[0].y), ymax = ymin;
    for (const FixedPoint& q : s.pts) {
        xmin = std::min(xmin, wideOf(q.x));
        xmax = std::max(xmax, wideOf(q.x));
        ymin = std::min(ymin, wideOf(q.y));
        ymax = std::max(ymax, wideOf(q.y));
    }
    const int64_t m = wideOf(margin), x = wideOf(p.x), y = wideOf(p.y);
    return x >= xmin - m && x <= xmax + m && y >= ymin - m && y <= ymax + m;

}

bool measureSegment(SegmentVisit* visitData, void* data) {
    SegmentVisit& v = *visitData;
    NearestSearch& s = *static_cast<NearestSearch*>(data);
    if (v.nextIndex < 0) return false;  // the open end of a contour
    const bool bothSelected = (v.current[1].flags & kPointSelected) && (v.next[1].flags & kPointSelected);
    if ((s.flags & kNearestSelectedOnly) && !bothSelected) return false;
    const CubicSegment segment{{{v.current[1].x, v.current[1].y},
                                {v.current[2].x, v.current[2].y},
                                {v.next[0].x, v.next[0].y},
                                {v.next[1].x, v.next[1].y}}};
    if (!boxHolds(segment, s.click, s.best)) return false;
    // A copy, because segmentDistance changes its point argument and later segments still need the
    // click.
    FixedPoint point = s.click;
    Fixed t = 0;
    const Fixed d = segmentDistance(segment, point, t);
    // Strictly less, so the first of equally near segments wins and a distance equal to the
    // tolerance is no hit.
    if (d < s.best) {
        s.best = d;
        s.nearest = point;
        s.t = t;
        s.index = v.currentIndex;
        s.contour = v.contour;
        if (s.flags & kNearestSelectEnds) {
            const bool deselect = (s.flags & kNearestToggleEnds) && bothSelected;
            for (NodePoints* node : {&v.current, &v.next}) {
                if (deselect) (*node)[1].flags &= ~kPointSelected;
                else (*node)[1].flags |= kPointSelected;
            }
            // On a contour of one node both ends are that node: one record, written twice.
            if (v.nextIndex == v.currentIndex)
                for (int i = 0; i < 3; ++i) v.next[i] = v.current[i];
            v.changedMask |= kChangedCurrent | kChangedNext;
        }
    }
    return s.best <= kCloseEnough;
}

}  // namespace

int32_t findNearestSegment(ObjRef path, FixedPoint& point, Fixed* t, ObjRef* pathOut, Fixed tolerance, uint32_t flags) {
    setHitDistanceLimit(tolerance);
    NearestSearch search{point, flags, tolerance, -1, point, 0, kNullObject};
    if (path != kNullObject) forEachSegment(path, &measureSegment, &search);
    // Nothing came nearer than the tolerance; point, t and pathOut stay as the caller had them.
    if (search.index == -1) return -1;
    point = search.nearest;
    if (t) *t = search.t;
    if (pathOut) *pathOut = search.contour;
    return search.index;
}
