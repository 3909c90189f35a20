// The working record of one TrueType write: made by the writer's caller, handed down to every
// table writer and to the instruction generator, and gone when the write ends. Nothing of it is
// process-wide, so a write started from inside another (a progress poll that runs a command)
// never touches the outer one.
//
// The glyph being built is kept in its least form: the header words of 'glyf', the contour ends
// and {flags, x, y} points in font units, and the glyph's instructions. Point flags: 0x1
// on-curve, 0x40/0x100 upper/lower turning points, 0x200/0x400 right/left turning points,
// 0x2000/0x4000 ends of nearly horizontal/vertical segments, 0x800/0x1000 touched in x/y by the
// glyph program, 0x8000 marked for removal while the glyph is built.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "runtime/core/object.h"

struct GlyphPoint {
    uint16_t flags = 0;
    int16_t x = 0;
    int16_t y = 0;
};

struct TrueTypeGlyph {
    int16_t numberOfContours = 0;  // -1 for a composite
    int16_t xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    std::vector<uint16_t> contourEnds;
    std::vector<GlyphPoint> points;
    std::vector<uint8_t> instructions;
};

inline constexpr uint16_t kPointOnCurve = 0x0001;
inline constexpr uint16_t kPointTouchedX = 0x0800;
inline constexpr uint16_t kPointTouchedY = 0x1000;
inline constexpr uint16_t kPointFeatureBits = 0x6740;
inline constexpr uint16_t kPointRemoved = 0x8000;

// The fixed parts of 'head', 'hhea', 'maxp' and 'post', with their format names.
struct TrueTypeHead {
    uint32_t version = 0x00010000;
    uint32_t fontRevision = 0;
    uint32_t checkSumAdjustment = 0;
    uint32_t magicNumber = 0x5F0F3CF5;
    uint16_t flags = 0;
    uint16_t unitsPerEm = 0;
    int64_t created = 0;  // seconds since 1904
    int64_t modified = 0;
    int16_t xMin = 32767, yMin = 32767, xMax = -32768, yMax = -32768;
    uint16_t macStyle = 0;
    uint16_t lowestRecPPEM = 0;
    int16_t fontDirectionHint = 0;
    int16_t indexToLocFormat = 1;
    int16_t glyphDataFormat = 0;
};

struct TrueTypeHhea {
    uint32_t version = 0x00010000;
    int16_t ascender = 0, descender = 0, lineGap = 0;
    uint16_t advanceWidthMax = 0;
    int16_t minLeftSideBearing = 32767, minRightSideBearing = 32767, xMaxExtent = 0;
    int16_t caretSlopeRise = 0, caretSlopeRun = 0, caretOffset = 0;
    int16_t reserved[4] = {};
    int16_t metricDataFormat = 0;
    uint16_t numberOfHMetrics = 0;
};

struct TrueTypeMaxp {
    uint32_t version = 0x00010000;
    uint16_t numGlyphs = 0, maxPoints = 8, maxContours = 2, maxCompositePoints = 0, maxCompositeContours = 0;
    uint16_t maxZones = 2, maxTwilightPoints = 8, maxStorage = 64, maxFunctionDefs = 10, maxInstructionDefs = 0;
    uint16_t maxStackElements = 64, maxSizeOfInstructions = 0, maxComponentElements = 1, maxComponentDepth = 1;
};

struct TrueTypePost {
    uint32_t format = 0x00020000;
    int32_t italicAngle = 0;
    int16_t underlinePosition = 0, underlineThickness = 0;
    uint32_t isFixedPitch = 0;
    uint32_t minMemType42 = 0, maxMemType42 = 0, minMemType1 = 0, maxMemType1 = 0;
};

struct HorizontalMetric {
    uint16_t advanceWidth = 0;
    int16_t leftSideBearing = 0;
};

// Control-value kinds: 0 bottom zones, 1 top zones, 2 x stems, 3 y stems, 4 diagonals, 5 x
// serifs, 6 y serifs; kind k holds [cvtKindStart[k], cvtKindStart[k + 1]).
struct TrueTypeWriterState {
    // ---- What the instruction generator reads and raises ----
    ObjRef font;  // not counted: the caller holds the font for the write
    std::vector<int16_t> controlValues;
    uint16_t cvtKindStart[8] = {};
    int32_t instructionOptions = 0;  // 0x1 hints, 0x2 glyphs, 0x4 scan type 1, 0x8 scan type 0
    TrueTypeGlyph* glyph = nullptr;  // the simple glyph being built
    uint16_t pointCount = 0;
    uint16_t maxStackElements = 0;
    uint16_t maxSizeOfInstructions = 0;
    uint16_t vectorState = 5;
    int16_t projectionAngle = 0;

    // ---- The writer's own ----
    uint32_t flags = 0;  // the output flags of the write
    std::map<int32_t, uint16_t> primaryCodes;  // output code -> glyph (Macintosh, Unicode, kerning)
    std::map<uint32_t, uint16_t> windowsCodes;  // Windows code -> glyph
    std::map<int32_t, int32_t> recodeMap;  // font code -> output code
    std::vector<uint32_t> loca;  // glyph offsets in 'glyf', then its end
    std::vector<HorizontalMetric> metrics;
    ObjRef characters;  // the font's character table (not counted)
    ObjRef encoding;  // the font's encoding (not counted)
    std::vector<uint8_t> output;  // the font file being built
    uint32_t glyfStart = 0;
    TrueTypeHead head;
    TrueTypeHhea hhea;
    TrueTypeMaxp maxp;
    TrueTypePost post;
    std::vector<uint16_t> postIndexes;
    std::string postNames;  // length-prefixed glyph names past the standard 258
    uint16_t extraNameCount = 0;
    int32_t currentCode = 0;
    int32_t spaceOutputCode = -1;
    uint16_t glyphCount = 0;
    uint16_t kernPairCount = 0;
    uint32_t firstWindowsCode = 0, lastWindowsCode = 0;
    Fixed commonWidth = -kFixedOne;
    bool monospaced = true;
};
