// Small text helpers: zero-terminated byte texts edited in place, and byte moves.
#pragma once
#include <cstdint>
#include <cstring>

// Removes trailing zeros after a decimal point, then a bare decimal point, in place:
// "1.500" becomes "1.5", "2.000" becomes "2"; a text without "." is left alone ("100").
void trimTrailingZeros(char* text);

// The process-wide decimal separator ('.' unless set otherwise).
void setDecimalSeparator(char separator);
// Every decimal separator becomes '.', resp. every '.' becomes the separator.
void delocalizeDecimalPoint(char* text);
void localizeDecimalPoint(char* text);

// Character classes of stripCharacters.
enum StripClass : int32_t {
    kStripControls = 1,     // 0x00..0x1F
    kStripSpaces = 2,       // 0x20
    kStripPunctuation = 4,  // 0x21..0x2F, 0x3A..0x40, 0x5B..0x60, 0x7B..0xFF
    kStripDigits = 8,       // 0x30..0x39
};
// Drops every byte of a class in mask and, of the others, every byte in the non-empty extra set;
// a dropped byte that is in the non-empty keep set is kept after all. The kept bytes are packed to
// the front and zero-terminated. Answers the new length (0 for a null or empty text).
int32_t stripCharacters(char* text, int32_t mask, const char* extra, const char* keep);
void stripControlsAndSpaces(char* text);
// Strips controls, spaces and punctuation but "-"; when anything is left its first character is
// upper-cased and the answer is true, else the text is empty and the answer false.
bool compactFontName(char* text);
// out = text with every non-overlapping occurrence of pattern, searched from the left, replaced;
// an empty pattern copies the text. out holds outCapacity bytes; a longer result is cut, always
// zero-terminated. True when anything was replaced.
bool replaceAllSubstrings(const char* text, const char* pattern, const char* replacement, char* out,
                          int32_t outCapacity);
// Upper-cases a..z in place; answers text.
char* upperCaseString(char* text);
// 0..15 for 0-9, A-F, a-f; 256 for any other byte.
int32_t hexDigitValue(int32_t character);
// value = value * 16 + digit, with 256 for a non-hex byte, in 32-bit unsigned arithmetic: a bad
// byte in a two-digit code gives 256 or more.
int32_t parseHexCode(const char* text);

// Overlap-safe copy and fill of count bytes; nothing for count <= 0.
inline void moveBytes(const void* source, void* destination, int32_t count) {
    if (count > 0) std::memmove(destination, source, static_cast<size_t>(count));
}
inline void fillBytes(void* buffer, uint8_t byte, int32_t count) {
    if (count > 0) std::memset(buffer, byte, static_cast<size_t>(count));
}
