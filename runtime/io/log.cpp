/*
 * Sends diagnostic text to the log's stream, which it gets through a table of function pointers
 * that start-up code can replace by way of logServices. The writers fetch the stream anew on each
 * call and return at once when it is null. Otherwise they write inside dropFailures, so callers
 * need no failure handling around a log call.
 */
#include "runtime/io/log.h"

#include <cstdarg>

#include "runtime/core/failure.h"
#include "runtime/io/filter.h"
#include "runtime/io/resources.h"

namespace {

constexpr int16_t kLogTexts = 3001;

int32_t noBegin() { return 0; }
void noEnd(int32_t) {}
ObjRef noStream() { return kNullObject; }
void noClose() {}

}  // namespace

LogServices& logServices() {
    // Process-wide seam, filled at start-up.
    static LogServices services{&noBegin, &noEnd, &noStream, &noClose};
    return services;
}

std::string getLogText(int32_t n) {
    char text[256];
    // The result code can be ignored because the buffer is left terminated on every path, empty
    // when entry n is missing. 256 bytes hold the longest entry, 255 bytes plus the terminator.
    getIndexedString(text, kLogTexts, static_cast<int16_t>(n));
    return text;
}

namespace {

// A write the log's stream refuses (a full disk) loses its text, never the work that reports it.
template <typename Write>
int32_t dropFailures(Write&& write) {
    int32_t written = 0;
    tryWithFailureFrame([&] { written = write(); });
    return written;
}

}  // namespace

int32_t logPrintf(const char* format, ...) {
    const ObjRef stream = logStream();
    if (stream == kNullObject) return 0;
    va_list args;
    va_start(args, format);
    // A raised failure ends inside dropFailures, so va_end is still reached and the answer is then
    // 0.
    const int32_t written = dropFailures([&] { return streamVPrintf(stream, format, args); });
    va_end(args);
    return written;
}

int32_t logText(int32_t n, ...) {
    const ObjRef stream = logStream();
    if (stream == kNullObject) return 0;
    const std::string format = getLogText(n);
    va_list args;
    va_start(args, n);
    const int32_t written = dropFailures([&] { return streamVPrintf(stream, format.c_str(), args); });
    va_end(args);
    return written;
}

void logNewLine() {
    const ObjRef stream = logStream();
    if (stream == kNullObject) return;
    dropFailures([&] {
        writeLineEnd(stream);
        return 0;
    });
}

void logWrite(const char* text, int32_t count) {
    const ObjRef stream = logStream();
    if (stream == kNullObject) return;
    dropFailures([&] {
        streamWrite(stream, &count, text);
        return count;
    });
}
