// Characters from TrueType glyphs, for the import of TrueType fonts: a simple glyph's contours
// become closed cubic contours (a quadratic segment raised to the cubic of the same curve, two
// off-curve points implying the on-curve point midway), moved so that the outline's left edge
// stands at the glyph's left side bearing; a composite becomes references to the characters of
// its component glyphs, each moved by its offsets or by the distance between two matched points.
//
// What the import knows of the font comes through GlyphImportSource: the glyph at an index, the
// code it gave that glyph, the glyph's left side bearing. Component points are checked against
// both glyphs; a point past a glyph's points, or a contour end past them, fails as a damaged font
// does (kErrNotType1Font, 5) with the index of the glyph being made.
#pragma once
#include <cstdint>

#include "fontfiles/truetype/glyphdata.h"
#include "runtime/core/object.h"

class GlyphImportSource {
public:
    virtual ~GlyphImportSource() = default;
    // The font the characters are made for, and the code of the character being made.
    virtual ObjRef font() = 0;
    virtual int32_t currentCode() = 0;
    // The glyph at index, simple or composite (composite set accordingly); false when the font
    // has none there.
    virtual bool glyphAt(uint16_t index, TrueTypeGlyph& simple, CompositeGlyph& compositeGlyph, bool& composite) = 0;
    // The character code the import gave the glyph, 0xFFFF past its map.
    virtual int32_t codeForGlyph(uint16_t index) = 0;
    virtual int16_t leftSideBearing(uint16_t index) = 0;
};

// A new outline character (count 0) of the source's current code.
ObjRef makeCharacterFromGlyph(const TrueTypeGlyph& glyph, uint16_t index, GlyphImportSource& source);
ObjRef makeCharacterFromComposite(const CompositeGlyph& glyph, uint16_t index, GlyphImportSource& source);

// Point index of the glyph at glyphIndex (a simple glyph), in font units; false (and
// kErrNotType1Font raised with the composite's index) when there is no such point.
bool componentGlyphPoint(GlyphImportSource& source, uint16_t composite, uint16_t glyphIndex, uint16_t point,
                         GlyphPoint& out);
