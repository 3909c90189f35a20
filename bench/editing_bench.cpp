// Hit-testing a click against the segments of a 200-node outline, as the editor does on every
// mouse move, beside the cost of walking the same segments with nothing to do.
//
// No peer does this work: FontForge's Python module and fontTools have no hit testing of a click
// against an outline's segments, so the reference is the bare walk of the same segments.
#include <benchmark/benchmark.h>

#include <cmath>

#include "geometry/paths/comppath.h"
#include "geometry/editing/nearestsegment.h"
#include "geometry/paths/pathbase.h"
#include "geometry/editing/segdistance.h"
#include "tests/support/fixedtesting.h"
#include "geometry/selectors.h"

namespace {

using fixedtesting::U;

// Four circles of 50 curved nodes each (radius 40 units, side by side): 200 nodes, 200 segments.
ObjRef outline() {
    static ObjRef made = kNullObject;
    if (made != kNullObject) return made;
    made = retain(sendClass(sel::Object::New, cls::CompPath));
    constexpr int kNodes = 50;
    constexpr double kRadius = 40, kPi = 3.14159265358979;
    const double step = 2 * kPi / kNodes;
    const double handle = 4.0 / 3 * std::tan(step / 4) * kRadius;
    for (int c = 0; c < 4; ++c) {
        const double cx = 100 * c, cy = 0;
        ObjRef path = sendClass(sel::Object::New, cls::CubicPath);
        for (int k = 0; k < kNodes; ++k) {
            const double a = k * step;
            if (k == 0) send(sel::PointArray::AddCornerPoint, path, U(cx + kRadius), U(cy));
            else send(sel::PointArray::AddLineTo, path, U(cx + kRadius * std::cos(a)), U(cy + kRadius * std::sin(a)));
        }
        send(sel::GenericPath::SetClosed, path, true);
        send(sel::GenericPath::Normalize, path);
        for (int k = 0; k < kNodes; ++k) {
            const double a = k * step, x = cx + kRadius * std::cos(a), y = cy + kRadius * std::sin(a);
            const double tx = -std::sin(a) * handle, ty = std::cos(a) * handle;
            NodePoints p{makePoint(U(x - tx), U(y - ty), kPointCubic), makePoint(U(x), U(y), kPointNode),
                         makePoint(U(x + tx), U(y + ty), kPointCubic)};
            setNodePoints(path, k, p);
        }
        send(sel::Atom::Append, compositeMembers(made), path);
    }
    return made;
}

// A click 1 unit outside the third circle, with the usual pick distance.
void BM_FindNearestSegmentPick(benchmark::State& state) {
    const ObjRef o = outline();
    for (auto _ : state) {
        FixedPoint p{U(200 + 41 * std::cos(1.0)), U(41 * std::sin(1.0))};
        Fixed t;
        benchmark::DoNotOptimize(findNearestSegment(o, p, &t, nullptr, U(1.5), 0));
    }
    setHitDistanceLimit(kFixedOne);
}
BENCHMARK(BM_FindNearestSegmentPick)->Unit(benchmark::kMicrosecond);

// The worst case: the click measured against every one of the 200 segments, no box test, with a
// limit that every segment is within.
void BM_SegmentDistanceEverySegment(benchmark::State& state) {
    const ObjRef o = outline();
    setHitDistanceLimit(U(1000));
    for (auto _ : state) {
        struct Probe {
            Fixed best;
            int32_t measured;
        } probe{U(1000), 0};
        forEachSegment(o, [](SegmentVisit* visitData, void* data) {
            SegmentVisit& v = *visitData;
            Probe& p = *static_cast<Probe*>(data);
            const CubicSegment s{{{v.current[1].x, v.current[1].y},
                                  {v.current[2].x, v.current[2].y},
                                  {v.next[0].x, v.next[0].y},
                                  {v.next[1].x, v.next[1].y}}};
            FixedPoint click{U(100), U(3)};
            Fixed t;
            const Fixed d = segmentDistance(s, click, t);
            if (d < p.best) p.best = d;
            ++p.measured;
            return false;
        }, &probe);
        if (probe.measured != 200) state.SkipWithError("not every segment was measured");
        benchmark::DoNotOptimize(probe.best);
    }
    setHitDistanceLimit(kFixedOne);
}
BENCHMARK(BM_SegmentDistanceEverySegment)->Unit(benchmark::kMicrosecond);

// Reference: the segment walk alone over the same outline.
void BM_WalkSegmentsReference(benchmark::State& state) {
    const ObjRef o = outline();
    for (auto _ : state) {
        int32_t count = 0;
        forEachSegment(o, [](SegmentVisit*, void* data) {
            ++*static_cast<int32_t*>(data);
            return false;
        }, &count);
        benchmark::DoNotOptimize(count);
    }
}
BENCHMARK(BM_WalkSegmentsReference)->Unit(benchmark::kMicrosecond);

}  // namespace
