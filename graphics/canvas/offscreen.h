// Off-screen canvases (OffscreenCanvas and its kinds GWorldCanvas, PixmapCanvas, BitmapCanvas):
// created for a rectangle in global pixels, drawn on between BeginDraw and EndDraw (which lock the
// pixels), erased, copied out with MCanvas::CopyFrom, freed by release.
//
// Rows of every image are ((width + alignment offset) x bits per pixel + 31) / 32 words; the port
// rectangle is {0, 0, height, width}. A bitmap canvas's bits start at the 32-pixel boundary left
// of its rectangle (the alignment offset, left mod 32). The layer keeps pixels of 1 and 32 bits:
// a pixel-map canvas of another depth is described (makePixMapRecord) but refused.
#pragma once
#include <cstdint>

#include "platform/base/tbxtypes.h"

// The pixel map a pixel-map canvas of a depth other than the screen's gets: indexed up to 8 bits
// (one component of the depth), direct above (three components of min(depth / 3, 8) bits, its
// colour table's seed their total).
struct PixMapRecord {
    TbxRect16 bounds{0, 0, 0, 0};
    int32_t rowBytes = 0;
    int16_t pixelSize = 0;
    int16_t pixelType = 0;
    int16_t componentCount = 0;
    int16_t componentSize = 0;
    int32_t tableSeed = 0;  // direct maps' new colour table; 0 for the indexed ones' standard table
};
PixMapRecord makePixMapRecord(int16_t depth, const TbxRect16& global);
// The alignment offset of a bitmap canvas whose rectangle starts at left: left mod 32, 0..31.
int32_t bitmapAlignmentOffset(int32_t left);
