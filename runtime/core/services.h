// Services that later subsystems give the runtime: the application framework fills this table at
// start-up. Until then the runtime uses the plain forms below (messages go to standard error).
#pragma once
#include <cstdint>

struct FrameworkServices {
    // Shows an internal-error message until the user dismisses it, then raises -108.
    void (*showFatalMessage)(const char* message);
    // Progress window (every call does nothing while no progress window is shown). Bar 0 is the
    // overall bar, bar 1 the sub-task.
    void (*stepProgress)(int32_t bar, int32_t delta);
    void (*pollProgress)();
    void (*setProgressMaximum)(int32_t bar, int32_t maximum, bool completeFirst);
    void (*setProgressValue)(int32_t bar, int32_t value);
    // Opens the progress window (nested in one already open): its id, then the style and maximum
    // of the overall bar and of the sub-task bar (style 1 a bar, others a pie), then the poll
    // option. The window shows itself only after 90 ticks.
    void (*beginProgress)(int32_t windowId, int32_t overallStyle, int32_t overallMaximum, int32_t taskStyle,
                          int32_t taskMaximum, int32_t reserved, int32_t pollOption);
    // Shows entry n of 'STR#' 5130 as the window's message (nothing for an empty entry).
    void (*setProgressMessageId)(int32_t n);
    // Fills both bars and closes the innermost progress window.
    void (*endProgress)();
    // Switches the animated busy cursor on or off.
    void (*setBusyCursor)(bool on);
};

FrameworkServices& frameworkServices();

// The progress window and the busy cursor, as the code that shows progress calls them. pollProgress
// raises the cancel failure (code 0, value kCancelValue) when the user cancelled; the stand-ins
// never cancel and show nothing.
inline void beginProgress(int32_t windowId, int32_t overallStyle, int32_t overallMaximum, int32_t taskStyle,
                          int32_t taskMaximum, int32_t reserved, int32_t pollOption) {
    frameworkServices().beginProgress(windowId, overallStyle, overallMaximum, taskStyle, taskMaximum, reserved,
                                      pollOption);
}
inline void setProgressMessageId(int32_t n) { frameworkServices().setProgressMessageId(n); }
inline void stepProgress(int32_t bar, int32_t delta) { frameworkServices().stepProgress(bar, delta); }
inline void pollProgress() { frameworkServices().pollProgress(); }
inline void setProgressMaximum(int32_t bar, int32_t maximum, bool completeFirst) {
    frameworkServices().setProgressMaximum(bar, maximum, completeFirst);
}
inline void setProgressValue(int32_t bar, int32_t value) { frameworkServices().setProgressValue(bar, value); }
inline void endProgress() { frameworkServices().endProgress(); }
inline void setBusyCursor(bool on) { frameworkServices().setBusyCursor(on); }

// Formats the message and hands it to the fatal-message service.
void showFatalMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
