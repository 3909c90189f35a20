// Conversion of cubic segments into quadratic pieces, for TrueType output.
#pragma once
#include <cstdint>
#include <vector>

#include "geometry/math/bezier.h"

struct PathWalker;

// A quadratic piece may lie this far (16.16 units) from the cubic at its seven sample points.
inline constexpr Fixed kQuadraticTolerance = fixedFromRaw(0x4000);

// Splits the cubic into one, two or three quadratic pieces: the control of each piece is the
// crossing of the cubic's tangents at the piece's ends (end tangents within 1/256 of an axis are
// snapped to it). The first of the one-, two- and three-piece answers that lies within
// kQuadraticTolerance of the cubic is taken. out receives the points P0, control, end, control,
// end ...; answers 3, 5 or 7, or 0 when no answer passes (the tangents do not cross, a straight
// cubic among others, or the pieces are too far) or the cubic's coefficients leave 16.16.
int32_t cubicToQuadraticPieces(const CubicSegment& cubic, FixedPoint (&out)[7]);

// One piece of a conversion, from the end of the previous one (or the cubic's start).
struct QuadraticPiece {
    FixedPoint control, end;
    bool straight;  // a line to end (control = end)
};

// The whole conversion of one cubic: a straight cubic is a line to its end; a curved one the
// answer of cubicToQuadraticPieces or, when there is none, the answers of its halves (at most
// eight halvings; past them the first untested answer). Pieces are appended to out.
void cubicToQuadratics(const CubicSegment& cubic, std::vector<QuadraticPiece>& out);

// The largest distance between the quadratic (q0, q1, q2) at t = 1/8 .. 7/8 and the nearest
// point of the cubic (poly is the cubic's polynomial form), by the 16.16 nearest-point search.
// The conversion's own test is stricter: the piece as a whole within the tolerance of its part
// of the cubic (a bound on their difference), or else sampled at sixteenths both ways, each
// sample within 31/32 of the tolerance (what lies between samples adds under one percent).
Fixed quadraticPieceError(const CubicSegment& cubic, const CubicPoly& poly, FixedPoint q0, FixedPoint q1,
                          FixedPoint q2);

// Copies of nearestCurveParameter on a polynomial form made once, and of fixedHypot without its
// halving loop; both answer exactly what those answer.
Fixed nearestParameterOnPoly(const CubicPoly& poly, Fixed x, Fixed y);
Fixed hypotLikeFixedHypot(Fixed x, Fixed y);

// The walker curve callback of the quadratic conversion: reports the pieces of the cubic from the
// walker's current point (as cubicToQuadratics finds them) through the walker's quadratic
// callback, a straight cubic as a line.
void quadConversionCurveCallback(Fixed c1x, Fixed c1y, Fixed c2x, Fixed c2y, Fixed x, Fixed y, PathWalker* walker);
