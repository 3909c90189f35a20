// Hint lists: the five lists of a character's hint set hold fixed-size hint records.
//
// A list element is the flag word followed by the class's edges (16.16, internal units):
// StemHint {edge1, edge2}, SerifHint {stemEdge1, stemEdge2, serifEdge1, serifEdge2},
// DiagonalHint {p1.x, p1.y, p2.x, p2.y, p3.x, p3.y, p4.x, p4.y}. Records cross the list
// operations as a HintRecord, whose unused edges are ignored. HintVect holds plain directed
// segments {x1, y1, x2, y2} without a flag word (automatic hint finding).
//
// Lists keep their records in a meaningful order (the order they are written and instructed):
// GenericHint::AddHintOrdered places new records by the ordering bits of the hint settings word
// and drops a record that duplicates a present one; nothing else re-sorts a list.
#pragma once
#include "hinting/selectors.h"
#include "runtime/core/object.h"

#include <vector>

inline constexpr uint16_t kHintSelected = 0x0001;
inline constexpr uint16_t kHintEdgesX = 0x0002;
inline constexpr uint16_t kHintEdgesY = 0x0004;
inline constexpr uint16_t kHintConflict = 0x0008;
inline constexpr uint16_t kHintNoConflictTest = 0x0010;
inline constexpr uint16_t kHintGhost = 0x0020;
inline constexpr uint16_t kHintMarkA = 0x0040;
inline constexpr uint16_t kHintMarkB = 0x0080;
inline constexpr uint16_t kHintGhostZone = 0x0100;
// The flag word of the ghost hints automatic hinting adds at the zones.
inline constexpr uint16_t kGhostHintFlags = kHintEdgesY | kHintGhost | kHintGhostZone;

struct HintRecord {
    uint16_t flags = 0;
    Fixed e[8] = {};

    // Field by field: the padding after the flags is never written.
    bool operator==(const HintRecord&) const = default;
};

struct HintSegment {
    Fixed x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

// Number of edge values of the list's records (2, 4 or 8).
int32_t hintEdgeCount(ObjRef list);

inline void addHintOrdered(ObjRef list, ObjRef character, int32_t settings, const HintRecord& record) {
    send(sel::GenericHint::AddHintOrdered, list, character, settings, static_cast<const void*>(&record));
}
class FontClusters;
// addHintOrdered of each record in turn. For a StemHint list the list is read and written once
// and the character's width clusters are looked up once (or taken from clusters, its font's), so
// they must not change meanwhile (as while one glyph is read); any other list takes the records
// one by one.
void addStemsOrdered(ObjRef list, ObjRef character, int32_t settings, const HintRecord* records, int32_t count,
                     FontClusters* clusters = nullptr);
// The steps of addStemsOrdered for a StemHint list without writing it: stems ends as the list's
// records would (its present ones with the new ones among them).
void orderStemRecords(ObjRef list, ObjRef character, int32_t settings, const HintRecord* records, int32_t count,
                      FontClusters* clusters, std::vector<HintRecord>& stems);
// Writes the records over a StemHint list, from its first record on.
void writeStemRecords(ObjRef list, const std::vector<HintRecord>& stems);
// clearHintConflicts and markHintConflicts of a list holding these records, on the records.
void markStemConflicts(std::vector<HintRecord>& stems);
inline bool getHint(ObjRef list, int32_t index, HintRecord& out) {
    return send(sel::GenericHint::GetHint, list, index, static_cast<void*>(&out));
}
inline void setHint(ObjRef list, int32_t index, const HintRecord& record) {
    send(sel::GenericHint::SetHint, list, index, static_cast<const void*>(&record));
}
inline Fixed hintWidth(ObjRef list, int32_t index) { return send(sel::GenericHint::HintWidth, list, index); }
inline uint16_t hintFlags(ObjRef list, int32_t index) { return send(sel::GenericHint::HintFlags, list, index); }

// |a - b| computed in 64 bits and saturated to the 32-bit range.
Fixed saturatedDistance(Fixed a, Fixed b);

void clearHintConflicts(ObjRef list);
// Marks with kHintConflict every record that shares a point with an earlier unmarked record;
// records with kHintNoConflictTest neither mark nor get marked.
void markHintConflicts(ObjRef list);
// farFirst: the edge farther from the reference first; else the nearer first. Equal distances
// keep the order.
void orderEdgesByReference(Fixed* edge1, Fixed* edge2, Fixed reference, bool farFirst);
// (edge1, edge2) of the records without any skipMask bit, in order, at most maxCount pairs.
int32_t collectHintEdges(ObjRef list, int32_t maxCount, Fixed (*pairs)[2], uint16_t skipMask);
void reorderHintEdges(ObjRef list, Fixed reference, bool farFirst);

inline bool getVector(ObjRef list, int32_t index, HintSegment& out) {
    return send(sel::HintVect::GetVector, list, index, static_cast<void*>(&out));
}
inline void setVector(ObjRef list, int32_t index, const HintSegment& segment) {
    send(sel::HintVect::SetVector, list, index, static_cast<const void*>(&segment));
}
