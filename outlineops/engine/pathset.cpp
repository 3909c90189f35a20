/*
 * Stores outlines as linked lists of cubic records in engine blocks and keeps a bounding box per
 * contour and per set. A path is built at the head contour: one call starts it, further calls
 * append segments, and closing adds the missing line or discards a contour that never got one.
 * Appending also simplifies controls, drops tiny segments and splits folded cubics, so the stored
 * records may differ from the calls made. Links are arena-relative and resolve through the current
 * arena, which has to be the one the set was allocated in. Sets carry a magic word that the
 * set-level calls test first.
 */
#include "outlineops/engine/pathset.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "geometry/math/pathalloc.h"
#include "runtime/core/failure.h"

namespace {

// The bounds helpers index the result as b[0] to b[3], so xMin, yMin, xMax and yMax must stay
// adjacent and in this order in both structs.
Fixed* boundsOf(PathSetContour* c) { return &c->xMin; }
Fixed* boundsOf(PathSet* s) { return &s->xMin; }

void extendBoundsWithPoint(Fixed* b, Fixed x, Fixed y) {
    b[0] = fixedMin(b[0], x);
    b[1] = fixedMin(b[1], y);
    b[2] = fixedMax(b[2], x);
    b[3] = fixedMax(b[3], y);
}

// The record comes back unlinked, with next at 0. The caller chains it in, moves the contour's
// last link and raises pointCount.
PathSetSegment* newSegment(Fixed c1x, Fixed c1y, Fixed c2x, Fixed c2y, Fixed x, Fixed y, int32_t tag) {
    auto* s = static_cast<PathSetSegment*>(engineAlloc(sizeof(PathSetSegment)));
    if (s == nullptr) return nullptr;
    *s = PathSetSegment{0, c1x, c1y, c2x, c2y, x, y, tag};
    return s;
}

bool same(FixedPoint a, FixedPoint b) { return a.x == b.x && a.y == b.y; }

// Puts the controls of a cubic into the engine's line form where it is straight.
void normaliseControls(CubicSegment& c) {
    FixedPoint &p0 = c.pts[0], &c1 = c.pts[1], &c2 = c.pts[2], &p3 = c.pts[3];
    // Already in line form, or all four points coincide, so there is nothing to rewrite.
    if (same(c1, c2) && same(c2, p3)) return;
    if (same(c1, c2) && same(c1, p0)) {
        c1 = c2 = p3;
        return;
    }
    if (same(c1, p0) && same(c2, p3)) {
        c1 = p3;
        return;
    }
    // The controls are swapped end for end. c1 already sits on p3, so moving c2 there completes
    // the line form.
    if (same(c2, p0) && same(c1, p3)) {
        c2 = p3;
        return;
    }
    // With equal ends there is no chord to measure against, and the distance test below would
    // compare zero with zero for any controls.
    if (same(p0, p3)) return;
    const double dx = double(fixedRaw(p3.x)) - fixedRaw(p0.x), dy = double(fixedRaw(p3.y)) - fixedRaw(p0.y);
    const double chord = std::hypot(dx, dy) / 65536.0;
    auto off = [&](FixedPoint q) {
        // The cross product is the distance from the chord's line times the chord length, so
        // comparing it with tolerance times chord avoids a division. For a chord from (0,0) to
        // (10,0) and a control at (4,h) it is 10h, which passes while |h| is at most the
        // tolerance.
        const double cross =
            (dx * (double(fixedRaw(q.y)) - fixedRaw(p0.y)) - dy * (double(fixedRaw(q.x)) - fixedRaw(p0.x))) / (65536.0 * 65536.0);
        return std::fabs(cross) <= (fixedRaw(pathEngineTolerance) / 65536.0) * chord;
    };
    if (off(c1) && off(c2)) c1 = c2 = p3;
}

}  // namespace

bool checkPathSet(const PathSet* set) {
    if (set == nullptr || set->magic != kPathSetMagic) {
        raiseEngineError(kEngineErrorBadSet);
        return false;
    }
    return true;
}

PathSet* newPathSet() {
    auto* set = static_cast<PathSet*>(engineAlloc(sizeof(PathSet)));
    if (set == nullptr) return nullptr;
    *set = PathSet{};
    // The empty box is inverted, with a huge minimum and a hugely negative maximum, so the first
    // point merged in replaces all four sides without a special case.
    set->xMin = set->yMin = kPathSetEmptyMin;
    set->xMax = set->yMax = kPathSetEmptyMax;
    set->fillRule = FillRule::kNonzero;
    set->magic = kPathSetMagic;
    // A reference into the arena: the assignment to live further down is what makes the new set
    // the head of the live list.
    EngineLink& live = currentEngineArena().liveSets;
    set->next = live;
    const EngineLink self = engineLinkOf(set);
    if (auto* head = engineRecord<PathSet>(live)) head->previous = self;
    live = self;
    return set;
}

void freePathSet(PathSet* set) {
    if (set == nullptr || !checkPathSet(set)) return;
    // Marked dead before anything is released, so checkPathSet refuses the set from here on.
    set->magic = kPathSetDeadMagic;
    freeContourList(firstContour(set));
    set->contours = 0;
    // A set without a predecessor is the head of the live list, so the arena's own link has to
    // move on instead.
    if (auto* prev = engineRecord<PathSet>(set->previous)) prev->next = set->next;
    else currentEngineArena().liveSets = set->next;
    if (auto* next = engineRecord<PathSet>(set->next)) next->previous = set->previous;
    engineFree(set);
}

void freeAllPathSets() noexcept {
    // Every block lives in the chunks, so giving the chunks back frees every set and scratch
    // structure at once; the sets are only marked dead on the way. A damaged one ends the walk.
    EngineArena& arena = currentEngineArena();
    for (auto* set = engineRecord<PathSet>(arena.liveSets); set != nullptr;) {
        if (set->magic != kPathSetMagic) break;
        set->magic = kPathSetDeadMagic;
        set = engineRecord<PathSet>(set->next);
    }
    // These links lead into the chunks about to be given back, so they are cleared to leave the
    // arena empty for later use.
    arena.liveSets = 0;
    arena.overlapGraph = arena.overlapTree = arena.nestRoot = 0;
    arena.overlapEdges = 0;
    engineFreeAllChunks();
}

EngineRun::~EngineRun() {
    // The run's own arena is current while its blocks go.
    switchEngineArena(&fArena);
    freeAllPathSets();
    switchEngineArena(fOuter);
}

void beginPathSetContour(PathSet* set, Fixed x, Fixed y) {
    if (!checkPathSet(set)) return;
    PathSetContour* head = firstContour(set);
    // Two starts in a row move the bare start record instead of leaving an empty contour behind.
    // The record keeps its tag, and the set's box only grows: the earlier point stays in it until
    // recomputePathSetBounds is called.
    if (head != nullptr && head->pointCount == 1) {
        PathSetSegment* start = firstSegment(head);
        *start = PathSetSegment{0, x, y, x, y, x, y, start->tag};
        head->xMin = head->xMax = x;
        head->yMin = head->yMax = y;
        extendBoundsWithPoint(boundsOf(set), x, y);
        return;
    }
    auto* c = static_cast<PathSetContour*>(engineAlloc(sizeof(PathSetContour)));
    if (c == nullptr) return;
    // Both blocks are obtained before the set is touched, so when the second allocation fails,
    // releasing the first leaves the set as it was.
    PathSetSegment* start = newSegment(x, y, x, y, x, y, set->segmentTag);
    if (start == nullptr) {
        engineFree(c);
        return;
    }
    *c = PathSetContour{};
    c->xMin = c->xMax = x;
    c->yMin = c->yMax = y;
    c->pointCount = 1;
    c->first = c->last = engineLinkOf(start);
    pushContour(set, c);
    extendBoundsWithPoint(boundsOf(set), x, y);
}

// Only the list and the count change. The set's bounds do not take in the contour, so a caller
// that needs them must merge them or recompute.
void pushContour(PathSet* set, PathSetContour* c) {
    c->next = set->contours;
    set->contours = engineLinkOf(c);
    ++set->contourCount;
}

void addPathSetLine(PathSet* set, Fixed x, Fixed y) { addPathSetCurve(set, x, y, x, y, x, y); }

void addPathSetCurve(PathSet* set, Fixed c1x, Fixed c1y, Fixed c2x, Fixed c2y, Fixed x, Fixed y) {
    if (!checkPathSet(set)) return;
    PathSetContour* c = firstContour(set);
    if (c == nullptr) {
        raiseEngineError(kEngineErrorBadSet);
        return;
    }
    PathSetSegment* last = lastSegment(c);
    CubicSegment cubic{{{last->x, last->y}, {c1x, c1y}, {c2x, c2y}, {x, y}}};
    normaliseControls(cubic);
    const FixedPoint p0 = cubic.pts[0];
    // A cubic that returns to its own start is dropped under a box ten times wider than the one
    // used for other segments.
    if (same(cubic.pts[3], p0) && withinToleranceBox(cubic, 10 * pathEngineTolerance)) return;
    // Segments this small are dropped unless they end exactly on the contour's start point. That
    // exception keeps a very short closing segment, without which the contour would stay open.
    if (withinToleranceBox(cubic, pathEngineTolerance)) {
        const PathSetSegment* start = firstSegment(c);
        if (same(cubic.pts[3], p0) || x != start->x || y != start->y) return;
    }
    PathSetSegment* s = newSegment(cubic.pts[1].x, cubic.pts[1].y, cubic.pts[2].x, cubic.pts[2].y, x, y,
                                   set->segmentTag);
    if (s == nullptr) return;
    last->next = engineLinkOf(s);
    c->last = last->next;
    ++c->pointCount;
    // The split shortens s to the first half and links the second after it, also updating the
    // contour's last link. The loop below therefore runs from s to the end of the list to cover
    // one record or two.
    if (needsFoldSplit(cubic)) splitPathSetSegment(c, cubic, s, minimumSpeedParameter(cubic));
    for (PathSetSegment* r = s; r != nullptr; r = nextSegment(r)) {
        extendBoundsWithSegment(boundsOf(c), r);
        extendBoundsWithSegment(boundsOf(set), r);
    }
}

void addPathSetCurveAsGiven(PathSet* set, Fixed c1x, Fixed c1y, Fixed c2x, Fixed c2y, Fixed x, Fixed y) {
    if (!checkPathSet(set)) return;
    PathSetContour* c = firstContour(set);
    if (c == nullptr) {
        raiseEngineError(kEngineErrorBadSet);
        return;
    }
    PathSetSegment* s = newSegment(c1x, c1y, c2x, c2y, x, y, set->segmentTag);
    if (s == nullptr) return;
    lastSegment(c)->next = engineLinkOf(s);
    c->last = engineLinkOf(s);
    ++c->pointCount;
    extendBoundsWithSegment(boundsOf(c), s);
    extendBoundsWithSegment(boundsOf(set), s);
}

void closePathSetContour(PathSet* set) {
    if (!checkPathSet(set)) return;
    PathSetContour* c = firstContour(set);
    if (c == nullptr) return;
    // A lone start record draws nothing, so the contour is removed instead of closed.
    if (c->pointCount < 2) {
        unlinkContour(set, c);
        freeContour(c);
        return;
    }
    const PathSetSegment *start = firstSegment(c), *last = lastSegment(c);
    // The closing line ends on the start point, which addPathSetCurve exempts from its size test,
    // so even a tiny gap gets closed.
    if (last->x != start->x || last->y != start->y)
        addPathSetCurve(set, start->x, start->y, start->x, start->y, start->x, start->y);
}

void dropBareHeadContour(PathSet* set) {
    if (!checkPathSet(set)) return;
    PathSetContour* c = firstContour(set);
    if (c != nullptr && c->pointCount < 2) {
        unlinkContour(set, c);
        freeContour(c);
    }
}

void setPathSetSegmentTag(PathSet* set, int32_t value) {
    if (!checkPathSet(set)) return;
    // Stores the magnitude: -5 becomes 5. INT32_MIN has no positive counterpart in 32 bits and
    // becomes INT32_MAX.
    set->segmentTag = value < 0 ? (value == INT32_MIN ? INT32_MAX : -value) : value;
}

void setPathSetFillRule(PathSet* set, FillRule rule) {
    if (checkPathSet(set)) set->fillRule = rule;
}

int32_t getPathSetUserWord(PathSet* set) { return checkPathSet(set) ? set->userWord : 0; }

void setPathSetUserWord(PathSet* set, int32_t value) {
    if (checkPathSet(set)) set->userWord = value;
}

// Merges the boxes stored in the contours without visiting segments, so those must be up to date;
// recomputeContourBounds renews one. A set without contours ends with the empty box.
void recomputePathSetBounds(PathSet* set) {
    if (!checkPathSet(set)) return;
    set->xMin = set->yMin = kPathSetEmptyMin;
    set->xMax = set->yMax = kPathSetEmptyMax;
    for (PathSetContour* c = firstContour(set); c; c = nextContour(c)) unionBounds(boundsOf(set), boundsOf(c), boundsOf(set));
}

void emitPathSetContours(PathSet* set, const PathSetEmitter& e) {
    if (!checkPathSet(set)) return;
    PathSetContour* c = firstContour(set);
    // Starting from the head's group means groupChange is not called before the first contour,
    // only between contours whose groups differ.
    int32_t group = c ? c->group : 0;
    for (; c; c = nextContour(c)) {
        const PathSetSegment* start = firstSegment(c);
        if (start == nullptr) continue;
        if (c->group != group) {
            if (e.groupChange) e.groupChange(e.data);
            group = c->group;
        }
        if (e.move) e.move(start->x, start->y, e.data);
        const PathSetSegment* prev = start;
        for (const PathSetSegment* s = nextSegment(start); s; prev = s, s = nextSegment(s)) {
            // Two stored shapes count as straight: both controls on the end point, or each control
            // on its own end. If the emitter has no line callback, a straight segment goes to
            // curve instead.
            const bool straight = s->c2x == s->x && s->c2y == s->y &&
                                  ((s->c1x == s->c2x && s->c1y == s->c2y) || (s->c1x == prev->x && s->c1y == prev->y));
            if (straight && e.line) e.line(s->x, s->y, e.data);
            else if (e.curve) e.curve(s->c1x, s->c1y, s->c2x, s->c2y, s->x, s->y, e.data);
        }
        // After the loop prev is the last record, so this compares the contour's end with its
        // start. Open contours get no close call.
        if (c->pointCount > 1 && prev->x == start->x && prev->y == start->y && e.close) e.close(e.data);
    }
}

void copyContourIntoPathSet(PathSet* target, const PathSetContour* contour) {
    if (!checkPathSet(target) || contour == nullptr) return;
    // Added records take their tag from the set, so the set's tag is switched to the source
    // record's for each call and put back at the end. Segments pass through addPathSetCurve, so
    // the copy can hold fewer or more records than the source.
    const int32_t saved = target->segmentTag;
    const PathSetSegment* start = firstSegment(contour);
    for (const PathSetSegment* s = start; s; s = nextSegment(s)) {
        target->segmentTag = s->tag;
        if (s == start) beginPathSetContour(target, s->x, s->y);
        else addPathSetCurve(target, s->c1x, s->c1y, s->c2x, s->c2y, s->x, s->y);
    }
    target->segmentTag = saved;
}

// Detaches the contour without freeing it, so the caller owns it afterwards. The result is the
// next contour, for continuing a walk; null means either that it was the last one or that it is
// not in this set.
PathSetContour* unlinkContour(PathSet* set, PathSetContour* contour) {
    if (!checkPathSet(set)) return nullptr;
    const EngineLink self = engineLinkOf(contour);
    PathSetContour* prev = nullptr;
    for (PathSetContour* c = firstContour(set); c; prev = c, c = nextContour(c)) {
        if (c != contour) continue;
        if (prev) prev->next = c->next;
        else set->contours = c->next;
        --set->contourCount;
        PathSetContour* following = nextContour(c);
        c->next = 0;
        return following;
    }
    (void)self;
    return nullptr;
}

// The contour must already be out of its set's list, because no link to it is updated here.
void freeContour(PathSetContour* contour) {
    if (contour == nullptr) return;
    for (PathSetSegment* s = firstSegment(contour); s;) {
        PathSetSegment* next = nextSegment(s);
        engineFree(s);
        s = next;
    }
    engineFree(contour);
}

void freeContourList(PathSetContour* first) {
    while (first) {
        PathSetContour* next = nextContour(first);
        freeContour(first);
        first = next;
    }
}

void extendBoundsWithSegment(Fixed* b, const PathSetSegment* s) {
    // Read and written once each (b may be a record of the same arena as s), as plain integers.
    const int32_t c1x = fixedRaw(s->c1x), c2x = fixedRaw(s->c2x), x = fixedRaw(s->x);
    const int32_t c1y = fixedRaw(s->c1y), c2y = fixedRaw(s->c2y), y = fixedRaw(s->y);
    b[0] = fixedFromRaw(std::min({fixedRaw(b[0]), c1x, c2x, x}));
    b[1] = fixedFromRaw(std::min({fixedRaw(b[1]), c1y, c2y, y}));
    b[2] = fixedFromRaw(std::max({fixedRaw(b[2]), c1x, c2x, x}));
    b[3] = fixedFromRaw(std::max({fixedRaw(b[3]), c1y, c2y, y}));
}

bool intersectBounds(const Fixed* a, const Fixed* b, Fixed* out) {
    // A null box means no limit: with one null the other is the result. With both null there is no
    // box to report, and out is left unwritten.
    if (a == nullptr && b == nullptr) return false;
    if (a == nullptr || b == nullptr) {
        const Fixed* one = a ? a : b;
        if (out) std::copy(one, one + 4, out);
        return true;
    }
    const Fixed r[4] = {fixedMax(a[0], b[0]), fixedMax(a[1], b[1]), fixedMin(a[2], b[2]), fixedMin(a[3], b[3])};
    // Touching boxes overlap: x ranges 0 to 10 and 10 to 20 meet at 10. Ranges 0 to 4 and 6 to 9
    // give the inverted range 6 to 4, which is still written to out.
    const bool overlap = r[0] <= r[2] && r[1] <= r[3];
    if (out) std::copy(r, r + 4, out);
    return overlap;
}

void unionBounds(const Fixed* a, const Fixed* b, Fixed* out) {
    // The result is built apart from out, so out may be one of the inputs, as in
    // recomputePathSetBounds.
    const Fixed r[4] = {fixedMin(a[0], b[0]), fixedMin(a[1], b[1]), fixedMax(a[2], b[2]), fixedMax(a[3], b[3])};
    std::copy(r, r + 4, out);
}

void recomputeContourBounds(PathSetContour* c) {
    const PathSetSegment* start = firstSegment(c);
    c->xMin = c->xMax = start->x;
    c->yMin = c->yMax = start->y;
    // Control points count too, so the box encloses the curve but can be larger than it.
    for (const PathSetSegment* s = start; s; s = nextSegment(s)) extendBoundsWithSegment(boundsOf(c), s);
}

void splitPathSetSegment(PathSetContour* contour, const CubicSegment& cubic, PathSetSegment* record, Fixed t) {
    if (t <= kNearStartParameter || t >= kNearEndParameter) return;
    CubicSegment left, right;
    splitCubicAt(t, cubic, left, right);
    splitSegmentRecord(contour, record, left, right, t);
}

PathSetSegment* previousSegment(const PathSetContour* c, const PathSetSegment* s) {
    PathSetSegment* prev = nullptr;
    // Records have no back link, so this walks from the start. If s is not in the contour, the
    // last record is returned.
    for (PathSetSegment* r = firstSegment(c); r && r != s; r = nextSegment(r)) prev = r;
    return prev;
}

PathSetSegment* splitSegmentRecord(PathSetContour* contour, PathSetSegment* record, const CubicSegment& left,
                                   const CubicSegment& right, Fixed t) {
    // Allocated before any change, so on failure the record still holds the whole cubic. The new
    // record ends where the old one did and therefore keeps the original tag.
    PathSetSegment* fresh = newSegment(right.pts[1].x, right.pts[1].y, right.pts[2].x, right.pts[2].y, right.pts[3].x,
                                       right.pts[3].y, record->tag);
    if (fresh == nullptr) return nullptr;
    if (record->tag != 0) {
        const PathSetSegment* prev = previousSegment(contour, record);
        // A record's tag belongs to its end point, so the width at the cut lies between the
        // previous tag and this one. From 2.0 to 4.0 with t at 0.25, the first half gets 0.75 * 2
        // + 0.25 * 4 = 2.5 and the second keeps 4.0. Tag 0 is left alone.
        const int32_t before = prev ? prev->tag : record->tag;
        // Tags carry 16.16 widths, which the halves share out by parameter.
        record->tag = fixedRaw(fixedMul(kFixedOne - t, fixedFromRaw(before)) + fixedMul(t, fixedFromRaw(record->tag)));
    }
    fresh->next = record->next;
    record->next = engineLinkOf(fresh);
    record->c1x = left.pts[1].x;
    record->c1y = left.pts[1].y;
    record->c2x = left.pts[2].x;
    record->c2y = left.pts[2].y;
    record->x = left.pts[3].x;
    record->y = left.pts[3].y;
    if (contour->last == engineLinkOf(record)) contour->last = record->next;
    ++contour->pointCount;
    return fresh;
}
