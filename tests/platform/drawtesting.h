// An off-screen world made current for one test, and pixel counts over it.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/drawing/tbxdraw.h"
#include "platform/drawing/tbxregion.h"

class ScopedWorld {
public:
    ScopedWorld(int16_t depth, const TbxRect16& bounds) : saved_(TbxPortGetCurrent()) {
        EXPECT_EQ(TbxOffscreenWorldCreate(world_, depth, bounds), kTbxNoError);
        TbxPortSetCurrent(port());
    }
    ~ScopedWorld() {
        TbxPortSetCurrent(saved_);
        TbxOffscreenWorldDispose(world_);
    }
    ScopedWorld(const ScopedWorld&) = delete;
    ScopedWorld& operator=(const ScopedWorld&) = delete;
    TbxPort port() const { return TbxOffscreenWorldPort(world_); }
    TbxWorld world() const { return world_; }
    TbxBitMap pixels() const { return TbxOffscreenWorldPixelMap(world_); }
    // Every byte of the pixel buffer, row padding included.
    std::vector<uint8_t> bytes() const {
        const TbxBitMap b = pixels();
        return std::vector<uint8_t>(b.baseAddr, b.baseAddr + b.rowBytes * (b.bounds.bottom - b.bounds.top));
    }

    // The pixels that are not white, as text rows ('#' dark, '.' white, '+' other colours).
    std::string picture() const {
        const TbxBitMap b = pixels();
        std::string out;
        for (int16_t v = b.bounds.top; v < b.bounds.bottom; ++v) {
            for (int16_t h = b.bounds.left; h < b.bounds.right; ++h) {
                const uint32_t c = tbxPortPixel(h, v);
                out += b.pixelSize == 1 ? (c != 0 ? '#' : '.') : c == 0xFFFFFF ? '.' : c == 0 ? '#' : '+';
            }
            out += '\n';
        }
        return out;
    }
    int32_t darkCount() const {
        int32_t n = 0;
        for (char c : picture()) n += c == '#' ? 1 : 0;
        return n;
    }

private:
    TbxPort saved_;
    TbxWorld world_ = 0;
};

// The current port clipped to clip, as a rectangle or as a region that is not one (the clip
// and a far-off pixel), so that both the rectangle and the region routes can be compared.
inline void setTestClip(const TbxRect16& clip, bool asRegion) {
    const TbxRegion region = TbxRegionNew(), far = TbxRegionNew();
    TbxRegionSetToRect(region, clip);
    if (asRegion) {
        TbxRegionSetToRect(far, TbxRect16{-300, -300, -299, -299});
        TbxRegionUnion(region, far, region);
    }
    TbxSetClipRegion(region);
    TbxRegionDispose(region);
    TbxRegionDispose(far);
}
