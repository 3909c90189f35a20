// CubicPath and QuadPath: the contour classes.
//
// A CubicPath holds three records a node: node k at 3k, its outgoing control at 3k+1, its
// incoming control at 3k-1, and node 0's incoming control last. The canonical form has 3N records
// (open or closed; an open contour's last outgoing and first incoming controls belong to no
// segment); appends build the building form of 3N-2 records (no trailing pair), which node
// operations see as one node fewer until GenericPath::Normalize pads it. A QuadPath is node 0
// followed by (control, node) pairs and is only walked.
#include <algorithm>
#include <cstring>
#include <vector>

#include "geometry/math/bezier.h"
#include "geometry/paths/comppath.h"
#include "geometry/paths/pathbase.h"
#include "geometry/paths/pathwalk.h"
#include "geometry/selectors.h"

namespace {

int32_t recordCount(ObjRef self) { return storedPointCount(self); }
int32_t cubicNodeCount(ObjRef self) { return recordCount(self) / 3; }
bool closedPath(ObjRef self) { return (pathFlags(self) & kPathClosed) != 0; }

// Raises 1000 (the index as value) for a node the path does not have.
bool checkNode(ObjRef self, int32_t node) { return checkPointIndex(self, node, cubicNodeCount(self)); }

// A record written as PointList::SetPoint writes it: a moved point drops the cached direction.
void storeRecord(ObjRef self, int32_t index, const PointRecord& record) {
    if (!samePosition(readPointRecord(self, index), record)) clearCachedDirection(self);
    writePointRecord(self, index, record);
}

void readNode(ObjRef self, int32_t k, PointRecord* out) {
    int32_t n = recordCount(self);
    out[0] = readPointRecord(self, k == 0 ? n - 1 : 3 * k - 1);
    out[1] = readPointRecord(self, 3 * k);
    out[2] = readPointRecord(self, 3 * k + 1);
}

// Node kind 3; a control lying on its node becomes kind 2, any other kind 4.
void writeNode(ObjRef self, int32_t k, const PointRecord* points) {
    PointRecord in = points[0], node = points[1], out = points[2];
    node.kind = kPointNode;
    in.kind = samePosition(in, node) ? kPointStraight : kPointCubic;
    out.kind = samePosition(out, node) ? kPointStraight : kPointCubic;
    int32_t n = recordCount(self);
    storeRecord(self, 3 * k, node);
    storeRecord(self, 3 * k + 1, out);
    storeRecord(self, k == 0 ? n - 1 : 3 * k - 1, in);
}

void setClosed(ObjRef self, bool closed) { send(sel::GenericPath::SetClosed, self, closed); }

// Brings a building-form contour to canonical form: a trailing outgoing control on the last node
// and node 0's incoming control on node 0 (a straight closing segment).
void padToCanonical(ObjRef self) {
    int32_t n = recordCount(self);
    if (n % 3 == 1) {
        PointRecord last = readPointRecord(self, n - 1);
        PointRecord first = readPointRecord(self, 0);
        if (!growPointRecords(self, 2)) return;
        last.kind = kPointStraight;
        writePointRecord(self, n, last);
        writePointRecord(self, n + 1, makePoint(first.x, first.y, kPointStraight));
    } else if (n % 3 == 2) {
        PointRecord last = readPointRecord(self, n - 1);
        PointRecord first = readPointRecord(self, 0);
        if (!growPointRecords(self, 1)) return;
        writePointRecord(self, n, makePoint(first.x, first.y, last.kind));
    }
}

// ---- Appending ----

// Lines, curves and quadratics continue from the last node: an empty path has none to start
// from, and the append is refused with 1000.
bool checkHasStart(ObjRef self) {
    if (recordCount(self) > 0) return true;
    raiseError(kErrRange, -1);
    return false;
}

void appendThree(ObjRef self, const PointRecord& a, const PointRecord& b, const PointRecord& c) {
    int32_t n = recordCount(self);
    if (!growPointRecords(self, 3)) return;
    writePointRecord(self, n, a);
    writePointRecord(self, n + 1, b);
    writePointRecord(self, n + 2, c);
}

void cubicAddCornerPoint(SelectorValue, ObjRef self, Fixed x, Fixed y) {
    int32_t n = recordCount(self);
    if (n == 0) {
        if (growPointRecords(self, 1)) writePointRecord(self, 0, makePoint(x, y, kPointNode));
        return;
    }
    PointRecord from = readPointRecord(self, n - 1);
    from.kind = kPointJump;
    appendThree(self, from, makePoint(x, y, kPointJump), makePoint(x, y, kPointNode));
}

void cubicAddLineTo(SelectorValue, ObjRef self, Fixed x, Fixed y) {
    if (!checkHasStart(self)) return;
    PointRecord from = readPointRecord(self, recordCount(self) - 1);
    from.kind = kPointStraight;
    appendThree(self, from, makePoint(x, y, kPointStraight), makePoint(x, y, kPointNode));
}

void cubicAddCurveTo(SelectorValue, ObjRef self, Fixed c1x, Fixed c1y, Fixed c2x, Fixed c2y, Fixed x, Fixed y) {
    if (!checkHasStart(self)) return;
    appendThree(self, makePoint(c1x, c1y, kPointCubic), makePoint(c2x, c2y, kPointCubic), makePoint(x, y, kPointNode));
}

void cubicAddQuadraticTo(SelectorValue, ObjRef self, Fixed cx, Fixed cy, Fixed x, Fixed y) {
    if (!checkHasStart(self)) return;
    PointRecord from = readPointRecord(self, recordCount(self) - 1);
    FixedPoint c1, c2;
    raiseQuadratic(from.x, from.y, cx, cy, x, y, c1, c2);
    appendThree(self, makePoint(c1.x, c1.y, kPointCubic), makePoint(c2.x, c2.y, kPointCubic), makePoint(x, y, kPointNode));
}

// A whole node at index: three copies of the record.
int32_t cubicInsertPoint(SelectorValue, ObjRef self, int32_t index, const PointRecord* record) {
    const PointRecord& r = *record;
    int32_t n = recordCount(self);
    send(sel::PointArray::InsertPoints, self, 3, index);
    if (recordCount(self) != n + 3) return 0;
    for (int32_t i = 0; i < 3; ++i) storeRecord(self, index + i, r);
    return 0;
}

bool cubicHasClosingDuplicate(SelectorValue, ObjRef self) {
    int32_t n = recordCount(self);
    return closedPath(self) && n >= 4 && n % 3 == 1 && samePosition(readPointRecord(self, n - 1), readPointRecord(self, 0));
}

// ---- Walking ----

// The records as they are when a walk starts, copied out of the object (whose data moves when a
// callback allocates).
class RecordSnapshot {
public:
    explicit RecordSnapshot(ObjRef path) : fCount(recordCount(path)) {
        if (fCount > kLocal) fHeap.resize(static_cast<size_t>(fCount));
        std::memcpy(data(), derefObject(path) + kPointArrayBaseSize, static_cast<size_t>(fCount) * sizeof(PointRecord));
    }
    int32_t count() const { return fCount; }
    const PointRecord& operator[](int32_t i) const { return data()[i]; }

private:
    static constexpr int32_t kLocal = 96;
    PointRecord* data() { return fCount > kLocal ? fHeap.data() : fLocal; }
    const PointRecord* data() const { return fCount > kLocal ? fHeap.data() : fLocal; }
    int32_t fCount;
    PointRecord fLocal[kLocal];
    std::vector<PointRecord> fHeap;
};

// One contour through a walker: the move to its first node, each segment by the kind of its
// controls (c1 and c2; a quadratic's single control is c2), and the closing. The points pass
// through the walker's transform.
class ContourEmitter {
public:
    explicit ContourEmitter(PathWalker& walker) : fWalker(walker), fIdentity(isIdentityTransform(walker.transform)) {}

    FixedPoint map(const PointRecord& r) const {
        return fIdentity ? FixedPoint{r.x, r.y} : mapWalkerPoint(fWalker, r.x, r.y);
    }
    FixedPoint start() const { return fWalker.start; }

    void begin(const PointRecord& first) {
        fEnd = map(first);
        fWalker.start = fEnd;
        walkerMove(fWalker, fEnd.x, fEnd.y);
    }

    void segment(uint8_t kind, const PointRecord& c1, const PointRecord& c2, FixedPoint to) {
        PathWalker& w = fWalker;
        w.current = fEnd;
        switch (kind) {
        case kPointJump:
            walkerMove(w, to.x, to.y);
            w.start = w.current;
            break;
        case kPointStraight:
            walkerLine(w, to.x, to.y);
            break;
        case kPointCubic: {
            FixedPoint p1 = map(c1), p2 = map(c2);
            walkerCurve(w, p1.x, p1.y, p2.x, p2.y, to.x, to.y);
            break;
        }
        case kPointQuadratic: {
            FixedPoint c = map(c2);
            walkerQuadratic(w, c.x, c.y, to.x, to.y);
            break;
        }
        default:
            break;
        }
        fEnd = to;
    }

    void finish(bool closed) {
        fWalker.current = fEnd;
        if (closed) walkerClose(fWalker);
    }

private:
    PathWalker& fWalker;
    bool fIdentity;
    FixedPoint fEnd{0, 0};
};

void cubicIterateSegments(SelectorValue, ObjRef self, PathWalker* walkerData) {
    PathWalker& w = *walkerData;
    int32_t n = recordCount(self);
    if (n <= 2) return;
    uint32_t flags = pathFlags(self);
    w.pathFlags = flags;
    w.pathSelection = readField<uint32_t>(self, kPathSelectionOffset);
    RecordSnapshot records(self);
    ContourEmitter contour(w);
    contour.begin(records[0]);
    bool closed = (flags & kPathClosed) != 0;
    int32_t taken = closed ? n - 2 : n - 3;
    for (int32_t k = 0; k < taken; k += 3) {
        const PointRecord& c1 = records[k + 1];
        const PointRecord& c2 = records[k + 2];
        uint8_t kind = std::max(c1.kind, c2.kind);
        bool closing = closed && taken - k == 1;
        if (closing && kind == kPointStraight) break;
        contour.segment(kind, c1, c2, closing ? contour.start() : contour.map(records[k + 3]));
    }
    contour.finish(closed);
}

}  // namespace

// Each node owns its three records (the incoming control, the node, the outgoing control) alone,
// so the snapshot stays current for every node still to come, and a record is written only when
// it changes: what writeNode would write, without rewriting the controls a normalised contour
// already has right. No position changes, so the cached direction stays.
void classifyCubicNodes(ObjRef self) {
    const int32_t count = cubicNodeCount(self);
    if (count == 0) return;
    const bool closed = closedPath(self);
    const RecordSnapshot records(self);
    const int32_t n = records.count();
    for (int32_t k = 0; k < count; ++k) {
        const int32_t index[3] = {k == 0 ? n - 1 : 3 * k - 1, 3 * k, 3 * k + 1};
        PointRecord points[3] = {records[index[0]], records[index[1]], records[index[2]]};
        if (points[1].flags & (kPointSmooth | kPointTangent | kPointCorner)) continue;
        points[1].flags |= nodeClassBit(points, [&](int32_t delta, PointRecord& out) {
            int32_t j = k + delta;
            if (j < 0 || j >= count) {
                if (!closed) return false;
                j += j < 0 ? count : -count;
                if (j < 0 || j >= count) return false;
            }
            out = records[3 * j];
            return true;
        });
        points[1].kind = kPointNode;
        points[0].kind = samePosition(points[0], points[1]) ? kPointStraight : kPointCubic;
        points[2].kind = samePosition(points[2], points[1]) ? kPointStraight : kPointCubic;
        for (int i = 0; i < 3; ++i)
            if (std::memcmp(&points[i], &records[index[i]], sizeof(PointRecord)) != 0) writePointRecord(self, index[i], points[i]);
    }
}

namespace {

// ---- Normalising ----

bool normalizeSegment(SegmentVisit* visitData, void*) {
    SegmentVisit& v = *visitData;
    if (v.currentIndex < 0 || v.nextIndex < 0) return false;
    CubicSegment s{{{v.current[1].x, v.current[1].y},
                    {v.current[2].x, v.current[2].y},
                    {v.next[0].x, v.next[0].y},
                    {v.next[1].x, v.next[1].y}}};
    uint8_t controlKind = isStraightCubic(s) ? kPointStraight : kPointCubic;
    v.current[1].kind = kPointNode;
    v.current[2].kind = controlKind;
    v.next[0].kind = controlKind;
    v.current[1].spare = v.current[2].spare = v.next[0].spare = v.next[1].spare = 0;
    v.changedMask |= kChangedCurrent | kChangedNext;
    return false;
}

// What the segment walk with normalizeSegment leaves, done in one pass over the records of a
// canonical contour of two nodes or more: each node's kind, its controls' kinds by whether they
// lie on it (as writeNode sets them), and a zero spare byte on every record of a segment (all but
// the two outer controls of an open contour). False when the contour needs the walk.
bool normalizeRecords(ObjRef self) {
    const int32_t n = recordCount(self);
    const int32_t count = n / 3;
    if (n % 3 != 0 || count < 2) return false;
    const bool closed = closedPath(self);
    uint8_t* data = derefObject(self) + kPointArrayBaseSize;
    const auto load = [&](int32_t i) {
        PointRecord r;
        std::memcpy(&r, data + static_cast<size_t>(i) * sizeof r, sizeof r);
        return r;
    };
    const auto store = [&](int32_t i, const PointRecord& r) {
        std::memcpy(data + static_cast<size_t>(i) * sizeof r, &r, sizeof r);
    };
    for (int32_t k = 0; k < count; ++k) {
        const int32_t inIndex = k == 0 ? n - 1 : 3 * k - 1;
        PointRecord in = load(inIndex), node = load(3 * k), out = load(3 * k + 1);
        node.kind = kPointNode;
        in.kind = samePosition(in, node) ? kPointStraight : kPointCubic;
        out.kind = samePosition(out, node) ? kPointStraight : kPointCubic;
        node.spare = 0;
        if (closed || k > 0) in.spare = 0;
        if (closed || k < count - 1) out.spare = 0;
        store(3 * k, node);
        store(3 * k + 1, out);
        store(inIndex, in);
    }
    return true;
}

void cubicNormalize(SelectorValue, ObjRef self) {
    int32_t n = recordCount(self);
    if (n > 1 && send(sel::CubicPath::HasClosingDuplicate, self)) {
        send(sel::PointArray::RemovePoints, self, 1, n - 1);
    } else {
        padToCanonical(self);
    }
    if (!normalizeRecords(self)) forEachSegment(self, &normalizeSegment, nullptr);
}

// ---- Node operations ----

int32_t cubicNodeCountMethod(SelectorValue, ObjRef self) { return cubicNodeCount(self); }

void cubicGetNodePoints(SelectorValue, ObjRef self, int32_t node, PointRecord* out) {
    if (!checkNode(self, node)) return;
    readNode(self, node, out);
}

void cubicSetNodePoints(SelectorValue, ObjRef self, int32_t node, const PointRecord* points) {
    if (!checkNode(self, node)) return;
    writeNode(self, node, points);
}

// Removing node 0 keeps node 1's incoming control as the new node 0's; a contour left with one
// node is open.
void removeNode(ObjRef self, int32_t k) {
    int32_t n = recordCount(self);
    if (k == 0) {
        if (n < 4) {
            send(sel::PointArray::RemovePoints, self, n, 0);
        } else {
            writePointRecord(self, n - 1, readPointRecord(self, 2));
            send(sel::PointArray::RemovePoints, self, 3, 0);
        }
    } else {
        send(sel::PointArray::RemovePoints, self, 3, 3 * k - 1);
    }
    if (recordCount(self) <= 3) setClosed(self, false);
}

void cubicRemoveNode(SelectorValue, ObjRef self, int32_t node) {
    if (!checkNode(self, node)) return;
    removeNode(self, node);
}

// A building-form contour is padded first, so that the new node goes after the real last node
// and a one-record contour keeps its node.
int32_t cubicInsertNodeAt(SelectorValue, ObjRef self, int32_t k, bool before, const PointRecord* points) {
    if (k < 0) {
        raiseError(kErrRange, k);
        return 0;
    }
    padToCanonical(self);
    int32_t count = cubicNodeCount(self);
    int32_t position = k >= count ? count : (before ? k : k + 1);
    int32_t n = recordCount(self);
    if (position == 0) {
        PointRecord last{};
        if (n > 0) last = readPointRecord(self, n - 1);
        send(sel::PointArray::InsertPoints, self, 3, 0);
        if (recordCount(self) != n + 3) return 0;
        if (n > 0) writePointRecord(self, 2, last);
    } else {
        send(sel::PointArray::InsertPoints, self, 3, 3 * position - 1);
        if (recordCount(self) != n + 3) return 0;
    }
    writeNode(self, position, points);
    return position;
}

// j = k + delta wrapped once into the nodes when wrap, else -1 outside them.
int32_t neighbour(ObjRef self, int32_t k, int32_t delta, PointRecord* out, bool wrap) {
    int32_t count = cubicNodeCount(self);
    if (count == 0) return -1;
    int64_t j = int64_t{k} + delta;
    if (j < 0 || j >= count) {
        if (!wrap) return -1;
        j += j < 0 ? count : -count;
        if (j < 0 || j >= count) return -1;
    }
    if (out) readNode(self, static_cast<int32_t>(j), out);
    return static_cast<int32_t>(j);
}

int32_t cubicNeighbourNode(SelectorValue, ObjRef self, int32_t k, int32_t delta, PointRecord* out) {
    return neighbour(self, k, delta, out, closedPath(self));
}

int32_t cubicWrappedNode(SelectorValue, ObjRef self, int32_t k, int32_t delta, PointRecord* out) {
    return neighbour(self, k, delta, out, true);
}

bool cubicMakeNodeFirst(SelectorValue, ObjRef self, int32_t k, PointRecord* out) {
    if (k == 0 || cubicNodeCount(self) <= 1) return false;
    if (!checkNode(self, k)) return false;
    send(sel::PointList::SetFirstNode, self, 3 * k);
    if (out) readNode(self, 0, out);
    return true;
}

// Reverses the contour in place, keeping the record layout: a canonical closed contour keeps node
// 0 first, a canonical open one keeps its spare pair last, and a trailing partial node stays at
// the end.
void cubicReverseDirection(SelectorValue, ObjRef self) {
    int32_t n = recordCount(self);
    if (n > 2) {
        int32_t m = n - 1;
        int32_t r = m % 3;
        if (r == 2 && closedPath(self)) {
            pointArrayReverseRecords(self, 1, m);
        } else if (r == 2) {
            pointArrayReverseRecords(self, m - 1, m);
            pointArrayReverseRecords(self, 0, m - 2);
        } else {
            pointArrayReverseRecords(self, 0, m - r);
        }
    }
    toggleDirectionBit(self);
}

ObjRef cubicConvertToCubic(SelectorValue, ObjRef self) { return self; }

// ---- Node and segment walks ----

bool removeMarkedNodes(ObjRef self) {
    for (int32_t k = 0; k < cubicNodeCount(self);) {
        if (readPointRecord(self, 3 * k).flags == kPointMarkedForRemoval) removeNode(self, k);
        else ++k;
    }
    return true;
}

// Nodes marked for deletion are removed after the walk, also when a callback stopped it.
bool cubicForEachNode(SelectorValue, ObjRef self, NodeVisitFn callback, void* data) {
    int32_t count = cubicNodeCount(self);
    bool marked = false;
    bool stopped = false;
    for (int32_t index = 0, position = 0; index < count; ++index, ++position) {
        NodeVisit visit{};
        if (!checkNode(self, index)) break;
        readNode(self, index, visit.points);
        visit.path = self;
        visit.contour = self;
        visit.index = index;
        visit.position = position;
        bool stop = callback(&visit, data);
        index = visit.index;
        position = visit.position;
        if (visit.deleteNode) {
            visit.points[1].flags = kPointMarkedForRemoval;
            visit.changed = 1;
            marked = true;
        }
        if (visit.changed && checkNode(self, index)) writeNode(self, index, visit.points);
        if (stop) {
            stopped = true;
            break;
        }
    }
    if (marked) removeMarkedNodes(self);
    return stopped;
}

struct SegmentNeighbours {
    int32_t previous;
    int32_t next;
    int32_t afterNext;
};

SegmentNeighbours neighboursOf(int32_t current, int32_t count, bool closed) {
    SegmentNeighbours s;
    s.previous = current > 0 ? current - 1 : (closed ? count - 1 : -1);
    if (current + 1 < count) s.next = current + 1;
    else s.next = closed ? 0 : -1;
    if (s.next == -1) s.afterNext = -1;
    else if (s.next + 1 < count) s.afterNext = s.next + 1;
    else s.afterNext = closed ? (s.next + 1) % count : -1;
    return s;
}

// The segment walk shared by ForEachSegment and WalkSegmentsFrom, from node first.
bool walkSegments(ObjRef self, SegmentVisitFn callback, void* data, int32_t first) {
    int32_t count = cubicNodeCount(self);
    if (count == 0) return false;
    int32_t current = first;
    bool firstVisit = true;
    bool wrapped = false;
    for (;;) {
        if (current < 0 || current >= count) return false;
        bool closed = closedPath(self);
        SegmentNeighbours s = neighboursOf(current, count, closed);
        if (s.next == 0) wrapped = true;
        SegmentVisit v{};
        v.path = self;
        v.contour = self;
        if (s.previous >= 0) readNode(self, s.previous, v.previous);
        readNode(self, current, v.current);
        if (s.next >= 0) readNode(self, s.next, v.next);
        if (s.afterNext >= 0) readNode(self, s.afterNext, v.afterNext);
        v.currentIndex = v.currentIndexCopy = current;
        v.nextIndex = v.nextIndexCopy = s.next;
        v.first = firstVisit ? 1 : 0;
        v.wrapped = wrapped ? 1 : 0;
        v.hasPrevious = s.previous >= 0 ? 1 : 0;
        v.hasAfterNext = s.afterNext >= 0 ? 1 : 0;
        firstVisit = false;

        bool stop = callback(&v, data);
        // Write-backs go by the indices the visit was made with.
        auto writeBack = [&](uint16_t bit, int32_t node, const NodePoints& points) {
            if ((v.changedMask & bit) && node >= 0 && node < cubicNodeCount(self)) writeNode(self, node, points);
        };
        writeBack(kChangedPrevious, s.previous, v.previous);
        writeBack(kChangedCurrent, current, v.current);
        writeBack(kChangedNext, s.next, v.next);
        writeBack(kChangedAfterNext, s.afterNext, v.afterNext);
        bool deleted = false;
        if (v.deleteCurrent && current < cubicNodeCount(self)) {
            removeNode(self, current);
            deleted = true;
        }
        if (stop) return true;
        if (s.next <= 0) return false;  // the visit ended the contour (next 0 closed, -1 open)
        count = cubicNodeCount(self);
        if (!deleted) current = s.next;
    }
}

bool cubicForEachSegment(SelectorValue, ObjRef self, SegmentVisitFn callback, void* data) {
    return walkSegments(self, callback, data, 0);
}

bool cubicWalkSegmentsFrom(SelectorValue, ObjRef self, SegmentVisitFn callback, SegmentResume* resume) {
    int32_t first = 0;
    if (resume && resume->resume) {
        if (resume->path != self) return false;
        resume->resume = 0;
        first = resume->node;
    }
    return walkSegments(self, callback, resume, first);
}

// ---- QuadPath ----

void quadAddLineTo(SelectorValue, ObjRef self, Fixed x, Fixed y) {
    int32_t n = recordCount(self);
    if (!growPointRecords(self, 2)) return;
    writePointRecord(self, n, makePoint(x, y, kPointStraight));
    writePointRecord(self, n + 1, makePoint(x, y, kPointNode));
}

void quadAddCornerPoint(SelectorValue, ObjRef self, Fixed x, Fixed y) {
    int32_t n = recordCount(self);
    if (n == 0) {
        if (growPointRecords(self, 1)) writePointRecord(self, 0, makePoint(x, y, kPointNode));
        return;
    }
    if (!growPointRecords(self, 2)) return;
    writePointRecord(self, n, makePoint(x, y, kPointJump));
    writePointRecord(self, n + 1, makePoint(x, y, kPointNode));
}

void quadAddQuadraticTo(SelectorValue, ObjRef self, Fixed cx, Fixed cy, Fixed x, Fixed y) {
    int32_t n = recordCount(self);
    if (!growPointRecords(self, 2)) return;
    writePointRecord(self, n, makePoint(cx, cy, kPointQuadratic));
    writePointRecord(self, n + 1, makePoint(x, y, kPointNode));
}

int32_t quadInsertPoint(SelectorValue, ObjRef self, int32_t index, const PointRecord* record) {
    const PointRecord& r = *record;
    int32_t n = recordCount(self);
    send(sel::PointArray::InsertPoints, self, 2, index);
    if (recordCount(self) != n + 2) return 0;
    storeRecord(self, index, r);
    storeRecord(self, index + 1, r);
    return 0;
}

// An even count ends with the control of a closing segment, which stays last.
void quadReverseDirection(SelectorValue, ObjRef self) {
    int32_t n = recordCount(self);
    pointArrayReverseRecords(self, 0, n % 2 == 0 ? n - 2 : n - 1);
    toggleDirectionBit(self);
}

// The path stays locked for the walk. A trailing control (even count) of kind 5 is reported as a
// quadratic back to node 0 before the close.
void quadIterateSegments(SelectorValue, ObjRef self, PathWalker* walkerData) {
    PathWalker& w = *walkerData;
    ObjectLock lock(self);
    uint32_t flags = pathFlags(self);
    w.pathFlags = flags;
    w.pathSelection = send(sel::GenericPath::PathSelection, self);
    int32_t n = recordCount(self);
    if (n < 2) return;
    ContourEmitter contour(w);
    contour.begin(readPointRecord(self, 0));
    bool closed = (flags & kPathClosed) != 0;
    for (int32_t i = 1; i < n; i += 2) {
        PointRecord control = readPointRecord(self, i);
        bool trailing = i + 1 >= n;
        if (trailing && !(closed && control.kind == kPointQuadratic)) break;
        FixedPoint to = trailing ? contour.start() : contour.map(readPointRecord(self, i + 1));
        // Cubic controls do not belong in a quadratic contour: their segment draws nothing.
        contour.segment(control.kind == kPointCubic ? uint8_t{kPointNode} : control.kind, control, control, to);
    }
    contour.finish(closed);
}

}  // namespace

void registerClass_CubicPath(ClassBuilder& b) {
    b.method(sel::PointList::InsertPoint, &cubicInsertPoint)
        .method(sel::PointArray::AddLineTo, &cubicAddLineTo)
        .method(sel::PointArray::AddCornerPoint, &cubicAddCornerPoint)
        .method(sel::PointArray::AddQuadraticTo, &cubicAddQuadraticTo)
        .method(sel::GenericPath::Normalize, &cubicNormalize)
        .method(sel::GenericPath::NodeCount, &cubicNodeCountMethod)
        .method(sel::GenericPath::RemoveNode, &cubicRemoveNode)
        .method(sel::GenericPath::IterateSegments, &cubicIterateSegments)
        .method(sel::GenericPath::GetNodePoints, &cubicGetNodePoints)
        .method(sel::GenericPath::InsertNodeAt, &cubicInsertNodeAt)
        .method(sel::GenericPath::NeighbourNode, &cubicNeighbourNode)
        .method(sel::GenericPath::WrappedNode, &cubicWrappedNode)
        .method(sel::GenericPath::SetNodePoints, &cubicSetNodePoints)
        .method(sel::GenericPath::ForEachNode, &cubicForEachNode)
        .method(sel::GenericPath::ForEachSegment, &cubicForEachSegment)
        .method(sel::GenericPath::WalkSegmentsFrom, &cubicWalkSegmentsFrom)
        .method(sel::GenericPath::ReverseDirection, &cubicReverseDirection)
        .method(sel::GenericPath::ConvertToCubic, &cubicConvertToCubic)
        .method(sel::CubicPath::AddCurveTo, &cubicAddCurveTo)
        .method(sel::CubicPath::HasClosingDuplicate, &cubicHasClosingDuplicate)
        .method(sel::CubicPath::MakeNodeFirst, &cubicMakeNodeFirst);
}

void registerClass_QuadPath(ClassBuilder& b) {
    b.method(sel::PointList::InsertPoint, &quadInsertPoint)
        .method(sel::PointArray::AddLineTo, &quadAddLineTo)
        .method(sel::PointArray::AddCornerPoint, &quadAddCornerPoint)
        .method(sel::PointArray::AddQuadraticTo, &quadAddQuadraticTo)
        .method(sel::GenericPath::IterateSegments, &quadIterateSegments)
        .method(sel::GenericPath::ReverseDirection, &quadReverseDirection);
}
