// The strikes of a document as point sizes and their generation: the size-list text, dialog 171
// with its caution before strikes go, making missing strikes and characters, the generator's
// request flags, the no-break space, the strikes' extents and dialog 172.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bitmapfonts/bitmap.h"
#include "fontfiles/bitmap/bmfontgenerator.h"
#include "fontfiles/bitmap/strikerecord.h"
#include "fontfiles/bitmap/strikesizes.h"
#include "fontfiles/generate/bitmapservices.h"
#include "fontfiles/generate/generate.h"
#include "fontmodel/model/docservices.h"
#include "fontmodel/document/zibdoc.h"
#include "fontmodel/model/services.h"
#include "geometry/editing/editinghooks.h"
#include "geometry/math/fixedrect.h"
#include "framework/dialogs/dialogtoolkit.h"
#include "runtime/containers/list.h"
#include "runtime/containers/names.h"
#include "runtime/core/dialogs.h"
#include "runtime/core/failure.h"
#include "tests/fontfiles/metricstesting.h"
#include "tests/support/scriptedprogress.h"

using namespace metricstesting;

namespace {

constexpr int32_t kMessageAlert = 210;  // alert kind 48: message 48/10 for a bad size list

// A document whose font has a space, 'A' and 'B' (squares), an unused 'C' and a tall 'T' reaching
// twice the ascent; the no-break space is named in the font's encoding but has no character.
class Strikes : public ::testing::Test {
protected:
    Strikes()
        : document(sendClass(sel::Object::New, cls::ZibDoc)),
          f(256, taggedObjectOf(document.get(), doctag::Font, cls::OutlineFont)) {
        f.width(' ', 250, "space");
        f.name(202, glyphName(4, 202).c_str());
        fonttesting::squareCharacter(f.font.get(), 'A', 0, 0, 50);
        f.width('A', 600, "A");
        fonttesting::squareCharacter(f.font.get(), 'B', 10, 0, 60);
        f.width('B', 640, "B");
        fonttesting::characterOf(f.font.get(), 'C');
        fonttesting::squareCharacter(f.font.get(), 'T', 0, 0, 200);
        f.width('T', 1600, "T");
        clearDialogScripts();
        resetStepInListIndex();
    }
    ~Strikes() override { clearDialogScripts(); }

    static std::string glyphName(int32_t slot, int32_t code) {
        char name[64] = "";
        const ObjRef n = glyphNameForCode(slot, code);
        if (n != kNullObject) send(sel::Atom::GetCString, n, name, 64);
        return name;
    }
    ObjRef strikeOfPixels(int32_t pixels) {
        return send(sel::ZibDoc::StepInList, document.get(), doctag::BitmapFonts, pixels, false, kStepExact);
    }
    ObjRef makeStrike(int32_t pixels) {
        return send(sel::ZibDoc::StepInList, document.get(), doctag::BitmapFonts, pixels, true, kStepExact);
    }
    std::vector<int32_t> strikePixels() {
        std::vector<int32_t> out;
        const ObjRef list = taggedObjectOf(document.get(), doctag::BitmapFonts, cls::MList);
        for (int32_t i = 0; i < send(sel::MList::ObjectCount, list); ++i) out.push_back(tagLong(objectAt(list, i), tag::UnitsPerEm));
        return out;
    }
    // The codes of the strike's characters that have an image with pixels, in code order.
    static std::string imaged(ObjRef strike) {
        std::string out;
        const ObjRef table = fontCharacterTable(strike);
        for (int32_t i = 0; table != kNullObject && i < send(sel::Dict::EntryCount, table); ++i) {
            const ObjRef image = taggedObjectOf(dictObjectAt(table, i), tag::Pixels, cls::Bitmap);
            if (image == kNullObject) continue;
            const int32_t code = dictKeyAt(table, i);
            out += code == ' ' ? '_' : code < 128 ? static_cast<char>(code) : '*';
        }
        return out;
    }
    static ObjRef imageOf(ObjRef strike, int32_t code) {
        return taggedObjectOf(characterForCode(strike, code), tag::Pixels, cls::Bitmap);
    }
    std::string sizesText() {
        char text[kSizeTextCapacity] = "?";
        formatBitmapSizes(document.get(), text, kSizeTextCapacity);
        return text;
    }
    void generate(std::vector<int16_t> sizes, uint32_t flags) {
        GenerationRequest request;
        request.sizes = sizes.data();
        request.count = static_cast<int16_t>(sizes.size());
        request.flags = flags;
        sendClass(sel::FontRW::WriteFontFile, cls::BMFontGenerator, f.font.get(), static_cast<void*>(&request));
    }
    int32_t noBreakCode() {
        int32_t space = 0, noBreak = 0;
        ensureNoBreakSpace(f.font.get(), space, noBreak);
        return noBreak;
    }

    OutputModes modes;
    Retained document;
    MetricsFont f;
};

TEST_F(Strikes, SizeTextsShowPointSizes) {
    EXPECT_FALSE(hasBitmapStrikes(document.get()));
    EXPECT_EQ(sizesText(), "");
    for (int32_t pixels : {16, 13, 12, 7, 6}) makeStrike(pixels);
    EXPECT_TRUE(hasBitmapStrikes(document.get()));
    // 6 and 7 pixels are both 5 points.
    EXPECT_EQ(sizesText(), "5,5,9,10,12");
    // The generate dialog's service answers for the font.
    char text[kSizeTextCapacity] = "";
    bitmapFontServices().formatBitmapSizes(f.font.get(), text, kSizeTextCapacity);
    EXPECT_EQ(std::string(text), "5,5,9,10,12");
}

TEST_F(Strikes, NewSizesAreMadeAndFilledThenMissingCharactersCompleted) {
    ObjRef old = makeStrike(16);
    ObjRef a = fonttesting::characterOf(old, 'A');
    putNewObject(a, tag::Pixels, 0, sendClass(sel::Bitmap::NewWithBounds, cls::WqBitmap, &emptyFixedRect));
    putLong(a, tag::StateFlags, 0, 0);  // drawn by hand, not marked for rasterising
    const ObjRef handDrawn = imageOf(old, 'A');
    const int16_t sizes[] = {12, 10};  // 16 and 13 pixels
    addMissingBitmapStrikes(f.font.get(), sizes, 2, false);
    EXPECT_EQ(strikePixels(), (std::vector<int32_t>{13, 16}));
    // The new strike has every used character, the space and the no-break space (the unused C
    // none); the old one only gains what it lacked.
    const ObjRef fresh = strikeOfPixels(13);
    EXPECT_EQ(imaged(fresh), "_ABT*");
    EXPECT_EQ(imageOf(old, 'A'), handDrawn);
    EXPECT_EQ(imaged(old), "_ABT*");
    EXPECT_TRUE(bitmapPixel(imageOf(old, 'B'), 2, 1));
    EXPECT_EQ(bitmapRowBytes(imageOf(fresh, 'B')), 2);
    EXPECT_EQ(dialogRuns().size(), 0u);  // nothing to remove, nothing asked
}

TEST_F(Strikes, RemovalAsksOnceAndItsCancelKeepsEveryStrike) {
    for (int32_t pixels : {16, 13, 12}) makeStrike(pixels);
    const int32_t beeps = beepCount();
    // Unscripted, the caution ends with its cancel key: nothing goes, the new size is still made.
    addMissingBitmapStrikesFromText("24", f.font.get(), true);
    EXPECT_EQ(strikePixels(), (std::vector<int32_t>{12, 13, 16, 32}));
    EXPECT_EQ(dialogRuns(), (std::vector<int32_t>{kRemoveStrikesCaution}));
    EXPECT_EQ(beepCount(), beeps + 1);
    // The default item keeps them too.
    scriptDialog(kRemoveStrikesCaution, {DialogStep::press(2)});
    addMissingBitmapStrikesFromText("24", f.font.get(), true);
    EXPECT_EQ(strikePixels().size(), 4u);
    // Item 1 removes every strike not listed, asking once.
    PostingRecorder postings;
    clearPostedValues();
    scriptDialog(kRemoveStrikesCaution, {DialogStep::press(1)});
    addMissingBitmapStrikesFromText("10", f.font.get(), true);
    EXPECT_EQ(strikePixels(), (std::vector<int32_t>{13}));
    EXPECT_EQ(dialogRuns().size(), 3u);
    int32_t fontPosts = 0;
    for (const PostedValue& p : postedValues()) fontPosts += p.key == "DictChanged" && p.value.get() == f.font.get();
    EXPECT_EQ(fontPosts, 3);
    // An empty list with removal on asks once and removes every strike.
    scriptDialog(kRemoveStrikesCaution, {DialogStep::press(1)});
    addMissingBitmapStrikesFromText("", f.font.get(), true);
    EXPECT_TRUE(strikePixels().empty());
    EXPECT_EQ(dialogRuns().size(), 4u);
}

TEST_F(Strikes, SizesNoStrikeCanHaveAreIgnored) {
    makeStrike(16);
    // Values a size list may carry but no strike has: none makes a strike, none removes one.
    addMissingBitmapStrikesFromText("0,-5,300,12", f.font.get(), false);
    EXPECT_EQ(strikePixels(), (std::vector<int32_t>{16}));
    const int16_t sizes[] = {0, -3, 256, 12};
    addMissingBitmapStrikes(f.font.get(), sizes, 4, false);
    generate({0, -3, 256}, 0);
    EXPECT_EQ(strikePixels(), (std::vector<int32_t>{16}));
    // A text that is no list changes nothing, even with removal on.
    addMissingBitmapStrikesFromText("12,x", f.font.get(), true);
    addMissingBitmapStrikesFromText("12,12", f.font.get(), true);
    EXPECT_EQ(strikePixels(), (std::vector<int32_t>{16}));
    EXPECT_TRUE(dialogRuns().empty());
}

TEST_F(Strikes, RequestFlagsChooseTheCharacters) {
    generate({12}, 0);
    const ObjRef strike = strikeOfPixels(16);
    ASSERT_NE(strike, kNullObject);
    // Every character rasterised comes out unmarked; mark B alone.
    putLong(characterForCode(strike, 'B'), tag::StateFlags, 0, 8);
    std::vector<ObjRef> before;
    for (int32_t code : {int32_t{' '}, int32_t{'A'}, int32_t{'B'}, int32_t{'T'}}) before.push_back(imageOf(strike, code));

    // Marked only: B is made again, the others keep their images.
    generate({12}, kGenerateMarked);
    EXPECT_EQ(imageOf(strike, 'A'), before[1]);
    EXPECT_NE(imageOf(strike, 'B'), before[2]);
    EXPECT_EQ(tagLong(characterForCode(strike, 'B'), tag::StateFlags) & 8, 0);

    // New only: a character added to the font is made, and the spaces always are.
    fonttesting::squareCharacter(f.font.get(), 'D', 0, 0, 40);
    const ObjRef space = imageOf(strike, ' ');
    const ObjRef a = imageOf(strike, 'A');
    generate({12}, kGenerateNewOnly);
    EXPECT_NE(imageOf(strike, 'D'), kNullObject);
    EXPECT_EQ(imageOf(strike, 'A'), a);
    EXPECT_NE(imageOf(strike, ' '), space);

    // Selected only: the characters of "CharSelection".
    static ObjRef selection;
    Retained list(newList());
    selection = list.get();
    send(sel::Atom::Append, list.get(), characterForCode(f.font.get(), 'A'));
    const ApplicationServices saved = applicationServices();
    applicationServices().lookupContextValue = [](ObjRef key) {
        char name[32] = "";
        send(sel::Atom::GetCString, key, name, 32);
        return std::strcmp(name, "CharSelection") == 0 ? selection : kNullObject;
    };
    const ObjRef b = imageOf(strike, 'B');
    generate({12}, kGenerateSelected);
    applicationServices() = saved;
    EXPECT_NE(imageOf(strike, 'A'), a);
    EXPECT_EQ(imageOf(strike, 'B'), b);
}

TEST_F(Strikes, ExtentsFollowTheTallestImages) {
    // T reaches 200 units, twice the ascent of 100: 25.6 pixels at 16.
    generate({12}, 0);
    const ObjRef strike = strikeOfPixels(16);
    EXPECT_EQ(tagLong(strike, tag::Ascent), 13);
    // Its top row y reaches y + 1.
    EXPECT_EQ(tagLong(strike, tag::MaxAscent), fixedFloorToInt(bitmapBounds(imageOf(strike, 'T')).ymax) + 1);
    EXPECT_GT(tagLong(strike, tag::MaxAscent), 20);
    // Fitting tall characters keeps T within the strike's height.
    generate({9}, kGenerateFitTall);
    const ObjRef fitted = strikeOfPixels(12);
    EXPECT_LT(fixedFloorToInt(bitmapBounds(imageOf(fitted, 'T')).ymax), tagLong(fitted, tag::Ascent));

    // recomputeStrikeExtents: the images against the ascent and descent.
    PostingRecorder postings;
    clearPostedValues();
    recomputeStrikeExtents(strike);
    EXPECT_EQ(tagLong(strike, tag::MaxAscent), fixedFloorToInt(bitmapBounds(imageOf(strike, 'T')).ymax) + 1);
    EXPECT_EQ(tagLong(strike, tag::MaxDescent), tagLong(strike, tag::Descent));
    ASSERT_EQ(postedValues().size(), 1u);
    EXPECT_EQ(postedValues()[0].value.get(), strike);
    // Without T the extents fall back to the ascent and descent, and nothing is posted; an image
    // reaching below the descent lowers the bottom.
    send(sel::LODict::RemoveKey, fontCharacterTable(strike), int32_t{'T'});
    clearPostedValues();
    recomputeStrikeExtents(strike);
    EXPECT_EQ(tagLong(strike, tag::MaxAscent), 13);
    EXPECT_TRUE(postedValues().empty());
    const FixedRect deep{0, -9 * kFixedOne, 2 * kFixedOne, 0};
    putNewObject(fonttesting::characterOf(strike, 'g'), tag::Pixels, 0, sendClass(sel::Bitmap::NewWithBounds, cls::WqBitmap, &deep));
    recomputeStrikeExtents(strike);
    EXPECT_EQ(tagLong(strike, tag::MaxDescent), 9);
    EXPECT_EQ(postedValues().size(), 1u);
}

TEST_F(Strikes, NoBreakSpaceIsAddedWithTheSpacesWidth) {
    const int32_t code = noBreakCode();
    ASSERT_GT(code, 0);
    EXPECT_EQ(tagFixed(characterForCode(f.font.get(), code), tag::Width), user(250));
    // One already there keeps its width.
    putFixed(characterForCode(f.font.get(), code), tag::Width, 0, user(300));
    noBreakCode();
    EXPECT_EQ(tagFixed(characterForCode(f.font.get(), code), tag::Width), user(300));
    // Without a space character one is made (at the default width), and the no-break space gets it.
    send(sel::LODict::RemoveKey, fontCharacterTable(f.font.get()), code);
    send(sel::LODict::RemoveKey, fontCharacterTable(f.font.get()), int32_t{' '});
    noBreakCode();
    ASSERT_NE(characterForCode(f.font.get(), ' '), kNullObject);
    EXPECT_EQ(tagFixed(characterForCode(f.font.get(), code), tag::Width),
              tagFixed(characterForCode(f.font.get(), ' '), tag::Width));
    // An encoding without a space: the width of 125 units.
    f.name(' ', ".notdef");
    send(sel::LODict::RemoveKey, fontCharacterTable(f.font.get()), code);
    noBreakCode();
    EXPECT_EQ(tagFixed(characterForCode(f.font.get(), code), tag::Width), fixedFromInt(125));
}

// A no-break space under another name (uni00A0) counts: none is made at the code the encoding
// names nbspace.
TEST_F(Strikes, NoBreakSpaceOfAnotherNameIsKept) {
    int32_t space = 0, noBreak = 0;
    ensureNoBreakSpace(f.font.get(), space, noBreak);
    ASSERT_GT(noBreak, 0);
    send(sel::LODict::RemoveKey, fontCharacterTable(f.font.get()), noBreak);
    f.width(1, 240, "uni00A0");
    ensureNoBreakSpace(f.font.get(), space, noBreak);
    EXPECT_EQ(characterForCode(f.font.get(), noBreak), kNullObject);
}

TEST_F(Strikes, GenerationShowsProgressAndACancelEndsIt) {
    ScriptedProgress progress;
    generate({12}, 0);
    EXPECT_EQ(progress.windowIds(), (std::vector<int32_t>{146}));
    EXPECT_EQ(progress.messages(), (std::vector<int32_t>{5}));
    EXPECT_EQ(progress.depth(), 0);
    const int32_t changes = documentChangeCount(document.get());
    progress.cancelAtPoll(2);
    bool cancelled = false;
    withFailureFrame([&] { generate({9}, 0); }, [&](const Failure& f) { cancelled = f.value == kCancelValue; });
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(progress.depth(), 0);
    EXPECT_EQ(documentChangeCount(document.get()), changes);
}

// Dialog 171: the sizes shown, the check of the list, OK making the strikes.
// A generation measures in the units of the font it rasterises, whichever font set the unit
// scaling last, and leaves the scaling as it found it.
TEST_F(Strikes, GenerationTakesItsFontsUnits) {
    putFixed(f.font.get(), tag::UserUnitsPerEm, 0, fixedFromInt(2048));
    setUserUnitsPerEm(fixedFromInt(1000));  // another font's window
    struct Spy {
        static Fixed (*&original())(Fixed) {
            static Fixed (*saved)(Fixed) = nullptr;
            return saved;
        }
        static Fixed& seen() {
            static Fixed em = 0;
            return em;
        }
        static Fixed convert(Fixed value) {
            seen() = userUnitsPerEm();
            return original()(value);
        }
    };
    Spy::original() = unitScaling().fromUserUnits;
    Spy::seen() = 0;
    unitScaling().fromUserUnits = &Spy::convert;
    generate({12}, 0);
    unitScaling().fromUserUnits = Spy::original();
    EXPECT_EQ(Spy::seen(), fixedFromInt(2048));
    EXPECT_EQ(userUnitsPerEm(), fixedFromInt(1000));
    EXPECT_EQ(imaged(strikeOfPixels(16)), "_ABT*");
}

TEST_F(Strikes, SizesDialog) {
    std::string shown;
    scriptDialog(kBitmapSizesDialog, {DialogStep::lookAt([&] {
                                          char text[kSizeTextCapacity] = "";
                                          readDialogItemText(5, text, kSizeTextCapacity);
                                          shown = text;
                                      }),
                                      DialogStep::changeText(5, "12,0"), DialogStep::press(1),
                                      DialogStep::changeText(5, "12,10"), DialogStep::press(1)});
    runBitmapSizesDialog(document.get());
    EXPECT_EQ(shown, "9,10,12,14,18,24");  // no strikes yet: the default list
    EXPECT_EQ(dialogRuns(), (std::vector<int32_t>{kBitmapSizesDialog, kMessageAlert}));
    EXPECT_EQ(strikePixels(), (std::vector<int32_t>{13, 16}));
    EXPECT_EQ(openDialogDescriptions(), 0);

    // With strikes the list shows them; an emptied list asks and removes them all.
    scriptDialog(kBitmapSizesDialog, {DialogStep::lookAt([&] {
                                          char text[kSizeTextCapacity] = "";
                                          readDialogItemText(5, text, kSizeTextCapacity);
                                          shown = text;
                                      }),
                                      DialogStep::changeText(5, ""), DialogStep::press(1)});
    scriptDialog(kRemoveStrikesCaution, {DialogStep::press(1)});
    runBitmapSizesDialog(document.get());
    EXPECT_EQ(shown, "10,12");
    EXPECT_TRUE(strikePixels().empty());
    // Cancel changes nothing.
    scriptDialog(kBitmapSizesDialog, {DialogStep::changeText(5, "24"), DialogStep::press(2)});
    runBitmapSizesDialog(document.get());
    EXPECT_TRUE(strikePixels().empty());
}

// Dialog 172: the choices kept in the settings, the flags they give, an empty list making nothing.
TEST_F(Strikes, GenerateDialog) {
    uint8_t settings[kBitmapFontSettingsSize];
    setDefaultBitmapFontSettings(settings);
    scriptDialog(kGenerateBitmapFontDialog, {DialogStep::press(1)});
    runGenerateBitmapFontDialog(document.get(), settings, true);
    EXPECT_TRUE(strikePixels().empty());  // the empty list passes the check but asks for nothing

    scriptDialog(kGenerateBitmapFontDialog,
                 {DialogStep::changeText(5, "12,300"), DialogStep::press(1),  // refused: 48/10
                  DialogStep::changeText(5, "12"), DialogStep::change(6, 4), DialogStep::change(7, 2), DialogStep::press(1)});
    runGenerateBitmapFontDialog(document.get(), settings, true);
    EXPECT_EQ(strikePixels(), (std::vector<int32_t>{16}));
    int16_t stored[2];
    std::memcpy(stored, settings, sizeof stored);
    EXPECT_EQ(stored[0], 4);
    EXPECT_EQ(stored[1], 2);
    // Fitting on: T stays within the strike.
    const ObjRef strike = strikeOfPixels(16);
    EXPECT_LT(fixedFloorToInt(bitmapBounds(imageOf(strike, 'T')).ymax), tagLong(strike, tag::Ascent));

    // Kept choices show as stored (new only: A is not made again); without keep they go back to 1.
    const ObjRef a = imageOf(strike, 'A');
    int32_t shownChoice = 0;
    scriptDialog(kGenerateBitmapFontDialog, {DialogStep::lookAt([&] { shownChoice = readDialogItemValue(6); }),
                                             DialogStep::press(1)});
    runGenerateBitmapFontDialog(document.get(), settings, true);
    EXPECT_EQ(shownChoice, 4);
    EXPECT_EQ(imageOf(strike, 'A'), a);
    scriptDialog(kGenerateBitmapFontDialog, {DialogStep::lookAt([&] { shownChoice = readDialogItemValue(6); }),
                                             DialogStep::press(1)});
    runGenerateBitmapFontDialog(document.get(), settings, false);
    EXPECT_EQ(shownChoice, 1);
    EXPECT_NE(imageOf(strike, 'A'), a);
    EXPECT_EQ(openDialogDescriptions(), 0);

    // The preferences start with both choices 1.
    const uint8_t* record = preferenceRecord(kPrefBitmapFontSettings);
    ASSERT_NE(record, nullptr);
    std::memcpy(stored, record, sizeof stored);
    EXPECT_EQ(stored[0], 1);
    EXPECT_EQ(stored[1], 1);
}

}  // namespace
