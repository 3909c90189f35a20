// Rectangles of 16.16 coordinates.
//
// A FixedRect is {xmin, ymin, xmax, ymax} with y growing upwards; edges are inclusive. One with
// xmax < xmin or ymax < ymin is empty; one with xmax = xmin or ymax = ymin is flat (no area, but
// not empty for the strict tests). emptyFixedRect is the canonical empty rectangle: operations
// that find an empty result store it, and every bounds accumulation starts from it (the first
// point extendRectToPoint adds sets all four edges). Coordinate sums wrap in 32 bits; callers
// keep coordinates within +-32767 units.
#pragma once
#include "runtime/core/fixed.h"

inline constexpr FixedRect emptyFixedRect{fixedFromInt(32767), fixedFromInt(32767), fixedFromInt(-32767),
                                          fixedFromInt(-32767)};

// The rectangle spanned by two corners given in any order.
void setRectFromPoints(FixedRect& rect, Fixed x0, Fixed y0, Fixed x1, Fixed y1);
void offsetRect(FixedRect& rect, Fixed dx, Fixed dy);
// xmin -= dx, ymin -= dy, xmax += dx, ymax += dy (negative values shrink).
void growRect(FixedRect& rect, Fixed dx, Fixed dy);
// Keeps the extents, puts xmin and ymin at 0.
void moveRectToOrigin(FixedRect& rect);
// (xmin >> 1) + (xmax >> 1), likewise y: never overflows, can lie one raw unit below the mean.
void rectCenter(const FixedRect& rect, FixedPoint& out);
// Corner 0 (xmin, ymax), 1 (xmax, ymax), 2 (xmax, ymin), 3 (xmin, ymin); any other number
// leaves out untouched.
void getRectCorner(const FixedRect& rect, int16_t corner, FixedPoint& out);

bool rectContainsPoint(const FixedRect& rect, Fixed x, Fixed y);
bool rectContainsRect(const FixedRect& outer, const FixedRect& inner);
bool rectsEqual(const FixedRect& a, const FixedRect& b);

// True when xmax < xmin or ymax < ymin; the rectangle is then overwritten with emptyFixedRect.
bool isRectEmpty(FixedRect& rect);
// True when xmax <= xmin or ymax <= ymin; the rectangle is then overwritten with emptyFixedRect.
bool isRectFlatOrEmpty(FixedRect& rect);

// out = the common part; an empty one stores emptyFixedRect and answers false (touching edges
// give a flat, non-empty result). out may be a or b.
bool intersectRects(const FixedRect& a, const FixedRect& b, FixedRect& out);
// out = the smallest rectangle holding both. An empty operand is overwritten with
// emptyFixedRect and out is the other one as it stands (a checked first, so with both empty
// out is b unchanged). out may be a or b.
void unionRects(FixedRect& a, FixedRect& b, FixedRect& out);
void extendRectToPoint(FixedRect& rect, Fixed x, Fixed y);

// Clips the segment p0-p1 to the rectangle in place (outcodes, one edge at a time). The left
// and bottom edges place a clipped point one raw unit inside, the top and right edges exactly
// on the edge; the points may come back exchanged. False when the segment lies wholly outside.
bool clipLineToRect(const FixedRect& rect, FixedPoint& p0, FixedPoint& p1);
