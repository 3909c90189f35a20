// Helpers of the graphics tests: paths built from points, regions read back as pixel sets.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/tbxregion.h"
#include "postscript/device/canvasclasses.h"
#include "runtime/core/object.h"

namespace graphicstest {

constexpr Fixed U(double v) { return fixedFromRaw(static_cast<int32_t>(v * 65536.0)); }

// A polygon as entries: a move, lines, a close.
inline void addPolygon(std::vector<PathEntry>& out, const std::vector<std::pair<double, double>>& points) {
    for (size_t i = 0; i < points.size(); ++i)
        out.push_back(PathEntry{i == 0 ? kPathMove : kPathLine, {{U(points[i].first), U(points[i].second)}, {}, {}}});
    out.push_back(PathEntry{kPathClose, {}});
}

// A region handle given back when the holder goes.
struct Region {
    TbxRegion handle = TbxRegionNew();
    ~Region() { TbxRegionDispose(handle); }
    Region() = default;
    Region(const Region&) = delete;
    Region& operator=(const Region&) = delete;
    std::vector<uint8_t> bytes() const {
        const uint8_t* p = TbxBlockPointer(handle);
        return std::vector<uint8_t>(p, p + TbxBlockGetSize(handle));
    }
};

// The pixels of a region inside a box, row by row, '#' for set.
inline std::string pixels(TbxRegion region, int left, int top, int right, int bottom) {
    std::string s;
    for (int v = top; v < bottom; ++v) {
        for (int h = left; h < right; ++h)
            s += TbxPointInRegion(TbxPoint16{static_cast<int16_t>(v), static_cast<int16_t>(h)}, region) ? '#' : '.';
        s += '\n';
    }
    return s;
}

}  // namespace graphicstest
