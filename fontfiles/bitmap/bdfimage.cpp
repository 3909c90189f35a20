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

// The rows of a bitmap whose storage cannot be read in place, pixel by pixel.
void readRowsByPixel(ObjRef bitmap, int32_t x0, int32_t y1, int32_t w, int32_t h, std::vector<uint8_t>& rows) {
    const size_t stride = (static_cast<size_t>(w) + 7) / 8;
    rows.assign(stride * static_cast<size_t>(h), 0);
    for (int32_t r = 0; r < h; ++r)
        for (int32_t c = 0; c < w; ++c)
            if (bitmapPixel(bitmap, x0 + c, y1 - r))
                rows[static_cast<size_t>(r) * stride + static_cast<size_t>(c) / 8] |= static_cast<uint8_t>(0x80 >> (c % 8));
}

// Rows of at most 64 pixels, each read as one word with its first pixel in bit 63 and the bits
// past the width masked off (the last row ends (height - 1) x stride + bytes after the first).
// The inked box's rows are the first and last that hold a pixel, its columns those of the OR of
// the rows between. Each of its rows, moved left to the box's first column, is stored as its
// bytes, 8 at a time where they fit in the image: what lies past the box is clear in the word,
// and the next row overwrites the rest. The last rows are merged into the bytes before them.
void inkedNarrowRowsInto(const uint8_t* rows, size_t stride, int32_t width, int32_t height, int32_t x, int32_t yTop,
                         StrikeGlyphImage& image) {
    const size_t bytes = (static_cast<size_t>(width) + 7) / 8;
    const size_t extent = static_cast<size_t>(height - 1) * stride + bytes;
    const uint64_t mask = ~uint64_t{0} << (64 - width);
    auto rowWord = [&](int32_t r) { return readPixelWord(rows, static_cast<size_t>(r) * stride, bytes, extent) & mask; };
    int32_t top = 0;
    uint64_t any = 0;
    while (top < height && (any = rowWord(top)) == 0) ++top;
    if (any == 0) return;
    int32_t bottom = height - 1;
    while (bottom > top && rowWord(bottom) == 0) --bottom;
    for (int32_t r = top + 1; r <= bottom; ++r) any |= rowWord(r);
    const int32_t left = std::countl_zero(any);
    image.xmin = x + left;
    image.width = 64 - std::countr_zero(any) - left;
    image.height = bottom - top + 1;
    image.ymin = yTop - bottom;
    image.rowBytes = (image.width + 7) / 8;
    const auto n = static_cast<size_t>(image.rowBytes);
    const size_t size = n * static_cast<size_t>(image.height);
    image.rows.resize(size);
    uint8_t* const base = image.rows.data();
    size_t at = 0;
    for (int32_t r = top; r <= bottom; ++r, at += n) {
        uint64_t v = rowWord(r) << left;
        if (at + 8 <= size) {
            if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
            std::memcpy(base + at, &v, 8);
        } else if (at + n >= 8) {
            // The 8 bytes ending with the row's: the rows before keep theirs.
            uint64_t before;
            std::memcpy(&before, base + at + n - 8, 8);
            if constexpr (std::endian::native == std::endian::little) before = __builtin_bswap64(before);
            v = (before & ~(~uint64_t{0} >> (64 - 8 * n))) | v >> (64 - 8 * n);
            if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
            std::memcpy(base + at + n - 8, &v, 8);
        } else {
            for (size_t i = 0; i < n; ++i) base[at + i] = static_cast<uint8_t>(v >> (56 - 8 * i));
        }
    }
}

// inkedImageOfRows into image, whose rows keep their storage.
void inkedRowsInto(const uint8_t* rows, size_t stride, int32_t width, int32_t height, int32_t x, int32_t yTop,
                   StrikeGlyphImage& image);

}  // namespace

StrikeGlyphImage readStrikeGlyphImage(ObjRef bitmapCharacter) {
    ObjRef bitmap = taggedObjectOf(bitmapCharacter, tag::Pixels, cls::Bitmap);
    if (bitmap == kNullObject) return StrikeGlyphImage{};
    if (ObjRef rendering = bitmapRendering(bitmap)) bitmap = rendering;
    return readBitmapImage(bitmap);
}

StrikeGlyphImage readBitmapImage(ObjRef bitmap) {
    StrikeGlyphImage image;
    readBitmapImage(bitmap, image);
    return image;
}

void readBitmapImage(ObjRef bitmap, StrikeGlyphImage& image) {
    image.xmin = image.ymin = image.width = image.height = image.rowBytes = 0;
    image.rows.clear();
    if (bitmap == kNullObject || !isKindOf(bitmap, cls::Bitmap)) return;
    const FixedRect b = bitmapBounds(bitmap);
    if (b.xmax < b.xmin || b.ymax < b.ymin) return;
    const int32_t x0 = whole(b.xmin), y1 = whole(b.ymax);
    const int32_t w = whole(b.xmax) - x0 + 1, h = y1 - whole(b.ymin) + 1;
    {
        // Plain rows are read where they lie.
        BitmapBits bits(bitmap, true);
        if (bits.valid()) {
            const TbxBitMap& map = bits.map();
            if (map.rowBytes >= (w + 7) / 8) {
                inkedRowsInto(map.baseAddr, static_cast<size_t>(map.rowBytes), w, h, x0, y1, image);
                return;
            }
            // Rows narrower than the bounds: what they hold, the rest clear.
            const size_t bytes = (static_cast<size_t>(w) + 7) / 8;
            std::vector<uint8_t> rows(bytes * static_cast<size_t>(h), 0);
            for (int32_t r = 0; r < h; ++r)
                std::memcpy(rows.data() + static_cast<size_t>(r) * bytes,
                            map.baseAddr + static_cast<size_t>(r) * static_cast<size_t>(map.rowBytes),
                            static_cast<size_t>(std::max<int32_t>(map.rowBytes, 0)));
            inkedRowsInto(rows.data(), bytes, w, h, x0, y1, image);
            return;
        }
    }
    // Packed or unusual storage.
    std::vector<uint8_t> rows;
    readRowsByPixel(bitmap, x0, y1, w, h, rows);
    inkedRowsInto(rows.data(), (static_cast<size_t>(w) + 7) / 8, w, h, x0, y1, image);
}

StrikeGlyphImage inkedImageOfRows(const uint8_t* rows, size_t stride, int32_t width, int32_t height, int32_t x,
                                  int32_t yTop) {
    StrikeGlyphImage image;
    inkedRowsInto(rows, stride, width, height, x, yTop, image);
    return image;
}

namespace {

void inkedRowsInto(const uint8_t* rows, size_t stride, int32_t width, int32_t height, int32_t x, int32_t yTop,
                   StrikeGlyphImage& image) {
    image.xmin = image.ymin = image.width = image.height = image.rowBytes = 0;
    image.rows.clear();
    if (width <= 0 || height <= 0) return;
    const size_t bytes = (static_cast<size_t>(width) + 7) / 8;
    if (bytes <= 8) {
        inkedNarrowRowsInto(rows, stride, width, height, x, yTop, image);
        return;
    }
    const auto tail = static_cast<uint8_t>(0xFF << ((8 - width % 8) % 8));
    // Wider rows: the inked box a byte at a time, each row's first and last bytes that hold a
    // pixel, its last byte taken without the bits past the width.
    int32_t left = width, right = -1, top = height, bottom = -1;
    for (int32_t r = 0; r < height; ++r) {
        const uint8_t* row = rows + static_cast<size_t>(r) * stride;
        const auto end = static_cast<uint8_t>(row[bytes - 1] & tail);
        size_t i = 0;
        while (i + 1 < bytes && row[i] == 0) ++i;
        const uint8_t first = i + 1 < bytes ? row[i] : end;
        if (first == 0) continue;
        size_t j = bytes - 1;
        uint8_t last = end;
        while (last == 0) last = row[--j];
        left = std::min(left, static_cast<int32_t>(i * 8) + std::countl_zero(first));
        right = std::max(right, static_cast<int32_t>(j * 8) + 7 - std::countr_zero(last));
        top = std::min(top, r);
        bottom = r;
    }
    if (right < 0) return;
    image.xmin = x + left;
    image.width = right - left + 1;
    image.height = bottom - top + 1;
    image.ymin = yTop - bottom;
    image.rowBytes = (image.width + 7) / 8;
    image.rows.resize(static_cast<size_t>(image.rowBytes) * static_cast<size_t>(image.height));
    // Each row moved left to start at the box's first column. The bytes read lie inside the row:
    // the box's last column is in byte first + rowBytes - 1 at most, and only the last byte made
    // may need the one after it. Whatever lies past the box's last column is cleared.
    const int32_t shift = left & 7;
    const size_t first = static_cast<size_t>(left) / 8;
    const auto n = static_cast<size_t>(image.rowBytes);
    const auto lastMask = static_cast<uint8_t>(0xFF << ((8 - image.width % 8) % 8));
    for (int32_t r = 0; r < image.height; ++r) {
        const uint8_t* in = rows + static_cast<size_t>(top + r) * stride + first;
        uint8_t* out = image.rows.data() + static_cast<size_t>(r) * n;
        if (shift == 0) {
            std::memcpy(out, in, n);
        } else {
            for (size_t i = 0; i + 1 < n; ++i) out[i] = static_cast<uint8_t>(in[i] << shift | in[i + 1] >> (8 - shift));
            const uint8_t next = first + n < bytes ? in[n] : uint8_t{0};
            out[n - 1] = static_cast<uint8_t>(in[n - 1] << shift | next >> (8 - shift));
        }
        out[n - 1] &= lastMask;
    }
}

}  // namespace
