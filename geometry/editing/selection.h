// Counting, bounding and ordering the parts of an outline.
//
// An outline is a composite path (CompPath) whose members are contours, character references and
// groups (nested composites). The counters run before every menu update and edit: each is one node
// walk with its tally on the caller's stack. correctDirections makes the contours' directions
// agree with their nesting through the path engine and puts the members into a canonical order.
// The bounds walks measure a path exactly (curves by their true extent) or through the graphics
// device.
#pragma once
#include <cstdint>

#include "geometry/paths/comppath.h"
#include "geometry/editing/pointref.h"
#include "geometry/math/transform.h"

// True when the object answers GenericPath::NodeCount: contours and composites, not character
// references.
bool hasNodes(ObjRef path);

// Members of a member list (0 for null).
int32_t listMemberCount(ObjRef list);

// ---- Counting and selection ----
// Counts are 16-bit; they stop at 65535.

// Selected nodes of the path; bounds (when given) := the empty rectangle grown by their points.
uint16_t countSelectedPoints(ObjRef path, FixedRect* bounds);
// The same into a tally (a local one when null): count := 0 and, when the tally has a bounds
// pointer, bounds := the empty rectangle; the index is left as it was when nothing is selected.
uint16_t countPathSelection(ObjRef path, SelectionTally* tally);
// Node-walk callback (data: SelectionTally*): counts a selected node, its index, its flags word,
// and grows the bounds by its point.
bool tallySelectedNode(NodeVisit* visit, void* tally);

// Calls callback(member, member index, data) for each character reference among the outline's
// own members, from the last to the first; stops at the first true answer and answers it.
using PathMemberFn = bool (*)(ObjRef member, int32_t index, void* data);
bool forEachPath(ObjRef outline, PathMemberFn callback, void* data);
// Selected character references of the outline; bounds (when given) := the union of their placed
// bounds; index (when given, and some is selected) := the lowest index among them.
uint16_t countSelectedPaths(ObjRef outline, FixedRect* bounds, int32_t* index);
// forEachPath callback (data: SelectionTally*).
bool tallySelectedReference(ObjRef reference, int32_t index, void* tally);
// The outline's own members that are character references.
uint16_t countCompositeRefs(ObjRef outline);
// Node-walk callback (data: const bool*, true to select): sets or clears each node's selection
// bit, marking changed only the nodes whose bit changes.
bool setNodeSelection(NodeVisit* visit, void* select);

// ---- Shape queries and walks ----

enum ExtremeDirection : int32_t {
    kExtremeTop = 1,     // greatest y, ties greatest x
    kExtremeLeft = 2,    // least x, ties greatest y
    kExtremeBottom = 3,  // least y, ties least x
    kExtremeRight = 4,   // greatest x, ties least y
};
// The index of the node lying furthest in the direction; 0 for a path without nodes.
int32_t findExtremePoint(ObjRef path, int32_t direction);

// Makes the contour directions of the outline agree with their nesting (through the path engine)
// and orders the members: by depth, outermost first, and within one depth from the highest (or,
// side by side, the rightmost) centre down. Composite members count as depth 0, contours with
// fewer than two nodes sort last. Answers whether a contour was reversed or a member moved.
// Without a path engine every direction stays and every loaded contour counts as depth 0.
bool correctDirections(ObjRef outline);

// Exact bounds of the path's segments; the empty rectangle for a path with no points.
void pathBounds(ObjRef path, FixedRect& out);
// Bounds of the path fed through the graphics device's path operations (in a drawing state of its
// own, so the device's current path is left as it was).
void pathBoundsThroughDrawOps(ObjRef path, FixedRect& out);
// Appends the path's contours to the device's current path, mapped through the matrix (null: as
// they are).
void appendPathToDevice(ObjRef path, const TransformRecord* matrix);

// ---- Elements of PostScript arrays ----
// Indices beyond the array's last index read as 0 (an empty text) without touching the array; so
// does an element that is not a number (resp. has no text).

int32_t getPSArrayInteger(ObjRef array, int32_t index);
Fixed getPSArrayFixed(ObjRef array, int32_t index);
// The element's text (literal names unwrapped) into buffer, capacity bytes with the terminator.
void readArrayElementValue(ObjRef array, int32_t index, char* buffer, int32_t capacity);
