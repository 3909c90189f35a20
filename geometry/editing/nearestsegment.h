// The segment of a path nearest a click, for the selection tool, the point tools and the knife.
#pragma once
#include <cstdint>

#include "runtime/core/types.h"

inline constexpr uint32_t kNearestSelectEnds = 0x1;     // select the nearest segment's end nodes
inline constexpr uint32_t kNearestToggleEnds = 0x2;     // with 0x1: deselect them when both are selected
inline constexpr uint32_t kNearestSelectedOnly = 0x4;   // only segments whose two end nodes are selected

// Measures every segment of the path (composites: their members' segments, numbered across the
// composite) whose box, grown by the best distance so far, holds the point, with segmentDistance
// against the tolerance (which becomes the hit distance limit); stops early at a distance of 0.125
// or less. Answers the index of the nearest segment's start node, or -1 when none lies within the
// tolerance. On a hit point becomes the nearest point, t (when given) its parameter and pathOut
// (when given) the contour that holds the segment.
int32_t findNearestSegment(ObjRef path, FixedPoint& point, Fixed* t, ObjRef* pathOut, Fixed tolerance, uint32_t flags);
