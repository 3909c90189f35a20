// The outline rasteriser: a character's outline turned into the image of a bitmap character.
//
// Each axis is mapped from font units to pixels by a piecewise-linear grid map whose anchors are
// the character's stem edges (from its hints), rounded to whole pixels with stem widths made whole
// (at least one pixel) and snapped to the font's standard widths, and, vertically, snapped to five
// alignment heights. The outline is walked through both maps, curves are halved at most six levels
// deep, and the pixels whose centres lie inside by the even-odd rule are set by inverting row spans
// to the right edge; then the pixels of downward crossings keep stems thinner than a pixel, and the
// column crossings fill thin horizontal bars.
//
// Pixels (c, k) cover [c, c + 1) x [k, k + 1), y upwards; rounding adds one half and clears the
// fraction, so halves go upwards (-1.5 gives -1).
#pragma once
#include <cstdint>

#include "runtime/core/object.h"

// Flags of rasterizeCharacter.
inline constexpr int32_t kRasterFitTall = 0x1;       // shrink a character taller than the font into the strike
inline constexpr int32_t kRasterPlainScaling = 0x8;  // no grid fitting
inline constexpr int32_t kRasterAutoHint = 0x10;     // hint the outline character automatically first

inline constexpr int32_t kGridMapCapacity = 100;
inline constexpr int32_t kCrossingCapacity = 384;

// One axis's map from font units to pixels.
struct GridMap {
    Fixed scale = 0;  // pixels per font unit
    int32_t count = 0;
    Fixed source[kGridMapCapacity] = {};
    Fixed device[kGridMapCapacity] = {};
    Fixed slope[kGridMapCapacity] = {};
    Fixed intercept[kGridMapCapacity] = {};
};

// value x scale with fewer than two anchors; otherwise the line of the interval holding the value
// (the first and last intervals extend beyond the outermost anchors).
Fixed mapThroughGridMap(const GridMap& map, Fixed value);

// Adds the anchor (source, device) unless the map is full; false when it is.
bool addGridAnchor(GridMap& map, Fixed source, Fixed device);
// Sorts the anchors by source, drops the lower of two anchors less than a quarter unit apart, and
// computes the intervals' lines.
void finishGridMap(GridMap& map);

// The grid maps rasterizeCharacter builds for the outline character at pixelsPerEm (16.16), the
// character hinted automatically first with kRasterAutoHint; both plain with kRasterPlainScaling.
void buildCharacterGridMaps(ObjRef outlineCharacter, Fixed pixelsPerEm, int32_t flags, GridMap& x, GridMap& y);

// Builds the image (value 7) and the advance width (value 184) of bitmapCharacter, a character of a
// bitmap strike, from outlineCharacter. The image is a trimmed WqBitmap; the character's state
// flags lose bit 3 (marked for rasterising).
void rasterizeCharacter(ObjRef bitmapCharacter, ObjRef outlineCharacter, int32_t flags);
