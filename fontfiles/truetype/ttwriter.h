// The TrueType writer: a font of the database as a TrueType font, built whole in memory and only
// then put in the output file (a .ttf on the PC, an 'sfnt' resource with its 'FOND' on the
// Macintosh), so that a failed write never leaves a partial font.
//
// One write is one TrueTypeWriterState, made by the caller and handed to every table writer and
// to the instruction generator. The glyph order is fixed: .notdef, .null, nonmarkingreturn,
// space, then (unless 0x80) the characters in the standard Macintosh order, then every other
// encoded character. The tables: 'name', 'fpgm', 'cvt ', 'prep', 'glyf', 'loca' (long offsets),
// 'hmtx', 'post', 'cmap', 'kern', 'hdmx', 'OS/2', 'PCLT', 'head', 'hhea', 'maxp', after the kept
// tables of an imported font (0x200). Only tables with data are listed; the records stand in the
// order of their tags as big-endian numbers, the tables in the order above, each on 4 bytes.
//
// What does not fit the format fails before any file is touched, with kErrTrueTypeLimit and the
// value or character code at fault: units per em outside 16..16384, more than 65,535 glyphs,
// a coordinate or an advance outside 16 bits, composites nested past 16 levels or in a cycle.
#pragma once
#include <cstdint>
#include <vector>

#include "hinting/truetype/writerstate.h"
#include "runtime/core/object.h"

// TrueTypeOutputFlags.
inline constexpr uint32_t kTrueTypeAutoHint = 0x1;
inline constexpr uint32_t kTrueTypeAutoHintGlyphs = 0x2;
inline constexpr uint32_t kTrueTypeHintingMask = 0xB;  // with these, 'prep' is written
inline constexpr uint32_t kTrueTypePC = 0x40;
inline constexpr uint32_t kTrueTypeNoMacOrder = 0x80;
inline constexpr uint32_t kTrueTypeKeepAscent = 0x100;
inline constexpr uint32_t kTrueTypeKeptTables = 0x200;
inline constexpr uint32_t kTrueTypeSymbol = 0x400;
inline constexpr uint32_t kTrueTypeDefaultPCFlags = 0xC7;

inline constexpr int32_t kTrueTypeOutputKind = 3;
inline constexpr int32_t kCmapCodeGroupList = 399;
inline constexpr int32_t kMaxCompositeDepth = 16;

// The whole font into state.output. The state is the caller's, fresh (default-made); the
// program-wide unit scaling is set to the font's ems for the write and put back afterwards.
void writeTrueTypeFont(ObjRef font, uint32_t flags, TrueTypeWriterState& state);

// The directory fields of a table count: searchRange, entrySelector, rangeShift for records of
// recordSize bytes.
struct BinarySearchFields {
    uint16_t searchRange, entrySelector, rangeShift;
};
BinarySearchFields binarySearchFields(uint32_t count, uint32_t recordSize);

// True for a tag this writer does not make itself.
bool isExtraTrueTypeTable(uint32_t tag);

// The font's glyph for an output code (0 when unmapped).
uint16_t mapToGlyphIndex(const TrueTypeWriterState& state, int32_t code);

// The PC packaging's file or the Macintosh resources, written from a built font. Raises (the
// previous file of the name kept) on a failure.
void commitTrueTypeFile(ObjRef font, uint32_t flags, const std::vector<uint8_t>& bytes);
