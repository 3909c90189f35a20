// Macintosh font files: style-mapping tables, 'FOND' family resources built, written and read
// back, 'NFNT' strikes written from a document's strikes and imported again, and damaged
// resources refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bitmapfonts/bitmap.h"
#include "bitmapfonts/generationrequest.h"
#include "fontfiles/bitmap/strikerecord.h"
#include "fontfiles/macintosh/fond.h"
#include "fontfiles/macintosh/nfnt.h"
#include "fontfiles/macintosh/strikeimport.h"
#include "fontfiles/macintosh/styletable.h"
#include "fontfiles/metrics/metricsfile.h"
#include "fontmodel/document/docman.h"
#include "fontmodel/document/zibdoc.h"
#include "fontmodel/encodings/encodings.h"
#include "fontfiles/output/fontoutput.h"
#include "fontfiles/truetype/ttimport.h"
#include "platform/base/tbxresources.h"
#include "postscript/multmast/support.h"
#include "fontfiles/macintosh/multmastsuitcase.h"
#include "runtime/containers/list.h"
#include "runtime/io/resourcechooser.h"
#include "runtime/core/failure.h"
#include "runtime/io/file.h"
#include "runtime/io/stream.h"
#include "tests/fontfiles/metricstesting.h"
#include "tests/support/resourcetesting.h"

namespace {

using namespace metricstesting;

uint16_t word(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b.at(at) << 8 | b.at(at + 1)); }
int32_t longAt(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<int32_t>(uint32_t{word(b, at)} << 16 | word(b, at + 2));
}

std::string styleName(const StyleTable& t, int32_t style) {
    char buffer[256] = {};
    t.styleName(style, buffer, sizeof buffer);
    return buffer;
}

TEST(StyleTable, NamesComposeOnceAndStop) {
    StyleTable t;
    const char three[] = {3, 0};
    t.addString("Gamma");
    t.addString(three);
    t.addString("-Italic");
    EXPECT_EQ(t.byteLength(), 6 + 2 + 8);
    EXPECT_EQ(t.storedSize(), 60 + 16);
    t.setAllIndexes(0x0102);
    EXPECT_EQ(t.indexes[0], 1);
    EXPECT_EQ(t.indexes[1], 2);
    EXPECT_EQ(styleName(t, 0), "Gamma");
    EXPECT_EQ(styleName(t, 1), "Gamma-Italic");
    char untouched[8] = "keep";
    EXPECT_EQ(t.styleName(48, untouched, sizeof untouched), -1);
    EXPECT_STREQ(untouched, "keep");

    // Indexes that name no string, and suffixes referring to themselves or to each other.
    const char selfRef[] = {'x', 4, 0}, toFive[] = {'y', 5, 0}, toFour[] = {'z', 4, 0};
    StyleTable c;
    c.addString("Base");
    c.addString("-S");
    c.addString(three);
    c.addString(selfRef);
    c.addString(toFive);
    struct Case {
        uint8_t index;
        const char* name;
    } cases[] = {{0, "Base"}, {1, "Base"}, {2, "Base-S"}, {4, "Basex"}, {5, "Basey"}, {99, "Base"}, {255, "Base"}};
    c.addString(toFour);
    for (const Case& k : cases) {
        c.indexes[0] = k.index;
        EXPECT_EQ(styleName(c, 0), k.name) << int{k.index};
    }
    c.indexes[0] = 6;  // z -> 4 (x -> 4 stops) : each string once
    EXPECT_EQ(styleName(c, 0), "Basezx");

    // The buffer's size is kept.
    char small[5] = {};
    c.indexes[0] = 2;
    EXPECT_EQ(c.styleName(0, small, sizeof small), 4);
    EXPECT_STREQ(small, "Base");
}

TEST(StyleTable, ReadsWhatItWrites) {
    StyleTable t;
    t.fontClass = 0x020F;
    t.glyphNameOffset = -22;
    t.addString("Fam");
    t.addString("ab");
    for (int32_t s = 0; s < kStyleCount; ++s) t.indexes[s] = static_cast<uint8_t>(s % 3);
    EXPECT_EQ(t.elementCount(), (2 + 4 + 2) / 2);
    std::vector<uint8_t> bytes;
    t.write(bytes);
    ASSERT_EQ(bytes.size(), 60u + 7u);
    EXPECT_EQ(word(bytes, 0), 0x020F);
    EXPECT_EQ(longAt(bytes, 2), -22);
    EXPECT_EQ(word(bytes, 58), 2);

    TbxByteCursor cursor(bytes.data(), bytes.size());
    StyleTable back;
    ASSERT_TRUE(StyleTable::read(cursor, back));
    std::vector<uint8_t> again;
    back.write(again);
    EXPECT_EQ(again, bytes);
    EXPECT_EQ(back.stringCount(), 2);

    // Cut anywhere, the table is refused.
    for (size_t n : {size_t{0}, size_t{10}, size_t{59}, bytes.size() - 1}) {
        TbxByteCursor cut(bytes.data(), n);
        StyleTable refused;
        EXPECT_FALSE(StyleTable::read(cut, refused)) << n;
    }
}

// A document whose font has an em of 125 internal units (1000 user units) and a 256-code
// encoding with a few named characters.
class MacFonts : public ::testing::Test {
protected:
    MacFonts()
        : document(sendClass(sel::Object::New, cls::ZibDoc)),
          metrics(256, documentFont(document.get())),
          fontRef(documentFont(document.get())) {
        setCurrentEncodingSlot(kStandardEncodingSlot);
        metrics.name(32, "space");
        metrics.width(65, 600, "A");
        metrics.width(66, 500, "B");
        metrics.width(0, 250, ".notdef");
        setTaggedString(fontRef, tag::FamilyName, 0, "Sans");
        setTaggedString(fontRef, tag::StyleName, 0, "Bold-Italic");
        TbxResourceSeedUniqueIds(7);
    }
    ~MacFonts() override { setOutputFolder(""); }

    ObjRef font() { return fontRef; }

    void setOutputFolder(const std::string& path) {
        if (path.empty()) {
            setChosenOutputFolder(kNullObject);
            return;
        }
        Retained probe(newFileFromHostPath((path + "/probe").c_str()));
        setChosenOutputFolder(fileFolder(probe.get()));
    }

    // A strike of pixels px: 'A' a 3 x 4 block standing on the baseline one pixel in, 'B' an
    // empty image.
    ObjRef strike(int32_t pixels) {
        ObjRef s = send(sel::ZibDoc::StepInList, document.get(), doctag::BitmapFonts, pixels, true, kStepExact);
        putFixed(s, tag::MaxAscent, 0, fixedFromInt(pixels * 3 / 4));
        putFixed(s, tag::MaxDescent, 0, fixedFromInt(pixels / 4));
        ObjRef a = send(sel::GenericFont::CharacterForCode, s, 65, nullptr, true);
        const FixedRect box{fixedFromInt(1), fixedFromInt(-1), fixedFromInt(3), fixedFromInt(2)};
        Retained bitmap(sendClass(sel::Bitmap::NewWithBounds, cls::WqBitmap, &box));
        for (int y = -1; y <= 2; ++y)
            for (int x = 1; x <= 3; ++x) setBitmapPixel(bitmap.get(), x, y, (x + y) % 2 == 0 || y == 2);
        send(sel::Object::SetObject, a, tag::Pixels, 0, bitmap.get());
        putFixed(a, tag::Width, 0, fixedFromInt(5));
        ObjRef b = send(sel::GenericFont::CharacterForCode, s, 66, nullptr, true);
        putFixed(b, tag::Width, 0, fixedFromInt(4));
        return s;
    }

    Retained document;
    MetricsFont metrics;
    ObjRef fontRef;
};

TEST_F(MacFonts, FamilyResourceLayout) {
    metrics.kern(65, 66, -50);  // -0.05 em
    metrics.kern(66, 65, 0.1);  // rounds to nothing
    putFixed(font(), tag::LineGap, 0, user(100));
    Retained family(newFondFamily(font(), 300, nullptr));
    ASSERT_TRUE(family);
    addFondAssociation(family.get(), 12, 0, 1012);
    addFondAssociation(family.get(), 0, 0, 300);
    addFondAssociation(family.get(), 12, 0, 2012);  // same size and style: the first id stays
    addFondAssociation(family.get(), 9, 1, 909);
    const std::vector<uint8_t> r = fondResourceBytes(family.get());

    EXPECT_EQ(word(r, 0), 4096);
    EXPECT_EQ(word(r, 2), 300);
    EXPECT_EQ(word(r, 4), 0);
    EXPECT_EQ(word(r, 6), 255);
    EXPECT_EQ(int16_t(word(r, 8)), 3276);    // 0.8 em
    EXPECT_EQ(int16_t(word(r, 10)), -819);   // -0.2 em
    EXPECT_EQ(int16_t(word(r, 12)), 409);    // 0.1 em
    EXPECT_EQ(word(r, 50), 2);
    EXPECT_EQ(int16_t(word(r, 52)), 2);
    const int16_t sorted[][3] = {{0, 0, 300}, {9, 1, 909}, {12, 0, 1012}};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(int16_t(word(r, 54 + 6 * i + 2 * k)), sorted[i][k]) << i << k;
    const size_t offsets = 54 + 18;
    EXPECT_EQ(word(r, offsets), 0);
    EXPECT_EQ(longAt(r, offsets + 2), 6);

    const auto widths = static_cast<size_t>(longAt(r, 16));
    EXPECT_EQ(widths, offsets + 18);
    EXPECT_EQ(word(r, widths), 0);
    EXPECT_EQ(word(r, widths + 2), 0);
    EXPECT_EQ(word(r, widths + 4 + 2 * 65), 2457);  // 0.6 em
    EXPECT_EQ(word(r, widths + 4 + 2 * 66), 2048);  // 0.5 em
    EXPECT_EQ(word(r, widths + 4 + 2 * 67), 2048);  // no character: half an em
    EXPECT_EQ(word(r, widths + 4 + 2 * 256), 1024);  // .notdef
    EXPECT_EQ(word(r, widths + 4 + 2 * 257), 0);
    EXPECT_EQ(int16_t(word(r, 14)), 2457);

    const auto kerning = static_cast<size_t>(longAt(r, 20));
    EXPECT_EQ(kerning, widths + 520);
    EXPECT_EQ(word(r, kerning), 0);
    EXPECT_EQ(word(r, kerning + 2), 0);
    EXPECT_EQ(word(r, kerning + 4), 1);
    EXPECT_EQ(word(r, kerning + 6), 65 << 8 | 66);
    EXPECT_EQ(int16_t(word(r, kerning + 8)), -205);

    // The standard encoding agrees with slot 0: no glyph-name table, class 13 + 2.
    const auto styles = static_cast<size_t>(longAt(r, 24));
    EXPECT_EQ(styles, kerning + 10);
    EXPECT_EQ(word(r, styles), 13 | 2);
    EXPECT_EQ(longAt(r, styles + 2), 0);
    TbxByteCursor cursor(r.data() + styles, r.size() - styles);
    StyleTable table;
    ASSERT_TRUE(StyleTable::read(cursor, table));
    EXPECT_EQ(styleName(table, 0), "SansBold-Italic");
    const char composition[] = {3, 4, 5, 0};
    std::vector<uint8_t> expected = {4, 'S', 'a', 'n', 's', 3};
    expected.insert(expected.end(), composition, composition + 3);
    for (const char* s : {"Bold", "-", "Italic"}) {
        expected.push_back(static_cast<uint8_t>(std::strlen(s)));
        expected.insert(expected.end(), s, s + std::strlen(s));
    }
    EXPECT_EQ(table.stringBytes(), expected);
    EXPECT_EQ(table.indexes[0], 2);
    EXPECT_EQ(table.indexes[47], 2);
    EXPECT_EQ(r.size(), styles + table.storedSize() - (table.byteLength() % 2));
}

TEST_F(MacFonts, StyleNamesSplitAtEveryDash) {
    struct Case {
        const char* style;
        std::vector<uint8_t> composition;
        std::vector<std::string> strings;
    } cases[] = {
        {"A--B", {3, 4, 4, 5}, {"A", "-", "B"}},
        {"-Oblique", {3, 4}, {"-", "Oblique"}},
        {"", {}, {}},
    };
    for (const Case& c : cases) {
        setTaggedString(font(), tag::StyleName, 0, c.style);
        Retained family(newFondFamily(font(), 300, nullptr));
        const std::vector<uint8_t> r = fondResourceBytes(family.get());
        const auto at = static_cast<size_t>(longAt(r, 24));
        TbxByteCursor cursor(r.data() + at, r.size() - at);
        StyleTable t;
        ASSERT_TRUE(StyleTable::read(cursor, t));
        std::vector<uint8_t> expected = {4, 'S', 'a', 'n', 's'};
        if (!c.composition.empty()) {
            expected.push_back(static_cast<uint8_t>(c.composition.size()));
            expected.insert(expected.end(), c.composition.begin(), c.composition.end());
        }
        for (const std::string& s : c.strings) {
            expected.push_back(static_cast<uint8_t>(s.size()));
            expected.insert(expected.end(), s.begin(), s.end());
        }
        EXPECT_EQ(t.stringBytes(), expected) << c.style;
        EXPECT_EQ(t.indexes[1], c.composition.empty() ? 1 : 2) << c.style;
    }
}

// Widths, kerning and the vertical metrics come back from the family resource, through a glyph-name
// table when the font's encoding is not a Macintosh one.
TEST_F(MacFonts, FamilyResourceReadsBack) {
    metrics.kern(65, 66, -50);
    metrics.width(200, 300, "Aogonek");  // not in the Macintosh encoding
    Retained own(copyEncodingVector(kFontEncodingSlot));
    setEncodingSlot(tagObject(font(), tag::Encoding), 99);
    setCurrentEncodingSlot(99);
    Retained family(newFondFamily(font(), 300, nullptr));
    setCurrentEncodingSlot(kStandardEncodingSlot);
    const std::vector<uint8_t> r = fondResourceBytes(family.get());
    const auto styles = static_cast<size_t>(longAt(r, 24));
    EXPECT_EQ(word(r, styles) & 0x0200, 0x0200);
    const int32_t offset = longAt(r, styles + 2);
    ASSERT_LT(offset, 0);  // the glyph-name table lies before the style table
    const size_t names = styles + static_cast<size_t>(offset);
    EXPECT_EQ(word(r, names), 1);
    EXPECT_EQ(r[names + 2], 200);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[names + 4]), r[names + 3]), "Aogonek");

    MetricsFont target;
    setEncodingSlot(tagObject(font(), tag::Encoding), kFontEncodingSlot);
    MetricsFont reader(256);
    reader.name(65, "A");
    reader.name(66, "B");
    reader.name(150, "Aogonek");
    importFondResource(reader.font.get(), r.data(), r.size(), kMetricsWidths | kMetricsKerning | kMetricsAscentDescent);
    EXPECT_EQ(getCurrentEncoding(), kStandardEncodingSlot);
    EXPECT_NEAR(toUser(reader.widthOf(65)), 600, 0.01);
    EXPECT_NEAR(toUser(reader.widthOf(66)), 500, 0.01);
    EXPECT_NEAR(toUser(reader.widthOf(150)), 300, 0.01);
    EXPECT_NEAR(toUser(reader.pairOf(65, 66)), -50, 0.01);
    EXPECT_NEAR(toUser(tagFixed(reader.font.get(), tag::Ascent)), 800, 0.01);
    EXPECT_NEAR(toUser(tagFixed(reader.font.get(), tag::Descent)), 200, 0.01);
}

// The codes a suitcase's family and strikes share answer as the look-up through the glyph names,
// the first time and again, whichever encoding is current: with the Macintosh or the standard
// one the family's encoding is the Macintosh one (slot 4), with one of the font's own it is that
// one. Codes past the table and names of no encoding are asked too, and a table asked only for
// strike codes answers the same.
TEST_F(MacFonts, FamilyCodesAnswerAsTheGlyphNames) {
    metrics.width(200, 300, "Aogonek");
    metrics.width(0xA5, 300, "bullet");
    Retained own(copyEncodingVector(kFontEncodingSlot));
    const int32_t codes[] = {0, 32, 65, 66, 67, 0xA5, 200, 255, 256, 0x7FFF, 0x10000, 0x12345, -1};
    for (const int32_t current : {4, kStandardEncodingSlot, kRecodeScratchSlot}) {
        SCOPED_TRACE(current);
        setEncodingSlot(own.get(), kRecodeScratchSlot);
        setEncodingSlot(tagObject(font(), tag::Encoding), kFontEncodingSlot);
        setCurrentEncodingSlot(current);
        const int32_t familySlot = current == kRecodeScratchSlot ? kCurrentEncodingSlot : 4;
        FamilyCodes table, strikesOnly;
        for (int32_t pass = 0; pass < 2; ++pass) {
            for (const int32_t code : codes) {
                SCOPED_TRACE(code);
                const int32_t family = translateCode(kFontEncodingSlot, familySlot, code);
                EXPECT_EQ(strikesOnly.strikeCode(code), family >= 0 && family <= 255 ? family : -1);
                EXPECT_EQ(table.familyCode(code), family);
                EXPECT_EQ(table.currentCode(code), translateCode(kFontEncodingSlot, kCurrentEncodingSlot, code));
                EXPECT_EQ(table.hasNotdefName(code), glyphNameForCode(kFontEncodingSlot, code) == notdefGlyphName());
                EXPECT_EQ(table.strikeCode(code), family >= 0 && family <= 255 ? family : -1);
            }
        }
    }
    // A font's own encoding longer than 256 codes, current: a code whose family code is past 255
    // has no strike code, the first time and again.
    {
        MetricsFont wide(1024);
        wide.name(65, "A");
        wide.name(300, "Aogonek");
        setEncodingSlot(tagObject(wide.font.get(), tag::Encoding), kFontEncodingSlot);
        Retained longOwn(copyEncodingVector(kFontEncodingSlot));
        setEncodingSlot(longOwn.get(), kRecodeScratchSlot);
        setCurrentEncodingSlot(kRecodeScratchSlot);
        FamilyCodes table;
        for (int32_t pass = 0; pass < 2; ++pass) {
            EXPECT_EQ(table.strikeCode(300), -1);
            EXPECT_EQ(table.strikeCode(65), 65);
            EXPECT_EQ(table.familyCode(300), 300);
        }
    }
    setCurrentEncodingSlot(kStandardEncodingSlot);
}

// Damaged family resources raise -201 and change nothing.
TEST_F(MacFonts, DamagedFamilyResourcesAreRefused) {
    metrics.kern(65, 66, -50);
    Retained family(newFondFamily(font(), 300, nullptr));
    const std::vector<uint8_t> good = fondResourceBytes(family.get());
    auto patched = [&](size_t at, std::vector<uint8_t> bytes) {
        std::vector<uint8_t> r = good;
        std::copy(bytes.begin(), bytes.end(), r.begin() + static_cast<std::ptrdiff_t>(at));
        return r;
    };
    const size_t kerning = static_cast<size_t>(longAt(good, 20));
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"cut in the header", std::vector<uint8_t>(good.begin(), good.begin() + 40)},
        {"first above last", patched(4, {0, 9, 0, 8})},
        {"last above 255", patched(6, {1, 0})},
        {"width table past the end", patched(16, {0, 1, 0, 0})},
        {"pair count past the end", patched(kerning + 4, {0x10, 0})},
        {"kerning cut short", std::vector<uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(kerning) + 9)},
        {"glyph names past the end", patched(static_cast<size_t>(longAt(good, 24)) + 2, {0, 1, 0, 0})},
    };
    for (const Case& c : cases) {
        MetricsFont reader(256);
        reader.name(65, "A");
        const Fixed before = reader.widthOf(65);
        Failure failure{};
        EXPECT_FALSE(tryWithFailureFrame(
            [&] { importFondResource(reader.font.get(), c.bytes.data(), c.bytes.size(), kMetricsWidths | kMetricsKerning); },
            &failure))
            << c.what;
        EXPECT_EQ(failure.code, kErrShortRead) << c.what;
        EXPECT_EQ(reader.widthOf(65), before) << c.what;
        EXPECT_EQ(reader.pairCount(), 0) << c.what;
        EXPECT_EQ(getCurrentEncoding(), kStandardEncodingSlot) << c.what;
    }
}

// The standard encoding's name of a code.
std::string glyphNameText(int32_t code) {
    char text[256] = {};
    const ObjRef name = glyphNameForCode(kStandardEncodingSlot, code);
    if (name != kNullObject) send(sel::Atom::GetCString, name, text, int32_t{sizeof text});
    return text;
}

std::vector<uint8_t> resourceOf(const std::string& path, uint32_t type, int16_t id) {
    Retained file(newFileFromHostPath(path.c_str()));
    Retained stream(newFileStream(cls::MResStrm, file.get()));
    streamOpen(stream.get(), kStreamRead);
    std::vector<uint8_t> bytes;
    if (send(sel::MResStrm::LoadById, stream.get(), type, int32_t{id})) {
        bytes.resize(static_cast<size_t>(streamSize(stream.get())));
        int32_t count = static_cast<int32_t>(bytes.size());
        streamRead(stream.get(), &count, bytes.data());
    }
    streamClose(stream.get());
    return bytes;
}

// The ids of a file's resources of one type, in the order the file lists them.
std::vector<int32_t> resourceIdsOf(const std::string& path, uint32_t type) {
    Retained file(newFileFromHostPath(path.c_str()));
    Retained stream(newFileStream(cls::MResStrm, file.get()));
    streamOpen(stream.get(), kStreamRead);
    std::vector<int32_t> ids = resourceIdsOf(stream.get(), type);
    streamClose(stream.get());
    return ids;
}

// Two of the font's codes named alike take one strike code: the later code's character is the
// one written there, its advance and its image.
TEST_F(MacFonts, CodesNamedAlikeWriteTheLaterCharacter) {
    TemporaryFolder folder("nfnt");
    setOutputFolder(folder.path.string());
    metrics.width(200, 600, "A");
    ObjRef s = strike(12);
    ObjRef later = send(sel::GenericFont::CharacterForCode, s, 200, nullptr, true);
    putFixed(later, tag::Width, 0, fixedFromInt(7));
    writeNfntSuitcase(font(), &s, 1);
    const std::vector<std::string> files = folder.names();
    ASSERT_EQ(files.size(), 1u);
    const std::string path = folder.file(files[0]);
    const std::vector<int32_t> ids = resourceIdsOf(path, kNfntType);
    ASSERT_EQ(ids.size(), 1u);
    const std::vector<uint8_t> nfnt = resourceOf(path, kNfntType, static_cast<int16_t>(ids[0]));
    StrikeRecordView view{};
    ASSERT_TRUE(readStrikeRecord(nfnt.data(), nfnt.size(), view));
    EXPECT_EQ(view.widthEntry(65) & 0xFF, 7);
    EXPECT_EQ(view.location(65), view.location(66));  // code 200 has no image
}

// Characters of every width up to past 64 columns, written side by side so that their starts
// move along the bits of the strike's bytes, lie in the written strike at their columns and rows:
// each image is inked at its four edges and in a pattern inside, some reach the strike's top and
// bottom rows, and the last ones end near the end of the strike's image. A second strike of the
// same file gives the same codes other widths (the first strike's widest code has no image there).
TEST_F(MacFonts, StrikeImagesWriteAtEveryWidthAndBit) {
    TemporaryFolder folder("nfnt");
    setOutputFolder(folder.path.string());
    struct Image {
        int32_t code, width, top, bottom;
        bool blank;
    };
    struct Strike {
        int32_t pixels, ascent, descent;
        std::vector<int32_t> widths;
        std::vector<Image> images;
    };
    std::vector<Strike> strikes = {
        {20, 15, 5, {1, 3, 7, 8, 9, 13, 31, 56, 57, 58, 60, 61, 63, 64, 65, 70, 90, 6, 5, 2, 4}, {}},
        {24, 18, 6, {4, 2, 5, 6, 90, 70, 65, 64, 63, 61, 60, 58, 57, 56, 31, 13, 9, 8, 7, 3, 1}, {}},
    };
    auto inked = [](size_t i, int32_t c, int32_t y, const Image& m) {
        if (m.blank) return false;
        if (c == 0 || c == m.width - 1 || y == m.top || y == m.bottom) return (c + y + int32_t(i)) % 2 == 0 || c == 0;
        return (c * 7 + y * 13 + int32_t(i) * 5) % 5 < 2;
    };
    std::vector<ObjRef> written;
    for (Strike& k : strikes) {
        ObjRef s = strike(k.pixels);
        putFixed(s, tag::MaxAscent, 0, fixedFromInt(k.ascent));
        putFixed(s, tag::MaxDescent, 0, fixedFromInt(k.descent));
        for (size_t i = 0; i < k.widths.size(); ++i) {
            const int32_t code = 'a' + int32_t(i);
            metrics.name(code, glyphNameText(code).c_str());
            const Image m{code, k.widths[i], i % 4 == 2 ? k.ascent - 4 : k.ascent - 1,
                          i % 3 == 1 ? 2 - k.descent : -k.descent, &k != &strikes[0] && i == 16};
            k.images.push_back(m);
            ObjRef ch = send(sel::GenericFont::CharacterForCode, s, code, nullptr, true);
            putFixed(ch, tag::Width, 0, fixedFromInt(m.width + 1));
            if (m.blank) continue;  // no bitmap at all
            const int32_t kern = int32_t(i % 5) - 2;
            const FixedRect box{fixedFromInt(kern), fixedFromInt(m.bottom), fixedFromInt(kern + m.width - 1), fixedFromInt(m.top)};
            Retained bitmap(sendClass(sel::Bitmap::NewWithBounds, cls::WqBitmap, &box));
            for (int32_t y = m.bottom; y <= m.top; ++y)
                for (int32_t c = 0; c < m.width; ++c) setBitmapPixel(bitmap.get(), kern + c, y, inked(i, c, y, m));
            send(sel::Object::SetObject, ch, tag::Pixels, 0, bitmap.get());
        }
        written.push_back(s);
    }
    writeNfntSuitcase(font(), written.data(), static_cast<int32_t>(written.size()));
    const std::vector<std::string> files = folder.names();
    ASSERT_EQ(files.size(), 1u);
    const std::string path = folder.file(files[0]);
    const std::vector<int32_t> ids = resourceIdsOf(path, kNfntType);
    ASSERT_EQ(ids.size(), strikes.size());
    for (const int32_t id : ids) {
        const std::vector<uint8_t> nfnt = resourceOf(path, kNfntType, static_cast<int16_t>(id));
        StrikeRecordView view{};
        ASSERT_TRUE(readStrikeRecord(nfnt.data(), nfnt.size(), view));
        const Strike* k = view.fRectHeight == strikes[0].pixels ? &strikes[0] : &strikes[1];
        ASSERT_EQ(view.fRectHeight, k->pixels);
        ASSERT_EQ(view.ascent, k->ascent);
        for (size_t i = 0; i < k->images.size(); ++i) {
            const Image& m = k->images[i];
            SCOPED_TRACE(std::to_string(k->pixels) + " px, " + std::to_string(m.width) + (m.blank ? " blank" : ""));
            const int32_t left = view.location(m.code);
            ASSERT_EQ(view.location(m.code + 1) - left, m.blank ? 0 : m.width);
            std::string want, got;
            for (int32_t row = 0; row < k->pixels; ++row)
                for (int32_t c = 0; c < (m.blank ? 0 : m.width); ++c) {
                    const int32_t y = k->ascent - 1 - row;
                    want += y >= m.bottom && y <= m.top && inked(i, c, y, m) ? '#' : '.';
                    got += view.pixel(left + c, row) ? '#' : '.';
                }
            EXPECT_EQ(got, want);
        }
    }
}

// Writing strikes: one 'NFNT' a requested size with a strike, the family naming them, and the
// strikes read back as the same bitmaps.
TEST_F(MacFonts, StrikesWriteAndImportBack) {
    TemporaryFolder folder("nfnt");
    setOutputFolder(folder.path.string());
    strike(16);
    strike(12);
    int16_t sizes[] = {12, 9, 7};  // 16, 12 and 9 pixels: 9 has no strike
    GenerationRequest request;
    request.sizes = sizes;
    request.count = 3;
    sendClass(sel::FontRW::WriteFontFile, cls::NFNT, font(), &request);
    const std::vector<std::string> files = folder.names();
    ASSERT_EQ(files.size(), 1u);
    const std::string path = folder.file(files[0]);

    Retained file(newFileFromHostPath(path.c_str()));
    Retained stream(newFileStream(cls::MResStrm, file.get()));
    streamOpen(stream.get(), kStreamRead);
    struct Found {
        std::vector<std::pair<int32_t, std::string>> fonds, nfnts;
    } found;
    send(sel::MResStrm::ForEachResource, stream.get(), kFondType, false,
         [](uint32_t, int32_t id, const char* name, void* data, ObjRef) {
             static_cast<Found*>(data)->fonds.emplace_back(id, name);
             return 0;
         },
         static_cast<void*>(&found));
    send(sel::MResStrm::ForEachResource, stream.get(), kNfntType, false,
         [](uint32_t, int32_t id, const char* name, void* data, ObjRef) {
             static_cast<Found*>(data)->nfnts.emplace_back(id, name);
             return 0;
         },
         static_cast<void*>(&found));
    streamClose(stream.get());
    ASSERT_EQ(found.fonds.size(), 1u);
    ASSERT_EQ(found.nfnts.size(), 2u);
    EXPECT_EQ(found.fonds[0].second, "SansBold-Italic");

    const std::vector<uint8_t> fond = resourceOf(path, kFondType, static_cast<int16_t>(found.fonds[0].first));
    FondHeader header;
    std::vector<FondAssociation> entries;
    TbxByteCursor c(fond.data(), fond.size());
    ASSERT_TRUE(readFondHeader(c, header, &entries));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].size, 12);
    EXPECT_EQ(entries[1].size, 16);

    const std::vector<uint8_t> nfnt = resourceOf(path, kNfntType, entries[0].id);
    StrikeRecordView view{};
    ASSERT_TRUE(readStrikeRecord(nfnt.data(), nfnt.size(), view));
    EXPECT_EQ(view.fontType, int16_t(0x9000));
    EXPECT_EQ(view.firstChar, 0);
    EXPECT_EQ(view.lastChar, 66);
    EXPECT_EQ(view.ascent, 9);
    EXPECT_EQ(view.descent, 3);
    EXPECT_EQ(view.fRectHeight, 12);
    EXPECT_EQ(view.widthEntry(9) & 0xFF, 4);  // the tab
    EXPECT_EQ(view.widthEntry(1), -1);
    EXPECT_EQ(view.widthEntry(66) & 0xFF, 4);
    EXPECT_EQ(view.location(66), view.location(67));  // B: no image
    EXPECT_EQ(view.widthEntry(67) & 0xFF, 6);  // the missing character: half of 12 px
    // The record's tables outlive the cursor that read them: a read past one fails that table only.
    EXPECT_EQ(view.widthEntry(1000), 0);
    EXPECT_TRUE(view.widths.failed());
    EXPECT_FALSE(view.locations.failed());

    // Imported back, 'A' is the same picture at the same place.
    Retained other(sendClass(sel::Object::New, cls::ZibDoc));
    importStrikeData(nfnt.data(), nfnt.size(), other.get(), 12, kBitmapImportReplace | kBitmapImportToStrikes);
    ObjRef back = send(sel::ZibDoc::StepInList, other.get(), doctag::BitmapFonts, 12, false, kStepExact);
    ASSERT_NE(back, kNullObject);
    ObjRef a = send(sel::GenericFont::CharacterForCode, back, 65, nullptr, false);
    ASSERT_NE(a, kNullObject);
    ObjRef original = tagObject(send(sel::GenericFont::CharacterForCode, strike(12), 65, nullptr, false), tag::Pixels);
    ObjRef imported = tagObject(a, tag::Pixels);
    for (int y = -3; y <= 8; ++y)
        for (int x = -1; x <= 6; ++x) EXPECT_EQ(bitmapPixel(imported, x, y), bitmapPixel(original, x, y)) << x << "," << y;
    EXPECT_EQ(tagFixed(a, tag::Width), fixedFromInt(5));
    ObjRef b = send(sel::GenericFont::CharacterForCode, back, 66, nullptr, false);
    EXPECT_EQ(b, kNullObject);  // an empty image that is not a space is not imported
}

// Strike records that would be read outside themselves are refused whole.
TEST_F(MacFonts, DamagedStrikesAreRefused) {
    TbxHandle record = newStrikeRecord(0, 4);
    setStrikeField(record, kStrikeAscent, 3);
    setStrikeField(record, kStrikeDescent, 1);
    addStrikeCharacter(record, 65, 2, 3, 0);
    addStrikeCharacter(record, 66, 1, 2, 0);
    addStrikeCharacter(record, kMissingCharacterCode, 1, 2, 0);
    finishStrikeRecord(record);
    const std::vector<uint8_t> good(TbxBlockPointer(record), TbxBlockPointer(record) + TbxBlockGetSize(record));
    TbxBlockDispose(record);
    auto patched = [&](size_t at, std::vector<uint8_t> bytes) {
        std::vector<uint8_t> r = good;
        std::copy(bytes.begin(), bytes.end(), r.begin() + static_cast<std::ptrdiff_t>(at));
        return r;
    };
    const size_t image = 26 + size_t{word(good, 24)} * 2 * word(good, 14);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"header cut", std::vector<uint8_t>(good.begin(), good.begin() + 25)},
        {"tables cut", std::vector<uint8_t>(good.begin(), good.end() - 1)},
        {"first above last", patched(2, {0, 70})},
        {"height negative", patched(14, {0xFF, 0xFF})},
        {"rows past the end", patched(24, {0x10, 0})},
        {"locations going back", patched(image + 2 * 67, {0, 1})},
        {"location past the image", patched(image + 2 * 68, {0x7F, 0})},
    };
    for (const Case& c : cases) {
        Retained doc(sendClass(sel::Object::New, cls::ZibDoc));
        Failure failure{};
        EXPECT_FALSE(tryWithFailureFrame(
            [&] { importStrikeData(c.bytes.data(), c.bytes.size(), doc.get(), 4, kBitmapImportToStrikes); }, &failure))
            << c.what;
        EXPECT_EQ(failure.code, kErrShortRead) << c.what;
        EXPECT_EQ(send(sel::ZibDoc::StepInList, doc.get(), doctag::BitmapFonts, 4, false, kStepExact), kNullObject)
            << c.what;
    }
    // One code only: nothing divides by the span.
    std::vector<uint8_t> single = good;
    Retained doc(sendClass(sel::Object::New, cls::ZibDoc));
    EXPECT_TRUE(tryWithFailureFrame([&] { importStrikeData(single.data(), single.size(), doc.get(), 4, 3); }));
    // No height to scale the template images by: refused for the template layer only.
    const std::vector<uint8_t> flat = patched(18, {0, 0, 0, 0});
    Failure failure{};
    EXPECT_FALSE(tryWithFailureFrame(
        [&] { importStrikeData(flat.data(), flat.size(), doc.get(), 4, kBitmapImportToTemplate); }, &failure));
    EXPECT_EQ(failure.code, kErrShortRead);
    EXPECT_TRUE(tryWithFailureFrame([&] { importStrikeData(flat.data(), flat.size(), doc.get(), 4, 3); }));
}

// Characters of every width up to past 64 columns, starting at every bit of a byte, import as
// the strike's columns, trimmed to their pixels: a 20-row strike made by hand whose characters
// stand side by side (the widths move each start along the bits), each with a pattern that leaves
// its outer rows and columns clear, and one inked nowhere.
TEST_F(MacFonts, StrikeImagesAtEveryWidthAndBit) {
    const std::vector<int32_t> widths = {1, 3, 7, 8, 9, 13, 31, 56, 57, 58, 60, 61, 63, 64, 65, 70, 6, 5, 2, 90};
    const int32_t first = 65, rows = 20, ascent = 15, kernMax = -2;
    const int32_t last = first + static_cast<int32_t>(widths.size()) - 1;
    const int32_t empty = first + 16;  // the character of width 6: no pixels
    std::vector<int32_t> locations{0};
    for (int32_t w : widths) locations.push_back(locations.back() + w);
    const int32_t rowWords = (locations.back() + 15) / 16;
    auto inked = [&](int32_t i, int32_t x, int32_t y) {
        const int32_t w = widths[size_t(i)];
        if (first + i == empty) return false;
        if (w >= 3 && (x == 0 || x == w - 1)) return false;
        if (y < 2 || y > rows - 4) return false;
        return (x * 7 + y * 13 + i * 5) % 5 != 0 || x == w / 2;
    };
    std::vector<uint8_t> r;
    auto put = [&](int32_t v) {
        r.push_back(static_cast<uint8_t>(v >> 8));
        r.push_back(static_cast<uint8_t>(v));
    };
    // fontType, first, last, widMax, kernMax, nDescent, fRectWidth, fRectHeight, owTLoc, ascent,
    // descent, leading, rowWords
    for (int32_t v : {0x9000, first, last, 90, kernMax, -5, 90, rows, 0, ascent, rows - ascent, 0, rowWords}) put(v);
    const size_t image = r.size();
    r.resize(image + size_t(rowWords) * 2 * rows, 0);
    for (size_t i = 0; i < widths.size(); ++i)
        for (int32_t y = 0; y < rows; ++y)
            for (int32_t x = 0; x < widths[i]; ++x)
                if (inked(static_cast<int32_t>(i), x, y)) {
                    const int32_t column = locations[i] + x;
                    r[image + size_t(y) * size_t(rowWords) * 2 + size_t(column) / 8] |= static_cast<uint8_t>(0x80 >> (column % 8));
                }
    for (int32_t l : locations) put(l);
    put(locations.back());  // the missing character's end: no image
    for (size_t i = 0; i < widths.size(); ++i) put(int32_t(i % 4) << 8 | (widths[i] + 1));  // offset, advance
    put(4);                 // the missing character
    put(0xFFFF);            // the end

    Retained doc(sendClass(sel::Object::New, cls::ZibDoc));
    importStrikeData(r.data(), r.size(), doc.get(), rows, kBitmapImportReplace | kBitmapImportToStrikes);
    const ObjRef strikeFont = send(sel::ZibDoc::StepInList, doc.get(), doctag::BitmapFonts, rows, false, kStepExact);
    ASSERT_NE(strikeFont, kNullObject);
    for (size_t i = 0; i < widths.size(); ++i) {
        const int32_t code = first + static_cast<int32_t>(i), w = widths[i];
        const ObjRef ch = send(sel::GenericFont::CharacterForCode, strikeFont, code, nullptr, false);
        ASSERT_NE(ch, kNullObject) << code;
        EXPECT_EQ(tagFixed(ch, tag::Width), fixedFromInt(w + 1)) << code;
        const ObjRef bitmap = tagObject(ch, tag::Pixels);
        ASSERT_NE(bitmap, kNullObject) << code;
        // Column x of the character lies at kernMax + offset + x, row y at ascent - 1 - y.
        const int32_t x0 = kernMax + static_cast<int32_t>(i % 4), yTop = ascent - 1;
        int32_t xmin = INT32_MAX, xmax = INT32_MIN, ymin = INT32_MAX, ymax = INT32_MIN;
        std::string want, got;
        for (int32_t y = -1; y <= rows; ++y)
            for (int32_t x = -1; x <= w; ++x) {
                const bool on = x >= 0 && x < w && y >= 0 && y < rows && inked(static_cast<int32_t>(i), x, y);
                want += on ? '#' : '.';
                got += bitmapPixel(bitmap, x0 + x, yTop - y) ? '#' : '.';
                if (!on) continue;
                xmin = std::min(xmin, x0 + x), xmax = std::max(xmax, x0 + x);
                ymin = std::min(ymin, yTop - y), ymax = std::max(ymax, yTop - y);
            }
        EXPECT_EQ(got, want) << code;
        const FixedRect box = bitmapBounds(bitmap);
        if (code == empty) {
            EXPECT_TRUE(box.xmax < box.xmin) << code;
            continue;
        }
        EXPECT_EQ(box.xmin, fixedFromInt(xmin)) << code;
        EXPECT_EQ(box.xmax, fixedFromInt(xmax)) << code;
        EXPECT_EQ(box.ymin, fixedFromInt(ymin)) << code;
        EXPECT_EQ(box.ymax, fixedFromInt(ymax)) << code;
    }
}

// A picture of the bitmap's pixels, top row first ("empty" without pixels).
std::string picture(ObjRef bitmap) {
    if (bitmap == kNullObject) return "none";
    Retained copy(send(sel::Object::Copy, bitmap));
    send(sel::Bitmap::TrimToContents, copy.get());
    const FixedRect r = bitmapBounds(copy.get());
    if (r.xmax < r.xmin) return "empty";
    std::string s = std::to_string(fixedFloorToInt(r.xmin)) + "," + std::to_string(fixedFloorToInt(r.ymin)) + ":";
    for (int32_t y = fixedFloorToInt(r.ymax); y >= fixedFloorToInt(r.ymin); --y) {
        for (int32_t x = fixedFloorToInt(r.xmin); x <= fixedFloorToInt(r.xmax); ++x) s += bitmapPixel(copy.get(), x, y) ? '#' : '.';
        s += '/';
    }
    return s;
}

// The list window's answer for the strike import: the index and the row flags of its selection.
struct ScriptedStrikeList {
    static inline int32_t answer = 0;
    static inline std::vector<uint16_t> rows;
    static inline std::vector<std::string> shown;
    ResourceChooserWindow saved = resourceChooserWindow();
    ScriptedStrikeList() {
        resourceChooserWindow().run = [](ClassId, ClassId, int32_t, ObjRef labels, int32_t, ObjRef* view) {
            shown.clear();
            for (int32_t i = 0; i < send(sel::MList::ObjectCount, labels); ++i) {
                char text[256];
                copyObjectText(objectAt(labels, i), text);
                shown.emplace_back(text);
            }
            *view = sendClass(sel::Object::NewWithCount, cls::USArray, static_cast<int32_t>(rows.size()));
            for (size_t i = 0; i < rows.size(); ++i) putArrayElement(*view, static_cast<int32_t>(i), &rows[i]);
            return answer;
        };
    }
    ~ScriptedStrikeList() { resourceChooserWindow() = saved; }
};

// The strikes of a suitcase chosen in the list go into another open document: every selected
// entry (or, with none marked, the one chosen), each character one command that undo takes back;
// and onto the template layer, scaled from strike pixels to the em, added to what is there or
// replacing it.
TEST_F(MacFonts, ChosenStrikesImportAsCommands) {
    TemporaryFolder folder("nfnt");
    setOutputFolder(folder.path.string());
    strike(16);
    strike(12);
    int16_t sizes[] = {12, 9};  // 16 and 12 pixels
    GenerationRequest request;
    request.sizes = sizes;
    request.count = 2;
    sendClass(sel::FontRW::WriteFontFile, cls::NFNT, font(), &request);
    ASSERT_EQ(folder.names().size(), 1u);
    const std::string path = folder.file(folder.names()[0]);
    const std::string source = picture(tagObject(send(sel::GenericFont::CharacterForCode, strike(16), 65, nullptr, false), tag::Pixels));

    Retained target(sendClass(sel::Object::New, cls::ZibDoc));
    Retained manager(newDocumentManager(cls::ZibDocMan, target.get()));
    send(sel::ZibDoc::SetDocumentManager, target.get(), manager.get());
    const ObjRef targetFont = documentFont(target.get());
    putFixed(targetFont, tag::UnitsPerEm, 0, 125 * kFixedOne);
    // The target's 'A' at 16 pixels has one pixel before the import.
    ObjRef before = send(sel::ZibDoc::StepInList, target.get(), doctag::BitmapFonts, 16, true, kStepExact);
    ObjRef oldA = send(sel::GenericFont::CharacterForCode, before, 65, nullptr, true);
    const FixedRect dot{0, 0, 0, 0};
    Retained one(sendClass(sel::Bitmap::NewWithBounds, cls::WqBitmap, &dot));
    setBitmapPixel(one.get(), 0, 0, true);
    send(sel::Object::SetObject, oldA, tag::Pixels, 0, one.get());

    ScriptedStrikeList list;
    auto strikeA = [&](int32_t pixels) {
        ObjRef s = send(sel::ZibDoc::StepInList, target.get(), doctag::BitmapFonts, pixels, false, kStepExact);
        ObjRef a = s == kNullObject ? kNullObject : send(sel::GenericFont::CharacterForCode, s, 65, nullptr, false);
        return a == kNullObject ? std::string("none") : picture(tagObject(a, tag::Pixels));
    };
    // Nothing marked: the chosen entry alone (the labels sort 12 before 16).
    ScriptedStrikeList::rows = {0, 0};
    ScriptedStrikeList::answer = 0;
    EXPECT_TRUE(importBitmapStrikesFromResources(targetFont, path.c_str()));
    EXPECT_EQ(ScriptedStrikeList::shown, (std::vector<std::string>{"SansBold-Italic  12", "SansBold-Italic  16"}));
    EXPECT_NE(strikeA(12), "none");
    EXPECT_EQ(strikeA(16), "0,0:#/");
    // Both marked: both strikes, the 16-pixel 'A' replaced.
    ScriptedStrikeList::rows = {1, 1};
    EXPECT_TRUE(importBitmapStrikesFromResources(targetFont, path.c_str()));
    EXPECT_EQ(strikeA(16), source);
    EXPECT_EQ(fixedRound(tagFixed(send(sel::GenericFont::CharacterForCode, before, 65, nullptr, false), tag::Width)), 5);
    // Undoing the character's command brings its one pixel back.
    send(sel::ZibDocMan::PushDocumentContext, manager.get(), oldA);
    send(sel::DocMan::Undo, manager.get());
    send(sel::ZibDocMan::PopDocumentContext, manager.get());
    EXPECT_EQ(strikeA(16), "0,0:#/");

    // The template layer: one pixel is 125 / 16 units (the image's box in whole units); images
    // add up, or replace with replace.
    const std::vector<uint8_t> nfnt = [&] {
        Retained file(newFileFromHostPath(path.c_str()));
        Retained stream(newFileStream(cls::MResStrm, file.get()));
        streamOpen(stream.get(), kStreamRead);
        const std::vector<int32_t> ids = resourceIdsOf(stream.get(), kNfntType);
        streamClose(stream.get());
        for (int32_t id : ids) {
            std::vector<uint8_t> bytes = resourceOf(path, kNfntType, static_cast<int16_t>(id));
            StrikeRecordView view{};
            if (readStrikeRecord(bytes.data(), bytes.size(), view) && view.fRectHeight == 16) return bytes;
        }
        return std::vector<uint8_t>();
    }();
    ASSERT_FALSE(nfnt.empty());
    auto images = [&] {
        ObjRef layer = send(sel::LODict::ValueForKey, tagObject(target.get(), doctag::BackgroundFont), 65);
        return layer == kNullObject ? kNullObject : taggedObjectOf(layer, tag::Pixels, cls::MList);
    };
    importStrikeData(nfnt.data(), nfnt.size(), target.get(), 16, kBitmapImportToTemplate);
    importStrikeData(nfnt.data(), nfnt.size(), target.get(), 16, kBitmapImportToTemplate);
    ASSERT_NE(images(), kNullObject);
    EXPECT_EQ(send(sel::MList::ObjectCount, images()), 2);
    importStrikeData(nfnt.data(), nfnt.size(), target.get(), 16, kBitmapImportToTemplate | kBitmapImportReplace);
    ASSERT_EQ(send(sel::MList::ObjectCount, images()), 1);
    FixedRect box;
    send(sel::Bitmap::GetBounds, objectAt(images(), 0), &box, true, false);
    EXPECT_NEAR(fixedToDouble(box.xmin), 1 * 125.0 / 16, 0.6);  // one pixel right of the origin
    EXPECT_NEAR(fixedToDouble(box.xmax - box.xmin), 3 * 125.0 / 16, 0.6);
    EXPECT_NEAR(fixedToDouble(box.ymin), -1 * 125.0 / 16, 0.6);
    // Undo takes the replacing list back to the two images.
    ObjRef layer = send(sel::LODict::ValueForKey, tagObject(target.get(), doctag::BackgroundFont), 65);
    send(sel::ZibDocMan::PushDocumentContext, manager.get(), layer);
    send(sel::DocMan::Undo, manager.get());
    send(sel::ZibDocMan::PopDocumentContext, manager.get());
    EXPECT_EQ(send(sel::MList::ObjectCount, images()), 2);
    send(sel::ZibDoc::SetDocumentManager, target.get(), kNullObject);
}

// Strike names: from the style table, else from the family name; a strike named twice is listed
// once and outline entries are left out.
TEST_F(MacFonts, StrikeNamesFromTheFamily) {
    Retained family(newFondFamily(font(), 300, nullptr));
    addFondAssociation(family.get(), 0, 0, 300);
    addFondAssociation(family.get(), 12, 0, 1012);
    addFondAssociation(family.get(), 12, 1, 1012);
    addFondAssociation(family.get(), 10, 0, 1010);
    addFondAssociation(family.get(), 9, 0, 909);
    const std::vector<uint8_t> r = fondResourceBytes(family.get());
    std::vector<StrikeChoice> list;
    auto has = [](uint32_t type, int16_t id, void*) {
        return (type == kNfntType && id != 909) || (type == 0x464F4E54 && id == 909);
    };
    nameStrikesOfFamily(r.data(), r.size(), "Sans", has, nullptr, list);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, "SansBold-Italic   9");
    EXPECT_EQ(list[0].type, 0x464F4E54u);
    EXPECT_EQ(list[1].name, "SansBold-Italic  10");
    EXPECT_EQ(list[2].id, 1012);

    std::vector<uint8_t> plain = r;
    plain[24] = plain[25] = plain[26] = plain[27] = 0;  // no style table
    list.clear();
    nameStrikesOfFamily(plain.data(), plain.size(), "Sans", has, nullptr, list);
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list[1].name, "Sans NFNT #1010  10");
}

// The multiple-master suitcase with the real writers: a family and a strike for every master and
// primary; a primary's advances and widths are the blend of the masters' at its weights.
TEST(MacFontsSuitcase, FamilyAndStrikePerMasterAndPrimary) {
    TemporaryFolder folder("mmsuit");
    Retained probe(newFileFromHostPath((folder.path / "probe").c_str()));
    setChosenOutputFolder(fileFolder(probe.get()));
    setCurrentEncodingSlot(kStandardEncodingSlot);
    std::vector<Retained> documents;
    Retained masters(newList());
    const double widths[] = {500, 700};
    for (int m = 0; m < 2; ++m) {
        documents.emplace_back(sendClass(sel::Object::New, cls::ZibDoc));
        const ObjRef f = documentFont(documents.back().get());
        setTaggedString(f, tag::FontName, 0, m == 0 ? "Sans-Light" : "Sans-Bold");
        putFixed(f, tag::UnitsPerEm, 0, fixedFromInt(125));
        putFixed(f, tag::Ascent, 0, fixedFromInt(100));
        putFixed(f, tag::Descent, 0, fixedFromInt(25));
        putFixed(send(sel::GenericFont::CharacterForCode, f, 65, nullptr, true), tag::Width, 0, user(widths[m]));
        ObjRef strike = send(sel::ZibDoc::StepInList, documents.back().get(), doctag::BitmapFonts, 10, true, kStepExact);
        putFixed(strike, tag::MaxAscent, 0, fixedFromInt(8));
        putFixed(strike, tag::MaxDescent, 0, fixedFromInt(2));
        putFixed(send(sel::GenericFont::CharacterForCode, strike, 65, nullptr, true), tag::Width, 0, fixedFromInt(5 + 2 * m));
        send(sel::Atom::Append, masters.get(), f);
    }
    MultmastRecord d{};
    d.format = 2;
    d.axisCount = 1;
    d.masterCount = 2;
    std::snprintf(d.familyName, sizeof d.familyName, "SansMM");
    std::snprintf(d.fileName, sizeof d.fileName, "SansMM_");
    std::snprintf(d.axes[0].label, sizeof d.axes[0].label, "wt");
    for (int m = 0; m < 2; ++m) {
        d.masters[m].position[0] = float(m);
        std::snprintf(d.masters[m].fondText, sizeof d.masters[m].fondText, "%%MSansMM_%d", m * 1000);
    }
    d.primaryCount = 2;
    const char* names[] = {"500 RG", "0 LT"};
    const float at[] = {0.5f, 0.0f};
    for (int p = 0; p < 2; ++p) {
        d.primaries[p].normalised[0] = at[p];
        d.primaries[p].design[0] = static_cast<int16_t>(at[p] * 1000);
        d.primaries[p].fondId = static_cast<int16_t>(300 + p);
        d.primaries[p].nfntId = static_cast<int16_t>(400 + p);
        std::snprintf(d.primaries[p].name, sizeof d.primaries[p].name, "%s", names[p]);
    }
    Retained mm(sendClass(sel::multmast::NewWithRecord, cls::multmast, masters.get(), &d, int32_t{0}));
    release(mm.get());
    for (const Retained& document : documents)
        send(sel::Object::SetObject, document.get(), kMultmastDocumentTag, kTagTransient, mm.get());
    struct Detach {
        ObjRef mm;
        ~Detach() { detachMultmastMasters(mm); }
    } detach{mm.get()};
    TbxResourceSeedUniqueIds(3);
    writeMultmastSuitcase(masters.get(), d);
    setChosenOutputFolder(kNullObject);
    ASSERT_EQ(folder.names().size(), 1u);
    const std::string path = folder.file(folder.names()[0]);

    // The advance of 'A' in a strike (the view reads the bytes, so both stay here).
    auto advanceOfA = [&](int16_t id) {
        const std::vector<uint8_t> bytes = resourceOf(path, kNfntType, id);
        StrikeRecordView view{};
        EXPECT_TRUE(readStrikeRecord(bytes.data(), bytes.size(), view)) << id;
        return view.widthEntry(65 - view.firstChar) & 0xFF;
    };
    auto familyOf = [&](int16_t id) {
        const std::vector<uint8_t> bytes = resourceOf(path, kFondType, id);
        TbxByteCursor c(bytes.data(), bytes.size());
        FondHeader h;
        std::vector<FondAssociation> entries;
        EXPECT_TRUE(readFondHeader(c, h, &entries)) << id;
        return std::make_tuple(bytes, h, entries);
    };
    for (int m = 0; m < 2; ++m) {
        auto [bytes, h, entries] = familyOf(d.masters[m].fondId);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].size, 10);
        EXPECT_EQ(entries[0].id, d.masters[m].nfntId);
        EXPECT_EQ(advanceOfA(d.masters[m].nfntId), 5 + 2 * m);
    }
    // The middle primary blends 5 and 7 pixels, and 500 and 700 units.
    auto [bytes, h, entries] = familyOf(d.primaries[0].fondId);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(advanceOfA(d.primaries[0].nfntId), 6);
    EXPECT_EQ(word(bytes, static_cast<size_t>(h.widthOffset) + 4 + 2 * 65), 2458);  // 2048 and 2867, halves away from zero
    // The corner primary's style names: its own name for even styles, the design's for odd ones.
    auto [cornerBytes, corner, cornerEntries] = familyOf(d.primaries[1].fondId);
    TbxByteCursor c(cornerBytes.data() + corner.styleOffset, cornerBytes.size() - static_cast<size_t>(corner.styleOffset));
    StyleTable table;
    ASSERT_TRUE(StyleTable::read(c, table));
    EXPECT_EQ(styleName(table, 0), "SansMM_0_LT");
    EXPECT_EQ(styleName(table, 1), "SansMM_0_LT");
    EXPECT_EQ(table.stringCount(), 9);
}

// Metrics from a chosen resource of a Macintosh font file: the family resource read, a resource of
// 50 bytes or less passed over, and no font opened from a file without an 'sfnt'.
TEST_F(MacFonts, MetricsFromAChosenResource) {
    TemporaryFolder folder("macfm");
    metrics.kern(65, 66, -50);
    Retained family(newFondFamily(font(), 300, nullptr));
    const std::vector<uint8_t> fond = fondResourceBytes(family.get());
    auto makeFile = [&](const std::string& name, const std::vector<uint8_t>& data) {
        Retained file(newFileFromHostPath(folder.file(name).c_str()));
        Retained stream(newFileStream(cls::MResStrm, file.get()));
        streamOpen(stream.get(), kStreamWrite);
        int32_t count = static_cast<int32_t>(data.size());
        streamWrite(stream.get(), &count, data.data());
        send(sel::MResStrm::SaveAsResource, stream.get(), kFondType, int32_t{300}, "Sans", int32_t{-1});
        streamClose(stream.get());
        return Retained(newFileFromHostPath(folder.file(name).c_str()));
    };
    Retained whole = makeFile("family", fond);
    MetricsFont reader(256);
    reader.name(65, "A");
    reader.name(66, "B");
    EXPECT_TRUE(sendClass(sel::Object::ImportFile, cls::MacFMRW, reader.font.get(), whole.get(), kMetricsWidths | kMetricsKerning));
    EXPECT_NEAR(toUser(reader.widthOf(65)), 600, 0.01);
    EXPECT_NEAR(toUser(reader.pairOf(65, 66)), -50, 0.01);

    Retained tiny = makeFile("tiny", std::vector<uint8_t>(fond.begin(), fond.begin() + 50));
    MetricsFont untouched(256);
    untouched.name(65, "A");
    EXPECT_TRUE(sendClass(sel::Object::ImportFile, cls::MacFMRW, untouched.font.get(), tiny.get(), kMetricsWidths));
    EXPECT_EQ(untouched.characterCount(), 0);
    EXPECT_EQ(sendClass(sel::FontRW::OpenFile, cls::MacFMRW, kNullObject, whole.get()), kNullObject);
    // A file without resources is not recognised, so the metrics import can say so.
    folder.write("plain", "ZibMetricsFile A 5 x");
    Retained plain(newFileFromHostPath(folder.file("plain").c_str()));
    EXPECT_FALSE(sendClass(sel::Object::ImportFile, cls::MacFMRW, reader.font.get(), plain.get(), kMetricsWidths));
    EXPECT_EQ(sendClass(sel::FontRW::OpenFile, cls::MacFMRW, kNullObject, plain.get()), kNullObject);
    EXPECT_EQ(sendClass(sel::FontRW::OpenFile, cls::MacFMRW, kNullObject, kNullObject), kNullObject);
}

// Panic+Sans.dfont: each 'sfnt' chosen opens as the same font as its bytes read as a TrueType
// file, and its family resource gives every code the width showfond prints, 0.601807 em.
TEST(MacFontsSfnt, PanicSansThroughTheChooser) {
    const char* path = "/usr/share/ruby-prawn/fonts/Panic+Sans.dfont";
    if (!std::filesystem::exists(path)) {
        if (std::getenv("CI") != nullptr) FAIL() << path << " missing (ruby-prawn)";
        GTEST_SKIP() << path << " missing (ruby-prawn)";
    }
    Retained file(newFileFromHostPath(path));
    const ResourceChooserWindow saved = resourceChooserWindow();
    static int32_t chosen = 0;
    resourceChooserWindow().run = [](ClassId, ClassId, int32_t, ObjRef, int32_t, ObjRef*) { return chosen; };
    std::vector<int32_t> ids;
    {
        Retained stream(newFileStream(cls::MResStrm, file.get()));
        streamOpen(stream.get(), kStreamRead);
        ids = resourceIdsOf(stream.get(), tbxFourCC("sfnt"));
        streamClose(stream.get());
    }
    ASSERT_EQ(ids.size(), 4u);
    std::map<std::string, std::vector<Fixed>> direct;
    auto widthsOf = [](ObjRef font) {
        std::vector<Fixed> widths;
        for (int32_t code = 0; code < 256; ++code) {
            const ObjRef ch = send(sel::GenericFont::CharacterForCode, font, code, nullptr, false);
            widths.push_back(ch != kNullObject ? tagFixed(ch, tag::Width) : fixedFromRaw(-1));
        }
        return widths;
    };
    auto nameOf = [](ObjRef font) {
        char name[256] = {};
        getTaggedString(font, tag::FontName, name);
        return std::string(name);
    };
    for (int32_t id : ids) {
        const std::vector<uint8_t> bytes = resourceOf(path, tbxFourCC("sfnt"), static_cast<int16_t>(id));
        Retained font(readTrueTypeFont(bytes.data(), bytes.size()));
        ASSERT_TRUE(font);
        direct[nameOf(font.get())] = widthsOf(font.get());
    }
    std::set<std::string> opened;
    for (chosen = 0; chosen < 4; ++chosen) {
        Retained font(sendClass(sel::FontRW::OpenFile, cls::MacFMRW, kNullObject, file.get()));
        ASSERT_TRUE(font) << chosen;
        const std::string name = nameOf(font.get());
        ASSERT_TRUE(direct.count(name)) << name;
        EXPECT_EQ(widthsOf(font.get()), direct[name]) << name;
        opened.insert(name);
    }
    EXPECT_EQ(opened.size(), 4u);

    // The labels sort the family first.
    chosen = 0;
    MetricsFont reader(256);
    for (int32_t code = 33; code < 127; ++code) reader.name(code, glyphNameText(code).c_str());
    EXPECT_TRUE(sendClass(sel::Object::ImportFile, cls::MacFMRW, reader.font.get(), file.get(), kMetricsWidths));
    for (int32_t code : {33, 65, 109, 126}) EXPECT_NEAR(toUser(reader.widthOf(code)), 602, 0.01) << code;
    resourceChooserWindow() = saved;
}

}  // namespace

