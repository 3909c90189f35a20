// Fixed-point primitives, each next to the plain operation it stands in for: the ratio of the
// two lines is the cost of the exact rounding and overflow conventions.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "runtime/core/fixed.h"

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

}  // namespace

BENCHMARK(BM_FixedMul);
BENCHMARK(BM_FixedMulReference);
BENCHMARK(BM_FixedDiv);
BENCHMARK(BM_FixedDivReference);
BENCHMARK(BM_IntSqrt);
BENCHMARK(BM_IntSqrtReference);
BENCHMARK(BM_FixedHypot);
BENCHMARK(BM_FixedHypotReference);
