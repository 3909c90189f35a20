/*
 * Carries out the element operations in two styles. Grid rounding and snapping are callbacks run
 * on each node, which share a record with their caller, report edits through the visit and end the
 * walk by returning true. Start points and redundant points are handled one contour at a time
 * through forEachContour, which also enters nested composites. The reorderings work only on the
 * outline's direct members, handing a selection test to shared list routines.
 */
#include "outlineops/operations/elementops.h"

#include <cmath>

#include "geometry/editing/selection.h"
#include "geometry/math/wrapping.h"
#include "geometry/paths/comppath.h"
#include "geometry/paths/engine.h"
#include "runtime/core/fixed.h"
#include "runtime/core/services.h"

namespace {

// ---- Grid ----

struct GridRecord {
    // Used as a divisor, so it must be finite and above zero; roundOutlineToGrid checks this
    // before the walk.
    double grid;
    uint16_t options;
    uint8_t changed;
    // When zero, only selected nodes are rounded.
    uint8_t allPoints;
};

constexpr uint16_t kGridHandlesToo = 0x0002;

Fixed onGrid(Fixed c, double grid) { return doubleToFixed(grid * roundToNearest(fixedToDouble(c) / grid)); }

// Moves a node to the grid and carries its handles along. On a grid of 10, a node at x 47 moves by
// 3 and its handle at 51 goes to 54. With kGridHandlesToo the handle is then rounded as well, to
// 50.
bool roundNode(NodeVisit* visit, void* data) {
    GridRecord& r = *static_cast<GridRecord*>(data);
    PointRecord* p = visit->points;
    if (!r.allPoints && !(p[1].flags & kPointSelected)) return false;
    // The points are edited in place, so the old positions are kept to tell whether anything
    // really moved.
    const PointRecord before[3] = {p[0], p[1], p[2]};
    const Fixed dx = onGrid(p[1].x, r.grid) - p[1].x;
    const Fixed dy = onGrid(p[1].y, r.grid) - p[1].y;
    if (dx != 0 || dy != 0) {
        // The handles keep their offsets from the node.
        for (int k = 0; k < 3; ++k) {
            p[k].x = wrapAdd(p[k].x, dx);
            p[k].y = wrapAdd(p[k].y, dy);
        }
    }
    if (r.options & kGridHandlesToo) {
        // Rounded after the shift above, since it is the handle's moved position that goes to the
        // grid.
        for (int k : {0, 2}) {
            p[k].x = onGrid(p[k].x, r.grid);
            p[k].y = onGrid(p[k].y, r.grid);
        }
    }
    for (int k = 0; k < 3; ++k)
        if (!samePosition(before[k], p[k])) {
            // A node already in place is not marked, so the call reports no change for an outline
            // that fits the grid.
            visit->changed = 1;
            r.changed = 1;
            break;
        }
    return false;
}

// ---- Snapping ----

struct SnapRecord {
    Fixed tolerance;
    // Start as the point to snap and are overwritten by each hit, so they also hold the result.
    Fixed x, y;
    uint8_t found;
    uint8_t perAxis;
    uint8_t xHit;
    uint8_t yHit;
};

bool within(Fixed a, Fixed b, Fixed tolerance) {
    // The difference is taken in 64 bits so that far apart coordinates cannot overflow; a distance
    // equal to the tolerance still counts.
    return std::llabs(int64_t{fixedRaw(a)} - fixedRaw(b)) <= fixedRaw(tolerance);
}

bool snapToNode(NodeVisit* visit, void* data) {
    SnapRecord& r = *static_cast<SnapRecord*>(data);
    const PointRecord& node = visit->points[1];
    if (!r.perAxis) {
        // Both axes must match the same node, and the first such node ends the walk even if a
        // later one is nearer.
        if (!within(node.x, r.x, r.tolerance) || !within(node.y, r.y, r.tolerance)) return false;
        r.x = node.x;
        r.y = node.y;
        r.found = 1;
        return true;
    }
    // Once an axis has hit, it is fixed, and the two axes may come from different nodes. With
    // tolerance 3, the point (101, 52) and nodes (100, 200) and (300, 50) snap to (100, 50).
    if (!r.xHit && within(node.x, r.x, r.tolerance)) {
        r.x = node.x;
        r.xHit = 1;
        r.found = 1;
    }
    if (!r.yHit && within(node.y, r.y, r.tolerance)) {
        r.y = node.y;
        r.yHit = 1;
        r.found = 1;
    }
    // The walk goes on after one axis has hit, in case a later node gives the other.
    return r.xHit && r.yHit;
}

// ---- Members ----

// Calls fn on every contour of the outline (nested composites entered, references skipped).
template <typename Fn>
void forEachContour(ObjRef path, Fn&& fn) {
    if (path == kNullObject) return;
    if (isKindOf(path, cls::CompPath)) {
        CompositeDescent level;
        // When the nesting is too deep to enter, this composite's contours are skipped.
        if (!level.ok()) return;
        const ObjRef list = compositeMembers(path);
        for (int32_t i = 0; i < listMemberCount(list); ++i) forEachContour(ObjRef{send(sel::Array::ElementAt, list, i)}, fn);
        return;
    }
    if (!isKindOf(path, cls::GenericCompPath)) fn(path);
}

// Makes the rightmost node (ties: the lowest) node 0 of a closed contour.
bool startAtRightmost(ObjRef contour) {
    if (!send(sel::GenericPath::IsClosed, contour) || !isKindOf(contour, cls::CubicPath)) return false;
    const int32_t k = findExtremePoint(contour, kExtremeRight);
    // The start is already right, so nothing is reported as changed.
    if (k == 0) return false;
    return send(sel::CubicPath::MakeNodeFirst, contour, k, static_cast<PointRecord*>(nullptr));
}

// ---- Quadratic points ----

class QuadPoints {
public:
    explicit QuadPoints(ObjRef path) : fPath(path) {}
    // Asked afresh on each call, because removals change it.
    int32_t count() const { return send(sel::PointArray::StoredPointCount, fPath); }
    PointRecord at(int32_t i) const {
        PointRecord r{};
        send(sel::PointArray::GetPointAt, fPath, wrap(i), &r);
        return r;
    }
    bool onCurve(int32_t i) const { return at(i).kind == kPointNode; }
    bool coincide(int32_t i, int32_t j) const { return samePosition(at(i), at(j)); }
    void remove(int32_t i) { send(sel::PointArray::RemovePoints, fPath, 1, wrap(i)); }

private:
    int32_t wrap(int32_t i) const {
        const int32_t n = count();
        // Treats the points as a ring: with 5 points, index -1 gives 4 and index 5 gives 0. The
        // second step is needed because the remainder of a negative number is negative in C++.
        // There must be at least one point.
        return ((i % n) + n) % n;
    }
    ObjRef fPath;
};

bool collinear(const PointRecord& a, const PointRecord& b, const PointRecord& c) {
    return isNearlyCollinear(a.x, a.y, b.x, b.y, c.x, c.y);
}

// removedBefore: the points the call removed from the outline's earlier members.
int32_t removeRedundantInMember(ObjRef member, int32_t removedBefore) {
    QuadPoints p(member);
    if (p.count() == 0) return 0;
    // This point is not counted in the result. The passes below reach across the ends through
    // wrap.
    if (send(sel::GenericPath::IsClosed, member)) p.remove(p.count() - 1);
    int32_t removed = 0;
    // An on-curve point between two off-curve points that lie on a line with it is implied.
    for (int32_t i = 0; p.count() >= 3 && i < p.count(); ++i) {
        // For example, an on-curve point at (10, 0) between off-curve points at (0, 0) and (20, 0)
        // is removed. The point that moves into its index is off-curve and needs no test, so
        // stepping on misses nothing.
        if (p.onCurve(i) && !p.onCurve(i - 1) && !p.onCurve(i + 1) && collinear(p.at(i - 1), p.at(i + 1), p.at(i))) {
            p.remove(i);
            ++removed;
        }
    }
    // Three coincident points: the third goes. A contour keeps at least three points, and the
    // pass ends once the member has no more points left than the call has removed so far.
    for (int32_t i = -1; p.count() > 3 && p.count() > removedBefore + removed && i + 1 < p.count();) {
        // The index starts at -1 so that the first triple is the last point with points 0 and 1.
        // It stays put after a removal: A, A, A, A, B loses two points and ends as A, A, B, unless
        // the removal count stops the pass sooner.
        if (p.coincide(i, i + 1) && p.coincide(i + 1, i + 2)) {
            p.remove(i + 2);
            ++removed;
        } else {
            ++i;
        }
    }
    // A doubled point on a straight run.
    for (int32_t i = 0; p.count() >= 4 && i < p.count(); ++i) {
        // Needs four points so that i to i + 3 are all different. From (0, 0), (10, 0), (10, 0),
        // (20, 0) the second (10, 0) is removed.
        if (p.coincide(i + 1, i + 2) && collinear(p.at(i), p.at(i + 3), p.at(i + 2))) {
            p.remove(i + 2);
            ++removed;
        }
    }
    return removed;
}

}  // namespace

bool roundOutlineToGrid(ObjRef outline, double grid, uint16_t options, bool allPoints) {
    // The grid comes from the preferences file: zero, a negative size or no number at all would
    // send every node to the origin.
    if (!std::isfinite(grid) || grid <= 0 || outline == kNullObject || !hasNodes(outline)) return false;
    GridRecord r{grid, options, 0, static_cast<uint8_t>(allPoints)};
    forEachNode(outline, &roundNode, &r);
    return r.changed != 0;
}

bool applyCorrectDirections(ObjRef outline, bool reverseAll) {
    if (outline == kNullObject) return false;
    bool changed = correctDirections(outline);
    // The call stands to the left of the or, so it runs for every contour even when changed is
    // already true.
    forEachContour(outline, [&](ObjRef contour) { changed = startAtRightmost(contour) || changed; });
    if (reverseAll) {
        send(sel::GenericPath::ReverseDirection, outline);
        if (isKindOf(outline, cls::GenericCompPath)) send(sel::GenericCompPath::ReverseMemberOrder, outline);
        // Reversal always counts as a change, whatever the steps before it found.
        changed = true;
    }
    return changed;
}

bool findSnapPointInOutline(ObjRef outline, Fixed tolerance, Fixed x, Fixed y, FixedPoint* out) {
    SnapRecord r{tolerance, x, y, 0, static_cast<uint8_t>(applicationServices().preference(kPrefSnapPerAxis) != 0), 0, 0};
    if (outline != kNullObject && hasNodes(outline)) forEachNode(outline, &snapToNode, &r);
    // Written only on a hit, so the caller's value survives a miss; out may be null when only the
    // answer matters.
    if (r.found && out) *out = FixedPoint{r.x, r.y};
    return r.found != 0;
}

int32_t removeRedundantPoints(ObjRef outline) {
    int32_t removed = 0;
    forEachContour(outline, [&](ObjRef contour) {
        // Contours of other kinds, such as cubic ones, are left alone. The running total is passed
        // on because it limits the pass over coincident points.
        if (isKindOf(contour, cls::PointArray)) removed += removeRedundantInMember(contour, removed);
    });
    return removed;
}

bool isSelectedMember(ObjRef member) {
    if (isKindOf(member, cls::CharCompPath)) return (send(sel::GenericPath::PathSelection, member) & 1) != 0;
    return countSelectedPoints(member, nullptr) > 0;
}

namespace {

// Only an outline's own list: a reference's members belong to the character it draws.
ObjRef memberList(ObjRef outline) { return isKindOf(outline, cls::CompPath) ? compositeMembers(outline) : kNullObject; }
bool selectedAt(ObjRef list, int32_t i) { return isSelectedMember(ObjRef{send(sel::Array::ElementAt, list, i)}); }

}  // namespace

bool moveSelectedPathsTowardEnd(ObjRef outline) {
    // The test fails when both members are selected or both are not, so it asks for no exchange
    // between two selected members.
    return reorderPairsFromEnd(memberList(outline),
                               [](ObjRef list, int32_t i, int32_t j, void*) { return selectedAt(list, i) && !selectedAt(list, j); });
}

bool moveSelectedPathsTowardStart(ObjRef outline) {
    // The mirror of the test above: here the second member of the pair must be the selected one.
    return reorderPairsFromStart(memberList(outline),
                                 [](ObjRef list, int32_t i, int32_t j, void*) { return !selectedAt(list, i) && selectedAt(list, j); });
}

bool gatherSelectedPathsAtEnd(ObjRef outline) {
    return gatherMatchingAtEnd(memberList(outline), [](ObjRef list, int32_t i, void*) { return selectedAt(list, i); });
}

bool gatherSelectedPathsAtStart(ObjRef outline) {
    return gatherMatchingAtStart(memberList(outline), [](ObjRef list, int32_t i, void*) { return selectedAt(list, i); });
}

void installElementOperations() {
    // Filled by position, so the order must follow the fields of ElementOperations. Entries with
    // the same signature, such as the two moves, could be swapped without a compile error.
    elementOperations() = ElementOperations{&roundOutlineToGrid,         &applyCorrectDirections,
                                            &findSnapPointInOutline,     &removeRedundantPoints,
                                            &moveSelectedPathsTowardEnd, &moveSelectedPathsTowardStart,
                                            &gatherSelectedPathsAtEnd,   &gatherSelectedPathsAtStart};
}
