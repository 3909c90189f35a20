// Bit copies clipped to a rectangle go row by row as the rows come; clipped by any other region
// they list the runs they may write first. The same clip given both ways (a rectangle, then that
// rectangle with a pixel far outside the port) must paint the same pixels.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/tbxdraw.h"
#include "platform/tbxregion.h"
#include "tests/platform/drawtesting.h"

namespace {

void randomize(const ScopedWorld& world, uint32_t seed) {
    std::mt19937 random(seed);
    const TbxBitMap b = world.pixels();
    const int32_t rows = b.bounds.bottom - b.bounds.top;
    for (int32_t i = 0; i < rows * b.rowBytes; ++i) b.baseAddr[i] = static_cast<uint8_t>(random());
    if (b.pixelSize == 32)
        for (int32_t i = 3; i < rows * b.rowBytes; i += 4) b.baseAddr[i] = 0;
}

std::string describe(const TbxRect16& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

constexpr TbxRect16 kSource{0, 0, 30, 40}, kDest{0, 0, 36, 44};
constexpr TbxRect16 kClips[] = {{0, 0, 36, 44}, {3, 5, 29, 37}, {-10, 20, 50, 90}};

}  // namespace

// Every source mode, each depth to each, unscaled, stretched and shrunk, with the destination
// reaching past the source and the port.
TEST(BitCopies, ARectangularClipCopiesWhatTheSameClipAsARegionCopies) {
    struct Copy {
        TbxRect16 from, to;
    };
    const Copy copies[] = {
        {{0, 0, 30, 40}, {2, 1, 32, 41}},     // same size
        {{4, 3, 20, 25}, {0, 0, 36, 44}},     // stretched
        {{0, 0, 30, 40}, {5, 7, 17, 21}},     // shrunk
        {{10, 10, 40, 60}, {-6, -9, 24, 41}}, // past the source's bounds and the port's
    };
    uint32_t seed = 1;
    for (const int16_t sourceDepth : {1, 32})
        for (const int16_t destDepth : {1, 32})
            for (int16_t mode = 0; mode < 8; ++mode)
                for (const Copy& copy : copies)
                    for (const TbxRect16& clip : kClips) {
                        ++seed;
                        std::vector<std::vector<uint8_t>> painted;
                        for (const bool asRegion : {false, true}) {
                            ScopedWorld source(sourceDepth, kSource);
                            randomize(source, seed);
                            ScopedWorld dest(destDepth, kDest);
                            randomize(dest, seed + 1000000);
                            TbxSetForeColorRGB({0x1234, 0xC000, 0x5678});
                            TbxSetBackColorRGB({0xFFFF, 0x2000, 0x9ABC});
                            setTestClip(clip, asRegion);
                            TbxCopyBitsToPort(source.pixels(), copy.from, copy.to, mode, 0);
                            painted.push_back(dest.bytes());
                        }
                        ASSERT_EQ(painted[0], painted[1])
                            << "depth " << sourceDepth << " to " << destDepth << ", mode " << mode << ", from "
                            << describe(copy.from) << " to " << describe(copy.to) << ", clip " << describe(clip);
                    }
}

// Copies within one port whose destination overlaps the source, moved down, up and sideways: the
// rows a row needs are read before they are overwritten, so each way of clipping paints what a
// copy from a snapshot of the port paints.
TEST(BitCopies, OverlappingCopiesWithinAPortAgreeEitherWay) {
    const TbxRect16 moves[][2] = {
        {{2, 3, 30, 35}, {5, 1, 33, 33}},  // down and left
        {{5, 1, 33, 33}, {2, 3, 30, 35}},  // up and right
        {{4, 2, 28, 40}, {4, 6, 28, 44}},  // sideways only
    };
    uint32_t seed = 77;
    for (const int16_t depth : {1, 32})
        for (const int16_t mode : {kTbxSrcCopy, kTbxSrcXor, kTbxNotSrcCopy})
            for (const auto& move : moves)
                for (const TbxRect16& clip : kClips) {
                    ++seed;
                    std::vector<std::vector<uint8_t>> painted;
                    for (const bool fromSnapshot : {true, false})
                        for (const bool asRegion : {false, true}) {
                            ScopedWorld snapshot(depth, kDest);
                            randomize(snapshot, seed);
                            ScopedWorld world(depth, kDest);
                            randomize(world, seed);
                            setTestClip(clip, asRegion);
                            TbxCopyBitsToPort((fromSnapshot ? snapshot : world).pixels(), move[0], move[1], mode, 0);
                            painted.push_back(world.bytes());
                        }
                    for (size_t k = 1; k < painted.size(); ++k)
                        ASSERT_EQ(painted[k], painted[0])
                            << "way " << k << ", depth " << depth << ", mode " << mode << ", from "
                            << describe(move[0]) << " to " << describe(move[1]) << ", clip " << describe(clip);
                }
}
