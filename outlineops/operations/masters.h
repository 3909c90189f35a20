// Point-compatible masters: giving corresponding contours of a multiple-master character the same
// nodes in the same order.
//
// makeMastersCompatible matches the nodes of up to 16 contours by their shape features (turning
// points, box extremes, tangent kinds and directions) and by their positions along the contour,
// then inserts a node wherever one contour lacks a counterpart, at the arc position interpolated
// between the nearest matched nodes. Shapes never change; only nodes are added. The contours are
// changed in place, and every character whose contour received nodes is reported changed.
//
// equalizePathPointCounts is the fallback for two contours: each gets the other's nodes at the
// same fraction of its length.
//
// Only cubic contours take part. Arc positions are fractions of the contour's length computed in
// doubles from the curves themselves; a contour of zero length has every position 0.
#pragma once
#include "runtime/core/object.h"

// contours: an MList of corresponding plain contours, one per master; characters: the master
// characters in the same order (or null). True when the contours were matched and completed; false
// (nothing changed but start points rotated to align) when there are more than 16, when a contour
// has fewer than two nodes, when they differ in closure or kind, or when their start points cannot
// be aligned.
bool makeMastersCompatible(ObjRef contours, ObjRef characters);

// Contours a and b with na != nb nodes, neither composite: a receives b's nodes 1..nb-2 (0..nb-2
// when na is 1) and b receives a's nodes 1..na-2 (0..na-2 when nb is 1), each at the same fraction
// of the length, so that both end with na + nb - 2 nodes (nb when na is 1). Raises 11500 when a
// contour is longer than 32767 units. Nothing happens for equal counts.
void equalizePathPointCounts(ObjRef a, ObjRef b);
