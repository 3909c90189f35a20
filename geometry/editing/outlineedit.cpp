/*
 * Makes edited copies of outlines, with parts cut out, nodes aligned, overlaps merged or points
 * added, and also edits some outlines in place. The copying tools hold a new object in a NewObject
 * until take(), so an early return frees it. Composites are walked member by member through
 * callbacks that share a small request struct, and nested composites recurse under a
 * CompositeDescent guard. Node edits deselect the copy first, so that the node being placed ends
 * up selected. The last function compares the outlines of several masters path by path and can
 * have the engine even out their point counts.
 */
#include "geometry/editing/outlineedit.h"

#include <vector>

#include "geometry/paths/charlookup.h"
#include "geometry/paths/comppath.h"
#include "geometry/editing/editinghooks.h"
#include "geometry/paths/engine.h"
#include "geometry/editing/handles.h"
#include "geometry/editing/hitnames.h"
#include "geometry/editing/nearestsegment.h"
#include "geometry/editing/pointconstraints.h"
#include "geometry/math/wrapping.h"
#include "geometry/editing/selection.h"
#include "runtime/core/failure.h"
#include "runtime/containers/list.h"
#include "geometry/selectors.h"

namespace {

// Lets applyPointKind carry a node's own kind over into the options.
constexpr uint16_t kKindBits = 0x001e;

bool isComposite(ObjRef p) { return p != kNullObject && isKindOf(p, cls::CompPath); }
bool isReference(ObjRef p) { return p != kNullObject && isKindOf(p, cls::CharCompPath); }
// Just the lowest bit of the answer tells whether the path is selected.
bool pathSelected(ObjRef p) { return (send(sel::GenericPath::PathSelection, p) & 1) != 0; }

void appendMember(ObjRef composite, ObjRef member) { send(sel::Atom::Append, compositeMembers(composite), member); }

// An empty copy of a composite (its members removed); the caller owns it.
ObjRef emptyCopyOf(ObjRef composite) {
    // Copying the whole composite and then emptying it keeps whatever else the composite carries
    // besides its members. A failed copy is passed on as null.
    ObjRef copy = send(sel::Object::Copy, composite);
    if (copy != kNullObject) send(sel::MList::RemoveAllObjects, compositeMembers(copy));
    return copy;
}

void deselectAllNodes(ObjRef path) {
    bool select = false;
    forEachNode(path, &setNodeSelection, &select);
}

void walkMembers(ObjRef composite, ListMemberFn fn, void* data) {
    send(sel::MList::ForEachObject, compositeMembers(composite), fn, data);
}

// Appends a copy of node's points (from source) after the last node of piece.
void appendNodeTo(ObjRef piece, const NodePoints& points) { insertNodeAt(piece, nodeCount(piece), false, points); }

// Cuts one contour into open pieces appended to the target, as the mode says.
void cutContour(ObjRef contour, int32_t n, uint16_t lastSelected, const CopyRequest& request) {
    const uint16_t mode = request.mode;
    const bool closed = isClosedPath(contour);
    int32_t start = 0;
    // An open contour is walked once from its first node. The step count, not the node index, ends
    // the loop, since a closed contour has no last node.
    int32_t steps = n;
    if (closed) {
        start = lastSelected;
        if (mode == kCopyCutAtSelection) {
            // The extra step comes back to the start node, so it both opens the first piece and
            // closes the last. With four nodes and node 2 selected, the one piece is 2, 3, 0, 1,
            // 2.
            steps = n + 1;
        } else {
            // The first node of the selected run that holds the last selected node.
            for (int32_t guard = 0; guard < n; ++guard) {
                // Starting inside a selected run would tear it in two: with 1 and 2 selected, a
                // start at 2 gives the pieces {2} and {1}, a start at 1 gives {1, 2}. The guard
                // stops the search when the whole contour is selected.
                NodePoints prev{};
                const int32_t p = neighbourNode(contour, start, -1, &prev);
                if (p < 0 || !(prev[1].flags & kPointSelected)) break;
                start = p;
            }
        }
    }
    ObjRef piece = kNullObject;
    int32_t node = start;
    bool revisit = false;
    while (steps > 0 && node >= 0) {
        NodePoints points{};
        getNodePoints(contour, node, points);
        const bool selected = (points[1].flags & kPointSelected) != 0;
        bool ended = false;
        if (piece != kNullObject) {
            // A run of selected nodes ends at the first unselected node; in the other two modes a
            // selected node ends the piece.
            ended = mode == kCopySelected ? !selected : selected;
        } else if (!(mode == kCopySelected && !selected)) {
            // In kCopyUnselected mode a selected node opens a piece too but is not added to it.
            // With nodes 1 and 2 of 0 to 3 selected, this leaves an empty piece and then {3, 0};
            // copyOutlineForEdit removes the empty one.
            NewObject fresh(sendClass(sel::Object::New, cls::CubicPath));
            // The piece is explicitly opened, since it is just a stretch of the contour.
            send(sel::GenericPath::SetClosed, fresh.get(), false);
            appendMember(request.target, fresh.get());
            piece = fresh.take();
        }
        // A cut node is added here while ending one piece and again on the revisit that opens the
        // next, so both pieces reach it.
        if (piece != kNullObject &&
            (mode == kCopyCutAtSelection || (mode == kCopyUnselected && !selected) || (mode == kCopySelected && selected)))
            appendNodeTo(piece, points);
        // A revisit after a piece ended does not use up a step.
        if (!revisit) --steps;
        if (ended) {
            piece = kNullObject;
            // The same node is looked at again with no piece open, so it can start the next one.
            // If the steps have run out the loop stops instead, and no piece with just the last
            // cut node is left over.
            revisit = true;
            continue;
        }
        revisit = false;
        node = neighbourNode(contour, node, 1, nullptr);
    }
}

}  // namespace

int32_t copyMemberByMode(ObjRef member, void* data, ObjRef, int32_t) {
    const CopyRequest& request = *static_cast<CopyRequest*>(data);
    const uint16_t mode = request.mode;
    if (isComposite(member)) {
        // Limits how deep nested composites are followed; the guard has to live until the inner
        // walk is done.
        CompositeDescent descent;
        if (!descent.ok()) return 0;
        NewObject copy(emptyCopyOf(member));
        if (!copy) return 0;
        // The nested walk gets its own target, so the copy keeps the nesting of the source.
        CopyRequest inner{copy.get(), mode};
        walkMembers(member, &copyMemberByMode, &inner);
        // The nested copy is added even when nothing was copied into it.
        appendMember(request.target, copy.get());
        // Until the append has gone through, the holder would free the copy on failure; after that
        // the target has it.
        copy.take();
        return 0;
    }
    // A member without nodes cannot be cut, so it is taken or left as a whole by its own
    // selection.
    if (!hasNodes(member)) {
        const bool selected = pathSelected(member);
        if (mode == kCopyCutAtSelection || (mode == kCopyUnselected && !selected) || (mode == kCopySelected && selected)) {
            NewObject copy(send(sel::Object::Copy, member));
            appendMember(request.target, copy.get());
            copy.take();
        }
        return 0;
    }
    const int32_t n = nodeCount(member);
    SelectionTally tally{};
    const int32_t s = countPathSelection(member, &tally);
    // When the mode keeps the whole contour it is copied as it is, so a closed contour stays
    // closed. An empty contour counts here too, as s and n are both 0.
    if ((mode == kCopySelected && s == n) || (mode != kCopySelected && s == 0)) {
        NewObject copy(send(sel::Object::Copy, member));
        appendMember(request.target, copy.get());
        copy.take();
        return 0;
    }
    // Nothing of this contour qualifies. In kCopyCutAtSelection mode a fully selected contour goes
    // on instead and is cut at its nodes.
    if ((mode == kCopyUnselected && s == n) || (mode == kCopySelected && s == 0)) return 0;
    cutContour(member, n, tally.index, request);
    return 0;
}

namespace {

// Shared by the three copy variants; the mode alone decides what copyMemberByMode keeps.
ObjRef copyByMode(ObjRef outline, uint16_t mode) {
    NewObject copy(emptyCopyOf(outline));
    if (!copy) return kNullObject;
    CopyRequest request{copy.get(), mode};
    walkMembers(outline, &copyMemberByMode, &request);
    return copy.take();
}

void removeEmptyMembers(ObjRef composite) { walkMembers(composite, &removeEmptyMember, nullptr); }

struct AlignRequest {
    Fixed value;
    bool axis;
};

bool alignSelectedNode(SegmentVisit* visitData, void* data) {
    SegmentVisit& v = *visitData;
    const AlignRequest& r = *static_cast<AlignRequest*>(data);
    if (!(v.current[1].flags & kPointSelected)) return false;
    const Fixed d = r.value - (r.axis ? v.current[1].x : v.current[1].y);
    if (d == 0) return false;
    // Both handles move by the same amount as the node, so the curve keeps its shape around it.
    // Aligning x to 100 moves a node at 90 by 10, and its handle from 80 to 90.
    for (PointRecord& p : v.current) (r.axis ? p.x : p.y) += d;
    v.changedMask |= kChangedCurrent;
    return false;
}

bool retractSelectedHandles(SegmentVisit* visitData, void*) {
    SegmentVisit& v = *visitData;
    if (!(v.current[1].flags & kPointSelected)) return false;
    for (int i : {0, 2}) {
        v.current[i].x = v.current[1].x;
        v.current[i].y = v.current[1].y;
        // A retracted handle that stayed automatic could be pulled out again by a later recompute.
        v.current[i].flags &= ~kPointAutomaticHandle;
    }
    v.current[1].flags &= ~kPointAutomaticHandle;
    v.changedMask |= kChangedCurrent;
    return false;
}

ObjRef copyAndWalkSegments(ObjRef path, SegmentVisitFn fn, void* data) {
    // The walk edits the copy, so the caller's path stays as it was.
    NewObject copy(send(sel::Object::Copy, path));
    if (!copy) return kNullObject;
    forEachSegment(copy.get(), fn, data);
    return copy.take();
}

}  // namespace

ObjRef copySelectedParts(ObjRef outline) { return copyByMode(outline, kCopySelected); }

ObjRef copyOutlineForEdit(ObjRef outline, bool openContours) {
    // Either the selected nodes are cut out, leaving open pieces, or the whole outline is copied
    // and the nodes are removed below by joining their segments.
    NewObject copy(openContours ? copyByMode(outline, kCopyUnselected) : send(sel::Object::Copy, outline));
    if (!copy) return kNullObject;
    if (!openContours) forEachSegment(copy.get(), &deleteSelectedNodeJoining, nullptr);
    // Both ways can leave contours without nodes: empty pieces from the cut, or a contour whose
    // nodes were all selected.
    removeEmptyMembers(copy.get());
    return copy.take();
}

ObjRef copyCompositePath(ObjRef outline) {
    NewObject copy(copyByMode(outline, kCopyCutAtSelection));
    if (!copy) return kNullObject;
    removeEmptyMembers(copy.get());
    return copy.take();
}

ObjRef copyWithPointsAligned(ObjRef path, Fixed value, bool axis) {
    AlignRequest r{value, axis};
    return copyAndWalkSegments(path, &alignSelectedNode, &r);
}

ObjRef copyWithHandlesRetracted(ObjRef path) { return copyAndWalkSegments(path, &retractSelectedHandles, nullptr); }

// ---- Overlap removal ----

namespace {

struct OverlapPass {
    ObjRef result;
    bool closedOnly;      // closed contours (selected or all)
    bool withSelection;   // only those with selected nodes / only those without
};

// A nested composite does not count as a contour, so overlap removal passes it through unmerged.
bool closedContour(ObjRef m) { return !isComposite(m) && hasNodes(m) && isClosedPath(m); }

int32_t copyClosedContourInto(ObjRef member, void* data, ObjRef, int32_t) {
    OverlapPass& p = *static_cast<OverlapPass*>(data);
    if (!closedContour(member)) return 0;
    if (p.withSelection && countSelectedPoints(member, nullptr) == 0) return 0;
    // A copy, because the engine rewrites the contours it merges and the source outline must stay
    // intact.
    NewObject copy(send(sel::Object::Copy, member));
    appendMember(p.result, copy.get());
    copy.take();
    return 0;
}

int32_t appendUnselectedClosedContour(ObjRef member, void* data, ObjRef, int32_t) {
    OverlapPass& p = *static_cast<OverlapPass*>(data);
    // Appends the member itself where copyClosedContourInto appends a copy; it joins the result
    // after the merge, so the engine does not touch it.
    if (closedContour(member) && countSelectedPoints(member, nullptr) == 0) appendMember(p.result, member);
    return 0;
}

int32_t appendUnmergedMember(ObjRef member, void* data, ObjRef, int32_t) {
    OverlapPass& p = *static_cast<OverlapPass*>(data);
    if (!closedContour(member)) appendMember(p.result, member);
    return 0;
}

int32_t censusMember(ObjRef member, void* data, ObjRef, int32_t) {
    tallyMemberKinds(member, *static_cast<MemberCensus*>(data));
    return 0;
}

}  // namespace

ObjRef removePathOverlap(ObjRef outline, FillRule rule, bool allContours) {
    NewObject result(sendClass(sel::Object::New, cls::CompPath));
    if (!result) return kNullObject;
    ObjRef merged = kNullObject;
    withFailureFrame(
        [&] {
            MemberCensus census{};
            walkMembers(outline, &censusMember, &census);
            // With no closed contour there is nothing to merge: merged stays null and the empty
            // result is freed by its holder.
            if (census.closedContours == 0) return;
            // A selection narrows the merge to the contours it touches, unless the caller asks for
            // the full set. With no closed contour selected, they are merged together.
            const bool selectedOnly = census.closedWithSelection > 0 && !allContours;
            OverlapPass pass{result.get(), true, selectedOnly};
            // The engine works on everything in the result, so it must hold just the contours to
            // merge at that point; the rest is appended after it. Given three closed contours, one
            // of them selected, and an open one, the selected one is processed alone, then the two
            // others and the open one follow.
            walkMembers(outline, &copyClosedContourInto, &pass);
            if (PathEngine* engine = pathEngine()) engine->mergeOverlappingContours(result.get(), rule);
            if (selectedOnly) walkMembers(outline, &appendUnselectedClosedContour, &pass);
            walkMembers(outline, &appendUnmergedMember, &pass);
            enforcePointConstraints(result.get(), kNullObject);
            // Ownership is given up as the last step, so a failure anywhere above still frees the
            // result.
            merged = result.take();
        },
        [&](const Failure& f) {
            // The partial result is freed by its holder when this function returns; a silent stop
            // (code 0) answers null.
            if (f.code != 0) raiseError(f.code, f.value);
        });
    return merged;
}

// ---- Point tools ----

namespace {

uint8_t equalLengthsFlag(uint16_t options) { return (options & kOptionEqualLengths) ? 1 : 0; }

bool withinPick(Fixed x, Fixed y, const PointRecord& p, Fixed tolerance) {
    // The differences are formed in 64 bits because coordinates far apart would overflow 32. The
    // pick area is a square with its edges included.
    const int64_t dx = wideOf(x) - wideOf(p.x), dy = wideOf(y) - wideOf(p.y), t = wideOf(tolerance);
    return dx <= t && dx >= -t && dy <= t && dy >= -t;

}

// The end of an open contour reached from k by walking delta, or k itself.
int32_t walkToEnd(ObjRef path, int32_t k, int32_t delta) {
    int32_t e = k;
    // Bounds the walk by the node count. On a closed contour the test against k stops it after one
    // round.
    const int32_t limit = nodeCount(path);
    for (int32_t i = 0; i < limit; ++i) {
        const int32_t next = neighbourNode(path, e, delta, nullptr);
        if (next < 0 || next == k) break;
        e = next;
    }
    return e;
}

}  // namespace

ObjRef extendOpenContour(ObjRef outline, Fixed x, Fixed y, uint16_t options, bool reshapeEnd, HitRecord* hit) {
    SelectionTally tally{};
    // Extending needs one definite node to start from, so an empty or multiple selection answers
    // null.
    if (countPathSelection(outline, &tally) != 1) return kNullObject;
    const int32_t k = tally.index;
    const bool first = neighbourNode(outline, k, -1, nullptr) < 0;
    const bool last = neighbourNode(outline, k, 1, nullptr) < 0;
    // An inner node has neighbours on both sides and cannot be extended. A contour of one node
    // counts as first and last at once.
    if (!first && !last) return kNullObject;
    const Fixed tolerance = pickTolerance(false);
    const int32_t kind = outlineHitKind();

    NodePoints kPoints{};
    getNodePoints(outline, k, kPoints);
    ObjRef made = kNullObject;
    const ObjRef contour = findSubpathOfPoint(outline, k);
    bool done = false;
    if (contour != kNullObject && !isClosedPath(contour)) {
        // A click on the selected end itself reshapes it: its outgoing handle is pulled back onto
        // the node, and the hit names part 2 so the drag moves that handle.
        if (reshapeEnd && withinPick(x, y, kPoints[1], tolerance)) {
            NewObject c(send(sel::Object::Copy, outline));
            NodePoints node{kPoints[0], kPoints[1], kPoints[2]};
            makeNodePoints(&node, kPoints[0].x, kPoints[0].y, kPoints[1].x, kPoints[1].y, kPoints[1].x, kPoints[1].y,
                           0x0088);
            setNodePoints(c.get(), k, node);
            made = c.take();
            if (hit) *hit = HitRecord{kind, static_cast<int16_t>(k), 2, 0};
            done = true;
        } else {
            int32_t e = walkToEnd(outline, k, 1);
            // Reaching k again means that k is the last node, so the other end lies backwards.
            // Both walks give k just when the contour has one node.
            if (e == k) e = walkToEnd(outline, k, -1);
            NodePoints ePoints{};
            if (e != k) getNodePoints(outline, e, ePoints);
            // A click on the opposite end closes the contour instead of adding a node.
            if (e != k && withinPick(x, y, ePoints[1], tolerance)) {
                NewObject c(send(sel::Object::Copy, outline));
                // The contour has to be looked up again by index, since the one found earlier
                // belongs to the original.
                const ObjRef copied = findSubpathOfPoint(c.get(), e);
                if (copied != kNullObject) send(sel::GenericPath::SetClosed, copied, true);
                deselectAllNodes(c.get());
                NodePoints node{ePoints[0], ePoints[1], ePoints[2]};
                // The end node moves to the clicked position, with both handles starting there.
                const uint8_t part = makeNodePoints(&node, x, y, x, y, x, y, options);
                setNodePoints(c.get(), e, node);
                made = c.take();
                if (hit) *hit = HitRecord{kind, static_cast<int16_t>(e), part, equalLengthsFlag(options)};
                done = true;
            }
        }
    }
    if (!done) {
        uint16_t o = options;
        // Extending from the first node puts the new one in front, which reverses the sense of in
        // and out, so the drag direction is swapped: 0x0080 becomes 0x0100. Options with both bits
        // or neither are left alone. A single node is extended at its end.
        const bool before = first && !last;
        if (before && (o & (kOptionDragOutgoing | kOptionDragIncoming)) && (o & (kOptionDragOutgoing | kOptionDragIncoming)) != (kOptionDragOutgoing | kOptionDragIncoming))
            o ^= kOptionDragOutgoing | kOptionDragIncoming;
        NodePoints node{};
        const uint8_t part = makeNodePoints(&node, x, y, x, y, x, y, o);
        NewObject c(send(sel::Object::Copy, outline));
        // Done before the insertion, because makeNodePoints marks the new node as selected and it
        // should be the one selected node.
        deselectAllNodes(c.get());
        const int32_t index = insertNodeAt(c.get(), k, before, node);
        made = c.take();
        if (hit) *hit = HitRecord{kind, static_cast<int16_t>(index), part, equalLengthsFlag(o)};
    }
    // The three branches above release their copy, so it is held again while the handles are
    // recomputed.
    NewObject copy(made);
    forEachNode(copy.get(), &recomputeAutomaticHandles, nullptr);
    return copy.take();
}

ObjRef insertPointAtNearestSegment(ObjRef outline, Fixed x, Fixed y, uint16_t options, HitRecord* hit) {
    FixedPoint nearest{x, y};
    const int32_t segment = findNearestSegment(outline, nearest, nullptr, nullptr, pickTolerance(true), 0);
    if (segment < 0) return kNullObject;
    NewObject copy(send(sel::Object::Copy, outline));
    if (!copy) return kNullObject;
    deselectAllNodes(copy.get());
    HitRecord local{};
    // The outcome of the split is needed below even when the caller passes no hit.
    HitRecord& h = hit ? *hit : local;
    // Without clamp the split can find no near point. The caller's hit then has kind -1 along with
    // the null answer.
    splitSegmentAtPoint(copy.get(), segment, x, y, options, false, &h);
    if (h.kind == -1) return kNullObject;  // the copy is freed by its holder
    forEachNode(copy.get(), &recomputeAutomaticHandles, nullptr);
    return copy.take();
}

ObjRef startNewContourAt(ObjRef outline, Fixed x, Fixed y, uint16_t options, HitRecord* hit) {
    NodePoints node{};
    const uint8_t part = makeNodePoints(&node, x, y, x, y, x, y, options);
    // The contour is built before the outline is copied, and both are held, so a failure at either
    // step leaves nothing behind.
    NewObject path(sendClass(sel::Object::New, cls::CubicPath));
    if (!path) return kNullObject;
    const int32_t index = insertNodeAt(path.get(), 0, false, node);
    NewObject copy(send(sel::Object::Copy, outline));
    if (!copy) return kNullObject;
    deselectAllNodes(copy.get());
    appendMember(copy.get(), path.get());
    path.take();
    // The contour is appended last, so its node follows those already there: in an outline of 10
    // nodes it gets 10 plus its index in the new contour.
    if (hit)
        *hit = HitRecord{outlineHitKind(), static_cast<int16_t>(nodeCount(outline) + index), part, equalLengthsFlag(options)};
    forEachNode(copy.get(), &recomputeAutomaticHandles, nullptr);
    return copy.take();
}

// ---- In place ----

void addPathToComposite(ObjRef composite, ObjRef path) {
    if (!isComposite(path)) {
        appendMember(composite, path);
        return;
    }
    // Keeps the source alive while its members are moved over.
    Retained hold(path);
    ObjRef members = compositeMembers(path);
    const int32_t n = send(sel::MList::ObjectCount, members);
    for (int32_t i = 0; i < n; ++i) {
        ObjRef member = kNullObject;
        getObjectRef(members, i, &member);
        appendMember(composite, member);
    }
    // Emptied after the loop, because removing members along the way would shift the indices still
    // to be read.
    send(sel::MList::RemoveAllObjects, members);
    // The emptied source goes when nobody else holds it (hold's release frees it then).
}

bool applyPointKind(NodeVisit* visitData, void* data) {
    NodeVisit& v = *visitData;
    PointKindRequest& r = *static_cast<PointKindRequest*>(data);
    HitRecord& hit = *r.hit;
    bool onHit = false;
    // The hit chooses the target: one named node, the selected nodes when its kind is 0, or
    // nothing for other kinds.
    if (hit.kind == outlineHitKind()) {
        if (v.index != hit.index) return false;
        onHit = true;
    } else if (hit.kind == 0) {
        if (!(v.points[1].flags & kPointSelected)) return false;
    } else {
        return false;
    }
    uint16_t o = r.options;
    // The node's own kind bits are added to those already in the options.
    if (o & kOptionKeepKind) o = static_cast<uint16_t>((o & ~kOptionKeepKind) | (v.points[1].flags & kKindBits));
    NodePoints& p = v.points;
    // The positions are passed back unchanged, so this rewrites kinds, flags and selection without
    // moving the curve.
    const uint8_t part = makeNodePoints(&p, p[0].x, p[0].y, p[1].x, p[1].y, p[2].x, p[2].y, o);
    v.changed = 1;
    if (onHit) {
        // The hit is updated to the part to drag next, and true reports that the named node was
        // handled.
        hit = HitRecord{outlineHitKind(), static_cast<int16_t>(v.index), part, equalLengthsFlag(o)};
        return true;
    }
    return false;
}

bool forEachPathNode(ObjRef path, uint16_t options, HitRecord* hit) {
    PointKindRequest r{hit, options};
    return forEachNode(path, &applyPointKind, &r);
}

namespace {

// Collects the outcome of a walk: found keeps the first selected path, and several is set as soon
// as a second one turns up.
struct DirectionSearch {
    ObjRef found;
    bool several;
};

bool selectedPath(ObjRef p) {
    // A reference is selected as a whole, a contour through its nodes.
    if (isReference(p)) return pathSelected(p);
    if (!isComposite(p) && hasNodes(p)) return countSelectedPoints(p, nullptr) > 0;
    return false;
}

int32_t findSelectedContour(ObjRef member, void* data, ObjRef, int32_t) {
    DirectionSearch& s = *static_cast<DirectionSearch*>(data);
    if (isComposite(member)) {
        CompositeDescent descent;
        if (descent.ok()) walkMembers(member, &findSelectedContour, data);
        return 0;
    }
    if (!selectedPath(member)) return 0;
    if (s.found == kNullObject && !s.several) s.found = member;
    else s.several = true;
    return 0;
}

int32_t setMemberSelectionDirection(ObjRef member, void* data, ObjRef, int32_t) {
    const int32_t d = *static_cast<int32_t*>(data);
    if (isComposite(member)) {
        CompositeDescent descent;
        if (descent.ok()) walkMembers(member, &setMemberSelectionDirection, data);
        return 0;
    }
    // Leaves out composites of other kinds and members without nodes, neither of which is a single
    // contour.
    if (isKindOf(member, cls::GenericCompPath) || !hasNodes(member)) return 0;
    // Reverses just the contours that run the other way, so those already in direction d stay
    // untouched.
    if (countSelectedPoints(member, nullptr) > 0 && pathDirection(member) != d) send(sel::GenericPath::ReverseDirection, member);
    return 0;
}

}  // namespace

int32_t getPathSelectionDirection(ObjRef path) {
    DirectionSearch s{kNullObject, false};
    if (isComposite(path)) walkMembers(path, &findSelectedContour, &s);
    else if (selectedPath(path)) s.found = path;
    // Answers -1 when no single direction can be named: nothing selected, more than one path
    // selected, or a reference.
    if (s.several || s.found == kNullObject) return -1;
    if (isReference(s.found)) return -1;
    return pathDirection(s.found);
}

void setPathSelectionDirection(ObjRef path, int32_t direction) {
    if (isComposite(path)) walkMembers(path, &setMemberSelectionDirection, &direction);
    else setMemberSelectionDirection(path, &direction, kNullObject, 0);
}

uint8_t* setDefaultEquivalenceSettings(uint8_t* settings) {
    // Writes the first byte alone, so the rest of the caller's buffer keeps its contents.
    settings[0] = 1;
    return settings;
}

// ---- Masters ----

namespace {

int32_t collectObject(ObjRef member, void* data, ObjRef, int32_t) {
    static_cast<std::vector<ObjRef>*>(data)->push_back(member);
    return 0;
}

ObjRef memberAt(ObjRef outline, int32_t index) {
    ObjRef m = kNullObject;
    getObjectRef(compositeMembers(outline), index, &m);
    return m;
}

}  // namespace

int32_t ensureMastersCompatible(ObjRef characters, int32_t* masterOut, int32_t* pathOut, int32_t flags) {
    std::vector<ObjRef> masters;
    send(sel::MList::ForEachObject, characters, &collectObject, static_cast<void*>(&masters));
    // Checked before the arrays below are filled, as they have room for kMaxMasters entries.
    if (masters.size() > static_cast<size_t>(kMaxMasters)) {
        if (masterOut) *masterOut = kMaxMasters;
        return kErrTooManyMasters;
    }
    const int32_t count = static_cast<int32_t>(masters.size());
    ObjRef outlines[kMaxMasters] = {};
    int32_t memberCounts[kMaxMasters] = {};
    for (int32_t i = 0; i < count; ++i) {
        // Points are refreshed, and with flag 2 directions corrected, before members are counted,
        // so the comparison sees the current outlines. A master without an outline counts as
        // having no paths.
        refreshCharacterPoints(masters[i]);
        if (flags & 2) characterLookup().correctCharacterDirections(masters[i], false);
        outlines[i] = characterLookup().outlineOf(masters[i]);
        memberCounts[i] = outlines[i] ? send(sel::MList::ObjectCount, compositeMembers(outlines[i])) : 0;
    }
    for (int32_t i = 1; i < count; ++i)
        if (memberCounts[i] != memberCounts[0]) {
            if (masterOut) *masterOut = i;
            return kErrMasterPathCount;
        }
    if (count == 0) return 0;
    for (int32_t p = 0; p < memberCounts[0]; ++p) {
        // The path number is counted from 1 and the master from 0. Both are written before the
        // checks, so on an error return they already name the place.
        if (pathOut) *pathOut = p + 1;
        ClassId kind{};
        int32_t nodes = 0;
        bool referenceSeen = false;
        for (int32_t i = 0; i < count; ++i) {
            if (masterOut) *masterOut = i;
            const ObjRef member = memberAt(outlines[i], p);
            // A member without nodes has no points to compare or repair.
            const bool reference = !hasNodes(member);
            // The first master sets the class and node count that the others must match.
            if (i == 0) {
                kind = classOf(member);
                referenceSeen = reference;
                if (!reference) nodes = nodeCount(member);
                continue;
            }
            if (classOf(member) != kind) return kErrMasterPathKind;
            referenceSeen = referenceSeen || reference;
            // With flag 1 different counts are tolerated here, because the repair below may still
            // even them out. Once a reference is seen at this position, counts are no longer
            // compared.
            if (!referenceSeen && !(flags & 1) && nodeCount(member) != nodes) return kErrMasterPointCount;
        }
        if ((flags & 1) && !referenceSeen) {
            // Groups the contours at this position across the masters, in master order, for the
            // engine to repair together.
            Retained list(newList());
            for (int32_t i = 0; i < count; ++i) send(sel::Atom::Append, list.get(), memberAt(outlines[i], p));
            PathEngine* engine = pathEngine();
            // The pairwise fallback is for counts that differ; with three or more masters it
            // leaves earlier partners short, so the counts are checked again afterwards.
            if (engine != nullptr && !engine->makeMastersCompatible(list.get(), characters))
                for (int32_t i = 1; i < count; ++i)
                    if (nodeCount(memberAt(outlines[i], p)) != nodeCount(memberAt(outlines[0], p)))
                        engine->equalizePathPointCounts(memberAt(outlines[0], p), memberAt(outlines[i], p));
            // Judges the repair by its result, so without an engine contours that still differ are
            // reported here. masterOut is set again because the loop above left it at the last
            // master.
            const int32_t repaired = nodeCount(memberAt(outlines[0], p));
            for (int32_t i = 1; i < count; ++i)
                if (nodeCount(memberAt(outlines[i], p)) != repaired) {
                    if (masterOut) *masterOut = i;
                    return kErrMasterPointCount;
                }
        }
    }
    return 0;
}
