// A font's kerning pairs (font tag 139): a hashed long-to-long dictionary keyed by
// (left << 16) | right, each code taken as an unsigned 16-bit value, whose values are the
// kerning amounts (16.16, internal units; negative brings the right character closer).
//
// An amount of 0 is never stored: storing 0 removes the pair. Under order codes 0 to 3 the
// bucket of a pair is its left code (key >> 16, the key taken by magnitude for 2 and 3), so all
// pairs of one left character sit in one small sorted dictionary; under order codes 4 and up
// it is the amount (by magnitude when bit 1 of the order is set) >> 13, eighths of a unit.
// Magnitudes are taken unsigned, so the most negative word has one too.
#pragma once
#include "runtime/core/object.h"

// The callback of Kerning::ForEachPair: left code, the whole key (its low 16 bits are the right
// code), amount, the caller's data and the kerning. Non-zero stops the walk.
using KernPairFn = int32_t (*)(int32_t left, int32_t key, Fixed amount, void* data, ObjRef kerning);

inline int32_t kernPairKey(int32_t left, int32_t right) {
    return static_cast<int32_t>((static_cast<uint32_t>(left & 0xFFFF) << 16) | static_cast<uint32_t>(right & 0xFFFF));
}
inline uint16_t kernKeyLeft(int32_t key) { return static_cast<uint16_t>(key >> 16); }
inline uint16_t kernKeyRight(int32_t key) { return static_cast<uint16_t>(key & 0xFFFF); }

// The bucket of an entry under a bucket order (see above).
int32_t kerningBucket(int32_t key, Fixed amount, int32_t bucketOrder);

// Kerning::ForEachPair callback for a font's transform: the amount is mapped as the point
// (amount, 0) through the matrix (data, a TransformRecord) and its x stored back; a pair that
// maps to 0 is removed. Walk it on a copy (the on-copy flag set).
int32_t transformKernValue(int32_t left, int32_t key, Fixed amount, void* matrix, ObjRef kerning);
// Every pair of the kerning mapped through the matrix, as above.
void transformKerning(ObjRef kerning, const TransformRecord* matrix);
