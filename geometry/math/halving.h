// Halving a curve at one half, as splitCubicAt does at 0x8000 for a segment not in line form; inline
// for the searches, which halve millions of pieces.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "geometry/math/bezier.h"
#include "geometry/math/wrapping.h"

// De Casteljau at one half with every midpoint rounded half up (midRoundUp). With SSE2 two points
// go through each step at once, as the four 32-bit lanes of a vector, each midpoint formed
// without widening as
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
