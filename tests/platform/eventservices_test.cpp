// The services behind the event half under the headless host: the host clipboard's changes reach
// the scrap, a second start's hand-over arrives as a callback event also while the program
// sleeps in a long wait, and the text editor follows the held mouse through the event calls and
// counts its double clicks by the layer's double-click time.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/interaction/tbxinstance.h"
#include "platform/base/tbxmemory.h"
#include "platform/interaction/tbxscrap.h"
#include "platform/drawing/tbxtext.h"
#include "platform/interaction/tbxtextedit.h"
#include "tests/platform/screentesting.h"

namespace {

namespace fs = std::filesystem;

using EventServices = HeadlessScreen;

std::string scrapText() {
    TbxHandle h = TbxBlockNew(0);
    const int32_t length = TbxScrapGetData(h, kTbxScrapText, nullptr);
    std::string text;
    if (length > 0) text.assign(reinterpret_cast<const char*>(TbxBlockPointer(h)), static_cast<size_t>(length));
    TbxBlockDispose(h);
    return text;
}

TEST_F(EventServices, HostClipboardChangesReachTheScrapAndOurOwnEchoDoesNot) {
    TbxScrapClear();
    const std::string mine = "mine";
    ASSERT_EQ(TbxScrapPut(static_cast<int32_t>(mine.size()), kTbxScrapText, mine.data()), 0);
    EXPECT_EQ(host.clipboardText(), "mine");
    const int16_t count = TbxScrapGetInfo()->scrapCount;

    TbxHostInput changed;
    changed.kind = TbxHostInputKind::ClipboardChanged;
    host.queue(changed);  // the host tells of the text the layer put there itself
    drain();
    EXPECT_EQ(TbxHostClipboardChangeCount(), 1u);
    EXPECT_EQ(TbxScrapGetInfo()->scrapCount, count) << "our own text coming back is no change";

    host.setClipboardText("caf\xC3\xA9\nbar");  // another program copied something
    host.queue(changed);
    drain();
    EXPECT_EQ(TbxHostClipboardChangeCount(), 2u);
    EXPECT_EQ(TbxScrapGetInfo()->scrapCount, count + 1);
    EXPECT_EQ(scrapText(), "caf\x8E\rbar") << "Roman text with a carriage return";
}

class HandOverWhileWaiting : public HeadlessScreen {
protected:
    HandOverWhileWaiting() : HeadlessScreen(TbxHeadlessClock::Real) {}
    void SetUp() override {
        HeadlessScreen::SetUp();
        folder = fs::temp_directory_path() / ("fontdesk_wait_" + std::to_string(getpid()));
        fs::create_directories(folder);
        path = (folder / "fontdesk.socket").string();
    }
    void TearDown() override {
        TbxEventsWatchInstance(nullptr);
        tbxInstanceStop(first);
        fs::remove_all(folder);
        HeadlessScreen::TearDown();
    }
    fs::path folder;
    std::string path;
    TbxInstance first;
};

TEST_F(HandOverWhileWaiting, ASecondStartWakesALongSleep) {
    ASSERT_EQ(tbxInstanceStart(path, {}, first), TbxInstanceRole::First);
    TbxEventsWatchInstance(&first);
    TbxEventSetHostCallback(TbxHostCallback::HandOver, 41);

    // The second start comes while the program sleeps for ten seconds without host input.
    std::thread second([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        TbxInstance other;
        tbxInstanceStart(path, {"/fonts/a b.zib", "-x"}, other);
    });
    const auto start = std::chrono::steady_clock::now();
    TbxEvent e;
    const bool got = TbxNextEventWithSleep(kTbxEveryEvent, &e, 600, 0);
    const auto waited = std::chrono::steady_clock::now() - start;
    second.join();
    ASSERT_TRUE(got);
    EXPECT_EQ(e.what, kTbxCallbackEvent);
    EXPECT_EQ(e.message, 41u);
    EXPECT_EQ(TbxTakeHostText(), std::string("/fonts/a b.zib\0-x", 17));
    EXPECT_LT(waited, std::chrono::seconds(2)) << "the hand-over waited for the sleep to end";

    // Without a watched instance nothing is taken from the socket.
    TbxEventsWatchInstance(nullptr);
    TbxInstance third;
    ASSERT_EQ(tbxInstanceStart(path, {"late"}, third), TbxInstanceRole::Second);
    EXPECT_FALSE(TbxNextEventWithSleep(kTbxEveryEvent, &e, 0, 0));
    TbxEventsWatchInstance(&first);
    ASSERT_TRUE(TbxNextEventWithSleep(kTbxEveryEvent, &e, 0, 0));
    EXPECT_EQ(TbxTakeHostText(), "late");
}

// An editor in a window away from the screen's corner, so that local and global coordinates
// differ; the program takes the press as an event and hands it to the editor in local terms.
class EditorInWindow : public HeadlessScreen {
protected:
    void SetUp() override {
        HeadlessScreen::SetUp();
        const uint8_t title[] = {4, 'T', 'e', 'x', 't'};
        window = TbxWindowCreate(rect16(100, 150, 200, 450), title, true, 8, -1, true, 0);
        TbxPortSetCurrent(window);
        TbxSetTextFont(2);  // every character as wide as the next
        TbxSetTextSize(12);
        advance = TbxCharWidth('a');
        const TbxRect16 r{10, 10, 60, 290};
        te = TbxTextEditCreate(r, r);
        const std::string text = "one two three";
        TbxTextEditSetText(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()), te);
        TbxTextEditActivate(te);
        drain();
    }
    void TearDown() override {
        TbxTextEditDispose(te);
        HeadlessScreen::TearDown();
    }
    // The screen point of the gap before character `column` of the first line.
    TbxPoint16 gap(int column) const {
        return TbxPoint16{static_cast<int16_t>(100 + 10 + 5), static_cast<int16_t>(150 + 10 + column * advance)};
    }
    // Takes the next press and clicks the editor with it, as the program's content click does.
    void press() {
        TbxEvent e;
        ASSERT_TRUE(TbxNextEventWithSleep(1 << kTbxMouseDown, &e, 0, 0));
        TbxPortSetCurrent(window);
        TbxPoint16 local = e.where;
        local.h = static_cast<int16_t>(local.h - 150);
        local.v = static_cast<int16_t>(local.v - 100);
        TbxTextEditClick(local, false, te);
    }
    std::pair<int, int> selection() const { return {te->selStart, te->selEnd}; }

    TbxWindow window = 0;
    TbxTextEdit te = nullptr;
    int16_t advance = 0;
};

TEST_F(EditorInWindow, ADragSelectsAsTheHeldMouseMoves) {
    host.drag({gap(1), gap(3), gap(6)});
    press();
    EXPECT_EQ(selection(), std::make_pair(1, 6));
    TbxEvent e;
    ASSERT_TRUE(TbxNextEventWithSleep(kTbxEveryEvent, &e, 0, 0));
    EXPECT_EQ(e.what, kTbxMouseUp) << "the release stays for the program's click counting";

    // Dragging back past the anchor selects the other way.
    host.drag({gap(9), gap(4)});
    press();
    EXPECT_EQ(selection(), std::make_pair(4, 9));
}

TEST_F(EditorInWindow, DoubleClicksFollowTheLayersDoubleClickTime) {
    const struct {
        uint32_t setting, gapTicks;
        std::pair<int, int> selected;
    } cases[] = {
        {30, 20, {4, 7}},  // within the default time: the word "two"
        {10, 20, {5, 5}},  // a shorter setting: two single clicks
        {60, 50, {4, 7}},  // a longer one
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        TbxSetDoubleClickTime(c.setting);
        host.setTicks(host.ticks() + 1000);
        host.click(gap(5).h, gap(5).v);
        press();
        drain();
        host.setTicks(host.ticks() + c.gapTicks);
        host.click(gap(5).h, gap(5).v);
        press();
        drain();
        EXPECT_EQ(selection(), c.selected);
    }
}

}  // namespace
