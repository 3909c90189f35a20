// The entry of the short-integer curve fitter: one ring of points in, one new CubicPath out.
//
// mode -1 is a hand-drawn stroke (points with tablet pressure switch to the stroke fitter and
// carry eight times the pressure in each outgoing control's flags word), mode 0 a traced pixel
// edge. unit is the grid step in ring units (8 for strokes, the scaled pixel for tracing). The
// points are edited in place (points removed, types and angles written); count receives how many
// remain when countOut is given. pressureOut receives 1 when the points carried pressure and a
// path was made. The path has one contour, open or closed, and a count of 0. A failure while
// emitting (memory) disposes of the new path and passes on.
#pragma once
#include "outlineops/fitting/pointring.h"

ObjRef fitPointRing(const FitParameters& parameters, RingPoint* points, int32_t count, int16_t mode,
                    int16_t* pressureOut, int16_t unit, int32_t* countOut = nullptr);

// The run splitter: fits the run a..b, cutting it at its midpoints while it is longer than
// maxRunPoints and wherever a fit fails. Runs the splits in order without recursion.
void fitRingRun(PointRing& r, int32_t a, int32_t b);
