// Walking paths: the set-up of a PathWalker (pathwalker.h), the default segment callbacks, the
// callbacks that append what is walked to another path, the polyline recorder of the graphics
// device's current path, and the array of planned point insertions.
#pragma once
#include <cstddef>
#include <cstdint>

#include "geometry/paths/pathbase.h"
#include "geometry/paths/pathwalker.h"
#include "geometry/math/transform.h"
#include "geometry/selectors.h"

// ---- Set-up ----

// Callbacks: move, line and close none; curve, quadratic and the shapes the defaults. The
// transform is a copy of matrix (the identity when null) and the inverse its inverse; a matrix
// that cannot be inverted gets the identity as its inverse. Target and the two path words come
// from path (zero for a null path).
void initPathWalker(ObjRef path, PathWalker& walker, const TransformRecord* matrix);
// initPathWalker with no matrix, then the four append callbacks.
void initPathAppendWalker(ObjRef path, PathWalker& walker);

// ---- Default and append callbacks ----

// Flattens the cubic from the current point and reports each piece as a line.
void defaultCurveCallback(Fixed c1x, Fixed c1y, Fixed c2x, Fixed c2y, Fixed x, Fixed y, PathWalker* walker);
// Raises the quadratic from the current point to the equal cubic and reports it as a curve.
void defaultQuadraticCallback(Fixed cx, Fixed cy, Fixed x, Fixed y, PathWalker* walker);

// Append to the PointArray in the walker's target. move also sets the walker's current point.
void appendMoveCallback(Fixed x, Fixed y, PathWalker* walker);
void appendLineCallback(Fixed x, Fixed y, PathWalker* walker);
void appendCurveCallback(Fixed c1x, Fixed c1y, Fixed c2x, Fixed c2y, Fixed x, Fixed y, PathWalker* walker);
void appendCloseCallback(PathWalker* walker);
// PointArray::AddQuadraticTo on the target, then the current point := (x, y).
void appendQuadraticCallback(Fixed cx, Fixed cy, Fixed x, Fixed y, PathWalker* walker);

// The cubic from (x0, y0) raised from a quadratic: c1 = P0 + 2(C - P0)/3, c2 = c1 + (P - P0)/3,
// per coordinate in integers, dividing toward zero.
void raiseQuadratic(Fixed x0, Fixed y0, Fixed cx, Fixed cy, Fixed x, Fixed y, FixedPoint& c1, FixedPoint& c2);

// ---- Polyline of the device's current path ----

// The block made by recordPathPolyline (class-less; fields at these byte offsets, packed).
inline constexpr uint32_t kPolylineLength = 0;        // Fixed; 32767.0 when the sum overflows
inline constexpr uint32_t kPolylineReaderPosition = 4;  // i32, 0
inline constexpr uint32_t kPolylineReaderIndex = 8;   // i16, 0
inline constexpr uint32_t kPolylineCount = 10;        // i16, points recorded
inline constexpr uint32_t kPolylineCapacity = 12;     // i16
inline constexpr uint32_t kPolylineClosed = 14;       // u8, a sub-contour was closed
inline constexpr uint32_t kPolylineFirstPoint = 15;   // two Fixed
inline constexpr uint32_t kPolylineSubpathStart = 23; // two Fixed
inline constexpr uint32_t kPolylineLastPoint = 31;    // two Fixed; the first point after recording
inline constexpr uint32_t kPolylinePoints = 39;       // capacity x two Fixed
inline constexpr int32_t kPolylineGrowth = 100;
inline constexpr int32_t kPolylineMaxPoints = 32767;
// Separates sub-contours in the point list.
inline constexpr Fixed kPolylineSeparator = fixedFromRaw(INT32_MIN);

// Records the device's current path, in the coordinates it was built in, as a polyline with its
// running length. More points than the 16-bit count holds raise -108.
ObjRef recordPathPolyline();
FixedPoint polylinePoint(ObjRef block, int32_t index);

// ---- Planned point insertions ----

struct PointInsertion {
    int32_t reserved;
    int32_t segment;
    Fixed parameter;
    Fixed x;
    Fixed y;
};
// Copied whole into and out of an insertion list's elements.
static_assert(sizeof(PointInsertion) == 20 && offsetof(PointInsertion, segment) == 4 &&
              offsetof(PointInsertion, parameter) == 8 && offsetof(PointInsertion, y) == 16);

inline void addPointInsertion(ObjRef insertions, int32_t segment, Fixed parameter, FixedPoint point) {
    send(sel::PointInsertArray::AddInsertion, insertions, segment, parameter, point);
}
// The used entries of a PointInsertArray.
int32_t pointInsertionCount(ObjRef insertions);
PointInsertion pointInsertionAt(ObjRef insertions, int32_t index);
