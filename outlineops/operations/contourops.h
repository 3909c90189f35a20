// Operations on the contour structure of an outline (a CompPath), in place: joining open
// contours, cutting contours with a knife path, and merging overlapping contours.
#pragma once
#include <cstdint>

#include "geometry/paths/engine.h"
#include "runtime/core/types.h"

// Joins open contours whose ends lie close together, nearest pair first, until no pair lies
// within tolerance (with force: until none is left). With differentSelectionOnly only ends whose
// selection differs are joined. Ends at most tolerance apart are welded into one node; farther
// ones are bridged by a straight segment.
void joinOpenPaths(ObjRef outline, Fixed tolerance, bool differentSelectionOnly, bool force);
// Cuts every plain contour of the outline where the cutting path crosses it and splits it into
// open pieces there; every node ends unselected except the cut points. True when it crossed any.
bool knifeCutPath(ObjRef outline, ObjRef cutter, Fixed tolerance);
// Merges the outline's overlapping closed contours (nonzero winding, or even-odd).
void mergeOverlappingContours(ObjRef outline, FillRule rule);
