// Intersection of cubic segments.
//
// The precise search (intersectCurvePieces, intersectCubicSegments) subdivides parameter pieces
// down to geometryTolerance, handles touching ends, and refines by Newton's method in doubles;
// it finds one intersection and splits both segments there. The coarse search
// (subdivideIntersect, findCurveIntersections) subdivides to 1/128 unit and reports up to four
// crossings with their parameters and touching flags. Pieces are rejected by their control
// boxes before anything else; midpoints are formed in 64 bits and the recursion depth is capped
// (well beyond what coordinates within 32 bits need), so neither search can run away. Nothing
// allocates or raises.
#pragma once
#include <cstdint>

#include "geometry/math/bezier.h"

// A segment and the parameter interval [t0, t1] it covers on the segment it was cut from
// (0..0x10000 for a whole segment; t0 = t1 stands for one parameter).
struct CurvePiece {
    CubicSegment segment;
    Fixed t0;
    Fixed t1;
};

inline CurvePiece wholePiece(const CubicSegment& segment) { return {segment, 0, kFixedOne}; }

// (x, y) lies on the piece (within geometryTolerance); on success the piece is narrowed to the
// sub-piece that holds the point. At depth 0 a point near either end of the piece is not found.
bool isPointOnCurve(CurvePiece& piece, Fixed x, Fixed y, int16_t depth);
// Recursive precise intersection; on success both pieces are narrowed to it. The depth-0 call
// works out which ends of the two segments touch and hands that down the recursion; a call at a
// deeper depth treats no ends as touching.
bool intersectCurvePieces(CurvePiece& a, CurvePiece& b, int16_t depth);
// Newton's method on A(s) = B(t). x and y hold the double coefficients (a, b, c, d) of A then B;
// dx and dy the derivative coefficients (3a, 2b, c) of A then B.
bool refineIntersection(const double (&x)[8], const double (&y)[8], const double (&dx)[6], const double (&dy)[6],
                        double s, double t, double& sOut, double& tOut);
// The same curve within tolerance, in either direction: the same two ends exactly, and controls
// within 30 geometryTolerance in total, or else two inner points of one lying on the other.
bool segmentsEqual(const CubicSegment& a, const CubicSegment& b);
// (p1 - p0).(p3 - p0) >= 0 and (p2 - p3).(p0 - p3) >= 0, exact: neither handle points backwards.
bool isForwardCurve(const CubicSegment& segment);
// The segments share an end point exactly, both are forward curves, and neither enters the
// other's wedge at the shared point: they only touch there.
bool segmentsTouchOnly(const CubicSegment& a, const CubicSegment& b);
// Finds one intersection of A and B (both put in line form first, in place) and splits both
// there into pieces that meet exactly at one point. False for disjoint, equal or merely touching
// segments.
bool intersectCubicSegments(CubicSegment& a, CubicSegment& b, CubicSegment& a1, CubicSegment& a2, CubicSegment& b1,
                            CubicSegment& b2);
// Coarse recursive intersection (exact end points, 512 raw units); on success both pieces are
// narrowed.
bool subdivideIntersect(CurvePiece& a, CurvePiece& b);

// The record findCurveIntersections reads and fills.
struct CurvePairRecord {
    CubicSegment prevA;  // the segment before curveA in its contour
    CubicSegment prevB;
    CubicSegment curveA;
    CubicSegment curveB;
    CubicPoly polyPrevA, polyPrevB;  // filled on demand
    CubicPoly polyA, polyB;
    Fixed paramA[4];  // parameter on A of each intersection
    Fixed paramB[4];
    int32_t scratch;      // 0 on return
    int16_t touching[4];  // 1: touching (or at a segment end), 0: crossing
    int16_t polyPrevReady[2];
    int16_t polyReady[2];
    int16_t findAll;  // 0: stop after the first intersection; else up to 4
};

// Up to 1 (or 4 with findAll) intersections of curveA and curveB; answers their count.
int16_t findCurveIntersections(CurvePairRecord& record);
