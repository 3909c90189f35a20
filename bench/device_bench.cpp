// The graphics-state device beside plain references measured in the same run: a save and restore
// against copying a state with its five retains and releases; building and filling a 1,000-segment
// path on the recording canvas (recording off, as the program runs) against transforming its
// points into an array; and a shape through the canvas shortcut against the same shape through
// the path fallback.
//
// No peer does this work apart from its own interpreter or canvas: Ghostscript's graphics state
// and paths are reached only through PostScript, and the device-graphics benchmark
// (bench/devicegraphics_bench.cpp) sets the drawing itself beside cairo.
#include <benchmark/benchmark.h>

#include <vector>

#include "postscript/device/canvasclasses.h"
#include "postscript/device/graphicsstate.h"
#include "runtime/core/object.h"

namespace {

constexpr Fixed U(double v) { return fixedFromRaw(static_cast<int32_t>(v * 65536.0)); }

// A fresh stack drawing on a 400 x 400 canvas for one benchmark.
struct DeviceScope {
    DeviceScope() {
        gsInitStack(32);
        canvas = Retained(newMappedCanvas(400, 400, kFixedOne, kFixedOne));
        gsSetCanvas(canvas.get());
    }
    ~DeviceScope() { gsInitStack(32); }
    Retained canvas;
};

void SaveRestore(benchmark::State& state) {
    DeviceScope scope;
    for (auto _ : state) {
        gsSave();
        gsRestore();
    }
}
BENCHMARK(SaveRestore);

void SaveRestoreReference(benchmark::State& state) {
    DeviceScope scope;
    GraphicsState copies[2];
    for (auto _ : state) {
        copies[1] = gsCurrentState();
        benchmark::DoNotOptimize(copies[1]);
        GraphicsState& s = copies[1];
        retain(s.canvas);
        retain(s.path);
        retain(s.clip);
        retain(s.font);
        retain(s.dash);
        release(s.canvas);
        release(s.path);
        release(s.clip);
        release(s.font);
        release(s.dash);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(SaveRestoreReference);

constexpr int kSegments = 1000;

FixedPoint segmentPoint(int i) { return FixedPoint{U(50 + (i % 100) * 3), U(50 + (i / 100) * 30 + (i % 2) * 7)}; }

void BuildAndFillPath(benchmark::State& state) {
    DeviceScope scope;
    gsScale(U(1.5), U(1.25));
    std::vector<FixedPoint> points(kSegments + 1);
    for (int i = 0; i <= kSegments; ++i) points[i] = segmentPoint(i);
    for (auto _ : state) {
        gsNewPath();
        gsMoveTo(points[0].x, points[0].y);
        for (int i = 1; i <= kSegments; ++i) gsLineTo(points[i].x, points[i].y);
        gsClosePath();
        gsFill();
    }
    state.SetItemsProcessed(state.iterations() * kSegments);
}
BENCHMARK(BuildAndFillPath);

void BuildAndFillPathReference(benchmark::State& state) {
    TransformRecord m;
    makeScaleMatrix(m, U(1.5), U(1.25));
    std::vector<FixedPoint> points(kSegments + 1), out(kSegments + 1);
    for (int i = 0; i <= kSegments; ++i) points[i] = segmentPoint(i);
    for (auto _ : state) {
        out = points;
        transformPoints(m, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kSegments);
}
BENCHMARK(BuildAndFillPathReference);

void FillOvalShortcut(benchmark::State& state) {
    DeviceScope scope;
    gsScale(U(2), U(3));
    const FixedRect r{U(10), U(10), U(60), U(40)};
    for (auto _ : state) gsFillOval(r);
}
BENCHMARK(FillOvalShortcut);

void FillOvalFallback(benchmark::State& state) {
    DeviceScope scope;
    gsScale(U(2), U(3));
    gsRotate(U(30));
    const FixedRect r{U(10), U(10), U(60), U(40)};
    for (auto _ : state) gsFillOval(r);
}
BENCHMARK(FillOvalFallback);

}  // namespace
