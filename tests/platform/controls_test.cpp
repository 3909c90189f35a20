// Controls: values kept in range, part codes of buttons and scroll bars, tracking a button, an
// arrow with its action procedure and the thumb by scripted mouse input, the program's own
// control procedures, damaged 'CNTL' templates, and every kind against a golden window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/interaction/tbxcontrols.h"
#include "platform/drawing/tbxlook.h"
#include "platform/drawing/tbxtemplates.h"
#include "tests/platform/screentesting.h"
#include "tests/support/golden.h"

namespace {

std::vector<uint8_t> pstr(const std::string& s) {
    std::vector<uint8_t> out{static_cast<uint8_t>(s.size())};
    out.insert(out.end(), s.begin(), s.end());
    return out;
}

class ControlsTest : public HeadlessScreen {
protected:
    void SetUp() override {
        HeadlessScreen::SetUp();
        window = TbxWindowCreate(rect16(60, 40, 360, 600), pstr("Controls").data(), true, 4, -1, true, 0);
        drain();
    }
    TbxControl make(int top, int left, int bottom, int right, const char* title, int16_t proc, int16_t value = 0,
                    int16_t minimum = 0, int16_t maximum = 1) {
        return TbxControlNew(window, rect16(top, left, bottom, right), pstr(title).data(), true, value, minimum,
                             maximum, proc, 0);
    }
    // Presses at a point of the window's content and tracks the control there.
    int16_t pressAndTrack(TbxControl c, const std::vector<TbxPoint16>& localPath, TbxControlAction action = nullptr) {
        std::vector<TbxPoint16> global;
        for (TbxPoint16 p : localPath) global.push_back({static_cast<int16_t>(p.v + 60), static_cast<int16_t>(p.h + 40)});
        host.drag(global);
        TbxEvent e;
        EXPECT_TRUE(TbxNextEventWithSleep(1 << kTbxMouseDown, &e, 0, 0));
        TbxPortSetCurrent(window);
        return TbxControlTrack(c, localPath.front(), action);
    }
    TbxWindow window = 0;
};

TEST_F(ControlsTest, ValuesStayInRange) {
    const TbxControl bar = make(10, 500, 200, 516, "", kTbxScrollBarProc, 5, 0, 10);
    TbxControlSetValue(bar, 40);
    EXPECT_EQ(TbxControlGetValue(bar), 10);
    TbxControlSetValue(bar, -3);
    EXPECT_EQ(TbxControlGetValue(bar), 0);
    TbxControlSetValue(bar, 8);
    TbxControlSetMaximum(bar, 6);
    EXPECT_EQ(TbxControlReadValue(bar), 6);
    TbxControlSetMinimum(bar, 7);  // minimum above maximum: the value is the minimum
    EXPECT_EQ(TbxControlGetValue(bar), 7);
}

TEST_F(ControlsTest, PartCodesOfButtonsAndScrollBars) {
    const TbxControl button = make(10, 10, 30, 90, "OK", kTbxPushButtonProc);
    const TbxControl box = make(40, 10, 56, 150, "Box", kTbxCheckBoxProc);
    const TbxControl bar = make(10, 500, 210, 516, "", kTbxScrollBarProc, 0, 0, 100);   // vertical
    const TbxControl hbar = make(250, 10, 266, 410, "", kTbxScrollBarProc, 50, 0, 100);  // horizontal
    struct Case {
        int h, v;
        int16_t part;
        TbxControl control;
    } const cases[] = {
        {20, 20, kTbxInButton, button},   {100, 50, kTbxInCheckBox, box}, {508, 12, kTbxInUpButton, bar},
        {508, 30, kTbxInThumb, bar},      {508, 100, kTbxInPageDown, bar}, {508, 205, kTbxInDownButton, bar},
        {15, 258, kTbxInUpButton, hbar},  {100, 258, kTbxInPageUp, hbar},  {205, 258, kTbxInThumb, hbar},
        {300, 258, kTbxInPageDown, hbar}, {405, 258, kTbxInDownButton, hbar}, {300, 100, kTbxNoPart, 0},
    };
    for (const Case& c : cases) {
        TbxControl found = -1;
        EXPECT_EQ(TbxControlFind({static_cast<int16_t>(c.v), static_cast<int16_t>(c.h)}, window, &found), c.part)
            << c.h << "," << c.v;
        EXPECT_EQ(found, c.control) << c.h << "," << c.v;
    }
    // Inactive controls and bars with nothing to scroll are never hit.
    TbxControlHilite(button, 255);
    EXPECT_EQ(TbxControlFind({20, 20}, window, nullptr), kTbxNoPart);
    TbxControlSetMaximum(bar, 0);
    EXPECT_EQ(TbxControlFind({100, 508}, window, nullptr), kTbxNoPart);
}

std::vector<int16_t> gActions;
void recordAction(TbxControl, int16_t part) { gActions.push_back(part); }
// What the person saw at a screen point on each pass of the action.
const TbxHeadlessHost* gHost = nullptr;
std::vector<uint32_t> gSeen;
void recordSeen(TbxControl, int16_t) { gSeen.push_back(gHost->shown()[72 * 640 + 542] & 0xFFFFFF); }

TEST_F(ControlsTest, TrackingFollowsTheMouse) {
    const TbxControl button = make(10, 10, 30, 90, "OK", kTbxPushButtonProc);
    EXPECT_EQ(pressAndTrack(button, {{20, 20}, {21, 30}, {22, 40}}), kTbxInButton);
    EXPECT_EQ(TbxControlRecordOf(button)->hilite, 0);
    EXPECT_EQ(pressAndTrack(button, {{20, 20}, {100, 100}}), kTbxNoPart);  // released outside
    EXPECT_EQ(TbxEventQueueLength(), 0);

    // An arrow runs its action on every pass while the mouse is on it.
    const TbxControl bar = make(10, 500, 210, 516, "", kTbxScrollBarProc, 0, 0, 100);
    gActions.clear();
    EXPECT_EQ(pressAndTrack(bar, {{12, 508}, {13, 508}, {100, 540}, {12, 508}}, recordAction), kTbxInUpButton);
    EXPECT_EQ(gActions, (std::vector<int16_t>{kTbxInUpButton, kTbxInUpButton, kTbxInUpButton}));
    // The pressed arrow reaches the screen while the button is held, not only at the end.
    gHost = &host;
    gSeen.clear();
    pressAndTrack(bar, {{12, 508}, {13, 508}, {14, 508}}, recordSeen);
    ASSERT_EQ(gSeen.size(), 3u);
    EXPECT_EQ(gSeen[1], 0u);
    EXPECT_EQ(gSeen[2], 0u);
    TbxScreenPresent();
    EXPECT_NE(host.shown()[72 * 640 + 542] & 0xFFFFFF, 0u);  // and released afterwards

    // Dragging the thumb half way down the track sets half the range.
    const TbxRect16 r = TbxControlRecordOf(bar)->rect;
    const int16_t track = static_cast<int16_t>(r.bottom - r.top - 3 * 16 + 2);
    EXPECT_EQ(pressAndTrack(bar, {{30, 508}, {static_cast<int16_t>(30 + track / 2), 508}}), kTbxInThumb);
    EXPECT_EQ(TbxControlGetValue(bar), 50);
}

std::vector<std::pair<int16_t, int32_t>> gMessages;
int32_t programControl(int16_t variation, TbxControl, int16_t message, int32_t parameter) {
    gMessages.emplace_back(message, parameter);
    if (message == kTbxTestControl) return variation == 3 ? 77 : 0;
    return 0;
}

TEST_F(ControlsTest, ProgramControlProceduresGetEveryMessage) {
    TbxCodeResourceRegister(1, tbxFourCC("CDEF"), 501, programControl);
    gMessages.clear();
    const TbxControl c = make(10, 10, 30, 90, "Own", 501 * 16 + 3, 1, 0, 1);
    TbxControlPartAtPoint(c, {12, 15});
    TbxControlDispose(c);
    const std::vector<std::pair<int16_t, int32_t>> expected{
        {kTbxInitControl, 0}, {kTbxDrawControl, 0}, {kTbxTestControl, (12 << 16) | 15}, {kTbxDisposeControl, 0}};
    EXPECT_EQ(gMessages, expected);
    // Removed again: a control of that number is drawn as nothing and never hit.
    TbxCodeResourceRegister(0, tbxFourCC("CDEF"), 501, nullptr);
    gMessages.clear();
    const TbxControl other = make(10, 10, 30, 90, "Own", 501 * 16 + 3);
    EXPECT_EQ(TbxControlPartAtPoint(other, {12, 15}), kTbxNoPart);
    EXPECT_TRUE(gMessages.empty());

    TbxControlDispose(other);
    EXPECT_EQ(TbxControlRecordOf(other), nullptr);

    // A window going takes its controls with it, each told to dispose.
    TbxCodeResourceRegister(1, tbxFourCC("CDEF"), 501, programControl);
    const TbxControl owned = make(40, 10, 60, 90, "Own", 501 * 16);
    gMessages.clear();
    TbxWindowDispose(window);
    EXPECT_EQ(gMessages, (std::vector<std::pair<int16_t, int32_t>>{{kTbxDisposeControl, 0}}));
    EXPECT_EQ(TbxControlRecordOf(owned), nullptr);
    TbxCodeResourceRegister(0, tbxFourCC("CDEF"), 501, nullptr);
}

TEST_F(ControlsTest, DamagedControlTemplatesAreRefused) {
    const uint8_t good[] = {0, 10, 0, 10, 0, 30, 0, 90, 0, 1, 0, 1, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 2, 'O', 'K'};
    TbxControlTemplate t;
    ASSERT_TRUE(tbxReadControlTemplate(good, sizeof good, t, 130));
    EXPECT_EQ(t.procId, 1);
    EXPECT_EQ(t.maximum, 1);
    for (size_t cut : {size_t{0}, size_t{21}, sizeof good - 1})
        EXPECT_FALSE(tbxReadControlTemplate(good, static_cast<int32_t>(cut), t, 130)) << cut;
    EXPECT_EQ(tbxTemplateProblems().back(), "'CNTL' 130: title runs past the end");
}

TEST_F(ControlsTest, EveryKindLooks) {
    make(20, 20, 40, 100, "OK", kTbxPushButtonProc);
    const TbxControl dimmed = make(20, 120, 40, 200, "Cancel", kTbxPushButtonProc);
    TbxControlHilite(dimmed, 255);
    const TbxControl pressed = make(20, 220, 40, 300, "Pressed", kTbxPushButtonProc);
    TbxControlHilite(pressed, kTbxInButton);
    make(60, 20, 76, 160, "Checked", kTbxCheckBoxProc, 1);
    make(80, 20, 96, 160, "Mixed", kTbxCheckBoxProc, 2, 0, 2);
    make(100, 20, 116, 160, "Unchecked", kTbxCheckBoxProc, 0);
    make(60, 180, 76, 320, "On", kTbxRadioButtonProc, 1);
    make(80, 180, 96, 320, "Off", kTbxRadioButtonProc, 0);
    const TbxControl off = make(100, 180, 116, 320, "Dimmed", kTbxRadioButtonProc, 0);
    TbxControlHilite(off, 255);
    make(-1, 543, 286, 560, "", kTbxScrollBarProc, 30, 0, 100);
    make(284, -1, 301, 200, "", kTbxScrollBarProc, 0, 0, 0);
    const TbxControl page = make(140, 20, 156, 300, "", kTbxScrollBarProc, 70, 0, 100);
    TbxControlHilite(page, kTbxInPageDown);
    TbxPortSetCurrent(window);
    tbxLookDrawDefaultRing(rect16(20, 20, 40, 100));
    EXPECT_TRUE(matchesGolden(TbxScreenPort(), "platform", "controls"));
}

}  // namespace
