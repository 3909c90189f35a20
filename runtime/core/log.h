// Diagnostics, tagged by subsystem: LOG_TRACE(failures, "format", ...) writes to standard error
// when the tag is named in the FONTDESK_TRACE environment variable (comma-separated, or "all").
#pragma once

bool traceEnabled(const char* tag);
void traceLine(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));

#define LOG_TRACE(tag, ...)                                \
    do {                                                   \
        if (traceEnabled(#tag)) traceLine(#tag, __VA_ARGS__); \
    } while (0)
