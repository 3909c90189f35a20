// Text drawn with display fonts on a one-bit canvas: the routes by device size and matrix, the
// end point against MFont::MeasureText, the layer's runs, the halo, long and large texts cut to
// what can be seen, and the outline route.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "framework/fonts/displayfonts.h"
#include "framework/selectors.h"
#include "geometry/math/transform.h"
#include "graphics/canvas/canvas.h"
#include "graphics/selectors.h"
#include "platform/drawing/tbxdraw.h"
#include "postscript/device/graphicsstate.h"

namespace {

// Checks text drawing from two sides: a TextDrawTrace tells which route, runs, halo and image box
// a draw used, and the canvas read back as bytes tells what was inked. The fixture puts an
// offscreen canvas into the shared graphics state and makes a font; a drawing test then sets the
// font's matrix, moves the current point and draws. Gray, line width and current point carry over
// between draws of one test, so call order matters. The last test swaps the global rasteriser
// table and must put it back.
constexpr Fixed U(double v) { return fixedFromRaw(static_cast<int32_t>(std::lround(v * 65536.0))); }

// Builds size times a rotation, counterclockwise with y up; mirror negates the a and b
// coefficients, which flips the x axis. Size 20 at 90 degrees gives a 0, b 20, c -20, d 0. The
// flags are brought up to date last, since the coefficients are set one by one.
TransformRecord scaleRotate(double size, double degrees, bool mirror = false) {
    const double r = degrees * M_PI / 180;
    TransformRecord m = identityMatrix;
    m.setFixed(kCoefA, U(size * std::cos(r) * (mirror ? -1 : 1)));
    m.setFixed(kCoefB, U(size * std::sin(r) * (mirror ? -1 : 1)));
    m.setFixed(kCoefC, U(-size * std::sin(r)));
    m.setFixed(kCoefD, U(size * std::cos(r)));
    updateMatrixFlags(m, true);
    return m;
}

// A one-bit canvas of 600 x 300 pixels, user y up, and the display font.
class TextDrawing : public ::testing::Test {
protected:
    void SetUp() override {
        gsInitStack(16);
        const FixedRect area{0, 0, U(600), U(300)};
        canvas = Retained(
            sendClass(sel::OffscreenCanvas::CreateFor, cls::OffscreenCanvas, 0, 0, kFixedOne, kFixedOne, &area, 1, 1));
        ASSERT_NE(canvas.get(), kNullObject);
        gsSetCanvas(canvas.get());
        font = Retained(sendClass(sel::MFont::CreateNamed, cls::MFont, kDisplayFontName));
        ASSERT_TRUE(font);
    }
    void TearDown() override { gsInitStack(16); }
    void setSize(double size, double degrees = 0, bool mirror = false) {
        const TransformRecord m = scaleRotate(size, degrees, mirror);
        send(sel::MFont::SetTextStyle, font.get(), &m);
    }
    // Text starts at the current point, so the move comes first, and the draw leaves that point at
    // the end of the text for a caller to read. The length is passed as int16_t, which limits a
    // text to 32767 bytes.
    TextDrawTrace draw(double x, double y, const std::string& text, int32_t halo = 0, TextExtras extras = {}) {
        gsMoveTo(U(x), U(y));
        TextDrawTrace trace;
        drawTextInState(font.get(), nullptr, extras, static_cast<int16_t>(text.size()), text.c_str(), nullptr, false,
                        halo, &trace);
        return trace;
    }
    // Gives one byte per pixel, 0 or 1, in rows from the top: user y 100 is the boundary above row
    // 200. The pixels stay locked while they are read.
    std::vector<uint8_t> pixels() {
        gsFocusCanvas();
        send(sel::MCanvas::LockPixels, canvas.get());
        std::vector<uint8_t> out(600 * 300);
        for (int v = 0; v < 300; ++v)
            for (int h = 0; h < 600; ++h)
                out[static_cast<size_t>(v * 600 + h)] =
                    tbxPortPixel(static_cast<int16_t>(h), static_cast<int16_t>(v)) != 0;
        send(sel::MCanvas::UnlockPixels, canvas.get());
        return out;
    }
    // Summing counts the inked pixels only because pixels() reduces each value to 0 or 1.
    static int count(const std::vector<uint8_t>& p) {
        int n = 0;
        for (uint8_t b : p) n += b;
        return n;
    }
    void erase() { send(sel::OffscreenCanvas::Erase, canvas.get()); }
    Retained canvas;
    Retained font;
};

TEST_F(TextDrawing, TheRouteFollowsSizeAndMatrix) {
    const struct {
        const char* name;
        double size, degrees;
        bool mirror;
        int32_t halo;
        TextRoute route;
    } cases[] = {
        {"upright 11", 11, 0, false, 0, TextRoute::Direct},
        {"a fraction of a pixel", 11.5, 0, false, 0, TextRoute::Direct},
        {"511 pixels: still bitmaps", 511, 0, false, 0, TextRoute::Direct},
        {"512 pixels: outlines", 512, 0, false, 0, TextRoute::Outlines},
        {"turned by 30 degrees", 14, 30, false, 0, TextRoute::Turned},
        {"turned by 90 degrees", 24, 90, false, 0, TextRoute::Turned},
        {"mirrored", 14, 0, true, 0, TextRoute::Turned},
        {"haloed", 14, 0, false, 2, TextRoute::Offscreen},
    };
    for (const auto& c : cases) {
        setSize(c.size, c.degrees, c.mirror);
        // Without this, ink left by the case before would satisfy the pixel count below.
        erase();
        const TextDrawTrace trace = draw(100, 150, "Hg", c.halo);
        EXPECT_EQ(trace.route, c.route) << c.name;
        EXPECT_GT(count(pixels()), 0) << c.name;
    }
    // A pattern that is not solid black goes through the image too.
    setSize(14);
    gsSetGray(U(0.5));
    EXPECT_EQ(draw(100, 150, "Hg").route, TextRoute::Offscreen);
}

// Works on matrices alone, with no drawing. The size asked of the library is librarySize /
// libraryScale, so a fraction can be kept as a ratio: 10.5 becomes 1344 / 128.
TEST_F(TextDrawing, DeviceSizes) {
    const struct {
        const char* name;
        TransformRecord m;
        double vertical, horizontal;
        bool turned;
        int16_t librarySize, scale;
    } cases[] = {
        // Device y points down: upright text has a negative y scale.
        {"upright", scaleRotate(1, 180, true), 1, 1, false, 1, 1},
        {"11 pixels",
         [] {
             // Written out by hand instead of with scaleRotate, so the coefficients are exact and
             // d is negative, as device y points down.
             TransformRecord m = identityMatrix;
             m.setFixed(kCoefA, U(11));
             m.setFixed(kCoefD, U(-11));
             updateMatrixFlags(m, true);
             return m;
         }(),
         11, 11, false, 11, 1},
        {"10.5 pixels in 128ths",
         [] {
             TransformRecord m = identityMatrix;
             m.setFixed(kCoefA, U(10.5));
             m.setFixed(kCoefD, U(-10.5));
             updateMatrixFlags(m, true);
             return m;
         }(),
         10.5, 10.5, false, 1344, 128},
        {"upside down",
         [] {
             // With y pointing down a positive d stands the text on its head, so it counts as
             // turned although there is no rotation in the matrix.
             TransformRecord m = identityMatrix;
             m.setFixed(kCoefA, U(12));
             m.setFixed(kCoefD, U(12));
             updateMatrixFlags(m, true);
             return m;
         }(),
         12, 12, true, 12, 1},
        {"300.5 rounded at 1",
         [] {
             // In 128ths this would be 38464, more than the 32767 an int16_t holds, so the size is
             // the whole number 301 at scale 1.
             TransformRecord m = identityMatrix;
             m.setFixed(kCoefA, U(300.5));
             m.setFixed(kCoefD, U(-300.5));
             updateMatrixFlags(m, true);
             return m;
         }(),
         300.5, 300.5, false, 301, 1},
        {"turned", scaleRotate(20, 90), 20, 20, true, 20, 1},
    };
    for (const auto& c : cases) {
        const TextDeviceSize s = textDeviceSize(c.m);
        // The lengths are compared with a tolerance because coefficients made from sines and
        // cosines are rounded to 16.16; the library's size and scale must match exactly.
        EXPECT_NEAR(fixedToDouble(s.vertical), c.vertical, 0.001) << c.name;
        EXPECT_NEAR(fixedToDouble(s.horizontal), c.horizontal, 0.001) << c.name;
        EXPECT_EQ(s.turned, c.turned) << c.name;
        EXPECT_EQ(s.librarySize, c.librarySize) << c.name;
        EXPECT_EQ(s.libraryScale, c.scale) << c.name;
    }
}

TEST_F(TextDrawing, TheTextEndsWhereItIsMeasured) {
    // Upright, 600 lies beyond the 512-pixel limit and takes outlines while the smaller sizes use
    // bitmaps; the end point must agree with the measurement on either side of the limit.
    for (double size : {9.0, 11.0, 11.5, 24.0, 100.0, 600.0}) {
        for (double degrees : {0.0, 30.0}) {
            setSize(size, degrees);
            const std::string text = "Type, Designer! 0123";
            FixedPoint measured;
            send(sel::MFont::MeasureText, font.get(), static_cast<int16_t>(text.size()), text.c_str(), &measured);
            draw(20, 100, text);
            FixedPoint end;
            gsCurrentPoint(end);  // user units
            // The start is taken off first: the pen ends at a position, while the measurement is a
            // displacement from the origin.
            EXPECT_NEAR(fixedToDouble(end.x) - 20, fixedToDouble(measured.x), 0.01) << size << " " << degrees;
            EXPECT_NEAR(fixedToDouble(end.y) - 100, fixedToDouble(measured.y), 0.01) << size << " " << degrees;
        }
    }
    // The extras: (cx, cy) after every space in addition to (ax, ay) after every byte.
    setSize(10);
    FixedPoint plain;
    send(sel::MFont::MeasureText, font.get(), 5, "a b c", &plain);
    // Two spaces at 3 units and five bytes at 1 unit make the end 11 units further right than the
    // plain measurement.
    draw(0, 100, "a b c", 0, TextExtras{U(3), 0, ' ', U(1), 0});
    FixedPoint end;
    gsCurrentPoint(end);
    EXPECT_NEAR(fixedToDouble(end.x), fixedToDouble(plain.x) + 2 * 3 + 5 * 1, 0.01);
}

TEST_F(TextDrawing, LongTextsRunAsTheLayerCutsThem) {
    setSize(11);
    const std::string text(300, 'i');
    const TextDrawTrace plain = draw(0, 100, text);
    // The runs must add up to the whole text, here 255 + 45 = 300.
    EXPECT_EQ(plain.runs, (std::vector<int32_t>{255, 45}));
    // An extra after every byte splits the text into runs of one, even though it holds no space.
    const TextDrawTrace spaced = draw(0, 100, text.substr(0, 4), 0, TextExtras{0, 0, ' ', U(1), 0});
    EXPECT_EQ(spaced.runs, (std::vector<int32_t>{1, 1, 1, 1}));
    setSize(24);
    // The same letter at a larger size is cut sooner, at 40 bytes instead of 255.
    EXPECT_EQ(draw(0, 100, std::string(100, 'i')).runs, (std::vector<int32_t>{40, 40, 20}));
}

// The halo is the text's image moved by h each way, united, less the image itself.
TEST_F(TextDrawing, TheHaloIsTheRingAroundTheText) {
    // The expected ring is computed from a plain drawing at the same pen position, so both draws
    // must use the same font matrix and start point.
    for (int h : {1, 2, 3}) {
        setSize(14);
        erase();
        draw(50, 150, "Halo text");
        const std::vector<uint8_t> plain = pixels();
        erase();
        const TextDrawTrace trace = draw(50, 150, "Halo text", h);
        EXPECT_EQ(trace.halo, h);
        const std::vector<uint8_t> haloed = pixels();
        // Positions outside the canvas count as blank, so the shifted lookups below can't read
        // past the array or wrap into the next row.
        auto at = [&](int x, int y) {
            return x >= 0 && y >= 0 && x < 600 && y < 300 && plain[static_cast<size_t>(y * 600 + x)];
        };
        int wrong = 0;
        for (int y = 0; y < 300; ++y)
            for (int x = 0; x < 600; ++x) {
                // Shifts are by exactly h along one axis, with no diagonals. For h = 2 a lone
                // pixel at (10, 10) lights (8, 10), (12, 10), (10, 8) and (10, 12), but neither
                // (9, 10) nor (9, 9).
                const bool ring = !at(x, y) && (at(x - h, y) || at(x + h, y) || at(x, y - h) || at(x, y + h));
                // Mismatches are summed and checked once, since an expectation for each of the
                // 180,000 pixels could flood the output.
                wrong += ring != (haloed[static_cast<size_t>(y * 600 + x)] != 0);
            }
        EXPECT_EQ(wrong, 0) << "halo " << h;
    }
    // The outlined text of a bitmap-only family: the line width in pixels, 1 to 255.
    const struct {
        double width;
        int32_t halo;
    } widths[] = {{0, 1}, {0.4, 1}, {2.6, 3}, {1000, 255}};
    // The width is rounded and then held within 1 to 255: 0.4 rounds to 0 and is raised to 1, 2.6
    // becomes 3, and 1000 is cut to 255.
    for (const auto& w : widths) {
        gsSetLineWidth(U(w.width));
        EXPECT_EQ(outlinedTextHalo(), w.halo) << w.width;
    }
    // A halo that fails part way leaves the next text plain: the width travels with the call.
    setSize(14);
    // The line width is still 1000 from the loop above, so this also shows that a plain draw takes
    // no halo from the graphics state.
    EXPECT_EQ(draw(50, 150, "x").halo, 0);
}

// 300 characters at 256 pixels span some 40,000 pixels: the image is cut to what can be seen.
TEST_F(TextDrawing, LargeLongTextIsCutToTheVisiblePart) {
    setSize(256);
    gsSetGray(U(0.5));  // through the image
    erase();
    const TextDrawTrace trace = draw(10, 100, std::string(300, 'W'));
    EXPECT_EQ(trace.route, TextRoute::Offscreen);
    // The canvas is 600 pixels wide; the other 20 leave room for a margin around the visible part.
    EXPECT_LE(trace.imageBox.right - trace.imageBox.left, 600 + 20);
    // The cut must not lose what is visible, so a fair amount of ink is required as well.
    EXPECT_GT(count(pixels()), 1000);
    // Turned, the same.
    setSize(200, 20);
    // Back to solid black, because the gray pattern set above would otherwise still apply to the
    // turned text.
    gsSetGray(0);
    erase();
    const TextDrawTrace turned = draw(10, 100, std::string(300, 'W'));
    EXPECT_EQ(turned.route, TextRoute::Turned);
    EXPECT_GT(count(pixels()), 1000);
}

TEST_F(TextDrawing, OutlinesFromFiveHundredAndTwelvePixels) {
    setSize(512);
    erase();
    draw(10, 50, "I");
    const std::vector<uint8_t> filled = pixels();
    // DejaVu Sans's I: a stem of 201 units from x 201, 1493 units high, at 512 / 2048.
    const int stemLeft = 10 + 201 * 512 / 2048, stemRight = 10 + 402 * 512 / 2048, top = 300 - 50 - 1493 * 512 / 2048;
    auto on = [&](int x, int y) { return filled[static_cast<size_t>(y * 600 + x)] != 0; };
    // Integer division cuts 50.25 to 50 and 100.5 to 100, so the edges are at columns 60 and 110
    // and the middle at 85. Row 200 lies above the baseline, which is at row 250.
    EXPECT_TRUE(on((stemLeft + stemRight) / 2, 200));
    EXPECT_FALSE(on(stemLeft - 3, 200));
    EXPECT_FALSE(on(stemRight + 3, 200));
    // The top comes to 250 - 373 = -123, above the canvas, so the row tested is 0: the stem must
    // reach the upper edge.
    EXPECT_TRUE(on((stemLeft + stemRight) / 2, std::max(top + 3, 0)));
    // Outlined: only the outline's stroke, the stem's inside left empty.
    erase();
    gsSetLineWidth(U(1));
    gsMoveTo(U(10), U(50));
    const std::string text = "I";
    // 32 is the code of the space, and the zeros around it add no extra spacing; the 1 is the
    // length of the text.
    send(sel::MFont::DrawTextOutlined, font.get(), 0, 0, 32, 0, 0, 1, text.c_str());
    const std::vector<uint8_t> stroked = pixels();
    EXPECT_FALSE(stroked[static_cast<size_t>(200 * 600 + (stemLeft + stemRight) / 2)]);
    // Both edges, the closing one among them.
    auto near = [&](int x) {
        // The true edges fall between whole pixels, at 60.25 and 110.5, so a one-pixel stroke may
        // land in a neighbouring column.
        return stroked[static_cast<size_t>(200 * 600 + x - 1)] || stroked[static_cast<size_t>(200 * 600 + x)] ||
               stroked[static_cast<size_t>(200 * 600 + x + 1)];
    };
    EXPECT_TRUE(near(stemLeft));
    EXPECT_TRUE(near(stemRight));
}

TEST_F(TextDrawing, OutlinedTextOfABitmapOnlyFamilyIsHaloed) {
    Retained metric(sendClass(sel::MFont::CreateNamed, cls::MFont, "MetricFont"));
    ASSERT_TRUE(metric);
    const TransformRecord m = scaleRotate(9, 0);
    send(sel::MFont::SetTextStyle, metric.get(), &m);
    // Width 0 still gives a halo of one pixel, so there is a ring to compare.
    gsSetLineWidth(0);
    erase();
    gsMoveTo(U(100), U(100));
    send(sel::MFont::DrawTextOutlined, metric.get(), 0, 0, 32, 0, 0, 1, "K");
    const std::vector<uint8_t> ring = pixels();
    erase();
    gsMoveTo(U(100), U(100));
    send(sel::MFont::DrawText, metric.get(), 0, 0, 32, 0, 0, 1, "K");
    const std::vector<uint8_t> plain = pixels();
    int overlap = 0;
    // Both images start from the same pen position, so a pixel set in both would mean the ring
    // covers the letter itself.
    for (size_t i = 0; i < ring.size(); ++i) overlap += ring[i] && plain[i];
    EXPECT_GT(count(ring), count(plain));
    EXPECT_EQ(overlap, 0);
}

}  // namespace

namespace {

// A rasteriser faked behind its seam: it answers for version 4 and every family, gives a square
// for every glyph, and draws the first two bytes of a text as 3 x 3 blocks.
struct FakeRasteriser {
    int drawCalls = 0, outlineCalls = 0;
    int32_t lastCount = 0;
};
// The fake's lambdas capture nothing, so their counters have to live at namespace scope.
FakeRasteriser gRasteriser;

TEST_F(TextDrawing, TheRasteriserIsAskedFirstWhenThereIsOne) {
    // A copy of the whole table, taken before the reference below is used to overwrite its
    // entries.
    const OutlineRasteriser saved = outlineRasteriser();
    gRasteriser = FakeRasteriser{};
    OutlineRasteriser& r = outlineRasteriser();
    r.probe = [](int16_t version) { return version == 4; };
    r.rendersStyle = [](int16_t, int16_t) { return true; };
    // The square's side is half the em, so at size 600 it covers 300 x 300 pixels.
    r.glyphOutline = [](int16_t, int16_t, uint8_t, const SfntCallbacks& cb) {
        ++gRasteriser.outlineCalls;
        cb.moveTo(0, 0, cb.user);
        cb.lineTo(kFixedHalf, 0, cb.user);
        cb.lineTo(kFixedHalf, kFixedHalf, cb.user);
        cb.lineTo(0, kFixedHalf, cb.user);
        cb.closePath(cb.user);
        return true;
    };
    r.drawText = [](int16_t, int16_t, Fixed, const TransformRecord&, const TbxBitMap* image, int16_t h, int16_t v,
                    int32_t count, const uint8_t*) {
        ++gRasteriser.drawCalls;
        gRasteriser.lastCount = count;
        for (int y = v - 3; y < v; ++y)
            for (int x = h; x < h + 3; ++x) {
                // Columns are counted from the bitmap's own left edge, with the leftmost pixel in
                // a byte's high bit: column 10 is mask 0x20 in byte 1.
                const int column = x - image->bounds.left, row = y - image->bounds.top;
                image->baseAddr[row * image->rowBytes + column / 8] |= static_cast<uint8_t>(0x80 >> (column % 8));
            }
        // The result is the number of bytes dealt with; returning 2 of 4 leaves the caller the
        // rest to draw.
        return std::min<int32_t>(count, 2);
    };
    // The class looks for a rasteriser here, so the table has to be filled first and the font
    // created afterwards.
    initMFontClass(0, cls::MFont);
    EXPECT_EQ(rasteriserVersion(), 4);
    Retained rendered(sendClass(sel::MFont::CreateNamed, cls::MFont, "DejaVu Sans"));
    EXPECT_TRUE(fontFields(rendered.get()).flags & kFontRasterised);
    const TransformRecord m = scaleRotate(14, 0);
    send(sel::MFont::SetTextStyle, rendered.get(), &m);
    erase();
    gsMoveTo(U(100), U(100));
    TextDrawTrace trace;
    drawTextInState(rendered.get(), nullptr, TextExtras{}, 4, "WWWW", nullptr, false, 0, &trace);
    EXPECT_EQ(gRasteriser.drawCalls, 1);
    EXPECT_EQ(gRasteriser.lastCount, 4);
    EXPECT_EQ(trace.route, TextRoute::Direct) << "the two it left drawn from the strikes";
    const std::vector<uint8_t> p = pixels();
    // The pen at y 100 is row 200 and the block covers the three rows above it, 197 to 199, in
    // columns 100 to 102.
    EXPECT_TRUE(p[static_cast<size_t>(199 * 600 + 101)]) << "the rasteriser's block at the pen";
    // The block accounts for 9 pixels, so the rest must come from the two letters drawn from
    // strikes.
    EXPECT_GT(count(p), 9 + 20);
    // Large text takes the rasteriser's outlines: a square half the size on a side.
    const TransformRecord large = scaleRotate(600, 0);
    send(sel::MFont::SetTextStyle, rendered.get(), &large);
    erase();
    gsMoveTo(U(100), U(0));
    send(sel::MFont::DrawText, rendered.get(), 0, 0, 32, 0, 0, 1, "W");
    EXPECT_EQ(gRasteriser.outlineCalls, 1);
    // The tolerance allows about one pixel along each edge: 302 x 302 is 1204 more than 300 x 300.
    EXPECT_NEAR(count(pixels()), 300 * 300, 1300);
    // Keep to EXPECT between the swap and this line: a failing ASSERT would return early and leave
    // the fake in place for later tests.
    outlineRasteriser() = saved;
    initMFontClass(0, cls::MFont);
    EXPECT_EQ(rasteriserVersion(), 0);
}

}  // namespace
