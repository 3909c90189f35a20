#pragma once
#include "runtime/core/object.h"

// Moves the font's characters to the codes their glyph names have in the encoding slot, with its
// document's bitmap fonts, its character references and its kerning pairs. Nothing happens when
// the font's encoding already agrees with the slot. A reference loop raises 11202 before anything
// moves.
void reencodeFont(ObjRef font, int32_t encodingSlot);
