// Canvases over ports with pixels: the mapping, the grey levels and patterns, the shape
// primitives' pens, the off-screen kinds, and picture measuring.
#include <gtest/gtest.h>

#include <cstring>

#include "graphics/canvas/canvas.h"
#include "graphics/canvas/offscreen.h"
#include "graphics/canvas/picturemeasure.h"
#include "graphics/paths/devicepath.h"
#include "graphics/selectors.h"
#include "platform/drawing/tbxpicture.h"
#include "postscript/device/graphicsstate.h"
#include "runtime/core/failure.h"
#include "tests/graphics/graphicstesting.h"

using namespace graphicstest;

namespace {

// Checks canvas arithmetic and drawing against results worked out by hand. The CanvasPixels tests
// start from a new one-bit canvas, draw through the graphics state or the canvas's own methods,
// and read single pixels back with ink. Since ink takes port coordinates, whose rows count
// downwards, user height y lies at row 30 - y. The arithmetic and picture tests need no fixture,
// and expected failures are caught by withFailureFrame, which hands their code to the test.
TEST(CanvasMath, GreyLevelsAndShortRectangles) {
    const struct {
        uint16_t rgb[3];
        int32_t level;
    } greys[] = {{{0xFFFF, 0xFFFF, 0xFFFF}, 64}, {{0, 0, 0}, 0}, {{0x8000, 0x8000, 0x8000}, 32}, {{0xFFFF, 0, 0}, 19}};
    // Pure red must give 19 of 64, about 0.3 of full scale. An equal average of the three channels
    // would give 21, so this entry is the one that pins the weighting.
    for (const auto& g : greys) EXPECT_EQ(computeGrayLevel(g.rgb), g.level);
    // The patterns run from black to white.
    EXPECT_EQ(std::memcmp(grayPattern(0).rows, kTbxBlackPattern.rows, 8), 0);
    EXPECT_EQ(std::memcmp(grayPattern(64).rows, kTbxWhitePattern.rows, 8), 0);

    TbxRect16 r;
    // The x values arrive reversed: 10.5 rounds to 11 and 3.4 to 3, then they swap into right and
    // left. In y, -2.5 becomes -3 and 7.6 becomes 8.
    fixedToShortRect(FixedRect{U(10.5), U(-2.5), U(3.4), U(7.6)}, r);  // halves away from zero, ends ordered
    EXPECT_EQ(r.left, 3);
    EXPECT_EQ(r.right, 11);
    EXPECT_EQ(r.top, -3);
    EXPECT_EQ(r.bottom, 8);
    FixedRect f;
    // TbxRect16 lists top, left, bottom, right. Flipping in a height of 100 turns bottom 30 into
    // ymin 70 and top 10 into ymax 90, and the flip back must restore both.
    shortRectToFlippedFixedRect(U(100), TbxRect16{10, 20, 30, 40}, f);
    EXPECT_EQ(f.ymin, U(70));
    EXPECT_EQ(f.ymax, U(90));
    fixedToShortRectFlipped(U(100), f, r);
    EXPECT_EQ(r.top, 10);
    EXPECT_EQ(r.bottom, 30);
}

TEST(CanvasMath, EnsureRegionRoomRefusesMissingAndLargeRegions) {
    Region a, b;
    int16_t code = 0;
    withFailureFrame([&] { ensureRegionRoom(a.handle, 0); }, [&](const Failure& f) { code = f.code; });
    EXPECT_EQ(code, kErrOutOfMemory);
    // Cleared again because the handler writes code only on a failure; a 0 left after the second
    // call then means that two valid regions raised none.
    code = 0;
    withFailureFrame([&] { ensureRegionRoom(a.handle, b.handle); }, [&](const Failure& f) { code = f.code; });
    EXPECT_EQ(code, 0);
}

// A one-bit pixel-map canvas of 40 x 30 pixels: drawing through the device reaches its
// pixels, mapped y up.
class CanvasPixels : public ::testing::Test {
protected:
    void SetUp() override {
        gsInitStack(8);
        const FixedRect area{0, 0, U(40), U(30)};
        canvas = Retained(sendClass(sel::OffscreenCanvas::CreateFor, cls::OffscreenCanvas, 0, 0, kFixedOne, kFixedOne,
                                    &area, 1, 1));
        // A fatal assertion in SetUp keeps the test body from running, so no test draws on a null
        // canvas.
        ASSERT_NE(canvas.get(), kNullObject);
    }
    // TearDown runs before the fixture's members are destroyed, so the stack is initialised again
    // while the canvas is still held.
    void TearDown() override { gsInitStack(8); }
    // Reads one pixel at port column h and row v. The canvas's port is made current only for the
    // read and the earlier one put back, so a check between two drawing calls doesn't change where
    // the next one goes.
    bool ink(int h, int v) {
        const TbxPort saved = TbxPortGetCurrent();
        TbxPortSetCurrent(canvasPort(canvas.get()));
        send(sel::MCanvas::LockPixels, canvas.get());
        const bool on = tbxPortPixel(static_cast<int16_t>(h), static_cast<int16_t>(v)) != 0;
        send(sel::MCanvas::UnlockPixels, canvas.get());
        TbxPortSetCurrent(saved);
        return on;
    }
    Retained canvas;
};

TEST_F(CanvasPixels, OffscreenKindsAndTheirPixels) {
    // CreateFor with the world avoided on a one-bit depth: a pixel-map canvas of one bit.
    EXPECT_TRUE(isKindOf(canvas.get(), cls::OffscreenCanvas));
    EXPECT_TRUE(send(sel::MCanvas::GetFlags, canvas.get()) & kCanvasOffscreen);
    const TbxRect16 port = canvasPortRect(canvas.get());
    EXPECT_EQ(port.right, 40);
    EXPECT_EQ(port.bottom, 30);

    // 30 rows by 40 columns, starting at global column 37 so that the left edge isn't on a
    // 32-pixel boundary.
    const TbxRect16 global{0, 37, 30, 77};
    Retained bitmap(sendClass(sel::OffscreenCanvas::CreateWithRect, cls::BitmapCanvas, 1, &global));
    int32_t rowBytes = 0;
    int16_t depth = 0;
    // A deliberately non-null start value: finding nullptr afterwards proves that GetPixelInfo
    // wrote the pointer even though it returned false.
    uint8_t* base = reinterpret_cast<uint8_t*>(1);
    TbxPoint16 topLeft{0, 0};
    EXPECT_FALSE(send(sel::MCanvas::GetPixelInfo, bitmap.get(), &rowBytes, &depth, &base, &topLeft));  // never locked
    EXPECT_EQ(base, nullptr);
    send(sel::MCanvas::LockPixels, bitmap.get());
    send(sel::MCanvas::UnlockPixels, bitmap.get());
    EXPECT_TRUE(send(sel::MCanvas::GetPixelInfo, bitmap.get(), &rowBytes, &depth, &base, &topLeft));
    EXPECT_NE(base, nullptr);  // kept after the unlock
    // The rows begin 5 pixels left of the rectangle, which keeps the bitmap's words in step with
    // global columns that are multiples of 32.
    EXPECT_EQ(topLeft.h, -5);  // 37 mod 32
    // 76 / 32 gives 2 whole words of 4 bytes.
    EXPECT_EQ(rowBytes, 8);    // (40 + 5 + 31) / 32 words
    EXPECT_EQ(depth, 1);
    // The offset stays within 0 to 31 for negative columns too; the plain C++ remainder of -3
    // would be -3.
    EXPECT_EQ(bitmapAlignmentOffset(-3), 29);

    Retained world(sendClass(sel::OffscreenCanvas::CreateWithRect, cls::GWorldCanvas, 32, &global));
    EXPECT_EQ(send(sel::MCanvas::GetDrawQuality, world.get()), 2);
    const PixMapRecord sixteen = makePixMapRecord(16, global);
    // Three components of 5 bits use 15 of the 16 bits.
    EXPECT_EQ(sixteen.componentSize, 5);
    EXPECT_EQ(sixteen.componentCount, 3);
    EXPECT_EQ(makePixMapRecord(24, global).componentSize, 8);
    EXPECT_EQ(makePixMapRecord(8, global).pixelType, 0);
    int16_t code = 0;
    withFailureFrame([&] { sendClass(sel::OffscreenCanvas::CreateWithRect, cls::PixmapCanvas, 8, &global); },
                     [&](const Failure& f) { code = f.code; });
    EXPECT_NE(code, 0);  // the layer keeps no 8-bit pixels
}

TEST_F(CanvasPixels, ShapesAndFillsReachThePixelsYUp) {
    gsSetCanvas(canvas.get());
    gsFillRect(FixedRect{U(2), U(2), U(6), U(4)});  // user y up: rows 26 and 27 of the port
    // Height 2 to 4 covers rows 26 and 27, and x 2 to 6 covers columns 2 to 5. The two false
    // checks below sit just past the right and top edges.
    EXPECT_TRUE(ink(2, 27));
    EXPECT_TRUE(ink(5, 26));
    EXPECT_FALSE(ink(6, 26));
    EXPECT_FALSE(ink(2, 25));
    // A zero-height frame still draws a row.
    gsStrokeRect(FixedRect{U(10), U(10), U(20), U(10)});
    EXPECT_TRUE(ink(15, 20));
    // A ring filled by the even-odd rule keeps its hole.
    gsMoveTo(U(22), U(2));
    gsLineTo(U(38), U(2));
    gsLineTo(U(38), U(18));
    gsLineTo(U(22), U(18));
    gsClosePath();
    gsMoveTo(U(26), U(6));
    gsLineTo(U(34), U(6));
    gsLineTo(U(34), U(14));
    gsLineTo(U(26), U(14));
    gsClosePath();
    // Both squares run in the same direction, so the winding number inside the inner one is 2 and
    // a non-zero fill would paint it. Only the even-odd rule leaves the hole that the last check
    // looks for.
    gsEOFill();
    EXPECT_TRUE(ink(23, 27));
    EXPECT_FALSE(ink(30, 20));
}

TEST_F(CanvasPixels, MappingFallsBackToFloatsAndInvertsThroughFromPortPoint) {
    const FixedRect frame{0, 0, U(40), U(30)};
    // At scale 2 an origin of 30000 needs an offset of 60000, beyond the 32767 that a 16.16 value
    // can hold, so the translation has to be kept as floats.
    send(sel::MCanvas::SetMapping, canvas.get(), U(30000), U(-30000), U(2), U(2), &frame, &frame);
    EXPECT_TRUE(send(sel::MCanvas::GetFlags, canvas.get()) & kCanvasFloatTranslation);
    TransformRecord m;
    send(sel::MCanvas::GetTransform, canvas.get(), &m);
    EXPECT_TRUE(m.isFloatForm());
    TbxPoint16 p;
    // x gives (30005 - 30000) * 2 = 10. y gives (-29995 + 30000) * 2 = 10 upwards, which is row 30
    // - 10 = 20.
    canvasToPortPoint(canvas.get(), nullptr, U(30005), U(-29995), p);
    EXPECT_EQ(p.h, 10);
    EXPECT_EQ(p.v, 20);
    FixedPoint back;
    send(sel::MCanvas::FromPortPoint, canvas.get(), U(10), U(20), &back);
    EXPECT_EQ(back.x, U(30005));
    EXPECT_EQ(back.y, U(-29995));
    // SetMapping drops the clip object; the next one follows the new clip rectangle.
    const FixedRect clip{U(1), U(1), U(5), U(5)};
    send(sel::MCanvas::SetMapping, canvas.get(), 0, 0, kFixedOne, kFixedOne, &frame, &clip);
    const TbxRect16 box = TbxRegionBounds(clipRegionOf(send(sel::MCanvas::GetClipObject, canvas.get())));
    // The clip spans y 1 to 5, hence rows 30 - 5 = 25 to 30 - 1 = 29.
    EXPECT_EQ(box.top, 25);
    EXPECT_EQ(box.bottom, 29);
}

TEST_F(CanvasPixels, StrokesThinWideAndDashed) {
    gsSetCanvas(canvas.get());
    gsSetLineWidth(U(1));
    gsMoveTo(U(2), U(5));
    gsLineTo(U(30), U(5));
    gsStroke();
    EXPECT_TRUE(ink(10, 25));
    EXPECT_FALSE(ink(10, 23));
    // The line at y 20 lies at port height 10, so a width of 6 covers rows 7 to 12. The round cap
    // reaches 3 pixels before x 5, which puts column 3 in ink, while row 5 stays clear.
    gsSetLineWidth(U(6));
    gsSetLineCap(1);
    gsMoveTo(U(5), U(20));
    gsLineTo(U(30), U(20));
    gsStroke();
    EXPECT_TRUE(ink(15, 12));   // body, 2 pixels off the line
    EXPECT_TRUE(ink(3, 10));    // the round cap before the start
    EXPECT_FALSE(ink(15, 5));
    const Fixed lengths[] = {U(4), U(4)};
    Retained dash(sendClass(sel::MDash::NewWithLengths, cls::MDash, U(2), 2, lengths));
    gsSetDash(dash.get());
    gsSetLineWidth(U(2));
    // Back to flat ends, since round caps would carry each dash a pixel into the gaps.
    gsSetLineCap(0);
    gsMoveTo(U(0), U(28));
    gsLineTo(U(40), U(28));
    gsStroke();
    // Offset 2: on from 0 to 2, off to 6, on to 10.
    EXPECT_TRUE(ink(1, 2));
    EXPECT_FALSE(ink(4, 2));
    EXPECT_TRUE(ink(8, 2));
}

TEST(PictureMeasure, MeasuresTheLastImageInsideTheFrame) {
    TbxWorld world;
    // 100 rows by 200 columns, the size that the measuring has to find again.
    ASSERT_EQ(TbxOffscreenWorldCreate(world, 1, TbxRect16{0, 0, 100, 200}), 0);
    const TbxPort saved = TbxPortGetCurrent();
    TbxPortSetCurrent(TbxOffscreenWorldPort(world));
    const TbxBitMap source = TbxOffscreenWorldPixelMap(world);
    // An image of 200 x 100 drawn into a 100 x 50 frame, then lines only.
    TbxPicture image = TbxPictureBeginRecording(TbxRect16{0, 0, 50, 100});
    TbxPenMoveTo(0, 0);
    TbxPenLineTo(20, 20);
    TbxCopyBitsToPort(source, TbxRect16{0, 0, 100, 200}, TbxRect16{0, 0, 50, 100}, kTbxSrcCopy, 0);
    TbxPictureEndRecording();
    TbxPicture lines = TbxPictureBeginRecording(TbxRect16{0, 0, 50, 100});
    TbxPenMoveTo(0, 0);
    TbxPenLineTo(20, 20);
    TbxPictureEndRecording();
    TbxRect16 out;
    // The answer is the copied image's source size, 200 x 100, not the 100 x 50 it was drawn at;
    // the line recorded before it doesn't count.
    measurePictureContents(image, false, out);
    EXPECT_EQ(out.right, 200);
    EXPECT_EQ(out.bottom, 100);
    // With the flag set, the frame's width of 100 comes back although the picture holds a larger
    // image.
    measurePictureContents(image, true, out);  // not played
    EXPECT_EQ(out.right, 100);
    // With no image in the picture, the frame is the fallback.
    measurePictureContents(lines, false, out);
    EXPECT_EQ(out.right, 100);
    EXPECT_EQ(out.bottom, 50);
    FixedRect bounds;
    measurePictureBounds(image, false, bounds);
    EXPECT_EQ(bounds.xmax, U(200));
    // An empty frame is an empty or damaged picture, not a memory shortage.
    TbxPictureSetFrame(lines, TbxRect16{0, 0, 0, 0});
    int16_t code = 0;
    withFailureFrame([&] { measurePictureContents(lines, false, out); }, [&](const Failure& f) { code = f.code; });
    EXPECT_EQ(code, kErrPictureEmpty);
    // The earlier port must be current again before the world is disposed, or the current port
    // would belong to a world that is gone.
    TbxPortSetCurrent(saved);
    TbxPictureDispose(image);
    TbxPictureDispose(lines);
    TbxOffscreenWorldDispose(world);
}

}  // namespace
