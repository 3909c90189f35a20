// Fuzz target of the dialog-item number readers: the bytes are an item's text (up to the first
// zero, at most 255 characters). A reader that answers false leaves its output alone; a
// hexadecimal or decimal number read is written back to the same value; a 16.16 value written
// reads back within half a thousandth.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/startup.h"
#include "framework/services/itemnumbers.h"
#include "runtime/core/fixed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    startRuntime();
    size_t length = 0;
    while (length < size && length < 255 && data[length] != 0) ++length;
    std::string text;
    if (length > 0) text.assign(reinterpret_cast<const char*>(data), length);
    int32_t value = 0x5A5A5A5A;
    if (readHexText(text.c_str(), value)) {
        char written[kItemNumberCapacity];
        formatHexText(value, 0x10000, written, sizeof written);
        int32_t back = 0;
        if (!readHexText(written, back) || back != value) std::abort();
    } else if (value != 0x5A5A5A5A) {
        std::abort();
    }
    value = 0x5A5A5A5A;
    if (readIntegerText(text.c_str(), value)) {
        char written[kItemNumberCapacity];
        std::snprintf(written, sizeof written, "%ld", static_cast<long>(value));
        int32_t back = 0;
        if (!readIntegerText(written, back) || back != value) std::abort();
    } else if (value != 0x5A5A5A5A) {
        std::abort();
    }
    for (char separator : {'.', ','}) {
        Fixed fixed = fixedFromRaw(0x5A5A5A5A);
        if (readFixedText(text.c_str(), separator, fixed)) {
            char written[kItemNumberCapacity];
            formatFixedText(fixed, separator, written, sizeof written);
            Fixed back = 0;
            if (!readFixedText(written, separator, back)) std::abort();
            if (std::fabs(fixedToDouble(back) - fixedToDouble(fixed)) > 0.0005 + 1.0 / 65536) std::abort();
        } else if (fixedRaw(fixed) != 0x5A5A5A5A) {
            std::abort();
        }
    }
    return 0;
}
