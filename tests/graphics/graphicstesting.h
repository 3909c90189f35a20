// Helpers of the graphics tests: paths built from points, regions read back as pixel sets.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/drawing/tbxdraw.h"
#include "platform/base/tbxmemory.h"
#include "platform/drawing/tbxpicture.h"
#include "platform/drawing/tbxregion.h"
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

// A pen transfer mode with its pattern, and the eight the painting comparisons run through.
struct TestPen {
    int16_t mode;
    TbxPattern pattern;
};
inline const TestPen kTestPens[] = {{kTbxPatCopy, kTbxBlackPattern},   {kTbxPatCopy, kTbxGrayPattern},
                                    {kTbxPatOr, kTbxGrayPattern},      {kTbxPatXor, kTbxBlackPattern},
                                    {kTbxPatXor, kTbxGrayPattern},     {kTbxPatBic, kTbxBlackPattern},
                                    {kTbxNotPatCopy, kTbxGrayPattern}, {kTbxNotPatXor, kTbxLightGrayPattern}};

// Where painting goes: under a rectangular clip (the layer may paint straight onto the pixels),
// under an oval clip, or while a picture records (both through the records).
enum class PaintRoute { RectClip, RoundClip, Picture };

// The pixels of a 40 x 40 world of the given depth after a dark grey background and paint(),
// drawn in the colour with the pen, under rectClip or an oval clip or while a picture records.
template <typename Paint>
std::vector<uint32_t> pixelsPainted(int16_t depth, int32_t colour, const TestPen& pen, PaintRoute route,
                                    TbxRect16 rectClip, Paint&& paint) {
    TbxWorld world;
    EXPECT_EQ(TbxOffscreenWorldCreate(world, depth, TbxRect16{0, 0, 40, 40}), 0);
    const TbxPort saved = TbxPortGetCurrent();
    TbxPortSetCurrent(TbxOffscreenWorldPort(world));
    TbxRectFill(TbxRect16{0, 0, 40, 40}, kTbxDarkGrayPattern);
    TbxSetForeColorCode(colour);
    TbxSetPenTransferMode(pen.mode);
    TbxSetPenPattern(pen.pattern);
    Region clip;
    if (route == PaintRoute::RectClip) TbxSetClipRect(rectClip);
    if (route == PaintRoute::RoundClip) {
        TbxRegionSetToOval(clip.handle, TbxRect16{2, 2, 38, 38});
        TbxSetClipRegion(clip.handle);
    }
    const TbxPicture picture = route == PaintRoute::Picture ? TbxPictureBeginRecording(TbxRect16{0, 0, 40, 40}) : 0;
    paint();
    if (picture != 0) {
        TbxPictureEndRecording();
        TbxBlockDispose(picture);
    }
    std::vector<uint32_t> out;
    for (int16_t v = 0; v < 40; ++v)
        for (int16_t h = 0; h < 40; ++h) out.push_back(tbxPortPixel(h, v));
    TbxPortSetCurrent(saved);
    TbxOffscreenWorldDispose(world);
    return out;
}

}  // namespace graphicstest
