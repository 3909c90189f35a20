/*
 * Checks how a base name turns into an output file name, with its type and creator codes, and how
 * a font's family and style names are brought into line with its font name. The naming mode and
 * the file kind together select the extension and the codes. The first two tests stay in the
 * default mode through outputName, while the third passes the mode itself. The last test sets
 * three tagged strings on a font, runs reconcileFontNameParts and reads them back.
 */
#include <gtest/gtest.h>

#include <string>

#include "fontmodel/model/tags.h"
#include "fontmodel/naming/outputnames.h"
#include "platform/base/tbxtypes.h"
#include "runtime/containers/tagprops.h"

namespace {

// The type and creator pointers may be left null by callers that only want the name.
std::string outputName(const char* base, int32_t kind, uint32_t* type = nullptr, uint32_t* creator = nullptr) {
    char name[256];
    makeOutputFileName(base, kNamingModeDefault, kind, name, type, creator);
    return name;
}

TEST(OutputFileName, DatabaseNamesAndCodes) {
    uint32_t type = 0, creator = 0;
    EXPECT_EQ(outputName("Garamond", kFileKindDatabase, &type, &creator), "Garamond.zib");
    EXPECT_EQ(type, tbxFourCC("Zbdb"));
    EXPECT_EQ(creator, tbxFourCC("Zib4"));
    // The long name is cut word by word, five letters from the first and three from each later
    // one: Nimbu, Rom, No9, L, Reg, Ita, Con. The all-capital name gives that rule nothing to
    // drop, so it is cut at 27.
    struct Case {
        const char* base;
        const char* expected;
    } cases[] = {
        {"A/B", "A_B.zib"},                      // a folder separator would fail the save
        {"Vol:Fonts", "Vol_Fonts.zib"},          // so would a colon
        {"Tab\there", "Tab_here.zib"},           // control characters
        {"", ".zib"},
        // Longer than 27 characters: the 5:3:3 rule, then the extension.
        {"NimbusRomanNo9L-RegularItalicCondensed", "NimbuRomNo9LRegItaCon.zib"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEF", "ABCDEFGHIJKLMNOPQRSTUVWXYZA.zib"},  // capitals: cut at 27
    };
    for (const Case& c : cases) {
        const std::string name = outputName(c.base, kFileKindDatabase);
        EXPECT_EQ(name, c.expected) << c.base;
        // 27 characters plus the four of ".zib" make the limit of 31.
        EXPECT_LE(name.size(), 31u);
    }
}

TEST(OutputFileName, ShortFontNamesAndFontKinds) {
    // The "ITC" prefix is dropped, then Garamond, Bold and Italic give 5, 3 and 3 letters; kind 0
    // adds the "$".
    EXPECT_EQ(outputName("ITC-Garamond-BoldItalic", 0), "GaramBolIta$");
    EXPECT_EQ(outputName("Times Roman", 0), "TimesRom$");
    // The multiple-master suitcase: the family name compacted, then the 5:3:3 rule.
    EXPECT_EQ(outputName("my.serif MM", kFileKindMultmastSuitcase), "MyserMM.mmbm$");
    char shortName[64];
    makeShortFontFileName("HELVETICA.bold", shortName);
    EXPECT_STREQ(shortName, "HELVETICA");  // all capitals: copied whole up to the "."
    // Both codes start at 1 to show that a kind without an entry sets them to 0 instead of leaving
    // them alone.
    uint32_t type = 1, creator = 1;
    EXPECT_EQ(outputName("Font", 2, &type, &creator), "Font");  // no entry in the default mode
    EXPECT_EQ(type, 0u);
    EXPECT_EQ(creator, 0u);
}

TEST(OutputFileName, OtherPlatforms) {
    // In mode 2 the stem is put in capitals and filled with "_" to eight characters, so "HELVB"
    // gets three; the extension, if the kind has one, follows.
    struct Case {
        const char* base;
        int32_t mode;
        int32_t kind;
        const char* expected;
        const char* type;
    } cases[] = {
        {"Times", 2, 0, "TIMES___.PFB", "BINA"},
        {"Helvetica-Bold", 2, 0, "HELVB___.PFB", "BINA"},  // a word not in the table: its first letter
        {"Helvetica-Black", 2, 4, "HELVBL__.AFM", "TEXT"},  // "BLACK" is "BL"
        {"NewCenturySchlbk-Roman", 2, 3, "NCENSR__.TTF", "BINA"},
        {"Avant Garde", 2, 20, "AVANG___.INF", "TEXT"},  // the blank removed
        {"Univers/Light", 2, 25, "UNIVL___", "BINA"},  // the separator made "_"
        {"Times", 1, 0, "Times.next", "txEn"},
        {"Times", 3, 9, "Times.f3a", "SunF"},
        {"Times", 3, 2, "Times", nullptr},  // no entry: the base name
    };
    for (const Case& c : cases) {
        char name[256];
        uint32_t type = 0, creator = 0;
        makeOutputFileName(c.base, c.mode, c.kind, name, &type, &creator);
        EXPECT_STREQ(name, c.expected) << c.base << " mode " << c.mode;
        uint32_t expected = 0;
        // Packs the four letters with the first in the highest byte: "BINA" becomes 0x42494E41. A
        // null type skips the loop and leaves 0, the code expected when there is no entry.
        for (int i = 0; c.type && i < 4; ++i) expected = expected << 8 | static_cast<uint8_t>(c.type[i]);
        EXPECT_EQ(type, expected) << c.base;
    }
}

TEST(ReconcileFontNameParts, FamilyAndStyleFollowTheFontName) {
    // In every case the new family followed directly by the new style spells the font name again,
    // which is why a hyphen or blank at the split stays at the front of the style. With both parts
    // empty the whole name goes to the style.
    struct Case {
        const char* name;
        const char* family;
        const char* style;
        const char* newFamily;
        const char* newStyle;
    } cases[] = {
        {"Garamond-Bold", "Times", "Bold", "Garamond", "-Bold"},
        {"Helvetica", "", "", "", "Helvetica"},
        {"TimesBold", "Times", "Bold", "Times", "Bold"},             // already agreeing
        {"NimbusRoman-Italic", "Other", "X", "NimbusRoman", "-Italic"},  // split at the hyphen
        {"CourierBoldOblique", "Other", "X", "Courier", "BoldOblique"},  // first style word
        {"Zapf Chancery", "Other", "X", "Zapf", " Chancery"},          // first letters only
    };
    for (const Case& c : cases) {
        Retained font(sendClass(sel::Object::New, cls::OutlineFont));
        setTaggedString(font.get(), tag::FontName, 0, c.name);
        setTaggedString(font.get(), tag::FamilyName, 0, c.family);
        setTaggedString(font.get(), tag::StyleName, 0, c.style);
        reconcileFontNameParts(font.get());
        char family[kTaggedStringCapacity], style[kTaggedStringCapacity], name[kTaggedStringCapacity];
        getTaggedString(font.get(), tag::FamilyName, family);
        getTaggedString(font.get(), tag::StyleName, style);
        getTaggedString(font.get(), tag::FontName, name);
        EXPECT_STREQ(family, c.newFamily) << c.name;
        EXPECT_STREQ(style, c.newStyle) << c.name;
        // The font name is the source for the other two and must come through unchanged.
        EXPECT_STREQ(name, c.name);
    }
}

}  // namespace
