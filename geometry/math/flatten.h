// Flattening of cubic Bézier segments into straight pieces for drawing and measuring.
#pragma once
#include <cstdint>

#include "runtime/core/types.h"

inline constexpr int32_t kFlattenMaxPoints = 64;

// Approximates the cubic (x0, y0) .. (x3, y3) by straight pieces: adaptive halving at t = 0.5,
// at most six levels deep, until both control points lie within about one unit of the piece's
// chord (differences rounded to whole units). Writes the end points of the pieces in order (the
// start point not included, the last one exactly (x3, y3)) and answers their number, 1 to 64.
int32_t flattenCubic(FixedPoint out[kFlattenMaxPoints], Fixed x0, Fixed y0, Fixed x1, Fixed y1, Fixed x2,
                     Fixed y2, Fixed x3, Fixed y3);
