#include "geometry/paths/quadconvert.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>

#include "geometry/math/planegeometry.h"
#include "geometry/paths/pathwalk.h"
#include "geometry/math/wrapping.h"

namespace {

constexpr Fixed kOneThird = 0x5555;
constexpr Fixed kTwoThirds = 0xAAAA;

// D(t) = 3a t^2 + 2b t + c, in the 32-bit arithmetic of the polynomial form.
FixedPoint derivativeAt(const CubicPoly& p, Fixed t) {
    auto axis = [t](Fixed a, Fixed b, Fixed c) {
        return wrapAdd(fixedMul(wrapAdd(fixedMul(wrapMul(a, 3), t), wrapMul(b, 2)), t), c);
    };
    return FixedPoint{axis(p.a.x, p.b.x, p.c.x), axis(p.a.y, p.b.y, p.c.y)};
}

FixedPoint pointAt(const CubicPoly& poly, Fixed t) {
    FixedPoint out;
    evalCubicPoly(poly, t, out);
    return out;
}

bool isTinyTangent(FixedPoint t) { return std::llabs(int64_t{t.x}) + std::llabs(int64_t{t.y}) < 0x8000; }

// A component below 1/256 of the other becomes 0 (x first, then y).
void snapTangent(FixedPoint& t) {
    if (t.y != 0 && std::llabs(int64_t{t.x}) * 256 < std::llabs(int64_t{t.y})) t.x = 0;
    if (t.x != 0 && std::llabs(int64_t{t.y}) * 256 < std::llabs(int64_t{t.x})) t.y = 0;
}

FixedPoint midpoint(FixedPoint a, FixedPoint b) { return FixedPoint{midRoundDown(a.x, b.x), midRoundDown(a.y, b.y)}; }

// The control of the piece from a to b: the crossing of the tangents, or the midpoint when the
// crossing lies outside the piece's extent in both coordinates. False when they do not cross.
bool pieceControl(FixedPoint a, FixedPoint ta, FixedPoint b, FixedPoint tb, FixedPoint& out) {
    if (!intersectLines(a, ta, b, tb, out)) return false;
    if (!isBetween(out.x, a.x, b.x) && !isBetween(out.y, a.y, b.y)) out = midpoint(a, b);
    return true;
}

}  // namespace

namespace {

// fixedHypot's first step: both magnitudes halved together until neither exceeds 23168. The
// length is then floor(sqrt(sum)) << halvings, 0x7FFF << halvings when sum reaches 32767^2.
struct HypotParts {
    uint64_t sum;
    int halvings;
};

HypotParts hypotParts(Fixed x, Fixed y) {
    uint64_t mx = static_cast<uint64_t>(std::llabs(int64_t{x}));
    uint64_t my = static_cast<uint64_t>(std::llabs(int64_t{y}));
    uint64_t m = std::max(mx, my);
    int halvings = 0;
    if (m > 23168) {
        halvings = std::bit_width(m) - 15;
        if ((m >> halvings) > 23168) ++halvings;
    }
    uint64_t a = mx >> halvings, b = my >> halvings;
    return HypotParts{a * a + b * b, halvings};
}

constexpr uint64_t kHypotLimit = 32767u * 32767u;

Fixed hypotLength(HypotParts h) {
    if (h.sum >= kHypotLimit) return saturate32(int64_t{0x7FFF} << h.halvings);
    // Below 2^31 the double root is exact enough that its floor is the integer root.
    auto root = static_cast<int64_t>(std::sqrt(static_cast<double>(h.sum)));
    return saturate32(root << h.halvings);
}

// Whether the length is below best (best >= 0) without taking the root: floor(sqrt(sum)) <<
// halvings < best exactly when sum < ceil(best / 2^halvings)^2.
bool hypotBelow(HypotParts h, Fixed best) {
    if (h.sum >= kHypotLimit) return hypotLength(h) < best;
    uint64_t m = (static_cast<uint64_t>(best) + (uint64_t{1} << h.halvings) - 1) >> h.halvings;
    return h.sum < m * m;
}

// fixedMul's value (bits 16 to 47 of the product) without its overflow flag, and Horner's rule
// on it as evalCubicPoly has it.
inline Fixed mulFixed(Fixed a, Fixed b) {
    return static_cast<Fixed>(static_cast<uint32_t>(static_cast<uint64_t>(int64_t{a} * b) >> 16));
}
inline Fixed hornerAt(Fixed a, Fixed b, Fixed c, Fixed d, Fixed t) {
    return wrapAdd(mulFixed(wrapAdd(mulFixed(wrapAdd(mulFixed(a, t), b), t), c), t), d);
}

}  // namespace

Fixed hypotLikeFixedHypot(Fixed x, Fixed y) { return hypotLength(hypotParts(x, y)); }

Fixed nearestParameterOnPoly(const CubicPoly& poly, Fixed x, Fixed y) {
    constexpr Fixed kFar = 0x7FFF0000;
    constexpr Fixed kCloseEnough = 0xA0001;
    auto pass = [&](Fixed t, Fixed step, Fixed& best) {
        best = kFar;
        while (step > 3 || step < -3) {
            Fixed e = t + step;
            if (e >= 0 && e <= kFixedOne) {
                HypotParts h = hypotParts(wrapSub(hornerAt(poly.a.x, poly.b.x, poly.c.x, poly.d.x, e), x),
                                          wrapSub(hornerAt(poly.a.y, poly.b.y, poly.c.y, poly.d.y, e), y));
                if (hypotBelow(h, best)) {
                    best = hypotLength(h);
                    t = e;
                    continue;
                }
            }
            step = -(step >> 1);
        }
        return t;
    };
    Fixed best;
    Fixed forward = pass(0, 0x4000, best);
    if (best < kCloseEnough) return forward;
    Fixed backward = pass(kFixedOne, -0x4000, best);
    return best < kCloseEnough ? backward : kFixedOne;
}

namespace {

// The sample parameters k/8, the middle first: a piece that is too far is usually found so at
// its middle, and the test stops at the first sample beyond the limit.
constexpr int32_t kSampleOrder[7] = {4, 2, 6, 1, 3, 5, 7};

Fixed pieceError(const CubicPoly& poly, FixedPoint q0, FixedPoint q1, FixedPoint q2, Fixed limit) {
    // Q(t) = q0 + (2 (q1 - q0) + (q0 - 2 q1 + q2) t) t, in 64 bits.
    int64_t ax = int64_t{q0.x} - 2 * int64_t{q1.x} + q2.x;
    int64_t ay = int64_t{q0.y} - 2 * int64_t{q1.y} + q2.y;
    int64_t bx = 2 * (int64_t{q1.x} - q0.x);
    int64_t by = 2 * (int64_t{q1.y} - q0.y);
    Fixed worst = 0;
    for (int32_t k : kSampleOrder) {
        int64_t t = int64_t{k} << 13;
        Fixed qx = saturate32(q0.x + ((((ax * t) >> 16) + bx) * t >> 16));
        Fixed qy = saturate32(q0.y + ((((ay * t) >> 16) + by) * t >> 16));
        Fixed u = nearestParameterOnPoly(poly, qx, qy);
        FixedPoint c;
        evalCubicPoly(poly, u, c);
        worst = std::max(worst, hypotLikeFixedHypot(wrapSub(c.x, qx), wrapSub(c.y, qy)));
        if (worst > limit) break;
    }
    return worst;
}

}  // namespace

Fixed quadraticPieceError(const CubicSegment&, const CubicPoly& poly, FixedPoint q0, FixedPoint q1, FixedPoint q2) {
    return pieceError(poly, q0, q1, q2, kFixedPositiveOverflow);
}

int32_t cubicToQuadraticPieces(const CubicSegment& cubic, FixedPoint (&out)[7]) {
    const FixedPoint p0 = cubic.pts[0];
    const FixedPoint p3 = cubic.pts[3];
    CubicPoly poly;
    cubicToPoly(cubic, poly);

    FixedPoint t0 = derivativeAt(poly, 0);
    FixedPoint t1 = derivativeAt(poly, kFixedOne);
    if (isTinyTangent(t0)) t0 = derivativeAt(poly, 0x2000);
    if (isTinyTangent(t1)) t1 = derivativeAt(poly, 0xE000);
    snapTangent(t0);
    snapTangent(t1);

    // One piece.
    FixedPoint x;
    if (pieceControl(p0, t0, p3, t1, x) && pieceError(poly, p0, x, p3, kQuadraticTolerance) <= kQuadraticTolerance) {
        out[0] = p0;
        out[1] = x;
        out[2] = p3;
        return 3;
    }

    // Two pieces, meeting at t = 1/2.
    FixedPoint m = pointAt(poly, kFixedHalf);
    FixedPoint tm = derivativeAt(poly, kFixedHalf);
    FixedPoint x1, x2;
    if (pieceControl(p0, t0, m, tm, x1) && pieceControl(m, tm, p3, t1, x2)) {
        if (pieceError(poly, p0, x1, m, kQuadraticTolerance) <= kQuadraticTolerance &&
            pieceError(poly, m, x2, p3, kQuadraticTolerance) <= kQuadraticTolerance) {
            out[0] = p0;
            out[1] = x1;
            out[2] = m;
            out[3] = x2;
            out[4] = p3;
            return 5;
        }
    }

    // Three pieces, meeting at t = 1/3 and 2/3, taken as they come.
    FixedPoint m1 = pointAt(poly, kOneThird);
    FixedPoint m2 = pointAt(poly, kTwoThirds);
    FixedPoint tm1 = derivativeAt(poly, kOneThird);
    FixedPoint tm2 = derivativeAt(poly, kTwoThirds);
    FixedPoint x3;
    if (!pieceControl(p0, t0, m1, tm1, x1) || !pieceControl(m1, tm1, m2, tm2, x2) || !pieceControl(m2, tm2, p3, t1, x3))
        return 0;
    out[0] = p0;
    out[1] = x1;
    out[2] = m1;
    out[3] = x2;
    out[4] = m2;
    out[5] = x3;
    out[6] = p3;
    return 7;
}

namespace {

// Three levels of halving: eight parts at most.
constexpr int32_t kMaxConversionSplits = 3;

// The pieces of the cubic through the walker. A curved cubic whose tangents give no pieces (an
// S whose tangents at 1/3 and 2/3 are parallel) is halved and its halves converted, rather than
// replaced by its chord; a straight one is reported as a line.
void reportQuadraticPieces(PathWalker& walker, const CubicSegment& cubic, int32_t depth) {
    FixedPoint pieces[7];
    int32_t n = cubicToQuadraticPieces(cubic, pieces);
    if (n == 0 && depth < kMaxConversionSplits && !isStraightCubic(cubic)) {
        CubicSegment first, second;
        splitCubicAt(kFixedHalf, cubic, first, second);
        reportQuadraticPieces(walker, first, depth + 1);
        reportQuadraticPieces(walker, second, depth + 1);
        return;
    }
    if (n == 0) {
        walkerLine(walker, cubic.pts[3].x, cubic.pts[3].y);
        return;
    }
    for (int32_t i = 1; i + 1 < n; i += 2) walkerQuadratic(walker, pieces[i].x, pieces[i].y, pieces[i + 1].x, pieces[i + 1].y);
}

}  // namespace

void quadConversionCurveCallback(Fixed c1x, Fixed c1y, Fixed c2x, Fixed c2y, Fixed x, Fixed y, PathWalker* walker) {
    CubicSegment cubic{{walker->current, {c1x, c1y}, {c2x, c2y}, {x, y}}};
    reportQuadraticPieces(*walker, cubic, 0);
}
