// Dialogs and alerts from templates kept in a resource file the test writes: every item kind
// drawn after typing and Tab (golden), clicks and keys hitting items, the default button, hidden
// and disabled items, parameter texts, alerts with their stages (moving on when the same alert
// comes again) and icons (golden), and damaged
// or missing templates refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/interaction/tbxdialogmanager.h"
#include "platform/base/tbxmemory.h"
#include "platform/drawing/tbxpicture.h"
#include "platform/base/tbxresources.h"
#include "platform/drawing/tbxtext.h"
#include "tests/platform/screentesting.h"
#include "tests/platform/templatefile.h"
#include "tests/support/golden.h"

namespace {

using namespace templates;

std::string text(const uint8_t* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// Every kind of item: 1 OK, 2 Cancel, 3 a check box, 4-5 radio buttons, 6 a static text with a
// parameter, 7-8 edit texts, 9 an icon, 10 a user item, 11 a scroll bar from 'CNTL' 130, 12 a
// picture, 13 a disabled static text.
const std::vector<Item> kEveryKind = {
    {230, 300, 250, 370, kTbxButtonItem, "OK"},
    {230, 210, 250, 280, kTbxButtonItem, "Cancel"},
    {20, 20, 36, 140, kTbxCheckBoxItem, "Bold"},
    {44, 20, 60, 140, kTbxRadioButtonItem, "Left"},
    {64, 20, 80, 140, kTbxRadioButtonItem, "Right"},
    {20, 170, 36, 380, kTbxStaticTextItem, "Name of the ^0:"},
    {44, 170, 60, 380, kTbxEditTextItem, ""},
    {74, 170, 90, 380, kTbxEditTextItem, "12"},
    {100, 20, 132, 52, kTbxIconItem, "", 1},
    {100, 70, 132, 140, kTbxUserItem, ""},
    {0, 0, 0, 0, kTbxControlItem, "", 130},
    {100, 170, 132, 234, kTbxPictureItem, "", 128},
    {200, 20, 216, 180, kTbxStaticTextItem | kTbxItemDisabled, "Size: ^1 points"},
};

void crossUserItem(TbxDialog dialog, int16_t item) {
    TbxRect16 box;
    TbxDialogItemGet(dialog, item, nullptr, nullptr, &box);
    TbxRectFrame(box);
    TbxPenMoveTo(box.left, box.top);
    TbxPenLineTo(static_cast<int16_t>(box.right - 1), static_cast<int16_t>(box.bottom - 1));
}

class DialogsTest : public HeadlessScreen {
protected:
    void SetUp() override {
        HeadlessScreen::SetUp();
        TbxDialogsInit(nullptr);
        tbxClearTemplateProblems();
        ASSERT_TRUE(file_.open());
        add("DLOG", 128, dialog(60, 80, 330, 480, 128));
        add("DITL", 128, itemList(kEveryKind));
        Bytes cntl;
        putRect(cntl, 150, 20, 166, 380);
        put16(cntl, 25), put16(cntl, 1), put16(cntl, 100), put16(cntl, 0), put16(cntl, kTbxScrollBarProc);
        put16(cntl, 0), put16(cntl, 0);
        putPStr(cntl, "");
        add("CNTL", 130, cntl);

        // A picture of a grey oval in a frame.
        const TbxPort saved = TbxPortGetCurrent();
        const TbxPort port = TbxPortOpen();
        const TbxPicture picture = TbxPictureBeginRecording(TbxRect16{0, 0, 32, 64});
        TbxRectFrame(TbxRect16{0, 0, 32, 64});
        TbxOvalFillWithPattern(TbxRect16{4, 4, 28, 60}, kTbxGrayPattern);
        TbxPictureEndRecording();
        TbxPortClose(port);
        TbxPortSetCurrent(saved);
        file_.addBlock("PICT", 128, picture);

        // Alert 129: OK and Cancel, a text with a parameter; stages word per test.
        add("DITL", 129, itemList({{80, 230, 100, 300, kTbxButtonItem, "OK"},
                                   {80, 140, 100, 210, kTbxButtonItem, "Cancel"},
                                   {10, 70, 60, 300, kTbxStaticTextItem | kTbxItemDisabled,
                                    "The font \"^0\" has no character ^1."}}));
    }
    void add(const char (&type)[5], int16_t id, const Bytes& bytes) { file_.add(type, id, bytes); }
    void alert(int16_t id, uint16_t stages) { add("ALRT", id, templates::alert(100, 150, 210, 470, 129, stages)); }
    // Takes every event there is, hands the dialogs' to the dialog they belong to and answers the
    // items hit in order.
    std::vector<int16_t> pump() {
        std::vector<int16_t> hits;
        TbxEvent e;
        for (int guard = 0; guard < 2000 && TbxNextEventWithSleep(kTbxEveryEvent, &e, 0, 0); ++guard) {
            if (TbxDialogIsEvent(e)) {
                TbxDialog d = 0;
                int16_t item = 0;
                if (TbxDialogHandleEvent(e, &d, &item)) hits.push_back(item);
            } else if (e.what == kTbxUpdateEvent) {
                TbxWindowUpdateBegin(static_cast<TbxWindow>(e.message));
                TbxWindowUpdateEnd(static_cast<TbxWindow>(e.message));
            }
        }
        return hits;
    }
    std::string read(TbxDialog d, int16_t item) {
        uint8_t buffer[256];
        TbxDialogItemReadText(d, item, buffer);
        return text(buffer);
    }
    // A point of the dialog's content on the screen.
    static TbxPoint16 at(int h, int v) { return {static_cast<int16_t>(v + 60), static_cast<int16_t>(h + 80)}; }
    void clickAt(int h, int v, uint16_t modifiers = 0) {
        const TbxPoint16 p = at(h, v);
        host.click(p.h, p.v, modifiers);
    }

    File file_;
};

TEST_F(DialogsTest, EveryItemKindAfterTypingAndTab) {
    TbxSetAlertTextParams(pstr("font").data(), pstr("10").data(), nullptr, nullptr);
    const TbxDialog d = TbxDialogNewFromResource(128, nullptr, -1);
    ASSERT_NE(d, 0);
    EXPECT_EQ(TbxWindowRecordOf(d)->windowKind, kTbxDialogKind);
    EXPECT_EQ(TbxDialogCountItems(d), 13);
    TbxDialogSetUserItem(d, 10, crossUserItem);
    pump();
    EXPECT_EQ(TbxDialogEditItem(d), 7);  // the first edit text takes the keys

    host.type("Glyph");
    host.key(kTbxTabChar);
    host.type("42");  // replaces the "12" that Tab selected
    const std::vector<int16_t> hits = pump();
    EXPECT_EQ(hits, (std::vector<int16_t>{7, 7, 7, 7, 7, 8, 8}));
    EXPECT_EQ(read(d, 7), "Glyph");
    EXPECT_EQ(read(d, 8), "42");
    EXPECT_EQ(read(d, 6), "Name of the ^0:");  // the template's text; the parameter only shows
    EXPECT_EQ(read(d, 1), "OK");               // a control's title

    int16_t kind = 0;
    TbxControl control = 0;
    TbxDialogItemGet(d, 11, &kind, &control, nullptr);
    EXPECT_EQ(kind, kTbxControlItem);
    EXPECT_EQ(TbxControlGetValue(control), 25);
    TbxDialogItemGet(d, 13, &kind, nullptr, nullptr);
    EXPECT_EQ(kind, kTbxStaticTextItem | kTbxItemDisabled);
    TbxDialogItemGet(d, 99, &kind, &control, nullptr);
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(control, 0);

    TbxScreenPresent();
    EXPECT_TRUE(matchesGolden(TbxScreenPort(), "platform", "dialog-every-item"));
    TbxDialogDispose(d);
    EXPECT_FALSE(TbxIsDialog(d));
    EXPECT_EQ(TbxControlRecordOf(control), nullptr);
}

TEST_F(DialogsTest, ClicksAndKeysHitItems) {
    const TbxDialog d = TbxDialogNewFromResource(128, nullptr, -1);
    ASSERT_NE(d, 0);
    pump();
    struct Case {
        const char* what;
        int h, v;
        std::vector<int16_t> hits;
    } const clicks[] = {
        {"check box", 30, 28, {3}},
        {"radio button", 30, 70, {5}},
        {"edit text", 200, 82, {8}},
        {"disabled static text", 40, 208, {}},
        {"enabled static text", 200, 28, {6}},
        {"nothing", 300, 200, {}},
        {"scroll bar arrow", 25, 158, {11}},
    };
    for (const Case& c : clicks) {
        clickAt(c.h, c.v);
        EXPECT_EQ(pump(), c.hits) << c.what;
    }
    EXPECT_EQ(TbxDialogEditItem(d), 8);  // the click moved editing there

    // Return and Enter press the default button; a command key is the program's.
    host.key(kTbxReturnChar);
    host.key(kTbxEnterChar);
    host.key('x', kTbxCommandKey);
    EXPECT_EQ(pump(), (std::vector<int16_t>{1, 1}));
    TbxDialogSetDefaultItem(d, 2);
    host.key(kTbxReturnChar);
    EXPECT_EQ(pump(), (std::vector<int16_t>{2}));
    // A dimmed default button is not pressed: Return goes to the edit text.
    TbxControl cancel = 0;
    TbxDialogItemGet(d, 2, nullptr, &cancel, nullptr);
    TbxControlHilite(cancel, 255);
    host.key(kTbxReturnChar);
    EXPECT_EQ(pump(), (std::vector<int16_t>{8}));

    // Hidden items are not hit; hiding the current edit text moves editing to the next one, and
    // Tab skips hidden edit texts.
    TbxDialogItemHide(d, 3);
    clickAt(30, 28);
    EXPECT_EQ(pump(), std::vector<int16_t>{});
    TbxDialogItemHide(d, 8);
    EXPECT_EQ(TbxDialogEditItem(d), 7);
    host.key(kTbxTabChar);
    pump();
    EXPECT_EQ(TbxDialogEditItem(d), 7);
    TbxDialogItemShow(d, 8);
    host.key(kTbxTabChar, kTbxShiftKey);  // backwards round the end
    pump();
    EXPECT_EQ(TbxDialogEditItem(d), 8);
    TbxDialogDispose(d);
}

TEST_F(DialogsTest, TextsAndSelections) {
    const TbxDialog d = TbxDialogNewFromResource(128, nullptr, -1);
    ASSERT_NE(d, 0);
    pump();
    TbxDialogItemSetText(d, 8, pstr("7.5").data());
    EXPECT_EQ(read(d, 8), "7.5");
    TbxDialogSelectItemText(d, 8, 0, 32767);
    host.type("9");
    pump();
    EXPECT_EQ(read(d, 8), "9");
    TbxDialogItemSetText(d, 3, pstr("Italic").data());
    EXPECT_EQ(read(d, 3), "Italic");
    // A text the editor holds past 255 characters reads as its first 255.
    TbxDialogSelectItemText(d, 7, 0, 32767);
    host.type(std::string(300, 'a'));
    pump();
    EXPECT_EQ(read(d, 7), std::string(255, 'a'));
    TbxDialogDispose(d);
}

TEST_F(DialogsTest, AlertsRunUntilAnItemIsHit) {
    TbxSetAlertTextParams(pstr("Serif").data(), pstr("A").data(), pstr("").data(), pstr("").data());
    alert(200, 0x5555);  // every stage drawn, one beep, OK the default
    alert(201, 0x000C);  // drawn, no beep, Cancel the default
    alert(202, 0x0001);  // not drawn at its first stage: one beep and nothing else
    // Stages from the lowest four bits: not drawn with a beep; drawn with Cancel the default;
    // drawn with OK the default and two beeps; not drawn and silent, from then on.
    alert(203, 0x86C1);
    struct Case {
        const char* what;
        int16_t id;
        int16_t (*run)(int16_t, TbxModalFilterProc);
        std::vector<int> input;  // a key, or -1 for a click on Cancel
        int16_t answer;
        int32_t beeps;
    } const cases[] = {
        {"Return presses OK", 200, TbxAlertRun, {kTbxReturnChar}, 1, 1},
        {"a click on Cancel", 200, TbxAlertVariant1, {-1}, 2, 1},
        {"typing is ignored", 201, TbxAlertVariant2, {'q', kTbxEnterChar}, 2, 0},
        {"not drawn", 202, TbxAlertVariant3, {}, -1, 1},
        {"missing", 299, TbxAlertRun, {}, -1, 0},
        {"first stage", 203, TbxAlertRun, {}, -1, 1},
        {"second stage", 203, TbxAlertRun, {kTbxReturnChar}, 2, 0},
        {"third stage", 203, TbxAlertVariant2, {kTbxReturnChar}, 1, 2},
        {"fourth stage", 203, TbxAlertRun, {}, -1, 0},
        {"the fourth stays", 203, TbxAlertRun, {}, -1, 0},
        {"another alert between", 202, TbxAlertRun, {}, -1, 1},
        {"starts over", 203, TbxAlertRun, {}, -1, 1},
    };
    for (const Case& c : cases) {
        for (int k : c.input) {
            if (k == -1) host.click(150 + 175, 100 + 90);
            else host.key(static_cast<uint8_t>(k));
        }
        const int32_t beeps = host.beeps();
        EXPECT_EQ(c.run(c.id, nullptr), c.answer) << c.what;
        EXPECT_EQ(host.beeps() - beeps, c.beeps) << c.what;
        EXPECT_EQ(TbxWindowFront(), 0) << c.what;  // the alert is gone
        pump();
    }
}

// A host that quits under an alert (its window gone, a script used up) ends it with item 0; what
// came for the program meanwhile (a dropped file, the close request of the quit) stays queued
// for it, in order, instead of being taken by the alert.
TEST_F(DialogsTest, AnAlertEndsWhenTheHostQuitsAndLeavesTheProgramsEvents) {
    TbxEventSetHostCallback(TbxHostCallback::CloseRequest, 7);
    TbxEventSetHostCallback(TbxHostCallback::FileDropped, 9);
    alert(200, 0x5555);
    host.dropFile("/tmp/dropped.zib");
    host.quitWhenScriptEnds();
    EXPECT_EQ(TbxAlertRun(200, nullptr), 0);
    EXPECT_EQ(TbxWindowFront(), 0);
    EXPECT_TRUE(TbxHostHasQuit());
    std::vector<uint32_t> callbacks;
    for (const TbxEvent& e : drain())
        if (e.what == kTbxCallbackEvent) callbacks.push_back(e.message);
    EXPECT_EQ(callbacks, (std::vector<uint32_t>{9, 7}));
    EXPECT_EQ(TbxTakeHostText(), "/tmp/dropped.zib");
}

// The window behind an alert is deactivated and then activated again: the run keeps the
// deactivate it cannot act on for the program instead of dropping it.
TEST_F(DialogsTest, TheWindowBehindAnAlertIsDeactivatedThenActivated) {
    const TbxWindow document = TbxWindowCreate(rect16(40, 20, 300, 400), pstr("Doc").data(), true, 0, -1, true, 0);
    drain();
    alert(210, 0x4444);
    host.key(kTbxReturnChar);
    EXPECT_EQ(TbxAlertRun(210, nullptr), 1);
    std::vector<std::pair<uint32_t, bool>> activates;
    for (const TbxEvent& e : drain())
        if (e.what == kTbxActivateEvent) activates.emplace_back(e.message, (e.modifiers & kTbxActiveFlag) != 0);
    EXPECT_EQ(activates, (std::vector<std::pair<uint32_t, bool>>{{document, false}, {document, true}}));
}

// The caution alert as the person sees it, taken by the filter when the key that ends it comes.
bool shootAlert(TbxDialog, TbxEvent* event, int16_t*) {
    if (event->what == kTbxKeyDown) {
        TbxScreenPresent();
        EXPECT_TRUE(matchesGolden(TbxScreenPort(), "platform", "alert-caution"));
    }
    return false;
}

TEST_F(DialogsTest, CautionAlertLooks) {
    TbxSetAlertTextParams(pstr("Serif").data(), pstr("A").data(), nullptr, nullptr);
    alert(210, 0x0004);
    // The key comes a little later, so that the alert is drawn first.
    TbxHostInput key;
    key.kind = TbxHostInputKind::KeyDown;
    key.charCode = kTbxReturnChar;
    host.queue(key, 5);
    key.kind = TbxHostInputKind::KeyUp;
    host.queue(key);
    EXPECT_EQ(TbxAlertVariant3(210, shootAlert), 1);
}

TEST_F(DialogsTest, DamagedTemplatesAreRefused) {
    Bytes dlog = dialog(60, 80, 330, 480, 140);
    add("DLOG", 140, dlog);  // its items are missing
    Bytes cut = itemList(kEveryKind);
    cut.resize(cut.size() - 3);
    add("DITL", 141, cut);
    dlog[19] = 141;
    add("DLOG", 141, dlog);  // its items are cut short
    add("DLOG", 142, Bytes(dlog.begin(), dlog.begin() + 12));
    for (int16_t id : {139, 140, 141, 142}) EXPECT_EQ(TbxDialogNewFromResource(id, nullptr, -1), 0) << id;
    ASSERT_EQ(tbxTemplateProblems().size(), 2u);
    EXPECT_EQ(tbxTemplateProblems()[0].rfind("'DITL' 141: item 13", 0), 0u) << tbxTemplateProblems()[0];
    EXPECT_EQ(tbxTemplateProblems()[1], "'DLOG' 142: shorter than its fixed fields (20 bytes)");
    EXPECT_EQ(TbxWindowFront(), 0);
}

}  // namespace
