// Pictures recorded from everything the standard procedures draw play back with the same pixels;
// playback goes through the port's procedures, scales to its destination, and stops with an
// error at data it cannot use without reading past it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/drawing/tbxdraw.h"
#include "platform/base/tbxmemory.h"
#include "platform/drawing/tbxpicture.h"
#include "platform/drawing/tbxregion.h"
#include "platform/drawing/tbxtext.h"
#include "tests/platform/drawtesting.h"

namespace {

constexpr TbxRect16 kFrame{0, 0, 90, 120};

// Shapes, lines, polygons, regions, clipping, colours, bit copies (plain, masked, scaled, from
// both depths) and text (fonts, styles, modes, scaled, longer than one text record holds):
// everything the recorder writes.
void drawEverything(const TbxBitMap& oneBit, const TbxBitMap& deep) {
    TbxRectFill({0, 0, 90, 120}, kTbxLightGrayPattern);
    TbxSetPenSize(2, 1);
    TbxRectFrame({2, 2, 30, 40});
    TbxSetPenPattern(kTbxGrayPattern);
    TbxSetPenTransferMode(kTbxPatXor);
    TbxOvalPaint({5, 30, 40, 70});
    TbxPenReset();
    TbxRoundRectFrame({40, 5, 70, 50}, 10, 14);
    TbxRoundRectFill({44, 9, 66, 46}, 10, 14, kTbxDarkGrayPattern);
    TbxSetBackPattern(kTbxGrayPattern);
    TbxPaintArc({10, 70, 50, 110}, 30, 200);
    TbxEraseArc({50, 70, 88, 118}, -40, 100);
    TbxSetBackPattern(kTbxWhitePattern);
    const TbxPolygon star = TbxPolygonBeginRecording();
    TbxPenMoveTo(60, 45);
    TbxPenLineTo(75, 85);
    TbxPenLineTo(40, 60);
    TbxPenLineTo(82, 60);
    TbxPenLineTo(47, 85);
    TbxPenLineTo(60, 45);
    TbxPolygonEndRecording();
    TbxPolygonPaint(star);
    TbxPolygonFrame(star);
    TbxPolygonDispose(star);
    const TbxRegion region = TbxRegionNew(), hole = TbxRegionNew();
    TbxRegionSetToOval(region, {60, 0, 88, 40});
    TbxRegionSetToRect(hole, {68, 10, 80, 30});
    TbxRegionXor(region, hole, region);
    TbxRegionInvert(region);
    TbxSetClipRegion(region);
    TbxRectFill({0, 0, 90, 120}, kTbxDarkGrayPattern);
    TbxSetClipRect({-32767, -32767, 32767, 32767});
    TbxSetPenSize(3, 2);
    TbxPenMoveTo(0, 89);
    TbxPenLineTo(119, 0);
    TbxPenLineTo(119, 3);
    TbxPenLineTo(-20, 300);
    TbxPenReset();
    TbxCopyBitsToPort(oneBit, oneBit.bounds, {2, 80, 14, 96}, kTbxSrcOr, 0);
    TbxRegionSetToOval(hole, {10, 96, 40, 118});
    TbxCopyBitsToPort(deep, {0, 0, 10, 10}, {10, 96, 40, 118}, kTbxSrcCopy, hole);  // scaled, masked
    TbxCopyBitsToPort(oneBit, {0, 0, 12, 16}, {30, 40, 36, 48}, kTbxNotSrcXor, 0);  // shrunk
    TbxSetTextFont(2);
    TbxSetTextSize(10);
    TbxSetTextStyle(kTbxBold | kTbxUnderline);
    TbxSetTextMode(kTbxSrcXor);
    TbxPenMoveTo(4, 20);
    const uint8_t word[] = "Text";
    TbxDrawText(word, 0, 4);
    TbxSetTextFont(0);
    TbxSetTextSize(9);
    TbxSetTextStyle(kTbxItalic);
    TbxSetTextMode(kTbxSrcCopy);
    TbxPenMoveTo(40, 36);
    TbxDrawTextScaled(4, word, {3, 2}, {2, 1});
    const std::vector<uint8_t> longText(300, 'i');
    TbxSetTextMode(kTbxSrcOr);
    TbxSetTextStyle(kTbxPlain);
    TbxPenMoveTo(-700, 88);
    TbxDrawText(longText.data(), 0, 300);  // its end shows
    TbxRegionDispose(region);
    TbxRegionDispose(hole);
}

}  // namespace

TEST(PicturePlayback, ARecordedSceneReplaysPixelForPixel) {
    ScopedWorld glyphs(1, {0, 0, 12, 16}), colours(32, {0, 0, 10, 10});
    TbxPortSetCurrent(glyphs.port());
    TbxOvalPaint({0, 0, 12, 16});
    TbxRectInvert({3, 3, 9, 13});
    TbxPortSetCurrent(colours.port());
    for (int16_t i = 0; i < 10; ++i) {
        TbxSetForeColorRGB({static_cast<uint16_t>(i * 6000), 0x8000, static_cast<uint16_t>(60000 - i * 6000)});
        TbxRectPaint({i, 0, static_cast<int16_t>(i + 1), 10});
    }
    for (int16_t depth : {1, 32}) {
        ScopedWorld original(depth, kFrame);
        if (depth == 32) TbxSetForeColorRGB({0x1000, 0x5000, 0xA000});
        const TbxPicture picture = TbxPictureBeginRecording(kFrame);
        ASSERT_NE(picture, 0);
        drawEverything(glyphs.pixels(), colours.pixels());
        TbxPictureEndRecording();
        ScopedWorld replay(depth, kFrame);
        EXPECT_EQ(TbxPictureDraw(picture, kFrame), kTbxNoError);
        EXPECT_EQ(replay.picture(), original.picture()) << "depth " << depth;
        // Every pixel, not only dark and white.
        bool same = true;
        for (int16_t v = 0; v < 90 && same; ++v)
            for (int16_t h = 0; h < 120 && same; ++h) {
                TbxPortSetCurrent(original.port());
                const uint32_t a = tbxPortPixel(h, v);
                TbxPortSetCurrent(replay.port());
                same = a == tbxPortPixel(h, v);
                EXPECT_TRUE(same) << "depth " << depth << " at " << h << "," << v;
            }
        // The port's own state is back as it was.
        const TbxPortRecord& r = *TbxPortRecordOf(replay.port());
        EXPECT_EQ(r.pen.mode, kTbxPatCopy);
        EXPECT_EQ(TbxRegionBounds(r.clipRegion).right, 32767);
        TbxPictureDispose(picture);
    }
}

// Playback hands every primitive to the port's procedures, in the destination's coordinates: a
// picture of one bit image drawn into half its frame shows the image's source and scaled
// destination rectangles.
namespace {
TbxRect16 gSeenSource{}, gSeenDest{};
int gRectCalls = 0;
void watchBits(const TbxBitMap&, const TbxRect16& s, const TbxRect16& d, int16_t, TbxRegion) {
    gSeenSource = s;
    gSeenDest = d;
}
void countRect(TbxGrafVerb, const TbxRect16&) { ++gRectCalls; }
}  // namespace

TEST(PicturePlayback, GoesThroughThePortsProceduresScaled) {
    ScopedWorld image(1, {0, 0, 100, 200});
    ScopedWorld recorder(1, {0, 0, 50, 100});
    const TbxPicture picture = TbxPictureBeginRecording({0, 0, 50, 100});
    TbxCopyBitsToPort(image.pixels(), {0, 0, 100, 200}, {0, 0, 50, 100}, kTbxSrcCopy, 0);
    TbxRectPaint({10, 10, 20, 20});
    TbxPictureEndRecording();
    TbxDrawingProcs procs;
    TbxGetStandardDrawingProcs(procs);
    procs.bits = watchBits;
    procs.rect = countRect;
    TbxPortRecordOf(recorder.port())->procs = &procs;
    gRectCalls = 0;
    EXPECT_EQ(TbxPictureDraw(picture, {10, 20, 110, 220}), kTbxNoError);  // twice the frame
    TbxPortRecordOf(recorder.port())->procs = nullptr;
    EXPECT_EQ((std::vector<int>{gSeenSource.top, gSeenSource.left, gSeenSource.bottom, gSeenSource.right}),
              (std::vector<int>{0, 0, 100, 200}));
    EXPECT_EQ((std::vector<int>{gSeenDest.top, gSeenDest.left, gSeenDest.bottom, gSeenDest.right}),
              (std::vector<int>{10, 20, 110, 220}));
    EXPECT_EQ(gRectCalls, 1);
    TbxPictureDispose(picture);
}

// Bad data ends playback with an error and never reads past the picture; what came before the bad
// opcode is drawn.
TEST(PicturePlayback, BadDataEndsPlaybackWithAnError) {
    auto words = [](const std::vector<int>& values) {
        std::vector<uint8_t> out;
        for (int v : values) out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF)), out.push_back(static_cast<uint8_t>(v & 0xFF));
        return out;
    };
    const std::vector<int> head = {0, 0, 0, 8, 8, 0x0011, 0x02FF};
    auto picture = [&](std::initializer_list<int> body) {
        std::vector<int> all = head;
        all.insert(all.end(), body);
        return words(all);
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int16_t result;
        int32_t dark;
    };
    const Case cases[] = {
        {"sound", picture({0x0031, 0, 0, 2, 2, 0x00FF}), kTbxNoError, 4},
        {"no end opcode", picture({0x0031, 0, 0, 2, 2}), kTbxBadData, 4},
        {"cut inside a rectangle", picture({0x0031, 0, 0, 2}), kTbxBadData, 0},
        {"unknown opcode after a paint", picture({0x0031, 0, 0, 2, 2, 0x00C8, 0x0031, 0, 0, 8, 8, 0x00FF}), kTbxBadData, 4},
        {"version 1", words({0, 0, 0, 8, 8, 0x1101, 0xFF00}), kTbxBadData, 0},
        {"empty frame", words({0, 0, 0, 0, 8, 0x0011, 0x02FF, 0x00FF}), kTbxBadData, 0},
        {"region longer than the picture", picture({0x0081, 400, 0, 0, 8, 8, 0x00FF}), kTbxBadData, 0},
        {"region rows out of order", picture({0x0081, 28, 0, 0, 4, 4, 2, 0, 4, 32767, 0, 0, 4, 32767, 32767, 0x00FF}),
         kTbxBadData, 0},
        {"bit map rows shorter than its width", picture({0x0090, 1, 0, 0, 2, 16, 0, 0, 2, 16, 0, 0, 2, 16, 0, 0, 0, 0x00FF}),
         kTbxBadData, 0},
        {"packed row longer than the data", picture({0x0098, 8, 0, 0, 1, 64, 0, 0, 1, 64, 0, 0, 1, 8, 0, 0x0A00, 0x00FF}),
         kTbxBadData, 0},
        {"comment longer than the data", picture({0x00A1, 100, 400, 0x00FF}), kTbxBadData, 0},
    };
    for (const Case& c : cases) {
        ScopedWorld world(1, {0, 0, 8, 8});
        // The bytes sit at the end of their block so that a read past them is a read past the block.
        const TbxPicture p = TbxBlockNew(static_cast<int32_t>(c.bytes.size()));
        std::memcpy(TbxBlockPointer(p), c.bytes.data(), c.bytes.size());
        EXPECT_EQ(TbxPictureDraw(p, {0, 0, 8, 8}), c.result) << c.what;
        EXPECT_EQ(world.darkCount(), c.dark) << c.what;
        TbxBlockDispose(p);
    }
}
