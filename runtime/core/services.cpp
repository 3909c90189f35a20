#include "runtime/core/services.h"

#include "runtime/core/failure.h"

#include <cstdarg>
#include <cstdio>

namespace {

void fatalToStandardError(const char* message) {
    std::fprintf(stderr, "fatal: %s\n", message);
    raiseError(kErrOutOfMemory, 0);
}

void noProgress(int32_t, int32_t) {}
void noPoll() {}
void noMaximum(int32_t, int32_t, bool) {}
void noWindow(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}
void noMessage(int32_t) {}
void noEnd() {}
void noCursor(bool) {}
void noFraction(int32_t, int32_t, int32_t) {}
void noMessageText(const char*) {}
void noMessageRead(char* buffer, size_t capacity) {
    // Leaves an empty string for the caller to read; with capacity 0 there is no byte to write.
    if (capacity > 0) buffer[0] = 0;
}
bool noProgressWindow() { return false; }

}  // namespace

// The initializer is positional: entries must follow the member order of the struct. Several slots
// share a signature, so two swapped entries may still compile.
FrameworkServices& frameworkServices() {
    // Process-wide seam, filled at start-up.
    static FrameworkServices services{&fatalToStandardError, &noProgress,    &noPoll,        &noMaximum,
                                      &noProgress,           &noWindow,      &noMessage,     &noEnd,
                                      &noCursor,             &noFraction,    &noMessageText, &noMessageRead,
                                      &noProgressWindow,     &noPoll,        &noPoll};
    return services;
}

void showFatalMessage(const char* format, ...) {
    char message[512];
    va_list args;
    va_start(args, format);
    // Cuts the text at 511 characters and still ends it with a zero.
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    frameworkServices().showFatalMessage(message);
}

namespace {

void noContextPush(ObjRef) {}
void noContextPop() {}
ObjRef noContextValue(ObjRef) { return kNullObject; }
void noPosting(ObjRef, ObjRef) {}
int32_t noNumber(ObjRef) { return 0; }
void noObserverAdded(ObjRef, ObjRef, ObjRef, SelectorValue) {}
void noObserverRemoved(ObjRef, ObjRef, ObjRef) {}
ObjRef noLibrary(ClassId) { return kNullObject; }
ObjRef noContext(ObjRef, int32_t) { return kNullObject; }
void noContextRelease(ObjRef, int32_t) {}
int32_t noPreference(int32_t) { return 0; }
uint8_t* noPreferenceRecord(int32_t) { return nullptr; }
void noChangeMark(bool) {}
void noSubject(ObjRef, ObjRef) {}
ObjRef noInteger(int32_t) { return kNullObject; }

}  // namespace

// Built like the table above; noContext fills both the acquire and the peek slot.
ApplicationServices& applicationServices() {
    static ApplicationServices services{&noContextPush,   &noContextPop,      &noContextValue,   &noPosting,
                                        &noNumber,        &noObserverAdded,   &noObserverRemoved, &noLibrary,
                                        &noContext,       &noContextRelease,  &noContext,        &noPreference,
                                        &noPreferenceRecord, &noChangeMark, &noSubject, &noInteger};
    return services;
}
