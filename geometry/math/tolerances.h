// The tolerances of the geometry code, each with what it compares. Keep the set small: a new
// constant belongs here only when two routines must agree on it.
#pragma once
#include <cstdint>

#include "runtime/core/types.h"

// Coordinates (16.16 raw units) of the precise curve intersection and of the path engine: two
// points closer than this in both x and y are the same point. 328 is about 0.005 unit.
inline constexpr Fixed geometryTolerance = fixedFromRaw(328);

// Coordinates: an end point this close (both x and y strictly below) to another end point
// touches it; an intersection found this close to a segment's end is that end.
inline constexpr Fixed kEndTouchDistance = 3 * geometryTolerance;

// Parameters (16.16): a parameter at or below kNearStartParameter (about 0.002) or at or above
// kNearEndParameter counts as the segment's end.
inline constexpr Fixed kNearStartParameter = fixedFromRaw(0x83);
inline constexpr Fixed kNearEndParameter = fixedFromRaw(0xFF7D);

// Parameters (double): Newton's method stops when both parameters move less than this.
inline constexpr double kNewtonStepTolerance = 0.00005;

// Elements of a 4x4 matrix: an element whose magnitude is below this counts as zero, and two
// elements closer than this are equal.
inline constexpr double epsilon3D = 1e-14;

// Coordinates (units): where the float-form mappings clamp (2-D) and where the full-form
// mappings clamp and record their error (3-D).
inline constexpr double kFloatMappingLimit = 31000.0;
inline constexpr double kFullMappingLimit = 1000.0;
