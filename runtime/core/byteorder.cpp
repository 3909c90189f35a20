/*
 * Reverses the bytes of each 2- or 4-byte group in place, in a single forward pass.
 */
#include "runtime/core/byteorder.h"

#include <bit>
#include <cstring>

#include "platform/base/tbxbytecursor.h"

// Reading a group big-endian and storing the value in the host's order swaps it.
static_assert(std::endian::native == std::endian::little);

void swapLongs(void* buffer, size_t count) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    TbxByteCursor groups(bytes, count * 4);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t value = groups.u32be();
        // The group was read before it is overwritten: bytes 12 34 56 78 read as 0x12345678 and
        // are stored as 78 56 34 12. Copying bytes avoids an aligned store.
        std::memcpy(bytes + i * 4, &value, 4);
    }
}

void swapWords(void* buffer, size_t count) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    TbxByteCursor groups(bytes, count * 2);
    for (size_t i = 0; i < count; ++i) {
        const uint16_t value = groups.u16be();
        std::memcpy(bytes + i * 2, &value, 2);
    }
}
