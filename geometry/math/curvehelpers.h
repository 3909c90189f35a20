// Exact predicates and double-precision forms of cubic segments, shared by the curve
// intersection and the outline path engine. (How two segments relate is intersect.h.)
#pragma once
#include <cstdint>

#include "geometry/math/bezier.h"

// Sign of dx2 * dy1 - dx1 * dy2, exact: 1, 0 or -1.
int16_t orientationSign(Fixed dx1, Fixed dy1, Fixed dx2, Fixed dy2);
// Power-basis coefficients a, b, c, d in units: d = x0, c = 3 (x1 - x0), b = 3 (x2 - x1) - c,
// a = x3 - c - d - b (likewise y).
void cubicToPolynomial(const CubicSegment& segment, double (&x)[4], double (&y)[4]);
// (a, b, c, d) -> (3a, 2b, c).
void polyDerivative(const double (&poly)[4], double (&out)[3]);
// A straight segment in line form (both controls equal, and equal to one end) gets its controls
// retracted: p1 = p0, p2 = p3. Anything else is left as it is.
// Inline: the overlap pass calls it for every pair of edges it compares.
inline void normalizeLineSegment(CubicSegment& segment) {
    if (segment.pts[1] != segment.pts[2]) return;
    if (segment.pts[1] != segment.pts[0] && segment.pts[1] != segment.pts[3]) return;
    segment.pts[1] = segment.pts[0];
    segment.pts[2] = segment.pts[3];
}
