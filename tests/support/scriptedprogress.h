// A scripted progress window for tests: while a ScriptedProgress lives, the progress calls and the
// busy cursor are recorded here instead of going to the program's progress window, and a test can
// make the user cancel at a chosen poll (or step, which polls).
//
// Its nesting is its own: every beginProgress opens a window of its own and every endProgress
// closes the innermost one. The program's window nests differently (one window, whose states a
// nested operation keeps with pushProgressState and puts back with popProgressState); here the
// stack calls, fractions and messages do nothing, and progressActive tells whether a window is
// open.
#pragma once
#include <cstdint>
#include <vector>

#include "runtime/core/services.h"

class ScriptedProgress {
public:
    ScriptedProgress();
    ~ScriptedProgress();
    ScriptedProgress(const ScriptedProgress&) = delete;
    ScriptedProgress& operator=(const ScriptedProgress&) = delete;

    // The n-th poll from now (1 the next one) raises the cancel failure after closing the
    // innermost window; 0 never cancels.
    void cancelAtPoll(int32_t n) { fCancelAt = n; }

    int32_t depth() const { return static_cast<int32_t>(fOpen.size()); }
    int32_t opened() const { return fOpened; }
    int32_t polls() const { return fPolls; }
    bool busyCursor() const { return fBusy; }
    int32_t busyCursorOffCalls() const { return fBusyOff; }
    // The window ids opened, and the message ids shown, in order.
    const std::vector<int32_t>& windowIds() const { return fWindowIds; }
    const std::vector<int32_t>& messages() const { return fMessages; }

private:
    static ScriptedProgress* sCurrent;
    static void begin(int32_t windowId, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);
    static void message(int32_t n);
    static void step(int32_t bar, int32_t delta);
    static void poll();
    static void maximum(int32_t, int32_t, bool);
    static void value(int32_t, int32_t);
    static void end();
    static void cursor(bool on);
    static bool active();

    FrameworkServices fSaved;
    ScriptedProgress* fOuter;
    std::vector<int32_t> fOpen, fWindowIds, fMessages;
    int32_t fOpened = 0, fPolls = 0, fCancelAt = 0, fBusyOff = 0;
    bool fBusy = false;
};
