// The multiple-master dialogs run by script: the master pop-ups over the open fonts, what is shown
// for each mode and axis count, a custom axis, reading a chosen description file, cancel.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fontmodel/model/fontwindows.h"
#include "fontmodel/document/zibdoc.h"
#include "framework/dialogs/dialogtoolkit.h"
#include "framework/log/logfile.h"
#include "platform/base/tbxresources.h"
#include "postscript/multmast/dialog.h"
#include "runtime/containers/array.h"
#include "runtime/containers/mstring.h"
#include "runtime/containers/tagprops.h"
#include "runtime/core/dialogs.h"
#include "runtime/core/failure.h"
#include "runtime/tags.h"
#include "tests/support/runtimetesting.h"
#include "tests/support/scriptedchooser.h"
#include "fontmodel/selectors.h"

namespace {

namespace fs = std::filesystem;

// Drives the multiple-master dialog from queued steps and checks it both while it is up and after
// it has closed. scriptDialog must come before runMultmastDialog, which plays the steps; lookAt
// steps look at the items at that moment, so the order of the steps is part of each test. A custom
// axis opens a second dialog, which takes its own scripts in the order they were queued.
// Afterwards the tests look at the settings, the object attached to the fonts and the count of
// open descriptions. Scripts, remembered choices and custom axis entries outlive a run, so the
// fixture resets them.
std::string itemText(int32_t item) {
    char text[256] = {};
    readDialogItemText(item, text, sizeof text);
    return text;
}

class MultmastDialog : public ::testing::Test {
protected:
    // Clears what an earlier test may have left in program-wide state before the defaults are set.
    // The custom entries are reset here and not in the destructor, so a test can rely on finding
    // them empty.
    MultmastDialog() : log(newHeapStream()), list(sendClass(sel::Object::New, cls::FontListArray)) {
        setLogStream(log.get());
        clearDialogScripts();
        forgetMultmastDialogChoices();
        customAxisEntries()[0] = CustomAxisEntry{};
        customAxisEntries()[1] = CustomAxisEntry{};
        TbxResourceSeedUniqueIds(3);
        initMultmastDefaults(settings);
        for (const char* name : {"Alpha", "Beta", "Gamma", "Delta"}) {
            documents.emplace_back(sendClass(sel::Object::New, cls::ZibDoc));
            const ObjRef font = documentFont(documents.back().get());
            setTaggedString(font, tag::FamilyName, 0, "Test");
            setTaggedString(font, tag::FontName, 0, name);
            // Borrowed from the document just added, which keeps the font alive as long as the
            // fixture.
            fonts.push_back(font);
            appendFontListEntry(list.get(), Retained(newMStringWithText(cls::MString, name, 0 + int32_t(strlen(name)))).get(),
                                font, 0);
        }
    }
    // The chooser script is cleared as well, so that an answer not used up cannot reach a later
    // test. The log is switched off before its stream is released.
    ~MultmastDialog() override {
        clearDialogScripts();
        forgetMultmastDialogChoices();
        tbxClearChooserScript();
        setLogStream(kNullObject);
    }

    ObjRef multmastOf(int i) { return multmastOfFont(fonts[static_cast<size_t>(i)]); }

    Retained log;
    Retained list;
    std::vector<Retained> documents;
    std::vector<ObjRef> fonts;
    MultmastSettings settings{};
};

TEST_F(MultmastDialog, TwoAxesFromFourChosenMasters) {
    // Item 7 set to 2 chooses two axes. Pop-ups 17 to 20 hold masters 0 to 3, and their values
    // count from 1 with "None" and "-" included, so 3 is the first font listed.
    scriptDialog(kMultmastDialog,
                 {DialogStep::change(7, 2), DialogStep::lookAt([] {
                      EXPECT_TRUE(dialogItemShown(12));
                      EXPECT_TRUE(dialogItemShown(20));
                      EXPECT_FALSE(dialogItemShown(10));
                      // Two axes need four masters and none is chosen yet, so the dialog cannot be
                      // accepted.
                      EXPECT_FALSE(dialogItemEnabled(1));
                      EXPECT_EQ(dialogPopupEntries(17), (std::vector<std::string>{"None", "-", "Alpha", "Beta", "Gamma", "Delta"}));
                  }),
                  // Each choice leaves the other pop-ups: the next pop-up's first font is the next one.
                  DialogStep::change(17, 4), DialogStep::change(18, 3), DialogStep::change(19, 4), DialogStep::lookAt([] {
                      // Beta, Alpha and Delta are taken by the other three pop-ups: 18 had Alpha
                      // as its entry 3, and 19 had Delta as its entry 4 once Alpha and Beta were
                      // gone.
                      EXPECT_EQ(dialogPopupEntries(20), (std::vector<std::string>{"None", "-", "Gamma"}));
                      EXPECT_EQ(dialogPopupEntries(17), (std::vector<std::string>{"None", "-", "Beta", "Gamma"}));
                      // Beta was chosen as entry 4. Alpha has since left this list, so the same
                      // choice is now entry 3: values must be read again after another pop-up
                      // changes.
                      EXPECT_EQ(readDialogItemValue(17), 3);
                      EXPECT_EQ(itemText(28), "Beta to Alpha");
                      // Three of four masters are not enough.
                      EXPECT_FALSE(dialogItemEnabled(1));
                  }),
                  DialogStep::change(20, 3), DialogStep::changeText(14, "700"), DialogStep::lookAt([] {
                      EXPECT_EQ(itemText(30), "Delta to Gamma");
                      EXPECT_TRUE(dialogItemEnabled(1));
                  }),
                  DialogStep::press(1)});
    runMultmastDialog(list.get(), settings, false);
    // The description the dialog worked with is released by the time the run returns.
    EXPECT_EQ(openDialogDescriptions(), 0);
    EXPECT_EQ(settings.axisCount, 2);
    // Text item 14 is the upper end of the first axis, which reaches the record as the maximum of
    // axes[0].
    EXPECT_EQ(settings.ranges[1], 700);
    const ObjRef mm = multmastOf(0);
    ASSERT_NE(mm, kNullObject);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(multmastOf(i), mm);
    const MultmastRecord d = multmastRecord(mm);
    // The order chosen in pop-ups 17 to 20, not the order of the font list.
    const char* order[] = {"Beta", "Alpha", "Delta", "Gamma"};
    for (int m = 0; m < 4; ++m) EXPECT_STREQ(d.masters[m].name, order[m]);
    EXPECT_EQ(d.axes[0].maximum, 700);

    // The next run chooses the same masters again, while they are open.
    scriptDialog(kMultmastDialog, {DialogStep::lookAt([] {
                                       // The choices of the accepted run are remembered and
                                       // matched to the open fonts; forgetMultmastDialogChoices in
                                       // the fixture keeps them from crossing into other tests.
                                       EXPECT_EQ(itemText(28), "Beta to Alpha");
                                       EXPECT_EQ(itemText(30), "Delta to Gamma");
                                   }),
                                   DialogStep::press(2)});
    runMultmastDialog(list.get(), settings, true);
    EXPECT_EQ(dialogRuns().size(), 2u);
}

TEST_F(MultmastDialog, OneAxisHidesTheSecondAndCancelChangesNothing) {
    // A value other than the default, so that settings reset to their defaults would show up in
    // the comparison.
    settings.ranges[0] = 123;
    scriptDialog(kMultmastDialog, {DialogStep::lookAt([] {
                                       // These items belong to the second axis and its two further
                                       // masters.
                                       for (int item : {12, 15, 16, 19, 20, 26, 29, 30}) EXPECT_FALSE(dialogItemShown(item)) << item;
                                       EXPECT_TRUE(dialogItemShown(11));
                                       EXPECT_TRUE(dialogItemShown(18));
                                   }),
                                   DialogStep::change(17, 3), DialogStep::change(18, 3),
                                   DialogStep::lookAt([] { EXPECT_TRUE(dialogItemEnabled(1)); }), DialogStep::press(2)});
    // The script is only queued at this point, so the copy holds the settings as they were before
    // the dialog ran.
    const MultmastSettings before = settings;
    runMultmastDialog(list.get(), settings, true);
    EXPECT_EQ(std::memcmp(&before, &settings, sizeof settings), 0);
    // Both masters were chosen and the dialog could have been accepted, so it is cancelling alone
    // that keeps the object from being made.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(multmastOf(i), kNullObject);
    EXPECT_EQ(openDialogDescriptions(), 0);
}

TEST_F(MultmastDialog, ACustomAxisNamesItsEntryAndCancelGoesBack) {
    // The item cuts the 24 characters typed to 16. The stored entry is one shorter still, 15
    // characters, as the checks after the run show.
    scriptDialog(kCustomAxisDialog, {DialogStep::changeText(5, "ContrastContrastContrast"), DialogStep::lookAt([] {
                                         EXPECT_EQ(itemText(5), "ContrastContrast");
                                     }),
                                     DialogStep::changeText(7, "Contrast"), DialogStep::changeText(9, "ctx"),
                                     DialogStep::lookAt([] { EXPECT_EQ(itemText(9), "ct"); }),
                                     DialogStep::changeText(11, "LOW"), DialogStep::changeText(13, "MD"),
                                     DialogStep::changeText(15, "HI"), DialogStep::press(1)});
    // Used by the second opening of the custom axis dialog, which is cancelled.
    scriptDialog(kCustomAxisDialog, {DialogStep::press(2)});
    scriptDialog(kMultmastDialog,
                 {DialogStep::change(11, 1), DialogStep::lookAt([] {
                      // Choosing entry 1 opened the custom dialog; once accepted, the pop-up moves
                      // to entry 7, which now carries the name typed there.
                      EXPECT_EQ(readDialogItemValue(11), 7);
                      EXPECT_EQ(dialogPopupEntries(11).back(), "ContrastContras");
                  }),
                  DialogStep::change(7, 2), DialogStep::change(12, 5), DialogStep::change(12, 1),
                  DialogStep::lookAt([] { EXPECT_EQ(readDialogItemValue(12), 5); }), DialogStep::change(17, 3),
                  DialogStep::change(18, 3), DialogStep::change(19, 3), DialogStep::change(20, 3), DialogStep::press(1)});
    runMultmastDialog(list.get(), settings, true);
    EXPECT_EQ(dialogRuns(), (std::vector<int32_t>{kMultmastDialog, kCustomAxisDialog, kCustomAxisDialog}));
    const CustomAxisEntry& custom = customAxisEntries()[0];
    EXPECT_STREQ(custom.name, "ContrastContras");
    EXPECT_STREQ(custom.label, "ct");
    EXPECT_STREQ(custom.low, "LO");
    // The cancelled dialog left the entry of the second axis empty.
    EXPECT_EQ(customAxisEntries()[1].name[0], '\0');
    EXPECT_EQ(settings.axisKinds[0], 7);
    EXPECT_EQ(settings.axisKinds[1], 5);
    const ObjRef mm = multmastOf(0);
    ASSERT_NE(mm, kNullObject);
    const MultmastRecord d = multmastRecord(mm);
    EXPECT_STREQ(d.axes[0].name, "ContrastContras");
    EXPECT_STREQ(d.axes[0].type, "Contrast");
    // The middle primary takes its text for the first axis from the custom entry, here "MD".
    EXPECT_STREQ(d.primaries[0].name, "500 MD 500 11");
    // No axis of kind 3: no style.
    EXPECT_EQ(d.styleCount, 0);
}

TEST_F(MultmastDialog, ADescriptionFileIsChosenAndRead) {
    const fs::path folder = fs::temp_directory_path() / ("fd_mmdlg_" + std::to_string(getpid()));
    fs::create_directories(folder);
    std::ofstream(folder / "desc.txt") << "\"F\"\n\"F_\"\n1 axes\n\"W\" \"W\" \"w\" [[0 0][10 1]]\n2 masters\n"
                                          "\"Missing\" \"x\" [0]\n\"B\" \"y\" [1]\n0 styles\n1 primaries\n\"p\" [5] [1 2]\n";
    // Queued before the run, because pressing item 10 opens the file chooser and takes this
    // answer.
    tbxScriptChooserAnswer((folder / "desc.txt").c_str());
    // Entry 6 of item 5 switches to reading a file: the file button replaces the master pop-ups,
    // and the dialog cannot be accepted until a file is chosen.
    scriptDialog(kMultmastDialog, {DialogStep::change(5, 6), DialogStep::lookAt([] {
                                       EXPECT_TRUE(dialogItemShown(10));
                                       EXPECT_FALSE(dialogItemShown(17));
                                       EXPECT_FALSE(dialogItemEnabled(1));
                                   }),
                                   DialogStep::press(10), DialogStep::lookAt([] {
                                       // The item shows the name of the file without its folder.
                                       EXPECT_EQ(itemText(9), "desc.txt");
                                       EXPECT_TRUE(dialogItemEnabled(1));
                                   }),
                                   DialogStep::press(1)});
    // The file is read: its first master is missing, which is refused after the dialog closed.
    Failure failure{};
    EXPECT_FALSE(tryWithFailureFrame([&] { runMultmastDialog(list.get(), settings, true); }, &failure));
    EXPECT_EQ(failure.code, kErrMultmastDescription);
    // The description is released even though the run ended in a failure.
    EXPECT_EQ(openDialogDescriptions(), 0);
    // The mode had been stored before the file was read, so it stays chosen after the refusal.
    EXPECT_EQ(settings.mode, 6);
    fs::remove_all(folder);
}

}  // namespace
