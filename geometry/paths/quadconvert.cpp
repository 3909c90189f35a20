#include "geometry/paths/quadconvert.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>

#include "geometry/math/planegeometry.h"
#include "geometry/paths/pathwalker.h"
#include "geometry/math/wrapping.h"
#include "runtime/core/fixed.h"

namespace {

constexpr Fixed kOneThird = fixedFromRaw(0x5555);
constexpr Fixed kTwoThirds = fixedFromRaw(0xAAAA);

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

bool isTinyTangent(FixedPoint t) {
    return std::llabs(int64_t{fixedRaw(t.x)}) + std::llabs(int64_t{fixedRaw(t.y)}) < fixedRaw(kFixedHalf);
}

// A component below 1/256 of the other becomes 0 (x first, then y).
void snapTangent(FixedPoint& t) {
    const auto magnitude = [](Fixed v) { return std::llabs(int64_t{fixedRaw(v)}); };
    if (t.y != 0 && magnitude(t.x) * 256 < magnitude(t.y)) t.x = 0;
    if (t.x != 0 && magnitude(t.y) * 256 < magnitude(t.x)) t.y = 0;
}

FixedPoint midpoint(FixedPoint a, FixedPoint b) { return FixedPoint{midRoundDown(a.x, b.x), midRoundDown(a.y, b.y)}; }

// The crossing of the tangent lines at a (along ta) and b (along tb), which is "between" the
// ends in a coordinate when it lies within their extent there (inclusive).
struct Crossing {
    FixedPoint point;
    bool betweenX, betweenY;
};

bool crossTangents(FixedPoint a, FixedPoint ta, FixedPoint b, FixedPoint tb, Crossing& out) {
    if (!intersectLines(a, ta, b, tb, out.point)) return false;
    out.betweenX = isBetween(out.point.x, a.x, b.x);
    out.betweenY = isBetween(out.point.y, a.y, b.y);
    return true;
}

// An end tangent as measured and as snapped to an axis.
struct EndTangent {
    FixedPoint measured, snapped;
    bool wasSnapped() const { return measured.x != snapped.x || measured.y != snapped.y; }
};

// The control of the piece from a to b: the crossing of the tangents, or the midpoint when the
// crossing lies outside the piece's extent in both coordinates. False when they do not cross.
// A crossing that lies on an end's line only because that end's tangent was snapped to the axis
// counts as between in that coordinate only when the crossing of the measured tangents is.
bool pieceControl(FixedPoint a, const EndTangent& ta, FixedPoint b, const EndTangent& tb, FixedPoint& out) {
    Crossing x;
    if (!crossTangents(a, ta.snapped, b, tb.snapped, x)) return false;
    bool snappedOntoX = (ta.wasSnapped() && ta.snapped.x == 0 && x.point.x == a.x) ||
                        (tb.wasSnapped() && tb.snapped.x == 0 && x.point.x == b.x);
    bool snappedOntoY = (ta.wasSnapped() && ta.snapped.y == 0 && x.point.y == a.y) ||
                        (tb.wasSnapped() && tb.snapped.y == 0 && x.point.y == b.y);
    if ((snappedOntoX && x.betweenX) || (snappedOntoY && x.betweenY)) {
        Crossing measured;
        bool crosses = crossTangents(a, ta.measured, b, tb.measured, measured);
        if (snappedOntoX) x.betweenX = crosses && measured.betweenX;
        if (snappedOntoY) x.betweenY = crosses && measured.betweenY;
    }
    out = (x.betweenX || x.betweenY) ? x.point : midpoint(a, b);
    return true;
}

EndTangent unsnapped(FixedPoint t) { return EndTangent{t, t}; }

}  // namespace

namespace {

// fixedHypot's first step: both magnitudes halved together until neither exceeds 23168. The
// length is then floor(sqrt(sum)) << halvings, 0x7FFF << halvings when sum reaches 32767^2.
struct HypotParts {
    uint64_t sum;
    int halvings;
};

HypotParts hypotParts(Fixed x, Fixed y) {
    uint64_t mx = static_cast<uint64_t>(std::llabs(int64_t{fixedRaw(x)}));
    uint64_t my = static_cast<uint64_t>(std::llabs(int64_t{fixedRaw(y)}));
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
    if (h.sum >= kHypotLimit) return fixedFromRaw(saturate32(int64_t{0x7FFF} << h.halvings));
    // Below 2^31 the double root is exact enough that its floor is the integer root.
    auto root = static_cast<int64_t>(std::sqrt(static_cast<double>(h.sum)));
    return fixedFromRaw(saturate32(root << h.halvings));
}

// Whether the length is below best (best >= 0) without taking the root: floor(sqrt(sum)) <<
// halvings < best exactly when sum < ceil(best / 2^halvings)^2.
bool hypotBelow(HypotParts h, Fixed best) {
    if (h.sum >= kHypotLimit) return hypotLength(h) < best;
    uint64_t m = (static_cast<uint64_t>(fixedRaw(best)) + (uint64_t{1} << h.halvings) - 1) >> h.halvings;
    return h.sum < m * m;
}

// fixedMul's value (bits 16 to 47 of the product) without its overflow flag, and Horner's rule
// on it as evalCubicPoly has it.
inline Fixed mulFixed(Fixed a, Fixed b) {
    return fixedFromRaw(static_cast<int32_t>(static_cast<uint32_t>(wideFixedMul(fixedRaw(a), fixedRaw(b)))));
}
inline Fixed hornerAt(Fixed a, Fixed b, Fixed c, Fixed d, Fixed t) {
    return wrapAdd(mulFixed(wrapAdd(mulFixed(wrapAdd(mulFixed(a, t), b), t), c), t), d);
}

}  // namespace

Fixed hypotLikeFixedHypot(Fixed x, Fixed y) { return hypotLength(hypotParts(x, y)); }

Fixed nearestParameterOnPoly(const CubicPoly& poly, Fixed x, Fixed y) {
    constexpr Fixed kFar = fixedFromInt(32767);
    constexpr Fixed kCloseEnough = fixedFromRaw(0xA0001);
    constexpr Fixed kSmallestStep = fixedFromRaw(3);
    constexpr Fixed kFirstStep = fixedFromRaw(0x4000);
    auto pass = [&](Fixed t, Fixed step, Fixed& best) {
        best = kFar;
        while (step > kSmallestStep || step < -kSmallestStep) {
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
            step = -fixedShiftRight(step, 1);
        }
        return t;
    };
    Fixed best;
    Fixed forward = pass(0, kFirstStep, best);
    if (best < kCloseEnough) return forward;
    Fixed backward = pass(kFixedOne, -kFirstStep, best);
    return best < kCloseEnough ? backward : kFixedOne;
}

namespace {

// The sample parameters k/8, the middle first: a piece that is too far is usually found so at
// its middle, and the test stops at the first sample beyond the limit.
constexpr int32_t kSampleOrder[7] = {4, 2, 6, 1, 3, 5, 7};

// The quadratic (q0, q1, q2) at t = k/8, in 64 bits.
struct QuadraticForm {
    int64_t ax, ay, bx, by;
    FixedPoint q0;
    QuadraticForm(FixedPoint p0, FixedPoint p1, FixedPoint p2)
        : ax(r(p0.x) - 2 * r(p1.x) + r(p2.x)), ay(r(p0.y) - 2 * r(p1.y) + r(p2.y)),
          bx(2 * (r(p1.x) - r(p0.x))), by(2 * (r(p1.y) - r(p0.y))), q0(p0) {}
    FixedPoint at(int32_t k) const {
        int64_t t = int64_t{k} << 13;
        return FixedPoint{fixedFromRaw(saturate32(r(q0.x) + wideFixedMul(wideFixedMul(ax, t) + bx, t))),
                          fixedFromRaw(saturate32(r(q0.y) + wideFixedMul(wideFixedMul(ay, t) + by, t)))};
    }
    static int64_t r(Fixed v) { return fixedRaw(v); }
};

// The distance from q to the cubic's point nearest it.
Fixed nearestDistance(const CubicPoly& poly, FixedPoint q) {
    Fixed u = nearestParameterOnPoly(poly, q.x, q.y);
    FixedPoint c;
    evalCubicPoly(poly, u, c);
    return hypotLikeFixedHypot(wrapSub(c.x, q.x), wrapSub(c.y, q.y));
}

Fixed pieceError(const CubicPoly& poly, FixedPoint q0, FixedPoint q1, FixedPoint q2, Fixed limit) {
    QuadraticForm q(q0, q1, q2);
    Fixed worst = 0;
    for (int32_t k : kSampleOrder) {
        worst = fixedMax(worst, nearestDistance(poly, q.at(k)));
        if (worst > limit) break;
    }
    return worst;
}

// The cubic in its 16.16 polynomial form (for the tangents and the joins) and its exact
// power-basis coefficients in double precision, raw units (for the error test).
struct ConversionForm {
    CubicPoly poly;
    double a[2], b[2], c[2], d[2];
    explicit ConversionForm(const CubicSegment& s) {
        cubicToPoly(s, poly);
        for (int axis = 0; axis < 2; ++axis) {
            auto at = [&](int i) { return static_cast<double>(fixedRaw(axis ? s.pts[i].y : s.pts[i].x)); };
            c[axis] = 3 * (at(1) - at(0));
            b[axis] = 3 * (at(2) - at(1)) - c[axis];
            a[axis] = at(3) - at(0) - c[axis] - b[axis];
            d[axis] = at(0);
        }
    }
};

// A quadratic piece against the part of the cubic between parameters t0 and t1, both in powers
// of s (0 .. 1 over the piece), per axis: the part a s^3 + b s^2 + c s + d, the piece
// q s^2 + r s + p.
struct PieceFit {
    double a[2], b[2], c[2], d[2];
    double q[2], r[2], p[2];
    double h;          // t1 - t0
    double low, high;  // the whole cubic in terms of s

    PieceFit(const ConversionForm& form, Fixed t0Raw, Fixed t1Raw, FixedPoint q0, FixedPoint q1, FixedPoint q2) {
        const double t0 = fixedToDouble(t0Raw);
        h = fixedToDouble(t1Raw) - t0;
        low = -t0 / h;
        high = (1 - t0) / h;
        for (int axis = 0; axis < 2; ++axis) {
            const double A = form.a[axis], B = form.b[axis], C = form.c[axis], D = form.d[axis];
            a[axis] = A * h * h * h;
            b[axis] = (3 * A * t0 + B) * h * h;
            c[axis] = ((3 * A * t0 + 2 * B) * t0 + C) * h;
            d[axis] = ((A * t0 + B) * t0 + C) * t0 + D;
            const double p0 = fixedRaw(axis ? q0.y : q0.x), p1 = fixedRaw(axis ? q1.y : q1.x),
                         p2 = fixedRaw(axis ? q2.y : q2.x);
            q[axis] = p0 - 2 * p1 + p2;
            r[axis] = 2 * (p1 - p0);
            p[axis] = p0;
        }
    }

    // The difference piece - part is a cubic polynomial, which lies in the hull of its four
    // Bezier points: its length nowhere exceeds the longest of theirs.
    bool hullWithin(double limit2) const {
        double hull[4][2];
        for (int axis = 0; axis < 2; ++axis) {
            const double A = -a[axis], B = q[axis] - b[axis], C = r[axis] - c[axis], D = p[axis] - d[axis];
            hull[0][axis] = D;
            hull[1][axis] = D + C / 3;
            hull[2][axis] = D + 2 * C / 3 + B / 3;
            hull[3][axis] = D + C + B + A;
        }
        for (const auto& v : hull)
            if (v[0] * v[0] + v[1] * v[1] > limit2) return false;
        return true;
    }

    // Whether some point of the curve with the coefficients given (cubic: all four; the piece:
    // a = 0) lies within limit2 (squared) of (x, y): Newton's method on the foot of the
    // perpendicular from the parameter guess, kept within lo .. hi, stopping at the first point
    // close enough. A search that settles elsewhere only overstates the distance.
    static bool near(const double (&ca)[2], const double (&cb)[2], const double (&cc)[2], const double (&cd)[2],
                     double x, double y, double s, double lo, double hi, double limit2) {
        for (int i = 0; i < 5; ++i) {
            double f[2], d1[2], d2[2];
            for (int axis = 0; axis < 2; ++axis) {
                f[axis] = ((ca[axis] * s + cb[axis]) * s + cc[axis]) * s + cd[axis] - (axis ? y : x);
                d1[axis] = (3 * ca[axis] * s + 2 * cb[axis]) * s + cc[axis];
                d2[axis] = 6 * ca[axis] * s + 2 * cb[axis];
            }
            if (f[0] * f[0] + f[1] * f[1] <= limit2) return true;
            const double g = f[0] * d1[0] + f[1] * d1[1];
            const double gp = d1[0] * d1[0] + d1[1] * d1[1] + f[0] * d2[0] + f[1] * d2[1];
            if (!(gp > 0)) break;
            const double next = std::clamp(s - g / gp, lo, hi);
            if (next == s) break;
            s = next;
        }
        return false;
    }

    // Sampled both ways at s = k/16: each point of the piece near a point of the cubic, and each
    // point of the part near a point of the piece.
    bool samplesWithin(double limit2) const {
        static constexpr double kZero[2] = {0, 0};
        // The middle first: a piece too far is usually found so there.
        static constexpr int kOrder[15] = {8, 4, 12, 2, 6, 10, 14, 1, 3, 5, 7, 9, 11, 13, 15};
        for (int k : kOrder) {
            const double s = k / 16.0;
            const double qx = (q[0] * s + r[0]) * s + p[0], qy = (q[1] * s + r[1]) * s + p[1];
            if (!near(a, b, c, d, qx, qy, s, low, high, limit2)) return false;
            const double cx = ((a[0] * s + b[0]) * s + c[0]) * s + d[0], cy = ((a[1] * s + b[1]) * s + c[1]) * s + d[1];
            if (!near(kZero, q, r, p, cx, cy, s, 0, 1, limit2)) return false;
        }
        return true;
    }
};

// The error test of a piece that follows the cubic from parameter t0 to t1: within the limit as
// a whole by the hull, or at samples both ways. Between two samples the distance can grow by a
// little under one percent of the limit: the samples must keep within 31/32 of it.
// Kept out of line, as GCC kept it when coordinates were int32_t: inlined into the attempts below,
// it costs about 50 more instructions a test.
[[gnu::noinline]] bool pieceWithin(const ConversionForm& form, Fixed t0, Fixed t1, FixedPoint q0, FixedPoint q1,
                                   FixedPoint q2, Fixed limit) {
    const PieceFit fit(form, t0, t1, q0, q1, q2);
    const double limit2 = static_cast<double>(fixedRaw(limit)) * fixedRaw(limit);
    return fit.hullWithin(limit2) || fit.samplesWithin(limit2 * (31.0 / 32) * (31.0 / 32));
}

// Pieces between the cubic's parameters joins[0] < joins[1] < ... (the ends included), each
// control the crossing of the tangents at its ends; false when a pair of tangents does not cross.
template <int32_t Pieces>
bool tangentPieces(const CubicPoly& poly, const Fixed (&joins)[Pieces + 1], const EndTangent& t0, const EndTangent& t1,
                   FixedPoint p0, FixedPoint p3, FixedPoint (&out)[7]) {
    out[0] = p0;
    out[2 * Pieces] = p3;
    EndTangent previous = t0;
    for (int32_t i = 1; i <= Pieces; ++i) {
        EndTangent next = t1;
        if (i < Pieces) {
            out[2 * i] = pointAt(poly, joins[i]);
            next = unsnapped(derivativeAt(poly, joins[i]));
        }
        if (!pieceControl(out[2 * i - 2], previous, out[2 * i], next, out[2 * i - 1])) return false;
        previous = next;
    }
    return true;
}

template <int32_t Pieces>
bool piecesWithin(const ConversionForm& form, const Fixed (&joins)[Pieces + 1], const FixedPoint (&out)[7], Fixed limit) {
    for (int32_t i = 0; i < Pieces; ++i)
        if (!pieceWithin(form, joins[i], joins[i + 1], out[2 * i], out[2 * i + 1], out[2 * i + 2], limit)) return false;
    return true;
}

constexpr Fixed kOneJoin[2] = {0, kFixedOne};
constexpr Fixed kTwoJoins[3] = {0, kFixedHalf, kFixedOne};
constexpr Fixed kThreeJoins[4] = {0, kOneThird, kTwoThirds, kFixedOne};

// The one-, two- and three-piece answers in turn. tested: each must pass the error test;
// otherwise (the last resort of a cubic halved as far as it goes) the first that exists is taken.
int32_t convertOnce(const CubicSegment& cubic, FixedPoint (&out)[7], bool tested) {
    const FixedPoint p0 = cubic.pts[0];
    const FixedPoint p3 = cubic.pts[3];
    // Coefficients beyond 16.16 would wrap: such a cubic (coordinates far beyond the em) is
    // converted in halves, whose coefficients are an eighth, a quarter and a half as large.
    if (!cubicFitsFixedForm(cubic)) return 0;
    const ConversionForm form(cubic);
    const CubicPoly& poly = form.poly;

    EndTangent t0 = unsnapped(derivativeAt(poly, 0));
    EndTangent t1 = unsnapped(derivativeAt(poly, kFixedOne));
    if (isTinyTangent(t0.measured)) t0 = unsnapped(derivativeAt(poly, kFixedOne / 8));
    if (isTinyTangent(t1.measured)) t1 = unsnapped(derivativeAt(poly, kFixedOne / 8 * 7));
    snapTangent(t0.snapped);
    snapTangent(t1.snapped);

    // Each answer with the snapped end tangents first; when that one fails and a tangent was
    // snapped, the same answer with the tangents as measured (both ends snapped flat on a nearly
    // straight curve leave no crossing at all, where the measured ones give the exact control).
    const bool snapped = t0.wasSnapped() || t1.wasSnapped();
    const EndTangent m0 = unsnapped(t0.measured), m1 = unsnapped(t1.measured);
    const auto attempt = [&]<int32_t Pieces>(const Fixed (&joins)[Pieces + 1]) {
        if (tangentPieces<Pieces>(poly, joins, t0, t1, p0, p3, out) &&
            (!tested || piecesWithin<Pieces>(form, joins, out, kQuadraticTolerance)))
            return true;
        return tested && snapped && tangentPieces<Pieces>(poly, joins, m0, m1, p0, p3, out) &&
               piecesWithin<Pieces>(form, joins, out, kQuadraticTolerance);
    };
    if (attempt.operator()<1>(kOneJoin)) return 3;
    if (attempt.operator()<2>(kTwoJoins)) return 5;
    if (attempt.operator()<3>(kThreeJoins)) return 7;
    return 0;
}

// Halvings of a cubic whose answers fail the error test: 256 parts at most, which holds a
// quarter circle of radius 16,000 units to the tolerance.
constexpr int32_t kMaxConversionSplits = 8;

// Reports the pieces of the cubic: a straight cubic as a line to its end, a curved one as the
// tested answer, or, when there is none, as the answers of its halves.
template <typename Sink>
void convertCubic(const CubicSegment& cubic, int32_t depth, Sink& sink) {
    FixedPoint pieces[7];
    int32_t n = convertOnce(cubic, pieces, true);
    if (n == 0 && !isStraightCubic(cubic)) {
        if (depth < kMaxConversionSplits) {
            CubicSegment first, second;
            splitCubicAt(kFixedHalf, cubic, first, second);

            convertCubic(first, depth + 1, sink);
            convertCubic(second, depth + 1, sink);
            return;
        }
        n = convertOnce(cubic, pieces, false);
    }
    if (n == 0) {
        sink.line(cubic.pts[3]);
        return;
    }
    for (int32_t i = 1; i + 1 < n; i += 2) sink.quadratic(pieces[i], pieces[i + 1]);
}

struct WalkerSink {
    PathWalker& walker;
    void line(FixedPoint p) { walkerLine(walker, p.x, p.y); }
    void quadratic(FixedPoint c, FixedPoint p) { walkerQuadratic(walker, c.x, c.y, p.x, p.y); }
};

struct VectorSink {
    std::vector<QuadraticPiece>& out;
    void line(FixedPoint p) { out.push_back(QuadraticPiece{p, p, true}); }
    void quadratic(FixedPoint c, FixedPoint p) { out.push_back(QuadraticPiece{c, p, false}); }
};

}  // namespace

Fixed quadraticPieceError(const CubicSegment&, const CubicPoly& poly, FixedPoint q0, FixedPoint q1, FixedPoint q2) {
    return pieceError(poly, q0, q1, q2, kFixedPositiveOverflow);
}

int32_t cubicToQuadraticPieces(const CubicSegment& cubic, FixedPoint (&out)[7]) { return convertOnce(cubic, out, true); }

void cubicToQuadratics(const CubicSegment& cubic, std::vector<QuadraticPiece>& out) {
    VectorSink sink{out};
    convertCubic(cubic, 0, sink);
}

void quadConversionCurveCallback(Fixed c1x, Fixed c1y, Fixed c2x, Fixed c2y, Fixed x, Fixed y, PathWalker* walker) {
    CubicSegment cubic{{walker->current, {c1x, c1y}, {c2x, c2y}, {x, y}}};
    WalkerSink sink{*walker};
    convertCubic(cubic, 0, sink);
}
