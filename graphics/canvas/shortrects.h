// The conversions between 16.16 device units and the toolbox layer's short points and rectangles.
#pragma once
#include "platform/base/tbxtypes.h"
#include "runtime/core/types.h"

// 16.16 values rounded (halves away from zero) to the layer's point {v, h} and rectangle
// {top, left, bottom, right}, the rectangle's ends ordered.
void fixedToShortPoint(Fixed x, Fixed y, TbxPoint16& out);
void fixedToShortRect(const FixedRect& r, TbxRect16& out);
// Each coordinate shifted up by 16 bits: {left, top, right, bottom} as {xmin, ymin, xmax, ymax}.
void shortRectToFixed(const TbxRect16& r, FixedRect& out);
// The same with the vertical axis flipped about height (16.16).
void fixedToShortRectFlipped(Fixed height, const FixedRect& r, TbxRect16& out);
void shortRectToFlippedFixedRect(Fixed height, const TbxRect16& r, FixedRect& out);
