/*
 * Checks the font information figures: numbers and texts looked up by code, taken from the font's
 * own dictionary when stored there and otherwise worked out from its names, weight, angle and
 * characters. Setting a value goes by the same defaults, so a value equal to its default leaves no
 * entry. Lengths are kept in internal units, 125 to the em, and come back in user units, 1000 to
 * the em in a new font, so many expected figures are an internal length times 8. The last tests
 * set the ascent and descent and follow them into the document's bitmap fonts.
 */
#include "tests/fontmodel/fonttesting.h"

#include "fontmodel/model/services.h"
#include "fontmodel/model/tagnames.h"
#include "fontmodel/fonts/fontinfo.h"
#include "fontmodel/values/units.h"
#include "runtime/containers/list.h"
#include "fontmodel/selectors.h"

using namespace fonttesting;

namespace {

// Reads the text of a code into a buffer one byte longer than the capacity getFontInfo may fill.
// The extra byte must come back unchanged, so a text written even one character too far fails the
// test that asked for it.
std::string infoText(ObjRef font, int32_t code) {
    char text[kFontInfoTextCapacity + 1];
    text[kFontInfoTextCapacity] = 'G';  // guard
    getFontInfo(font, code, text);
    EXPECT_EQ(text[kFontInfoTextCapacity], 'G');
    return text;
}

// Members are made in this order and destroyed in reverse: the recorder is in place before the
// font exists, and f only borrows the reference that font holds. TearDown runs before either goes
// and drops the objects held by the postings.
class FontInfo : public ::testing::Test {
protected:
    PostingRecorder recorder;
    Retained font{newOutlineFont()};
    ObjRef f = font.get();
    void TearDown() override { clearPostedValues(); }
};

TEST_F(FontInfo, StoresOnlyWhatDiffersFromTheDefault) {
    ObjRef info = taggedObjectOf(f, tag::FontInfo, cls::TagDict);
    // The changed flag is shared state outside the font, so it is cleared before the steps that
    // check it.
    setFontInfoChanged(false);
    EXPECT_FALSE(setFontInfoValue(f, 55, 1033));  // the default: nothing stored
    EXPECT_FALSE(send(sel::Object::HasValue, info, 55));
    EXPECT_FALSE(fontInfoChanged());
    EXPECT_TRUE(setFontInfoValue(f, 55, 1034));
    EXPECT_EQ(fontInfoLong(f, 55), 1034);
    EXPECT_FALSE(setFontInfoValue(f, 55, 1034));  // unchanged
    setFontInfoChanged(false);
    // The result says whether this call stored a value, not whether anything changed: taking the
    // entry out answers false, yet sets the changed flag.
    EXPECT_FALSE(setFontInfoValue(f, 55, 1033));  // back to the default: removed
    EXPECT_FALSE(send(sel::Object::HasValue, info, 55));
    EXPECT_TRUE(fontInfoChanged());

    // Code 82 is kept as a fixed value and fontInfoLong returns its raw bits, so 0x18000 is 1.5 in
    // 16.16.
    EXPECT_TRUE(setFontInfoValue(f, 82, 0x18000));
    EXPECT_EQ(send(sel::Object::GetFixed, info, 82), fixedFromRaw(0x18000));
    EXPECT_EQ(fontInfoLong(f, 82), 0x18000);

    EXPECT_TRUE(setFontInfo(f, 105, "Mark"));
    EXPECT_EQ(infoText(f, 105), "Mark");
    // An empty text takes the entry out, as a number equal to its default does.
    EXPECT_FALSE(setFontInfo(f, 105, ""));
    EXPECT_FALSE(send(sel::Object::HasValue, info, 105));

    Retained bare(sendClass(sel::Object::New, cls::BitmapFont));  // no font-information dictionary
    // Without a dictionary there is nowhere to put the 7, so the set answers false and the read
    // still gives the default.
    EXPECT_FALSE(setFontInfoValue(bare.get(), 55, 7));
    EXPECT_EQ(fontInfoLong(bare.get(), 55), 1033);
}

// A text from a file may be longer than the buffer: at most 255 characters and a zero come back.
TEST_F(FontInfo, LongStoredTextsAreCut) {
    ObjRef info = taggedObjectOf(f, tag::FontInfo, cls::TagDict);
    // The text goes straight into the dictionary, around setFontInfo, so the cut to 255 characters
    // has to happen on reading.
    setTaggedString(info, 110, 0, std::string(300, 'n').c_str());
    EXPECT_EQ(infoText(f, 110), std::string(255, 'n'));
    // An entry of the wrong kind counts as absent.
    send(sel::Object::SetLong, info, 112, 0, 5);
    // Only the word and its space, 9 characters, are compared, since the current date follows
    // them.
    EXPECT_EQ(infoText(f, 112).substr(0, 9), "Fontdesk ");
    // The reverse case: a text stored under a code that answers with a number.
    setTaggedString(info, 55, 0, "text");
    EXPECT_EQ(fontInfoLong(f, 55), 1033);
}

TEST_F(FontInfo, TextDefaults) {
    setTaggedString(f, tag::FamilyName, 0, "ab-c/d");
    setTaggedString(f, tag::StyleName, 0, "");
    EXPECT_EQ(infoText(f, 73), "AB-R00");
    // The family name takes 12 places and the style the last four, so these 6 characters are
    // followed by 10 spaces while the style is empty. Further down Bold:Italic fills the last four
    // as BdIt.
    EXPECT_EQ(infoText(f, 80), "ab-c/d          ");
    // The hyphen and the slash of the family name are left out of this text.
    EXPECT_EQ(infoText(f, 110), "Fontdesk abcd");
    EXPECT_EQ(infoText(f, 40), "isoAdobe");
    char date[32];
    currentDateText(date);
    EXPECT_EQ(infoText(f, 112), std::string("Fontdesk ") + date);

    send(sel::Object::SetLong, f, tag::Weight, 0, 700);
    send(sel::Object::SetFixed, f, tag::ItalicAngle, 0, U(-10));
    setTaggedString(f, tag::StyleName, 0, "Bold:Italic");
    // Weight 700 and an angle of -10 turn the R of the plain font into a J.
    EXPECT_EQ(infoText(f, 73), "AB-J00");
    EXPECT_EQ(infoText(f, 80), "ab-c/d      BdIt");
    EXPECT_EQ(infoText(f, 110), "Fontdesk abcd BoldItalic");
    setTaggedString(f, tag::FamilyName, 0, "");
    EXPECT_EQ(infoText(f, 110), "Fontdesk GenericFont BoldItalic");
    EXPECT_EQ(fontInfoLong(f, 49), 3);
    EXPECT_EQ(fontInfoLong(f, 103), 0x21);
    EXPECT_EQ(fontInfoLong(f, 69), 7);
    EXPECT_EQ(fontInfoLong(f, 77), 3);
    // The four letters are packed with the first in the lowest byte, which gives 0x4B534446.
    EXPECT_EQ(fontInfoLong(f, 111), 'F' | 'D' << 8 | 'S' << 16 | 'K' << 24);
}

TEST_F(FontInfo, StrokeWeightSteps) {
    // The pairs sit on both sides of a boundary. At 350 the result jumps from -3 straight to 0,
    // and 2000 gives the same 6 as 950.
    const std::pair<int32_t, int32_t> cases[] = {{0, -6}, {49, -6}, {50, -5}, {349, -3}, {350, 0}, {449, 0},
                                                 {450, 1}, {949, 5}, {950, 6}, {2000, 6}};
    for (auto [weight, expected] : cases) {
        send(sel::Object::SetLong, f, tag::Weight, 0, weight);
        EXPECT_EQ(fontInfoLong(f, 77), expected) << weight;
    }
    send(sel::Object::SetLong, f, tag::Weight, 0, 400);
    EXPECT_EQ(fontInfoLong(f, 103), 0x40);
}

TEST_F(FontInfo, ScaledToA2048Em) {
    // A new font has 1000 user units per em, so figures meant for an em of 2048 are scaled down
    // and rounded: 258.79 becomes 259. Once the user em is itself 2048 they come back as they are.
    EXPECT_EQ(fontInfoLong(f, 117), 259);  // 530 x 1000 / 2048
    EXPECT_EQ(fontInfoLong(f, 118), 50);
    send(sel::Object::SetFixed, f, tag::UserUnitsPerEm, 0, U(2048));
    EXPECT_EQ(fontInfoLong(f, 117), 530);
    EXPECT_EQ(fontInfoLong(f, 120), 1434);
}

TEST_F(FontInfo, WidthsDecideAverageAndProportion) {
    EXPECT_EQ(fontInfoLong(f, 26), 0);
    // 62.5 internal units are 62.5 x 8 = 500 user units. All 26 letters get this width, yet the
    // average stays 0 until the space has a width too.
    for (int32_t c = 'a'; c <= 'z'; ++c) send(sel::Object::SetFixed, characterOf(f, c), tag::Width, 0, U(62.5));
    EXPECT_EQ(fontInfoLong(f, 26), 0);  // no space yet
    send(sel::Object::SetFixed, characterOf(f, ' '), tag::Width, 0, U(62.5));
    EXPECT_EQ(fontInfoLong(f, 26), 500);  // 500 user units x (sum of weights 834 + 166) / 1000
    EXPECT_EQ(fontInfoLong(f, 66), 9);
    EXPECT_EQ(fontInfoLong(f, 75), 500);
    // One letter of another width is enough to turn code 66 from 9 to 0.
    send(sel::Object::SetFixed, characterOf(f, 'q'), tag::Width, 0, U(30));
    EXPECT_EQ(fontInfoLong(f, 66), 0);
}

// The statistics use the characters' bounds under the cache rule: an outline change is seen.
TEST_F(FontInfo, StatisticsFollowOutlineChanges) {
    EXPECT_EQ(fontInfoLong(f, 71), 800);  // no 'H': the ascent, 100 internal units
    EXPECT_EQ(fontInfoLong(f, 84), 500);  // no 'x': half the em
    // The square starts at y -10 and is 80 high, so its top is 70: 70 x 8 = 560, and the bottom is
    // -10 x 8 = -80, which code 116 gives as a positive number. The 'x' reaches 50, which gives
    // 400.
    ObjRef h = squareCharacter(f, 'H', 0, -10, 80);
    squareCharacter(f, 'x', 0, 0, 50);
    EXPECT_EQ(fontInfoLong(f, 71), 560);
    EXPECT_EQ(fontInfoLong(f, 84), 400);
    EXPECT_EQ(fontInfoLong(f, 107), 560);
    EXPECT_EQ(fontInfoLong(f, 108), -80);
    EXPECT_EQ(fontInfoLong(f, 116), 80);
    editingtesting::addMember(outlineOf(h), editingtesting::polygonContour({{0, 0}, {0, 90}, {10, 0}}));
    // The contour was added to the outline directly, so the character is told by the outline's tag
    // name that it changed, and bounds worked out earlier are not used again. The new top is 90 x
    // 8 = 720.
    send(sel::Object::Changed, h, getTagName(tag::Outline));
    EXPECT_EQ(fontInfoLong(f, 71), 720);
    EXPECT_EQ(fontInfoLong(f, 115), 720);
    EXPECT_EQ(fontInfoLong(f, 37), 32);
    // 0x48 is above the starting 32 and raises the figure of code 48; 0x10 is below it and lowers
    // the figure of code 37.
    send(sel::Object::SetLong, h, tag::Unicode, 0, 0x48);
    send(sel::Object::SetLong, characterOf(f, 'x'), tag::Unicode, 0, 0x10);  // both start at 32
    EXPECT_EQ(fontInfoLong(f, 37), 0x10);
    EXPECT_EQ(fontInfoLong(f, 48), 0x48);
}

// A writer of many values gathers the statistics once: it stores and answers exactly what one
// setFontInfo call after another does, defaults from the characters included (a value equal to its
// default is not stored, whichever code asks for the statistics first).
TEST_F(FontInfo, WriterStoresWhatSingleSetsStore) {
    Retained other(newOutlineFont());
    // Both fonts get the same characters, so a default computed from f below is the default of the
    // other font too.
    for (ObjRef font : {f, other.get()}) {
        send(sel::Object::SetLong, squareCharacter(font, 'H', 0, -10, 80), tag::Unicode, 0, 0x48);
        send(sel::Object::SetLong, squareCharacter(font, 'x', 0, 0, 50), tag::Unicode, 0, 0x10);
        send(sel::Object::SetFixed, characterOf(font, ' '), tag::Width, 0, U(25));
    }
    const int32_t statisticsCodes[] = {37, 48, 66, 71, 75, 84, 107, 108, 115, 116};
    std::vector<std::pair<int32_t, int32_t>> values;
    for (int32_t code : statisticsCodes) {
        int32_t value = 0;
        computeFontInfoDefault(f, code, &value);
        values.push_back({code, value});  // the default: not stored
        values.push_back({code, value + 7});
        values.push_back({code, value});  // back to the default: removed
    }
    values.push_back({26, 3});
    values.push_back({55, 1034});
    // The default here is 80, from the bottom of the 'H', so 1 is stored and stays, although the
    // round above took the entry for this code out.
    values.push_back({116, 1});
    std::vector<bool> single, written;
    for (auto [code, value] : values) single.push_back(setFontInfoValue(f, code, value));
    {
        // The writer lives only in this scope, so it is gone before the two dictionaries are
        // compared.
        FontInfoWriter writer(other.get());
        for (auto [code, value] : values) written.push_back(writer.setValue(code, value));
    }
    EXPECT_EQ(single, written);
    const ObjRef info = taggedObjectOf(f, tag::FontInfo, cls::TagDict);
    const ObjRef otherInfo = taggedObjectOf(other.get(), tag::FontInfo, cls::TagDict);
    for (auto [code, value] : values) {
        EXPECT_EQ(send(sel::Object::HasValue, info, code), send(sel::Object::HasValue, otherInfo, code)) << code;
        EXPECT_EQ(fontInfoLong(f, code), fontInfoLong(other.get(), code)) << code;
    }
    EXPECT_FALSE(send(sel::Object::HasValue, otherInfo, 37));
    EXPECT_EQ(fontInfoLong(other.get(), 37), 0x10);  // the defaults come from the characters
    EXPECT_EQ(fontInfoLong(other.get(), 48), 0x48);
    EXPECT_TRUE(send(sel::Object::HasValue, otherInfo, 116));
}

TEST_F(FontInfo, AscentAndDescentRange) {
    struct Case {
        double ascent, descent;
        bool accepted;
        double ascentAfter, descentAfter;
    };
    // The sum must also stay below 1000: 500 + 499.99 passes and 500 + 500 does not. In the third
    // case the descent of 30 is taken while the ascent stays at 100.
    const Case cases[] = {
        {10.0, 2.5, false, 100, 25},   // the sum must be above 12.5
        {999.9, 0.0, true, 999.9, 0},
        {-1, 30.0, true, 100, 30},     // a negative value keeps the present one
        {1000.0, -900, false, 100, 25},
        {500, 499.99, true, 500, 499.99},
        {500, 500, false, 100, 25},
    };
    for (const Case& c : cases) {
        // Accepted values stay in the font, so each case starts again from 100 and 25, with an
        // empty list so that the count covers its own call alone.
        send(sel::Object::SetLong, f, tag::Ascent, 0, 100);
        send(sel::Object::SetLong, f, tag::Descent, 0, 25);
        clearPostedValues();
        setFontAscentDescent(f, U(c.ascent), U(c.descent), false);
        EXPECT_EQ(send(sel::Object::GetFixed, f, tag::Ascent), U(c.ascentAfter)) << c.ascent << " " << c.descent;
        EXPECT_EQ(send(sel::Object::GetFixed, f, tag::Descent), U(c.descentAfter)) << c.ascent << " " << c.descent;
        EXPECT_EQ(postedValues().size(), c.accepted ? 1u : 0u);
        if (!c.accepted) {
            // With true as the last argument a refused pair raises 13010; with false, as above, it
            // is only ignored.
            EXPECT_TRUE(editingtesting::failsWith(13010, [&] { setFontAscentDescent(f, U(c.ascent), U(c.descent), true); }));
        }
    }
    // The last case is a refused one, so this covers both its quiet call and its raising one.
    EXPECT_EQ(postedValues().size(), 0u);
}

// The bitmap fonts of the document follow the outline font's ascent.
TEST_F(FontInfo, BitmapFontMetricsFollow) {
    Retained document(sendClass(sel::Object::New, cls::TagDict));
    // The links are built by hand: the font refers to the document without a count, while the
    // document refers back to the font under 128 and holds the list of bitmap fonts under 5.
    send(sel::Object::SetObject, f, tag::Document, kTagUncounted, document.get());
    send(sel::Object::SetObject, document.get(), 128, 0, f);
    ObjRef list = newList(cls::MListExt);
    send(sel::Object::SetObject, document.get(), 5, kTagHold, list);
    // Lengths reach the bitmap font multiplied by 24 / 125, with the 24 given here, and rounded:
    // the descent of 35 gives 6.72 and is stored as 7.
    ObjRef strike = sendClass(sel::GenericFont::NewNamed, cls::BitmapFont, "", 19, 5, 24, 256);
    send(sel::Atom::Append, list, strike);
    send(sel::Object::SetFixed, f, tag::LineGap, 0, U(10));
    setFontAscentDescent(f, U(90), U(35), false);
    EXPECT_EQ(send(sel::Object::GetLong, strike, tag::Ascent), 17);  // 90 x 24 / 125 = 17.28
    EXPECT_EQ(send(sel::Object::GetLong, strike, tag::Descent), 7);
    EXPECT_EQ(send(sel::Object::GetLong, strike, tag::LineGap), 2);  // 10 x 24 / 125 = 1.92
    EXPECT_EQ(send(sel::Object::GetLong, strike, tag::MaxAscent), 17);
    EXPECT_EQ(send(sel::Object::GetLong, strike, tag::MaxDescent), 7);
    // The document is released when this test ends while the font lives on in the fixture, so its
    // entry for the font is taken out first.
    send(sel::Object::RemoveValue, document.get(), 128);
}

}  // namespace
