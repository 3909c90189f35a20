// Packed bitmap rows and the warp of a bitmap into a quadrilateral.
//
// Packed rows (every number big-endian): a 4-byte length of the whole data, itself included, then
// one entry per row or one repeat entry for a run of equal rows. Which of the two forms the entries
// take follows from rowBytes, which the owner keeps:
//
// narrow (rowBytes below 32), a first byte and what follows it:
//   n = 0..252, n byte pairs (start, end)   a row whose set bits are start..end - 1 of each run
//   253, count (1 byte)                     the previous row count more times
//   254                                     the previous row once more
//   255, rowBytes bytes                     the row as it is
// wide (rowBytes of 32 and more), a 16-bit code and what follows it:
//   n = 0..0xFFEF, n pairs (start, end) of 16 bits
//   0xFFF0, n (16 bits), n byte pairs (gap, length): compact runs, each gap bits after the end of
//           the one before (the first after bit 0)
//   0xFFF1..0xFFFC                          never written; read as a blank row
//   0xFFFD, count (16 bits); 0xFFFE; 0xFFFF, rowBytes bytes: as 253, 254 and 255 above
//
// Bits are numbered from the left of the row, the leftmost pixel in the high bit of each byte.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/drawing/tbxdraw.h"

inline constexpr uint16_t kWidePackedRowBytes = 32;

// Room the packer needs for rows of byteCount bytes: the rows, two bytes a row and the length.
size_t packedRowsCapacity(size_t byteCount, uint16_t rowBytes);

// Packs byteCount bytes of rows (a whole number of rows of rowBytes bytes) into out, which holds
// capacity bytes (packedRowsCapacity is always enough); answers the packed length, length word
// included, or 0 when rowBytes is 0 or out is too small.
uint32_t packBitmapRows(const uint8_t* rows, uint8_t* out, size_t capacity, size_t byteCount, uint16_t rowBytes);

// Expands packed data of packedSize bytes (the storage that holds it) into out, outSize bytes of
// rows of rowBytes bytes: every row the data does not reach stays blank, and entries beyond the
// last row are not read. Answers the bytes written, or -1 when the data are damaged (a length
// word outside 4..packedSize, an entry cut short, a run beyond the row or backwards, a repeat with
// no row before it or beyond the last row); out is then all blank.
int64_t unpackBitmapRows(const uint8_t* packed, size_t packedSize, uint8_t* out, size_t outSize, uint16_t rowBytes);

// The bit (row * rowBytes * 8 + column) of the image the packed data describe, read in place: 0
// or 1, and 0 beyond the rows the data hold or in damaged data.
int32_t testPackedBit(const uint8_t* packed, size_t packedSize, int64_t bit, uint16_t rowBytes);

// Draws the pixels of source in the rectangle from sourceTopLeft to sourceBottomRight (right and
// bottom exclusive, in the source's record coordinates) into dest so that the source's top-left
// corner lands on quad[0], its columns run towards quad[1] and its rows towards quad[3]; the steps
// are the Manhattan lengths of those edges, so a filled source leaves no holes. Set source pixels
// are set; nothing is cleared. With clip, positions outside dest are skipped; without it the
// caller guarantees that the quadrilateral lies inside dest. Both have the same pixel size (1, 2,
// 4 or 8 bits).
void warpBitmapToQuad(const TbxBitMap& source, const TbxBitMap& dest, TbxPoint16 sourceTopLeft,
                      TbxPoint16 sourceBottomRight, const TbxPoint16 (&quad)[4], bool clip);
// The number of steps warpBitmapToQuad walks for quad: the product of the two edges' Manhattan
// lengths (0 when it draws nothing).
int64_t warpStepCount(const TbxPoint16 (&quad)[4]);

// The rectangle holding the four points.
void quadBoundsShortRect(const TbxPoint16 (&points)[4], TbxRect16& out);
