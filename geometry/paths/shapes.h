// Rectangles, rounded rectangles and ovals reported through a PathWalker (the walker's shape
// callbacks by default, and the shape tools' way of drawing into a path).
//
// The walker's copy of the path flags steers them: bits 0-2 choose the start point, bit 30
// reverses the contour and bit 29 makes it report close at the end. Points are mapped through the
// walker's transform. With y growing upwards and y0 < y1 the unreversed contours run clockwise,
// starting at the top (or, for the oval, at the left).
#pragma once
#include "runtime/core/types.h"

struct PathWalker;

// 36194/65536: the handle length of a quarter circle of radius 1 drawn as one cubic.
inline constexpr Fixed kCircleHandle = fixedFromRaw(36194);

void walkRect(Fixed x0, Fixed y0, Fixed x1, Fixed y1, PathWalker* walker);
// Radii larger than half the width or height are cut to it; a corner of zero radius on both axes
// gives the plain rectangle, which always starts at its first corner.
void walkRoundRect(Fixed x0, Fixed y0, Fixed x1, Fixed y1, Fixed rx, Fixed ry, PathWalker* walker);
// The ellipse inscribed in the rectangle, as four cubic arcs.
void walkOval(Fixed x0, Fixed y0, Fixed x1, Fixed y1, PathWalker* walker);
