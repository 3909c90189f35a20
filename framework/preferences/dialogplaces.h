// Remembered dialog places: preference 3, 100 entries of {i16 key, i16 vertical, i16 horizontal}
// (little-endian) in the preference block, key 0 marking a free entry. A dialog that is
// remembered under a key opens where it was last closed.
#pragma once
#include <cstdint>

#include "platform/interaction/tbxwindows.h"

inline constexpr int32_t kDialogPlaceCount = 100;

// Moves the window to the place remembered under key, when there is one.
void placeRememberedDialog(int16_t key, TbxWindow window);
// Remembers where the window's content stands (its top-left corner on the screen) under key: in
// the key's entry, else in the first free one; with none free nothing is remembered.
void rememberDialogPlace(int16_t key, TbxWindow window);
// The place remembered under key (false when there is none).
bool rememberedDialogPlace(int16_t key, TbxPoint16& place);
