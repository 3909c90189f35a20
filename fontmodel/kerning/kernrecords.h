// The records the kerning zone's slots take.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/core/types.h"

// What KernZone::DistanceTo finds besides the smallest gap: the mean gap over the common bands,
// and whether the gap is open (the best band was not inked on both sides).
struct KernGapResult {
    Fixed mean;
    uint16_t open;
};

// One band of a zone: flags (bit 0: it holds a value), leftmost and rightmost value.
struct KernBandRecord {
    int32_t flags;
    Fixed bandMin;
    Fixed bandMax;
};
// A zone's bands are written field by field at these offsets and read back whole.
static_assert(offsetof(KernBandRecord, bandMin) == 4 && offsetof(KernBandRecord, bandMax) == 8);
