// Element operations on outlines: putting points on a grid, canonical contour directions and start
// points, snapping a dragged point to the outline's nodes, removing redundant points of quadratic
// outlines and reordering an outline's members by selection. Each is one walk over the outline
// with a small record on the stack; none keeps state between calls. The font model reaches them
// through geometry's element-operations table (paths/engine.h), which installElementOperations
// fills at start-up.
#pragma once
#include <cstdint>

#include "geometry/math/bezier.h"
#include "runtime/core/types.h"

bool roundOutlineToGrid(ObjRef outline, double grid, uint16_t options, bool allPoints);
bool applyCorrectDirections(ObjRef outline, bool reverseAll);
// Preference 23 chooses the mode: 0 the first node within tolerance on both axes gives both
// coordinates; otherwise each axis snaps on its own, to the first node within tolerance of the
// coordinate found so far.
bool findSnapPointInOutline(ObjRef outline, Fixed tolerance, Fixed x, Fixed y, FixedPoint* out);
int32_t removeRedundantPoints(ObjRef outline);

// A member counts as selected when it is a reference whose selection word has bit 0 set, or any
// other path with a selected node.
bool isSelectedMember(ObjRef member);
bool moveSelectedPathsTowardEnd(ObjRef outline);
bool moveSelectedPathsTowardStart(ObjRef outline);
bool gatherSelectedPathsAtEnd(ObjRef outline);
bool gatherSelectedPathsAtStart(ObjRef outline);

// Puts the operations into geometry's table (run once at start-up).
void installElementOperations();
