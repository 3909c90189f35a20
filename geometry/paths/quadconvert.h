// Conversion of cubic segments into quadratic pieces, for TrueType output.
#pragma once
#include <cstdint>

#include "geometry/math/bezier.h"

struct PathWalker;

// A quadratic piece may lie this far (16.16 units) from the cubic at its seven sample points.
inline constexpr Fixed kQuadraticTolerance = 0x4000;

// Splits the cubic into one, two or three quadratic pieces: the control of each piece is the
// crossing of the cubic's tangents at the piece's ends (end tangents within 1/256 of an axis are
// snapped to it). One piece is taken when it lies within kQuadraticTolerance of the cubic, else
// two, else three without a test. out receives the points P0, control, end, control, end ...;
// answers 3, 5 or 7, or 0 when the tangents do not cross (a straight cubic among others).
int32_t cubicToQuadraticPieces(const CubicSegment& cubic, FixedPoint (&out)[7]);

// The largest distance between the quadratic (q0, q1, q2) at t = 1/8 .. 7/8 and the nearest
// point of the cubic (poly is the cubic's polynomial form).
Fixed quadraticPieceError(const CubicSegment& cubic, const CubicPoly& poly, FixedPoint q0, FixedPoint q1,
                          FixedPoint q2);

// The conversion runs the nearest-point search seven times a piece, so it has its own copy of
// nearestCurveParameter on a polynomial form made once, and of fixedHypot without its halving
// loop; both answer exactly what those answer.
Fixed nearestParameterOnPoly(const CubicPoly& poly, Fixed x, Fixed y);
Fixed hypotLikeFixedHypot(Fixed x, Fixed y);

// The walker curve callback of the quadratic conversion: reports the pieces of the cubic from the
// walker's current point through the walker's quadratic callback. A straight cubic is reported as
// a line to its end; a curved one without pieces is halved (at most three times) and its halves
// converted.
void quadConversionCurveCallback(Fixed c1x, Fixed c1y, Fixed c2x, Fixed c2y, Fixed x, Fixed y, PathWalker* walker);
