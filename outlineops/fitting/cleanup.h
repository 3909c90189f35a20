// The clean-up passes of traced outlines: run after the classification passes on rings from
// pixel edges (strokeMode 0), before any curve is fitted. They reconsider axis-tangent nodes at
// extremes, merge close nodes, collapse staircase steps and small jogs into straight edges, give
// the ends of horizontal and vertical edges axis tangents, align separate edges at the same
// height or abscissa (penAngle is the alignment tolerance; 0 turns that off), and drop middle
// nodes of nearly straight axis-aligned triples.
#pragma once
#include "outlineops/fitting/pointring.h"

void cleanTracedRing(PointRing& r);

bool isHorizontalRun(const PointRing& r, int32_t a, int32_t b);
bool isVerticalRun(const PointRing& r, int32_t a, int32_t b);
bool isShallowRun(const PointRing& r, int32_t a, int32_t b);

void reviewAxisExtremes(PointRing& r);
void mergeNodePairs(PointRing& r, bool again);
void collapseStairSteps(PointRing& r);
void removeSmallJogs(PointRing& r);
void straightenMatchedEdges(PointRing& r);
void alignParallelEdges(PointRing& r);
// verticalFollowsDirection: vertical edges move their ends by the sign of their direction, as
// horizontal ones do, instead of always downward at the end and upward at the start.
void shapeEdgeEnds(PointRing& r, bool verticalFollowsDirection = false);
void removeStraightMiddleNodes(PointRing& r);
