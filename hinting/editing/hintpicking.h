// Hints as parts of a character in the outline view: picked, marquee-selected, counted, dragged
// (which reorders the rows and columns), deleted and transformed with the outline. The marks are
// found where they are drawn (markplacement.h).
//
// A pick that ends on the second edge of one mark names that hint in the hit record (index, list
// kind, flags 0x20), so that a drag of it exchanges the hint's edges.
#pragma once
#include "geometry/editing/pointref.h"
#include "hinting/model/hintlists.h"
#include "runtime/core/object.h"

inline constexpr uint8_t kHitSecondEdge = 0x20;

// Flags: bit 0 extends the selection (hit hints toggle), bit 1 selects the outline nodes that lie
// on the selected hints too.
bool hitTestHints(ObjRef character, const FixedRect* pick, int32_t flags, HitRecord* hit);
void marqueeSelectHints(ObjRef character, const FixedRect* marquee, bool extend, FixedRect* bounds);
// Kinds: 0x10 list 0 to 0x100 list 4; 0 without a hint set, and while hints are not shown unless
// mask has 0x8000. Selected marks are united into bounds.
uint16_t countSelectedHints(ObjRef character, FixedRect* bounds, int32_t mask);
void selectAllHints(ObjRef character, bool select);
// A copy (count 0) without the selected hints, conflicts marked again; null for null.
ObjRef copyWithoutSelectedHints(ObjRef hintSet);
// Reorders the selected hints by the drag's dominant axis, a row or column a mark spacing.
bool moveSelectedHints(ObjRef character, Fixed dx, Fixed dy);
// Moves a list's selected records by rows places (clamped to the list), the others keeping
// their order. True when the order changed.
bool reorderSelectedHints(ObjRef list, int32_t rows);
void swapHintEdges(ObjRef character, int32_t index, int32_t kind);
void transformHintLists(ObjRef hintSet, const TransformRecord* matrix);
ObjRef getHintsIfSelected(ObjRef character);

// The rectangle of a mark (what its drawing covers, less the mark outset) without drawing it.
FixedRect hintMarkRect(ObjRef character, ObjRef hintSet, int32_t kind, int32_t index);
