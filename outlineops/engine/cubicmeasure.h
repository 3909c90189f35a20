// Measures and predicates on single cubic segments that the path engine shares: approximate
// lengths, exact triangle tests, the fold test that decides whether a new segment is split, the
// minimum-speed parameter, polynomial roots, probe points beside a curve and the crossing count
// behind winding numbers. (Segment equality, touching and orientation signs are the geometry
// code's: geometry/math/curvehelpers.h and intersect.h.)
//
// Coordinates are 16.16; coordinate differences are formed in 64 bits, so outlines beyond 32767
// units keep exact signs. Parameters are 16.16 fractions (0x8000 = 0.5).
#pragma once
#include <cstdint>

#include "geometry/math/bezier.h"
#include "geometry/math/tolerances.h"

// Two points closer than this in x and in y (strictly) are the same point to the engine.
inline constexpr Fixed pathEngineTolerance = geometryTolerance;

// max(|dx|, |dy|) + min(|dx|, |dy|) / 2; 0x7D000000 when that does not fit.
Fixed approxDistance(int64_t dx, int64_t dy);
// Half the control polygon plus the chord, each side by approxDistance.
Fixed approxCubicLength(const CubicSegment& c);
// The same segment run the other way.
CubicSegment reversedCubic(const CubicSegment& c);
// True when c1 = c2 and both equal p0 or p3 (the engine's line form), or c1 = p0 and c2 = p3.
bool isStraightRecord(const CubicSegment& c);

// The point lies inside or on the closed triangle (exact signs).
bool pointInTriangle(FixedPoint a, FixedPoint b, FixedPoint c, FixedPoint p);
// The arm p0-c1 and the arm p3-c2 properly cross (exact, all four signs nonzero).
bool controlArmsCross(const CubicSegment& c);
bool foldsInTriangle(FixedPoint p0, FixedPoint p1, FixedPoint p2, FixedPoint p3);
// The control polygon folds back on itself: the engine splits such a segment.
bool needsFoldSplit(const CubicSegment& c);
// t strictly inside (0, 1) where the speed is least; 0x8000 when it has no interior minimum.
Fixed minimumSpeedParameter(const CubicSegment& c);

// The power-basis coefficients as 16.16 pairs: d = p0, c = 3(c1 - p0), b = 3(p0 + c2 - 2 c1),
// a = p3 - p0 - c - b.
void cubicToPolynomialFixed(const CubicSegment& c, FixedPoint& a, FixedPoint& b, FixedPoint& cc, FixedPoint& d);
// Real roots stored as 16.16 (roots of magnitude 16000 or more are not stored); the count.
int32_t quadraticRoots(double a, double b, double c, Fixed (&out)[2]);
int32_t cubicRoots(double a, double b, double c, double d, Fixed (&out)[3]);

// c1, c2 and p3 each differ from p0 by less than limit in x and in y.
bool withinToleranceBox(const CubicSegment& c, Fixed limit);
// False when the line's points coincide; else the point lies within the tolerance of the line.
bool pointNearLine(Fixed x0, Fixed y0, Fixed x1, Fixed y1, Fixed x, Fixed y);
// A point of the cubic about distance away from p3 (p0 for a segment in line form).
FixedPoint pointAtDistanceFromEnd(const CubicSegment& c, Fixed distance);
// sqrt(dx^2 + dy^2) in units.
double hypotUnits(Fixed dx, Fixed dy);
// (x0, y0) moved by distance along (dx, dy); unchanged when the direction is no longer than the
// tolerance.
FixedPoint pointAlongDirection(Fixed dx, Fixed dy, Fixed distance, Fixed x0, Fixed y0);
// Sign of dy1 dx2 - dx1 dy2 with a dead zone of 0.00025 times the sum of the magnitudes.
int32_t turnSign(Fixed dx1, Fixed dy1, Fixed dx2, Fixed dy2);

// One point on each side of the curve at t, about distance away (at least half the tolerance);
// false when the tangent there is too short. A segment in line form is rewritten with its
// controls at its ends first (in place).
bool sideProbePoints(CubicSegment& c, FixedPoint& left, FixedPoint& right, Fixed t, Fixed distance);
// What sideProbePoints places its probes by: the point of the curve at t and the direction of the
// curve there (c rewritten as sideProbePoints rewrites it). Probes at several distances beside one
// point take the curve's split once.
struct SideProbeFrame {
    FixedPoint at;
    double dx, dy;
};
SideProbeFrame sideProbeFrame(CubicSegment& c, Fixed t);
// sideProbePoints(c, left, right, t, distance) from c's frame at t.
bool sideProbePointsFrom(const SideProbeFrame& frame, FixedPoint& left, FixedPoint& right, Fixed distance);

// Adds the doubled signed crossings of the cubic with the horizontal line through (x, y): those
// left of the point to left, the others to right.
void crossingCount(const CubicSegment& c, Fixed x, Fixed y, int32_t& left, int32_t& right, int32_t level);
// The strip along the chord of c, a piece of crossingCount's halving at level whose control points
// run one way in y (xMin and xMax the least and greatest x of its control points), that holds every
// place where the leaves of its halving change the count: the points whose cross product with the
// chord (cx, cy) from c's start (x0, y0) lies within low..high. Off it the count is settled without
// halving.
struct OneWayStrip {
    int64_t x0, y0, cx, cy, low, high;
    bool valid;  // false for a piece too wide for the products to fit 64 bits, or without a chord
    void make(const CubicSegment& c, int32_t level, Fixed xMin, Fixed xMax);
    // The box (edges included) lies off the strip, so crossingPiecesClearOf(c, level, box, budget)
    // holds whatever the budget.
    bool misses(const Fixed (&box)[4]) const {
        if (!valid) return false;
        const int64_t ya = cx * (int64_t{fixedRaw(box[1])} - y0), yb = cx * (int64_t{fixedRaw(box[3])} - y0);
        const int64_t xa = cy * (x0 - fixedRaw(box[0])), xb = cy * (x0 - fixedRaw(box[2]));
        const int64_t boxLow = (ya < yb ? ya : yb) + (xa < xb ? xa : xb);
        const int64_t boxHigh = (ya < yb ? yb : ya) + (xa < xb ? xb : xa);
        return boxLow > high || boxHigh < low;
    }
    // The point lies off the strip, strictly between the heights of c's ends: left gets what
    // crossingCount(c, x, y, left, right, level) adds to it (its ends' crossings right of the strip,
    // nothing left of it).
    bool settles(Fixed x, Fixed y, int32_t& left) const {
        const int64_t py = fixedRaw(y);
        if (!valid || !(cy > 0 ? y0 < py && py < y0 + cy : y0 + cy < py && py < y0)) return false;
        const int64_t at = cx * (py - y0) - cy * (int64_t{fixedRaw(x)} - x0);
        if (at >= low && at <= high) return false;
        // Right of the point the product falls when the piece rises, grows when it falls.
        if (cy > 0 ? at < low : at > high) left += cy > 0 ? 2 : -2;
        return true;
    }
};
// True when every piece that crossingCount's halving of c (from level on) counts by its ends lies
// clear of the box (xMin, yMin, xMax, yMax; edges included): the box of its ends when it runs one
// way in y, its control box with all the plane right of it when it turns back; shown within at
// most budget pieces. False when some piece meets it or the budget runs out.
bool crossingPiecesClearOf(const CubicSegment& c, int32_t level, const Fixed (&box)[4], int32_t budget);
