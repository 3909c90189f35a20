// Refitting contours with cubic curves.
//
// A contour is flattened into a run of points with flags (nodes at corners, smooth nodes, points
// inside curves, marked extremes), its corners are found by the angle between neighbouring
// directions, and each stretch between corners (or kept extremes) is fitted with as few cubic
// segments as the tolerance allows: a least-squares fit of the two control-arm lengths along
// fixed end tangents, with Newton reparameterisation, split at the point of worst error when it
// does not fit.
//
// Modes: 0x01 split curves at x extremes first, 0x02 at y extremes, 0x04 keep the x extremes
// among the flattened points, 0x08 keep the y extremes.
#pragma once
#include <cstdint>

#include "outlineops/engine/pathset.h"

// Point flags of the flattened run.
inline constexpr uint32_t kFitCorner = 0x01;
inline constexpr uint32_t kFitSmooth = 0x02;
inline constexpr uint32_t kFitUneven = 0x04;
inline constexpr uint32_t kFitClassified = 0x10;
inline constexpr uint32_t kFitVertical = 0x20;
inline constexpr uint32_t kFitHorizontal = 0x40;
inline constexpr uint32_t kFitKept = 0x80;

struct FitPoint {
    Fixed x, y;
    Fixed u;
    uint32_t flags;
};
static_assert(sizeof(FitPoint) == 16);

// The point buffer may not grow beyond this (65536 points).
inline constexpr int32_t kFitBufferLimit = 0x100000;

struct FitState {
    PathSet* target = nullptr;
    FitPoint* points = nullptr;
    FixedPoint startTangent{}, endTangent{};
    FixedPoint firstArm{}, lastDirection{};
    double stepsPerUnit = 0;
    Fixed tolerance = 0;
    Fixed maximumArm = 0;
    Fixed runMaximumArm = 0;
    Fixed cornerChord = 0;
    Fixed twiceAverageLine = 0;
    Fixed tenthWidth = 0, tenthHeight = 0;
    int32_t capacity = 0, count = 0;
    int32_t lineCount = 0, curveCount = 0;
    int16_t steps = 16;
    uint8_t splits = 0;
    uint8_t closed = 0;
    uint8_t beginContour = 0;
    uint8_t mode = 0;
};

// Refits the contour into target. A contour of one segment is copied unchanged, one without a
// segment gives nothing; a contour whose point buffer cannot be had (more than 65536 points, or
// no memory for it) is copied unchanged with no splits. splits (may be null) receives how often a
// run had to be split. Polls the cancel check between its stages.
void refitContour(PathSet* target, PathSetContour* contour, Fixed tolerance, Fixed cornerAngle, int32_t steps,
                  int32_t mode, int16_t* splits);
// Fits one cubic to the count - 1 segments after first (first holds their start point); out
// receives the fit even when it fails. Count 2 copies the one segment.
bool fitRunOfSegments(const PathSetSegment* first, int32_t count, Fixed tolerance, int32_t steps, CubicSegment& out);
// Moves controls that lie within 4/3 of the tolerance of their end points onto them, counts and
// measures the lines and curves, and with modes 0x01 / 0x02 splits curves at their extremes in
// place. True when a curve was split.
bool prepareContourForFit(FitState& state, PathSetContour* contour);
