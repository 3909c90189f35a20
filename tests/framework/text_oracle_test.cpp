// Text drawn from the baked strikes against FreeType (tests/framework/text_oracle.py): at every
// baked size of the three families, every printable byte, extras and a 300-byte line, the ink is
// exactly the union of FreeType's monochrome glyphs at the rounded 16.16 pens, and the text ends
// at the last pen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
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

constexpr int kWidth = 1600, kHeight = 200, kOriginX = 4, kBaseline = 100;

// Empty fields in the middle are kept, but an empty one at the end is lost: "a||b" gives three
// parts and "a|" only one.
std::vector<std::string> split(const std::string& s, char by) {
    std::vector<std::string> out;
    std::string part;
    std::istringstream in(s);
    while (std::getline(in, part, by)) out.push_back(part);
    return out;
}

TEST(TextOracle, BakedSizesMatchFreeTypeAtTheRoundedPens) {
    std::vector<std::string> lines;
    std::string reason;
    if (!oracletesting::runOracleScript("text_oracle.py", "", lines, reason, "framework")) {
        const char* ci = std::getenv("CI");
        // On a build server a script that cannot run is a failure; elsewhere the test is skipped.
        if (ci && std::string(ci) == "true") FAIL() << reason;
        GTEST_SKIP() << reason;
    }
    // At three lines a case this asks for at least 100 cases, so a script that stops early cannot
    // pass.
    ASSERT_GT(lines.size(), 300u);
    gsInitStack(16);
    const FixedRect area{0, 0, fixedFromInt(kWidth), fixedFromInt(kHeight)};
    Retained canvas(
        sendClass(sel::OffscreenCanvas::CreateFor, cls::OffscreenCanvas, 0, 0, kFixedOne, kFixedOne, &area, 1, 1));
    ASSERT_TRUE(canvas);
    gsSetCanvas(canvas.get());
    int cases = 0, failed = 0;
    // A case is three lines: its description, its ink and the final pen position.
    for (size_t i = 0; i + 2 < lines.size(); i += 3) {
        ASSERT_EQ(lines[i].rfind("case ", 0), 0u);
        const std::vector<std::string> f = split(lines[i].substr(5), '|');
        ASSERT_EQ(f.size(), 7u);
        const std::string name = f[0];
        const int style = std::atoi(f[2].c_str()), size = std::atoi(f[3].c_str());
        const int ax = std::atoi(f[4].c_str()), cx = std::atoi(f[5].c_str());
        std::string text;
        // The text comes as two hexadecimal digits a byte, 41 for A, so a byte equal to the field
        // separator does no harm.
        for (size_t k = 0; k + 1 < f[6].size(); k += 2)
            text += static_cast<char>(std::stoi(f[6].substr(k, 2), nullptr, 16));
        std::set<std::pair<int, int>> expected;
        std::istringstream ink(lines[i + 1].substr(4));
        for (int x, y; ink >> x >> y;) {
            const int h = kOriginX + x, v = kBaseline + y;
            // Ink outside the canvas cannot be read back, so it is not expected either.
            if (h >= 0 && h < kWidth && v >= 0 && v < kHeight) expected.insert({h, v});
        }
        const double end = std::atof(lines[i + 2].substr(4).c_str()) / 65536.0;

        Retained font(sendClass(sel::MFont::CreateWithStyle, cls::MFont, f[1].c_str(), static_cast<int16_t>(style)));
        ASSERT_TRUE(font) << name;
        TransformRecord m = identityMatrix;
        // The size goes on both diagonal coefficients of an identity matrix, and the flags are
        // brought up to date once both are set.
        m.setFixed(kCoefA, fixedFromInt(size));
        m.setFixed(kCoefD, fixedFromInt(size));
        updateMatrixFlags(m, true);
        send(sel::MFont::SetTextStyle, font.get(), &m);
        // One canvas serves all cases, so the ink of the previous one has to go first.
        send(sel::OffscreenCanvas::Erase, canvas.get());
        // Graphics coordinates rise from the bottom edge while pixel rows count down from the top,
        // hence the subtraction.
        gsMoveTo(fixedFromInt(kOriginX), fixedFromInt(kHeight - kBaseline));
        // The operands follow PostScript's awidthshow: cx is added at character 32, the space, and
        // ax at each character.
        send(sel::MFont::DrawText, font.get(), fixedFromInt(cx), 0, 32, fixedFromInt(ax), 0,
             static_cast<int16_t>(text.size()), text.c_str());
        FixedPoint at;
        gsCurrentPoint(at);
        EXPECT_NEAR(fixedToDouble(at.x) - kOriginX, end, 0.001) << name;

        gsFocusCanvas();
        send(sel::MCanvas::LockPixels, canvas.get());
        int32_t rowBytes = 0;
        int16_t depth = 0;
        uint8_t* base = nullptr;
        TbxPoint16 topLeft{0, 0};
        ASSERT_TRUE(send(sel::MCanvas::GetPixelInfo, canvas.get(), &rowBytes, &depth, &base, &topLeft));
        ASSERT_EQ(depth, 1);
        std::set<std::pair<int, int>> got;
        for (int v = 0; v < kHeight; ++v)
            for (int h = 0; h < kWidth; ++h) {
                // Eight pixels share a byte with the leftmost in the top bit: column 10 is in byte
                // 1 under mask 0x20.
                const int column = h - topLeft.h;
                if (base[static_cast<size_t>(v - topLeft.v) * static_cast<size_t>(rowBytes) +
                         static_cast<size_t>(column >> 3)] &
                    (0x80 >> (column & 7)))
                    got.insert({h, v});
            }
        send(sel::MCanvas::UnlockPixels, canvas.get());
        ++cases;
        if (got != expected) {
            ++failed;
            int missing = 0, extra = 0;
            for (const auto& p : expected) missing += got.count(p) == 0;
            for (const auto& p : got) extra += expected.count(p) == 0;
            // Only the first eight failing cases are described; the check after the loop still
            // counts them all.
            if (failed <= 8)
                ADD_FAILURE() << name << ": " << missing << " pixels missing, " << extra << " extra of "
                              << expected.size();
        }
    }
    EXPECT_EQ(failed, 0) << "of " << cases << " cases";
    gsInitStack(16);
}

}  // namespace
