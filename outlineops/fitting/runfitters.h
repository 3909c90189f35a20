// The run fitters of the short-integer fitter: each takes the run of ring points between two
// nodes a and b and either emits one cubic segment for it (answering 1) or answers 0 with an
// index at which the driver splits the run. fitRunStroke keeps the end tangents and searches the
// two handle lengths; fitRunTraced places the controls by interpolating samples of the run,
// refines them, and holds back the segment before a smooth node until the next run is known so
// that both handles end up on one line.
#pragma once
#include "outlineops/fitting/pointring.h"

int32_t fitRunStroke(PointRing& r, int32_t a, int32_t b, int32_t& splitOut);
int32_t fitRunTraced(PointRing& r, int32_t a, int32_t b, int32_t& splitOut);
// Measures the cubic runStart, startControl, endControl, runEnd against the run's points.
void runCurveError(PointRing& r);
// The same, except that it may stop as soon as totalError is sure to reach enough; the error
// fields then hold a total of at least enough.
void runCurveError(PointRing& r, int64_t enough);

// Control-point helpers, exposed for the tests.
RingVec snapControlToTangent(RingVec control, RingVec node, RingVec tangent, bool check, bool wide);
void interpolateThirds(RingVec p0, RingVec p3, RingVec q1, RingVec q2, RingVec& p1, RingVec& p2);
bool interpolateByChord(RingVec p0, RingVec p3, RingVec q1, RingVec q2, RingVec& p1, RingVec& p2);
