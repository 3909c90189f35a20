// Fonts and text of the toolbox layer: the baked strikes drawn glyph for glyph as their BDF
// sources give them, strikes chosen and scaled for sizes and styles, widths from the width
// tables, the synthetic styles, the text modes over what is already there, text in a box,
// damaged families refused, and golden images of every display family and size.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

// The BDF reader of the resource compiler, through its fuzz entry point (the corpus test below).
#define LLVMFuzzerTestOneInput bdfFuzzEntry
#include "fuzz/bdf_fuzz.cpp"
#undef LLVMFuzzerTestOneInput
// The second entry point needs a name of its own as well, since FontCorpus and BdfCorpus call both
// from this one program.
#define LLVMFuzzerTestOneInput fontFuzzEntry
#include "fuzz/font_fuzz.cpp"
#undef LLVMFuzzerTestOneInput

#include "platform/base/tbxmemory.h"
#include "platform/base/tbxresources.h"
#include "platform/drawing/tbxtext.h"
#include "tests/platform/drawtesting.h"
#include "tests/support/golden.h"

namespace {

namespace fs = std::filesystem;

// The sizes that have a baked strike, in ascending order. The golden images draw one line for each
// in this order, so a size added here changes those images and needs its three BDF files.
constexpr int kSizes[] = {9, 10, 11, 12, 14, 18, 20, 24, 36, 48, 72};

// A file that cannot be opened gives an empty string and no error here; the callers notice it when
// the text fails to parse or its size differs from the resource's.
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A committed strike and the family, style and size that draw it.
struct Baked {
    std::string file;
    int16_t family = 0;
    uint8_t style = 0;
    int size = 0;
    bdf::Strike strike;
};

// The sources are parsed once, at the first call, and kept until the program ends. The vector does
// not change afterwards, so the references and glyph pointers that the tests take from it stay
// valid. A parse failure is reported in whichever test calls this first.
const std::vector<Baked>& bakedStrikes() {
    static const std::vector<Baked> all = [] {
        std::vector<Baked> out;
        const struct {
            const char* stem;
            int16_t family;
            uint8_t style;
        } kinds[] = {{"DejaVuSans", 0, kTbxPlain}, {"DejaVuSans-Bold", 0, kTbxBold}, {"DejaVuSansMono", 2, kTbxPlain}};
        // Three stems at eleven sizes give 33 strikes, named like "DejaVuSans-Bold-14.bdf"; with
        // the three symbol fonts below the list has 36. The bold strikes belong to family 0 and
        // are told apart from the plain ones by their style.
        for (const auto& kind : kinds)
            for (int size : kSizes) {
                Baked b;
                b.file = std::string(kind.stem) + "-" + std::to_string(size) + ".bdf";
                b.family = kind.family;
                b.style = kind.style;
                b.size = size;
                const std::string text = readText(fs::path(FONTDESK_SOURCE_DIR) / "resources/fonts" / b.file);
                std::string error;
                // A failed read is recorded, but the strike is added all the same, so the list is
                // never empty and baked() can fall back on its first entry.
                EXPECT_TRUE(bdf::read(text.data(), text.size(), b.strike, error)) << b.file << ": " << error;
                out.push_back(std::move(b));
            }
        // The hand-drawn symbol fonts, each at its one size.
        const struct {
            const char* file;
            int16_t family;
            int size;
        } drawn[] = {{"FontdeskPalette-12.bdf", 302, 12}, {"FontdeskLabels-12.bdf", 301, 12}, {"MetricFont-9.bdf", 303, 9}};
        for (const auto& d : drawn) {
            Baked b;
            b.file = d.file;
            b.family = d.family;
            b.size = d.size;
            const std::string text = readText(fs::path(FONTDESK_SOURCE_DIR) / "resources/fonts" / b.file);
            std::string error;
            EXPECT_TRUE(bdf::read(text.data(), text.size(), b.strike, error)) << b.file << ": " << error;
            out.push_back(std::move(b));
        }
        return out;
    }();
    return all;
}

// An unknown name fails the test and still returns a strike, because the callers bind the result
// to a reference at once. The widths that follow are then those of the first strike.
const Baked& baked(const std::string& file) {
    for (const Baked& b : bakedStrikes())
        if (b.file == file) return b;
    ADD_FAILURE() << file;
    return bakedStrikes().front();
}

// Returns null for a code without a glyph. That is a normal case, not an error: such a code still
// moves the pen, and the callers work out its advance themselves.
const bdf::Glyph* glyphOf(const bdf::Strike& s, int code) {
    for (const bdf::Glyph& g : s.glyphs)
        if (g.code == code) return &g;
    return nullptr;
}

// The 16.16 advance of a text in a strike scaled by num / den, plus extra pixels a character,
// rounded to whole pixels as the layer rounds it.
int expectedWidth(const bdf::Strike& s, const std::string& text, int64_t num, int64_t den, int extra) {
    // Each character's advance is scaled and cut to 16.16 on its own, and only the sum is rounded
    // to pixels. Two advances of 7 at 13/12 are 496981 each, 993962 together, which is 15.17 and
    // rounds to 15; rounding each character first would give 16.
    int64_t sum = 0;
    for (unsigned char c : text) {
        const bdf::Glyph* g = glyphOf(s, c);
        // A code without a glyph advances by half the strike's pixel size, rounded up: 6 pixels at
        // size 12, 5 at size 9. This share is scaled like a real advance, while the extra pixels
        // of a style are added after the scaling.
        const int64_t advance = g != nullptr ? g->advance : (s.pixelSize + 1) / 2;
        sum += ((advance << 16) * num) / den + (int64_t{extra} << 16);
    }
    return static_cast<int>((sum + 0x8000) >> 16);
}

// Sets all four text settings together, so nothing from an earlier case carries over. In
// particular a call without a mode goes back to kTbxSrcOr after a test of the other modes.
void setFont(int16_t family, int16_t size, uint8_t style, int16_t mode = kTbxSrcOr) {
    TbxSetTextFont(family);
    TbxSetTextSize(size);
    TbxSetTextStyle(style);
    TbxSetTextMode(mode);
}

int16_t widthOf(const std::string& text) {
    return TbxTextWidth(reinterpret_cast<const uint8_t*>(text.data()), 0, static_cast<int16_t>(text.size()));
}

void draw(const std::string& text) {
    TbxDrawText(reinterpret_cast<const uint8_t*>(text.data()), 0, static_cast<int16_t>(text.size()));
}

// The leftmost pixel of a byte is its highest bit. Ten pixels right of bounds.left, c is 10: byte
// 1, mask 0x80 >> 2 = 0x20. Coordinates count from the bounds, which may start below zero, and (h,
// v) must lie inside them because nothing here checks it.
bool bitAt(const TbxBitMap& b, int32_t h, int32_t v) {
    const int32_t c = h - b.bounds.left;
    return (b.baseAddr[static_cast<size_t>(v - b.bounds.top) * static_cast<size_t>(b.rowBytes) + static_cast<size_t>(c >> 3)] &
            (0x80u >> (c & 7))) != 0;
}

}  // namespace

TEST(Text, BakedStrikesDrawGlyphForGlyphAsTheirSources) {
    int32_t glyphs = 0;
    for (const Baked& b : bakedStrikes()) {
        SCOPED_TRACE(b.file);
        const int s = b.size;
        // The pen at (0, 0): the world reaches well past every glyph's ink (the palette's
        // pictures are wider than their size).
        ScopedWorld world(1, TbxRect16{static_cast<int16_t>(-2 * s), static_cast<int16_t>(-s),
                                       static_cast<int16_t>(s), static_cast<int16_t>(std::max(2 * s, 32))});
        // Taken once for the strike: the same bitmap is erased and read again for each code, so it
        // has to be used while the world lives.
        const TbxBitMap bits = world.pixels();
        setFont(b.family, static_cast<int16_t>(s), b.style);
        for (int code = 0; code < 256; ++code) {
            const bdf::Glyph* g = glyphOf(b.strike, code);
            // Without the erase and the move back, a glyph would be drawn beside or over the
            // previous one, and both the picture and the pen position would be wrong.
            TbxRectErase(bits.bounds);
            TbxPenMoveTo(0, 0);
            TbxDrawChar(static_cast<uint8_t>(code));
            // The codes without a glyph are checked for their advance alone; the comparison of
            // pictures is skipped for them, so whatever the layer draws in their place is not
            // tested here.
            const int advance = g != nullptr ? g->advance : (s + 1) / 2;
            ASSERT_EQ(TbxPenLocation().h, advance) << "code " << code;
            ASSERT_EQ(TbxCharWidth(static_cast<uint8_t>(code)), advance) << "code " << code;
            if (g == nullptr) continue;
            ++glyphs;
            std::string expected, actual;
            for (int32_t v = bits.bounds.top; v < bits.bounds.bottom; ++v) {
                for (int32_t h = bits.bounds.left; h < bits.bounds.right; ++h) {
                    // Turns a world position into the glyph's own column and row. A glyph with
                    // bottom -2 and height 9 has its row 0 at v = -7 and its row 8 at v = 1, two
                    // rows below the baseline. Positions outside the glyph's box must be blank.
                    const int32_t x = h - g->left, r = v + g->bottom + g->height;
                    const bool ink = x >= 0 && x < g->width && r >= 0 && r < g->height &&
                                     g->pixels[static_cast<size_t>(r * g->width + x)] != 0;
                    expected += ink ? '#' : '.';
                    actual += bitAt(bits, h, v) ? '#' : '.';
                }
                expected += '\n';
                actual += '\n';
            }
            // The pictures are compared as text, so a failure prints both with their rows under
            // each other, and the assertion stops the test at the first wrong glyph.
            ASSERT_EQ(actual, expected) << "code " << code;
        }
    }
    // Keeps the test from passing on nearly nothing, for example when sources parse but give few
    // glyphs.
    EXPECT_GT(glyphs, 7000);
}

TEST(Text, StrikesChosenForSizesAndStylesAndWidthsFromTheirTables) {
    ScopedWorld world(1, TbxRect16{0, 0, 10, 10});
    // The last character lies above 0x7F, so a width call that took the bytes as signed would look
    // up the wrong entry.
    const std::string text = "Hamburg\xC9";
    const bdf::Strike& sans12 = baked("DejaVuSans-12.bdf").strike;
    const bdf::Strike& bold12 = baked("DejaVuSans-Bold-12.bdf").strike;
    const bdf::Strike& mono12 = baked("DejaVuSansMono-12.bdf").strike;
    // The expected widths give the scale as wanted size over strike size, then the extra pixels
    // per character. Extras depend on the strike found: bold costs 1 in family 2, which has no
    // bold strike, and 0 in family 0, which has one. They do not simply add up: outline is 1 and
    // shadow 2, but both together are 2.
    const struct {
        const char* what;
        int16_t family, size;
        uint8_t style;
        int expected;
    } cases[] = {
        {"exact size", 0, 12, kTbxPlain, expectedWidth(sans12, text, 1, 1, 0)},
        {"size 0 is 12", 0, 0, kTbxPlain, expectedWidth(sans12, text, 1, 1, 0)},
        {"no family of that number", 77, 12, kTbxPlain, expectedWidth(sans12, text, 1, 1, 0)},
        {"the application font", kTbxApplicationFont, 12, kTbxPlain, expectedWidth(sans12, text, 1, 1, 0)},
        {"between 12 and 14: the smaller, scaled up", 0, 13, kTbxPlain, expectedWidth(sans12, text, 13, 12, 0)},
        {"past the largest", 0, 100, kTbxPlain, expectedWidth(baked("DejaVuSans-72.bdf").strike, text, 100, 72, 0)},
        {"below the smallest", 0, 6, kTbxPlain, expectedWidth(baked("DejaVuSans-9.bdf").strike, text, 6, 9, 0)},
        {"a bold strike of its own", 0, 12, kTbxBold, expectedWidth(bold12, text, 1, 1, 0)},
        {"synthetic bold", 2, 12, kTbxBold, expectedWidth(mono12, text, 1, 1, 1)},
        {"italic", 0, 12, kTbxItalic, expectedWidth(sans12, text, 1, 1, 0)},
        {"underline", 0, 12, kTbxUnderline, expectedWidth(sans12, text, 1, 1, 0)},
        {"outline", 0, 12, kTbxOutline, expectedWidth(sans12, text, 1, 1, 1)},
        {"shadow", 0, 12, kTbxShadow, expectedWidth(sans12, text, 1, 1, 2)},
        {"outline and shadow", 0, 12, kTbxOutline | kTbxShadow, expectedWidth(sans12, text, 1, 1, 2)},
        {"condense", 0, 12, kTbxCondense, expectedWidth(sans12, text, 1, 1, -1)},
        {"extend", 0, 12, kTbxExtend, expectedWidth(sans12, text, 1, 1, 1)},
        {"bold strike extended", 0, 12, kTbxBold | kTbxExtend, expectedWidth(bold12, text, 1, 1, 1)},
        {"bold italic from the bold strike", 0, 13, kTbxBold | kTbxItalic, expectedWidth(bold12, text, 13, 12, 0)},
    };
    for (const auto& c : cases) {
        setFont(c.family, c.size, c.style);
        EXPECT_EQ(widthOf(text), c.expected) << c.what;
        // The pen starts away from 0 so that a call that set the position, instead of adding the
        // width to it, would be noticed.
        TbxPenMoveTo(3, 5);
        draw(text);
        EXPECT_EQ(TbxPenLocation().h, 3 + c.expected) << c.what << ": the pen moves by the width";
    }
    setFont(0, 12, kTbxPlain);
    // A counted string: its first byte is the length, so the characters start at counted + 1.
    const TbxPStr counted[] = {3, 'a', 'b', 'c'};
    EXPECT_EQ(TbxPStrWidth(counted), expectedWidth(sans12, "abc", 1, 1, 0));
    // The scale factors are points in the order (v, h). {1, 2} over {1, 1} doubles the horizontal
    // direction alone, hence the expected ratio of 2 to 1.
    EXPECT_EQ(TbxTextWidthScaled(3, counted + 1, {1, 2}, {1, 1}), expectedWidth(sans12, "abc", 2, 1, 0));
    EXPECT_EQ(widthOf(""), 0);
}

TEST(Text, FamiliesByNameAndNumberAndTheirMeasures) {
    ScopedWorld world(1, TbxRect16{0, 0, 10, 10});
    // The buffer has room for the length byte and 255 characters, so a name must not be longer.
    // The -1 shows whether the call wrote an answer at all, since an unknown name is answered with
    // 0.
    const auto numberOf = [](const std::string& name) {
        TbxPStr p[256];
        p[0] = static_cast<uint8_t>(name.size());
        std::memcpy(p + 1, name.data(), name.size());
        int16_t n = -1;
        TbxFontNumberByName(p, &n);
        return n;
    };
    EXPECT_EQ(numberOf("DejaVu Sans Mono"), 2);
    EXPECT_EQ(numberOf("DejaVu Sans"), 0);
    // An unknown name gets the same number as "DejaVu Sans", so the number alone does not tell
    // whether a family was found. An unknown number, by contrast, gives an empty name.
    EXPECT_EQ(numberOf("No Such Family"), 0);
    TbxPStr name[256];
    TbxFontNameByNumber(2, name);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), "DejaVu Sans Mono");
    TbxFontNameByNumber(99, name);
    EXPECT_EQ(name[0], 0);
    // Asks about strikes of exactly that size: 13 is refused although text of size 13 can be drawn
    // from a scaled strike.
    EXPECT_TRUE(TbxFontSizeExists(0, 12));
    EXPECT_FALSE(TbxFontSizeExists(0, 13));
    EXPECT_FALSE(TbxFontSizeExists(99, 12));

    // Measures: the strike's ascent and descent reach its highest and lowest ink.
    for (const char* file : {"DejaVuSans-12.bdf", "DejaVuSansMono-72.bdf"}) {
        const Baked& b = baked(file);
        // The measures start from the values stated in the source and grow where a glyph's ink
        // goes further. A glyph with bottom -4 needs a descent of at least 4. One without ink,
        // such as a blank, still counts for the widest advance, so it is skipped only after that.
        int ascent = b.strike.ascent, descent = b.strike.descent, widest = 0;
        for (const bdf::Glyph& g : b.strike.glyphs) {
            widest = std::max(widest, g.advance);
            if (g.width == 0 || g.height == 0) continue;
            ascent = std::max(ascent, g.bottom + g.height);
            descent = std::max(descent, -g.bottom);
        }
        setFont(b.family, static_cast<int16_t>(b.size), b.style);
        TbxFontMeasures m;
        TbxFontMeasuresGet(m);
        EXPECT_EQ(m.ascent, ascent) << file;
        EXPECT_EQ(m.descent, descent) << file;
        EXPECT_EQ(m.widMax, widest) << file;
        EXPECT_EQ(m.leading, 0) << file;
    }
    // At 256 pixels (how the display fonts measure a 1-unit font): the 72-pixel strike scaled.
    const bdf::Strike& sans72 = baked("DejaVuSans-72.bdf").strike;
    setFont(0, 256, kTbxPlain);
    TbxFontMeasuresFixed f;
    TbxFontMeasuresFixedGet(f);
    EXPECT_EQ(f.size, 256);
    for (int code : {int{'M'}, int{'i'}, int{' '}, 0xC9}) {
        const bdf::Glyph* g = glyphOf(sans72, code);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(f.widths[code], (int64_t{g->advance} << 16) * 256 / 72) << code;
    }
    // Half of 72 rounded up is 36 pixels, and 36 * 256 / 72 is 128, so the table must hold 128 <<
    // 16. The missing glyph's advance comes from the strike's size of 72 and not from the 256
    // asked for.
    EXPECT_EQ(f.widths[1], (int64_t{(72 + 1) / 2} << 16) * 256 / 72) << "a code without a glyph";
}

// The display settings, the proof fonts and the label fonts name families of the resource file;
// the symbol fonts' glyphs fit the places that draw them; every glyph-name label draws.
TEST(Text, SymbolFontsAndTheFamiliesTheSettingsName) {
    ScopedWorld world(1, TbxRect16{-40, -40, 40, 40});
    // Walks the list from its start, as its strings have no index: a 2-byte count, then counted
    // strings one after another. Items count from 1. A missing list or item gives an empty string,
    // and a length that runs past the block is cut at the block's end.
    const auto item = [](int16_t list, int index) {
        const TbxHandle h = TbxResourceByTypeAndId(tbxFourCC("STR#"), list);
        std::string text;
        if (h == 0) return text;
        const uint8_t* p = TbxBlockPointer(h);
        const int32_t size = TbxBlockGetSize(h);
        int32_t at = 2;
        for (int k = 1; k <= ((p[0] << 8) | p[1]) && at < size; ++k) {
            if (k == index) text.assign(reinterpret_cast<const char*>(p + at + 1), std::min<int32_t>(p[at], size - at - 1));
            at += 1 + p[at];
        }
        return text;
    };
    // The number is turned back into a name and compared, because an unknown name is answered with
    // 0, the system family's number. A name that does not come back unchanged gives -1.
    const auto numberOf = [](const std::string& name) {
        TbxPStr p[256];
        p[0] = static_cast<uint8_t>(name.size());
        std::memcpy(p + 1, name.data(), name.size());
        int16_t n = -1;
        TbxFontNumberByName(p, &n);
        TbxPStr back[256];
        TbxFontNameByNumber(n, back);
        return std::string(reinterpret_cast<char*>(back + 1), back[0]) == name ? n : int16_t{-1};
    };
    const struct {
        int16_t list;
        int index;
    } named[] = {{104, 1}, {104, 2}, {104, 3}, {104, 6}, {107, 1}, {107, 2}, {107, 3}, {107, 4}, {24010, 1}, {24010, 2}};
    for (const auto& n : named) {
        const std::string name = item(n.list, n.index);
        EXPECT_GE(numberOf(name), 0) << "'STR#' " << n.list << " item " << n.index << " \"" << name << "\"";
    }
    EXPECT_EQ(numberOf(item(104, 2)), 302);
    EXPECT_EQ(numberOf("MetricFont"), 303);
    EXPECT_EQ(std::stoi(item(104, 5)), 301);
    EXPECT_TRUE(TbxFontSizeExists(301, 12));

    // Ink of each code as drawn from the pen at (0, 0): columns and rows above (negative) and
    // below the baseline.
    const TbxBitMap bits = world.pixels();
    // Draws one code on a cleared world and collects its black pixels as (v, h) points. The pen
    // stands at (0, 0), so the points are already relative to it and can be compared with the
    // boxes below and between glyphs.
    const auto ink = [&](int16_t family, int16_t size, int code) {
        std::vector<TbxPoint16> points;
        setFont(family, size, kTbxPlain);
        TbxRectErase(bits.bounds);
        TbxPenMoveTo(0, 0);
        TbxDrawChar(static_cast<uint8_t>(code));
        for (int16_t v = bits.bounds.top; v < bits.bounds.bottom; ++v)
            for (int16_t h = bits.bounds.left; h < bits.bounds.right; ++h)
                if (bitAt(bits, h, v)) points.push_back({v, h});
        return points;
    };
    // Palette buttons are 26 x 18 with the pen one pixel above their bottom edge; the lock pane's
    // buttons 14 x 16, the pen likewise; the file pane's arrows fill a box of 13 x 11 that ends two
    // pixels above the pen; the label glyphs stand on the pen.
    const struct {
        const char* what;
        int16_t family;
        std::vector<int> codes;
        TbxRect16 box;  // where the ink may lie, relative to the pen
    } places[] = {
        {"palette pictures", 302, {}, {-17, 0, 1, 25}},
        {"lock pane", 302, {'A', 'B', 'C', 'D', 'E', 'F', 'G'}, {-14, 0, 1, 13}},
        {"file pane", 302, {'X', '^', 'Y', '_'}, {-13, 0, -2, 13}},
        {"label glyphs", 301, {}, {-12, 0, 1, 13}},
    };
    for (const auto& p : places) {
        // An empty list in the table means the whole range of the font: for family 302 the 45
        // codes from 100 to 146 without 102 and 118, for family 301 the 18 codes from 153 to 170.
        // The two panes name their codes.
        std::vector<int> codes = p.codes;
        if (p.family == 302 && codes.empty())
            for (int c = 100; c <= 146; ++c)
                if (c != 102 && c != 118) codes.push_back(c);
        if (p.family == 301)
            for (int c = 153; c <= 170; ++c) codes.push_back(c);
        for (int code : codes) {
            // The boxes are half open: with a bottom of 1 and a right edge of 25, ink may reach
            // row 0 and column 24. The minimum of four points catches a code that draws nothing or
            // next to nothing.
            const std::vector<TbxPoint16> points = ink(p.family, 12, code);
            EXPECT_GE(points.size(), 4u) << p.what << " " << code << " has a picture";
            for (const TbxPoint16& q : points)
                EXPECT_TRUE(q.v >= p.box.top && q.v < p.box.bottom && q.h >= p.box.left && q.h < p.box.right)
                    << p.what << " " << code << " inks (" << q.h << ", " << q.v << ")";
        }
    }
    // The box 'M' clears the place of every letter drawn on it.
    const std::vector<TbxPoint16> box = ink(303, 9, 'M');
    for (int letter : {'K', 'L', 'R'})
        for (const TbxPoint16& q : ink(303, 9, letter))
            EXPECT_NE(std::find_if(box.begin(), box.end(), [&](const TbxPoint16& b) { return b.v == q.v && b.h == q.h; }),
                      box.end())
                << char(letter) << " at (" << q.h << ", " << q.v << ") lies outside the box";

    // The glyph-name labels: three fields a line, single blanks between them, the font a label
    // font, and a character of that font that draws (the blanks aside).
    int labels = 0;
    // The list is read until the first empty item, so an empty line in its middle would end the
    // walk early. The final count of at least 200 labels catches that.
    for (int k = 1;; ++k) {
        const std::string line = item(24020, k);
        if (line.empty()) break;
        ++labels;
        // Without any blank, first is npos and first + 1 wraps to 0; the second search then finds
        // nothing either, so the one assertion below covers both cases.
        const size_t first = line.find(' '), second = line.find(' ', first + 1);
        ASSERT_NE(second, std::string::npos) << line;
        EXPECT_EQ(line.find(' ', second + 1), std::string::npos) << line;
        // For the line "1 65 A" the blanks are at 1 and 4, which gives font 1, code 65 and the
        // name "A". The font is not a family number but an item of list 24010, whose text is the
        // family's name.
        const int font = std::stoi(line.substr(0, first)), code = std::stoi(line.substr(first + 1, second - first - 1));
        const std::string name = line.substr(second + 1);
        const int16_t family = numberOf(item(24010, font));
        ASSERT_GE(family, 0) << line;
        ASSERT_TRUE(code >= 32 && code <= 255) << line;
        if (name != "space" && name != "nbspace") {
            EXPECT_FALSE(ink(family, 12, code).empty()) << line;
        }
    }
    EXPECT_GE(labels, 200);
}

// The text families carry their TrueType files as outlines; the families of every open file are
// walked by index.
TEST(Text, OutlinesOfTheFamiliesAndEveryFamilyByIndex) {
    ScopedWorld world(1, TbxRect16{0, 0, 10, 10});
    const struct {
        int16_t family;
        uint8_t style;
        bool outline;
    } cases[] = {
        {0, kTbxPlain, true},     {0, kTbxBold, true},    {0, kTbxItalic, false},  // two outlines, none italic
        {2, kTbxItalic, true},                                                      // the only outline
        {77, kTbxPlain, true},                                                      // drawn in the system family
        {302, kTbxPlain, false},                                                    // strikes only
    };
    for (const auto& c : cases) {
        setFont(c.family, 12, c.style);
        // Both scale factors are 1, so the answer depends on the family and style alone. A style
        // may be made from another style's outline, as for family 2, or refused, as for italic in
        // family 0.
        EXPECT_EQ(TbxFontIsOutline({1, 1}, {1, 1}), c.outline) << c.family << " style " << int{c.style};
    }
    const TbxHandle sans = TbxResourceByTypeAndId(tbxFourCC("sfnt"), 1000);
    ASSERT_NE(sans, 0);
    const std::string ttf = readText(fs::path(FONTDESK_SOURCE_DIR) / "resources/fonts/DejaVuSans.ttf");
    // The sizes are asserted equal before the comparison, because memcmp reads ttf.size() bytes
    // from both sides.
    ASSERT_EQ(TbxBlockGetSize(sans), static_cast<int32_t>(ttf.size()));
    EXPECT_EQ(std::memcmp(TbxBlockPointer(sans), ttf.data(), ttf.size()), 0);
    TbxResourceRelease(sans);

    const TbxFourCC fond = tbxFourCC("FOND");
    const int16_t count = TbxCountResourcesAllFiles(fond);
    std::vector<int16_t> ids;
    for (int16_t i = 1; i <= count; ++i) {
        const TbxHandle h = TbxResourceByIndexAllFiles(fond, i);
        ASSERT_NE(h, 0) << i;
        int16_t id = 0;
        TbxPStr name[256], alone[256];
        TbxResourceGetInfo(h, &id, nullptr, name);
        TbxResourceNameByIndexAllFiles(fond, i, alone);
        // Compares the length byte and as many characters as it counts. The rest of the two
        // buffers was never set and may differ.
        EXPECT_EQ(std::memcmp(name, alone, name[0] + 1u), 0) << i;
        EXPECT_EQ(tbxCheckFamilyRecord(TbxBlockPointer(h), TbxBlockGetSize(h)), "") << id;
        ids.push_back(id);
    }
    // Sorted because the order of the index is not what is tested. Comparing the whole list also
    // catches a family that turns up twice.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<int16_t>{0, 2, 3, 301, 302, 303}));
    // The walk counts from 1, so count + 1 is the first index past the end. The error is asked for
    // directly afterwards, while it still belongs to this call.
    EXPECT_EQ(TbxResourceByIndexAllFiles(fond, static_cast<int16_t>(count + 1)), 0);
    EXPECT_EQ(TbxResourceResult(), kTbxResourceNotFound);
}

TEST(Text, TextModesOverWhatIsThere) {
    const TbxRect16 bounds{0, 0, 30, 60};
    const std::string text = "Ag";
    const TbxPoint16 pen{20, 4};  // (v, h)
    // The ink and the box, from the text drawn black on white.
    std::vector<bool> ink;
    TbxRect16 box{};
    {
        ScopedWorld world(1, bounds);
        setFont(0, 18, kTbxItalic);
        TbxPenMoveTo(pen.h, pen.v);
        draw(text);
        TbxFontMeasures m;
        TbxFontMeasuresGet(m);
        // The box runs from the ascent above the pen to the descent below it and is as wide as the
        // pen's move. Slanted text may ink outside it, which is why the ink is kept apart from the
        // box.
        box = TbxRect16{static_cast<int16_t>(pen.v - m.ascent), pen.h, static_cast<int16_t>(pen.v + m.descent),
                        static_cast<int16_t>(pen.h + widthOf(text))};
        for (int16_t v = bounds.top; v < bounds.bottom; ++v)
            for (int16_t h = bounds.left; h < bounds.right; ++h) ink.push_back(tbxPortPixel(h, v) != 0);
    }
    int32_t inkOutsideBox = 0;
    const uint32_t fore = 0x0000FF, back = 0xFFFF00;
    // The low two bits of the mode choose the operation and bit 2 inverts the source, so the eight
    // modes are four operations, each with the source as it is and inverted.
    for (int16_t mode = 0; mode < 8; ++mode) {
        SCOPED_TRACE(mode);
        ScopedWorld world(32, bounds);
        // What is there: a grey pattern in two colours.
        TbxSetForeColorRGB({0x8000, 0, 0});
        TbxSetBackColorRGB({0, 0x8000, 0});
        TbxRectFill(bounds, kTbxGrayPattern);
        std::vector<uint32_t> before;
        for (int16_t v = bounds.top; v < bounds.bottom; ++v)
            for (int16_t h = bounds.left; h < bounds.right; ++h) before.push_back(tbxPortPixel(h, v));
        TbxSetForeColorRGB({0, 0, 0xFFFF});
        TbxSetBackColorRGB({0xFFFF, 0xFFFF, 0});
        setFont(0, 18, kTbxItalic, mode);
        TbxPenMoveTo(pen.h, pen.v);
        draw(text);
        size_t i = 0;
        for (int16_t v = bounds.top; v < bounds.bottom; ++v)
            for (int16_t h = bounds.left; h < bounds.right; ++h, ++i) {
                const bool inBox = TbxPointInRect({v, h}, box);
                if (mode == 0 && ink[i] && !inBox) ++inkOutsideBox;
                // The source bit: the ink, or for the "not" modes the rest of the box.
                const bool s = (mode & 4) ? inBox && !ink[i] : ink[i];
                // The two "copy" modes paint the whole box, the others just the source bits. Ink
                // outside the box is still drawn in mode 0, but in mode 4 it is left alone,
                // because the inverted source ends at the box. Inside the box mode 4 gives ink the
                // back colour and the rest the fore colour.
                const bool touched = s || ((mode & 3) == 0 && inBox);
                uint32_t expected = before[i];
                if (touched) switch (mode & 3) {
                        case 0: expected = s ? fore : back; break;
                        case 1: expected = fore; break;
                        // The two colours are complements, 0x0000FF ^ 0xFFFF00 = 0xFFFFFF, so this
                        // mode inverts each pixel it touches, whatever was there.
                        case 2: expected = before[i] ^ (fore ^ back); break;
                        default: expected = back; break;
                    }
                ASSERT_EQ(tbxPortPixel(h, v), expected) << "at " << h << ", " << v;
            }
    }
    EXPECT_GT(inkOutsideBox, 0) << "the slanted 'A' and 'g' reach past the box: the case is covered";
}

// A port holds part of a large text: its pixels are those a port holding all of the text has
// there, however far the text reaches past it (the slant of rows far above the baseline, the
// outline at the port's edges, the box the "copy" modes paint).
TEST(Text, APortShowsItsPartOfATextReachingFarBeyondIt) {
    const TbxRect16 whole{-10, -10, 330, 700};
    // Each window lies inside the whole world, and the pen at (0, 200) lies outside every one of
    // them. The text therefore starts beyond the port, and the layer must work out which part of
    // it falls inside.
    const TbxRect16 windows[] = {{140, 90, 160, 150}, {150, 10, 200, 44}, {195, 100, 235, 160}};
    const struct {
        int16_t size;
        uint8_t style;
        int16_t mode;
    } cases[] = {
        {72, kTbxBold | kTbxItalic, kTbxSrcOr},       {160, kTbxItalic | kTbxOutline, kTbxSrcOr},
        {150, kTbxShadow | kTbxUnderline, kTbxSrcCopy}, {130, kTbxBold | kTbxItalic, kTbxSrcCopy | 4},
    };
    for (const auto& c : cases) {
        std::vector<std::string> expected;
        {
            ScopedWorld world(1, whole);
            setFont(0, c.size, c.style, c.mode);
            TbxPenMoveTo(0, 200);
            draw("Wlj");
            for (const TbxRect16& w : windows) {
                std::string rows;
                for (int16_t v = w.top; v < w.bottom; ++v) {
                    // The rows use the same '#', '.' and line ends as picture(), since the two
                    // strings are compared directly below.
                    for (int16_t h = w.left; h < w.right; ++h) rows += tbxPortPixel(h, v) != 0 ? '#' : '.';
                    rows += '\n';
                }
                expected.push_back(rows);
            }
        }
        for (size_t i = 0; i < std::size(windows); ++i) {
            SCOPED_TRACE("size " + std::to_string(c.size) + ", window " + std::to_string(i));
            // The world's bounds are the window's own coordinates, not a shifted origin, so the
            // same pen position draws the same text in both worlds.
            ScopedWorld world(1, windows[i]);
            setFont(0, c.size, c.style, c.mode);
            TbxPenMoveTo(0, 200);
            draw("Wlj");
            EXPECT_EQ(world.picture(), expected[i]);
            EXPECT_NE(expected[i].find('#'), std::string::npos) << "the window shows some ink: the case is covered";
        }
    }
}

TEST(Text, TextInABoxWrapsAlignsAndClips) {
    struct Case {
        const char* what;
        std::string text;
        std::string fitLine;  // the box is as wide as this text
        int16_t alignment;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"whole words", "alpha beta gamma", "alpha beta", kTbxAlignLeft, {"alpha beta", "gamma"}},
        {"centred", "alpha beta gamma", "alpha beta", kTbxAlignCenter, {"alpha beta", "gamma"}},
        {"right, trailing spaces not counted", "alpha beta   gamma", "alpha beta", kTbxAlignRight,
         {"alpha beta", "gamma"}},
        {"a carriage return", "ab\rcd ef", "ab cd ef", kTbxAlignLeft, {"ab", "cd ef"}},
        {"a word wider than the box", "abcdefgh ij", "abcd", kTbxAlignLeft, {"abcd", "efgh", "ij"}},
        {"lines past the bottom are cut", "a b c d e f g h i j k l", "a", kTbxAlignLeft,
         {"a", "b", "c", "d", "e", "f", "g", "h"}},
    };
    const TbxRect16 bounds{0, 0, 120, 200};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string boxed, byHand;
        {
            ScopedWorld probe(1, bounds);
            setFont(0, 12, kTbxPlain);
            TbxFontMeasures m;
            TbxFontMeasuresGet(m);
            const int16_t lineHeight = static_cast<int16_t>(m.ascent + m.descent + m.leading);
            // The height is eight lines and two rows over. In the last case the box is one letter
            // wide and the text has twelve letters, so a to h are expected and the others are not.
            // The width comes from the font itself, which keeps the breaks independent of the
            // strike's exact advances.
            const TbxRect16 box{10, 20, static_cast<int16_t>(10 + 8 * lineHeight + 2),
                                static_cast<int16_t>(20 + widthOf(c.fitLine))};
            {
                ScopedWorld world(1, bounds);
                setFont(0, 12, kTbxPlain);
                TbxRectPaint(bounds);  // erased by the call inside the box only
                TbxPenMoveTo(7, 9);
                TbxDrawTextInBox(reinterpret_cast<const uint8_t*>(c.text.data()), static_cast<int32_t>(c.text.size()),
                                 box, c.alignment);
                // The call must leave the pen where it was, although it draws several lines.
                EXPECT_EQ(TbxPenLocation().h, 7);
                EXPECT_EQ(TbxPenLocation().v, 9);
                boxed = world.picture();
            }
            ScopedWorld world(1, bounds);
            setFont(0, 12, kTbxPlain);
            TbxRectPaint(bounds);
            // The same picture made step by step: the box is erased inside a black world, and the
            // clip keeps ink from leaving it, as the call is expected to do. The clip is set after
            // the erase and stays in force for all the lines.
            TbxRectErase(box);
            TbxSetClipRect(box);
            int16_t baseline = static_cast<int16_t>(box.top + m.ascent);
            for (const std::string& line : c.lines) {
                // Centring halves the free room and drops the odd pixel: a room of 61 and a line
                // of 40 give an indent of 10. The lines are listed without trailing spaces, so a
                // right-aligned line ends with its last letter at the box's edge.
                const int16_t w = widthOf(line), room = static_cast<int16_t>(box.right - box.left);
                const int16_t h = c.alignment == kTbxAlignCenter ? static_cast<int16_t>(box.left + (room - w) / 2)
                                  : c.alignment == kTbxAlignRight ? static_cast<int16_t>(box.right - w)
                                                                  : box.left;
                TbxPenMoveTo(h, baseline);
                draw(line);
                baseline = static_cast<int16_t>(baseline + lineHeight);
            }
            byHand = world.picture();
        }
        EXPECT_EQ(boxed, byHand);
    }
}

TEST(Text, DamagedFamiliesAndStrikesAreRefusedAndOthersTakeTheirPlace) {
    // mkdtemp writes the chosen name over the X's, so the pattern has to be an array that can be
    // changed.
    char folder[] = "/tmp/fontdesk-fonts-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/Fonts";
    TbxFileSpec spec{};
    tbxFileSpecFromHostPath(path.c_str(), &spec);
    TbxCreateResourceForkAt(spec.volume, spec.parentId, spec.name);
    // Noted before the new file is opened, because the opened file becomes the current one and
    // receives the resources added below. The old file is selected again after the close.
    const int16_t saved = TbxResourceCurrentFile();
    const int16_t file = TbxOpenResourceFileAt(spec.volume, spec.parentId, spec.name, kTbxPermissionReadWrite);
    ASSERT_GT(file, 0);
    // An assertion inside the lambda leaves the lambda and not the test; a failed add is recorded
    // and the test goes on.
    auto add = [](TbxFourCC type, int16_t id, const std::string& name, const std::vector<uint8_t>& bytes) {
        const TbxHandle h = TbxBlockNew(static_cast<int32_t>(bytes.size()));
        std::memcpy(TbxBlockPointer(h), bytes.data(), bytes.size());
        TbxPStr p[256];
        p[0] = static_cast<uint8_t>(name.size());
        std::memcpy(p + 1, name.data(), name.size());
        TbxResourceAdd(h, type, id, p);
        ASSERT_EQ(TbxResourceResult(), 0);
    };
    // A valid record to be damaged in four ways, with one 12-pixel plain strike, resource 1012.
    // Each copy has a single damage, so that the reason reported can be matched to it.
    const std::vector<uint8_t> sound = bdf::familyRecord(700, "X", {{12, 0, 1012, nullptr}});
    const auto put32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k) b[at + static_cast<size_t>(k)] = static_cast<uint8_t>(v >> (24 - 8 * k));
    };
    // Bytes 24 to 27 hold the offset of the style table, high byte first. It is read from the
    // record because the length of the parts before the table decides where it lies.
    const uint32_t styleOffset = (uint32_t{sound[24]} << 24) | (uint32_t{sound[25]} << 16) | (sound[26] << 8) | sound[27];
    std::vector<uint8_t> longCount = sound, styleOutside = sound, namesOutside = sound, shortHeader(sound.begin(), sound.begin() + 40);
    // The word holds the number of entries less one: 0x0090 is 144 and so claims 145, far more
    // than the record has room for.
    longCount[52] = 0x00;
    longCount[53] = 0x90;  // 145 association entries
    put32(styleOutside, 24, static_cast<uint32_t>(sound.size()) + 4);
    put32(namesOutside, styleOffset + 2, 0x4000);  // the glyph-name table far past the end
    const struct {
        int16_t id;
        const std::vector<uint8_t>* bytes;
        const char* reason;
    } damaged[] = {
        {700, &longCount, "association table"},
        {701, &styleOutside, "outside the record"},
        {702, &namesOutside, "glyph-name table"},
        {703, &shortHeader, "shorter than its header"},
    };
    for (const auto& d : damaged) {
        EXPECT_NE(tbxCheckFamilyRecord(d.bytes->data(), static_cast<int32_t>(d.bytes->size())), "") << d.id;
        add(tbxFourCC("FOND"), d.id, "Broken " + std::to_string(d.id), *d.bytes);
    }
    // A family of a damaged 12-pixel strike (its columns out of order) and a sound 9-pixel one.
    std::vector<uint8_t> badStrike;
    {
        const TbxHandle good = TbxResourceByTypeAndId(tbxFourCC("NFNT"), 1012);
        ASSERT_NE(good, 0);
        badStrike.assign(TbxBlockPointer(good), TbxBlockPointer(good) + TbxBlockGetSize(good));
        // The column locations follow the 26-byte header and the bit image of rowWords * 2 *
        // height bytes. With 50 words, 15 rows and a first code of 32, the table would start at
        // 1526 and the entry of 'H' (72) at 1526 + 2 * 40 = 1606. Writing 0x7FFF there puts it
        // past the entries after it.
        const size_t rowWords = (badStrike[24] << 8) | badStrike[25], height = (badStrike[14] << 8) | badStrike[15];
        const size_t locations = 26 + rowWords * 2 * height;
        const size_t at = locations + 2 * ('H' - badStrike[3]);  // the location of 'H' (first code < 'H')
        badStrike[at] = 0x7F;
        badStrike[at + 1] = 0xFF;
    }
    EXPECT_NE(tbxCheckStrikeRecord(badStrike.data(), static_cast<int32_t>(badStrike.size())), "");
    add(tbxFourCC("NFNT"), 7012, "Half", badStrike);
    // The family lists the damaged 12-pixel strike and the sound 9-pixel one, so a request for
    // size 12 has to pass over the exact match.
    add(tbxFourCC("FOND"), 704, "Half", bdf::familyRecord(704, "Half", {{12, 0, 7012, nullptr}, {9, 0, 1009, nullptr}}));

    ScopedWorld world(1, TbxRect16{0, 0, 10, 10});
    const std::string text = "Hamburg";
    // Each refusal is reported through the seam as well.
    static std::vector<std::string> seamLines;
    seamLines.clear();
    // Static, because a lambda without captures can reach it, and cleared since it outlives one
    // run of the test. The reports are copied here and put back at the end, so that later tests do
    // not write into this list.
    const TbxFontReports savedReports = tbxFontReports();
    tbxFontReports().refused = [](const char* line) { seamLines.emplace_back(line); };
    for (const auto& d : damaged) {
        setFont(d.id, 12, kTbxPlain);
        EXPECT_EQ(widthOf(text), expectedWidth(baked("DejaVuSans-12.bdf").strike, text, 1, 1, 0)) << d.id;
        ASSERT_FALSE(seamLines.empty()) << d.id;
        EXPECT_EQ(seamLines.back(), tbxFontProblems().back()) << d.id;
        const auto& problems = tbxFontProblems();
        const std::string key = "'FOND' " + std::to_string(d.id) + ": ";
        // rfind with position 0 tests for a prefix, here for instance "'FOND' 702: ". The search
        // covers the whole list because the problems of earlier families are still in it.
        const auto found = std::find_if(problems.begin(), problems.end(),
                                        [&](const std::string& p) { return p.rfind(key, 0) == 0; });
        ASSERT_NE(found, problems.end()) << d.id;
        EXPECT_NE(found->find(d.reason), std::string::npos) << *found;
    }
    setFont(704, 12, kTbxPlain);
    // The damaged strike is passed over, and the 9-pixel strike is scaled by 12/9 rather than the
    // system family taking the place of this one.
    EXPECT_EQ(widthOf(text), expectedWidth(baked("DejaVuSans-9.bdf").strike, text, 12, 9, 0));
    EXPECT_NE(std::find_if(tbxFontProblems().begin(), tbxFontProblems().end(),
                           [](const std::string& p) { return p.rfind("'NFNT' 7012: ", 0) == 0; }),
              tbxFontProblems().end());
    // Measuring again reads nothing again: each damage is reported once.
    const size_t reported = tbxFontProblems().size();
    setFont(700, 12, kTbxPlain);
    (void)widthOf(text);
    EXPECT_EQ(tbxFontProblems().size(), reported);
    tbxFontReports() = savedReports;

    // The file is closed before its folder is removed, and the earlier file is made current again
    // in between.
    TbxResourceFileClose(file);
    TbxResourceFileSelect(saved);
    fs::remove_all(folder);
    // The families of the closed file are gone: the number is the system font's again.
    setFont(704, 12, kTbxPlain);
    EXPECT_EQ(widthOf(text), expectedWidth(baked("DejaVuSans-12.bdf").strike, text, 1, 1, 0));
}

// Bitmap rows drawn with '#' and '.' read as the same rows in hexadecimal; a drawn row of another
// width than the glyph is refused.
TEST(Text, DrawnBitmapRowsReadAsHexadecimalOnes) {
    const auto font = [](const std::string& rows) {
        return "STARTFONT 2.1\nSIZE 8 72 72\nFONT_ASCENT 6\nFONT_DESCENT 2\nSTARTCHAR A\nENCODING 65\nDWIDTH 6 0\n"
               "BBX 10 3 0 0\nBITMAP\n" + rows + "ENDCHAR\nENDFONT\n";
    };
    bdf::Strike drawn, hex, bad;
    std::string error;
    // A hexadecimal row is padded to whole bytes: "#........#" is 1000 0000 01 and six zero bits,
    // hence 8040. The drawn row has exactly the glyph's width and no padding.
    const std::string a = font("#........#\n.##....##.\n...####...\n"), b = font("8040\n6180\n1E00\n");
    ASSERT_TRUE(bdf::read(a.data(), a.size(), drawn, error)) << error;
    ASSERT_TRUE(bdf::read(b.data(), b.size(), hex, error)) << error;
    ASSERT_EQ(drawn.glyphs.size(), 1u);
    EXPECT_EQ(drawn.glyphs[0].pixels, hex.glyphs[0].pixels);
    const std::string c = font("#........\n.##....##.\n...####...\n");
    EXPECT_FALSE(bdf::read(c.data(), c.size(), bad, error));
    EXPECT_EQ(error, "line 10: a drawn bitmap row is not as wide as the glyph");
}

TEST(Text, BdfCorpus) {
    const fs::path folder = fs::path(FONTDESK_SOURCE_DIR) / "fuzz/corpus/bdf";
    int32_t files = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string text = readText(entry.path());
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        // The entry point runs first on each file, whatever its prefix; the reader is then called
        // directly, because the entry's result does not say whether the source was accepted.
        EXPECT_EQ(bdfFuzzEntry(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0);
        bdf::Strike strike;
        std::string error;
        const bool read = bdf::read(text.data(), text.size(), strike, error);
        if (name.starts_with("valid-")) {
            EXPECT_TRUE(read) << error;
        }
        if (name.starts_with("damaged-")) {
            EXPECT_FALSE(read);
        }
        ++files;
    }
    EXPECT_GE(files, 4);
}

TEST(Text, FontCorpus) {
    const fs::path folder = fs::path(FONTDESK_SOURCE_DIR) / "fuzz/corpus/font";
    int32_t files = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string bytes = readText(entry.path());
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
        EXPECT_EQ(fontFuzzEntry(data, bytes.size()), 0);
        ASSERT_GE(bytes.size(), 2u);
        // A file starts with the length of a family record in two bytes, high byte first; the
        // strike record is what remains. With a length of 256 in a file of 400 bytes the strike
        // has 142. A length beyond the file is cut to what is there, which leaves the strike
        // empty.
        const size_t familySize = std::min<size_t>((size_t{data[0]} << 8) | data[1], bytes.size() - 2);
        // The two reasons are joined, so a valid file needs both records sound, and for a damaged
        // one it is enough that either is refused.
        const std::string reasons =
            tbxCheckFamilyRecord(data + 2, static_cast<int32_t>(familySize)) +
            tbxCheckStrikeRecord(data + 2 + familySize, static_cast<int32_t>(bytes.size() - 2 - familySize));
        if (name.starts_with("valid-")) {
            EXPECT_EQ(reasons, "");
        }
        if (name.starts_with("damaged-")) {
            EXPECT_NE(reasons, "");
        }
        ++files;
    }
    EXPECT_GE(files, 4);
}

// ---- Golden images ----

TEST(TextGolden, EveryDisplayFamilyAndSize) {
    const std::string sample = "Hamburgefonts 0123 \xC9\xD0\x83\x8A jgy";
    const struct {
        const char* name;
        int16_t family;
        uint8_t style;
    } families[] = {{"text-dejavu-sans", 0, kTbxPlain}, {"text-dejavu-sans-bold", 0, kTbxBold},
                    {"text-dejavu-sans-mono", 2, kTbxPlain}};
    for (const auto& f : families) {
        ScopedWorld world(1, TbxRect16{0, 0, 360, 900});
        // The baseline moves down by each size's ascent before its line and by its descent and one
        // row after it. A changed measure therefore shifts every line below it, and the eleven
        // lines together have to fit the 360 rows.
        int16_t v = 0;
        for (int size : kSizes) {
            setFont(f.family, static_cast<int16_t>(size), f.style);
            TbxFontMeasures m;
            TbxFontMeasuresGet(m);
            v = static_cast<int16_t>(v + m.ascent);
            TbxPenMoveTo(4, v);
            draw(sample);
            v = static_cast<int16_t>(v + m.descent + 1);
        }
        EXPECT_TRUE(matchesGolden(world.port(), "platform", f.name));
    }
}

// The symbol fonts as their places show them: the palette's pictures on 26 x 18 buttons, the lock
// and file panes' buttons, the bitmap pane's icon, the label glyphs and the metric letters on
// their boxes over a grey line.
TEST(TextGolden, SymbolFonts) {
    ScopedWorld world(1, TbxRect16{0, 0, 200, 212});
    int16_t cell = 0;
    for (int code = 100; code <= 146; ++code, ++cell) {
        // Eight cells a row, 26 by 18 apart. Code 110 is cell 10: column 2, row 1, so left is 52,
        // top 18 and the pen stands at (53, 35). The frames are one pixel larger than the step, so
        // neighbours share an edge.
        const int16_t left = static_cast<int16_t>((cell % 8) * 26), top = static_cast<int16_t>((cell / 8) * 18);
        TbxRectFrame({top, left, static_cast<int16_t>(top + 19), static_cast<int16_t>(left + 27)});
        setFont(302, 12, kTbxPlain);
        TbxPenMoveTo(static_cast<int16_t>(left + 1), static_cast<int16_t>(top + 17));
        TbxDrawChar(static_cast<uint8_t>(code));
    }
    // The position runs on through both loops: seven glyphs 16 apart end at 114 and four 15 apart
    // at 174, where the icon goes. Family 302 is still set from the loop above.
    int16_t h = 2;
    for (char c : std::string("ABCDEFG")) {
        TbxPenMoveTo(h, 130);
        TbxDrawChar(static_cast<uint8_t>(c));
        h = static_cast<int16_t>(h + 16);
    }
    for (char c : std::string("X^Y_")) {
        TbxPenMoveTo(h, 132);
        TbxDrawChar(static_cast<uint8_t>(c));
        h = static_cast<int16_t>(h + 15);
    }
    TbxPenMoveTo(h, 124);
    TbxDrawChar(0x99);
    setFont(301, 12, kTbxPlain);
    // Codes 153 to 170 in two rows of nine; n = 9 begins the second row with code 162 at (2, 170).
    for (int n = 0; n < 18; ++n) {
        TbxPenMoveTo(static_cast<int16_t>(2 + (n % 9) * 15), static_cast<int16_t>(156 + (n / 9) * 14));
        TbxDrawChar(static_cast<uint8_t>(153 + n));
    }
    TbxRectFill({186, 0, 200, 212}, kTbxGrayPattern);
    h = 4;
    for (char c : std::string("KLR")) {
        // The box 'M' is drawn first, in a mode that clears the grey under its ink, and the letter
        // then goes over it from the same pen position. In the other order the box would wipe the
        // letter out.
        setFont(303, 9, kTbxPlain, kTbxSrcBic);
        TbxPenMoveTo(h, 196);
        TbxDrawChar('M');
        setFont(303, 9, kTbxPlain, kTbxSrcOr);
        TbxPenMoveTo(h, 196);
        TbxDrawChar(static_cast<uint8_t>(c));
        h = static_cast<int16_t>(h + 12);
    }
    EXPECT_TRUE(matchesGolden(world.port(), "platform", "symbol-fonts"));
}

TEST(TextGolden, StylesScalesModesAndBoxes) {
    ScopedWorld world(32, TbxRect16{0, 0, 296, 420});
    TbxSetForeColorRGB({0xC000, 0xC000, 0xFFFF});
    // The pattern covers the right half alone, so each style is seen both on white and over
    // something. Its pale colour is set just before, and the dark colour for the text just after,
    // because fill and text share the fore colour.
    TbxRectFill({0, 210, 296, 420}, kTbxLightGrayPattern);
    TbxSetForeColorRGB({0x1000, 0x2000, 0x8000});
    const struct {
        uint8_t style;
        const char* label;
    } styles[] = {{kTbxPlain, "Plain"},         {kTbxBold, "Bold"},          {kTbxItalic, "Italic"},
                  {kTbxUnderline, "Underline"}, {kTbxOutline, "Outline"},    {kTbxShadow, "Shadow"},
                  {kTbxCondense, "Condense"},   {kTbxExtend, "Extend"},      {kTbxBold | kTbxItalic, "Bold italic"}};
    int16_t v = 14;
    for (const auto& s : styles) {
        for (int16_t family : {int16_t{0}, int16_t{2}}) {
            setFont(family, 12, s.style);
            // The column follows the family: family 0 goes on the white half and family 2 on the
            // patterned one. Both share a baseline, and v moves on after the pair.
            TbxPenMoveTo(static_cast<int16_t>(family == 0 ? 4 : 214), v);
            draw(std::string(s.label) + " jgy");
        }
        v = static_cast<int16_t>(v + 17);
    }
    // Sizes without a strike of their own.
    setFont(0, 13, kTbxPlain);
    TbxPenMoveTo(4, 172);
    draw("Scaled 13");
    setFont(0, 30, kTbxPlain);
    TbxPenMoveTo(4, 210);
    draw("Scaled 30");
    // The modes over the pattern.
    for (int16_t mode = 0; mode < 8; ++mode) {
        setFont(0, 14, kTbxBold, mode);
        // Two modes a row, all on the patterned half, since on plain white several of them could
        // not be told apart. Mode 5 goes to column 1, row 2: (314, 208).
        TbxPenMoveTo(static_cast<int16_t>(214 + (mode % 2) * 100), static_cast<int16_t>(172 + (mode / 2) * 18));
        draw("Mode " + std::to_string(mode));
    }
    const std::string words = "The quick brown fox jumps over the lazy dog\rand then some.";
    const TbxRect16 boxes[] = {{240, 4, 292, 134}, {240, 140, 292, 274}, {240, 280, 292, 416}};
    // The boxes differ a little in width and in alignment; the carriage return in the text forces
    // a break that does not depend on the width.
    for (int16_t a = 0; a < 3; ++a) {
        setFont(2, 10, kTbxPlain);
        TbxDrawTextInBox(reinterpret_cast<const uint8_t*>(words.data()), static_cast<int32_t>(words.size()), boxes[a],
                         a == 0 ? kTbxAlignLeft : a == 1 ? kTbxAlignCenter : kTbxAlignRight);
    }
    EXPECT_TRUE(matchesGolden(world.port(), "platform", "text-styles"));
}
