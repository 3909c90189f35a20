// TrueType byte code from hints: the font program ('fpgm'), the control value program ('prep')
// and each simple glyph's instructions, built from the character's hint lists, the font's zones
// and width clusters, and the control values and point flags the TrueType writer prepares.
//
// A GlyphInstructions object holds one program: byteCount (u16) and the bytes, four an element.
// Programs are assembled in two lists: operand bytes collected for the whole program, pushed at
// its start by NPUSHB blocks filled in reverse (so the first collected byte is on top), and the
// instruction stream; operands that are not bytes (0..255) are pushed as words just before the
// instruction that takes them.
//
// The writer's glyph is kept here in its least form: contour ends and {flags, x, y} points in
// font units. Point flags: 0x1 on-curve, 0x40/0x100 x extremes moving up/down, 0x200/0x400 y
// extremes moving right/left (tops and bottoms of clockwise contours), 0x2000/0x4000 ends of
// nearly horizontal/vertical segments, 0x800/0x1000 touched in x/y by the program.
#pragma once
#include <vector>

#include "hinting/selectors.h"
#include "runtime/core/object.h"

struct GlyphPoint {
    uint16_t flags = 0;
    int16_t x = 0;
    int16_t y = 0;
};

struct TrueTypeGlyph {
    std::vector<uint16_t> contourEnds;
    std::vector<GlyphPoint> points;
};

inline constexpr uint16_t kPointOnCurve = 0x0001;
inline constexpr uint16_t kPointTouchedX = 0x0800;
inline constexpr uint16_t kPointTouchedY = 0x1000;

// Control-value kinds: 0 bottom zones, 1 top zones, 2 x stems, 3 y stems, 4 diagonals, 5 x
// serifs, 6 y serifs; kind k holds [cvtKindStart[k], cvtKindStart[k + 1]).
struct TrueTypeWriterState {
    ObjRef font;
    std::vector<int16_t> controlValues;
    uint16_t cvtKindStart[8] = {};
    int32_t instructionOptions = 0;  // 0x1 hints, 0x2 glyphs, 0x4 scan type 1, 0x8 scan type 0
    TrueTypeGlyph* glyph = nullptr;
    uint16_t pointCount = 0;
    uint16_t maxStackElements = 0;
    uint16_t maxSizeOfInstructions = 0;
    uint16_t vectorState = 5;
    int16_t projectionAngle = 0;
};

// Marks the extremes and the ends of nearly straight segments on the glyph's on-curve points.
void markGlyphPointFeatures(TrueTypeGlyph& glyph);

ObjRef newFontProgram(TrueTypeWriterState& state);
ObjRef newControlValueProgram(TrueTypeWriterState& state);
// Null when the glyph gets no instructions.
ObjRef newGlyphProgram(TrueTypeGlyph& glyph, ObjRef character, TrueTypeWriterState& state);

uint16_t programByteCount(ObjRef program);
std::vector<uint8_t> programBytes(ObjRef program);
