#include "fontfiles/bitmap/bdfimage.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "bitmapfonts/bitmap.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "runtime/core/fixed.h"

namespace {

int32_t whole(Fixed v) { return fixedFloorToInt(v); }

// The rows of bitmap as packed pixels in inkedImageOfRows's layout; false when its bounds hold
// no pixel.
bool readRows(ObjRef bitmap, int32_t& x0, int32_t& y1, int32_t& w, int32_t& h, std::vector<uint8_t>& rows,
              size_t& stride) {
    const FixedRect b = bitmapBounds(bitmap);
    if (b.xmax < b.xmin || b.ymax < b.ymin) return false;
    x0 = whole(b.xmin);
    y1 = whole(b.ymax);
    w = whole(b.xmax) - x0 + 1;
    h = y1 - whole(b.ymin) + 1;
    const size_t bytes = (static_cast<size_t>(w) + 7) / 8;
    stride = bytes + 1;
    rows.assign(stride * static_cast<size_t>(h), 0);
    BitmapBits bits(bitmap, true);
    if (bits.valid()) {
        const TbxBitMap& map = bits.map();
        const auto tail = static_cast<uint8_t>(0xFF << ((8 - w % 8) % 8));
        for (int32_t r = 0; r < h; ++r) {
            uint8_t* row = rows.data() + static_cast<size_t>(r) * stride;
            std::memcpy(row, map.baseAddr + static_cast<size_t>(r) * static_cast<size_t>(map.rowBytes),
                        std::min(bytes, static_cast<size_t>(std::max<int32_t>(map.rowBytes, 0))));
            row[bytes - 1] &= tail;
        }
        return true;
    }
    // Packed or unusual storage: pixel by pixel.
    for (int32_t r = 0; r < h; ++r)
        for (int32_t c = 0; c < w; ++c)
            if (bitmapPixel(bitmap, x0 + c, y1 - r))
                rows[static_cast<size_t>(r) * stride + static_cast<size_t>(c) / 8] |= static_cast<uint8_t>(0x80 >> (c % 8));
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
    if (bitmap == kNullObject || !isKindOf(bitmap, cls::Bitmap)) return StrikeGlyphImage{};
    int32_t x0 = 0, y1 = 0, w = 0, h = 0;
    size_t stride = 0;
    std::vector<uint8_t> rows;
    if (!readRows(bitmap, x0, y1, w, h, rows, stride)) return StrikeGlyphImage{};
    return inkedImageOfRows(rows.data(), stride, w, h, x0, y1);
}

StrikeGlyphImage inkedImageOfRows(const uint8_t* rows, size_t stride, int32_t width, int32_t height, int32_t x,
                                  int32_t yTop) {
    StrikeGlyphImage image;
    if (width <= 0 || height <= 0) return image;
    // The inked box a byte at a time: each row's first and last bytes that hold a pixel.
    const size_t bytes = (static_cast<size_t>(width) + 7) / 8;
    int32_t left = width, right = -1, top = height, bottom = -1;
    for (int32_t r = 0; r < height; ++r) {
        const uint8_t* row = rows + static_cast<size_t>(r) * stride;
        size_t i = 0;
        while (i < bytes && row[i] == 0) ++i;
        if (i == bytes) continue;
        size_t j = bytes - 1;
        while (row[j] == 0) --j;
        left = std::min(left, static_cast<int32_t>(i * 8) + std::countl_zero(row[i]));
        right = std::max(right, static_cast<int32_t>(j * 8) + 7 - std::countr_zero(row[j]));
        top = std::min(top, r);
        bottom = r;
    }
    if (right < 0) return image;
    image.xmin = x + left;
    image.width = right - left + 1;
    image.height = bottom - top + 1;
    image.ymin = yTop - bottom;
    image.rowBytes = (image.width + 7) / 8;
    image.rows.assign(static_cast<size_t>(image.rowBytes) * static_cast<size_t>(image.height), 0);
    // Each row moved left to start at the box's first column; what lies past its last is clear.
    const int32_t shift = left & 7;
    for (int32_t r = 0; r < image.height; ++r) {
        const uint8_t* in = rows + static_cast<size_t>(top + r) * stride + static_cast<size_t>(left) / 8;
        uint8_t* out = image.rows.data() + static_cast<size_t>(r) * static_cast<size_t>(image.rowBytes);
        for (int32_t i = 0; i < image.rowBytes; ++i)
            out[i] = shift == 0 ? in[i] : static_cast<uint8_t>(in[i] << shift | in[i + 1] >> (8 - shift));
    }
    return image;
}
