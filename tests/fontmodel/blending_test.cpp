// Font blending: the settings record, outlines, references, widths and kerning by the factor,
// characters matched by glyph name, what cannot be blended logged and raised after the run, and
// the dialog run by script.
#include <gtest/gtest.h>

#include "fontmodel/blending/blending.h"
#include "fontmodel/model/fontwindows.h"
#include "fontmodel/encodings/encodings.h"
#include "fontmodel/fonts/font.h"
#include "fontmodel/document/zibdoc.h"
#include "runtime/core/dialogs.h"
#include "runtime/containers/dict.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tagnames.h"
#include "framework/dialogs/dialogtoolkit.h"
#include "framework/log/logfile.h"
#include "framework/preferences/preferences.h"
#include "geometry/math/transform.h"
#include "geometry/paths/pathbase.h"
#include "runtime/containers/array.h"
#include "runtime/containers/list.h"
#include "runtime/containers/mstring.h"
#include "runtime/containers/names.h"
#include "runtime/core/fixed.h"
#include "runtime/io/filter.h"
#include "tests/fontmodel/fonttesting.h"
#include "tests/support/fixedtesting.h"
#include "tests/support/runtimetesting.h"
#include "tests/support/scriptedchooser.h"

namespace {

using namespace fonttesting;

// Builds small fonts of one-contour square characters, blends two of them into a third, and
// compares outlines, widths, kerning, log text and the recorded group with values worked out by
// hand. The record tests need no fonts and check the bytes of the settings; the others share a
// fixture that supplies two sources, a destination and a log stream. Most blends go straight
// through the blending call with a context whose status is read afterwards. The dialog tests
// instead queue scripted steps first and then run the dialog, which plays them in order. They also
// forget the remembered font choices before and after, because those outlive a single run.
ObjRef glyphName(const char* text) { return internName(text, cls::MName); }

// A 256-entry encoding with the names given at their codes, ".notdef" elsewhere.
ObjRef encodingWith(std::initializer_list<std::pair<int32_t, const char*>> names) {
    ObjRef vector = sendClass(sel::Object::NewWithCount, cls::PSArray, 256);
    // Every slot gets a name first, so a code not listed still has a valid glyph name. Matching by
    // name therefore meets ".notdef" at many codes, which the test of unblendable characters
    // relies on.
    for (int32_t code = 0; code < 256; ++code) putObjectRef(vector, code, getTagName(tag::Notdef));
    for (const auto& [code, text] : names) putObjectRef(vector, code, glyphName(text));
    return vector;
}

// Compatibility and normalising are both off, so the expected values are plain interpolation of
// the source coordinates and outlines that differ in structure are reported. The rest of the
// context starts zeroed, which makes a status of 0 after the run mean that no problem was met.
BlendContext contextAt(double percent, bool byName = false) {
    BlendContext c{};
    c.settings = BlendSettings{U(percent), false, false, byName, kBlendAllCharacters};
    return c;
}

// Fixture with fresh fonts and a fresh log for each test. The log stream and the line-end mode are
// global settings, so both are changed on entry and put back on exit.
struct Blending : ::testing::Test {
    Blending() : a(newOutlineFont()), b(newOutlineFont()), c(newOutlineFont()), log(newHeapStream()) {
        setLogStream(log.get());
        savedLineEnd = getLineEndMode();
        // The expected log text is compared byte for byte with "\r\n" endings, so the mode is
        // fixed here and does not depend on what ran before.
        setLineEndMode(kLineEndCRLF);
    }
    ~Blending() override {
        // The global log stream has to let go before the members are destroyed, which happens
        // after this body; otherwise it would still name the stream of a finished test.
        setLogStream(kNullObject);
        setLineEndMode(savedLineEnd);
    }
    int32_t savedLineEnd = 0;

    // Draws a square from x to x + size on the baseline and sets its advance width separately, so
    // that outline and width can be checked independently. For example, x 20 and size 30 span 20
    // to 50, whatever the width is.
    ObjRef square(ObjRef font, int32_t code, double x, double size, double width) {
        ObjRef ch = squareCharacter(font, code, x, 0, size);
        putFixed(ch, tag::Width, 0, U(width));
        return ch;
    }
    // Passing false looks the character up without making it, so a check cannot create what it is
    // checking for. A missing character gives -1, which no test here expects as a real width.
    double width(ObjRef font, int32_t code) {
        ObjRef ch = characterOf(font, code, false);
        return ch == kNullObject ? -1 : units(tagFixed(ch, tag::Width));
    }
    // Returns the font's kerning table, making an empty one on first use. Tests can thus set pairs
    // in a new font, and also query a destination that received no pairs. The table is fetched
    // again after it is stored, so the result is the object the font holds.
    ObjRef kerning(ObjRef font) {
        ObjRef k = taggedObjectOf(font, tag::KerningTable, cls::Kerning);
        if (k == kNullObject) {
            putNewObject(font, tag::KerningTable, 0, sendClass(sel::Object::New, cls::Kerning));
            k = taggedObjectOf(font, tag::KerningTable, cls::Kerning);
        }
        return k;
    }

    Retained a, b, c, log;
};

TEST(BlendSettingsRecord, DefaultsAreTenLittleEndianBytes) {
    uint8_t record[kBlendSettingsSize];
    // The fill value differs from every expected byte, so a byte the defaults leave unwritten, the
    // padding included, makes the comparison fail.
    std::memset(record, 0xEE, sizeof record);
    initBlendFontsDefaults(record);
    // The percentage is 16.16 fixed point stored low byte first: 50.0 is 0x00320000, hence 00 00
    // 32 00. The last two bytes are a 16-bit value, also low byte first.
    const uint8_t expected[kBlendSettingsSize] = {0x00, 0x00, 0x32, 0x00,  // 50.0
                                                  1, 1, 1,                 // compatible, normalise, by name
                                                  0,                       // padding
                                                  17, 0};                  // all characters
    EXPECT_EQ(0, std::memcmp(record, expected, sizeof record));
    // The preference block starts with these defaults in record 48.
    resetPreferences();
    EXPECT_EQ(0, std::memcmp(preferenceRecordOf(48), expected, sizeof expected));
}

// Settings written are read back as they were, the percentage as one little-endian 16.16 word
// (its sign and fraction included).
TEST(BlendSettingsRecord, ReadsBackWhatWasWritten) {
    // The three percentages cover a negative whole number, a positive fraction and a negative
    // fraction. -100 is 0xFF9C0000 and gives 00 00 9C FF; 200.5 is 0x00C88000 and gives 00 80 C8
    // 00; -0.5 is 0xFFFF8000 and gives 00 80 FF FF. The flags vary too, so two swapped flag bytes
    // would show up.
    const struct {
        BlendSettings settings;
        uint8_t percentageBytes[4];
    } cases[] = {
        {{fixedFromInt(-100), false, true, false, kBlendSelectedCharacters}, {0x00, 0x00, 0x9C, 0xFF}},
        {{doubleToFixed(200.5), true, false, true, kBlendAllCharacters}, {0x00, 0x80, 0xC8, 0x00}},
        {{doubleToFixed(-0.5), false, false, false, kBlendAllCharacters}, {0x00, 0x80, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        uint8_t record[kBlendSettingsSize];
        std::memset(record, 0xEE, sizeof record);
        writeBlendSettings(record, c.settings);
        EXPECT_EQ(0, std::memcmp(record, c.percentageBytes, 4)) << c.settings.percentage;
        // The padding byte must be written as zero and not left at the fill value, so that equal
        // settings give equal records.
        EXPECT_EQ(record[7], 0);
        const BlendSettings back = readBlendSettings(record);
        EXPECT_EQ(back.percentage, c.settings.percentage);
        EXPECT_EQ(back.makeCompatible, c.settings.makeCompatible);
        EXPECT_EQ(back.normalise, c.settings.normalise);
        EXPECT_EQ(back.byGlyphName, c.settings.byGlyphName);
        EXPECT_EQ(back.characters, c.settings.characters);
    }
}

TEST(BlendFactor, InterpolatesAndExtrapolatesWithSaturation) {
    // The result is a + (b - a) * factor, so 400 and 600 at -100 % give 400 - 200 = 200. In the
    // last two cases the exact results are -90000 and 90000, outside the 16.16 range, and must
    // stop at its ends instead of wrapping round.
    const struct {
        double a, b, percent, result;
    } cases[] = {{400, 600, 50, 500}, {400, 600, -100, 200}, {400, 600, 200, 800}, {400, 600, 0, 400},
                 {-80, 0, 50, -40},   {30000, -30000, 200, -32768}, {-30000, 30000, 200, 32767.99998}};
    for (const auto& c : cases)
        EXPECT_NEAR(units(blendFixed(U(c.a), U(c.b), U(c.percent) / 100)), c.result, 1e-4) << c.a << " " << c.percent;
}

TEST_F(Blending, OutlinesWidthsAndKerning) {
    square(a.get(), 'A', 0, 10, 400);
    square(b.get(), 'A', 20, 30, 600);
    send(sel::Kerning::SetKernValue, kerning(a.get()), 'A', 'V', U(-80));
    send(sel::Kerning::SetKernValue, kerning(a.get()), 'A', 'W', U(-20));
    send(sel::Kerning::SetKernValue, kerning(b.get()), 'A', 'W', U(20));
    // The second font's own pair must not reach the destination at any percentage: the pairs come
    // from the first source, and one missing in the second counts as 0 there.
    send(sel::Kerning::SetKernValue, kerning(b.get()), 'T', 'o', U(-50));  // only in the second
    const struct {
        double percent;
        double width, x0, x1;
        // The pair A V is -80 in the first font and absent in the second, so it blends to -40, 0
        // and -160. A W goes from -20 to 20 and cancels to 0 at 50 %. At -100 % the left edge
        // moves from 0 to -20 and the right edge from 10 to -30: the square turns over, so the box
        // runs from -30 to -20.
        double av, aw;  // 0: no pair
    } cases[] = {{50, 500, 10, 30, -40, 0}, {100, 600, 20, 50, 0, 20}, {-100, 200, -30, -20, -160, -60}};
    for (const auto& t : cases) {
        // A new destination for each percentage keeps pairs and outlines of the previous case from
        // satisfying the checks.
        Retained dest(newOutlineFont());
        BlendContext context = contextAt(t.percent);
        blendFonts(a.get(), b.get(), dest.get(), kNullObject, context);
        EXPECT_EQ(context.status, 0);
        EXPECT_DOUBLE_EQ(width(dest.get(), 'A'), t.width) << t.percent;
        FixedRect box{};
        characterBounds(characterOf(dest.get(), 'A'), &box);
        EXPECT_DOUBLE_EQ(units(box.xmin), t.x0) << t.percent;
        EXPECT_DOUBLE_EQ(units(box.xmax), t.x1) << t.percent;
        const ObjRef k = kerning(dest.get());
        // A pair that blends to 0 must be absent, not stored with the value 0. The value alone
        // cannot tell these apart, since an absent pair also reads as 0.
        EXPECT_EQ(send(sel::Kerning::HasPair, k, 'A', 'V'), t.av != 0) << t.percent;
        EXPECT_DOUBLE_EQ(units(send(sel::Kerning::KernValue, k, 'A', 'V')), t.av) << t.percent;
        EXPECT_DOUBLE_EQ(units(send(sel::Kerning::KernValue, k, 'A', 'W')), t.aw) << t.percent;
        EXPECT_FALSE(send(sel::Kerning::HasPair, k, 'T', 'o'));
        // The first source's outlines are not touched.
        characterBounds(characterOf(a.get(), 'A'), &box);
        EXPECT_DOUBLE_EQ(units(box.xmax), 10);
    }
}

// References blend only their translation, in single precision, saturated in the 16.16 range.
TEST_F(Blending, ReferencesBlendTheirTranslation) {
    square(a.get(), 'B', 0, 10, 100);
    square(b.get(), 'B', 0, 10, 100);
    const struct {
        // The first case is plain interpolation: 10 and 30 at 50 % give 20. The others would reach
        // -90000 and 90000 and so test the limits; the lower one is one raw unit above -32768.
        double ea, eb, percent, e;
    } cases[] = {{10, 30, 50, 20}, {30000, -30000, 200, -32768.0 + 1.0 / 65536}, {-30000, 30000, 200, 32768.0 - 1.0 / 65536}};
    for (const auto& t : cases) {
        // The sources live through all the cases, so the reference of the previous case is removed
        // first. Otherwise it would stay as member 0 and the new one would be added behind it.
        for (ObjRef font : {a.get(), b.get()}) {
            ObjRef ch = characterOf(font, 'R');
            send(sel::MList::RemoveAllObjects, editingtesting::membersOf(outlineOf(ch)));
        }
        TransformRecord ta = identityMatrix, tb = identityMatrix;
        ta.setFixed(4, U(t.ea));
        tb.setFixed(4, U(t.eb));
        // The elements were set directly, so the flags that describe the matrix are brought up to
        // date before a reference is made from it.
        updateMatrixFlags(ta, true);
        updateMatrixFlags(tb, true);
        editingtesting::addMember(outlineOf(characterOf(a.get(), 'R')),
                                  sendClass(sel::CharCompPath::NewReference, cls::CharCompPath, a.get(), &ta, int32_t{'B'}));
        editingtesting::addMember(outlineOf(characterOf(b.get(), 'R')),
                                  sendClass(sel::CharCompPath::NewReference, cls::CharCompPath, b.get(), &tb, int32_t{'B'}));
        Retained dest(newOutlineFont());
        BlendContext context = contextAt(t.percent);
        blendFonts(a.get(), b.get(), dest.get(), kNullObject, context);
        const ObjRef reference = editingtesting::memberOf(outlineOf(characterOf(dest.get(), 'R')), 0);
        ASSERT_TRUE(reference != kNullObject && isKindOf(reference, cls::CharCompPath));
        TransformRecord blended{};
        send(sel::CharCompPath::GetTransforms, reference, &blended, nullptr);
        EXPECT_NEAR(blended.valueAt(4), t.e, 1e-3) << t.percent;
        // The blended reference still points at the same character code; only its offset has
        // changed.
        EXPECT_EQ(send(sel::CharCompPath::CharacterCode, reference), 'B');
    }
}

// A character without a partner, or whose outline has other members, is logged and left empty;
// the first status is kept. With glyph names, a name missing from the second source skips the
// character of that name: the destination's ".notdef" is never made.
TEST_F(Blending, UnblendableCharactersAreLoggedAndSkipped) {
    putNewObject(a.get(), tag::Encoding, 0, encodingWith({{65, "A"}, {66, "B"}, {67, "C"}}));
    // "A" and "C" sit at 70 and 71 here but at 65 and 67 in the first font, so a match by code
    // would find no partner for either.
    putNewObject(b.get(), tag::Encoding, 0, encodingWith({{70, "A"}, {71, "C"}}));  // no "B"
    putNewObject(c.get(), tag::Encoding, 0, encodingWith({{65, "A"}, {66, "B"}, {67, "C"}}));
    putNewObject(a.get(), tag::FontName, 0, newMStringWithText(cls::MString, "Alpha", 5));
    putNewObject(b.get(), tag::FontName, 0, newMStringWithText(cls::MString, "Beta", 4));
    square(a.get(), 'A', 0, 10, 400);
    square(b.get(), 70, 0, 20, 600);
    square(a.get(), 'B', 0, 10, 400);
    ObjRef c1 = square(a.get(), 'C', 0, 10, 400);
    // A second contour gives this "C" two paths against one in the second font, so the pair fails
    // for its structure although both names exist.
    editingtesting::addMember(outlineOf(c1), editingtesting::polygonContour({{20, 0}, {20, 5}, {25, 5}}));
    square(b.get(), 71, 0, 10, 400);
    BlendContext context = contextAt(50, true);
    blendFonts(a.get(), b.get(), c.get(), kNullObject, context);
    // "C" fails as well, for another reason, but later in the run, and must not replace the status
    // of "B".
    EXPECT_EQ(context.status, -1);  // 'B' comes first in code order
    EXPECT_DOUBLE_EQ(width(c.get(), 'A'), 500);
    // Only the three named characters: nothing was made for ".notdef" (code 255 of the encoding).
    EXPECT_EQ(send(sel::Dict::EntryCount, fontCharacterTable(c.get())), 3);
    const ObjRef skipped = characterOf(c.get(), 'B', false);
    // The skipped character exists in the destination with an empty outline, which is why the
    // table above counts three entries and not one.
    ASSERT_NE(skipped, kNullObject);
    EXPECT_EQ(send(sel::MList::ObjectCount, editingtesting::membersOf(outlineOf(skipped))), 0);
    EXPECT_EQ(send(sel::MList::ObjectCount, editingtesting::membersOf(outlineOf(characterOf(c.get(), 'C')))), 0);
    EXPECT_EQ(contents(log.get()),
              "\r\nBlending Alpha with Beta\r\nCharacters that could not be blended:\r\n"
              "(codes in the first and the second font, and the reason)\r\n"
              "Character 66 has no partner in the second font.\r\n"
              "Characters 67 and 71: the outlines have different numbers of paths.\r\n");
}

TEST_F(Blending, TheGroupIsRecordedOnce) {
    // The group is stored in the documents, so each of the three fonts needs one before the blend
    // runs.
    Retained docA(sendClass(sel::ZibDoc::NewWithFont, cls::ZibDoc, a.get()));
    Retained docB(sendClass(sel::ZibDoc::NewWithFont, cls::ZibDoc, b.get()));
    Retained docC(sendClass(sel::ZibDoc::NewWithFont, cls::ZibDoc, c.get()));
    square(a.get(), 'A', 0, 10, 400);
    square(b.get(), 'A', 0, 10, 600);
    // The second run repeats the same three fonts and must find the group already there; otherwise
    // each list would hold two entries.
    for (int run = 0; run < 2; ++run) {
        BlendContext context = contextAt(50);
        blendFonts(a.get(), b.get(), c.get(), kNullObject, context);
    }
    EXPECT_TRUE(isBlendGroupRecorded(a.get(), b.get(), c.get()));
    for (ObjRef document : {docA.get(), docB.get(), docC.get()}) {
        const ObjRef groups = taggedObjectOf(document, doctag::BlendGroups, cls::MList);
        ASSERT_NE(groups, kNullObject);
        EXPECT_EQ(send(sel::MList::ObjectCount, groups), 1);
    }
}

// The dialog: pop-ups list the open fonts after their fixed entries; OK waits for both sources;
// a new destination forces all characters. The blend's first problem is raised after the run.
TEST_F(Blending, DialogChoosesFontsAndRaisesTheFirstProblem) {
    clearDialogScripts();
    forgetBlendChoices();
    square(a.get(), 'A', 0, 10, 400);
    square(b.get(), 'A', 0, 10, 600);
    square(a.get(), 'Z', 0, 10, 400);  // no partner: -1 after the run
    Retained list(sendClass(sel::Object::New, cls::FontListArray));
    appendFontListEntry(list.get(), Retained(newMStringWithText(cls::MString, "Alpha", 5)).get(), a.get(), 0);
    appendFontListEntry(list.get(), Retained(newMStringWithText(cls::MString, "Beta", 4)).get(), b.get(), 0);
    appendFontListEntry(list.get(), Retained(newMStringWithText(cls::MString, "Gamma", 5)).get(), c.get(), 0);
    FontWindowServices saved = fontWindowServices();
    uint8_t settings[kBlendSettingsSize] = {};
    // Items 4 and 5 are the sources, 16 the destination and 18 the choice of characters. A font
    // picked in one pop-up is left out of the others, so positions shift: entry 4 is Alpha in the
    // first source and Beta in the second, and entry 3 of the destination is Gamma, the only font
    // left.
    scriptDialog(kBlendDialog,
                 {DialogStep::lookAt([] {
                      // Set-up took the first free fonts for the sources; the destination is new.
                      EXPECT_EQ(readDialogItemValue(4), 4);
                      EXPECT_EQ(readDialogItemValue(5), 4);
                      EXPECT_EQ(dialogPopupEntries(4), (std::vector<std::string>{"None", "Font file...", "-", "Alpha", "Gamma"}));
                      EXPECT_EQ(readDialogItemValue(16), 1);
                      EXPECT_FALSE(dialogItemEnabled(18));
                  }),
                  DialogStep::change(5, 1), DialogStep::lookAt([] { EXPECT_FALSE(dialogItemEnabled(1)); }),
                  DialogStep::change(5, 4),  // Beta again
                  DialogStep::change(16, 3), // Gamma
                  DialogStep::lookAt([] { EXPECT_TRUE(dialogItemEnabled(18)); }),
                  DialogStep::changeText(9, "50"), DialogStep::change(11, 0),
                  DialogStep::press(1)});
    Failure failure{};
    // The failure is raised only once the blend is complete, so the checks below still find "A"
    // blended, the settings written and the destination remembered.
    EXPECT_FALSE(tryWithFailureFrame([&] { runBlendFontsDialog(list.get(), settings, false); }, &failure));
    EXPECT_EQ(failure.code, -1);
    fontWindowServices() = saved;
    EXPECT_DOUBLE_EQ(width(c.get(), 'A'), 500);
    const BlendSettings kept = readBlendSettings(settings);
    EXPECT_EQ(kept.percentage, U(50));
    EXPECT_FALSE(kept.makeCompatible);
    EXPECT_EQ(kept.characters, kBlendAllCharacters);
    EXPECT_EQ(previousBlendChoice(2), c.get());
    // No dialog may be left open, even though the run ended in a failure.
    EXPECT_EQ(openDialogDescriptions(), 0);
    forgetBlendChoices();
}

// A blend dialog run from another's callback works on its own font list: once it is cancelled,
// the outer dialog still blends the fonts chosen from its list.
TEST_F(Blending, ADialogRunFromAnotherKeepsItsOwnFontList) {
    clearDialogScripts();
    forgetBlendChoices();
    square(a.get(), 'A', 0, 10, 400);
    square(b.get(), 'A', 0, 10, 600);
    Retained list(sendClass(sel::Object::New, cls::FontListArray));
    appendFontListEntry(list.get(), Retained(newMStringWithText(cls::MString, "Alpha", 5)).get(), a.get(), 0);
    appendFontListEntry(list.get(), Retained(newMStringWithText(cls::MString, "Beta", 4)).get(), b.get(), 0);
    appendFontListEntry(list.get(), Retained(newMStringWithText(cls::MString, "Gamma", 5)).get(), c.get(), 0);
    Retained innerList(sendClass(sel::Object::New, cls::FontListArray));
    uint8_t settings[kBlendSettingsSize] = {};
    uint8_t innerSettings[kBlendSettingsSize] = {};
    // Scripts are used up in the order dialogs open: the outer dialog takes this one, and the
    // inner one, started by its first step, takes the next and cancels. The inner list is empty,
    // so if it replaced the outer list, entry 3 of the destination would no longer be Gamma.
    scriptDialog(kBlendDialog, {DialogStep::lookAt([&] { runBlendFontsDialog(innerList.get(), innerSettings, false); }),
                                DialogStep::change(16, 3),  // Gamma
                                DialogStep::changeText(9, "50"), DialogStep::press(1)});
    scriptDialog(kBlendDialog, {DialogStep::press(2)});
    runBlendFontsDialog(list.get(), settings, false);
    EXPECT_EQ(dialogRuns(), (std::vector<int32_t>{kBlendDialog, kBlendDialog}));
    EXPECT_DOUBLE_EQ(width(c.get(), 'A'), 500);
    // The remembered first source comes from the outer dialog; the cancelled one leaves no trace.
    EXPECT_EQ(previousBlendChoice(0), a.get());
    EXPECT_EQ(openDialogDescriptions(), 0);
    forgetBlendChoices();
}

// "Font file..." asks for a font file: a new one joins the list under its name, chosen by the
// pop-up; one already listed is refused with a beep and the pop-up goes back to "None".
TEST_F(Blending, FontFilesJoinTheListOnce) {
    clearDialogScripts();
    forgetBlendChoices();
    const std::string path = ::testing::TempDir() + "blendsource.zib";
    // An empty file is enough, because the dialog is cancelled before any blend is run.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    Retained list(sendClass(sel::Object::New, cls::FontListArray));
    appendFontListEntry(list.get(), Retained(newMStringWithText(cls::MString, "Alpha", 5)).get(), a.get(), 0);
    // Two answers with the same path, one for each time "Font file..." is chosen. The first adds
    // the font and the second meets it already listed.
    tbxScriptChooserAnswer(path.c_str());
    tbxScriptChooserAnswer(path.c_str());
    const int32_t beeps = beepCount();
    // Alpha is taken by the first source, so the new file is the only font in the second pop-up
    // and stands at entry 4, after the three fixed ones. Choosing the file again for the first
    // source sends that pop-up to entry 1, "None".
    scriptDialog(kBlendDialog, {DialogStep::change(5, 2), DialogStep::lookAt([] {
                                    EXPECT_EQ(dialogPopupEntries(5).back(), "blendsource.zib");
                                    EXPECT_EQ(readDialogItemValue(5), 4);
                                }),
                                DialogStep::change(4, 2), DialogStep::lookAt([] { EXPECT_EQ(readDialogItemValue(4), 1); }),
                                DialogStep::press(2)});
    uint8_t settings[kBlendSettingsSize] = {};
    runBlendFontsDialog(list.get(), settings, false);
    EXPECT_EQ(beepCount(), beeps + 1);
    // Alpha and the new file: the refused second choice added nothing, and cancelling did not take
    // the file off the list.
    EXPECT_EQ(arrayCount(list.get()), 2);
    EXPECT_EQ(openDialogDescriptions(), 0);
    tbxClearChooserScript();
    std::remove(path.c_str());
}

}  // namespace
