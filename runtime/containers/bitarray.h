// Bit strings and BitArray.
//
// Bits are numbered from the most significant bit of the first byte: bit i has the mask
// 0x80 >> (i % 8) in byte i / 8. The plain functions work on any buffer of such bits (the bitmap
// primitives and the database stream use them on their own buffers); callers pass valid positions
// and first <= last, the functions check nothing.
//
// BitArray (not an Atom, nothing stored by layout): data = class word (0), bit count i32 (2),
// then (bit count + 31) / 32 words of bits in the numbering above. The range operations clamp
// their range to the bit count; an empty range changes nothing and tests false.
#pragma once
#include "runtime/core/object.h"

inline constexpr uint32_t kBitArrayCountOffset = 2;
inline constexpr uint32_t kBitArrayBitsOffset = 6;
inline constexpr int32_t kBitArrayMaxBits = 131068;

inline void setBit(uint8_t* bits, int32_t i) { bits[i >> 3] |= static_cast<uint8_t>(0x80u >> (i & 7)); }
inline void clearBit(uint8_t* bits, int32_t i) { bits[i >> 3] &= static_cast<uint8_t>(~(0x80u >> (i & 7))); }
inline void toggleBit(uint8_t* bits, int32_t i) { bits[i >> 3] ^= static_cast<uint8_t>(0x80u >> (i & 7)); }
inline int32_t testBit(const uint8_t* bits, int32_t i) { return (bits[i >> 3] >> (7 - (i & 7))) & 1; }

// Bits first .. last inclusive.
void setBitRange(uint8_t* bits, int32_t first, int32_t last);
void clearBitRange(uint8_t* bits, int32_t first, int32_t last);
void toggleBitRange(uint8_t* bits, int32_t first, int32_t last);
bool testBitRange(const uint8_t* bits, int32_t first, int32_t last);

// For i from 0 to n - 1: a non-zero source[i] sets bit i and is appended to out, a zero byte
// clears bit i. Answers the number of bytes appended (out holds at least that many).
int32_t packNonZeroBytes(uint8_t* bits, const uint8_t* source, uint8_t* out, int32_t n);
// The reverse: out[i] is the next of the packedCount packed bytes when bit i is set, else 0.
// Answers the number of packed bytes used, or -1 when the bits ask for more than packedCount
// bytes (bad data: the positions beyond the packed bytes are then left 0).
int32_t unpackNonZeroBytes(const uint8_t* bits, const uint8_t* packed, int32_t packedCount, uint8_t* out,
                           int32_t n);

inline int32_t bitArrayCount(ObjRef array) { return readField<int32_t>(array, kBitArrayCountOffset); }
