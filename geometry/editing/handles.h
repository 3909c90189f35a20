// The shape rules of nodes while they and their handles are dragged.
//
// Each node carries a kind in its flags word: a smooth node keeps its two handles on one line
// through it, a tangent node keeps the curve on one side tangent to the straight segment on the
// other, a corner node lets its handles move freely; a handle with the automatic bit takes its
// direction and length from the neighbouring nodes (k = 25559/65536, about 0.39, of the chord to
// the node it points to, along the tangent of the circle through the node and its neighbours).
//
// The operations work on one node record (incoming handle, node, outgoing handle), read from the
// path when none is given, and write the result to an out record (which may be the input); they
// never store into the path. A matrix given as null means "no move". The two node-walk passes at
// the end re-establish the rules after any edit; transformPathPart applies a drag to the part of
// a path that a point reference names and stores it.
#pragma once
#include <cstdint>

#include "geometry/paths/pathbase.h"
#include "geometry/editing/pointref.h"
#include "geometry/math/transform.h"

inline constexpr Fixed kAutomaticHandleFactor = fixedFromRaw(25559);  // 0x63D7

// ---- One node record ----

// Reference part 1 (the node): moveNodeWithHandles; part 0 or 2 (a handle): moveHandleConstrained.
bool transformNodeWithHandles(ObjRef path, const NodePoints* record, int32_t node, uint8_t part, uint8_t referenceFlags,
                              const TransformRecord* matrix, NodePoints& out, bool moveAll);
// Moves handle part (0 incoming, 2 outgoing) through the matrix under the node's rule: a corner's
// handle follows; a smooth node's opposite handle turns to stay opposite (keeping its length, or
// taking the moved one's with the equal-lengths reference flag; fromOpposite aligns both on the
// line through their tips instead); a tangent node's handle slides along the straight segment to
// the projection of the drag; a node of no kind keeps it. The moved handle loses its automatic
// bit. Without a matrix out is the record unchanged and the answer false.
bool moveHandleConstrained(ObjRef path, const NodePoints* record, int32_t node, uint8_t part, uint8_t referenceFlags,
                           const TransformRecord* matrix, NodePoints& out, bool fromOpposite);
// Moves the node and both handles through the matrix when it is selected (or moveAll), then
// re-derives the handles its kind constrains: a tangent node's handles point away from the
// opposite neighbour, a smooth node's automatic handles follow the circle tangent, a corner
// node's automatic handles point toward their neighbours. Neighbours are read at their moved
// places when they move too. Answers whether anything changed.
bool moveNodeWithHandles(ObjRef path, const NodePoints* record, int32_t node, const TransformRecord* matrix,
                         NodePoints& out, bool moveAll);
// The automatic handle h of a corner node n toward its neighbour (null: none) at index neighbour
// (direction -1 previous, +1 next): retracted onto n unless the neighbour is smooth, else along
// the circle through n, the neighbour and the node beyond it. False when h is not automatic.
bool shapeAutomaticCornerHandle(const PointRecord* neighbour, int32_t neighbourIndex, int32_t direction, PointRecord& h,
                                const PointRecord& n, ObjRef path, const TransformRecord* matrix, bool moveAll);

// ---- The circle construction ----
// Worked in tenths of a unit, in 16 bits, with 64-bit products.

// The tangent at p1 of the circle through p0, p1, p2, pointing in the sense of travel from p0
// through p1 to p2, brought into range for fixedHypot. Collinear points, a circle of radius
// beyond 3276.7 units, a centre outside +-3276.7 units and offsets beyond the 16-bit tenths give
// the chord p2 - p1 instead.
void tangentOfCircleThrough(Fixed x0, Fixed y0, Fixed x1, Fixed y1, Fixed x2, Fixed y2, FixedPoint& out);
// The angle (1/16 degree, 0..5759, counter-clockwise from the positive x axis) of the point
// (x, y), in tenths relative to the centre of a circle of squared radius r2.
int32_t angleOnCircle(int32_t x, int32_t y, int64_t r2);

// ---- Node-walk passes (callbacks of GenericPath::ForEachNode; data unused) ----

// Re-derives the node's constrained handles from its neighbours (moveNodeWithHandles without a
// matrix) and marks the visit changed when anything moved.
bool recomputeAutomaticHandles(NodeVisit* visit, void* data);
// On a smooth node (neither tangent nor with an automatic handle), puts both handles on one line
// through the node parallel to the line through their tips, each keeping its length; the longer
// handle (the outgoing one on a tie) leads.
bool alignSmoothHandles(NodeVisit* visit, void* data);
// Data: the TransformRecord. A selected node's three points are mapped through it.
bool transformSelectedNode(NodeVisit* visit, void* matrix);

// ---- Transforming part of a path ----

// mode 1, or the outline's hit kind with the whole-contour reference flag: the whole path (with a
// character list and a composite path: its members by transformMemberForCharacters). Mode 0: the
// selected nodes and the selected character references. Otherwise the reference names one part:
// a member (index bit 15: part 4 whole, 0-3 a corner of its box), or a node (part 1 with both
// handles, 0 or 2 one handle under the node's rule; a provisional node whose handles both end on
// it becomes a corner). Automatic handles are recomputed over the whole path afterwards.
void transformPathPart(ObjRef path, int32_t mode, PointReference reference, const TransformRecord& matrix,
                       ObjRef characterList);
// forEachPath callback (data: the TransformRecord): a selected reference is transformed.
bool transformSelectedReference(ObjRef reference, int32_t index, void* matrix);
// A member of a path transformed for a character list: a contour is transformed; a character
// reference to a character of the list moves its members (GenericCompPath::TransformMembers),
// any other reference moves as a whole; a group's members are taken one by one.
void transformMemberForCharacters(ObjRef member, ObjRef characterList, const TransformRecord& matrix);
// The scaling that a drag (matrix) of corner handle part (0-3) of a character reference's box
// applies to the reference, about the opposite corner.
void makePointHandleMatrix(ObjRef reference, uint8_t part, const TransformRecord& drag, TransformRecord& out);
