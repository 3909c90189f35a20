// Coordinates in tests and benchmarks: U(2.5) is 2.5 units as a Fixed, units(v) the way back;
// bernstein evaluates one coordinate of a cubic in doubles, as an independent check of the
// fixed-point curve code.
#pragma once
#include "runtime/core/types.h"

namespace fixedtesting {

constexpr Fixed U(double units) { return fixedFromRaw(static_cast<int32_t>(units * 65536.0)); }
constexpr double units(Fixed v) { return fixedRaw(v) / 65536.0; }

// The coordinate at t of the cubic with control coordinates c0..c3.
constexpr double bernstein(double c0, double c1, double c2, double c3, double t) {
    const double u = 1 - t;
    return u * u * u * c0 + 3 * u * u * t * c1 + 3 * u * t * t * c2 + t * t * t * c3;
}

}  // namespace fixedtesting
