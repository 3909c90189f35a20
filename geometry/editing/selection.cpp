/*
 * Measures, counts, selects and reorders the paths of an outline, hands paths to the drawing
 * device, and reads single values out of PostScript arrays. Geometry is gathered by walkers:
 * initPathWalker prepares one, its callbacks and starting box are set next, and iterateSegments
 * then drives it through the path. Selections and extreme nodes are gathered by callbacks that
 * forEachNode or forEachPath calls with a void pointer to the running result. correctDirections
 * builds on both: it takes the nesting from the path engine and the centres from pathBounds, and
 * only then reverses and reorders the members.
 */
#include "geometry/editing/selection.h"

#include <cstdlib>
#include <optional>
#include <vector>

#include "geometry/paths/device.h"
#include "geometry/paths/engine.h"
#include "geometry/math/fixedrect.h"
#include "geometry/paths/pathwalk.h"
#include "runtime/containers/list.h"
#include "geometry/math/wrapping.h"
#include "runtime/core/services.h"
#include "geometry/selectors.h"

namespace {


void swapMembers(ObjRef list, int32_t i, int32_t j) {
    if (isKindOf(list, cls::MListExt)) send(sel::MListExt::SwapObjects, list, i, j);
    else send(sel::Array::SwapElements, list, i, j);
}

// An outline's own member list; a reference's members belong to the character it draws.
ObjRef ownMemberList(ObjRef outline) {
    // The null answer counts as zero members in listMemberCount, so the loops over a reference's
    // members simply do not run.
    return isKindOf(outline, cls::CompPath) ? compositeMembers(outline) : kNullObject;
}

// The comparisons are strict, so the box of a single point (xmin equal to xmax) is not empty; only
// an inverted box is.
bool isEmptyRect(const FixedRect& r) { return r.xmax < r.xmin || r.ymax < r.ymin; }

// Stops at 65535 instead of wrapping to 0, because countSelectedPaths takes a count of 0 to mean
// that nothing was selected.
void countUp(uint16_t& count) {
    if (count < 0xFFFF) ++count;
}

// ---- Bounds walk ----

struct BoundsWalker : PathWalker {
    // Has to be emptyFixedRect before the walk, since the first move recognises a fresh box by its
    // being empty.
    FixedRect box;
};

// The cast holds only because pathBounds installs these callbacks on a BoundsWalker; on another
// walker they would write past its base part.
BoundsWalker& boundsOf(PathWalker* w) { return *static_cast<BoundsWalker*>(w); }

void boundsMoveTo(Fixed x, Fixed y, PathWalker* w) {
    FixedRect& box = boundsOf(w).box;
    // The first move replaces the empty box, later ones extend it. A contour of one lone move
    // therefore still counts, as a box of zero size.
    if (isEmptyRect(box)) box = {x, y, x, y};
    else extendRectToPoint(box, x, y);
    w->current = {x, y};
}

void boundsLineTo(Fixed x, Fixed y, PathWalker* w) {
    extendRectToPoint(boundsOf(w).box, x, y);
    w->current = {x, y};
}

void boundsCurveTo(Fixed c1x, Fixed c1y, Fixed c2x, Fixed c2y, Fixed x, Fixed y, PathWalker* w) {
    // A curve callback receives no start point, so it takes it from current. That is why each
    // callback here must leave current at its end point.
    const CubicSegment segment{{w->current, {c1x, c1y}, {c2x, c2y}, {x, y}}};
    FixedRect extent;
    cubicBounds(segment, extent, nullptr);
    FixedRect& box = boundsOf(w).box;
    unionRects(box, extent, box);
    w->current = {x, y};
}

// Closes the sub-contour with a line back to its start when it ends elsewhere.
void closeSubpathWithLine(PathWalker* w) {
    if (w->current.x != w->start.x || w->current.y != w->start.y) walkerLine(*w, w->start.x, w->start.y);
}

// ---- Device walk ----

struct DeviceWalker : PathWalker {
    DrawOps* ops;
};

DeviceWalker& deviceOf(PathWalker* w) { return *static_cast<DeviceWalker*>(w); }

void deviceMoveTo(Fixed x, Fixed y, PathWalker* w) {
    deviceOf(w).ops->moveto(x, y);
    w->current = {x, y};
}
void deviceLineTo(Fixed x, Fixed y, PathWalker* w) {
    deviceOf(w).ops->lineto(x, y);
    w->current = {x, y};
}
void deviceCurveTo(Fixed c1x, Fixed c1y, Fixed c2x, Fixed c2y, Fixed x, Fixed y, PathWalker* w) {
    deviceOf(w).ops->curveto(c1x, c1y, c2x, c2y, x, y);
    w->current = {x, y};
}
void deviceClosePath(PathWalker* w) { deviceOf(w).ops->closepath(); }

// The walker feeds the program's drawing-operations table, filled afresh before each use.
void initDeviceWalker(ObjRef path, DeviceWalker& w, const TransformRecord* matrix) {
    // The walker points at the shared table and holds no copy, so two device walkers always draw
    // through the same operations.
    GraphicsDeviceSeam& device = graphicsDevice();
    device.initDrawOps(*device.drawOps);
    w.ops = device.drawOps;
    initPathWalker(path, w, matrix);
    w.move = &deviceMoveTo;
    w.line = &deviceLineTo;
    w.curve = &deviceCurveTo;
    w.close = &deviceClosePath;
}

// ---- Bounds of every point ----
// What the device's path bounds give: every node and control point counts.

struct PointBoundsWalker : PathWalker {
    // Can be larger than the box from pathBounds. For the curve (0,0), (0,4), (4,4), (4,0) this
    // box reaches y = 4, while the curve itself peaks at y = 3, at t = 0.5.
    FixedRect box;
};

PointBoundsWalker& pointBoundsOf(PathWalker* w) { return *static_cast<PointBoundsWalker*>(w); }

// Serves as both move and line, since either one adds just its end point.
void pointBoundsTo(Fixed x, Fixed y, PathWalker* w) {
    extendRectToPoint(pointBoundsOf(w).box, x, y);
    w->current = {x, y};
}
void pointBoundsCurveTo(Fixed c1x, Fixed c1y, Fixed c2x, Fixed c2y, Fixed x, Fixed y, PathWalker* w) {
    extendRectToPoint(pointBoundsOf(w).box, c1x, c1y);
    extendRectToPoint(pointBoundsOf(w).box, c2x, c2y);
    pointBoundsTo(x, y, w);
}
// Closing adds no point: the line back to the start joins two points that are already in the box.
void pointBoundsClose(PathWalker*) {}

// ---- Extreme node ----

struct ExtremeSearch {
    int32_t direction;
    bool found;
    int32_t index;
    FixedPoint best;
};

// Whether p beats best in the direction, with ties settled by the other axis: top prefers the
// right, left the top, bottom the left, right the bottom. With nodes at (0,5) and (3,5) the top is
// (3,5). Coincident nodes never beat each other, so the first one visited stays, as it does for an
// unknown direction.
bool lies(int32_t direction, FixedPoint p, FixedPoint best) {
    switch (direction) {
    case kExtremeTop: return p.y > best.y || (p.y == best.y && p.x > best.x);
    case kExtremeLeft: return p.x < best.x || (p.x == best.x && p.y > best.y);
    case kExtremeBottom: return p.y < best.y || (p.y == best.y && p.x < best.x);
    case kExtremeRight: return p.x > best.x || (p.x == best.x && p.y < best.y);
    default: return false;
    }
}

bool findExtremeNode(NodeVisit* visitData, void* data) {
    const NodeVisit& v = *visitData;
    ExtremeSearch& s = *static_cast<ExtremeSearch*>(data);
    const FixedPoint p{v.points[1].x, v.points[1].y};
    // The first node is taken without comparing, because best holds no real point until then.
    if (!s.found || lies(s.direction, p, s.best)) {
        s.found = true;
        s.index = v.index;
        s.best = p;
    }
    return false;
}

bool countReferenceMember(ObjRef, int32_t, void* count) {
    countUp(*static_cast<uint16_t*>(count));
    return false;
}

}  // namespace

// Accepts a null list, so callers can pass on ownMemberList's answer unchecked.
int32_t listMemberCount(ObjRef list) { return list == kNullObject ? 0 : send(sel::MList::ObjectCount, list); }

// ---- Counting and selection ----

bool tallySelectedNode(NodeVisit* visitData, void* data) {
    const NodeVisit& v = *visitData;
    SelectionTally& tally = *static_cast<SelectionTally*>(data);
    const PointRecord& node = v.points[1];
    if (!(node.flags & kPointSelected)) return false;
    countUp(tally.count);
    // Index and flags are overwritten at each selected node, so they end up describing the last
    // one visited, while count and bounds cover them all.
    tally.index = static_cast<uint16_t>(v.index);
    if (tally.bounds) extendRectToPoint(*tally.bounds, node.x, node.y);
    tally.flags = node.flags;
    return false;
}

uint16_t countSelectedPoints(ObjRef path, FixedRect* bounds) {
    SelectionTally tally{0, 0, bounds, 0};
    if (bounds) *bounds = emptyFixedRect;
    if (path != kNullObject && hasNodes(path)) forEachNode(path, &tallySelectedNode, &tally);
    return tally.count;
}

// Resets only the count and, if asked for, the bounds. When no node is selected, the caller's
// index and flags stay as they were.
uint16_t countPathSelection(ObjRef path, SelectionTally* tally) {
    SelectionTally local{0, 0, nullptr, 0};
    SelectionTally& t = tally ? *tally : local;
    t.count = 0;
    if (t.bounds) *t.bounds = emptyFixedRect;
    if (path != kNullObject && hasNodes(path)) forEachNode(path, &tallySelectedNode, &t);
    return t.count;
}

// Visits the CharCompPath members from last to first and answers true as soon as a callback does.
// Going backwards lets a callback remove the member it was given without shifting the ones still
// to come.
bool forEachPath(ObjRef outline, PathMemberFn callback, void* data) {
    const ObjRef list = ownMemberList(outline);
    for (int32_t i = listMemberCount(list) - 1; i >= 0; --i) {
        if (i >= listMemberCount(list)) continue;  // the callback shortened the list
        const ObjRef member = objectAt(list, i);
        if (isKindOf(member, cls::CharCompPath) && callback(member, i, data)) return true;
    }
    return false;
}

bool tallySelectedReference(ObjRef reference, int32_t index, void* data) {
    SelectionTally& tally = *static_cast<SelectionTally*>(data);
    const uint32_t selection = send(sel::GenericPath::PathSelection, reference);
    // Only the lowest bit decides whether the reference counts as selected; the tally then keeps
    // the whole answer in its flags.
    if (!(selection & 1)) return false;
    countUp(tally.count);
    tally.flags = selection;
    if (tally.bounds) {
        // Starts out empty so that a reference reporting no extent can be recognised and kept out
        // of the union.
        FixedRect placed = emptyFixedRect;
        send(sel::CharCompPath::ReferencedInfo, reference, nullptr, &placed);
        if (!isEmptyRect(placed)) unionRects(*tally.bounds, placed, *tally.bounds);
    }
    tally.index = static_cast<uint16_t>(index);
    return false;
}

// Because forEachPath runs backwards, index receives the lowest selected member: with members 2
// and 5 selected it is 2. With none selected, index is not written.
uint16_t countSelectedPaths(ObjRef outline, FixedRect* bounds, int32_t* index) {
    SelectionTally tally{0, 0, bounds, 0};
    if (bounds) *bounds = emptyFixedRect;
    forEachPath(outline, &tallySelectedReference, &tally);
    if (index && tally.count != 0) *index = tally.index;
    return tally.count;
}

uint16_t countCompositeRefs(ObjRef outline) {
    uint16_t count = 0;
    forEachPath(outline, &countReferenceMember, &count);
    return count;
}

bool setNodeSelection(NodeVisit* visitData, void* select) {
    NodeVisit& v = *visitData;
    const bool on = *static_cast<const bool*>(select);
    const uint16_t flags = on ? (v.points[1].flags | kPointSelected) : (v.points[1].flags & ~kPointSelected);
    // Setting a node to the state it already has leaves changed alone, so only real differences
    // are reported. The node's other flags survive either way.
    if (flags != v.points[1].flags) {
        v.points[1].flags = flags;
        v.changed = 1;
    }
    return false;
}

// ---- Shape queries and walks ----

int32_t findExtremePoint(ObjRef path, int32_t direction) {
    // The index starts at 0, so a path without nodes answers 0 too, the same as when node 0 is the
    // extreme one.
    ExtremeSearch search{direction, false, 0, {0, 0}};
    if (path != kNullObject && hasNodes(path)) forEachNode(path, &findExtremeNode, &search);
    return search.index;
}

// Reverses the contours the engine says must turn, then sorts the members by nesting depth and
// position. Answers whether a member was reversed or moved. A reference, or a composite without
// members, answers false at once.
bool correctDirections(ObjRef outline) {
    const ObjRef list = ownMemberList(outline);
    const int32_t n = listMemberCount(list);
    if (n == 0) return false;
    // Everything that can stop the run (the engine's allocations and cancel polls, the progress
    // polls) comes first; the outline changes only once nothing can fail any more.
    std::vector<uint16_t> depth(static_cast<size_t>(n), 1);
    std::vector<char> turn(static_cast<size_t>(n), 0);

    // Every contour with a segment goes into one path set, so the nesting is worked out once.
    PathEngine* engine = pathEngine();
    // The engine's run starts with the first set and ends once the nesting is read.
    std::optional<PathEngineRun> run;
    PathSet* set = nullptr;
    std::vector<char> loaded(static_cast<size_t>(n), 0);
    // The initial 1 matters when there is no engine: each loaded path then passes the test for
    // contours left and gets depth 1, unturned.
    std::vector<int32_t> left(static_cast<size_t>(n), 1);  // contours each path left in the set
    int32_t loadedCount = 0;
    for (int32_t i = 0; i < n; ++i) {
        const ObjRef member = objectAt(list, i);
        // References and paths without a segment enclose nothing, so they stay out of the set.
        if (isKindOf(member, cls::GenericCompPath) || !hasNodes(member) || nodeCount(member) < 2) continue;
        loaded[static_cast<size_t>(i)] = 1;
        ++loadedCount;
        if (engine == nullptr) continue;
        // Made at the first usable path, so an outline with nothing to nest never starts an engine
        // run.
        if (set == nullptr) {
            run.emplace(engine, 1);
            set = engine->newPathSet();
        }
        left[static_cast<size_t>(i)] = engine->feedPathToPathSet(set, member);
    }
    if (loadedCount > 0) {
        // The tree has to exist before any nesting is read below.
        if (engine) engine->buildContourNestingTree(set);
        // Position in the set of the current path's first contour. If three paths left 2, 0 and 1
        // contours, the first reads contour 0, the second is skipped and gets depth 32767, and the
        // third reads contour 2.
        int32_t k = 0;
        for (int32_t i = 0; i < n; ++i) {
            const ObjRef member = objectAt(list, i);
            const size_t at = static_cast<size_t>(i);
            if (loaded[at] && left[at] > 0) {
                // A path that left several contours answers by its first one.
                uint16_t d = 1;
                turn[at] = engine != nullptr && engine->getContourNesting(set, k, d);
                depth[at] = d;
                k += left[at];
            } else if (isKindOf(member, cls::GenericCompPath)) {
                depth[at] = 1;
            } else {
                // Not loaded, or nothing of it was left in the set: after every nested contour.
                depth[at] = 32767;
            }
        }
        run.reset();
    }
    // A contour's bounds do not depend on its direction.
    std::vector<FixedPoint> centre(static_cast<size_t>(n));
    // Centres serve only the sorting, so a single member goes without; it can still be reversed.
    if (n >= 2) {
        for (int32_t i = 0; i < n; ++i) {
            FixedRect box;
            pathBounds(objectAt(list, i), box);
            rectCenter(box, centre[static_cast<size_t>(i)]);
            frameworkServices().pollProgress();
        }
    }

    bool changed = false;
    // Must come before the sorting: turn is indexed by the original member order and is not
    // swapped along with depth and centre.
    for (int32_t i = 0; i < n; ++i) {
        if (!turn[static_cast<size_t>(i)]) continue;
        send(sel::GenericPath::ReverseDirection, objectAt(list, i));
        changed = true;
    }
    if (n < 2) return changed;

    // Outermost first.
    for (int32_t i = 0; i < n - 1; ++i) {
        // Exchange sort that keeps list, depth and centre in step. Depths 2, 1, 32767, 1 end as 1,
        // 1, 2, 32767. Members of equal depth may change places here; the next pass settles their
        // order.
        for (int32_t j = i + 1; j < n; ++j) {
            if (depth[static_cast<size_t>(j)] < depth[static_cast<size_t>(i)]) {
                std::swap(depth[static_cast<size_t>(i)], depth[static_cast<size_t>(j)]);
                std::swap(centre[static_cast<size_t>(i)], centre[static_cast<size_t>(j)]);
                swapMembers(list, i, j);
                changed = true;
            }
        }
    }

    // Within one depth: from the highest (or, side by side, the rightmost) centre down.
    for (int32_t i = 0; i < n - 1; ++i) {
        // Stops at the first other depth, which works because the pass above made equal depths
        // adjacent. Depths need no swapping here since both are the same.
        for (int32_t j = i + 1; j < n && depth[static_cast<size_t>(j)] == depth[static_cast<size_t>(i)]; ++j) {
            const FixedPoint ci = centre[static_cast<size_t>(i)], cj = centre[static_cast<size_t>(j)];
            // Taken in 64 bits, as two 32-bit coordinates can lie further apart than 32 bits can
            // hold.
            const int64_t dx = std::llabs(wideOf(cj.x) - wideOf(ci.x));
            const int64_t dy = std::llabs(wideOf(cj.y) - wideOf(ci.y));

            // The axis with the larger gap decides, y when both are equal. Centres (0,0) and
            // (10,4) differ more in x, so the one at x = 10 comes first; (0,0) and (3,8) are
            // compared by y.
            const bool xFirst = dy < dx;
            const Fixed j1 = xFirst ? cj.x : cj.y, i1 = xFirst ? ci.x : ci.y;
            const Fixed j2 = xFirst ? cj.y : cj.x, i2 = xFirst ? ci.y : ci.x;
            if (j1 > i1 || (j1 == i1 && j2 > i2)) {
                swapMembers(list, i, j);
                std::swap(centre[static_cast<size_t>(i)], centre[static_cast<size_t>(j)]);
                changed = true;
            }
        }
    }
    return changed;
}

// Bounds of the curves themselves, each open contour being closed by a line. A null path gives
// emptyFixedRect, so out is always written.
void pathBounds(ObjRef path, FixedRect& out) {
    BoundsWalker w;
    initPathWalker(path, w, nullptr);
    w.move = &boundsMoveTo;
    w.line = &boundsLineTo;
    w.curve = &boundsCurveTo;
    w.close = &closeSubpathWithLine;
    w.box = emptyFixedRect;
    if (path != kNullObject) iterateSegments(path, w);
    out = w.box;
}

void pathBoundsThroughDrawOps(ObjRef path, FixedRect& out) {
    DeviceWalker w;
    initDeviceWalker(path, w, nullptr);
    // Has to stay alive until the bounds are read: the path measured below belongs to the saved
    // state.
    SavedDeviceState state(w.ops->gsave, w.ops->grestore);
    if (!state.saved()) {
        // No state could be saved: building the path would replace the caller's. The same
        // bounds come from the points themselves.
        PointBoundsWalker p;
        initPathWalker(path, p, nullptr);
        p.move = p.line = &pointBoundsTo;
        p.curve = &pointBoundsCurveTo;
        p.close = &pointBoundsClose;
        p.box = emptyFixedRect;
        if (path != kNullObject) iterateSegments(path, p);
        out = p.box;
        return;
    }
    // The saved state's own path: the device's current path comes back with the state.
    w.ops->newpath();
    if (path != kNullObject) iterateSegments(path, w);
    graphicsDevice().gsPathBounds(out);
}

// Unlike pathBoundsThroughDrawOps this neither saves the state nor starts a new path, so the
// segments join whatever path the device currently holds. The matrix may be null.
void appendPathToDevice(ObjRef path, const TransformRecord* matrix) {
    DeviceWalker w;
    initDeviceWalker(path, w, matrix);
    if (path != kNullObject) iterateSegments(path, w);
}

// Tells whether the object answers NodeCount, not whether that count is above zero;
// correctDirections checks the count separately.
bool hasNodes(ObjRef path) {
    return path != kNullObject && implementsSelector(path, cls::GenericPath, sel::GenericPath::NodeCount.value);
}

// ---- Elements of PostScript arrays ----

namespace {

// The element at index, or null beyond the last index.
ObjRef arrayElement(ObjRef array, int32_t index) {
    if (index > send(sel::Atom::LastIndex, array)) return kNullObject;
    return ObjRef{send(sel::Atom::GetAt, array, index)};
}

}  // namespace

int32_t getPSArrayInteger(ObjRef array, int32_t index) {
    const ObjRef element = arrayElement(array, index);
    // An element without an integer value answers 0, which the caller cannot tell from a stored 0.
    if (!implementsSelector(element, cls::Atom, sel::Atom::IntegerValue.value)) return 0;
    return send(sel::Atom::IntegerValue, element);
}

Fixed getPSArrayFixed(ObjRef array, int32_t index) {
    const ObjRef element = arrayElement(array, index);
    // Stricter than the integer reader: the element must be a number object, and anything else
    // answers 0.
    if (!isKindOf(element, cls::XNumber)) return 0;
    return send(sel::XNumber::FixedValue, element);
}

void readArrayElementValue(ObjRef array, int32_t index, char* buffer, int32_t capacity) {
    if (buffer == nullptr || capacity <= 0) return;
    // Terminated before anything can fail, so an element without a string form leaves an empty
    // string and not the buffer's old content.
    buffer[0] = 0;
    ObjRef element = arrayElement(array, index);
    // A literal wraps a name; a stored chain of wrappers is unwrapped a bounded number of times.
    for (int level = 0; level < 16 && implementsSelector(element, cls::XLiteral, sel::XLiteral::GetName.value); ++level)
        element = send(sel::XLiteral::GetName, element);
    if (implementsSelector(element, cls::Atom, sel::Atom::GetCString.value))
        send(sel::Atom::GetCString, element, buffer, capacity);
}
