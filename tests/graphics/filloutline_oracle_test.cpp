// Filled outlines against FreeType (filloutline_oracle.py, python3-freetype): every
// NimbusSans-Regular glyph at 62.5 and 125 pixels per em (scales exact in 16.16) is collected as
// the contours the layer's polygon-set fill receives and painted by it; the script holds the
// contours to FreeType's unscaled points of the same Type 1 file, mapped and truncated, and to its
// curves, and the pixels to FreeType's unhinted monochrome rendering. Without python3-freetype or
// the font the test skips, except under CI, where it fails.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/drawing/tbxdraw.h"
#include "tests/graphics/glyphtesting.h"
#include "tests/support/sanitizers.h"

using namespace glyphtesting;

namespace {

namespace fs = std::filesystem;

TEST(FilledOutlineOracle, ContoursAndPixelsFollowFreeType) {
    if (!fontAvailable()) GTEST_SKIP() << "fonts-urw-base35 is missing";
    if (std::system("/usr/bin/python3 -c 'import freetype, numpy' 2>/dev/null") != 0) {
        const char* ci = std::getenv("CI");
        if (ci && std::string(ci) == "true") FAIL() << "python3-freetype or python3-numpy is missing under CI";
        GTEST_SKIP() << "python3-freetype or python3-numpy is missing";
    }
    Retained font(readNimbusSans());
    ASSERT_TRUE(font);
    std::vector<Glyph> glyphs = glyphsOf(font.get());
    if (kSanitizerBuild) glyphs = everyNth(glyphs, 10);
    const fs::path folder = fs::temp_directory_path() / ("fontdesk-filloutline-" + std::to_string(getpid()));
    fs::create_directories(folder);
    std::ofstream manifest(folder / "manifest.txt");
    for (const double ppem : {62.5, 125.0}) {
        const int size = static_cast<int>(ppem * 1.4);
        const double ox = std::round(0.2 * ppem), oy = std::round(1.05 * ppem);  // FreeType places its bitmap on whole pixels
        TbxWorld world = 0;
        ASSERT_EQ(TbxOffscreenWorldCreate(world, 32, TbxRect16{0, 0, static_cast<int16_t>(size), static_cast<int16_t>(size)}),
                  kTbxNoError);
        const TbxPort saved = TbxPortGetCurrent();
        TbxPortSetCurrent(TbxOffscreenWorldPort(world));
        for (const Glyph& g : glyphs) {
            const OutlineContours c = collectOutlineContours(characterOutline(g.character), glyphMatrix(ppem, ox, oy));
            std::ostringstream name;
            name << g.code << "_" << ppem;
            std::ofstream contours(folder / (name.str() + ".contours"));
            size_t at = 0;
            for (const int32_t count : c.counts) {
                for (int32_t i = 0; i < count; ++i, ++at) contours << c.points[at].x << "," << c.points[at].y << " ";
                contours << "\n";
            }
            TbxRectErase(TbxRect16{0, 0, static_cast<int16_t>(size), static_cast<int16_t>(size)});
            TbxPolyPolygonPaint(c.points.data(), c.counts.data(), static_cast<int32_t>(c.counts.size()), true,
                                TbxRGBColor{0, 0, 0});
            const TbxBitMap map = TbxOffscreenWorldPixelMap(world);
            std::vector<char> ink(static_cast<size_t>(size * size));
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x) {
                    uint32_t p;
                    std::memcpy(&p, static_cast<const uint8_t*>(map.baseAddr) + y * map.rowBytes + x * 4, 4);
                    ink[static_cast<size_t>(y * size + x)] = (p & 0xFFFFFF) == 0;
                }
            std::ofstream(folder / (name.str() + ".ink"), std::ios::binary).write(ink.data(), static_cast<std::streamsize>(ink.size()));
            manifest << g.code << " " << ppem << " " << ox << " " << oy << " " << size << " " << size << "\n";
        }
        TbxPortSetCurrent(saved);
        TbxOffscreenWorldDispose(world);
    }
    manifest.close();
    const std::string command = "/usr/bin/python3 " + std::string(FONTDESK_SOURCE_DIR) +
                                "/tests/graphics/filloutline_oracle.py " + folder.string() + " " + kNimbusSans;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    fs::remove_all(folder);
}

}  // namespace
