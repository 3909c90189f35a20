// Text measuring of the toolbox layer. The layer has no fonts yet: every text is measured in
// the system font, whose characters are all the same width.
#pragma once
#include <cstdint>

#include "platform/tbxfiles.h"

inline constexpr int16_t kTbxSystemFontPitch = 6;

// The width in pixels of a length-prefixed text in the system font.
int16_t TbxPStrWidth(const TbxPStr* text);
