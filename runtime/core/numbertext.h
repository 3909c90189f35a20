// Numbers as text: 16.16 values, lists of small numbers and PostScript radix numbers.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/core/types.h"

// Room for every formatFixed text ("-32768" plus a fraction and the terminator).
inline constexpr size_t kFixedTextCapacity = 16;

// "%1.3f" of the value, then trailing zeros and a bare decimal point removed: 0x18000 gives
// "1.5", 0x20000 gives "2". Writes at most capacity bytes including the terminator (nothing
// when capacity is 0); answers the length of the full text.
size_t formatFixed(Fixed value, char* buffer, size_t capacity);

// Results of parseFixed.
enum ParseFixedStatus : int32_t {
    kParseFixedOk = 0,
    kParseFixedTooLarge = 1,          // out = 0x7FFFFFFF
    kParseFixedTooLargeNegative = 2,  // out = 0x80000001
    kParseFixedNotANumber = 3,        // out = 0
};

// Reads a decimal number: leading blanks, then only digits, blanks, one "+" or "-" as the first
// character, at most one "." and at most one ",". The integer part may not exceed 32767; the
// fraction uses at most 6 digits and is rounded to the nearest 1/65536. A value that rounds
// past 0x7FFFFFFF saturates like a too-large integer part.
ParseFixedStatus parseFixed(const char* text, Fixed& out);

// Parses a comma-separated list of numbers (at most 4 characters each, "-" only first) into
// values[0..capacity) in ascending order, every unused slot holding 0x7FFF. Blanks are ignored
// and an empty item is skipped. With oneTo255 each number must lie in 1..255. A repeated
// number, a bad character, an over-long number or an empty text answers 1 (after the numbers
// read so far); otherwise 0. count is the number of slots before the first 0x7FFF.
int32_t parseNumberList(const char* text, int16_t* values, size_t capacity, size_t& count,
                        bool oneTo255);

// The values as "%d" texts joined by ","; an empty text for count 0. Writes at most capacity
// bytes including the terminator; answers false when the text was cut short.
bool formatNumberList(char* buffer, size_t capacity, const int16_t* values, size_t count);

// Value of a PostScript radix number "base#digits" (digits 0-9, A-Z, a-z), accumulated in 32
// bits. A bad character or a digit not below the base raises 1003; with no failure frame the
// answer is then 0.
int32_t parseRadixNumber(const char* text, size_t length);
