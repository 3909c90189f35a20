// The outline edits of the editor's commands. None changes an outline in place unless its name
// says so: each builds a changed copy that the caller owns (count 0) and hands to an undoable
// command, or releases.
//
// An outline is a CompPath of contours, groups (nested CompPath) and character references. A
// contour is selected through its nodes, a group or reference through bit 0 of its selection word.
#pragma once
#include <cstdint>

#include "geometry/editing/nodeedit.h"
#include "geometry/paths/engine.h"

// Modes of copyMemberByMode: all parts with every contour cut at its selected nodes, the
// unselected parts, the selected parts.
enum CopyMode : uint16_t { kCopyCutAtSelection = 0, kCopyUnselected = 1, kCopySelected = 2 };
struct CopyRequest {
    ObjRef target;  // the composite that receives the copies
    uint16_t mode;
};
// Member-walk callback (data: CopyRequest*): appends to the target the member's parts the mode
// asks for; contours are cut into open pieces.
int32_t copyMemberByMode(ObjRef member, void* request, ObjRef list, int32_t slot);

ObjRef copySelectedParts(ObjRef outline);
ObjRef copyOutlineForEdit(ObjRef outline, bool openContours);
ObjRef copyCompositePath(ObjRef outline);
// axis true: x := value; false: y := value (selected nodes with their handles).
ObjRef copyWithPointsAligned(ObjRef path, Fixed value, bool axis);
ObjRef copyWithHandlesRetracted(ObjRef path);
// A new outline with the closed contours merged, or null when there is no closed contour.
ObjRef removePathOverlap(ObjRef outline, FillRule rule, bool allContours);

// The point tools (hit receives the node to drag next).
ObjRef extendOpenContour(ObjRef outline, Fixed x, Fixed y, uint16_t options, bool reshapeEnd, HitRecord* hit);
ObjRef insertPointAtNearestSegment(ObjRef outline, Fixed x, Fixed y, uint16_t options, HitRecord* hit);
ObjRef startNewContourAt(ObjRef outline, Fixed x, Fixed y, uint16_t options, HitRecord* hit);

// In place.
void addPathToComposite(ObjRef composite, ObjRef path);
struct PointKindRequest {
    HitRecord* hit;
    uint16_t options;
};
// Node-walk callback (data: PointKindRequest*).
bool applyPointKind(NodeVisit* visit, void* request);
bool forEachPathNode(ObjRef path, uint16_t options, HitRecord* hit);
// 1, 0 or -1 (none, or more than one path selected).
int32_t getPathSelectionDirection(ObjRef path);
void setPathSelectionDirection(ObjRef path, int32_t direction);
// The defaults of the equivalences dialog's settings (2 bytes): its first field, the option
// that the dialog starts with, is set.
uint8_t* setDefaultEquivalenceSettings(uint8_t* settings);

// Master compatibility: characters is a list of one character per master (at most 16).
// Answers 0, 11506 (member counts differ), 11507 (a path differs in kind) or 11508 (a path
// differs in point count), with masterOut and pathOut (1-based) telling where. The check keeps
// per-master tables of kMaxMasters entries: more masters answer 11510 (masterOut 16) before
// anything is touched. Flags bit 0: make differing point counts compatible through the path
// engine (11508 when the counts still differ afterwards); bit 1: first make each master's contour
// directions and start points canonical.
int32_t ensureMastersCompatible(ObjRef characters, int32_t* masterOut, int32_t* pathOut, int32_t flags);
inline constexpr int32_t kMaxMasters = 16;
