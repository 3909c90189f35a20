// The curve fit that joins two segments when a node is removed. It goes to the installed path
// engine (engine.h); while there is none, a least-squares fit stands in so that node removal stays
// usable (and testable) on its own.
#pragma once
#include <cstdint>

#include "geometry/math/bezier.h"
#include "geometry/paths/pathbase.h"

// Joining fit: given the cubics A-B and B-C, the fitter reports the contour it fitted: its points
// through point(p, data) and its curves through curve(c1, c2, end, data). With an engine: the two
// segments as one contour of a path set, simplifyThreeSegmentContours, the set walked, and every
// path set freed afterwards (also when the engine raises). Without: leastSquaresJoinFit.
struct JoinFitSink {
    void (*curve)(FixedPoint c1, FixedPoint c2, FixedPoint end, void* data);
    void (*point)(FixedPoint p, void* data);
    void* data;
};
void fitJoinedCurve(const CubicSegment& first, const CubicSegment& second, const JoinFitSink& sink);
// One cubic by least squares keeping the outer tangents.
void leastSquaresJoinFit(const CubicSegment& first, const CubicSegment& second, const JoinFitSink& sink);

