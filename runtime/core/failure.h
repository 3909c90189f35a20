// Failures are raised, not returned.
//
// raiseError(code, value) unwinds to the innermost failure frame when one is installed, and
// returns to its caller when none is: every raise site therefore returns straight after the raise
// with a stated value. A frame is a C++ catch of Failure; whatever a function holds across a call
// that may raise is owned by an RAII holder, so only code that reports, translates, retries or
// returns a result writes a frame, always through withFailureFrame. Nothing else catches Failure.
#pragma once
#include <cstdint>
#include <source_location>
#include <utility>

enum FailureCode : int16_t {
#define FAILURE_CODE(name, code, text) name = static_cast<int16_t>(code),
#include "runtime/core/errors.def"
#undef FAILURE_CODE
};

inline constexpr int32_t kCancelValue = 0xC80000;  // code 0 with this value: cancelled by the user

struct Failure {
    int16_t code;
    int32_t value;
};

// Raises code and value. Throws Failure when a frame is installed; returns otherwise.
void raiseError(int16_t code, int32_t value = 0,
                std::source_location where = std::source_location::current());

// Raises a support-library result as it is (code = the result, value 0) when it is not 0.
inline void raiseIfError(int16_t result,
                         std::source_location where = std::source_location::current()) {
    if (result != 0) raiseError(result, 0, where);
}

bool failureFrameInstalled();

// The last raised code and value; the main loop clears them at the start of each pass.
int16_t lastFailureCode();
int32_t lastFailureValue();
void clearLastFailure();

// True for the codes that mean memory or a comparable resource ran out.
bool isMemoryError(int16_t code);

// The text of a code from errors.def, or null for a code the list does not know.
const char* failureText(int16_t code);

namespace failure_detail {
// Process-wide: the failure frames installed on the program's one thread.
extern int gFrameDepth;
struct DepthGuard {
    DepthGuard() { ++gFrameDepth; }
    ~DepthGuard() { --gFrameDepth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
};
}  // namespace failure_detail

// Runs body inside a failure frame. On a failure the frame is already gone when onFailure runs,
// so a raise from onFailure (the usual "raise again") goes to the next frame out.
template <typename Body, typename OnFailure>
void withFailureFrame(Body&& body, OnFailure&& onFailure) {
    Failure caught{};
    bool failed = false;
    try {
        failure_detail::DepthGuard frame;
        std::forward<Body>(body)();
    } catch (const Failure& failure) {
        caught = failure;
        failed = true;
    }
    if (failed) std::forward<OnFailure>(onFailure)(caught);
}

// Runs body inside a frame and answers the failure, if any, instead of raising it.
template <typename Body>
bool tryWithFailureFrame(Body&& body, Failure* failure = nullptr) {
    bool ok = true;
    withFailureFrame(std::forward<Body>(body), [&](const Failure& f) {
        ok = false;
        if (failure) *failure = f;
    });
    return ok;
}

// The outermost frame of a program, test or benchmark main: raises below it throw.
class TopLevelFailureFrame {
public:
    TopLevelFailureFrame() = default;

private:
    failure_detail::DepthGuard fGuard;
};

// Removes every frame for its lifetime; only tests of the no-frame rule use it.
class NoFailureFrameScope {
public:
    NoFailureFrameScope() : fSaved(failure_detail::gFrameDepth) { failure_detail::gFrameDepth = 0; }
    ~NoFailureFrameScope() { failure_detail::gFrameDepth = fSaved; }
    NoFailureFrameScope(const NoFailureFrameScope&) = delete;
    NoFailureFrameScope& operator=(const NoFailureFrameScope&) = delete;

private:
    int fSaved;
};
