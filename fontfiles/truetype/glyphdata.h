// TrueType glyphs in 'glyf' form: the simple glyph (the writer's TrueTypeGlyph: contour ends,
// points with their on-curve bit, instructions) and the composite glyph (a list of components,
// each a glyph moved by two offsets and scaled by a 2.14 matrix), written and read.
//
// Simple glyph encoding: the header, the contour ends, the instructions, then the flag bytes
// (on-curve 0x01; x as a byte 0x02 with 0x10 for a positive step, or a repeat 0x10; y the same
// with 0x04 and 0x20; 0x08 a repeat count follows, at most 255), the x steps and the y steps.
// Composite encoding: the header, then per component flags, glyph index, the two offsets (two
// bytes, or two words with 0x0001), and the matrix (0x0008 one scale, 0x0040 two, 0x0080 four).
//
// Reading goes through TbxByteCursor and answers false for data that do not make a glyph:
// contour ends that do not rise, counts past the data, a component list past the data.
#pragma once
#include <cstdint>
#include <vector>

#include "hinting/truetype/writerstate.h"
#include "platform/base/tbxbytecursor.h"

// Component flags of the format, and the writer's mark of a glyph field that still holds the
// referenced character's code (cleared when the code is resolved to a glyph).
inline constexpr uint16_t kComponentWords = 0x0001;
inline constexpr uint16_t kComponentXYValues = 0x0002;
inline constexpr uint16_t kComponentRoundToGrid = 0x0004;
inline constexpr uint16_t kComponentScale = 0x0008;
inline constexpr uint16_t kComponentMore = 0x0020;
inline constexpr uint16_t kComponentXYScale = 0x0040;
inline constexpr uint16_t kComponentTwoByTwo = 0x0080;
inline constexpr uint16_t kComponentCharacterCode = 0x8000;

struct GlyphComponent {
    uint16_t flags = 0;
    uint16_t glyphIndex = 0;
    int16_t argument1 = 0, argument2 = 0;
    Fixed a = kFixedOne, b = 0, c = 0, d = kFixedOne;  // 16.16
};

struct CompositeGlyph {
    int16_t xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    std::vector<GlyphComponent> components;
};

// The flag bytes of the points: the on-curve bit and the step bits, against the previous point
// (0, 0 before the first).
std::vector<uint8_t> simpleGlyphFlags(const std::vector<GlyphPoint>& points);
// The whole glyph; nothing for a glyph without contours.
void writeSimpleGlyph(std::vector<uint8_t>& out, const TrueTypeGlyph& glyph);
// The whole composite; the flags of each component get the offset and matrix bits, and 0x0020
// on all but the last.
void writeCompositeGlyph(std::vector<uint8_t>& out, const CompositeGlyph& glyph);

// A glyph from its bytes (a cursor over exactly one glyph's data, or more). A simple glyph's
// instructions are skipped.
bool readSimpleGlyph(TbxByteCursor& in, TrueTypeGlyph& glyph);
bool readCompositeGlyph(TbxByteCursor& in, CompositeGlyph& glyph);
