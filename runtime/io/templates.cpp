/*
 * Expands numbered string lists into a stream, with a callback supplying whatever the placeholders
 * stand for. A list set is read item by item for list numbers, each list is walked line by line,
 * and each line is copied in pieces between carets. The suppress flag is shared by all streams and
 * cleared before every list line, so it counts only when set during that line.
 */
#include "runtime/io/templates.h"

#include <cstdlib>
#include <cstring>

#include "runtime/io/filter.h"
#include "runtime/io/resources.h"

namespace {

// Process-wide setting of the template text writer.
bool gSuppress = false;

void writeText(ObjRef stream, const char* text, size_t length) {
    if (length == 0) return;
    int32_t count = static_cast<int32_t>(length);
    streamWrite(stream, &count, text);
    // The count is passed by address and compared afterwards, so a changed count raises an error.
    if (count != static_cast<int32_t>(length)) raiseError(kErrShortWrite, 0);
}

}  // namespace

void setSuppressLineEnd(bool suppress) { gSuppress = suppress; }

bool emitTemplateItem(ObjRef stream, ObjRef font, int32_t listId, int32_t index, TemplateCallback callback,
                      void* context) {
    char line[256];
    line[0] = '\0';
    if (getIndexedString(line, static_cast<int16_t>(listId), static_cast<int16_t>(index)) != 0 || line[0] == '\0')
        return false;
    const char* p = line;
    const char* end = line + std::strlen(line);
    while (p < end) {
        const char* caret = static_cast<const char*>(std::memchr(p, '^', static_cast<size_t>(end - p)));
        if (caret == nullptr) {
            writeText(stream, p, static_cast<size_t>(end - p));
            break;
        }
        writeText(stream, p, static_cast<size_t>(caret - p));
        if (caret + 1 >= end) break;
        // The unsigned cast keeps bytes above 127 positive: 200 gives 152. Characters below "0"
        // still give negative commands, a space -16.
        const int32_t command = static_cast<unsigned char>(caret[1]) - 48;
        const char* rest = caret + 2;
        const char* next = callback != nullptr ? callback(stream, font, command, rest, context) : rest;
        // A result outside rest..end falls back to rest, so each pass moves forward and the loop
        // ends.
        if (next == nullptr || next < rest || next > end) next = rest;
        p = next;
    }
    return true;
}

void emitTemplateList(ObjRef stream, ObjRef font, int32_t listId, TemplateCallback callback, void* context) {
    for (int32_t index = 1; index <= kMaxTemplateItems; ++index) {
        gSuppress = false;
        if (!emitTemplateItem(stream, font, listId, index, callback, context)) break;
        if (!gSuppress) writeLineEnd(stream);
    }
    // A callback that emits a nested list loses any suppression it set beforehand.
    gSuppress = false;
}

void emitTemplateListSet(ObjRef stream, ObjRef font, int32_t setListId, TemplateCallback callback, char* tagBuffer,
                         void* context) {
    char item[256];
    item[0] = '\0';
    getIndexedString(item, static_cast<int16_t>(setListId), 1);
    if (tagBuffer != nullptr) {
        std::strncpy(tagBuffer, item, kTemplateTagCapacity - 1);
        // strncpy adds no zero when the item has five or more characters.
        tagBuffer[kTemplateTagCapacity - 1] = '\0';
    }
    for (int16_t index = 2; index <= 999; ++index) {
        item[0] = '\0';
        if (getIndexedString(item, static_cast<int16_t>(setListId), index) != 0 || item[0] == '\0') break;
        char* end = nullptr;
        const long list = std::strtol(item, &end, 10);
        // Trailing text is ignored ("128 x" gives 128), but an unusable number ends the whole set.
        // The upper limit keeps the later int16_t cast lossless.
        if (end == item || list <= 0 || list > 32767) break;
        emitTemplateList(stream, font, static_cast<int32_t>(list), callback, context);
    }
}

void writeStringListLines(ObjRef stream, int32_t listId) {
    char line[256];
    for (int32_t index = 1; index <= kMaxTemplateItems; ++index) {
        line[0] = '\0';
        if (getIndexedString(line, static_cast<int16_t>(listId), static_cast<int16_t>(index)) != 0 || line[0] == '\0')
            break;
        // Passing the text as an argument keeps percent signs in it literal.
        streamPrintf(stream, "%s\r", line);
    }
}
