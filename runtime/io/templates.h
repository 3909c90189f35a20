// The template text emitter: most text the writers produce lives in numbered string lists of the
// resource file, one template line per item. A line is copied to the stream with every "^c"
// placeholder handed to a callback, command c - 48 ("0".."9" are 0..9, ":" 10, "A" 17, "a" 49,
// "{" 75); a "^" at the end of a line ends it. After each line the stream's line end follows
// unless the callback suppressed it (setSuppressLineEnd) while the line was written. A list ends
// at its first empty or missing item (at most 31999 items); a list set's item 1 is a short tag
// text and items 2..999 the numbers of the lists it emits in order.
#pragma once
#include <cstdint>

#include "runtime/core/object.h"

inline constexpr int32_t kMaxTemplateItems = 31999;
inline constexpr int32_t kTemplateTagCapacity = 6;  // five characters and the zero

// The callback: (stream, font, command, rest of the line after the placeholder, context) -> where
// copying goes on (rest, or further on when the command consumed characters).
using TemplateCallback = const char* (*)(ObjRef stream, ObjRef font, int32_t command, const char* rest,
                                         void* context);

void setSuppressLineEnd(bool suppress);

// One line without its line end; false when the item is empty or missing.
bool emitTemplateItem(ObjRef stream, ObjRef font, int32_t listId, int32_t index, TemplateCallback callback,
                      void* context);
void emitTemplateList(ObjRef stream, ObjRef font, int32_t listId, TemplateCallback callback, void* context);
// tagBuffer (kTemplateTagCapacity bytes) receives item 1 of the set, cut to five characters.
void emitTemplateListSet(ObjRef stream, ObjRef font, int32_t setListId, TemplateCallback callback, char* tagBuffer,
                         void* context);
// Every item as "%s\r", without placeholders.
void writeStringListLines(ObjRef stream, int32_t listId);
