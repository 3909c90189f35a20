// Bitmap-font generation: the strikes of a document filled with rasterised images of the outline
// characters. BMFontGenerator is a font writer that writes no file: FontRW::WriteFontFile with
// (font, GenerationRequest*) makes or completes the strikes of the request's point sizes.
//
// Request flags: 1 fits tall characters into the strike's height, 2 takes only the selected
// characters ("CharSelection"), 4 only the bitmap characters marked for rasterising, 0x20 only
// those new to a strike. The space and the no-break space are always made, the no-break space
// first added to the font when it has none.
//
// Dialog 172 asks for the sizes and the two choices (which characters, fitting) kept in the
// generate-bitmap-font settings, preference record 57.
#pragma once
#include <cstdint>

#include "bitmapfonts/generationrequest.h"
#include "runtime/core/object.h"
#include "runtime/core/preferencenumbers.h"

inline constexpr int32_t kGenerateBitmapFontDialog = 172;
inline constexpr int32_t kBitmapCharactersMenu = 66;
inline constexpr int32_t kBitmapFittingMenu = 69;
inline constexpr int32_t kBitmapFontSettingsSize = 4;

inline constexpr uint32_t kGenerateFitTall = 0x1;
inline constexpr uint32_t kGenerateSelected = 0x2;
inline constexpr uint32_t kGenerateMarked = 0x4;
inline constexpr uint32_t kGenerateNewOnly = 0x20;

// The two pop-up choices of dialog 172, as two 16-bit values in the record: both 1.
void setDefaultBitmapFontSettings(uint8_t* record);

// Dialog 172 over the settings (both choices set back to 1 unless keep is set); OK stores the
// choices and fills the strikes of the sizes listed.
void runGenerateBitmapFontDialog(ObjRef document, uint8_t* settings, bool keep);

// The font's encoding becomes encoding slot 100; space gets the code of the space in it and
// noBreak that of the no-break space (-1 when absent). A font without a no-break space character
// gets one as wide as the space (125 units without a space).
void ensureNoBreakSpace(ObjRef font, int32_t& space, int32_t& noBreak);

// The images of one outline character in the strikes of the request's sizes.
void generateCharacterBitmaps(int32_t code, ObjRef outlineCharacter, GenerationRequest& request);
void generateSelectedCharacter(ObjRef character, GenerationRequest& request);
