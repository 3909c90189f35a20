// The well-known tag names: item tag + 1 of 'STR#' 17474 in the program's resource file, each an
// interned name kept for the run. They are the aspects of Object::Changed and the names under
// which the database stream writes tags. The font model installs its own table later; these are
// the runtime's defaults behind forwardCalls().getTagName and getTagForName.
#pragma once
#include "runtime/core/types.h"

inline constexpr int32_t kTagNameCount = 187;
inline constexpr int16_t kTagNameListId = 17474;

// The name atom of a tag, or null for a tag outside 0..186 or when the list is missing.
ObjRef tagNameFromResources(int32_t tag);
// The tag whose name is the text, or 187 when none is.
int32_t tagForNameFromResources(const char* text);
