/*
 * Small helpers for zero-terminated byte strings: number text, character stripping, font names,
 * substring replacement and hex codes. Most edit the caller's buffer in place and never lengthen
 * the text; replaceAllSubstrings writes to a separate, bounded buffer. The two decimal-point
 * conversions share one separator setting, which is a point until setDecimalSeparator changes it,
 * and with a point they do nothing.
 */
#include "runtime/core/textutil.h"

#include <cstdint>
#include <cstring>

void trimTrailingZeros(char* text) {
    // Without a point the zeros are significant, so "100" stays as it is.
    if (!text || !std::strchr(text, '.')) return;
    size_t length = std::strlen(text);
    while (length > 0 && text[length - 1] == '0') --length;
    // "2.50" has become "2.5" by now, but "3.00" has become "3." and loses its point here.
    if (length > 0 && text[length - 1] == '.') --length;
    text[length] = '\0';
}

namespace {
// Process-wide setting: the system's decimal separator.
char gDecimalSeparator = '.';

void replaceEvery(char* text, char from, char to) {
    if (text == nullptr || from == to) return;
    for (char* p = text; *p; ++p)
        if (*p == from) *p = to;
}

bool inSet(const char* set, uint8_t c) {
    // strchr also finds the terminating zero, so c == 0 must be excluded first.
    return set != nullptr && *set != '\0' && c != 0 && std::strchr(set, c) != nullptr;
}

bool inStripClass(uint8_t c, int32_t mask) {
    if ((mask & kStripControls) && c <= 0x1F) return true;
    if ((mask & kStripSpaces) && c == 0x20) return true;
    if ((mask & kStripDigits) && c >= 0x30 && c <= 0x39) return true;
    // The last range has no upper end: it takes in 0x7F and every byte from 0x80 up, so non-ASCII
    // letters count as punctuation.
    if ((mask & kStripPunctuation) && ((c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) ||
                                       (c >= 0x5B && c <= 0x60) || c >= 0x7B))
        return true;
    return false;
}
}  // namespace

void setDecimalSeparator(char separator) { gDecimalSeparator = separator; }
void delocalizeDecimalPoint(char* text) { replaceEvery(text, gDecimalSeparator, '.'); }
void localizeDecimalPoint(char* text) { replaceEvery(text, '.', gDecimalSeparator); }

int32_t stripCharacters(char* text, int32_t mask, const char* extra, const char* keep) {
    if (text == nullptr) return 0;
    // out never passes i, so compacting in place overwrites only characters already read.
    int32_t out = 0;
    for (int32_t i = 0; text[i] != '\0'; ++i) {
        auto c = static_cast<uint8_t>(text[i]);
        bool drop = inStripClass(c, mask) || inSet(extra, c);
        // keep wins over both the mask and extra.
        if (drop && inSet(keep, c)) drop = false;
        if (!drop) text[out++] = static_cast<char>(c);
    }
    text[out] = '\0';
    return out;
}

void stripControlsAndSpaces(char* text) { stripCharacters(text, kStripControls | kStripSpaces, nullptr, nullptr); }

bool compactFontName(char* text) {
    // Digits stay and the hyphen is kept: "my font-1" becomes "myfont-1", then "Myfont-1". Null or
    // fully stripped text gives false.
    if (stripCharacters(text, kStripControls | kStripSpaces | kStripPunctuation, nullptr, "-") == 0)
        return false;
    if (text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return true;
}

bool replaceAllSubstrings(const char* text, const char* pattern, const char* replacement, char* out,
                          int32_t outCapacity) {
    if (out == nullptr || outCapacity <= 0) return false;
    size_t room = static_cast<size_t>(outCapacity - 1);
    size_t used = 0;
    auto put = [&](const char* p, size_t n) {
        // Truncates at the buffer's end; used never exceeds room, so the unsigned subtraction
        // can't wrap.
        if (n > room - used) n = room - used;
        std::memcpy(out + used, p, n);
        used += n;
    };
    bool replaced = false;
    if (text != nullptr) {
        size_t patternLength = pattern ? std::strlen(pattern) : 0;
        size_t replacementLength = replacement ? std::strlen(replacement) : 0;
        const char* p = text;
        while (*p) {
            // An empty pattern counts as no match; strstr would find it at p each time and the
            // loop would not advance.
            const char* hit = patternLength ? std::strstr(p, pattern) : nullptr;
            if (!hit) {
                put(p, std::strlen(p));
                break;
            }
            put(p, static_cast<size_t>(hit - p));
            put(replacement, replacementLength);
            // Resumes behind the match, so replacement text is never searched: "aaa" with "aa" to
            // "b" gives "ba".
            p = hit + patternLength;
            replaced = true;
        }
    }
    out[used] = '\0';
    return replaced;
}

char* upperCaseString(char* text) {
    if (text == nullptr) return text;
    for (char* p = text; *p; ++p)
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    return text;
}

int32_t hexDigitValue(int32_t character) {
    if (character >= '0' && character <= '9') return character - '0';
    if (character >= 'A' && character <= 'F') return character - 'A' + 10;
    if (character >= 'a' && character <= 'f') return character - 'a' + 10;
    return 256;
}

// Each character shifts the value by one hex digit: "1F" gives 1 * 16 + 15 = 31. Unsigned
// arithmetic keeps the low 32 bits of longer input.
int32_t parseHexCode(const char* text) {
    uint32_t value = 0;
    if (text == nullptr) return 0;
    for (const char* p = text; *p; ++p)
        value = value * 16u + static_cast<uint32_t>(hexDigitValue(static_cast<uint8_t>(*p)));
    return static_cast<int32_t>(value);
}
