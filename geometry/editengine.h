// What the node and outline edits ask of the path engine (engine.h) and of the automatic handle
// pass: the curve fit that joins two segments, the contour merge and the master matching go to the
// installed engine; while there is none, the stated stand-ins serve so that the edits stay usable
// (and testable) on their own.
#pragma once
#include <cstdint>

#include "geometry/bezier.h"
#include "geometry/pathbase.h"

// The node-walk callback that recomputes automatic handles; the stand-in leaves handles alone.
void setAutomaticHandlePass(NodeVisitFn pass);
// Walks path with the installed pass (nothing without one).
void recomputeAutomaticHandlesOf(ObjRef path);

// Joining fit: given the cubics A-B and B-C, the fitter reports the contour it fitted: its points
// through point(p, data) and its curves through curve(c1, c2, end, data). With an engine: the two
// segments as one contour of a path set, simplifyThreeSegmentContours, the set walked. Without:
// leastSquaresJoinFit. setJoinFitEngine replaces both (tests); null puts them back.
struct JoinFitSink {
    void (*curve)(FixedPoint c1, FixedPoint c2, FixedPoint end, void* data);
    void (*point)(FixedPoint p, void* data);
    void* data;
};
using JoinFitFn = void (*)(const CubicSegment& first, const CubicSegment& second, const JoinFitSink& sink);
void setJoinFitEngine(JoinFitFn fit);
JoinFitFn joinFitEngine();
// One cubic by least squares keeping the outer tangents.
void leastSquaresJoinFit(const CubicSegment& first, const CubicSegment& second, const JoinFitSink& sink);

// Merges the overlapping contours of a composite in place (nothing without an engine).
void mergeOverlappingContoursOf(ObjRef composite, int32_t mergeMode);
// Whether the engine made the paths of the list compatible (false without one), and the point
// count of path matched to reference's (nothing without one).
bool makeMastersCompatibleThrough(ObjRef paths, ObjRef characters);
void equalizePathPointCountsThrough(ObjRef reference, ObjRef path);
