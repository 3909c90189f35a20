// Calligraphic expansion: contours of an outline replaced by the outline a flat pen of a given
// width, held at a given angle, sweeps along them.
#pragma once
#include <cstdint>

#include "runtime/core/types.h"

// The nib for a pen angle (16.16 degrees) and width (0: every node's own width, main vector 1.0).
void penVectors(Fixed angle, Fixed width, FixedPoint& mainVector, FixedPoint& thicknessVector);
// Strokes the outline's contours of more than one node (every one with all, else those with a
// selected node) with the pen; true when any was. A failure of the engine leaves the outline as
// it was.
bool calligraphicStrokeOutline(ObjRef outline, Fixed angle, Fixed width, bool all);
// The same on the character's outline (tag 156).
bool calligraphicExpandCharacter(ObjRef character, Fixed angle, Fixed width, bool all);
