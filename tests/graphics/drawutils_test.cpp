// The drawing helpers of the views: integers in a radix (against numpy), rectangles and texts placed
// in user space on a one-bit canvas, the centre mark, and the display settings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "geometry/editing/editinghooks.h"
#include "graphics/canvas/canvas.h"
#include "graphics/selectors.h"
#include "graphics/utilities/drawutils.h"
#include "platform/drawing/tbxdraw.h"
#include "platform/drawing/tbxtext.h"
#include "postscript/device/graphicsstate.h"
#include "tests/geometry/oracletesting.h"
#include "tests/graphics/graphicstesting.h"

namespace {

using graphicstest::U;

// Checks number formatting, text placement, rectangle drawing, the centre mark and the loaded
// display settings. The formatting tests work on plain buffers, one with a fixed table and one
// with the output of a script. The UserDrawing tests share a one-bit canvas that SetUp makes the
// state's canvas and focuses; they draw in user space and read the result back by port pixel. The
// settings test loads the strings first and then looks up the fonts they name.
TEST(RadixText, CasesAndTheBufferItNeeds) {
    const struct {
        int32_t value;
        int16_t radix;
        const char* text;
    } cases[] = {
        {255, 16, "$FF"},
        {-8, 8, "-o10"},
        {5, 2, "101"},
        {-45, 10, "-45"},
        {35, 36, "Z"},
        {0, 10, "0"},
        {7, 1, ""},
        {7, 37, ""},
        {-1, 16, "-$1"},
        // The magnitude of the most negative value is taken unsigned.
        {INT32_MIN, 10, "-2147483648"},
        {INT32_MIN, 2, "-10000000000000000000000000000000"},
    };
    for (const auto& c : cases) {
        // Eight spare bytes filled with '#' follow the allowed capacity, so a write just past it
        // shows up as a changed mark instead of damaging other memory.
        char buffer[kRadixTextCapacity + 8];
        std::memset(buffer, '#', sizeof buffer);
        // A radix of 1 or 37 must give an empty string and length 0. The longest case is INT32_MIN
        // in radix 2: a minus sign and 32 digits, 33 characters before the terminator.
        const int32_t length = formatIntegerRadix(c.value, c.radix, buffer);
        EXPECT_STREQ(buffer, c.text) << c.value << " radix " << c.radix;
        EXPECT_EQ(length, static_cast<int32_t>(std::strlen(c.text)));
        // Strictly less, because the terminating zero needs a place within the capacity as well.
        EXPECT_LT(length, kRadixTextCapacity);
        EXPECT_EQ(buffer[kRadixTextCapacity], '#') << "written past the buffer";
    }
}

TEST(RadixText, AgreesWithNumpy) {
    std::vector<std::string> lines;
    std::string reason;
    if (!oracletesting::runOracleScript("radix_oracle.py", "", lines, reason, "graphics")) {
        // On a developer's machine a script that can't run only skips the test; where CI is "true"
        // it fails, so the comparison can't silently drop out there.
        const char* ci = std::getenv("CI");
        if (ci && std::string(ci) == "true") FAIL() << reason;
        GTEST_SKIP() << reason;
    }
    // The exact count keeps a script that stopped early from passing on the lines it did print.
    ASSERT_EQ(lines.size(), 100000u);
    int32_t wrong = 0;
    for (const std::string& line : lines) {
        std::istringstream in(line);
        long long value = 0;
        int radix = 0;
        std::string expected;
        in >> value >> radix;
        // std::ws skips the blank after the radix, and the rest of the line is the expected text.
        std::getline(in >> std::ws, expected);
        char buffer[kRadixTextCapacity];
        formatIntegerRadix(static_cast<int32_t>(value), static_cast<int16_t>(radix), buffer);
        // The counter rises only on a mismatch. The first five are printed, while wrong goes on
        // counting for the final check.
        if (expected != buffer && ++wrong <= 5)
            ADD_FAILURE() << value << " radix " << radix << ": " << buffer << " for " << expected;
    }
    EXPECT_EQ(wrong, 0);
}

// A one-bit canvas of 200 x 60 pixels, user y up (port row = 60 - y).
class UserDrawing : public ::testing::Test {
protected:
    void SetUp() override {
        gsInitStack(8);
        const FixedRect area{0, 0, U(200), U(60)};
        canvas = Retained(
            sendClass(sel::OffscreenCanvas::CreateFor, cls::OffscreenCanvas, 0, 0, kFixedOne, kFixedOne, &area, 1, 1));
        ASSERT_NE(canvas.get(), kNullObject);
        gsSetCanvas(canvas.get());
        // Focused at once because some tests set a font or call a drawing helper before anything
        // else has focused the canvas.
        gsFocusCanvas();
    }
    void TearDown() override { gsInitStack(8); }
    // Takes port coordinates, rows counted from the top, and leaves the canvas focused after the
    // read.
    bool ink(int h, int v) {
        gsFocusCanvas();
        send(sel::MCanvas::LockPixels, canvas.get());
        const bool on = tbxPortPixel(static_cast<int16_t>(h), static_cast<int16_t>(v)) != 0;
        send(sel::MCanvas::UnlockPixels, canvas.get());
        return on;
    }
    // The leftmost and rightmost inked columns of rows top..bottom (-1 when none).
    std::pair<int, int> inkColumns(int top, int bottom) {
        // The row range excludes bottom. Columns are scanned from left to right, so first is set
        // once and last is overwritten up to the rightmost ink.
        int first = -1, last = -1;
        for (int h = 0; h < 200; ++h)
            for (int v = top; v < bottom; ++v)
                if (ink(h, v)) {
                    if (first < 0) first = h;
                    last = h;
                }
        return {first, last};
    }
    Retained canvas;
};

TEST_F(UserDrawing, TextsArePlacedFromTheRememberedMetrics) {
    setTextFontByName("DejaVu Sans Mono", U(12), 0);
    EXPECT_EQ(textPlacement().lineHeight, U(12));
    // The font is monospaced, so the width of '0' also serves for the letters measured and drawn
    // below.
    const int32_t digit = TbxCharWidth('0');
    EXPECT_EQ(textPlacement().characterWidth, fixedFromInt(digit));
    EXPECT_EQ(textWidthFixed("abcde"), fixedFromInt(5 * digit));

    // Centred: x = 20 + (60 - 4 w) / 2; a text wider than its rectangle starts left of it.
    drawTextCentred(FixedRect{U(20), U(10), U(80), U(40)}, "MMMM");
    const auto [first, last] = inkColumns(0, 60);
    ASSERT_GE(first, 0);
    const int x = 20 + (60 - 4 * digit) / 2;
    // The tolerances are there because a letter's ink needn't fill its character cell exactly.
    EXPECT_NEAR(first, x, 1);
    EXPECT_NEAR(last, x + 4 * digit, 2);
    // Without the erase, the next scan would also find the ink of the first text.
    send(sel::OffscreenCanvas::Erase, canvas.get());
    drawTextCentred(FixedRect{U(100), U(10), U(110), U(40)}, "MMMMMMMM");
    // For a character width of 7, say, the start is 100 + (10 - 56) / 2 = 77, well left of the
    // rectangle.
    EXPECT_LT(inkColumns(0, 60).first, 100);
}

TEST_F(UserDrawing, CentredStringsEraseAroundThemselves) {
    setTextFontByName("DejaVu Sans Mono", U(12), 0);
    // The whole canvas is inked first, since erasing can't be seen on a white one.
    gsFillRect(FixedRect{0, 0, U(200), U(60)});
    ASSERT_TRUE(ink(1, 30));
    drawCenteredString(FixedRect{U(10), U(10), U(110), U(50)}, "ii");
    EXPECT_FALSE(ink(12, 25)) << "the strip left of the text";
    EXPECT_FALSE(ink(105, 25)) << "the rest right of the pen";
    EXPECT_TRUE(ink(5, 25)) << "outside the rectangle";
    EXPECT_TRUE(ink(150, 25));
    drawTextClearRest(FixedRect{U(120), U(10), U(190), U(50)}, "i");
    // Column 170 lies inside the rectangle, which ends at 190, and must be cleared; column 195
    // lies outside and keeps its ink.
    EXPECT_FALSE(ink(170, 25));
    EXPECT_TRUE(ink(195, 25));
}

TEST_F(UserDrawing, RectanglesInUserSpace) {
    // A rectangle of no height frames a one-pixel line, grown to the right.
    frameUserRect(FixedRect{U(10), U(30), U(20), U(30)});
    EXPECT_TRUE(ink(10, 30));
    // Column 20 is the grown one: a span from 10 to 20 would otherwise end at column 19.
    EXPECT_TRUE(ink(20, 30));
    EXPECT_FALSE(ink(21, 30));
    EXPECT_FALSE(ink(15, 29));
    EXPECT_FALSE(ink(15, 31));
    invertFixedRect(FixedRect{U(40), U(40), U(50), U(50)});
    // Heights 40 to 50 are rows 10 to 19. Inverting the same rectangle a second time must bring
    // back the white.
    EXPECT_TRUE(ink(45, 15));
    invertFixedRect(FixedRect{U(40), U(40), U(50), U(50)});
    EXPECT_FALSE(ink(45, 15));
    gsFillRect(FixedRect{U(60), U(0), U(100), U(60)});
    eraseUserRect(FixedRect{U(70), U(20), U(80), U(30)});
    // Heights 20 to 30 are rows 30 to 39, so row 35 is erased at column 75 and still inked at
    // column 65, left of the erased part.
    EXPECT_FALSE(ink(75, 35));
    EXPECT_TRUE(ink(65, 35));
    gsDrawLine(1, U(0), U(5), U(50), U(5));
    // Height 5 falls on the boundary between rows 54 and 55, so ink in either is accepted.
    EXPECT_TRUE(ink(25, 55) || ink(25, 54));
}

TEST_F(UserDrawing, TheCentreMarkAndUserDistances) {
    struct Mark {
        int kind = 0;
        Fixed x = 0, y = 0;
        int begun = 0, ended = 0;
    };
    // Static so that the hooks' lambdas can reach it without a capture. It is reset below because
    // a static keeps its values if the test runs again in the same process.
    static Mark mark;
    mark = Mark{};
    // The hooks are shared by the whole program, so they are copied here and put back right after
    // the one call under test, before any check.
    const EditorViewHooks saved = editorViewHooks();
    editorViewHooks().beginMarkDrawing = [] { ++mark.begun; };
    editorViewHooks().endMarkDrawing = [] { ++mark.ended; };
    editorViewHooks().drawPointMarker = [](int32_t kind, Fixed x, Fixed y, int32_t) {
        mark.kind = kind;
        mark.x = x;
        mark.y = y;
    };
    gsScale(U(2), U(2));
    FixedRect r{U(10), U(10), U(11), U(30)};
    markRectCenter(r);
    editorViewHooks() = saved;
    EXPECT_EQ(mark.kind, 7);
    EXPECT_EQ(mark.begun, 1);
    EXPECT_EQ(mark.ended, 1);
    EXPECT_EQ(mark.x, U(10.5));
    EXPECT_EQ(mark.y, U(20));
    // Three pixels each way at two pixels a unit.
    EXPECT_EQ(r.xmin, U(9));
    EXPECT_EQ(r.xmax, U(12));
    EXPECT_EQ(r.ymin, U(10));
    EXPECT_EQ(r.ymax, U(30));
    EXPECT_EQ(deviceToUserDistance(U(3)), U(1.5));
    // This multiplies the scale already set, making it -2 in x; the distance must still come out
    // as 3 / 2.
    gsScale(U(-1), U(1));
    EXPECT_EQ(deviceToUserDistance(U(3)), U(1.5)) << "made positive";
}

TEST(DisplaySettings, TheProgramsListIsRead) {
    loadDisplaySettingsStrings();
    const DisplaySettings& s = displaySettings();
    EXPECT_STREQ(s.textViewFamily, "DejaVu Sans");
    EXPECT_STREQ(s.equivalencesFamily, "DejaVu Sans Mono");
    EXPECT_EQ(s.valueLabelFont, 300);
    EXPECT_EQ(s.glyphLabelFont, 301);
    EXPECT_STREQ(s.secondFaceFamily, "") << "an item beginning with 0 means none";
    // Every family the list names is installed.
    for (const char* name : {s.textViewFamily, s.labelFamily, s.equivalencesFamily, s.cellFamily}) {
        TbxPStr p[256];
        // A length byte comes first, then the characters without a terminator; 256 bytes hold the
        // longest such string of 255.
        p[0] = static_cast<uint8_t>(std::strlen(name));
        std::memcpy(p + 1, name, p[0]);
        int16_t number = -1;
        TbxFontNumberByName(p, &number);
        // Number 0 is accepted for DejaVu Sans alone; for another family it counts as not found.
        EXPECT_TRUE(number != 0 || std::string(name) == "DejaVu Sans") << name;
    }
}

}  // namespace
