// Device paths painted, scan-converted and hit-tested, clips over regions, and the rectangle
// conversions between 16.16 device units and the toolbox layer's short rectangles.
#pragma once
#include <cstdint>
#include <vector>

#include "geometry/math/transform.h"
#include "platform/tbxtypes.h"
#include "postscript/device/canvasclasses.h"

// ---- Short points and rectangles ----

// 16.16 values rounded (halves away from zero) to the layer's point {v, h} and rectangle
// {top, left, bottom, right}, the rectangle's ends ordered.
void fixedToShortPoint(Fixed x, Fixed y, TbxPoint16& out);
void fixedToShortRect(const FixedRect& r, TbxRect16& out);
// Each coordinate shifted up by 16 bits: {left, top, right, bottom} as {xmin, ymin, xmax, ymax}.
void shortRectToFixed(const TbxRect16& r, FixedRect& out);
// The same with the vertical axis flipped about height (16.16).
void fixedToShortRectFlipped(Fixed height, const FixedRect& r, TbxRect16& out);
void shortRectToFlippedFixedRect(Fixed height, const TbxRect16& r, FixedRect& out);

// Raises -108 when either region is missing, their records add up to more than 32766 bytes, or
// a 32767-byte block cannot be had (it is given back at once).
void ensureRegionRoom(TbxRegion a, TbxRegion b);

// ---- Paths ----

// Every point of every entry through m, in place.
void transformPathPoints(ObjRef path, const TransformRecord& m);
// The path's region under the rule inside the current port's rectangle, cached in the path with
// the rule and the rectangle.
TbxRegion buildPathRegion(ObjRef path, int32_t rule, const TransformRecord* m);

// The clip's region (owned by the clip).
TbxRegion clipRegionOf(ObjRef clip);

// The shared polygon thin strokes collect their points in.
TbxHandle sharedStrokePolygon();

void installPathMethods();
