// The font baker: renders a TrueType font into a one-bit strike of one pixel size and writes it
// as a BDF file, for the program's own display families. It runs by hand (scripts/bakefonts) and
// its output is committed, so the build needs no FreeType and every machine gets the same pixels.
//
//   fontbake FONT.ttf PIXELS FAMILY OUTPUT.bdf
//
// The strike holds the program's 8-bit character set: codes 32 to 126 as ASCII and 128 to 255 as
// the Roman set (0xC9 the ellipsis, 0xD0 the en dash), each code's glyph found through the font's
// Unicode character map; a code the font lacks is left out. Glyphs are FreeType's monochrome
// renderings with the font's own hinting (FT_LOAD_TARGET_MONO); a glyph's bitmap, its left
// bearing and top are written as FreeType gives them (BBX width rows left top-rows). The advance
// width is FreeType's hinted advance rounded to whole pixels: (advance.x + 32) >> 6. The font's
// ascent and descent are the size's ascender and descender rounded up to whole pixels.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Unicode of the codes 128 to 255 of the program's character set.
constexpr uint32_t kHighCodes[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

uint32_t unicodeOf(int code) { return code < 128 ? static_cast<uint32_t>(code) : kHighCodes[code - 128]; }

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "fontbake: %s\n", message.c_str());
    std::exit(1);
}

struct Glyph {
    int code = 0;
    uint32_t unicode = 0;
    int advance = 0, width = 0, rows = 0, left = 0, top = 0;
    std::vector<std::string> hexRows;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: fontbake FONT.ttf PIXELS FAMILY OUTPUT.bdf\n");
        return 2;
    }
    const int pixels = std::atoi(argv[2]);
    if (pixels < 4 || pixels > 255) fail("the pixel size lies between 4 and 255");
    FT_Library library;
    FT_Face face;
    if (FT_Init_FreeType(&library) != 0) fail("FreeType cannot start");
    if (FT_New_Face(library, argv[1], 0, &face) != 0) fail(std::string(argv[1]) + " is no font FreeType reads");
    if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixels)) != 0) fail("the size cannot be set");
    const int ascent = static_cast<int>((face->size->metrics.ascender + 63) >> 6);
    const int descent = static_cast<int>((-face->size->metrics.descender + 63) >> 6);
    std::vector<Glyph> glyphs;
    int minLeft = 0, maxRight = 0, minBottom = 0, maxTop = 0;
    for (int code = 32; code < 256; ++code) {
        if (code == 127) continue;
        const FT_UInt index = FT_Get_Char_Index(face, unicodeOf(code));
        if (index == 0) continue;
        if (FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0)
            fail("glyph of code " + std::to_string(code) + " cannot be rendered");
        const FT_GlyphSlot slot = face->glyph;
        const FT_Bitmap& bitmap = slot->bitmap;
        if (bitmap.pixel_mode != FT_PIXEL_MODE_MONO && bitmap.rows != 0) fail("FreeType gave no one-bit image");
        Glyph g;
        g.code = code;
        g.unicode = unicodeOf(code);
        g.advance = static_cast<int>((slot->advance.x + 32) >> 6);
        g.width = static_cast<int>(bitmap.width);
        g.rows = static_cast<int>(bitmap.rows);
        g.left = slot->bitmap_left;
        g.top = slot->bitmap_top;
        if (g.width == 0 || g.rows == 0) g.width = g.rows = g.left = g.top = 0;
        for (int r = 0; r < g.rows; ++r) {
            std::string hex;
            const unsigned char* row = bitmap.buffer + static_cast<ptrdiff_t>(r) * bitmap.pitch;
            for (int b = 0; b < (g.width + 7) / 8; ++b) {
                char two[3];
                std::snprintf(two, sizeof two, "%02X", row[b]);
                hex += two;
            }
            g.hexRows.push_back(hex);
        }
        if (g.width > 0) {
            minLeft = std::min(minLeft, g.left);
            maxRight = std::max(maxRight, g.left + g.width);
            minBottom = std::min(minBottom, g.top - g.rows);
            maxTop = std::max(maxTop, g.top);
        }
        glyphs.push_back(std::move(g));
    }
    FILE* out = std::fopen(argv[4], "w");
    if (out == nullptr) fail(std::string(argv[4]) + " cannot be written");
    const std::string family = argv[3];
    std::fprintf(out, "STARTFONT 2.1\n");
    std::fprintf(out, "COMMENT Baked by fontbake from %s with FreeType monochrome rendering\n",
                 face->family_name != nullptr ? face->family_name : "?");
    std::fprintf(out, "FONT -fontdesk-%s-%s-R-Normal--%d-%d-72-72-P-0-MacRoman-1\n", family.c_str(),
                 face->style_name != nullptr ? face->style_name : "Book", pixels, pixels * 10);
    std::fprintf(out, "SIZE %d 72 72\n", pixels);
    std::fprintf(out, "FONTBOUNDINGBOX %d %d %d %d\n", maxRight - minLeft, maxTop - minBottom, minLeft, minBottom);
    std::fprintf(out, "STARTPROPERTIES 5\n");
    std::fprintf(out, "FAMILY_NAME \"%s\"\n", family.c_str());
    std::fprintf(out, "WEIGHT_NAME \"%s\"\n", face->style_name != nullptr ? face->style_name : "Book");
    std::fprintf(out, "PIXEL_SIZE %d\n", pixels);
    std::fprintf(out, "FONT_ASCENT %d\n", ascent);
    std::fprintf(out, "FONT_DESCENT %d\n", descent);
    std::fprintf(out, "ENDPROPERTIES\n");
    std::fprintf(out, "CHARS %zu\n", glyphs.size());
    for (const Glyph& g : glyphs) {
        std::fprintf(out, "STARTCHAR uni%04X\n", g.unicode);
        std::fprintf(out, "ENCODING %d\n", g.code);
        std::fprintf(out, "SWIDTH %d 0\n", g.advance * 72000 / (pixels * 72));
        std::fprintf(out, "DWIDTH %d 0\n", g.advance);
        std::fprintf(out, "BBX %d %d %d %d\n", g.width, g.rows, g.left, g.top - g.rows);
        std::fprintf(out, "BITMAP\n");
        for (const std::string& row : g.hexRows) std::fprintf(out, "%s\n", row.c_str());
        std::fprintf(out, "ENDCHAR\n");
    }
    std::fprintf(out, "ENDFONT\n");
    if (std::fclose(out) != 0) fail(std::string(argv[4]) + " cannot be written");
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return 0;
}
