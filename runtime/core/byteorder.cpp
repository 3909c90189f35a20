#include "runtime/core/byteorder.h"

#include <cstring>

void swapLongs(void* buffer, size_t count) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    for (size_t i = 0; i < count; ++i, bytes += 4) {
        uint32_t value;
        std::memcpy(&value, bytes, 4);
        value = swapLong(value);
        std::memcpy(bytes, &value, 4);
    }
}

void swapWords(void* buffer, size_t count) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    for (size_t i = 0; i < count; ++i, bytes += 2) {
        uint16_t value;
        std::memcpy(&value, bytes, 2);
        value = swapWord(value);
        std::memcpy(bytes, &value, 2);
    }
}
