/*
 * Keeps one-bit images as runtime objects: the bounds, row width, format word and transform sit in
 * fixed fields, and the pixel rows fill the array elements behind them, top row first. Painting
 * goes through prepareToPaint, which expands packed rows and grows the bounds, and then through
 * paintRow or paintColumn, which clip to a freshly computed Grid and to the storage. A scaling
 * transform leaves the pixels alone and adds a second bitmap, the rendering, which drawing and hit
 * testing prefer. Resizing and packing replace the storage, so a row pointer is good only under a
 * lock taken after the last such change.
 */
#include "bitmapfonts/bitmap.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bitmapfonts/bitmappack.h"
#include "bitmapfonts/selectors.h"
#include "geometry/math/fixedrect.h"
#include "geometry/math/transform.h"
#include "geometry/paths/device.h"
#include "platform/base/tbxbytecursor.h"
#include "platform/base/tbxmemory.h"
#include "platform/drawing/tbxpicture.h"
#include "runtime/containers/array.h"
#include "runtime/containers/bitarray.h"
#include "runtime/core/failure.h"
#include "runtime/core/fixed.h"

namespace {

// The high half of the format word holds the packed state and the low half a value that callers
// set, so changes to one half mask the other.
constexpr uint32_t kPackedFormat = 0x10000;
// A cached rectangle value holds its FixedRect after the atom's flag word.
constexpr uint32_t kRectValueOffset = 4;
// The kind reported along with a value that is an object's id; 0 is reported for a tag that is not
// known.
constexpr int32_t kObjectValueKind = 4;
constexpr int32_t kIconInvertedBit = 1;

// Whole pixels of a 16.16 value, rounded to nearest (halves upward); the wide form takes a sum or
// difference of 16.16 values kept in 64 bits.
int32_t wholePixels(Fixed v) { return fixedRoundHalfUpToInt(v); }
// A difference of two 16.16 values can need 33 bits, so it is formed in 64 bits and narrowed only
// once it is whole pixels.
int32_t wideWholePixels(int64_t v) { return static_cast<int32_t>(wideRoundHalfUpToInt(v)); }
constexpr int64_t wide(Fixed v) { return fixedRaw(v); }

// The edges are inclusive: xmax equal to xmin is one column of pixels, and only a maximum below
// its minimum means empty.
bool boundsEmpty(const FixedRect& r) { return r.xmax < r.xmin || r.ymax < r.ymin; }

// The stored transform's bytes, copied in or out whole (nothing allocates while they move).
using TransformBytes = std::array<uint8_t, kShortTransformSize>;

// The field is copied out whole and decoded from the local copy, so no pointer into the object is
// held while the record is built.
TransformRecord readTransform(ObjRef bitmap) {
    TransformRecord t{};
    const TransformBytes bytes = readField<TransformBytes>(bitmap, kBitmapTransformOffset);
    readShortTransform(bytes.data(), t);
    return t;
}

void writeTransform(ObjRef bitmap, const TransformRecord& t) {
    TransformBytes bytes;
    writeShortTransform(t, bytes.data());
    writeField<TransformBytes>(bitmap, kBitmapTransformOffset, bytes);
}

void setBounds(ObjRef bitmap, const FixedRect& r) { writeField<FixedRect>(bitmap, kBitmapBoundsOffset, r); }

// Replaces the rendering (the new one retained, the old released).
void setRendering(ObjRef bitmap, ObjRef rendering) {
    // The new rendering is retained before the old one is released, so storing the rendering that
    // is already there cannot free it.
    ObjRef old = bitmapRendering(bitmap);
    retain(rendering);
    writeField<ObjRef>(bitmap, kBitmapRenderingOffset, rendering);
    release(old);
}

uint32_t formatWord(ObjRef bitmap) { return readField<uint32_t>(bitmap, kBitmapFormatOffset); }
void setFormatWord(ObjRef bitmap, uint32_t word) { writeField<uint32_t>(bitmap, kBitmapFormatOffset, word); }

// The pixel grid of a bitmap in whole pixels.
struct Grid {
    // The edges are inclusive and the defaults describe no pixels. Row y1 is the top one and the
    // first in storage.
    int32_t x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    uint16_t rowBytes = 0;
    bool empty = true;
    int64_t rows() const { return empty ? 0 : int64_t{y1} - y0 + 1; }
    int64_t rowBits() const { return int64_t{rowBytes} * 8; }
    // Bit number of a pixel, counting from the top left. With x0 = 3, y1 = 10 and 2-byte rows,
    // pixel (5, 9) is 2 + 1 * 16 = bit 18. Nothing is checked here: clip or call contains first,
    // or a column past the row's end lands in the next row.
    int64_t bit(int32_t x, int32_t y) const { return int64_t{x - x0} + int64_t{y1 - y} * rowBits(); }
    bool contains(int32_t x, int32_t y) const { return !empty && x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

Grid gridOf(ObjRef bitmap) {
    Grid g;
    const FixedRect b = bitmapBounds(bitmap);
    // The row width is filled in before the test for empty bounds, so an empty grid still carries
    // it.
    g.rowBytes = bitmapRowBytes(bitmap);
    if (boundsEmpty(b)) return g;
    g.empty = false;
    g.x0 = wholePixels(b.xmin);
    g.y1 = wholePixels(b.ymax);
    // The far edge comes from the rounded width, not from rounding xmax, so the grid has as many
    // columns as storageFor made room for. With xmin 0.5 and xmax 1.25, x0 is 1 and the width 0.75
    // rounds to 1, giving x1 = 2, where xmax alone would round to 1. The rows do the same
    // downwards from ymax.
    g.x1 = g.x0 + wideWholePixels(wide(b.xmax) - wide(b.xmin));
    g.y0 = g.y1 - wideWholePixels(wide(b.ymax) - wide(b.ymin));
    return g;
}

// Counts whole 4-byte elements, so it can exceed the rows by a few bytes. For a packed bitmap it
// measures the packed data, not the rows.
int64_t storageBytes(ObjRef bitmap) { return int64_t{arrayCount(bitmap)} * 4; }

// Applies a painting mode to the bits first..last of the storage; bits the storage does not
// hold are left alone (rowBytes and bounds come from files and need not agree).
void paintBits(uint8_t* bits, int64_t storageBits, int64_t first, int64_t last, int32_t mode) {
    first = std::max<int64_t>(first, 0);
    last = std::min<int64_t>(last, storageBits - 1);
    if (first > last) return;
    const int32_t a = static_cast<int32_t>(first), b = static_cast<int32_t>(last);
    switch (mode) {
    // Modes 0 and 1 both set the bits, 2 flips them and 3 clears them; another mode leaves them as
    // they are.
    case 0:
    case 1: setBitRange(bits, a, b); break;
    case 2: toggleBitRange(bits, a, b); break;
    case 3: clearBitRange(bits, a, b); break;
    default: break;
    }
}

// ORs count bits of source from bit from on into dest from bit to on (bits numbered as in
// bitarray.h): bit by bit up to a byte boundary of dest, then a whole byte of dest at a time.
// Reads no byte of source beyond the one holding bit from + count - 1.
void orBitRun(const uint8_t* source, int64_t from, uint8_t* dest, int64_t to, int64_t count) {
    // Moves one bit and steps all three counters together, so the loops around it keep from, to
    // and count in agreement.
    auto orBit = [&] {
        if ((source[from >> 3] >> (7 - (from & 7))) & 1) dest[to >> 3] |= static_cast<uint8_t>(0x80u >> (to & 7));
        ++from;
        ++to;
        --count;
    };
    while (count > 0 && (to & 7) != 0) orBit();
    // Here to is on a byte boundary or count is 0. With from 3, to 6 and count 20, two single bits
    // bring them to 5, 8 and 18; two whole bytes follow with a shift of 5, and the last two bits
    // go singly.
    const int64_t bytes = count >> 3;
    const uint8_t* s = source + (from >> 3);
    uint8_t* d = dest + (to >> 3);
    // The aligned case stands apart because the general form would read source byte k + 1, which
    // may lie past the end of the run.
    if (const int shift = static_cast<int>(from & 7); shift == 0) {
        for (int64_t k = 0; k < bytes; ++k) d[k] |= s[k];
    } else {
        // Byte k of dest takes the low bits of source byte k and the high bits of byte k + 1,
        // which still holds a bit of the run.
        for (int64_t k = 0; k < bytes; ++k) d[k] |= static_cast<uint8_t>((s[k] << shift) | (s[k + 1] >> (8 - shift)));
    }
    // Fewer than eight bits are left now, and the last loop takes them one at a time.
    from += bytes * 8;
    to += bytes * 8;
    count -= bytes * 8;
    while (count > 0) orBit();
}

// Whole-pixel span of a run from p over a 16.16 length: p to p + a - sign(a), inclusive.
void runSpan(Fixed start, Fixed length, int32_t& lo, int32_t& hi) {
    // Start 2 with length 3 covers pixels 2 to 4, and with length -3 pixels 0 to 2. A length of 0
    // would come out as two pixels, so callers turn it away first.
    const int32_t from = wholePixels(start);
    const int32_t to = wideWholePixels(wide(start) + wide(length) - wide(length > 0 ? kFixedOne : -kFixedOne));
    lo = std::min(from, to);
    hi = std::max(from, to);
}

// The storage of a bitmap of the bounds (null: empty): the bounds stored (the empty rectangle for
// empty ones), rows of whole 16-bit words and the 4-byte elements they fill; false when the rows
// or the storage would be too large.
bool storageFor(const FixedRect* rect, FixedRect& r, uint16_t& rowBytes, int32_t& elements) {
    // The outputs are given their empty values first, so an empty rectangle succeeds with no rows
    // and no elements.
    r = rect ? *rect : emptyFixedRect;
    rowBytes = 0;
    elements = 0;
    if (boundsEmpty(r)) {
        r = emptyFixedRect;
        return true;
    }
    const int64_t width = wideWholePixels(wide(r.xmax) - wide(r.xmin));
    const int64_t rows = wideWholePixels(wide(r.ymax) - wide(r.ymin)) + 1;
    // Here width is the last column minus the first, one less than the number of columns, so
    // adding 16 rounds up to whole words. Sixteen columns give (15 + 16) >> 4 = 1 word, or 2
    // bytes; seventeen give 2 words, or 4 bytes.
    const int64_t bytesPerRow = 2 * ((width + 16) >> 4);
    // Rounded up to whole elements: three rows of 2 bytes are 6 bytes and take 2 elements.
    const int64_t total = (bytesPerRow * rows + 3) / 4;
    // The row width has to fit its 16-bit field, and the element count is held below 2^30 so that
    // four times it still fits 32 bits.
    if (bytesPerRow > 0xFFFF || total > 0x3FFFFFFF) return false;
    rowBytes = static_cast<uint16_t>(bytesPerRow);
    elements = static_cast<int32_t>(total);
    return true;
}

// ---- Record positions ----

// Whole pixels that fit the toolbox's 16-bit coordinates.
bool fitsShort(int64_t v) { return v >= -32768 && v <= 32767; }

// The bounds as a bit-map record rectangle: top = ymin, bottom = ymax + 1, likewise across.
bool recordBounds(const Grid& g, TbxRect16& out) {
    // The record's right and bottom edges are exclusive, so the position one past the last pixel
    // has to fit too: x1 = 32767 is refused.
    if (g.empty || !fitsShort(g.x0) || !fitsShort(int64_t{g.x1} + 1) || !fitsShort(g.y0) || !fitsShort(int64_t{g.y1} + 1))
        return false;
    out = {static_cast<int16_t>(g.y0), static_cast<int16_t>(g.x0), static_cast<int16_t>(g.y1 + 1),
           static_cast<int16_t>(g.x1 + 1)};
    return true;
}

// A rectangle of font rows y0..y1 (y1 exclusive) and columns turned into record positions inside
// the bounds: rows are reflected, top + bottom - y1 .. top + bottom - y0.
TbxRect16 reflectIntoRecord(const TbxRect16& bounds, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    // Record rows count downwards from the top while font rows count upwards. With bounds 0 to 10,
    // font rows 2 and 3 (y0 = 2, y1 = 4) become top 6 and bottom 8. Results beyond 16 bits are
    // clamped, not wrapped.
    const int32_t sum = bounds.top + bounds.bottom;
    auto clampShort = [](int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767)); };
    return {clampShort(int64_t{sum} - y1), clampShort(x0), clampShort(int64_t{sum} - y0), clampShort(x1)};
}

// Fore colour black for a bit copy, the previous one put back afterwards.
class BlackForeground {
public:
    // Both the colour code and the RGB value are saved, since setting the code to black may change
    // either. Without a port record there is nothing to save, and the destructor then does
    // nothing.
    BlackForeground() {
        if (TbxPortRecord* r = TbxPortRecordOf(TbxPortGetCurrent())) {
            fCode = r->foreColor;
            fRGB = r->rgbFore;
            fHave = true;
        }
        TbxSetForeColorCode(kTbxBlackColor);
    }
    // The colour goes back first and the code last, written straight into the record, so whatever
    // the colour call left in that field is overwritten.
    ~BlackForeground() {
        if (!fHave) return;
        TbxSetForeColorRGB(fRGB);
        if (TbxPortRecord* r = TbxPortRecordOf(TbxPortGetCurrent())) r->foreColor = fCode;
    }

private:
    int32_t fCode = kTbxBlackColor;
    TbxRGBColor fRGB{0, 0, 0};
    bool fHave = false;
};

// ---- Storage ----

void growToTake(ObjRef bitmap, int32_t xa, int32_t ya, int32_t xb, int32_t yb) {
    // Widens the bounds to the union of the present grid and the two points, which may come in
    // either order. Bounds 0..7 both ways with the points (3, 3) and (9, 2) become 0..9 across and
    // stay 0..7 up.
    const Grid g = gridOf(bitmap);
    FixedRect want;
    if (g.empty) {
        want = {std::min(xa, xb) * kFixedOne, std::min(ya, yb) * kFixedOne, std::max(xa, xb) * kFixedOne,
                std::max(ya, yb) * kFixedOne};
    } else {
        want = {std::min({g.x0, xa, xb}) * kFixedOne, std::min({g.y0, ya, yb}) * kFixedOne,
                std::max({g.x1, xa, xb}) * kFixedOne, std::max({g.y1, ya, yb}) * kFixedOne};
        // Points already inside need no new storage. The comparison is with the grid in whole
        // pixels, so fractional bounds alone do not cause a copy.
        if (want.xmin == g.x0 * kFixedOne && want.ymin == g.y0 * kFixedOne && want.xmax == g.x1 * kFixedOne &&
            want.ymax == g.y1 * kFixedOne)
            return;
    }
    // This keeps the pixels and the stored transform but drops the rendering, and it moves the
    // storage, so pointers and grids taken earlier are stale.
    resizeBitmapKeepingPixels(bitmap, &want);
}

bool pixelCoordinateFits(Fixed v) { return fitsShort(wholePixels(v)); }

// Before painting: plain rows, and bounds that take in both points.
bool prepareToPaint(ObjRef bitmap, int32_t xa, int32_t ya, int32_t xb, int32_t yb) {
    // unpackBitmap answers true for failure. It has to come first, because bit positions mean
    // nothing in packed rows; on failure nothing is painted and the bounds stay as they were.
    if (unpackBitmap(bitmap, true)) return false;
    growToTake(bitmap, xa, ya, xb, yb);
    return true;
}

// Paints columns xLo to xHi of one row, both included, and drops whatever lies outside the bounds.
// The rows must be plain already. The grid is computed on each call because the caller may just
// have grown the bitmap.
void paintRow(ObjRef bitmap, int32_t y, int32_t xLo, int32_t xHi, int32_t mode) {
    const Grid g = gridOf(bitmap);
    if (g.empty || y < g.y0 || y > g.y1) return;
    xLo = std::max(xLo, g.x0);
    xHi = std::min(xHi, g.x1);
    if (xLo > xHi) return;
    const int64_t storageBits = storageBytes(bitmap) * 8;
    ObjectLock lock(bitmap);
    paintBits(elementBase(lock.data()), storageBits, g.bit(xLo, y), g.bit(xHi, y), mode);
}

// The pixels of a column lie a whole row of bits apart, so each is painted as a run of one bit,
// and paintBits drops those the storage does not reach.
void paintColumn(ObjRef bitmap, int32_t x, int32_t yLo, int32_t yHi, int32_t mode) {
    const Grid g = gridOf(bitmap);
    if (g.empty || x < g.x0 || x > g.x1) return;
    yLo = std::max(yLo, g.y0);
    yHi = std::min(yHi, g.y1);
    const int64_t storageBits = storageBytes(bitmap) * 8;
    ObjectLock lock(bitmap);
    uint8_t* bits = elementBase(lock.data());
    for (int32_t y = yLo; y <= yHi; ++y) {
        const int64_t bit = g.bit(x, y);
        paintBits(bits, storageBits, bit, bit, mode);
    }
}

// ---- Slots ----

// A new bitmap is made with its storage: the state resetBitmapStorage leaves in a fresh bitmap
// (rows of the bounds, zero pixels, the identity transform, no rendering, unpacked), in one
// allocation. Storage that may not fit in one block takes resetBitmapStorage's way, which
// refuses it.
ObjRef bitmapNewWithBounds(SelectorValue, ClassId classId, const FixedRect* rect) {
    FixedRect r{};
    uint16_t rowBytes = 0;
    int32_t elements = 0;
    // The block size test adds the class's own fields to the pixel bytes, since both share one
    // allocation.
    if (!storageFor(rect, r, rowBytes, elements) || int64_t{elements} * 4 + baseSizeOf(classId) >= kLargestBlockSize) {
        NewObject bitmap(newObject(classId, 0));
        if (!bitmap) return kNullObject;
        resetBitmapStorage(bitmap.get(), rect);
        return bitmap.take();
    }
    // The elements are part of the object from the start, so no SetElementCount runs; the capacity
    // and count fields are written by hand below and have to agree with the size allocated here.
    NewObject bitmap(newObject(classId, elements));
    if (!bitmap) return kNullObject;
    writeField<int32_t>(bitmap.get(), kArrayCapacityOffset, elements);
    setArrayCount(bitmap.get(), elements);
    writeTransform(bitmap.get(), identityMatrix);
    writeField<uint16_t>(bitmap.get(), kBitmapRowBytesOffset, rowBytes);
    setBounds(bitmap.get(), r);
    return bitmap.take();
}

ObjRef bitmapCopy(SelectorValue, ObjRef self) {
    NewObject copy(objectCopy(0, self));
    if (!copy) return kNullObject;
    // The raw copy shares the rendering without counting it: give the copy its own.
    writeField<ObjRef>(copy.get(), kBitmapRenderingOffset, kNullObject);
    // Each bitmap owns its rendering, so the copy gets one of its own. Because the field is
    // already null, setRendering finds no old value to release; otherwise it would give up a count
    // that belongs to self.
    if (ObjRef rendering = bitmapRendering(self)) setRendering(copy.get(), send(sel::Object::Copy, rendering));
    return copy.take();
}

// The rendering is released while its field can still be read, before objectFree takes the object
// away.
void bitmapFree(SelectorValue, ObjRef self) {
    setRendering(self, kNullObject);
    objectFree(0, self);
}

// With transformed, the answer is the rendering's bounds or, without a rendering, the bounds
// mapped by the stored transform; if they cannot be mapped, they are answered unmapped.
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
    // The stored edges are inclusive. Unless exclusive is set they are moved to one past the last
    // pixel, so 0..7 is answered as 0..8. An empty rectangle is left alone, as the added pixel
    // could make it look like one with contents.
    if (!exclusive && !boundsEmpty(r)) {
        r.xmax += kFixedOne;
        r.ymax += kFixedOne;
    }
    *out = r;
}

uint32_t bitmapFormatWord(SelectorValue, ObjRef self) { return formatWord(self); }

// Replaces just the low half, so the packed state in the high half stays true to the storage.
void bitmapSetFormat(SelectorValue, ObjRef self, uint16_t low) {
    setFormatWord(self, (formatWord(self) & 0xFFFF0000u) | low);
}

// Moves the coordinates without touching rows or row width. The new rectangle has to keep the same
// width and height, or the pixels are read at the wrong places; use ResizeTo to change the size.
void bitmapSetBounds(SelectorValue, ObjRef self, const FixedRect* rect) { setBounds(self, *rect); }

void bitmapResizeTo(SelectorValue, ObjRef self, const FixedRect* rect) {
    if (unpackBitmap(self, true)) return;
    resizeBitmapKeepingPixels(self, rect);
}

// The stored transform becomes the old one followed by matrix; a scaling result gets a rendering.
void bitmapTransform(SelectorValue, ObjRef self, const TransformRecord* matrix) {
    if (matrix == nullptr || isIdentityTransform(*matrix)) return;
    TransformRecord t{};
    copyTransformRecord(*matrix, t);
    const TransformRecord old = readTransform(self);
    concatMatrix(old, t);  // t = old x matrix: old first
    // The stored field holds the short form, so a full matrix is reduced before the rendering is
    // made; the pixels then follow the same matrix that is stored.
    if (t.isFullForm()) {
        TransformRecord shortForm{};
        toShortTransform(t, shortForm);
        t = shortForm;
    }
    ObjRef rendering = kNullObject;
    // A unit scale result is stored without a rendering, and drawing maps the rectangle when it is
    // needed. Other transforms are rendered from the bitmap's own pixels through the whole
    // combined matrix, so repeated transforms do not resample an earlier rendering.
    if (!isUnitScaleTransform(t)) {
        // Leaving here keeps the old transform and rendering together, since neither has been
        // written yet.
        if (unpackBitmap(self, true)) return;
        rendering = renderBitmapThroughTransform(self, t);
        if (rendering != kNullObject) packBitmap(rendering);
    }
    writeTransform(self, t);
    // A null rendering is stored as well: when the combined matrix is back at unit scale, the
    // earlier rendering no longer applies and must go.
    setRendering(self, rendering);
    // Rendering needed plain rows, so the bitmap itself is packed again at the end.
    packBitmap(self);
}

// Tells whether the pixel under a point is set. With a rendering the point is looked up there as
// given; inverse matters only without one, where it maps the point back through the stored
// transform.
int32_t bitmapResampleFrom(SelectorValue, ObjRef self, const FixedPoint* point, bool inverse, bool exclusive) {
    FixedPoint p = *point;
    ObjRef source = bitmapRendering(self);
    if (source == kNullObject) {
        source = self;
        if (inverse) {
            const TransformRecord t = readTransform(self);
            TransformRecord inv{};
            // When the transform has no inverse, p keeps the point as it was given.
            if (!isIdentityTransform(t) && invertMatrix(t, inv)) transformPoint(inv, point->x, point->y, p);
        }
    }
    FixedRect b = bitmapBounds(source);
    if (boundsEmpty(b)) return 0;
    // Without exclusive a pixel covers the square from its coordinate to the next, so the far
    // edges move out by one before the range test.
    if (!exclusive) {
        b.xmax += kFixedOne;
        b.ymax += kFixedOne;
    }
    if (p.x < b.xmin || p.x > b.xmax || p.y < b.ymin || p.y > b.ymax) return 0;
    int64_t x = wide(p.x), y = wide(p.y);
    // Taking off half a pixel turns the rounding below into a floor: 3.2 and 3.9 both fall in
    // pixel 3. A point exactly on the far edge rounds to a column outside the grid, and
    // bitmapPixel answers false for it.
    if (!exclusive) {
        x -= wide(kFixedHalf);
        y -= wide(kFixedHalf);
    }
    return bitmapPixel(source, wideWholePixels(x), wideWholePixels(y)) ? 1 : 0;
}

// Shrinks the bounds to the inked pixels: rows from the top down, then from the bottom up,
// then columns from the left and from the right; no inked pixel leaves the bitmap empty.
void bitmapTrimToContents(SelectorValue, ObjRef self) {
    if (unpackBitmap(self, true)) return;
    const Grid g = gridOf(self);
    if (g.empty) return;
    const FixedRect b = bitmapBounds(self);
    const int64_t storageBits = storageBytes(self) * 8;
    int32_t top = g.y1, bottom = g.y0, left = g.x0, right = g.x1;
    {
        // The lock lives in its own block because the reset or resize below replaces the storage
        // that bits points into.
        ObjectLock lock(self);
        const uint8_t* bits = elementBase(lock.data());
        auto rowEmpty = [&](int32_t y) {
            // Rows that lie wholly or partly past the end of the storage count as blank there, so
            // short storage is not read beyond its end.
            const int64_t first = g.bit(g.x0, y), last = std::min(g.bit(g.x1, y), storageBits - 1);
            return first > last || !testBitRange(bits, static_cast<int32_t>(first), static_cast<int32_t>(last));
        };
        while (top >= g.y0 && rowEmpty(top)) --top;
        // With no inked row, top has passed below y0; the column search is skipped and the bitmap
        // is reset further down.
        if (top >= g.y0) {
            while (bottom < top && rowEmpty(bottom)) ++bottom;
            // The columns with a pixel in the rows left: those rows OR-ed together in one pass in
            // storage order, instead of a walk down every empty column.
            std::vector<uint8_t> occupied(g.rowBytes, 0);
            // Near the end of short storage n shrinks, and past it n is negative, so the loop over
            // the bytes does not run.
            const int64_t storage = storageBits / 8;
            for (int32_t y = bottom; y <= top; ++y) {
                const int64_t start = (int64_t{g.y1} - y) * g.rowBytes;
                const int64_t n = std::min<int64_t>(g.rowBytes, storage - start);
                for (int64_t i = 0; i < n; ++i) occupied[static_cast<size_t>(i)] |= bits[start + i];
            }
            // The tests stop at column x1, so padding bits after the last column have no
            // influence. The walk from the right stops at left, which holds ink.
            auto columnEmpty = [&](int32_t x) { return testBit(occupied.data(), x - g.x0) == 0; };
            while (left <= g.x1 && columnEmpty(left)) ++left;
            while (right > left && columnEmpty(right)) --right;
        }
    }
    // The reset also sets the identity transform and drops the rendering, so a blank bitmap ends
    // up with no storage and no placement.
    if (top < g.y0) {
        resetBitmapStorage(self, nullptr);
        return;
    }
    const FixedRect trimmed{left * kFixedOne, bottom * kFixedOne, right * kFixedOne, top * kFixedOne};
    if (trimmed.xmin == b.xmin && trimmed.ymin == b.ymin && trimmed.xmax == b.xmax && trimmed.ymax == b.ymax) return;
    resizeBitmapKeepingPixels(self, &trimmed);
}

// The rendering is examined in place of the bitmap when there is one. A single nonzero byte
// anywhere in the storage settles the answer.
bool bitmapIsBlank(SelectorValue, ObjRef self) {
    ObjRef source = bitmapRendering(self) ? bitmapRendering(self) : self;
    const int64_t n = storageBytes(source);
    ObjectLock lock(source);
    const uint8_t* bytes = elementBase(lock.data());
    for (int64_t i = 0; i < n; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

// Paints the rectangle, both edges included, in the given mode. The bounds grow to take it in
// whatever the mode is, so clearing outside the bounds also enlarges the bitmap.
void bitmapTestRectangle(SelectorValue, ObjRef self, const FixedRect* rect, int32_t mode) {
    if (rect == nullptr || boundsEmpty(*rect)) return;
    const int32_t x0 = wholePixels(rect->xmin), y0 = wholePixels(rect->ymin);
    const int32_t x1 = wholePixels(rect->xmax), y1 = wholePixels(rect->ymax);
    if (!fitsShort(x0) || !fitsShort(x1) || !fitsShort(y0) || !fitsShort(y1)) return;
    if (!prepareToPaint(self, x0, y0, x1, y1)) return;
    for (int32_t y = y0; y <= y1; ++y) paintRow(self, y, x0, x1, mode);
}

// One body serves both directions: vertical exchanges which coordinate the run follows and which
// one stays fixed. All three positions must fit 16 bits, or nothing is painted and the bounds do
// not grow.
void paintRunSlot(ObjRef self, const FixedPoint* p, Fixed length, int32_t mode, bool vertical) {
    if (length == 0 || p == nullptr) return;
    int32_t lo, hi;
    runSpan(vertical ? p->y : p->x, length, lo, hi);
    const int32_t across = wholePixels(vertical ? p->x : p->y);
    if (!fitsShort(lo) || !fitsShort(hi) || !fitsShort(across)) return;
    if (vertical) {
        if (!prepareToPaint(self, across, lo, across, hi)) return;
        paintColumn(self, across, lo, hi, mode);
    } else {
        if (!prepareToPaint(self, lo, across, hi, across)) return;
        paintRow(self, across, lo, hi, mode);
    }
}

void bitmapShiftHorizontal(SelectorValue, ObjRef self, const FixedPoint* p, Fixed length, int32_t mode) {
    paintRunSlot(self, p, length, mode, false);
}

void bitmapShiftVertical(SelectorValue, ObjRef self, const FixedPoint* p, Fixed length, int32_t mode) {
    paintRunSlot(self, p, length, mode, true);
}

// Paints a single pixel, growing the bounds to reach it; the answer is null whether or not it was
// painted.
const void* bitmapPixelAt(SelectorValue, ObjRef self, const FixedPoint* p, int32_t mode) {
    const int32_t x = wholePixels(p->x), y = wholePixels(p->y);
    if (!fitsShort(x) || !fitsShort(y)) return nullptr;
    if (!prepareToPaint(self, x, y, x, y)) return nullptr;
    paintRow(self, y, x, x, mode);
    // No pointer into the rows is handed out: they move with every allocation.
    return nullptr;
}

// Inverts the stored bits instead of erasing them, so a second call restores the image;
// iconSetInverted depends on this. The rows are expanded first because flipping packed data would
// not flip the pixels.
void bitmapClear(SelectorValue, ObjRef self) {
    if (unpackBitmap(self, true)) return;
    const int64_t n = storageBytes(self);
    ObjectLock lock(self);
    uint8_t* bytes = elementBase(lock.data());
    for (int64_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(~bytes[i]);
}

// A one-pixel line from p1 to p2.
void bitmapFillArea(SelectorValue, ObjRef self, const FixedPoint* p1, const FixedPoint* p2, int32_t mode) {
    if (!pixelCoordinateFits(p1->x) || !pixelCoordinateFits(p1->y) || !pixelCoordinateFits(p2->x) ||
        !pixelCoordinateFits(p2->y))
        return;
    const int64_t dx = wide(p2->x) - wide(p1->x), dy = wide(p2->y) - wide(p1->y);
    // The lengths are whole pixels rounded down, while the end points are rounded to nearest. A
    // line shorter than one pixel both ways becomes a single dot at p1.
    const int64_t wholeDx = wideFloorToInt(std::llabs(dx)), wholeDy = wideFloorToInt(std::llabs(dy));
    const int32_t xa = wholePixels(p1->x), ya = wholePixels(p1->y), xb = wholePixels(p2->x), yb = wholePixels(p2->y);
    if (!prepareToPaint(self, xa, ya, xb, yb)) return;
    if (wholeDx == 0 && wholeDy == 0) {
        paintRow(self, ya, xa, xa, mode);
        return;
    }
    if (wholeDx == 0) {
        paintColumn(self, xa, std::min(ya, yb), std::max(ya, yb), mode);
        return;
    }
    if (wholeDy == 0) {
        paintRow(self, ya, std::min(xa, xb), std::max(xa, xb), mode);
        return;
    }
    // Walked along the steeper axis from the end with the smaller coordinate on it.
    const bool alongY = wholeDy >= wholeDx;
    // M counts the steps on the longer axis and m those on the shorter one, so m is at most M and
    // each step moves the shorter axis by one pixel or none.
    const int32_t M = static_cast<int32_t>(alongY ? wholeDy : wholeDx);
    const int32_t m = static_cast<int32_t>(alongY ? wholeDx : wholeDy);
    // The walk goes upwards on the long axis whichever end was given first, so the short axis
    // rises when both differences have the same sign and falls when they differ.
    const int32_t sign = ((dx < 0) == (dy < 0)) ? 1 : -1;
    int32_t x, y;
    if (alongY) {
        x = dy >= 0 ? xa : xb;
        y = dy >= 0 ? ya : yb;
    } else {
        x = dx >= 0 ? xa : xb;
        y = dx >= 0 ? ya : yb;
    }
    // Bresenham's error term, kept in integers. From (0, 0) to (4, 2), M is 4 and m is 2: the
    // error starts at 0 and alternates between -4 and 0, which paints (0, 0), (1, 1), (2, 1), (3,
    // 2) and (4, 2).
    int32_t error = 2 * m - M;
    paintRow(self, y, x, x, mode);
    for (int32_t i = 0; i < M; ++i) {
        if (alongY) ++y;
        else ++x;
        if (error < 0) {
            error += 2 * m;
        } else {
            if (alongY) x += sign;
            else y += sign;
            error += 2 * (m - M);
        }
        paintRow(self, y, x, x, mode);
    }
}

// Copies pixels from the receiver into dest with OR (1), XOR (2) or copy (others).
void bitmapCopyBitsFrom(SelectorValue, ObjRef self, ObjRef dest, const FixedRect* sourceRect,
                        const FixedRect* destRect, int32_t mode) {
    if (dest == kNullObject || sourceRect == nullptr || destRect == nullptr) return;
    if (boundsEmpty(*sourceRect) || boundsEmpty(*destRect)) return;
    const int32_t sx0 = wholePixels(sourceRect->xmin), sy0 = wholePixels(sourceRect->ymin);
    const int32_t sx1 = wholePixels(sourceRect->xmax), sy1 = wholePixels(sourceRect->ymax);
    const int32_t dx0 = wholePixels(destRect->xmin), dy0 = wholePixels(destRect->ymin);
    const int32_t dx1 = wholePixels(destRect->xmax), dy1 = wholePixels(destRect->ymax);
    // The rectangles are made exclusive further down by adding one, so each coordinate and its
    // successor must fit 16 bits.
    for (int32_t v : {sx0, sy0, sx1, sy1, dx0, dy0, dx1, dy1})
        if (!fitsShort(int64_t{v} + 1) || !fitsShort(v)) return;
    // A working copy, so the receiver may be the destination.
    NewObject work(send(sel::Object::Copy, self));
    if (!work) return;
    if (unpackBitmap(work.get(), true) || unpackBitmap(dest, true)) return;
    // Both sides grow until they contain their rectangles. Source pixels outside the receiver are
    // therefore read as blank, and the growth happens in the working copy, not in the receiver.
    growToTake(work.get(), sx0, sy0, sx1, sy1);
    growToTake(dest, dx0, dy0, dx1, dy1);
    const int16_t transfer = mode == 1 ? kTbxSrcOr : mode == 2 ? kTbxSrcXor : kTbxSrcCopy;
    // The bit-map records are taken last because they hold row addresses: growing or unpacking
    // either bitmap after this would leave them pointing at old storage.
    BitmapBits from(work.get(), false), to(dest, false);
    if (!from.valid() || !to.valid()) return;
    const TbxRect16 s = reflectIntoRecord(from.map().bounds, sx0, sy0, sx1 + 1, sy1 + 1);
    const TbxRect16 d = reflectIntoRecord(to.map().bounds, dx0, dy0, dx1 + 1, dy1 + 1);
    BlackForeground black;
    TbxPixelsCopy(from.map(), to.map(), s, d, transfer, 0);
}

// Draws the bitmap shifted by dx and dy. drawBitmap uses a destination as it is given, so the
// stored transform is applied to the bounds here, before the shift.
void bitmapMapPoint(SelectorValue, ObjRef self, Fixed dx, Fixed dy, const void* colour) {
    FixedRect r = bitmapBounds(self);
    if (boundsEmpty(r)) return;
    FixedRect mapped;
    if (transformAlignedRect(readTransform(self), r, mapped)) r = mapped;
    r.xmin += dx;
    r.xmax += dx;
    r.ymin += dy;
    r.ymax += dy;
    drawBitmap(self, nullptr, &r, static_cast<const TbxRGBColor*>(colour));
}

void bitmapBlit(SelectorValue, ObjRef self, const FixedRect* source, const FixedRect* dest, const void* colour) {
    drawBitmap(self, source, dest, static_cast<const TbxRGBColor*>(colour));
}

// The flat-capped stroke of the rounded pen width from pixel (x1, y1) to pixel (x2, y2); start and
// end sit one pixel right for an even width. A pixel is painted when its centre lies on the
// stroke: from the start's centre up to, not including, the end's, and within half the width of
// the line between them (a centre on the stroke's edge counts on the left of the direction only,
// so an even width covers exactly that many rows or columns). Sampling centres keeps thin slanted
// strokes, which a polygon with whole-pixel corners would collapse.
void bitmapDrawLine(SelectorValue, ObjRef self, Fixed width, Fixed x1, Fixed y1, Fixed x2, Fixed y2) {
    const int32_t w = std::max(1, wholePixels(width));
    const int32_t xa = wholePixels(x1), ya = wholePixels(y1);
    const int32_t xb = wideWholePixels(wide(x2) + wide(width)), yb = wideWholePixels(wide(y2) + wide(width));
    for (int32_t v : {xa, ya, xb, yb})
        if (!fitsShort(v)) return;
    // The box runs from the start pixel to the end pixel plus the pen width. Pixels of the stroke
    // that fall outside the resulting bounds are dropped by the clipping below.
    if (!prepareToPaint(self, xa, ya, xb, yb)) return;
    const int32_t shift = (w % 2 == 0) ? 1 : 0;
    const double ax = wholePixels(x1) + shift + 0.5, ay = wholePixels(y1) + 0.5;
    const double bx = wholePixels(x2) + shift + 0.5, by = wholePixels(y2) + 0.5;
    const double dx = bx - ax, dy = by - ay;
    const double length = std::sqrt(dx * dx + dy * dy);
    // Two ends in the same pixel give no direction, so nothing is painted, though the bounds have
    // grown already.
    if (length == 0) return;
    const double ux = dx / length, uy = dy / length;  // along the stroke
    const double half = w / 2.0;
    const Grid g = gridOf(self);
    if (g.empty) return;
    const double reach = half + 1;
    const int32_t left = std::max(g.x0, static_cast<int32_t>(std::floor(std::min(ax, bx) - reach)));
    const int32_t right = std::min(g.x1, static_cast<int32_t>(std::ceil(std::max(ax, bx) + reach)));
    const int32_t bottom = std::max(g.y0, static_cast<int32_t>(std::floor(std::min(ay, by) - reach)));
    const int32_t top = std::min(g.y1, static_cast<int32_t>(std::ceil(std::max(ay, by) + reach)));
    for (int32_t y = bottom; y <= top; ++y) {
        int32_t runStart = 0;
        bool inRun = false;
        // The loop goes one column past the right edge, where on is false, so a run that reaches
        // the edge is still painted.
        for (int32_t x = left; x <= right + 1; ++x) {
            bool on = false;
            if (x <= right) {
                const double px = x + 0.5 - ax, py = y + 0.5 - ay;
                const double along = px * ux + py * uy;
                const double across = px * uy - py * ux;  // positive on the right of the direction
                // Centres exactly on an edge are decided without the rounding of the products.
                constexpr double e = 1e-9;
                // With width 2 from (2, 5) to (6, 5), the start centre is (3.5, 5.5) and the
                // length 4. Along is x - 3, which admits columns 3 to 6; across is 5 - y, and the
                // range from -1 up to but not including 1 admits rows 5 and 6, exactly two.
                on = along >= -e && along < length - e && across >= -half - e && across < half - e;
            }
            if (on && !inRun) {
                runStart = x;
                inRun = true;
            } else if (!on && inRun) {
                paintRow(self, y, runStart, x - 1, 1);
                inRun = false;
            }
        }
    }
}

// The class asked for is not used: the result is made as cls::Bitmap whatever class received the
// message.
ObjRef bitmapNewFromOutline(SelectorValue, ClassId classId, ObjRef picture, const FixedRect* target) {
    (void)classId;
    // The picture travels in the object word as its toolbox handle.
    return newBitmapFromPicture(static_cast<TbxPicture>(picture.id()), target);
}

// ---- WqBitmap ----

void dropCachedValues(ObjRef self) {
    // Each field is set to null before its value is released, so the bitmap does not refer to an
    // object that may be gone.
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

// The cached rectangles go first, while their fields are still readable; bitmapFree then sees to
// the rendering and the object.
void wqBitmapFree(SelectorValue selector, ObjRef self) {
    dropCachedValues(self);
    bitmapFree(selector, self);
}

void wqBitmapGetMarkedRect(SelectorValue, ObjRef self, FixedRect* out) {
    *out = readField<FixedRect>(self, kWqBitmapMarkedOffset);
}

void wqBitmapSetMarkedRect(SelectorValue, ObjRef self, const FixedRect* rect) {
    // A null rectangle clears the mark. The cached values are dropped after the write because they
    // show the previous rectangle.
    writeField<FixedRect>(self, kWqBitmapMarkedOffset, rect ? *rect : emptyFixedRect);
    dropCachedValues(self);
}

constexpr int32_t kBoundsTag = 3, kMarkedTag = 163;

bool wqBitmapHasValue(SelectorValue, ObjRef, int32_t tag) { return tag == kBoundsTag || tag == kMarkedTag; }

int32_t wqBitmapGetValueAndType(SelectorValue, ObjRef self, int32_t tag, int32_t* kind) {
    if (tag != kBoundsTag && tag != kMarkedTag) {
        if (kind) *kind = 0;
        return 0;
    }
    const FixedRect r = tag == kBoundsTag ? bitmapBounds(self) : readField<FixedRect>(self, kWqBitmapMarkedOffset);
    // Made anew on each request from the current fields, so the answer cannot be out of date even
    // if the bounds were written directly.
    ObjRef value = sendClass(sel::TrellRect::NewWithRect, cls::TrellRect, &r);
    if (value == kNullObject) return 0;
    // The bitmap keeps this count on behalf of the caller, who gets a bare id. The id holds until
    // the same tag is asked for again or the cached values are dropped; retain the object to keep
    // it longer.
    retain(value);
    const uint32_t offset = tag == kBoundsTag ? kWqBitmapBoundsValueOffset : kWqBitmapMarkedValueOffset;
    ObjRef old = readField<ObjRef>(self, offset);
    writeField<ObjRef>(self, offset, value);
    release(old);
    if (kind) *kind = kObjectValueKind;
    return value.id();
}

void wqBitmapSetValue(SelectorValue, ObjRef self, int32_t tag, int32_t, int32_t value) {
    if (tag != kBoundsTag && tag != kMarkedTag) return;
    const ObjRef object{value};
    // The kind is checked before the read below, because the offset is right only for an object
    // laid out as a TrellRect.
    if (!isKindOf(object, cls::TrellRect)) return;
    const FixedRect r = readField<FixedRect>(object, kRectValueOffset);
    if (tag == kMarkedTag) writeField<FixedRect>(self, kWqBitmapMarkedOffset, r);
    else setBounds(self, r);
    dropCachedValues(self);
}

// ---- Icon ----

ObjRef iconNewFromRows(SelectorValue, ClassId classId, int32_t rows, int32_t width, const uint8_t* data) {
    if (rows < 1 || width < 1 || width > 32760 || rows > 32767 || data == nullptr) return kNullObject;
    // The bounds are inclusive, hence one less than the counts: an icon of 16 by 16 has bounds 0
    // to 15.
    const FixedRect r{0, 0, (width - 1) * kFixedOne, (rows - 1) * kFixedOne};
    NewObject icon(sendClass(sel::Bitmap::NewWithBounds, classId, &r));
    if (!icon) return kNullObject;
    const uint16_t rowBytes = bitmapRowBytes(icon.get());
    // The given rows are padded to whole bytes, the bitmap's to whole 16-bit words. At width 17 a
    // given row has 3 bytes and a stored one 4, so rows are copied one by one and the last byte
    // stays zero. The data must hold rows times dataBytes bytes, top row first.
    const int32_t dataBytes = (width + 7) / 8;
    ObjectLock lock(icon.get());
    uint8_t* out = elementBase(lock.data());
    for (int32_t row = 0; row < rows; ++row)
        std::memcpy(out + size_t(row) * rowBytes, data + size_t(row) * dataBytes, size_t(dataBytes));
    return icon.take();
}

// The flag records whether the stored pixels are flipped. They are flipped only when the flag
// changes, so setting the same state twice leaves the image alone.
void iconSetInverted(SelectorValue, ObjRef self, bool inverted) {
    const uint16_t word = readField<uint16_t>(self, kIconWordOffset);
    const bool was = (word & kIconInvertedBit) != 0;
    writeField<uint16_t>(self, kIconWordOffset,
                         static_cast<uint16_t>(inverted ? word | kIconInvertedBit : word & ~kIconInvertedBit));
    if (was != inverted) send(sel::Bitmap::Clear, self);
}

}  // namespace

// ---- BitmapBits ----

BitmapBits::BitmapBits(ObjRef bitmap, bool zeroOrigin) : fBitmap(bitmap) {
    const Grid g = gridOf(bitmap);
    TbxRect16 bounds{};
    if (bitmap == kNullObject || isBitmapPacked(bitmap) || !recordBounds(g, bounds)) return;
    // The rows the bounds describe must lie inside the storage.
    if (g.rows() * g.rowBytes > storageBytes(bitmap) || int64_t{g.x1 - g.x0 + 1} > g.rowBits()) return;
    if (zeroOrigin) bounds = {0, 0, static_cast<int16_t>(bounds.bottom - bounds.top), static_cast<int16_t>(bounds.right - bounds.left)};
    // The lock lasts as long as this object and keeps baseAddr good. Do not resize, pack or unpack
    // the bitmap while the object exists.
    fLock.emplace(bitmap);
    fMap.baseAddr = elementBase(fLock->data());
    fMap.rowBytes = g.rowBytes;
    fMap.bounds = bounds;
    fMap.pixelSize = 1;
}

// ---- Plain operations ----

FixedRect bitmapBounds(ObjRef bitmap) { return readField<FixedRect>(bitmap, kBitmapBoundsOffset); }
uint16_t bitmapRowBytes(ObjRef bitmap) { return readField<uint16_t>(bitmap, kBitmapRowBytesOffset); }
ObjRef bitmapRendering(ObjRef bitmap) { return readField<ObjRef>(bitmap, kBitmapRenderingOffset); }
TransformRecord bitmapTransformOf(ObjRef bitmap) { return readTransform(bitmap); }
// Exactly 1 in the high half means packed. packBitmap is stricter and leaves a bitmap alone when
// that half holds anything but 0.
bool isBitmapPacked(ObjRef bitmap) { return (formatWord(bitmap) >> 16) == 1; }

void getBitmapInfo(ObjRef bitmap, BitmapInfo& out) {
    out.bounds = bitmapBounds(bitmap);
    out.format = formatWord(bitmap);
    out.rowBytes = bitmapRowBytes(bitmap);
    out.transform = readTransform(bitmap);
}

void resetBitmapStorage(ObjRef bitmap, const FixedRect* rect) {
    FixedRect r{};
    uint16_t rowBytes = 0;
    int32_t elements = 0;
    if (!storageFor(rect, r, rowBytes, elements)) {
        raiseError(kErrOutOfMemory, 0);
        return;
    }
    // Going through zero elements keeps old contents from being carried into the new rows;
    // resizeBitmapKeepingPixels relies on blank rows, as it only ORs bits in.
    send(sel::Atom::SetElementCount, bitmap, 0);
    send(sel::Atom::SetElementCount, bitmap, elements);
    writeTransform(bitmap, identityMatrix);
    setRendering(bitmap, kNullObject);
    writeField<uint16_t>(bitmap, kBitmapRowBytesOffset, rowBytes);
    // The new rows are plain, so the packed half is cleared while the caller's low half survives.
    setFormatWord(bitmap, formatWord(bitmap) & 0xFFFFu);
    setBounds(bitmap, r);
}

void resizeBitmapKeepingPixels(ObjRef bitmap, const FixedRect* rect) {
    FixedRect r = rect ? *rect : emptyFixedRect;
    const FixedRect old = bitmapBounds(bitmap);
    // With nothing on one side there are no pixels to keep, so this is a plain reset, and the
    // stored transform becomes the identity as well.
    if (boundsEmpty(old) || boundsEmpty(r)) {
        resetBitmapStorage(bitmap, &r);
        return;
    }
    if (unpackBitmap(bitmap, true)) return;
    // The reset below discards the storage, so the old pixels are read from a full copy, which is
    // let go when the function ends.
    Retained previous(send(sel::Object::Copy, bitmap));
    if (!previous) return;
    // Saved because the reset stores the identity; it is written back at the end. The rendering is
    // not restored.
    const TransformRecord t = readTransform(bitmap);
    resetBitmapStorage(bitmap, &r);
    const Grid from = gridOf(previous.get()), to = gridOf(bitmap);
    const int32_t x0 = std::max(from.x0, to.x0), x1 = std::min(from.x1, to.x1);
    const int32_t y0 = std::max(from.y0, to.y0), y1 = std::min(from.y1, to.y1);
    if (x0 <= x1 && y0 <= y1) {
        // Row by row: each row's common columns keep their coordinates.
        const int64_t fromBits = storageBytes(previous.get()) * 8, toBits = storageBytes(bitmap) * 8;
        const int32_t count = x1 - x0 + 1;
        ObjectLock fromLock(previous.get()), toLock(bitmap);
        const uint8_t* fromRows = elementBase(fromLock.data());
        uint8_t* toRows = elementBase(toLock.data());
        for (int32_t y = y0; y <= y1; ++y) {
            // The same pixel has a different bit number on each side. Going from columns 0..7 to
            // 2..9, the common columns are 2..7: six bits, from offset 2 of the old row to offset
            // 0 of the new one.
            const int64_t sourceBit = from.bit(x0, y), destBit = to.bit(x0, y);
            // A row that either storage does not hold completely is skipped and stays blank.
            if (sourceBit + count > fromBits || destBit + count > toBits) continue;
            orBitRun(fromRows, sourceBit, toRows, destBit, count);
        }
    }
    writeTransform(bitmap, t);
}

bool bitmapPixel(ObjRef bitmap, int32_t x, int32_t y) {
    const Grid g = gridOf(bitmap);
    if (!g.contains(x, y)) return false;
    const int64_t bit = g.bit(x, y);
    // A packed bitmap is tested in its packed form, so a read neither expands nor changes it.
    if (isBitmapPacked(bitmap)) {
        const size_t n = static_cast<size_t>(storageBytes(bitmap));
        ObjectLock lock(bitmap);
        return testPackedBit(elementBase(lock.data()), n, bit, g.rowBytes) != 0;
    }
    if (bit / 8 >= storageBytes(bitmap)) return false;
    ObjectLock lock(bitmap);
    return testBit(elementBase(lock.data()), static_cast<int32_t>(bit)) != 0;
}

// Unlike the PixelAt method this does not grow the bounds: a pixel outside them is ignored by
// paintRow.
void setBitmapPixel(ObjRef bitmap, int32_t x, int32_t y, bool on) {
    if (isBitmapPacked(bitmap) && unpackBitmap(bitmap, true)) return;
    paintRow(bitmap, y, x, x, on ? 1 : 3);
}

// The direct form of a run, without unpacking or growth: the caller has to supply plain rows, and
// pixels outside the bounds are dropped.
void paintBitmapRowRun(ObjRef bitmap, const FixedPoint& start, Fixed length, int32_t mode) {
    if (length == 0) return;
    int32_t lo, hi;
    runSpan(start.x, length, lo, hi);
    paintRow(bitmap, wholePixels(start.y), lo, hi, mode);
}

void paintBitmapColumnRun(ObjRef bitmap, const FixedPoint& start, Fixed length, int32_t mode) {
    if (length == 0) return;
    int32_t lo, hi;
    runSpan(start.y, length, lo, hi);
    paintColumn(bitmap, wholePixels(start.x), lo, hi, mode);
}

void packBitmap(ObjRef bitmap) {
    if ((formatWord(bitmap) >> 16) != 0) return;
    const Grid g = gridOf(bitmap);
    const int64_t bytes = g.rows() * g.rowBytes;
    // Narrow or small images stay plain. With rows of 6 bytes, 42 rows make 252 bytes and stay as
    // they are, while 43 make 258 and are packed. Rows that the storage does not fully hold are
    // left alone too.
    if (g.rowBytes < 5 || bytes <= 255 || bytes > storageBytes(bitmap)) return;
    std::vector<uint8_t> rows(static_cast<size_t>(bytes));
    {
        ObjectLock lock(bitmap);
        std::memcpy(rows.data(), elementBase(lock.data()), rows.size());
    }
    std::vector<uint8_t> packed(packedRowsCapacity(rows.size(), g.rowBytes));
    const uint32_t length = packBitmapRows(rows.data(), packed.data(), packed.size(), rows.size(), g.rowBytes);
    // Packed data that come out no shorter than the rows are thrown away, and the bitmap stays
    // plain.
    if (length == 0 || length >= bytes) return;
    send(sel::Atom::SetElementCount, bitmap, 0);
    send(sel::Atom::SetElementCount, bitmap, static_cast<int32_t>((length + 3) / 4));
    if (storageBytes(bitmap) < length) return;
    {
        ObjectLock lock(bitmap);
        std::memcpy(elementBase(lock.data()), packed.data(), length);
    }
    // The flag is set only once the packed bytes are in place. Bounds and row width go on
    // describing the expanded rows, which is what unpackBitmap computes their size from.
    setFormatWord(bitmap, (formatWord(bitmap) & 0xFFFFu) | kPackedFormat);
}

// Answers true for failure, and false when the rows are plain at the end, including when they were
// plain to begin with. With raise false the caller gets the answer alone, without an error being
// raised.
bool unpackBitmap(ObjRef bitmap, bool raise) {
    if (!isBitmapPacked(bitmap)) return false;
    const Grid g = gridOf(bitmap);
    const int64_t bytes = g.rows() * g.rowBytes;
    if ((bytes + 3) / 4 > 0x3FFFFFFF) {
        if (raise) raiseError(kErrOutOfMemory, 0);
        return true;
    }
    // The packed bytes are moved aside first, because the same storage is then resized to take the
    // expanded rows.
    std::vector<uint8_t> packed(static_cast<size_t>(storageBytes(bitmap)));
    {
        ObjectLock lock(bitmap);
        if (!packed.empty()) std::memcpy(packed.data(), elementBase(lock.data()), packed.size());
    }
    // The failure frame catches an allocation error here, so that raise alone decides whether the
    // caller sees one.
    bool ok = tryWithFailureFrame([&] {
        send(sel::Atom::SetElementCount, bitmap, 0);
        send(sel::Atom::SetElementCount, bitmap, static_cast<int32_t>((bytes + 3) / 4));
    });
    if (!ok || storageBytes(bitmap) < bytes) {
        if (raise) raiseError(kErrOutOfMemory, 0);
        return true;
    }
    int64_t written;
    {
        ObjectLock lock(bitmap);
        written = unpackBitmapRows(packed.data(), packed.size(), elementBase(lock.data()), static_cast<size_t>(bytes),
                                   g.rowBytes);
    }
    // Damaged data leave blank plain rows behind.
    setFormatWord(bitmap, formatWord(bitmap) & 0xFFFFu);
    if (written < 0) {
        if (raise) raiseError(kErrDamagedBitmap, 0);
        return true;
    }
    return false;
}

// A warp of up to this many steps is drawn however flat (a fraction of a second).
constexpr int64_t kWarpStepsAlways = int64_t{1} << 26;

ObjRef renderBitmapThroughTransform(ObjRef bitmap, const TransformRecord& matrix) {
    FixedRect edges = bitmapBounds(bitmap);
    if (boundsEmpty(edges)) return sendClass(sel::Bitmap::NewWithBounds, classOf(bitmap), &emptyFixedRect);
    // The outer edges of the pixels are mapped, not their coordinates, so the last row and column
    // keep their full extent.
    edges.xmax += kFixedOne;
    edges.ymax += kFixedOne;
    FixedRect mapped;
    transformRectBounds(&matrix, edges, mapped);
    // Two spare pixels on each side leave room for rounding at the slanted edges; TrimToContents
    // takes off what stays blank.
    growRect(mapped, 2 * kFixedOne, 2 * kFixedOne);
    FixedRect b{fixedRoundWhole(mapped.xmin), fixedRoundWhole(mapped.ymin), fixedRoundWhole(mapped.xmax),
                fixedRoundWhole(mapped.ymax)};
    NewObject result(sendClass(sel::Bitmap::NewWithBounds, classOf(bitmap), &b));
    if (!result) return kNullObject;
    const Grid dg = gridOf(result.get());
    TbxRect16 destBounds{};
    // A result whose edges do not fit 16-bit positions cannot be warped into, and it is answered
    // blank.
    if (!recordBounds(dg, destBounds)) return result.take();
    // The images of the top-left, top-right and bottom-left pixel corners as record positions of
    // the new bitmap.
    FixedPoint corner[3];
    transformPoint(matrix, edges.xmin, edges.ymax, corner[0]);
    transformPoint(matrix, edges.xmax, edges.ymax, corner[1]);
    transformPoint(matrix, edges.xmin, edges.ymin, corner[2]);
    auto record = [&](const FixedPoint& p) {
        // Font heights turn into record positions counted from the top: with rows 0 to 9, height
        // 10 becomes 0 and height 0 becomes 10.
        const int64_t h = fixedRound(p.x), v = int64_t{dg.y0} + dg.y1 + 1 - fixedRound(p.y);
        return TbxPoint16{static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767)),
                          static_cast<int16_t>(std::clamp<int64_t>(h, -32768, 32767))};
    };
    const TbxPoint16 quad[4] = {record(corner[0]), record(corner[1]), TbxPoint16{0, 0}, record(corner[2])};
    // The warp takes a step for every pair of steps along the two edges, so edges that run nearly
    // the same way (a nearly singular transform) take many steps for each pixel they cover: a
    // stored transform of a 16 x 2 image took 1.9 billion steps for 6 million pixels. Edges at
    // least 30 degrees apart take at most four steps a pixel of the new bitmap; a flatter
    // rendering is drawn only while it is small.
    const int64_t steps = warpStepCount(quad);
    const int64_t pixels = (int64_t{destBounds.bottom} - destBounds.top) * (int64_t{destBounds.right} - destBounds.left);
    // Both limits must be passed. For 6 million pixels four steps each would be 24 million, but up
    // to 67,108,864 steps are drawn anyway; the 1.9 billion steps above exceed both and raise the
    // error.
    if (steps > kWarpStepsAlways && steps > 4 * pixels) raiseError(kErrFlatBitmapTransform, 0);
    {
        if (unpackBitmap(bitmap, true)) return kNullObject;
        // Both records lie in a block of their own so that their locks end before the result is
        // trimmed, which replaces its storage.
        BitmapBits from(bitmap, false), to(result.get(), false);
        if (from.valid() && to.valid()) {
            const TbxRect16& s = from.map().bounds;
            warpBitmapToQuad(from.map(), to.map(), TbxPoint16{s.top, s.left}, TbxPoint16{s.bottom, s.right}, quad, true);
        }
    }
    setFormatWord(result.get(), formatWord(bitmap) & 0xFFFFu);
    send(sel::Bitmap::TrimToContents, result.get());
    return result.take();
}

// Answers a new bitmap drawn through the stored transform followed by matrix. The stored transform
// and rendering stay as they are, but the bitmap's rows are left unpacked.
ObjRef transformBitmapBy(ObjRef bitmap, const TransformRecord& matrix) {
    TransformRecord t{};
    copyTransformRecord(matrix, t);
    concatMatrix(readTransform(bitmap), t);
    if (unpackBitmap(bitmap, true)) return kNullObject;
    return renderBitmapThroughTransform(bitmap, t);
}

void drawBitmap(ObjRef bitmap, const FixedRect* source, const FixedRect* dest, const TbxRGBColor* colour) {
    // A scaling transform without its rendering gets one now: the transform is set to the identity
    // and the old one applied again, which stores the same matrix and builds the rendering on the
    // way.
    if (bitmapRendering(bitmap) == kNullObject && !isUnitScaleTransform(readTransform(bitmap))) {
        const TransformRecord old = readTransform(bitmap);
        writeTransform(bitmap, identityMatrix);
        send(sel::Atom::Transform, bitmap, &old);
    }
    ObjRef rendering = bitmapRendering(bitmap);
    ObjRef pixels = rendering ? rendering : bitmap;
    FixedRect s = source ? *source : bitmapBounds(pixels);
    if (boundsEmpty(s)) return;
    FixedRect d = dest ? *dest : s;
    // The mapping applies only to the default destination: a rendering already sits at its
    // transformed place, and a destination from the caller is taken as final.
    if (rendering == kNullObject && dest == nullptr) {
        FixedRect mapped;
        if (transformAlignedRect(readTransform(bitmap), d, mapped)) d = mapped;
    }
    // From here on the edges are exclusive on both rectangles, as the copy expects.
    s.xmax += kFixedOne;
    s.ymax += kFixedOne;
    d.xmax += kFixedOne;
    d.ymax += kFixedOne;
    // Plain rows to copy from: a packed bitmap is expanded into a scratch copy.
    Retained scratch;
    if (isBitmapPacked(pixels)) {
        scratch = Retained(send(sel::Object::Copy, pixels));
        if (!scratch || unpackBitmap(scratch.get(), true)) return;
        pixels = scratch.get();
    }
    SavedDeviceState saved;
    TransformRecord ctm = identityMatrix;
    if (graphicsDevice().gsCurrentMatrix) graphicsDevice().gsCurrentMatrix(ctm);
    FixedPoint a, b;
    // Two opposite corners are enough for a matrix that keeps the sides upright; the minimum and
    // maximum below put them in order when it flips an axis.
    transformPoint(ctm, d.xmin, d.ymin, a);
    transformPoint(ctm, d.xmax, d.ymax, b);
    const int32_t l = fixedRound(std::min(a.x, b.x)), r = fixedRound(std::max(a.x, b.x));
    const int32_t t = fixedRound(std::min(a.y, b.y)), btm = fixedRound(std::max(a.y, b.y));
    BitmapBits from(pixels, false);
    if (!from.valid()) return;
    const TbxRect16 sr = reflectIntoRecord(from.map().bounds, wholePixels(s.xmin), wholePixels(s.ymin),
                                           wholePixels(s.xmax), wholePixels(s.ymax));
    const TbxRect16 dr{static_cast<int16_t>(t), static_cast<int16_t>(l), static_cast<int16_t>(btm), static_cast<int16_t>(r)};
    TbxPortRecord* port = TbxPortRecordOf(TbxPortGetCurrent());
    if (port == nullptr) return;
    // Saved before the colour changes and put back after the copy, the colour first and the code
    // last, as in BlackForeground.
    const int32_t code = port->foreColor;
    const TbxRGBColor rgb = port->rgbFore;
    if (colour) TbxSetForeColorRGB(*colour);
    else TbxSetForeColorCode(kTbxBlackColor);
    TbxCopyBitsToPort(from.map(), sr, dr, kTbxSrcOr, 0);
    TbxSetForeColorRGB(rgb);
    if (TbxPortRecord* again = TbxPortRecordOf(TbxPortGetCurrent())) again->foreColor = code;
}

ObjRef newBitmapFromPicture(TbxPicture picture, const FixedRect* target) {
    // The picture's frame (top, left, bottom, right after its size word) moved to the origin.
    if (picture == 0 || TbxBlockGetSize(picture) < 10) return kNullObject;
    TbxByteCursor in(TbxBlockPointer(picture), static_cast<size_t>(TbxBlockGetSize(picture)));
    in.skip(2);
    auto s16 = [&] { return static_cast<int16_t>(in.u16be()); };
    // Declarators are evaluated from left to right, so the four reads follow the order in which
    // the frame is stored.
    const int32_t top = s16(), left = s16(), bottom = s16(), right = s16();
    const int32_t width = right - left, height = bottom - top;
    if (width <= 0 || height <= 0) return sendClass(sel::Bitmap::NewWithBounds, cls::Bitmap, &emptyFixedRect);
    // Drawn at the target's pixel size when one is given.
    int32_t w = width, h = height;
    if (target && !boundsEmpty(*target)) {
        // The target's size is taken as the plain difference of its edges, without an added pixel:
        // 0 to 100 gives 100 columns. At least one pixel is kept each way.
        w = std::max(1, wideWholePixels(wide(target->xmax) - wide(target->xmin)));
        h = std::max(1, wideWholePixels(wide(target->ymax) - wide(target->ymin)));
    }
    const FixedRect frame{0, 0, (w - 1) * kFixedOne, (h - 1) * kFixedOne};
    NewObject bitmap(sendClass(sel::Bitmap::NewWithBounds, cls::Bitmap, &frame));
    if (!bitmap) return kNullObject;
    {
        // With a zero origin the record starts at (0, 0), the same corner as the rectangle the
        // picture is drawn into. The block ends the lock before the trimming below.
        BitmapBits bits(bitmap.get(), true);
        if (bits.valid()) {
            // The current port is noted before another is opened and put back after that one is
            // closed, so the caller's port is current again.
            TbxPort saved = TbxPortGetCurrent();
            TbxPort port = TbxPortOpen();
            TbxPortSetBitMap(bits.map());
            const TbxRect16 dest{0, 0, static_cast<int16_t>(h), static_cast<int16_t>(w)};
            TbxPictureDraw(picture, dest);
            TbxPortClose(port);
            TbxPortSetCurrent(saved);
        }
    }
    send(sel::Bitmap::TrimToContents, bitmap.get());
    const FixedRect trimmed = bitmapBounds(bitmap.get());
    if (!boundsEmpty(trimmed)) {
        // Rows are drawn top first: the trimmed image's place in the frame, y upwards.
        const Fixed dx = trimmed.xmin, dy = trimmed.ymin;
        // The trimmed pixels move to the origin by changing only the bounds, whose size stays the
        // same, and the distance goes into the transform instead.
        const FixedRect origin{0, 0, trimmed.xmax - dx, trimmed.ymax - dy};
        send(sel::Bitmap::SetBounds, bitmap.get(), &origin);
        TransformRecord back = identityMatrix;
        // Undoes the drawing size: a picture 50 wide drawn at 100 pixels gets a horizontal scale
        // of 0.5.
        if (w != width || h != height) makeScaleMatrix(back, fixedDiv(width * kFixedOne, w * kFixedOne), fixedDiv(height * kFixedOne, h * kFixedOne));
        TransformRecord move{};
        makeTranslateMatrix(move, dx, dy);
        // The move comes before the scale because dx and dy were measured in drawn pixels, not in
        // the picture's units.
        concatMatrix(move, back);
        send(sel::Atom::Transform, bitmap.get(), &back);
    }
    // An identity transform returns early without packing, so it is done here; a bitmap that is
    // packed already is left alone.
    packBitmap(bitmap.get());
    return bitmap.take();
}

void registerClass_Bitmap(ClassBuilder& b) {
    // Go by the functions when choosing a selector: Clear inverts the pixels, FillArea draws a
    // thin line, TestRectangle and PixelAt paint, and MapPoint draws the bitmap at an offset.
    b.method(sel::Object::Copy, &bitmapCopy)
        .method(sel::Object::Free, &bitmapFree)
        .method(sel::Atom::Transform, &bitmapTransform)
        .method(sel::Bitmap::CopyBitsFrom, &bitmapCopyBitsFrom)
        .method(sel::Bitmap::TestRectangle, &bitmapTestRectangle)
        .method(sel::Bitmap::GetBounds, &bitmapGetBounds)
        .method(sel::Bitmap::FormatWord, &bitmapFormatWord)
        .method(sel::Bitmap::ShiftHorizontal, &bitmapShiftHorizontal)
        .method(sel::Bitmap::MapPoint, &bitmapMapPoint)
        .method(sel::Bitmap::Clear, &bitmapClear)
        .method(sel::Bitmap::FillArea, &bitmapFillArea)
        .method(sel::Bitmap::TrimToContents, &bitmapTrimToContents)
        .method(sel::Bitmap::PixelAt, &bitmapPixelAt)
        .method(sel::Bitmap::ResizeTo, &bitmapResizeTo)
        .method(sel::Bitmap::SetBounds, &bitmapSetBounds)
        .method(sel::Bitmap::SetFormat, &bitmapSetFormat)
        .method(sel::Bitmap::ResampleFrom, &bitmapResampleFrom)
        .method(sel::Bitmap::Blit, &bitmapBlit)
        .method(sel::Bitmap::ShiftVertical, &bitmapShiftVertical)
        .method(sel::Bitmap::DrawLine, &bitmapDrawLine)
        .method(sel::Bitmap::IsBlank, &bitmapIsBlank)
        .method(sel::Bitmap::NewWithBounds, &bitmapNewWithBounds)
        .method(sel::Bitmap::NewFromOutline, &bitmapNewFromOutline);
}

void registerClass_WqBitmap(ClassBuilder& b) {
    // The first group replaces copying, freeing and creation so that the cached values and the
    // marked rectangle are kept in order; those functions call the Bitmap ones directly for the
    // rest.
    b.method(sel::Object::Copy, &wqBitmapCopy)
        .method(sel::Object::Free, &wqBitmapFree)
        .method(sel::Object::HasValue, &wqBitmapHasValue)
        .method(sel::Object::GetValueAndType, &wqBitmapGetValueAndType)
        .method(sel::Object::SetValue, &wqBitmapSetValue)
        .method(sel::Bitmap::NewWithBounds, &wqBitmapNewWithBounds)
        .method(sel::WqBitmap::GetMarkedRect, &wqBitmapGetMarkedRect)
        .method(sel::WqBitmap::SetMarkedRect, &wqBitmapSetMarkedRect);
}

void registerClass_Icon(ClassBuilder& b) {
    b.method(sel::Icon::NewFromRows, &iconNewFromRows).method(sel::Icon::SetInverted, &iconSetInverted);
}
