// The design description of a multiple-master font and its 'BLND' resource.
//
// A multmast object ties the open master fonts together: data = master list (counted MList, 2),
// the design record (copied whole, 6), master count (i16), failure counter (i16) and option
// flags (i32) after it. Every master's document holds it under document tag 149 (transient);
// the font writers find it there.
//
// 'BLND' 501, written into an output font file's resource part (empty name, no attributes), all
// integers big-endian, every item starting at an even offset from the start of the resource:
//   0  header word 0        2  0                   4  axis count A     6  master count M
//   8  header word 4       10  1                  12  A + 4, the number of section offsets
//  14  A + 4 section offsets (32-bit, from the start): the A axis blocks, the master names, the
//      styles, the primaries table, the names block
// then the sections, in this order: axis blocks (flags, minimum, maximum; three padded names;
// with flags bit 0 the point count and the points {design value, 16.16 normalised value}),
// master names (M padded names), styles (S; per style two bytes, a value, the point count and
// the points {integer x 65536, 16.16 value}), names block (the record's text, then each
// primary's name, padded), primaries table (P; per primary A design coordinates, the offset of
// its name's length byte, its 'FOND' and 'NFNT' ids). A padded string is a length byte and the
// text, and a zero byte when that ends at an odd offset.
#pragma once
#include "runtime/core/object.h"

struct MultmastDesignPoint {
    int16_t design;
    float normalised;
};

struct MultmastAxis {
    int16_t flags;  // bit 0: the design map has more than two points ('BLND' writes it then)
    int16_t minimum;
    int16_t maximum;
    char name[16];
    char type[16];   // the axis type name of /BlendAxisTypes
    char label[16];
    int16_t pointCount;  // 0..8
    MultmastDesignPoint points[8];  // the design map, ascending design values
};

struct MultmastMaster {
    char fondText[64];  // the name of the master's 'FOND' in the bitmap suitcase
    char name[64];      // the master font's name (also its database file's name)
    float position[4];  // 0 or 1 on each axis: master m sits at bit j of m on axis j
    int16_t fondId;
    int16_t nfntId;
};

struct MultmastStylePoint {
    int16_t design;
    float value;
};

struct MultmastStyle {
    uint8_t bytes[2];
    int16_t axis;  // 1-based, 0 for none
    int16_t pointCount;  // 0..2
    MultmastStylePoint points[2];
};

// A primary instance; primary r is also the blend's instance row r.
struct MultmastPrimary {
    int16_t design[4];
    float normalised[4];
    int32_t scratch;  // 0; the 'BLND' writer keeps the offset of the primary's name here
    int16_t fondId;
    int16_t nfntId;
    char name[64];
    char bitmapText[64];  // non-empty: bitmap strikes are imported into the master from resources
    int32_t reserved[4];
};

// The multiple-master description: the design space, its masters, styles and primary instances.
struct MultmastRecord {
    int16_t format;          // 2
    int16_t currentPrimary;  // the primary being written (the suitcase writer); not in 'BLND'
    int16_t axisCount;    // 0..4
    int16_t masterCount;  // 0..16
    int16_t reserved;
    MultmastAxis axes[4];
    MultmastMaster masters[16];
    int16_t styleCount;  // 0..16
    MultmastStyle styles[16];
    int16_t primaryCount;  // 0..16
    char familyName[64];
    char secondFamilyText[64];  // read by the 'FOND' writer when it names a primary's styles
    char fileName[64];          // the base of the output file names, ending with "_"
    MultmastPrimary primaries[16];
    float weightVector[16];
};

inline constexpr uint32_t kMultmastListOffset = 2;
inline constexpr uint32_t kMultmastRecordOffset = 6;
inline constexpr uint32_t kMultmastMasterCountOffset = kMultmastRecordOffset + sizeof(MultmastRecord);
inline constexpr uint32_t kMultmastFailuresOffset = kMultmastMasterCountOffset + 2;
inline constexpr uint32_t kMultmastFlagsOffset = kMultmastFailuresOffset + 2;
inline constexpr uint32_t kMultmastBaseSize = kMultmastFlagsOffset + 4;

inline constexpr uint32_t kBlendResourceType = 0x424C4E44;  // 'BLND'
inline constexpr int32_t kBlendResourceId = 501;

MultmastRecord multmastRecord(ObjRef multmast);

// Writes the record as 'BLND' 501 into the file's resource part. A count outside its table (A
// 0..4; M, S and P 0..16; design-map points 0..8; style points 0..2) raises -50 before anything
// is written. A failure while writing leaves the file without the resource.
void writeBlendResource(ObjRef file, const MultmastRecord& record);

// A length byte, the text, and a zero byte when the stream's position is then odd.
void writePaddedPascalString(ObjRef stream, const char* text, size_t capacity);
