// Automatic kerning: the settings record, the character-set walks, the pair engine with its
// limits and sources, and the command run through its dialog by script.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fontmodel/model/fontwindows.h"
#include "fontmodel/spacing/autokern.h"
#include "fontmodel/kerning/kerning.h"
#include "fontmodel/kerning/metricsimport.h"
#include "fontmodel/model/tagged.h"
#include "framework/dialogs/dialogtoolkit.h"
#include "framework/preferences/preferences.h"
#include "runtime/containers/array.h"
#include "runtime/containers/list.h"
#include "runtime/core/failure.h"
#include "runtime/core/fixed.h"
#include "fontmodel/spacing/autospace.h"
#include "runtime/core/memory.h"
#include "tests/fontmodel/fonttesting.h"
#include "tests/support/fixedtesting.h"
#include "tests/support/scriptedprogress.h"

namespace {

using namespace fonttesting;

// A font at 125 units per em (user units 1000: 8 user units to one internal unit) whose
// characters are squares: code -> (left edge, side, width), all from y = 0.
struct AutoKernFont : ::testing::Test {
    Retained font{newOutlineFont()};
    AutoKernFont() {
        putLong(font.get(), tag::CodeCount, 0, 256);
        setDefaultAutoKernSettings(settings);
    }
    ObjRef square(int32_t code, double x, double size, double width) {
        ObjRef ch = squareCharacter(font.get(), code, x, 0, size);
        putFixed(ch, tag::Width, 0, U(width));
        return ch;
    }
    ObjRef kerning() { return taggedObjectOf(font.get(), tag::KerningTable, cls::Kerning); }
    double kern(int32_t l, int32_t r) {
        const ObjRef k = kerning();
        return k == kNullObject ? 0 : units(send(sel::Kerning::KernValue, k, l, r));
    }
    bool hasPair(int32_t l, int32_t r) {
        const ObjRef k = kerning();
        return k != kNullObject && send(sel::Kerning::HasPair, k, l, r);
    }
    // A fresh, empty kerning.
    void clearKerning() { putNewObject(font.get(), tag::KerningTable, 0, sendClass(sel::Object::New, cls::Kerning)); }
    int32_t pairs() {
        const ObjRef k = kerning();
        return k == kNullObject ? 0 : send(sel::Dict::EntryCount, k);
    }
    // Own settings over two set texts, no limit, the rest as given.
    void ownSets(const char* left, const char* right) {
        setSettingsShort(settings, akset::Mode, akset::OwnMode);
        setSettingsShort(settings, akset::LeftSet, 25 + 2);
        setSettingsShort(settings, akset::RightSet, 31 + 2);
        setSettingsText(settings, akset::LeftText, left);
        setSettingsText(settings, akset::RightText, right);
        setSettingsShort(settings, akset::PairLimit, akset::LimitOff);
    }
    // The engine over the settings as the command runs it, without the dialog.
    void run() {
        AutoKernRun kern;
        AutoKernState& state = kern.state;
        initAutoKernState(state, font.get());
        uint8_t copy[kAutoKernSettingsSize];
        autoKernWorkingCopy(settings, copy);
        applyAutoKernSettings(copy, state);
        runAutoKern(copy, state, settingsSetKind(copy, akset::LeftSet, 25, 1),
                    settingsSetKind(copy, akset::RightSet, 31, 1));
    }
    uint8_t settings[kAutoKernSettingsSize];
};

// Every code the iterator walks.
std::vector<int32_t> walk(CharSetIterator& it, const char* text) {
    std::vector<int32_t> codes;
    initCharSetIterator(it, text, true);
    for (int32_t guard = 0; guard < 1000 && it.next(); ++guard) codes.push_back(it.code);
    finishCharSetIterator(it);
    return codes;
}

std::vector<int32_t> codesOf(const std::string& s) {
    std::vector<int32_t> codes;
    for (unsigned char c : s) codes.push_back(c);
    return codes;
}

TEST(AutoKernSettings, DefaultRecordsAndClamping) {
    resetPreferences();
    const uint8_t* k = preferenceRecordOf(kPrefAutoKern);
    const uint8_t* s = preferenceRecordOf(37);
    ASSERT_NE(k, nullptr);
    const struct {
        int32_t offset, width, value;
    } fields[] = {{0, 4, 20 << 16}, {4, 4, 20 << 16}, {8, 2, 5},   {10, 2, 1},  {12, 2, 26}, {14, 2, 32},
                  {16, 2, 2},       {18, 2, 3},       {20, 2, 50}, {22, 1, 1},  {535, 1, 0}, {536, 4, 500},
                  {540, 2, 9},      {542, 2, 22},     {544, 2, 5}, {546, 2, 1}, {548, 1, 0}, {549, 1, 1}};
    for (const auto& f : fields) {
        int32_t v = 0;
        for (int32_t i = f.width - 1; i >= 0; --i) v = (v << 8) | k[f.offset + i];
        EXPECT_EQ(v, f.value) << "offset " << f.offset;
    }
    EXPECT_STREQ(reinterpret_cast<const char*>(k + akset::LeftText), "A-Za-z");
    EXPECT_STREQ(reinterpret_cast<const char*>(k + akset::RightText), "A-Za-z");
    // Spacing shares the first 536 bytes' layout: kinds 10 and 16, then side bearings and overlap.
    EXPECT_EQ(settingsShort(s, akset::LeftSet), 10);
    EXPECT_EQ(settingsShort(s, akset::RightSet), 16);
    EXPECT_EQ(s[22], 1);
    EXPECT_EQ(s[536], 0);
    EXPECT_EQ(s[537], 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(s + akset::LeftText), "A-Za-z");

    // A record from an older or damaged preferences file.
    uint8_t r[kAutoKernSettingsSize];
    std::memset(r, 'x', sizeof r);
    setSettingsShort(r, akset::Mode, 7);
    setSettingsShort(r, akset::LeftSet, 25 + 9);
    setSettingsShort(r, akset::RightSet, 31 + 3);
    EXPECT_EQ(settingsMode(r), akset::DefaultMode);
    EXPECT_EQ(settingsSetKind(r, akset::LeftSet, 25, 1), 1);
    EXPECT_EQ(settingsSetKind(r, akset::RightSet, 31, 1), 3);
    char text[kSetTextSize];
    settingsText(r, akset::LeftText, text);
    EXPECT_EQ(std::strlen(text), 255u);
}

TEST(AutoKernSettings, PredefinedPairsResource) {
    const ObjRef pairs = predefinedKernPairs();
    ASSERT_NE(pairs, kNullObject);
    EXPECT_EQ(arrayCount(pairs), 2 * 72);
    uint16_t first[2] = {};
    getArrayElement(pairs, 0, &first[0]);
    getArrayElement(pairs, 1, &first[1]);
    EXPECT_EQ(first[0], 'A');
    EXPECT_EQ(first[1], 'T');
    // A count the bytes cannot hold: two pairs announced, one given.
    const uint8_t damaged[] = {0x00, 0x02, 0x00, 'A', 0x00, 'V'};
    Failure failure{};
    EXPECT_FALSE(tryWithFailureFrame([&] { readPredefinedKernPairs(damaged, sizeof damaged); }, &failure));
    EXPECT_EQ(failure.code, -199);
    const uint8_t one[] = {0x00, 0x01, 0x00, 'L', 0x00, 'T'};
    Retained read(readPredefinedKernPairs(one, sizeof one));
    EXPECT_EQ(arrayCount(read.get()), 2);
    release(read.get());  // readPredefinedKernPairs retained it for its caller
}

TEST_F(AutoKernFont, SetTextsAndClassesWalkTheirCodes) {
    for (int32_t code = 0x21; code < 0x7F; ++code) square(code, 0, 5, 8);
    for (int32_t code = 210; code <= 213; ++code) square(code, 0, 5, 8);
    AutoKernState state;
    CharSetIterator it;
    it.font = font.get();
    it.state = &state;
    const struct {
        const char* text;
        std::string codes;
    } texts[] = {
        {"A-C,x", "ABCx"}, {"'-','", "-,"},  // a quote makes '-' and ',' characters
        {"x-x", "x"},  // the equal range gives its end once
        {"C-A", "CA"},  // an end below the code gives the end alone
        {"-#", "!\"#"},  // a leading '-' starts at 0x21
        {"a b", "ab"},     {"''", "'"},
        {"", ""},          {"z-", "z{|}~\xD2\xD3\xD4\xD5"},  // up to the code count, skipping codes without a character
    };
    for (const auto& t : texts) {
        it.kind = 2;
        EXPECT_EQ(walk(it, t.text), codesOf(t.codes)) << t.text;
    }
    // The built-in classes: each entry exactly its codes, the single ones once, and the walk ends
    // after '/'.
    it.kind = 1;
    const std::vector<int32_t> classes = walk(it, "");
    std::vector<int32_t> expected;
    for (const CodeRange& r : charClassRanges)
        for (int32_t c = r.first; c <= r.last; ++c) expected.push_back(c);
    EXPECT_EQ(classes, expected);
    EXPECT_EQ(classes.size(), 79u);
    // Every character of the font, in code order.
    it.kind = 0;
    EXPECT_EQ(walk(it, "").size(), static_cast<size_t>(0x7F - 0x21 + 4));
}

TEST_F(AutoKernFont, SelectedCharactersAndCopiesKeepTheirOwnCounts) {
    square('A', 0, 10, 12);
    square('V', 1, 10, 12);
    Retained list(newList());
    send(sel::Atom::Append, list.get(), characterOf(font.get(), 'A'));
    send(sel::Atom::Append, list.get(), characterOf(font.get(), 'V'));
    FontWindowServices saved = fontWindowServices();
    static ObjRef gList;
    gList = list.get();
    fontWindowServices().refreshFontWindowOf = [](ObjRef) { return gList; };
    const int32_t before = getReferenceCount(list.get());
    setSettingsShort(settings, akset::Mode, akset::OwnMode);
    setSettingsShort(settings, akset::LeftSet, 25 + 3);
    setSettingsShort(settings, akset::RightSet, 31 + 3);
    setSettingsShort(settings, akset::PairLimit, akset::LimitOn);
    setSettingsShort(settings, akset::LimitedRun, 5);  // predefined first: copies are walked per pair
    run();
    EXPECT_EQ(getReferenceCount(list.get()), before);
    EXPECT_TRUE(hasPair('A', 'V'));
    EXPECT_TRUE(hasPair('V', 'A'));
    // Without a font window the set is empty.
    fontWindowServices().refreshFontWindowOf = [](ObjRef) { return kNullObject; };
    clearKerning();
    run();
    EXPECT_EQ(pairs(), 0);
    fontWindowServices() = saved;
}

// Two squares side by side: the left one's ink ends 2 units before its width, the right one's
// starts 1 unit in, so the gap is 3 units; the target is em x percent / 500.
TEST_F(AutoKernFont, AmountsBringTheGapToTheTarget) {
    square('A', 0, 10, 12);
    square('V', 1, 10, 12);
    square('a', 0, 10, 12);
    square('B', 1, 10, 12);
    square('1', 0, 10, 12);
    square('2', 1, 10, 12);
    const struct {
        int16_t percent;
        int16_t signs;
        double av;
    } cases[] = {
        {50, 3, 12.5 - 3},  // a tenth of the em
        {0, 3, -3},  // touching
        {200, 3, 50 - 3},  // two fifths of the em
        {0, 1, 0},  // positive only: a negative amount is not stored
        {200, 2, 0},  // negative only
        {22, 3, 0},  // 5.5 - 3 is within the threshold of 20 user units (2.5)
    };
    for (const auto& c : cases) {
        clearKerning();
        ownSets("Aa12", "VB2");
        setSettingsShort(settings, akset::TargetPercent, c.percent);
        setSettingsShort(settings, akset::Signs, c.signs);
        run();
        EXPECT_NEAR(kern('A', 'V'), c.av, 1e-3) << c.percent << " " << c.signs;
        EXPECT_EQ(hasPair('A', 'V'), c.av != 0) << c.percent;
        EXPECT_FALSE(hasPair('a', 'B'));  // lowercase then uppercase skipped
        EXPECT_FALSE(hasPair('1', '2'));  // two digits skipped
        EXPECT_EQ(hasPair('A', 'B'), c.av != 0);
    }
    // An amount within the threshold removes a pair that existed.
    send(sel::Kerning::SetKernValue, kerning(), 'A', 'V', U(-7));
    setSettingsShort(settings, akset::TargetPercent, 22);
    setSettingsShort(settings, akset::Signs, 3);
    run();
    EXPECT_FALSE(hasPair('A', 'V'));
}

TEST_F(AutoKernFont, PairLimitKeepExistingAndStrongest) {
    // Gaps of 3, 4 and 5 units before 'V', 'W' and 'X': amounts 9.5, 8.5 and 7.5.
    square('A', 0, 10, 12);
    square('V', 1, 10, 12);
    square('W', 2, 10, 12);
    square('X', 3, 10, 12);
    const struct {
        int16_t limitedRun;
        bool keepExisting;
        std::vector<std::pair<int32_t, double>> expected;  // right code -> amount (0: absent)
    } cases[] = {
        // Limit 2 with the pair A-X present: keep strongest adds A-V only, and recomputes A-X.
        {5, false, {{'V', 9.5}, {'W', 0}, {'X', 7.5}}},
        // No strongest kept: the walk order fills the one free place with A-V, and A-X is
        // recomputed.
        {3, false, {{'V', 9.5}, {'W', 0}, {'X', 7.5}}},
        // Keep existing with a free place: A-X stays as it was.
        {5, true, {{'V', 9.5}, {'W', 0}, {'X', -1}}},
    };
    for (const auto& c : cases) {
        clearKerning();
        send(sel::Kerning::SetKernValue, kerning(), 'A', 'X', U(-1));
        ownSets("A", "XWV");
        setSettingsShort(settings, akset::PairLimit, akset::LimitOn);
        setSettingsLong(settings, akset::MaximumPairs, 2);
        setSettingsShort(settings, akset::LimitedRun, c.limitedRun);
        settings[akset::KeepExisting] = c.keepExisting;
        run();
        for (const auto& [right, amount] : c.expected)
            EXPECT_NEAR(kern('A', right), amount, 1e-3) << c.limitedRun << " " << c.keepExisting << " " << char(right);
        EXPECT_EQ(pairs(), 2);
    }
    // The kerning full and keep existing: no pair is examined.
    clearKerning();
    send(sel::Kerning::SetKernValue, kerning(), 'A', 'X', U(-1));
    send(sel::Kerning::SetKernValue, kerning(), 'A', 'W', U(-1));
    settings[akset::KeepExisting] = 1;
    ScriptedProgress progress;
    run();
    EXPECT_EQ(progress.polls(), 0);
    EXPECT_EQ(kern('A', 'X'), -1);
    EXPECT_FALSE(hasPair('A', 'V'));
}

// The metrics import fakes: a file whose name says how many pairs it lists.
int32_t gListedPairs = 0;
bool fakeImport(ObjRef target, ObjRef, int32_t flags) {
    if (flags != kImportKerningOnly) return false;
    const ObjRef k = taggedObjectOf(target, tag::KerningTable, cls::Kerning);
    const int32_t rights[] = {'V', 'W'};
    for (int32_t i = 0; i < gListedPairs; ++i) send(sel::Kerning::SetKernValue, k, 'A', rights[i], U(-1));
    return gListedPairs >= 0;
}

TEST_F(AutoKernFont, PairsListedInAKerningFile) {
    square('A', 0, 10, 12);
    square('V', 1, 10, 12);
    square('W', 2, 10, 12);
    square('T', 0, 10, 12);
    square('o', 1, 10, 12);
    MetricsImport saved = metricsImport();
    metricsImport().importFile = &fakeImport;
    Retained file(sendClass(sel::Object::New, cls::MFile));
    const struct {
        int32_t listed;
        int32_t error;
        std::vector<std::pair<int32_t, int32_t>> kerned;
    } cases[] = {
        {1, 0, {{'A', 'V'}}},  // one pair: no predefined pass, the pair is kerned
        {2, 0, {{'A', 'V'}, {'A', 'W'}}},  // only the listed pairs, none of the sets'
        {0, kErrKerningFileUnread, {}},  // read, but no pair
        {-1, kErrKerningFileUnread, {}},  // not read
    };
    for (const auto& c : cases) {
        gListedPairs = c.listed;
        clearKerning();
        AutoKernRun kern;
        AutoKernState& state = kern.state;
        initAutoKernState(state, font.get());
        ownSets("ATo", "VWoT");
        setSettingsShort(settings, akset::PairLimit, akset::LimitOn);
        setSettingsLong(settings, akset::MaximumPairs, 100);
        uint8_t copy[kAutoKernSettingsSize];
        autoKernWorkingCopy(settings, copy);
        applyAutoKernSettings(copy, state);
        Failure failure{};
        const bool ok = tryWithFailureFrame(
            [&] {
                loadKernPairsFromFile(state, file.get());
                runAutoKern(copy, state, 2, 2);
            },
            &failure);
        EXPECT_EQ(ok ? 0 : failure.code, c.error) << c.listed;
        EXPECT_EQ(state.scratchFont, kNullObject);
        EXPECT_EQ(pairs(), static_cast<int32_t>(c.kerned.size())) << c.listed;
        for (const auto& [l, r] : c.kerned) EXPECT_TRUE(hasPair(l, r)) << c.listed;
    }
    metricsImport() = saved;
}

TEST_F(AutoKernFont, ZoneCacheTakesOnlyZones) {
    ObjRef a = square('A', 0, 10, 12);
    square('V', 1, 10, 12);
    // A value under the zone tag that is no zone (a file may hold anything there).
    putNewObject(a, tag::KernZone, 0, newList());
    ownSets("A", "V");
    run();
    EXPECT_NEAR(kern('A', 'V'), 9.5, 1e-3);
    // The run drops the zones it cached and leaves other values.
    EXPECT_TRUE(isKindOf(tagObject(a, tag::KernZone), cls::MList));
    EXPECT_EQ(tagObject(characterOf(font.get(), 'V'), tag::KernZone), kNullObject);
}

// The command through dialog 150.
TEST_F(AutoKernFont, CommandRunsThroughTheDialog) {
    square('A', 0, 10, 12);
    square('V', 1, 10, 12);
    square('x', 1, 10, 12);
    uint8_t* saved = settings;
    // Cancelled: nothing kerned, and without keep the settings are the defaults again.
    setSettingsShort(saved, akset::TargetPercent, 120);
    clearDialogScripts();
    autoKern(font.get(), saved, false);
    EXPECT_EQ(pairs(), 0);
    EXPECT_EQ(settingsShort(saved, akset::TargetPercent), 50);
    ASSERT_EQ(dialogRuns().size(), 1u);
    EXPECT_EQ(dialogRuns()[0], kAutoKernDialog);

    // Default settings: an own set typed earlier is ignored, the target is honoured.
    setSettingsShort(saved, akset::LeftSet, 25 + 2);
    setSettingsText(saved, akset::LeftText, "x");
    scriptDialog(kAutoKernDialog, {DialogStep::lookAt([] {
                                       EXPECT_TRUE(dialogItemShown(54));
                                       EXPECT_FALSE(dialogItemShown(7));
                                       EXPECT_TRUE(dialogItemShown(18));
                                   }),
                                   DialogStep::change(16, 1), DialogStep::press(1)});
    {
        ScriptedProgress progress;
        autoKern(font.get(), saved, true);
        EXPECT_EQ(progress.depth(), 0);
        EXPECT_FALSE(progress.busyCursor());
        ASSERT_FALSE(progress.windowIds().empty());
        EXPECT_EQ(progress.windowIds()[0], kAutoKernProgressWindow);
    }
    EXPECT_EQ(settingsShort(saved, akset::TargetPercent), 200);
    EXPECT_NEAR(kern('A', 'V'), 50 - 3, 1e-3);
    EXPECT_FALSE(hasPair('x', 'V'));  // lowercase then uppercase
}

// The items on show for each mode and page of a settings dialog, as "7 21-40"; items first..last.
std::string shownItems(int32_t first, int32_t last) {
    std::string out;
    for (int32_t i = first; i <= last; ++i) {
        if (!dialogItemShown(i)) continue;
        int32_t end = i;
        while (end < last && dialogItemShown(end + 1)) ++end;
        out += (out.empty() ? "" : " ") + std::to_string(i) + (end > i ? "-" + std::to_string(end) : "");
        i = end;
    }
    return out;
}

struct PageCase {
    int32_t mode;  // the radio button: 5 default, 6 own
    int32_t page;
    int32_t gapMeasure;
    const char* shown;
};

// Each page of both dialogs shows its own items; the custom gap shows with gap measure 3.
TEST_F(AutoKernFont, EachPageOfTheSettingsDialogsShowsItsOwnItems) {
    const PageCase kernCases[] = {
        {5, 1, 1, "8-20 54"}, {6, 1, 1, "7 21-40"}, {6, 2, 1, "7-20"},
        {6, 3, 1, "7 42-45"}, {6, 3, 3, "7 42-48"}, {6, 4, 1, "7 49-53"},
    };
    for (const PageCase& c : kernCases) {
        std::string shown;
        scriptDialog(kAutoKernDialog, {DialogStep::change(5, c.mode), DialogStep::change(7, c.page),
                                       DialogStep::change(45, c.gapMeasure),
                                       DialogStep::lookAt([&] { shown = shownItems(7, 54); }), DialogStep::press(2)});
        autoKern(font.get(), settings, true);
        EXPECT_EQ(shown, c.shown) << "kerning, mode " << c.mode << ", page " << c.page << ", gap " << c.gapMeasure;
    }
    const PageCase spaceCases[] = {
        {5, 1, 1, "20-26"}, {6, 1, 1, "7-19"}, {6, 2, 1, "7 20-26"}, {6, 3, 1, "7 27-33"}, {6, 3, 3, "7 27-36"},
    };
    for (const PageCase& c : spaceCases) {
        std::string shown;
        scriptDialog(kAutoSpaceDialog, {DialogStep::change(5, c.mode), DialogStep::change(7, c.page),
                                        DialogStep::change(33, c.gapMeasure),
                                        DialogStep::lookAt([&] { shown = shownItems(7, 36); }), DialogStep::press(2)});
        autoSpace(font.get(), settings, true);
        EXPECT_EQ(shown, c.shown) << "spacing, mode " << c.mode << ", page " << c.page << ", gap " << c.gapMeasure;
    }
    clearDialogScripts();
}

TEST_F(AutoKernFont, CancelledRunEndsProgressAndReleasesItsObjects) {
    for (int32_t c = 'A'; c <= 'Z'; ++c) square(c, 0, 10, 12);
    ownSets("A-Z", "A-Z");
    setSettingsShort(settings, akset::PairLimit, akset::LimitOn);
    setSettingsShort(settings, akset::LimitedRun, 2);  // strongest kept: pairs are collected aside
    // A first run loads what every later run shares, once.
    scriptDialog(kAutoKernDialog, {DialogStep::press(1)});
    {
        ScriptedProgress progress;
        progress.cancelAtPoll(1);
        tryWithFailureFrame([&] { autoKern(font.get(), settings, true); });
    }
    for (int32_t at : {1, 30, 200}) {
        scriptDialog(kAutoKernDialog, {DialogStep::press(1)});
        ScriptedProgress progress;
        progress.cancelAtPoll(at);
        clearKerning();
        const int32_t live = liveBlockCount();
        Failure failure{};
        EXPECT_FALSE(tryWithFailureFrame([&] { autoKern(font.get(), settings, true); }, &failure)) << at;
        EXPECT_EQ(progress.depth(), 0);
        EXPECT_FALSE(progress.busyCursor());
        // The pairs collected aside and the scratch font are given back: once the pairs stored
        // before the cancel are gone, so is every block the run made.
        clearKerning();
        EXPECT_EQ(liveBlockCount(), live) << at;
        // No zone stays cached.
        EXPECT_EQ(tagObject(characterOf(font.get(), 'A'), tag::KernZone), kNullObject);
    }
}

}  // namespace
