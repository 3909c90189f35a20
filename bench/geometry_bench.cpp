// Geometry maths beside double-precision references measured in the same run: splitting and
// bounds against plain double de Casteljau and dense sampling, the precise intersection and the
// nearest-parameter search against dense-sampling searches, point mapping against a double
// affine map. Splitting and bounds of 1,024 segments are also set beside fontTools' splitCubicAtT
// and calcCubicBounds of as many random segments in the same range (in Python, timed inside it), in
// turns in the same run (bench/peer.h); the precise intersection, the nearest-parameter search and
// point mapping in 16.16 have no fontTools counterpart doing the same work (its curve intersection
// is a recursive subdivision to a tolerance in floating point, and it has no nearest-point search).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "bench/peer.h"
#include "geometry/math/bezier.h"
#include "geometry/math/intersect.h"
#include "geometry/math/transform.h"
#include "tests/support/fixedtesting.h"

namespace {

// Fills each control point with coordinates drawn uniformly from -range to +range, both ends
// included, as raw 16.16 values, so fractional positions occur too. The generator starts from the
// given seed, so two calls with the same arguments return the same segments; the intersection
// benchmarks rely on this to work on equal inputs. range * kFixedOne has to fit in 32 bits: 250
// gives 16,384,000.
std::vector<CubicSegment> cubics(int count, uint32_t seed, int range) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> coordinate(fixedRaw(-range * kFixedOne), fixedRaw(range * kFixedOne));
    std::vector<CubicSegment> out(count);
    for (CubicSegment& s : out)
        for (FixedPoint& p : s.pts) p = {fixedFromRaw(coordinate(rng)), fixedFromRaw(coordinate(rng))};
    return out;
}

using fixedtesting::bernstein;

// One coordinate of the cubic at t, in raw 16.16 units.
double rawBernstein(const CubicSegment& s, bool y, double t) {
    // Left in raw units, 65536 to one unit, so no scaling step enters the reference's cost.
    const auto c = [&](int k) { return static_cast<double>(fixedRaw(y ? s.pts[k].y : s.pts[k].x)); };
    return bernstein(c(0), c(1), c(2), c(3), t);
}

// Built once, on the first call, and shared from then on. The size must stay a power of two,
// because callers wrap their index with & 1023: 1023 is followed by 0.
const std::vector<CubicSegment>& sample() {
    static const std::vector<CubicSegment> s = cubics(1024, 1, 250);
    return s;
}

void BM_SplitCubicAt(benchmark::State& state) {
    size_t i = 0;
    for (auto _ : state) {
        CubicSegment a, b;
        // Splits at t = 0.25, the same parameter the double reference uses.
        splitCubicAt(kFixedOne / 4, sample()[i++ & 1023], a, b);
        benchmark::DoNotOptimize(a);
    }
}
BENCHMARK(BM_SplitCubicAt);

void BM_SplitReferenceDouble(benchmark::State& state) {
    size_t i = 0;
    for (auto _ : state) {
        const CubicSegment& s = sample()[i++ & 1023];
        // Four x, y pairs: the first half's inner control points, the split point and the second
        // half's first inner control point. For coordinates 0, 4, 8, 12 the steps give p01 = 1,
        // p12 = 5, p23 = 9, then q0 = 2, q1 = 6, and the split point 2 + 0.25 * 4 = 3.
        double out[8];
        for (int axis = 0; axis < 2; ++axis) {
            const auto c = [&](int k) { return static_cast<double>(fixedRaw(axis ? s.pts[k].y : s.pts[k].x)); };
            const double t = 0.25;
            const double p01 = c(0) + t * (c(1) - c(0)), p12 = c(1) + t * (c(2) - c(1)), p23 = c(2) + t * (c(3) - c(2));
            const double q0 = p01 + t * (p12 - p01), q1 = p12 + t * (p23 - p12);
            out[axis] = p01;
            out[2 + axis] = q0;
            out[4 + axis] = q0 + t * (q1 - q0);
            out[6 + axis] = q1;
        }
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_SplitReferenceDouble);

void BM_CubicBounds(benchmark::State& state) {
    size_t i = 0;
    for (auto _ : state) {
        FixedRect r;
        cubicBounds(sample()[i++ & 1023], r, nullptr);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_CubicBounds);

// Ours over the 1,024 sample segments beside fontTools over as many (peer request) in turns.
template <typename Work>
void besideFontTools(benchmark::State& state, const std::string& request, Work&& work) {
    benchpeer::PeerProcess& peers = benchpeer::pythonPeers();
    peers.ask(request);  // untimed: the segments are made once
    benchpeer::Turns turns;
    for (auto _ : state) {
        // One turn runs the work over all 1,024 segments, so it is set against one whole batch of
        // the peer and not against a single call.
        const double ours = benchpeer::timed([&] {
            for (const CubicSegment& s : sample()) work(s);
        });
        // The round trip to the Python process stays off the benchmark's clock; the figure used
        // for the peer is the time it reports itself.
        state.PauseTiming();
        const double peer = peers.askMilliseconds(request);
        // Without a positive time from the peer the whole pair is dropped, so both sides keep the
        // same number of turns.
        if (peer > 0) turns.add(ours, peer);
        state.ResumeTiming();
    }
    // An empty list means that no turn got an answer; the label then says so in place of a
    // comparison.
    state.SetLabel(turns.ours.empty() ? std::string("fontTools did not answer (python3-fonttools)")
                                      : turns.report(state, "fonttools"));
}

void BM_SplitCubicsBesideFontTools(benchmark::State& state) {
    // The count in the request has to match the size of sample(), or the two sides would do
    // different amounts of work.
    besideFontTools(state, "fonttools-split 1024", [](const CubicSegment& s) {
        CubicSegment a, b;
        splitCubicAt(kFixedOne / 2, s, a, b);
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
    });
}
BENCHMARK(BM_SplitCubicsBesideFontTools)->Unit(benchmark::kMillisecond)->Iterations(15);

void BM_CubicBoundsBesideFontTools(benchmark::State& state) {
    besideFontTools(state, "fonttools-bounds 1024", [](const CubicSegment& s) {
        FixedRect r;
        cubicBounds(s, r, nullptr);
        benchmark::DoNotOptimize(r);
    });
}
BENCHMARK(BM_CubicBoundsBesideFontTools)->Unit(benchmark::kMillisecond)->Iterations(15);

// Bounds by 64 samples (a typical flattening), for scale.
void BM_BoundsSampledReference(benchmark::State& state) {
    size_t i = 0;
    for (auto _ : state) {
        const CubicSegment& s = sample()[i++ & 1023];
        // Both start beyond any possible coordinate, so the first sample replaces them. Only x is
        // swept, at 65 parameters with both ends included.
        double lo = 1e300, hi = -1e300;
        for (int k = 0; k <= 64; ++k) {
            const double x = rawBernstein(s, false, k / 64.0);
            lo = std::min(lo, x);
            hi = std::max(hi, x);
        }
        benchmark::DoNotOptimize(lo);
        benchmark::DoNotOptimize(hi);
    }
}
BENCHMARK(BM_BoundsSampledReference);

void BM_NearestCurveParameter(benchmark::State& state) {
    size_t i = 0;
    for (auto _ : state) {
        const CubicSegment& s = sample()[i++ & 1023];
        // The query point mixes the x of one control point with the y of another, so it varies
        // with the segment; the dense reference forms the same point.
        benchmark::DoNotOptimize(nearestCurveParameter(s, s.pts[1].x, s.pts[2].y));
    }
}
BENCHMARK(BM_NearestCurveParameter);

// The nearest of 1024 evenly spaced points.
void BM_NearestDenseReference(benchmark::State& state) {
    size_t i = 0;
    for (auto _ : state) {
        const CubicSegment& s = sample()[i++ & 1023];
        const double px = fixedRaw(s.pts[1].x), py = fixedRaw(s.pts[2].y);
        double best = 1e300, bestT = 0;
        for (int k = 0; k <= 1024; ++k) {
            const double t = k / 1024.0;
            const double dx = rawBernstein(s, false, t) - px;
            const double dy = rawBernstein(s, true, t) - py;
            // Squared distances order the same way as distances, so no square root is needed. The
            // strict comparison keeps the smallest t among equals.
            if (dx * dx + dy * dy < best) {
                best = dx * dx + dy * dy;
                bestT = t;
            }
        }
        benchmark::DoNotOptimize(bestT);
    }
}
BENCHMARK(BM_NearestDenseReference);

void BM_IntersectCubicSegments(benchmark::State& state) {
    // Built before the loop, so not timed. Seeds 2 and 3 give two different sets, and the
    // reference repeats them to get the same pairs.
    const std::vector<CubicSegment> a = cubics(256, 2, 250), b = cubics(256, 3, 250);
    size_t i = 0;
    for (auto _ : state) {
        // Since 7 is odd, i * 7 reaches all 256 entries of b before repeating; i = 37 pairs a[37]
        // with b[3], as 259 & 255 = 3. x and y are copies, so the call cannot alter the tables.
        CubicSegment x = a[i & 255], y = b[(i * 7) & 255], a1, a2, b1, b2;
        ++i;
        benchmark::DoNotOptimize(intersectCubicSegments(x, y, a1, a2, b1, b2));
    }
}
BENCHMARK(BM_IntersectCubicSegments);

// Crossings of two 128-segment flattenings.
void BM_IntersectDenseReference(benchmark::State& state) {
    const std::vector<CubicSegment> a = cubics(256, 2, 250), b = cubics(256, 3, 250);
    size_t i = 0;
    constexpr int kSegments = 128;
    // 128 chords need 129 end points, hence the extra element and the inclusive loop below.
    double ax[kSegments + 1], ay[kSegments + 1], bx[kSegments + 1], by[kSegments + 1];
    for (auto _ : state) {
        const CubicSegment& p = a[i & 255];
        const CubicSegment& q = b[(i * 7) & 255];
        ++i;
        for (int k = 0; k <= kSegments; ++k) {
            const double t = static_cast<double>(k) / kSegments;
            ax[k] = rawBernstein(p, false, t);
            ay[k] = rawBernstein(p, true, t);
            bx[k] = rawBernstein(q, false, t);
            by[k] = rawBernstein(q, true, t);
        }
        int crossings = 0;
        for (int m = 0; m < kSegments; ++m)
            for (int n = 0; n < kSegments; ++n) {
                // d1 and d2 tell on which side of chord m's line the ends of chord n lie; d3 and
                // d4 are the same test with the chords exchanged. They cross when both pairs
                // differ in sign. For (0,0)-(2,2) and (0,2)-(2,0) the values are -4, 4, 4, -4,
                // which counts one. A mere touch or an overlap along one line gives a zero product
                // and is not counted.
                const double d1 = (bx[n] - ax[m]) * (ay[m + 1] - ay[m]) - (by[n] - ay[m]) * (ax[m + 1] - ax[m]);
                const double d2 = (bx[n + 1] - ax[m]) * (ay[m + 1] - ay[m]) - (by[n + 1] - ay[m]) * (ax[m + 1] - ax[m]);
                const double d3 = (ax[m] - bx[n]) * (by[n + 1] - by[n]) - (ay[m] - by[n]) * (bx[n + 1] - bx[n]);
                const double d4 = (ax[m + 1] - bx[n]) * (by[n + 1] - by[n]) - (ay[m + 1] - by[n]) * (bx[n + 1] - bx[n]);
                crossings += (d1 * d2 < 0) && (d3 * d4 < 0);
            }
        benchmark::DoNotOptimize(crossings);
    }
}
BENCHMARK(BM_IntersectDenseReference);

void BM_TransformPoints(benchmark::State& state) {
    TransformRecord m;
    makeRotateMatrix(m, 30 * kFixedOne);
    std::vector<FixedPoint> points(1024, FixedPoint{100 * kFixedOne, 50 * kFixedOne});
    for (auto _ : state) {
        transformPoints(m, points);
        benchmark::DoNotOptimize(points.data());
    }
    // Counts points and not passes, so the rate compares directly with the double version's.
    state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_TransformPoints);

void BM_TransformPointsDoubleReference(benchmark::State& state) {
    // The same 30 degree turn, as pi / 6 radians: a is about 0.866 and b is 0.5.
    const double a = std::cos(M_PI / 6), b = std::sin(M_PI / 6), c = -b, d = a;
    // 2048 numbers are 1024 x, y pairs, as many points as in the fixed-point benchmark.
    std::vector<double> xy(2048, 100.0);
    for (auto _ : state) {
        for (size_t k = 0; k < xy.size(); k += 2) {
            // Both old values are read first because the second result still needs the old x.
            // (100, 100) becomes about (36.6, 136.6). Each pass turns the previous result further,
            // and since a rotation keeps lengths, the values stay near 141 at most however many
            // passes run.
            const double x = xy[k], y = xy[k + 1];
            xy[k] = a * x + c * y;
            xy[k + 1] = b * x + d * y;
        }
        benchmark::DoNotOptimize(xy.data());
    }
    state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_TransformPointsDoubleReference);

}  // namespace
