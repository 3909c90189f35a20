// Large text (the outline route) and turned text (the warped bitmaps) against FreeType's unhinted
// monochrome rendering (tests/framework/outline_oracle.py): every pixel set in one image only lies
// within 2 pixels of the other's ink; for the outlines at most 3% of the ink differs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "framework/fonts/displayfonts.h"
#include "framework/selectors.h"
#include "geometry/math/transform.h"
#include "graphics/canvas/canvas.h"
#include "graphics/selectors.h"
#include "postscript/device/graphicsstate.h"
#include "tests/geometry/oracletesting.h"

namespace {

// The canvas runs 1400 pixels across and 1000 down, with row 0 at the top. Both images put the
// text's origin at column 300, row 650, which leaves room on every side for text that turns to the
// left or below the baseline.
constexpr int kWidth = 1400, kHeight = 1000, kOriginX = 300, kOriginY = 650;

// Ink pixels of the canvas's size, one byte each.
struct Ink {
    std::vector<uint8_t> on = std::vector<uint8_t>(static_cast<size_t>(kWidth * kHeight), 0);
    int count = 0;
    // Places outside the canvas count as blank, so a search around a pixel at the edge needs no
    // bounds check of its own.
    bool at(int x, int y) const {
        return x >= 0 && y >= 0 && x < kWidth && y < kHeight && on[static_cast<size_t>(y * kWidth + x)];
    }
    // A pixel already set, or one outside the canvas, is passed over, so count stays equal to the
    // number of set bytes even when the same pixel is given twice.
    void set(int x, int y) {
        if (x < 0 || y < 0 || x >= kWidth || y >= kHeight || at(x, y)) return;
        on[static_cast<size_t>(y * kWidth + x)] = 1;
        ++count;
    }
};

// Searches square rings of growing size, so a diagonal step counts as 1 like a straight one. The
// pixel itself is not looked at: the caller asks only where this image has no ink. With most = 2
// the answer is 1, 2, or 3 for "nothing near".
int distanceToInk(const Ink& ink, int x, int y, int most) {
    for (int d = 1; d <= most; ++d)
        for (int dy = -d; dy <= d; ++dy)
            for (int dx = -d; dx <= d; ++dx)
                if ((std::abs(dx) == d || std::abs(dy) == d) && ink.at(x + dx, y + dy)) return d;
    return most + 1;
}

TEST(OutlineOracle, LargeAndTurnedTextFollowFreeType) {
    std::vector<std::string> lines;
    std::string reason;
    // Without the script's output there is nothing to compare with: that is a failure where the
    // variable CI is "true" and a skip elsewhere.
    if (!oracletesting::runOracleScript("outline_oracle.py", "", lines, reason, "framework")) {
        const char* ci = std::getenv("CI");
        if (ci && std::string(ci) == "true") FAIL() << reason;
        GTEST_SKIP() << reason;
    }
    ASSERT_GE(lines.size(), 16u);
    gsInitStack(16);
    const FixedRect area{0, 0, fixedFromInt(kWidth), fixedFromInt(kHeight)};
    Retained canvas(
        sendClass(sel::OffscreenCanvas::CreateFor, cls::OffscreenCanvas, 0, 0, kFixedOne, kFixedOne, &area, 1, 1));
    ASSERT_TRUE(canvas);
    gsSetCanvas(canvas.get());
    Retained font(sendClass(sel::MFont::CreateNamed, cls::MFont, "DejaVu Sans"));
    ASSERT_TRUE(font);
    // Lines come in pairs, a description and then its ink. The description loses a five-character
    // prefix and is split at '|' into seven fields. getline gives no field for an empty end, so a
    // case without text stops at the size check.
    for (size_t i = 0; i + 1 < lines.size(); i += 2) {
        std::vector<std::string> f;
        std::istringstream fields(lines[i].substr(5));
        for (std::string part; std::getline(fields, part, '|');) f.push_back(part);
        ASSERT_EQ(f.size(), 7u);
        const std::string name = f[0];
        const double size = std::atof(f[1].c_str());
        const double xx = std::atof(f[2].c_str()), xy = std::atof(f[3].c_str()), yx = std::atof(f[4].c_str()),
                     yy = std::atof(f[5].c_str());
        std::string text;
        // The text is written as two hex digits for each byte, so a '|' in it cannot break the
        // split: "41" becomes 'A'.
        for (size_t k = 0; k + 1 < f[6].size(); k += 2)
            text += static_cast<char>(std::stoi(f[6].substr(k, 2), nullptr, 16));
        Ink theirs;
        std::istringstream inkText(lines[i + 1].substr(4));
        // The script's points are relative to the text's origin with y growing downwards, so (-2,
        // -10) lands on column 298, row 640.
        for (int x, y; inkText >> x >> y;) theirs.set(kOriginX + x, kOriginY + y);

        TransformRecord m = identityMatrix;
        // The fields arrive in the order xx, xy, yx, yy, but coefficient B takes yx and C takes
        // xy. Exchanging them would turn the text the other way.
        m.setFixed(kCoefA, doubleToFixed(size * xx));
        m.setFixed(kCoefB, doubleToFixed(size * yx));
        m.setFixed(kCoefC, doubleToFixed(size * xy));
        m.setFixed(kCoefD, doubleToFixed(size * yy));
        updateMatrixFlags(m, true);
        send(sel::MFont::SetTextStyle, font.get(), &m);
        // One canvas serves every case, so the ink of the case before has to go first.
        send(sel::OffscreenCanvas::Erase, canvas.get());
        // The graphics state measures y up from the bottom: 1000 - 650 = 350 is the height of row
        // 650 counted from the top.
        gsMoveTo(fixedFromInt(kOriginX), fixedFromInt(kHeight - kOriginY));
        send(sel::MFont::DrawText, font.get(), 0, 0, 32, 0, 0, static_cast<int16_t>(text.size()), text.c_str());

        gsFocusCanvas();
        // The base address is read only between this lock and the unlock after the loop.
        send(sel::MCanvas::LockPixels, canvas.get());
        int32_t rowBytes = 0;
        int16_t depth = 0;
        uint8_t* base = nullptr;
        TbxPoint16 topLeft{0, 0};
        ASSERT_TRUE(send(sel::MCanvas::GetPixelInfo, canvas.get(), &rowBytes, &depth, &base, &topLeft));
        Ink ours;
        for (int v = 0; v < kHeight; ++v)
            for (int h = 0; h < kWidth; ++h) {
                // Pixels are one bit each with the leftmost in the high bit, counted from the
                // canvas's own top left. Column 10 is in byte 1 under the mask 0x20.
                const int column = h - topLeft.h;
                if (base[static_cast<size_t>(v - topLeft.v) * static_cast<size_t>(rowBytes) +
                         static_cast<size_t>(column >> 3)] &
                    (0x80 >> (column & 7)))
                    ours.set(h, v);
            }
        send(sel::MCanvas::UnlockPixels, canvas.get());

        int differing = 0, far = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const bool a = ours.at(x, y), b = theirs.at(x, y);
                if (a == b) continue;
                ++differing;
                // The search runs in the image that lacks the pixel, so stray ink of ours and
                // missing ink of theirs are both caught. A distance of 3 adds one to far.
                far += distanceToInk(a ? theirs : ours, x, y, 2) > 2;
            }
        // The comparison is strict, so two blank images fail here, though they would pass both
        // checks below.
        EXPECT_GT(ours.count, theirs.count / 2) << name;
        EXPECT_EQ(far, 0) << name << ": " << differing << " pixels differ of " << theirs.count;
        if (size >= 512) {
            EXPECT_LE(differing, theirs.count * 3 / 100) << name;
        }
    }
    gsInitStack(16);
}

}  // namespace
