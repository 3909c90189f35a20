// The short-integer curve fitter: its ring of points, parameter block and working record.
//
// The fitter turns a run of integer points (the pixel edge of a traced region, or the points a
// hand-drawn stroke recorded) into one cubic contour. Everything is 16-bit: coordinates in ring
// units (chosen by the caller), octagonal distance estimates (the larger offset plus half the
// smaller), 32-bit squares. Products that could leave 32 bits are formed in 64 bits and saturate.
//
// The passes edit the caller's points in place: they classify points as nodes (corner, tangent,
// smooth, with axis-tangent variants), drop points that carry no shape, and the run fitters fit
// one cubic to each run between two consecutive nodes, emitted node by node into a CubicPath.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "geometry/paths/pathbase.h"
#include "runtime/core/object.h"

struct RingPoint {
    int16_t y;
    int16_t x;
    uint8_t type;
    uint8_t angle;  // turn angle at the point; later the folded tangent direction of stroke points
    int16_t pressure;
};
static_assert(sizeof(RingPoint) == 8);

// Point types: the low five bits are the node kind, the high three bits flags.
inline constexpr uint8_t kRingPlain = 0xF0;
inline constexpr uint8_t kRingCorner = 0x00;
inline constexpr uint8_t kRingTangent = 0x01;
inline constexpr uint8_t kRingSmooth = 0x02;
inline constexpr uint8_t kRingFewNodesCorner = 0x20;
inline constexpr uint8_t kRingSplitSmooth = 0x22;
inline constexpr uint8_t kRingOnlySmooth = 0x42;
inline constexpr uint8_t kRingVertical = 0x62;    // smooth, vertical tangent
inline constexpr uint8_t kRingHorizontal = 0x82;  // smooth, horizontal tangent

// The 34-byte parameter block, in its stored order.
struct FitParameters {
    int16_t fitTolerance;
    int16_t smoothness;
    int16_t straightPairLength;
    int16_t snapDistance;
    int16_t closeDistance;
    int16_t tangentReach;
    int16_t tangentPoints;
    int16_t cornerAngle;
    int16_t mergeDistance;
    int16_t maxRunPoints;
    int16_t minAxisLength;
    int16_t stepShift;
    int16_t penAngle;  // for traced outlines: the alignment tolerance of the clean-up passes
    uint8_t centreMerged;
    uint8_t findExtremes;
    uint8_t extraEffort;
    uint8_t tightGiveUp;
    uint8_t strokeMode;
    uint8_t tangentNodes;
    uint8_t simpleLineTest;
    uint8_t reserved;
};
static_assert(sizeof(FitParameters) == 34);

// The two stroke sets: A when the stroke tool's first setting is on, B otherwise.
FitParameters strokeParametersA();
FitParameters strokeParametersB();

// A point or vector of the fitter: {y, x} or {dy, dx}.
struct RingVec {
    int16_t y = 0;
    int16_t x = 0;
    friend bool operator==(RingVec a, RingVec b) { return a.y == b.y && a.x == b.x; }
};

// The working record of one call of fitPointRing.
struct PointRing {
    FitParameters p{};
    RingPoint* points = nullptr;
    ObjRef result{};
    int32_t count = 0;
    int16_t unit = 1;
    int16_t closed = 0;   // 0 open; 1 closed, nothing emitted; 2 closed, first node held back
    int16_t emitted = 0;  // -1: the next emission closes the contour
    PointRecord inControl{}, node{}, outControl{};
    int32_t runStart = 0, runEnd = 0;
    RingVec startTangent, startControl, endTangent, endControl;
    int16_t startHandle = 0, endHandle = 0;
    int32_t worstIndex = 0;
    int16_t worstError = 0;
    int32_t totalError = 0;
    int16_t runLength = 0;
    int16_t giveUpError = 0;
    int16_t straightLength = 0;
    int16_t mode = 0;
    bool hasPressure = false;
    int32_t pressure = 0;
    RingVec firstNode, firstOutControl;
};

// ---- Small arithmetic ----
inline int16_t sat16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX)); }
inline int32_t sat32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }
inline RingVec pointOf(const PointRing& r, int32_t i) { return RingVec{r.points[i].y, r.points[i].x}; }
inline RingVec addShortPoints(RingVec a, RingVec b) { return RingVec{sat16(int32_t{a.y} + b.y), sat16(int32_t{a.x} + b.x)}; }
inline RingVec subShortPoints(RingVec a, RingVec b) { return RingVec{sat16(int32_t{a.y} - b.y), sat16(int32_t{a.x} - b.x)}; }
// The octagonal estimate: the larger offset plus half the smaller; 29000 beyond 16 bits.
inline int16_t ringDistance(RingVec a, RingVec b) {
    int32_t dx = int32_t{a.x} - b.x, dy = int32_t{a.y} - b.y;
    dx = dx < 0 ? -dx : dx;
    dy = dy < 0 ? -dy : dy;
    const int32_t d = dx > dy ? dx + (dy >> 1) : dy + (dx >> 1);
    return d > 32767 ? 29000 : static_cast<int16_t>(d);
}
inline int16_t ringDistance(const PointRing& r, int32_t i, int32_t j) {
    return ringDistance(RingVec{r.points[i].y, r.points[i].x}, RingVec{r.points[j].y, r.points[j].x});
}
// Euclidean length, truncated (the integer square root of the sum of squares), at most 32767.
inline int16_t vecLength(RingVec v) {
    const int64_t s = int64_t{v.x} * v.x + int64_t{v.y} * v.y;
    if (s >= int64_t{32767} * 32767) return 32767;
    return static_cast<int16_t>(std::sqrt(static_cast<double>(s)));
}
inline int16_t ringLength(RingVec a, RingVec b) {
    const int64_t dx = int64_t{a.x} - b.x, dy = int64_t{a.y} - b.y;
    const int64_t s = dx * dx + dy * dy;
    if (s >= int64_t{32767} * 32767) return 32767;
    return static_cast<int16_t>(std::sqrt(static_cast<double>(s)));
}
// The point moved by length along direction (unchanged for a zero direction).
RingVec offsetAlong(RingVec direction, int16_t length, RingVec point);
inline bool isPlain(const PointRing& r, int32_t i) { return r.points[i].type == kRingPlain; }
inline uint8_t kindOf(const PointRing& r, int32_t i) { return r.points[i].type & 0x1F; }

// ---- Ring index operations ----
int32_t ringNext(const PointRing& r, int32_t i);
int32_t ringPrev(const PointRing& r, int32_t i);
int32_t ringSpan(const PointRing& r, int32_t a, int32_t b);
int32_t ringMidpoint(const PointRing& r, int32_t a, int32_t b);
// a + k with wrap on a closed ring, kept at the last point on an open one.
int32_t ringAdvance(const PointRing& r, int32_t a, int32_t k);
int32_t firstRingNode(const PointRing& r);
int32_t nextRingNode(const PointRing& r, int32_t i);
int32_t previousRingNode(const PointRing& r, int32_t i);
void measureRunLength(PointRing& r, int32_t a, int32_t b);
// Removes the points strictly between a and b (b 0 stands for count); the new index of b.
int32_t removeRingPoints(PointRing& r, int32_t a, int32_t b);
// The same, moving the indices in tracked along with their points (a removed point's index
// becomes b's new index).
int32_t removeRingPointsTracking(PointRing& r, int32_t a, int32_t b, std::initializer_list<int32_t*> tracked);

// ---- Emission ----
void emitRingNode(PointRing& r, RingVec node, RingVec outControl, RingVec nextInControl, uint8_t type, int32_t pressure);
void emitRingLine(PointRing& r, int32_t i, int32_t j);

// ---- Measures ----
RingVec tangentBefore(const PointRing& r, int32_t i);
RingVec tangentAfter(const PointRing& r, int32_t i);
int32_t signedSegmentDistance(RingVec a, RingVec b, RingVec p);
int32_t segmentDistanceSquared(RingVec a, RingVec b, RingVec p);
int16_t runLineError(const PointRing& r, int32_t a, int32_t b, int16_t tolerance, bool& bulgeOut, bool simple);
