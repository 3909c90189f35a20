// Regions of the toolbox layer: pixel sets kept as blocks in the region record's own layout, so
// that the program can build regions itself and read the layer's.
//
// The record, every value big-endian 16-bit: size in bytes, bounding box (top, left, bottom,
// right), then for every row where the set changes: y, the inversion points x1 < x2 < ... of that
// row, 32767; and a final 32767. Pixel (h, v) is in the set when the number of inversion points
// x <= h in the rows y <= v is odd. A rectangle is the box alone (size 10); the empty region is
// size 10 with a zero box. A record never passes 32766 bytes: an operation whose result would
// leaves its destination empty and sets the memory result to -108.
//
// The set operations, offsets and tests work on the records themselves, row by row, without
// expanding them into pixels.
#pragma once
#include <cstdint>
#include <string>

#include "platform/base/tbxmemory.h"
#include "platform/base/tbxtypes.h"

inline constexpr int32_t kTbxRegionMaxSize = 32766;

// TbxRegionNew and TbxRegionDispose: tbxmemory.h.
void TbxRegionSetEmpty(TbxRegion region);
void TbxRegionSetToRect(TbxRegion region, const TbxRect16& r);
void TbxRegionSetToRectCoords(TbxRegion region, int16_t left, int16_t top, int16_t right, int16_t bottom);
void TbxRegionCopy(TbxRegion source, TbxRegion dest);
// dest may be either operand.
void TbxRegionUnion(TbxRegion a, TbxRegion b, TbxRegion dest);
void TbxRegionIntersect(TbxRegion a, TbxRegion b, TbxRegion dest);
void TbxRegionDifference(TbxRegion a, TbxRegion b, TbxRegion dest);
void TbxRegionXor(TbxRegion a, TbxRegion b, TbxRegion dest);
void TbxRegionOffset(TbxRegion region, int16_t dh, int16_t dv);
// Shrinks the region by dh pixels from left and right and dv from top and bottom (grows it for
// negative values): a pixel stays when the (2 dh + 1) x (2 dv + 1) box around it lies in the
// region; for growing, a pixel joins when the box around it meets the region.
void TbxRegionInset(TbxRegion region, int16_t dh, int16_t dv);
bool TbxPointInRegion(TbxPoint16 point, TbxRegion region);
bool TbxRectIntersectsRegion(const TbxRect16& r, TbxRegion region);
bool TbxRegionIsEmpty(TbxRegion region);
bool TbxRegionEqual(TbxRegion a, TbxRegion b);
TbxRect16 TbxRegionBounds(TbxRegion region);
// Regions of shapes, rasterised as the drawing calls fill them.
void TbxRegionSetToOval(TbxRegion region, const TbxRect16& r);
void TbxRegionSetToRoundRect(TbxRegion region, const TbxRect16& r, int16_t ovalWidth, int16_t ovalHeight);
// The pixels TbxPolygonPaint covers.
void TbxRegionSetToPolygon(TbxRegion region, TbxHandle polygon);

// Checks a region record that came from outside (a resource, the scrap) before anything walks it:
// its size against the bytes there are, every row closed by 32767 and the record by a final
// 32767, rows in ascending y inside the box, inversion points ascending and even in number within
// each row and inside the box, and every row's set closed again by the last row. Returns
// an empty text when the record is sound, else what is wrong with it.
std::string tbxCheckRegionRecord(const uint8_t* bytes, int32_t available);
// The same for a region block.
std::string TbxRegionCheck(TbxRegion region);
