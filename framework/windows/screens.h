// The screen queries window placement needs, until the application services provide them: the
// main screen's height and the screen that overlaps a rectangle most. This layer has one screen.
#pragma once
#include <cstdint>

#include "platform/base/tbxtypes.h"

// Bottom minus top of the screen bounds.
int16_t getMainScreenHeight();
// The screen overlapping the rectangle (screen coordinates) most: out = its rectangle below the
// menu bar; false, out left alone, when no screen overlaps it.
bool getBestScreenRect(const TbxRect16& rect, TbxRect16& out);
