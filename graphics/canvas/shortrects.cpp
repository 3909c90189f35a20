/*
 * Converts points and rectangles between 16.16 coordinates and 16-bit whole pixels. The flipped
 * forms mirror the vertical axis about a height, and the one toward pixels then goes through the
 * plain conversion for its rounding and ordering.
 */
#include "graphics/canvas/shortrects.h"

#include <algorithm>

#include "runtime/core/fixed.h"

namespace {

// Whole pixels, halves away from zero, limited to the layer's 16 bits.
int16_t shortPixel(Fixed v) { return fixedRound(v); }

}  // namespace

void fixedToShortPoint(Fixed x, Fixed y, TbxPoint16& out) { out = TbxPoint16{shortPixel(y), shortPixel(x)}; }

void fixedToShortRect(const FixedRect& r, TbxRect16& out) {
    int16_t left = shortPixel(r.xmin), right = shortPixel(r.xmax);
    int16_t top = shortPixel(r.ymin), bottom = shortPixel(r.ymax);
    // Ends are ordered after rounding, so a rectangle given backwards still comes out with left <=
    // right and top <= bottom.
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    out = TbxRect16{top, left, bottom, right};
}

void shortRectToFixed(const TbxRect16& r, FixedRect& out) {
    out = FixedRect{fixedFromInt(r.left), fixedFromInt(r.top), fixedFromInt(r.right), fixedFromInt(r.bottom)};
}

void fixedToShortRectFlipped(Fixed height, const FixedRect& r, TbxRect16& out) {
    // ymax gives the new top: with height 100, y from 10 to 30 becomes 70 to 90. The subtraction
    // is done in 64 bits so that it cannot wrap before it is saturated.
    const FixedRect flipped{r.xmin, saturateFixed(int64_t{fixedRaw(height)} - fixedRaw(r.ymax)), r.xmax,
                            saturateFixed(int64_t{fixedRaw(height)} - fixedRaw(r.ymin))};
    fixedToShortRect(flipped, out);
}

void shortRectToFlippedFixedRect(Fixed height, const TbxRect16& r, FixedRect& out) {
    out = FixedRect{fixedFromInt(r.left), saturateFixed(int64_t{fixedRaw(height)} - fixedRaw(fixedFromInt(r.bottom))), fixedFromInt(r.right),
                    saturateFixed(int64_t{fixedRaw(height)} - fixedRaw(fixedFromInt(r.top)))};
}
