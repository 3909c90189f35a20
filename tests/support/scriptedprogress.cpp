/*
 * Swaps the framework's progress services for static functions that record into the innermost
 * living ScriptedProgress, found through sCurrent. The constructor saves the old table and the
 * destructor puts it back, so nested objects must be destroyed in reverse order.
 */
#include "tests/support/scriptedprogress.h"

#include "runtime/core/failure.h"

ScriptedProgress* ScriptedProgress::sCurrent = nullptr;

ScriptedProgress::ScriptedProgress() : fSaved(frameworkServices()), fOuter(sCurrent) {
    sCurrent = this;
    FrameworkServices& s = frameworkServices();
    s.beginProgress = &begin;
    s.setProgressMessageId = &message;
    s.stepProgress = &step;
    s.pollProgress = &poll;
    s.setProgressMaximum = &maximum;
    s.setProgressValue = &value;
    s.endProgress = &end;
    s.setBusyCursor = &cursor;
    s.setProgressFraction = [](int32_t, int32_t, int32_t) {};
    s.setProgressMessage = [](const char*) {};
    s.getProgressMessage = [](char* buffer, size_t capacity) {
        if (capacity > 0) buffer[0] = 0;
    };
    s.progressActive = &active;
    s.pushProgressState = [] {};
    s.popProgressState = [] {};
}

bool ScriptedProgress::active() { return !sCurrent->fOpen.empty(); }

ScriptedProgress::~ScriptedProgress() {
    frameworkServices() = fSaved;
    sCurrent = fOuter;
}

void ScriptedProgress::begin(int32_t windowId, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
    sCurrent->fOpen.push_back(windowId);
    sCurrent->fWindowIds.push_back(windowId);
    ++sCurrent->fOpened;
}

// Messages that arrive with no window open are not recorded.
void ScriptedProgress::message(int32_t n) {
    if (!sCurrent->fOpen.empty()) sCurrent->fMessages.push_back(n);
}

void ScriptedProgress::step(int32_t, int32_t) { poll(); }

// With no window open a poll neither counts nor moves the countdown. After cancelAtPoll(2), the
// first poll takes it from 2 to 1 and the second to 0, which cancels once. The window is popped
// first, because raiseError leaves this function.
void ScriptedProgress::poll() {
    ScriptedProgress& p = *sCurrent;
    if (p.fOpen.empty()) return;
    ++p.fPolls;
    if (p.fCancelAt > 0 && --p.fCancelAt == 0) {
        p.fOpen.pop_back();
        raiseError(0, kCancelValue);
    }
}

void ScriptedProgress::maximum(int32_t, int32_t, bool) {}
void ScriptedProgress::value(int32_t, int32_t) {}

void ScriptedProgress::end() {
    if (!sCurrent->fOpen.empty()) sCurrent->fOpen.pop_back();
}

void ScriptedProgress::cursor(bool on) {
    sCurrent->fBusy = on;
    if (!on) ++sCurrent->fBusyOff;
}
