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
// This library holds what the outline editor's template layer needs now: creation with bounds,
// the bounds, the format word, the transform and its rendering, and reading one pixel. The
// painting, packing and drawing operations come with the bitmap editor.
#pragma once
#include <cstdint>

#include "geometry/math/transformrecord.h"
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

// A new bitmap of the receiver's class holding the pixels of bitmap mapped through matrix:
// every pixel of the result whose centre maps back inside an inked pixel is inked.
ObjRef renderBitmapThroughTransform(ObjRef bitmap, const TransformRecord& matrix);
