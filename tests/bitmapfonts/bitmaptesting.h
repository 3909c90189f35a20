// What the bitmap tests read and make: whole-pixel rectangles, a bitmap's bounds as text and its
// pixels as a picture.
#pragma once
#include <string>

#include "bitmapfonts/bitmap.h"
#include "geometry/math/fixedrect.h"
#include "runtime/core/fixed.h"

namespace bitmaptesting {

constexpr Fixed px(int v) { return v * kFixedOne; }
inline FixedRect rect(int x0, int y0, int x1, int y1) { return {px(x0), px(y0), px(x1), px(y1)}; }

// "xmin,ymin xmax,ymax" in whole pixels, or "empty".
inline std::string boundsText(ObjRef b) {
    const FixedRect r = bitmapBounds(b);
    if (r.xmax < r.xmin) return "empty";
    return std::to_string(fixedFloorToInt(r.xmin)) + "," + std::to_string(fixedFloorToInt(r.ymin)) + " " + std::to_string(fixedFloorToInt(r.xmax)) + "," +
           std::to_string(fixedFloorToInt(r.ymax));
}

// The pixels inside the bounds, top row first, rows separated by '/' ("" without bounds).
inline std::string picture(ObjRef b) {
    const FixedRect r = bitmapBounds(b);
    if (r.xmax < r.xmin) return "";
    std::string s;
    for (int y = fixedFloorToInt(r.ymax); y >= fixedFloorToInt(r.ymin); --y) {
        for (int x = fixedFloorToInt(r.xmin); x <= fixedFloorToInt(r.xmax); ++x) s += bitmapPixel(b, x, y) ? '#' : '.';
        s += '/';
    }
    return s;
}

}  // namespace bitmaptesting
