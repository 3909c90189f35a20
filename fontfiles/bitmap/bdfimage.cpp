#include "fontfiles/bitmap/bdfimage.h"

#include <algorithm>

#include "bitmapfonts/bitmap.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "runtime/core/fixed.h"

namespace {

int32_t whole(Fixed v) { return v >> 16; }

// Reads the plain rows of bitmap into a full grid of its bounds; false when they cannot be had.
bool readGrid(ObjRef bitmap, int32_t& x0, int32_t& y1, int32_t& w, int32_t& h, std::vector<uint8_t>& grid) {
    const FixedRect b = bitmapBounds(bitmap);
    if (b.xmax < b.xmin || b.ymax < b.ymin) return false;
    x0 = whole(b.xmin);
    y1 = whole(b.ymax);
    w = whole(b.xmax) - x0 + 1;
    h = y1 - whole(b.ymin) + 1;
    grid.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    BitmapBits bits(bitmap, true);
    if (bits.valid()) {
        const TbxBitMap& map = bits.map();
        for (int32_t r = 0; r < h; ++r) {
            const uint8_t* row = map.baseAddr + static_cast<size_t>(r) * static_cast<size_t>(map.rowBytes);
            for (int32_t c = 0; c < w; ++c) grid[static_cast<size_t>(r) * w + c] = (row[c >> 3] >> (7 - (c & 7))) & 1;
        }
        return true;
    }
    // Packed or unusual storage: pixel by pixel.
    for (int32_t r = 0; r < h; ++r)
        for (int32_t c = 0; c < w; ++c) grid[static_cast<size_t>(r) * w + c] = bitmapPixel(bitmap, x0 + c, y1 - r) ? 1 : 0;
    return true;
}

}  // namespace

StrikeGlyphImage readStrikeGlyphImage(ObjRef bitmapCharacter) {
    ObjRef bitmap = taggedObjectOf(bitmapCharacter, tag::Pixels, cls::Bitmap);
    if (bitmap == kNullObject) return StrikeGlyphImage{};
    if (ObjRef rendering = bitmapRendering(bitmap)) bitmap = rendering;
    return readBitmapImage(bitmap);
}

StrikeGlyphImage readBitmapImage(ObjRef bitmap) {
    StrikeGlyphImage image;
    if (bitmap == kNullObject || !isKindOf(bitmap, cls::Bitmap)) return image;
    int32_t x0 = 0, y1 = 0, w = 0, h = 0;
    std::vector<uint8_t> grid;
    if (!readGrid(bitmap, x0, y1, w, h, grid)) return image;
    int32_t left = w, right = -1, top = h, bottom = -1;  // grid rows, 0 at the top
    for (int32_t r = 0; r < h; ++r)
        for (int32_t c = 0; c < w; ++c)
            if (grid[static_cast<size_t>(r) * w + c]) {
                left = std::min(left, c);
                right = std::max(right, c);
                top = std::min(top, r);
                bottom = std::max(bottom, r);
            }
    if (right < 0) return image;
    image.xmin = x0 + left;
    image.width = right - left + 1;
    image.height = bottom - top + 1;
    image.ymin = y1 - bottom;
    image.rowBytes = (image.width + 7) / 8;
    image.rows.assign(static_cast<size_t>(image.rowBytes) * image.height, 0);
    for (int32_t r = 0; r < image.height; ++r)
        for (int32_t c = 0; c < image.width; ++c)
            if (grid[static_cast<size_t>(top + r) * w + left + c])
                image.rows[static_cast<size_t>(r) * image.rowBytes + c / 8] |= static_cast<uint8_t>(0x80 >> (c % 8));
    return image;
}
