#include "runtime/core/textutil.h"

#include <cstring>

void trimTrailingZeros(char* text) {
    if (!text || !std::strchr(text, '.')) return;
    size_t length = std::strlen(text);
    while (length > 0 && text[length - 1] == '0') --length;
    if (length > 0 && text[length - 1] == '.') --length;
    text[length] = '\0';
}
