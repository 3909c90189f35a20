// The one reader of bytes that come from outside (files, resources, data read from streams).
//
// A cursor is a span of bytes and a position in it. Reads take 8, 16 or 32 bits big-endian or
// little-endian and move the position past what they read; sub-spans are cursors of their own
// over a part of the span. A read or sub-span that does not fit what the span holds never
// touches a byte outside it: it answers 0 (an empty cursor for a sub-span), moves the position
// to the end and records a failure that stays (the sticky error). A reader can therefore read a
// whole record and ask failed() once, and turn a failure into its own code.
//
// A sub-span made by next() or part() passes its failures up: when it (or a sub-span of its own)
// fails, the cursor it came from, and that cursor's own parents, answer failed() too, so the
// reader tests the outermost cursor once. The parent's position stays where it was. The sub-span
// keeps a pointer to its parent, so it lives no longer than the parent does: sub-spans of
// temporaries cannot be made, and a part that is kept beyond its parent (a table held by a
// record, a span returned out of the function that read it) is detached() first and from then
// on keeps its failures to itself.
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
        fPosition = fSize;
        markFailed();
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
    constexpr TbxByteCursor next(size_t count) & {
        if (count > remaining()) return failedPart();
        TbxByteCursor part(fData + fPosition, count, this);
        fPosition += count;
        return part;
    }
    // A cursor over count bytes at offset from the start of the span; the position stays.
    constexpr TbxByteCursor part(size_t offset, size_t count) & {
        if (offset > fSize || count > fSize - offset) return failedPart();
        return TbxByteCursor(fData + offset, count, this);
    }
    // A temporary would be gone before its sub-span could report to it.
    TbxByteCursor next(size_t) && = delete;
    TbxByteCursor part(size_t, size_t) && = delete;

    // The same span, position and failure, no longer tied to the cursor it came from.
    constexpr TbxByteCursor detached() const {
        TbxByteCursor copy = *this;
        copy.fParent = nullptr;
        return copy;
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
    constexpr TbxByteCursor(const uint8_t* data, size_t size, TbxByteCursor* parent)
        : fData(data), fSize(size), fParent(parent) {}
    constexpr TbxByteCursor failedPart() {
        fail();
        TbxByteCursor empty;
        empty.fFailed = true;
        return empty;
    }
    // Sets the flag here and up the chain of parents; a parent already failed has passed its
    // failure up before.
    constexpr void markFailed() {
        for (TbxByteCursor* c = this; c != nullptr && !c->fFailed; c = c->fParent) c->fFailed = true;
    }

    const uint8_t* fData = nullptr;
    size_t fSize = 0;
    size_t fPosition = 0;
    TbxByteCursor* fParent = nullptr;
    bool fFailed = false;
};
