// Events from the headless host's input: keys with their modifiers, second characters and the
// Windows editing aliases, the mouse and tracking without blocking, focus and host callbacks,
// the clock modes, flushing and peeking, and the screen presented before every wait.
#include <gtest/gtest.h>

#include "tests/platform/screentesting.h"

namespace {

using EventsTest = HeadlessScreen;

TEST_F(EventsTest, KeysBecomeKeyEventsWithModifiersAndSecondCharacter) {
    struct Case {
        const char* name;
        uint8_t charCode, keyCode, baseChar;
        uint16_t modifiers;
        bool repeat;
        uint16_t what;
        uint32_t message;
        uint16_t modifiersOut;  // without the button bit
    };
    const Case cases[] = {
        {"plain letter", 'a', 0x00, 0, 0, false, kTbxKeyDown, 'a', 0},
        {"repeat", 'a', 0x00, 0, 0, true, kTbxAutoKey, 'a', 0},
        {"command letter", 'q', 0x0C, 0, kTbxCommandKey, false, kTbxKeyDown, 'q' | 0x0C00 | ('q' << 16),
         kTbxCommandKey},
        {"command shift letter", 'Z', 0x06, 'z', kTbxCommandKey | kTbxShiftKey, false, kTbxKeyDown,
         'Z' | 0x0600 | ('z' << 16), kTbxCommandKey | kTbxShiftKey},
        {"command shift digit", '+', 0x18, '=', kTbxCommandKey | kTbxShiftKey, false, kTbxKeyDown,
         '+' | 0x1800 | ('=' << 16), kTbxCommandKey | kTbxShiftKey},
        {"option", 'a', 0, 0, kTbxOptionKey, false, kTbxKeyDown, 'a', kTbxOptionKey},
        {"left arrow", kTbxLeftArrowChar, 0x7B, 0, 0, false, kTbxKeyDown, kTbxLeftArrowChar | 0x7B00, 0},
        {"enter", kTbxEnterChar, 0x4C, 0, 0, false, kTbxKeyDown, kTbxEnterChar | 0x4C00, 0},
        {"shift+delete is cut", kTbxDeleteChar, 0x75, 0, kTbxShiftKey, false, kTbxKeyDown,
         'x' | 0x7500 | ('x' << 16), kTbxCommandKey},
        {"ctrl+insert is copy", 0, kTbxInsertKeyCode, 0, kTbxCommandKey, false, kTbxKeyDown,
         'c' | (kTbxInsertKeyCode << 8) | ('c' << 16), kTbxCommandKey},
        {"shift+insert is paste", 0, kTbxInsertKeyCode, 0, kTbxShiftKey, false, kTbxKeyDown,
         'v' | (kTbxInsertKeyCode << 8) | ('v' << 16), kTbxCommandKey},
        {"alt+backspace is undo", kTbxBackspaceChar, 0x33, 0, kTbxOptionKey, false, kTbxKeyDown,
         'z' | 0x3300 | ('z' << 16), kTbxCommandKey},
        {"plain delete stays", kTbxDeleteChar, 0x75, 0, 0, false, kTbxKeyDown, kTbxDeleteChar | 0x7500, 0},
        {"insert alone is nothing special", 0, kTbxInsertKeyCode, 0, 0, false, kTbxKeyDown, kTbxInsertKeyCode << 8,
         0},
    };
    for (const Case& c : cases) {
        TbxHostInput in;
        in.kind = TbxHostInputKind::KeyDown;
        in.charCode = c.charCode;
        in.keyCode = c.keyCode;
        in.baseChar = c.baseChar;
        in.modifiers = c.modifiers;
        in.repeat = c.repeat;
        host.queue(in);
        TbxEvent e;
        ASSERT_TRUE(TbxNextEventWithSleep(kTbxEveryEvent, &e, 0, 0)) << c.name;
        EXPECT_EQ(e.what, c.what) << c.name;
        EXPECT_EQ(e.message, c.message) << c.name;
        EXPECT_EQ(e.modifiers & ~kTbxButtonUp, c.modifiersOut) << c.name;
        EXPECT_NE(e.modifiers & kTbxButtonUp, 0) << c.name;
    }
}

TEST_F(EventsTest, PressesCarryTheirGlobalPositionAndTrackingReadsOneInputAtATime) {
    host.drag({{100, 50}, {110, 60}, {120, 70}});
    TbxEvent e;
    ASSERT_TRUE(TbxNextEventWithSleep(kTbxEveryEvent, &e, 0, 0));
    EXPECT_EQ(e.what, kTbxMouseDown);
    EXPECT_EQ(e.where.h, 50);
    EXPECT_EQ(e.where.v, 100);
    EXPECT_EQ(e.modifiers & kTbxButtonUp, 0);
    // The drag's moves come one per poll, so a tracking loop sees every sample.
    std::vector<int> seen;
    while (TbxMouseStillDown()) seen.push_back(TbxMouseGetGlobal().h);
    EXPECT_EQ(seen, (std::vector<int>{60, 70}));
    EXPECT_EQ(TbxMouseGetGlobal().h, 70);
    ASSERT_TRUE(TbxNextEventWithSleep(kTbxEveryEvent, &e, 0, 0));
    EXPECT_EQ(e.what, kTbxMouseUp);
    EXPECT_NE(e.modifiers & kTbxButtonUp, 0);
    EXPECT_FALSE(TbxMouseStillDown());
    // A tracking loop of the layer takes the release it tracked.
    host.drag({{100, 50}, {100, 51}});
    ASSERT_TRUE(TbxNextEventWithSleep(kTbxEveryEvent, &e, 0, 0));
    while (TbxMouseStillDown()) {
    }
    tbxEventsEndTracking();
    EXPECT_EQ(TbxEventQueueLength(), 0);
}

TEST_F(EventsTest, APressTakenAfterOtherEventsStillFindsTheMouseWhereItWas) {
    // Events ahead of the press (the window list's activate, a key) are taken first; the drag's
    // moves must not be read meanwhile.
    const uint8_t title[] = {1, 'W'};
    TbxWindowCreate(rect16(100, 100, 200, 300), title, true, 8, -1, true, 0);
    host.type("k");
    // A press and the moves after it all there at once, as a real host has them.
    TbxHostInput in;
    for (const auto& [kind, h] : {std::pair{TbxHostInputKind::MouseDown, 150}, {TbxHostInputKind::MouseMoved, 160},
                                  {TbxHostInputKind::MouseMoved, 170}, {TbxHostInputKind::MouseUp, 170}}) {
        in.kind = kind;
        in.where = {150, static_cast<int16_t>(h)};
        host.queue(in);
    }
    TbxEvent e;
    std::vector<uint16_t> before;
    while (TbxNextEventWithSleep(kTbxEveryEvent, &e, 0, 0) && e.what != kTbxMouseDown) {
        before.push_back(e.what);
        if (e.what == kTbxUpdateEvent) {
            TbxWindowUpdateBegin(static_cast<TbxWindow>(e.message));
            TbxWindowUpdateEnd(static_cast<TbxWindow>(e.message));
        }
        EXPECT_LE(TbxMouseGetGlobal().h, 150) << "read past the press while taking event " << e.what;
    }
    EXPECT_EQ(before, (std::vector<uint16_t>{kTbxActivateEvent, kTbxKeyDown, kTbxKeyUp}));
    ASSERT_EQ(e.what, kTbxMouseDown);
    EXPECT_EQ(e.where.h, 150);
    EXPECT_EQ(TbxMouseGetGlobal().h, 150);
    std::vector<int> seen;
    while (TbxMouseStillDown()) seen.push_back(TbxMouseGetGlobal().h);
    EXPECT_EQ(seen, (std::vector<int>{160, 170}));
}

TEST_F(EventsTest, FocusAndHostRequestsBecomeOperatingSystemAndCallbackEvents) {
    TbxEventSetHostCallback(TbxHostCallback::CloseRequest, 7);
    TbxEventSetHostCallback(TbxHostCallback::FileDropped, 9);
    host.focus(false);
    host.focus(true);
    host.closeRequest();
    host.dropFile("/tmp/a font.vfb");
    host.dropFile("/tmp/second");
    TbxHostInput handOver;
    handOver.kind = TbxHostInputKind::HandOver;  // no id for hand-overs: dropped
    handOver.text = "x";
    host.queue(handOver);
    const std::vector<TbxEvent> events = drain();
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0].what, kTbxOSEvent);
    EXPECT_EQ(events[0].message, kTbxSuspendResumeMessage);
    EXPECT_EQ(events[1].message, kTbxSuspendResumeMessage | 1);
    EXPECT_EQ(events[2].what, kTbxCallbackEvent);
    EXPECT_EQ(events[2].message, 7u);
    EXPECT_EQ(events[3].message, 9u);
    EXPECT_EQ(events[4].message, 9u);
    EXPECT_EQ(TbxTakeHostText(), "/tmp/a font.vfb");
    EXPECT_EQ(TbxTakeHostText(), "/tmp/second");
    EXPECT_EQ(TbxTakeHostText(), "");
}

// Input that comes faster than the program takes it (a script typing a long text at once) waits
// with the host instead of pushing the oldest events out of the queue: every key arrives, in order.
TEST_F(EventsTest, ABurstOfInputLongerThanTheQueueLosesNothing) {
    std::string text;
    for (int i = 0; i < 6000; ++i) text += static_cast<char>('a' + i % 26);
    host.type(text);
    std::string typed;
    TbxEvent e;
    while (TbxNextEventWithSleep(1 << kTbxKeyDown, &e, 0, 0)) typed += static_cast<char>(e.message & 0xFF);
    EXPECT_EQ(typed, text);
}

TEST_F(EventsTest, SteppedClockMovesByEachWaitAndScriptedDelays) {
    TbxEvent e;
    const uint32_t t0 = TbxTicksSinceStart();
    EXPECT_FALSE(TbxNextEventWithSleep(kTbxEveryEvent, &e, 30, 0));
    EXPECT_EQ(e.what, kTbxNullEvent);
    EXPECT_EQ(TbxTicksSinceStart(), t0 + 30);
    // Input due 50 ticks later: a 30-tick sleep misses it, the next one gets it 20 ticks in.
    TbxHostInput in;
    in.kind = TbxHostInputKind::KeyDown;
    in.charCode = 'k';
    host.queue(in, 50);
    EXPECT_FALSE(TbxNextEventWithSleep(kTbxEveryEvent, &e, 30, 0));
    EXPECT_TRUE(TbxNextEventWithSleep(kTbxEveryEvent, &e, 30, 0));
    EXPECT_EQ(e.message & 0xFF, 'k');
    EXPECT_EQ(e.when, t0 + 80);
    uint32_t final = 0;
    TbxWaitTicks(7, &final);
    EXPECT_EQ(final, t0 + 87);
}

TEST(EventsFrozenClock, WaitsReturnAtOnceWhenTheClockStandsStill) {
    TbxHeadlessHost host(TbxHeadlessClock::Frozen);
    TbxHostInstall(&host);
    TbxEventsReset();
    TbxEvent e;
    EXPECT_FALSE(TbxNextEventWithSleep(kTbxEveryEvent, &e, 600, 0));
    uint32_t final = 1;
    TbxWaitTicks(600, &final);
    EXPECT_EQ(final, 0u);
    TbxHostInstall(nullptr);
    TbxScreenClose();
}

TEST_F(EventsTest, FlushStopsAtTheStopKindAndPeekLeavesTheEvent) {
    host.type("ab");
    host.click(10, 10);
    host.type("c");
    TbxEvent e;
    ASSERT_TRUE(TbxEventPeek(1 << kTbxMouseDown, &e));
    EXPECT_EQ(e.what, kTbxMouseDown);
    EXPECT_EQ(TbxEventQueueLength(), 5);  // the keys and the press: the rest waits for tracking
    // Key events go up to the press; the ones after it stay.
    TbxEventsFlush((1 << kTbxKeyDown) | (1 << kTbxKeyUp), 1 << kTbxMouseDown);
    std::vector<uint16_t> kinds;
    for (const TbxEvent& left : drain()) kinds.push_back(left.what);
    EXPECT_EQ(kinds, (std::vector<uint16_t>{kTbxMouseDown, kTbxMouseUp, kTbxKeyDown, kTbxKeyUp}));
}

TEST_F(EventsTest, ChangedPixelsArePresentedBeforeWaitingAndOnlyOnce) {
    TbxEvent e;
    TbxNextEventWithSleep(kTbxEveryEvent, &e, 0, 0);
    const int32_t presents = host.presents();
    TbxPortSetCurrent(TbxScreenPort());
    TbxRectPaint(rect16(100, 200, 110, 230));
    TbxNextEventWithSleep(kTbxEveryEvent, &e, 0, 0);
    EXPECT_EQ(host.presents(), presents + 1);
    const TbxRect16 d = host.lastDirty();
    EXPECT_EQ(d.top, 100);
    EXPECT_EQ(d.left, 200);
    EXPECT_EQ(d.bottom, 110);
    EXPECT_EQ(d.right, 230);
    EXPECT_FALSE(TbxMouseStillDown());
    TbxWaitTicks(1, nullptr);
    EXPECT_EQ(host.presents(), presents + 1);  // nothing changed since
}

}  // namespace
