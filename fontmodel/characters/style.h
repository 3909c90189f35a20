// Paint styles: how a character is drawn (filled, stroked, in which grays, caps, joins and
// width) on the current drawing device, the bounds its paint covers, and whether it can be
// rendered into a font cache (a one-colour glyph).
//
// Style flags (tag 127): bits 0-1 the fill mode (0 non-zero winding, 1 even-odd, 2 no fill),
// bits 2-3 the line cap, bits 4-5 the line join, 0x40 stroke the outline.
#pragma once
#include "runtime/core/object.h"

inline constexpr int32_t kStyleFillModeMask = 3;
inline constexpr int32_t kStyleNoFill = 2;
inline constexpr int32_t kStyleEvenOdd = 1;
inline constexpr int32_t kStyleStroke = 0x40;
// A stroke width that leaves the device's line width alone.
inline constexpr Fixed kKeepDeviceLineWidth = -kFixedOne;

// Filling a character's outline with a solid gray on the current window device: the graphics
// canvases replace the stand-in, which fills through the drawing-operations table.
struct CanvasFillServices {
    // gray 16.16 (clamped to 0..1.0, 0 black); winding true: non-zero rule, else even-odd.
    void (*fillOutlineWithGDI)(ObjRef character, Fixed gray, bool winding);
};
CanvasFillServices& canvasFillServices();
inline void fillOutlineWithGDI(ObjRef character, Fixed gray, bool winding) {
    canvasFillServices().fillOutlineWithGDI(character, gray, winding);
}

// The character's style (tag 165) when it is a ZibStyle, else null.
ObjRef characterStyle(ObjRef character);
int32_t styleFlags(ObjRef style);

// The character's bounds; when the style (the character's own when null) strokes with a width
// above 0, every edge moved outward by the width.
void styledCharacterBounds(ObjRef style, ObjRef character, FixedRect* rectOut);

// True when the character paints in one colour only: no gray fill (unless unfilled) and no gray
// stroke (when stroked), for it and every character its outline refers to. A null character, a
// missing reference and a reference nested too deeply pass.
bool fitsCacheDevice(ObjRef character);

// The index of the last member of the list that is not a character reference and has more than
// one node, or the member count when there is none: the paint of a composite comes after it.
int32_t lastDrawableMember(ObjRef list);
// More than one node in the path, composites counted across their members (a composite nested
// too deeply counts none): this never raises for an outline that reaches itself.
bool hasMoreThanOneNode(ObjRef path);
