// Character bitmaps drawn and made by drawing: into the current port through the graphics state's
// matrix (drawBitmap, MapPoint, Blit), from a picture (NewFromOutline), and the wide line of
// DrawLine.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>
#include <string>

#include "bitmapfonts/bitmap.h"
#include "bitmapfonts/bitmappack.h"
#include "bitmapfonts/selectors.h"
#include "geometry/math/transform.h"
#include "geometry/paths/device.h"
#include "platform/drawing/tbxdraw.h"
#include "platform/drawing/tbxpicture.h"
#include "tests/bitmapfonts/bitmaptesting.h"
#include "tests/platform/drawtesting.h"

namespace {

using bitmaptesting::boundsText;
using bitmaptesting::picture;
using bitmaptesting::px;
using bitmaptesting::rect;

// An L of three rows over (1, 1)-(3, 3): the top row's left pixel, the middle row's left pixel,
// the whole bottom row.
Retained letterL(ClassId id = cls::Bitmap) {
    const FixedRect r = rect(1, 1, 3, 3);
    Retained b(sendClass(sel::Bitmap::NewWithBounds, id, &r));
    for (auto [x, y] : {std::pair{1, 3}, {1, 2}, {1, 1}, {2, 1}, {3, 1}}) setBitmapPixel(b.get(), x, y, true);
    return b;
}

std::string rows(std::initializer_list<const char*> lines) {
    std::string out;
    for (const char* l : lines) out += std::string(l) + "\n";
    return out;
}

// The graphics state's matrix for one test.
class ScopedMatrix {
public:
    explicit ScopedMatrix(const TransformRecord& m) : fSaved(graphicsDevice()) {
        matrix() = m;
        graphicsDevice().gsCurrentMatrix = [](TransformRecord& out) { copyTransformRecord(matrix(), out); };
    }
    ~ScopedMatrix() { graphicsDevice() = fSaved; }
    static TransformRecord& matrix() {
        static TransformRecord m = identityMatrix;
        return m;
    }

private:
    GraphicsDeviceSeam fSaved;
};

// Each case draws into a fresh 1-bit world; the port's rows run downwards, so a bitmap drawn
// without a matrix lands with its top row on its lowest y.
TEST(BitmapDrawing, DrawnIntoTheCurrentPort) {
    struct Case {
        const char* what;
        TbxRect16 world;
        std::function<void()> draw;
        std::string expected;
    };
    Retained l = letterL();
    const FixedRect part = rect(1, 1, 2, 2), twice = rect(0, 0, 3, 3);
    const std::vector<Case> cases = {
        {"at its bounds, ORed over what is there", {0, 0, 5, 6},
         [&] {
             TbxRectPaint({4, 5, 5, 6});
             drawBitmap(l.get(), nullptr, nullptr, nullptr);
         },
         rows({"......", ".#....", ".#....", ".###..", ".....#"})},
        {"a part of it at twice its size, moved by the current matrix", {0, 0, 6, 8},
         [&] {
             TransformRecord move = identityMatrix;
             makeTranslateMatrix(move, px(2), 0);
             ScopedMatrix m(move);
             drawBitmap(l.get(), &part, &twice, nullptr);
         },
         rows({"..##....", "..##....", "..####..", "..####..", "........", "........"})},
        {"MapPoint: at its bounds moved by (2, 1)", {0, 0, 6, 8},
         [&] { send(sel::Bitmap::MapPoint, l.get(), px(2), px(1), static_cast<const void*>(nullptr)); },
         rows({"........", "........", "...#....", "...#....", "...###..", "........"})},
        {"Blit: a part at its own place", {0, 0, 5, 6},
         [&] { send(sel::Bitmap::Blit, l.get(), &part, static_cast<const FixedRect*>(nullptr), static_cast<const void*>(nullptr)); },
         rows({"......", ".#....", ".##...", "......", "......"})},
        {"a transform that scales draws the rendering", {0, 0, 9, 9},
         [&] {
             Retained b = letterL();
             TransformRecord scale = identityMatrix;
             makeScaleMatrix(scale, px(2), px(2));
             send(sel::Atom::Transform, b.get(), &scale);
             drawBitmap(b.get(), nullptr, nullptr, nullptr);
         },
         rows({".........", ".........", "..##.....", "..##.....", "..##.....", "..##.....", "..######.", "..######.",
               "........."})},
    };
    for (const Case& c : cases) {
        ScopedWorld world(1, c.world);
        c.draw();
        EXPECT_EQ(world.picture(), c.expected) << c.what;
    }

    // A packed bitmap draws as its rows do.
    const FixedRect wide = rect(0, 0, 79, 31);
    Retained stripes(sendClass(sel::Bitmap::NewWithBounds, cls::Bitmap, &wide));
    for (int x = 0; x < 80; x += 3) setBitmapPixel(stripes.get(), x, x % 8, true);
    std::string plain;
    {
        ScopedWorld world(1, {0, 0, 32, 80});
        drawBitmap(stripes.get(), nullptr, nullptr, nullptr);
        plain = world.picture();
    }
    packBitmap(stripes.get());
    ASSERT_TRUE(isBitmapPacked(stripes.get()));
    ScopedWorld world(1, {0, 0, 32, 80});
    drawBitmap(stripes.get(), nullptr, nullptr, nullptr);
    EXPECT_EQ(world.picture(), plain);
    EXPECT_NE(plain.find('#'), std::string::npos);
    EXPECT_TRUE(isBitmapPacked(stripes.get()));
}

TEST(BitmapDrawing, InAColourThatIsPutBackAfterwards) {
    Retained l = letterL();
    ScopedWorld world(32, {0, 0, 5, 6});
    TbxPortRecord* port = TbxPortRecordOf(TbxPortGetCurrent());
    const int32_t code = port->foreColor;
    const TbxRGBColor before = port->rgbFore;
    const TbxRGBColor red{0xFFFF, 0, 0};
    drawBitmap(l.get(), nullptr, nullptr, &red);
    EXPECT_EQ(world.picture(), rows({"......", ".+....", ".+....", ".+++..", "......"}));
    EXPECT_EQ(tbxPortPixel(1, 3), 0xFF0000u);
    port = TbxPortRecordOf(TbxPortGetCurrent());
    EXPECT_EQ(port->foreColor, code);
    EXPECT_EQ(std::memcmp(&port->rgbFore, &before, sizeof before), 0);
}

// A picture of a 5 x 3 block at x 3..7 and y 5..7 of a frame 20 wide and 10 high (its rows run
// downwards: rows 2..4 of the frame).
TEST(BitmapDrawing, NewFromOutlineDrawsAPicture) {
    ScopedWorld scratch(1, {0, 0, 10, 20});
    const TbxPicture block = TbxPictureBeginRecording({0, 0, 10, 20});
    ASSERT_NE(block, 0);
    TbxRectPaint({2, 3, 5, 8});
    TbxPictureEndRecording();
    const ObjRef pictureObject{static_cast<int32_t>(block)};

    // Trimmed and moved to the origin, its transform putting it back where it lay.
    Retained b(sendClass(sel::Bitmap::NewFromOutline, cls::Bitmap, pictureObject, static_cast<const FixedRect*>(nullptr)));
    ASSERT_TRUE(b);
    EXPECT_EQ(boundsText(b.get()), "0,0 4,2");
    EXPECT_EQ(picture(b.get()), "#####/#####/#####/");
    TransformRecord t = bitmapTransformOf(b.get());
    EXPECT_EQ(t.fixedAt(0), px(1));
    EXPECT_EQ(t.fixedAt(4), px(3));
    EXPECT_EQ(t.fixedAt(5), px(5));

    // Drawn at a target twice the frame's size, scaled back by a half.
    const FixedRect target = rect(0, 0, 40, 20);
    Retained big(sendClass(sel::Bitmap::NewFromOutline, cls::Bitmap, pictureObject, &target));
    EXPECT_EQ(boundsText(big.get()), "0,0 9,5");
    t = bitmapTransformOf(big.get());
    EXPECT_EQ(t.fixedAt(0), kFixedOne / 2);
    EXPECT_EQ(t.fixedAt(3), kFixedOne / 2);
    EXPECT_EQ(t.fixedAt(4), px(3));
    EXPECT_EQ(t.fixedAt(5), px(5));
    TbxPictureDispose(block);

    // A large image comes packed.
    const TbxPicture solid = TbxPictureBeginRecording({0, 0, 40, 100});
    TbxRectPaint({0, 0, 40, 100});
    TbxPictureEndRecording();
    Retained packed(sendClass(sel::Bitmap::NewFromOutline, cls::Bitmap, ObjRef{static_cast<int32_t>(solid)},
                              static_cast<const FixedRect*>(nullptr)));
    EXPECT_EQ(boundsText(packed.get()), "0,0 99,39");
    EXPECT_TRUE(isBitmapPacked(packed.get()));
    EXPECT_TRUE(bitmapPixel(packed.get(), 50, 20));
    TbxPictureDispose(solid);
}

// Lines from pixel to pixel: the start pixel is painted, the end pixel is not; an even width sits
// one pixel right and thickens up or left of the direction; the bitmap grows to the start and to
// the end plus the width.
TEST(BitmapLine, DrawLineWidths) {
    struct Case {
        int width, x1, y1, x2, y2;
        const char* bounds;
        const char* picture;
    } cases[] = {
        {1, 0, 0, 5, 0, "0,0 6,1", "......./#####../"},
        {1, 0, 0, 0, 5, "0,0 1,6", "../../#./#./#./#./#./"},
        {1, 0, 0, 4, 4, "0,0 5,5", "....../....../...#../..#.../.#..../#...../"},
        {2, 0, 0, 5, 0, "0,0 7,2", "......../.#####../.#####../"},
        {2, 0, 0, 0, 5, "0,0 2,7", ".../.../.../##./##./##./##./##./"},
        {3, 0, 0, 0, 5, "0,0 3,8", "..../..../..../..../##../##../##../##../##../"},
        {3, 2, 2, 6, 2, "2,2 9,5", "......../......../####..../####..../"},
    };
    for (const Case& c : cases) {
        const FixedRect none = rect(0, 0, -1, -1);
        Retained b(sendClass(sel::Bitmap::NewWithBounds, cls::Bitmap, &none));
        send(sel::Bitmap::DrawLine, b.get(), px(c.width), px(c.x1), px(c.y1), px(c.x2), px(c.y2));
        EXPECT_EQ(boundsText(b.get()), c.bounds) << c.width << ": " << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2;
        EXPECT_EQ(picture(b.get()), c.picture) << c.width << ": " << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2;
    }
    // A line of no length paints nothing.
    const FixedRect none = rect(0, 0, -1, -1);
    Retained dot(sendClass(sel::Bitmap::NewWithBounds, cls::Bitmap, &none));
    send(sel::Bitmap::DrawLine, dot.get(), px(1), px(2), px(2), px(2), px(2));
    EXPECT_EQ(picture(dot.get()).find('#'), std::string::npos);
}

}  // namespace
