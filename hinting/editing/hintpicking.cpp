/*
 * Turns picks, marquees and drags in the outline view into changes of hint records: their selected
 * bit, their order in a list, or their edges. Hit testing and the marquee go the same way: the
 * layout and the record give a StripMark, the pick is turned into the mark's axes, and a hit is
 * written back through setSelected. Records are handled as local copies, so a change counts only
 * once setHint has stored it. A record's index decides its row or column, which is why dragging
 * marks comes down to reordering lists. Changes to order or membership are followed by a new
 * marking of conflicts.
 */
#include "hinting/editing/hintpicking.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "fontmodel/characters/character.h"
#include "geometry/editing/editinghooks.h"
#include "geometry/editing/hitnames.h"
#include "geometry/math/bezier.h"
#include "geometry/math/fixedrect.h"
#include "geometry/math/planegeometry.h"
#include "geometry/paths/pathbase.h"
#include "geometry/editing/selection.h"
#include "hinting/editing/hintmarks.h"
#include "hinting/editing/markplacement.h"
#include "hinting/model/hintset.h"
#include "hinting/model/operations.h"
#include "runtime/containers/array.h"

namespace {

// Stems (kinds 0 and 1) use two entries of e and serifs four. The entries are searched because
// they may stand in either order, as after swapHintEdges. Diagonals must not come here: their e
// holds x and y in turn.
Fixed low(const HintRecord& r, int32_t kind) {
    const int32_t n = kind < 2 ? 2 : 4;
    return *std::min_element(r.e, r.e + n);
}
Fixed high(const HintRecord& r, int32_t kind) {
    const int32_t n = kind < 2 ? 2 : 4;
    return *std::max_element(r.e, r.e + n);
}

// Row marks have their position in y and run along x; for column marks the two change places.
bool rowKind(int32_t kind) { return kind == 0 || kind == 2; }

// The mark of a stem or serif: its row or column position and its extent along it.
struct StripMark {
    Fixed position;
    Fixed band;  // serif arrows lie this far to either side of the row
    Fixed from;
    Fixed to;
};

// The extent along the row of an arrow from a to b as drawn: its shaft, and its head, which
// stands back from b by half its size and reaches that far again beyond (so an arrow shorter
// than its head is drawn, and picked, over the head's extent).
void growByArrow(Fixed a, Fixed b, Fixed head, Fixed& from, Fixed& to) {
    // The range only grows, so a serif can pass its two arrows one after the other.
    from = std::min({from, a, b});
    to = std::max({to, a, b});
    // An arrow from 0 to 10 with a head of 24 starts at 10 - 24 = -14, so it is picked from -14 to
    // 10. The sum is taken in 64 bits and limited, as an edge near the end of the Fixed range
    // would wrap.
    if (b >= a) from = std::min<Fixed>(from, fixedFromRaw(saturate32(int64_t{fixedRaw(b)} - fixedRaw(head))));
    else to = std::max<Fixed>(to, fixedFromRaw(saturate32(int64_t{fixedRaw(b)} + fixedRaw(head))));
}

// Returns false, with out untouched, when the record has no slot: a ghost stem in conflict, a
// diagonal, or an index outside the list. The callers then skip the record.
bool stripMark(const HintMarkLayout& layout, ObjRef set, int32_t kind, int32_t index, const HintRecord& r,
               StripMark& out) {
    const int32_t slot = hintMarkSlot(set, kind, index);
    if (slot < 0) return false;
    out.position = markPosition(rowKind(kind) ? layout.rowBase : layout.columnBase, layout.spacing, slot);
    // The spacing spans 8 pixels, so an eighth of it is one pixel. A view with negative spacing
    // gets a band of 0 here, since a negative one would turn the range in stripHit upside down.
    out.band = kind >= 2 ? std::max<Fixed>(0, fixedMul(layout.spacing, kFixedOne / 8)) : 0;
    out.from = low(r, kind);
    out.to = high(r, kind);
    const Fixed head = std::max<Fixed>(0, layout.spacing);  // 8 pixels
    if (kind < 2) {
        growByArrow(r.e[0], r.e[1], head, out.from, out.to);
    } else {
        // A serif has an outer arrow from e[0] to e[3] and an inner one from e[1] to e[2]; the
        // extent must cover both, heads included.
        growByArrow(r.e[0], r.e[3], head, out.from, out.to);
        growByArrow(r.e[1], r.e[2], head, out.from, out.to);
    }
    return true;
}

// The pick's extent across the rows (or columns) and along them.
struct PickAxes {
    Fixed acrossLow, acrossHigh, alongLow, alongHigh;
};

PickAxes pickAxes(const FixedRect& pick, int32_t kind, Fixed spacing) {
    // Turning the pick into across and along once lets stripHit treat rows and columns alike.
    PickAxes a = rowKind(kind) ? PickAxes{pick.ymin, pick.ymax, pick.xmin, pick.xmax}
                               : PickAxes{pick.xmin, pick.xmax, pick.ymin, pick.ymax};
    // A narrow pick reaches the serif arrows an eighth of a row to either side.
    if (int64_t{fixedRaw(a.acrossHigh)} - fixedRaw(a.acrossLow) < fixedRaw(fromUserUnits(2 * kFixedOne))) {
        const Fixed widen = std::max<Fixed>(0, fixedMul(spacing, kFixedOne / 8));
        a.acrossLow = fixedFromRaw(saturate32(int64_t{fixedRaw(a.acrossLow)} - fixedRaw(widen)));
        a.acrossHigh = fixedFromRaw(saturate32(int64_t{fixedRaw(a.acrossHigh)} + fixedRaw(widen)));
    }
    return a;
}

// A serif's mark is its two arrows: the band between them is picked as well as its row.
bool stripHit(const StripMark& m, const PickAxes& a) {
    // A mark at 100 with a band of 2 covers 98 to 102. Both ends count, so a pick that starts at
    // exactly 102 still hits.
    const int64_t low = int64_t{fixedRaw(m.position)} - fixedRaw(m.band), high = int64_t{fixedRaw(m.position)} + fixedRaw(m.band);
    return fixedRaw(a.acrossLow) <= high && low <= fixedRaw(a.acrossHigh) && rangesOverlap(m.from, m.to, a.alongLow, a.alongHigh);
}

bool segmentMeetsRect(FixedPoint p, FixedPoint q, const FixedRect& rect) {
    FixedPoint a = p, b = q;
    return clipLineToRect(rect, a, b);
}

bool diagonalHit(const HintRecord& r, const FixedRect& pick) {
    FixedPoint a{}, b{};
    getDiagonalHintSpan(r, a, b);
    // A span with both ends inside the pick counts as a hit whatever the clipping answers for it.
    return segmentMeetsRect(a, b, pick) || (rectContainsPoint(pick, a.x, a.y) && rectContainsPoint(pick, b.x, b.y));
}

// Bit k of kindMask chooses list k: 0x1F takes lists 0 to 4, 0xF leaves out the diagonals. The
// walk ends at the first index getHint refuses. The callback may rewrite record i, but must not
// add or remove records, or the index would skip or repeat some.
template <typename F>
void forEachRecord(ObjRef set, int32_t kindMask, F f) {
    HintRecord r;
    for (int32_t kind = 0; kind < kHintListKinds; ++kind) {
        if (!(kindMask & (1 << kind))) continue;
        const ObjRef list = storedHintList(set, kind);
        for (int32_t i = 0; list != kNullObject && getHint(list, i, r); ++i) f(list, kind, i, r);
    }
}

// The whole record is stored, not just its flags, so r must hold what the list has at index now.
// Nothing is written when the bit already has the wanted value.
void setSelected(ObjRef list, int32_t index, HintRecord r, bool on) {
    const uint16_t flags = on ? (r.flags | kHintSelected) : (r.flags & ~kHintSelected);
    if (flags == r.flags) return;
    r.flags = flags;
    setHint(list, index, r);
}

// ---- Outline nodes on the selected hints ----

struct NodesOnHints {
    std::vector<std::pair<int32_t, HintRecord>> hints;
    Fixed tolerance;
};

// The difference is taken in 64 bits so that values far apart cannot wrap and look close; a
// distance of exactly the tolerance still counts.
bool near(Fixed v, Fixed edge, Fixed tolerance) { return std::llabs(int64_t{fixedRaw(v)} - fixedRaw(edge)) <= fixedRaw(tolerance); }

// Tests one node, points[1] of the visit, against the collected hints and stops at the first that
// selects it.
bool selectNodeOnHints(NodeVisit* visit, void* data) {
    const auto& on = *static_cast<const NodesOnHints*>(data);
    const PointRecord& p = visit->points[1];
    for (const auto& [kind, r] : on.hints) {
        bool lies = false;
        if (kind < 4) {
            // The record's own flag, not its list, tells whether the edges are x or y values.
            const bool xEdges = (r.flags & kHintEdgesX) != 0;
            const Fixed v = xEdges ? p.x : p.y;
            for (int32_t k = 0; k < (kind < 2 ? 2 : 4) && !lies; ++k) lies = near(v, r.e[k], on.tolerance);
        } else {
            // A diagonal holds four points in e, so k = 2 compares the node with (e[2], e[3]).
            // Equality with a point is exact; nodes elsewhere on an edge are left to the
            // collinearity test with the first or second edge.
            for (int32_t k = 0; k < 8 && !lies; k += 2) lies = p.x == r.e[k] && p.y == r.e[k + 1];
            lies = lies || isNearlyCollinear(r.e[0], r.e[1], p.x, p.y, r.e[2], r.e[3]) ||
                   isNearlyCollinear(r.e[4], r.e[5], p.x, p.y, r.e[6], r.e[7]);
        }
        // A node that is selected already is not reported as changed.
        if (lies && !(p.flags & kPointSelected)) {
            visit->points[1].flags |= kPointSelected;
            visit->changed = 1;
            break;
        }
    }
    return false;
}

void selectNodesOnSelectedHints(ObjRef character, ObjRef set, bool extend) {
    const ObjRef outline = characterOutline(character);
    if (outline == kNullObject) return;
    // The old node selection goes first, as the walk below only adds nodes. When extending, nodes
    // selected earlier therefore stay.
    if (!extend) {
        const bool off = false;
        forEachNode(outline, &setNodeSelection, const_cast<bool*>(&off));
    }
    NodesOnHints on;
    // With two user units an edge at 100 takes the nodes from 98 to 102.
    on.tolerance = fromUserUnits(2 * kFixedOne);
    // The hints are gathered once, so that the outline walk need not read the lists again for each
    // node.
    forEachRecord(set, 0x1F, [&](ObjRef, int32_t kind, int32_t, const HintRecord& r) {
        if (r.flags & kHintSelected) on.hints.emplace_back(kind, r);
    });
    if (!on.hints.empty()) forEachNode(outline, &selectNodeOnHints, &on);
}

}  // namespace

// The result is the empty rectangle when the list, the record or its slot is missing, so a caller
// must test for that before using it as an area.
FixedRect hintMarkRect(ObjRef character, ObjRef set, int32_t kind, int32_t index) {
    FixedRect rect = emptyFixedRect;
    const ObjRef list = hintList(set, kind, false);
    HintRecord r;
    if (list == kNullObject || !getHint(list, index, r)) return rect;
    // Diagonals have no row or column; their rectangle is the box around the span across the
    // stroke.
    if (kind == 4) {
        FixedPoint a{}, b{};
        getDiagonalHintSpan(r, a, b);
        extendRectToPoint(rect, a.x, a.y);
        extendRectToPoint(rect, b.x, b.y);
        return rect;
    }
    StripMark m{};
    if (!stripMark(hintMarkLayout(character), set, kind, index, r, m)) return rect;
    // Serif arrows lie an eighth of a row to either side.
    const Fixed d = kind >= 2 ? fixedMul(hintMarkLayout(character).spacing, kFixedOne / 8) : 0;
    // Two opposite corners are enough to span the box. Both position - d and position + d are
    // added, so the sign of d makes no difference.
    if (rowKind(kind)) {
        extendRectToPoint(rect, m.from, m.position - d);
        extendRectToPoint(rect, m.to, m.position + d);
    } else {
        extendRectToPoint(rect, m.position - d, m.from);
        extendRectToPoint(rect, m.position + d, m.to);
    }
    return rect;
}

// Selects or toggles each hint whose mark the pick meets and returns whether there was one. The
// hits are collected first and the flags written afterwards, since the hit record depends on how
// many there are.
bool hitTestHints(ObjRef character, const FixedRect* pick, int32_t flags, HitRecord* hit) {
    const ObjRef set = characterHintSetOf(character);
    if (set == kNullObject || pick == nullptr) return false;
    const bool extend = flags & 1;
    // This happens before any mark is tested, so a pick that meets nothing still clears the hint
    // selection when not extending.
    if (!extend) selectAllHints(character, false);
    if (hit) *hit = HitRecord{kHitNothing, -1, 0, 0};
    const HintMarkLayout layout = hintMarkLayout(character);
    struct Hit {
        int32_t kind;
        int32_t index;
        bool secondEdge;
    };
    std::vector<Hit> hits;
    for (int32_t kind : {0, 2, 1, 3, 4}) {
        const ObjRef list = hintList(set, kind, false);
        HintRecord r;
        for (int32_t i = 0; list != kNullObject && getHint(list, i, r); ++i) {
            if (kind == 4) {
                if (!diagonalHit(r, *pick)) continue;
                FixedPoint a{}, b{};
                getDiagonalHintSpan(r, a, b);
                // For a diagonal the x range alone decides: b must be inside and a outside. With a
                // at 100 and b at 140, a pick from 135 to 145 is on the second edge, while one
                // from 90 to 150 covers both and is not.
                const bool second = pick->xmin <= b.x && b.x <= pick->xmax && !(pick->xmin <= a.x && a.x <= pick->xmax);
                hits.push_back({kind, i, second});
                continue;
            }
            StripMark m{};
            if (!stripMark(layout, set, kind, i, r, m)) continue;
            const PickAxes axes = pickAxes(*pick, kind, layout.spacing);
            if (!stripHit(m, axes)) continue;
            // The pick's middle is what must be near the second edge, so a wide pick does not
            // count merely for touching it.
            const int64_t centre = (int64_t{fixedRaw(axes.alongLow)} + fixedRaw(axes.alongHigh)) / 2;
            const Fixed edge2 = kind < 2 ? r.e[1] : r.e[3];
            // Near means within one spacing, 8 pixels on the device. With a spacing of 16 and the
            // edge at 200, a pick from 205 to 215 has its middle 10 away and counts.
            const bool second = std::llabs(centre - fixedRaw(edge2)) <= std::llabs(int64_t{fixedRaw(layout.spacing)});
            hits.push_back({kind, i, second});
        }
    }
    for (const Hit& h : hits) {
        const ObjRef list = hintList(set, h.kind, false);
        // A hit keeps only list and index; the record is fetched again so that the toggle starts
        // from the stored flags.
        HintRecord r;
        getHint(list, h.index, r);
        setSelected(list, h.index, r, extend ? !(r.flags & kHintSelected) : true);
    }
    if (hits.empty()) return false;
    if (hit) {
        hit->kind = hitKindOfTag(tag::Hints);
        // Several hits, or a single one away from its second edge, set the kind alone; the other
        // fields keep the values they were reset to above.
        if (hits.size() == 1 && hits[0].secondEdge) {
            hit->index = static_cast<int16_t>(hits[0].index);
            hit->part = static_cast<uint8_t>(hits[0].kind);
            hit->flags = kHitSecondEdge;
        }
    }
    // This must follow the writing of the flags, because it reads the selected hints back from the
    // lists.
    if (flags & 2) selectNodesOnSelectedHints(character, set, extend);
    return true;
}

// Unlike hitTestHints this does not clear the other hints when extend is false, so a caller who
// wants a fresh selection clears it beforehand. Diagonals are left out by the mask 0xF.
void marqueeSelectHints(ObjRef character, const FixedRect* marquee, bool extend, FixedRect* bounds) {
    FixedRect total = emptyFixedRect;
    const ObjRef set = characterHintSetOf(character);
    if (set != kNullObject && marquee != nullptr && hintsShownForSelection()) {
        const HintMarkLayout layout = hintMarkLayout(character);
        forEachRecord(set, 0xF, [&](ObjRef list, int32_t kind, int32_t i, const HintRecord& r) {
            StripMark m{};
            if (!stripMark(layout, set, kind, i, r, m)) return;
            // The marquee is used as drawn, without the widening that pickAxes gives a narrow
            // pick.
            const PickAxes axes = rowKind(kind) ? PickAxes{marquee->ymin, marquee->ymax, marquee->xmin, marquee->xmax}
                                                : PickAxes{marquee->xmin, marquee->xmax, marquee->ymin, marquee->ymax};
            if (!stripHit(m, axes)) return;
            setSelected(list, i, r, extend ? !(r.flags & kHintSelected) : true);
            // A hint toggled off adds its rectangle too, so bounds covers the marks the marquee
            // met, not just those now selected.
            FixedRect part = hintMarkRect(character, set, kind, i);
            editorViewHooks().outsetRectForMarks(&part);
            unionRects(total, part, total);
        });
    }
    // The caller's rectangle is replaced, and is empty when nothing was met; countSelectedHints
    // adds to it instead.
    if (bounds) *bounds = total;
}

uint16_t countSelectedHints(ObjRef character, FixedRect* bounds, int32_t mask) {
    const ObjRef set = characterHintSetOf(character);
    if (set == kNullObject) return 0;
    if (!(mask & 0x8000) && !hintsShownForSelection()) return 0;
    uint16_t count = 0;
    // The shift brings 0x10 down to bit 0, so a mask of 0x30 gives 3 and counts lists 0 and 1. The
    // bit 0x8000 lands outside 0x1F and chooses no list.
    forEachRecord(set, (mask >> 4) & 0x1F, [&](ObjRef, int32_t kind, int32_t i, const HintRecord& r) {
        if (!(r.flags & kHintSelected)) return;
        ++count;
        if (bounds) {
            FixedRect part = hintMarkRect(character, set, kind, i);
            // A stem without a column is counted, but its empty rectangle must not be united into
            // bounds. The caller has to set bounds up first.
            if (part.xmin <= part.xmax) unionRects(*bounds, part, *bounds);
        }
    });
    return count;
}

void selectAllHints(ObjRef character, bool select) {
    const ObjRef set = characterHintSetOf(character);
    if (set == kNullObject) return;
    // The walk goes by record and not by mark, so diagonals and stems without a column are reached
    // as well.
    forEachRecord(set, 0x1F, [&](ObjRef list, int32_t, int32_t i, const HintRecord& r) { setSelected(list, i, r, select); });
}

ObjRef copyWithoutSelectedHints(ObjRef hintSet) {
    if (hintSet == kNullObject) return kNullObject;
    // The set passed in stays as it is; only the copy loses hints. The holder keeps the copy
    // during the work and take hands it over at the end.
    NewObject copy(send(sel::Object::Copy, hintSet));
    if (!copy) return kNullObject;
    for (int32_t kind = 0; kind < kHintListKinds; ++kind) {
        const ObjRef list = hintList(copy.get(), kind, false);
        if (list == kNullObject) continue;
        // Deleting moves the later records down by one, so going backwards keeps the indexes still
        // to be visited valid.
        for (int32_t i = arrayCount(list) - 1; i >= 0; --i)
            if (hintFlags(list, i) & kHintSelected) deleteArrayElements(list, i, 1);
    }
    // Conflicts are marked again last, since a deleted hint may have been one side of a conflict.
    refreshHintConflicts(copy.get(), 8);
    return copy.take();
}

// Splits the list into selected and other records, gives each selected one a target place, and
// merges the two. For A, B, C, D, E with B and E selected and rows 2, the targets are 3 and 4 and
// the result is A, C, D, B, E.
bool reorderSelectedHints(ObjRef list, int32_t rows) {
    const int32_t n = list == kNullObject ? 0 : arrayCount(list);
    if (n == 0 || rows == 0) return false;
    std::vector<HintRecord> kept;
    std::vector<std::pair<int32_t, HintRecord>> moved;  // target, record
    HintRecord r;
    for (int32_t i = 0; getHint(list, i, r); ++i) {
        // The target is computed in 64 bits, so that a very large rows value is clamped and does
        // not wrap.
        if (r.flags & kHintSelected)
            moved.emplace_back(static_cast<int32_t>(std::clamp<int64_t>(int64_t{i} + rows, 0, n - 1)), r);
        else kept.push_back(r);
    }
    if (moved.empty()) return false;
    // Several records can be clamped to the same end; the stable sort keeps them in their old
    // order among themselves.
    std::stable_sort(moved.begin(), moved.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<HintRecord> order;
    size_t m = 0, k = 0;
    for (int32_t p = 0; p < n; ++p) {
        // A target that is already taken falls to the next place, hence the test for at most p.
        // When the other records have run out, the selected ones fill the rest before their target
        // comes: with both of two records moved by 5, the targets are 1 and 1, yet place 0 must be
        // filled.
        if (m < moved.size() && (moved[m].first <= p || k == kept.size())) order.push_back(moved[m++].second);
        else order.push_back(kept[k++]);
    }
    bool changed = false;
    for (int32_t i = 0; i < n; ++i) {
        getHint(list, i, r);
        // Only places whose record differs are written, so moving the top record further up
        // reports no change.
        if (r == order[static_cast<size_t>(i)]) continue;
        setHint(list, i, order[static_cast<size_t>(i)]);
        changed = true;
    }
    return changed;
}

// Stems and serifs are reordered each in their own list, so a drag never carries a hint from one
// to the other.
bool moveSelectedHints(ObjRef character, Fixed dx, Fixed dy) {
    const ObjRef set = characterHintSetOf(character);
    if (set == kNullObject) return false;
    // A drag equally long in both directions counts as vertical.
    const bool vertical = std::llabs(int64_t{fixedRaw(dy)}) >= std::llabs(int64_t{fixedRaw(dx)});
    const Fixed drag = vertical ? dy : dx;
    const Fixed s = hintMarkLayout(character).spacing;
    // A view that gives no positive spacing moves no rows.
    if (s <= 0) return false;
    // The drag is rounded to whole rows, halves away from zero: with a spacing of 16, 40 gives 3
    // rows, -40 gives -3 and 7 gives none.
    const int32_t rows = static_cast<int32_t>(std::lround(fixedToDouble(drag) / fixedToDouble(s)));
    const int32_t kinds[2] = {vertical ? 0 : 1, vertical ? 2 : 3};
    bool moved = false;
    // The call stands before the || so that the second list is reordered even when the first has
    // already moved.
    for (int32_t kind : kinds) moved = reorderSelectedHints(hintList(set, kind, false), rows) || moved;
    if (moved) {
        refreshHintConflicts(set, 8);
        send(sel::CharHint::SetOrigin, set, kOriginHandMade);
    }
    return moved;
}

void swapHintEdges(ObjRef character, int32_t index, int32_t kind) {
    const ObjRef set = characterHintSetOf(character);
    const ObjRef list = hintList(set, kind, false);
    HintRecord r;
    if (list == kNullObject || !getHint(list, index, r)) return;
    const int32_t half = hintEdgeCount(list) / 2;
    // The first half of e changes places with the second: e[0] with e[1] for two edges; for four,
    // e[0] with e[2] and e[1] with e[3].
    for (int32_t k = 0; k < half; ++k) std::swap(r.e[k], r.e[k + half]);
    setHint(list, index, r);
    send(sel::CharHint::SetOrigin, set, kOriginHandMade);
}

void transformHintLists(ObjRef hintSet, const TransformRecord* matrix) {
    if (hintSet == kNullObject || matrix == nullptr) return;
    for (int32_t kind = 0; kind < kHintListKinds; ++kind) {
        const ObjRef list = hintList(hintSet, kind, false);
        // Kinds without a list are passed over. No new marking of conflicts follows here, unlike
        // after a reorder.
        if (list != kNullObject) send(sel::Atom::Transform, list, matrix);
    }
}

ObjRef getHintsIfSelected(ObjRef character) {
    const ObjRef set = characterHintSetOf(character);
    // The origin decides this, not the selected bit of any hint: the whole set is returned when it
    // is marked as made by hand.
    return set != kNullObject && (hintOriginOf(set) & kOriginHandMade) ? set : kNullObject;
}
