/*
 * Copies outlines into path sets and turns path sets back into path objects. Reading goes through
 * a walker whose callbacks add records, or node by node when the widths are wanted as tags.
 * Writing goes through a PathSetEmitter whose data pointer carries a BuildState or a PathWalker.
 * No build callback marks the end of a contour, so a new path is finished when the next one
 * begins, and the last one after the emission.
 */
#include "outlineops/engine/loading.h"

#include "geometry/paths/comppath.h"
#include "geometry/paths/pathwalk.h"

namespace {

struct FeedWalker : PathWalker {
    PathSet* set;
};

// The callbacks receive the base type; the cast relies on the walker being the FeedWalker made in
// feedPathToPathSet.
PathSet* setOf(PathWalker* w) { return static_cast<FeedWalker*>(w)->set; }

struct PointFeed {
    PathSet* set;
    ObjRef path;
    // The smallest width so far; 0 until one is found.
    Fixed minimum;
};

bool feedNode(NodeVisit* visitData, void* data) {
    NodeVisit& visit = *visitData;
    PointFeed& feed = *static_cast<PointFeed*>(data);
    const int32_t i = visit.position;
    const PointRecord* points = visit.points;
    // The node's width word is in eighths of a unit.
    const Fixed width = fixedFromRaw(int32_t{static_cast<int16_t>(points[2].flags)} * 8192);
    // Set before the record is added, so that the record takes this node's width. A width word of
    // 24 gives 24 * 8192 = 196608, or 3 units.
    setPathSetSegmentTag(feed.set, fixedRaw(width));
    // Widths 0, 4, 2 leave 0, then 4, then 2; a later 0 does not replace a positive width.
    if (feed.minimum == 0 || (width > 0 && width < feed.minimum)) feed.minimum = width;
    if (i == 0) {
        beginPathSetContour(feed.set, points[1].x, points[1].y);
    } else {
        NodePoints previous{};
        // The curve's first control is the outgoing one of the node before. A null contour means
        // that the path itself is the contour.
        getNodePoints(visit.contour != kNullObject ? visit.contour : feed.path, i - 1, previous);
        addPathSetCurve(feed.set, previous[2].x, previous[2].y, points[0].x, points[0].y, points[1].x, points[1].y);
    }
    return false;
}

struct BuildState {
    ObjRef list;
    // The path being filled, already appended to list; null until the first move.
    ObjRef current;
    bool select;
};

bool selectNode(NodeVisit* visitData, void*) {
    NodeVisit& v = *visitData;
    v.points[1].flags |= kPointSelected;
    v.changed = 1;
    return false;
}

// A finished new path: padded to the canonical form, and selected when asked.
void finishPath(ObjRef path, bool select) {
    if (path == kNullObject) return;
    send(sel::GenericPath::Normalize, path);
    if (select) forEachNode(path, &selectNode, nullptr);
}

BuildState& building(void* data) { return *static_cast<BuildState*>(data); }

void buildMove(Fixed x, Fixed y, void* data) {
    BuildState& b = building(data);
    finishPath(b.current, b.select);
    NewObject fresh(sendClass(sel::Object::New, cls::CubicPath));
    if (!fresh) return;
    send(sel::PointArray::AddCornerPoint, fresh.get(), x, y);
    send(sel::Atom::Append, b.list, fresh.get());
    b.current = fresh.take();
}

void buildLine(Fixed x, Fixed y, void* data) {
    if (ObjRef p = building(data).current) send(sel::PointArray::AddLineTo, p, x, y);
}

void buildCurve(Fixed c1x, Fixed c1y, Fixed c2x, Fixed c2y, Fixed x, Fixed y, void* data) {
    if (ObjRef p = building(data).current) send(sel::CubicPath::AddCurveTo, p, c1x, c1y, c2x, c2y, x, y);
}

void buildClose(void* data) {
    if (ObjRef p = building(data).current) send(sel::GenericPath::SetClosed, p, true);
}

void walkMove(Fixed x, Fixed y, void* data) { walkerMove(*static_cast<PathWalker*>(data), x, y); }
void walkLine(Fixed x, Fixed y, void* data) { walkerLine(*static_cast<PathWalker*>(data), x, y); }
void walkCurve(Fixed c1x, Fixed c1y, Fixed c2x, Fixed c2y, Fixed x, Fixed y, void* data) {
    walkerCurve(*static_cast<PathWalker*>(data), c1x, c1y, c2x, c2y, x, y);
}
void walkClose(void* data) { walkerClose(*static_cast<PathWalker*>(data)); }

}  // namespace

int32_t feedPathToPathSet(PathSet* set, ObjRef path) {
    if (!checkPathSet(set)) return 0;
    // A bare start contour left at the head by an earlier path would be taken over by this
    // path's first move and miscounted.
    dropBareHeadContour(set);
    // Counted after the drop, so the difference is what this path leaves: 3 before and 5 after
    // give 2.
    const int32_t before = set->contourCount;
    FeedWalker w{};
    initPathWalker(path, w, nullptr);
    w.set = set;
    // These callbacks keep the walker's current point, and on a move its start, up to date
    // themselves.
    w.move = [](Fixed x, Fixed y, PathWalker* pw) {
        beginPathSetContour(setOf(pw), x, y);
        pw->current = pw->start = {x, y};
    };
    w.line = [](Fixed x, Fixed y, PathWalker* pw) {
        addPathSetLine(setOf(pw), x, y);
        pw->current = {x, y};
    };
    w.curve = [](Fixed c1x, Fixed c1y, Fixed c2x, Fixed c2y, Fixed x, Fixed y, PathWalker* pw) {
        addPathSetCurve(setOf(pw), c1x, c1y, c2x, c2y, x, y);
        pw->current = {x, y};
    };
    w.close = [](PathWalker* pw) { closePathSetContour(setOf(pw)); };
    iterateSegments(path, w);
    dropBareHeadContour(set);
    return set->contourCount - before;
}

Fixed feedPointsToPathSet(PathSet* set, ObjRef path) {
    if (!checkPathSet(set)) return 0;
    PointFeed feed{set, path, 0};
    forEachNode(path, &feedNode, &feed);
    return feed.minimum;
}

void pathSetToPath(PathSet* set, ObjRef target, bool selectNew) {
    if (!checkPathSet(set)) return;
    // A composite is filled through its member list; another target is taken to be the list
    // itself.
    BuildState state{isKindOf(target, cls::GenericCompPath) ? compositeMembers(target) : target, kNullObject, selectNew};
    PathSetEmitter e{&buildMove, &buildLine, &buildCurve, &buildClose, nullptr, &state};
    emitPathSetContours(set, e);
    // No further move comes to finish the last path. For an empty set current is null and nothing
    // happens.
    finishPath(state.current, selectNew);
}

void walkPathSet(PathSet* set, PathWalker& walker) {
    PathSetEmitter e{&walkMove, &walkLine, &walkCurve, &walkClose, nullptr, &walker};
    emitPathSetContours(set, e);
}
