// Inserting and removing on-curve nodes: building a node from a tool's point options, splitting a
// segment at the point nearest a click, joining the two segments of a node into one curve,
// removing redundant nodes, and inserting nodes at the horizontal and vertical extremes of curves.
//
// Most of these are callbacks of the node and segment walks (GenericPath::ForEachNode,
// GenericPath::ForEachSegment); the drivers around them walk whole outlines.
#pragma once
#include <cstdint>

#include "geometry/math/bezier.h"
#include "geometry/paths/pathbase.h"
#include "geometry/editing/pointref.h"

// Fills the three records of a node (when given): handles at (inX, inY) and (outX, outY), kind
// 4, automatic bit from the options (0x0020 keeps the handle's present one); the node at (x, y),
// kind 3, kind bits from the options and selected. Answers the part to drag next: 2 with 0x0080,
// else 0 with 0x0100, else 1.
uint8_t makeNodePoints(NodePoints* node, Fixed inX, Fixed inY, Fixed x, Fixed y, Fixed outX, Fixed outY,
                       uint16_t options);

// Splits the segment that starts at node k of path at the point nearest (x, y) and inserts a new
// node there (after k), built with the options. When no point of the segment lies within 10 units
// of (x, y), or k ends an open contour, hit gets kind -1 and nothing changes, unless clamp is set:
// then the new node goes at the segment's start. On success hit names the new node.
void splitSegmentAtPoint(ObjRef path, int32_t k, Fixed x, Fixed y, uint16_t options, bool clamp, HitRecord* hit);

// Applies the planned point insertions of a PointInsertArray (pathwalk.h) to a path: a node for
// each used entry, in array order (so the caller sorts the array first, by segment and then by
// parameter): splitSegmentAtPoint at the entry's segment, a smooth node, or a node of the kinds
// split from with keepKinds. Every node already inserted moves the later segments one index on,
// so each split goes to the entry's segment plus the number of nodes inserted so far. An entry at
// the same point as the one before it (an extreme in x and in y at once) is left out.
void applyPointInsertions(ObjRef insertions, ObjRef path, bool keepKinds);

// Segment-walk callbacks (data as named):
// removes node B, replacing its two segments by one (selectedOnly: only a selected B); bool*.
bool joinSegmentsAtNode(SegmentVisit* visit, void* selectedOnly);
// joinSegmentsAtNode for selected nodes only (data unused).
bool deleteSelectedNodeJoining(SegmentVisit* visit, void* data);
// Removes B when it lies on the straight run or on the curve through its neighbours within the
// tolerance; straightens nearly straight segments and retracts nearly retracted handles. Fixed*.
bool removeRedundantNode(SegmentVisit* visit, void* tolerance);
// Plans a node at each extreme in x and y of the segment from B that lies well inside it. The data
// is a pointer to the PointInsertArray handle.
bool collectExtremeInsertions(SegmentVisit* visit, void* insertions);

// Inserts extreme points into every contour of an outline or path (only contours with selected
// nodes, unless force) and leaves their nodes deselected.
void insertExtremePointsForVect(ObjRef element, bool force);
// Member-walk twin; data is a bool* (force).
int32_t insertExtremePointsInMember(ObjRef member, void* force, ObjRef list, int32_t slot);

// Extreme points and then redundant-node removal within tolerance on every contour of an outline;
// contours left empty are removed from the outline's own member list.
void insertExtremePointsForGlyph(ObjRef outline, bool force, Fixed tolerance);
struct GlyphCleanUp {
    Fixed tolerance;
    bool force;
};
// Member-walk twin; data is a GlyphCleanUp*.
int32_t cleanUpGlyphMember(ObjRef member, void* cleanUp, ObjRef list, int32_t slot);
// Member-walk callback: removes a member that has no nodes from the list.
int32_t removeEmptyMember(ObjRef member, void* data, ObjRef list, int32_t slot);

// A simple contour of a path: the member holding the node with that overall index (composite
// members searched recursively), the path itself when it is a contour holding it, or null.
ObjRef findSubpathOfPoint(ObjRef path, int32_t pointIndex);
