// Whole-set refits and simplification built on the contour refit (refit.h): the outline
// clean-up's refit with fixed parameters or in stages of growing tolerance, the test whether
// extreme points would be added, the merging of smooth runs of segments into single cubics, and
// the reduction of two-segment contours to one segment.
#pragma once
#include <cstdint>

#include "outlineops/engine/pathset.h"

// A new set with every contour refitted (mode 5 for flagA, 10 for flagB, 15 for both); the
// source's user word is copied. Curves of the source may be split at their extremes.
PathSet* refitPathSet(PathSet* set, Fixed tolerance, Fixed cornerAngle, int32_t steps, bool flagA, bool flagB);
// A new set refitted in stages of growing tolerance (five with allStages, else the first only),
// curves split at the extremes the options keep.
PathSet* refitPathSetInStages(PathSet* set, StagedRefitOptions options);
// True when some curve was split at an extreme (the contours are split in place); both flags
// clear answer false at once.
bool testPathSetContours(PathSet* set, bool flagA, bool flagB);
// Merges runs of smooth segments into single cubics in place, at tolerance min(maximum, larger
// side of the contour / 200) (at least the engine tolerance); with strict, runs also stop where
// the incoming direction is horizontal or vertical.
void simplifyPathSet(PathSet* set, Fixed maximumTolerance, bool strict);
// Contours of exactly two segments become one fitted segment.
void simplifyThreeSegmentContours(PathSet* set);
