/*
 * Edits an outline's contour list in place in three ways: joining open contours end to end,
 * cutting contours along a knife path, and merging overlapping closed contours. Joining gathers
 * the open contours once, then joins the nearest pair of ends round after round. The knife first
 * marks every cut by selecting a node, adding nodes where needed, then reads those marks back to
 * split each contour into new pieces. Merging sends the closed contours through the path set
 * engine and puts its result in their place. Joining and cutting both run inside
 * restoredOnFailure.
 */
#include "outlineops/operations/contourops.h"

#include <vector>

#include "geometry/editing/nodeedit.h"
#include "geometry/math/intersect.h"
#include "geometry/paths/deepcopy.h"
#include "geometry/paths/comppath.h"
#include "geometry/paths/pathwalk.h"
#include "outlineops/engine/loading.h"
#include "outlineops/engine/overlap.h"
#include "runtime/containers/list.h"
#include "runtime/core/failure.h"

namespace {

constexpr uint16_t kNodeTypeBits = 0x0006;  // smooth and tangent
// Raised in place of a memory error met while a contour is being cut; other error codes pass
// through unchanged.
constexpr int16_t kKnifeMemoryCode = 11500;

// A null list counts as empty, so the loops below need no check of their own.
int32_t memberCount(ObjRef list) { return list == kNullObject ? 0 : send(sel::MList::ObjectCount, list); }
bool isPlainContour(ObjRef m) { return m != kNullObject && !isKindOf(m, cls::GenericCompPath) && isKindOf(m, cls::GenericPath); }

// Returns the caller's own buffer, so the result is good only as long as that buffer lives.
NodePoints* nodeAt(ObjRef path, int32_t k, NodePoints& out) {
    getNodePoints(path, k, out);
    return &out;
}

// In a node's three points, index 1 is the node itself, 0 the handle of the curve arriving and 2
// the handle of the curve leaving. Selection is read from the node, not from its handles.
bool selected(const NodePoints& n) { return (n[1].flags & kPointSelected) != 0; }

// Joining and cutting change many contours one step at a time, and any step can run out of
// memory. They keep a copy of the outline's members, which takes the members' place when a step
// fails, so a failure part way leaves the outline as it was; on success the outline keeps its own
// contour objects. A reference's members belong to the character it draws and are not copied.
template <typename Work>
bool restoredOnFailure(ObjRef outline, Work&& work) {
    // Anything but an outline with its own members runs without a copy, so a failure there is not
    // undone.
    if (!isKindOf(outline, cls::CompPath) || isKindOf(outline, cls::CharCompPath)) return work(outline);
    NewObject saved(deepCopyArray(compositeMembers(outline)));
    // Without a copy the work is not started, and the outline stays untouched.
    if (!saved) return false;
    bool result = false;
    withFailureFrame([&] { result = work(outline); },
                     [&](const Failure& failure) {
                         // After this the outline holds the copies, so contour references taken
                         // before the call no longer name its members. The failure is then raised
                         // again so that the caller still learns of it.
                         send(sel::GenericCompPath::SetMembers, outline, saved.take());
                         raiseError(failure.code, failure.value);
                     });
    return result;
}

// ---- Joining ----

void collectOpenContours(ObjRef list, std::vector<ObjRef>& out, int32_t depth) {
    // The outline's own list is depth 0; composites nested beyond the limit are passed over
    // without an error.
    if (depth > kCompositeDepthLimit) return;
    for (int32_t i = 0; i < memberCount(list); ++i) {
        const ObjRef m = objectAt(list, i);
        // Tested before the composite case, or a reference's members would be collected and edited
        // as if they were the outline's.
        if (isKindOf(m, cls::CharCompPath)) continue;
        if (isKindOf(m, cls::GenericCompPath)) {
            collectOpenContours(compositeMembers(m), out, depth + 1);
            continue;
        }
        // A contour of a single node has no two ends to join, so it is left out.
        if (isPlainContour(m) && !isClosedPath(m) && nodeCount(m) > 1) out.push_back(m);
    }
}

// Enters the same composites as collectOpenContours, so a contour gathered there can be found
// again here. It returns at the first match, so the index shift caused by the removal does no harm
// to the loop.
bool removeFromOutline(ObjRef list, ObjRef member, int32_t depth) {
    if (depth > kCompositeDepthLimit) return false;
    for (int32_t i = 0; i < memberCount(list); ++i) {
        const ObjRef m = objectAt(list, i);
        if (m == member) {
            send(sel::MList::RemoveObjectAt, list, i);
            return true;
        }
        if (isKindOf(m, cls::GenericCompPath) && !isKindOf(m, cls::CharCompPath) &&
            removeFromOutline(compositeMembers(m), member, depth + 1))
            return true;
    }
    return false;
}

Fixed distanceBetween(const NodePoints& p, const NodePoints& q) {
    return fixedHypot(fixedFromRaw(static_cast<int32_t>(int64_t{fixedRaw(p[1].x)} - fixedRaw(q[1].x))),
                      fixedFromRaw(static_cast<int32_t>(int64_t{fixedRaw(p[1].y)} - fixedRaw(q[1].y))));
}

}  // namespace

namespace {

// Each round compares all pairs of ends, joins the closest and takes one contour off the open
// list: b once it is absorbed into a, or a once it is closed on itself. That is what brings the
// loop to an end. Without force it also ends when the closest pair is farther apart than
// tolerance.
void joinOpenPathsInPlace(ObjRef outline, Fixed tolerance, bool differentSelectionOnly, bool force) {
    std::vector<ObjRef> open;
    collectOpenContours(compositeMembers(outline), open, 0);
    while (!open.empty()) {
        Fixed best = fixedFromInt(32767);
        int32_t bestKind = 0;
        size_t bestA = 0, bestB = 0;
        bool found = false;
        for (size_t i = 0; i < open.size(); ++i) {
            const ObjRef a = open[i];
            if (isClosedPath(a)) continue;
            NodePoints a0, a1;
            getNodePoints(a, 0, a0);
            getNodePoints(a, nodeCount(a) - 1, a1);
            // Starting at i tests each pair of contours once and lets a contour meet itself, which
            // is how it gets closed. It also keeps bestB at or above bestA, which the erasing
            // below relies on.
            for (size_t j = i; j < open.size(); ++j) {
                const ObjRef b = open[j];
                if (isClosedPath(b)) continue;
                struct Try {
                    const NodePoints* from;
                    const NodePoints* to;
                    // Bits naming the ends that meet: 1 is a's start, 2 a's end, 4 b's start, 8
                    // b's end. So 6 joins a's end to b's start, and 9 joins a's start to b's end.
                    int32_t kind;
                };
                std::vector<Try> tries;
                NodePoints b0, b1;
                if (a == b) {
                    if (nodeCount(a) > 1) tries.push_back({&a1, &a0, 6});
                } else {
                    getNodePoints(b, 0, b0);
                    getNodePoints(b, nodeCount(b) - 1, b1);
                    tries = {{&a1, &b0, 6}, {&a1, &b1, 10}, {&a0, &b0, 5}, {&a0, &b1, 9}};
                }
                bool pairFound = false;
                Fixed pairBest = 0;
                int32_t pairKind = 0;
                for (const Try& t : tries) {
                    // Ends that are both selected or both unselected are no candidates in this
                    // mode.
                    if (differentSelectionOnly && selected(*t.from) == selected(*t.to)) continue;
                    const Fixed d = distanceBetween(*t.from, *t.to);
                    // The comparison is strict, so among equal distances the one tried first wins.
                    if (!pairFound || d < pairBest) {
                        pairFound = true;
                        pairBest = d;
                        pairKind = t.kind;
                    }
                }
                if (pairFound && pairBest < best) {
                    best = pairBest;
                    bestKind = pairKind;
                    bestA = i;
                    bestB = j;
                    found = true;
                }
            }
        }
        if (!found || (!force && best > tolerance)) break;
        const ObjRef a = open[bestA], b = open[bestB];
        // Reversing brings every case to the same form, a's last node meeting b's first. For kind
        // 9 both contours are turned: a's old start becomes its last node and b's old end its
        // first.
        if (bestKind & 1) send(sel::GenericPath::ReverseDirection, a);
        if ((bestKind & 8) && a != b) send(sel::GenericPath::ReverseDirection, b);
        int32_t last = 0, first = 0;
        if (a == b) {
            send(sel::GenericPath::SetClosed, a, true);
            // The joint is the new closing segment, from the last node round to node 0.
            last = nodeCount(a) - 1;
            first = 0;
        } else {
            const int32_t oldCount = nodeCount(a);
            const int32_t added = nodeCount(b);
            for (int32_t k = 0; k < added; ++k) {
                NodePoints n;
                getNodePoints(b, k, n);
                // The node goes in after the given index. With three nodes in a and two in b, they
                // go in after 2 and 3 and become nodes 3 and 4, leaving the joint between 2 and 3.
                insertNodeAt(a, oldCount - 1 + k, false, n);
            }
            last = oldCount - 1;
            first = oldCount;
        }
        NodePoints p, q;
        getNodePoints(a, last, p);
        getNodePoints(a, first, q);
        if (distanceBetween(p, q) <= tolerance) {
            const bool either = selected(p) || selected(q);
            p[0].flags = 0;
            // The weld keeps p's place and arriving handle and takes q's leaving handle, moved by
            // the same step that carries q onto p. With p at x 100, q at 103 and q's handle at
            // 113, the handle lands at 110.
            p[2] = q[2];
            p[2].x = fixedFromRaw(static_cast<int32_t>(int64_t{fixedRaw(q[2].x)} + fixedRaw(p[1].x) - fixedRaw(q[1].x)));
            p[2].y = fixedFromRaw(static_cast<int32_t>(int64_t{fixedRaw(q[2].y)} + fixedRaw(p[1].y) - fixedRaw(q[1].y)));
            p[2].flags = 0;
            // The welded node is a plain corner, selected if either end was.
            p[1].flags = either ? (kPointCorner | kPointSelected) : kPointCorner;
            // Written before the removal: when a contour closes on itself, first is 0 and removing
            // it moves every later node down by one, so last would name the wrong node.
            setNodePoints(a, last, p);
            send(sel::GenericPath::RemoveNode, a, first);
        } else {
            // The handles facing the gap are drawn back onto their nodes, which makes the bridging
            // segment straight.
            p[2].x = p[1].x;
            p[2].y = p[1].y;
            p[2].flags = 0;
            q[0].x = q[1].x;
            q[0].y = q[1].y;
            q[0].flags = 0;
            // Only the type bits are replaced, so each end keeps its selection.
            p[1].flags = static_cast<uint16_t>((p[1].flags & ~kNodeTypeBits) | kPointCorner);
            q[1].flags = static_cast<uint16_t>((q[1].flags & ~kNodeTypeBits) | kPointCorner);
            setNodePoints(a, last, p);
            setNodePoints(a, first, q);
        }
        if (a != b) {
            // In this branch bestB is above bestA, so erasing it leaves bestA pointing at a. The
            // joined contour stays on the list, since its two outer ends are still free.
            open.erase(open.begin() + static_cast<std::ptrdiff_t>(bestB));
            removeFromOutline(compositeMembers(outline), b, 0);
        }
        if (isClosedPath(a)) open.erase(open.begin() + static_cast<std::ptrdiff_t>(bestA));
    }
}

}  // namespace

// ---- Knife ----

namespace {

struct KnifeMember {
    ObjRef member;
    ObjRef cutter;
    // New points wait here until the walk over the contour is done.
    ObjRef insertions;
    Fixed tolerance;
    int32_t crossings;
};

// Builds the curve between two neighbouring nodes: the first node, its leaving handle, the second
// node's arriving handle and the second node.
CubicSegment segmentOf(const NodePoints& from, const NodePoints& to) {
    return CubicSegment{{{from[1].x, from[1].y}, {from[2].x, from[2].y}, {to[0].x, to[0].y}, {to[1].x, to[1].y}}};
}

struct CutterSegments {
    std::vector<CubicSegment> segments;
};

bool collectCutterSegment(SegmentVisit* visitData, void* data) {
    SegmentVisit& v = *visitData;
    // A negative nextIndex means there is no following node to draw a segment to.
    if (v.nextIndex < 0) return false;
    static_cast<CutterSegments*>(data)->segments.push_back(segmentOf(v.current, v.next));
    return false;
}

struct KnifeWalk {
    KnifeMember* knife;
    const std::vector<CubicSegment>* cutter;
};

Fixed pointDistance(const PointRecord& node, FixedPoint p) {
    return fixedHypot(fixedFromRaw(static_cast<int32_t>(int64_t{fixedRaw(node.x)} - fixedRaw(p.x))),
                      fixedFromRaw(static_cast<int32_t>(int64_t{fixedRaw(node.y)} - fixedRaw(p.y))));
}

// Intersects one segment of the contour with each segment of the cutter. A crossing closer than
// tolerance to either end selects that existing node, so no tiny segment arises beside it; another
// crossing becomes a queued insertion.
bool knifeSegment(SegmentVisit* visitData, void* data) {
    SegmentVisit& v = *visitData;
    KnifeWalk& walk = *static_cast<KnifeWalk*>(data);
    if (v.nextIndex < 0) return false;
    const CubicSegment segment = segmentOf(v.current, v.next);
    // With no node before this one, the segment stands in for its own predecessor.
    const CubicSegment before = v.hasPrevious ? segmentOf(v.previous, v.current) : segment;
    for (const CubicSegment& cut : *walk.cutter) {
        CurvePairRecord r{};
        r.prevA = before;
        r.prevB = cut;
        r.curveA = segment;
        r.curveB = cut;
        r.findAll = 1;
        const int16_t n = findCurveIntersections(r);
        CubicPoly poly;
        cubicToPoly(segment, poly);
        for (int16_t i = 0; i < n; ++i) {
            FixedPoint pt;
            evalCubicPoly(poly, r.paramA[i], pt);
            if (pointDistance(v.current[1], pt) < walk.knife->tolerance) {
                v.current[1].flags |= kPointSelected;
                // The visit holds a copy of the nodes, and the mask tells the walk which of them
                // changed.
                v.changedMask |= kChangedCurrent;
            } else if (pointDistance(v.next[1], pt) < walk.knife->tolerance) {
                v.next[1].flags |= kPointSelected;
                v.changedMask |= kChangedNext;
            } else {
                // Queued rather than inserted at once, so the node indices stay valid for the rest
                // of the walk.
                addPointInsertion(walk.knife->insertions, v.currentIndex, r.paramA[i], pt);
            }
        }
        // Hits on existing nodes count too, and a hit near a node shared by two segments may count
        // twice. The total is only tested for being above zero.
        walk.knife->crossings += n;
    }
    return false;
}

bool clearSelection(NodeVisit* visitData, void*) {
    NodeVisit& v = *visitData;
    if (v.points[1].flags & kPointSelected) {
        v.points[1].flags &= static_cast<uint16_t>(~kPointSelected);
        v.changed = 1;
    }
    return false;
}

std::vector<FixedPoint> nodePositions(ObjRef path) {
    std::vector<FixedPoint> out;
    for (int32_t k = 0; k < nodeCount(path); ++k) {
        NodePoints n;
        getNodePoints(path, k, n);
        out.push_back({n[1].x, n[1].y});
    }
    return out;
}

// Selects the nodes the insertions added: the nodes that are not, in order, the old ones.
void selectNewNodes(ObjRef path, const std::vector<FixedPoint>& old) {
    // Index of the next old node expected. With old nodes A and B and the path now A, N, B, A
    // matches, N does not and is selected, then B matches. If a new node lies exactly on B, the
    // first of the two passes as old and the second is selected, so the place still has one cut
    // mark.
    size_t i = 0;
    for (int32_t k = 0; k < nodeCount(path); ++k) {
        NodePoints n;
        getNodePoints(path, k, n);
        if (i < old.size() && n[1].x == old[i].x && n[1].y == old[i].y) {
            ++i;
            continue;
        }
        n[1].flags |= kPointSelected;
        setNodePoints(path, k, n);
    }
}

void cutMember(ObjRef member, const std::vector<CubicSegment>& cutter, Fixed tolerance, int32_t& crossings) {
    NewObject insertions(sendClass(sel::Object::New, cls::PointInsertArray));
    if (!insertions) return;
    KnifeMember knife{member, kNullObject, insertions.get(), tolerance, 0};
    KnifeWalk walk{&knife, &cutter};
    withFailureFrame(
        [&] {
            forEachSegment(member, &knifeSegment, &walk);
            // Must be taken after the walk and before the insertions, as selectNewNodes tells new
            // nodes from old by these positions.
            const std::vector<FixedPoint> old = nodePositions(member);
            send(sel::Array::Sort, insertions.get(), 1);
            applyPointInsertions(insertions.get(), member, false);
            selectNewNodes(member, old);
        },
        [&](const Failure& f) {
            raiseError(isMemoryError(f.code) ? kKnifeMemoryCode : f.code, f.value);
        });
    crossings += knife.crossings;
}

// A new open piece appended to the list.
ObjRef newPiece(ObjRef list) {
    NewObject piece(sendClass(sel::Object::New, cls::CubicPath));
    if (!piece) return kNullObject;
    send(sel::Atom::Append, list, piece.get());
    return piece.take();
}

void appendNode(ObjRef piece, const NodePoints& n) {
    if (piece == kNullObject) return;
    const int32_t count = nodeCount(piece);
    // Inserting after the last node appends; an empty piece has no last node and passes 0.
    insertNodeAt(piece, count > 0 ? count - 1 : 0, false, n);
}

// Only direct members of the outline are cut; nested composites and references go into the new
// list whole.
bool knifeCutPathInPlace(ObjRef outline, ObjRef cutter, Fixed tolerance) {
    const ObjRef list = compositeMembers(outline);
    // Must come first: the split below takes each selected node for a cut, so a selection left
    // over from the user would cut the contour too.
    forEachNode(outline, &clearSelection, nullptr);
    CutterSegments cut;
    // A cutter that is not a plain contour gives no segments, so nothing is cut and the result is
    // false.
    if (isPlainContour(cutter)) forEachSegment(cutter, &collectCutterSegment, &cut);
    Retained pieces(newList(cls::MListExt));
    if (!pieces) return false;
    int32_t crossings = 0;
    for (int32_t i = 0; i < memberCount(list); ++i) {
        const ObjRef m = objectAt(list, i);
        if (!isPlainContour(m) || !implementsSelector(m, cls::GenericPath, sel::GenericPath::GetNodePoints.value)) continue;
        cutMember(m, cut.segments, tolerance, crossings);
    }
    for (int32_t i = 0; i < memberCount(list); ++i) {
        const ObjRef m = objectAt(list, i);
        const int32_t count = isPlainContour(m) ? nodeCount(m) : 0;
        // The first cut node; starting there means no piece is begun in the middle.
        int32_t f = -1;
        for (int32_t k = 0; k < count && f < 0; ++k) {
            NodePoints n;
            if (selected(*nodeAt(m, k, n))) f = k;
        }
        if (f < 0) {
            send(sel::Atom::Append, pieces.get(), m);
            continue;
        }
        const bool open = !isClosedPath(m);
        ObjRef piece = kNullObject;
        int32_t k = f;
        // Goes once round from the first cut. A cut node ends one piece and starts the next, so it
        // appears in both. A closed contour of nodes 0 to 3 cut at 1 and 3 gives the pieces 1, 2,
        // 3 and 3, 0, 1.
        do {
            NodePoints n;
            getNodePoints(m, k, n);
            if (selected(n)) {
                piece = newPiece(pieces.get());
                appendNode(piece, n);
            }
            k = (k + 1) % count;
            // An open contour has no segment from its last node back to node 0, so the wrap starts
            // another piece. Nodes 0 to 3 cut at 2 give 2, 3 and 0, 1, 2.
            if (open && k == 0) piece = newPiece(pieces.get());
            getNodePoints(m, k, n);
            appendNode(piece, n);
        } while (k != f);
    }
    // A cut at the first or last node of an open contour leaves a piece of one node: dropped.
    for (int32_t i = memberCount(pieces.get()) - 1; i >= 0; --i) {
        // Walking downward keeps the indices still to be checked valid after a removal.
        const ObjRef m = objectAt(pieces.get(), i);
        if (isPlainContour(m) && nodeCount(m) < 2) send(sel::MList::RemoveObjectAt, pieces.get(), i);
    }
    // The uncut members are already in pieces, so the outline's list can be emptied and refilled.
    send(sel::MList::RemoveAllObjects, list);
    send(sel::MListExt::AddAllFrom, list, pieces.get());
    return crossings > 0;
}

}  // namespace

void joinOpenPaths(ObjRef outline, Fixed tolerance, bool differentSelectionOnly, bool force) {
    std::vector<ObjRef> open;
    collectOpenContours(compositeMembers(outline), open, 0);
    // Checked here so that an outline with nothing to join is not copied. The work gathers its own
    // list again.
    if (open.empty()) return;
    restoredOnFailure(outline, [&](ObjRef work) {
        joinOpenPathsInPlace(work, tolerance, differentSelectionOnly, force);
        return true;
    });
}

// False means either that nothing crossed or that the safety copy could not be made.
bool knifeCutPath(ObjRef outline, ObjRef cutter, Fixed tolerance) {
    return restoredOnFailure(outline, [&](ObjRef work) { return knifeCutPathInPlace(work, cutter, tolerance); });
}

// ---- Overlap merge ----

namespace {

// Removes every node at the same point as the node kept before it (not the first against the
// last). The kept node takes the removed node's outgoing handle, so the curve after it keeps its
// shape; the curve before it keeps its own handle.
void dropRepeatedNodes(ObjRef path) {
    // The index stays put after a removal, so a run of nodes at one point shrinks to a single
    // node: A, A, A, B becomes A, B.
    for (int32_t k = 1; k < nodeCount(path);) {
        NodePoints before, here;
        getNodePoints(path, k - 1, before);
        getNodePoints(path, k, here);
        if (here[1].x == before[1].x && here[1].y == before[1].y) {
            before[2] = here[2];
            setNodePoints(path, k - 1, before);
            send(sel::GenericPath::RemoveNode, path, k);
        } else {
            ++k;
        }
    }
}

}  // namespace

void mergeOverlappingContours(ObjRef outline, FillRule rule) {
    const ObjRef list = compositeMembers(outline);
    std::vector<ObjRef> fed;
    for (int32_t i = 0; i < memberCount(list); ++i) {
        const ObjRef m = objectAt(list, i);
        if (!isPlainContour(m)) continue;
        // Runs on open contours as well, and its edits stay even when nothing is left to merge.
        dropRepeatedNodes(m);
        // Only closed contours take part: overlap removal drops open ones.
        if (nodeCount(m) > 1 && isClosedPath(m)) fed.push_back(m);
    }
    if (fed.empty()) return;
    // Lives until the function returns, so all the path set work below falls within one run.
    EngineRun run;
    PathSet* set = newPathSet();
    if (set == nullptr) return;
    for (ObjRef m : fed) feedPathToPathSet(set, m);
    setPathSetFillRule(set, rule);
    PathSet* result = removePathSetOverlaps(set);
    freePathSet(set);
    Retained merged(newList(cls::MList));
    // Up to here the member list is unchanged, so giving up leaves all contours in place.
    if (!merged) return;
    if (result != nullptr) pathSetToPath(result, merged.get(), false);
    // Only the contours that were fed leave the list. Open contours, composites and references
    // keep their order, and the merged contours follow after them.
    for (ObjRef m : fed) send(sel::MList::RemoveObject, list, m);
    for (int32_t i = 0; i < memberCount(merged.get()); ++i) send(sel::Atom::Append, list, objectAt(merged.get(), i));
}
