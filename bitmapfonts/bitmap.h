// Bitmap: a one-bit image with its bounds in whole pixels, an owner's format word, an extra
// transform applied when it is shown, and a cached rendering through that transform.
//
// Data of a Bitmap: the Array fields (capacity 4, count 8), bounds (four Fixed, 12), format word
// u32 (28), transform in its short form (32), rendering (counted, not stored, 60), rowBytes u16
// (64); the elements are 4-byte words holding the pixel rows back to back, top row (y = ymax)
// first, the leftmost pixel in the most significant bit of each byte.
//
// The bounds are inclusive: the bitmap covers columns xmin..xmax and rows ymin..ymax. The empty
// rectangle means no pixels. Rows are rowBytes = 2 * ((width + 16) >> 4) bytes long, width being
// xmax - xmin in whole pixels, so every row is a whole number of 16-bit words.
//
// The high half of the format word is 1 while the elements hold the packed form of the rows
// (bitmappack.h) instead of the rows; every operation on pixels expands them first, and owners
// pack again after editing. Painting modes: 0 and 1 set, 2 inverts, 3 clears, others paint
// nothing (the bounds still grow to take in what would have been painted).
#pragma once
#include <cstdint>
#include <optional>

#include "geometry/math/transformrecord.h"
#include "platform/drawing/tbxdraw.h"
#include "platform/base/tbxtypes.h"
#include "runtime/core/object.h"

inline constexpr uint32_t kBitmapBoundsOffset = 12;
inline constexpr uint32_t kBitmapFormatOffset = 28;
inline constexpr uint32_t kBitmapTransformOffset = 32;
inline constexpr uint32_t kBitmapRenderingOffset = 60;
inline constexpr uint32_t kBitmapRowBytesOffset = 64;

// WqBitmap, the editable pixels of a bitmap character, adds a marked rectangle (FixedRect, 66,
// empty in a new one) and two counted cached rectangle values (TrellRect, 82 and 86), made on
// demand and dropped whenever either rectangle is set.
inline constexpr uint32_t kWqBitmapMarkedOffset = 66;
inline constexpr uint32_t kWqBitmapBoundsValueOffset = 82;
inline constexpr uint32_t kWqBitmapMarkedValueOffset = 86;

// Icon adds one 16-bit word (66, not stored): bit 0 set while the icon is shown inverted.
inline constexpr uint32_t kIconWordOffset = 66;

FixedRect bitmapBounds(ObjRef bitmap);
uint16_t bitmapRowBytes(ObjRef bitmap);
ObjRef bitmapRendering(ObjRef bitmap);
// The transform applied when the bitmap is shown.
TransformRecord bitmapTransformOf(ObjRef bitmap);

// Sizes the storage for rect (null: empty), all pixels clear; the transform becomes the identity
// and the rendering is dropped.
void resetBitmapStorage(ObjRef bitmap, const FixedRect* rect);

// Gives the bitmap the bounds rect (null: empty), every pixel keeping its coordinates (pixels
// outside rect are lost) and the transform kept; with either rectangle empty the storage is
// simply reset.
void resizeBitmapKeepingPixels(ObjRef bitmap, const FixedRect* rect);

// The pixel at whole-pixel coordinates (x, y); false outside the bounds.
bool bitmapPixel(ObjRef bitmap, int32_t x, int32_t y);
// Sets or clears the pixel at (x, y); nothing outside the bounds.
void setBitmapPixel(ObjRef bitmap, int32_t x, int32_t y, bool on);

bool isBitmapPacked(ObjRef bitmap);

struct BitmapInfo {
    FixedRect bounds;
    uint32_t format;
    uint16_t rowBytes;
    TransformRecord transform;
};
void getBitmapInfo(ObjRef bitmap, BitmapInfo& out);

// The plain rows of a bitmap locked and described as a bit-map record for the drawing calls:
// left = xmin, top = ymin, right = xmax + 1, bottom = ymax + 1 (or moved to 0, 0), row 0 at top.
// Not valid for an empty or packed bitmap, one beyond 16-bit coordinates, or one whose storage
// does not hold the rows its bounds describe. Nothing may allocate while it is held.
class BitmapBits {
public:
    BitmapBits(ObjRef bitmap, bool zeroOrigin);
    bool valid() const { return fLock.has_value(); }
    const TbxBitMap& map() const { return fMap; }

private:
    ObjRef fBitmap;
    std::optional<ObjectLock> fLock;
    TbxBitMap fMap{};
};

// Painting a run from start over a signed 16.16 length: the pixels start .. start + length -
// sign(length), both included, along the row or the column; pixels outside the bounds are left
// alone (the slots grow the bounds first).
void paintBitmapRowRun(ObjRef bitmap, const FixedPoint& start, Fixed length, int32_t mode);
void paintBitmapColumnRun(ObjRef bitmap, const FixedPoint& start, Fixed length, int32_t mode);

// Packs a plain bitmap of rowBytes >= 5 and more than 255 bytes of rows when the packed form is
// shorter; otherwise leaves it as it is.
void packBitmap(ObjRef bitmap);
// Expands a packed bitmap into plain rows (a plain one is left alone). On a failure (memory, or
// packed data that are damaged: the rows are then blank) raises when raise is set, else answers
// true.
bool unpackBitmap(ObjRef bitmap, bool raise);

// A new bitmap of the receiver's class holding the pixels of bitmap warped through matrix: the
// images of three pixel corners, rounded to whole pixels, span the quadrilateral the rows are
// drawn into (warpBitmapToQuad); trimmed, with the source's format word. Raises
// kErrFlatBitmapTransform when the quadrilateral is so flat and large that the warp would take
// more than four steps a pixel of the new bitmap and more than 2^26 in all.
ObjRef renderBitmapThroughTransform(ObjRef bitmap, const TransformRecord& matrix);
// A new bitmap: the bitmap's transform followed by matrix, rendered.
ObjRef transformBitmapBy(ObjRef bitmap, const TransformRecord& matrix);

// Draws the bitmap (or its rendering) into the current port: source and dest default to the
// bounds, dest mapped by the current matrix of the graphics state, OR-ed in the colour (black
// without one).
void drawBitmap(ObjRef bitmap, const FixedRect* source, const FixedRect* dest, const TbxRGBColor* colour);

// A new bitmap of the picture drawn into it (at target's pixel size when given), trimmed, moved to
// the origin, its transform back to the picture's place and size, packed.
ObjRef newBitmapFromPicture(TbxPicture picture, const FixedRect* target);
