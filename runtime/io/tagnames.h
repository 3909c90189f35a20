// The well-known tag names are items tag + 1 of 'STR#' 17474 in the program's resource file.
// The font model loads them at start-up and installs the look-ups behind
// forwardCalls().getTagName and getTagForName.
#pragma once
#include <cstdint>

#include "runtime/tags.h"

inline constexpr int16_t kTagNameListId = 17474;
