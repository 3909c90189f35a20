// Services that later subsystems give the runtime: the application framework fills this table at
// start-up. Until then the runtime uses the plain forms below (messages go to standard error).
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/core/preferencenumbers.h"
#include "runtime/core/types.h"

struct FrameworkServices {
    // Shows an internal-error message. The program's form waits for the user and ends the process;
    // the runtime's stand-in writes it to standard error and raises -108.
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
    // Part of one more step of a bar already done: numerator / denominator (1 for denominator 0),
    // kept within 0 to 1.
    void (*setProgressFraction)(int32_t bar, int32_t numerator, int32_t denominator);
    // The window's message: at most 255 characters of text are shown; read back, zero-terminated,
    // into a buffer of capacity bytes.
    void (*setProgressMessage)(const char* text);
    void (*getProgressMessage)(char* buffer, size_t capacity);
    // Whether a progress window is open.
    bool (*progressActive)();
    // A nested operation keeps the current state (up to four) and puts it back.
    void (*pushProgressState)();
    void (*popProgressState)();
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
inline void setProgressFraction(int32_t bar, int32_t numerator, int32_t denominator) {
    frameworkServices().setProgressFraction(bar, numerator, denominator);
}
inline void setProgressMessage(const char* text) { frameworkServices().setProgressMessage(text); }
inline void getProgressMessage(char* buffer, size_t capacity) { frameworkServices().getProgressMessage(buffer, capacity); }
inline bool progressActive() { return frameworkServices().progressActive(); }
inline void pushProgressState() { frameworkServices().pushProgressState(); }
inline void popProgressState() { frameworkServices().popProgressState(); }

// Formats the message and hands it to the fatal-message service.
void showFatalMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The application's value contexts, preferences and document flags, which the font model's
// commands and document managers use. The stand-ins answer as an application with no contexts
// would: nothing is found, postings go nowhere, every preference reads 0.
struct ApplicationServices {
    // The context stack: push makes a context the innermost, pop drops the innermost, lookup
    // answers the value of the innermost context that has the key (not retained), or null.
    void (*pushContext)(ObjRef context);
    void (*popContext)();
    ObjRef (*lookupContextValue)(ObjRef key);
    // Posts the value under the key, now or at the next flush while postings are held.
    void (*postValue)(ObjRef key, ObjRef value);
    // The integer of a number object, 0 for anything else.
    int32_t (*numberObjectInt)(ObjRef object);
    // Observers of one value context (a BlackBoard): told when a value is stored under the key.
    void (*addContextObserver)(ObjRef context, ObjRef key, ObjRef observer, SelectorValue operation);
    void (*removeContextObserver)(ObjRef context, ObjRef key, ObjRef observer);
    // A use-counted set of contexts keyed by a 32-bit key (a BBLib): new, acquire (one more use,
    // made on first use), release (one use less, freed at none), peek (no use).
    ObjRef (*newContextLibrary)(ClassId entryClass);
    ObjRef (*acquireContext)(ObjRef library, int32_t key);
    void (*releaseContext)(ObjRef library, int32_t key);
    ObjRef (*peekContext)(ObjRef library, int32_t key);
    // Numbered preferences: the value of n, and the record of n (read and changed in place; null
    // for a number without a record).
    int32_t (*preference)(int32_t n);
    uint8_t* (*preferenceRecord)(int32_t n);
    // The program-wide flag that a document changed since the last automatic save.
    void (*markDocumentsChanged)(bool changed);
    // Attaches a view to the object it shows (null detaches): MView::SetSubject.
    void (*setViewSubject)(ObjRef view, ObjRef subject);
    // The shared integer object of a value (one object per value), not retained.
    ObjRef (*integerObject)(int32_t value);
};

ApplicationServices& applicationServices();

inline ObjRef lookupContextValue(ObjRef key) { return applicationServices().lookupContextValue(key); }
inline int32_t numberObjectInt(ObjRef object) { return applicationServices().numberObjectInt(object); }
inline void markDocumentsChanged(bool changed) { applicationServices().markDocumentsChanged(changed); }
