// BDF files: one text file in the Glyph Bitmap Distribution Format for each requested point size
// that the font's document has a strike of. BDFGenerator answers FontRW::WriteFontFile with the
// font and a GenerationRequest (its sizes), and FontRW::Generate with the font, a stream and a
// BDFContext (one strike into the stream).
//
// The lines come from the template lists 'STR#' 8050 (the header up to the character count, and
// the end) and 8051 (one character); this writer's placeholder callbacks fill them. The file's
// size is the strike's at 96 pixels an inch, and its properties give the strike's ascent,
// descent and pixel size and the font's notice. Lines end in LF, or in CR LF where the
// platform's text files do (a lone CR is not a BDF line end).
#pragma once
#include <cstdint>

#include "geometry/math/fixedrect.h"
#include "runtime/core/object.h"

inline constexpr int32_t kBDFHeaderTemplate = 8050;
inline constexpr int32_t kBDFCharacterTemplate = 8051;
inline constexpr int32_t kBDFOutputKind = 25;

// One run of the writer: what the placeholders read.
struct BDFContext {
    FixedRect bounds{};  // union of the images' pixel-edge bounds
    ObjRef stream = kNullObject;
    ObjRef font = kNullObject;       // the outline font
    ObjRef strike = kNullObject;     // the BitmapFont being written
    ObjRef character = kNullObject;  // the bitmap character being written
    int32_t code = 0;
    int32_t encodedCode = 0;
    Fixed emSize = 0;  // the outline font's units per em
    int32_t pointSize = 0;
    int32_t count = 0;  // characters of the strike
};

// Writes one file per requested size with a strike (a size without one is passed over). Each file
// goes through a temporary put in place when it is complete; a failure discards the file of that
// size and is raised again, the files of earlier sizes staying written.
void writeBDFFiles(ObjRef font, const int16_t* sizes, int32_t count);
// Writes the strike of the context into stream.
void writeBDFStrike(ObjRef font, ObjRef stream, BDFContext& context);

// The text of a quoted BDF property: quotes doubled, line ends as blanks.
void quoteBDFPropertyText(const char* text, char* out, int32_t capacity);
