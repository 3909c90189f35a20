// The classification passes of the short-integer fitter: they decide which ring points become
// nodes and of which kind, drop points that carry no shape and straighten the staircases of
// traced pixel edges. The driver (fitdriver.h) runs them in a fixed order.
#pragma once
#include "outlineops/fitting/pointring.h"

void detectRingClosure(PointRing& r);
void markPressureExtremes(PointRing& r);
void classifyRingCorners(PointRing& r);
void straightenFlatExtremes(PointRing& r);
bool collapseAxisRuns(PointRing& r);
int32_t demoteStraightNodes(PointRing& r);
bool alignNodePairs(PointRing& r);
void mergeCloseNodes(PointRing& r);
// Collapses the points a..b: a short run between plain ends gets one node of tangentCode in the
// middle; otherwise its ends become nodes and the points between go. The number removed.
int32_t collapseRingRun(PointRing& r, int32_t a, int32_t b, uint8_t tangentCode);
