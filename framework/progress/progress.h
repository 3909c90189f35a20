// The progress window: one modeless window ('DLOG' 146: indicator boxes 1 and 2, the message 3
// and Cancel 4) through which long operations report how far they are and the user cancels them.
//
// The window opens hidden and shows only once the operation has run 90 ticks; from then on an
// indicator is redrawn when more than 30 ticks passed since the last redraw (or when forced), and
// each redraw polls the event queue (at most every 16 ticks): Escape, Command-period or a click
// on Cancel raise the cancel failure (code 0, kCancelValue), as does any failure of the events
// the poll handles; either way the window closes first, remembering its place, and the failure
// goes on to unwind the operation. Before the window shows nothing is polled.
//
// A nested operation borrows the window: pushProgressState keeps a copy of the current state (up
// to four; a fifth push is ignored), a nested beginProgress restarts the same window with new
// maxima, and popProgressState puts the outer state back and redraws it.
//
// The calls other than beginProgress, setProgressMessageId, the stack calls and endProgress do
// nothing while no window is open. The framework installs these as the runtime's progress service.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/base/tbxtypes.h"
#include "platform/interaction/tbxdialogmanager.h"

inline constexpr int16_t kProgressDialogId = 146;
inline constexpr int32_t kProgressMessageList = 5130;
inline constexpr int32_t kProgressStackDepth = 4;
inline constexpr uint16_t kCancelPollMask = 0x91CE;

// How an indicator is drawn.
enum class ProgressStyle : int32_t { None = 0, Bar = 1, Pie = 2, Animation = 3 };

// One progress state (the current one, or a saved copy on the stack).
struct ProgressState {
    TbxDialog window = 0;
    TbxRect16 box[2] = {};
    int32_t maximum[2] = {0, 0};
    int32_t value[2] = {0, 0};
    double fraction[2] = {0.0, 0.0};  // part of one more step already done
    uint32_t lastRefresh = 0;
    uint32_t start = 0;
    int32_t style[2] = {0, 0};
    int16_t animationFrame = 2000;
    bool shown = false;
    bool passUpdates = false;
};

// The window's side of the progress calls. The program calls them by the names of
// runtime/core/services.h (beginProgress, stepProgress, ...), which the framework points here.
namespace progresswindow {

void begin(int32_t dialogId, int32_t style0, int32_t maximum0, int32_t style1, int32_t maximum1, int32_t ignored,
           int32_t passUpdates);
void step(int32_t indicator, int32_t delta);
void setValue(int32_t indicator, int32_t value);
void setMaximum(int32_t indicator, int32_t maximum, bool completeFirst);
void setFraction(int32_t indicator, int32_t numerator, int32_t denominator);
// Item 3's text: at most 255 characters of text, copied.
void setMessage(const char* text);
void setMessageId(int32_t index);
// Item 3's text, zero-terminated, into buffer of capacity bytes (empty without a window).
void getMessage(char* buffer, size_t capacity);
void poll();
bool active();
void pushState();
void popState();
void end();

}  // namespace progresswindow

// Handles at most one pending event of the cancel mask; raises the cancel failure on Escape or
// Command-period. dialog and item receive the dialog item a click hit, if any.
void pollCancelEvent(bool passUpdates, TbxDialog* dialog, int16_t* item);
// Clears both outputs and polls only when more than 15 ticks passed since the last poll here.
void pollCancelEventThrottled(bool passUpdates, TbxDialog* dialog, int16_t* item);

// Points the runtime's progress service at the window.
void installProgressWindow();

// What the window draws, for tests: the current state and the stack depth.
const ProgressState& currentProgressState();
int32_t progressStackDepth();
// The filled length of a bar of inner width w, and the filled angle of a pie, for a value of a
// maximum with a fraction of one more step.
int32_t progressBarLength(int32_t width, int32_t value, int32_t maximum, double fraction);
int32_t progressPieAngle(int32_t value, int32_t maximum, double fraction);
// Forgets the state and the stack without closing anything (tests that leave a window behind).
void resetProgressForTesting();
