// The union of many rectangles as a region, built by halves (each union then joins two regions of
// about the same size): the region tests and the drawing benchmark both start from it.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/drawing/tbxregion.h"

// The union of rects [first, last); the caller disposes of the region.
inline TbxRegion unionTree(const std::vector<TbxRect16>& rects, size_t first, size_t last) {
    if (last - first == 1) {
        const TbxRegion r = TbxRegionNew();
        TbxRegionSetToRect(r, rects[first]);
        return r;
    }
    const size_t middle = (first + last) / 2;
    const TbxRegion a = unionTree(rects, first, middle), b = unionTree(rects, middle, last);
    TbxRegionUnion(a, b, a);
    TbxRegionDispose(b);
    return a;
}
