/*
 * Raises failures and records the last one for later reporting; the record is written only past
 * the frame-depth check, so a raise with no frame installed returns with the earlier code and
 * value still in place.
 */
#include "runtime/core/failure.h"

#include "runtime/core/log.h"

namespace failure_detail {
// Process-wide: the failure frames installed on the program's one thread.
int gFrameDepth = 0;
}

namespace {
// Process-wide: the last failure raised, read by whoever reports it.
int16_t gLastCode = 0;
int32_t gLastValue = 0;
}  // namespace

void raiseError(int16_t code, int32_t value, std::source_location where) {
    if (failure_detail::gFrameDepth == 0) return;
    gLastCode = code;
    gLastValue = value;
    LOG_TRACE(failures, "raise %d (value 0x%x) at %s:%u", code, static_cast<unsigned>(value),
              where.file_name(), static_cast<unsigned>(where.line()));
    throw Failure{code, value};
}

bool failureFrameInstalled() { return failure_detail::gFrameDepth > 0; }

int16_t lastFailureCode() { return gLastCode; }
int32_t lastFailureValue() { return gLastValue; }

void clearLastFailure() {
    gLastCode = 0;
    gLastValue = 0;
}

bool isMemoryError(int16_t code) {
    switch (code) {
    case -108: case -1100: case -41: case -125: case -151: case -152: case -207: case -601:
    case -620: case 25:
        return true;
    default:
        return false;
    }
}

const char* failureText(int16_t code) {
    switch (code) {
// The value is cut to 16 bits here as in the enum, so two entries of the list that share those
// bits would be duplicate case labels and fail to compile.
#define FAILURE_CODE(name, value, text) case static_cast<int16_t>(value): return text;
#include "runtime/core/errors.def"
#undef FAILURE_CODE
    default:
        return nullptr;
    }
}
