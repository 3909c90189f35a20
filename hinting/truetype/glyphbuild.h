// The TrueType writer's simple glyph and control values, in the least form the instruction
// generator needs: a character's outline as quadratic contours of on- and off-curve points in
// font units, with the extremes and straight-segment ends marked and implied on-curve points
// dropped, and the control values of the font's zones and stem widths in their seven groups.
#pragma once
#include "hinting/truetype/glyphinstructions.h"

// Appends the points of the quadratic path (a point list, or a group of them walked member by
// member) to the state's glyph as new contours: nodes on-curve, quadratic controls off-curve,
// other kinds left out; a closing point that repeats the first of more than two is dropped, and a
// member of fewer than two nodes (a lone moveto) is left out.
void addPathPointsToGlyph(ObjRef path, TrueTypeWriterState& state);

// The simple glyph of the character's outline into glyph (cleared first): extremes inserted on a
// copy, converted to quadratics, points added and marked, implied points dropped, the bounds
// taken and the glyph program asked of the instruction generator. A glyph left with fewer than
// two points becomes empty (no contours) but keeps its bounds. False (glyph empty) when the
// outline has no contour or has only composite members. More than 65,535 points or 32,767
// contours raise kErrTrueTypeLimit with the state's current code.
bool buildTrueTypeGlyph(ObjRef character, TrueTypeWriterState& state, TrueTypeGlyph& glyph);

// The font's control values in their seven groups (bottom zones, top zones, x stems, y stems,
// diagonals, x serifs, y serifs) into state.controlValues and state.cvtKindStart.
void buildControlValues(TrueTypeWriterState& state);
