// One glyph of an installed TrueType font into a character: the user picks the font among the
// 'sfnt' resources of every open resource file (dialog 175) and gives a character code; the
// glyph is read with the sfnt reader, scaled to the character's font, made into closed cubic
// contours and put into the character's outline, replacing it or added to it, as one undoable
// command. A character that had no outline takes the glyph's advance width too. The names hidden
// in the font's 'cvt ' trailer then join the target font's name list.
#pragma once
#include <cstdint>
#include <string>

#include "fontfiles/sfnt/sfntreader.h"
#include "runtime/core/object.h"
#include "runtime/core/preferencenumbers.h"

// The dialog's remembered values: preference record 47, in this layout.
inline constexpr int32_t kTrueTypeGlyphImportRecordSize = 261;
struct TrueTypeGlyphImportOptions {
    uint16_t fontItem = 1;     // the chosen entry of the font pop-up, from 1
    char fontName[256] = {};   // the name of the 'sfnt' resource
    uint16_t code = 65;        // the character code of the glyph
    uint8_t accepted = 0;      // 1 when the dialog ended with OK
};
void initTrueTypeImportDefaults(uint8_t* record);
TrueTypeGlyphImportOptions readTrueTypeImportOptions(const uint8_t* record);
void writeTrueTypeImportOptions(const TrueTypeGlyphImportOptions& options, uint8_t* record);

inline constexpr int32_t kTrueTypeImportDialog = 175;
inline constexpr int32_t kTrueTypeImportFontMenu = 175;

// The code field: a code below 256 as the character itself, others as "$" and hexadecimal.
std::string trueTypeImportCodeText(uint16_t code);
// The field's text (its first 7 characters) as a code: one character is that byte; two or three
// decimal digits their value; "$" and one to four hexadecimal digits ending the text, or four
// hexadecimal digits leading it (after an optional "$"), their value; anything else its first
// two bytes as a two-byte code.
uint16_t trueTypeImportCodeFromText(const char* text);

// Runs dialog 175 on the record (reset to the defaults first unless keep); true when accepted.
bool runTrueTypeImportDialog(TrueTypeGlyphImportOptions& options, bool keep);

// The import itself; failures are raised with the character as it was.
void importSfntGlyph(ObjRef character, bool replace, ObjRef docMan, const TrueTypeGlyphImportOptions& options);

// The names of the trailer the TrueType writer leaves at the end of 'cvt ', as a new OidArray of
// MString, or null when there is no trailer or its count of strings does not match.
ObjRef readCvtTrailerNames(SfntReader& reader);

// Object::ImportIntoCharacter of the TrueType class: the dialog on preference record 47, then the
// import; answers 1 when the dialog was accepted, 0 when cancelled.
int32_t trueTypeImportIntoCharacter(SelectorValue, ObjRef, ObjRef character, ObjRef docMan, int32_t replace);
