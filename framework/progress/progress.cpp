/*
 * Runs the program's single progress window, with its two indicators, and polls for a cancel while
 * long work goes on. Callers reach it through the service table that installProgressWindow fills.
 * Calls that change an indicator end in refresh, which shows the window after a delay, handles
 * pending events and redraws at a limited rate. A cancel leaves as a raised error, so such a call
 * may not return normally. The state is shared by the whole process: a begin while a window is
 * open reuses it, and callers that nest can push and pop the state around their own work.
 */
#include "framework/progress/progress.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "framework/menus/mmenu.h"
#include "framework/preferences/dialogplaces.h"
#include "framework/services/appentries.h"
#include "outlineops/engine/eventcallbacks.h"
#include "platform/base/tbxresources.h"
#include "platform/drawing/tbxdraw.h"
#include "platform/drawing/tbxpicture.h"
#include "platform/interaction/tbxevents.h"
#include "platform/interaction/tbxmenus.h"
#include "platform/interaction/tbxscreen.h"
#include "platform/interaction/tbxwindows.h"
#include "runtime/core/failure.h"
#include "runtime/core/services.h"
#include "runtime/io/resources.h"

namespace {

// Work that finishes within 90 ticks shows no window at all.
constexpr uint32_t kShowAfterTicks = 90;
constexpr uint32_t kRedrawAfterTicks = 30;
constexpr uint32_t kPollAfterTicks = 15;
constexpr int16_t kMessageItem = 3;
constexpr int16_t kCancelItem = 4;

// Process-wide: the program's one progress window, its saved states and the poll's clock.
struct Progress {
    ProgressState current;
    // A saved state is a plain copy that includes the window handle, so a push does not create a
    // second window.
    ProgressState saved[kProgressStackDepth];
    int32_t depth = 0;
    uint32_t lastPoll = 0;
};

Progress& progress() {
    static Progress p;
    return p;
}

uint32_t now() { return TbxTicksSinceStart(); }

bool validIndicator(int32_t indicator) { return indicator == 0 || indicator == 1; }

void playSound(int32_t kind, int32_t flags) { applicationEntries().playSoundEffect(kind, flags); }

void drawIndicator(int32_t indicator) {
    ProgressState& s = progress().current;
    // Without a window there is nothing to draw on, which lets completeIndicator and refresh call
    // this freely.
    if (s.window == 0) return;
    const TbxPort savedPort = TbxPortGetCurrent();
    TbxPenState savedPen;
    TbxPenStateGet(savedPen);
    TbxPortSetCurrent(s.window);
    TbxPenReset();
    const TbxRect16 box = s.box[indicator];
    const int32_t maximum = s.maximum[indicator];
    // A value past the maximum is drawn as full.
    const int32_t value = std::min(maximum, s.value[indicator]);
    const double fraction = s.fraction[indicator];
    switch (static_cast<ProgressStyle>(s.style[indicator])) {
        case ProgressStyle::Bar: {
            TbxRectFrame(box);
            TbxRect16 inner{static_cast<int16_t>(box.top + 1), static_cast<int16_t>(box.left + 1),
                            static_cast<int16_t>(box.bottom - 1), static_cast<int16_t>(box.right - 1)};
            const int32_t width = inner.right - inner.left;
            // A box two pixels wide or less leaves no room inside its frame. The break still
            // reaches the restoring of pen and port below.
            if (width <= 0 || inner.bottom <= inner.top) break;
            const int32_t length = progressBarLength(width, value, maximum, fraction);
            TbxRect16 filled = inner;
            filled.right = static_cast<int16_t>(inner.left + length);
            TbxRectFill(filled, kTbxBlackPattern);
            TbxRect16 rest = inner;
            // The black part and the erased part meet at filled.right, so a bar that has gone back
            // loses its old length.
            rest.left = filled.right;
            TbxRectErase(rest);
            break;
        }
        case ProgressStyle::Pie: {
            TbxRect16 oval{static_cast<int16_t>(box.top + 1), static_cast<int16_t>(box.left + 1),
                           static_cast<int16_t>(box.bottom - 1), static_cast<int16_t>(box.right - 1)};
            TbxOvalFrame(box);
            const int32_t angle = progressPieAngle(value, maximum, fraction);
            TbxFillArc(oval, 0, static_cast<int16_t>(angle), kTbxBlackPattern);
            // At 360 degrees the pie is full and no arc is left to erase.
            if (angle < 360) TbxEraseArc(oval, static_cast<int16_t>(angle), static_cast<int16_t>(360 - angle));
            break;
        }
        case ProgressStyle::Animation: {
            const TbxPicture picture = TbxResourceByTypeAndId(tbxFourCC("PICT"), s.animationFrame);
            if (picture != 0) {
                TbxPictureDraw(picture, box);
                TbxResourceRelease(picture);
            }
            // The frames cycle 2000, 2001, 2002, 2003 and back to 2000, one step for each drawing.
            s.animationFrame = s.animationFrame >= 2003 ? 2000 : static_cast<int16_t>(s.animationFrame + 1);
            break;
        }
        case ProgressStyle::None: break;
    }
    TbxPenStateSet(savedPen);
    TbxPortSetCurrent(savedPort);
}

// Fills the indicator (value = maximum) and, when the window shows, draws it and waits 10 ticks.
void completeIndicator(int32_t indicator) {
    ProgressState& s = progress().current;
    s.value[indicator] = s.maximum[indicator];
    // The maximum alone already means full, so a remaining fraction would count beyond it.
    s.fraction[indicator] = 0.0;
    if (s.shown) {
        drawIndicator(indicator);
        TbxWaitTicks(10, nullptr);
    }
}

// Completes both indicators, closes the window remembering its place and plays the end sound
// when it was shown. The busy cursor is left as it is.
void closeWindow() {
    ProgressState& s = progress().current;
    // The saved states hold the handle of the window being closed. Dropping them keeps a later
    // popState from bringing that handle back.
    progress().depth = 0;
    if (s.window == 0) return;
    completeIndicator(0);
    if (s.window != 0) completeIndicator(1);
    // The place is read from the window's content region, so this has to come before the window is
    // disposed of.
    rememberDialogPlace(kProgressDialogId, s.window);
    TbxDialogDispose(s.window);
    s.window = 0;
    // The flag is tested before it is cleared, so a window that was not shown closes without a
    // sound.
    if (s.shown) playSound(3, 0);
    s.shown = false;
}

// Works in three stages: show the window once it is due, poll for events, then draw one indicator.
// Force overrides the redraw limit but not the delay before the window shows.
void refresh(int32_t indicator, bool force) {
    ProgressState& s = progress().current;
    if (s.window == 0) return;
    const uint32_t t = now();
    if (!s.shown) {
        // Unsigned subtraction keeps the elapsed time right even when the tick counter wraps
        // round.
        if (t - s.start < kShowAfterTicks) return;
        TbxWindowShow(s.window);
        TbxWindowSelect(s.window);
        TbxDialogDrawItems(s.window);
        playSound(0, 1);
        frameworkServices().setBusyCursor(false);
        s.shown = true;
    }
    // Both indicators share this clock, so drawing one holds back an unforced redraw of the other.
    // After a redraw at tick 1000, the next is due at 1031.
    if (t - s.lastRefresh <= kRedrawAfterTicks && !force) return;
    withFailureFrame(
        [&] {
            TbxDialog dialog = 0;
            int16_t item = 0;
            pollCancelEventThrottled(s.passUpdates, &dialog, &item);
            // The button counts as a cancel when it was hit in this progress window and the window
            // is still in front.
            if (dialog != 0 && dialog == s.window && item == kCancelItem && TbxWindowFront() == s.window)
                raiseError(0, kCancelValue);
        },
        [&](const Failure& failure) {
            // The window is closed before the error is raised again, so none is left on the screen
            // when the caller's work is abandoned. This holds for any failure during the poll, not
            // just a cancel.
            closeWindow();
            frameworkServices().setBusyCursor(false);
            raiseError(failure.code, failure.value);
        });
    // Handling an event can run other code that ends the progress, so the window is checked again
    // before drawing.
    if (s.window == 0) return;
    s.lastRefresh = t;
    drawIndicator(indicator);
}

// Starts the indicator over with a new maximum: completed first, then empty, drawn with force.
void restartIndicator(int32_t indicator, int32_t maximum) {
    ProgressState& s = progress().current;
    // Completion comes first because it draws the indicator full against the old maximum, which is
    // replaced below.
    completeIndicator(indicator);
    s.value[indicator] = 0;
    s.fraction[indicator] = 0.0;
    s.maximum[indicator] = maximum;
    refresh(indicator, true);
}

void setMessageText(const char* text) {
    ProgressState& s = progress().current;
    if (s.window == 0) return;
    uint8_t pascal[256];
    // The length has to fit the single byte in front of a Pascal string, so longer text is cut at
    // 255 bytes.
    const size_t length = std::min<size_t>(std::strlen(text), 255);
    pascal[0] = static_cast<uint8_t>(length);
    std::memcpy(pascal + 1, text, length);
    TbxDialogItemSetText(s.window, kMessageItem, pascal);
}

// The mouse-down part of a cancel poll.
void pollMouseDown(const TbxEvent& event, TbxDialog* dialog, int16_t* item) {
    TbxWindow window = 0;
    switch (TbxWindowFindAtPoint(event.where, &window)) {
        case kTbxInMenuBar: {
            const int32_t choice = TbxMenuBarTrack(event.where);
            // The high half of the choice is the menu's number: 0x00010002 is passed on, while
            // 0x00020001 is ignored.
            if ((choice >> 16) == 1) {
                const ObjRef menus = installedMenuBar();
                if (menus != kNullObject) send(sel::MMenu::HandleMenuChoice, menus, choice);
            }
            // Tracking leaves the chosen title highlighted, and 0 clears it.
            TbxMenuHiliteTitle(0);
            break;
        }
        case kTbxInDrag:
            // A window behind the front one can be dragged with the Command key held; without it
            // the click beeps.
            if (window == TbxWindowFront() || (event.modifiers & kTbxCommandKey) != 0)
                TbxWindowDrag(window, event.where, TbxScreenBounds());
            else
                TbxSoundBeep(1);
            break;
        default:
            // This fills in dialog and item, which refresh then compares with the cancel button.
            if (TbxDialogIsEvent(event)) TbxDialogHandleEvent(event, dialog, item);
            else if (window != 0) TbxSoundBeep(1);
            break;
    }
}

}  // namespace

// Adds the finished steps and a fraction of one more. With width 200, value 3, maximum 8 and
// fraction 0.5, whole is 75 and a step is 25 pixels, so 87.5 is cut to 87. When the maximum
// exceeds the width, a step is 0 pixels and the fraction adds nothing.
int32_t progressBarLength(int32_t width, int32_t value, int32_t maximum, double fraction) {
    // A maximum of zero or less counts as 1, which avoids a division by zero.
    const int32_t m = std::max(maximum, 1);
    // The product is taken in 64 bits, since a large value times the width could overflow 32.
    const int64_t whole = int64_t(width) * int64_t(value) / m;
    const double length = double(whole) + double(width / m) * fraction;
    const int16_t truncated = static_cast<int16_t>(static_cast<int32_t>(length));
    // At least one pixel stays black even at value 0. The width has to be 1 or more, which
    // drawIndicator checks before calling.
    return std::clamp<int32_t>(truncated, 1, width);
}

// The same sum over a circle: value 1 of 8 with fraction 0.5 gives 45 + 22.5, cut to 67 degrees. A
// result above 359 becomes exactly 360, which drawIndicator takes as full.
int32_t progressPieAngle(int32_t value, int32_t maximum, double fraction) {
    const int32_t m = std::max(maximum, 1);
    const int64_t whole = int64_t(360) * int64_t(value) / m;
    const int32_t angle = static_cast<int32_t>(double(whole) + double(360 / m) * fraction);
    return angle > 359 ? 360 : angle;
}

const ProgressState& currentProgressState() { return progress().current; }
int32_t progressStackDepth() { return progress().depth; }

void resetProgressForTesting() { progress() = Progress{}; }

namespace progresswindow {

void begin(int32_t dialogId, int32_t style0, int32_t maximum0, int32_t style1, int32_t maximum1, int32_t,
           int32_t passUpdates) {
    frameworkServices().setBusyCursor(true);
    ProgressState& s = progress().current;
    s.style[0] = style0;
    s.style[1] = style1;
    // A window already open is kept, with its place and message, and just its styles and maximums
    // change.
    if (s.window != 0) {
        restartIndicator(0, maximum0);
        // The first restart polls for events, which may have closed the window.
        if (s.window != 0) restartIndicator(1, maximum1);
        return;
    }
    const TbxPort savedPort = TbxPortGetCurrent();
    const TbxDialog window = TbxDialogNewFromResource(static_cast<int16_t>(dialogId), nullptr, -1);
    if (window == 0) {
        const int16_t result = TbxResourceResult();
        // When the resource call reports no error of its own, the failure is raised as out of
        // memory.
        raiseError(result != 0 ? result : static_cast<int16_t>(kErrOutOfMemory), 0);
        return;
    }
    // Moving comes before the first refresh, so the window does not appear in one place and jump
    // to another.
    placeRememberedDialog(static_cast<int16_t>(dialogId), window);
    s.window = window;
    // Dialog items 1 and 2 mark where the two indicators are drawn; their boxes are read once and
    // reused for each drawing.
    TbxDialogItemGet(window, 1, nullptr, nullptr, &s.box[0]);
    TbxDialogItemGet(window, 2, nullptr, nullptr, &s.box[1]);
    s.start = now();
    s.lastRefresh = 0;
    s.shown = false;
    s.maximum[0] = maximum0;
    s.maximum[1] = maximum1;
    s.value[0] = s.value[1] = 0;
    s.fraction[0] = s.fraction[1] = 0.0;
    s.passUpdates = passUpdates != 0;
    s.animationFrame = 2000;
    TbxPortSetCurrent(savedPort);
    refresh(0, false);
    refresh(1, false);
    TbxPortSetCurrent(savedPort);
}

void step(int32_t indicator, int32_t delta) {
    ProgressState& s = progress().current;
    if (s.window == 0 || !validIndicator(indicator)) return;
    // A delta of 0 just gives the window a chance to refresh and keeps the fraction. Any other
    // delta starts a new step, for which the old fraction no longer holds.
    if (delta != 0) {
        s.value[indicator] += delta;
        s.fraction[indicator] = 0.0;
    }
    refresh(indicator, false);
}

void setValue(int32_t indicator, int32_t value) {
    ProgressState& s = progress().current;
    if (s.window == 0 || !validIndicator(indicator)) return;
    s.value[indicator] = value;
    s.fraction[indicator] = 0.0;
    refresh(indicator, false);
}

void setMaximum(int32_t indicator, int32_t maximum, bool completeFirst) {
    ProgressState& s = progress().current;
    if (s.window == 0 || !validIndicator(indicator)) return;
    if (completeFirst) completeIndicator(indicator);
    s.value[indicator] = 0;
    s.fraction[indicator] = 0.0;
    s.maximum[indicator] = maximum;
    // Forced, so that the emptied indicator is drawn at once if the window shows.
    refresh(indicator, true);
}

void setFraction(int32_t indicator, int32_t numerator, int32_t denominator) {
    ProgressState& s = progress().current;
    if (s.window == 0 || !validIndicator(indicator)) return;
    // A denominator of 0 counts as a finished step. The clamp below turns 3 of 2 into 1.0, so a
    // fraction cannot reach past its own step.
    const double f = denominator == 0 ? 1.0 : double(numerator) / double(denominator);
    s.fraction[indicator] = std::clamp(f, 0.0, 1.0);
    refresh(indicator, false);
}

void setMessage(const char* text) { setMessageText(text != nullptr ? text : ""); }

void setMessageId(int32_t index) {
    char text[256];
    getIndexedString(text, static_cast<int16_t>(kProgressMessageList), static_cast<int16_t>(index));
    // An empty or absent text leaves the old message standing, whereas setMessage with null clears
    // it.
    if (text[0] != 0) setMessageText(text);
}

void getMessage(char* buffer, size_t capacity) {
    if (capacity == 0) return;
    buffer[0] = 0;
    const ProgressState& s = progress().current;
    if (s.window == 0) return;
    uint8_t pascal[256] = {};
    TbxDialogItemGetText(s.window, kMessageItem, pascal);
    // One byte is kept for the terminating zero, so a capacity of 10 yields at most 9 characters.
    const size_t length = std::min<size_t>(pascal[0], capacity - 1);
    std::memcpy(buffer, pascal + 1, length);
    buffer[length] = 0;
}

void poll() {
    // This goes through refresh, so a poll can raise a cancel as well as redraw indicator 0.
    if (progress().current.window != 0) refresh(0, false);
}

bool active() { return progress().current.window != 0; }

void pushState() {
    Progress& p = progress();
    // A push at full depth is dropped without notice, so nesting has to stay within
    // kProgressStackDepth for each pop to meet its own push.
    if (p.depth >= kProgressStackDepth) return;
    p.saved[p.depth++] = p.current;
}

void popState() {
    Progress& p = progress();
    if (p.depth <= 0) return;
    // The whole state comes back, including styles, maximums and clocks, and the refreshes below
    // then bring the window up to date.
    p.current = p.saved[--p.depth];
    refresh(0, false);
    refresh(1, false);
}

void end() { closeWindow(); }

}  // namespace progresswindow

// Takes at most one event per call and returns at once when none is waiting. A click on a dialog
// item is reported through dialog and item, while a cancel key raises an error.
void pollCancelEvent(bool passUpdates, TbxDialog* dialog, int16_t* item) {
    *dialog = 0;
    *item = 0;
    TbxEvent event{};
    if (!TbxNextEventWithSleep(kCancelPollMask, &event, 0, 0)) return;
    const int16_t savedResources = TbxResourceCurrentFile();
    const TbxPort savedPort = TbxPortGetCurrent();
    TbxOrdinal738BeforeNestedEvent();
    bool cancel = false;
    // The port and resource file are put back however the event's handling ends.
    struct Restore {
        int16_t resources;
        TbxPort port;
        ~Restore() {
            TbxPortSetCurrent(port);
            TbxOrdinal677AfterNestedEvent();
            TbxResourceFileSelect(resources);
        }
    } restore{savedResources, savedPort};
    switch (event.what) {
        case kTbxMouseDown: pollMouseDown(event, dialog, item); break;
        case kTbxKeyDown:
        case kTbxAutoKey: {
            const uint8_t character = static_cast<uint8_t>(event.message & 0xFF);
            // Escape or Command-period cancels, and a key held down counts the same as a fresh
            // press.
            cancel = character == kTbxEscapeChar || (character == '.' && (event.modifiers & kTbxCommandKey) != 0);
            break;
        }
        case kTbxUpdateEvent:
            // Updates for dialogs are handled here; those for other windows reach the application
            // when passUpdates is set.
            if (TbxDialogIsEvent(event)) TbxDialogHandleEvent(event, dialog, item);
            else if (passUpdates) applicationEntries().handleEvent(&event, 0);
            break;
        case kTbxDiskEvent: applicationEntries().handleEvent(&event, 0); break;
        case kTbxActivateEvent:
        case kTbxOSEvent:
            // Activate events may belong to a dialog, while system events go straight to the
            // application.
            if (event.what != kTbxOSEvent && TbxDialogIsEvent(event)) TbxDialogHandleEvent(event, dialog, item);
            else applicationEntries().handleEvent(&event, 0);
            break;
        case kTbxCallbackEvent: runEventCallback(&event); break;
        default: break;
    }
    // The code is 0, so it is kCancelValue that tells a cancel from an ordinary error.
    if (cancel) raiseError(0, kCancelValue);
}

void pollCancelEventThrottled(bool passUpdates, TbxDialog* dialog, int16_t* item) {
    *dialog = 0;
    *item = 0;
    const uint32_t t = now();
    // The caller's dialog and item are already cleared here, so a skipped poll reads as "nothing
    // was hit".
    if (t - progress().lastPoll <= kPollAfterTicks) return;
    // The clock is set before the event is handled, so a nested call made meanwhile is held back
    // and does not poll again straight away.
    progress().lastPoll = t;
    pollCancelEvent(passUpdates, dialog, item);
}

void installProgressWindow() {
    // Callers use these entries in place of the functions themselves, so this has to run before
    // the first progress call.
    FrameworkServices& f = frameworkServices();
    f.beginProgress = &progresswindow::begin;
    f.stepProgress = &progresswindow::step;
    f.setProgressValue = &progresswindow::setValue;
    f.setProgressMaximum = &progresswindow::setMaximum;
    f.setProgressFraction = &progresswindow::setFraction;
    f.setProgressMessage = &progresswindow::setMessage;
    f.setProgressMessageId = &progresswindow::setMessageId;
    f.getProgressMessage = &progresswindow::getMessage;
    f.pollProgress = &progresswindow::poll;
    f.progressActive = &progresswindow::active;
    f.pushProgressState = &progresswindow::pushState;
    f.popProgressState = &progresswindow::popState;
    f.endProgress = &progresswindow::end;
}
