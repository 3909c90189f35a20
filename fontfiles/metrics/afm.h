// AFM (Adobe Font Metrics) writing and reading.
//
// AFMWrite writes the header keys and section keywords from template lists 7000-7002 and itself
// the character metrics ("C code ; WX width ; N name ; B box ;", in output-code order) and the
// kerning pairs ("KPX left right amount", sorted by the two names), in output units of a 1000-unit
// em truncated toward zero. Glyph names are the font encoding's names as the PostScript font
// program names its glyphs (psSafeName with the font's code), so that a reader of the font and
// its metrics finds each name in both. The counts after StartCharMetrics and StartKernPairs are
// those of the lines written. The notice is written as the text it is (no escapes for its
// parentheses and backslashes), as AFM string values run to the end of their line.
//
// AFMRead reads AFM (and the own metrics text after "ZibMetricsFile") through the PostScript lexer:
// keywords take their arguments from the tokens that follow them; what the file gives is applied
// to the font only when the whole stream was read. The value of a line that starts with a string
// key (Comment, Notice, FontName, FullName, FamilyName, Weight, Version, EncodingScheme,
// CharacterSet) is the rest of the line and never reaches the lexer, so that a parenthesis in a
// notice opens no string; the own metrics text is lexed as it stands.
#pragma once
#include <cstdint>

#include "fontfiles/output/fontoutput.h"
#include "runtime/core/object.h"

inline constexpr int32_t kAFMHeaderList = 7000;
inline constexpr int32_t kAFMMiddleList = 7001;
inline constexpr int32_t kAFMTrailerList = 7002;

// Parses the stream (AFM or the own metrics text, read from its position to its end, at most
// kMetricsMaximumSize bytes) into the font; answers whether it was one. A failure of the lexer or
// the stream (a token longer than the lexer's buffer) makes the answer false and leaves the font
// unchanged; the user's cancel is raised again.
bool readAFMStream(ObjRef font, ObjRef stream, int32_t flags);
// The same over bytes in memory.
bool readAFMBytes(ObjRef font, const uint8_t* data, size_t size, int32_t flags);

// The whole AFM text into the stream, in a writer run prepared for the font (prepareFontOutput with
// em 1000 and flags 0); the run's character and pair counts are those of the lines written while
// the text is, and as they were after it.
void writeAFM(FontOutputRun& run, ObjRef font, ObjRef stream, int32_t flags);
