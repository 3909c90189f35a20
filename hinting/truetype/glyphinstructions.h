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

#include "hinting/truetype/writerstate.h"

// Marks the extremes and the ends of nearly straight segments on the glyph's on-curve points.
void markGlyphPointFeatures(TrueTypeGlyph& glyph);

ObjRef newFontProgram(TrueTypeWriterState& state);
ObjRef newControlValueProgram(TrueTypeWriterState& state);
// Null when the glyph gets no instructions.
ObjRef newGlyphProgram(TrueTypeGlyph& glyph, ObjRef character, TrueTypeWriterState& state);

uint16_t programByteCount(ObjRef program);
std::vector<uint8_t> programBytes(ObjRef program);
