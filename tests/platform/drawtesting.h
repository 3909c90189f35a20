// An off-screen world made current for one test, and pixel counts over it.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "platform/tbxdraw.h"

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
