// The encoding table: 101 slots, each an encoding (glyph-name objects by character code) with
// its name, a name map built on demand (glyph name -> code) and a flag word.
//
// Loaded encodings fill slots 0 upward in load order, at most 96 of them: the plain and sparse
// encodings of the resource lists 384..387, then those of the encodings text file in the
// program's data folder. Slots with a fixed use: 0 the standard encoding (every look-up falls
// back to slot 0 when its slot is empty), 5 and 6 the encodings of new fonts of up to 256 and of
// more codes, 9 the reference encoding of kerning and metric equivalences, 10 the Unicode table
// (a SparseDict keyed by Unicode value), 99 a scratch slot of renumbering, 100 the encoding of
// the font being read, shown or written. Slot -1 in every function stands for the current slot.
//
// A dense encoding is a PSArray (or a SharedArray view of one); an empty entry reads as
// ".notdef", and a look-up by code writes ".notdef" into the empty dense entry it meets. A name
// map maps a name to its highest code; replacing a slot's vector drops its map.
//
// The encodings text file, line by line (at most 255 characters, the line break included):
//   - lines shorter than 6 characters and lines starting with '/' are skipped;
//   - "Encoding: NAME" starts an encoding; the name runs from the tenth character after the
//     start of "Encoding:" to the end of the line (its line break cut); a name already loaded
//     gets "$" appended until it is unique;
//   - "Size: N" (1 <= N <= 65536) makes the vector, every entry ".notdef";
//   - any other line is a code line: columns 1-5 the code in decimal, columns 7-10 a Unicode
//     value in four hexadecimal digits (or blanks), the glyph name from column 12 to the first
//     blank. Code -1 ends the encoding, which goes into the next free slot with flag 1. A name
//     with a valid Unicode value is entered into slot 10 unless that value is there already.
// A code line before "Size:", or with a code outside the vector, is skipped. Any other fault
// (a "Size:" without its "Encoding:" or out of range, an "Encoding:" inside an open encoding,
// a full table) ends reading; the encodings completed before it stay loaded.
#pragma once
#include <unordered_map>
#include <vector>
#include "runtime/core/object.h"

inline constexpr int32_t kEncodingSlotCount = 101;
inline constexpr int32_t kMaxLoadedEncodings = 96;
inline constexpr int32_t kStandardEncodingSlot = 0;
inline constexpr int32_t kSmallFontEncodingSlot = 5;
inline constexpr int32_t kLargeFontEncodingSlot = 6;
inline constexpr int32_t kMacStandardOrderSlot = 8;  // the 258 glyphs of the standard Macintosh order
inline constexpr int32_t kReferenceEncodingSlot = 9;
inline constexpr int32_t kUnicodeEncodingSlot = 10;
inline constexpr int32_t kRecodeScratchSlot = 99;
inline constexpr int32_t kFontEncodingSlot = 100;
inline constexpr int32_t kCurrentEncodingSlot = -1;
inline constexpr int32_t kEncodingFileList = 3010;

// The encoding manager's class initialiser: loads the table once per run.
void initEncmgrClass(SelectorValue, ClassId);

// ---- Slots ----

// Replaces the slot's vector (when it differs) and drops its name map. Only a PSArray or a
// SharedArray is kept (retained); anything else leaves the slot empty.
void setEncodingSlot(ObjRef vector, int32_t slot);
void setCurrentEncodingSlot(int32_t slot);
int32_t getCurrentEncoding();
// The slot's vector, or slot 0's when the slot is empty.
ObjRef encodingBySlot(int32_t slot);
ObjRef copyEncodingVector(int32_t slot);
// A SharedArray over a fresh copy of the standard encoding as literal names (XLiteral).
ObjRef newStandardEncodingView();
// The name inside a literal; any other object as it is.
ObjRef unwrapLiteralName(ObjRef object);

int32_t loadedEncodingCount();
ObjRef encodingSlotName(int32_t slot);
int32_t encodingSlotFlag(int32_t slot);
ObjRef notdefGlyphName();

// ---- Look-ups ----

ObjRef glyphNameForCode(int32_t slot, int32_t code);
ObjRef glyphNameAt(ObjRef vector, int32_t code);
// The highest code of the name in the slot, or -1.
int32_t codeForGlyphName(ObjRef name, int32_t slot);
// codeForGlyphName of one slot for a run that asks it of many names while the slot's encoding
// stays as it is (a font file being written): the names the slot's map holds are looked up once,
// and a pooled name is then found by its handle in a table of its own.
class GlyphNameCodes {
public:
    explicit GlyphNameCodes(int32_t slot);
    int32_t codeFor(ObjRef name) const;

private:
    struct Known {
        int32_t name = 0;  // a handle; 0 for a free place
        int32_t code = -1;
    };
    int32_t fSlot;
    bool fNoMap = false;     // no encoding in the slot: no name has a code
    bool fByHandle = false;  // the map is searched by handle, and fKnown holds its pooled names
    std::vector<Known> fKnown;  // open addressing, a power of two long
};
int32_t translateCode(int32_t fromSlot, int32_t toSlot, int32_t code);
int32_t translateCodeToSlot9(int32_t code, int32_t slot, ObjRef vector, bool install);
int32_t mapCodeToSlot(int32_t code, int32_t slot, ObjRef vector, bool install);
// An LLDict: every code of fromSlot with a name other than ".notdef" -> that name's code in
// toSlot, where it has one. maxOut (may be null) gets the highest target code (0 for none).
ObjRef buildRecodeMap(int32_t fromSlot, int32_t toSlot, int32_t* maxOut, int32_t flag);
// Every code of the character table (an LODict by code) that the map lacks maps to the next
// count, in table order.
void addUnmappedCodes(ObjRef recodeMap, ObjRef characterTable, int32_t* count);
bool encodingStartsWithSlot(ObjRef vector, int32_t slot);
bool encodingMatchesSlot(ObjRef vector, int32_t slot);

// ---- Glyph names of a font ----

// Installs the font's encoding (tag 19) in slot 100 and answers the name at code; null for a
// negative code, a code past the encoding's end, or a font without an encoding.
ObjRef glyphNameInFont(ObjRef font, int32_t code);
// That name's text (at most 254 characters) in buffer; without one "c<code>" when makeDefault
// is set, else an empty text.
void glyphNameTextInFont(ObjRef font, int32_t code, bool makeDefault, char* buffer);
// The Unicode value of a glyph name (its code in slot 10), or -1. Slot 10 knows the names of the
// glyph list (resource 'STR#' 402), each with its primary value, and reads a name uniXXXX or
// uXXXX..uXXXXXX as the value it spells.
int32_t unicodeForGlyphName(ObjRef name);
// The second value the glyph list gives a few names (hyphen: U+00AD beside U+002D), or -1.
int32_t secondUnicodeForGlyphName(ObjRef name);
// The code of a name in a slot, for an 8-bit output that finds the character of each of its codes
// in the font's encoding: by the name where the slot has it, else by the name's Unicode value
// (its first, then its second) among the values of the slot's names.
class UnicodeCodes {
public:
    explicit UnicodeCodes(int32_t slot);
    int32_t codeFor(ObjRef name) const;

private:
    GlyphNameCodes fNames;
    std::unordered_map<int32_t, int32_t> fByValue;  // Unicode value -> the first code of a name of it
};
// Sets the length of the font's encoding (tag 19) to count. A PostScript array grows by ".notdef"
// entries (the name of tag 151) and shrinks from its end only while the last entry is that name;
// it does not shrink below the length of the font's source encoding (tag 154). A shared view gets
// length count, and the array behind it grows or shrinks the same way to start + count entries
// when the view shrinks or outgrows it. Other kinds of vector are left alone.
void resizeEncodingVector(ObjRef font, int32_t count);
// Grows the font's encoding (tag 19) to at least count entries, as resizeEncodingVector grows it;
// an encoding already that long is left alone.
void growCharacterTable(ObjRef font, int32_t count);
// The name an encoding entry that names no glyph holds: ".notdef".
ObjRef referenceGlyphName();

// ---- The encodings text file ----

// Reads encodings from an open stream into the next free slots (see above). Answers how many
// were loaded.
int32_t readEncodingStream(ObjRef stream);
// Unloads the loaded encodings from slot count up (fuzzing and tests start each input from the
// encodings of start-up this way).
void unloadEncodingsFrom(int32_t count);
// Reads the program's encodings file (item 1 of 'STR#' 3010 in the data folder); a missing
// file loads nothing.
int32_t readEncodingFile();

// The label of a character code in proofs: with the code-translation preference the code is
// first mapped from encoding slot 100 to slot 5; codes above 255 get no label. Answers the code.
int32_t formatCharacterLabel(int32_t code, char* buffer);
// Each byte of the text as a 16-bit code: its glyph name in encoding slot 9 looked up in slot 10.
void writeTextAsWideCodes(ObjRef stream, const char* text);
