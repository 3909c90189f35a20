// The one reader of bytes that come from outside (files, resources, data read from streams).
//
// A cursor is a span of bytes and a position in it. Reads take 8, 16 or 32 bits big-endian or
// little-endian and move the position past what they read; sub-spans are cursors of their own
// over a part of the span. A read or sub-span that does not fit what the span holds never
// touches a byte outside it: it answers 0 (an empty cursor for a sub-span), moves the position
// to the end and records a failure that stays (the sticky error). A reader can therefore read a
// whole record and ask failed() once, and turn a failure into its own code.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

class TbxByteCursor {
public:
    constexpr TbxByteCursor() = default;
    constexpr TbxByteCursor(const uint8_t* data, size_t size)
        : fData(data), fSize(data != nullptr ? size : 0) {}
    TbxByteCursor(const void* data, size_t size)
        : TbxByteCursor(static_cast<const uint8_t*>(data), size) {}

    constexpr const uint8_t* data() const { return fData; }
    constexpr size_t size() const { return fSize; }
    constexpr size_t position() const { return fPosition; }
    constexpr size_t remaining() const { return fSize - fPosition; }
    constexpr bool failed() const { return fFailed; }

    // Records a failure found by the reader itself (a bad value rather than a short span).
    constexpr void fail() {
        fFailed = true;
        fPosition = fSize;
    }

    // Moves to offset, at most the size; beyond it the cursor fails.
    constexpr void seek(size_t offset) {
        if (offset > fSize) return fail();
        fPosition = offset;
    }
    constexpr void skip(size_t count) {
        if (count > remaining()) return fail();
        fPosition += count;
    }

    constexpr uint8_t u8() {
        if (remaining() < 1) {
            fail();
            return 0;
        }
        return fData[fPosition++];
    }
    constexpr uint16_t u16be() { return static_cast<uint16_t>(take(2, true)); }
    constexpr uint32_t u32be() { return take(4, true); }
    constexpr uint16_t u16le() { return static_cast<uint16_t>(take(2, false)); }
    constexpr uint32_t u32le() { return take(4, false); }

    // Copies count bytes to out; when they are not all there, out gets zeros and the cursor fails.
    bool read(void* out, size_t count) {
        if (count > remaining()) {
            if (count > 0) std::memset(out, 0, count);
            fail();
            return false;
        }
        if (count > 0) std::memcpy(out, fData + fPosition, count);
        fPosition += count;
        return true;
    }

    // A cursor over the next count bytes; the position moves past them.
    constexpr TbxByteCursor next(size_t count) {
        if (count > remaining()) return failedPart();
        TbxByteCursor part(fData + fPosition, count);
        fPosition += count;
        return part;
    }
    // A cursor over count bytes at offset from the start of the span; the position stays.
    constexpr TbxByteCursor part(size_t offset, size_t count) {
        if (offset > fSize || count > fSize - offset) return failedPart();
        return TbxByteCursor(fData + offset, count);
    }

private:
    constexpr uint32_t take(size_t width, bool bigEndian) {
        if (remaining() < width) {
            fail();
            return 0;
        }
        uint32_t value = 0;
        for (size_t i = 0; i < width; ++i) {
            const uint32_t byte = fData[fPosition + (bigEndian ? i : width - 1 - i)];
            value = (value << 8) | byte;
        }
        fPosition += width;
        return value;
    }
    constexpr TbxByteCursor failedPart() {
        fail();
        TbxByteCursor empty;
        empty.fFailed = true;
        return empty;
    }

    const uint8_t* fData = nullptr;
    size_t fSize = 0;
    size_t fPosition = 0;
    bool fFailed = false;
};
