// Stroking device paths with the state's pen, and the point-on-stroke test.
#pragma once
#include <vector>

#include "postscript/device/canvasclasses.h"

// Strokes the entries (device pixels) with line width w and stroke setting s, the cap, join,
// miter limit, dash and CTM of the current graphics state, in the current port.
void strokeEntries(const std::vector<PathEntry>& entries, Fixed width, Fixed strokeValue);
// Whether (x, y) lies within the stroke tolerance of a piece of the entries.
bool strokeContainsPoint(const std::vector<PathEntry>& entries, Fixed x, Fixed y);
// Makes the four-point polygon quadrilaterals are painted through (once).
void initQuadPolygon();
