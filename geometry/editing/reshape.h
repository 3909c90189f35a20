// Reshaping a cubic segment that the user grabbed at parameter t and dragged: new control points
// that make the segment pass through the target while its end nodes stay put. A grab within about
// 1 % of an end moves that end instead, its control point going with it.
//
// The handles are first pulled along the drag (more strongly the nearer the grab is to their
// node), nearly straight segments get handles built along the chord, retracted handles get a
// short one toward the other control point, and then the two handle lengths are solved so that
// the curve's point at t is the target; a solved length is limited so that no handle stretches by
// more than four times the drag (eight times for drags under 5 units). In fit mode a pair of
// parallel handles keeps its directions and only slides along them.
#pragma once
#include "geometry/math/bezier.h"

// out = the segment passing through (targetX, targetY) at t, grabbed at (grabX, grabY). The input
// is not changed.
void reshapeCurveThroughPoint(const CubicSegment& segment, Fixed grabX, Fixed grabY, Fixed targetX, Fixed targetY,
                              CubicSegment& out, Fixed t, bool fitMode);

// out = the segment with its start (or, atEnd, its end) node at point, that node's control point
// moved by the same offset.
void moveSegmentEnd(const CubicSegment& segment, bool atEnd, FixedPoint point, CubicSegment& out);
// Pulls both handles (h1 from p0, h2 from p3) along drag. When the grab and the target lie on
// opposite sides of the chord while both controls lie on one side, the handle nearer the grab is
// rebuilt from the target and the other pulled.
void pullCurveHandles(const CubicSegment& segment, Fixed t, FixedPoint& h1, FixedPoint& h2, FixedPoint grab,
                      FixedPoint target, FixedPoint drag);
// h += 1.125 r drag, with r = |h| / |node - grab|, halved toward nothing for weights below 0.5
// (times 2 weight).
void pullHandle(FixedPoint node, Fixed weight, FixedPoint& h, FixedPoint grab, FixedPoint drag);
// The foot of the perpendicular from point to the line through origin along direction; origin
// itself for a zero direction.
void projectOntoLine(FixedPoint origin, FixedPoint direction, FixedPoint point, FixedPoint& out);
