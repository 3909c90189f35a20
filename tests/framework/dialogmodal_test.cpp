// The dialog toolkit's modal run: a described dialog made from its templates and answered by
// scripted clicks and keys of the headless host, with the values read back as the scripted run
// gives them.
#include <gtest/gtest.h>

#include "framework/dialogs/dialogtoolkit.h"
#include "platform/interaction/tbxdialogmanager.h"
#include "runtime/core/dialogs.h"
#include "tests/platform/screentesting.h"
#include "tests/platform/templatefile.h"

namespace {

using namespace templates;

constexpr int32_t kDialog = 9100;

std::vector<std::pair<int32_t, int32_t>> gCalls;
void record(int32_t phase, int32_t item) { gCalls.emplace_back(phase, item); }

class ModalDialogs : public HeadlessScreen {
protected:
    void SetUp() override {
        HeadlessScreen::SetUp();
        ASSERT_TRUE(file_.open());
        // 1 OK, 2 Cancel, 3 a check box, 4-5 radio buttons, 6 a static text, 7 a text, 8 a number.
        file_.add("DLOG", kDialog, dialog(60, 80, 260, 420, kDialog));
        file_.add("DITL", kDialog,
                  itemList({{160, 250, 180, 320, kTbxButtonItem, "OK"},
                            {160, 160, 180, 230, kTbxButtonItem, "Cancel"},
                            {20, 20, 36, 140, kTbxCheckBoxItem, "Bold"},
                            {44, 20, 60, 140, kTbxRadioButtonItem, "Left"},
                            {64, 20, 80, 140, kTbxRadioButtonItem, "Right"},
                            {20, 170, 36, 320, kTbxStaticTextItem | kTbxItemDisabled, "Name and size:"},
                            {44, 170, 60, 320, kTbxEditTextItem, ""},
                            {74, 170, 90, 320, kTbxEditTextItem, ""}}));
        installModalDialogToolkit();
        clearDialogScripts();
        gCalls.clear();
    }
    void TearDown() override {
        while (openDialogDescriptions() > 0) disposeDialog();
        clearDialogScripts();
        installDialogToolkit();
        HeadlessScreen::TearDown();
    }
    void describe() {
        beginDialog(1, 2, 1, 1);
        addButtonItem(1);
        addButtonItem(2);
        addCheckBoxItem(3, true);
        addRadioGroupItem(4, 5, 4);
        addStaticTextItem(6);
        addTextItem(7, "abc");
        addIntegerItem(8, 12, 1, 100);
        setDialogItemCallback(record, {3});
        setInitialEditItem(7);
    }
    // A click at a point of the dialog's content, a little after the input before it (the layer
    // reads input ahead up to the next press, so that a click tracked later would see the next
    // click's press).
    void clickAt(int h, int v) {
        TbxHostInput in;
        in.kind = TbxHostInputKind::MouseDown;
        in.where = {static_cast<int16_t>(v + 60), static_cast<int16_t>(h + 80)};
        host.queue(in, 2);
        in.kind = TbxHostInputKind::MouseUp;
        host.queue(in);
    }

    File file_;
};

TEST_F(ModalDialogs, ClicksAndTypingReachTheDescription) {
    describe();
    clickAt(30, 28);  // the check box goes off
    clickAt(30, 72);  // the second radio button
    host.type("Glyph");
    host.key(kTbxTabChar);
    host.type("500");
    host.key(kTbxReturnChar);  // out of range: refused with a beep
    host.key(kTbxBackspaceChar);
    host.key(kTbxBackspaceChar);
    host.key(kTbxReturnChar);
    host.key(kTbxEscapeChar);  // never reached
    const int32_t beeps = host.beeps();
    EXPECT_EQ(runDialog(kDialog), 1);
    EXPECT_EQ(host.beeps() - beeps, 1);
    EXPECT_EQ(getDialogItemValue(3), 0);
    EXPECT_EQ(getDialogItemValue(4), 5);
    EXPECT_EQ(getDialogItemValue(8), 5);
    char text[16];
    getDialogItemText(7, text, sizeof text);
    EXPECT_STREQ(text, "Glyph");
    EXPECT_EQ(gCalls, (std::vector<std::pair<int32_t, int32_t>>{{kDialogSetUp, 3}, {kDialogItemChanged, 3}}));
    EXPECT_EQ(dialogRuns(), std::vector<int32_t>{kDialog});
    EXPECT_EQ(TbxWindowFront(), 0);  // the dialog is gone
    disposeDialog();
}

TEST_F(ModalDialogs, EscapeCancelsAndMissingTemplatesCancel) {
    describe();
    host.type("x");
    host.key(kTbxEscapeChar);
    EXPECT_EQ(runDialog(kDialog), 2);
    EXPECT_EQ(getDialogItemValue(3), 1);  // untouched
    disposeDialog();

    describe();
    EXPECT_EQ(runDialog(kDialog + 1), 2);
    disposeDialog();

    // A script still answers its dialog.
    describe();
    scriptDialog(kDialog, {DialogStep::change(3, 0), DialogStep::press(1)});
    EXPECT_EQ(runDialog(kDialog), 1);
    EXPECT_EQ(getDialogItemValue(3), 0);
    disposeDialog();
}

}  // namespace
