/*
 * Turns the text of dialog items into numbers and back. An item reader copies the item's text into
 * a local buffer and hands it to the matching text reader, which does the checking and writes the
 * result only on success. The writers format into a small buffer and set the item from it. Only
 * the 16.16 forms use the decimal separator, which is looked up on first use and then kept.
 */
#include "framework/services/itemnumbers.h"

#include <clocale>
#include <cstdio>
#include <cstring>
#include <langinfo.h>
#include <locale.h>

#include "runtime/core/dialogs.h"
#include "runtime/core/numbertext.h"

namespace {

constexpr int32_t kTextCapacity = 256;

char separatorFromLocale() {
    char separator = '.';
    // Builds the user's numeric locale as a separate object, so the process's own locale is not
    // switched.
    const locale_t user = newlocale(LC_NUMERIC_MASK, "", locale_t(nullptr));
    if (user == locale_t(nullptr)) return separator;
    const char* radix = nl_langinfo_l(RADIXCHAR, user);
    // A separator of more than one byte (some locales' Unicode forms) cannot stand in one byte.
    if (radix != nullptr && radix[0] != 0 && radix[1] == 0) separator = radix[0];
    // The radix string belongs to the locale object, so its byte is copied out before the object
    // is freed.
    freelocale(user);
    return separator;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

char userDecimalSeparator() {
    // Process-wide, read once: the user's locale does not change while the program runs.
    static const char separator = separatorFromLocale();
    return separator;
}

bool readFixedText(const char* text, char separator, Fixed& out) {
    if (text[0] == 0 || (text[0] == '-' && text[1] == 0)) {
        out = Fixed{0};
        return true;
    }
    char copy[kTextCapacity];
    std::snprintf(copy, sizeof copy, "%s", text);
    // With ',' as the separator "1,5" becomes "1.5"; a '.' already in the text stays and reaches
    // parseFixed as it is.
    if (separator != '.')
        for (char* c = copy; *c != 0; ++c)
            if (*c == separator) *c = '.';
    Fixed value{0};
    const ParseFixedStatus status = parseFixed(copy, value);
    if (status == kParseFixedNotANumber) return false;
    out = value;
    return true;
}

bool readHexText(const char* text, int32_t& out) {
    const char* c = text[0] == '$' ? text + 1 : text;
    uint32_t value = 0;
    for (; *c != 0; ++c) {
        const int digit = hexDigit(*c);
        // Tested before the shift: a value above 0x0FFFFFFF already uses the top four bits, and
        // another digit would push them out. Leading zeros do not count towards the limit, and
        // FFFFFFFF is accepted and comes out as -1.
        if (digit < 0 || value > 0x0FFFFFFFu) return false;
        value = (value << 4) | static_cast<uint32_t>(digit);
    }
    out = static_cast<int32_t>(value);
    return true;
}

bool readIntegerText(const char* text, int32_t& out) {
    const bool negative = text[0] == '-';
    // The magnitude may reach 2^31 for a negative number.
    const int64_t limit = negative ? int64_t(1) << 31 : (int64_t(1) << 31) - 1;
    int64_t value = 0;
    for (const char* c = negative ? text + 1 : text; *c != 0; ++c) {
        if (*c < '0' || *c > '9') return false;
        value = value * 10 + (*c - '0');
        // Checking after each digit keeps the 64-bit value from overflowing however long the text
        // is. 2147483648 is refused here, while -2147483648 passes.
        if (value > limit) return false;
    }
    out = static_cast<int32_t>(negative ? -value : value);
    return true;
}

void formatFixedText(Fixed value, char separator, char* buffer, size_t capacity) {
    if (capacity == 0) return;
    formatFixed(value, buffer, capacity);
    for (char* c = buffer; *c != 0; ++c)
        if (*c == '.') *c = separator;
}

void formatHexText(int32_t value, int32_t upperLimit, char* buffer, size_t capacity) {
    char full[16];
    // The cast to 32 unsigned bits comes first because a negative value widened to a 64-bit long
    // would print sixteen digits.
    std::snprintf(full, sizeof full, "$%.8lX", static_cast<unsigned long>(static_cast<uint32_t>(value)));
    const size_t digits = upperLimit < 256 ? 2 : upperLimit <= 0xFFFF ? 4 : 8;
    // For 0x1234ABCD and a limit of 255, digits is 2, so the copy starts 7 characters into the
    // full text and gives $CD.
    std::snprintf(buffer, capacity, "$%s", full + 1 + (8 - digits));
}

bool readItemFixed(int32_t item, Fixed& out) {
    char text[kTextCapacity] = {};
    readDialogItemText(item, text, kTextCapacity);
    return readFixedText(text, userDecimalSeparator(), out);
}

bool readItemHex(int32_t item, int32_t& out) {
    char text[kTextCapacity] = {};
    readDialogItemText(item, text, kTextCapacity);
    return readHexText(text, out);
}

bool readItemInteger(int32_t item, int32_t& out) {
    char text[kTextCapacity] = {};
    readDialogItemText(item, text, kTextCapacity);
    return readIntegerText(text, out);
}

void setItemFixed(int32_t item, Fixed value) {
    char text[kItemNumberCapacity];
    formatFixedText(value, userDecimalSeparator(), text, sizeof text);
    setDialogItemText(item, text);
}

void setItemHex(int32_t item, int32_t value, int32_t upperLimit) {
    char text[kItemNumberCapacity];
    formatHexText(value, upperLimit, text, sizeof text);
    setDialogItemText(item, text);
}

void setDialogItemNumber(int32_t item, int32_t value) {
    char text[kItemNumberCapacity];
    std::snprintf(text, sizeof text, "%ld", static_cast<long>(value));
    setDialogItemText(item, text);
}
