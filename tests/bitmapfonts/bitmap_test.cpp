// Character bitmaps: storage, growing while painting, runs, lines, trimming, copying bits,
// packing on the object, the rendering through a transform, WqBitmap's values and Icon.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bitmapfonts/bitmap.h"
#include "bitmapfonts/bitmappack.h"
#include "bitmapfonts/selectors.h"
#include "geometry/math/fixedrect.h"
#include "geometry/math/transform.h"
#include "runtime/containers/array.h"
#include "runtime/core/failure.h"
#include "runtime/core/memory.h"
#include "tests/bitmapfonts/bitmaptesting.h"

namespace {

using bitmaptesting::boundsText;
using bitmaptesting::picture;
using bitmaptesting::px;
using bitmaptesting::rect;

Retained newBitmap(const FixedRect& r, ClassId id = cls::Bitmap) {
    return Retained(sendClass(sel::Bitmap::NewWithBounds, id, &r));
}

// A bitmap drawn from a picture whose top row is at y = top and left column at x = left.
Retained fromPicture(std::initializer_list<const char*> rows, int left = 0, int bottom = 0) {
    const int h = static_cast<int>(rows.size()), w = static_cast<int>(std::strlen(*rows.begin()));
    Retained b = newBitmap(rect(left, bottom, left + w - 1, bottom + h - 1));
    int y = bottom + h - 1;
    for (const char* row : rows) {
        for (int x = 0; x < w; ++x)
            if (row[x] == '#') setBitmapPixel(b.get(), left + x, y, true);
        --y;
    }
    return b;
}

TEST(Bitmap, RowBytesAndStorage) {
    struct Case {
        FixedRect r;
        uint16_t rowBytes;
        int32_t elements;
    } cases[] = {
        {rect(0, 0, 0, 0), 2, 1},      // one pixel: its top bit of the first byte
        {rect(0, 0, 15, 0), 2, 1},     // 16 pixels
        {rect(0, 0, 16, 0), 4, 1},     // 17 pixels
        {rect(-3, 0, 28, 2), 4, 3},    // 32 pixels, three rows: 12 bytes
        {rect(0, 0, 40, 4), 6, 8},     // 30 bytes in 8 words
        {emptyFixedRect, 0, 0},
        {rect(5, 5, 4, 5), 0, 0},      // xmax below xmin: empty
    };
    for (const Case& c : cases) {
        Retained b = newBitmap(c.r);
        EXPECT_EQ(bitmapRowBytes(b.get()), c.rowBytes) << boundsText(b.get());
        EXPECT_EQ(arrayCount(b.get()), c.elements) << boundsText(b.get());
    }
    Retained one = newBitmap(rect(0, 0, 0, 0));
    setBitmapPixel(one.get(), 0, 0, true);
    ObjectLock lock(one.get());
    EXPECT_EQ(elementBase(lock.data())[0], 0x80);
}

TEST(Bitmap, PaintingGrowsKeepingEveryPixel) {
    Retained b = newBitmap(emptyFixedRect);
    const FixedPoint first{px(5), px(7)}, second{px(-2), px(9)};
    send(sel::Bitmap::PixelAt, b.get(), &first, 0);
    EXPECT_EQ(boundsText(b.get()), "5,7 5,7");
    send(sel::Bitmap::PixelAt, b.get(), &second, 1);
    EXPECT_EQ(boundsText(b.get()), "-2,7 5,9");
    EXPECT_EQ(picture(b.get()), "#......./......../.......#/");
    // Modes: 2 inverts, 3 clears, any other paints nothing but still grows.
    const FixedPoint far{px(8), px(9)};
    send(sel::Bitmap::PixelAt, b.get(), &far, 7);
    EXPECT_EQ(boundsText(b.get()), "-2,7 8,9");
    EXPECT_EQ(picture(b.get()), "#........../.........../.......#.../");
    send(sel::Bitmap::PixelAt, b.get(), &first, 2);
    send(sel::Bitmap::PixelAt, b.get(), &second, 3);
    EXPECT_TRUE(send(sel::Bitmap::IsBlank, b.get()));
    send(sel::Bitmap::PixelAt, b.get(), &first, 2);
    EXPECT_TRUE(bitmapPixel(b.get(), 5, 7));
}

TEST(Bitmap, RunsRectanglesAndLines) {
    struct Case {
        const char* name;
        void (*paint)(ObjRef);
        const char* bounds;
        const char* picture;
    } cases[] = {
        {"row run to the right", [](ObjRef b) { FixedPoint p{px(1), px(0)}; send(sel::Bitmap::ShiftHorizontal, b, &p, px(3), 0); },
         "1,0 3,0", "###/"},
        {"row run to the left includes its start", [](ObjRef b) { FixedPoint p{px(1), px(0)}; send(sel::Bitmap::ShiftHorizontal, b, &p, px(-3), 0); },
         "-1,0 1,0", "###/"},
        {"column run downwards", [](ObjRef b) { FixedPoint p{px(0), px(0)}; send(sel::Bitmap::ShiftVertical, b, &p, px(-2), 0); },
         "0,-1 0,0", "#/#/"},
        {"zero length does nothing", [](ObjRef b) { FixedPoint p{px(4), px(4)}; send(sel::Bitmap::ShiftVertical, b, &p, 0, 0); },
         "empty", ""},
        {"rectangle", [](ObjRef b) { FixedRect r = rect(0, 0, 2, 1); send(sel::Bitmap::TestRectangle, b, &r, 1); },
         "0,0 2,1", "###/###/"},
        {"empty rectangle does nothing", [](ObjRef b) { send(sel::Bitmap::TestRectangle, b, &emptyFixedRect, 1); },
         "empty", ""},
        {"45-degree line walked along y", [](ObjRef b) { FixedPoint p{px(0), px(0)}, q{px(3), px(3)}; send(sel::Bitmap::FillArea, b, &q, &p, 0); },
         "0,0 3,3", "...#/..#./.#../#.../"},
        {"dx 3, dy 0.5: a row run of four", [](ObjRef b) { FixedPoint p{px(0), px(0)}, q{px(3), kFixedHalf - kFixedEpsilon}; send(sel::Bitmap::FillArea, b, &p, &q, 0); },
         "0,0 3,0", "####/"},
        {"steep line", [](ObjRef b) { FixedPoint p{px(0), px(0)}, q{px(1), px(4)}; send(sel::Bitmap::FillArea, b, &p, &q, 0); },
         "0,0 1,4", ".#/.#/.#/#./#./"},
        {"falling shallow line", [](ObjRef b) { FixedPoint p{px(0), px(2)}, q{px(4), px(0)}; send(sel::Bitmap::FillArea, b, &p, &q, 0); },
         "0,0 4,2", "#..../.##../...##/"},
        {"short line: the pixel at p1", [](ObjRef b) { FixedPoint p{px(2), px(2)}, q{px(2) + kFixedHalf, px(2)}; send(sel::Bitmap::FillArea, b, &p, &q, 0); },
         "2,2 3,2", "#./"},
    };
    for (const Case& c : cases) {
        Retained b = newBitmap(emptyFixedRect);
        c.paint(b.get());
        EXPECT_EQ(boundsText(b.get()), c.bounds) << c.name;
        EXPECT_EQ(picture(b.get()), c.picture) << c.name;
    }
}

TEST(Bitmap, TrimResizeAndClear) {
    Retained none = newBitmap(rect(0, 0, 20, 20));
    send(sel::Bitmap::TrimToContents, none.get());
    EXPECT_EQ(boundsText(none.get()), "empty");
    EXPECT_EQ(arrayCount(none.get()), 0);

    Retained one = newBitmap(rect(-5, -5, 40, 20));
    setBitmapPixel(one.get(), 33, -2, true);
    send(sel::Bitmap::TrimToContents, one.get());
    EXPECT_EQ(boundsText(one.get()), "33,-2 33,-2");
    EXPECT_TRUE(bitmapPixel(one.get(), 33, -2));
    // The leftmost and rightmost pixels in rows of their own, neither at the top or bottom.
    Retained spread = newBitmap(rect(-5, -5, 40, 20));
    for (const auto& [x, y] : {std::pair{7, 19}, {-3, 4}, {38, 0}, {12, -5}}) setBitmapPixel(spread.get(), x, y, true);
    send(sel::Bitmap::TrimToContents, spread.get());
    EXPECT_EQ(boundsText(spread.get()), "-3,-5 38,19");

    Retained b = fromPicture({"#..", ".#.", "..#"});
    const FixedRect bigger = rect(-1, -1, 20, 2);
    send(sel::Bitmap::ResizeTo, b.get(), &bigger);
    EXPECT_EQ(bitmapRowBytes(b.get()), 4);
    EXPECT_TRUE(bitmapPixel(b.get(), 0, 2) && bitmapPixel(b.get(), 1, 1) && bitmapPixel(b.get(), 2, 0));
    const FixedRect part = rect(1, 0, 2, 1);
    send(sel::Bitmap::ResizeTo, b.get(), &part);
    EXPECT_EQ(picture(b.get()), "#./.#/");
    send(sel::Bitmap::Clear, b.get());
    EXPECT_EQ(picture(b.get()), ".#/#./");
}

TEST(Bitmap, ResizeKeepsEveryPixelAtEveryBitOffset) {
    // Noise over 45 x 7 pixels at (-13, 4): rows of several bytes that start inside a byte.
    const FixedRect start = rect(-13, 4, 31, 10);
    Retained original = newBitmap(start);
    uint32_t noise = 12345;
    for (int y = 4; y <= 10; ++y) {
        for (int x = -13; x <= 31; ++x) {
            noise = noise * 1103515245u + 12345u;
            if ((noise >> 16) % 3 == 0) setBitmapPixel(original.get(), x, y, true);
        }
    }
    auto keeps = [&](const FixedRect& r) {
        Retained b(send(sel::Object::Copy, original.get()));
        send(sel::Bitmap::ResizeTo, b.get(), &r);
        for (int y = fixedFloorToInt(r.ymin); y <= fixedFloorToInt(r.ymax); ++y)
            for (int x = fixedFloorToInt(r.xmin); x <= fixedFloorToInt(r.xmax); ++x)
                if (bitmapPixel(b.get(), x, y) != bitmapPixel(original.get(), x, y)) return false;
        return true;
    };
    // The left edge moved by every amount up to a byte and more either way (every shift of the
    // rows' bits), the right edge cut or grown, rows cut and added.
    for (int dx0 = -10; dx0 <= 10; ++dx0)
        for (int dx1 : {-17, -8, -1, 0, 3, 9, 40})
            for (auto [dy0, dy1] : {std::pair{0, 0}, {-2, 1}, {2, -3}})
                EXPECT_TRUE(keeps(rect(-13 + dx0, 4 + dy0, 31 + dx1, 10 + dy1)))
                    << dx0 << " " << dx1 << " " << dy0 << " " << dy1;
    // One pixel, one column, and bounds that share nothing with the old ones.
    for (const FixedRect& r : {rect(0, 6, 0, 6), rect(30, 2, 30, 12), rect(40, 4, 60, 10), rect(-13, 20, 31, 22)})
        EXPECT_TRUE(keeps(r)) << fixedFloorToInt(r.xmin) << "," << fixedFloorToInt(r.ymin);
}

TEST(Bitmap, CopyBitsFromWithItsModes) {
    const FixedRect sourceRect = rect(0, 0, 2, 0), destRect = rect(1, 0, 3, 0);
    struct Case {
        int32_t mode;
        const char* picture;
    } cases[] = {{0, "##.#/"}, {1, "####/"}, {2, "###./"}};
    for (const Case& c : cases) {
        Retained source = fromPicture({"#.#"});
        Retained dest = fromPicture({"#.##"});
        send(sel::Bitmap::CopyBitsFrom, source.get(), dest.get(), &sourceRect, &destRect, c.mode);
        EXPECT_EQ(picture(dest.get()), c.picture) << c.mode;
    }
    // Onto itself, shifted one to the right over its own pixels: read from the untouched copy.
    Retained self = fromPicture({"##.#."});
    const FixedRect from = rect(0, 0, 3, 0), to = rect(1, 0, 4, 0);
    send(sel::Bitmap::CopyBitsFrom, self.get(), self.get(), &from, &to, 0);
    EXPECT_EQ(picture(self.get()), "###.#/");
    // The destination grows to take in the rectangle.
    Retained small = fromPicture({"#"});
    Retained target = newBitmap(emptyFixedRect);
    const FixedRect dot = rect(0, 0, 0, 0), away = rect(5, 6, 5, 6);
    send(sel::Bitmap::CopyBitsFrom, small.get(), target.get(), &dot, &away, 1);
    EXPECT_EQ(boundsText(target.get()), "5,6 5,6");
    EXPECT_TRUE(bitmapPixel(target.get(), 5, 6));
}

// A bitmap of rowBytes 6 and 60 rows: 360 bytes, three short strokes.
Retained packableGlyph() {
    Retained b = newBitmap(rect(0, 0, 40, 59));
    for (int y = 5; y < 50; ++y) setBitmapPixel(b.get(), 10, y, true);
    for (int x = 10; x < 30; ++x) setBitmapPixel(b.get(), x, 5, true);
    setBitmapPixel(b.get(), 40, 59, true);
    return b;
}

TEST(Bitmap, PackingOnTheObject) {
    Retained b = packableGlyph();
    const std::string before = picture(b.get());
    packBitmap(b.get());
    ASSERT_TRUE(isBitmapPacked(b.get()));
    EXPECT_LT(arrayCount(b.get()) * 4, 360);
    // Reading in place answers what the rows hold.
    for (int y = 0; y <= 59; y += 1)
        for (int x = 0; x <= 40; x += 3) {
            const FixedPoint at{px(x), px(y)};
            EXPECT_EQ(send(sel::Bitmap::ResampleFrom, b.get(), &at, false, true), before[size_t((59 - y) * 42 + x)] == '#')
                << x << "," << y;
        }
    EXPECT_EQ(picture(b.get()), before);
    // Painting expands first.
    const FixedPoint p{px(0), px(0)};
    send(sel::Bitmap::PixelAt, b.get(), &p, 1);
    EXPECT_FALSE(isBitmapPacked(b.get()));
    EXPECT_TRUE(bitmapPixel(b.get(), 0, 0));
    EXPECT_TRUE(bitmapPixel(b.get(), 10, 20));

    // Never packed: rowBytes 4, or 255 bytes of rows and less, or a packed form not shorter.
    Retained narrow = newBitmap(rect(0, 0, 20, 200));
    packBitmap(narrow.get());
    EXPECT_FALSE(isBitmapPacked(narrow.get()));
    Retained small = newBitmap(rect(0, 0, 40, 41));  // 6 x 42 = 252 bytes
    packBitmap(small.get());
    EXPECT_FALSE(isBitmapPacked(small.get()));
    Retained noisy = newBitmap(rect(0, 0, 40, 59));
    for (int y = 0; y <= 59; ++y)
        for (int x = y % 2; x <= 40; x += 2) setBitmapPixel(noisy.get(), x, y, true);
    packBitmap(noisy.get());
    EXPECT_FALSE(isBitmapPacked(noisy.get()));
    EXPECT_EQ(arrayCount(noisy.get()), 90);
}

TEST(Bitmap, DamagedPackedPixelsAreRefused) {
    Retained b = packableGlyph();
    packBitmap(b.get());
    ASSERT_TRUE(isBitmapPacked(b.get()));
    {
        // A run ending past the row: the entry of the first row becomes 1, (0, 200).
        ObjectLock lock(b.get());
        uint8_t* data = elementBase(lock.data());
        data[4] = 1;
        data[5] = 0;
        data[6] = 200;
    }
    // Read in place, the damaged row answers 0 (its run would cover this pixel); the rows after
    // it are whole.
    const FixedPoint inDamagedRow{px(0), px(59)}, inStroke{px(10), px(20)};
    EXPECT_EQ(send(sel::Bitmap::ResampleFrom, b.get(), &inDamagedRow, false, true), 0);
    EXPECT_EQ(send(sel::Bitmap::ResampleFrom, b.get(), &inStroke, false, true), 1);
    Retained copy(send(sel::Object::Copy, b.get()));
    EXPECT_TRUE(unpackBitmap(b.get(), false));
    EXPECT_FALSE(isBitmapPacked(b.get()));
    EXPECT_TRUE(send(sel::Bitmap::IsBlank, b.get()));
    EXPECT_EQ(arrayCount(b.get()), 90);
    Failure failure{};
    EXPECT_FALSE(tryWithFailureFrame([&] { unpackBitmap(copy.get(), true); }, &failure));
    EXPECT_EQ(failure.code, kErrDamagedBitmap);
    // A length word beyond the storage.
    Retained c = packableGlyph();
    packBitmap(c.get());
    {
        ObjectLock lock(c.get());
        elementBase(lock.data())[1] = 0x7F;
    }
    EXPECT_TRUE(unpackBitmap(c.get(), false));
    EXPECT_TRUE(send(sel::Bitmap::IsBlank, c.get()));
}

TEST(Bitmap, RenderingThroughATransform) {
    // Twice the size: every source pixel becomes a 2 x 2 block, no holes, nothing more.
    Retained b = fromPicture({"##.", "#.#"}, 1, 1);
    TransformRecord twice{};
    makeScaleMatrix(twice, 2 * kFixedOne, 2 * kFixedOne);
    Retained r(renderBitmapThroughTransform(b.get(), twice));
    EXPECT_EQ(boundsText(r.get()), "2,2 7,5");
    EXPECT_EQ(picture(r.get()), "####../####../##..##/##..##/");
    // A quarter turn (x, y) -> (-y, x): the top row becomes the left column.
    TransformRecord turn{};
    makeRotateMatrix(turn, 90 * kFixedOne);
    Retained t(renderBitmapThroughTransform(b.get(), turn));
    EXPECT_EQ(picture(t.get()), ".#/#./##/") << boundsText(t.get());
    // Through Atom::Transform: the rendering stands for the pixels and the bounds.
    send(sel::Atom::Transform, b.get(), &twice);
    ASSERT_NE(bitmapRendering(b.get()), kNullObject);
    FixedRect shown;
    send(sel::Bitmap::GetBounds, b.get(), &shown, true, true);
    EXPECT_EQ(shown.xmin, px(2));
    EXPECT_EQ(shown.ymax, px(5));
    const FixedPoint inside{px(6) + kFixedHalf, px(2) + kFixedHalf};
    EXPECT_EQ(send(sel::Bitmap::ResampleFrom, b.get(), &inside, false, false), 1);
}

TEST(Bitmap, RenderingThroughANearlyFlatTransformIsRefused) {
    // Columns and rows both mapped nearly straight up, 300 times longer: the warp would walk 376
    // million steps into 15 million pixels. Refused before any is taken; through Atom::Transform
    // the bitmap keeps its transform and has no rendering.
    Retained b = newBitmap(rect(0, 0, 63, 63));
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) setBitmapPixel(b.get(), x, y, true);
    TransformRecord flat{};
    flat.setFixed(0, 3 * kFixedOne);
    flat.setFixed(1, 300 * kFixedOne);
    flat.setFixed(2, fixedFromRaw(3 * 65536 + 1966));  // 3.03
    flat.setFixed(3, 300 * kFixedOne);
    flat.setFixed(4, 0);
    flat.setFixed(5, 0);
    updateMatrixFlags(flat, true);
    Failure failure{};
    const int32_t blocks = liveBlockCount();
    EXPECT_FALSE(tryWithFailureFrame([&] { Retained r(renderBitmapThroughTransform(b.get(), flat)); }, &failure));
    EXPECT_EQ(failure.code, kErrFlatBitmapTransform);
    EXPECT_EQ(liveBlockCount(), blocks);  // the new bitmap made for it is gone again
    EXPECT_FALSE(tryWithFailureFrame([&] { send(sel::Atom::Transform, b.get(), &flat); }, &failure));
    EXPECT_EQ(bitmapRendering(b.get()), kNullObject);
    EXPECT_TRUE(isIdentityTransform(bitmapTransformOf(b.get())));
    // The same image turned a little and doubled takes about four steps a pixel of its box, and is
    // drawn (as is any warp of up to 2^26 steps, however flat).
    TransformRecord turn{}, twice{};
    makeRotateMatrix(turn, 10 * kFixedOne);
    makeScaleMatrix(twice, 2 * kFixedOne, 2 * kFixedOne);
    concatMatrix(twice, turn);
    Retained r(renderBitmapThroughTransform(b.get(), turn));
    EXPECT_FALSE(send(sel::Bitmap::IsBlank, r.get()));
}

TEST(WqBitmap, MarkedRectangleAndTaggedValues) {
    Retained b = newBitmap(rect(0, 0, 9, 4), cls::WqBitmap);
    FixedRect marked;
    send(sel::WqBitmap::GetMarkedRect, b.get(), &marked);
    EXPECT_GT(marked.xmin, marked.xmax);
    EXPECT_TRUE(send(sel::Object::HasValue, b.get(), 3));
    EXPECT_TRUE(send(sel::Object::HasValue, b.get(), 163));
    EXPECT_FALSE(send(sel::Object::HasValue, b.get(), 7));
    int32_t kind = 0;
    const ObjRef bounds{send(sel::Object::GetValueAndType, b.get(), 3, &kind)};
    EXPECT_EQ(kind, 4);
    EXPECT_EQ(readField<FixedRect>(bounds, 4).xmax, px(9));
    // Setting the marked rectangle through its tag; the bounds' storage stays.
    const FixedRect r = rect(1, 1, 3, 3);
    Retained value(sendClass(sel::TrellRect::NewWithRect, cls::TrellRect, &r));
    send(sel::Object::SetValue, b.get(), 163, 0, value.get().id());
    send(sel::WqBitmap::GetMarkedRect, b.get(), &marked);
    EXPECT_EQ(marked.xmin, px(1));
    EXPECT_EQ(marked.ymax, px(3));
    const ObjRef markedValue{send(sel::Object::GetValueAndType, b.get(), 163, &kind)};
    EXPECT_EQ(readField<FixedRect>(markedValue, 4).xmin, px(1));
    Retained copy(send(sel::Object::Copy, b.get()));
    EXPECT_EQ(readField<ObjRef>(copy.get(), kWqBitmapMarkedValueOffset), markedValue);
}

TEST(Icon, RowsAndInversion) {
    const uint8_t rows[] = {0xF0, 0x00, 0x0F, 0x80};  // 9 pixels wide: two bytes a row
    Retained icon(sendClass(sel::Icon::NewFromRows, cls::Icon, 2, 9, rows));
    EXPECT_EQ(boundsText(icon.get()), "0,0 8,1");
    EXPECT_EQ(picture(icon.get()), "####...../....#####/");
    send(sel::Icon::SetInverted, icon.get(), true);
    EXPECT_EQ(readField<uint16_t>(icon.get(), kIconWordOffset) & 1, 1);
    EXPECT_EQ(picture(icon.get()), "....#####/####...../");
    send(sel::Icon::SetInverted, icon.get(), true);  // unchanged: not inverted again
    EXPECT_EQ(picture(icon.get()), "....#####/####...../");
    EXPECT_EQ(sendClass(sel::Icon::NewFromRows, cls::Icon, 2, 0, rows), kNullObject);
}

}  // namespace
