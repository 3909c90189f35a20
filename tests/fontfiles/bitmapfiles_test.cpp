// Bitmap-font files: BDF files and Windows font libraries written from a document's strikes, and
// libraries read back and imported into strikes and the template layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "bitmapfonts/bitmap.h"
#include "fontfiles/bitmap/bdfimage.h"
#include "fontfiles/bitmap/bdfwriter.h"
#include "fontfiles/bitmap/bitmapimport.h"
#include "fontfiles/bitmap/fonlibrary.h"
#include "fontfiles/bitmap/strikerecord.h"
#include "fontmodel/commands/commandatoms.h"
#include "fontmodel/document/docman.h"
#include "fontmodel/model/docservices.h"
#include "fontmodel/document/zibdoc.h"
#include "fontmodel/fonts/font.h"
#include "framework/dialogs/dialogtoolkit.h"
#include "runtime/core/failure.h"
#include "runtime/core/services.h"
#include "tests/support/scriptedchooser.h"
#include "tests/fontfiles/metricstesting.h"

using namespace metricstesting;

namespace {

// A document whose outline font has 1000 user units an em, with strikes made by the test: each
// glyph drawn from rows of '#' and '.', the top row first, its bottom-left pixel at (x, y).
class BitmapFiles : public ::testing::Test {
protected:
    BitmapFiles()
        : document(sendClass(sel::Object::New, cls::ZibDoc)),
          f(256, taggedObjectOf(document.get(), doctag::Font, cls::OutlineFont)),
          folder("bitmapfiles") {
        resetStepInListIndex();
        // The font's codes are those of the Windows encoding.
        setCurrentEncodingSlot(kStandardEncodingSlot);
        for (int32_t code = 32; code < 256; ++code) {
            const ObjRef name = unwrapLiteralName(glyphNameForCode(kSmallFontEncodingSlot, code));
            if (name != kNullObject && name != notdefGlyphName())
                send(sel::Atom::PutAt, f.names.get(), code, name.id());
        }
        setTaggedString(f.font.get(), tag::Notice, 0, "Copyright 2026 Sample Type");
        Retained probe(newFileFromHostPath(folder.file("probe").c_str()));
        setChosenOutputFolder(fileFolder(probe.get()));
        record = preferenceRecord(kPrefGenerateSettings);
        setDefaultGenerateSettings(record);
    }
    ~BitmapFiles() override {
        setChosenOutputFolder(kNullObject);
        setDefaultGenerateSettings(record);
        resetStepInListIndex();
    }

    void platform(int32_t p) {
        GenerateSettings s = generateSettings();
        s.platform = static_cast<int16_t>(p);
        writeGenerateSettings(s, record);
    }
    ObjRef strike(int32_t pixels) {
        return send(sel::ZibDoc::StepInList, document.get(), doctag::BitmapFonts, pixels, true, kStepExact);
    }
    static ObjRef glyph(ObjRef strikeFont, int32_t code, int32_t advance, int32_t x, int32_t y,
                        std::vector<std::string> rows = {}) {
        ObjRef ch = send(sel::GenericFont::CharacterForCode, strikeFont, code, nullptr, true);
        putFixed(ch, tag::Width, 0, advance * kFixedOne);
        FixedRect r = emptyFixedRect;
        if (!rows.empty())
            r = FixedRect{x * kFixedOne, y * kFixedOne, (x + static_cast<int32_t>(rows[0].size()) - 1) * kFixedOne,
                          (y + static_cast<int32_t>(rows.size()) - 1) * kFixedOne};
        Retained bitmap(sendClass(sel::Bitmap::NewWithBounds, cls::WqBitmap, &r));
        for (size_t k = 0; k < rows.size(); ++k)
            for (size_t c = 0; c < rows[k].size(); ++c)
                if (rows[k][c] == '#')
                    setBitmapPixel(bitmap.get(), x + static_cast<int32_t>(c),
                                   y + static_cast<int32_t>(rows.size() - 1 - k), true);
        send(sel::Object::SetObject, ch, tag::Pixels, 0, bitmap.get());
        return ch;
    }
    void measure() { recomputeBitmapFontMetrics(document.get(), doctag::BitmapFonts); }

    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (const std::string& name : folder.names())
            if (name != "probe") out.push_back(name);
        return out;
    }
    std::string onlyFile() const {
        const std::vector<std::string> names = files();
        EXPECT_EQ(names.size(), 1u);
        return names.empty() ? std::string() : folder.read(names[0]);
    }

    OutputModes modes;
    Retained document;
    MetricsFont f;
    TemporaryFolder folder;
    uint8_t* record = nullptr;
};

// ---- BDF ----

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::string line;
    for (char ch : text) {
        if (ch == '\n') {
            out.push_back(line);
            line.clear();
        } else if (ch != '\r') {
            line += ch;
        }
    }
    if (!line.empty()) out.push_back(line);
    return out;
}

// The lines of the character block named name.
std::vector<std::string> characterBlock(const std::vector<std::string>& all, const std::string& name) {
    std::vector<std::string> out;
    bool in = false;
    for (const std::string& l : all) {
        if (l == "STARTCHAR " + name) in = true;
        if (in) out.push_back(l);
        if (in && l == "ENDCHAR") break;
    }
    return out;
}

// The inked box of packed rows, as the writers and the strike import take a character's pixels:
// the box by whole bytes and by the bits inside them, rows moved left by any amount, empty rows
// above, between and below, and nothing inked. Rows are read padded with a clear byte, and as a
// bitmap's storage holds them: no byte past a row's own, and set bits past the width that are
// not pixels.
TEST(InkedImage, BoxAndRowsOfPackedPixels) {
    struct Case {
        std::vector<std::string> rows;  // '#' inked, top row first; column 0 at x 10, the top at y 5
        int xmin, ymin, width, height;
        std::vector<std::string> ink;  // the image's rows, top first
    };
    const Case cases[] = {
        {{".............#......"}, 23, 5, 1, 1, {"#"}},
        {{"........", "..#....#", "........"}, 12, 4, 6, 1, {"#....#"}},
        {{".......#########..", "..................", "...........##....."}, 17, 3, 9, 3,
         {"#########", ".........", "....##..."}},
        {{"#.........", ".........#"}, 10, 4, 10, 2, {"#.........", ".........#"}},
        {{".....", "....."}, 0, 0, 0, 0, {}},
    };
    for (const bool tight : {false, true})
    for (const Case& c : cases) {
        const int width = static_cast<int>(c.rows[0].size()), height = static_cast<int>(c.rows.size());
        const size_t bytes = (size_t(width) + 7) / 8, stride = tight ? bytes : bytes + 1;
        std::vector<uint8_t> rows(stride * size_t(height), 0);
        for (int r = 0; r < height; ++r) {
            for (int x = 0; x < width; ++x)
                if (c.rows[size_t(r)][size_t(x)] == '#') rows[size_t(r) * stride + size_t(x) / 8] |= uint8_t(0x80 >> (x % 8));
            if (tight) rows[size_t(r) * stride + bytes - 1] |= uint8_t(0xFF >> (width % 8 == 0 ? 8 : width % 8));
        }
        // Tight rows end the vector: a read past the last row's bytes is caught by the sanitizers.
        const StrikeGlyphImage image = inkedImageOfRows(rows.data(), stride, width, height, 10, 5);
        SCOPED_TRACE(c.rows[0] + (tight ? " tight" : " padded"));
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.height, c.height);
        if (image.empty()) continue;
        EXPECT_EQ(image.xmin, c.xmin);
        EXPECT_EQ(image.ymin, c.ymin);
        std::vector<std::string> ink;
        for (int y = image.ymax() - 1; y >= image.ymin; --y) {
            std::string row;
            for (int x = image.xmin; x < image.xmax(); ++x) row += image.pixel(x, y) ? '#' : '.';
            ink.push_back(row);
        }
        EXPECT_EQ(ink, c.ink);
        // Nothing is left past the box in the image's bytes.
        for (int r = 0; r < image.height; ++r)
            for (int x = image.width; x < image.rowBytes * 8; ++x)
                EXPECT_EQ((image.rows[size_t(r * image.rowBytes + x / 8)] >> (7 - x % 8)) & 1, 0);
    }
}

// The inked box and rows at every row width from 1 to 90 pixels (one word of rows and wider) with
// the box's left edge at every bit of the first byte and its right edge at several bits, over
// 1 to 12 rows, and with nothing inked. Rows are tight (each ends where the next starts, the last
// at the end of the vector, bits past the width set) or padded with set bytes that are not pixels.
TEST(InkedImage, EveryWidthAndBitOffset) {
    for (int width = 1; width <= 90; ++width)
    for (int offset = 0; offset < 8 && offset < width; ++offset)
    for (const bool inked : {true, false})
    for (const bool tight : {false, true}) {
        const int height = 1 + (width * 7 + offset) % 12;
        const int left = offset, right = std::max(left, width - 1 - (offset * 3) % 8);
        const int firstRow = height >= 3 ? 1 : 0, lastRow = height >= 4 ? height - 2 : height - 1;
        auto on = [&](int c, int r) {
            if (!inked || r < firstRow || r > lastRow || c < left || c > right) return false;
            return (c == left && r == firstRow) || (c == right && r == lastRow) || (c * 7 + r * 13 + width) % 3 == 0;
        };
        const size_t bytes = (size_t(width) + 7) / 8, stride = tight ? bytes : bytes + 5;
        std::vector<uint8_t> rows(stride * size_t(height) - (tight ? 0 : 5), 0);
        for (int r = 0; r < height; ++r) {
            uint8_t* row = rows.data() + size_t(r) * stride;
            for (int c = 0; c < width; ++c)
                if (on(c, r)) row[c / 8] |= uint8_t(0x80 >> (c % 8));
            row[bytes - 1] |= uint8_t(0xFF >> (width % 8 == 0 ? 8 : width % 8));
            if (!tight && r + 1 < height) std::memset(row + bytes, 0xFF, 5);
        }
        const StrikeGlyphImage image = inkedImageOfRows(rows.data(), stride, width, height, 10, 5);
        SCOPED_TRACE(std::to_string(width) + " wide, offset " + std::to_string(offset) + ", " +
                     std::to_string(height) + " rows" + (inked ? "" : ", empty") + (tight ? ", tight" : ", padded"));
        if (!inked) {
            EXPECT_TRUE(image.empty());
            EXPECT_EQ(image.height, 0);
            EXPECT_TRUE(image.rows.empty());
            continue;
        }
        const int boxWidth = right - left + 1, rowBytes = (boxWidth + 7) / 8;
        std::vector<uint8_t> want(size_t(rowBytes) * size_t(lastRow - firstRow + 1), 0);
        for (int r = firstRow; r <= lastRow; ++r)
            for (int c = left; c <= right; ++c)
                if (on(c, r)) want[size_t(r - firstRow) * size_t(rowBytes) + size_t(c - left) / 8] |= uint8_t(0x80 >> ((c - left) % 8));
        EXPECT_EQ(image.xmin, 10 + left);
        EXPECT_EQ(image.ymin, 5 - lastRow);
        EXPECT_EQ(image.width, boxWidth);
        EXPECT_EQ(image.height, lastRow - firstRow + 1);
        EXPECT_EQ(image.rowBytes, rowBytes);
        EXPECT_EQ(image.rows, want);
    }
}

TEST_F(BitmapFiles, BDFHeaderPropertiesAndCharacters) {
    setTaggedString(f.font.get(), tag::Notice, 0, "Say \"hi\"\rsecond line");
    f.width('A', 556, "A");
    f.width(' ', 250, "space");
    f.name('W', "W");
    ObjRef s = strike(16);
    glyph(s, ' ', 4, 0, 0);
    // Nine pixels wide, one pixel below the baseline, drawn inside a larger image.
    glyph(s, 'A', 9, -1, -1, {"..........", ".#.......#", ".#########"});
    glyph(s, 'W', 10, 2, 0, {"#"});  // no outline character: scalable width 0
    const int16_t sizes[] = {12, 20};  // 20 points has no strike
    writeBDFFiles(f.font.get(), sizes, 2);
    const std::string text = onlyFile();
    const std::vector<std::string> all = lines(text);
    EXPECT_NE(text.find("\r\n"), std::string::npos);  // the PC's line ends
    const std::vector<std::string> head(all.begin(), all.begin() + 11);
    const std::vector<std::string> expected = {
        "STARTFONT 2.1", "FONT Sans-Bold", "SIZE 12 96 96", "FONTBOUNDINGBOX 9 2 0 -1", "STARTPROPERTIES 4",
        "FONT_ASCENT 13", "FONT_DESCENT 3", "PIXEL_SIZE 16", "COPYRIGHT \"Say \"\"hi\"\" second line\"",
        "ENDPROPERTIES", "CHARS 3"};
    EXPECT_EQ(head, expected);
    EXPECT_EQ(all.back(), "ENDFONT");
    EXPECT_EQ(all[all.size() - 2], "ENDCHAR");
    EXPECT_EQ(characterBlock(all, "space"),
              (std::vector<std::string>{"STARTCHAR space", "ENCODING 32", "SWIDTH 250 0", "DWIDTH 4 0", "BBX 0 0 0 0",
                                        "BITMAP", "ENDCHAR"}));
    EXPECT_EQ(characterBlock(all, "A"),
              (std::vector<std::string>{"STARTCHAR A", "ENCODING 65", "SWIDTH 556 0", "DWIDTH 9 0", "BBX 9 2 0 -1",
                                        "BITMAP", "8080", "ff80", "ENDCHAR"}));
    EXPECT_EQ(characterBlock(all, "W")[2], "SWIDTH 0 0");
    EXPECT_EQ(characterBlock(all, "W")[4], "BBX 1 1 2 0");

    // The document's images are read, not trimmed.
    const FixedRect kept = bitmapBounds(tagObject(characterForCode(s, 'A'), tag::Pixels));
    EXPECT_EQ(kept.xmin, -kFixedOne);
    EXPECT_EQ(kept.xmax, 8 * kFixedOne);
}

TEST_F(BitmapFiles, BDFLineEndsAndEmptyStrike) {
    strike(16);
    platform(2);  // the Macintosh: LF, never a lone CR
    const int16_t twelve[] = {12};
    writeBDFFiles(f.font.get(), twelve, 1);
    const std::string text = onlyFile();
    EXPECT_EQ(text.find('\r'), std::string::npos);
    const std::vector<std::string> all = lines(text);
    ASSERT_GE(all.size(), 12u);
    EXPECT_EQ(all[3], "FONTBOUNDINGBOX 0 0 0 0");
    EXPECT_EQ(all[10], "CHARS 0");
    EXPECT_EQ(all[11], "ENDFONT");
}

// ---- Windows font libraries ----

uint16_t u16(const std::string& b, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}
uint32_t u32(const std::string& b, size_t at) { return u16(b, at) | static_cast<uint32_t>(u16(b, at + 2)) << 16; }

TEST_F(BitmapFiles, LibraryLayout) {
    setTaggedString(f.font.get(), tag::FamilyName, 0, "Twenty Characters Xy");  // 20 characters
    for (int32_t size : {16, 20}) {
        ObjRef s = strike(size);
        for (int32_t code = 32; code <= 126; ++code) glyph(s, code, 8, 0, 0, {"########"});
        glyph(s, 'M', 10, 0, 0, {"#########"});  // 9 pixels: two bytes of columns
    }
    measure();
    const int16_t sizes[] = {12, 15};
    writeWindowsFontLibrary(document.get(), sizes, 2);
    const std::string b = onlyFile();
    ASSERT_GT(b.size(), 0x200u);
    EXPECT_EQ(b.substr(0, 2), "MZ");
    EXPECT_EQ(u32(b, 0x3C), 0x80u);
    EXPECT_EQ(b.substr(0x80, 2), "NE");
    EXPECT_EQ(u16(b, 0x80 + 0x26), 0x7C + 24);  // resident names at 0x114
    EXPECT_EQ(static_cast<uint8_t>(b[0x114]), files()[0].find('.'));
    EXPECT_EQ(u16(b, 0xC0 + 12), 18);  // directory length in 16-byte units
    EXPECT_EQ(u16(b, 0xC0 + 16), 52 + 24);
    // The first font: 12 points of the 16-pixel strike.
    const size_t font = static_cast<size_t>(u16(b, 0xC0 + 30)) * 16;
    EXPECT_EQ(u16(b, font), 0x200);
    EXPECT_EQ(u16(b, font + 68), 12);
    EXPECT_EQ(static_cast<uint8_t>(b[font + 95]), 32);
    EXPECT_EQ(u16(b, font + 99), 449);  // 224 codes of 2 bytes, and one
    EXPECT_EQ(u32(b, font + 113), 1018u);
    EXPECT_EQ(static_cast<uint8_t>(b[font + 97]), 0x80 - 32);
    EXPECT_EQ(static_cast<uint8_t>(b[font + 98]), 0);
    const size_t fixedResource = static_cast<size_t>(u16(b, 0xC0 + 38 + 24)) * 16;
    EXPECT_EQ(b.substr(fixedResource + 7, 7), "FONTDIR");
    EXPECT_EQ(fixedResource + 16, b.size());

    // Read back: every glyph as it was drawn.
    std::vector<FNTFontRecord> fonts;
    ASSERT_TRUE(readWindowsFontLibrary(reinterpret_cast<const uint8_t*>(b.data()), b.size(), fonts));
    ASSERT_EQ(fonts.size(), 2u);
    EXPECT_EQ(fonts[0].bytesPerCharacter, 2);
    EXPECT_EQ(windowsFontEntryName(fonts[0]), "Twenty Characters Xy      12");
    std::vector<uint8_t> rows;
    int32_t width = 0;
    ASSERT_TRUE(fonts[1].glyphRows('M', rows, width));
    EXPECT_EQ(width, 10);
    const int32_t top = fonts[1].ascent - 1;  // the row of y = 0
    EXPECT_EQ(rows[static_cast<size_t>(top) * 2], 0xFF);
    EXPECT_EQ(rows[static_cast<size_t>(top) * 2 + 1], 0x80);
}

TEST_F(BitmapFiles, LibraryColumnsHoldAdvanceAndInk) {
    ObjRef s = strike(16);
    glyph(s, 'A', 12, 0, 0, {"#.........#."});     // advance 12 drawn over two columns
    glyph(s, 'B', 5, 2, 0, {"#.....#"});            // ink at x 2..8, past its advance
    glyph(s, 'C', 4, -2, 0, {"#..#"});              // left of the origin: columns from x = -2
    measure();
    const int16_t sizes[] = {12};
    writeWindowsFontLibrary(document.get(), sizes, 1);
    const std::string b = onlyFile();
    std::vector<FNTFontRecord> fonts;
    ASSERT_TRUE(readWindowsFontLibrary(reinterpret_cast<const uint8_t*>(b.data()), b.size(), fonts));
    ASSERT_EQ(fonts.size(), 1u);
    const FNTFontRecord& font = fonts[0];
    EXPECT_EQ(font.first, 'A');
    const size_t at = static_cast<size_t>(font.resource - reinterpret_cast<const uint8_t*>(b.data()));
    EXPECT_EQ(static_cast<uint8_t>(b[at + 97]), 0x80 - 'A');
    EXPECT_EQ(static_cast<uint8_t>(b[at + 98]), 0);  // 0x20 lies below the first code
    struct Case {
        int32_t code, width;
        std::vector<int32_t> inked;  // columns of the baseline row
    } cases[] = {{'A', 12, {0, 10}}, {'B', 5, {2, 8}}, {'C', 4, {0, 3}}};
    for (const Case& c : cases) {
        std::vector<uint8_t> rows;
        int32_t width = 0;
        ASSERT_TRUE(font.glyphRows(c.code, rows, width)) << c.code;
        EXPECT_EQ(width, c.width);
        // The strike's columns are wb bytes wide; a reader takes (width + 7) / 8 of them.
        const size_t bytes = static_cast<size_t>((width + 7) / 8);
        const size_t row = static_cast<size_t>(font.ascent - 1) * bytes;
        std::vector<int32_t> inked;
        for (int32_t x = 0; x < static_cast<int32_t>(bytes) * 8; ++x)
            if ((rows[row + x / 8] >> (7 - x % 8)) & 1) inked.push_back(x);
        if (c.code == 'B') {
            // Five pixels wide for a reader: the ink past the advance is in the font's columns only.
            EXPECT_EQ(inked, std::vector<int32_t>{2}) << c.code;
            EXPECT_EQ(font.bytesPerCharacter, 2);
        } else {
            EXPECT_EQ(inked, c.inked) << c.code;
        }
    }
}

// The last entry, the missing glyph, takes as many columns as every other entry, enough for its
// width; a zero-width character gets an entry of one blank column, which readers accept.
TEST_F(BitmapFiles, LibraryMissingGlyphAndZeroWidthEntries) {
    ObjRef s = strike(16);
    glyph(s, ' ', 0, 0, 0);
    glyph(s, 'A', 6, 0, 0, {"######"});
    const int32_t notdef = codeForGlyphName(notdefGlyphName(), kFontEncodingSlot);
    ASSERT_GE(notdef, 0);
    glyph(s, notdef, 20, 0, 0, {"#..................#"});  // 20 pixels: three columns
    measure();
    const int16_t sizes[] = {12};
    writeWindowsFontLibrary(document.get(), sizes, 1);
    const std::string b = onlyFile();
    const size_t font = static_cast<size_t>(u16(b, 0xC0 + 30)) * 16;
    ASSERT_EQ(static_cast<uint8_t>(b[font + 95]), 32);
    const size_t m = 256 - 32, h = 16;
    const size_t table = font + 118;
    EXPECT_EQ(u16(b, table), 1);  // the space
    EXPECT_EQ(u16(b, font + 93), 20);  // the widest advance
    const size_t last = table + 4 * m;
    EXPECT_EQ(u16(b, last), 20);
    const size_t bits = u16(b, last + 2);
    EXPECT_EQ(bits, u16(b, table + 2) + m * 3 * h);  // every entry three columns wide
    const uint32_t face = u32(b, font + 105);
    EXPECT_EQ(face, bits + 3 * h);
    EXPECT_EQ(b.substr(font + face, 5), std::string("Sans", 5));
    EXPECT_EQ(u32(b, font + 2), face + 5);  // the resource's size ends with the face
    EXPECT_LE(font + u32(b, font + 2), b.size());
    // The missing glyph's image: its baseline row holds the ink in columns 0 and 2.
    const size_t baseline = static_cast<size_t>(tagLong(s, tag::MaxAscent) - 1);
    EXPECT_EQ(static_cast<uint8_t>(b[font + bits + baseline]), 0x80);
    EXPECT_EQ(static_cast<uint8_t>(b[font + bits + 2 * h + baseline]), 0x10);

    std::vector<FNTFontRecord> fonts;
    ASSERT_TRUE(readWindowsFontLibrary(reinterpret_cast<const uint8_t*>(b.data()), b.size(), fonts));
    EXPECT_EQ(fonts[0].bytesPerCharacter, 3);
    std::vector<uint8_t> rows;
    int32_t width = 0;
    ASSERT_TRUE(fonts[0].glyphRows(' ', rows, width));
    EXPECT_EQ(width, 1);
    EXPECT_TRUE(std::all_of(rows.begin(), rows.end(), [](uint8_t v) { return v == 0; }));
}

TEST_F(BitmapFiles, LibraryFailuresLeaveNoFile) {
    strike(16);
    const int16_t sizes[] = {12, 20};  // 20 points has no strike
    Failure failure{};
    EXPECT_FALSE(tryWithFailureFrame([&] { writeWindowsFontLibrary(document.get(), sizes, 2); }, &failure));
    EXPECT_EQ(failure.code, kErrMissingStrike);
    EXPECT_TRUE(files().empty());

    // A strike too tall for 16-bit glyph offsets.
    ObjRef tall = strike(200);
    glyph(tall, 'A', 200, 0, 0, {std::string(200, '#')});
    measure();
    const int16_t big[] = {150};
    EXPECT_FALSE(tryWithFailureFrame([&] { writeWindowsFontLibrary(document.get(), big, 1); }, &failure));
    EXPECT_EQ(failure.code, kErrFontLibraryFull);
    EXPECT_TRUE(files().empty());
}

// ---- Reading and importing ----

class LibraryImport : public BitmapFiles {
protected:
    LibraryImport() : savedChooser(windowsFontChooser()) {
        manager = Retained(newDocumentManager(cls::ZibDocMan, document.get()));
        send(sel::ZibDoc::SetDocumentManager, document.get(), manager.get());
        windowsFontChooser().run = [](const std::vector<std::string>& names, int32_t, int32_t,
                                      std::vector<bool>& selected) {
            shownNames() = names;
            selected.assign(names.size(), true);
            return true;
        };
    }
    ~LibraryImport() override {
        windowsFontChooser() = savedChooser;
        send(sel::ZibDoc::SetDocumentManager, document.get(), kNullObject);
    }
    static std::vector<std::string>& shownNames() {
        static std::vector<std::string> names;
        return names;
    }
    // A library of the document's 16-pixel strike at 12 points, its bytes.
    std::string library() {
        const int16_t sizes[] = {12};
        writeWindowsFontLibrary(document.get(), sizes, 1);
        std::string bytes = onlyFile();
        std::filesystem::remove(folder.file(files()[0]));
        return bytes;
    }
    void import(const std::string& bytes, int32_t flags) {
        importWindowsFontLibraryBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), document.get(),
                                      flags);
    }
    static std::string picture(ObjRef bitmap) {
        const FixedRect r = bitmapBounds(bitmap);
        if (r.xmax < r.xmin) return "empty";
        std::string s;
        for (int32_t y = fixedFloorToInt(r.ymax); y >= fixedFloorToInt(r.ymin); --y) {
            for (int32_t x = fixedFloorToInt(r.xmin); x <= fixedFloorToInt(r.xmax); ++x) s += bitmapPixel(bitmap, x, y) ? '#' : '.';
            s += '/';
        }
        return s;
    }

    WindowsFontChooser savedChooser;
    Retained manager;
};

TEST_F(LibraryImport, RoundTripIntoStrikesOneCommandEach) {
    setTaggedString(f.font.get(), tag::FamilyName, 0, "Sample");
    ObjRef s = strike(16);
    glyph(s, ' ', 4, 0, 0);
    glyph(s, 'A', 7, 0, -1, {"#.#", ".#.", "###"});
    glyph(s, 'B', 6, 1, 0, {"##"});
    measure();
    const std::string bytes = library();
    // Into a fresh document's strike of the same size.
    send(sel::MList::RemoveAllObjects, tagObject(document.get(), doctag::BitmapFonts));
    resetStepInListIndex();
    import(bytes, kBitmapImportToStrikes);
    EXPECT_EQ(shownNames(), std::vector<std::string>{"Sample      12"});
    ObjRef read = send(sel::ZibDoc::StepInList, document.get(), doctag::BitmapFonts, 16, false, kStepExact);
    ASSERT_NE(read, kNullObject);
    EXPECT_EQ(tagLong(read, tag::Ascent) + tagLong(read, tag::Descent), 16);
    struct Case {
        int32_t code, width;
        const char* picture;  // trimmed
    } cases[] = {{'A', 7, "#.#/.#./###/"}, {'B', 6, "##/"}};
    for (const Case& c : cases) {
        ObjRef ch = characterForCode(read, c.code);
        ASSERT_NE(ch, kNullObject) << c.code;
        EXPECT_EQ(fixedRound(tagFixed(ch, tag::Width)), c.width);
        Retained copy(send(sel::Object::Copy, tagObject(ch, tag::Pixels)));
        send(sel::Bitmap::TrimToContents, copy.get());
        EXPECT_EQ(picture(copy.get()), c.picture) << c.code;
    }
    // The blank space keeps its full-size image and its width; other blank codes are left out.
    ObjRef space = characterForCode(read, ' ');
    ASSERT_NE(space, kNullObject);
    EXPECT_EQ(fixedRound(tagFixed(space, tag::Width)), 4);
    ObjRef z = characterForCode(read, 'Z');
    EXPECT_TRUE(z == kNullObject || tagObject(z, tag::Pixels) == kNullObject ||
                picture(tagObject(z, tag::Pixels)) == "empty");
}

TEST_F(LibraryImport, ReplaceAndTemplateLayer) {
    ObjRef s = strike(16);
    glyph(s, 'A', 7, 0, 0, {"###"});
    measure();
    const std::string bytes = library();
    glyph(s, 'A', 7, 0, 0, {"#"});
    import(bytes, kBitmapImportToStrikes);  // without replace the image stays
    EXPECT_EQ(picture(tagObject(characterForCode(s, 'A'), tag::Pixels)), "#/");
    import(bytes, kBitmapImportToStrikes | kBitmapImportReplace);
    Retained copy(send(sel::Object::Copy, tagObject(characterForCode(s, 'A'), tag::Pixels)));
    send(sel::Bitmap::TrimToContents, copy.get());
    EXPECT_EQ(picture(copy.get()), "###/");

    // The template layer: images added, or replaced with the replace flag.
    import(bytes, kBitmapImportToTemplate);
    import(bytes, kBitmapImportToTemplate);
    ObjRef templates = tagObject(document.get(), doctag::BackgroundFont);
    ObjRef layer = send(sel::LODict::ValueForKey, templates, 'A');
    ASSERT_NE(layer, kNullObject);
    ObjRef images = taggedObjectOf(layer, tag::Pixels, cls::MList);
    ASSERT_NE(images, kNullObject);
    EXPECT_EQ(send(sel::MList::ObjectCount, images), 2);
    import(bytes, kBitmapImportToTemplate | kBitmapImportReplace);
    images = taggedObjectOf(layer, tag::Pixels, cls::MList);
    EXPECT_EQ(send(sel::MList::ObjectCount, images), 1);
    // One pixel is em / height font units: the image spans 3 pixels of 125 / 16 units.
    FixedRect box;
    send(sel::Bitmap::GetBounds, objectAt(images, 0), &box, true, false);
    EXPECT_NEAR(fixedToDouble(box.xmax - box.xmin), 3 * 125.0 / 16, 0.6);
}

// The Import Bitmaps command over the current font: the file and the targets from the open
// dialog (template 4098), whose options record stays as the user left it when preference 19 says
// so and is otherwise reset to the strikes with overwrite; a file that is not a font library shows
// message 22 and ends quietly.
TEST_F(LibraryImport, ImportBitmapsCommand) {
    ObjRef s = strike(16);
    glyph(s, 'A', 7, 0, 0, {"###"});
    measure();
    folder.write("sample.fon", library());
    folder.write("plain.fon", "not a library");
    glyph(s, 'A', 7, 0, 0, {"#"});
    Retained context(sendClass(sel::Object::New, cls::BlackBoard));
    send(sel::OODict::SetValueForKey, context.get(), commandAtom(CommandAtom::Font), f.font.get());
    applicationServices().pushContext(context.get());
    const auto savedPreference = documentServices().preference;
    uint8_t* options = preferenceRecord(kPrefFontOpenOptions);
    auto layerImages = [&] {
        ObjRef layer = send(sel::LODict::ValueForKey, tagObject(document.get(), doctag::BackgroundFont), 'A');
        ObjRef images = layer == kNullObject ? kNullObject : taggedObjectOf(layer, tag::Pixels, cls::MList);
        return images == kNullObject ? 0 : send(sel::MList::ObjectCount, images);
    };

    // Kept options: the template layer without overwrite.
    documentServices().preference = [](int32_t n) { return n == kPrefKeepDialogSettings ? 1 : 0; };
    const int16_t templateLayer = 2;
    std::memcpy(options + 4, &templateLayer, 2);
    options[6] = 0;
    tbxScriptChooserAnswer(folder.file("sample.fon").c_str());
    runImportBitmapFont();
    EXPECT_EQ(tbxLastChooserRequest().templateId, 4098);
    EXPECT_EQ(layerImages(), 1);
    EXPECT_EQ(picture(tagObject(characterForCode(s, 'A'), tag::Pixels)), "#/");
    // Reset options: the strikes, overwritten.
    documentServices().preference = [](int32_t) { return 0; };
    tbxScriptChooserAnswer(folder.file("sample.fon").c_str());
    runImportBitmapFont();
    int16_t target = 0;
    std::memcpy(&target, options + 4, 2);
    EXPECT_EQ(target, 1);
    EXPECT_EQ(options[6], 1);
    EXPECT_EQ(layerImages(), 1);
    Retained copy(send(sel::Object::Copy, tagObject(characterForCode(s, 'A'), tag::Pixels)));
    send(sel::Bitmap::TrimToContents, copy.get());
    EXPECT_EQ(picture(copy.get()), "###/");
    // Not a library: the message, no failure. Cancelled: nothing.
    clearDialogScripts();
    scriptDialog(210, {DialogStep::press(1)});
    const size_t runs = dialogRuns().size();
    tbxScriptChooserAnswer(folder.file("plain.fon").c_str());
    EXPECT_TRUE(tryWithFailureFrame([&] { runImportBitmapFont(); }));
    ASSERT_EQ(dialogRuns().size(), runs + 1);
    EXPECT_EQ(dialogRuns().back(), 210);
    tbxScriptChooserAnswer(nullptr);
    EXPECT_TRUE(tryWithFailureFrame([&] { runImportBitmapFont(); }));
    EXPECT_EQ(dialogRuns().size(), runs + 1);
    documentServices().preference = savedPreference;
    applicationServices().popContext();
}

// Libraries that are damaged or not libraries at all: 15000, nothing imported.
TEST_F(LibraryImport, DamagedLibrariesAreRefused) {
    ObjRef s = strike(16);
    glyph(s, 'A', 7, 0, 0, {"###"});
    measure();
    const std::string good = library();
    const size_t font = static_cast<size_t>(u16(good, 0xC0 + 30)) * 16;
    auto with = [&](size_t at, std::initializer_list<uint8_t> bytes) {
        std::string b = good;
        for (uint8_t v : bytes) b[at++] = static_cast<char>(v);
        return b;
    };
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"not MZ", with(0, {'Z', 'M'})},
        {"empty", std::string()},
        {"NE header outside the file", with(0x3C, {0xFF, 0xFF, 0, 0})},
        {"no font type record", with(0xC0 + 22, {0x09, 0x80})},
        {"font offset past the end", with(0xC0 + 30, {0xFF, 0xFF})},
        {"first above last", with(font + 95, {0x50, 0x40})},
        {"another version", with(font, {0x00, 0x01})},
        {"character table past the end", with(font + 96, {0xFF}).substr(0, font + 200)},
        {"truncated", good.substr(0, 0xC8)},
    };
    for (const Case& c : cases) {
        Failure failure{};
        EXPECT_FALSE(tryWithFailureFrame([&] { import(c.bytes, kBitmapImportToStrikes); }, &failure)) << c.what;
        EXPECT_EQ(failure.code, kErrBadFontLibrary) << c.what;
    }
    // A glyph whose columns lie past the resource is left out; the others import.
    std::string b = good;
    const size_t entry = font + 118 + 4 * static_cast<size_t>('A' - static_cast<uint8_t>(b[font + 95]));
    b[entry + 2] = static_cast<char>(0xF0);
    b[entry + 3] = static_cast<char>(0xFF);
    glyph(s, 'A', 7, 0, 0, {});
    import(b, kBitmapImportToStrikes);
    EXPECT_EQ(picture(tagObject(characterForCode(s, 'A'), tag::Pixels)), "empty");
}

// A record answers for the codes of its own character table only: one never read, or one a
// refused library would have left half read, has none. A refused library leaves no records.
TEST_F(LibraryImport, RecordsAnswerForTheirOwnTableOnly) {
    std::vector<uint8_t> rows;
    int32_t width = 0;
    EXPECT_FALSE(FNTFontRecord{}.glyphRows(0, rows, width));
    FNTFontRecord unread;
    unread.first = 32;
    unread.last = 40;
    EXPECT_FALSE(unread.glyphRows(33, rows, width));

    ObjRef s = strike(16);
    glyph(s, 'A', 7, 0, 0, {"###"});
    strike(20);
    glyph(strike(20), 'A', 9, 0, 0, {"####"});
    measure();
    const int16_t sizes[] = {12, 15};
    writeWindowsFontLibrary(document.get(), sizes, 2);
    std::string b = onlyFile();
    std::vector<FNTFontRecord> fonts;
    ASSERT_TRUE(readWindowsFontLibrary(reinterpret_cast<const uint8_t*>(b.data()), b.size(), fonts));
    ASSERT_EQ(fonts.size(), 2u);
    // The second font's version damaged: the first was read before the refusal.
    const size_t second = static_cast<size_t>(u16(b, 0xC0 + 30 + 12)) * 16;
    b[second + 1] = 0x07;
    EXPECT_FALSE(readWindowsFontLibrary(reinterpret_cast<const uint8_t*>(b.data()), b.size(), fonts));
    EXPECT_TRUE(fonts.empty());
}

// A font goes into the strike of its points at its own resolution: 12 points are 16 pixels at
// 96 dpi, 20 at 120 dpi, 12 at 72 dpi; a font that gives no resolution is taken at 96.
TEST_F(LibraryImport, StrikeSizeFromTheLibrarysResolution) {
    ObjRef s = strike(16);
    glyph(s, 'A', 7, 0, 0, {"###"});
    measure();
    const std::string good = library();
    const size_t font = static_cast<size_t>(u16(good, 0xC0 + 30)) * 16;
    const struct { int32_t resolution, pixels; } cases[] = {{96, 16}, {120, 20}, {72, 12}, {0, 16}};
    for (const auto& c : cases) {
        std::string b = good;
        for (size_t at : {font + 70, font + 72}) {
            b[at] = static_cast<char>(c.resolution & 0xFF);
            b[at + 1] = static_cast<char>(c.resolution >> 8);
        }
        send(sel::MList::RemoveAllObjects, tagObject(document.get(), doctag::BitmapFonts));
        resetStepInListIndex();
        import(b, kBitmapImportToStrikes);
        const ObjRef list = tagObject(document.get(), doctag::BitmapFonts);
        ASSERT_EQ(send(sel::MList::ObjectCount, list), 1) << c.resolution;
        EXPECT_EQ(tagLong(objectAt(list, 0), tag::UnitsPerEm), c.pixels) << c.resolution;
    }
}

// A raster font of version 3.0: a 148-byte header and entries of a 16-bit width and a 32-bit
// offset.
TEST_F(LibraryImport, ReadsVersion3Fonts) {
    ObjRef s = strike(16);
    glyph(s, 'A', 7, 0, 0, {"###"});
    measure();
    const std::string v2 = library();
    const size_t font = static_cast<size_t>(u16(v2, 0xC0 + 30)) * 16;
    const int32_t first = static_cast<uint8_t>(v2[font + 95]);
    const int32_t count = 255 - first + 1;
    // Rebuild the resource in the 3.0 layout behind the file.
    std::string body = v2.substr(font, 118);
    body[0] = 0x00;
    body[1] = 0x03;
    body += std::string(148 - 118, '\0');
    body[118] = 0x10;  // one colour
    const size_t table = body.size();
    body += std::string(6 * static_cast<size_t>(count + 1), '\0');
    for (int32_t k = 0; k <= count; ++k) {
        const size_t old = font + 118 + 4 * static_cast<size_t>(k);
        const uint32_t offset = u16(v2, old + 2) - (118 + 4 * (count + 1)) + table + 6 * (count + 1);
        body[table + 6 * k] = v2[old];
        body[table + 6 * k + 1] = v2[old + 1];
        for (int32_t i = 0; i < 4; ++i) body[table + 6 * k + 2 + i] = static_cast<char>((offset >> (8 * i)) & 0xFF);
    }
    const size_t bitsAt = font + 118 + 4 * static_cast<size_t>(count + 1);
    body += v2.substr(bitsAt);
    std::string v3 = v2.substr(0, font) + body;
    v3.resize((v3.size() + 15) / 16 * 16, '\0');
    v3[0xC0 + 32] = static_cast<char>(((body.size() + 15) / 16) & 0xFF);  // its length
    v3[0xC0 + 33] = static_cast<char>(((body.size() + 15) / 16) >> 8);
    std::vector<FNTFontRecord> fonts;
    ASSERT_TRUE(readWindowsFontLibrary(reinterpret_cast<const uint8_t*>(v3.data()), v3.size(), fonts));
    ASSERT_EQ(fonts.size(), 1u);
    EXPECT_EQ(fonts[0].version, 0x300);
    std::vector<uint8_t> rows;
    int32_t width = 0;
    ASSERT_TRUE(fonts[0].glyphRows('A', rows, width));
    EXPECT_EQ(width, 7);
    EXPECT_EQ(rows[static_cast<size_t>(fonts[0].ascent - 1)], 0xE0);
    // A colour font of that version is refused.
    v3[font + 118] = 0x20;
    EXPECT_FALSE(readWindowsFontLibrary(reinterpret_cast<const uint8_t*>(v3.data()), v3.size(), fonts));
}

}  // namespace
