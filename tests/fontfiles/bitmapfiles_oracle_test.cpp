// Bitmap-font files against independent readers (bitmapfiles_oracle.py): strikes of Liberation
// Sans at 12, 16 and 24 pixels written as BDF files, which bdftopcf compiles without a word,
// pcf2bdf gives back unchanged and FreeType reads at their pixel size glyph for glyph, and as a
// Windows font library, which FreeType's winfnt driver and FontForge open and this program's
// reader reads back; and every font library of fonts-wine and angband-data read as FreeType reads
// it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bitmapfonts/bitmap.h"
#include "fontfiles/bitmap/bdfwriter.h"
#include "fontfiles/bitmap/fonlibrary.h"
#include "fontfiles/bitmap/strikerecord.h"
#include "fontmodel/document/docman.h"
#include "fontmodel/model/docservices.h"
#include "fontmodel/document/zibdoc.h"
#include "fontmodel/fonts/font.h"
#include "runtime/core/failure.h"
#include "tests/fontfiles/metricstesting.h"
#include "tests/geometry/oracletesting.h"

using namespace metricstesting;

namespace {

using Ink = std::set<std::pair<int32_t, int32_t>>;  // (x, y), y upwards

// Both readers' glyphs are brought to this form, with the origin on the baseline, so comparing the
// advance and the set of inked pixels compares the whole glyph, whatever box or padding each
// reader gave it.
struct Glyph {
    int32_t advance = 0;
    Ink ink;
};

// A glyph line "g CODE ADVANCE LEFT TOP WIDTH ROWS HEX".
std::pair<int32_t, Glyph> parseGlyph(const std::string& line) {
    // The fields are parted by blanks. TOP counts the rows above the baseline, so row r of the
    // image lies at y = TOP - 1 - r; with TOP 9 the first row is at y = 8 and the tenth at y = -1.
    std::istringstream in(line);
    std::string op, hex;
    int32_t code = 0, left = 0, top = 0, width = 0, rows = 0;
    Glyph g;
    in >> op >> code >> g.advance >> left >> top >> width >> rows >> hex;
    // Rows are padded to whole bytes: 9 pixels take 2 bytes, which is 4 hex digits a row.
    const int32_t rowBytes = (width + 7) / 8;
    // A lone "-" stands where the hex would be, so it must not reach std::stoi, which throws on
    // it.
    for (int32_t r = 0; r < rows && hex != "-"; ++r)
        for (int32_t c = 0; c < width; ++c) {
            // Two digits a byte: at width 9, column 8 of row 1 is byte 1 * 2 + 1 = 3, digits 6 and
            // 7.
            const size_t at = static_cast<size_t>(r * rowBytes + c / 8) * 2;
            // The leftmost pixel is the byte's highest bit. Pixels past the end of a short hex
            // string count as blank.
            if (at + 2 <= hex.size() && (std::stoi(hex.substr(at, 2), nullptr, 16) & (0x80 >> (c % 8))))
                g.ink.insert({left + c, top - 1 - r});
        }
    return {code, g};
}

// What our reader reads of a code: its width and its ink with the top row at y = ascent - 1.
bool readGlyph(const FNTFontRecord& font, int32_t code, Glyph& out) {
    std::vector<uint8_t> rows;
    int32_t width = 0;
    // A code without an image in the font leaves the glyph as it was, so callers look at the
    // result before they compare.
    if (!font.glyphRows(code, rows, width)) return false;
    out.advance = width;
    out.ink.clear();
    const int32_t bytes = (width + 7) / 8;
    // With an ascent of 13 and a height of 16, row 0 lands at y = 12 and row 15 at y = -3, the
    // same axes parseGlyph uses.
    for (int32_t r = 0; r < font.pixelHeight; ++r)
        for (int32_t c = 0; c < width; ++c)
            if ((rows[static_cast<size_t>(r * bytes + c / 8)] >> (7 - c % 8)) & 1) out.ink.insert({c, font.ascent - 1 - r});
    return true;
}

// The ink a raster font holds of a glyph: moved right to start at 0 when it starts left of the
// origin, and within the advance (readers take that many columns).
Ink heldInk(const Glyph& g) {
    // An empty set has no first element to take the left edge from.
    if (g.ink.empty()) return g.ink;
    // The set is ordered by x first, so its first pixel is a leftmost one. Ink from x = -2 moves
    // right by 2; ink from x = 3 stays where it is.
    const int32_t shift = std::max(0, -g.ink.begin()->first);
    Ink out;
    // The cut comes after the shift: with an advance of 5, ink at x 2 and 8 keeps only the pixel
    // at 2.
    for (auto [x, y] : g.ink)
        if (x + shift < g.advance) out.insert({x + shift, y});
    return out;
}

// A file that can't be opened gives an empty string, which the library reader refuses, so the
// callers' assertions on that reader catch it.
std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The script's lines depend on their order: a "font" line chooses the record that the "g" lines
// after it are checked against, and an "x" line is only counted.
TEST(BitmapFilesOracle, CorpusLibrariesReadAsFreeTypeReadsThem) {
    std::vector<std::string> lines;
    std::string reason;
    ASSERT_TRUE(oracletesting::runOracleScript("bitmapfiles_oracle.py", "corpus", lines, reason, "fontfiles")) << reason;
    std::string path, bytes;
    // The records point into the library's bytes, so the string that holds them lives outside the
    // loop and is replaced only together with the records.
    std::vector<FNTFontRecord> fonts;
    const FNTFontRecord* font = nullptr;
    int64_t fontCount = 0, glyphs = 0, refusedByFreeType = 0, differ = 0;
    for (const std::string& line : lines) {
        std::istringstream in(line);
        std::string op;
        in >> op;
        if (op == "font") {
            std::string file;
            int32_t index = 0, height = 0;
            in >> file >> index >> height;
            // Lines of the same file in a row share one reading; only a new path loads another
            // library.
            if (file != path) {
                path = file;
                bytes = readBytes(path);
                ASSERT_TRUE(readWindowsFontLibrary(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), fonts))
                    << path;
            }
            // The cast turns a negative index into a huge one, so this one check covers both ends.
            ASSERT_LT(static_cast<size_t>(index), fonts.size()) << path;
            font = &fonts[static_cast<size_t>(index)];
            EXPECT_EQ(font->pixelHeight, height) << path << " " << index;
            ++fontCount;
        } else if (op == "x") {
            ++refusedByFreeType;
        } else if (op == "g") {
            ASSERT_NE(font, nullptr);
            const auto [code, theirs] = parseGlyph(line);
            Glyph ours;
            // The order matters: the advance and ink are compared only once our reader has filled
            // them.
            if (!readGlyph(*font, code, ours) || ours.advance != theirs.advance || ours.ink != theirs.ink) {
                ++differ;
                ADD_FAILURE() << path << " " << font->face << " code " << code;
            }
            ++glyphs;
        }
    }
    std::printf("%lld fonts, %lld glyphs read alike, %lld glyphs FreeType refuses\n", static_cast<long long>(fontCount),
                static_cast<long long>(glyphs), static_cast<long long>(refusedByFreeType));
    // The exact count ties the test to the expected set of installed libraries; fewer or more of
    // them fail here and do not quietly change what is compared.
    EXPECT_EQ(fontCount, 101);
    // Differing glyphs are counted here too, so this only shows that enough glyphs were compared.
    EXPECT_GT(glyphs, 23000);
    EXPECT_EQ(differ, 0);
}

// A document with Liberation Sans's strikes as FreeType renders them; the font's codes are those
// of the Windows encoding, each glyph name used once.
class LiberationStrikes : public ::testing::Test {
protected:
    // Members are built in the order of their declaration, not of this list, so the document has
    // to be declared before the font taken from it.
    LiberationStrikes()
        : document(sendClass(sel::Object::New, cls::ZibDoc)),
          f(256, taggedObjectOf(document.get(), doctag::Font, cls::OutlineFont)),
          folder("bitmapfiles_oracle") {
        resetStepInListIndex();
        setCurrentEncodingSlot(kSmallFontEncodingSlot);
        setTaggedString(f.font.get(), tag::FamilyName, 0, "Liberation Sans");
        setTaggedString(f.font.get(), tag::FontName, 0, "LiberationSans");
        setTaggedString(f.font.get(), tag::Notice, 0, "Digitized \"Liberation\"\rfonts");
        // The probe file is there to get a file object whose folder can be handed to the writers
        // as the output folder.
        Retained probe(newFileFromHostPath(folder.file("probe").c_str()));
        setChosenOutputFolder(fileFolder(probe.get()));
        record = preferenceRecord(kPrefGenerateSettings);
        setDefaultGenerateSettings(record);
    }
    // This body runs before the members are destroyed, so the output folder is let go and the
    // default settings are put back while the temporary folder and the document still exist.
    ~LiberationStrikes() override {
        setChosenOutputFolder(kNullObject);
        setDefaultGenerateSettings(record);
        resetStepInListIndex();
    }

    OutputModes modes;
    Retained document;
    MetricsFont f;
    TemporaryFolder folder;
    uint8_t* record = nullptr;
};

// Liberation Sans's rendered glyphs become strikes of a document, both writers run on it, and the
// script checks the files with outside tools. The library is then read back by this program's
// reader and compared with the same glyphs.
TEST_F(LiberationStrikes, WrittenFilesReadAlikeElsewhere) {
    std::vector<std::string> lines;
    std::string reason;
    ASSERT_TRUE(oracletesting::runOracleScript("bitmapfiles_oracle.py", "strikes", lines, reason, "fontfiles")) << reason;
    std::map<int32_t, std::map<int32_t, Glyph>> strikes;  // pixels -> code -> glyph
    std::set<int32_t> codes;
    int32_t pixels = 0;
    for (const std::string& line : lines) {
        std::istringstream in(line);
        std::string op;
        in >> op;
        if (op == "strike") {
            in >> pixels;
            // The size holds for all glyph lines up to the next "strike" line.
            continue;
        }
        const auto [code, g] = parseGlyph(line);
        const ObjRef name = unwrapLiteralName(glyphNameForCode(kSmallFontEncodingSlot, code));
        // A code is kept only if its name leads back to it. When two codes share a name, the
        // lookup gives one of them and the other is dropped, so no two characters are written
        // under one name.
        if (name == kNullObject || name == notdefGlyphName() || codeForGlyphName(name, kSmallFontEncodingSlot) != code)
            continue;
        send(sel::Atom::PutAt, f.names.get(), code, name.id());
        strikes[pixels][code] = g;
        codes.insert(code);
    }
    ASSERT_EQ(strikes.size(), 3u);
    for (const auto& [ppem, glyphs] : strikes) {
        // The document starts without strikes, so the true here has the strike made; the height
        // check further down passes false because it only looks one up.
        ObjRef strike = send(sel::ZibDoc::StepInList, document.get(), doctag::BitmapFonts, ppem, true, kStepExact);
        ASSERT_NE(strike, kNullObject);
        for (const auto& [code, g] : glyphs) {
            ObjRef ch = send(sel::GenericFont::CharacterForCode, strike, code, nullptr, true);
            putFixed(ch, tag::Width, 0, g.advance * kFixedOne);
            // The box runs from pixel to pixel, both ends included: ink at x 1 to 6 gives 1 and 6,
            // not 7. A glyph without ink keeps the empty box and still gets a bitmap.
            FixedRect box = emptyFixedRect;
            for (auto [x, y] : g.ink) extendRectToPoint(box, x * kFixedOne, y * kFixedOne);
            Retained bitmap(sendClass(sel::Bitmap::NewWithBounds, cls::WqBitmap, &box));
            for (auto [x, y] : g.ink) setBitmapPixel(bitmap.get(), x, y, true);
            send(sel::Object::SetObject, ch, tag::Pixels, 0, bitmap.get());
        }
    }
    // This has to follow the last image, since the height check below reads the strikes' greatest
    // ascent and descent.
    recomputeBitmapFontMetrics(document.get(), doctag::BitmapFonts);
    // Points become pixels at 96 dpi: 9 * 96 / 72 = 12.
    int16_t sizes[] = {9, 12, 18};  // 12, 16 and 24 pixels
    writeBDFFiles(f.font.get(), sizes, 3);
    writeWindowsFontLibrary(document.get(), sizes, 3);

    {
        // The block closes the stream, so the list of codes is on disk before the script starts.
        std::ofstream out(folder.file("codes.txt"));
        for (int32_t code : codes) out << code << "\n";
    }
    // The script finds the files through its inherited environment, so this comes before the run;
    // the 1 replaces a value left by another test.
    setenv("BITMAPFILES_FOLDER", folder.path.c_str(), 1);
    std::vector<std::string> report;
    ASSERT_TRUE(oracletesting::runOracleScript("bitmapfiles_oracle.py", "check", report, reason, "fontfiles")) << reason;
    int32_t checked = 0;
    for (const std::string& line : report) {
        // rfind with position 0 tests for a prefix: it gives 0 when the line starts with the word.
        EXPECT_NE(line.rfind("fail", 0), 0u) << line;
        if (line.rfind("bdf ", 0) == 0 || line.rfind("fon ", 0) == 0) {
            ++checked;
            std::printf("%s glyphs alike\n", line.c_str());
        }
        if (line.rfind("height ", 0) == 0) {
            // The face is as tall as the strike's images reach.
            int32_t ppem = 0, height = 0;
            std::sscanf(line.c_str(), "height %d %d", &ppem, &height);
            ObjRef strike = send(sel::ZibDoc::StepInList, document.get(), doctag::BitmapFonts, ppem, false, kStepExact);
            EXPECT_EQ(height, tagLong(strike, tag::MaxAscent) + tagLong(strike, tag::MaxDescent)) << ppem;
        }
        // The 10 skips "fontforge" and the blank after it.
        if (line.rfind("fontforge", 0) == 0) std::printf("FontForge opens the library: %s glyphs\n", line.c_str() + 10);
    }
    // Three sizes in each of two formats; a script that stops reporting early fails here.
    EXPECT_EQ(checked, 6);

    // Our reader reads the library back as written.
    std::string bytes;
    // The folder also holds the BDF files, the probe and the code list, so the library is found by
    // its ending. The length test keeps the subtraction from wrapping around on short names.
    for (const std::string& name : folder.names())
        if (name.size() > 4 && name.substr(name.size() - 4) == ".FON") bytes = readBytes(folder.file(name));
    std::vector<FNTFontRecord> fonts;
    ASSERT_TRUE(readWindowsFontLibrary(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), fonts));
    ASSERT_EQ(fonts.size(), 3u);
    // The fonts are expected in the order the sizes were passed to the writer.
    const int32_t written[] = {12, 16, 24};
    for (size_t i = 0; i < fonts.size(); ++i) {
        const FNTFontRecord& font = fonts[i];
        const auto& glyphs = strikes.at(written[i]);
        for (const auto& [code, g] : glyphs) {
            Glyph ours;
            ASSERT_TRUE(readGlyph(font, code, ours)) << code;
            EXPECT_EQ(ours.advance, g.advance) << font.pixelHeight << " " << code;
            // The strike's ink can't be compared as drawn, because the format has no room left of
            // the origin and readers stop at the advance.
            EXPECT_EQ(ours.ink, heldInk(g)) << font.pixelHeight << " " << code;
        }
    }
}

// A library of a strike whose missing glyph is 20 pixels wide and whose space has no width:
// FreeType reads every code, the space among them, each as this program's reader reads it, and
// the missing glyph's columns end within the font resource.
TEST(BitmapFilesOracle, WideMissingGlyphAndZeroWidthSpaceReadByFreeType) {
    OutputModes modes;
    Retained document(sendClass(sel::Object::New, cls::ZibDoc));
    MetricsFont f(256, taggedObjectOf(document.get(), doctag::Font, cls::OutlineFont));
    TemporaryFolder folder("bitmapfiles_library");
    resetStepInListIndex();
    setCurrentEncodingSlot(kSmallFontEncodingSlot);
    for (int32_t code : {' ', 'A', 'B'})
        f.name(code, code == ' ' ? "space" : std::string(1, static_cast<char>(code)).c_str());
    Retained probe(newFileFromHostPath(folder.file("probe").c_str()));
    setChosenOutputFolder(fileFolder(probe.get()));
    // The missing glyph's code comes from the font's own encoding, not from the current slot set
    // above. A negative result would mean it has none, and the strike could not hold it.
    const int32_t notdef = codeForGlyphName(notdefGlyphName(), kFontEncodingSlot);
    ASSERT_GE(notdef, 0);
    ObjRef strike = send(sel::ZibDoc::StepInList, document.get(), doctag::BitmapFonts, 16, true, kStepExact);
    struct Drawn {
        int32_t code, advance;
        std::vector<std::pair<int32_t, int32_t>> ink;
    } drawn[] = {{' ', 0, {}},
                 {'A', 7, {{0, 0}, {6, 0}, {3, 9}}},
                 {'B', 9, {{0, -2}, {8, 10}}},
                 {notdef, 20, {{0, 0}, {19, 0}, {19, 11}}}};
    for (const Drawn& d : drawn) {
        ObjRef ch = send(sel::GenericFont::CharacterForCode, strike, d.code, nullptr, true);
        putFixed(ch, tag::Width, 0, d.advance * kFixedOne);
        FixedRect box = emptyFixedRect;
        for (auto [x, y] : d.ink) extendRectToPoint(box, x * kFixedOne, y * kFixedOne);
        Retained bitmap(sendClass(sel::Bitmap::NewWithBounds, cls::WqBitmap, &box));
        for (auto [x, y] : d.ink) setBitmapPixel(bitmap.get(), x, y, true);
        send(sel::Object::SetObject, ch, tag::Pixels, 0, bitmap.get());
    }
    recomputeBitmapFontMetrics(document.get(), doctag::BitmapFonts);
    const int16_t sizes[] = {12};
    writeWindowsFontLibrary(document.get(), sizes, 1);
    // There is no fixture to clean up here, so the shared state is put back before the first
    // assertion that could leave the test early.
    setChosenOutputFolder(kNullObject);
    resetStepInListIndex();

    setenv("BITMAPFILES_FOLDER", folder.path.c_str(), 1);
    std::vector<std::string> lines;
    std::string reason;
    ASSERT_TRUE(oracletesting::runOracleScript("bitmapfiles_oracle.py", "library", lines, reason, "fontfiles"))
        << reason;
    std::string bytes;
    for (const std::string& name : folder.names())
        if (name.size() > 4 && name.substr(name.size() - 4) == ".FON") bytes = readBytes(folder.file(name));
    std::vector<FNTFontRecord> fonts;
    ASSERT_TRUE(readWindowsFontLibrary(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), fonts));
    ASSERT_EQ(fonts.size(), 1u);
    int32_t read = 0, lastEntries = 0;
    for (const std::string& line : lines) {
        std::istringstream in(line);
        std::string op;
        in >> op;
        if (op == "x") ADD_FAILURE() << "FreeType refuses code " << line.substr(2);
        if (op == "last") {
            int32_t width = 0, end = 0, size = 0;
            in >> width >> end >> size;
            EXPECT_EQ(width, 20);
            // The end of the missing glyph's columns may equal the resource's size but not pass
            // it; at 20 pixels the glyph needs three bytes a row.
            EXPECT_LE(end, size);
            ++lastEntries;
        }
        if (op != "g") continue;
        const auto [code, theirs] = parseGlyph(line);
        Glyph ours;
        ASSERT_TRUE(readGlyph(fonts[0], code, ours)) << code;
        EXPECT_EQ(ours.advance, theirs.advance) << code;
        // Both readers took the glyph from the same file, so their ink is compared directly,
        // without heldInk.
        EXPECT_EQ(ours.ink, theirs.ink) << code;
        if (code == ' ') {
            EXPECT_EQ(theirs.advance, 1);  // the least a reader takes
        }
        ++read;
    }
    // The space, 32, is the first code, and each code up to 255 is read, including those nothing
    // was drawn for.
    EXPECT_EQ(read, 256 - 32);
    // Without this, a script that never reported the last entry would pass the bounds check
    // unseen.
    EXPECT_EQ(lastEntries, 1);
}

}  // namespace
