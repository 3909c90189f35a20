// Cubic Bezier segments in 16.16 coordinates.
//
// A CubicSegment is four points p0 (start), p1, p2 (controls), p3 (end); a straight segment has
// its four points on one line, canonically with its controls retracted (p1 = p0, p2 = p3). The
// power-basis form CubicPoly holds x(t) = a.x t^3 + b.x t^2 + c.x t + d.x (likewise y) for t in
// 0..1.0, interleaved as ax, ay, bx, by, cx, cy, dx, dy.
//
// Splitting is de Casteljau: halving at t = 0x8000 uses exact midpoints (formed in 64 bits, so
// they never wrap), rounding halves upward in splitCubicAt and downward in halveBezier; any other
// t interpolates u + fixedMul(t, v - u). Polynomial coefficients and Horner's rule follow the
// 32-bit fixed-point arithmetic (sums wrap), so coordinates are meant to stay within +-16383
// units. Floating point is used only for the cubic roots and the overflow fallback of the
// quadratic roots. Nothing here allocates, raises or keeps state.
#pragma once
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "geometry/math/wrapping.h"
#include "runtime/core/fixed.h"

struct CubicSegment {
    FixedPoint pts[4];  // p0, p1, p2, p3
};
static_assert(sizeof(CubicSegment) == 32);

struct CubicPoly {
    FixedPoint a, b, c, d;
};
static_assert(sizeof(CubicPoly) == 32);

// Splits at t; first and second may be the segment itself.
void splitCubicAt(Fixed t, const CubicSegment& segment, CubicSegment& first, CubicSegment& second);
// The same with double-precision interpolation truncated toward zero; a segment with retracted
// controls keeps retracted controls in both halves.
void splitCubicAtDouble(double t, const CubicSegment& segment, CubicSegment& first, CubicSegment& second);
// Straight segments split on their chord (retracted halves); others halve with halveBezier at
// 0x8000 and interpolate elsewhere.
void splitBezierAt(const CubicSegment& segment, Fixed t, CubicSegment& first, CubicSegment& second);
// Split at 0.5 with truncating averages (u + v) >> 1.
void halveBezier(const CubicSegment& segment, CubicSegment& first, CubicSegment& second);

// Power-basis form: d = p0, c = 3 (p1 - p0), b = 3 p2 - c - 3 p1, a = p3 - b - c - p0; a
// straight segment gives a = b = 0, c = p3 - p0 and answers true.
bool cubicToPoly(const CubicSegment& segment, CubicPoly& out);
bool cubicToPolyFromCoords(Fixed x0, Fixed y0, Fixed x1, Fixed y1, Fixed x2, Fixed y2, Fixed x3, Fixed y3,
                           CubicPoly& out);
// The power-basis form's coefficients, the derivative's and the partial sums of Horner's rule
// all fit 16.16 (3|a| + 2|b| + |c| within 16383 units on both axes; always so when the
// coordinates lie within about 300 units of each other).
bool cubicFitsFixedForm(const CubicSegment& segment);
// Horner's rule with fixedMul, no range rules.
void evalCubicPoly(const CubicPoly& poly, Fixed t, FixedPoint& out);
// One coordinate: t <= 0 and t > 1.0 give d (the start), t = 1.0 gives a + b + c + d exactly.
Fixed evalCubicCoord(Fixed a, Fixed b, Fixed c, Fixed d, Fixed t);

// The cubic equal to the quadratic (x0, y0), (cx, cy), (x3, y3).
void quadraticToCubic(Fixed x0, Fixed y0, Fixed cx, Fixed cy, Fixed x3, Fixed y3, CubicSegment& out);

// Exact bounds: the ends and the extremes at the roots of the derivative. poly (when given)
// receives the power-basis form. An axis whose coefficients leave 32 bits (coordinates far
// beyond the em) finds its extremes in double precision, so the box still holds the curve.
void cubicBounds(const CubicSegment& segment, FixedRect& out, CubicPoly* poly);
// Per axis: e1 = the value at the first root of the derivative in 0..1.0 (else the start), e2 the
// value at the second (else the end).
void cubicExtremes(const CubicPoly& poly, FixedPoint& e1, FixedPoint& e2);

// Real roots of a t^2 + b t + c (0 to 2), the smaller first for a > 0. |a| <= 32 raw counts as
// linear. Products beyond 16.16 are redone in double precision.
int16_t solveQuadratic(Fixed a, Fixed b, Fixed c, Fixed& r1, Fixed& r2);
// Roots y of the reduced form y^3 + p y + q of t^3 + a t^2 + b t + c (the caller takes
// t = y - a/3): three through the fixed-point trigonometry (D <= -1e-7), one by Cardano (D > 1e-7),
// or the double root and its partner.
int16_t solveCubicFixed(Fixed a, Fixed b, Fixed c, Fixed (&roots)[3]);

// Parameter of the point of the segment nearest (x, y), by a halving search from each end.
// found (when given) := whether either search came within 10 units; when neither did the answer
// is 1.0.
Fixed nearestCurveParameter(const CubicSegment& segment, Fixed x, Fixed y, bool* found = nullptr);
// From t (clamped to 0..1.0), steps t by step until the point rounded to whole units changes in
// each axis that moves by half a unit or more over the segment, or t leaves 0..1.0; out is the
// last point evaluated. A zero step evaluates t only.
void stepToNextPixel(const CubicPoly& poly, Fixed t, Fixed step, FixedPoint& out);
// out[0] = the point of least x (the start when it ties), out[1] and out[2] the neighbouring
// whole-unit points after and before it. Answers &out[2].
FixedPoint* leftmostCurvePoint(FixedPoint (&out)[3], const CubicSegment& segment);

// The four points are collinear, tested by exact equality of the leg slopes.
bool isStraightCubic(const CubicSegment& segment);
// Both controls lie within tolerance (a 16.16 fraction) times the chord of the chord.
bool isCurveNearlyStraight(const CubicSegment& segment, Fixed tolerance);
// The middle point lies on the segment from the first to the last (about 1 %); false for end
// points closer than 1/16 unit.
bool isNearlyCollinear(Fixed x0, Fixed y0, Fixed x1, Fixed y1, Fixed x2, Fixed y2);
// The path turns by less than about 5 degrees at (x1, y1).
bool isSmoothJoin(Fixed x0, Fixed y0, Fixed x1, Fixed y1, Fixed x2, Fixed y2);

// Halving a curve (not in line form) as splitCubicAt does at 0x8000, inline for the searches that
// halve millions of pieces: de Casteljau at one half with every midpoint rounded half up
// (midRoundUp). With SSE2 two points go through each step at once, as the four 32-bit lanes of a
// vector, each midpoint formed without widening as
//   (u >> 1) + (v >> 1) + ((u | v) & 1),
// which is floor((u + v + 1) / 2) for u = 2a + r, v = 2b + s (r, s in {0, 1}): a + b + (r | s).
// Every word is read before either half is written (a half may be the segment itself).
inline void halveCurveRoundingUp(const CubicSegment& segment, CubicSegment& first, CubicSegment& second) {
#if defined(__SSE2__)
    static_assert(sizeof(CubicSegment) == 8 * sizeof(int32_t));
    const auto mid = [](__m128i u, __m128i v) {
        const __m128i halves = _mm_add_epi32(_mm_srai_epi32(u, 1), _mm_srai_epi32(v, 1));
        return _mm_add_epi32(halves, _mm_and_si128(_mm_or_si128(u, v), _mm_set1_epi32(1)));
    };
    // (a, b) of two vectors' two points each: the second point of p and the first of q.
    const auto straddle = [](__m128i p, __m128i q) {
        return _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(p), _mm_castsi128_pd(q), 1));
    };
    const __m128i p01 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&segment.pts[0]));
    const __m128i p23 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&segment.pts[2]));
    const __m128i f1h = mid(p01, straddle(p01, p23));        // (f1, h)
    const __m128i s2 = mid(p23, _mm_srli_si128(p23, 8));      // (s2, -)
    const __m128i f2s1 = mid(f1h, straddle(f1h, s2));         // (f2, s1)
    const __m128i m = mid(f2s1, _mm_srli_si128(f2s1, 8));     // (m, -)
    const __m128i firstLow = _mm_unpacklo_epi64(p01, f1h);    // p0, f1
    const __m128i firstHigh = _mm_unpacklo_epi64(f2s1, m);    // f2, m
    const __m128i secondLow = _mm_unpacklo_epi64(m, _mm_srli_si128(f2s1, 8));  // m, s1
    const __m128i secondHigh = _mm_unpacklo_epi64(s2, _mm_srli_si128(p23, 8));  // s2, p3
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&first.pts[0]), firstLow);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&first.pts[2]), firstHigh);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&second.pts[0]), secondLow);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&second.pts[2]), secondHigh);
#else
    const auto mid = [](const FixedPoint& u, const FixedPoint& v) {
        return FixedPoint{midRoundUp(u.x, v.x), midRoundUp(u.y, v.y)};
    };
    const FixedPoint p0 = segment.pts[0], p1 = segment.pts[1], p2 = segment.pts[2], p3 = segment.pts[3];
    const FixedPoint f1 = mid(p0, p1), h = mid(p1, p2), s2 = mid(p2, p3);
    const FixedPoint f2 = mid(f1, h), s1 = mid(h, s2), m = mid(f2, s1);
    first = {{p0, f1, f2, m}};
    second = {{m, s1, s2, p3}};
#endif
}
