#include "geometry/math/bezier.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "geometry/math/checkedfixed.h"
#include "geometry/math/fixedrect.h"
#include "geometry/math/planegeometry.h"
#include "geometry/math/transform.h"
#include "geometry/math/wrapping.h"
#include "runtime/core/fixed.h"

namespace {


// u + fixedMul(t, v - u), with the difference and the product formed exactly in 64 bits
// (fixedMul rounds toward minus infinity, which the arithmetic shift does too).
Fixed lerp(Fixed u, Fixed v, Fixed t) {
    const int64_t delta = int64_t{fixedRaw(v)} - fixedRaw(u);
    return fixedFromRaw(static_cast<int32_t>(static_cast<uint32_t>(fixedRaw(u) + wideFixedMul(delta, fixedRaw(t)))));
}

template <typename Interpolate>
void deCasteljau(const CubicSegment& segment, CubicSegment& first, CubicSegment& second, Interpolate L) {
    const auto point = [&](const FixedPoint& u, const FixedPoint& v) { return FixedPoint{L(u.x, v.x), L(u.y, v.y)}; };
    const FixedPoint p0 = segment.pts[0], p1 = segment.pts[1], p2 = segment.pts[2], p3 = segment.pts[3];
    const FixedPoint f1 = point(p0, p1);
    const FixedPoint s2 = point(p2, p3);
    const FixedPoint h = point(p1, p2);
    const FixedPoint f2 = point(f1, h);
    const FixedPoint s1 = point(h, s2);
    const FixedPoint m = point(f2, s1);
    first = {{p0, f1, f2, m}};
    second = {{m, s1, s2, p3}};
}

void straightHalves(const FixedPoint& p0, const FixedPoint& m, const FixedPoint& p3, CubicSegment& first,
                    CubicSegment& second) {
    first = {{p0, p0, m, m}};
    second = {{m, m, p3, p3}};
}

Fixed horner(Fixed a, Fixed b, Fixed c, Fixed d, Fixed t) {
    return wrapAdd(fixedMul(wrapAdd(fixedMul(wrapAdd(fixedMul(a, t), b), t), c), t), d);
}

// horner on the raw words of the coefficients. When GCC weighs inlining a call, it follows loads
// of scalars into the callee but not loads of a class: read as words, the coefficients count as
// invariant in the stepping loops, and evalCubicPoly is inlined there.
int32_t hornerBits(int32_t a, int32_t b, int32_t c, int32_t d, Fixed t) {
    return fixedRaw(horner(fixedFromRaw(a), fixedFromRaw(b), fixedFromRaw(c), fixedFromRaw(d), t));
}

// The same kept out of line, for evalCubicCoord.
[[gnu::noinline]] int32_t hornerCalledBits(int32_t a, int32_t b, int32_t c, int32_t d, Fixed t) {
    return hornerBits(a, b, c, d, t);
}

// A cube root that keeps the sign; zero and negative values take the negative branch.
double signedCubeRoot(double x) { return x > 0 ? std::pow(x, 1.0 / 3.0) : -std::pow(-x, 1.0 / 3.0); }

}  // namespace

namespace {

// splitCubicAt but for curves halved: lines, and other parameters. Kept out of line so that the
// halving, the searches' case, is not made to save the registers this needs.
[[gnu::noinline]] void splitCubicAtOther(Fixed t, const CubicSegment& segment, CubicSegment& first,
                                         CubicSegment& second) {
    const CubicSegment s = segment;
    if (s.pts[1] == s.pts[0] && s.pts[2] == s.pts[3]) {
        const FixedPoint m = t == kFixedHalf ? FixedPoint{midRoundUp(s.pts[0].x, s.pts[3].x), midRoundUp(s.pts[0].y, s.pts[3].y)}
                                             : FixedPoint{lerp(s.pts[0].x, s.pts[3].x, t), lerp(s.pts[0].y, s.pts[3].y, t)};
        straightHalves(s.pts[0], m, s.pts[3], first, second);
        return;
    }
    if (t == kFixedHalf) halveCurveRoundingUp(s, first, second);
    else deCasteljau(s, first, second, [t](Fixed u, Fixed v) { return lerp(u, v, t); });
}

}  // namespace

void splitCubicAt(Fixed t, const CubicSegment& segment, CubicSegment& first, CubicSegment& second) {
    if (t == kFixedHalf && !(segment.pts[1] == segment.pts[0] && segment.pts[2] == segment.pts[3])) {
        halveCurveRoundingUp(segment, first, second);
        return;
    }
    splitCubicAtOther(t, segment, first, second);
}

void splitCubicAtDouble(double t, const CubicSegment& segment, CubicSegment& first, CubicSegment& second) {
    // No parameter splits at NaN: it splits at the start. Infinities clamp like the largest finite
    // values (every interpolated coordinate saturates).
    if (std::isnan(t)) t = 0;
    else if (std::isinf(t)) t = std::copysign(std::numeric_limits<double>::max(), t);
#if defined(__SSE2__)
    // Both coordinates at once, as the lanes (x, y) of a vector: each lane takes the steps of L
    // below in the same order, in doubles, and the clamp to [INT32_MIN, INT32_MAX] before the
    // truncating conversion gives L's saturation (a value at or past a limit becomes that limit,
    // which truncates to itself; no value is NaN, t being finite). Every word is read before
    // either half is written (a half may be the segment itself).
    static_assert(sizeof(FixedPoint) == 2 * sizeof(int32_t));
    const auto load = [&segment](int i) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&segment.pts[i])); };
    const __m128i w0 = load(0), w1 = load(1), w2 = load(2), w3 = load(3);
    const bool lineForm = segment.pts[1] == segment.pts[0] && segment.pts[2] == segment.pts[3];
    const __m128d tt = _mm_set1_pd(t);
    const __m128d highest = _mm_set1_pd(INT32_MAX), lowest = _mm_set1_pd(INT32_MIN);
    const auto L = [&](__m128i u, __m128i v) {
        const __m128d du = _mm_cvtepi32_pd(u);
        const __m128d value = _mm_add_pd(du, _mm_mul_pd(tt, _mm_sub_pd(_mm_cvtepi32_pd(v), du)));
        return _mm_cvttpd_epi32(_mm_max_pd(_mm_min_pd(value, highest), lowest));
    };
    const __m128i f1 = L(w0, w1), s2 = L(w2, w3), h = L(w1, w2);
    const __m128i f2 = L(f1, h), s1 = L(h, s2);
    const __m128i m = L(f2, s1);
    const auto store = [](FixedPoint& p, __m128i w) { _mm_storel_epi64(reinterpret_cast<__m128i*>(&p), w); };
    store(first.pts[0], w0);
    store(first.pts[1], lineForm ? w0 : f1);
    store(first.pts[2], lineForm ? m : f2);
    store(first.pts[3], m);
    store(second.pts[0], m);
    store(second.pts[1], lineForm ? m : s1);
    store(second.pts[2], lineForm ? w3 : s2);
    store(second.pts[3], w3);
#else
    // On raw words, read before either half is written (a half may be the segment itself): with
    // FixedPoint temporaries GCC keeps every intermediate point in memory.
    const int32_t x[4] = {fixedRaw(segment.pts[0].x), fixedRaw(segment.pts[1].x), fixedRaw(segment.pts[2].x),
                          fixedRaw(segment.pts[3].x)};
    const int32_t y[4] = {fixedRaw(segment.pts[0].y), fixedRaw(segment.pts[1].y), fixedRaw(segment.pts[2].y),
                          fixedRaw(segment.pts[3].y)};
    // Rounded toward zero: the conversion truncates, and a value truncates to at least INT32_MAX
    // (at most INT32_MIN) exactly when it is at least (at most) that whole number.
    const auto L = [t](int32_t u, int32_t v) {
        const double value = u + t * (static_cast<double>(v) - u);
        return value >= INT32_MAX ? INT32_MAX : (value <= INT32_MIN ? INT32_MIN : static_cast<int32_t>(value));
    };
    const int32_t f1x = L(x[0], x[1]), f1y = L(y[0], y[1]);
    const int32_t s2x = L(x[2], x[3]), s2y = L(y[2], y[3]);
    const int32_t hx = L(x[1], x[2]), hy = L(y[1], y[2]);
    const int32_t f2x = L(f1x, hx), f2y = L(f1y, hy);
    const int32_t s1x = L(hx, s2x), s1y = L(hy, s2y);
    const int32_t mx = L(f2x, s1x), my = L(f2y, s1y);
    const auto at = [](int32_t px, int32_t py) { return FixedPoint{fixedFromRaw(px), fixedFromRaw(py)}; };
    if (x[1] == x[0] && y[1] == y[0] && x[2] == x[3] && y[2] == y[3]) {
        first = {{at(x[0], y[0]), at(x[0], y[0]), at(mx, my), at(mx, my)}};
        second = {{at(mx, my), at(mx, my), at(x[3], y[3]), at(x[3], y[3])}};
        return;
    }
    first = {{at(x[0], y[0]), at(f1x, f1y), at(f2x, f2y), at(mx, my)}};
    second = {{at(mx, my), at(s1x, s1y), at(s2x, s2y), at(x[3], y[3])}};
#endif
}

void splitBezierAt(const CubicSegment& segment, Fixed t, CubicSegment& first, CubicSegment& second) {
    const CubicSegment s = segment;
    if (isStraightCubic(s)) {
        const FixedPoint m{lerp(s.pts[0].x, s.pts[3].x, t), lerp(s.pts[0].y, s.pts[3].y, t)};
        straightHalves(s.pts[0], m, s.pts[3], first, second);
        return;
    }
    if (t == kFixedHalf) halveBezier(s, first, second);
    else deCasteljau(s, first, second, [t](Fixed u, Fixed v) { return lerp(u, v, t); });
}

void halveBezier(const CubicSegment& segment, CubicSegment& first, CubicSegment& second) {
    const CubicSegment s = segment;
    deCasteljau(s, first, second, [](Fixed u, Fixed v) { return midRoundDown(u, v); });
}

// d = p0, c = 3 p1 - 3 p0, b = 3 p2 - c - 3 p1, a = p3 - b - c - p0: the Bernstein form
// (1-t)^3 p0 + 3t(1-t)^2 p1 + 3t^2(1-t) p2 + t^3 p3 expanded in powers of t.
bool cubicToPoly(const CubicSegment& segment, CubicPoly& out) {
    const FixedPoint p0 = segment.pts[0], p1 = segment.pts[1], p2 = segment.pts[2], p3 = segment.pts[3];
    if (isStraightCubic(segment)) {
        out = {{0, 0}, {0, 0}, {wrapSub(p3.x, p0.x), wrapSub(p3.y, p0.y)}, p0};
        return true;
    }
    const auto coefficients = [](Fixed q0, Fixed q1, Fixed q2, Fixed q3, Fixed& a, Fixed& b, Fixed& c, Fixed& d) {
        d = q0;
        c = wrapSub(wrapMul(q1, 3), wrapMul(q0, 3));
        b = wrapSub(wrapSub(wrapMul(q2, 3), c), wrapMul(q1, 3));
        a = wrapSub(wrapSub(wrapSub(q3, b), c), q0);
    };
    coefficients(p0.x, p1.x, p2.x, p3.x, out.a.x, out.b.x, out.c.x, out.d.x);
    coefficients(p0.y, p1.y, p2.y, p3.y, out.a.y, out.b.y, out.c.y, out.d.y);
    return false;
}

bool cubicToPolyFromCoords(Fixed x0, Fixed y0, Fixed x1, Fixed y1, Fixed x2, Fixed y2, Fixed x3, Fixed y3,
                           CubicPoly& out) {
    return cubicToPoly(CubicSegment{{{x0, y0}, {x1, y1}, {x2, y2}, {x3, y3}}}, out);
}

void evalCubicPoly(const CubicPoly& poly, Fixed t, FixedPoint& out) {
    out = {fixedFromRaw(hornerBits(fixedRaw(poly.a.x), fixedRaw(poly.b.x), fixedRaw(poly.c.x), fixedRaw(poly.d.x), t)),
           fixedFromRaw(hornerBits(fixedRaw(poly.a.y), fixedRaw(poly.b.y), fixedRaw(poly.c.y), fixedRaw(poly.d.y), t))};
}

namespace {

// evalCubicCoord in raw words: a function answering a class, as Fixed is, loses the compiler's
// guess that the range checks' early answers are rare, and with it the inlining of those checks.
int32_t cubicCoordBits(Fixed a, Fixed b, Fixed c, Fixed d, Fixed t) {
    if (t <= 0 || t > kFixedOne) return fixedRaw(d);
    if (t == kFixedOne) return fixedRaw(wrapAdd(wrapAdd(wrapAdd(a, b), c), d));
    return fixedRaw(horner(a, b, c, d, t));
}

}  // namespace

// The range rule is inlined into the callers and Horner's rule called, as GCC split this
// function when it answered int32_t: most coordinates the leftmost-point search asks for lie at
// an end of the curve.
Fixed evalCubicCoord(Fixed a, Fixed b, Fixed c, Fixed d, Fixed t) {
    if (t <= 0 || t > kFixedOne) return d;
    if (t == kFixedOne) return wrapAdd(wrapAdd(wrapAdd(a, b), c), d);
    return fixedFromRaw(hornerCalledBits(fixedRaw(a), fixedRaw(b), fixedRaw(c), fixedRaw(d), t));
}

// p1 = p0 + 2 (c - p0) / 3, p2 = p1 + (p3 - p0) / 3, divisions truncating toward zero.
void quadraticToCubic(Fixed x0, Fixed y0, Fixed cx, Fixed cy, Fixed x3, Fixed y3, CubicSegment& out) {
    const auto first = [](Fixed q0, Fixed c) {
        const int64_t p1 = fixedRaw(q0) + 2 * (int64_t{fixedRaw(c)} - fixedRaw(q0)) / 3;
        return fixedFromRaw(static_cast<int32_t>(static_cast<uint32_t>(p1)));
    };
    const auto second = [](Fixed q1, Fixed q0, Fixed q3) {
        const int64_t p2 = fixedRaw(q1) + (int64_t{fixedRaw(q3)} - fixedRaw(q0)) / 3;
        return fixedFromRaw(static_cast<int32_t>(static_cast<uint32_t>(p2)));
    };
    const FixedPoint p1{first(x0, cx), first(y0, cy)};
    out = {{{x0, y0}, p1, {second(p1.x, x0, x3), second(p1.y, y0, y3)}, {x3, y3}}};
}

namespace {

// The power-basis coefficients of one axis, exact in 64 bits.
struct WideCoefficients {
    int64_t a, b, c, d;
};

WideCoefficients wideCoefficients(Fixed q0, Fixed q1, Fixed q2, Fixed q3) {
    const int64_t c = 3 * (int64_t{fixedRaw(q1)} - fixedRaw(q0));
    const int64_t b = 3 * (int64_t{fixedRaw(q2)} - fixedRaw(q1)) - c;
    return {fixedRaw(q3) - b - c - int64_t{fixedRaw(q0)}, b, c, fixedRaw(q0)};
}

// The 16.16 form of the extremes wraps when the derivative's coefficients or the partial sums of
// Horner's rule leave 32 bits, which 3|a| + 2|b| + |c| within 16383 units rules out (coordinates
// within about 300 units always qualify); another axis takes its extremes from the exact
// coefficients in double precision instead.
bool fixedFormHolds(const WideCoefficients& w) {
    constexpr int64_t kLimit = 0x3FFFFFFF;
    return 3 * std::llabs(w.a) + 2 * std::llabs(w.b) + std::llabs(w.c) <= kLimit;
}

void wideExtent(const WideCoefficients& w, Fixed& low, Fixed& high) {
    const double a = static_cast<double>(w.a), b = static_cast<double>(w.b), c = static_cast<double>(w.c),
                 d = static_cast<double>(w.d);
    double lowValue = d, highValue = a + b + c + d;
    if (highValue < lowValue) std::swap(lowValue, highValue);
    const auto consider = [&](double t) {
        if (!(t > 0 && t < 1)) return;
        const double v = ((a * t + b) * t + c) * t + d;
        lowValue = std::min(lowValue, v);
        highValue = std::max(highValue, v);
    };
    // x'(t) = 3a t^2 + 2b t + c.
    const double A = 3 * a, B = 2 * b, C = c;
    if (A == 0) {
        if (B != 0) consider(-C / B);
    } else {
        const double disc = B * B - 4 * A * C;
        if (disc >= 0) {
            const double root = std::sqrt(disc);
            consider((-B - root) / (2 * A));
            consider((-B + root) / (2 * A));
        }
    }
    const auto toFixed = [](double v) {
        const double r = std::round(v);
        return fixedFromRaw(r >= INT32_MAX ? INT32_MAX : (r <= INT32_MIN ? INT32_MIN : static_cast<int32_t>(r)));
    };
    low = toFixed(std::floor(lowValue));
    high = toFixed(std::ceil(highValue));
}

}  // namespace

bool cubicFitsFixedForm(const CubicSegment& s) {
    return fixedFormHolds(wideCoefficients(s.pts[0].x, s.pts[1].x, s.pts[2].x, s.pts[3].x)) &&
           fixedFormHolds(wideCoefficients(s.pts[0].y, s.pts[1].y, s.pts[2].y, s.pts[3].y));
}

void cubicBounds(const CubicSegment& segment, FixedRect& out, CubicPoly* poly) {
    CubicPoly local;
    CubicPoly& form = poly ? *poly : local;
    cubicToPoly(segment, form);
    FixedPoint e1, e2;
    cubicExtremes(form, e1, e2);
    const FixedPoint start = segment.pts[0];
    FixedRect bounds{start.x, start.y, start.x, start.y};
    extendRectToPoint(bounds, segment.pts[3].x, segment.pts[3].y);
    extendRectToPoint(bounds, e1.x, e1.y);
    extendRectToPoint(bounds, e2.x, e2.y);
    const CubicSegment& s = segment;
    const WideCoefficients wx = wideCoefficients(s.pts[0].x, s.pts[1].x, s.pts[2].x, s.pts[3].x);
    const WideCoefficients wy = wideCoefficients(s.pts[0].y, s.pts[1].y, s.pts[2].y, s.pts[3].y);
    if (!isStraightCubic(segment)) {
        if (!fixedFormHolds(wx)) wideExtent(wx, bounds.xmin, bounds.xmax);
        if (!fixedFormHolds(wy)) wideExtent(wy, bounds.ymin, bounds.ymax);
    }
    out = bounds;
}

// The extremes of x(t) lie at the roots of x'(t) = 3a t^2 + 2b t + c; roots outside 0..1.0
// evaluate to the start by evalCubicCoord's range rule and add nothing.
// The coordinates are evaluated on raw words here rather than through evalCubicCoord, which
// GCC inlines only into the first of the two calls.
void cubicExtremes(const CubicPoly& poly, FixedPoint& e1, FixedPoint& e2) {
    const auto axis = [](Fixed a, Fixed b, Fixed c, Fixed d, Fixed& first, Fixed& second) {
        first = d;
        second = wrapAdd(wrapAdd(wrapAdd(a, b), c), d);
        Fixed r1 = 0, r2 = 0;
        const int16_t n = solveQuadratic(wrapMul(a, 3), wrapMul(b, 2), c, r1, r2);
        if (n >= 1) first = fixedFromRaw(cubicCoordBits(a, b, c, d, r1));
        if (n == 2) second = fixedFromRaw(cubicCoordBits(a, b, c, d, r2));
    };
    axis(poly.a.x, poly.b.x, poly.c.x, poly.d.x, e1.x, e2.x);
    axis(poly.a.y, poly.b.y, poly.c.y, poly.d.y, e1.y, e2.y);
}

// t = (-b -+ sqrt(b^2 - 4ac)) / 2a. The discriminant is formed in 16.16 and, when a product
// leaves that range, in double precision; a leading coefficient within 32 raw units counts as
// zero (the root of the linear rest, -c / b).
int16_t solveQuadratic(Fixed a, Fixed b, Fixed c, Fixed& r1, Fixed& r2) {
    CheckedFixed k;
    const Fixed disc = k.sub(k.mul(b, b), k.mul(fixedFromInt(4), k.mul(a, c)));
    Fixed s = 0;
    bool discZero;
    if (!k.overflowed()) {
        discZero = disc == 0;
        if (disc > 0) s = fixedSqrt(disc);
    } else {
        const double A = fixedToDouble(a), B = fixedToDouble(b), C = fixedToDouble(c);
        const double D = B * B - 4 * A * C;
        // Tested only where the root is not taken, so that no flag is kept across the call.
        if (D > 0) {
            s = doubleToFixed(std::sqrt(D));
            discZero = false;
        } else {
            discZero = D == 0;
        }
    }
    constexpr int64_t kLinearLimit = 32;
    if (std::abs(int64_t{fixedRaw(a)}) > kLinearLimit) {
        const Fixed twoA = wrapMul(a, 2);
        if (s > 0) {
            r1 = wrapNeg(fixedDiv(wrapAdd(b, s), twoA));
            r2 = fixedDiv(wrapSub(s, b), twoA);
            return 2;
        }
        if (discZero) {
            r1 = wrapNeg(fixedDiv(b, twoA));
            return 1;
        }
        return 0;
    }
    if (std::abs(int64_t{fixedRaw(b)}) > kLinearLimit) {
        r1 = wrapNeg(fixedDiv(c, b));
        return 1;
    }
    return 0;
}

// With t = y - A/3, t^3 + A t^2 + B t + C becomes y^3 + p y + q with
//   p = B - A^2/3,  q = 2A^3/27 - AB/3 + C,  D = (q/2)^2 + (p/3)^3.
// D < 0: three real roots m cos(phi/3 - 120k degrees), m = 2 sqrt(-p/3),
//        cos phi = -(q/2) / sqrt(-(p/3)^3);
// D > 0: one, cbrt(-q/2 + sqrt D) + cbrt(-q/2 - sqrt D);
// D = 0: the double root cbrt(q/2) and its partner -2 cbrt(q/2).
int16_t solveCubicFixed(Fixed a, Fixed b, Fixed c, Fixed (&roots)[3]) {
    const double A = fixedToDouble(a), B = fixedToDouble(b), C = fixedToDouble(c);
    const double p = B - A * A / 3;
    const double q = 0.074074074 * A * A * A - A * B / 3 + C;
    const double D = (q / 2) * (q / 2) + (p / 3) * (p / 3) * (p / 3);
    if (D <= -1e-7) {
        const Fixed m = doubleToFixed(2 * std::sqrt(-p / 3));
        const double cosine = -(q / 2) / std::sqrt(-(p / 3) * (p / 3) * (p / 3));
        const Fixed phi = fixedArcCos(doubleToFixed(cosine)) / 3;
        constexpr Fixed kDegrees60 = fixedFromInt(60);
        roots[2] = fixedMul(m, fixedCos(phi));
        roots[1] = fixedMul(wrapNeg(m), fixedCos(phi - kDegrees60));
        roots[0] = fixedMul(wrapNeg(m), fixedCos(phi + kDegrees60));
        return 3;
    }
    if (D > 1e-7) {
        const double u = -q / 2 + std::sqrt(D);
        const double v = -(q / 2 + std::sqrt(D));
        roots[0] = doubleToFixed(signedCubeRoot(u) + signedCubeRoot(v));
        return 1;
    }
    roots[0] = doubleToFixed(std::cbrt(q / 2));
    roots[1] = wrapMul(roots[0], -2);
    return 2;
}

// A halving search: probe t + step; a probe that is no nearer (or leaves 0..1.0) reverses and
// halves the step. The first pass starts at 0 going forward; when it ends farther than 10 units
// away a second pass starts at 1.0 going backward.
Fixed nearestCurveParameter(const CubicSegment& segment, Fixed x, Fixed y, bool* found) {
    CubicPoly poly;
    cubicToPoly(segment, poly);
    constexpr Fixed kFar = fixedFromInt(32767);
    constexpr Fixed kCloseEnough = fixedFromRaw(0xA0001);  // below: within 10 units
    constexpr int32_t kSmallestStep = 3;
    constexpr int32_t kFirstStep = 0x4000;
    constexpr int32_t kOne = fixedRaw(kFixedOne);
    // A pass runs on raw words (the parameter stays within 0..1.0 and the step within a quarter
    // of it), so that the parameter, the step and the best distance all stay in registers.
    struct Pass {
        int32_t t, best;
    };
    const auto pass = [&](int32_t t, int32_t step) {
        int32_t best = fixedRaw(kFar);
        while (step > kSmallestStep || step < -kSmallestStep) {
            const int32_t e = t + step;
            if (e >= 0 && e <= kOne) {
                FixedPoint p;
                evalCubicPoly(poly, fixedFromRaw(e), p);
                const int32_t d = fixedRaw(fixedHypot(wrapSub(p.x, x), wrapSub(p.y, y)));
                if (d < best) {
                    best = d;
                    t = e;
                    continue;
                }
            }
            step = -(step >> 1);
        }
        return Pass{t, best};
    };
    if (found) *found = true;
    const Pass forward = pass(0, kFirstStep);
    if (forward.best < fixedRaw(kCloseEnough)) return fixedFromRaw(forward.t);
    const Pass backward = pass(kOne, -kFirstStep);
    if (backward.best < fixedRaw(kCloseEnough)) return fixedFromRaw(backward.t);
    if (found) *found = false;
    return kFixedOne;
}

void stepToNextPixel(const CubicPoly& poly, Fixed tStart, Fixed step, FixedPoint& out) {
    // The parameter runs in raw 16.16 steps in 64 bits, so it can step past either end.
    constexpr int64_t kOne = fixedRaw(kFixedOne);
    const auto clamp = [](int64_t t) { return t < 0 ? 0 : (t > kOne ? kOne : t); };
    int64_t t = clamp(fixedRaw(tStart));
    evalCubicPoly(poly, fixedFromRaw(static_cast<int32_t>(t)), out);
    if (step == 0) return;
    const int16_t startX = fixedRound(out.x);
    const int16_t startY = fixedRound(out.y);
    // An axis along which the whole segment moves less than half a unit never changes pixel.
    const auto still = [](Fixed a, Fixed b, Fixed c) {
        return std::abs(int64_t{fixedRaw(wrapAdd(wrapAdd(a, b), c))}) < fixedRaw(kFixedHalf);
    };
    const bool xStill = still(poly.a.x, poly.b.x, poly.c.x);
    const bool yStill = still(poly.a.y, poly.b.y, poly.c.y);
    t = clamp(t + fixedRaw(step));
    while (true) {
        const bool xDone = xStill || fixedRound(out.x) != startX;
        const bool yDone = yStill || fixedRound(out.y) != startY;
        if (xDone && yDone) return;
        if (t < 0 || t > kOne) return;
        evalCubicPoly(poly, fixedFromRaw(static_cast<int32_t>(t)), out);
        t += fixedRaw(step);
    }
}

namespace {

// leftmostCurvePoint for a cubic whose 16.16 polynomial form would wrap: the same search on the
// exact coefficients in double precision.
struct WideCubic {
    WideCoefficients x, y;
    static double at(const WideCoefficients& w, double t) {
        return ((static_cast<double>(w.a) * t + static_cast<double>(w.b)) * t + static_cast<double>(w.c)) * t +
               static_cast<double>(w.d);
    }
    FixedPoint pointAt(int64_t t) const {
        const double u = static_cast<double>(t) / fixedRaw(kFixedOne);
        const auto toFixed = [](double v) {
            const double r = std::floor(v);
            return fixedFromRaw(r >= INT32_MAX ? INT32_MAX : (r <= INT32_MIN ? INT32_MIN : static_cast<int32_t>(r)));
        };
        return FixedPoint{toFixed(at(x, u)), toFixed(at(y, u))};
    }
};

int64_t wholeUnits(Fixed v) { return fixedRoundHalfUpToInt(v); }

// The parameter step of the search for the neighbouring whole-unit points, 1/32.
constexpr Fixed kPixelSearchStep = fixedFromRaw(0x800);

// stepToNextPixel on the wide form.
void wideStepToNextPixel(const WideCubic& cubic, int64_t t, Fixed step, FixedPoint& out) {
    out = cubic.pointAt(t);
    const int64_t startX = wholeUnits(out.x), startY = wholeUnits(out.y);
    constexpr int64_t kOne = fixedRaw(kFixedOne);
    const auto still = [](const WideCoefficients& w) { return std::llabs(w.a + w.b + w.c) < fixedRaw(kFixedHalf); };
    const bool xStill = still(cubic.x), yStill = still(cubic.y);
    t = std::clamp<int64_t>(t + fixedRaw(step), 0, kOne);
    while (true) {
        const bool xDone = xStill || wholeUnits(out.x) != startX;
        const bool yDone = yStill || wholeUnits(out.y) != startY;
        if (xDone && yDone) return;
        if (t < 0 || t > kOne) return;
        out = cubic.pointAt(t);
        t += fixedRaw(step);
    }
}

void wideLeftmostCurvePoint(FixedPoint (&out)[3], const CubicSegment& s) {
    const WideCubic cubic{wideCoefficients(s.pts[0].x, s.pts[1].x, s.pts[2].x, s.pts[3].x),
                          wideCoefficients(s.pts[0].y, s.pts[1].y, s.pts[2].y, s.pts[3].y)};
    constexpr int64_t kOne = fixedRaw(kFixedOne);
    int64_t bestT = kOne;
    double best = static_cast<double>(fixedRaw(s.pts[3].x));
    const auto consider = [&](double t) {
        if (!(t > 0 && t < 1)) return;
        const int64_t raw = static_cast<int64_t>(std::floor(t * kOne));
        const double v = WideCubic::at(cubic.x, static_cast<double>(raw) / kOne);
        if (v < best) {
            best = v;
            bestT = raw;
        }
    };
    const double A = 3 * static_cast<double>(cubic.x.a), B = 2 * static_cast<double>(cubic.x.b),
                 C = static_cast<double>(cubic.x.c);
    if (A != 0) {
        const double disc = B * B - 4 * A * C;
        if (disc >= 0) {
            consider((-B - std::sqrt(disc)) / (2 * A));
            consider((-B + std::sqrt(disc)) / (2 * A));
        }
    } else if (B != 0) {
        consider(-C / B);
    }
    FixedPoint leftmost = bestT == kOne ? s.pts[3] : cubic.pointAt(bestT);
    if (leftmost.x >= s.pts[0].x) {
        bestT = 0;
        leftmost = s.pts[0];
    }
    out[0] = leftmost;
    wideStepToNextPixel(cubic, bestT, kPixelSearchStep, out[1]);
    wideStepToNextPixel(cubic, bestT, -kPixelSearchStep, out[2]);
}

}  // namespace

// The least x of x(t) lies at an end or at a root of x'(t) = 3a t^2 + 2b t + c, that is at
// t = (-b +- sqrt(b^2 - 3ac)) / 3a, or at -c / 2b when the cubic term vanishes.
FixedPoint* leftmostCurvePoint(FixedPoint (&out)[3], const CubicSegment& segment) {
    const FixedPoint p0 = segment.pts[0];
    const FixedPoint p3 = segment.pts[3];
    out[0] = out[1] = out[2] = p0;
    if (!cubicFitsFixedForm(segment)) {
        wideLeftmostCurvePoint(out, segment);
        return &out[2];
    }
    CubicPoly poly;
    cubicToPoly(segment, poly);
    const Fixed a = poly.a.x, b = poly.b.x, c = poly.c.x, d = poly.d.x;
    const double D = fixedToDouble(b) * fixedToDouble(b) - 3 * fixedToDouble(a) * fixedToDouble(c);
    constexpr int64_t kNegligible = 32;
    Fixed candidate = p3.x;
    Fixed t = kFixedOne;
    if (std::abs(int64_t{fixedRaw(a)}) > kNegligible) {
        const Fixed threeA = wrapMul(a, 3);
        if (D > 0) {
            const Fixed r = doubleToFixed(std::sqrt(D));
            const Fixed t1 = fixedDiv(wrapSub(r, b), threeA);
            const Fixed t2 = fixedDiv(wrapNeg(wrapAdd(b, r)), threeA);
            const Fixed x1 = evalCubicCoord(a, b, c, d, t1);
            const Fixed x2 = evalCubicCoord(a, b, c, d, t2);
            candidate = x1;
            t = t1;
            if (x2 < x1) {
                candidate = x2;
                t = t2;
            }
        } else if (D == 0) {
            t = fixedDiv(wrapNeg(b), threeA);
            candidate = evalCubicCoord(a, b, c, d, t);
        }
    } else if (std::abs(int64_t{fixedRaw(b)}) > kNegligible) {
        const Fixed inner = wrapNeg(fixedDiv(c, wrapMul(b, 2)));
        if (inner > 0 && inner < kFixedOne) {
            t = inner;
            candidate = wrapAdd(d, fixedMul(wrapAdd(fixedMul(b, inner), c), inner));
        }
    }
    // The ends win ties, the start last; each takes its own x along with its parameter.
    if (p3.x <= candidate) {
        t = kFixedOne;
        candidate = p3.x;
    }
    if (candidate >= p0.x) {
        t = 0;
        candidate = p0.x;
    }
    const Fixed y = evalCubicCoord(poly.a.y, poly.b.y, poly.c.y, poly.d.y, t);
    if (out[0].x > candidate) out[0] = {candidate, y};
    stepToNextPixel(poly, t, kPixelSearchStep, out[1]);
    stepToNextPixel(poly, t, -kPixelSearchStep, out[2]);
    return &out[2];
}

// A leg's slope is missing when its dx is 0 or the division overflows; a leg without a slope
// must have zero length, and the slopes present must be equal. Three missing slopes (a vertical
// segment) count as straight.
// The slopes stay raw words, so that the division's overflow answers are compared as the
// constants it returns (fixeddetail in runtime/core/fixed.h).
bool isStraightCubic(const CubicSegment& segment) {
    int32_t slopes[3];
    bool present[3];
    int count = 0;
    for (int i = 0; i < 3; ++i) {
        const int32_t dx = fixedRaw(wrapSub(segment.pts[i + 1].x, segment.pts[i].x));
        const int32_t dy = fixedRaw(wrapSub(segment.pts[i + 1].y, segment.pts[i].y));
        present[i] = false;
        if (dx != 0) {
            slopes[i] = fixeddetail::divBits(dy, dx);
            present[i] = slopes[i] != fixedRaw(kFixedPositiveOverflow) && slopes[i] != fixedRaw(kFixedNegativeOverflow);
        }
        if (present[i]) ++count;
    }
    if (count == 0) return true;
    bool haveSlope = false;
    int32_t slope = 0;
    for (int i = 0; i < 3; ++i) {
        if (!present[i]) {
            if (segment.pts[i] != segment.pts[i + 1]) return false;
            continue;
        }
        if (haveSlope && slopes[i] != slope) return false;
        slope = slopes[i];
        haveSlope = true;
    }
    return true;
}

bool isCurveNearlyStraight(const CubicSegment& segment, Fixed tolerance) {
    if (isStraightCubic(segment)) return true;
    const FixedPoint p0 = segment.pts[0];
    const FixedPoint p3 = segment.pts[3];
    const Fixed chord = fixedHypot(wrapSub(p3.x, p0.x), wrapSub(p3.y, p0.y));
    if (chord <= 0) return false;
    for (int i = 1; i <= 2; ++i) {
        const Fixed distance = distanceToLine(p0.x, p0.y, p3.x, p3.y, segment.pts[i].x, segment.pts[i].y, nullptr);
        if (absSaturated(fixedDiv(distance, chord)) > tolerance) return false;
    }
    return true;
}

// Turned so that the first-to-last direction is the y axis, the middle point's offset from the
// line is its x difference f; it must lie between the ends in y and f / e below about 1 %.
bool isNearlyCollinear(Fixed x0, Fixed y0, Fixed x1, Fixed y1, Fixed x2, Fixed y2) {
    TransformRecord turn;
    makeVectorRotateMatrix(turn, x0, y0, x2, y2);
    FixedPoint q0, q1, q2;
    transformPoint(turn, x0, y0, q0);
    transformPoint(turn, x1, y1, q1);
    transformPoint(turn, x2, y2, q2);
    constexpr Fixed kMinimumLength = fixedFromRaw(4097);  // 1/16 unit
    constexpr Fixed kMaximumOffset = fixedFromRaw(656);   // 1 %
    const Fixed e = absSaturated(wrapSub(q2.y, q0.y));
    if (e < kMinimumLength) return false;
    const Fixed f = absSaturated(wrapSub(q2.x, q1.x));
    if (absSaturated(wrapSub(q2.y, q1.y)) < f || absSaturated(wrapSub(q0.y, q1.y)) < f) return false;
    return absSaturated(fixedDiv(f, e)) < kMaximumOffset;
}

namespace {

// The joins whose answer is plain without measuring: -1 when the arms from P1 turn by more than
// 10 degrees, +1 when by less than 4, 0 otherwise. An arm of no length moves nothing, so the
// other neighbour must lie on P1 too. With arms of 1/64 unit or more the rounding of
// the measured test (a few 1/65536 units in the move and the lengths, and about 1/900 of an arm)
// stays well inside the gaps: a 10-degree turn lands the continued point 0.17 of an arm from its
// neighbour and a 4-degree one 0.07, against the allowance of 0.0872. Points beyond 2^29, where
// the differences could wrap, are always measured.
int plainTurn(Fixed x0, Fixed y0, Fixed x1, Fixed y1, Fixed x2, Fixed y2) {
    const bool firstOnJoin = x0 == x1 && y0 == y1;
    const bool lastOnJoin = x2 == x1 && y2 == y1;
    if (firstOnJoin || lastOnJoin) return firstOnJoin && lastOnJoin ? 1 : -1;
    constexpr int64_t kNear = int64_t{1} << 29;
    for (const Fixed v : {x0, y0, x1, y1, x2, y2})
        if (fixedRaw(v) >= kNear || fixedRaw(v) <= -kNear) return 0;
    const int64_t ux = int64_t{fixedRaw(x0)} - fixedRaw(x1), uy = int64_t{fixedRaw(y0)} - fixedRaw(y1);
    const int64_t vx = int64_t{fixedRaw(x2)} - fixedRaw(x1), vy = int64_t{fixedRaw(y2)} - fixedRaw(y1);
    constexpr int64_t kShortestArm = 1024;
    if (std::max(std::abs(ux), std::abs(uy)) < kShortestArm || std::max(std::abs(vx), std::abs(vy)) < kShortestArm)
        return 0;
    // A turn of 90 degrees or more: the arms do not point away from each other.
    if (ux * vx + uy * vy >= 0) return -1;
    // Otherwise the sine of the turn is |u x v| / (|u| |v|): above 1/sqrt(33) is over 10.02
    // degrees, below 1/sqrt(206) under 3.996. Compared squared, in doubles, whose rounding is far
    // inside the margins.
    const double cross = static_cast<double>(ux * vy - uy * vx);
    const double crossSquared = cross * cross;
    const double product = static_cast<double>(ux * ux + uy * uy) * static_cast<double>(vx * vx + vy * vy);
    if (crossSquared * 33.0 > product) return -1;
    if (crossSquared * 206.0 < product) return 1;
    return 0;
}

}  // namespace

// Continuing straight through P1 from each side must land within the chord of a 5-degree turn
// (5717/65536 = 0.0872) of the other neighbour. Each arm's length serves twice: as the distance
// moved and as the length of the direction (a vector and its negation have the same length).
// Joins that turn clearly more or clearly less are told apart without measuring.
bool isSmoothJoin(Fixed x0, Fixed y0, Fixed x1, Fixed y1, Fixed x2, Fixed y2) {
    if (const int turn = plainTurn(x0, y0, x1, y1, x2, y2)) return turn > 0;
    constexpr Fixed kFiveDegreeChord = fixedFromRaw(5717);

    const Fixed dx10 = wrapSub(x0, x1);
    const Fixed dy10 = wrapSub(y0, y1);
    const Fixed dx12 = wrapSub(x2, x1);
    const Fixed dy12 = wrapSub(y2, y1);
    const Fixed length10 = fixedHypot(dx10, dy10);
    const Fixed length12 = fixedHypot(dx12, dy12);
    FixedPoint q;
    movePointAlongVectorOfLength(wrapSub(x1, x2), wrapSub(y1, y2), length12, length10, x1, y1, q);
    if (fixedHypot(wrapSub(q.x, x0), wrapSub(q.y, y0)) > fixedMul(length10, kFiveDegreeChord)) return false;
    movePointAlongVectorOfLength(wrapSub(x1, x0), wrapSub(y1, y0), length10, length12, x1, y1, q);
    return fixedHypot(wrapSub(q.x, x2), wrapSub(q.y, y2)) <= fixedMul(length12, kFiveDegreeChord);
}
