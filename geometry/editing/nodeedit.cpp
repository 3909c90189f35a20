/*
 * Adds, splits, joins and drops the on-curve nodes of cubic contours, where a node is three
 * records: incoming handle, point, outgoing handle. Splitting works on copies of those records and
 * writes them back through the path calls, while the segment-walk callbacks edit the nodes held in
 * a SegmentVisit and report through changedMask and deleteCurrent. Extreme points take two phases:
 * a walk plans insertions into an array, which is then sorted and applied by splitting. Glyph
 * clean-up runs that pass first, the redundant-node pass second, and finally removes contours left
 * without nodes.
 */
#include "geometry/editing/nodeedit.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "geometry/paths/comppath.h"
#include "geometry/editing/editengine.h"
#include "geometry/editing/editinghooks.h"
#include "geometry/editing/hitnames.h"
#include "geometry/paths/pathwalk.h"
#include "geometry/editing/selection.h"
#include "geometry/math/wrapping.h"
#include "runtime/containers/array.h"
#include "runtime/core/failure.h"
#include "runtime/containers/list.h"

namespace {

// Bits 1 to 4 of a point's flags hold its kind. makeNodePoints copies them from the options, and a
// join clears them on both neighbours.
constexpr uint16_t kKindBits = 0x001e;

FixedPoint pos(const PointRecord& r) { return FixedPoint{r.x, r.y}; }
void place(PointRecord& r, FixedPoint p) {
    r.x = p.x;
    r.y = p.y;
}

// (a + b) / 2 per coordinate, the sum formed in 64 bits and halved toward zero.
FixedPoint midpointTowardZero(const PointRecord& a, const PointRecord& b) {
    // The halved sum of two 32-bit values fits 32 bits again, so the narrowing loses nothing. Raw
    // -3 and 0 give -1, where an arithmetic shift would give -2.
    return FixedPoint{fixedFromRaw(static_cast<int32_t>((wideOf(a.x) + wideOf(b.x)) / 2)),
                      fixedFromRaw(static_cast<int32_t>((wideOf(a.y) + wideOf(b.y)) / 2))};
}

// Saturates instead of wrapping: raw 2147483647 and -1 differ by 2147483648, which is answered as
// 2147483647. A wrapped result would turn negative and pass the "less than tolerance" tests below.
Fixed absDiff(Fixed a, Fixed b) {
    const int64_t d = wideOf(a) - wideOf(b);
    return fixedFromRaw(static_cast<int32_t>(d < 0 ? (-d > INT32_MAX ? INT32_MAX : -d) : (d > INT32_MAX ? INT32_MAX : d)));
}

int sign(int64_t v) { return (v > 0) - (v < 0); }

// Whether p lies within tolerance of the line through a and b (of a itself when they coincide).
bool withinOfLine(const PointRecord& a, const PointRecord& b, const PointRecord& p, Fixed tolerance) {
    const auto r = [](Fixed v) { return static_cast<double>(fixedRaw(v)); };
    const double dx = r(b.x) - r(a.x), dy = r(b.y) - r(a.y);
    const double px = r(p.x) - r(a.x), py = r(p.y) - r(a.y);
    const double length2 = dx * dx + dy * dy;
    const double limit = r(tolerance);
    // With a and b on one point there is no direction to measure against, so the plain distance to
    // that point decides.
    if (length2 == 0) return px * px + py * py <= limit * limit;
    const double cross = dx * py - dy * px;
    // The cross product is the distance times the chord length, so both sides are compared
    // squared, without a root or a division. For a (0,0), b (10,0) and p (5,1) the cross is 10,
    // and 100 <= limit² * 100 holds from a limit of 1 upwards. The line is unbounded: p may lie
    // beyond either end.
    return cross * cross <= limit * limit * length2;
}

// A cubic in double precision, in raw 16.16 units.
struct CubicCurve {
    double x[4], y[4];
    explicit CubicCurve(const CubicSegment& s) {
        for (int i = 0; i < 4; ++i) {
            x[i] = fixedRaw(s.pts[i].x);
            y[i] = fixedRaw(s.pts[i].y);
        }
    }
    void at(double t, double& px, double& py) const {
        const double u = 1 - t;
        const double b0 = u * u * u, b1 = 3 * u * u * t, b2 = 3 * u * t * t, b3 = t * t * t;
        px = b0 * x[0] + b1 * x[1] + b2 * x[2] + b3 * x[3];
        py = b0 * y[0] + b1 * y[1] + b2 * y[2] + b3 * y[3];
    }
    // First and second derivatives by t, which distance2 needs for its Newton steps.
    void derivatives(double t, double& dx, double& dy, double& ddx, double& ddy) const {
        const double u = 1 - t;
        dx = 3 * (u * u * (x[1] - x[0]) + 2 * u * t * (x[2] - x[1]) + t * t * (x[3] - x[2]));
        dy = 3 * (u * u * (y[1] - y[0]) + 2 * u * t * (y[2] - y[1]) + t * t * (y[3] - y[2]));
        ddx = 6 * (u * (x[2] - 2 * x[1] + x[0]) + t * (x[3] - 2 * x[2] + x[1]));
        ddy = 6 * (u * (y[2] - 2 * y[1] + y[0]) + t * (y[3] - 2 * y[2] + y[1]));
    }
    // The squared distance from (px, py) to the curve's nearest point: the best of 32 steps,
    // refined by Newton's method on the foot of the perpendicular.
    double distance2(double px, double py) const {
        // A negative best means no sample has been taken yet; squared distances cannot be
        // negative.
        double best = -1, bestT = 0;
        for (int i = 0; i <= 32; ++i) {
            double cx, cy;
            at(i / 32.0, cx, cy);
            const double d = (cx - px) * (cx - px) + (cy - py) * (cy - py);
            if (best < 0 || d < best) best = d, bestT = i / 32.0;
        }
        // Sampling comes first because Newton's method finds just the foot nearest its start, and
        // a cubic can have several.
        double t = bestT;
        for (int i = 0; i < 6; ++i) {
            double cx, cy, dx, dy, ddx, ddy;
            at(t, cx, cy);
            derivatives(t, dx, dy, ddx, ddy);
            // g is half the derivative of the squared distance and gp half its second derivative,
            // so g / gp is the Newton step towards the minimum.
            const double g = (cx - px) * dx + (cy - py) * dy;
            const double gp = dx * dx + dy * dy + (cx - px) * ddx + (cy - py) * ddy;
            // Without positive curvature the step would head for a maximum or divide by zero, so
            // the best distance found so far stands.
            if (!(gp > 0)) break;
            // Clamping keeps the foot on the segment, so beyond an end the distance to that end
            // counts. Since best can only shrink, a step that overshoots does no harm.
            t = std::clamp(t - g / gp, 0.0, 1.0);
            at(t, cx, cy);
            best = std::min(best, (cx - px) * (cx - px) + (cy - py) * (cy - py));
        }
        return best;
    }
};

// Whether the joined curve keeps within tolerance of the two segments it replaces, both ways:
// points along each segment near the joined curve, and points along the joined curve near one of
// the segments.
bool joinFollows(const CubicSegment& first, const CubicSegment& second, const CubicSegment& joined, Fixed tolerance) {
    const CubicCurve a(first), b(second), j(joined);
    // Compared with squared distances, so the tolerance is squared once here.
    const double limit2 = static_cast<double>(fixedRaw(tolerance)) * fixedRaw(tolerance);
    // Samples at 1/16 to 15/16. The outer ends need no test, because the joined curve starts at
    // the first segment's start and stops at the second's end.
    for (int k = 1; k < 16; ++k) {
        double px, py;
        a.at(k / 16.0, px, py);
        if (j.distance2(px, py) > limit2) return false;
        b.at(k / 16.0, px, py);
        if (j.distance2(px, py) > limit2) return false;
        j.at(k / 16.0, px, py);
        // A point of the joined curve may belong to either half, so the nearer of the two segments
        // counts.
        if (std::min(a.distance2(px, py), b.distance2(px, py)) > limit2) return false;
    }
    return true;
}

// Takes the outgoing handle of the first node and the incoming handle of the second; the two outer
// handles play no part in this segment.
CubicSegment segmentOf(const NodePoints& from, const NodePoints& to) {
    return CubicSegment{{pos(from[1]), pos(from[2]), pos(to[0]), pos(to[1])}};
}

// a + (b - a) * factor, with fixedMul.
FixedPoint alongBy(FixedPoint a, FixedPoint b, Fixed factor) {
    // A factor above 1 goes past b, which the join and the redundancy test use to lengthen
    // handles.
    return FixedPoint{wrapAdd(a.x, fixedMul(wrapSub(b.x, a.x), factor)),
                      wrapAdd(a.y, fixedMul(wrapSub(b.y, a.y), factor))};
}

// True when the visit's previous and next nodes are one node (a closed contour of two nodes).
bool neighboursAreOneNode(const SegmentVisit& v) {
    // In that case previous and next are two copies of one node, and a change made to one has to
    // be repeated in the other.
    return v.hasPrevious && v.nextIndex >= 0 && v.contour != kNullObject && isClosedPath(v.contour) &&
           nodeCount(v.contour) == 2;
}

// ---- The fitted curve of a join ----

// Filled by the fitter's curve callback between the fit and the join's next step.
struct FittedHandles {
    bool captured;
    FixedPoint first;
    FixedPoint second;
};

// Keeps the two control points and drops the end point, since the joined curve ends at a node that
// is already known. If the fitter reports more than one curve, the last one stays.
void captureFittedCurve(FixedPoint c1, FixedPoint c2, FixedPoint, void* data) {
    auto& fitted = *static_cast<FittedHandles*>(data);
    fitted.captured = true;
    fitted.first = c1;
    fitted.second = c2;
}
void ignoreFittedPoint(FixedPoint, void*) {}

}  // namespace

// ---- Building nodes ----

uint8_t makeNodePoints(NodePoints* node, Fixed inX, Fixed inY, Fixed x, Fixed y, Fixed outX, Fixed outY,
                       uint16_t options) {
    // A null node is allowed: the caller then just learns which part to drag.
    if (node != nullptr) {
        NodePoints& n = *node;
        const auto handleFlags = [options](uint16_t present) -> uint16_t {
            uint16_t f = options & kOptionAutomaticHandles;  // the option bit is the point flag
            // Reads the flags the node had on entry, so with kOptionKeepAutomatic the caller must
            // pass records that are already filled in.
            if (options & kOptionKeepAutomatic) f |= present & kPointAutomaticHandle;
            return f;
        };
        n[0] = PointRecord{inX, inY, handleFlags(n[0].flags), kPointCubic, 0};
        n[1] = PointRecord{x, y, static_cast<uint16_t>((options & kKindBits) | kPointSelected), kPointNode, 0};
        n[2] = PointRecord{outX, outY, handleFlags(n[2].flags), kPointCubic, 0};
    }
    // Outgoing is tested first, so options with both drag bits set answer 2.
    if (options & kOptionDragOutgoing) return 2;
    if (options & kOptionDragIncoming) return 0;
    return 1;
}

// ---- Splitting ----

void splitSegmentAtPoint(ObjRef path, int32_t k, Fixed x, Fixed y, uint16_t options, bool clamp, HitRecord* hit) {
    HitRecord none{-1, 0, 0, 0};
    NodePoints a{}, b{};
    getNodePoints(path, k, a);
    const int32_t n = neighbourNode(path, k, 1, &b);
    if (n < 0) {
        // k ends an open contour: there is no segment to split.
        if (hit) *hit = none;
        return;
    }
    const CubicSegment segment = segmentOf(a, b);
    bool found = false;
    Fixed t = nearestCurveParameter(segment, x, y, &found);
    if (!found) {
        if (!clamp) {
            if (hit) *hit = none;
            return;
        }
        // Splitting at 0 puts the new node on top of node k and leaves the whole segment after it.
        t = 0;
    }
    CubicSegment left, right;
    splitCubicAt(t, segment, left, right);

    const bool oneNode = (n == k);
    // The split shortens the outer handles of both end nodes. As they now hold computed positions,
    // the automatic marks come off, on the untouched handle of each end as well.
    place(a[2], left.pts[1]);
    a[0].flags &= ~kPointAutomaticHandle;
    a[2].flags &= ~kPointAutomaticHandle;
    if (oneNode) {
        // A closed contour of one node: A and B are the same node; both changes go into one record.
        place(a[0], right.pts[2]);
        setNodePoints(path, k, a);
    } else {
        // b was read before the split, so in the one-node case writing it back would undo the new
        // outgoing handle in a; with two nodes the records are independent.
        setNodePoints(path, k, a);
        place(b[0], right.pts[2]);
        b[0].flags &= ~kPointAutomaticHandle;
        b[2].flags &= ~kPointAutomaticHandle;
        setNodePoints(path, n, b);
    }

    // The new node's incoming handle is the last control point of the left half. If a handle is
    // about to be dragged it starts retracted on the node instead, while the outgoing one keeps
    // its split position.
    FixedPoint in = left.pts[2];
    if (options & (kOptionDragOutgoing | kOptionDragIncoming)) in = left.pts[3];
    NodePoints node{};
    // The automatic option is masked out because these handles come from the split and must keep
    // the curve's shape.
    const uint8_t part = makeNodePoints(&node, in.x, in.y, left.pts[3].x, left.pts[3].y, right.pts[1].x,
                                        right.pts[1].y, static_cast<uint16_t>(options & ~kOptionAutomaticHandles));
    const int32_t index = insertNodeAt(path, k, false, node);
    if (hit)
        *hit = HitRecord{outlineHitKind(), static_cast<int16_t>(index), part, static_cast<uint8_t>((options & kOptionEqualLengths) ? 1 : 0)};
}

// ---- Joining ----

bool joinSegmentsAtNode(SegmentVisit* visitData, void* selectedOnlyData) {
    SegmentVisit& v = *visitData;
    const bool selectedOnly = selectedOnlyData && *static_cast<bool*>(selectedOnlyData);
    // The results start over here, so a caller that has already set bits in changedMask loses
    // them; removeRedundantNode saves the visit first for that reason.
    v.changedMask = 0;
    v.deleteCurrent = 0;
    if (selectedOnly && !(v.current[1].flags & kPointSelected)) return false;

    // An end node of an open contour has no pair of segments to merge, so it is simply deleted and
    // its neighbour stays as it is.
    if (v.hasPrevious && v.nextIndex >= 0) {
        NodePoints& A = v.previous;
        NodePoints& B = v.current;
        NodePoints& C = v.next;
        // With B on top of a neighbour there is no fit: that neighbour's handle becomes the mean
        // of the two handles between them, and the far neighbour's handle is kept.
        if (samePosition(B[1], A[1])) {
            place(A[2], midpointTowardZero(A[2], B[0]));
        } else if (samePosition(B[1], C[1])) {
            place(C[0], midpointTowardZero(B[2], C[0]));
        } else {
            const CubicSegment first = segmentOf(A, B), second = segmentOf(B, C);
            if (isStraightCubic(first) && isStraightCubic(second)) {
                // Two lines become one curve that bulges towards the lost corner: both handles aim
                // at B and pass it by 3/16 of their length. From A (0,0) with B (16,16) the handle
                // lands on (19,19).
                constexpr Fixed kLineJoinFactor = fixedFromRaw(0x13000);  // 1.1875
                place(A[2], alongBy(pos(A[1]), pos(B[1]), kLineJoinFactor));
                place(C[0], alongBy(pos(C[1]), pos(B[1]), kLineJoinFactor));
            } else {
                // The captured handles start as the present ones, so a fit that reports no curve
                // leaves them as they are rather than reusing an earlier join's.
                FittedHandles fitted{false, pos(A[2]), pos(C[0])};
                const JoinFitSink sink{&captureFittedCurve, &ignoreFittedPoint, &fitted};
                fitJoinedCurve(first, second, sink);
                place(A[2], fitted.first);
                place(C[0], fitted.second);
            }
            const CubicSegment joined{{pos(A[1]), pos(A[2]), pos(C[0]), pos(C[1])}};
            // When the result is straight after all, for instance with A, B and C in one line,
            // both handles are retracted so that the segment is stored as a plain line.
            if (isStraightCubic(joined)) {
                place(A[2], pos(A[1]));
                place(C[0], pos(C[1]));
            }
        }
        // The handles have moved, so a kind such as smooth may no longer hold for the neighbours.
        A[1].flags &= ~kKindBits;
        C[1].flags &= ~kKindBits;
        if (neighboursAreOneNode(v)) {
            // A and C are one node: keep both changes in one record written to both places.
            A[0] = C[0];
            C[2] = A[2];
            C[1] = A[1];
        }
        v.changedMask = kChangedPrevious | kChangedNext;
    }
    v.deleteCurrent = 1;
    return false;
}

bool deleteSelectedNodeJoining(SegmentVisit* visit, void*) {
    bool selectedOnly = true;
    return joinSegmentsAtNode(visit, &selectedOnly);
}

// ---- Redundant nodes ----

bool removeRedundantNode(SegmentVisit* visitData, void* toleranceData) {
    SegmentVisit& v = *visitData;
    // T bounds the first check on the fitted curve, and q, a quarter of it, bounds retraction and
    // straightening. A T of raw 65536 gives a q of 16384.
    const Fixed T = *static_cast<Fixed*>(toleranceData);
    const Fixed q = fixedShiftRight(T, 2);
    NodePoints& A = v.previous;
    NodePoints& B = v.current;
    NodePoints& C = v.next;
    const bool hasNext = v.nextIndex >= 0;

    for (PointRecord* h : {&B[0], &B[2]}) {
        // Handles already on the node are left out, so that an unchanged node is not marked as
        // changed.
        if (absDiff(h->x, B[1].x) < q && absDiff(h->y, B[1].y) < q && !samePosition(*h, B[1])) {
            place(*h, pos(B[1]));
            v.changedMask |= kChangedCurrent;
        }
    }
    // Every change below moves the outline by at most q: a point counts as on the chord of two
    // nodes when it is nearly collinear with them and also within q of their line (the
    // collinearity test alone allows about a hundredth of the chord, which on a long, gently
    // curved segment or run of segments is far more than the tolerance).
    const auto onChord = [q](const PointRecord& from, const PointRecord& middle, const PointRecord& to) {
        return isNearlyCollinear(from.x, from.y, middle.x, middle.y, to.x, to.y) && withinOfLine(from, to, middle, q);
    };
    if (v.hasPrevious) {
        // Both handles must be retracted or on the chord before either moves; pulling in one
        // handle of a real curve would change its shape.
        if ((samePosition(A[2], A[1]) || onChord(A[1], A[2], B[1])) &&
            (samePosition(B[0], B[1]) || onChord(A[1], B[0], B[1]))) {
            place(A[2], pos(A[1]));
            place(B[0], pos(B[1]));
            v.changedMask |= kChangedPrevious | kChangedCurrent;
        }
    }
    if (hasNext) {
        if ((samePosition(C[0], C[1]) || onChord(B[1], C[0], C[1])) &&
            (samePosition(B[2], B[1]) || onChord(B[1], B[2], C[1]))) {
            place(B[2], pos(B[1]));
            place(C[0], pos(C[1]));
            v.changedMask |= kChangedCurrent | kChangedNext;
        }
    }
    // The ends of an open contour are tidied above but not removed.
    if (!v.hasPrevious || !hasNext) return false;

    // Two lines whose shared node lies on the chord need no fit: with the handles already
    // retracted, dropping B leaves one line from A to C.
    if (samePosition(B[0], B[1]) && samePosition(B[2], B[1]) && samePosition(A[2], A[1]) && samePosition(C[0], C[1]) &&
        onChord(A[1], B[1], C[1])) {
        v.deleteCurrent = 1;
        return false;
    }
    const bool smooth = isNearlyCollinear(B[0].x, B[0].y, B[1].x, B[1].y, B[2].x, B[2].y);
    // Keeps nodes where the outline turns in x or y. With x going 0, 10, 5 the signs are 1 and -1,
    // so B is an extreme and stays.
    const bool monotonic = sign(wideOf(B[1].x) - wideOf(A[1].x)) == sign(wideOf(C[1].x) - wideOf(B[1].x)) &&
                           sign(wideOf(B[1].y) - wideOf(A[1].y)) == sign(wideOf(C[1].y) - wideOf(B[1].y));
    if (!smooth || !monotonic) return false;
    // If B came from splitting one curve at t, it divides the line between its handles in the same
    // ratio, so t is d1 / d2. When both handles coincide, d2 is 0 and there is no ratio.
    const Fixed d1 = fixedHypot(wrapSub(B[1].x, B[0].x), wrapSub(B[1].y, B[0].y));
    const Fixed d2 = fixedHypot(wrapSub(B[2].x, B[0].x), wrapSub(B[2].y, B[0].y));
    if (d2 <= 0) return false;
    FixedPoint aOut = pos(A[2]), cIn = pos(C[0]);
    // Undoes the split: it had scaled A's handle by t and C's by 1 - t. With d1 = 1 and d2 = 4, t
    // is 1/4, so A's handle grows by 4 and C's by 4/3.
    if (d1 > 0) aOut = alongBy(pos(A[1]), pos(A[2]), fixedDiv(d2, d1));
    if (d2 - d1 > 0) cIn = alongBy(pos(C[1]), pos(C[0]), fixedDiv(d2, d2 - d1));
    CubicPoly poly;
    cubicToPoly(CubicSegment{{pos(A[1]), aOut, cIn, pos(C[1])}}, poly);
    FixedPoint p;
    evalCubicPoly(poly, fixedDiv(d1, d2), p);
    if (fixedHypot(wrapSub(p.x, B[1].x), wrapSub(p.y, B[1].y)) <= T) {
        // The node goes only when the fitted curve gives back the two segments it replaces (a node
        // that merely splits a curve): a joined curve that reshapes them, however slightly, would
        // show, and more so once it is made quadratic again for the file.
        const CubicSegment first = segmentOf(A, B), second = segmentOf(B, C);
        // A, B and C refer into v, and the join overwrites their handles, so the whole visit is
        // saved and put back if the joined curve strays. Straightening done above survives in the
        // saved copy.
        const SegmentVisit before = v;
        const uint16_t aOutFlags = A[2].flags, cInFlags = C[0].flags;
        bool selectedOnly = false;
        joinSegmentsAtNode(&v, &selectedOnly);
        // The limit is q / 16, which is T / 64: a T of raw 65536 allows 1024.
        if (!joinFollows(first, second, CubicSegment{{pos(A[1]), pos(A[2]), pos(C[0]), pos(C[1])}},
                         fixedShiftRight(q, 4))) {
            v = before;
            return false;
        }
        // The fitted handles are fixed positions, so they lose the automatic mark, and in a
        // two-node contour both copies get the same flags.
        A[2].flags = aOutFlags & ~kPointAutomaticHandle;
        C[0].flags = cInFlags & ~kPointAutomaticHandle;
        if (neighboursAreOneNode(v)) C[2].flags = A[2].flags, A[0].flags = C[0].flags;
    }
    return false;
}

// ---- Extreme points ----

bool collectExtremeInsertions(SegmentVisit* visitData, void* insertionsData) {
    SegmentVisit& v = *visitData;
    if (v.nextIndex < 0) return false;
    const ObjRef insertions = *static_cast<ObjRef*>(insertionsData);
    const NodePoints& B = v.current;
    const NodePoints& C = v.next;
    const Fixed T = fromUserUnits(kFixedOne);
    CubicPoly poly;
    cubicToPoly(segmentOf(B, C), poly);
    // Three times a 32-bit coefficient can overflow, so it is clamped. The lowest value is left
    // out too, which keeps the range symmetric.
    const auto clamp32 = [](int64_t value) {
        return fixedFromRaw(
            static_cast<int32_t>(value > INT32_MAX ? INT32_MAX : (value < INT32_MIN + 1 ? INT32_MIN + 1 : value)));
    };
    const FixedPoint coefficients[3] = {poly.a, poly.b, poly.c};
    for (int axis = 0; axis < 2; ++axis) {
        const auto pick = [axis](FixedPoint p) { return axis == 0 ? p.x : p.y; };
        Fixed r1 = 0, r2 = 0;
        // An extreme is where the derivative 3a t² + 2b t + c of one coordinate is zero, so x and
        // y are solved separately.
        const int16_t roots = solveQuadratic(clamp32(3 * wideOf(pick(coefficients[0]))),
                                             clamp32(2 * wideOf(pick(coefficients[1]))), pick(coefficients[2]), r1, r2);
        Fixed ordered[2];
        int count = 0;
        if (roots == 2) {
            ordered[count++] = r2;
            ordered[count++] = r1;
        } else if (roots == 1) {
            ordered[count++] = r1;
        }
        for (int i = 0; i < count; ++i) {
            const Fixed t = ordered[i];
            // Extremes within 1/32 of either end, raw 2048 and 63488 in 16.16, are skipped because
            // the node there already serves.
            if (t < kFixedOne / 32 || t > kFixedOne / 32 * 31) continue;

            FixedPoint p;
            evalCubicPoly(poly, t, p);
            // The point must be more than one unit from both end nodes in x and also in y. An
            // extreme 50 across but half a unit up from B is dropped.
            Fixed least = absDiff(p.x, B[1].x);
            for (Fixed d : {absDiff(p.x, C[1].x), absDiff(p.y, B[1].y), absDiff(p.y, C[1].y)}) least = d < least ? d : least;
            if (least > T) addPointInsertion(insertions, v.currentIndex, t, p);
        }
    }
    return false;
}

namespace {

// Steps 3 to 5 of the extreme pass on one contour.
void insertExtremesInContour(ObjRef element, bool force) {
    if (!force && countSelectedPoints(element, nullptr) == 0) return;
    NewObject insertions(sendClass(sel::Object::New, cls::PointInsertArray));
    if (!insertions) return;
    ObjRef handle = insertions.get();
    // Planning is kept apart from inserting, because new nodes would shift the segment indices
    // while the walk still uses them.
    forEachSegment(element, &collectExtremeInsertions, &handle);
    // applyPointInsertions relies on this order for its index offset and for spotting repeated
    // points.
    send(sel::Array::Sort, handle, 1);
    applyPointInsertions(handle, element, false);
    // makeNodePoints marks inserted nodes as selected, so the selection is cleared afterwards.
    bool select = false;
    forEachNode(element, &setNodeSelection, &select);
}

}  // namespace

void insertExtremePointsForVect(ObjRef element, bool force) {
    if (element == kNullObject) return;
    if (isKindOf(element, cls::CompPath)) {
        // The guard must outlive the walk below, since nested composites come back here through
        // insertExtremePointsInMember.
        CompositeDescent descent;
        if (!descent.ok()) return;
        send(sel::MList::ForEachObject, compositeMembers(element), &insertExtremePointsInMember,
             static_cast<void*>(&force));
        return;
    }
    if (!hasNodes(element)) return;
    insertExtremesInContour(element, force);
}

int32_t insertExtremePointsInMember(ObjRef member, void* force, ObjRef, int32_t) {
    insertExtremePointsForVect(member, *static_cast<bool*>(force));
    return 0;
}

int32_t cleanUpGlyphMember(ObjRef member, void* data, ObjRef, int32_t) {
    GlyphCleanUp& c = *static_cast<GlyphCleanUp*>(data);
    if (isKindOf(member, cls::CompPath)) {
        CompositeDescent descent;
        if (!descent.ok()) return 0;
        send(sel::MList::ForEachObject, compositeMembers(member), &cleanUpGlyphMember, data);
        return 0;
    }
    if (!hasNodes(member)) return 0;
    // Extremes go in first, so the pass after it sees them as turning points. Without force this
    // step skips contours that have no selection, but redundant nodes are removed from those as
    // well.
    insertExtremesInContour(member, c.force);
    Fixed tolerance = c.tolerance;
    forEachSegment(member, &removeRedundantNode, &tolerance);
    return 0;
}

void insertExtremePointsForGlyph(ObjRef outline, bool force, Fixed tolerance) {
    if (outline == kNullObject || !isKindOf(outline, cls::CompPath)) return;
    GlyphCleanUp c{tolerance, force};
    ObjRef members = compositeMembers(outline);
    send(sel::MList::ForEachObject, members, &cleanUpGlyphMember, static_cast<void*>(&c));
    // Runs as a second walk because contours can lose their last node during the first.
    send(sel::MList::ForEachObject, members, &removeEmptyMember, nullptr);
}

int32_t removeEmptyMember(ObjRef member, void*, ObjRef list, int32_t) {
    if (hasNodes(member) && nodeCount(member) == 0) send(sel::MList::RemoveObject, list, member);
    return 0;
}

// ---- Locating ----

ObjRef findSubpathOfPoint(ObjRef path, int32_t pointIndex) {
    if (path == kNullObject || pointIndex < 0) return kNullObject;
    ObjRef current = path;
    int32_t index = pointIndex;
    // Descends in a loop with a bounded depth, so a composite nested too deeply answers null.
    for (int32_t depth = 0; depth <= kCompositeDepthLimit; ++depth) {
        if (!isKindOf(current, cls::CompPath)) {
            if (!hasNodes(current) || isKindOf(current, cls::GenericCompPath)) return kNullObject;
            return index < nodeCount(current) ? current : kNullObject;
        }
        MemberLocator at{};
        findMemberForNode(current, index, at);
        if (at.member == kNullObject) return kNullObject;
        current = at.member;
        // From here the index counts within the member: with contours of 4 and 6 nodes, overall
        // index 7 is node 3 of the second.
        index = at.localIndex;
    }
    return kNullObject;
}

void applyPointInsertions(ObjRef insertions, ObjRef path, bool keepKinds) {
    const uint16_t options = keepKinds ? (kOptionKeepKind | kPointSmooth) : kPointSmooth;
    int32_t inserted = 0;
    bool havePrevious = false;
    FixedPoint previous{0, 0};
    // Entries are read one at a time by value, so the array needs no lock while the path grows.
    for (int32_t i = 0; i < pointInsertionCount(insertions); ++i) {
        const PointInsertion entry = pointInsertionAt(insertions, i);
        // Compared with the entry just before, whether or not that one led to a node.
        const bool repeated = havePrevious && entry.x == previous.x && entry.y == previous.y;
        havePrevious = true;
        previous = {entry.x, entry.y};
        if (repeated) continue;
        HitRecord hit{kHitNothing, 0, 0, 0};
        // Entries on segments 0, 0 and 2 split segments 0, 1 and 4. The second goes to 1 because,
        // sorted by parameter, it lies in the later half of the segment just split. An entry that
        // finds no near point is not counted.
        splitSegmentAtPoint(path, entry.segment + inserted, entry.x, entry.y, options, false, &hit);
        if (hit.kind != kHitNothing) ++inserted;
    }
}
