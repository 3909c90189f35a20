/*
 * Works out which way contours run, how two of them lie to each other, and how the contours of a
 * set nest. Direction comes from winding tests on both sides of sampled segments, relation from
 * intersecting segments and testing the corners where they meet. buildContourNestingTree brings
 * contours to one direction, inserts them into a tree by relation, writes depth and reversed into
 * each and turns the even levels over; getContourNesting reads these back. The tree hangs in the
 * engine arena while it is built, and NestScratch lends the calls buffers to reuse.
 */
#include "outlineops/engine/nesting.h"

#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

#include "geometry/math/curvehelpers.h"
#include "geometry/math/intersect.h"
#include "geometry/math/pathalloc.h"
#include "outlineops/engine/winding.h"

namespace {

// The tree being built, kept by the run so that a raise leaves it to the run's end.
EngineLink& nestRoot() { return currentEngineArena().nestRoot; }

bool same(FixedPoint a, FixedPoint b) { return a.x == b.x && a.y == b.y; }

// A record of no length with its controls on the point as well, which has no direction to probe.
bool degenerateRecord(const PathSetSegment* prev, const PathSetSegment* s) {
    return s->x == prev->x && s->y == prev->y && s->c1x == s->c2x && s->c1y == s->c2y && s->c1x == s->x &&
           s->c1y == s->y;
}

// A record holds its controls and its end but not its start, so a segment is known by its record
// and the one before it.
struct SegmentCursor {
    const PathSetSegment* prev;
    const PathSetSegment* seg;
};

// The segment after (prev, seg) in a closed contour, wrapping past the last one.
SegmentCursor following(const PathSetContour* c, SegmentCursor at) {
    const PathSetSegment* n = nextSegment(at.seg);
    if (n) return {at.seg, n};
    // The start record is a bare point, so the first segment after the wrap is the one that
    // follows it.
    const PathSetSegment* start = firstSegment(c);
    return {start, nextSegment(start)};
}

bool insideWinding(const PathSetContour* c, FixedPoint p) { return contourWinding(c, p.x, p.y) != 0; }

// An end point as one number that orders as (x, y) does.
uint64_t endKey(FixedPoint p) {
    // Flipping the sign bit makes signed coordinates order as unsigned ones: raw -1 becomes
    // 0x7fffffff and raw 0 becomes 0x80000000. x fills the high half, so it decides first.
    return (uint64_t{static_cast<uint32_t>(fixedRaw(p.x)) ^ 0x80000000u} << 32) |
           (static_cast<uint32_t>(fixedRaw(p.y)) ^ 0x80000000u);
}

bool sameSegment(const CubicSegment& a, const CubicSegment& b) {
    for (int i = 0; i < 4; ++i)
        if (!same(a.pts[i], b.pts[i])) return false;
    return true;
}

// Whether the corner a1 into a2 is the very corner b1 into b2, with a2 not coming back to the
// corner point. Then neither corner enters the other: each corner test finds its probe along
// one of its own two segments, measured from the corner at the same distance, so the probe's
// sides give no turn the corner does not make itself.
bool sameCorner(const CubicSegment& a1, const CubicSegment& a2, const CubicSegment& b1, const CubicSegment& b2) {
    return same(a2.pts[0], a1.pts[3]) && !same(a2.pts[3], a1.pts[3]) && sameSegment(a1, b1) && sameSegment(a2, b2);
}

// at may be any node of the row, since the walk goes to its end. fresh keeps its own children, so
// a whole subtree can be moved this way.
void placeAsLastSibling(NestNode* at, NestNode* fresh) {
    NestNode* last = at;
    while (NestNode* n = nextSiblingOf(last)) last = n;
    last->next = engineLinkOf(fresh);
    fresh->previous = engineLinkOf(last);
    fresh->parent = last->parent;
    fresh->next = 0;
}

// The parent must have no children: firstChild is overwritten, not chained.
void placeAsFirstChild(NestNode* parent, NestNode* fresh) {
    parent->firstChild = engineLinkOf(fresh);
    fresh->parent = engineLinkOf(parent);
    fresh->previous = fresh->next = 0;
}

int32_t nestingRelation(NestNode* node, NestNode* fresh, NestScratch& scratch) {
    const PathSetContour* n = nestContour(node);
    const PathSetContour* f = nestContour(fresh);
    // The root has no contour and contains whatever is inserted.
    if (n == nullptr) return kRelationBInsideA;
    int32_t rel = contourRelation(n, f, true, scratch);
    if (rel != kRelationCrossing) return rel;
    // Contours that cross have no clean nesting, so the share of length decides. ni and no add up
    // the node's length inside and outside fresh, wi and wo that of fresh inside and outside the
    // node. With ni = 30, no = 10, wi = 5 and wo = 60 the node counts as inside fresh.
    double ni = 0, no = 0, wi = 0, wo = 0;
    const PathSetSegment* prev = firstSegment(n);
    for (const PathSetSegment* s = nextSegment(prev); s; prev = s, s = nextSegment(s))
        lengthInsideContour(recordCubic(prev, s), f, ni, no, 0);
    prev = firstSegment(f);
    for (const PathSetSegment* s = nextSegment(prev); s; prev = s, s = nextSegment(s))
        lengthInsideContour(recordCubic(prev, s), n, wi, wo, 0);
    // Equal shares count as outside for both, so an even split leaves the two unrelated.
    const bool nodeMostlyInside = no < ni;
    const bool freshMostlyOutside = wo >= wi;
    if (!nodeMostlyInside && freshMostlyOutside) return kRelationUnrelated;
    if (nodeMostlyInside && freshMostlyOutside) return kRelationAInsideB;
    // Each mostly inside the other gives no order, so they become siblings.
    if (nodeMostlyInside && !freshMostlyOutside) return kRelationUnrelated;
    return kRelationBInsideA;
}

}  // namespace

// Answers 2 when the interior lies at the right probe, 0 when it lies at the left one, and 1 when
// there are too few points, nothing could be judged or the samples disagree. It begins with one or
// two sampled segments; an unclear sample restarts the walk over all of them.
int32_t contourDirection(const PathSetContour* c) {
    if (c == nullptr || c->pointCount < 2) return 1;
    // With 9 points the step is 4, so the fourth and the eighth segment are probed.
    int32_t step = std::max(1, c->pointCount / 2);
    int32_t votes = 0, balance = 0;
    const PathSetSegment* start = firstSegment(c);
    const PathSetSegment* prev = nullptr;
    const PathSetSegment* at = start;
    for (;;) {
        bool ended = false;
        for (int32_t k = 0; k < step; ++k) {
            const PathSetSegment* n = nextSegment(at);
            if (n == nullptr) {
                ended = true;
                break;
            }
            prev = at;
            at = n;
            // A sample that falls on a record of no length moves on by one.
            if (k == step - 1 && degenerateRecord(prev, at)) {
                const PathSetSegment* m = nextSegment(at);
                if (m == nullptr) {
                    ended = true;
                    break;
                }
                prev = at;
                at = m;
            }
        }
        if (ended) break;
        CubicSegment cubic = recordCubic(prev, at);
        FixedPoint left, right;
        // Without usable probe points the sample casts no vote and the walk goes on.
        if (!sideProbePoints(cubic, left, right, kFixedHalf, 0)) continue;
        const bool li = insideWinding(c, left), ri = insideWinding(c, right);
        if (ri && !li) {
            ++votes;
            ++balance;
        } else if (li && !ri) {
            ++votes;
            --balance;
        } else if (step > 1) {
            // Both probes inside or both outside say nothing. The first time, counting starts
            // again from the first segment with step 1; after that such samples are passed over,
            // so the restart cannot repeat.
            step = 1;
            votes = balance = 0;
            at = start;
        }
    }
    // The votes must be unanimous: three one way and one the other give 4 votes and a balance of
    // 2, which is undecided.
    if (votes == 0 || (balance < 0 ? -balance : balance) != votes) return 1;
    return balance < 0 ? 0 : 2;
}

// Turns the links round in one pass. A record stores the controls leading to its own point, so
// each takes those of the segment after it, swapped: a curve from (0, 0) by (1, 2) and (3, 2) to
// (4, 0) becomes one from (4, 0) by (3, 2) and (1, 2) to (0, 0). Tags stay with their points, and
// the reversed flag is left to the caller.
void reverseContour(PathSetContour* c) {
    if (c == nullptr || c->first == 0) return;
    PathSetSegment* prev = nullptr;
    PathSetSegment* cur = firstSegment(c);
    while (cur) {
        PathSetSegment* nxt = nextSegment(cur);
        if (nxt) {
            const bool lineForm = nxt->c1x == nxt->c2x && nxt->c1y == nxt->c2y && nxt->c2x == nxt->x && nxt->c2y == nxt->y;
            // A straight record has both controls on its end, so they move to the new end.
            // Swapping them would leave them on the segment's new start.
            if (lineForm) {
                cur->c1x = cur->c2x = cur->x;
                cur->c1y = cur->c2y = cur->y;
            } else {
                cur->c1x = nxt->c2x;
                cur->c1y = nxt->c2y;
                cur->c2x = nxt->c1x;
                cur->c2y = nxt->c1y;
            }
        } else {
            // The former last record becomes the start, a bare point with its controls on it.
            cur->c1x = cur->c2x = cur->x;
            cur->c1y = cur->c2y = cur->y;
        }
        cur->next = engineLinkOf(prev);
        prev = cur;
        cur = nxt;
    }
    std::swap(c->first, c->last);
}

void reverseAllContours(PathSet* set) {
    if (!checkPathSet(set)) return;
    for (PathSetContour* c = firstContour(set); c; c = nextContour(c)) reverseContour(c);
}

// The answer 1 covers a mixed set, an undecided contour and an empty set alike.
int32_t commonContourDirection(PathSet* set) {
    if (!checkPathSet(set)) return 1;
    int32_t common = -1;
    for (PathSetContour* c = firstContour(set); c; c = nextContour(c)) {
        const int32_t d = contourDirection(c);
        if (common >= 0 && d != common) return 1;
        common = d;
    }
    return common < 0 ? 1 : common;
}

// Afterwards the contours run in direction 2: those of direction 0 are reversed, and undecided
// ones are removed and freed.
void normalizeContourDirections(PathSet* set) {
    if (set == nullptr || !checkPathSet(set)) return;
    for (PathSetContour* c = firstContour(set); c;) {
        const int32_t d = contourDirection(c);
        if (d == 1) {
            // The following contour is taken from unlinkContour, because c is gone after the next
            // line.
            PathSetContour* next = unlinkContour(set, c);
            freeContour(c);
            c = next;
            continue;
        }
        if (d == 0) reverseContour(c);
        c = nextContour(c);
    }
}

int32_t contourRelation(const PathSetContour* a, const PathSetContour* b, bool findCrossings) {
    NestScratch scratch;
    return contourRelation(a, b, findCrossings, scratch);
}

// Looks for contacts segment by segment, judges at them which contour enters the other, and
// without contact tests one point of each. Entering both ways means a crossing and ends the search
// at once. Without findCrossings just shared end points count as contact, which suits contours
// already split where they cross. Null, open and single-point contours are unrelated to anything.
int32_t contourRelation(const PathSetContour* a, const PathSetContour* b, bool findCrossings, NestScratch& scratch) {
    if (a == nullptr || b == nullptr || a->pointCount <= 1 || b->pointCount <= 1) return kRelationUnrelated;
    if (!contourClosed(a) || !contourClosed(b)) return kRelationUnrelated;
    const Fixed ab[4] = {a->xMin, a->yMin, a->xMax, a->yMax}, bb[4] = {b->xMin, b->yMin, b->xMax, b->yMax};
    if (!intersectBounds(ab, bb, nullptr)) return kRelationUnrelated;
    // Assumed until disproved; different point counts disprove it at once.
    bool identity = a->pointCount == b->pointCount, identityWalked = false;
    bool contact = false, aEntersB = false, bEntersA = false;

    // Adds what one corner shows to the two flags. They are not cleared again, so findings from
    // different contacts combine.
    auto wedge = [&](const CubicSegment& a1, const CubicSegment& a2, const CubicSegment& b1, const CubicSegment& b2) {
        if (sameCorner(a1, a2, b1, b2)) return;
        CornerPair corners(a1, a2, b1, b2);
        if (corners.bEntersA(false) || corners.bEntersA(true)) bEntersA = true;
        if (corners.aEntersB(false) || corners.aEntersB(true)) aEntersB = true;
    };

    const PathSetSegment* aStart = firstSegment(a);
    const PathSetSegment* bStart = firstSegment(b);
    // Without the crossings only segments of b ending where a segment of a ends take part: b's
    // segments by end point (then by their order), so that those of each segment of a are met in
    // b's order without going through the others.
    using EndOfB = NestScratch::EndOfB;
    std::vector<EndOfB>& endsOfB = scratch.endsOfB;
    endsOfB.clear();
    if (!findCrossings) {
        int32_t index = 0;
        for (SegmentCursor cb{bStart, nextSegment(bStart)}; cb.seg; cb = {cb.seg, nextSegment(cb.seg)})
            endsOfB.push_back({endKey(FixedPoint{cb.seg->x, cb.seg->y}), index++, cb.prev, cb.seg});
        std::sort(endsOfB.begin(), endsOfB.end(), [](const EndOfB& u, const EndOfB& v) {
            return u.end != v.end ? u.end < v.end : u.index < v.index;
        });
    }
    const int32_t bx0 = fixedRaw(bb[0]), by0 = fixedRaw(bb[1]), bx1 = fixedRaw(bb[2]), by1 = fixedRaw(bb[3]);
    for (SegmentCursor ca{aStart, nextSegment(aStart)}; ca.seg; ca = {ca.seg, nextSegment(ca.seg)}) {
        const CubicSegment segA = recordCubic(ca.prev, ca.seg);
        const FixedPoint* p = segA.pts;
        const int32_t x0 = std::min({fixedRaw(p[0].x), fixedRaw(p[1].x), fixedRaw(p[2].x), fixedRaw(p[3].x)});
        const int32_t y0 = std::min({fixedRaw(p[0].y), fixedRaw(p[1].y), fixedRaw(p[2].y), fixedRaw(p[3].y)});
        const int32_t x1 = std::max({fixedRaw(p[0].x), fixedRaw(p[1].x), fixedRaw(p[2].x), fixedRaw(p[3].x)});
        const int32_t y1 = std::max({fixedRaw(p[0].y), fixedRaw(p[1].y), fixedRaw(p[2].y), fixedRaw(p[3].y)});
        // A cubic stays within the box of its control points, so a segment whose box misses b's
        // bounds cannot meet b. Boxes that merely touch go on.
        if (std::max(x0, bx0) > std::min(x1, bx1) || std::max(y0, by0) > std::min(y1, by1)) continue;
        auto matching = endsOfB.end(), matchingEnd = endsOfB.end();
        if (!findCrossings) {
            // Finds the run of b's segments that end at this very point; the run is empty when
            // there are none.
            const uint64_t key = endKey(segA.pts[3]);
            matching = std::lower_bound(endsOfB.begin(), endsOfB.end(), key,
                                        [](const EndOfB& e, uint64_t k) { return e.end < k; });
            matchingEnd = matching;
            while (matchingEnd != endsOfB.end() && matchingEnd->end == key) ++matchingEnd;
        }
        const auto cursorAt = [&](auto it) {
            return it != matchingEnd ? SegmentCursor{it->prev, it->seg} : SegmentCursor{nullptr, nullptr};
        };
        for (SegmentCursor cb = findCrossings ? SegmentCursor{bStart, nextSegment(bStart)} : cursorAt(matching); cb.seg;
             cb = findCrossings ? SegmentCursor{cb.seg, nextSegment(cb.seg)} : cursorAt(++matching)) {
            const CubicSegment segB = recordCubic(cb.prev, cb.seg);
            bool crossed = false;
            if (findCrossings) {
                CubicSegment x = segA, y = segB, a1, a2, b1, b2;
                if (intersectCubicSegments(x, y, a1, a2, b1, b2)) {
                    crossed = true;
                    contact = true;
                    identity = false;
                    const FixedPoint at = a1.pts[3];
                    // A corner needs the pieces on both sides of the contact. Inside both segments
                    // the four parts of the cut supply them; at the end of b's segment the next
                    // segment of b takes the place of b2. Contacts at the ends of a's segment or
                    // at the start of b's set no flag here.
                    if (!same(at, segA.pts[0]) && !same(at, segA.pts[3]) && !same(at, segB.pts[0])) {
                        if (same(at, segB.pts[3])) {
                            const SegmentCursor nb = following(b, cb);
                            wedge(a1, a2, segB, recordCubic(nb.prev, nb.seg));
                        } else {
                            wedge(a1, a2, b1, b2);
                        }
                    }
                }
            }
            if (!crossed && same(segA.pts[3], segB.pts[3])) {
                contact = true;
                const SegmentCursor na = following(a, ca), nb = following(b, cb);
                wedge(segA, recordCubic(na.prev, na.seg), segB, recordCubic(nb.prev, nb.seg));
                // Equal contours may begin at different nodes, so the comparison starts from a
                // shared end point and goes round both once. A contour of 5 points has 4 segments,
                // so 3 are left to compare after this one.
                if (identity && !identityWalked && !aEntersB && !bEntersA) {
                    if (segmentsEqual(segA, segB)) {
                        identityWalked = true;
                        SegmentCursor wa = ca, wb = cb;
                        for (int32_t k = 1; k < a->pointCount - 1 && identity; ++k) {
                            wa = following(a, wa);
                            wb = following(b, wb);
                            if (!segmentsEqual(recordCubic(wa.prev, wa.seg), recordCubic(wb.prev, wb.seg))) identity = false;
                        }
                    } else {
                        identity = false;
                    }
                }
            }
            if (aEntersB && bEntersA) return kRelationCrossing;
        }
    }
    if (contact) {
        if (aEntersB) return kRelationAEntersB;
        if (bEntersA) return kRelationBEntersA;
        return identity ? kRelationIdentical : kRelationTouching;
    }
    // Without contact neither boundary passes through the other, so one point stands for the whole
    // contour.
    if (contourWinding(b, aStart->x, aStart->y) != 0) return kRelationAInsideB;
    if (contourWinding(a, bStart->x, bStart->y) != 0) return kRelationBInsideA;
    return kRelationUnrelated;
}

// Adds the length of cubic to inside or outside, cutting it at its crossings with the contour
// first. It adds to the totals, so the caller sets them to 0 beforehand.
void lengthInsideContour(const CubicSegment& cubic, const PathSetContour* contour, double& inside, double& outside,
                         int32_t level) {
    // Four levels of halving at crossings limit one curve to 16 parts.
    if (level < 4) {
        const PathSetSegment* prev = firstSegment(contour);
        for (const PathSetSegment* s = nextSegment(prev); s; prev = s, s = nextSegment(s)) {
            CubicSegment x = cubic, y = recordCubic(prev, s), a1, a2, b1, b2;
            if (!intersectCubicSegments(x, y, a1, a2, b1, b2)) continue;
            const bool firstDegenerate = same(a1.pts[0], a1.pts[3]) && same(a1.pts[1], a1.pts[0]) && same(a1.pts[2], a1.pts[0]);
            const bool secondDegenerate = same(a2.pts[0], a2.pts[3]) && same(a2.pts[1], a2.pts[0]) && same(a2.pts[2], a2.pts[0]);
            // A crossing at an end leaves one part empty and the other the whole curve, so cutting
            // there would gain nothing.
            if (firstDegenerate || secondDegenerate || same(a1.pts[3], cubic.pts[0])) continue;
            lengthInsideContour(a1, contour, inside, outside, level + 1);
            lengthInsideContour(a2, contour, inside, outside, level + 1);
            return;
        }
    }
    CubicSegment first, second;
    // A part that is not cut further counts whole by its middle point; at the last level, where
    // crossings are not looked for, this is an approximation.
    splitCubicAt(kFixedHalf, cubic, first, second);
    const double length = fixedRaw(approxCubicLength(cubic)) / 65536.0;
    if (contourWinding(contour, second.pts[0].x, second.pts[0].y) != 0) inside += length;
    else outside += length;
}

// The node comes from engineAlloc and goes back through freeNestTree. A null contour makes a root.
NestNode* newNestNode(const PathSetContour* contour) {
    auto* n = static_cast<NestNode*>(engineAlloc(sizeof(NestNode)));
    if (n == nullptr) return nullptr;
    *n = NestNode{};
    n->contour = engineLinkOf(contour);
    return n;
}

// Places fresh below root and moves nodes that turn out to lie inside it. A stack of jobs stands
// in for recursion: start is where a walk begins, and descend says that start is known to contain
// fresh, so it is entered without a comparison.
void insertIntoNestTree(NestNode* root, NestNode* fresh, NestRelation relate, NestScratch& scratch) {
    std::vector<NestScratch::InsertJob>& jobs = scratch.jobs;
    jobs.assign(1, {root, fresh, true});
    // Relations that contradict each other could move nodes back and forth; a generous budget
    // turns that into 8202 rather than a hang. A node found inside the fresh one sends every
    // sibling after it back through the tree, each walking its new siblings: the budget grows
    // with the square of the nodes there are.
    int64_t nodes = 0;
    std::vector<NestNode*>& stack = scratch.nodes;
    for (stack.assign(1, root); !stack.empty();) {
        NestNode* n = stack.back();
        stack.pop_back();
        ++nodes;
        for (NestNode* k = firstChildOf(n); k; k = nextSiblingOf(k)) stack.push_back(k);
    }
    // With 10 nodes this allows 4096 + 65536 + 400 = 70032 steps.
    int64_t budget = 4096 + 64 * int64_t{1024} + 4 * nodes * nodes;
    while (!jobs.empty()) {
        const NestScratch::InsertJob job = jobs.back();
        jobs.pop_back();
        NestNode* node = job.start;
        NestNode* f = job.fresh;
        bool descend = job.descend;
        for (;;) {
            if (--budget < 0) {
                raiseEngineError(kEngineErrorRunaway);
                return;
            }
            const int32_t rel = descend ? kRelationBInsideA : relate(node, f, scratch);
            descend = false;
            if (rel == kRelationIdentical || rel == kRelationBInsideA || rel == kRelationBEntersA) {
                if (NestNode* child = firstChildOf(node)) {
                    node = child;
                    continue;
                }
                placeAsFirstChild(node, f);
                break;
            }
            if (rel == kRelationAInsideB || rel == kRelationAEntersB) {
                // The node lies inside fresh. Its row is cut off in front of it, so the later jobs
                // begin at the sibling before it, or at the parent when it was the first child.
                NestNode* prev = nestLink(node->previous);
                NestNode* parent = nestLink(node->parent);
                if (prev) prev->next = 0;
                else if (parent) parent->firstChild = 0;
                std::vector<NestNode*>& followers = scratch.followers;
                followers.clear();
                // Collected before their links are cleared, because the walk follows those same
                // links.
                for (NestNode* s = nextSiblingOf(node); s; s = nextSiblingOf(s)) followers.push_back(s);
                for (NestNode* s : followers) s->parent = s->previous = s->next = 0;
                node->parent = node->previous = node->next = 0;
                NestNode* place = prev ? prev : parent;
                const bool fromParent = prev == nullptr;
                // Jobs are taken from the back, so they run in the opposite order: node goes into
                // fresh, fresh goes into the row, then the followers return in their old order,
                // and each may still fall inside fresh.
                for (auto it = followers.rbegin(); it != followers.rend(); ++it) jobs.push_back({place, *it, fromParent});
                jobs.push_back({place, f, fromParent});
                jobs.push_back({f, node, true});
                break;
            }
            // Neither contains the other, so fresh is compared with the next sibling and joins the
            // end of the row when there is none.
            if (NestNode* next = nextSiblingOf(node)) {
                node = next;
                continue;
            }
            placeAsLastSibling(node, f);
            break;
        }
    }
}

// The stack keeps deep nesting off the call stack. Children are pushed before their parent is
// freed, since the link to them lives in it. The arena's link to the root is left to the caller.
void freeNestTree(NestNode* root, NestScratch& scratch) {
    std::vector<NestNode*>& stack = scratch.nodes;
    stack.clear();
    if (root) stack.push_back(root);
    while (!stack.empty()) {
        NestNode* n = stack.back();
        stack.pop_back();
        for (NestNode* c = firstChildOf(n); c; c = nextSiblingOf(c)) stack.push_back(c);
        engineFree(n);
    }
}

void buildContourNestingTree(PathSet* set) {
    if (!checkPathSet(set)) return;
    for (PathSetContour* c = firstContour(set); c; c = nextContour(c)) {
        // Contours of direction 0 are turned before the tree is built, and reversed remembers the
        // turn.
        c->reversed = 0;
        if (contourDirection(c) == 0) {
            reverseContour(c);
            c->reversed = 1;
        }
    }
    NestScratch scratch;
    // A tree left over from a build that ended early is freed before its link is overwritten.
    if (NestNode* old = nestLink(nestRoot())) freeNestTree(old, scratch);
    nestRoot() = 0;
    NestNode* root = newNestNode(nullptr);
    if (root == nullptr) return;
    // Linked before the first insertion, so that the tree can still be found if an insertion
    // raises or the run is cancelled.
    nestRoot() = engineLinkOf(root);
    for (PathSetContour* c = firstContour(set); c; c = nextContour(c)) {
        NestNode* n = newNestNode(c);
        if (n == nullptr) return;
        insertIntoNestTree(root, n, &nestingRelation, scratch);
        checkPathSetCancel();
    }
    std::vector<std::pair<NestNode*, int32_t>> stack;
    for (NestNode* n = firstChildOf(root); n; n = nextSiblingOf(n)) stack.push_back({n, 1});
    while (!stack.empty()) {
        auto [n, d] = stack.back();
        stack.pop_back();
        PathSetContour* c = nestContour(n);
        // Outermost contours have depth 1, and the even levels are turned, so direction alternates
        // with depth. The flag is toggled, not set: a contour of direction 0 at depth 2 is turned
        // twice, runs as it did at first and ends with reversed 0.
        if (d % 2 == 0) {
            reverseContour(c);
            c->reversed ^= 1;
        }
        // The stored depth stops at 255 to fit its byte; the parity test above uses the full
        // depth.
        c->depth = static_cast<uint8_t>(std::min(d, 255));
        for (NestNode* k = firstChildOf(n); k; k = nextSiblingOf(k)) stack.push_back({k, d + 1});
    }
    freeNestTree(root, scratch);
    nestRoot() = 0;
}

// Reads what buildContourNestingTree stored. false stands for a contour that was not reversed as
// well as for a bad set or index; in the latter case depth is 0.
bool getContourNesting(PathSet* set, int32_t index, uint16_t& depth) {
    depth = 0;
    if (!checkPathSet(set)) return false;
    const int32_t n = set->contourCount;
    if (index < 0 || index >= n) return false;
    PathSetContour* c = firstContour(set);
    // The list runs from the newest contour to the oldest while index counts from the oldest: of 3
    // contours, index 0 is two links from the head.
    for (int32_t k = n - 1; k > index && c; --k) c = nextContour(c);
    if (c == nullptr) return false;
    depth = c->depth;
    return c->reversed != 0;
}
