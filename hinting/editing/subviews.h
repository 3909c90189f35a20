// Which subview of a view lies under a point: the tool window's balloon help looks into a
// palette with it. The subviews are asked from the frontmost (the last of the list) to the back,
// each with MView::FindViewAt; the first answer is the result, which may lie several levels down.
// The view itself is neither hit-tested nor ever the answer.
#pragma once
#include "runtime/core/object.h"

// The point is in the window's canvas coordinates, as MView::FindViewAt takes it; it is only read.
ObjRef findSubviewAtPoint(ObjRef view, const FixedPoint* point);
// The search's callback: the member's MView::FindViewAt of the point (the list and the index are
// not used).
int32_t subviewHitPredicate(ObjRef member, void* point, ObjRef list, int32_t index);
