/*
 * Fits one cubic to the ring points between two nodes, with one fitter for strokes and one for
 * traced edges. Both call measureRunLength first, propose controls, and let runCurveError measure
 * them; on failure they return 0 and name a point at which fitRingRun cuts the run. The stroke
 * fitter keeps its tangent directions and searches the two handle lengths. The traced fitter
 * solves controls from sample points and then refines them; a run ending in a smooth node is held
 * back in the PointRing record until the next run has settled the shared tangent, so runs must
 * come in ring order.
 */
#include "outlineops/fitting/runfitters.h"

#include <algorithm>
#include <cmath>

#include "geometry/math/planegeometry.h"
#include "runtime/core/fixed.h"

namespace {

int32_t iabs(int32_t v) { return v < 0 ? -v : v; }
// Axis-tangent nodes are left out on purpose: their direction is fixed and need not be agreed
// between two runs.
bool isSmoothType(uint8_t t) { return t == kRingSmooth || t == kRingSplitSmooth; }
bool isAxisType(uint8_t t) { return t == kRingHorizontal || t == kRingVertical; }
RingVec negate(RingVec v) { return RingVec{sat16(-int32_t{v.y}), sat16(-int32_t{v.x})}; }
// A first guess of 0.39 of the chord: a chord of 100 gives 39.
int16_t roundedHandle(RingVec a, RingVec b) { return sat16(std::lround(0.39 * ringLength(a, b))); }

// Averages a point with its two neighbours, which evens out the steps of a pixel edge. At the end
// of an open ring the point itself stands in for the neighbour, so it counts twice.
RingVec smoothed(const PointRing& r, int32_t i) {
    const RingVec p = pointOf(r, i), q = pointOf(r, ringPrev(r, i)), s = pointOf(r, ringNext(r, i));
    return RingVec{static_cast<int16_t>((int32_t{p.y} + q.y + s.y) / 3), static_cast<int16_t>((int32_t{p.x} + q.x + s.x) / 3)};
}

// The control moved so that it points along direction from node, keeping its distance.
RingVec turnOnto(RingVec node, RingVec control, RingVec direction) {
    if (direction == RingVec{} || control == node) return control;
    return offsetAlong(direction, ringLength(control, node), node);
}

// The point at u / L of the cubic, in power form with 16-bit multiply-divides. The two
// coordinates are worked as the two lanes of a vector.
struct PowerCubic {
    using Lanes = double __attribute__((vector_size(16)));
    using IntLanes = int32_t __attribute__((vector_size(8)));
    // Coefficients for p0 + d t + e t² + f t³ with t = u / L. Controls evenly spaced at 0, 30, 60,
    // 90 give d = 90 and e = f = 0, so half the length gives 45.
    Lanes p0, d, e, f;
    double L;
    PowerCubic(RingVec q0, RingVec q1, RingVec q2, RingVec q3, int32_t length) : L(length) {
        const auto lanes = [](int64_t y, int64_t x) { return Lanes{double(y), double(x)}; };
        const int64_t dy = 3 * (int64_t{q1.y} - q0.y), dx = 3 * (int64_t{q1.x} - q0.x);
        const int64_t ey = 3 * (int64_t{q2.y} - q1.y) - dy, ex = 3 * (int64_t{q2.x} - q1.x) - dx;
        p0 = lanes(q0.y, q0.x);
        d = lanes(dy, dx);
        e = lanes(ey, ex);
        f = lanes(int64_t{q3.y} - q0.y - dy - ey, int64_t{q3.x} - q0.x - dx - ex);
    }
    // Each product and quotient is exact in doubles (products stay far below 2^52, divisors
    // below 2^15), so truncating the double quotient gives the integer quotient; every quotient
    // is at most the coefficient it scales (u <= L), well inside 32 bits.
    RingVec at(int32_t u) const {
        const Lanes U = {double(u), double(u)}, D = {L, L};
        const auto truncated = [](Lanes v) { return __builtin_convertvector(__builtin_convertvector(v, IntLanes), Lanes); };
        // Evaluates from the highest power down, dropping the fraction after each division. L must
        // not be 0; runCurveError returns before building the cubic in that case.
        Lanes v = truncated(f * U / D) + e;
        v = truncated(v * U / D) + d;
        v = truncated(v * U / D) + p0;
        return RingVec{sat16(static_cast<int64_t>(v[0])), sat16(static_cast<int64_t>(v[1]))};
    }
};

// The points of a cubic at u = min(k step, L), k rising, kept a block at a time.
class CubicSamples {
public:
    CubicSamples(const PowerCubic& cubic, int32_t step, int32_t length) : fCubic(cubic), fStep(step), fLength(length) {}
    RingVec at(int32_t k) {
        // The starting base of -kBlock makes the first request fill a block. A request outside the
        // block refills from k on, so stepping backward by one would recompute 16 points.
        if (k < fBase || k >= fBase + kBlock) fill(k);
        return fPoints[k - fBase];
    }

private:
    static constexpr int32_t kBlock = 16;
    void fill(int32_t k) {
        fBase = k;
        for (int32_t j = 0; j < kBlock; ++j)
            fPoints[j] = fCubic.at(static_cast<int32_t>(std::min<int64_t>(int64_t{k + j} * fStep, fLength)));
    }
    // A reference: the cubic must outlive the samples.
    const PowerCubic& fCubic;
    int32_t fStep, fLength;
    int32_t fBase = -kBlock;
    RingVec fPoints[kBlock];
};

}  // namespace

void runCurveError(PointRing& r) { runCurveError(r, INT64_MAX); }

// Measures the cubic in the record against the points from runStart to runEnd, so measureRunLength
// must have run for the same pair. For strokes it rebuilds the controls from tangents and handles;
// for traced runs it takes the controls as they stand. It leaves the worst deviation, a total that
// weighs the worst four times more, and the best point to split at.
void runCurveError(PointRing& r, int64_t enough) {
    r.totalError = 0;
    r.worstError = 0;
    r.worstIndex = r.runStart;
    if (r.runLength <= 0) return;
    const bool stroke = r.p.strokeMode == 1;
    const RingVec p0 = pointOf(r, r.runStart), p3 = pointOf(r, r.runEnd);
    if (stroke) {
        r.startControl = offsetAlong(r.startTangent, r.startHandle, p0);
        r.endControl = offsetAlong(r.endTangent, r.endHandle, p3);
    }
    const PowerCubic cubic(p0, r.startControl, r.endControl, p3, r.runLength);
    const int32_t L = r.runLength;
    const int32_t step = std::max(r.unit / 2, 1);
    int32_t u = 0;
    // Traced runs walk u over min(k step, L), k = 0, 1, ...: the cubic's points there are made a
    // block at a time, independent of each other.
    CubicSamples samples(cubic, step, L);
    // In a grid coarser than one unit, a step to an equally distant sample is allowed. At
    // deviation 5 a squared distance of 27 is accepted with ties (below 36) and refused without
    // (not below 25).
    const bool ties = r.unit > 1;
    int32_t k = 0;
    int64_t total = 0;
    int32_t worst = 0;
    int32_t prev = r.runStart;
    int32_t i = ringNext(r, r.runStart);
    for (int32_t n = 0; n < r.count && prev != r.runEnd; ++n) {
        const RingVec p = pointOf(r, i);
        int32_t deviation;
        if (stroke) {
            // Strokes take the length walked so far as the curve parameter, so a point is compared
            // with the curve at the same share of the length.
            u += ringDistance(r, prev, i);
            deviation = ringLength(p, cubic.at(std::min(u, L)));
        } else {
            deviation = ringLength(p, samples.at(k));
            // Moves along the curve while the next sample is closer. The position carries over to
            // the next point and does not go back, so points are matched in curve order.
            while (u < L) {
                // ringLength is the truncated root capped at 32767, so comparing it with the
                // deviation is comparing the squared distance with a square.
                const RingVec q = samples.at(k + 1);
                const int64_t dy = int64_t{p.y} - q.y, dx = int64_t{p.x} - q.x;
                const int64_t s = dy * dy + dx * dx;
                const bool closer = ties ? deviation == 32767 || s < (int64_t{deviation} + 1) * (deviation + 1)
                                         : s < int64_t{deviation} * deviation;
                if (!closer) break;
                ++k;
                u = std::min(k * step, L);
                deviation = ringLength(p, q);
            }
        }
        total += deviation;
        if (deviation > worst) {
            worst = deviation;
            r.worstIndex = i;
        }
        // Stopping here usually leaves u short of L, and the mismatch below then adds to the
        // error.
        if (worst > r.giveUpError) break;
        // The total only grows from here: once it reaches enough, the caller has its answer.
        if (total + 4 * int64_t{worst} >= enough) {
            r.worstError = sat16(worst);
            r.totalError = sat32(total + 4 * int64_t{worst});
            return;
        }
        prev = i;
        const int32_t next = ringNext(r, i);
        if (next == i) break;
        i = next;
    }
    // The part of the curve that the points did not reach. A large rest means the curve takes
    // another course than the points, even if the deviations were small.
    const int32_t mismatch = iabs(L - u);
    const int32_t span = ringSpan(r, r.runStart, r.runEnd);
    int32_t candidate = ringMidpoint(r, r.runStart, r.runEnd);
    if (!stroke) {
        // Looks for the sharpest turn in the middle two thirds of the run, so that a cut leaves
        // pieces of useful size: for a span of 30, from point 5 to point 25. If that lands on an
        // end, the midpoint stays the candidate.
        const int32_t from = ringAdvance(r, r.runStart, (span + 3) / 6);
        const int32_t to = ringAdvance(r, r.runStart, (span * 5 + 3) / 6);
        int32_t best = from;
        for (int32_t j = from, n = 0; n < r.count; ++n) {
            if (r.points[j].angle > r.points[best].angle) best = j;
            if (j == to) break;
            const int32_t next = ringNext(r, j);
            if (next == j) break;
            j = next;
        }
        if (best != r.runStart && best != r.runEnd) candidate = best;
    }
    int32_t penalty = 0;
    // With unit 8, a mismatch of 10, a worst deviation of 6 and a total of 40, the worst becomes
    // 16 and the total 40 + 10 + 64 = 114.
    if (mismatch > r.unit) {
        r.worstIndex = candidate;
        penalty = mismatch;
    } else if (!stroke && r.points[candidate].angle > r.points[r.worstIndex].angle + 10) {
        r.worstIndex = candidate;
    }
    worst += penalty;
    r.worstError = sat16(worst);
    r.totalError = sat32(total + penalty + 4 * int64_t{r.worstError});
}

// ---- Stroke fitter ----

int32_t fitRunStroke(PointRing& r, int32_t a, int32_t b, int32_t& splitOut) {
    splitOut = b;
    if (a == b) return 1;
    const int32_t limit = r.p.extraEffort ? 24 : 12;
    measureRunLength(r, a, b);
    // At a smooth node both runs add the estimates of the two sides, so they get the same
    // direction and meet without a kink. At a corner only the points of this run count.
    r.startTangent = tangentAfter(r, a);
    if (kindOf(r, a) == kRingSmooth) r.startTangent = addShortPoints(r.startTangent, tangentBefore(r, a));
    r.endTangent = tangentBefore(r, b);
    if (kindOf(r, b) == kRingSmooth) r.endTangent = addShortPoints(r.endTangent, tangentAfter(r, b));
    // The estimate points forward along the ring, while the end handle reaches back from b into
    // the run.
    r.endTangent = negate(r.endTangent);
    const bool penStrokes = r.p.findExtremes == 0 && r.p.strokeMode == 1;
    if (penStrokes) {
        const double radians = r.p.penAngle * 3.14159265358979323846 / 180.0;
        const int16_t c = static_cast<int16_t>(std::lround(256 * std::cos(radians)));
        const int16_t s = static_cast<int16_t>(std::lround(256 * std::sin(radians)));
        // Turns a tangent onto the pen direction, its opposite or a perpendicular. For a penAngle
        // of 0, a tangent at 3 degrees becomes {0, 256} and one at 90 becomes {256, 0}, in {y, x}
        // order.
        const auto align = [&](RingVec& t) {
            const int32_t e = angleOfVectorInt(t.x, t.y);
            const int32_t d = iabs(e - r.p.penAngle);
            if (d <= 5) t = RingVec{s, c};
            else if (d >= 175) t = RingVec{sat16(-s), sat16(-c)};
            else if (e > 0) t = RingVec{c, sat16(-s)};
            else if (e < 0) t = RingVec{sat16(-c), s};
        };
        // Only split nodes qualify. They were plain points before the cut, so their angle field
        // holds the folded direction written by fitPointRing.
        if (r.points[a].type == kRingSplitSmooth && iabs(r.points[a].angle - r.p.penAngle) < 6) align(r.startTangent);
        const int32_t endDiff = iabs(r.points[b].angle - r.p.penAngle);
        if (r.points[b].type == kRingSplitSmooth && (endDiff <= 5 || endDiff >= 85)) align(r.endTangent);
    }
    const RingVec A = pointOf(r, a), B = pointOf(r, r.runEnd);
    const int32_t w = ringDistance(A, B);
    r.startHandle = r.endHandle = roundedHandle(A, B);
    runCurveError(r);
    int16_t bestStart = r.startHandle, bestEnd = r.endHandle;
    int32_t bestWorstIndex = r.worstIndex;
    int16_t bestWorst = r.worstError;
    // One below the first total, so that the first accepted trial must be a real gain; after that,
    // equal totals are accepted too.
    int32_t bestTotal = r.totalError - 1;
    int32_t s1 = r.startHandle >> 2, s2 = s1;
    // One step of the search on one handle; answers the new step.
    const auto tryStep = [&](int16_t& handle, int16_t& bestHandle, int32_t step) {
        handle = sat16(int32_t{handle} + step);
        bool better = false;
        // Handles stay between 0 and the chord estimate w; a trial outside is refused without
        // being measured.
        if (r.startHandle >= 0 && r.startHandle <= w && r.endHandle >= 0 && r.endHandle <= w) {
            runCurveError(r);
            better = r.totalError <= bestTotal;
        }
        if (better) {
            bestTotal = r.totalError;
            bestStart = r.startHandle;
            bestEnd = r.endHandle;
            bestWorstIndex = r.worstIndex;
            bestWorst = r.worstError;
            return step;
        }
        // A failed step turns round, and after failing both ways it shrinks. With a stepShift of
        // 2, a step of 9 goes 9, -9, 2, -2, 0, and 0 ends the search for this handle.
        step = -step;
        if (step > 0) step >>= std::clamp<int32_t>(r.p.stepShift, 0, 15);
        handle = bestHandle;
        return step;
    };
    // r.worstError belongs to the last trial, not to the best one, so a single trial beyond
    // giveUpError ends the search as well.
    for (int32_t iteration = 0; iteration < limit && r.worstError <= r.giveUpError; ++iteration) {
        const int32_t totalBefore = bestTotal;
        if (s1 != 0) s1 = tryStep(r.startHandle, bestStart, s1);
        if (s2 != 0) s2 = tryStep(r.endHandle, bestEnd, s2);
        if (s1 == 0 && s2 == 0) break;
        if (bestTotal >= totalBefore && r.worstError > r.unit && r.p.tightGiveUp) break;
    }
    if (bestWorst > r.p.fitTolerance) {
        splitOut = bestWorstIndex;
        if (penStrokes) {
            const int32_t span = ringSpan(r, a, b);
            // The distance to the pen direction or its perpendicular: folded angles that differ by
            // 88 are only 2 apart.
            const auto difference = [&](int32_t j) {
                int32_t d = iabs(r.points[j].angle - r.p.penAngle);
                return d > 84 ? 90 - d : d;
            };
            // Searches the middle half of the run, for a span of 20 from point 5 up to point 15. A
            // split within 5 degrees of the pen axes is preferred to the worst point, because the
            // tangent there can be aligned.
            int32_t j = ringAdvance(r, a, (span + 2) / 4);
            const int32_t end = ringAdvance(r, a, (span * 3 + 2) / 4);
            int32_t best = j, smallest = difference(j);
            for (int32_t n = 0; n < r.count; ++n) {
                const int32_t q = ringNext(r, j);
                if (q == j || q == end) break;
                j = q;
                if (difference(j) < smallest) smallest = difference(j), best = j;
            }
            if (smallest <= 5) splitOut = best;
        }
        return 0;
    }
    // The record may still hold a refused trial, so the controls are rebuilt from the best handles
    // before emission.
    r.startHandle = bestStart;
    r.endHandle = bestEnd;
    r.startControl = offsetAlong(r.startTangent, r.startHandle, A);
    r.endControl = offsetAlong(r.endTangent, r.endHandle, B);
    emitRingNode(r, A, r.startControl, r.endControl, r.points[a].type, r.points[a].pressure);
    return 1;
}

// ---- Interpolation ----

void interpolateThirds(RingVec p0, RingVec p3, RingVec q1, RingVec q2, RingVec& p1, RingVec& p2) {
    // Finds the controls of the cubic that passes q1 at one third and q2 at two thirds of its
    // parameter. For ends 0 and 90 with samples 30 and 60, e is 720 and g is 900, which gives
    // controls 30 and 60.
    const auto one = [](int32_t a, int32_t d, int32_t b, int32_t c, int16_t& o1, int16_t& o2) {
        const int32_t e = 27 * b - 8 * a - d, g = 27 * c - 8 * d - a;
        o1 = sat16((e - g / 2) / 9);
        o2 = sat16((g - e / 2) / 9);
    };
    one(p0.y, p3.y, q1.y, q2.y, p1.y, p2.y);
    one(p0.x, p3.x, q1.x, q2.x, p1.x, p2.x);
}

namespace {

void interpolateQuarters(RingVec p0, RingVec p3, RingVec q1, RingVec q2, RingVec& p1, RingVec& p2) {
    // The same for samples at one and three quarters. Ends 0 and 80 with samples 20 and 60 give r1
    // = 1200 and r2 = 1680, so the controls are 26 and 53 after truncation.
    const auto one = [](int32_t a, int32_t d, int32_t b, int32_t c, int16_t& o1, int16_t& o2) {
        const int32_t r1 = 64 * b - 27 * a - d, r2 = 64 * c - 27 * d - a;
        o1 = sat16((r1 - r2 / 3) / 24);
        o2 = sat16((r2 - r1 / 3) / 24);
    };
    one(p0.y, p3.y, q1.y, q2.y, p1.y, p2.y);
    one(p0.x, p3.x, q1.x, q2.x, p1.x, p2.x);
}

}  // namespace

bool interpolateByChord(RingVec p0, RingVec p3, RingVec q1, RingVec q2, RingVec& p1, RingVec& p2) {
    const int32_t C = ringLength(p0, p3);
    if (C == 0) return false;
    // A sample's parameter is its projection on the chord divided by the chord's length: on a
    // chord of 100, a projection of 30 gives 0.3. A point behind p0 gives 0.
    const auto parameter = [&](RingVec q) {
        const double d2 = static_cast<double>(segmentDistanceSquared(p0, p3, q));
        const double l2 = std::pow(double(q.x) - p0.x, 2) + std::pow(double(q.y) - p0.y, 2);
        return std::sqrt(std::max(l2 - d2, 0.0)) / C;
    };
    const double t1 = parameter(q1), t2 = parameter(q2);
    const auto b1 = [](double t) { return 3 * t * (1 - t) * (1 - t); };
    const auto b2 = [](double t) { return 3 * t * t * (1 - t); };
    const auto b0 = [](double t) { return (1 - t) * (1 - t) * (1 - t); };
    const auto b3 = [](double t) { return t * t * t; };
    const double det = b1(t1) * b2(t2) - b2(t1) * b1(t2);
    // The two equations say the same thing when the samples share a parameter or one sits at an
    // end. Dividing by det would blow up, so the samples themselves serve as controls.
    if (std::fabs(det) < 1e-9) {
        p1 = q1;
        p2 = q2;
        return true;
    }
    const auto solve = [&](double a0, double a3, double v1, double v2, int16_t& o1, int16_t& o2) {
        const double r1 = v1 - b0(t1) * a0 - b3(t1) * a3, r2 = v2 - b0(t2) * a0 - b3(t2) * a3;
        o1 = sat16(std::llround(std::clamp((r1 * b2(t2) - r2 * b2(t1)) / det, -32768.0, 32767.0)));
        o2 = sat16(std::llround(std::clamp((b1(t1) * r2 - b1(t2) * r1) / det, -32768.0, 32767.0)));
    };
    solve(p0.y, p3.y, q1.y, q2.y, p1.y, p2.y);
    solve(p0.x, p3.x, q1.x, q2.x, p1.x, p2.x);
    return true;
}

// Compares the control's angle to the tangent t through the dot product. Up to 15 degrees off (30
// if wide) the control stays, up to 30 (45 if wide) it moves halfway, and beyond that it goes onto
// the tangent at the same length. In the narrow case 10 degrees is kept, 20 is averaged and 40 is
// turned fully.
RingVec snapControlToTangent(RingVec control, RingVec node, RingVec t, bool check, bool wide) {
    if (!check || t == RingVec{} || control == node) return control;
    const RingVec v = subShortPoints(control, node);
    const int64_t lv = vecLength(v), lt = vecLength(t);
    const int64_t product = lt * lv;
    const int64_t dot = int64_t{v.x} * t.x + int64_t{v.y} * t.y;
    if (product < dot * 1000 / (wide ? 866 : 966)) return control;
    const RingVec R = offsetAlong(t, static_cast<int16_t>(lv), node);
    // The halves are taken before the addition, so the mean stays within 16 bits.
    if (product < dot * 1000 / (wide ? 707 : 866))
        return RingVec{static_cast<int16_t>((control.y >> 1) + (R.y >> 1)), static_cast<int16_t>((control.x >> 1) + (R.x >> 1))};
    return R;
}

namespace {

// ---- Traced fitter ----

struct TracedRun {
    PointRing& r;
    int32_t a, b, span;
    RingVec A, B;
    // Indices of the ring points at these fractions of the run, counted in points and not in
    // length.
    int32_t i8, i78, i4, i34, i3, i23, mid;
    // True when the previous run's segment has been fitted but not emitted yet; the prev fields
    // then hold a copy of it, since the record is reused for this run.
    bool pending = false;
    int32_t prevStart = 0;
    RingVec prevStartControl, prevEndControl;
    RingVec inHandle;
    bool startTrusted = false, endTrusted = false;

    TracedRun(PointRing& ring, int32_t a0, int32_t b0) : r(ring), a(a0), b(b0) {
        span = ringSpan(r, a, b);
        A = pointOf(r, a);
        B = pointOf(r, b);
        // For a span of 24 the samples lie 3, 6, 8, 16, 18 and 21 steps after a.
        i8 = ringAdvance(r, a, span / 8);
        i78 = ringAdvance(r, a, (span * 7 + 4) / 8);
        i4 = ringAdvance(r, a, (span + 2) / 4);
        i34 = ringAdvance(r, a, (span * 3 + 2) / 4);
        i3 = ringAdvance(r, a, span / 3);
        i23 = ringAdvance(r, a, (span * 2 + 1) / 3);
        mid = ringMidpoint(r, a, b);
    }

    uint8_t typeA() const { return r.points[a].type; }
    uint8_t typeB() const { return r.points[b].type; }

    void emitPending() {
        emitRingNode(r, pointOf(r, prevStart), prevStartControl, prevEndControl, r.points[prevStart].type,
                     r.points[prevStart].pressure);
    }

    void axisControls(int32_t j1, int32_t j2) {
        // An axis-tangent end gets a control 20 units along its axis toward the other end. If both
        // ends share that coordinate, the control falls on the node. Other ends take the given
        // sample point as control.
        const auto toward = [](int32_t from, int32_t to) { return from < to ? 20 : (from > to ? -20 : 0); };
        if (typeA() == kRingHorizontal) r.startControl = RingVec{A.y, sat16(A.x + toward(A.x, B.x))};
        else if (typeA() == kRingVertical) r.startControl = RingVec{sat16(A.y + toward(A.y, B.y)), A.x};
        else r.startControl = pointOf(r, j1);
        if (typeB() == kRingHorizontal) r.endControl = RingVec{B.y, sat16(B.x + toward(B.x, A.x))};
        else if (typeB() == kRingVertical) r.endControl = RingVec{sat16(B.y + toward(B.y, A.y)), B.x};
        else r.endControl = pointOf(r, j2);
    }

    void joinPending() {
        // The new direction is the sum of the previous run's arriving handle and this run's
        // leaving one, so the longer handle has more say. finish() turns the previous end control
        // to match.
        if (pending) r.startControl = turnOnto(A, r.startControl, addShortPoints(subShortPoints(r.startControl, A), inHandle));
    }

    RingVec pullControlToSample(RingVec node, RingVec other, int32_t sample, RingVec control) const {
        const RingVec q = smoothed(r, sample);
        const int64_t chord = segmentDistanceSquared(node, other, q);
        const int64_t arm = segmentDistanceSquared(node, control, q);
        // If the points near the node run closer to the chord than to the control arm (less than
        // half the squared distance), the arm leaves the node too steeply. It is turned toward the
        // sample and keeps its length.
        if (2 * chord < arm && !(q == node)) return offsetAlong(subShortPoints(q, node), ringLength(control, node), node);
        return control;
    }

    void adjust() {
        const bool cornerB = (typeB() & 0x1F) == kRingCorner;
        const bool cornerA = (typeA() & 0x1F) == kRingCorner;
        // The order matters: the sample corrects the direction first, the tangent then overrides
        // it where it is trusted, and the join with the held-back run comes last so that nothing
        // breaks the common direction.
        r.endControl = pullControlToSample(B, A, i78, r.endControl);
        r.endControl = snapControlToTangent(r.endControl, B, r.endTangent, endTrusted, cornerB);
        r.startControl = pullControlToSample(A, B, i8, r.startControl);
        r.startControl = snapControlToTangent(r.startControl, A, r.startTangent, startTrusted, cornerA && !pending);
        joinPending();
    }

    // The ring point near sample whose coordinate is closest to target.
    RingVec findMatching(int32_t sample, RingVec start, int32_t width, int32_t target, bool onY) const {
        const auto coordinate = [&](RingVec v) { return int32_t{onY ? v.y : v.x}; };
        RingVec best = start;
        int32_t deviation = iabs(coordinate(start) - target);
        // Searches outward from the sample and replaces the best only when strictly closer, so of
        // equal candidates the nearer one stays. A width of 1 or less leaves the smoothed start.
        for (int32_t k = 1; k < width; ++k) {
            for (int32_t j : {ringAdvance(r, sample, -k), ringAdvance(r, sample, k)}) {
                const RingVec p = pointOf(r, j);
                const int32_t d = iabs(coordinate(p) - target);
                if (d < deviation) deviation = d, best = p;
            }
        }
        return best;
    }

    // Axis interpolation. startAxis / endAxis: 0 free, 1 horizontal, 2 vertical.
    void interpolateAxisEnds(int32_t startAxis, int32_t endAxis, int32_t j1, int32_t j2, bool quarters) {
        RingVec p1, p2;
        // An axis tangent fixes one coordinate of its control to that of the node: y for a
        // horizontal tangent, x for a vertical one. Ends with different axes do not come here;
        // halfPoint handles them.
        const bool onY = (startAxis == 1 || endAxis == 1);  // the fixed coordinate
        const auto fixedOf = [&](RingVec v) { return int32_t{onY ? v.y : v.x}; };
        const auto setFixed = [&](RingVec& v, int32_t value) { (onY ? v.y : v.x) = sat16(value); };
        const int32_t P0 = fixedOf(A), P3 = fixedOf(B);
        RingVec q1 = smoothed(r, j1), q2 = smoothed(r, j2);
        if (startAxis != 0 && endAxis != 0) {
            // With the controls' fixed coordinates equal to those of the ends, the cubic passes
            // (20 P0 + 7 P3) / 27 at one third. For 0 and 270 the targets are 70 and 200, and the
            // samples are moved to points that lie near them.
            q1 = findMatching(j1, q1, span / 6, (20 * P0 + 7 * P3) / 27, onY);
            q2 = findMatching(j2, q2, span / 6, (7 * P0 + 20 * P3) / 27, onY);
            interpolateThirds(A, B, q1, q2, p1, p2);
            setFixed(p1, P0);
            setFixed(p2, P3);
        } else if (startAxis != 0) {
            int32_t c2;
            if (!quarters) {
                // With the first control at P0, the sample at one third already determines the
                // other control. P0 = 0, P3 = 90 and a sample at 10 give c2 = 45 - 15 = 30. The
                // curve's place at two thirds follows from that and guides the choice of q2.
                c2 = static_cast<int32_t>(std::trunc(4.5 * fixedOf(q1) - 10.0 / 3.0 * P0 - P3 / 6.0));
                const double target = 7.0 / 27 * P0 + 4.0 / 9 * c2 + 8.0 / 27 * P3;
                q2 = findMatching(j2, q2, span / 5, static_cast<int32_t>(std::trunc(target)), onY);
                interpolateThirds(A, B, q1, q2, p1, p2);
            } else {
                // The same derivation for a sample at one quarter, where 64 q = 54 P0 + 9 c2 + P3.
                c2 = (64 * fixedOf(q1) - 54 * P0 - P3) / 9;
                const int32_t target = (P0 + 32) / 64 + (9 * P0 + 32) / 64 + (27 * c2 + 32) / 64 + (27 * P3 + 32) / 64;
                q2 = findMatching(j2, q2, span / 6, target, onY);
                interpolateQuarters(A, B, q1, q2, p1, p2);
            }
            // Overwrites the fixed coordinate of the solved controls, which keeps the tangent
            // exactly on its axis; only the other coordinate comes from the interpolation.
            setFixed(p1, P0);
            setFixed(p2, c2);
        } else {
            int32_t c1;
            if (!quarters) {
                // The mirrored case: the end control is fixed at P3, and the sample near b
                // determines the start control.
                c1 = static_cast<int32_t>(std::trunc(4.5 * fixedOf(q2) - 10.0 / 3.0 * P3 - P0 / 6.0));
                const double target = 8.0 / 27 * P0 + 4.0 / 9 * c1 + 7.0 / 27 * P3;
                q1 = findMatching(j1, q1, span / 5, static_cast<int32_t>(std::trunc(target)), onY);
                interpolateThirds(A, B, q1, q2, p1, p2);
            } else {
                c1 = (64 * fixedOf(q2) - P0 - 54 * P3) / 9;
                const int32_t target = (27 * P0 + 32) / 64 + (27 * c1 + 32) / 64 + (9 * P3 + 32) / 64 + (P3 + 32) / 64;
                q1 = findMatching(j1, q1, span / 6, target, onY);
                interpolateQuarters(A, B, q1, q2, p1, p2);
            }
            setFixed(p1, c1);
            setFixed(p2, P3);
        }
        r.startControl = p1;
        r.endControl = p2;
    }

    void halfPoint(int32_t sample) {
        // One horizontal and one vertical end fix one coordinate of each control, so a single
        // point at the curve's middle settles the rest. With A.x = 0, B.x = 80 and q.x = 57 the
        // start control's x is (456 - 320) / 3, rounded to 45.
        const RingVec q = smoothed(r, sample);
        const auto third = [](int32_t v) { return sat16(std::lround(v / 3.0)); };
        if (typeA() == kRingHorizontal) {
            r.startControl = RingVec{A.y, third(8 * q.x - A.x - 4 * B.x)};
            r.endControl = RingVec{third(8 * q.y - 4 * A.y - B.y), B.x};
        } else {
            r.startControl = RingVec{third(8 * q.y - A.y - 4 * B.y), A.x};
            r.endControl = RingVec{B.y, third(8 * q.x - 4 * A.x - B.x)};
        }
    }

    // Moves a control that overshoots its axis-tangent node back to 3 units inside.
    void keepInside(RingVec& control, RingVec node, RingVec other, RingVec beyond, bool onX) {
        // Acts only where the outline passes straight on through the node: the other end on one
        // side, the neighbouring node beyond on the other. With node 100, other 200 and beyond 40,
        // a control at 95 moves to 103. At a turning point the control is left alone.
        const int32_t c = onX ? control.x : control.y, n = onX ? node.x : node.y, o = onX ? other.x : other.y,
                      q = onX ? beyond.x : beyond.y;
        int32_t value = c;
        if (c < n && n < o && q < n) value = n + 3;
        else if (c > n && n > o && q > n) value = n - 3;
        (onX ? control.x : control.y) = sat16(value);
    }

    void shortenOrLengthen(RingVec node, RingVec& control, bool longer) {
        const int32_t len = ringLength(control, node);
        if (len == 0) return;
        // At least one unit, so that short handles still change: 40 becomes 36 or 44, and 5
        // becomes 4 or 6.
        const int32_t tenth = std::max(len / 10, 1);
        control = offsetAlong(subShortPoints(control, node), sat16(longer ? len + tenth : len - tenth), node);
    }

    // Moves the control sideways by a sixth of its distance from the chord, then sets its length.
    // Away from the chord it gets a tenth shorter, toward it a tenth longer. A control 24 units
    // off the chord and 40 long shifts by 4 and ends up 36 or 44 long.
    void turnControl(RingVec node, RingVec other, RingVec& control, RingVec otherControl, bool corner, bool away) {
        const RingVec chord = subShortPoints(other, node);
        if (chord == RingVec{} || control == node) return;
        const int32_t d = intSqrt(segmentDistanceSquared(node, other, control));
        int32_t step = d / 6;
        // Within 5 units of the chord the step would be 0. Corners still move by one unit; at
        // other nodes the control stays, which refineRun takes as the end of this change.
        if (step == 0) {
            if (!corner) return;
            step = 1;
        }
        const RingVec v = subShortPoints(control, node);
        const int64_t side = int64_t{chord.x} * v.y - int64_t{chord.y} * v.x;
        const RingVec normal{chord.x, sat16(-int32_t{chord.y})};  // {dy, dx}: the chord turned left
        int32_t direction = side > 0 ? 1 : (side < 0 ? -1 : 0);
        if (!away) direction = -direction;
        // A control on the chord has no side of its own. Moving away, it takes the side of the
        // other control; moving toward the chord, there is nothing left to do.
        if (direction == 0) {
            if (!away) return;
            const RingVec w = subShortPoints(otherControl, node);
            const int64_t otherSide = int64_t{chord.x} * w.y - int64_t{chord.y} * w.x;
            direction = otherSide < 0 ? -1 : 1;
        }
        const int32_t len = ringLength(control, node);
        const RingVec moved = offsetAlong(direction > 0 ? normal : negate(normal), sat16(step), control);
        const int32_t tenth = std::max(len / 10, 1);
        control = offsetAlong(subShortPoints(moved, node), sat16(away ? len - tenth : len + tenth), node);
    }

    void refineRun() {
        runCurveError(r);
        int32_t best = r.totalError;
        // Repeats one change while the total error falls, at most 13 times, and undoes the step
        // that did not help. The answer tells the caller whether to try the opposite change.
        const auto kind = [&](RingVec& control, auto&& change) {
            bool improved = false;
            for (int32_t step = 0; step < 13; ++step) {
                const RingVec saved = control;
                change(control);
                if (control == saved) break;
                // Passing the best total lets the measurement stop early. The total it then leaves
                // is at least best, so the trial is refused correctly although it was not measured
                // to the end.
                runCurveError(r, best);
                if (r.totalError < best) {
                    best = r.totalError;
                    improved = true;
                } else {
                    control = saved;
                    break;
                }
            }
            return improved;
        };
        const bool cornerA = (typeA() & 0x1F) == kRingCorner;
        // Only a corner may turn its start control. At other nodes the direction is already
        // settled by the axis or the previous run, so only the length changes.
        if (!cornerA) {
            if (!kind(r.startControl, [&](RingVec& c) { shortenOrLengthen(A, c, false); }))
                kind(r.startControl, [&](RingVec& c) { shortenOrLengthen(A, c, true); });
        } else {
            if (!kind(r.startControl, [&](RingVec& c) { turnControl(A, B, c, r.endControl, true, true); }))
                kind(r.startControl, [&](RingVec& c) { turnControl(A, B, c, r.endControl, true, false); });
        }
        const bool cornerB = (typeB() & 0x1F) == kRingCorner;
        // A smooth end may still be turned here, because its final direction is settled when the
        // next run joins it.
        if (isAxisType(typeB())) {
            if (!kind(r.endControl, [&](RingVec& c) { shortenOrLengthen(B, c, false); }))
                kind(r.endControl, [&](RingVec& c) { shortenOrLengthen(B, c, true); });
        } else {
            if (!kind(r.endControl, [&](RingVec& c) { turnControl(B, A, c, r.startControl, cornerB, true); }))
                kind(r.endControl, [&](RingVec& c) { turnControl(B, A, c, r.startControl, cornerB, false); });
        }
    }

    int32_t finish() {
        if (pending) {
            // Turns the held-back segment's end control exactly opposite to this run's start
            // control, keeping its length, so the shared node is smooth. It must be emitted before
            // this run's own node.
            const RingVec direction = addShortPoints(subShortPoints(r.startControl, A), inHandle);
            if (!(direction == RingVec{}) && !(prevEndControl == A))
                prevEndControl = offsetAlong(negate(direction), ringLength(prevEndControl, A), A);
            emitPending();
        }
        const RingVec bPoint = pointOf(r, b);
        // Leaves this segment in the record's runStart, startControl and endControl for the next
        // call to pick up. At the ring's first node no later run would do so, and a control on its
        // node has no direction to match, so those segments are emitted at once.
        if (isSmoothType(typeB()) && b != firstRingNode(r) && !(r.endControl == bPoint)) return 1;
        emitRingNode(r, A, r.startControl, r.endControl, typeA(), r.points[a].pressure);
        return 1;
    }
};

}  // namespace

// Answers 1 when the run was emitted or held back, and 0 with splitOut set when it must be cut.
// Node types at both ends may change on the way, also when the fit fails.
int32_t fitRunTraced(PointRing& r, int32_t a, int32_t b, int32_t& splitOut) {
    splitOut = b;
    TracedRun run(r, a, b);
    // Copied before measureRunLength overwrites the run, so that a failure can restore the
    // held-back segment.
    const int32_t savedStart = r.runStart, savedEnd = r.runEnd;
    const RingVec savedStartControl = r.startControl, savedEndControl = r.endControl;
    // 1. A segment held back for the smooth node a.
    run.pending = isSmoothType(run.typeA()) && a != firstRingNode(r) && r.runEnd == a && !(r.endControl == run.A);
    if (run.pending) {
        run.prevStart = r.runStart;
        run.prevStartControl = r.startControl;
        run.prevEndControl = r.endControl;
    }
    measureRunLength(r, a, b);
    // 2.
    if (a == b) {
        if (run.pending) run.emitPending();
        return 1;
    }
    // 3. Short runs.
    if (run.span < 3 || (r.closed && run.span < 5)) {
        // Too few points to take samples from, so the held-back segment goes out as it was fitted,
        // without a join.
        if (run.pending) run.emitPending();
        const uint8_t ta = run.typeA(), tb = run.typeB();
        const RingVec A = run.A, B = run.B;
        if ((ta == kRingHorizontal && tb == kRingVertical) || (ta == kRingVertical && tb == kRingHorizontal)) {
            if (ta == kRingHorizontal) {
                r.startTangent = RingVec{0, sat16(int32_t{B.x} - A.x)};
                r.endTangent = RingVec{sat16(int32_t{A.y} - B.y), 0};
            } else {
                r.startTangent = RingVec{sat16(int32_t{B.y} - A.y), 0};
                r.endTangent = RingVec{0, sat16(int32_t{A.x} - B.x)};
            }
            // A quarter turn between two axis nodes: both handles lie along their axes and measure
            // 0.39 of the chord, so a chord of 20 gives 8.
            const int16_t h = roundedHandle(A, B);
            r.startControl = offsetAlong(r.startTangent, h, A);
            r.endControl = offsetAlong(r.endTangent, h, B);
            emitRingNode(r, A, r.startControl, r.endControl, ta, r.points[a].pressure);
            return 1;
        }
        // Without a fit there is no reliable tangent to share, so ends without an axis become
        // corners. The type lives in the ring, so the next run sees the corner too.
        if (!isAxisType(ta)) r.points[a].type = kRingCorner;
        if (!isAxisType(tb)) r.points[b].type = kRingCorner;
        if (run.span < 2) {
            r.startControl = A;
            r.endControl = B;
            emitRingLine(r, a, b);
        } else {
            run.axisControls(run.i3, run.i23);
            emitRingNode(r, A, r.startControl, r.endControl, r.points[a].type, r.points[a].pressure);
        }
        return 1;
    }
    // 4. Axis ends at short runs between a corner and a split node.
    if (run.typeA() == kRingCorner && run.typeB() == kRingSplitSmooth && ringLength(run.A, run.B) < 50) {
        const int32_t q = ringPrev(r, a);
        // The corner's neighbour is itself a node, so a plain edge joins them. If their x differs
        // by less than 5 that edge is nearly vertical and the curve continues it with a vertical
        // tangent; a nearly equal y gives a horizontal one.
        if (!isPlain(r, q)) {
            if (iabs(r.points[q].x - run.A.x) < 5) r.points[a].type = kRingVertical;
            else if (iabs(r.points[q].y - run.A.y) < 5) r.points[a].type = kRingHorizontal;
        }
    } else if (run.typeB() == kRingCorner && run.typeA() == kRingSplitSmooth && ringLength(run.A, run.B) < 50) {
        const int32_t q = ringNext(r, b);
        if (!isPlain(r, q)) {
            if (iabs(r.points[q].x - run.B.x) < 5) r.points[b].type = kRingVertical;
            else if (iabs(r.points[q].y - run.B.y) < 5) r.points[b].type = kRingHorizontal;
        }
    }
    // 5. Tangents.
    r.startTangent = tangentAfter(r, a);
    run.inHandle = RingVec{};
    if (isSmoothType(run.typeA())) {
        r.startTangent = addShortPoints(r.startTangent, tangentBefore(r, a));
        // The direction in which the previous curve arrives at a, from its end control to the
        // node.
        if (run.pending) run.inHandle = subShortPoints(run.A, run.prevEndControl);
    }
    r.endTangent = tangentBefore(r, b);
    if (isSmoothType(run.typeB())) r.endTangent = addShortPoints(r.endTangent, tangentAfter(r, b));
    r.endTangent = negate(r.endTangent);
    // A sharp turn at a split point is a real corner. For a cornerAngle of 75 the limit is 50, for
    // 60 it is 40. The change comes after the tangents were summed, so it affects only the steps
    // below.
    if (run.typeB() == kRingSplitSmooth && r.points[b].angle > std::min<int32_t>(r.p.cornerAngle - 20, 50))
        r.points[b].type = kRingCorner;
    // 6. Straight runs.
    {
        int32_t largest = 0;
        bool straight = true;
        int32_t j = ringNext(r, a);
        for (int32_t n = 0; j != b && n < r.count; ++n) {
            const int32_t d = segmentDistanceSquared(run.A, run.B, pointOf(r, j));
            // 144 is the square of 12 units: a single point farther from the chord makes the run a
            // curve.
            if (d > 144) {
                straight = false;
                break;
            }
            largest = std::max(largest, d);
            const int32_t next = ringNext(r, j);
            if (next == j) break;
            j = next;
        }
        if (straight) {
            r.worstError = intSqrt(largest);
            // A straight run is accepted without a test against fitTolerance. It still goes
            // through the refinement, which may give it a slight bend that follows the points
            // better.
            run.axisControls(run.i3, run.i23);
            run.joinPending();
            run.refineRun();
            return run.finish();
        }
    }
    // 7. Trust in the end tangents.
    const auto trusted = [&](RingVec t, RingVec v) {
        const int64_t dot = int64_t{t.x} * v.x + int64_t{t.y} * v.y;
        // True when the tangent lies within 45 degrees of the direction to the quarter sample. A
        // zero tangent passes as well, and snapControlToTangent then leaves the control alone.
        return int64_t{vecLength(t)} * vecLength(v) <= dot * 1000 / 707;
    };
    run.startTrusted = trusted(r.startTangent, subShortPoints(pointOf(r, run.i4), run.A));
    run.endTrusted = trusted(r.endTangent, subShortPoints(pointOf(r, run.i34), run.B));
    // From here on a tangent node counts as a corner: its control may turn freely in the
    // refinement, and it is emitted as a corner.
    if (run.typeA() == kRingTangent) r.points[a].type = kRingCorner;
    if (run.typeB() == kRingTangent) r.points[b].type = kRingCorner;
    // 8. Samples by arc length.
    int32_t s13 = -1, s12 = -1, s23 = -1;
    {
        const int32_t L = r.runLength;
        // Marks by distance along the run, for a length of 90 at 30, 45 and 60; the nearer of the
        // two points around a mark is taken. They differ from the counted samples where points are
        // unevenly spaced, and give the attempts below a second choice.
        const int32_t marks[3] = {L / 3, L / 2, 2 * L / 3};
        int32_t* outs[3] = {&s13, &s12, &s23};
        int32_t next = 0, accumulated = 0;
        int32_t j = a;
        for (int32_t n = 0; n < r.count && next < 3 && j != b; ++n) {
            const int32_t k = ringNext(r, j);
            if (k == j) break;
            const int32_t after = accumulated + ringDistance(r, j, k);
            while (next < 3 && after >= marks[next]) {
                *outs[next] = marks[next] - accumulated <= after - marks[next] ? j : k;
                ++next;
            }
            accumulated = after;
            j = k;
        }
        if (s13 < 0 || s12 < 0 || s23 < 0) s12 = run.mid, s13 = run.i3, s23 = run.i23;
    }
    // 9. The attempts.
    const uint8_t ta = run.typeA(), tb = run.typeB();
    const int32_t axisA = ta == kRingHorizontal ? 1 : (ta == kRingVertical ? 2 : 0);
    const int32_t axisB = tb == kRingHorizontal ? 1 : (tb == kRingVertical ? 2 : 0);
    bool fitted = false;
    const auto measure = [&]() {
        // Judges the controls now in the record; fitted thus reflects the latest attempt, and a
        // failed attempt is simply overwritten by the next.
        runCurveError(r);
        fitted = r.worstError <= r.p.fitTolerance;
        return fitted;
    };
    if (axisA == 0 && axisB == 0) {
        RingVec p1, p2;
        const RingVec q3 = smoothed(r, run.i3), q23 = smoothed(r, run.i23);
        const RingVec q4 = smoothed(r, run.i4), q34 = smoothed(r, run.i34);
        // The attempts below run in order and stop at the first within tolerance: thirds, thirds
        // placed by their projection on the chord, the same two for quarters, and last the thirds
        // by length. An attempt that cannot be solved counts as failed.
        const auto attempt = [&](auto&& place) {
            if (!place()) return false;
            r.startControl = p1;
            r.endControl = p2;
            run.adjust();
            return measure();
        };
        attempt([&] { interpolateThirds(run.A, run.B, q3, q23, p1, p2); return true; }) ||
            attempt([&] { return interpolateByChord(run.A, run.B, q3, q23, p1, p2); }) ||
            attempt([&] { interpolateQuarters(run.A, run.B, q4, q34, p1, p2); return true; }) ||
            attempt([&] { return interpolateByChord(run.A, run.B, q4, q34, p1, p2); }) ||
            attempt([&] {
                interpolateThirds(run.A, run.B, smoothed(r, s13), smoothed(r, s23), p1, p2);
                return true;
            });
    } else if (axisA != 0 && axisB != 0 && axisA != axisB) {
        // Tries the middle point by count, then the one at half the length.
        run.halfPoint(run.mid);
        if (!measure()) {
            run.halfPoint(s12);
            measure();
        }
    } else if (axisA != 0 && axisB != 0) {
        run.interpolateAxisEnds(axisA, axisB, run.i3, run.i23, false);
        if (!measure()) {
            run.interpolateAxisEnds(axisA, axisB, s13, s23, false);
            measure();
        }
    } else {
        run.interpolateAxisEnds(axisA, axisB, run.i3, run.i23, false);
        if (!measure()) {
            // With a single axis end the quarters come before the samples by length; with two
            // equal axes the quarters are not tried.
            run.interpolateAxisEnds(axisA, axisB, run.i4, run.i34, true);
            if (!measure()) {
                run.interpolateAxisEnds(axisA, axisB, s13, s23, false);
                measure();
            }
        }
    }
    // 10. Failure: the previous run stays pending, the split point is smoothed.
    if (!fitted) {
        // The restored runEnd and endControl let the retry on the first piece, which starts at the
        // same a, recognise the held-back segment again.
        splitOut = r.worstIndex;
        r.runStart = savedStart;
        r.runEnd = savedEnd;
        r.startControl = savedStartControl;
        r.endControl = savedEndControl;
        const int32_t s = splitOut;
        if (s >= 0 && s < r.count) {
            // The split point is about to become a node, so a pixel step there would show in the
            // outline. Its coordinates are changed in the ring itself.
            const RingVec q = smoothed(r, s);
            r.points[s].y = q.y;
            r.points[s].x = q.x;
        }
        return 0;
    }
    // 11. Controls overshooting an axis-tangent end come back inside.
    if (axisA != 0 || axisB != 0) {
        // The nodes beyond both ends tell keepInside whether the outline passes through the end or
        // turns there. For ends with different axes only the end control is checked.
        const RingVec beforeA = pointOf(r, previousRingNode(r, a)), afterB = pointOf(r, nextRingNode(r, b));
        const bool mixed = axisA != 0 && axisB != 0 && axisA != axisB;
        if (axisA != 0 && !mixed) run.keepInside(r.startControl, run.A, run.B, beforeA, axisA == 1);
        if (axisB != 0) run.keepInside(r.endControl, run.B, run.A, afterB, axisB == 1);
    }
    // Accepts only changes that lower the total error; the tolerance is not tested again
    // afterwards.
    run.refineRun();
    return run.finish();
}
