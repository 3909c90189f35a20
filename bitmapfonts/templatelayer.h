// The template layer of a character: a list (MList) of template images that the user traces over,
// drawn first to last. An element is selected when bit 0 of its format word is set. A point
// reference names an element by its list index with bit 15 set, part 0-3 a corner of its box
// (corners numbered as getRectCorner numbers them) and 4 the whole element.
#pragma once
#include <cstdint>

#include "geometry/editing/pointref.h"
#include "geometry/math/transform.h"

uint16_t countElementsWithBounds(ObjRef list, FixedRect* bounds);
uint16_t countSelectedElements(ObjRef list, FixedRect* bounds, int32_t* index);
ObjRef copySelectedMembers(ObjRef list);
ObjRef copyWithoutSelected(ObjRef list, bool selectedOnly);

bool moveSelectedTemplatesForward(ObjRef list);
bool moveSelectedTemplatesBackward(ObjRef list);
bool moveSelectedTemplatesToEnd(ObjRef list);
bool moveSelectedTemplatesToStart(ObjRef list);

// Maps rect through matrix (null: the identity) to the bounds of its mapped corners, strokes the
// mapped box (with its diagonals when asked), grows rect by the line width + 1.0 and marks the
// corners with box handles.
void drawTransformedBox(FixedRect& rect, const TransformRecord* matrix, bool diagonals);
void drawSelectedTemplateBoxes(ObjRef list, FixedRect& area);
bool getBoxHandleCorners(ObjRef list, PointReference reference, FixedPoint* opposite, FixedPoint* corner);
// Operations: 0 deselect all, 1 and 2 select all (no hit); 3 to 6 search from the last element to
// the first (5 toggles or sets by the image content, 6 only selected elements).
bool hitTestLayer(ObjRef list, const FixedRect& pick, int32_t flags, int32_t operation, HitRecord* hit);
void marqueeSelectTemplates(ObjRef list, const FixedRect& marquee, bool extend, FixedRect& area);
void drawBoxHandleFeedback(ObjRef list, int32_t mode, PointReference reference, const TransformRecord& matrix,
                           FixedRect& area);
void transformLayerPart(ObjRef list, int32_t mode, PointReference reference, const TransformRecord& matrix);
