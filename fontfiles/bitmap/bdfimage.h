// The inked pixels of a strike character's image, as the bitmap-font writers read them: the
// image (or its rendering, when it is shown through a transform) is read as it is, never trimmed
// or unpacked in place, so writing a font changes nothing in the document.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "runtime/core/object.h"

struct StrikeGlyphImage {
    // The box of the inked pixels by their edges: columns xmin .. xmin + width - 1, rows ymin ..
    // ymin + height - 1 (y upwards); width and height 0 when nothing is inked.
    int32_t xmin = 0, ymin = 0, width = 0, height = 0;
    int32_t rowBytes = 0;  // (width + 7) / 8
    std::vector<uint8_t> rows;  // height rows, top first, bit 7 of a byte leftmost

    bool empty() const { return width == 0; }
    int32_t xmax() const { return xmin + width; }   // edge, exclusive
    int32_t ymax() const { return ymin + height; }  // edge, exclusive
    // The pixel at (x, y); false outside the box.
    bool pixel(int32_t x, int32_t y) const {
        if (x < xmin || x >= xmax() || y < ymin || y >= ymax()) return false;
        const int32_t c = x - xmin, r = ymax() - 1 - y;
        return (rows[static_cast<size_t>(r * rowBytes + c / 8)] >> (7 - c % 8)) & 1;
    }
};

// The image of a bitmap character (its value 7); empty without one.
StrikeGlyphImage readStrikeGlyphImage(ObjRef bitmapCharacter);
// The inked pixels of a bitmap as it is stored, without its transform; empty without any.
StrikeGlyphImage readBitmapImage(ObjRef bitmap);
// The same into image, whose rows keep their storage: a writer reading many images into the same
// few makes no allocation for most of them.
void readBitmapImage(ObjRef bitmap, StrikeGlyphImage& image);
// The inked pixels of rows of packed pixels: height rows stride bytes apart, each with its first
// pixel in the high bit of its first byte; only a row's (width + 7) / 8 bytes are read and its
// bits past width are not pixels. Column 0 lies at x and row 0 at yTop, y upwards.
StrikeGlyphImage inkedImageOfRows(const uint8_t* rows, size_t stride, int32_t width, int32_t height, int32_t x,
                                  int32_t yTop);

// The bytes bytes (1 to 8) of packed pixels at offset at of a buffer of which extent bytes may be
// read, as a word with the first byte in bits 63-56; its bits past those bytes are not pixels (a
// caller masks them). One load of 8 bytes, from the row's start or, near the end of the buffer,
// ending with its last byte; byte by byte only when the buffer is shorter than 8 bytes.
inline uint64_t readPixelWord(const uint8_t* buffer, size_t at, size_t bytes, size_t extent) {
    uint64_t v = 0;
    if (at + 8 <= extent) {
        std::memcpy(&v, buffer + at, 8);
    } else if (at + bytes >= 8) {
        std::memcpy(&v, buffer + at + bytes - 8, 8);
        if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
        return v << (64 - 8 * bytes);
    } else {
        for (size_t i = 0; i < bytes; ++i) v = v << 8 | buffer[at + i];
        return v << (64 - 8 * bytes);
    }
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
}
