// Drawing into off-screen ports: which pixels the shapes and lines cover, clipping at the pixels'
// edges, the drawing-procedure table, patterns, and whole scenes against golden images.
#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <vector>

#include "platform/drawing/tbxdraw.h"
#include "platform/drawing/tbxpicture.h"
#include "platform/drawing/tbxregion.h"
#include "tests/platform/drawtesting.h"
#include "tests/support/golden.h"

namespace {

// Bounds are written top, left, bottom, right, so this world is 6 rows of 8 pixels, and an
// expected picture of it must be six strings of eight characters.
constexpr TbxRect16 kSmall{0, 0, 6, 8};

// Puts a newline after each row, the last one included, because the results are compared with
// world.picture() as whole strings and that text ends its rows the same way.
std::string rows(std::initializer_list<const char*> lines) {
    std::string out;
    for (const char* l : lines) out += std::string(l) + "\n";
    return out;
}

}  // namespace

// The pixel rules: right and bottom edges lie outside, an empty rectangle draws nothing, a frame
// of pen (w, h) stays inside its rectangle, a pen larger than the rectangle fills it.
TEST(DrawingShapes, RectanglesCoverTheirPixels) {
    struct Case {
        const char* what;
        std::function<void()> draw;
        std::string expected;
    };
    // The expected rows follow from half-open edges: {1, 2, 3, 5} covers rows 1 and 2 and columns
    // 2 to 4. In the case of the wide pen the rectangle is 4 high and 5 wide, so two edges of 3
    // pixels meet in both directions and no interior is left.
    const std::vector<Case> cases = {
        {"paint", [] { TbxRectPaint({1, 2, 3, 5}); },
         rows({"........", "..###...", "..###...", "........", "........", "........"})},
        {"empty: bottom = top", [] { TbxRectPaint({2, 2, 2, 6}); },
         rows({"........", "........", "........", "........", "........", "........"})},
        {"empty: right < left", [] { TbxRectPaint({1, 6, 4, 2}); },
         rows({"........", "........", "........", "........", "........", "........"})},
        {"frame 1 x 1", [] { TbxRectFrame({0, 0, 4, 5}); },
         rows({"#####...", "#...#...", "#...#...", "#####...", "........", "........"})},
        {"frame 2 x 1", [] { TbxSetPenSize(2, 1); TbxRectFrame({0, 1, 4, 8}); },
         rows({".#######", ".##...##", ".##...##", ".#######", "........", "........"})},
        {"pen wider than half", [] { TbxSetPenSize(3, 3); TbxRectFrame({1, 1, 5, 6}); },
         rows({"........", ".#####..", ".#####..", ".#####..", ".#####..", "........"})},
        {"partly outside the pixels", [] { TbxRectPaint({-3, 6, 2, 40}); },
         rows({"......##", "......##", "........", "........", "........", "........"})},
        {"invert twice", [] { TbxRectPaint({0, 0, 2, 2}); TbxRectInvert({1, 1, 3, 3}); TbxRectInvert({1, 1, 3, 3}); },
         rows({"##......", "##......", "........", "........", "........", "........"})},
        {"erase", [] { TbxRectPaint({0, 0, 6, 8}); TbxRectErase({1, 1, 5, 7}); },
         rows({"########", "#......#", "#......#", "#......#", "#......#", "########"})},
    };
    for (const Case& c : cases) {
        // A new world per case keeps the pixels of one case out of the next. The pen is reset
        // before c.draw() and not after it, so that a pen size set inside the case still counts.
        ScopedWorld world(1, kSmall);
        TbxPenReset();
        c.draw();
        EXPECT_EQ(world.picture(), c.expected) << c.what;
    }
}

// Checks ovals by their properties instead of by fixed pictures: nothing outside the rectangle,
// the same pixels when mirrored both ways, and a full middle row. One 6 by 8 oval is then compared
// pixel by pixel, painted and framed.
TEST(DrawingShapes, OvalsAreSymmetricAndInsideTheirRectangle) {
    // The sizes mix odd and even, since the centre of an odd side falls on a pixel and that of an
    // even side between two. The first is a single row, which must come out as a full line.
    for (const TbxRect16 r : {TbxRect16{0, 0, 1, 9}, TbxRect16{0, 0, 2, 2}, TbxRect16{0, 0, 7, 7}, TbxRect16{0, 0, 8, 13},
                              TbxRect16{0, 0, 15, 4}, TbxRect16{0, 0, 16, 16}}) {
        // The largest oval covers 0 to 15, so bounds from -1 to 17 leave at least one blank pixel
        // on all four sides, where paint that spills over would show.
        ScopedWorld world(1, TbxRect16{-1, -1, 17, 17});
        TbxOvalPaint(r);
        const std::string pic = world.picture();
        const int32_t w = 18;
        std::vector<std::string> lines;
        // A row of the picture is 18 characters and a newline, so the next row begins 19
        // characters on.
        for (size_t i = 0; i < pic.size(); i += w + 1) lines.push_back(pic.substr(i, w));
        for (int32_t v = 0; v < 18; ++v)
            for (int32_t h = 0; h < 18; ++h) {
                const bool set = lines[static_cast<size_t>(v)][static_cast<size_t>(h)] == '#';
                // The picture's first row and column stand for coordinate -1, so index and
                // coordinate differ by one.
                const int32_t x = h - 1, y = v - 1;
                const bool inside = y >= r.top && y < r.bottom && x >= r.left && x < r.right;
                if (!inside) {
                    EXPECT_FALSE(set) << "outside at " << x << "," << y;
                    continue;
                }
                // The partner of x is right - 1 - x, and the final + 1 turns that coordinate back
                // into an index. With right = 9, x = 0 pairs with 8, found at index 9.
                const int32_t mx = r.right - 1 - x + 1, my = r.bottom - 1 - y + 1;
                EXPECT_EQ(set, lines[static_cast<size_t>(v)][static_cast<size_t>(mx)] == '#') << "mirror h " << x;
                EXPECT_EQ(set, lines[static_cast<size_t>(my)][static_cast<size_t>(h)] == '#') << "mirror v " << y;
            }
        // The middle row of an oval runs the whole width.
        const int32_t mid = (r.top + r.bottom) / 2 + 1;
        // For a height of 7 the middle is row 3, found at index 4. Starting at character 1 skips
        // the blank margin, and taking r.right characters as the width works because the ovals
        // listed start at left 0.
        EXPECT_EQ(lines[static_cast<size_t>(mid)].substr(1, static_cast<size_t>(r.right)), std::string(r.right, '#'));
    }
    ScopedWorld world(1, kSmall);
    TbxOvalPaint({0, 0, 6, 8});
    EXPECT_EQ(world.picture(), rows({"..####..", ".######.", "########", "########", ".######.", "..####.."}));
    TbxOvalFrame({0, 0, 6, 8});  // the ring inside the same oval: pen 1 x 1 keeps the interior
    // The frame drawn just before lies on pixels that were already black and cannot be told apart.
    // Clearing the oval first makes the next frame show the ring alone.
    TbxOvalErase({0, 0, 6, 8});
    TbxSetPenSize(1, 1);
    TbxOvalFrame({0, 0, 6, 8});
    EXPECT_EQ(world.picture(), rows({"..####..", ".#....#.", "#......#", "#......#", ".#....#.", "..####.."}));
}

// Angles are in degrees from twelve o'clock, clockwise when positive; the second number is the
// extent of the arc, not its end. The steps share one world, so each picture depends on the erase
// before it.
TEST(DrawingShapes, ArcsAndRoundRectangles) {
    ScopedWorld world(1, TbxRect16{0, 0, 8, 8});
    TbxPaintArc({0, 0, 8, 8}, 0, 90);  // the upper right quarter
    EXPECT_EQ(world.picture(), rows({"....##..", "....###.", "....####", "....####", "........", "........",
                                     "........", "........"}));
    TbxEraseArc({0, 0, 8, 8}, 0, 360);
    // Starting at 90 and going back 180 ends at -90, which is nine o'clock, so the arc passes over
    // the top.
    TbxPaintArc({0, 0, 8, 8}, 90, -180);  // anticlockwise from 3 o'clock: the upper half
    EXPECT_EQ(world.picture(), rows({"..####..", ".######.", "########", "########", "........", "........",
                                     "........", "........"}));
    TbxRectErase({0, 0, 8, 8});
    // The last two numbers are the width and height of the oval that rounds the corners. At 4 by 4
    // a corner takes up 2 by 2 pixels and loses just its outermost one.
    TbxRoundRectPaint({0, 0, 5, 8}, 4, 4);
    EXPECT_EQ(world.picture(), rows({".######.", "########", "########", "########", ".######.", "........",
                                     "........", "........"}));
}

TEST(DrawingLines, ThePenWalksTheLine) {
    struct Case {
        const char* what;
        // A TbxPoint16 is written v first, so {3, 2} is a pen 3 high and 2 wide, while
        // TbxSetPenSize and the pen moves below take h first.
        TbxPoint16 size;  // v = height, h = width
        TbxPoint16 from, to;
        std::string expected;
    };
    // The shallow line spreads 8 columns over 3 rows as 2, 4 and 2 pixels, and must do so from
    // either end. The 2 by 3 pen moves from column 1 to 4 and hangs one pixel further right,
    // covering columns 1 to 5 and rows 1 to 3. A pen of height 0 draws nothing even though its
    // width is 3.
    const Case cases[] = {
        {"a point", {1, 1}, {2, 3}, {2, 3}, rows({"........", "........", "...#....", "........", "........", "........"})},
        {"diagonal staircase", {1, 1}, {0, 0}, {3, 3},
         rows({"#.......", ".#......", "..#.....", "...#....", "........", "........"})},
        {"shallow", {1, 1}, {0, 0}, {2, 7}, rows({"##......", "..####..", "......##", "........", "........", "........"})},
        {"backwards ends the same", {1, 1}, {2, 7}, {0, 0},
         rows({"##......", "..####..", "......##", "........", "........", "........"})},
        {"pen 2 x 3 hangs below right", {3, 2}, {1, 1}, {1, 4},
         rows({"........", ".#####..", ".#####..", ".#####..", "........", "........"})},
        {"no pen", {0, 3}, {0, 0}, {5, 7}, rows({"........", "........", "........", "........", "........", "........"})},
    };
    for (const Case& c : cases) {
        ScopedWorld world(1, kSmall);
        TbxSetPenSize(c.size.h, c.size.v);
        TbxPenMoveTo(c.from.h, c.from.v);
        TbxPenLineTo(c.to.h, c.to.v);
        EXPECT_EQ(world.picture(), c.expected) << c.what;
        // The pen must arrive at the end of the line even when it has no size and marked no
        // pixels.
        EXPECT_EQ(TbxPenLocation().h, c.to.h);
        EXPECT_EQ(TbxPenLocation().v, c.to.v);
    }
}

// Drawing is clipped to the pixels' bounds (here not at the origin), the port rectangle and the
// clip region; a port without pixels draws nothing.
TEST(DrawingClip, DrawingStaysInsideTheBoundsAndClip) {
    // The pixels lie at rows 10 to 13 and columns 20 to 27. Code that took coordinates as offsets
    // from zero would miss them or write elsewhere.
    ScopedWorld world(1, TbxRect16{10, 20, 14, 28});
    // The corners lie close to the limits of 16-bit coordinates, so the width and height, 64000
    // each, no longer fit in a signed 16-bit number. Clipping must still leave just the 4 x 8 = 32
    // pixels.
    TbxRectPaint({-32000, -32000, 32000, 32000});
    EXPECT_EQ(world.darkCount(), 32);
    TbxRectErase({0, 0, 100, 100});
    const TbxRegion clip = TbxRegionNew();
    TbxRegionSetToOval(clip, {10, 20, 14, 28});
    TbxSetClipRegion(clip);
    TbxRectPaint({0, 0, 100, 100});
    EXPECT_EQ(world.picture(), rows({".######.", "########", "########", ".######."}));
    // This clip lets through row 11 alone, the second line of the picture. The large erase that
    // follows must clear that line and leave the oval's other rows as they were.
    TbxSetClipRect({11, 0, 12, 100});
    TbxRectErase({0, 0, 100, 100});
    EXPECT_EQ(world.picture(), rows({".######.", "........", "########", ".######."}));
    TbxRegionDispose(clip);

    const TbxPort bare = TbxPortOpen();
    TbxRectPaint({0, 0, 10, 10});  // nothing to draw on, nothing happens
    TbxPortClose(bare);
    // Closing the bare port is expected to leave port 1 as the current one.
    EXPECT_EQ(TbxPortGetCurrent(), 1);
}

// Every primitive goes through the port's procedures: a port's own record sees the calls, and the
// standard ones draw when called from it.
namespace {
std::vector<int> gVerbsSeen;  // test-local record of what the watcher saw
// Records the verb, then hands paint alone to the standard procedure, so the pixels show which
// calls were passed on. It is a plain function without a context argument, which is why its record
// is a global.
void watchRect(TbxGrafVerb verb, const TbxRect16& r) {
    gVerbsSeen.push_back(verb);
    TbxDrawingProcs standard;
    TbxGetStandardDrawingProcs(standard);
    if (verb == kTbxPaint) standard.rect(verb, r);
}
}  // namespace

TEST(DrawingProcedures, APortsOwnProceduresSeeEveryCall) {
    ScopedWorld world(1, kSmall);
    TbxDrawingProcs procs;
    // The table starts as a full copy of the standard one and has a single entry replaced, so the
    // other shapes keep working procedures.
    TbxGetStandardDrawingProcs(procs);
    procs.rect = watchRect;
    // The port keeps a pointer to this local table, not a copy. It has to be taken out again at
    // the end, because procs is destroyed before world, whose port would otherwise still point at
    // it.
    TbxPortRecordOf(world.port())->procs = &procs;
    // The global record outlives the test, so entries from an earlier run in the same process
    // would break the comparison.
    gVerbsSeen.clear();
    TbxRectFrame({0, 0, 2, 2});
    TbxRectPaint({0, 0, 1, 1});
    TbxRectFill({0, 0, 6, 8}, kTbxBlackPattern);
    TbxRectInvert({0, 0, 6, 8});
    TbxRectErase({0, 0, 6, 8});
    EXPECT_EQ(gVerbsSeen, (std::vector<int>{kTbxFrame, kTbxPaint, kTbxFill, kTbxInvert, kTbxErase}));
    EXPECT_EQ(world.darkCount(), 1);  // only the paint was passed on
    TbxPortRecordOf(world.port())->procs = nullptr;
}

// Walks from level 64, all white, down to 0, all black, with one more black pixel at each step:
// level 63 has 1, level 32 has 32. The first pass compares level 64 with itself.
TEST(DrawingPatterns, DitherLevelsNestAndCountTheirBlackPixels) {
    TbxPattern lighter = tbxDitherPattern(64);
    for (int32_t level = 64; level >= 0; --level) {
        const TbxPattern p = tbxDitherPattern(level);
        int32_t black = 0;
        for (int32_t y = 0; y < 8; ++y) {
            black += std::popcount(p.rows[y]);
            // The black pixels of the lighter pattern must all be black in this one too, so
            // darkening by a level adds a pixel and never moves one.
            EXPECT_EQ(p.rows[y] & lighter.rows[y], lighter.rows[y]) << "level " << level;
        }
        EXPECT_EQ(black, 64 - level);
        lighter = p;
    }
    const TbxPattern half = tbxDitherPattern(32);
    EXPECT_EQ(std::vector<uint8_t>(half.rows, half.rows + 8), std::vector<uint8_t>(kTbxGrayPattern.rows, kTbxGrayPattern.rows + 8));
}

namespace {

// A scene of every shape with every verb over a patterned background, in several modes.
void drawScene() {
    // The background holds both black and white pixels, so that erasing, inverting and the
    // transfer modes leave visible differences.
    TbxRectFill({0, 0, 200, 320}, kTbxLightGrayPattern);
    const int16_t cell = 40;
    const TbxPattern patterns[] = {kTbxBlackPattern, kTbxGrayPattern, kTbxDarkGrayPattern, tbxDitherPattern(40),
                                   kTbxLightGrayPattern};
    const TbxRegion region = TbxRegionNew(), hole = TbxRegionNew();
    for (int16_t row = 0; row < 5; ++row) {
        for (int16_t col = 0; col < 8; ++col) {
            // Leaves a gap around the shape inside its 40-pixel cell. Row 1, column 2 gives top
            // 44, left 84, bottom 76, right 114: 32 high and 30 wide. Five rows and eight columns
            // of cells fill the 200 by 320 scene exactly.
            const TbxRect16 r{static_cast<int16_t>(row * cell + 4), static_cast<int16_t>(col * cell + 4),
                              static_cast<int16_t>(row * cell + cell - 4), static_cast<int16_t>(col * cell + cell - 6)};
            TbxPenReset();
            TbxSetPenPattern(patterns[(row + col) % 5]);
            // The first four rows use modes 8 to 11 and the last row 12 to 15, going round every
            // four columns. Patterns repeat after five and pen widths after three, so the
            // combinations keep changing along a row. Altering any of these formulas changes both
            // golden images.
            TbxSetPenTransferMode(static_cast<int16_t>(8 + (col % 4) + (row == 4 ? 4 : 0)));
            TbxSetPenSize(static_cast<int16_t>(1 + col % 3), static_cast<int16_t>(1 + row % 2));
            const TbxGrafVerb verb = static_cast<TbxGrafVerb>(col % 5);
            // Turns the verb into the number 0 to 4 that the lambdas of the rows test for; a verb
            // not named here ends up as 4, the fill. The parameter is generic because each row
            // passes a lambda of its own type.
            auto draw = [&](auto&& shape) {
                switch (verb) {
                    case kTbxFrame: shape(0); break;
                    case kTbxPaint: shape(1); break;
                    case kTbxErase: shape(2); break;
                    case kTbxInvert: shape(3); break;
                    default: shape(4); break;
                }
            };
            switch (row) {
                case 0:
                    draw([&](int k) {
                        if (k == 0) TbxRectFrame(r);
                        if (k == 1) TbxRectPaint(r);
                        if (k == 2) TbxRectErase(r);
                        if (k == 3) TbxRectInvert(r);
                        if (k == 4) TbxRectFill(r, kTbxDarkGrayPattern);
                    });
                    break;
                case 1:
                    draw([&](int k) {
                        if (k == 0) TbxRoundRectFrame(r, 12, 16);
                        if (k == 1) TbxRoundRectPaint(r, 12, 16);
                        if (k == 2) TbxRoundRectErase(r, 12, 16);
                        if (k == 3) TbxRoundRectInvert(r, 12, 16);
                        if (k == 4) TbxRoundRectFill(r, 12, 16, kTbxDarkGrayPattern);
                    });
                    break;
                case 2:
                    draw([&](int k) {
                        if (k == 0) TbxOvalFrame(r);
                        if (k == 1) TbxOvalPaint(r);
                        if (k == 2) TbxOvalErase(r);
                        if (k == 3) TbxOvalInvert(r);
                        if (k == 4) TbxOvalFillWithPattern(r, kTbxDarkGrayPattern);
                    });
                    break;
                case 3:
                    draw([&](int k) {
                        // Column 0 starts at 0 and spans 100 degrees; column 7 starts at 315 and
                        // spans 240, so the later arcs also run on past a full turn.
                        const int16_t start = static_cast<int16_t>(col * 45), arc = static_cast<int16_t>(100 + col * 20);
                        if (k == 0) TbxFrameArc(r, start, arc);
                        if (k == 1) TbxPaintArc(r, start, arc);
                        if (k == 2) TbxEraseArc(r, start, arc);
                        if (k == 3) TbxInvertArc(r, start, arc);
                        if (k == 4) TbxFillArc(r, start, arc, kTbxDarkGrayPattern);
                    });
                    break;
                default: {
                    TbxRegionSetToOval(region, r);
                    // The inset changes its argument in place, hence the copy. Taking 8 pixels off
                    // each side of the 32 by 30 cell leaves a hole 16 high and 14 wide.
                    TbxRect16 inner = r;
                    TbxRectInset(inner, 8, 8);
                    TbxRegionSetToRect(hole, inner);
                    // The result goes back into one of its own operands, which turns the oval into
                    // a ring. The next column sets the region to a new oval, so the two regions
                    // serve the whole row.
                    TbxRegionDifference(region, hole, region);
                    draw([&](int k) {
                        if (k == 0) TbxRegionFrame(region);
                        if (k == 1) TbxRegionPaint(region);
                        if (k == 2) TbxRegionErase(region);
                        if (k == 3) TbxRegionInvert(region);
                        if (k == 4) TbxRegionFill(region, kTbxDarkGrayPattern);
                    });
                }
            }
        }
    }
    TbxRegionDispose(region);
    TbxRegionDispose(hole);
    // Lines of every pen size and slope across it all, inverted.
    TbxPenReset();
    TbxSetPenTransferMode(kTbxPatXor);
    for (int16_t i = 0; i < 8; ++i) {
        TbxSetPenSize(static_cast<int16_t>(1 + i % 3), static_cast<int16_t>(1 + i / 3));
        // Starts move right by 40 while ends move left by 37, so the lines cross and lean both
        // ways: the first goes from 5 to 315, the fifth, from 165 to 167, is almost upright, and
        // the last goes from 285 to 56.
        TbxPenMoveTo(static_cast<int16_t>(5 + i * 40), 5);
        TbxPenLineTo(static_cast<int16_t>(315 - i * 37), 195);
    }
}

}  // namespace

TEST(DrawingGolden, ShapesVerbsAndModesOnBothDepths) {
    for (int16_t depth : {1, 32}) {
        ScopedWorld world(depth, TbxRect16{0, 0, 200, 320});
        // The one-bit world keeps its colours as they are. At 32 bits a dark blue and a pale cream
        // replace them, so the golden image also shows that drawing uses the port's colours.
        if (depth == 32) {
            TbxSetForeColorRGB({0x2000, 0x3000, 0x9000});
            TbxSetBackColorRGB({0xFFFF, 0xF000, 0xD000});
        }
        drawScene();
        EXPECT_TRUE(matchesGolden(world.port(), "platform", depth == 1 ? "scene-1bit" : "scene-32bit"));
    }
}
