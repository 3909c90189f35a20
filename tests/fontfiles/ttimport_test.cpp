// TrueType import: fonts written by the TrueType writer read back, and small fonts built table by
// table for the character map, glyph names, font-wide tables, kerning, kept tables and damaged
// files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "fontfiles/output/fontoutput.h"
#include "fontfiles/selectors.h"
#include "fontfiles/truetype/ttimport.h"
#include "fontfiles/type1write/fontgenerator.h"
#include "fontmodel/encodings/encodings.h"
#include "fontmodel/fonts/font.h"
#include "fontmodel/kerning/kerning.h"
#include "fontmodel/fonts/fontinfo.h"
#include "fontmodel/document/fontrw.h"
#include "runtime/io/file.h"
#include "runtime/containers/array.h"
#include "runtime/containers/mstring.h"
#include "runtime/core/layout.h"
#include "runtime/io/filter.h"
#include "runtime/io/stream.h"
#include "tests/fontfiles/truetypetesting.h"
#include "tests/fontfiles/ttimporttesting.h"

namespace {

using namespace truetypetesting;
using namespace ttimporttesting;

Retained readFont(const Bytes& bytes) { return Retained(readTrueTypeFont(bytes.data(), bytes.size())); }

ObjRef characterOf(ObjRef font, int32_t code) { return send(sel::GenericFont::CharacterForCode, font, code, nullptr, false); }

std::string glyphName(ObjRef font, int32_t code) {
    char text[256] = "";
    copyObjectText(glyphNameAt(tagObject(font, tag::Encoding), code), text);
    return text;
}

// The codes of the font's characters, in order.
std::vector<int32_t> codesOf(ObjRef font) {
    std::vector<int32_t> codes;
    const ObjRef table = fontCharacterTable(font);
    for (int32_t i = 0; i < send(sel::Dict::EntryCount, table); ++i) codes.push_back(dictKeyAt(table, i));
    return codes;
}

Fixed kernValue(ObjRef font, int32_t left, int32_t right) {
    const ObjRef kerning = taggedObjectOf(font, tag::KerningTable, cls::Kerning);
    return kerning == kNullObject ? 0 : send(sel::Kerning::KernValue, kerning, left, right);
}

// The failure of a read of the bytes (code 0 when it read).
Failure readFailure(const Bytes& bytes) {
    Failure failure{};
    tryWithFailureFrame([&] { Retained font(readTrueTypeFont(bytes.data(), bytes.size())); }, &failure);
    return failure;
}

// The outline in short: "n" for a contour of n points, "ref code dx,dy" for a reference.
std::string outlineText(ObjRef character) {
    std::string out;
    const ObjRef members = compositeMembers(characterOutline(character));
    for (int32_t i = 0; members != kNullObject && i < arrayCount(members); ++i) {
        ObjRef m = kNullObject;
        getObjectRef(members, i, &m);
        if (isKindOf(m, cls::CharCompPath)) {
            TransformRecord t;
            send(sel::CharCompPath::GetTransforms, m, &t, static_cast<TransformRecord*>(nullptr));
            out += "ref " + std::to_string(send(sel::CharCompPath::CharacterCode, m)) + " " +
                   std::to_string(fixedFloorToInt(t.fixedAt(kCoefTx))) + "," + std::to_string(fixedFloorToInt(t.fixedAt(kCoefTy))) + ";";
        } else {
            out += std::to_string(send(sel::GenericPath::PointCount, m)) + ";";
        }
    }
    return out;
}

FixtureFont glyphs(size_t count) {
    FixtureFont f;
    f.glyphs.resize(count);
    return f;
}

// ---- Fonts of the writer read back ----

// Characters, widths, glyph names, kerning and font-wide values come back from the writer's font;
// the composite comes back as references to the characters of its components.
TEST_F(TrueTypeFont, WrittenFontReadsBack) {
    addLatinCharacters();
    ObjRef kerning = taggedObjectOf(font.get(), tag::KerningTable, cls::Kerning);
    send(sel::Kerning::SetKernValue, kerning, int32_t{'A'}, int32_t{'B'}, U(-40));
    setTaggedString(font.get(), tag::Notice, 0, "A notice");
    setFontInfoValue(font.get(), tag::WeightClass, 700);
    const Bytes bytes = write(0x40);
    Retained back = readFont(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(tagLong(back.get(), tag::UnitsPerEm), 1000);
    EXPECT_EQ(tagLong(back.get(), tag::Ascent), 800);
    EXPECT_EQ(tagLong(back.get(), tag::Descent), 200);
    EXPECT_EQ(tagLong(back.get(), tag::CodeCount), 256);
    EXPECT_EQ(fontInfoLong(back.get(), tag::WeightClass), 700);
    char notice[256] = "";
    getTaggedString(back.get(), tag::Notice, notice);
    EXPECT_STREQ(notice, "A notice");
    for (auto [code, name, width] : {std::tuple{32, "space", 250}, {'A', "A", 600}, {'B', "B", 600}, {0xAB, "acute", 300},
                                     {0xE7, "Aacute", 600}}) {
        const ObjRef ch = characterOf(back.get(), code);
        ASSERT_NE(ch, kNullObject) << code;
        EXPECT_EQ(tagFixed(ch, tag::Width), fixedFromInt(width)) << code;
        EXPECT_EQ(glyphName(back.get(), code), name);
    }
    EXPECT_EQ(outlineText(characterOf(back.get(), 0xE7)), "ref 65 0,0;ref 171 100,-20;");
    EXPECT_EQ(kernValue(back.get(), 'A', 'B'), fixedFromInt(-40));
    // The notice rode in the control-value trailer too.
    const ObjRef list = tagObject(back.get(), tag::NameList);
    ASSERT_NE(list, kNullObject);
    ObjRef first = kNullObject;
    getObjectRef(list, 0, &first);
    char text[256] = "";
    copyObjectText(first, text);
    EXPECT_STREQ(text, "A notice");
}

// ---- Character map ----

// Which code each glyph gets: a byte table first ((1,0) formats 0 and 6), else format 4 with the
// symbol shift and the renumbering of large codes; glyphs without a code take free codes above
// the highest, skipping 9 and 13.
TEST(TrueTypeImport, CodesOfTheGlyphs) {
    struct Case {
        const char* what;
        size_t glyphCount;
        Bytes cmap;
        std::vector<std::pair<int32_t, int32_t>> expected;  // code, glyph (advance = 100 x glyph)
        int32_t codeCount;
    };
    Bytes format0(262, 0);
    {
        SfntBytes out(format0);
        format0.clear();
        out.u16(0), out.u16(262), out.u16(0);
        for (int code = 0; code < 256; ++code) out.u8(code == 'A' ? 4 : code == 'B' ? 5 : code == 3 ? 0 : code == 4 ? 7 : 0);
    }
    Bytes format6;
    {
        SfntBytes out(format6);
        out.u16(6), out.u16(16), out.u16(0), out.u16(0x41), out.u16(3), out.u16(4), out.u16(0), out.u16(5);
    }
    // idRangeOffset of the first of two segments points at the array's first word, idDelta 1.
    const Bytes ranged = cmapOf({{{3, 1}, format4({{0x41, 0x42, 1, 6}, {0x61, 0x61, -0x61 + 6, 0}}, {3, 4})}});
    const Case cases[] = {
        {"format 0: glyph 6 takes control code 3 (mapped to 0), glyph 8 code 5 (4 is taken)", 9, cmapOf({{{1, 0}, format0}}),
         {{3, 6}, {4, 7}, {5, 8}, {'A', 4}, {'B', 5}}, 256},
        {"format 6 from 0x41; glyph 6 takes the next free code", 7, cmapOf({{{1, 0}, format6}}),
         {{0x41, 4}, {0x43, 5}, {0x44, 6}}, 256},
        {"format 4 with idRangeOffset adds idDelta", 7, ranged, {{0x41, 4}, {0x42, 5}, {0x61, 6}}, 256},
        {"a (3,0) symbol font's codes drop by 0xF000", 6, unicodeMap({{0xF020, 3}, {0xF041, 4}, {0xF042, 5}}, 3, 0),
         {{0x41, 4}, {0x42, 5}}, 256},
        {"a Unicode font whose glyph 3 is not the space keeps its codes", 6, unicodeMap({{0x41, 4}, {0x5D0, 3}, {0x5D1, 5}}),
         {{0x41, 4}, {0x5D1, 5}}, 0x5D2},
        {"codes past 8000 are renumbered after the codes below 256", 8,
         unicodeMap({{0x20, 3}, {0x41, 4}, {0xFF, 5}, {0x131, 6}, {0x2000, 7}}), {{0x41, 4}, {0xFF, 5}, {0x100, 6}, {0x101, 7}},
         0x102},
        {"without a character map the codes run from 1, skipping 9 and 13", 15, {},
         {{1, 4}, {2, 5}, {8, 11}, {10, 12}, {12, 14}}, 256},
    };
    for (const Case& c : cases) {
        FixtureFont f = glyphs(c.glyphCount);
        for (size_t g = 0; g < f.glyphs.size(); ++g) f.glyphs[g].advance = static_cast<uint16_t>(100 * g);
        f.tables["cmap"] = c.cmap;
        Retained font = readFont(build(f));
        ASSERT_TRUE(font) << c.what;
        for (auto [code, glyph] : c.expected) {
            const ObjRef ch = characterOf(font.get(), code);
            ASSERT_NE(ch, kNullObject) << c.what << ": code " << code;
            EXPECT_EQ(tagFixed(ch, tag::Width), fixedFromInt(100 * glyph)) << c.what << ": code " << code;
        }
        EXPECT_EQ(tagLong(font.get(), tag::CodeCount), c.codeCount) << c.what;
    }
}

// Two codes of one glyph give two characters; glyphs 0 and 1 give none; a map naming a glyph past
// the font's glyphs refuses the font.
TEST(TrueTypeImport, SharedAndOutOfRangeGlyphs) {
    FixtureFont f = glyphs(5);
    f.tables["cmap"] = unicodeMap({{0x30, 0}, {0x31, 1}, {0x41, 4}, {0x61, 4}});
    Retained font = readFont(build(f));
    ASSERT_TRUE(font);
    EXPECT_EQ(codesOf(font.get()), (std::vector<int32_t>{0x41, 0x61}));
    f.tables["cmap"] = unicodeMap({{0x41, 4}, {0x42, 5}});
    EXPECT_EQ(readFailure(build(f)).code, kErrDamagedFont);
}

// A glyph at index 1 with an outline is a letter (some fonts keep 'A' there), not the .null: it
// becomes a character, a composite finds it, and it takes a free code when the map leaves it out,
// as glyphs 2 and 3 with outlines do. Glyph 0 and an empty glyph 1 stay out.
TEST(TrueTypeImport, GlyphsBelowFourWithOutlines) {
    FixtureFont f = glyphs(3);
    f.glyphs[0] = {FixtureGlyph::Triangle, 50, 500, {}, {}};
    f.glyphs[1] = {FixtureGlyph::Triangle, 100, 610, {}, {}};
    f.glyphs[2] = {FixtureGlyph::Triangle, 100, 520, {}, {}};
    f.tables["cmap"] = unicodeMap({{'A', 1}, {'B', 2}});
    Retained font = readFont(build(f));
    ASSERT_TRUE(font);
    EXPECT_EQ(codesOf(font.get()), (std::vector<int32_t>{'A', 'B'}));
    EXPECT_EQ(tagFixed(characterOf(font.get(), 'A'), tag::Width), fixedFromInt(610));
    EXPECT_EQ(tagFixed(characterOf(font.get(), 'B'), tag::Width), fixedFromInt(520));

    // Glyph 2 with an outline and no code takes the first free code; empty glyph 3 takes none; the
    // composite at 'C' refers to glyph 1's character.
    FixtureFont g = glyphs(5);
    g.glyphs[1] = {FixtureGlyph::Triangle, 100, 610, {}, {}};
    g.glyphs[2] = {FixtureGlyph::Triangle, 200, 700, {}, {}};
    g.glyphs[4] = {FixtureGlyph::Composite, 0, 610, {{kComponentXYValues, 1, 0, 0}}, {}};
    g.tables["cmap"] = unicodeMap({{'A', 1}, {'C', 4}});
    Retained second = readFont(build(g));
    ASSERT_TRUE(second);
    EXPECT_EQ(codesOf(second.get()), (std::vector<int32_t>{'A', 'C', 'D'}));
    EXPECT_EQ(tagFixed(characterOf(second.get(), 'D'), tag::Width), fixedFromInt(700));
    EXPECT_EQ(outlineText(characterOf(second.get(), 'C')), "ref 65 0,0;");

    // An import of widths takes glyph 1's too.
    Retained other(sendClass(sel::Object::New, cls::OutlineFont));
    putFixed(other.get(), tag::UnitsPerEm, 0, fixedFromInt(1000));
    const Bytes bytes = build(f);
    ASSERT_TRUE(importTrueTypeMetrics(other.get(), bytes.data(), bytes.size(), kTrueTypeImportWidths));
    ASSERT_NE(characterOf(other.get(), 'A'), kNullObject);
    EXPECT_EQ(tagFixed(characterOf(other.get(), 'A'), tag::Width), fixedFromInt(610));
}

// ---- Glyph names ----

TEST(TrueTypeImport, GlyphNamesFromPost) {
    FixtureFont f = glyphs(9);
    f.tables["cmap"] = unicodeMap({{0x41, 4}, {0x42, 5}, {0x43, 6}, {0x44, 7}, {0x45, 8}});
    // A name starting with a digit gets "u" in front; a second "A" becomes "ch" and its code;
    // ".notdef" becomes "glyph" and the glyph index; "#36" is the Macintosh name "A".
    f.tables["post"] = post2({"A", "1ab", "#36", "#0", "-x"});
    Retained font = readFont(build(f));
    ASSERT_TRUE(font);
    EXPECT_EQ(glyphName(font.get(), 0x41), "A");
    EXPECT_EQ(glyphName(font.get(), 0x42), "u1ab");
    EXPECT_EQ(glyphName(font.get(), 0x43), "ch67");
    EXPECT_EQ(glyphName(font.get(), 0x44), "glyph7");
    EXPECT_EQ(glyphName(font.get(), 0x45), "-x");

    // Version 2.5: offsets from the glyph index; one outside the Macintosh order becomes "glyph".
    Bytes post25;
    SfntBytes out(post25);
    out.u32(0x00025000), out.u32(0), out.i16(0), out.i16(0);
    for (int k = 0; k < 5; ++k) out.u32(0);
    out.u16(9);
    for (int8_t d : {0, 0, 0, 0, 32, 32, -10, 127, -10}) out.u8(static_cast<uint8_t>(d));
    f.tables["post"] = post25;
    Retained v25 = readFont(build(f));
    ASSERT_TRUE(v25);
    EXPECT_EQ(glyphName(v25.get(), 0x41), "A");
    EXPECT_EQ(glyphName(v25.get(), 0x42), "B");
    EXPECT_EQ(glyphName(v25.get(), 0x43), "glyph6");
    EXPECT_EQ(glyphName(v25.get(), 0x45), "glyph8");
}

// A 'post' table of version 3.0 names no glyph: the codes of a Unicode map are named by their
// values (the glyph list's name, else uniXXXX), and a glyph without a value takes "glyph" and its
// index. The Type 1 program written from the font, which names every glyph by its code's name,
// then holds every character; widths imported into another font go only to the names it has.
TEST(TrueTypeImport, GlyphsOfAPostWithoutNamesAreNamed) {
    FixtureFont f = glyphs(9);
    // 0x81 has no name in the encoding of a new font; glyph 6 has two codes; glyph 8 none at all.
    f.tables["cmap"] = unicodeMap({{0x41, 4}, {0x81, 5}, {0x1E00, 6}, {0x1E01, 6}, {0x1E02, 7}});
    Bytes post3;
    SfntBytes out(post3);
    out.u32(0x00030000), out.u32(0), out.i16(-100), out.i16(50);
    for (int k = 0; k < 5; ++k) out.u32(0);
    f.tables["post"] = post3;
    Retained font = readFont(build(f));
    ASSERT_TRUE(font);
    const std::pair<int32_t, const char*> expected[] = {
        {0x41, "A"},       {0x81, "uni0081"}, {0x1E00, "Aringbelow"}, {0x1E01, "aringbelow"}, {0x1E02, "Bdotaccent"},
        {0x1E03, "glyph8"}};
    EXPECT_EQ(codesOf(font.get()), (std::vector<int32_t>{0x41, 0x81, 0x1E00, 0x1E01, 0x1E02, 0x1E03}));
    for (auto [code, name] : expected) EXPECT_EQ(glyphName(font.get(), code), name) << code;

    FontOutputRun run;
    prepareFontOutput(run, font.get(), 1000, kModePFA);
    const int32_t savedLineEnd = getLineEndMode();
    setLineEndMode(kLineEndCR);
    Retained program(newHeapStream());
    streamOpen(program.get(), kStreamReadWrite);
    generateFontProgram(run, font.get(), program.get(), kModePFA);
    setLineEndMode(savedLineEnd);
    setEncodingSlot(kNullObject, kFontEncodingSlot);
    streamSetPosition(program.get(), 0);
    Retained back(sendClass(sel::FontRW::ReadFont, cls::PSFontRead, program.get()));
    ASSERT_TRUE(back);
    std::set<std::string> written;
    for (int32_t code : codesOf(back.get())) written.insert(glyphName(back.get(), code));
    for (auto [code, name] : expected) EXPECT_TRUE(written.count(name)) << name << " not written";

    Retained other(sendClass(sel::Object::New, cls::OutlineFont));
    const Bytes bytes = build(f);
    ASSERT_TRUE(importTrueTypeMetrics(other.get(), bytes.data(), bytes.size(), kTrueTypeImportWidths));
    EXPECT_EQ(codesOf(other.get()), std::vector<int32_t>{0x41});
}

// A 'post' of version 3.0 and a Macintosh byte table, whose codes are Macintosh Roman: with a
// Unicode map beside it the Unicode map gives the codes and the names; alone, the byte table's
// codes are named by the Macintosh encoding. Either way each name stays with its own glyph, and
// widths imported into another font land on the codes of those names.
TEST(TrueTypeImport, PostWithoutNamesAndAMacintoshByteTable) {
    Bytes post3;
    {
        SfntBytes out(post3);
        out.u32(0x00030000), out.u32(0), out.i16(-100), out.i16(50);
        for (int k = 0; k < 5; ++k) out.u32(0);
    }
    // Macintosh codes: 0x80 Adieresis (glyph 4), 0xAE AE (glyph 5), 'A' (glyph 6).
    Bytes format0;
    {
        SfntBytes out(format0);
        out.u16(0), out.u16(262), out.u16(0);
        for (int code = 0; code < 256; ++code) out.u8(code == 0x80 ? 4 : code == 0xAE ? 5 : code == 'A' ? 6 : 0);
    }
    std::vector<Segment> segments;
    for (auto [code, glyph] : {std::pair{0x41, 6}, {0xC4, 4}, {0xC6, 5}})
        segments.push_back(
            {static_cast<uint16_t>(code), static_cast<uint16_t>(code), static_cast<int16_t>(glyph - code), 0});
    FixtureFont f = glyphs(7);
    for (size_t g = 0; g < f.glyphs.size(); ++g) f.glyphs[g].advance = static_cast<uint16_t>(100 * g);
    f.tables["post"] = post3;
    struct Case {
        const char* what;
        Bytes cmap;
        std::vector<std::tuple<int32_t, const char*, int32_t>> expected;  // code, name, glyph
    };
    const Case cases[] = {
        {"byte table and Unicode map",
         cmapOf({{{1, 0}, format0}, {{3, 1}, format4(segments, {})}}),
         {{'A', "A", 6}, {0xC4, "Adieresis", 4}, {0xC6, "AE", 5}}},
        {"byte table alone", cmapOf({{{1, 0}, format0}}), {{'A', "A", 6}, {0x80, "Adieresis", 4}, {0xAE, "AE", 5}}},
    };
    for (const Case& c : cases) {
        f.tables["cmap"] = c.cmap;
        Retained font = readFont(build(f));
        ASSERT_TRUE(font) << c.what;
        std::vector<int32_t> codes;
        for (auto [code, name, glyph] : c.expected) {
            codes.push_back(code);
            EXPECT_EQ(glyphName(font.get(), code), name) << c.what;
            ASSERT_NE(characterOf(font.get(), code), kNullObject) << c.what << " " << code;
            EXPECT_EQ(tagFixed(characterOf(font.get(), code), tag::Width), fixedFromInt(100 * glyph))
                << c.what << " " << code;
        }
        std::sort(codes.begin(), codes.end());
        EXPECT_EQ(codesOf(font.get()), codes) << c.what;

        // Into a font of the default encoding: Adieresis at 0xC4, AE at 0xC6.
        Retained other(sendClass(sel::Object::New, cls::OutlineFont));
        putFixed(other.get(), tag::UnitsPerEm, 0, fixedFromInt(1000));
        const Bytes bytes = build(f);
        ASSERT_TRUE(importTrueTypeMetrics(other.get(), bytes.data(), bytes.size(), kTrueTypeImportWidths)) << c.what;
        EXPECT_EQ(codesOf(other.get()), (std::vector<int32_t>{'A', 0xC4, 0xC6})) << c.what;
        EXPECT_EQ(tagFixed(characterOf(other.get(), 0xC4), tag::Width), fixedFromInt(400)) << c.what;
        EXPECT_EQ(tagFixed(characterOf(other.get(), 0xC6), tag::Width), fixedFromInt(500)) << c.what;
    }
}

// ---- Font-wide tables ----

TEST(TrueTypeImport, NameTableFields) {
    struct Case {
        std::vector<std::tuple<uint16_t, uint16_t, uint16_t, std::string>> records;  // platform, language, nameID, text
        const char* fullName;
        int32_t windowsLanguage;
    };
    const Case cases[] = {
        {{{1, 0, 4, "Sans, Bold: Regular"}}, "Sans Bold", 0},
        {{{1, 0, 4, "Regular"}}, "Regular", 0},
        {{{1, 0, 4, "Sans-Serif 1.0"}}, "Sans-Serif 1.0", 0},
        // Windows only: the two-byte text loses its zero bytes; US English wins code 55.
        {{{3, 0x407, 4, std::string("\0S\0a\0n\0s", 8)}, {3, 0x409, 1, std::string("\0F", 2)}}, "Sans", 0x409},
    };
    for (const Case& c : cases) {
        Bytes name;
        SfntBytes out(name);
        out.u16(0), out.u16(static_cast<uint32_t>(c.records.size())), out.u16(6 + 12 * static_cast<uint32_t>(c.records.size()));
        uint32_t offset = 0;
        for (const auto& [platform, language, id, text] : c.records) {
            out.u16(platform), out.u16(platform == 3 ? 1 : 0), out.u16(language), out.u16(id);
            out.u16(static_cast<uint32_t>(text.size())), out.u16(offset);
            offset += static_cast<uint32_t>(text.size());
        }
        for (const auto& r : c.records) out.append(std::get<3>(r).data(), std::get<3>(r).size());
        FixtureFont f = glyphs(4);
        f.tables["name"] = name;
        Retained font = readFont(build(f));
        ASSERT_TRUE(font);
        char text[256] = "";
        getTaggedString(font.get(), tag::FontName, text);
        EXPECT_STREQ(text, c.fullName);
        if (c.windowsLanguage) {
            EXPECT_EQ(fontInfoLong(font.get(), tag::WinNameLanguage), c.windowsLanguage);
        }
    }
}

// An OS/2 table of version 0 has no code pages: 0 under codes 33 and 34.
TEST(TrueTypeImport, Os2VersionZero) {
    Bytes os2;
    SfntBytes out(os2);
    out.u16(0), out.i16(512), out.u16(400), out.u16(5);
    for (int k = 0; k < 12; ++k) out.i16(k);
    for (int k = 0; k < 10; ++k) out.u8(k);
    for (int k = 0; k < 4; ++k) out.u32(0xFFFFFFFF);
    out.append("ABCD", 4);
    out.u16(0x40), out.u16(0x20), out.u16(0x7E), out.i16(800), out.i16(-200), out.i16(90), out.u16(900), out.u16(300);
    FixtureFont f = glyphs(4);
    f.tables["OS/2"] = os2;
    Retained font = readFont(build(f));
    ASSERT_TRUE(font);
    EXPECT_EQ(fontInfoLong(font.get(), tag::AverageWidth), 512);
    EXPECT_EQ(fontInfoLong(font.get(), tag::WinDescent), 300);
    EXPECT_EQ(fontInfoLong(font.get(), tag::CodePageRange1), 0);
    EXPECT_EQ(fontInfoLong(font.get(), tag::CodePageRange2), 0);
    EXPECT_EQ(static_cast<uint32_t>(fontInfoLong(font.get(), tag::VendorID)), 0x44434241u);
}

// ---- Kerning ----

Bytes kernMac(const std::vector<std::tuple<uint16_t, uint16_t, int16_t>>& pairs, uint32_t length) {
    Bytes t;
    SfntBytes out(t);
    out.u16(1), out.u16(0), out.u32(2);
    for (int k = 0; k < 2; ++k) {
        out.u32(length == 0xFFFFFFFF ? 16 + 6 * static_cast<uint32_t>(pairs.size()) : length);
        out.u16(0), out.u16(0);
        out.u16(static_cast<uint32_t>(pairs.size())), out.u16(0), out.u16(0), out.u16(0);
        for (auto [l, r, v] : pairs) out.u16(l), out.u16(r), out.i16(v);
    }
    return t;
}

// The Macintosh form (version 1.0, two subtables); a pair with a glyph without a code is left out;
// a subtable of length 0 ends the reading instead of reading it again and again.
TEST(TrueTypeImport, KerningTables) {
    FixtureFont f = glyphs(6);
    f.tables["cmap"] = unicodeMap({{0x41, 4}, {0x42, 5}});
    f.tables["kern"] = kernMac({{4, 5, -40}, {5, 4, 30}, {4, 9, 20}}, 0xFFFFFFFF);
    Retained font = readFont(build(f));
    ASSERT_TRUE(font);
    EXPECT_EQ(kernValue(font.get(), 'A', 'B'), fixedFromInt(-40));
    EXPECT_EQ(kernValue(font.get(), 'B', 'A'), fixedFromInt(30));
    f.tables["kern"] = kernMac({{4, 5, -40}}, 0);
    Retained zero = readFont(build(f));
    ASSERT_TRUE(zero);
    EXPECT_EQ(kernValue(zero.get(), 'A', 'B'), Fixed{0});
}

// ---- Kept tables ----

TEST(TrueTypeImport, ForeignTablesKept) {
    FixtureFont f = glyphs(4);
    f.tables["ABCD"] = Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    f.tables["GSUB"] = Bytes{0xAA, 0xBB, 0xCC, 0xDD};
    Retained font = readFont(build(f));
    ASSERT_TRUE(font);
    const ObjRef records = tagObject(font.get(), tag::PreservedTables);
    const ObjRef data = tagObject(font.get(), tag::PreservedTableData);
    ASSERT_NE(records, kNullObject);
    ASSERT_NE(data, kNullObject);
    auto word = [](ObjRef a, int32_t i) { return readField<uint32_t>(a, elementOffset(a, i)); };
    ASSERT_EQ(arrayCount(records), 8);
    EXPECT_EQ(word(records, 0), 0x41424344u);
    EXPECT_EQ(word(records, 2), 0u);
    EXPECT_EQ(word(records, 3), 10u);
    EXPECT_EQ(word(records, 6), 12u);  // after the 3 words of the table of 10 bytes
    ASSERT_EQ(arrayCount(data), 4);
    EXPECT_EQ(word(data, 0), 0x01020304u);
    EXPECT_EQ(word(data, 2), 0x090A0000u);
    EXPECT_EQ(word(data, 3), 0xAABBCCDDu);
}

// ---- Composites ----

// A component matched by points moves by the distance between them; two glyphs made of each other
// keep one reference of the loop, and nothing walks it for ever.
TEST(TrueTypeImport, Composites) {
    FixtureFont f = glyphs(8);
    f.glyphs[4] = {FixtureGlyph::Triangle, 100, 500, {}, {}};
    // Written by hand: the writer always writes offsets. Glyph 4, then glyph 4 again with its
    // point 2 on point 1 of the first.
    f.glyphs[5] = {FixtureGlyph::Raw, 0, 500, {}, {}};
    f.glyphs[5].raw = {0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x22, 0, 4, 0, 0, 0x00, 0x00, 0, 4, 1, 2};
    f.glyphs[6] = {FixtureGlyph::Composite, 0, 500, {{kComponentXYValues, 7, 5, 0}}, {}};
    f.glyphs[7] = {FixtureGlyph::Composite, 0, 500, {{kComponentXYValues, 6, 5, 0}}, {}};
    f.tables["cmap"] = unicodeMap({{0x41, 4}, {0x42, 5}, {0x43, 6}, {0x44, 7}});
    Retained font = readFont(build(f));
    ASSERT_TRUE(font);
    // Point 1 of the base (10, 100) on point 2 of the component (110, 0).
    EXPECT_EQ(outlineText(characterOf(font.get(), 0x42)), "ref 65 0,0;ref 65 -100,100;");
    const std::string c = outlineText(characterOf(font.get(), 0x43)), d = outlineText(characterOf(font.get(), 0x44));
    EXPECT_EQ((c.empty() ? 1 : 0) + (d.empty() ? 1 : 0), 1) << c << " / " << d;
}

// Damaged composites answer as other damaged glyphs do (5, the glyph's index): a point match
// naming a point the glyph lacks, and a chain of composites deeper than references may nest (31
// composites on a simple glyph read, 32 do not).
TEST(TrueTypeImport, DamagedCompositesAreRefusedAsDamagedGlyphs) {
    FixtureFont f = glyphs(7);
    f.glyphs[4] = {FixtureGlyph::Triangle, 100, 500, {}, {}};
    // Glyph 5: glyph 4, then glyph 4 again with its point 9 (it has 3) on point 1 of the first.
    f.glyphs[5] = {FixtureGlyph::Raw, 0, 500, {}, {}};
    f.glyphs[5].raw = {0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x22, 0, 4, 0, 0, 0x00, 0x00, 0, 4, 1, 9};
    f.tables["cmap"] = unicodeMap({{0x41, 4}, {0x42, 5}});
    Failure failure = readFailure(build(f));
    EXPECT_EQ(failure.code, kErrDamagedFont);
    EXPECT_EQ(failure.value, 5);

    for (auto [chain, code, value] : {std::tuple{31, 0, 0}, {32, int32_t{kErrDamagedFont}, 5 + 31}}) {
        FixtureFont deep = glyphs(static_cast<size_t>(5 + chain));
        deep.glyphs[4] = {FixtureGlyph::Triangle, 100, 500, {}, {}};
        for (int k = 0; k < chain; ++k)
            deep.glyphs[static_cast<size_t>(5 + k)] = {
                FixtureGlyph::Composite, 0, 500, {{kComponentXYValues, static_cast<uint16_t>(4 + k), 0, 0}}, {}};
        deep.tables["cmap"] = unicodeMap({{0x41, 4}});
        failure = readFailure(build(deep));
        EXPECT_EQ(failure.code, code) << chain;
        EXPECT_EQ(failure.value, value) << chain;
    }
}

// Codes pass 65535: the map's one code, 0xFFF0, stays (the first entry keeps its code when codes
// are packed), and the glyphs it leaves take the codes after it. A composite of such a glyph keeps
// its reference to that glyph's character.
TEST(TrueTypeImport, CompositesOfGlyphsAtCodesPast65535) {
    FixtureFont f;
    f.glyphs.resize(27, {FixtureGlyph::Empty, 0, 500, {}, {}});
    f.glyphs[4] = {FixtureGlyph::Triangle, 100, 500, {}, {}};
    f.glyphs[25] = {FixtureGlyph::Triangle, 300, 500, {}, {}};
    f.glyphs[26] = {FixtureGlyph::Composite, 0, 500, {{kComponentXYValues, 25, 0, 0}}, {}};
    f.tables["cmap"] = unicodeMap({{0xFFF0, 4}});
    Retained font = readFont(build(f));
    ASSERT_TRUE(font);
    // Glyphs 5 on take 0xFFF1 on: glyph 25 is at 65,541, glyph 26 at 65,542.
    ASSERT_NE(characterOf(font.get(), 65541), kNullObject);
    EXPECT_EQ(outlineText(characterOf(font.get(), 65542)), "ref 65541 0,0;");
}

// ---- Damaged files ----

TEST(TrueTypeImport, DamagedFilesAreRefused) {
    const FixtureFont base = [] {
        FixtureFont f = glyphs(6);
        f.tables["cmap"] = unicodeMap({{0x41, 4}, {0x42, 5}});
        return f;
    }();
    ASSERT_EQ(readFailure(build(base)).code, 0);
    struct Case {
        const char* what;
        Bytes bytes;
        int16_t code;
    };
    std::vector<Case> cases;
    auto with = [&](const char* what, auto change, int16_t code = kErrDamagedFont) {
        FixtureFont f = base;
        change(f);
        cases.push_back({what, build(f), code});
    };
    const Bytes whole = build(base);
    cases.push_back({"27 bytes", Bytes(whole.begin(), whole.begin() + 27), kErrDamagedFont});
    {
        Bytes many = build(base);
        many[4] = 1, many[5] = 1;  // 257 tables
        cases.push_back({"257 tables", many, kErrDamagedFont});
    }
    with("no glyf", [](FixtureFont& f) { f.tables["glyf"] = Bytes{}; f.tables["glyx"] = Bytes{0}; });
    with("no loca", [](FixtureFont& f) { f.tables["loca"] = Bytes{}; });
    with("no hmtx", [](FixtureFont& f) { f.tables["hmtx"] = Bytes{}; });
    with("no maxp", [](FixtureFont& f) { f.tables["maxp"] = Bytes{}; });
    with("wrong magic", [](FixtureFont& f) { f.tables["head"] = headTable(1000, 1, 0x12345678); });
    with("units per em 0", [](FixtureFont& f) { f.tables["head"] = headTable(0, 1); });
    with("numberOfHMetrics 0", [](FixtureFont& f) { f.numberOfHMetrics = 0; });
    with("short head", [](FixtureFont& f) { f.tables["head"] = Bytes(40, 0); });
    with("short hhea", [](FixtureFont& f) { f.tables["hhea"] = Bytes(20, 0); });
    with("falling loca", [](FixtureFont& f) {
        Bytes loca;
        SfntBytes out(loca);
        for (uint32_t v : {0u, 0u, 0u, 0u, 20u, 10u, 40u}) out.u32(v);
        f.tables["loca"] = loca;
    });
    with("loca past glyf", [](FixtureFont& f) {
        Bytes loca;
        SfntBytes out(loca);
        for (uint32_t v : {0u, 0u, 0u, 0u, 0u, 0u, 4000u}) out.u32(v);
        f.tables["loca"] = loca;
    });
    with("short byte map", [](FixtureFont& f) {
        Bytes format0;
        SfntBytes out(format0);
        out.u16(0), out.u16(262), out.u16(0), out.u8(4);
        f.tables["cmap"] = cmapOf({{{1, 0}, format0}});
    }, kErrTableEndsEarly);
    for (const Case& c : cases) EXPECT_EQ(readFailure(c.bytes).code, c.code) << c.what;
}

// ---- Import into an open font ----

// Widths and pairs scaled from 2048 units to the font's 1000 (truncated), font information only
// when asked for, the borrowed encoding slots empty afterwards; a damaged file leaves the font as
// it was.
TEST_F(TrueTypeFont, ImportIntoAnOpenFont) {
    putFixed(font.get(), tag::UnitsPerEm, 0, fixedFromInt(1000));
    character('A', "A", 100);
    name('b', "B");  // the file's B goes to the code of that name here
    FixtureFont f = glyphs(6);
    f.unitsPerEm = 2048;
    f.glyphs[4].advance = 1234;
    f.glyphs[5].advance = 2048;
    f.tables["cmap"] = unicodeMap({{0x41, 4}, {0x42, 5}});
    f.tables["post"] = post2({"A", "B"});
    f.tables["kern"] = kernMac({{4, 5, -99}}, 0xFFFFFFFF);
    const Bytes bytes = build(f);
    EXPECT_FALSE(importTrueTypeMetrics(font.get(), bytes.data(), 27, 3));
    ASSERT_TRUE(importTrueTypeMetrics(font.get(), bytes.data(), bytes.size(), kTrueTypeImportWidths | kTrueTypeImportKerning));
    ASSERT_NE(characterOf(font.get(), 'A'), kNullObject);
    ASSERT_NE(characterOf(font.get(), 'b'), kNullObject);
    EXPECT_EQ(tagFixed(characterOf(font.get(), 'A'), tag::Width), fixedFromRaw(static_cast<int32_t>(int64_t{1234} * 65536 * 1000 / 2048)));
    EXPECT_EQ(tagFixed(characterOf(font.get(), 'b'), tag::Width), fixedFromInt(1000));
    EXPECT_EQ(characterOf(font.get(), 'B'), kNullObject);
    EXPECT_EQ(kernValue(font.get(), 'A', 'b'), fixedFromRaw(static_cast<int32_t>(int64_t{-99} * 65536 * 1000 / 2048)));
    EXPECT_FALSE(hasTag(font.get(), tag::UserUnitsPerEm) && tagLong(font.get(), tag::UserUnitsPerEm) == 2048);
    EXPECT_EQ(encodingBySlot(kFontEncodingSlot), encodingBySlot(kStandardEncodingSlot));
    EXPECT_EQ(encodingBySlot(kRecodeScratchSlot), encodingBySlot(kStandardEncodingSlot));

    ASSERT_TRUE(importTrueTypeMetrics(font.get(), bytes.data(), bytes.size(), kTrueTypeImportFontInfo));
    EXPECT_EQ(tagLong(font.get(), tag::UserUnitsPerEm), 2048);
    EXPECT_EQ(tagFixed(font.get(), tag::Ascent), fixedFromRaw(static_cast<int32_t>(int64_t{800} * 65536 * 1000 / 2048)));

    FixtureFont broken = f;
    broken.tables["hhea"] = Bytes(20, 0);
    const Bytes bad = build(broken);
    Failure failure{};
    EXPECT_FALSE(tryWithFailureFrame(
        [&] { importTrueTypeMetrics(font.get(), bad.data(), bad.size(), kTrueTypeImportWidths | kTrueTypeImportFontInfo); },
        &failure));
    EXPECT_EQ(failure.code, kErrDamagedFont);
    EXPECT_EQ(tagFixed(characterOf(font.get(), 'A'), tag::Width), fixedFromRaw(static_cast<int32_t>(int64_t{1234} * 65536 * 1000 / 2048)));
}

// A TrueType font opened and closed again and again keeps object memory level: the bodies its
// copies of small objects leave in the class pools are taken again by the next open's copies
// (each open of a large font kept 0.7 MB more, the live blocks level).
TEST(TrueTypeImport, OpeningAndClosingAgainKeepsMemoryLevel) {
    const char* path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is not installed (fonts-dejavu-core)";
    std::vector<int32_t> inUse, live;
    for (int cycle = 0; cycle < 3; ++cycle) {
        {
            Retained given(sendClass(sel::ZibDoc::NewWithFont, cls::ZibDoc, kNullObject));
            Retained file(newFileFromHostPath(path));
            const ObjRef font = sendClass(sel::FontRW::OpenFile, cls::FontRW, given.get(), file.get());
            ASSERT_NE(font, kNullObject);
            release(tagObject(font, tag::Document));  // the count OpenFile hands over
        }
        inUse.push_back(zoneStats().bytesInUse);
        live.push_back(liveBlockCount());
    }
    // The first open leaves names and tables that stay; after it nothing grows.
    EXPECT_EQ(live[2], live[1]);
    EXPECT_LE(inUse[2], inUse[1]);
}

}  // namespace
