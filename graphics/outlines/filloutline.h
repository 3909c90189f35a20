// Character outlines filled on screen: the contours collected as whole device pixels and painted
// by the toolbox layer in one polygon-set fill, with the non-zero or even-odd rule and a grey.
#pragma once
#include <cstdint>
#include <vector>

#include "geometry/math/transform.h"
#include "platform/drawing/tbxdraw.h"
#include "runtime/core/object.h"

// The contours of an outline: points in device pixels, one count a contour.
struct OutlineContours {
    std::vector<TbxDevicePoint> points;
    std::vector<int32_t> counts;
};

// Walks the outline (references through their placements) with every point mapped by ctm and
// truncated to whole pixels (toward minus infinity); curves are flattened magnified by
// min(32700 / m, 4) (m the largest coordinate of the curve in pixels) and brought back. A contour
// of one point is dropped; one of three or more points whose last point is not its first is
// closed by repeating the first; one of two points is kept as it is.
OutlineContours collectOutlineContours(ObjRef outline, const TransformRecord& ctm);

// The grey (16.16, clamped to 0..1.0) as an 8-bit level, halves away from zero: 0 black, 255 white.
int32_t outlineGrayLevel(Fixed gray);

// The filled-outline service styles call (canvasFillServices().fillOutlineWithGDI): fills the
// character's outline (tag 156) under the graphics state's matrix into the focused canvas's port,
// by the non-zero rule when winding is set, else even-odd, in the grey as RGB(level, level,
// level). A canvas without a port draws nothing.
void fillOutlineThroughLayer(ObjRef character, Fixed gray, bool winding);
