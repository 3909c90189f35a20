// Operand tables for checks over every pair of 16.16 values: chosen edge values first, then
// values drawn from a seeded linear congruential sequence, shifted right by 0 to 23 bits so that
// small, medium and huge magnitudes all occur.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "runtime/core/types.h"

namespace fixedtesting {

inline std::vector<Fixed> operandTable(std::initializer_list<int32_t> edges, uint32_t seed, int drawn) {
    std::vector<Fixed> values;
    for (int32_t bits : edges) values.push_back(fixedFromRaw(bits));
    uint32_t state = seed;
    for (int i = 0; i < drawn; ++i) {
        state = state * 1664525u + 1013904223u;
        values.push_back(fixedFromRaw(static_cast<int32_t>(state) >> (i % 24)));
    }
    return values;
}

}  // namespace fixedtesting
