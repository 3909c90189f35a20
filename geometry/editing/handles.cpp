/*
 * Moves nodes and handles of a path under a matrix while keeping the rules of the node kinds:
 * smooth handles opposite each other, tangent handles on the line of the straight segment,
 * automatic handles shaped from the neighbouring nodes. transformPathPart picks what a drag
 * applies to and ends with a pass over the whole path that reshapes automatic handles. The
 * single-node routines work on a local copy of the three-point record (incoming handle, node,
 * outgoing handle) and hand back the result; the caller or the node walk stores it. Nodes are read
 * from the path unless a record is given.
 */
#include "geometry/editing/handles.h"

#include <algorithm>
#include <cstdlib>

#include "geometry/paths/comppath.h"
#include "geometry/math/fixedrect.h"
#include "geometry/editing/hitnames.h"
#include "geometry/math/planegeometry.h"
#include "geometry/editing/selection.h"
#include "geometry/math/wrapping.h"
#include "runtime/containers/list.h"
#include "geometry/selectors.h"
#include "runtime/core/fixed.h"

namespace {

FixedPoint pos(const PointRecord& r) { return {r.x, r.y}; }
void place(PointRecord& r, FixedPoint p) {
    r.x = p.x;
    r.y = p.y;
}
// The subtraction is done in wide integers and then limited, so points far apart give a clamped
// difference and not one of the wrong sign.
FixedPoint diff(FixedPoint a, FixedPoint b) {
    return {fixedFromRaw(saturate32(wideOf(a.x) - wideOf(b.x))), fixedFromRaw(saturate32(wideOf(a.y) - wideOf(b.y)))};
}
FixedPoint negate(FixedPoint v) { return {wrapNeg(v.x), wrapNeg(v.y)}; }
bool isZero(FixedPoint v) { return v.x == 0 && v.y == 0; }
Fixed lengthOf(FixedPoint v) { return fixedHypot(v.x, v.y); }
// 2 n - p, the mirror image of p through n.
FixedPoint mirror(FixedPoint p, FixedPoint n) {
    return {fixedFromRaw(saturate32(2 * wideOf(n.x) - wideOf(p.x))),
            fixedFromRaw(saturate32(2 * wideOf(n.y) - wideOf(p.y)))};
}
// from + unit(direction) length; a zero direction leaves the point.
FixedPoint along(FixedPoint from, FixedPoint direction, Fixed length) {
    FixedPoint out;
    movePointAlongVector(direction.x, direction.y, length, from.x, from.y, out);
    return out;
}
FixedPoint mapped(const TransformRecord& m, FixedPoint p) {
    FixedPoint out;
    transformPoint(m, p.x, p.y, out);
    return out;
}
void mapRecord(const TransformRecord& m, PointRecord& r) { place(r, mapped(m, pos(r))); }

void copyNode(const NodePoints& from, NodePoints& to) {
    for (int i = 0; i < 3; ++i) to[i] = from[i];
}
bool sameNode(const NodePoints& a, const NodePoints& b) {
    for (int i = 0; i < 3; ++i)
        if (a[i].x != b[i].x || a[i].y != b[i].y || a[i].flags != b[i].flags || a[i].kind != b[i].kind) return false;
    return true;
}
// A given record wins over the path, which lets a caller work on a node it has changed but not yet
// stored.
void readNode(ObjRef path, const NodePoints* record, int32_t node, NodePoints& out) {
    if (record) {
        copyNode(*record, out);
        return;
    }
    // Cleared first, so that a null path still gives a defined node.
    for (PointRecord& r : out) r = PointRecord{};
    if (path != kNullObject) getNodePoints(path, node, out);
}
int32_t neighbour(ObjRef path, int32_t node, int32_t delta, NodePoints& out) {
    return path == kNullObject ? -1 : neighbourNode(path, node, delta, &out);
}

// round(v * 10 / 65536), halves away from zero, without any limit.
int64_t toTenths(int64_t v) {
    // 1.5 units is 98304 raw and gives 15.
    return wideRoundToInt(v * 10);
}
bool fitsShort(int64_t v) { return v >= -32768 && v <= 32767; }

}  // namespace

// ---- The circle construction ----

int32_t angleOnCircle(int32_t x, int32_t y, int64_t r2) {
    // c = 4096 cos 2 theta, so asin(|c| / 4096) / 2 is the distance of theta from the diagonal of
    // its quadrant.
    int32_t base = x >= 0 ? (y >= 0 ? 720 : 5040) : (y >= 0 ? 2160 : 3600);
    // Without a radius the answer is the diagonal of the quadrant; this also keeps the division
    // below from a zero divisor.
    if (r2 <= 0) return base;
    // 8192 y² can reach 75 bits for a 32-bit y, hence the 128-bit product. The quotient is limited
    // before it is narrowed to 64 bits.
    const __int128 twiceY2 = static_cast<__int128>(2 * 4096) * y * y;
    int64_t c = 4096 - static_cast<int64_t>(std::min<__int128>(twiceY2 / r2, 0x10000));
    if (c > 4096) c = 4096;
    if (c < -4096) c = -4096;
    const int32_t d = sineToAngle(static_cast<int16_t>(std::llabs(c))) / 2;
    // Nearer the x axis than the diagonal when c > 0.
    const bool nearXAxis = c > 0;
    // In the first and third quadrants the angle grows away from the x axis, in the others toward
    // it, so the sign of the correction flips. For y = 0 and x > 0, c is 4096 and d is 720, giving
    // 720 - 720 = 0; for x = y > 0, c is 0 and the base of 720 stands.
    const bool firstOrThird = (x >= 0) == (y >= 0);
    return firstOrThird == nearXAxis ? base - d : base + d;
}

// Gives the direction of travel at p1 on the circle from p0 through p1 to p2. Where no usable
// circle exists the result is the direction from p1 to p2.
void tangentOfCircleThrough(Fixed x0, Fixed y0, Fixed x1, Fixed y1, Fixed x2, Fixed y2, FixedPoint& out) {
    const FixedPoint fallback = diff({x2, y2}, {x1, y1});
    // Written before any test, so that each early return below leaves a valid answer in out.
    scaleVectorForHypot(fallback.x, fallback.y, out);

    // Offsets from p1 in tenths of a unit; beyond 16 bits the neighbours are too far apart.
    const int64_t ax = toTenths(wideOf(x0) - wideOf(x1)), ay = toTenths(wideOf(y0) - wideOf(y1));
    const int64_t bx = toTenths(wideOf(x2) - wideOf(x1)), by = toTenths(wideOf(y2) - wideOf(y1));
    // The limit is 3276.7 units on each axis. It also keeps the cubic products below well inside
    // 64 bits.
    if (!fitsShort(ax) || !fitsShort(ay) || !fitsShort(bx) || !fitsShort(by)) return;
    const int64_t cross = ax * by - ay * bx;
    if (cross == 0) return;  // collinear

    // The circumcentre relative to p1:
    //   C.x = (by |a|^2 - ay |b|^2) / (2 cross),  C.y = (ax |b|^2 - bx |a|^2) / (2 cross).
    const int64_t a2 = ax * ax + ay * ay, b2 = bx * bx + by * by;
    // With a = (100, 0) and b = (0, 100), cross is 10000 and both squares are 10000, so the centre
    // is 1000000 / 20000 = 50 on each axis.
    const int64_t cx = (by * a2 - ay * b2) / (2 * cross);
    const int64_t cy = (ax * b2 - bx * a2) / (2 * cross);
    if (std::llabs(cx) > 0x10000 || std::llabs(cy) > 0x10000) return;
    const int64_t r2 = cx * cx + cy * cy;
    // Just under 32767 squared: r2 then fits the 32-bit argument of intSqrt, and each component of
    // the radius fits the integer part of a Fixed when it is converted at the end.
    if (r2 > 0x3FFF0000) return;
    const int64_t px = toTenths(wideOf(x1)), py = toTenths(wideOf(y1));

    if (std::llabs(px + cx) > 32767 || std::llabs(py + cy) > 32767) return;
    // A centre that rounds onto p1 leaves no radius to turn, so the fallback stays.
    if (intSqrt(static_cast<int32_t>(r2)) <= 0) return;

    // The circle is travelled counter-clockwise from p0 through p1 to p2 exactly when the three
    // points turn left, that is when (p1 - p0) x (p2 - p1) = -(a x b) > 0. The tangent is the
    // radius vector p1 - C turned a quarter toward that sense.
    const bool counterClockwise = cross < 0;
    // In the example above cross is positive, so the travel is clockwise and the radius gives
    // (-50, 50): coming from the right and leaving upward, the path passes p1 heading up and left.
    const int64_t tx = counterClockwise ? cy : -cy;
    const int64_t ty = counterClockwise ? -cx : cx;
    scaleVectorForHypot(fixedFromInt(static_cast<int32_t>(tx)), fixedFromInt(static_cast<int32_t>(ty)), out);
}

// ---- One node record ----

bool moveHandleConstrained(ObjRef path, const NodePoints* record, int32_t node, uint8_t part, uint8_t referenceFlags,
                           const TransformRecord* matrix, NodePoints& out, bool fromOpposite) {
    // The work is done on a copy, so out may be the very record passed in. The result is true
    // whenever a matrix and a handle part were given, even if no point ended up elsewhere; callers
    // that need to know must compare.
    NodePoints r;
    readNode(path, record, node, r);
    if (matrix == nullptr || (part != kPartIncoming && part != kPartOutgoing)) {
        copyNode(r, out);
        return false;
    }
    PointRecord& h = r[part];
    // The parts index the record with the node at 1, so 2 - part is the handle on the other side.
    PointRecord& o = r[2 - part];
    const FixedPoint n = pos(r[1]);
    const FixedPoint target = mapped(*matrix, pos(h));
    const uint16_t kind = r[1].flags;

    if (kind & kPointCorner) {
        place(h, target);
        // A handle placed by hand stops being automatic; with the flag left on, the next automatic
        // pass would overwrite it.
        h.flags &= ~kPointAutomaticHandle;
    } else if (kind & kPointSmooth) {
        // From the node, the dragged handle decides the direction alone. From the opposite handle,
        // the line through both handles decides it, and both are then turned onto that line.
        FixedPoint d = diff(target, fromOpposite ? pos(o) : n);
        scaleVectorForHypot(d.x, d.y, d);
        place(h, target);
        h.flags &= ~kPointAutomaticHandle;
        o.flags &= ~kPointAutomaticHandle;
        // A handle dropped on the node gives no direction, so the opposite one stays where it is.
        if (!isZero(d)) {
            const Fixed hLength = lengthOf(diff(pos(h), n));
            // With the node at (0, 0), a handle dragged to (30, 40) and an opposite one of length
            // 20, the opposite goes to (-12, -16); with equal lengths asked for it goes to (-30,
            // -40).
            const Fixed oLength = (referenceFlags & kReferenceEqualLengths) ? hLength : lengthOf(diff(pos(o), n));
            if (fromOpposite) place(h, along(n, d, hLength));
            place(o, along(n, negate(d), oLength));
        }
    } else if (kind & kPointTangent) {
        // The handle slides on the line of the straight segment: the next node's side for the
        // incoming handle, the previous node's for the outgoing one.
        const FixedPoint d = diff(target, n);
        NodePoints other;
        FixedPoint v{0, 0};
        const int32_t toward = part == kPartIncoming ? 1 : -1;
        // v points away from the straight segment, continuing its line through the node. If that
        // neighbour is missing, the direction toward the other one serves.
        if (neighbour(path, node, toward, other) != -1) v = diff(n, pos(other[1]));
        else if (neighbour(path, node, -toward, other) != -1) v = diff(pos(other[1]), n);
        if (!isZero(v)) {
            // The part of the drag that lies along v: a drag of (30, 40) against a horizontal v
            // gives 30. A negative result becomes 0, so the handle stops at the node and cannot
            // cross onto the straight segment.
            Fixed projection = fixedMul(lengthOf(d), fixedCos(angleOfVector(d.x, d.y) - angleOfVector(v.x, v.y)));
            if (projection < 0) projection = 0;
            place(h, along(n, v, projection));
            h.flags &= ~kPointAutomaticHandle;
        }
    }
    copyNode(r, out);
    return true;
}

// Shapes one automatic handle of a corner node and answers whether it set it. The neighbour passed
// in has to be at its new position already; only the node beyond it is mapped here.
bool shapeAutomaticCornerHandle(const PointRecord* neighbourPoint, int32_t neighbourIndex, int32_t direction, PointRecord& h,
                                const PointRecord& n, ObjRef path, const TransformRecord* matrix, bool moveAll) {
    if (!(h.flags & kPointAutomaticHandle)) return false;
    // With no neighbour, or one that is not smooth, the handle is drawn back onto the node.
    if (neighbourPoint == nullptr || !(neighbourPoint->flags & kPointSmooth)) {
        place(h, pos(n));
        return true;
    }
    const FixedPoint q = pos(*neighbourPoint);
    NodePoints beyond;
    FixedPoint qq;
    if (neighbour(path, neighbourIndex, direction, beyond) == -1) {
        // At the end of an open path the mirror image of n stands in for the node beyond, a
        // straight continuation that aims the handle at the neighbour.
        qq = mirror(pos(n), q);
    } else {
        qq = pos(beyond[1]);
        if (matrix && (moveAll || (beyond[1].flags & kPointSelected))) qq = mapped(*matrix, qq);
    }
    FixedPoint t;
    // The circle is travelled from the node beyond through n to the neighbour, so the tangent
    // leaves n on the side that reaches the neighbour first.
    tangentOfCircleThrough(qq.x, qq.y, n.x, n.y, q.x, q.y, t);
    place(h, along(pos(n), t, fixedMul(kAutomaticHandleFactor, lengthOf(diff(pos(n), q)))));
    return true;
}

bool moveNodeWithHandles(ObjRef path, const NodePoints* record, int32_t node, const TransformRecord* matrix,
                         NodePoints& out, bool moveAll) {
    NodePoints r;
    readNode(path, record, node, r);
    bool changed = false;
    // An unselected node stays put unless moveAll is set, yet its constrained handles are still
    // worked out below, because its neighbours may be moving. A null matrix moves nothing and only
    // reapplies the rules.
    if (matrix && ((r[1].flags & kPointSelected) || moveAll)) {
        for (PointRecord& p : r) mapRecord(*matrix, p);
        changed = true;
    }
    const uint16_t kind = r[1].flags;
    const bool automatic = ((r[0].flags | r[2].flags) & kPointAutomaticHandle) != 0;
    // Neighbours influence only tangent nodes and automatic handles, so for other nodes the work
    // ends here.
    if (!(kind & kPointTangent) && !automatic) {
        copyNode(r, out);
        return changed;
    }

    NodePoints previous, next;
    const int32_t pi = neighbour(path, node, -1, previous);
    const int32_t ni = neighbour(path, node, 1, next);
    if (pi == -1 && ni == -1) {
        copyNode(r, out);
        return changed;
    }
    // Neighbours that move with this node are taken where they are going.
    const auto movedWith = [&](PointRecord& p) {
        // Only the local copies are mapped; the neighbours in the path are left alone.
        if (matrix && (moveAll || (p.flags & kPointSelected))) mapRecord(*matrix, p);
    };
    const FixedPoint n = pos(r[1]);
    FixedPoint P{}, N{};
    if (pi != -1) {
        movedWith(previous[1]);
        P = pos(previous[1]);
    }
    if (ni != -1) {
        movedWith(next[1]);
        N = pos(next[1]);
    }
    // At an end of an open path the missing neighbour is the mirror image of the existing one,
    // which makes the direction through the node the straight line to that neighbour.
    if (pi == -1) P = mirror(N, n);
    if (ni == -1) N = mirror(P, n);

    const auto automaticLength = [&](bool exists, const NodePoints& other, FixedPoint chord) {
        // An automatic handle on the side of a missing or non-smooth neighbour gets length 0 and
        // so lies on the node.
        return exists && (other[1].flags & kPointSmooth) ? fixedMul(kAutomaticHandleFactor, lengthOf(chord)) : 0;
    };
    if (kind & kPointTangent) {
        const Fixed lengthIn = (r[0].flags & kPointAutomaticHandle) ? automaticLength(pi != -1, previous, diff(n, P))
                                                                    : lengthOf(diff(pos(r[0]), n));
        const Fixed lengthOut = (r[2].flags & kPointAutomaticHandle) ? automaticLength(ni != -1, next, diff(N, n))
                                                                     : lengthOf(diff(pos(r[2]), n));
        // Each handle continues the line from the opposite neighbour. With the previous node at
        // (0, 0), this one at (10, 0) and an outgoing length of 4, the outgoing handle lands at
        // (14, 0).
        place(r[0], along(n, diff(n, N), lengthIn));
        place(r[2], along(n, diff(n, P), lengthOut));
        changed = true;
    } else if (kind & kPointSmooth) {
        FixedPoint t;
        // Both automatic handles share one tangent, which keeps the node smooth, but each takes
        // its length from its own chord: chords of 30 and 60 units make the outgoing handle twice
        // as long as the incoming. A handle that is not automatic is left alone.
        tangentOfCircleThrough(P.x, P.y, n.x, n.y, N.x, N.y, t);
        if (r[0].flags & kPointAutomaticHandle) {
            place(r[0], along(n, negate(t), fixedMul(kAutomaticHandleFactor, lengthOf(diff(n, P)))));
            changed = true;
        }
        if (r[2].flags & kPointAutomaticHandle) {
            place(r[2], along(n, t, fixedMul(kAutomaticHandleFactor, lengthOf(diff(N, n)))));
            changed = true;
        }
    } else if (kind & kPointCorner) {
        // Both sides are computed before the results are combined; inside the || expression a true
        // first result would skip the second handle.
        const bool in = shapeAutomaticCornerHandle(pi != -1 ? &previous[1] : nullptr, pi, -1, r[0], r[1], path, matrix, moveAll);
        const bool outgoing =
            shapeAutomaticCornerHandle(ni != -1 ? &next[1] : nullptr, ni, 1, r[2], r[1], path, matrix, moveAll);
        changed = changed || in || outgoing;
    }
    copyNode(r, out);
    return changed;
}

// Sends the node part to the routine that carries both handles along, other parts to the one for a
// single handle. A part that is neither node nor handle comes back unchanged, with false.
bool transformNodeWithHandles(ObjRef path, const NodePoints* record, int32_t node, uint8_t part, uint8_t referenceFlags,
                              const TransformRecord* matrix, NodePoints& out, bool moveAll) {
    if (part == kPartNode) return moveNodeWithHandles(path, record, node, matrix, out, moveAll);
    return moveHandleConstrained(path, record, node, part, referenceFlags, matrix, out, false);
}

// ---- Node-walk passes ----

bool recomputeAutomaticHandles(NodeVisit* visitData, void*) {
    NodeVisit& v = *visitData;
    NodePoints result;
    // With a null matrix no node moves, and the shaping looks only at node positions, never at
    // neighbouring handles. The result therefore does not depend on the order in which nodes are
    // visited.
    if (moveNodeWithHandles(v.contour, nullptr, v.position, nullptr, result, false)) {
        copyNode(result, v.points);
        v.changed = 1;
    }
    return false;
}

bool alignSmoothHandles(NodeVisit* visitData, void*) {
    NodeVisit& v = *visitData;
    NodePoints r;
    readNode(v.contour, nullptr, v.position, r);
    // A tangent node's handles follow its straight segment, and automatic handles follow the
    // neighbours, so neither kind is aligned here.
    if (r[1].flags & kPointTangent) return false;
    if ((r[0].flags | r[2].flags) & kPointAutomaticHandle) return false;
    const Fixed in = lengthOf(diff(pos(r[0]), pos(r[1])));
    const Fixed out = lengthOf(diff(pos(r[2]), pos(r[1])));
    // The longer handle is passed as the moved one, the outgoing on a tie. Under the identity
    // matrix and fromOpposite both handles turn onto the line through them and keep their lengths:
    // around a node at (0, 0), handles at (-30, 0) and (40, 30) are turned to the direction (70,
    // 30) with lengths 30 and 50.
    const uint8_t part = out >= in ? kPartOutgoing : kPartIncoming;
    NodePoints result;
    // The comparison is needed because the call answers true even when nothing moved; a corner
    // node, for one, comes back identical and must not be marked as changed.
    if (moveHandleConstrained(v.contour, &r, v.position, part, 0, &identityMatrix, result, true) &&
        !sameNode(result, v.points)) {
        copyNode(result, v.points);
        v.changed = 1;
    }
    return false;
}

// Maps the node and both its handles together, without applying the rules of its kind. matrixData
// has to point to a TransformRecord.
bool transformSelectedNode(NodeVisit* visitData, void* matrixData) {
    NodeVisit& v = *visitData;
    if (!(v.points[1].flags & kPointSelected)) return false;
    const TransformRecord& m = *static_cast<const TransformRecord*>(matrixData);
    for (PointRecord& p : v.points) mapRecord(m, p);
    v.changed = 1;
    return false;
}

// ---- Transforming part of a path ----

bool transformSelectedReference(ObjRef reference, int32_t, void* matrix) {
    // Only bit 0 of the answer counts as the reference being selected.
    if (send(sel::GenericPath::PathSelection, reference) & 1)
        send(sel::Atom::Transform, reference, static_cast<const TransformRecord*>(matrix));
    return false;
}

// Transforms one member when a list of characters is transformed together. A reference to a
// character in that list is sent TransformMembers, other references and plain paths a full
// Transform, and an outline is descended into member by member.
void transformMemberForCharacters(ObjRef member, ObjRef characterList, const TransformRecord& matrix) {
    if (!isKindOf(member, cls::GenericCompPath)) {
        send(sel::Atom::Transform, member, &matrix);
    } else if (isKindOf(member, cls::CharCompPath)) {
        const ObjRef character = send(sel::CharCompPath::ReferencedCharacter, member);
        // A reference without a character counts as not listed.
        const bool listed = character != kNullObject && send(sel::MList::IndexOfObject, characterList, character) != -1;
        if (listed) send(sel::GenericCompPath::TransformMembers, member, &matrix);
        else send(sel::Atom::Transform, member, &matrix);
    } else if (isKindOf(member, cls::CompPath)) {
        CompositeDescent level;
        // Guards the recursion: when a further level is refused, the members below it stay
        // untransformed.
        if (!level.ok()) return;
        const ObjRef members = compositeMembers(member);
        for (int32_t i = 0; i < listMemberCount(members); ++i)
            transformMemberForCharacters(ObjRef{send(sel::Array::ElementAt, members, i)}, characterList, matrix);
    }
}

void makePointHandleMatrix(ObjRef reference, uint8_t part, const TransformRecord& drag, TransformRecord& out) {
    // Both results are preset, so a value that the reference does not fill in is still defined: no
    // transform and an empty box.
    TransformRecord forward = identityMatrix;
    send(sel::CharCompPath::GetTransforms, reference, &forward, nullptr);
    FixedRect bounds = emptyFixedRect;
    send(sel::CharCompPath::ReferencedInfo, reference, &bounds, nullptr);
    makeHandleScaleMatrix(bounds, &forward, part, false, drag, out);
}

// Tries the cases in order: whole path, selection, a named member, a single node. The order
// matters because reference.index is read as a node number only after the other readings are ruled
// out.
void transformPathPart(ObjRef path, int32_t mode, PointReference reference, const TransformRecord& matrix,
                       ObjRef characterList) {
    // The walk callbacks take their data through a non-const pointer, so they get a local copy and
    // not the caller's matrix.
    TransformRecord m = matrix;
    const bool whole = mode == kHitWholeCharacter ||
                       (mode == outlineHitKind() && (reference.flags & kReferenceWholeContour) != 0);
    if (whole) {
        // Only an outline's own members: a reference's members belong to another character.
        if (characterList != kNullObject && isKindOf(path, cls::CompPath)) {
            const ObjRef members = compositeMembers(path);
            for (int32_t i = 0; i < listMemberCount(members); ++i)
                transformMemberForCharacters(ObjRef{send(sel::Array::ElementAt, members, i)}, characterList, m);
        } else {
            send(sel::Atom::Transform, path, &m);
        }
    } else if (mode == kHitSelection) {
        // Selected nodes and selected references are found by two separate walks, both given the
        // same matrix.
        forEachNode(path, &transformSelectedNode, &m);
        forEachPath(path, &transformSelectedReference, &m);
    } else if (reference.namesMember()) {
        const ObjRef members = isKindOf(path, cls::CompPath) ? compositeMembers(path) : kNullObject;
        const int32_t index = reference.memberIndex();
        // A member index past the end is passed over silently, while a bad node index below raises
        // an error.
        if (index < listMemberCount(members)) {
            const ObjRef member{send(sel::Array::ElementAt, members, index)};
            if (reference.part == kPartWholeMember) {
                send(sel::Atom::Transform, member, &m);
            } else if (reference.part < 4 && isKindOf(member, cls::CharCompPath)) {
                TransformRecord scaling;
                // The drag is turned into a scaling of the reference's box, so the member gets
                // that matrix and not the drag itself.
                makePointHandleMatrix(member, reference.part, m, scaling);
                send(sel::Atom::Transform, member, &scaling);
            }
        }
    } else {
        const int32_t node = reference.index;
        if (node < 0 || node >= nodeCount(path)) {
            raiseError(kErrRange, node);
            return;
        }
        NodePoints r;
        getNodePoints(path, node, r);
        if (reference.part == kPartNode) {
            // The named node moves whether or not it is selected; moveNodeWithHandles without
            // moveAll would map it only if it were.
            for (PointRecord& p : r) mapRecord(m, p);
        } else {
            transformNodeWithHandles(path, &r, node, reference.part, reference.flags, &m, r, false);
        }
        if (r[1].flags & kPointProvisional) {
            // A node the pen placed becomes a corner when the drag left both handles on it.
            r[1].flags &= ~kPointProvisional;
            if (samePosition(r[0], r[1]) && samePosition(r[2], r[1])) {
                r[1].flags &= ~kPointSmooth;
                r[1].flags |= kPointCorner;
            }
        }
        // Has to come before the final pass, which reads the nodes from the path again.
        setNodePoints(path, node, r);
    }
    // Runs over the whole path, because a corner's automatic handle depends on the node beyond its
    // neighbour as well: moving one node can reshape handles two nodes away.
    forEachNode(path, &recomputeAutomaticHandles, nullptr);
}
