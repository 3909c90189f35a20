// The dialog toolkit run by script, and the diagnostic log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/dialogs/dialogtoolkit.h"
#include "framework/log/logfile.h"
#include "runtime/core/dialogs.h"
#include "runtime/core/fixed.h"
#include "runtime/io/filter.h"
#include "runtime/io/log.h"
#include "tests/support/runtimetesting.h"

namespace {

// The tests describe dialogs in code, answer them by script and read the results back, then check
// the log's two outputs, a stream and a file. A dialog test begins a description, adds items, sets
// a script for a dialog id and runs that id; the values stay readable until the description is
// disposed of. Descriptions nest, and the reading calls work on the innermost one. Scripts,
// descriptions and recorded calls are shared state, so the fixture clears the first two and tests
// empty the call lists they use.
constexpr int32_t kDialog = 9001;

class Dialogs : public ::testing::Test {
protected:
    void SetUp() override { clearDialogScripts(); }
    // A test that stops early may leave several nested descriptions open, so they are disposed of
    // until none is left.
    void TearDown() override {
        while (openDialogDescriptions() > 0) disposeDialog();
        clearDialogScripts();
    }
};

std::vector<std::pair<int32_t, int32_t>> gCalls;
// Logs the phase and the item in order of arrival. Phase 0 is the set-up of the dialog and phase 1
// a change by the user.
void record(int32_t phase, int32_t item) { gCalls.emplace_back(phase, item); }

// A description of every kind of item; the values read back are each kind's own form.
void describe() {
    // Items 1 and 2 are the OK and Cancel answers: a run returns 1 when OK is accepted, and 2 when
    // it is cancelled or its script runs out.
    beginDialog(1, 2);
    addButtonItem(1);
    addButtonItem(2);
    addCheckBoxItem(3, true);
    // The start value is 50 and the range -100 to 200; the integer item below starts at 7 with the
    // range 1 to 10. The tests of refused values rely on these bounds.
    addFixedItem(4, fixedFromInt(50), fixedFromInt(-100), fixedFromInt(200));
    addIntegerItem(5, 7, 1, 10);
    addPopupItem(6, 132, 1);
    // Items 7 to 9 form one group with item 8 chosen at first. The value of the group is the
    // number of the chosen item.
    addRadioGroupItem(7, 9, 8);
    addTextItem(10, "abc");
    addStaticTextItem(11);
    // Item 4 follows item 11, so hiding the label hides the number field with it.
    linkDialogItems(11, {4});
}

TEST_F(Dialogs, ValuesAfterARunAreEachKindsOwnForm) {
    describe();
    scriptDialog(kDialog, {DialogStep::change(3, 0), DialogStep::changeText(4, "12.5"), DialogStep::change(9, 9),
                           DialogStep::change(6, 2), DialogStep::press(1)});
    EXPECT_EQ(runDialog(kDialog), 1);
    EXPECT_EQ(getDialogItemValue(3), 0);
    // Fixed values carry 16 fraction bits: 12 << 16 is 0xC0000 and the half adds 0x8000.
    EXPECT_EQ(getDialogItemValue(4), 0xC8000);  // 12.5
    EXPECT_EQ(getDialogItemValue(5), 7);
    EXPECT_EQ(getDialogItemValue(6), 2);
    // A radio group answers through any of its items.
    EXPECT_EQ(getDialogItemValue(7), 9);
    EXPECT_EQ(getDialogItemValue(8), 9);
    char text[8];
    getDialogItemText(10, text, sizeof text);
    EXPECT_STREQ(text, "abc");
    // The size counts the terminator, so three bytes leave room for two characters.
    getDialogItemText(10, text, 3);
    EXPECT_STREQ(text, "ab");
    disposeDialog();
    EXPECT_EQ(openDialogDescriptions(), 0);
    // The list of runs outlives the description, which is already disposed of here.
    EXPECT_EQ(dialogRuns(), std::vector<int32_t>{kDialog});
}

// OK ends the dialog only when every number lies within its range (and the text is a number);
// a dialog whose script runs out is cancelled.
TEST_F(Dialogs, OkNeedsNumbersInRange) {
    struct Case {
        const char* name;
        std::vector<DialogStep> steps;
        // The item number that runDialog returns.
        int32_t ended;
    };
    // A refused OK does not end the run; the script goes on. In "above the range" 200.5 exceeds
    // 200, the press is refused and the script runs out, giving 2. In "mended, then OK" 11 exceeds
    // 10, the first press is refused, 3 is put in and the second press gives 1. The bounds
    // themselves, -100 and 10, are accepted.
    const Case cases[] = {
        {"above the range", {DialogStep::changeText(4, "200.5"), DialogStep::press(1)}, 2},
        {"not a number", {DialogStep::changeText(4, "x"), DialogStep::press(1)}, 2},
        {"at the bounds", {DialogStep::changeText(4, "-100"), DialogStep::change(5, 10), DialogStep::press(1)}, 1},
        {"mended, then OK",
         {DialogStep::changeText(5, "11"), DialogStep::press(1), DialogStep::change(5, 3), DialogStep::press(1)},
         1},
        {"no script", {}, 2},
        {"cancelled", {DialogStep::press(2)}, 2},
    };
    for (const Case& c : cases) {
        describe();
        scriptDialog(kDialog, c.steps);
        EXPECT_EQ(runDialog(kDialog), c.ended) << c.name;
        disposeDialog();
    }
}

TEST_F(Dialogs, CallbackRunsAtSetUpAndOnUserChangesOnly) {
    gCalls.clear();
    describe();
    setDialogItemCallback(&record, {3, 6});
    // Item 3 is already 1, so the step sets the value it has and still counts as a user change.
    // Setting item 6 from code calls nothing back, and item 5 has no callback, which leaves one
    // change after the two set-up calls.
    scriptDialog(kDialog, {DialogStep::change(3, 1), DialogStep::lookAt([] { setDialogItemValue(6, 3); }),
                           DialogStep::change(5, 2), DialogStep::press(1)});
    runDialog(kDialog);
    const std::vector<std::pair<int32_t, int32_t>> expected{{0, 3}, {0, 6}, {1, 3}};
    EXPECT_EQ(gCalls, expected);
    EXPECT_EQ(getDialogItemValue(6), 3);
    disposeDialog();
}

TEST_F(Dialogs, DisabledItemsAndLinkedDependents) {
    describe();
    // The first press falls on a disabled button and the change on a hidden item, so both are
    // ignored. Only after the second look enables and shows them again does a press end the
    // dialog.
    scriptDialog(kDialog, {DialogStep::lookAt([] {
                               enableDialogItem(1, false);
                               showDialogItem(11, false);  // hides item 4 with it
                               EXPECT_FALSE(dialogItemShown(4));
                           }),
                           DialogStep::press(1), DialogStep::change(4, 0), DialogStep::lookAt([] {
                               enableDialogItem(1, true);
                               showDialogItem(11, true);
                           }),
                           DialogStep::press(1)});
    EXPECT_EQ(runDialog(kDialog), 1);
    EXPECT_EQ(getDialogItemFixed(4), fixedFromInt(50));  // the hidden item was not changed
    disposeDialog();
}

TEST_F(Dialogs, PopupEntriesComeFromTheMenuAndCanBeEdited) {
    describe();
    EXPECT_EQ(dialogPopupEntries(6), (std::vector<std::string>{"None", "Font file...", "-"}));
    // The number names the entry to insert after: Alpha follows entry 3 and becomes 4, then Beta
    // follows 4 and becomes 5. Deleting entry 4 therefore removes Alpha, and Beta moves up.
    insertDialogPopupEntry(6, "Alpha", 3);
    insertDialogPopupEntry(6, "Beta", 4);
    EXPECT_EQ(countPopupMenuItems(6), 5);
    deleteDialogPopupEntry(6, 4);
    deleteDialogPopupEntry(6, 9);  // no such entry
    EXPECT_EQ(dialogPopupEntries(6), (std::vector<std::string>{"None", "Font file...", "-", "Beta"}));
    disposeDialog();
}

// Items keep their own callbacks; a second call for an item replaces its callback only.
std::vector<std::pair<int32_t, int32_t>> gOtherCalls;
void recordOther(int32_t phase, int32_t item) { gOtherCalls.emplace_back(phase, item); }

TEST_F(Dialogs, EachItemKeepsItsOwnCallback) {
    gCalls.clear();
    gOtherCalls.clear();
    describe();
    setDialogItemCallback(&record, {3, 4});
    setDialogItemCallback(&recordOther, {4, 5});
    scriptDialog(kDialog, {DialogStep::change(3, 0), DialogStep::changeText(4, "9"), DialogStep::change(5, 8),
                           DialogStep::press(1)});
    runDialog(kDialog);
    // Item 4 is missing here because the second call took it over, while item 3 still reports to
    // the first callback.
    EXPECT_EQ(gCalls, (std::vector<std::pair<int32_t, int32_t>>{{0, 3}, {1, 3}}));
    EXPECT_EQ(gOtherCalls, (std::vector<std::pair<int32_t, int32_t>>{{0, 4}, {0, 5}, {1, 4}, {1, 5}}));
    disposeDialog();
}

// A button with a callback does its work without ending the dialog; one without ends it.
TEST_F(Dialogs, ButtonsWithCallbacksKeepTheDialogOpen) {
    gCalls.clear();
    describe();
    addButtonItem(12);
    addButtonItem(13);
    setDialogItemCallback(&record, {12});
    // Item 12 has a callback, so its press is only reported. Item 13 has none and ends the run, so
    // the press of OK is not reached.
    scriptDialog(kDialog, {DialogStep::press(12), DialogStep::press(13), DialogStep::press(1)});
    EXPECT_EQ(runDialog(kDialog), 13);
    EXPECT_EQ(gCalls, (std::vector<std::pair<int32_t, int32_t>>{{0, 12}, {1, 12}}));
    disposeDialog();
}

// What a callback does while the dialog runs: texts typed into number items, pop-up entries
// disabled (the user cannot choose them) and read, and whether an item is described.
TEST_F(Dialogs, InRunTextsAndPopupEntries) {
    describe();
    scriptDialog(kDialog, {DialogStep::lookAt([] {
                               setDialogItemText(4, "x");
                               char text[16];
                               readDialogItemText(4, text, sizeof text);
                               EXPECT_STREQ(text, "x");
                               int32_t value = 0;
                               // A text that is no number makes the fetch fail, while the text
                               // itself can still be read. The same state makes the first press of
                               // OK be refused.
                               EXPECT_FALSE(fetchDialogItemValue(4, &value));
                               setDialogItemText(5, "9");
                               EXPECT_EQ(readDialogItemValue(5), 9);
                               readDialogItemText(5, text, sizeof text);
                               EXPECT_STREQ(text, "9");
                               // The later step that chooses entry 2 is ignored because of this,
                               // and the next one chooses entry 3, which is the final value.
                               enableDialogPopupEntry(6, 2, false);
                               EXPECT_FALSE(dialogPopupEntryEnabled(6, 2));
                               getPopupItemText(6, 2, text, sizeof text);
                               EXPECT_STREQ(text, "Font file...");
                               // The menu has three entries, so entry 4 does not exist and the
                               // buffer is emptied instead of keeping the earlier text.
                               getPopupItemText(6, 4, text, sizeof text);
                               EXPECT_STREQ(text, "");
                               EXPECT_TRUE(isDialogItemDescribed(11));
                               EXPECT_FALSE(isDialogItemDescribed(12));
                           }),
                           DialogStep::press(1),  // refused: item 4 is not a number
                           DialogStep::change(6, 2), DialogStep::change(6, 3), DialogStep::change(4, 0),
                           DialogStep::press(1)});
    EXPECT_EQ(runDialog(kDialog), 1);
    EXPECT_EQ(getDialogItemValue(6), 3);
    EXPECT_EQ(getDialogItemValue(5), 9);
    disposeDialog();
}

// A callback may describe and run a dialog of its own; the outer one is untouched.
TEST_F(Dialogs, DescriptionsNest) {
    describe();
    // Scripts are kept by dialog id, so the inner one can be set before the outer run starts.
    scriptDialog(kDialog + 1, {DialogStep::change(3, 0), DialogStep::press(1)});
    scriptDialog(kDialog, {DialogStep::lookAt([] {
                               beginDialog(1, 2);
                               addButtonItem(1);
                               addCheckBoxItem(3, true);
                               EXPECT_EQ(runDialog(kDialog + 1), 1);
                               EXPECT_EQ(getDialogItemValue(3), 0);
                               disposeDialog();
                           }),
                           DialogStep::press(1)});
    EXPECT_EQ(runDialog(kDialog), 1);
    // Both dialogs have an item 3. The inner one was switched off, and the outer one must still be
    // on.
    EXPECT_EQ(getDialogItemValue(3), 1);
    disposeDialog();
}

// The hook data each callback finds; changing the outer dialog's item 3 runs an inner dialog with
// hook data of its own from the callback.
std::vector<std::string> gSeen;
void noteHookData(int32_t phase, int32_t item) {
    const auto* name = static_cast<const char*>(dialogHookData());
    gSeen.emplace_back(name != nullptr ? name : "none");
    // Only a user change of item 3 in the outer dialog goes on. The inner dialog uses this same
    // callback, so without the test for "outer" its own change would start yet another dialog.
    if (phase != kDialogItemChanged || item != 3 || name == nullptr || std::string(name) != "outer") return;
    static char innerName[] = "inner";
    beginDialog(1, 2);
    setDialogHookData(innerName);
    addButtonItem(1);
    addCheckBoxItem(3, true);
    setDialogItemCallback(&noteHookData, {3});
    runDialog(kDialog + 1);
    disposeDialog();
    // Read again after the inner description is gone, to see that the outer data is back.
    const auto* after = static_cast<const char*>(dialogHookData());
    gSeen.emplace_back(after != nullptr ? after : "none");
}

TEST_F(Dialogs, EachDescriptionKeepsItsHookData) {
    gSeen.clear();
    char outerName[] = "outer";
    describe();
    setDialogHookData(outerName);
    setDialogItemCallback(&noteHookData, {3});
    scriptDialog(kDialog + 1, {DialogStep::change(3, 0), DialogStep::press(1)});
    scriptDialog(kDialog, {DialogStep::change(3, 0), DialogStep::press(1)});
    EXPECT_EQ(runDialog(kDialog), 1);
    // In order: set-up of the outer dialog, its change, set-up of the inner dialog, its change,
    // and the outer data after the inner one was disposed of.
    EXPECT_EQ(gSeen, (std::vector<std::string>{"outer", "outer", "inner", "inner", "outer"}));
    disposeDialog();
    EXPECT_EQ(dialogHookData(), nullptr);
}

TEST(Log, WritesTextsToTheStreamSet) {
    Retained heap(newHeapStream());
    setLogStream(heap.get());
    const int32_t mode = beginLogOutput();
    EXPECT_EQ(mode, 0);  // a stream set is open already
    logText(15, "Alpha", "Beta");
    logNewLine();
    logText(22, 65);
    // The end call takes the mode that the begin call returned: 0 for a stream that was open
    // already, 1 in the file test, where beginning opens the log file.
    endLogOutput(mode);
    setLogStream(kNullObject);
    // The texts are picked by number and their places filled with the arguments. The line break is
    // written as carriage return and line feed.
    EXPECT_EQ(contents(heap.get()), "Blending Alpha with Beta\r\nCharacter 65 has no partner in the second font.");
    EXPECT_EQ(logStream(), kNullObject);
    EXPECT_EQ(logText(22, 65), 0);  // no log: nothing written, nothing raised
}

TEST(Log, FileIsOpenedOnTheFirstReportAndAppended) {
    const std::string path = ::testing::TempDir() + "fontdesk-log-test.txt";
    // A file left by an earlier run would be appended to and spoil the comparison.
    std::remove(path.c_str());
    setLogFilePath(path);
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(beginLogOutput(), 1);
        logPrintf("line %d", pass);
        endLogOutput(1);
        closeLogFile();
    }
    setLogFilePath({});
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char text[32] = {};
    // One byte less than the buffer is read, so the zero at the end stays as the terminator.
    std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    EXPECT_STREQ(text, "line 0line 1");
    std::remove(path.c_str());
}

}  // namespace
