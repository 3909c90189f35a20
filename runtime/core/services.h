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
};

FrameworkServices& frameworkServices();

// Formats the message and hands it to the fatal-message service.
void showFatalMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
