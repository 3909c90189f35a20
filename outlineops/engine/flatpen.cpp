/*
 * Strokes contours with a flat nib by copying the path's pieces along one side, then along the
 * other, and merging both sides into closed outlines. strokeWithFlatPen drives this: it splits a
 * contour where it runs parallel to either nib vector, lets offsetContourByNib build a side from
 * translated pieces, and tidies the outline with splitOutlineCrossings and removeOffsetLoops.
 * NibTarget holds the state of the side being built, above all the present signs of both nib
 * vectors, which flip as the path turns. Segment tags are widths on the source contour but join
 * marks on the built one.
 */
#include "outlineops/engine/flatpen.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "geometry/math/curvehelpers.h"
#include "geometry/math/intersect.h"
#include "geometry/math/pathalloc.h"
#include "outlineops/engine/contourpieces.h"
#include "outlineops/engine/nesting.h"
#include "outlineops/engine/offset.h"
#include "outlineops/engine/overlap.h"

namespace {

bool same(FixedPoint a, FixedPoint b) { return a.x == b.x && a.y == b.y; }
FixedPoint add(FixedPoint a, FixedPoint b) { return {a.x + b.x, a.y + b.y}; }
FixedPoint sub(FixedPoint a, FixedPoint b) { return {a.x - b.x, a.y - b.y}; }
FixedPoint neg(FixedPoint a) { return {-a.x, -a.y}; }
// Products and lengths of raw 16.16 vectors.
double dot(FixedPoint a, FixedPoint b) {
    return double(fixedRaw(a.x)) * fixedRaw(b.x) + double(fixedRaw(a.y)) * fixedRaw(b.y);
}
double lengthOf(FixedPoint v) { return std::hypot(double(fixedRaw(v.x)), double(fixedRaw(v.y))); }
// The sign of b.x * a.y - a.x * b.y in exact integers, so nearly parallel vectors do not round to
// the wrong side. It is 0 for parallel vectors in either sense and for a zero vector. For a = (1,
// 0) and b = (0, 1) the value is 0*0 - 1*1, so the answer is -1.
int32_t orientation(FixedPoint a, FixedPoint b) {
    const __int128 v = static_cast<__int128>(fixedRaw(b.x)) * fixedRaw(a.y) - static_cast<__int128>(fixedRaw(a.x)) * fixedRaw(b.y);
    return v > 0 ? 1 : (v < 0 ? -1 : 0);
}

// The end point and the nearest distinct control: at the start P0 and P1 (or P2, P3), at the end
// P3 and P2 (or P1, P0). The direction is second - first at the start, first - second at the end.
FixedPoint segmentEndDirection(const CubicSegment& c, bool start) {
    if (start) {
        for (int i = 1; i <= 3; ++i)
            if (!same(c.pts[i], c.pts[0])) return sub(c.pts[i], c.pts[0]);
        // All four points coincide: the zero vector makes both orientation and dot answer 0.
        return {};
    }
    for (int i = 2; i >= 0; --i)
        if (!same(c.pts[i], c.pts[3])) return sub(c.pts[3], c.pts[i]);
    return {};
}

// Moves the first two points by one offset and the last two by the other, so P1 - P0 and P3 - P2
// stay as they were even when the width changes along the piece.
CubicSegment translated(const CubicSegment& c, FixedPoint atStart, FixedPoint atEnd) {
    return CubicSegment{{add(c.pts[0], atStart), add(c.pts[1], atStart), add(c.pts[2], atEnd), add(c.pts[3], atEnd)}};
}

// Both controls sit on the far end, the same form as the records NibTarget::line adds, so an edge
// used in a join matches what the target holds.
CubicSegment straightPiece(FixedPoint from, FixedPoint to) { return CubicSegment{{from, to, to, to}}; }

// The records of the side being built.
struct NibTarget {
    PathSet* set;
    // The main and the thickness vector with their present signs: the side runs at node + a + c,
    // and the walk negates them in place as the path turns.
    FixedPoint a, c;
    // A mitre point farther than this from both ends it joins is refused.
    Fixed tolerance;
    // Whether pieces that cross are cut at the crossing before a plain line is considered.
    bool joins;

    // A new contour goes to the head of the set, so the head is the side under construction.
    PathSetSegment* lastRecord() const {
        PathSetContour* head = firstContour(set);
        return head ? lastSegment(head) : nullptr;
    }
    FixedPoint current() const {
        const PathSetSegment* l = lastRecord();
        return l ? FixedPoint{l->x, l->y} : FixedPoint{};
    }
    // Adds nothing when the side already stands at p, so a corner may be asked for twice without
    // leaving a zero-length record.
    void line(FixedPoint p) {
        if (!same(current(), p)) addPathSetCurveAsGiven(set, p.x, p.y, p.x, p.y, p.x, p.y);
    }
    // q.pts[0] is not stored: a record starts where the one before it ends, so the caller has to
    // bring current() to that point first.
    void piece(const CubicSegment& q) {
        const FixedPoint from = current();
        if (same(from, q.pts[1]) && same(from, q.pts[2]) && same(from, q.pts[3])) return;
        addPathSetCurveAsGiven(set, q.pts[1].x, q.pts[1].y, q.pts[2].x, q.pts[2].y, q.pts[3].x, q.pts[3].y);
    }
    // The last record takes a (the part of the previous piece before a crossing), marked as a join.
    void replaceLast(const CubicSegment& q) {
        PathSetSegment* l = lastRecord();
        if (l == nullptr) return;
        PathSetContour* head = firstContour(set);
        // The start record is a bare point with no curve to cut: it moves to the end of q with its
        // controls on it and gets no join mark.
        if (l == firstSegment(head)) {
            l->c1x = l->c2x = l->x = q.pts[3].x;
            l->c1y = l->c2y = l->y = q.pts[3].y;
            extendBoundsWithSegment(&head->xMin, l);
            extendBoundsWithSegment(&set->xMin, l);
            return;
        }
        l->c1x = q.pts[1].x;
        l->c1y = q.pts[1].y;
        l->c2x = q.pts[2].x;
        l->c2y = q.pts[2].y;
        l->x = q.pts[3].x;
        l->y = q.pts[3].y;
        l->tag = kNibJoinTag;
        // The bounds are extended, not refitted, so they may stay too large until
        // recomputePathSetBounds runs.
        extendBoundsWithSegment(&head->xMin, l);
        extendBoundsWithSegment(&set->xMin, l);
    }
};

// Joins prev (the last piece in the target) to next, which may change.
void joinNibPieces(const CubicSegment& prev, CubicSegment& next, NibTarget& t, bool keepEnds) {
    // Three ways are tried in turn: a mitre, where both pieces are prolonged to a common point;
    // with joins set, a cut where they cross; otherwise a line to the start of next. After a mitre
    // or a line the target ends exactly at next.pts[0], so the caller can add next straight away.
    const FixedPoint p = prev.pts[3], s = next.pts[0];
    const FixedPoint pd = segmentEndDirection(prev, false), sd = segmentEndDirection(next, true);
    // One point back along prev and one ahead along next; with p and s they fix the two tangent
    // lines.
    const FixedPoint q = sub(p, pd), q2 = add(s, sd);
    // The point must lie ahead of prev's end and behind next's start, so that both pieces are
    // lengthened and not folded back. With p = (10, 0), pd = (1, 0), s = (12, 2) and sd = (0, 1)
    // the lines meet at (12, 0); the products are 2 and -2, so it is taken.
    auto acceptable = [&](FixedPoint x) { return dot(pd, sub(x, p)) > 0 && dot(sd, sub(x, s)) < 0; };
    bool miter = false;
    FixedPoint x{};
    // When both ends lie near one line, an intersection would be ill-defined. The midpoint of p
    // and s serves instead, unless the caller needs the ends kept.
    if (pointNearLine(q.x, q.y, q2.x, q2.y, p.x, p.y) && pointNearLine(q.x, q.y, q2.x, q2.y, s.x, s.y)) {
        if (!keepEnds) {
            x = FixedPoint{fixedFromRaw(static_cast<int32_t>((int64_t{fixedRaw(p.x)} + fixedRaw(s.x) + 1) >> 1)),
                           fixedFromRaw(static_cast<int32_t>((int64_t{fixedRaw(p.y)} + fixedRaw(s.y) + 1) >> 1))};
            miter = acceptable(x);
        }
    } else if (intersectLinesThroughPoints(p.x, p.y, q.x, q.y, s.x, s.y, q2.x, q2.y, x)) {
        const double tol = fixedRaw(t.tolerance);
        const bool far = lengthOf(sub(x, p)) > tol && lengthOf(sub(x, s)) > tol;
        miter = !far && acceptable(x);
    }
    if (miter) {
        PathSetSegment* l = t.lastRecord();
        if (l != nullptr) {
            // Controls resting on the old end move with it, so a straight record stays straight;
            // controls elsewhere stay where they are.
            if (l->c1x == l->x && l->c1y == l->y) {
                l->c1x = x.x;
                l->c1y = x.y;
            }
            if (l->c2x == l->x && l->c2y == l->y) {
                l->c2x = x.x;
                l->c2y = x.y;
            }
            l->x = x.x;
            l->y = x.y;
            l->tag = kNibJoinTag;
            PathSetContour* head = firstContour(t.set);
            extendBoundsWithSegment(&head->xMin, l);
            extendBoundsWithSegment(&t.set->xMin, l);
        }
        for (int i = 1; i <= 2; ++i)
            if (same(next.pts[i], next.pts[0])) next.pts[i] = x;
        next.pts[0] = x;
        return;
    }
    if (t.joins) {
        CubicSegment ca = prev, cb = next, a1, a2, b1, b2;
        // The crossing ends prev and starts next; the parts beyond it, a2 and b1, are dropped.
        if (intersectCubicSegments(ca, cb, a1, a2, b1, b2)) {
            t.replaceLast(a1);
            next = b2;
            return;
        }
    }
    t.line(s);
}

// Node widths: the main vector at a node of width w (0: the vector itself), following a's sign.
// The width is a record's tag word.
FixedPoint mainAt(FixedPoint a, int32_t width) {
    if (width == 0) return a;
    // A width of 3 units is 196608 raw, so the vector becomes 98304 raw, or 1.5 units, long.
    return pointAlongDirection(a.x, a.y, fixedFromRaw(width / 2), 0, 0);
}

// Adds one side of the stroke to target as a new contour. The side is held by keeping
// orientation(tangent, vector) equal to side for both vectors: a vector that fails this at a piece
// is negated, and the node there gets a nib edge or a join. A closed contour takes one step more
// than it has pieces, which visits the first piece again to finish the corner at the start node.
void offsetContourByNib(PathSetContour* contour, PathSet* target, FixedPoint a, FixedPoint c, int32_t side,
                        bool closed, bool plainJoins, bool joins) {
    std::vector<ContourPiece> pieces = contourPieces(contour);
    if (pieces.empty()) return;
    // Straight pieces with their controls on their ends, so that a translation keeps them straight.
    for (ContourPiece& p : pieces) normalizeLineSegment(p.cubic);
    const int32_t n = static_cast<int32_t>(pieces.size());
    // With c = (0.5, -1) the tolerance is 10 * 1.5 = 15 units.
    NibTarget t{target, a, c,
                fixedFromRaw(static_cast<int32_t>(10 * (std::abs(int64_t{fixedRaw(c.x)}) + std::abs(int64_t{fixedRaw(c.y)})))),
                joins};
    // Widths of the start node of piece i (the tag of the record ending there) and of its end.
    auto startWidth = [&](int32_t i) {
        if (i > 0) return pieces[static_cast<size_t>(i - 1)].tag;
        return closed ? pieces.back().tag : firstSegment(contour)->tag;
    };
    CubicSegment prev{};
    bool havePrev = false;
    for (int32_t step = 0; step < n + (closed ? 1 : 0); ++step) {
        const bool closing = step == n;
        const bool firstPiece = step == 0;
        const ContourPiece& src = pieces[static_cast<size_t>(closing ? 0 : step)];
        const CubicSegment& piece = src.cubic;
        const FixedPoint node = piece.pts[0];
        const int32_t w0 = startWidth(closing ? 0 : step), w1 = src.tag;
        CubicSegment left, right;
        // The tangent at the middle decides for the whole piece. This relies on the contour having
        // been split where it runs parallel to either vector, so that the direction does not pass
        // through one of them inside a piece.
        splitCubicAt(kFixedHalf, piece, left, right);
        const FixedPoint tangent = segmentEndDirection(right, true);
        // A vector off the tangent's line changes when it lies on the wrong side. One along the
        // tangent has no side: there the first piece settles on the backward sense and later
        // pieces on the forward one.
        auto changes = [&](FixedPoint v, bool reversed) {
            const int32_t o = orientation(tangent, v);
            if (o != 0) return o != side;
            return reversed ? dot(tangent, v) >= 0 : dot(tangent, v) < 0;
        };
        bool changeA = changes(t.a, firstPiece), changeC = changes(t.c, firstPiece);
        // The first piece gives a the wrong sign on purpose, so that the flip further down sets it
        // right and leaves the nib edge at the start in prev. An open path does the same with c
        // for its cap; a closed one gets c right at once.
        if (firstPiece) {
            if (!changeA) t.a = neg(t.a);
            changeA = true;
            if (!closed) {
                if (!changeC) t.c = neg(t.c);
                changeC = true;
            } else {
                if (changeC) t.c = neg(t.c);
                changeC = false;
            }
        }
        // Reads t.a and t.c when called, so a call after a flip gives the piece at the new nib
        // corner.
        auto translate = [&](const CubicSegment& q) {
            return translated(q, add(mainAt(t.a, w0), t.c), add(mainAt(t.a, w1), t.c));
        };
        const FixedPoint s = segmentEndDirection(piece, true);
        // Before a corner is drawn, this tries whether the piece shifted by the new signs already
        // crosses the previous one. If so, both are cut there and the nib edge is left out; if
        // not, the signs are put back for the corner code below.
        if (joins && !firstPiece && havePrev && (changeA || changeC)) {
            if (changeA) t.a = neg(t.a);
            if (changeC) t.c = neg(t.c);
            CubicSegment moved = translate(piece);
            // The first segment may have been altered by a later join, so the target's own record
            // is taken instead of a fresh translation.
            if (closing) {
                PathSetContour* head = firstContour(target);
                const PathSetSegment* start = firstSegment(head);
                const PathSetSegment* firstSeg = nextSegment(start);
                if (firstSeg != nullptr) moved = recordCubic(start, firstSeg);
            }
            CubicSegment ca = prev, cb = moved, a1, a2, b1, b2;
            if (intersectCubicSegments(ca, cb, a1, a2, b1, b2)) {
                t.replaceLast(a1);
                if (closing) {
                    PathSetContour* head = firstContour(target);
                    PathSetSegment* start = firstSegment(head);
                    PathSetSegment* firstSeg = nextSegment(start);
                    // The contour's start moves to the crossing, and the first segment loses the
                    // part before it while keeping its end.
                    start->x = start->c1x = start->c2x = b2.pts[0].x;
                    start->y = start->c1y = start->c2y = b2.pts[0].y;
                    if (firstSeg != nullptr) {
                        firstSeg->c1x = b2.pts[1].x;
                        firstSeg->c1y = b2.pts[1].y;
                        firstSeg->c2x = b2.pts[2].x;
                        firstSeg->c2y = b2.pts[2].y;
                        firstSeg->tag = kNibJoinTag;
                    }
                    // The last record must end where the contour now starts.
                    t.replaceLast(CubicSegment{{a1.pts[0], a1.pts[1], a1.pts[2], b2.pts[0]}});
                    break;
                }
                t.piece(b2);
                prev = b2;
                continue;
            }
            if (changeA) t.a = neg(t.a);
            if (changeC) t.c = neg(t.c);
        }
        bool plain = false;
        if (firstPiece) plain = plainJoins;
        else if (changeA && changeC && havePrev) {
            const FixedPoint e = segmentEndDirection(prev, false);
            // True when the path turns towards the side where the old main vector lies, the inner
            // side of the corner. With e = (1, 0), a = (0, 2) and s = (0, 1) both orientations are
            // -1, so plain lines are used.
            plain = orientation(e, t.a) == orientation(e, s);
        }
        bool turned = false;
        // A thickness vector right across the direction counts as forward: the corner is then
        // traced around the nib rather than cut across it.
        if (changeA && changeC && dot(s, t.c) >= 0) {
            // Flipping c first changes the order of the nib's corners. With the node at (0, 0), a
            // = (5, 0) and c = (0, 1) the side stands at (5, 1): turned, it goes by (5, -1) to
            // (-5, -1), otherwise by (-5, 1) to (-5, -1).
            t.c = neg(t.c);
            changeC = false;
            turned = true;
        }
        if (changeA) {
            const FixedPoint corner1 = add(add(node, mainAt(t.a, w0)), t.c);
            t.a = neg(t.a);
            const FixedPoint corner2 = add(add(node, mainAt(t.a, w0)), t.c);
            if (firstPiece) {
                beginPathSetContour(target, corner2.x, corner2.y);
            } else if (turned) {
                if (closing || plain) {
                    t.line(corner1);
                    // When closing, the edge from corner1 back to the start is left to
                    // closePathSetContour.
                    if (!closing) t.line(corner2);
                } else {
                    CubicSegment edge = straightPiece(corner1, corner2);
                    // The join settles how the edge begins; its far end follows as a line to
                    // corner2.
                    if (havePrev) joinNibPieces(prev, edge, t, true);
                    else t.line(corner1);
                    t.line(corner2);
                }
            } else {
                t.line(corner2);
            }
            // The nib edge becomes the previous piece, so a change of c below is joined to it and
            // not to the path piece before it.
            prev = straightPiece(corner1, corner2);
            havePrev = true;
        }
        // The first piece itself was added in step 0.
        if (closing) break;
        if (changeC) t.c = neg(t.c);
        CubicSegment moved = translate(piece);
        if (changeC) {
            if (plain) {
                // Begins again over the bare start point set above, so the plain form leaves out
                // that corner of the cap.
                if (firstPiece) beginPathSetContour(target, moved.pts[0].x, moved.pts[0].y);
                else t.line(moved.pts[0]);
            } else if (havePrev) {
                joinNibPieces(prev, moved, t, firstPiece && (!closed || !plainJoins));
            }
        }
        // Pieces with unchanged vectors meet at the same point, since the end width of one is the
        // start width of the next. A line bridges whatever difference remains.
        if (!same(t.current(), moved.pts[0])) t.line(moved.pts[0]);
        t.piece(moved);
        prev = moved;
        havePrev = true;
    }
    if (!havePrev) return;
    if (closed) {
        closePathSetContour(target);
        return;
    }
    const FixedPoint e = segmentEndDirection(prev, false);
    // The thickness vector points back at the path's end, so the far edge of the nib still has to
    // be drawn. With the node at (10, 0), a = (0, 5) and c = (-1, 0) the side stands at (9, 5), k1
    // is (11, 5) and k2 is (11, -5).
    if (dot(e, t.c) < 0) {
        const FixedPoint cc = neg(t.c), node = pieces.back().cubic.pts[3];
        const FixedPoint am = mainAt(t.a, pieces.back().tag);
        const FixedPoint k1 = add(add(node, am), cc), k2 = add(sub(node, am), cc);
        if (plainJoins) {
            t.line(k2);
        } else {
            CubicSegment edge = straightPiece(k1, k2);
            joinNibPieces(prev, edge, t, true);
            t.line(k2);
        }
    }
}

}  // namespace

void splitAtPenParallels(PathSetContour* contour, FixedPoint v) {
    if (contour == nullptr) return;
    PathSetSegment* prev = firstSegment(contour);
    for (PathSetSegment* r = nextSegment(prev); r; prev = r, r = nextSegment(r)) {
        CubicSegment q = recordCubic(prev, r);
        normalizeLineSegment(q);
        // A line has one direction throughout, and a piece within the tolerance is too small to be
        // worth cutting.
        if ((same(q.pts[1], q.pts[0]) && same(q.pts[2], q.pts[3])) || withinToleranceBox(q, pathEngineTolerance)) continue;
        double x[4], y[4], dx[3], dy[3];
        cubicToPolynomial(q, x, y);
        polyDerivative(x, dx);
        polyDerivative(y, dy);
        const double vx = fixedRaw(v.x) / 65536.0, vy = fixedRaw(v.y) / 65536.0;
        Fixed roots[2];
        // The tangent is parallel to v where v.x * y'(t) - v.y * x'(t) is 0, a quadratic in t.
        // With v = (1, 0) and control heights 0, 3, 3, 0 the height is 9t(1 - t), so the split
        // falls at t = 0.5.
        const int32_t count = quadraticRoots(vx * dy[0] - vy * dx[0], vx * dy[1] - vy * dx[1], vx * dy[2] - vy * dx[2], roots);
        Fixed t = kFixedOne;
        // Takes the smaller root inside the piece. Refusing roots near 0 also keeps the second
        // half from being split again at the point where it begins.
        if (count >= 1 && roots[0] > kNearStartParameter && roots[0] < kFixedOne) t = roots[0];
        if (count == 2 && roots[1] < t && roots[1] > kNearStartParameter) t = roots[1];
        // The walk goes on with the second half, which may hold the other parameter.
        if (t > kNearStartParameter && t < kNearEndParameter) splitPathSetSegment(contour, q, r, t);
    }
}

void splitOutlineCrossings(PathSetContour* contour, bool stopAtJoins) {
    if (contour == nullptr) return;
    // Counts the crossings found, not the splits, so a pair that keeps reporting a crossing also
    // runs out. A contour of 10 points gets 1664.
    int64_t budget = 64 * int64_t{contour->pointCount} + 1024;
    PathSetSegment* sPrev = firstSegment(contour);
    for (PathSetSegment* s = nextSegment(sPrev); s; sPrev = s, s = nextSegment(s)) {
        checkPathSetCancel();
        if (!(stopAtJoins && s->tag == kNibJoinTag)) {
            PathSetSegment* succ = nextSegment(s);
            PathSetSegment* tPrev = succ;
            // Starts two segments after s: the direct successor shares an end point with s and is
            // not compared with it.
            for (PathSetSegment* t = succ ? nextSegment(succ) : nullptr; t;) {
                CubicSegment a = recordCubic(sPrev, s), b = recordCubic(tPrev, t), a1, a2, b1, b2;
                const bool join = t->tag == kNibJoinTag;
                bool again = false;
                if (intersectCubicSegments(a, b, a1, a2, b1, b2)) {
                    if (--budget < 0) {
                        raiseEngineError(kEngineErrorRunaway);
                        return;
                    }
                    // Cuts where both halves have distinct ends, so a crossing at an existing node
                    // adds no record.
                    if (!same(a1.pts[0], a1.pts[3]) && !same(a2.pts[0], a2.pts[3])) {
                        // s keeps the part before the crossing; the rest becomes the record after
                        // it and later has a walk of its own.
                        splitSegmentRecord(contour, s, a1, a2, kFixedHalf);
                        if (tPrev == s) tPrev = nextSegment(s);
                        again = true;
                    }
                    if (!same(b1.pts[0], b1.pts[3]) && !same(b2.pts[0], b2.pts[3])) {
                        splitSegmentRecord(contour, t, b1, b2, kFixedHalf);
                        again = true;
                    }
                }
                // The same pair is tested again with the shortened records, since two cubics may
                // cross more than once.
                if (again) continue;
                if (stopAtJoins && join) break;
                tPrev = t;
                t = nextSegment(t);
            }
        }
        // Walks look forward, so the mark can go once s has had its turn. Clearing the marks
        // beforehand would remove the places where the walks stop.
        s->tag = 0;
    }
}

// Answers null when the set is refused or no result set can be made. If a later allocation fails,
// the contours finished so far are returned.
PathSet* strokeWithFlatPen(PathSet* set, FixedPoint a, FixedPoint c, bool joins) {
    if (!checkPathSet(set)) return nullptr;
    PathSet* result = newPathSet();
    if (result == nullptr) return nullptr;
    // The longer vector serves as the main one whatever the order given; node widths are applied
    // to that one.
    if (lengthOf(a) < lengthOf(c)) std::swap(a, c);
    // A tenth of the main vector's length: 20 units give 2.
    const Fixed tolerance = fixedFromRaw(static_cast<int32_t>(std::min<double>(lengthOf(a) / 10, INT32_MAX)));
    for (PathSetContour* contour = firstContour(set); contour; contour = nextContour(contour)) {
        if (contour->pointCount < 2) continue;
        PathSet* other = newPathSet();
        if (other == nullptr) return result;
        bool closed = contourClosed(contour), plain = false;
        // A closed contour that crosses itself has no single inside, so it is stroked as an open
        // path with plain joins.
        if (closed && !isSimpleContour(contour)) {
            closed = false;
            plain = true;
        }
        const int32_t direction = closed ? contourDirection(contour) : 2;
        splitAtPenParallels(contour, a);
        splitAtPenParallels(contour, c);
        // A contour of direction 2 builds the result's side with -1, one of direction 0 with 1.
        // Together with the reversal below, the result's side then runs in direction 2 and the
        // other in direction 0, the values passed to removeOffsetLoops. For an open path one side
        // runs out and the other back.
        const int32_t resultSide = direction == 2 ? -1 : 1;
        offsetContourByNib(contour, result, a, c, resultSide, closed, plain, joins);
        PathSetContour* mine = firstContour(result);
        offsetContourByNib(contour, other, a, c, -resultSide, closed, plain, joins);
        PathSetContour* theirs = firstContour(other);
        // Only the side just made is reversed (earlier contours of the result keep their run).
        if (resultSide == 1) {
            if (mine) reverseContour(mine);
        } else if (theirs) {
            reverseContour(theirs);
        }
        if (closed) {
            if (mine && mine->pointCount > 1) {
                splitOutlineCrossings(mine, joins);
                removeOffsetLoops(result, mine, 2, tolerance, nullptr, false);
            }
            if (theirs && theirs->pointCount > 1) {
                splitOutlineCrossings(theirs, joins);
                removeOffsetLoops(other, theirs, 0, tolerance, nullptr, true);
            }
            while (PathSetContour* moving = firstContour(other)) {
                // What remains runs wholly in direction 2, not the 0 expected of this side, so it
                // is not moved and is freed with its set.
                if (commonContourDirection(other) == 2) break;
                unlinkContour(other, moving);
                pushContour(result, moving);
            }
            recomputePathSetBounds(result);
        } else if (mine && theirs && mine->pointCount > 1 && theirs->pointCount > 1) {
            // The pieces are taken before the contour is freed. Its points then go into a new
            // contour, followed by those of the other side.
            std::vector<ContourPiece> one = contourPieces(mine), two = contourPieces(theirs);
            const FixedPoint start{firstSegment(mine)->x, firstSegment(mine)->y};
            unlinkContour(result, mine);
            freeContour(mine);
            // The other side's first segment now starts where this side ends.
            beginPathSetContour(result, start.x, start.y);
            for (const ContourPiece& p : one)
                addPathSetCurveAsGiven(result, p.cubic.pts[1].x, p.cubic.pts[1].y, p.cubic.pts[2].x, p.cubic.pts[2].y,
                                       p.cubic.pts[3].x, p.cubic.pts[3].y);
            for (const ContourPiece& p : two) {
                // A straight piece that ends where the outline already stands has no length and is
                // left out.
                PathSetSegment* last = lastSegment(firstContour(result));
                if (same(p.cubic.pts[1], p.cubic.pts[2]) && same(p.cubic.pts[2], p.cubic.pts[3]) &&
                    last->x == p.cubic.pts[3].x && last->y == p.cubic.pts[3].y)
                    continue;
                addPathSetCurveAsGiven(result, p.cubic.pts[1].x, p.cubic.pts[1].y, p.cubic.pts[2].x, p.cubic.pts[2].y,
                                       p.cubic.pts[3].x, p.cubic.pts[3].y);
            }
            closePathSetContour(result);
            PathSetContour* made = firstContour(result);
            if (made && made->pointCount > 1) {
                splitOutlineCrossings(made, joins);
                removeOffsetLoops(result, made, 2, tolerance, nullptr, false);
            }
        } else if (mine) {
            // With one side missing or reduced to a point there is no outline to close.
            unlinkContour(result, mine);
            freeContour(mine);
        }
        freePathSet(other);
    }
    recomputePathSetBounds(result);
    return result;
}
