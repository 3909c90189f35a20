// Offsetting contours sideways and expanding them into filled strokes.
//
// A positive distance moves a segment to the left of its direction of travel. Every segment is
// offset on its own (exactly through its control polygon where it is flat, else by a cubic that
// meets the offset curve at both ends and at its middle), consecutive offset segments are joined
// (miter, round or bevel; trimmed where they cross), and the loops that appear where the offset
// turns inside out are cut off. Results go into new sets; the source is only subdivided.
//
// The tag of a segment record, when not 0, is a stroke width: half of it is that segment's
// offset distance (with the sign of the requested distance).
#pragma once
#include <cstdint>

#include "outlineops/engine/pathset.h"

// Join kinds and cap kinds.
inline constexpr int32_t kJoinBevel = 0;
inline constexpr int32_t kJoinRound = 1;
inline constexpr int32_t kJoinMiter = 2;
inline constexpr int32_t kCapButt = 0;
inline constexpr int32_t kCapSquare = 1;
inline constexpr int32_t kCapRound = 2;

// Splits curved segments at their middle until each is flat, or convex and forward. Raises 8202
// when a segment needs more than 256 splits.
void subdividePathSetCurves(PathSet* set);
// Offsets the closed contours (miter limit clamped to 4..10) and strokes the open ones when the
// distance is positive (at half the distance, caps after the join kind). Where the offset shrinks
// the filled area (the outer contours move inward) the closed contours' result keeps only the
// regions of positive winding, counted in the sense of the source's outer contours: the loops
// left at sharp turns go, and so do the regions turned inside out where a hole grew past its
// outer contour. The result keeps the source's sense; the strokes of open contours follow it.
PathSet* offsetPathSet(PathSet* set, Fixed distance, int32_t joinKind, Fixed miterLimit, bool refine);
// Both sides of every contour at half of |width| (miter limit clamped to 1..10).
PathSet* strokePathSet(PathSet* set, Fixed width, int32_t joinKind, Fixed miterLimit, int32_t capKind);
void strokeContour(PathSetContour* contour, PathSet* output, Fixed halfWidth, int32_t joinKind, Fixed miterLimit,
                   bool trim, int32_t capKind);
bool offsetContour(PathSetContour* contour, PathSet* output, Fixed distance, int32_t joinKind, Fixed miterLimit,
                   bool crossCheck, int32_t direction, bool refine);

// ---- Single segments ----
bool isFlatControlPolygon(Fixed x0, Fixed y0, Fixed x1, Fixed y1, Fixed x2, Fixed y2, Fixed x3, Fixed y3);
bool isConvexControlPolygon(const CubicSegment& c);
// The control polygon moved sideways by w0 at the start and w1 at the end, the handles scaled
// with the chord (kept as they are when the source has no chord).
void offsetControlPolygon(Fixed w0, Fixed w1, const CubicSegment& c, CubicSegment& out);
// True when the offset is only approximate.
bool offsetCubicSegment(const CubicSegment& c, Fixed w0, Fixed w1, CubicSegment& out);
// The crossing of the line through (x0, y0) and (x1, y1) with the line through (x2, y2) and
// (x3, y3); directions within a hundredth of the engine tolerance of an axis count as on it.
// False for parallel lines and crossings beyond 32000 units.
bool intersectLinesThroughPoints(Fixed x0, Fixed y0, Fixed x1, Fixed y1, Fixed x2, Fixed y2, Fixed x3, Fixed y3,
                                 FixedPoint& out);
// Cuts off the loops of an offset contour (pairs of end points within 3 tolerances): tolerance t
// is signed like the distance; source (may be null) is the contour that was offset.
void removeOffsetLoops(PathSet* set, PathSetContour* contour, int32_t direction, Fixed tolerance,
                       const PathSetContour* source, bool shrinking);
