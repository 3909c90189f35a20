// The progress window on a headless screen with a clock the tests set: shown after 90 ticks,
// redrawn every 31, cancelled by Escape, Command-period or its Cancel button, nested by the state
// stack.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "framework/preferences/dialogplaces.h"
#include "framework/preferences/preferences.h"
#include "framework/progress/progress.h"
#include "framework/services/appentries.h"
#include "platform/drawing/tbxregion.h"
#include "runtime/core/failure.h"
#include "runtime/core/services.h"
#include "tests/platform/screentesting.h"
#include "tests/support/golden.h"

namespace {

std::vector<std::pair<int32_t, int32_t>> gSounds;
std::vector<bool> gCursor;
int32_t gEventsHandled = 0;

class Progress : public HeadlessScreen {
protected:
    Progress() : HeadlessScreen(TbxHeadlessClock::Frozen, 640, 400) {}
    void SetUp() override {
        HeadlessScreen::SetUp();
        resetProgressForTesting();
        resetPreferences();
        savedEntries_ = applicationEntries();
        savedServices_ = frameworkServices();
        applicationEntries().playSoundEffect = [](int32_t kind, int32_t flags) { gSounds.emplace_back(kind, flags); };
        applicationEntries().handleEvent = [](const TbxEvent*, int32_t) { ++gEventsHandled; };
        frameworkServices().setBusyCursor = [](bool on) { gCursor.push_back(on); };
        gSounds.clear();
        gCursor.clear();
        gEventsHandled = 0;
        host.setTicks(1000);
    }
    void TearDown() override {
        if (progressActive()) endProgress();
        resetProgressForTesting();
        applicationEntries() = savedEntries_;
        frameworkServices() = savedServices_;
        HeadlessScreen::TearDown();
    }
    void at(uint32_t ticks) { host.setTicks(1000 + ticks); }
    const ProgressState& state() { return currentProgressState(); }
    // The global rectangle of a box of the window.
    TbxRect16 onScreen(const TbxRect16& box) {
        const TbxRect16 content = TbxRegionBounds(TbxWindowRecordOf(state().window)->contentRegion);
        return TbxRect16{int16_t(box.top + content.top), int16_t(box.left + content.left),
                         int16_t(box.bottom + content.top), int16_t(box.right + content.left)};
    }
    // Black pixels along the middle row of the bar's inner box.
    int32_t barPixels() {
        const TbxRect16 box = onScreen(state().box[0]);
        const int16_t v = static_cast<int16_t>((box.top + box.bottom) / 2);
        int32_t black = 0;
        for (int16_t h = static_cast<int16_t>(box.left + 1); h < box.right - 1; ++h)
            if ((TbxScreenPixel(h, v) & 0xFFFFFF) == 0) ++black;
        return black;
    }
    // A poll takes one event at a time (the window's activate event comes first): polls every 31
    // ticks from `from` until one fails, and answers its failure.
    Failure pollUntilFailure(uint32_t from) {
        for (uint32_t i = 0; i < 8; ++i) {
            at(from + 31 * i);
            Failure failure{};
            if (!tryWithFailureFrame([] { pollProgress(); }, &failure)) return failure;
        }
        ADD_FAILURE() << "no poll failed";
        return Failure{};
    }

private:
    ApplicationEntries savedEntries_{};
    FrameworkServices savedServices_{};
};

TEST_F(Progress, NothingShowsOrPollsBefore90Ticks) {
    beginProgress(kProgressDialogId, 1, 10, 2, 10, 0, 0);
    ASSERT_TRUE(progressActive());
    EXPECT_FALSE(state().shown);
    host.key(kTbxEscapeChar);
    at(89);
    stepProgress(0, 1);
    pollProgress();
    EXPECT_FALSE(state().shown);  // no poll took the Escape
    EXPECT_EQ(state().value[0], 1);
    endProgress();
    EXPECT_FALSE(progressActive());
    EXPECT_TRUE(gSounds.empty());  // never shown: no sound
    EXPECT_EQ(gCursor, std::vector<bool>{true});  // the end leaves the busy cursor alone
}

TEST_F(Progress, EscapeOnceShownCancelsAndClosesTheWindow) {
    beginProgress(kProgressDialogId, 1, 10, 0, 0, 0, 0);
    host.key(kTbxEscapeChar);
    at(91);
    stepProgress(0, 1);  // shows the window: its activate event is the first one polled
    EXPECT_TRUE(state().shown);
    const Failure failure = pollUntilFailure(122);
    EXPECT_EQ(failure.code, 0);
    EXPECT_EQ(failure.value, kCancelValue);
    EXPECT_FALSE(progressActive());
    // Shown: the busy sound, then the end sound; the cursor on, off when shown, off at the cancel.
    EXPECT_EQ(gSounds, (std::vector<std::pair<int32_t, int32_t>>{{0, 1}, {3, 0}}));
    EXPECT_EQ(gCursor, (std::vector<bool>{true, false, false}));
    TbxPoint16 place{};
    EXPECT_TRUE(rememberedDialogPlace(kProgressDialogId, place));
}

TEST_F(Progress, CommandPeriodAndTheCancelButtonCancelToo) {
    beginProgress(kProgressDialogId, 1, 10, 0, 0, 0, 0);
    host.key('.', kTbxCommandKey);
    EXPECT_EQ(pollUntilFailure(100).value, kCancelValue);

    at(1000);
    beginProgress(kProgressDialogId, 1, 10, 0, 0, 0, 0);
    at(1100);
    pollProgress();  // shows the window
    ASSERT_TRUE(state().shown);
    TbxRect16 cancel{};
    TbxDialogItemGet(state().window, 4, nullptr, nullptr, &cancel);
    const TbxRect16 button = onScreen(cancel);
    host.click(static_cast<int16_t>((button.left + button.right) / 2), static_cast<int16_t>((button.top + button.bottom) / 2));
    EXPECT_EQ(pollUntilFailure(1140).value, kCancelValue);
    EXPECT_FALSE(progressActive());
    // A plain key does not cancel.
    at(2000);
    beginProgress(kProgressDialogId, 1, 10, 0, 0, 0, 0);
    host.key('a');
    for (uint32_t t = 2100; t < 2400; t += 31) {
        at(t);
        pollProgress();
    }
    EXPECT_TRUE(progressActive());
}

TEST_F(Progress, RedrawsAfter30TicksAndPollsAfter15) {
    beginProgress(kProgressDialogId, 1, 10, 0, 0, 0, 0);
    at(100);
    pollProgress();
    ASSERT_TRUE(state().shown);
    const uint32_t first = state().lastRefresh;
    at(130);  // 30 ticks: not yet
    stepProgress(0, 1);
    EXPECT_EQ(state().lastRefresh, first);
    at(131);
    stepProgress(0, 1);
    EXPECT_EQ(state().lastRefresh, first + 31);
    setProgressMaximum(0, 20, false);  // forced
    EXPECT_EQ(state().lastRefresh, 1000 + 131u);
}

// A failure of an event the poll hands on ends the state as a cancel does, and goes on.
TEST_F(Progress, AFailureInARefreshEndsTheState) {
    applicationEntries().handleEvent = [](const TbxEvent*, int32_t) { raiseError(1234, 5); };
    beginProgress(kProgressDialogId, 1, 10, 0, 0, 0, 1);
    TbxEventPost(kTbxDiskEvent, 0);
    const Failure failure = pollUntilFailure(100);
    EXPECT_EQ(failure.code, 1234);
    EXPECT_EQ(failure.value, 5);
    EXPECT_FALSE(progressActive());
    EXPECT_FALSE(gCursor.back());
}

TEST_F(Progress, IndicatorArithmetic) {
    EXPECT_EQ(progressBarLength(100, 1, 3, 0.5), 49);  // 33 + 33 x 0.5, truncated
    EXPECT_EQ(progressBarLength(100, 5, 0, 0.0), 100);  // maximum 0 counts as 1
    EXPECT_EQ(progressBarLength(100, 0, 10, 0.0), 1);   // never empty
    EXPECT_EQ(progressBarLength(100, -5, 10, 0.0), 1);
    EXPECT_EQ(progressBarLength(100, 3, 3, 1.0), 100);  // never past the box
    EXPECT_EQ(progressPieAngle(2, 4, 0.0), 180);
    EXPECT_EQ(progressPieAngle(4, 4, 0.0), 360);
    EXPECT_EQ(progressPieAngle(1, 1, 0.999), 360);
    EXPECT_EQ(progressPieAngle(0, 7, 1.0), 51);
}

TEST_F(Progress, TheBarFillsItsShareOfTheBox) {
    beginProgress(kProgressDialogId, 1, 3, 2, 4, 0, 0);
    ASSERT_EQ(state().box[0].right - state().box[0].left, 102);  // 100 inside the frame
    at(100);
    stepProgress(0, 1);
    setProgressFraction(0, 1, 2);
    at(140);
    pollProgress();
    EXPECT_EQ(barPixels(), 49);
    setProgressFraction(0, 5, 0);  // a denominator of 0 means done
    EXPECT_DOUBLE_EQ(state().fraction[0], 1.0);
    setProgressFraction(0, -1, 2);
    EXPECT_DOUBLE_EQ(state().fraction[0], 0.0);
    stepProgress(1, 2);
    setProgressMaximum(0, 3, false);
    setProgressValue(0, 1);
    setProgressFraction(0, 1, 2);
    at(200);
    pollProgress();
    setProgressMaximum(1, 4, false);
    setProgressValue(1, 2);
    at(300);
    stepProgress(1, 0);
    EXPECT_TRUE(matchesGolden(state().window, "framework", "progress_bar49_pie180"));
}

TEST_F(Progress, MessagesAreCopiedAndCut) {
    beginProgress(kProgressDialogId, 1, 10, 0, 0, 0, 0);
    setProgressMessage("Reading");  // a read-only text
    char text[300];
    getProgressMessage(text, sizeof text);
    EXPECT_STREQ(text, "Reading");
    const std::string longText(400, 'x');
    setProgressMessage(longText.c_str());
    getProgressMessage(text, sizeof text);
    EXPECT_EQ(std::string(text), std::string(255, 'x'));
    getProgressMessage(text, 4);
    EXPECT_STREQ(text, "xxx");
    setProgressMessageId(1);
    getProgressMessage(text, sizeof text);
    EXPECT_STREQ(text, "Reading the PostScript font...");
    endProgress();
    getProgressMessage(text, sizeof text);
    EXPECT_STREQ(text, "");
}

TEST_F(Progress, StatesNestFourDeep) {
    beginProgress(kProgressDialogId, 1, 10, 1, 20, 0, 0);
    const TbxDialog window = state().window;
    for (int32_t i = 1; i <= 5; ++i) {
        pushProgressState();
        beginProgress(kProgressDialogId, 1, 100 * i, 1, 0, 0, 0);  // restarts the same window
        EXPECT_EQ(state().window, window);
    }
    EXPECT_EQ(progressStackDepth(), 4);  // the fifth push was ignored
    popProgressState();
    EXPECT_EQ(state().maximum[0], 300);  // the fourth saved state
    popProgressState();
    popProgressState();
    popProgressState();
    EXPECT_EQ(state().maximum[0], 10);
    EXPECT_EQ(state().maximum[1], 20);
    popProgressState();  // nothing left
    EXPECT_EQ(progressStackDepth(), 0);
    endProgress();
    EXPECT_FALSE(progressActive());
}

TEST_F(Progress, CallsWithoutAWindowDoNothing) {
    stepProgress(0, 5);
    setProgressValue(0, 3);
    setProgressFraction(0, 1, 2);
    setProgressMessage("x");
    pollProgress();
    endProgress();
    EXPECT_FALSE(progressActive());
    EXPECT_EQ(state().value[0], 0);
}

// The window opens where it was last closed.
TEST_F(Progress, ThePlaceIsRemembered) {
    beginProgress(kProgressDialogId, 1, 10, 0, 0, 0, 0);
    TbxWindowMove(state().window, 37, 61, false);
    endProgress();
    beginProgress(kProgressDialogId, 1, 10, 0, 0, 0, 0);
    const TbxRect16 content = TbxRegionBounds(TbxWindowRecordOf(state().window)->contentRegion);
    EXPECT_EQ(content.left, 37);
    EXPECT_EQ(content.top, 61);
}

}  // namespace
