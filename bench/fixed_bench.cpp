// Fixed-point primitives, each next to the plain operation it stands in for: the ratio of the
// two lines is the cost of the exact rounding and overflow conventions. Multiplication, division
// and the length of a vector are also set beside FreeType's own 16.16 primitives (FT_MulFix,
// FT_DivFix, FT_Vector_Length, which round their own way), in turns of a million operations each
// in the same run (bench/peer.h). The integer square root has no FreeType counterpart in its API.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/peer.h"
#include "runtime/core/fixed.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRIGONOMETRY_H

namespace {

constexpr size_t kInputCount = 4096;  // a power of two, indexed with a mask

// Operands of mixed sign and magnitude, none 0 or 1.0, so no shortcut is taken and most
// divisions stay in range.
const std::vector<Fixed>& operands() {
    static const std::vector<Fixed> values = [] {
        std::vector<Fixed> v(kInputCount);
        uint32_t state = 0x2545F491;
        for (Fixed& value : v) {
            state = state * 1664525u + 1013904223u;
            value = fixedFromRaw(static_cast<int32_t>(state) >> (8 + (state >> 28)));
            if (value == 0 || value == kFixedOne) value = fixedFromRaw(0x12345);
        }
        return v;
    }();
    return values;
}

template <typename Op>
void runBinary(benchmark::State& state, Op op) {
    const auto& v = operands();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(op(v[i & (kInputCount - 1)], v[(i + 1) & (kInputCount - 1)]));
        ++i;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_FixedMul(benchmark::State& state) { runBinary(state, fixedMul); }
void BM_FixedMulReference(benchmark::State& state) {
    runBinary(state, [](Fixed a, Fixed b) {
        return fixedFromRaw(static_cast<int32_t>((int64_t{fixedRaw(a)} * fixedRaw(b)) >> 16));
    });
}

void BM_FixedDiv(benchmark::State& state) { runBinary(state, fixedDiv); }
void BM_FixedDivReference(benchmark::State& state) {
    runBinary(state, [](Fixed a, Fixed b) { return fixedFromRaw(static_cast<int32_t>((int64_t{fixedRaw(a)} << 16) / fixedRaw(b))); });
}

void BM_IntSqrt(benchmark::State& state) {
    runBinary(state, [](Fixed a, Fixed) { return intSqrt(fixedRaw(a)); });
}
void BM_IntSqrtReference(benchmark::State& state) {
    runBinary(state, [](Fixed a, Fixed) {
        return static_cast<int32_t>(std::sqrt(std::fabs(static_cast<double>(fixedRaw(a)))));
    });
}

void BM_FixedHypot(benchmark::State& state) { runBinary(state, fixedHypot); }
void BM_FixedHypotReference(benchmark::State& state) {
    runBinary(state, [](Fixed a, Fixed b) {
        const double x = fixedRaw(a);
        const double y = fixedRaw(b);
        return static_cast<int64_t>(std::sqrt(x * x + y * y));
    });
}

// Ours and FreeType's in turns: each turn a million operations over the operands.
template <typename Ours, typename Theirs>
void besideFreeType(benchmark::State& state, Ours ours, Theirs theirs) {
    const auto& v = operands();
    const auto turn = [&](auto op) {
        return benchpeer::timed([&] {
            for (size_t i = 0; i < (size_t{1} << 20); ++i)
                benchmark::DoNotOptimize(op(v[i & (kInputCount - 1)], v[(i + 1) & (kInputCount - 1)]));
        });
    };
    benchpeer::Turns turns;
    for (auto _ : state) {
        const double a = turn(ours);
        const double b = turn(theirs);
        turns.add(a, b);
    }
    state.SetLabel(turns.report(state, "freetype"));
}

void BM_FixedMulBesideFreeType(benchmark::State& state) {
    besideFreeType(state, fixedMul, [](Fixed a, Fixed b) { return FT_MulFix(fixedRaw(a), fixedRaw(b)); });
}
void BM_FixedDivBesideFreeType(benchmark::State& state) {
    besideFreeType(state, fixedDiv, [](Fixed a, Fixed b) { return FT_DivFix(fixedRaw(a), fixedRaw(b)); });
}
void BM_FixedHypotBesideFreeType(benchmark::State& state) {
    besideFreeType(state, fixedHypot, [](Fixed a, Fixed b) {
        FT_Vector vector{fixedRaw(a), fixedRaw(b)};
        return FT_Vector_Length(&vector);
    });
}

}  // namespace

BENCHMARK(BM_FixedMulBesideFreeType)->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK(BM_FixedDivBesideFreeType)->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK(BM_FixedHypotBesideFreeType)->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK(BM_FixedMul);
BENCHMARK(BM_FixedMulReference);
BENCHMARK(BM_FixedDiv);
BENCHMARK(BM_FixedDivReference);
BENCHMARK(BM_IntSqrt);
BENCHMARK(BM_IntSqrtReference);
BENCHMARK(BM_FixedHypot);
BENCHMARK(BM_FixedHypotReference);
