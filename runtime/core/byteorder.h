// Byte-order swaps of 16- and 32-bit values.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t swapLong(uint32_t value) {
    return (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24);
}
constexpr uint16_t swapWord(uint16_t value) {
    return static_cast<uint16_t>((value >> 8) | (value << 8));
}

// Reverse the byte order of count 32-bit resp. 16-bit values in place; the buffer needs no
// alignment.
void swapLongs(void* buffer, size_t count);
void swapWords(void* buffer, size_t count);
