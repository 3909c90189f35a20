#include "bitmapfonts/bitmap.h"

#include <algorithm>
#include <cstring>

#include "geometry/math/fixedrect.h"
#include "geometry/math/transform.h"
#include "runtime/containers/array.h"
#include "runtime/core/failure.h"
#include "bitmapfonts/selectors.h"

namespace {

// Whole pixels of a 16.16 value, rounded to nearest (halves upward), in 64 bits.
int32_t wholePixels(int64_t v) { return static_cast<int32_t>((v + 0x8000) >> 16); }

bool boundsEmpty(const FixedRect& r) { return r.xmax < r.xmin || r.ymax < r.ymin; }

TransformRecord readTransform(ObjRef bitmap) {
    TransformRecord t{};
    uint8_t bytes[kShortTransformSize];
    {
        ObjectLock lock(bitmap);
        std::memcpy(bytes, lock.data() + kBitmapTransformOffset, sizeof bytes);
    }
    readShortTransform(bytes, t);
    return t;
}

void writeTransform(ObjRef bitmap, const TransformRecord& t) {
    uint8_t bytes[kShortTransformSize];
    writeShortTransform(t, bytes);
    ObjectLock lock(bitmap);
    std::memcpy(lock.data() + kBitmapTransformOffset, bytes, sizeof bytes);
}

void setBounds(ObjRef bitmap, const FixedRect& r) { writeField<FixedRect>(bitmap, kBitmapBoundsOffset, r); }

// Replaces the rendering (the new one retained, the old released).
void setRendering(ObjRef bitmap, ObjRef rendering) {
    ObjRef old = bitmapRendering(bitmap);
    retain(rendering);
    writeField<ObjRef>(bitmap, kBitmapRenderingOffset, rendering);
    release(old);
}

// Bit number of pixel (x, y) within the rows, or -1 outside the bounds.
int64_t pixelBit(const FixedRect& b, uint16_t rowBytes, int32_t x, int32_t y) {
    if (boundsEmpty(b)) return -1;
    const int32_t col = x - wholePixels(b.xmin);
    const int32_t row = wholePixels(b.ymax) - y;
    if (col < 0 || row < 0 || col > wholePixels(int64_t{b.xmax} - b.xmin) ||
        row > wholePixels(int64_t{b.ymax} - b.ymin))
        return -1;
    return int64_t{col} + int64_t{row} * rowBytes * 8;
}

// ---- Slots ----

ObjRef bitmapNewWithBounds(SelectorValue, ClassId classId, const FixedRect* rect) {
    NewObject bitmap(newObject(classId, 0));
    if (!bitmap) return kNullObject;
    resetBitmapStorage(bitmap.get(), rect);
    return bitmap.take();
}

ObjRef bitmapCopy(SelectorValue, ObjRef self) {
    NewObject copy(objectCopy(0, self));
    if (!copy) return kNullObject;
    // The raw copy shares the rendering without counting it: give the copy its own.
    writeField<ObjRef>(copy.get(), kBitmapRenderingOffset, kNullObject);
    if (ObjRef rendering = bitmapRendering(self)) setRendering(copy.get(), send(sel::Object::Copy, rendering));
    return copy.take();
}

void bitmapFree(SelectorValue, ObjRef self) {
    setRendering(self, kNullObject);
    objectFree(0, self);
}

void bitmapGetBounds(SelectorValue, ObjRef self, FixedRect* out, bool transformed, bool exclusive) {
    FixedRect r = bitmapBounds(self);
    if (transformed) {
        if (ObjRef rendering = bitmapRendering(self)) {
            r = bitmapBounds(rendering);
        } else {
            FixedRect mapped;
            if (!boundsEmpty(r) && transformAlignedRect(readTransform(self), r, mapped)) r = mapped;
        }
    }
    if (!exclusive && !boundsEmpty(r)) {
        r.xmax += kFixedOne;
        r.ymax += kFixedOne;
    }
    *out = r;
}

uint32_t bitmapFormatWord(SelectorValue, ObjRef self) { return readField<uint32_t>(self, kBitmapFormatOffset); }

void bitmapSetFormat(SelectorValue, ObjRef self, uint16_t low) {
    const uint32_t word = readField<uint32_t>(self, kBitmapFormatOffset);
    writeField<uint32_t>(self, kBitmapFormatOffset, (word & 0xFFFF0000u) | low);
}

void bitmapSetBounds(SelectorValue, ObjRef self, const FixedRect* rect) { setBounds(self, *rect); }

// The stored transform becomes the old one followed by matrix; a scaling result gets a rendering.
void bitmapTransform(SelectorValue, ObjRef self, const TransformRecord* matrix) {
    if (matrix == nullptr || isIdentityTransform(*matrix)) return;
    TransformRecord t{};
    copyTransformRecord(*matrix, t);
    const TransformRecord old = readTransform(self);
    concatMatrix(old, t);  // t = old x matrix: old first
    if (t.isFullForm()) {
        TransformRecord shortForm{};
        toShortTransform(t, shortForm);
        t = shortForm;
    }
    ObjRef rendering = kNullObject;
    if (!isUnitScaleTransform(t)) rendering = renderBitmapThroughTransform(self, t);
    writeTransform(self, t);
    setRendering(self, rendering);
}

int32_t bitmapResampleFrom(SelectorValue, ObjRef self, const FixedPoint* point, bool inverse, bool exclusive) {
    FixedPoint p = *point;
    ObjRef source = bitmapRendering(self);
    if (source == kNullObject) {
        source = self;
        if (inverse) {
            const TransformRecord t = readTransform(self);
            TransformRecord inv{};
            if (!isIdentityTransform(t) && invertMatrix(t, inv)) transformPoint(inv, point->x, point->y, p);
        }
    }
    FixedRect b = bitmapBounds(source);
    if (boundsEmpty(b)) return 0;
    if (!exclusive) {
        b.xmax += kFixedOne;
        b.ymax += kFixedOne;
    }
    if (p.x < b.xmin || p.x > b.xmax || p.y < b.ymin || p.y > b.ymax) return 0;
    int64_t x = p.x, y = p.y;
    if (!exclusive) {
        x -= kFixedHalf;
        y -= kFixedHalf;
    }
    return bitmapPixel(source, wholePixels(x), wholePixels(y)) ? 1 : 0;
}

// Shrinks the bounds to the inked pixels: rows from the top down, then from the bottom up,
// then columns from the left and from the right; no inked pixel leaves the bitmap empty.
void bitmapTrimToContents(SelectorValue, ObjRef self) {
    const FixedRect b = bitmapBounds(self);
    if (boundsEmpty(b)) return;
    const int32_t x0 = wholePixels(b.xmin), x1 = wholePixels(b.xmax);
    const int32_t y0 = wholePixels(b.ymin), y1 = wholePixels(b.ymax);
    auto rowEmpty = [&](int32_t y) {
        for (int32_t x = x0; x <= x1; ++x)
            if (bitmapPixel(self, x, y)) return false;
        return true;
    };
    int32_t top = y1;
    while (top >= y0 && rowEmpty(top)) --top;
    if (top < y0) {
        resetBitmapStorage(self, nullptr);
        return;
    }
    int32_t bottom = y0;
    while (bottom < top && rowEmpty(bottom)) ++bottom;
    auto columnEmpty = [&](int32_t x) {
        for (int32_t y = bottom; y <= top; ++y)
            if (bitmapPixel(self, x, y)) return false;
        return true;
    };
    int32_t left = x0;
    while (left <= x1 && columnEmpty(left)) ++left;
    int32_t right = x1;
    while (right > left && columnEmpty(right)) --right;
    const FixedRect trimmed{left * kFixedOne, bottom * kFixedOne, right * kFixedOne, top * kFixedOne};
    if (trimmed.xmin == b.xmin && trimmed.ymin == b.ymin && trimmed.xmax == b.xmax && trimmed.ymax == b.ymax) return;
    resizeBitmapKeepingPixels(self, &trimmed);
}

// ---- WqBitmap ----

void dropCachedValues(ObjRef self) {
    for (uint32_t offset : {kWqBitmapBoundsValueOffset, kWqBitmapMarkedValueOffset}) {
        ObjRef value = readField<ObjRef>(self, offset);
        writeField<ObjRef>(self, offset, kNullObject);
        release(value);
    }
}

ObjRef wqBitmapNewWithBounds(SelectorValue selector, ClassId classId, const FixedRect* rect) {
    ObjRef bitmap = bitmapNewWithBounds(selector, classId, rect);
    if (bitmap != kNullObject) writeField<FixedRect>(bitmap, kWqBitmapMarkedOffset, emptyFixedRect);
    return bitmap;
}

// The raw copy shares the cached values: they count once more.
ObjRef wqBitmapCopy(SelectorValue selector, ObjRef self) {
    ObjRef copy = bitmapCopy(selector, self);
    if (copy == kNullObject) return kNullObject;
    retain(readField<ObjRef>(copy, kWqBitmapBoundsValueOffset));
    retain(readField<ObjRef>(copy, kWqBitmapMarkedValueOffset));
    return copy;
}

void wqBitmapFree(SelectorValue selector, ObjRef self) {
    dropCachedValues(self);
    bitmapFree(selector, self);
}

bool bitmapIsBlank(SelectorValue, ObjRef self) {
    ObjRef source = bitmapRendering(self) ? bitmapRendering(self) : self;
    const int32_t n = arrayCount(source);
    ObjectLock lock(source);
    const uint8_t* words = elementBase(lock.data());
    for (int32_t i = 0; i < n * 4; ++i)
        if (words[i] != 0) return false;
    return true;
}

}  // namespace

FixedRect bitmapBounds(ObjRef bitmap) { return readField<FixedRect>(bitmap, kBitmapBoundsOffset); }
uint16_t bitmapRowBytes(ObjRef bitmap) { return readField<uint16_t>(bitmap, kBitmapRowBytesOffset); }
ObjRef bitmapRendering(ObjRef bitmap) { return readField<ObjRef>(bitmap, kBitmapRenderingOffset); }
TransformRecord bitmapTransformOf(ObjRef bitmap) { return readTransform(bitmap); }

void resetBitmapStorage(ObjRef bitmap, const FixedRect* rect) {
    FixedRect r = rect ? *rect : emptyFixedRect;
    uint16_t rowBytes = 0;
    int32_t elements = 0;
    if (boundsEmpty(r)) {
        r = emptyFixedRect;
    } else {
        const int64_t width = wholePixels(int64_t{r.xmax} - r.xmin);
        const int64_t rows = wholePixels(int64_t{r.ymax} - r.ymin) + 1;
        const int64_t bytesPerRow = 2 * ((width + 16) >> 4);
        const int64_t total = (bytesPerRow * rows + 3) / 4;
        if (bytesPerRow > 0xFFFF || total > 0x3FFFFFFF) {
            raiseError(kErrOutOfMemory, 0);
            return;
        }
        rowBytes = static_cast<uint16_t>(bytesPerRow);
        elements = static_cast<int32_t>(total);
    }
    send(sel::Atom::SetElementCount, bitmap, 0);
    send(sel::Atom::SetElementCount, bitmap, elements);
    writeTransform(bitmap, identityMatrix);
    setRendering(bitmap, kNullObject);
    writeField<uint16_t>(bitmap, kBitmapRowBytesOffset, rowBytes);
    setBounds(bitmap, r);
}

void resizeBitmapKeepingPixels(ObjRef bitmap, const FixedRect* rect) {
    FixedRect r = rect ? *rect : emptyFixedRect;
    const FixedRect old = bitmapBounds(bitmap);
    if (boundsEmpty(old) || boundsEmpty(r)) {
        resetBitmapStorage(bitmap, &r);
        return;
    }
    Retained previous(send(sel::Object::Copy, bitmap));
    if (!previous) return;
    const TransformRecord t = readTransform(bitmap);
    resetBitmapStorage(bitmap, &r);
    const int32_t x0 = wholePixels(std::max(old.xmin, r.xmin)), x1 = wholePixels(std::min(old.xmax, r.xmax));
    const int32_t y0 = wholePixels(std::max(old.ymin, r.ymin)), y1 = wholePixels(std::min(old.ymax, r.ymax));
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x)
            if (bitmapPixel(previous.get(), x, y)) setBitmapPixel(bitmap, x, y, true);
    writeTransform(bitmap, t);
}

bool bitmapPixel(ObjRef bitmap, int32_t x, int32_t y) {
    const int64_t bit = pixelBit(bitmapBounds(bitmap), bitmapRowBytes(bitmap), x, y);
    if (bit < 0 || bit / 8 >= int64_t{arrayCount(bitmap)} * 4) return false;
    ObjectLock lock(bitmap);
    const uint8_t* bytes = elementBase(lock.data());
    return (bytes[bit >> 3] & (0x80 >> (bit & 7))) != 0;
}

void setBitmapPixel(ObjRef bitmap, int32_t x, int32_t y, bool on) {
    const int64_t bit = pixelBit(bitmapBounds(bitmap), bitmapRowBytes(bitmap), x, y);
    if (bit < 0 || bit / 8 >= int64_t{arrayCount(bitmap)} * 4) return;
    ObjectLock lock(bitmap);
    uint8_t* bytes = elementBase(lock.data());
    const uint8_t mask = static_cast<uint8_t>(0x80 >> (bit & 7));
    if (on) bytes[bit >> 3] |= mask;
    else bytes[bit >> 3] &= static_cast<uint8_t>(~mask);
}

ObjRef renderBitmapThroughTransform(ObjRef bitmap, const TransformRecord& matrix) {
    FixedRect edges = bitmapBounds(bitmap);
    if (boundsEmpty(edges)) return sendClass(sel::Bitmap::NewWithBounds, classOf(bitmap), &emptyFixedRect);
    edges.xmax += kFixedOne;
    edges.ymax += kFixedOne;
    FixedRect mapped;
    transformRectBounds(&matrix, edges, mapped);
    growRect(mapped, 2 * kFixedOne, 2 * kFixedOne);
    FixedRect b{fixedRoundWhole(mapped.xmin), fixedRoundWhole(mapped.ymin), fixedRoundWhole(mapped.xmax),
                fixedRoundWhole(mapped.ymax)};
    NewObject result(sendClass(sel::Bitmap::NewWithBounds, classOf(bitmap), &b));
    if (!result) return kNullObject;
    TransformRecord inverse{};
    if (!invertMatrix(matrix, inverse)) return result.take();
    const int32_t x0 = wholePixels(b.xmin), x1 = wholePixels(b.xmax);
    const int32_t y0 = wholePixels(b.ymin), y1 = wholePixels(b.ymax);
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x) {
            // The pixel's centre mapped back into the source's pixel grid.
            FixedPoint p;
            transformPoint(inverse, x * kFixedOne + kFixedHalf, y * kFixedOne + kFixedHalf, p);
            const int32_t sx = static_cast<int32_t>(p.x >> 16), sy = static_cast<int32_t>(p.y >> 16);
            if (bitmapPixel(bitmap, sx, sy)) setBitmapPixel(result.get(), x, y, true);
        }
    writeField<uint32_t>(result.get(), kBitmapFormatOffset, readField<uint32_t>(bitmap, kBitmapFormatOffset));
    return result.take();
}

void registerClass_Bitmap(ClassBuilder& b) {
    b.method(sel::Object::Copy, &bitmapCopy)
        .method(sel::Object::Free, &bitmapFree)
        .method(sel::Atom::Transform, &bitmapTransform)
        .method(sel::Bitmap::GetBounds, &bitmapGetBounds)
        .method(sel::Bitmap::FormatWord, &bitmapFormatWord)
        .method(sel::Bitmap::SetFormat, &bitmapSetFormat)
        .method(sel::Bitmap::SetBounds, &bitmapSetBounds)
        .method(sel::Bitmap::ResampleFrom, &bitmapResampleFrom)
        .method(sel::Bitmap::IsBlank, &bitmapIsBlank)
        .method(sel::Bitmap::TrimToContents, &bitmapTrimToContents)
        .method(sel::Bitmap::NewWithBounds, &bitmapNewWithBounds);
}

void registerClass_WqBitmap(ClassBuilder& b) {
    b.method(sel::Object::Copy, &wqBitmapCopy)
        .method(sel::Object::Free, &wqBitmapFree)
        .method(sel::Bitmap::NewWithBounds, &wqBitmapNewWithBounds);
}
