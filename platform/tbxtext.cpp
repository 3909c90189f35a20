/*
 * Measures text by its length prefix alone: 5 characters give 30.
 */
#include "platform/tbxtext.h"

int16_t TbxPStrWidth(const TbxPStr* text) { return static_cast<int16_t>(text[0] * kTbxSystemFontPitch); }
