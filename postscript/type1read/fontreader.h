// PSFontRead: the reader of PostScript font files (PFA, PFB, Type 3 programs) among the font
// readers. The program runs in a FontXecutive; the font dictionary it defines becomes an
// OutlineFont in font units (the em the FontMatrix gives): font-wide values, alignment zones,
// standard stems, the encoding and one OutlineCharacter per glyph (charstrings through the Type 1
// decoder, the compact procedures of Type 3 fonts through their own decoder).
//
// Codes: the encoding's glyphs at their codes (a name at two codes at the later), ".notdef" at
// 0, glyphs named with a number after five characters at that number (0 to 65534), the rest from
// the end of the encoding on, skipping 9, 13, 127 and taken codes. seac references are mapped to
// the codes the named glyphs got; references to missing glyphs and references that loop are
// dropped. A glyph that raises a skip code (glyphSkipCode) is left out; any other failure ends
// the read.
#pragma once
#include <cstdint>

#include "runtime/core/fixed.h"
#include "runtime/core/object.h"

struct Type1DecodingState;

inline constexpr int32_t kReadProgressWindow = 146;
inline constexpr int32_t kReadProgressMessage = 34;
inline constexpr int32_t kType3KindList = 8100;
inline constexpr int32_t kMaxType3KindItems = 999;
inline constexpr int32_t kLastGlyphCode = 65534;
// Room of the font-wide arrays read from the Private dictionary.
inline constexpr int32_t kMaxBlueValues = 14;
inline constexpr int32_t kMaxOtherBlues = 10;
inline constexpr int32_t kMaxStemSnaps = 12;
// A cancelled instance choice stops the read with code 0 and this value.
inline constexpr int32_t kInstanceCancelValue = 13107200;

// How a read asks for the instance of a multiple-master font (one with a WeightVector): fills
// weights (one per master) and answers the master chosen (1..n), or 0 to cancel the read. The
// program's own asks the user (runMultmastInstanceDialog, postscript/multmast/instance.h).
using MultmastInstanceChooser = int32_t (*)(Fixed* weights, ObjRef fontDictionary);

// Runs the program of the stream and reads the font it defines (not retained); a multiple-master
// font is read at the instance chooseInstance gives.
ObjRef readPostScriptFont(ObjRef stream, MultmastInstanceChooser chooseInstance);
// The font of a font dictionary (not retained).
ObjRef readType1Font(ObjRef fontDictionary, MultmastInstanceChooser chooseInstance);

// The values of a numbers array, blended with the weights when there are masters; at most
// capacity values. Answers the count (0 when the array is not of the expected shape).
int32_t readBlendedNumbers(ObjRef array, int32_t masterCount, const Fixed* weights, Fixed* out, int32_t capacity,
                           bool perMaster);

// Stores a name or string entry of the dictionary under the font's tag (tag 187: the tag whose
// well-known name is the key).
void copyNameFromDict(ObjRef dictionary, ObjRef key, ObjRef font, int32_t tagNumber);

// The glyph kind of a Type 3 font's BuildChar procedure name, from the kind table ('STR#' 8100:
// pairs of name and kind); 2 when the name is not listed. absolute is set for kind 4 names that
// contain "A".
int16_t type3GlyphKind(const char* procedureName, bool* absolute);
