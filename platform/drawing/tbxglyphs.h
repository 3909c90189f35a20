// Text laid out in a port's font, for the standard text procedures of tbxdraw.cpp. Not part of
// the toolbox interface.
#pragma once
#include <cstdint>

#include "platform/drawing/tbxdraw.h"
#include "platform/drawing/tbxscan.h"

namespace tbxglyphs {

struct Layout {
    tbxscan::Spans ink;  // the glyphs' pixels with the style applied
    tbxscan::Box box;    // ascent above to descent below the baseline, across the advance
    int32_t advance = 0;  // 16.16
};

// count bytes of text in the port's font, style and size, scaled by numer / denom, with the
// origin at the pen; the ink only when asked for.
Layout layout(const TbxPortRecord& port, const uint8_t* text, int32_t count, TbxPoint16 numer, TbxPoint16 denom,
              bool wantInk);

}  // namespace tbxglyphs
