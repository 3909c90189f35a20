// Device paths painted, scan-converted and hit-tested, and clips over regions (the rectangle
// conversions between 16.16 device units and the toolbox layer's short rectangles come with it).
#pragma once
#include <cstdint>
#include <vector>

#include "geometry/math/transform.h"
#include "graphics/canvas/canvas.h"
#include "graphics/canvas/shortrects.h"
#include "platform/base/tbxtypes.h"
#include "postscript/device/canvasclasses.h"

// Raises -108 when either region is missing, their records add up to more than 32766 bytes, or
// a 32767-byte block cannot be had (it is given back at once).
void ensureRegionRoom(TbxRegion a, TbxRegion b);

// ---- Paths ----

// Every point of every entry through m, in place.
void transformPathPoints(ObjRef path, const TransformRecord& m);
// The path's region under the rule inside the current port's rectangle, cached in the path with
// the rule and the rectangle.
TbxRegion buildPathRegion(ObjRef path, int32_t rule, const TransformRecord* m);

// The shared polygon thin strokes collect their points in.
TbxHandle sharedStrokePolygon();

void installPathMethods();
