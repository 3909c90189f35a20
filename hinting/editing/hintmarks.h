// The hint and zone marks of the outline view, drawn through the graphics-state device and the
// view's point-mark drawing, in font units (placement: markplacement.h). Every routine sets its
// rectangle out to the empty rectangle and grows it by what it covered, for invalidation.
//
// Arrow flags: 1 the shaft, 2 the head, 4 a halo (haloed point marks, or a white underlay of a
// slanted arrow). Axis-parallel arrows are a mark line and an arrowhead glyph (14 up, 16 down,
// 18 left, 20 right; one more for the hollow form) with the tip pulled back 4 pixels; slanted
// arrows are paths with a head 8 pixels long and 30 degrees to each side. A selected hint is drawn
// with line width 5.0 and the hollow head.
//
// Zones: a bar from bottom to top with end glyphs 11 and 10 (13 and 12 for a selected edge), and
// a grey line across the view at each selected edge.
#pragma once
#include "hinting/model/hintlists.h"
#include "hinting/model/zones.h"
#include "runtime/core/object.h"

inline constexpr int32_t kArrowShaft = 1;
inline constexpr int32_t kArrowHead = 2;
inline constexpr int32_t kArrowHalo = 4;

void drawHintArrow(Fixed x0, Fixed y0, Fixed x1, Fixed y1, int32_t arrowFlags, bool filled, FixedRect* rectOut);
void drawStemHintMark(const HintRecord& record, bool vertical, Fixed position, int32_t arrowFlags, FixedRect* rectOut);
void drawSerifHintMarks(const HintRecord& record, int32_t kind, Fixed position, int32_t arrowFlags,
                        FixedRect* rectOut);
void drawDiagonalHintMark(const HintRecord& record, int32_t arrowFlags, FixedRect* rectOut);
void drawCharacterHints(ObjRef character, ObjRef layers, int32_t arrowFlags, FixedRect* rectOut);

void drawZoneMarks(ObjRef character, ObjRef layers, int32_t barFlags, int32_t mode, FixedRect* rectOut);
void drawZoneMark(const BlueZoneRecord& zone, Fixed x, int32_t barFlags, int32_t mode, FixedRect* rectOut);
void drawZoneEdgeLines(const BlueZoneRecord& zone, FixedRect* rectOut);

void drawHintsForDrag(ObjRef character, const TransformRecord* matrix, FixedRect* rectOut);
void drawZonesForDrag(ObjRef character, const TransformRecord* matrix, int32_t mode, FixedRect* rectOut);

// The drag's translation with only its dominant axis kept (ty on a tie).
FixedPoint dominantDragOffset(const TransformRecord& matrix);
