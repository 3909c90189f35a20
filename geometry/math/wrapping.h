// Sums that wrap. The fixed-point geometry keeps the 32-bit (and 16-bit) wrap-around of its
// coordinate sums where callers rely on it; these helpers do it in unsigned arithmetic so the
// wrap is defined behaviour. Everything else computes exactly in 64 bits.
#pragma once
#include <cstdint>

#include "runtime/core/fixed.h"  // saturate32

constexpr int32_t wrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
constexpr int32_t wrapSub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
constexpr int32_t wrapNeg(int32_t a) { return static_cast<int32_t>(0u - static_cast<uint32_t>(a)); }
// 3 * a, 2 * a and so on.
constexpr int32_t wrapMul(int32_t a, int32_t factor) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(factor));
}
constexpr int16_t wrapAdd16(int16_t a, int16_t b) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint16_t>(a) + static_cast<uint16_t>(b)));
}

// Exact midpoint (u + v + 1) >> 1, rounding halves upward, and (u + v) >> 1, rounding down:
// the sum is formed in 64 bits, so neither wraps however far apart the values are.
constexpr int32_t midRoundUp(int32_t u, int32_t v) {
    return static_cast<int32_t>((static_cast<int64_t>(u) + v + 1) >> 1);
}
constexpr int32_t midRoundDown(int32_t u, int32_t v) {
    return static_cast<int32_t>((static_cast<int64_t>(u) + v) >> 1);
}

// A Fixed as a wide 16.16 value (runtime/core/fixed.h): sums, differences and products of these
// are exact in 64 bits.
constexpr int64_t wideOf(Fixed v) { return fixedRaw(v); }

// |a| with |INT32_MIN| saturated to INT32_MAX.
constexpr int32_t absSaturated(int32_t a) {
    return a >= 0 ? a : (a == INT32_MIN ? INT32_MAX : -a);
}

// The same on Fixed coordinates, on the raw bits.
constexpr Fixed wrapAdd(Fixed a, Fixed b) { return fixedFromRaw(wrapAdd(fixedRaw(a), fixedRaw(b))); }
constexpr Fixed wrapSub(Fixed a, Fixed b) { return fixedFromRaw(wrapSub(fixedRaw(a), fixedRaw(b))); }
constexpr Fixed wrapNeg(Fixed a) { return fixedFromRaw(wrapNeg(fixedRaw(a))); }
constexpr Fixed wrapMul(Fixed a, int32_t factor) { return fixedFromRaw(wrapMul(fixedRaw(a), factor)); }
constexpr Fixed midRoundUp(Fixed u, Fixed v) { return fixedFromRaw(midRoundUp(fixedRaw(u), fixedRaw(v))); }
constexpr Fixed midRoundDown(Fixed u, Fixed v) { return fixedFromRaw(midRoundDown(fixedRaw(u), fixedRaw(v))); }
constexpr Fixed absSaturated(Fixed a) { return fixedFromRaw(absSaturated(fixedRaw(a))); }
