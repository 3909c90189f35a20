/*
 * Moves contours sideways by a distance and draws strokes around them, working on cubic segments
 * in 16.16 coordinates. offsetPathSet and strokePathSet drive the work: offsetContour shifts the
 * segments one after another and joins them through buildOffsetJoin, splitLocalSelfCrossings runs
 * on the outcome, and removeOffsetLoops then takes out loops that sharp turns leave behind. A
 * positive distance goes to the left of the direction of travel, so whether a closed contour grows
 * or shrinks depends on its direction code. Refinement splits records of the source contour
 * itself, so the input set can come back with more points than it had.
 */
#include "outlineops/engine/offset.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "geometry/math/curvehelpers.h"
#include "geometry/math/intersect.h"
#include "geometry/math/pathalloc.h"
#include "outlineops/engine/contourpieces.h"
#include "outlineops/engine/nesting.h"
#include "outlineops/engine/overlap.h"
#include "outlineops/engine/winding.h"

namespace {

constexpr double kUnit = 65536.0;
// Splits allowed in a row before a piece is accepted. subdividePathSetCurves refills the count
// after every accepted piece, so the limit catches a piece that never settles, not a contour with
// many points.
constexpr int32_t kSplitBudget = 256;

double un(Fixed v) { return fixedRaw(v) / kUnit; }
Fixed fx(double v) { return doubleToFixed(v); }

int32_t sign128(__int128 v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }
// Sign of dx2 dy1 - dx1 dy2 (the geometry code's orientation sign), exact in 64 bits.
int32_t orient(int64_t dx1, int64_t dy1, int64_t dx2, int64_t dy2) {
    // The products are widened because two coordinate differences multiplied can need more than 64
    // bits. Travel (1, 0) followed by (0, 1), a left turn with y upwards, gives 0 * 0 - 1 * 1 =
    // -1; a right turn gives 1.
    return sign128(static_cast<__int128>(dx2) * dy1 - static_cast<__int128>(dx1) * dy2);
}
Fixed absFixed(Fixed v) { return fixedFromRaw(std::abs(fixedRaw(v))); }
FixedPoint diff(FixedPoint a, FixedPoint b) { return {a.x - b.x, a.y - b.y}; }
bool isZero(FixedPoint d) { return d.x == 0 && d.y == 0; }
bool same(FixedPoint a, FixedPoint b) { return a.x == b.x && a.y == b.y; }
double lengthOf(FixedPoint d) { return std::hypot(un(d.x), un(d.y)); }
// p moved by distance along the direction (dx, dy), in doubles.
FixedPoint moveAlong(FixedPoint p, double dx, double dy, Fixed distance) {
    const double l = std::hypot(dx, dy);
    // A zero direction leaves the point where it is and avoids a division by zero.
    if (l == 0) return p;
    return {fx(un(p.x) + un(distance) * dx / l), fx(un(p.y) + un(distance) * dy / l)};
}
FixedPoint moveAlong(FixedPoint p, FixedPoint d, Fixed distance) { return moveAlong(p, un(d.x), un(d.y), distance); }

// The direction at the end of a cubic into its end point, and out of its start.
FixedPoint endTangent(const CubicSegment& c) {
    // Walks back past controls that lie on the end point, so a collapsed handle still yields a
    // direction. The result is zero only when all four points coincide.
    for (int i = 2; i >= 0; --i)
        if (!same(c.pts[i], c.pts[3])) return diff(c.pts[3], c.pts[i]);
    return {};
}
FixedPoint startTangent(const CubicSegment& c) {
    for (int i = 1; i <= 3; ++i)
        if (!same(c.pts[i], c.pts[0])) return diff(c.pts[i], c.pts[0]);
    return {};
}
// Supplies the second point of the tangent line for the miter test. If all points coincide it is
// the end point itself, which intersectLinesThroughPoints sees as a line without direction.
FixedPoint lastDistinct(const CubicSegment& c) {
    for (int i = 2; i >= 0; --i)
        if (!same(c.pts[i], c.pts[3])) return c.pts[i];
    return c.pts[3];
}
FixedPoint firstDistinct(const CubicSegment& c) {
    for (int i = 1; i <= 3; ++i)
        if (!same(c.pts[i], c.pts[0])) return c.pts[i];
    return c.pts[0];
}

// True when the box of all four control points, not just of the curve, is narrower than g both
// ways; a box of exactly g does not count.
bool spansLessThan(const CubicSegment& c, Fixed g) {
    Fixed lo[2] = {c.pts[0].x, c.pts[0].y}, hi[2] = {c.pts[0].x, c.pts[0].y};
    for (const FixedPoint& p : c.pts) {
        lo[0] = fixedMin(lo[0], p.x);
        hi[0] = fixedMax(hi[0], p.x);
        lo[1] = fixedMin(lo[1], p.y);
        hi[1] = fixedMax(hi[1], p.y);
    }
    // The extents are taken in 64 bits because the difference of two far apart coordinates can
    // overflow 32.
    return int64_t{fixedRaw(hi[0])} - fixedRaw(lo[0]) < fixedRaw(g) && int64_t{fixedRaw(hi[1])} - fixedRaw(lo[1]) < fixedRaw(g);
}

// Moves the start of c (and a first control that coincided with it or is its handle) to p.
void moveStart(CubicSegment& c, FixedPoint p) {
    // The neighbouring control gets the same shift as the end point, so the handle keeps its
    // length and direction and the tangent at the joint stays as it was.
    const FixedPoint d = diff(p, c.pts[0]);
    c.pts[1] = FixedPoint{c.pts[1].x + d.x, c.pts[1].y + d.y};
    c.pts[0] = p;
}
void moveEnd(CubicSegment& c, FixedPoint p) {
    const FixedPoint d = diff(p, c.pts[3]);
    c.pts[2] = FixedPoint{c.pts[2].x + d.x, c.pts[2].y + d.y};
    c.pts[3] = p;
}

// Width on one side of the source at a record. A tag of 0 means the record has no width of its own
// and the distance applies whole; otherwise half the tag is used with the sign of the distance. A
// tag of 2.0 with distance -3.0 gives -1.0.
Fixed halfTag(int32_t tag, Fixed distance) {
    if (tag == 0) return distance;
    const Fixed h = fixedFromRaw(tag / 2);
    return distance < 0 ? -h : h;
}

// ---- Joins ----

struct JoinPiece {
    CubicSegment cubic{};
    bool lineJoin = false;  // the join is the point cubic.pts[3]: lines from A's end through it
};

// Joins offset segment a to offset segment b (both may change). skip: a is dropped.
bool buildOffsetJoin(CubicSegment& a, CubicSegment& b, JoinPiece& join, Fixed d, int32_t joinKind, Fixed miterLimit,
                     bool crossCheck, int32_t direction, Fixed gap, bool& skip, bool lineJoinIn, FixedPoint vertex) {
    skip = false;
    join.lineJoin = false;
    const FixedPoint ta = endTangent(a), tb = startTangent(b);
    const int32_t turn = orient(fixedRaw(ta.x), fixedRaw(ta.y), fixedRaw(tb.x), fixedRaw(tb.y));
    // Positive d lies on the left, so a left turn (-1) with positive d, or a right turn (1) with
    // negative d, brings the two offsets together on the inside of the corner. Mitres and arcs
    // make sense only on the outside, so the inside falls back to a bevel.
    const bool inner = (turn == 1 && d < 0) || (turn == -1 && d > 0);
    int32_t kind = inner ? kJoinBevel : joinKind;
    if (crossCheck) {
        CubicSegment ca = a, cb = b, a1, a2, b1, b2;
        // Where the two offsets already cross, the joint can be trimmed to the crossing: a keeps
        // a1 and b keeps b2. It is refused when the dropped pieces a2 and b1 cross each other as
        // well, since the crossing is then not a plain corner.
        if (intersectCubicSegments(ca, cb, a1, a2, b1, b2)) {
            CubicSegment ra = a2, rb = b1, r1, r2, r3, r4;
            bool take = !intersectCubicSegments(ra, rb, r1, r2, r3, r4);
            if (take && !inner) {
                const FixedPoint oldStart = tb, newArm = startTangent(b2);
                // On the outside of a corner the trim also needs b's direction at the crossing to
                // have turned from its old start direction the way the contour's interior lies:
                // right for code 2, left for code 0. With code 1 an outer corner is never trimmed.
                const int32_t t = orient(fixedRaw(oldStart.x), fixedRaw(oldStart.y), fixedRaw(newArm.x), fixedRaw(newArm.y));
                take = (direction == 2 && t == 1) || (direction == 0 && t == -1);
            }
            if (take) {
                a = a1;
                b = b2;
            }
        }
    }
    // Read only now, because the trim above may have replaced both segments.
    const FixedPoint pa = a.pts[3], pb = b.pts[0];
    if (std::abs(int64_t{fixedRaw(pa.x)} - fixedRaw(pb.x)) < fixedRaw(gap) &&
        std::abs(int64_t{fixedRaw(pa.y)} - fixedRaw(pb.y)) < fixedRaw(gap)) {
        // A segment that is tiny as well as close to its neighbour is dropped, and b is stretched
        // back to where it began so that no gap opens in the output.
        if (spansLessThan(a, gap)) {
            skip = true;
            moveStart(b, a.pts[0]);
            a = CubicSegment{{a.pts[0], a.pts[0], a.pts[0], a.pts[0]}};
        } else {
            // Both ends move to the middle of the gap, so the segments share one exact point and
            // need no join piece. The sum is taken in 64 bits and rounded.
            const FixedPoint m{fixedFromRaw(static_cast<int32_t>((int64_t{fixedRaw(pa.x)} + fixedRaw(pb.x) + 1) >> 1)),
                               fixedFromRaw(static_cast<int32_t>((int64_t{fixedRaw(pa.y)} + fixedRaw(pb.y) + 1) >> 1))};
            moveEnd(a, m);
            moveStart(b, m);
        }
        return false;
    }
    // The ends are too far apart to merge, but a is still too small to keep. With skip set the
    // caller ignores the join, so the cheapest kind is enough.
    if (spansLessThan(a, gap)) {
        skip = true;
        kind = kJoinBevel;
    }
    if (kind == kJoinMiter && !skip) {
        FixedPoint x;
        const FixedPoint qa = lastDistinct(a), qb = firstDistinct(b);
        if (intersectLinesThroughPoints(pa.x, pa.y, qa.x, qa.y, pb.x, pb.y, qb.x, qb.y, x)) {
            // The tip's distance from the source corner is what the limit bounds, not its distance
            // from the offset ends. With d = 10 and a limit of 4 a tip less than 40 away is
            // accepted; a right angle, whose tip is about 14.1 away, passes easily.
            const double reach = std::hypot(un(x.x) - un(vertex.x), un(x.y) - un(vertex.y));
            if (reach < un(fixedMul(absFixed(d), miterLimit))) {
                if (lineJoinIn) {
                    // An end whose handle is collapsed is treated as straight and is simply
                    // lengthened to the tip. A curved end stays put and is reached by the line
                    // join instead, so its shape is not bent. The controls are compared before
                    // pts[3] moves, since afterwards the test would fail.
                    if (same(a.pts[2], a.pts[3])) {
                        if (same(a.pts[1], a.pts[3])) a.pts[1] = x;
                        a.pts[2] = a.pts[3] = x;
                    }
                    if (same(b.pts[1], b.pts[0])) {
                        if (same(b.pts[2], b.pts[0])) b.pts[2] = x;
                        b.pts[1] = b.pts[0] = x;
                    }
                    join.cubic = CubicSegment{{a.pts[3], x, x, x}};
                    join.lineJoin = true;
                    return true;
                }
                // Without line joins the ends themselves move to the tip, and collapsed handles go
                // with them so that lines stay lines. Nothing is left to insert, hence the false
                // result.
                if (same(a.pts[2], a.pts[3])) a.pts[2] = x;
                if (same(a.pts[1], a.pts[3])) a.pts[1] = x;
                a.pts[3] = x;
                if (same(b.pts[1], b.pts[0])) b.pts[1] = x;
                if (same(b.pts[2], b.pts[0])) b.pts[2] = x;
                b.pts[0] = x;
                return false;
            }
        }
        // Lines that do not meet, or a tip beyond the limit, end in a bevel.
        kind = kJoinBevel;
    }
    const FixedPoint from = a.pts[3], to = b.pts[0];
    if (kind == kJoinRound) {
        const double twoD = 2 * std::fabs(un(d));
        double g = std::hypot(un(to.x) - un(from.x), un(to.y) - un(from.y));
        // An arc of radius |d| cannot span more than 2 |d|, so a wider gap is measured as a half
        // circle to keep the handles from growing without bound.
        if (g > twoD + un(pathEngineTolerance)) g = twoD;
        const double q = twoD > 0 ? g / twoD : 0;
        // Handle length for a single cubic standing in for the arc, from the ratio q of the gap to
        // the diameter. A half circle has q = 1 and gets 2 |d| * 0.139 * 5 = 1.39 |d|; a quarter
        // turn has q of about 0.707 and gets about 0.53 |d|.
        const Fixed handle = fx(g * 0.139 * (q + 4 * q * q));
        join.cubic = CubicSegment{{from, moveAlong(from, ta, handle), moveAlong(to, FixedPoint{-tb.x, -tb.y}, handle), to}};
        return true;
    }
    join.cubic = CubicSegment{{from, to, to, to}};
    return true;
}

// ---- Contour pieces ----

void appendCubic(PathSet* set, const CubicSegment& c) {
    addPathSetCurve(set, c.pts[1].x, c.pts[1].y, c.pts[2].x, c.pts[2].y, c.pts[3].x, c.pts[3].y);
}

// A line join becomes up to two lines, through the tip and on to b's start. Either one is left out
// when it would have no length, as happens when that end was already moved to the tip.
void appendJoin(PathSet* set, const JoinPiece& join, FixedPoint bStart) {
    if (join.lineJoin) {
        const FixedPoint x = join.cubic.pts[3];
        if (!same(join.cubic.pts[0], x)) addPathSetLine(set, x.x, x.y);
        if (!same(x, bStart)) addPathSetLine(set, bStart.x, bStart.y);
        return;
    }
    appendCubic(set, join.cubic);
}

// Halves the record in its contour and answers whether a point was really added. Callers go round
// again only on true; repeating after a split that added nothing would test the same piece without
// end.
bool splitRefine(PathSetContour* contour, PathSetSegment* record, const CubicSegment& source, int32_t& budget) {
    if (--budget < 0) {
        raiseEngineError(kEngineErrorRunaway);
        return false;
    }
    const int32_t before = contour->pointCount;
    splitPathSetSegment(contour, source, record, kFixedHalf);
    return contour->pointCount > before;
}

}  // namespace

bool isFlatControlPolygon(Fixed x0, Fixed y0, Fixed x1, Fixed y1, Fixed x2, Fixed y2, Fixed x3, Fixed y3) {
    // The axis along which the chord is longer becomes a, the other b, so the slopes compared
    // below stay within 1 either way.
    const bool yMajor = std::abs(int64_t{fixedRaw(y3)} - fixedRaw(y0)) >= std::abs(int64_t{fixedRaw(x3)} - fixedRaw(x0));
    int64_t a[4] = {fixedRaw(yMajor ? y0 : x0), fixedRaw(yMajor ? y1 : x1), fixedRaw(yMajor ? y2 : x2),
                    fixedRaw(yMajor ? y3 : x3)};
    int64_t b[4] = {fixedRaw(yMajor ? x0 : y0), fixedRaw(yMajor ? x1 : y1), fixedRaw(yMajor ? x2 : y2),
                    fixedRaw(yMajor ? x3 : y3)};
    // Turns the chord to run upwards on the major axis, so that one set of inequalities serves
    // both directions.
    if (a[3] < a[0])
        for (int i = 0; i < 4; ++i) {
            a[i] = -a[i];
            b[i] = -b[i];
        }
    // Controls that double back along the major axis make the curve not flat, however thin it is.
    if (!(a[0] <= a[1] && a[1] <= a[2] && a[2] <= a[3])) return false;
    // Each handle's slope may differ from the chord's by at most 1/8, tested by multiplying out
    // instead of dividing. For a chord of (800, 0), e is 100, and a handle 80 long may stray by at
    // most 10. A collapsed handle passes, with both differences 0.
    const __int128 A = a[3] - a[0], B = b[3] - b[0], e = A / 8;
    auto inside = [&](int64_t da, int64_t db) {
        const __int128 v = static_cast<__int128>(db) * A;
        return (B - e) * da <= v && v <= (B + e) * da;
    };
    return inside(a[1] - a[0], b[1] - b[0]) && inside(a[3] - a[2], b[3] - b[2]);
}

bool isConvexControlPolygon(const CubicSegment& c) {
    // Takes the four points as a closed quadrilateral and looks at the turn at each corner. Turns
    // of both signs mean an S shape or a crossing of handles; straight corners count for neither
    // side, so collinear points pass.
    bool plus = false, minus = false;
    for (int i = 0; i < 4; ++i) {
        const FixedPoint p = c.pts[i], before = c.pts[(i + 3) % 4], after = c.pts[(i + 1) % 4];
        const int32_t s = orient(int64_t{fixedRaw(before.x)} - fixedRaw(p.x), int64_t{fixedRaw(before.y)} - fixedRaw(p.y),
                                 int64_t{fixedRaw(after.x)} - fixedRaw(p.x), int64_t{fixedRaw(after.y)} - fixedRaw(p.y));
        plus |= s > 0;
        minus |= s < 0;
    }
    return !(plus && minus);
}

void offsetControlPolygon(Fixed w0, Fixed w1, const CubicSegment& c, CubicSegment& out) {
    // Shifts the two ends along their normals, by w0 at the start and w1 at the end, and rebuilds
    // the handles in the old directions. It also serves as the fallback for offsetCubicSegment, so
    // it has to cope with collapsed handles and with widths that differ.
    const FixedPoint p0 = c.pts[0], c1 = c.pts[1], c2 = c.pts[2], p3 = c.pts[3];
    bool startCollapsed = false, endCollapsed = false;
    FixedPoint d0 = diff(c1, p0);
    // With the handle collapsed, the next distinct control gives the tangent. The flag remembers
    // the collapse so that the new handle is collapsed as well and a line remains a line.
    if (isZero(d0)) {
        d0 = diff(c2, p0);
        startCollapsed = true;
        if (isZero(d0)) d0 = diff(p3, p0);
    }
    FixedPoint d3 = diff(p3, c2);
    if (isZero(d3)) {
        d3 = diff(p3, c1);
        endCollapsed = true;
        if (isZero(d3)) d3 = diff(p3, p0);
    }
    const FixedPoint q0 = moveAlong(p0, -un(d0.y), un(d0.x), w0);
    const FixedPoint q3 = moveAlong(p3, -un(d3.y), un(d3.x), w1);
    const double cx = un(q3.x) - un(q0.x), cy = un(q3.y) - un(q0.y);
    const double sx = un(p3.x) - un(p0.x), sy = un(p3.y) - un(p0.y);
    // The offset chord points against the source's when the distance exceeds the curve's radius on
    // the inner side. The end directions are then exchanged and reversed, so that the handles
    // follow the turned chord.
    if (cx * sx + cy * sy <= 0) {
        const FixedPoint t = d0;
        d0 = FixedPoint{-d3.x, -d3.y};
        d3 = FixedPoint{-t.x, -t.y};
    }
    // A source without a chord keeps its handle lengths.
    const double chord = std::hypot(sx, sy);
    // Handles shrink or grow with the chord. A chord of 100 that becomes 80 turns a handle of 30
    // into one of 24.
    const double k = chord > 0 ? un(fx(std::hypot(cx, cy) / chord)) : 1.0;
    out.pts[0] = q0;
    out.pts[3] = q3;
    out.pts[1] = startCollapsed ? q0 : moveAlong(q0, d0, fx(k * lengthOf(d0)));
    out.pts[2] = endCollapsed ? q3 : moveAlong(q3, FixedPoint{-d3.x, -d3.y}, fx(k * lengthOf(d3)));
}

bool offsetCubicSegment(const CubicSegment& c, Fixed w0, Fixed w1, CubicSegment& out) {
    const FixedPoint p0 = c.pts[0], c1 = c.pts[1], c2 = c.pts[2], p3 = c.pts[3];
    // Tapering widths and nearly straight curves take the simple construction and are reported as
    // good enough. A true result tells offsetContour that the piece is a poor match and worth
    // splitting.
    if (w0 != w1 || isFlatControlPolygon(p0.x, p0.y, c1.x, c1.y, c2.x, c2.y, p3.x, p3.y)) {
        offsetControlPolygon(w0, w1, c, out);
        return false;
    }
    const Fixed w = w0;
    FixedPoint d0 = diff(c1, p0);
    if (isZero(d0)) d0 = diff(c2, p0);
    FixedPoint d3 = diff(p3, c2);
    if (isZero(d3)) d3 = diff(p3, c1);
    const double ax = un(d0.x), ay = un(d0.y), bx = un(d3.x), by = un(d3.y);
    const double cross = ax * by - bx * ay;
    // Nearly parallel end tangents leave the two handle lengths below undetermined. The test also
    // catches tangents of no length, so l0 and l3 can be divided by afterwards.
    if (std::fabs(cross) <= 0.001 * (std::fabs(ax) + std::fabs(ay) + std::fabs(bx) + std::fabs(by))) {
        offsetControlPolygon(w, w, c, out);
        return true;
    }
    const double wu = un(w), l0 = std::hypot(ax, ay), l3 = std::hypot(bx, by);
    const FixedPoint q0{fx(un(p0.x) - wu * ay / l0), fx(un(p0.y) + wu * ax / l0)};
    const FixedPoint q3{fx(un(p3.x) - wu * by / l3), fx(un(p3.y) + wu * bx / l3)};
    double px[4], py[4], dx[3], dy[3];
    cubicToPolynomial(c, px, py);
    polyDerivative(px, dx);
    polyDerivative(py, dy);
    // The source's point at t = 0.5 by Horner's rule, highest power first; the lines after it take
    // the derivative at the same place.
    const double mx = ((px[0] * 0.5 + px[1]) * 0.5 + px[2]) * 0.5 + px[3];
    const double my = ((py[0] * 0.5 + py[1]) * 0.5 + py[2]) * 0.5 + py[3];
    const double tx = (dx[0] * 0.5 + dx[1]) * 0.5 + dx[2], ty = (dy[0] * 0.5 + dy[1]) * 0.5 + dy[2];
    const double tl = std::hypot(tx, ty);
    // A zero derivative has no normal, so there is no target point and the simple construction
    // takes over.
    if (tl > 0) {
        const double targetX = mx - wu * ty / tl, targetY = my + wu * tx / tl;
        const double midX = static_cast<int32_t>((int64_t{fixedRaw(q0.x)} + fixedRaw(q3.x)) / 2) / kUnit,
                     midY = static_cast<int32_t>((int64_t{fixedRaw(q0.y)} + fixedRaw(q3.y)) / 2) / kUnit;
        // The middle of a cubic is the midpoint of its ends plus 3/8 of the sum of its handles.
        // Solving for that sum gives the factor 8/3, and the handles found make the offset pass
        // exactly |w| from the source's middle, up to rounding.
        const double rx = 8.0 / 3 * (targetX - midX), ry = 8.0 / 3 * (targetY - midY);
        // alpha d0 - beta d3 = r
        const double det = ax * -by - (-bx) * ay;
        if (det != 0) {
            const double alpha = (rx * -by - (-bx) * ry) / det;
            const double beta = (ax * ry - rx * ay) / det;
            // alpha and beta scale the source's own handles. One growing while the other shrinks,
            // such as 1.2 and 0.9, or a negative one, points to a distorted curve, and the fit is
            // given up.
            const bool lopsided = (alpha > 1.05 && beta < 0.95) || (alpha < 0.95 && beta > 1.05);
            if (alpha >= 0 && beta >= 0 && !lopsided) {
                out.pts[0] = q0;
                out.pts[1] = FixedPoint{fx(un(q0.x) + alpha * ax), fx(un(q0.y) + alpha * ay)};
                out.pts[2] = FixedPoint{fx(un(q3.x) - beta * bx), fx(un(q3.y) - beta * by)};
                out.pts[3] = q3;
                // Even a fitted curve is reported as approximate when its control polygon is not
                // convex, so that refinement can split it.
                return !isConvexControlPolygon(out);
            }
        }
    }
    offsetControlPolygon(w, w, c, out);
    return true;
}

bool intersectLinesThroughPoints(Fixed x0, Fixed y0, Fixed x1, Fixed y1, Fixed x2, Fixed y2, Fixed x3, Fixed y3,
                                 FixedPoint& out) {
    // The solution is worked out on the raw 16.16 words.
    const int32_t X0 = fixedRaw(x0), Y0 = fixedRaw(y0), X2 = fixedRaw(x2), Y2 = fixedRaw(y2);
    // Differences up to a hundredth of the engine's tolerance count as zero, which sorts the lines
    // into level, upright and sloping before anything is divided.
    const int64_t lim = fixedRaw(pathEngineTolerance) / 100;
    const int64_t d1x = int64_t{fixedRaw(x1)} - X0, d1y = int64_t{fixedRaw(y1)} - Y0;
    const int64_t d2x = int64_t{fixedRaw(x3)} - X2, d2y = int64_t{fixedRaw(y3)} - Y2;
    const bool h1 = std::abs(d1y) <= lim, v1 = std::abs(d1x) <= lim;
    const bool h2 = std::abs(d2y) <= lim, v2 = std::abs(d2x) <= lim;
    // A first line without direction is taken as the point itself and counts as meeting the second
    // line there. A second line without direction is a failure, so the order of the arguments
    // matters.
    if (h1 && v1) {
        out = FixedPoint{x0, y0};
        return true;
    }
    if (h2 && v2) return false;
    double x, y;
    // Two level or two upright lines are parallel. With them gone, every divisor in the branches
    // below is larger than the limit.
    if ((h1 && h2) || (v1 && v2)) return false;
    if (h1 && v2) {
        x = X2;
        y = Y0;
    } else if (v1 && h2) {
        x = X0;
        y = Y2;
    } else if (h1) {
        y = Y0;
        x = X2 + (double(y) - Y2) * double(d2x) / double(d2y);
    } else if (v1) {
        x = X0;
        y = Y2 + (double(x) - X2) * double(d2y) / double(d2x);
    } else if (h2) {
        y = Y2;
        x = X0 + (double(y) - Y0) * double(d1x) / double(d1y);
    } else if (v2) {
        x = X2;
        y = Y0 + (double(x) - X0) * double(d1y) / double(d1x);
    } else {
        const double det = double(d1x) * double(d2y) - double(d1y) * double(d2x);
        if (det == 0) return false;
        // Cramer's rule for the position s along the first line, where 0 is its first point and 1
        // its second. Values outside that range are fine, as the lines are endless.
        const double s = ((double(X2) - X0) * double(d2y) - (double(Y2) - Y0) * double(d2x)) / det;
        x = X0 + s * double(d1x);
        y = Y0 + s * double(d1y);
    }
    constexpr double kBound = 32000.0 * 65536.0;
    // Nearly parallel lines meet very far away. The bound keeps the result within 32 bits after
    // rounding, and writing the test in the negative rejects a NaN too.
    if (!(std::fabs(x) <= kBound && std::fabs(y) <= kBound)) return false;
    out = FixedPoint{fixedFromRaw(static_cast<int32_t>(std::llround(x))), fixedFromRaw(static_cast<int32_t>(std::llround(y)))};
    return true;
}

void subdividePathSetCurves(PathSet* set) {
    if (!checkPathSet(set)) return;
    for (PathSetContour* c = firstContour(set); c; c = nextContour(c)) {
        PathSetSegment* prev = firstSegment(c);
        int32_t budget = kSplitBudget;
        for (PathSetSegment* r = nextSegment(prev); r;) {
            CubicSegment q = recordCubic(prev, r);
            // Straight records get their handles laid on the end points, so that leftover controls
            // along the line cannot make them fail the tests.
            if (isStraightRecord(q)) q = CubicSegment{{q.pts[0], q.pts[0], q.pts[3], q.pts[3]}};
            const bool whole = isFlatControlPolygon(q.pts[0].x, q.pts[0].y, q.pts[1].x, q.pts[1].y, q.pts[2].x,
                                                    q.pts[2].y, q.pts[3].x, q.pts[3].y) ||
                               (isConvexControlPolygon(q) && isForwardCurve(q));
            // A piece is kept once it is flat, or bends one way only and runs forward. Others are
            // halved, with prev left in place so that the same stretch is examined again.
            if (!whole) {
                if (--budget < 0) {
                    raiseEngineError(kEngineErrorRunaway);
                    return;
                }
                const int32_t before = c->pointCount;
                splitPathSetSegment(c, recordCubic(prev, r), r, kFixedHalf);
                // If the split added no point the piece cannot be divided further and is accepted
                // as it is.
                if (c->pointCount > before) continue;  // the first half is tested again
            }
            budget = kSplitBudget;
            prev = r;
            r = nextSegment(r);
        }
    }
}

bool offsetContour(PathSetContour* contour, PathSet* output, Fixed d, int32_t joinKind, Fixed miterLimit,
                   bool crossCheck, int32_t direction, bool refine) {
    if (contour == nullptr || contour->pointCount < 2) return false;
    const Fixed big = absFixed(d);
    // Ends closer than this are merged instead of joined: a tenth of the distance, but no less
    // than five tolerances.
    const Fixed gap = fixedMax(5 * pathEngineTolerance, big / 10);
    const bool closed = contourClosed(contour);
    // Width at the start of the first segment. On a closed contour that point is also the end of
    // the last segment, so the last record's tag applies there.
    Fixed running = halfTag(closed ? lastSegment(contour)->tag : firstSegment(contour)->tag, d);
    bool begun = false, haveA = false, haveFirst = false;
    CubicSegment a{}, first{};
    FixedPoint vertex{};
    // Shared by the whole contour, unlike the count in subdividePathSetCurves. Ten points allow 64
    // * 10 + 1024 = 1664 splits before the engine error is raised.
    int32_t budget = 64 * contour->pointCount + 1024;
    // Keeps one segment back in a, because its end may still be trimmed or moved by the join to
    // the next. A segment is written once its successor has arrived.
    auto emit = [&](const CubicSegment& piece, FixedPoint sourceStart) {
        if (!haveA) {
            a = piece;
            haveA = true;
            vertex = sourceStart;
            return;
        }
        CubicSegment b = piece;
        JoinPiece join;
        bool skip = false;
        const bool add = buildOffsetJoin(a, b, join, d, joinKind, miterLimit, crossCheck, direction, gap, skip, refine,
                                         sourceStart);
        if (!skip) {
            // The start of a closed contour's first segment is not settled until the last segment
            // has been joined to it. It is therefore set aside, the output begins at its end
            // point, and it is written last.
            if (closed && !haveFirst) {
                first = a;
                haveFirst = true;
                beginPathSetContour(output, a.pts[3].x, a.pts[3].y);
                begun = true;
            } else {
                if (!begun) {
                    beginPathSetContour(output, a.pts[0].x, a.pts[0].y);
                    begun = true;
                }
                appendCubic(output, a);
            }
            if (add) appendJoin(output, join, b.pts[0]);
        }
        a = b;
    };
    PathSetSegment* prev = firstSegment(contour);
    for (PathSetSegment* r = nextSegment(prev); r;) {
        CubicSegment source = recordCubic(prev, r);
        if (isStraightRecord(source)) source = CubicSegment{{source.pts[0], source.pts[0], source.pts[3], source.pts[3]}};
        normalizeLineSegment(source);
        const Fixed width = halfTag(r->tag, d);
        CubicSegment piece;
        // The width runs from the previous record's to this record's own, so neighbouring segments
        // agree on the width at the node they share.
        const bool approximate = offsetCubicSegment(source, running, width, piece);
        // A poor match is split and tried again with the same start width, but only while its
        // chord is longer than half the distance; shorter pieces would cost many points for little
        // gain.
        if (refine && approximate && lengthOf(diff(source.pts[3], source.pts[0])) > un(big) / 2 &&
            splitRefine(contour, r, recordCubic(prev, r), budget))
            continue;
        running = width;
        emit(piece, source.pts[0]);
        prev = r;
        r = nextSegment(r);
    }
    if (!haveA) return begun;
    if (closed && haveFirst) {
        // Joins the last segment to the first one set aside, whose end was already settled by the
        // join after it. The contour's first point is the source corner for the miter limit.
        CubicSegment b = first;
        JoinPiece join;
        bool skip = false;
        const bool add = buildOffsetJoin(a, b, join, d, joinKind, miterLimit, crossCheck, direction, gap, skip, refine,
                                         FixedPoint{firstSegment(contour)->x, firstSegment(contour)->y});
        if (!skip) {
            appendCubic(output, a);
            if (add) appendJoin(output, join, b.pts[0]);
        }
        // The first kept segment closes the contour exactly at the point where it began.
        PathSetContour* head = firstContour(output);
        const PathSetSegment* start = firstSegment(head);
        b.pts[3] = FixedPoint{start->x, start->y};
        addPathSetCurveAsGiven(output, b.pts[1].x, b.pts[1].y, b.pts[2].x, b.pts[2].y, b.pts[3].x, b.pts[3].y);
        return true;
    }
    // Reached by open contours and by closed ones with a single kept segment. The latter are
    // written from start to end like an open contour and left for the caller to close.
    if (!begun) {
        beginPathSetContour(output, a.pts[0].x, a.pts[0].y);
        begun = true;
    }
    appendCubic(output, a);
    return begun;
}

void removeOffsetLoops(PathSet* set, PathSetContour* contour, int32_t direction, Fixed tolerance,
                       const PathSetContour* source, bool shrinking) {
    if (!checkPathSet(set) || contour == nullptr) return;
    // Without a known direction, a loop running backwards cannot be told from one that belongs.
    if (direction == 1) shrinking = false;
    const Fixed tAbs = absFixed(tolerance);
    // Bounds the number of cuts by the points at the start. Kept loops do not use it up; they
    // advance skipPairs, which ends the search when it passes the last pair.
    int32_t changes = contour->pointCount;
    size_t skipPairs = 0;
    while (changes > 0) {
        checkPathSetCancel();
        std::vector<ContourPiece> pieces = contourPieces(contour);
        const size_t n = pieces.size();
        if (n < 3) return;
        // Pairs of end points within 3 tolerances, in (i, j) order.
        struct End {
            Fixed x, y;
            size_t i;
        };
        std::vector<End> ends;
        ends.reserve(n);
        for (size_t i = 0; i < n; ++i) ends.push_back({pieces[i].cubic.pts[3].x, pieces[i].cubic.pts[3].y, i});
        // Sorted by x, the inner loop can stop at the first end that is too far to the right
        // instead of comparing every pair.
        std::sort(ends.begin(), ends.end(), [](const End& p, const End& q) { return p.x < q.x; });
        const int64_t near = 3 * int64_t{fixedRaw(pathEngineTolerance)};
        std::vector<std::pair<size_t, size_t>> pairs;
        for (size_t k = 0; k < ends.size(); ++k)
            for (size_t m = k + 1; m < ends.size() && int64_t{fixedRaw(ends[m].x)} - fixedRaw(ends[k].x) <= near; ++m) {
                if (std::abs(int64_t{fixedRaw(ends[m].y)} - fixedRaw(ends[k].y)) > near) continue;
                size_t i = std::min(ends[k].i, ends[m].i), j = std::max(ends[k].i, ends[m].i);
                if (j == n - 1 && !contourClosed(contour)) continue;
                // Neighbouring ends bound a single short piece, not a loop. The first and last
                // ends are neighbours too, around the closing point.
                if (i + 1 == j || (i == 0 && j == n - 1)) continue;  // neighbours of one node
                pairs.push_back({i, j});
            }
        std::sort(pairs.begin(), pairs.end());
        if (skipPairs >= pairs.size()) return;
        // Pairs before skipPairs were judged in earlier rounds and their loops kept. Sorting makes
        // their order repeatable while the contour is unchanged. With 8 pieces and the pair (2,
        // 5), the loop is pieces 3 to 5 and the rest is 6, 7, 0, 1, 2.
        const auto [i, j] = pairs[skipPairs];
        // The loop i+1..j, and the rest j+1..n-1, 0..i; both start at their meeting point.
        std::vector<ContourPiece> loop(pieces.begin() + static_cast<std::ptrdiff_t>(i + 1),
                                       pieces.begin() + static_cast<std::ptrdiff_t>(j + 1));
        std::vector<ContourPiece> rest(pieces.begin() + static_cast<std::ptrdiff_t>(j + 1), pieces.end());
        rest.insert(rest.end(), pieces.begin(), pieces.begin() + static_cast<std::ptrdiff_t>(i + 1));
        closePieces(loop);
        closePieces(rest);
        PathSetContour* small = contourFromPieces(loop);
        PathSetContour* large = contourFromPieces(rest);
        if (small == nullptr || large == nullptr) return;
        auto extent = [](const PathSetContour* c) {
            return int64_t{fixedRaw(c->xMax)} - fixedRaw(c->xMin) + fixedRaw(c->yMax) - fixedRaw(c->yMin);
        };
        // Either side of the meeting point may be the stray one, so the part with the smaller
        // width plus height is judged, and the larger one carries on as the contour.
        if (extent(small) > extent(large)) std::swap(small, large);
        const int32_t smallDirection = hasDistinctNodes(small) ? contourDirection(small) : 1;
        enum { Keep, Drop, Separate } verdict = Keep;
        bool decided = false, candidate = false;
        if (shrinking && smallDirection != 1) {
            // When shrinking, a part that runs against the contour has been turned inside out and
            // goes. One running the right way may be a separate island, unless one of its nodes
            // lies outside the source.
            if (smallDirection != direction) {
                verdict = Drop;
                decided = true;
            } else {
                candidate = true;
                if (source != nullptr) {
                    for (const PathSetSegment* s = firstSegment(small); s && !decided; s = nextSegment(s))
                        if (contourWinding(source, s->x, s->y) == 0) {
                            verdict = Drop;
                            decided = true;
                        }
                }
            }
        }
        // A part without a clear direction goes if it is tiny or thin. Otherwise it is still put
        // to the boundary test below.
        if (!decided && smallDirection == 1) {
            verdict = ((int64_t{fixedRaw(small->xMax)} - fixedRaw(small->xMin) < fixedRaw(tAbs) &&
                        int64_t{fixedRaw(small->yMax)} - fixedRaw(small->yMin) < fixedRaw(tAbs)) ||
                       contourThinnerThan(small, tolerance))
                          ? Drop
                          : Keep;
            decided = verdict == Drop;
        }
        if (!decided) {
            bool onBoundary = false;
            const PathSetSegment* prev = firstSegment(small);
            for (const PathSetSegment* s = nextSegment(prev); s && !onBoundary; prev = s, s = nextSegment(s)) {
                CubicSegment q = recordCubic(prev, s);
                FixedPoint left, right;
                if (!sideProbePoints(q, left, right, kFixedHalf, pathEngineTolerance)) continue;
                const int32_t wl = contourWinding(contour, left.x, left.y), wr = contourWinding(contour, right.x, right.y);
                // Probes both sides of each segment's middle against the whole contour. The part
                // lies on the real outline if some segment has winding 0 on one side and no more
                // than 1 in size on the other; a part with no such segment is buried in overlaps
                // and is dropped.
                onBoundary = std::abs(wl) <= 1 && std::abs(wr) <= 1 && (wl == 0 || wr == 0);
            }
            // A shrinking contour can fall into two at a narrow waist; the smaller half then
            // becomes a contour of its own.
            verdict = onBoundary ? (candidate ? Separate : Keep) : Drop;
        }
        if (verdict == Keep) {
            freeContour(small);
            freeContour(large);
            ++skipPairs;
            continue;
        }
        replaceContourSegments(contour, large);
        if (verdict == Separate) pushContour(set, small);
        else freeContour(small);
        // The cut changed the piece numbers, so earlier verdicts no longer refer to the same pairs
        // and the search starts afresh.
        skipPairs = 0;
        --changes;
    }
}

namespace {

// Twice the signed area of the closed contours, curves sampled: positive when the larger part runs
// clockwise. Only its sign is used.
double closedContoursArea(const PathSet* set) {
    double sum = 0;
    for (const PathSetContour* c = firstContour(set); c; c = nextContour(c)) {
        // Open contours enclose nothing and would only disturb the sign.
        if (!contourClosed(c)) continue;
        const PathSetSegment* prev = firstSegment(c);
        for (const PathSetSegment* s = nextSegment(prev); s; prev = s, s = nextSegment(s)) {
            const CubicSegment q = recordCubic(prev, s);
            double x0 = fixedToDouble(q.pts[0].x), y0 = fixedToDouble(q.pts[0].y);
            // Eight chords per curve are enough, as only the sign of the total is used.
            for (int i = 1; i <= 8; ++i) {
                const double t = i / 8.0, u = 1 - t;
                const double a = u * u * u, b = 3 * u * u * t, cc = 3 * u * t * t, d = t * t * t;
                const double x = a * fixedToDouble(q.pts[0].x) + b * fixedToDouble(q.pts[1].x) +
                                 cc * fixedToDouble(q.pts[2].x) + d * fixedToDouble(q.pts[3].x);
                const double y = a * fixedToDouble(q.pts[0].y) + b * fixedToDouble(q.pts[1].y) +
                                 cc * fixedToDouble(q.pts[2].y) + d * fixedToDouble(q.pts[3].y);
                sum += x * y0 - x0 * y;
                x0 = x;
                y0 = y;
            }
        }
    }
    return sum;
}

}  // namespace

PathSet* offsetPathSet(PathSet* set, Fixed distance, int32_t joinKind, Fixed miterLimit, bool refine) {
    if (!checkPathSet(set)) return nullptr;
    miterLimit = std::clamp<Fixed>(miterLimit, fixedFromInt(4), fixedFromInt(10));
    const Fixed d = distance;
    // The closed contours' offsets are cleaned below: the loops left at sharp turns, the regions
    // turned inside out where a hole grew past its outer contour (or an outer contour shrank past
    // itself) and the overlaps of neighbours grown into each other go. The open contours' strokes
    // are kept apart from that.
    const double area = closedContoursArea(set);
    PathSet* result = newPathSet();
    if (result == nullptr) return nullptr;
    PathSet* strokes = newPathSet();
    if (strokes == nullptr) return nullptr;
    for (PathSetContour* c = firstContour(set); c; c = nextContour(c)) {
        if (c->pointCount < 2) continue;
        if (contourClosed(c)) {
            const int32_t code = isSimpleContour(c) ? contourDirection(c) : 1;
            // Positive d moves left, which is into the interior for code 0 and away from it for
            // code 2. Code 1 is never treated as shrinking.
            const bool shrinking = (code == 0 && d > 0) || (code == 2 && d < 0);
            // Both sides close in by |d|, so a contour narrower than about twice that has nothing
            // left. With d = 10 in the shrinking sense, a box less than about 20 wide or high is
            // left out.
            const int64_t least = std::abs(2 * (int64_t{fixedRaw(pathEngineTolerance)} + fixedRaw(d)));
            if (shrinking && (int64_t{fixedRaw(c->xMax)} - fixedRaw(c->xMin) < least ||
                              int64_t{fixedRaw(c->yMax)} - fixedRaw(c->yMin) < least))
                continue;
            if (!offsetContour(c, result, d, joinKind, miterLimit, true, code, refine)) continue;
            closePathSetContour(result);
            PathSetContour* made = firstContour(result);
            if (made == nullptr || made->pointCount < 2) continue;
            // removeOffsetLoops finds loops where end points of pieces meet, so crossings have to
            // be turned into nodes before it runs.
            splitLocalSelfCrossings(made);
            removeOffsetLoops(result, made, code, d / 10, c, shrinking);
        } else if (d > 0) {
            // An open contour has no interior to grow, so it becomes a stroke of total width d,
            // with the cap that suits the join. For d of 0 or less it leaves nothing in the
            // result.
            const int32_t cap = joinKind == kJoinMiter ? kCapSquare : (joinKind == kJoinRound ? kCapRound : kCapButt);
            strokeContour(c, strokes, d / 2, joinKind, miterLimit, true, cap);
        }
    }
    if (firstContour(result) != nullptr) {
        // Only the regions of positive winding stay, counted in the sense of the source's outer
        // contours (the engine counts the inside of a clockwise contour +1); the result keeps the
        // source's sense.
        const bool clockwiseOuter = area > 0;
        if (!clockwiseOuter) reverseAllContours(result);
        PathSet* kept = removeOverlaps(result, FillRule::kWindingPositive);
        freePathSet(result);
        // A failed overlap removal yields an empty set rather than the uncleaned offsets.
        result = kept != nullptr ? kept : newPathSet();
        if (result == nullptr) return nullptr;
        // The overlap removal may return the other sense, so the direction is measured again
        // instead of undoing the earlier reversal blindly.
        if ((closedContoursArea(result) > 0) != clockwiseOuter) reverseAllContours(result);
    }
    for (const PathSetContour* c = firstContour(strokes); c; c = nextContour(c)) copyContourIntoPathSet(result, c);
    freePathSet(strokes);
    recomputePathSetBounds(result);
    return result;
}

PathSet* strokePathSet(PathSet* set, Fixed width, int32_t joinKind, Fixed miterLimit, int32_t capKind) {
    if (!checkPathSet(set)) return nullptr;
    miterLimit = std::clamp<Fixed>(miterLimit, fixedFromInt(1), fixedFromInt(10));
    PathSet* result = newPathSet();
    if (result == nullptr) return nullptr;
    // Half goes to each side of the source. A negative width acts like its positive value, and the
    // 64-bit step covers the lowest 32-bit number, which has no positive counterpart. A width of 0
    // gives an empty result.
    const Fixed half = fixedFromRaw(static_cast<int32_t>(std::abs(int64_t{fixedRaw(width)}) / 2));
    for (PathSetContour* c = firstContour(set); c; c = nextContour(c))
        strokeContour(c, result, half, joinKind, miterLimit, true, capKind);
    recomputePathSetBounds(result);
    return result;
}

void strokeContour(PathSetContour* contour, PathSet* output, Fixed h, int32_t joinKind, Fixed miterLimit, bool trim,
                   int32_t capKind) {
    if (h <= 0 || contour == nullptr || contour->pointCount < 2 || !checkPathSet(output)) return;
    const bool closed = contourClosed(contour);
    // An open contour has no interior; it is given code 2 so that buildOffsetJoin still has a
    // direction to test its trims against.
    const int32_t code = closed ? contourDirection(contour) : 2;
    PathSet* other = newPathSet();
    if (other == nullptr) return;
    // The left side goes to the output and the right side to a set of its own, so that it can be
    // reversed without touching contours already there. The first call may split records of the
    // source, and the second then works on the split contour.
    const bool side1 = offsetContour(contour, output, h, joinKind, miterLimit, trim, code, true);
    PathSetContour* one = side1 ? firstContour(output) : nullptr;
    const bool side2 = offsetContour(contour, other, -h, joinKind, miterLimit, trim, code, true);
    PathSetContour* two = side2 ? firstContour(other) : nullptr;
    const Fixed tolerance = fixedFromRaw(static_cast<int32_t>(2 * int64_t{fixedRaw(h)} / 10));
    if (closed) {
        if (two != nullptr && two->pointCount > 1) {
            closePathSetContour(other);
            splitLocalSelfCrossings(two);
            // Cleaned before the reversal, since the loops are judged by the source's direction.
            // The right side shrinks when the interior is on the right (code 2), the left side
            // when it is on the left (code 0).
            removeOffsetLoops(other, two, code, -tolerance, contour, code == 2);
            reverseAllContours(other);
            // Loop removal may have split off further contours, so the whole set is moved across,
            // each one unlinked before it is pushed.
            while (PathSetContour* c = firstContour(other)) {
                unlinkContour(other, c);
                pushContour(output, c);
            }
        }
        if (one != nullptr && one->pointCount > 1) {
            closePathSetContour(output);
            splitLocalSelfCrossings(one);
            removeOffsetLoops(output, one, code, tolerance, contour, code == 0);
        }
        freePathSet(other);
        recomputePathSetBounds(output);
        return;
    }
    // An open stroke needs both sides to form one outline, so a single side is taken out again.
    if (one == nullptr || two == nullptr) {
        if (one != nullptr) {
            unlinkContour(output, one);
            freeContour(one);
        }
        freePathSet(other);
        return;
    }
    // With the right side reversed, the outline can be drawn in one go: along the left side,
    // across the source's end, back along the right side and across its start.
    reverseContour(two);
    // The pieces and start points are taken out first, because the contours they come from are
    // freed just below.
    std::vector<ContourPiece> first = contourPieces(one), second = contourPieces(two);
    const FixedPoint oneStart{firstSegment(one)->x, firstSegment(one)->y}, twoStart{firstSegment(two)->x, firstSegment(two)->y};
    unlinkContour(output, one);
    freeContour(one);
    freePathSet(other);
    // The end cap at the source's end, the start cap at its start.
    const PathSetSegment* last = lastSegment(contour);
    const PathSetSegment* beforeLast = previousSegment(contour, last);
    const CubicSegment lastCubic = recordCubic(beforeLast, last);
    const PathSetSegment* start = firstSegment(contour);
    const CubicSegment firstCubic = recordCubic(start, nextSegment(start));
    const Fixed endWidth = last->tag ? fixedFromRaw(last->tag / 2) : h;
    const Fixed startWidth = nextSegment(start)->tag ? fixedFromRaw(nextSegment(start)->tag / 2) : h;
    const FixedPoint endT = endTangent(lastCubic), backT = startTangent(firstCubic);
    const FixedPoint backward{-backT.x, -backT.y};
    auto capReach = [&](Fixed r) {
        // A round cap is one cubic whose handles are 4/3 of the half width long, since its middle
        // reaches 3/4 of that. A half width of 30 gives handles of 40 and a cap reaching 30 past
        // the end.
        return capKind == kCapRound ? fixedFromRaw(static_cast<int32_t>(int64_t{fixedRaw(r)} * 4 / 3)) : r;
    };
    beginPathSetContour(output, oneStart.x, oneStart.y);
    for (const ContourPiece& p : first) appendCubic(output, p.cubic);
    const FixedPoint oneEnd = first.empty() ? oneStart : first.back().cubic.pts[3];
    const FixedPoint twoEnd = second.empty() ? twoStart : second.back().cubic.pts[3];
    {
        const Fixed r = capReach(endWidth);
        const FixedPoint p1 = moveAlong(oneEnd, endT, r), p2 = moveAlong(twoStart, endT, r);
        // After the reversal twoStart lies at the source's end, so the cap runs from oneEnd to
        // twoStart.
        if (capKind == kCapRound) addPathSetCurve(output, p1.x, p1.y, p2.x, p2.y, twoStart.x, twoStart.y);
        else if (capKind == kCapSquare) {
            addPathSetLine(output, p1.x, p1.y);
            addPathSetLine(output, p2.x, p2.y);
            addPathSetLine(output, twoStart.x, twoStart.y);
        } else addPathSetLine(output, twoStart.x, twoStart.y);
    }
    for (const ContourPiece& p : second) appendCubic(output, p.cubic);
    {
        const Fixed r = capReach(startWidth);
        const FixedPoint p1 = moveAlong(twoEnd, backward, r), p2 = moveAlong(oneStart, backward, r);
        // The start cap leads back to the outline's first point. For butt and square caps the last
        // side is left to the closing of the contour.
        if (capKind == kCapRound) addPathSetCurve(output, p1.x, p1.y, p2.x, p2.y, oneStart.x, oneStart.y);
        else if (capKind == kCapSquare) {
            addPathSetLine(output, p1.x, p1.y);
            addPathSetLine(output, p2.x, p2.y);
        }
    }
    closePathSetContour(output);
    PathSetContour* made = firstContour(output);
    if (made == nullptr || made->pointCount < 2) return;
    splitLocalSelfCrossings(made);
    // With shrinking off no source is needed, and no loop is split off as a separate contour; a
    // loop is either kept or dropped.
    removeOffsetLoops(output, made, 2, tolerance, nullptr, false);
    recomputePathSetBounds(output);
}
