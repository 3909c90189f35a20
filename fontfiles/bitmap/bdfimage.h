// The inked pixels of a strike character's image, as the bitmap-font writers read them: the
// image (or its rendering, when it is shown through a transform) is read as it is, never trimmed
// or unpacked in place, so writing a font changes nothing in the document.
#pragma once
#include <cstddef>
#include <cstdint>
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
// The inked pixels of rows of packed pixels: height rows stride bytes apart, each with its first
// pixel in the high bit of its first byte; only a row's (width + 7) / 8 bytes are read and its
// bits past width are not pixels. Column 0 lies at x and row 0 at yTop, y upwards.
StrikeGlyphImage inkedImageOfRows(const uint8_t* rows, size_t stride, int32_t width, int32_t height, int32_t x,
                                  int32_t yTop);
