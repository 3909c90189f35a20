/*
 * Decides whether a tag is switched on and prints tagged lines. The environment variable is read
 * once, on the first query, so later changes to it have no effect.
 */
#include "runtime/core/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

bool traceEnabled(const char* tag) {
    static const char* setting = std::getenv("FONTDESK_TRACE");
    if (!setting || !*setting) return false;
    if (std::strcmp(setting, "all") == 0) return true;
    size_t length = std::strlen(tag);
    for (const char* p = setting; (p = std::strstr(p, tag)) != nullptr; p += length) {
        // Matches whole entries: "zone" is not found in "zones,memory".
        bool starts = p == setting || p[-1] == ',';
        bool ends = p[length] == '\0' || p[length] == ',';
        if (starts && ends) return true;
    }
    return false;
}

void traceLine(const char* tag, const char* format, ...) {
    std::fprintf(stderr, "[%s] ", tag);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}
