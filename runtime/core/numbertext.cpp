/*
 * Turns 16.16 values and lists of small numbers into text and back, and reads PostScript radix
 * numbers. The functions do not call one another and keep nothing between calls, so they may be
 * used in any order. The fixed-point and list parsers report bad input through a status, whereas
 * the radix parser raises an error. The formatters build text in a local array first and copy only
 * what the caller's buffer can hold with its terminator.
 */
#include "runtime/core/numbertext.h"

#include <cstdio>
#include <cstring>

#include "runtime/core/failure.h"
#include "runtime/core/fixed.h"
#include "runtime/core/textutil.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

size_t formatFixed(Fixed value, char* buffer, size_t capacity) {
    char text[kFixedTextCapacity];
    std::snprintf(text, sizeof text, "%1.3f", fixedToDouble(value));
    trimTrailingZeros(text);
    const size_t length = std::strlen(text);
    if (capacity > 0) {
        // One byte stays reserved for the terminator, so a result equal to or above capacity tells
        // the caller that the text was cut.
        const size_t copied = length < capacity ? length : capacity - 1;
        std::memcpy(buffer, text, copied);
        buffer[copied] = '\0';
    }
    return length;
}

ParseFixedStatus parseFixed(const char* text, Fixed& out) {
    const char* start = text;
    while (isBlank(*start)) ++start;

    bool negative = false;
    bool sawPoint = false;
    bool sawComma = false;
    // The whole text is checked before any digit is converted, so "99999x" is not a number rather
    // than too large. An empty or blank text passes and ends as 0 with kParseFixedOk.
    for (const char* p = start; *p; ++p) {
        const char c = *p;
        if (isDigit(c) || isBlank(c)) continue;
        if ((c == '+' || c == '-') && p == start) {
            negative = c == '-';
            continue;
        }
        if (c == '.' && !sawPoint) {
            sawPoint = true;
            continue;
        }
        if (c == ',' && !sawComma) {
            sawComma = true;
            continue;
        }
        out = 0;
        return kParseFixedNotANumber;
    }

    const auto tooLarge = [&] {
        out = negative ? fixedFromRaw(static_cast<int32_t>(0x80000001u)) : kFixedPositiveOverflow;
        return negative ? kParseFixedTooLargeNegative : kParseFixedTooLarge;
    };

    // Integer part up to the first separator; blanks and the sign are skipped.
    const char* p = start;
    int64_t integer = 0;
    for (; *p && *p != '.' && *p != ','; ++p) {
        if (!isDigit(*p)) continue;
        integer = integer * 10 + (*p - '0');
        // Leaving at the first excess keeps the accumulator small however many digits follow. It
        // also means "-32768" counts as too large.
        if (integer > 32767) return tooLarge();
    }

    // Fraction: at most six digits, anything else after the separator skipped.
    int64_t fraction = 0;
    int64_t scale = 1;
    if (*p) {
        // The second separator is skipped like a blank: "1,234.5" has integer part 1 and fraction
        // 2345 over 10000, giving 1.2345.
        for (++p; *p && scale < 1000000; ++p) {
            if (!isDigit(*p)) continue;
            fraction = fraction * 10 + (*p - '0');
            scale *= 10;
        }
    }
    // Adding half the scale before dividing rounds to nearest: "0.1" gives (65536 + 5) / 10 =
    // 6554. The sign is applied afterwards, so negative values round as mirror images of positive
    // ones.
    const int64_t magnitudeValue = wideFromInt(integer) + (wideFromInt(fraction) + scale / 2) / scale;
    if (magnitudeValue > INT32_MAX) return tooLarge();  // 32767.999999 rounds up to 32768.0
    out = fixedFromRaw(static_cast<int32_t>(negative ? -magnitudeValue : magnitudeValue));
    return kParseFixedOk;
}

int32_t parseNumberList(const char* text, int16_t* values, size_t capacity, size_t& count,
                        bool oneTo255) {
    // Lies above 9999, the largest number four characters can spell, so free slots sort last and
    // never match as a repeat.
    constexpr int16_t kUnused = 0x7FFF;
    count = 0;
    // Returns before the slots are filled, so values keeps its old content here and only count is
    // set.
    if (!text || !*text) return 1;
    for (size_t i = 0; i < capacity; ++i) values[i] = kUnused;

    const auto finish = [&](int32_t status) {
        // Counted from the slots rather than tallied per addition, because an insertion can push a
        // number off the end.
        count = 0;
        while (count < capacity && values[count] != kUnused) ++count;
        return status;
    };

    // Adds one number; false on an error.
    const auto addNumber = [&](int32_t number) {
        if (oneTo255 && (number < 1 || number > 255)) return false;
        for (size_t i = 0; i < capacity; ++i)
            if (values[i] == number) return false;
        // The first of the first capacity - 1 slots that is not smaller takes the number; the
        // later slots shift up and the last one's value falls off.
        for (size_t i = 0; i + 1 < capacity; ++i) {
            if (values[i] >= number) {
                std::memmove(values + i + 1, values + i, (capacity - 1 - i) * sizeof *values);
                values[i] = static_cast<int16_t>(number);
                break;
            }
        }
        return true;
    };

    int characters = 0;  // of the number being read, "-" included
    bool haveDigit = false;
    bool negative = false;
    int32_t number = 0;
    for (const char* p = text;; ++p) {
        const char c = *p;
        // The terminator closes an item just as a comma does, so the last number takes the same
        // path.
        if (c == ',' || c == '\0') {
            if (characters > 0) {
                // A lone "-" has a character but no digit and fails here, unlike an empty item.
                if (!haveDigit || !addNumber(negative ? -number : number)) return finish(1);
            }
            if (c == '\0') break;
            characters = 0;
            haveDigit = false;
            negative = false;
            number = 0;
        } else if (isBlank(c)) {
        } else if (c == '-' && characters == 0) {
            negative = true;
            ++characters;
        } else if (isDigit(c)) {
            // The sign uses up one of the four characters: "-999" is accepted, "-1000" is not.
            // Blanks do not end an item, so "1 2" reads as 12.
            if (++characters > 4) return finish(1);
            number = number * 10 + (c - '0');
            haveDigit = true;
        } else {
            return finish(1);
        }
    }
    return finish(0);
}

bool formatNumberList(char* buffer, size_t capacity, const int16_t* values, size_t count) {
    if (capacity == 0) return count == 0;
    size_t used = 0;
    buffer[0] = '\0';
    for (size_t i = 0; i < count; ++i) {
        char item[16];
        const int length = std::snprintf(item, sizeof item, i == 0 ? "%d" : ",%d", values[i]);
        // Only whole items are copied: with capacity 5, the values 10 and 20 leave "10" and answer
        // false, since "10,20" needs six bytes.
        if (used + static_cast<size_t>(length) >= capacity) return false;
        std::memcpy(buffer + used, item, static_cast<size_t>(length) + 1);
        used += static_cast<size_t>(length);
    }
    return true;
}

int32_t parseRadixNumber(const char* text, size_t length) {
    // Accumulation is unsigned so that long texts wrap in 32 bits as PostScript integers do.
    uint32_t base = 0;
    size_t i = 0;
    for (; i < length && text[i] != '#'; ++i) {
        if (!isDigit(text[i])) {
            raiseError(kErrTypeCheck, 0);
            return 0;
        }
        base = base * 10 + static_cast<uint32_t>(text[i] - '0');
    }
    if (i == length) {  // no "#": not a radix number
        raiseError(kErrTypeCheck, 0);
        return 0;
    }
    uint32_t value = 0;
    for (++i; i < length; ++i) {
        const char c = text[i];
        uint32_t digit;
        if (isDigit(c))
            digit = static_cast<uint32_t>(c - '0');
        else if (c >= 'A' && c <= 'Z')
            digit = static_cast<uint32_t>(c - 'A' + 10);
        else if (c >= 'a' && c <= 'z')
            digit = static_cast<uint32_t>(c - 'a' + 10);
        else
            digit = UINT32_MAX;
        // The UINT32_MAX marker is not below any base, so this one test rejects bad characters as
        // well as digits too large for the base.
        if (digit >= base) {
            raiseError(kErrTypeCheck, 0);
            return 0;
        }
        // "16#fF" goes from 15 to 15 * 16 + 15 = 255; "16#FFFFFFFF" comes back as -1 after the
        // cast.
        value = value * base + digit;
    }
    return static_cast<int32_t>(value);
}
