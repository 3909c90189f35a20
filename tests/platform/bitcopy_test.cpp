// Bit copies clipped to a rectangle go row by row as the rows come; clipped by any other region
// they list the runs they may write first. The same clip given both ways (a rectangle, then that
// rectangle with a pixel far outside the port) must paint the same pixels.
// Fills and plain copies whose runs follow one another in memory (whole rows of unpadded pixels)
// go as one block; the same operation on pixels whose rows are padded goes run by run, and both
// must leave the same pixels.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/drawing/tbxdraw.h"
#include "platform/drawing/tbxregion.h"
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

namespace {

// Pixels over the test's own buffer with pad bytes after each row, on a port of their own made
// current while they live. Their content depends on the seed only, not on the padding.
class PaddedPixels {
public:
    PaddedPixels(int16_t depth, const TbxRect16& bounds, int32_t pad, uint32_t seed) : saved_(TbxPortGetCurrent()) {
        const int32_t width = bounds.right - bounds.left, rows = bounds.bottom - bounds.top;
        rowBytes_ = depth == 32 ? width * 4 : (width + 7) / 8;
        map_.rowBytes = rowBytes_ + pad;
        map_.bounds = bounds;
        map_.pixelSize = depth;
        buffer_.resize(static_cast<size_t>(map_.rowBytes) * static_cast<size_t>(rows));
        std::mt19937 random(seed), padding(seed + 1);
        for (int32_t v = 0; v < rows; ++v)
            for (int32_t i = 0; i < map_.rowBytes; ++i) {
                const bool pixel = i < rowBytes_;
                uint8_t& b = buffer_[static_cast<size_t>(v * map_.rowBytes + i)];
                b = static_cast<uint8_t>(pixel ? random() : padding());
                if (pixel && depth == 32 && i % 4 == 3) b = 0;
            }
        map_.baseAddr = buffer_.data();
        port_ = TbxPortOpen();
        TbxPortSetPixelMap(map_);
    }
    ~PaddedPixels() {
        TbxPortSetCurrent(saved_);
        TbxPortClose(port_);
    }
    PaddedPixels(const PaddedPixels&) = delete;
    PaddedPixels& operator=(const PaddedPixels&) = delete;
    const TbxBitMap& map() const { return map_; }
    void makeCurrent() const { TbxPortSetCurrent(port_); }
    // The pixels row by row, without the padding.
    std::vector<uint8_t> rows() const {
        std::vector<uint8_t> out;
        for (size_t at = 0; at < buffer_.size(); at += static_cast<size_t>(map_.rowBytes))
            out.insert(out.end(), buffer_.begin() + static_cast<ptrdiff_t>(at),
                       buffer_.begin() + static_cast<ptrdiff_t>(at) + rowBytes_);
        return out;
    }

private:
    TbxPort saved_;
    TbxPort port_ = 0;
    TbxBitMap map_;
    int32_t rowBytes_ = 0;
    std::vector<uint8_t> buffer_;
};

// 160 x 120 pixels, 76,800 bytes at 32 bits: whole rows of it make a block past the size at which
// blocks go as one string operation; forty rows stay under it.
constexpr TbxRect16 kBig{-7, 13, 113, 173};
constexpr TbxRect16 kBigClips[] = {
    {-100, -100, 1000, 1000},  // none
    {3, -50, 90, 500},         // whole rows
    {3, 20, 90, 170},          // part of each row
};

}  // namespace

// Solid fills in every mode that sets pixels to one value or inverts them, over rectangles of
// whole rows (one block, above and below the string size), part rows and past the pixels.
TEST(PixelBlocks, FillsOfWholeRowsPaintWhatRunByRunFillsPaint) {
    const TbxRect16 rects[] = {
        {-20, 0, 200, 300},  // the whole map and beyond
        {10, 13, 50, 173},   // forty whole rows
        {-7, 14, 113, 173},  // every row less its first pixel
    };
    const int16_t modes[] = {kTbxPatCopy, kTbxPatOr, kTbxPatXor, kTbxPatBic, kTbxNotPatCopy, kTbxNotPatBic};
    uint32_t seed = 500;
    for (const int16_t depth : {1, 32})
        for (const int16_t mode : modes)
            for (const TbxPattern& pattern : {kTbxBlackPattern, kTbxWhitePattern})
                for (const TbxRect16& rect : rects)
                    for (const TbxRect16& clip : kBigClips)
                        for (const bool asRegion : {false, true}) {
                            ++seed;
                            std::vector<std::vector<uint8_t>> painted;
                            for (const int32_t pad : {0, 4}) {
                                PaddedPixels pixels(depth, kBig, pad, seed);
                                TbxSetForeColorRGB({0x1234, 0xC000, 0x5678});
                                TbxSetBackColorRGB({0xFFFF, 0x2000, 0x9ABC});
                                TbxSetPenTransferMode(mode);
                                TbxSetPenPattern(pattern);
                                setTestClip(clip, asRegion);
                                TbxRectPaint(rect);
                                painted.push_back(pixels.rows());
                            }
                            ASSERT_EQ(painted[0], painted[1])
                                << "depth " << depth << ", mode " << mode << ", rect " << describe(rect) << ", clip "
                                << describe(clip) << (asRegion ? " as a region" : "");
                        }
}

// Copies between two maps: both unpadded (whole rows make one block), and one of them padded so
// that only the other's runs follow one another; each against both padded (run by run).
TEST(PixelBlocks, CopiesOfWholeRowsCopyWhatRunByRunCopiesCopy) {
    struct Copy {
        TbxRect16 from, to;
    };
    const Copy copies[] = {
        {kBig, kBig},                           // all of it
        {{3, 13, 113, 173}, {-7, 13, 103, 173}},  // whole rows, moved up
        {{-7, 13, 33, 173}, {50, 13, 90, 173}},   // forty whole rows, moved down
        {{-30, 13, 90, 173}, {-7, 13, 113, 173}}, // from rows above the source
        {{0, 15, 100, 173}, {0, 13, 100, 171}},   // part rows, moved left
    };
    const int32_t pads[][2] = {{0, 0}, {16, 0}, {0, 16}};
    uint32_t seed = 900;
    for (const int16_t depth : {1, 32})
        for (const int16_t mode : {kTbxSrcCopy, kTbxSrcXor})
            for (const Copy& copy : copies)
                for (const TbxRect16& clip : kBigClips)
                    for (const bool asRegion : {false, true}) {
                        seed += 2;
                        auto copied = [&](int32_t sourcePad, int32_t destPad) {
                            const PaddedPixels source(depth, kBig, sourcePad, seed);
                            const PaddedPixels dest(depth, kBig, destPad, seed + 1);
                            TbxSetForeColorRGB({0x1234, 0xC000, 0x5678});
                            TbxSetBackColorRGB({0xFFFF, 0x2000, 0x9ABC});
                            setTestClip(clip, asRegion);
                            TbxCopyBitsToPort(source.map(), copy.from, copy.to, mode, 0);
                            return dest.rows();
                        };
                        const std::vector<uint8_t> runByRun = copied(16, 16);
                        for (const auto& pad : pads)
                            ASSERT_EQ(copied(pad[0], pad[1]), runByRun)
                                << "pads " << pad[0] << "/" << pad[1] << ", depth " << depth << ", mode " << mode
                                << ", from " << describe(copy.from) << " to " << describe(copy.to) << ", clip "
                                << describe(clip) << (asRegion ? " as a region" : "");
                    }
}

// Copies within one map of whole rows up and down, and sideways along rows longer than the string
// size, against the same copy from a snapshot: a block that overlaps its source is moved as by
// memmove, never copied forwards over itself.
TEST(PixelBlocks, OverlappingBlocksWithinAMapMoveAsFromASnapshot) {
    struct Move {
        TbxRect16 bounds, from, to;
    };
    constexpr TbxRect16 kWide{0, 0, 3, 17000};  // 68,000 bytes a row
    const Move moves[] = {
        {kBig, {-2, 13, 113, 173}, {-7, 13, 108, 173}},  // up five rows
        {kBig, {-7, 13, 108, 173}, {-2, 13, 113, 173}},  // down five rows
        {kWide, {0, 0, 3, 16990}, {0, 3, 3, 16993}},     // right three pixels
        {kWide, {0, 3, 3, 16993}, {0, 0, 3, 16990}},     // left three pixels
    };
    uint32_t seed = 1300;
    for (const Move& move : moves) {
        ++seed;
        const PaddedPixels snapshot(32, move.bounds, 0, seed);
        const PaddedPixels fromSnapshot(32, move.bounds, 0, seed);
        TbxCopyBitsToPort(snapshot.map(), move.from, move.to, kTbxSrcCopy, 0);
        const PaddedPixels inPlace(32, move.bounds, 0, seed);
        TbxCopyBitsToPort(inPlace.map(), move.from, move.to, kTbxSrcCopy, 0);
        ASSERT_EQ(inPlace.rows(), fromSnapshot.rows()) << "from " << describe(move.from) << " to " << describe(move.to);
    }
}
