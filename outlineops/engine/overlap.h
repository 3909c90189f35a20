// Overlap removal: the contours of a set that cross, touch or lie on top of each other become
// a new set of clean contours. Every crossing becomes a vertex of an edge graph, edges that do
// not separate inside from outside under the fill rule are discarded, the rest are traced into
// contours, redundant contours are dropped, holes are turned against their outer contours and
// the result is ordered by groups: an outer contour, then its holes.
#pragma once
#include <cstdint>

#include "outlineops/engine/pathset.h"

// A new set (the source is unchanged), or null when the source has no closed contour; the
// result fills exactly the regions the fill rule puts inside, thin ones between edges that lie
// almost on top of each other among them, and regions that touch only at a point come out as
// separate contours. The user word is copied. removePathSetOverlaps fills by the set's own rule. End points lying within three tolerances of another edge become
// vertices of both; 8204 when the intersection pass runs out of its work budget (edges cutting
// each other without end).
PathSet* removePathSetOverlaps(PathSet* set);
PathSet* removeOverlaps(PathSet* set, FillRule rule);
// Whether the fill rule puts winding number w inside.
bool fillRuleInside(FillRule rule, int32_t w);

// Whether the two cubics lie so far apart that intersectCubicSegments surely finds no meeting of
// them; only ever true for cubics whose control points run one way in x and one way in y. Overlap
// removal passes over such pairs.
bool cubicsProvablyApart(CubicSegment a, CubicSegment b);

// ---- Segment tests of contours ----
// True when a segment crosses or touches one of the next 5 segments; crossing segments are split
// at the crossing (at most 64 splits a pair, then 8202).
bool splitLocalSelfCrossings(PathSetContour* contour);
// False when two segments of the closed contour that are not neighbours cross, or the contour
// passes through itself at a shared point.
bool isSimpleContour(const PathSetContour* contour);
// False when two end points of the closed contour lie within 3 tolerances of each other.
bool hasDistinctNodes(const PathSetContour* contour);
