// How far a click is from an outline segment, against one program-wide limit.
//
// A hit test sets the limit to its tolerance (or the best distance so far) and measures every
// candidate segment: segmentDistance moves the point onto the segment and stores the parameter
// only when the segment comes nearer than the limit, so the caller keeps the best of many.
#pragma once
#include "geometry/math/bezier.h"

// The hit distance limit (1.0 at start).
Fixed getHitDistanceLimit();
void setHitDistanceLimit(Fixed limit);

// Distance from point to the segment. When it is below the limit, point becomes the nearest point
// found and t its parameter (0..1.0); otherwise both are left alone.
//
// A straight segment (p1, p2 on the chord) takes the parameter along its dominant axis; a click
// beyond either end along that axis, or away from a segment of zero length, is no hit and answers
// the limit. A curve is examined where it has the click's x or the click's y (the real roots in
// 0..1.0 of its shifted coordinate polynomials, x first), not along the perpendicular; it answers
// the smallest distance below the limit, or the limit.
Fixed segmentDistance(const CubicSegment& segment, FixedPoint& point, Fixed& t);
