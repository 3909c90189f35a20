// Path objects: the point record, the path flag word, and typed entry points to the slots of
// GenericPath, PointList and PointArray.
//
// Every outline contour is a PointArray subclass (CubicPath, QuadPath) whose elements are 12-byte
// point records; composites (CompPath, CharCompPath) hold other paths. The slots take the records
// by typed pointer (a node's three records as a PointRecord*); the inline helpers below take
// references.
//
// Data of a GenericPath: class word (0), Atom flag word (2), path flags u32 (4), selection u32
// (8). PointArray adds the stored record count i32 (12), always equal to the element count, and
// its elements are the records.
//
// Path flags: bit 29 closed; bit 31 the direction is cached, bit 30 (with bit 31) the cached
// direction is 0 rather than 1; bits 0-2 the start corner of a generated shape. The cache is
// dropped by SetClosed, by a point that moves, by every transform and by every change of the
// record count, and flipped by a reversal.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/core/object.h"
#include "geometry/selectors.h"

// ---- Point records ----

enum PointKind : uint8_t {
    kPointJump = 1,       // control of a jump: a new sub-contour starts at the segment's end
    kPointStraight = 2,   // control of a straight segment, lying on its node
    kPointNode = 3,       // on-curve node
    kPointCubic = 4,      // cubic control point
    kPointQuadratic = 5,  // the single control of a quadratic segment
};

// Editing flags of a point record (the flags word).
inline constexpr uint16_t kPointSelected = 0x0001;
inline constexpr uint16_t kPointSmooth = 0x0002;
inline constexpr uint16_t kPointTangent = 0x0004;
inline constexpr uint16_t kPointCorner = 0x0008;
inline constexpr uint16_t kPointProvisional = 0x0010;
inline constexpr uint16_t kPointAutomaticHandle = 0x0040;
// A node walk marks a node for removal with this whole flags word.
inline constexpr uint16_t kPointMarkedForRemoval = 0xFFFF;

struct PointRecord {
    Fixed x;
    Fixed y;
    uint16_t flags;
    uint8_t kind;
    uint8_t spare;
};
// A point array's elements: the class list's element format "ffSCC" reads and writes them in
// document files at these offsets.
static_assert(sizeof(PointRecord) == 12 && offsetof(PointRecord, y) == 4 && offsetof(PointRecord, flags) == 8 &&
              offsetof(PointRecord, kind) == 10);

inline bool samePosition(const PointRecord& a, const PointRecord& b) { return a.x == b.x && a.y == b.y; }
inline PointRecord makePoint(Fixed x, Fixed y, uint8_t kind) { return PointRecord{x, y, 0, kind, 0}; }

// Three records of one node: incoming control, node, outgoing control.
using NodePoints = PointRecord[3];

// ---- Path flags ----

inline constexpr uint32_t kPathClosed = 1u << 29;
inline constexpr uint32_t kPathDirectionZero = 1u << 30;
inline constexpr uint32_t kPathDirectionKnown = 1u << 31;
inline constexpr uint32_t kPathStartMask = 0x7;

inline constexpr uint32_t kPathFlagsOffset = 4;
inline constexpr uint32_t kPathSelectionOffset = 8;
inline constexpr uint32_t kPointCountOffset = 12;
inline constexpr int32_t kPointArrayBaseSize = 16;

inline uint32_t pathFlags(ObjRef path) { return readField<uint32_t>(path, kPathFlagsOffset); }
inline void setPathFlags(ObjRef path, uint32_t flags) { writeField<uint32_t>(path, kPathFlagsOffset, flags); }
inline void clearCachedDirection(ObjRef path) { setPathFlags(path, pathFlags(path) & ~kPathDirectionKnown); }

// ---- Node and segment walks ----

// Handed to a GenericPath::ForEachNode callback. The callback may rewrite the points and set
// changed (written back with GenericPath::SetNodePoints) or deleteNode (removed after the walk).
// The walk continues from the index found in the record. Walking a composite, path names the
// composite and index is composite-wide; position stays the member's own.
struct NodeVisit {
    NodePoints points;
    ObjRef path;
    ObjRef contour;
    int32_t index;
    int32_t position;
    uint8_t changed;
    uint8_t deleteNode;
};

// Handed to GenericPath::ForEachSegment and GenericPath::WalkSegmentsFrom callbacks: the segment
// from current to next (nextIndex -1 when current ends an open contour), with the nodes around
// it. changedMask: 1 previous, 2 current, 4 next, 8 after next, each written back when set.
struct SegmentVisit {
    ObjRef path;
    ObjRef contour;
    NodePoints previous;
    NodePoints current;
    NodePoints next;
    NodePoints afterNext;
    int32_t currentIndex;
    int32_t nextIndex;
    int32_t currentIndexCopy;
    int32_t nextIndexCopy;
    uint16_t changedMask;
    uint8_t first;
    uint8_t wrapped;
    uint8_t hasPrevious;
    uint8_t hasAfterNext;
    uint8_t deleteCurrent;
};

inline constexpr uint16_t kChangedPrevious = 1;
inline constexpr uint16_t kChangedCurrent = 2;
inline constexpr uint16_t kChangedNext = 4;
inline constexpr uint16_t kChangedAfterNext = 8;

// The head of a caller's record for a resumable segment walk: when resume is set, the walk of the
// contour named by path starts at node instead of node 0 (and other contours answer false).
struct SegmentResume {
    ObjRef path;
    int16_t node;
    uint8_t resume;
};

// Callbacks receive the visit record and the caller's data; true stops the walk.
using NodeVisitFn = bool (*)(NodeVisit* visit, void* data);
using SegmentVisitFn = bool (*)(SegmentVisit* visit, void* data);

// ---- Typed sends ----

inline void getNodePoints(ObjRef path, int32_t node, NodePoints& out) {
    send(sel::GenericPath::GetNodePoints, path, node, out);
}
inline void setNodePoints(ObjRef path, int32_t node, const NodePoints& points) {
    send(sel::GenericPath::SetNodePoints, path, node, points);
}
inline int32_t insertNodeAt(ObjRef path, int32_t node, bool before, const NodePoints& points) {
    return send(sel::GenericPath::InsertNodeAt, path, node, before, points);
}
inline int32_t neighbourNode(ObjRef path, int32_t node, int32_t delta, NodePoints* out) {
    return send(sel::GenericPath::NeighbourNode, path, node, delta, out ? *out : nullptr);
}
inline int32_t wrappedNode(ObjRef path, int32_t node, int32_t delta, NodePoints* out) {
    return send(sel::GenericPath::WrappedNode, path, node, delta, out ? *out : nullptr);
}
inline bool forEachNode(ObjRef path, NodeVisitFn callback, void* data) {
    return send(sel::GenericPath::ForEachNode, path, callback, data);
}
inline bool forEachSegment(ObjRef path, SegmentVisitFn callback, void* data) {
    return send(sel::GenericPath::ForEachSegment, path, callback, data);
}
inline bool walkSegmentsFrom(ObjRef path, SegmentVisitFn callback, SegmentResume* resume) {
    return send(sel::GenericPath::WalkSegmentsFrom, path, callback, resume);
}
inline int32_t nodeCount(ObjRef path) { return send(sel::GenericPath::NodeCount, path); }
inline int32_t pointCount(ObjRef path) { return send(sel::GenericPath::PointCount, path); }
inline bool isClosedPath(ObjRef path) { return send(sel::GenericPath::IsClosed, path); }
inline int32_t pathDirection(ObjRef path) { return send(sel::GenericPath::Direction, path); }
inline void getPoint(ObjRef path, int32_t index, PointRecord& out) {
    send(sel::PointList::GetPoint, path, index, &out);
}
inline void setPoint(ObjRef path, int32_t index, const PointRecord& record) {
    send(sel::PointList::SetPoint, path, index, &record);
}

// ---- Direct record access of a PointArray (no send; indices checked by the callers) ----

inline int32_t storedPointCount(ObjRef path) { return readField<int32_t>(path, kPointCountOffset); }
PointRecord readPointRecord(ObjRef path, int32_t index);
void writePointRecord(ObjRef path, int32_t index, const PointRecord& record);
// Raises 1000 with the index as value, and answers false, unless 0 <= index < count.
bool checkPointIndex(ObjRef path, int32_t index, int32_t count);

// Grows the records by count at the end (new records zero) and drops the cached direction;
// false when the storage could not grow.
bool growPointRecords(ObjRef path, int32_t count);
// Appends count records at the end in one growth; false (and nothing appended) when the storage
// could not grow.
bool appendPointRecords(ObjRef path, const PointRecord* records, int32_t count);

// Gives each node of a CubicPath without a class bit its class (nodeClassBit), as
// forEachNode with classifyNode does, from one copy of the records.
void classifyCubicNodes(ObjRef path);

// Shared by the contour classes.
void pointArrayReverseRecords(ObjRef path, int32_t first, int32_t last);
void toggleDirectionBit(ObjRef path);
