// Text on a one-bit canvas against golden images (tests/framework/golden/, looked at once by a
// person, then compared exactly): the code labels of a font window's 16 x 16 grid centred in their
// cells, and 11-pixel text turned by 30 degrees.
#include <gtest/gtest.h>

#include <cmath>

#include "framework/cursors/cursors.h"
#include "framework/fonts/displayfonts.h"
#include "framework/selectors.h"
#include "geometry/math/transform.h"
#include "graphics/canvas/canvas.h"
#include "graphics/selectors.h"
#include "graphics/utilities/drawutils.h"
#include "postscript/device/graphicsstate.h"
#include "tests/support/golden.h"

namespace {

// Draws text into a fresh one-bit canvas and compares the pixels with a stored image by name. Each
// test first calls make with its own size, which restarts the graphics state and makes the new
// canvas current and blank, then draws, and calls golden last. The comparison runs with the pixels
// locked, and its result is kept until they are unlocked.
class TextGolden : public ::testing::Test {
protected:
    void make(int width, int height) {
        gsInitStack(16);
        const FixedRect area{0, 0, fixedFromInt(width), fixedFromInt(height)};
        canvas = Retained(
            sendClass(sel::OffscreenCanvas::CreateFor, cls::OffscreenCanvas, 0, 0, kFixedOne, kFixedOne, &area, 1, 1));
        ASSERT_TRUE(canvas);
        gsSetCanvas(canvas.get());
        send(sel::OffscreenCanvas::Erase, canvas.get());
    }
    ::testing::AssertionResult golden(const char* name) {
        gsFocusCanvas();
        send(sel::MCanvas::LockPixels, canvas.get());
        ::testing::AssertionResult result = matchesGolden(canvasPort(canvas.get()), "framework", name);
        send(sel::MCanvas::UnlockPixels, canvas.get());
        return result;
    }
    void TearDown() override { gsInitStack(16); }
    Retained canvas;
};

TEST_F(TextGolden, CodeLabelsCentredInTheirCells) {
    constexpr int kCell = 30, kRow = 18;
    // The extra pixel each way makes the canvas 481 x 289, one more than the 16 cells need.
    make(16 * kCell + 1, 16 * kRow + 1);
    setTextFontByName("DejaVu Sans", fixedFromInt(9), 0);
    for (int code = 0; code < 256; ++code) {
        // Code 65 falls in column 1, row 4, so its cell starts at x 30 and y (15 - 4) * 18 = 198.
        const int column = code % 16, row = code / 16;
        // y up: row 0 at the top.
        const FixedRect cell{fixedFromInt(column * kCell), fixedFromInt((15 - row) * kRow),
                             fixedFromInt((column + 1) * kCell), fixedFromInt((16 - row) * kRow)};
        // The framed rectangle stops one unit short of the cell at the right and top, where the
        // next cell begins; the label is still centred in the full cell.
        frameUserRect(FixedRect{cell.xmin, cell.ymin, cell.xmax - kFixedOne, cell.ymax - kFixedOne});
        char label[8];
        formatCodeLabel(code, label);
        drawTextCentred(cell, label);
    }
    EXPECT_TRUE(golden("code-labels"));
}

TEST_F(TextGolden, ElevenPixelTextTurnedByThirtyDegrees) {
    make(220, 140);
    Retained font(sendClass(sel::MFont::CreateNamed, cls::MFont, kDisplayFontName));
    ASSERT_TRUE(font);
    const double r = 30 * M_PI / 180;
    // Eleven units turned counterclockwise, with the flags updated once the four coefficients are
    // in.
    TransformRecord m = identityMatrix;
    m.setFixed(kCoefA, doubleToFixed(11 * std::cos(r)));
    m.setFixed(kCoefB, doubleToFixed(11 * std::sin(r)));
    m.setFixed(kCoefC, doubleToFixed(-11 * std::sin(r)));
    m.setFixed(kCoefD, doubleToFixed(11 * std::cos(r)));
    updateMatrixFlags(m, true);
    send(sel::MFont::SetTextStyle, font.get(), &m);
    // The hex escape ends at the parenthesis, which is no hex digit, so it stands for a single
    // byte above 127.
    const char* lines[] = {"Sphinx of black quartz,", "judge my vow!", "0123456789 (30\xA1)"};
    for (int i = 0; i < 3; ++i) {
        // The lines start at (10, 60), (18, 42) and (26, 24), a step roughly at right angles to
        // the turned baseline.
        gsMoveTo(fixedFromInt(10 + 8 * i), fixedFromInt(60 - 18 * i));
        send(sel::MFont::DrawText, font.get(), 0, 0, 32, 0, 0, static_cast<int16_t>(std::strlen(lines[i])), lines[i]);
    }
    EXPECT_TRUE(golden("turned-30"));
}

}  // namespace
