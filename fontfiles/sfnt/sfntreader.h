// A small reader of sfnt (TrueType) data that turns one glyph at a time into outline callbacks:
// the glyph import from installed TrueType fonts and the outline screen fonts use it. It caches
// the table directory and the 'cmap', 'head', 'hhea', 'loca', 'hmtx' and 'name' tables, reads each
// glyph's 'glyf' bytes when it is walked, inserts the implied on-curve points of quadratic
// contours, raises quadratic segments to cubic ones, applies composite transforms and scales to a
// target em.
//
// The data comes from a block of memory, a file read by position, or an 'sfnt' resource (whole, or
// read by parts without loading it). Every byte goes through a bounded cursor: an offset, length,
// count or index that points outside its table, glyph or the sfnt raises 5 (value 0) after a log
// line naming the table; the reader stays consistent and freeSfntTables may always be called.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "geometry/math/transformrecord.h"
#include "platform/base/tbxtypes.h"
#include "runtime/core/types.h"

// Where the data comes from (openSfntReader's flags).
inline constexpr uint32_t kSfntFromResource = 1;  // the handle is an 'sfnt' resource, fetched again before each read
inline constexpr uint32_t kSfntByParts = 2;       // read by parts: a resource's slices, or the file by position

// Component chains deeper than this emit nothing more, and a component of a glyph already on the
// walk emits nothing; one walk emits at most kComponentBudget components in all.
inline constexpr int32_t kSfntCompositeDepthLimit = 16;
inline constexpr int32_t kComponentBudget = 1 << 16;

// The outline of a walk, in 16.16 units of the target em (y upwards). Any callback may be absent.
struct SfntCallbacks {
    void (*moveTo)(Fixed x, Fixed y, void* user) = nullptr;
    void (*lineTo)(Fixed x, Fixed y, void* user) = nullptr;
    void (*closePath)(void* user) = nullptr;
    void (*cubicTo)(Fixed x1, Fixed y1, Fixed x2, Fixed y2, Fixed x3, Fixed y3, void* user) = nullptr;
    void (*quadTo)(Fixed x1, Fixed y1, Fixed x2, Fixed y2, void* user) = nullptr;
    void* user = nullptr;
};

struct SfntPoint {
    uint8_t flags;  // the flag byte as read; bit 0: on the curve (implied points have 1)
    int16_t x, y;   // font units
};

struct SfntComponent {
    uint16_t flags;
    uint16_t glyphIndex;
    TransformRecord transform;  // scale from the component's 2.14 fields, translation in font units
};

// A parsed glyph: empty (no contours), simple (contours of points) or composite (components).
struct SfntGlyph {
    int16_t numberOfContours = 0;  // -1 for a composite
    int16_t xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    std::vector<uint16_t> endPoints;  // the last point of each contour
    std::vector<SfntPoint> points;
    std::vector<SfntComponent> components;
};

// A format-4 segment's words as the look-up uses them; whole when its delta and range offset lie
// within the table.
struct SfntFormat4Segment {
    uint16_t start, delta, rangeOffset;
    bool whole;
};

// What a reader knows of its 'glyf' table's record.
inline constexpr int32_t kGlyfUnknown = -1, kGlyfAbsent = 0, kGlyfFound = 1;

struct SfntTable {
    bool present = false;
    std::vector<uint8_t> bytes;
};

// The reader's state: one per caller, passed to every call; it serves one walk at a time.
struct SfntReader {
    TbxHandle data = 0;  // the resource or memory block
    int16_t file = 0;    // the open file read by position
    uint32_t flags = 0;
    int16_t resourceId = 0;
    SfntCallbacks callbacks;
    Fixed scale = 0;       // the target em
    Fixed unitsPerEm = 0;  // the head table's, as 16.16
    std::vector<uint8_t> directory;
    SfntTable cmap, head, hhea, loca, hmtx, name;
    std::unique_ptr<SfntGlyph> glyph;
    uint16_t code = 0;
    uint16_t glyphIndex = 0;
    // Worked out when opening: the sfnt's size, and the cmap subtable of each format (0, 2, 4, 6)
    // that maps codes (offset into 'cmap', -1 for none).
    int64_t size = 0;
    int32_t subtable[4] = {-1, -1, -1, -1};
    int32_t depth = 0;  // composites being emitted
    std::vector<uint16_t> walkPath;  // the glyphs the walk is inside
    int32_t componentsLeft = kComponentBudget;
    // The index of the format-4 subtable's segments, made at its first look-up (see
    // sfntreader.cpp): which subtable it indexes (-1: none yet), its number of segments, and for
    // each segment whose codes can be read the highest code a look-up can end at up to that
    // segment, and the segment's words; every code's glyph, and whether a look-up can find the
    // table damaged.
    mutable int32_t format4Indexed = -1;
    mutable size_t format4Count = 0;
    mutable std::vector<uint16_t> format4Reach;
    mutable std::vector<SfntFormat4Segment> format4Segments;
    mutable std::vector<uint16_t> format4Glyphs;  // by code
    mutable bool format4Damaged = false;
    // Where the 'glyf' table lies, looked up at the first glyph read.
    int32_t glyfRecord = kGlyfUnknown;
    uint32_t glyfOffset = 0, glyfLength = 0;
};

void openSfntReader(SfntReader& reader, TbxHandle data, int16_t file, Fixed scale, uint32_t flags);
void freeSfntTables(SfntReader& reader);

// True when the code maps to a glyph other than 0; the mapped glyph's outline (glyph 0's when
// unmapped) goes to the callbacks.
bool walkSfntGlyph(SfntReader& reader, uint16_t code, const SfntCallbacks& callbacks);
uint16_t sfntGlyphForCode(const SfntReader& reader, uint16_t code);
// True when the code maps to a glyph other than 0; width is written in every case.
bool sfntAdvanceWidth(const SfntReader& reader, uint16_t code, Fixed* width);
// The first name record matching the keys (0x7FFF: any), raw, at most size - 1 bytes and a zero;
// empty when none matches. Answers the number of bytes copied.
int32_t findSfntName(const SfntReader& reader, uint16_t platformId, uint16_t encodingId, uint16_t languageId,
                     uint16_t nameId, int32_t size, char* buffer);

// The table's length, -1 when the sfnt has none.
int32_t sfntTableLength(const SfntReader& reader, uint32_t tag);
// Reads length bytes at offset in the table (length 0 or less: to the table's end). False, with
// nothing read, when the table is absent or the bytes do not lie within it.
bool readSfntTablePart(SfntReader& reader, uint32_t tag, int32_t offset, int32_t length, void* buffer);
SfntTable loadSfntTable(SfntReader& reader, uint32_t tag);
void readSfntBytes(SfntReader& reader, void* buffer, int64_t offset, int32_t length);

// The glyph's 'glyf' bytes (possibly none); absent without a 'glyf' table.
SfntTable loadSfntGlyphData(SfntReader& reader, uint16_t glyphIndex);
std::unique_ptr<SfntGlyph> parseSfntGlyph(SfntReader& reader, const std::vector<uint8_t>& data, int16_t leftSideBearing,
                                          bool insertImplied);
void emitSfntGlyph(SfntReader& reader, const SfntGlyph& glyph, const TransformRecord& transform);
int16_t sfntLeftSideBearing(const SfntReader& reader, uint16_t glyphIndex);
// A point of the glyph as stored (no implied points, untransformed); false when it has none of
// that number.
bool getSfntGlyphPoint(SfntReader& reader, uint16_t glyphIndex, uint16_t pointNumber, uint8_t* flags, int16_t* x,
                       int16_t* y);

constexpr uint32_t sfntTag(const char (&text)[5]) {
    return (uint32_t(uint8_t(text[0])) << 24) | (uint32_t(uint8_t(text[1])) << 16) | (uint32_t(uint8_t(text[2])) << 8) |
           uint32_t(uint8_t(text[3]));
}
