// Where the outline view puts the marks of a character's hints and of its font's alignment
// zones, in font units. One placement serves drawing, picking, marquee selection, drag feedback
// and reordering, so a mark is found where it is drawn.
//
// Hints: the rows above the character hold the x-edge hints (list 0, then list 2), the columns to
// its right the y-edge hints (list 1, then list 3). With s the font-unit length of 8 device
// pixels, row k lies at max(ascender, bounds top) + (k + 2) s and column k at max(advance width,
// bounds right) + (k + 2) s. A y-edge stem that is both a ghost hint and conflicting takes no
// column. Diagonal marks lie across the stroke (getDiagonalHintSpan).
//
// Zones: zone i is a bar at min(bounds left, 0) - d, or - 2d for odd i, d the length of 16
// device pixels.
//
// The spacing is measured from the graphics state's transform each time it is asked for, so a
// mark is placed for the view that is drawing or picking now.
#pragma once
#include "hinting/model/hintlists.h"
#include "hinting/model/zones.h"
#include "runtime/core/fixed.h"
#include "runtime/core/object.h"

// The font-unit length of a number of device pixels along y (the negated y of the inverse
// transform of (0, pixels)).
Fixed markSpacingForPixels(Fixed pixels);

struct HintMarkLayout {
    Fixed spacing;     // s
    Fixed rowBase;     // max(ascender, bounds top)
    Fixed columnBase;  // max(advance width, bounds right)
};

HintMarkLayout hintMarkLayout(ObjRef character);
// Row or column k of a layout.
inline Fixed markPosition(Fixed base, Fixed spacing, int32_t slot) {
    return fixedFromRaw(saturate32(int64_t{fixedRaw(base)} + int64_t{slot + 2} * fixedRaw(spacing)));
}

// A y-edge stem that takes no column.
inline bool hintTakesNoColumn(uint16_t flags) {
    return (flags & (kHintGhostZone | kHintConflict)) == (kHintGhostZone | kHintConflict);
}

// The row (kinds 0 and 2) or column (kinds 1 and 3) of record index of the set's list of that
// kind; -1 for a record without one.
int32_t hintMarkSlot(ObjRef hintSet, int32_t kind, int32_t index);

// The segment across a diagonal hint's stroke: from the midpoint of its shorter edge (the first
// when both are equally long and the second edge starts no further left), one perpendicular
// step of the other edge's distance.
void getDiagonalHintSpan(const HintRecord& record, FixedPoint& a, FixedPoint& b);

// The x of zone i's bar for a character (d from the current transform).
Fixed zoneMarkX(ObjRef character, int32_t index);
Fixed zoneMarkOrigin(ObjRef character, Fixed d);

// The display flags of the hint layer (element 3 of an outline window's layer list), 0 without.
int32_t hintLayerFlags(ObjRef layers);
// Whether the outline window posted in the application's context shows hints for selection
// (bit value 2 of its hint layer).
bool hintsShownForSelection();

// The character's hint set when it is one, else null.
ObjRef characterHintSetOf(ObjRef character);
