// Reading TrueType fonts: a .ttf (or the data of an 'sfnt' stream) opened as a new outline font,
// or its widths, kerning and font information brought into an open font.
//
// The stream's remaining bytes are read into memory once and every table is a cursor over its
// record. Codes come from the character map: a byte table ((1,0) format 0 or 6) when there is
// one, else format 4 (Unicode, then Microsoft, then any), codes past 8000 renumbered from 256
// on; glyphs the map leaves out take free codes above the highest. Glyph names come from 'post'
// and name the new font's encoding. A 'post' of version 3.0 names none: then a Unicode map is
// preferred to a Macintosh byte table and names the codes by their Unicode values, a byte table
// alone is named by the Macintosh encoding, and a glyph still without a name is "glyph" and its
// index. Glyph 0 (the .notdef) and an empty glyph 1 never become characters; every other glyph
// does, one character per code when several codes map it. Tables this program does not read
// itself are kept raw on the font (tags 169 and 170) for the TrueType writer.
//
// A file that does not hold a readable font fails with kErrDamagedFont (value 0) and a log line
// naming what is wrong; nothing is kept of a failed read, and an import into an open font changes
// it only once the whole file has been read.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/core/failure.h"
#include "runtime/core/object.h"

inline constexpr FailureCode kErrDamagedFont = kErrNotType1Font;

// Options of an import into an open font.
inline constexpr int32_t kTrueTypeImportWidths = 0x1;
inline constexpr int32_t kTrueTypeImportKerning = 0x2;
inline constexpr int32_t kTrueTypeImportFontInfo = 0x10;

// The smallest input that can hold a table directory.
inline constexpr size_t kTrueTypeSmallestInput = 28;

// A new outline font (count 1, the caller's) in the file's own units per em, or null with the
// failure raised.
ObjRef readTrueTypeFont(const uint8_t* data, size_t size);
// Widths, kerning and font information (options above) into the font, scaled to its em. False
// for input shorter than a directory; other failures are raised with the font unchanged.
bool importTrueTypeMetrics(ObjRef font, const uint8_t* data, size_t size, int32_t options);

// The same over the remaining bytes of an open stream.
ObjRef readTrueTypeFontFromStream(ObjRef stream);
bool importTrueTypeMetricsFromStream(ObjRef font, ObjRef stream, int32_t options);

// FontRW::ReadFont and Object::ImportFromStream of the TrueType class.
ObjRef trueTypeReadFont(SelectorValue, ClassId, ObjRef stream);
bool trueTypeImportFromStream(SelectorValue, ClassId, ObjRef font, ObjRef stream, int32_t options);
