// Winding numbers of contours and sets, and the tests built on probes beside contours.
#pragma once
#include <cstdint>

#include "outlineops/engine/pathset.h"

// Winding number of the contour at the point (0 outside its bounds), saturated to 16 bits.
int16_t contourWinding(const PathSetContour* contour, Fixed x, Fixed y);
// The sum over every contour of the set, saturated.
int16_t pathSetWinding(const PathSet* set, Fixed x, Fixed y);
// True when the contour nowhere separates inside from outside at that distance.
bool contourThinnerThan(const PathSetContour* contour, Fixed distance);
// The corner test: true when probe (which starts or ends at the corner point, the end of
// incoming and the start of outgoing) leaves the corner into its interior side.
bool segmentEntersCorner(const CubicSegment& incoming, const CubicSegment& outgoing, const CubicSegment& probe);
