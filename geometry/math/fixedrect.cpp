/*
 * Builds, moves, compares, combines and clips axis-aligned 16.16 rectangles. Emptiness is not
 * stored as a flag: it follows from inverted edges, and the emptiness tests rewrite such a
 * rectangle to one canonical value as they answer. Union relies on that test before it takes
 * minima and maxima, while clipping classifies both end points against the edges and slides one of
 * them per pass.
 */
#include "geometry/math/fixedrect.h"

#include <algorithm>

#include "geometry/math/wrapping.h"

void setRectFromPoints(FixedRect& rect, Fixed x0, Fixed y0, Fixed x1, Fixed y1) {
    rect = {fixedMin(x0, x1), fixedMin(y0, y1), fixedMax(x0, x1), fixedMax(y0, y1)};
}

void offsetRect(FixedRect& rect, Fixed dx, Fixed dy) {
    rect = {wrapAdd(rect.xmin, dx), wrapAdd(rect.ymin, dy), wrapAdd(rect.xmax, dx), wrapAdd(rect.ymax, dy)};
}

// Nothing stops a shrink from crossing the edges: 0..10 with dx = -6 becomes 6..4, which
// isRectEmpty then reports as empty.
void growRect(FixedRect& rect, Fixed dx, Fixed dy) {
    rect = {wrapSub(rect.xmin, dx), wrapSub(rect.ymin, dy), wrapAdd(rect.xmax, dx), wrapAdd(rect.ymax, dy)};
}

void moveRectToOrigin(FixedRect& rect) {
    rect = {0, 0, wrapSub(rect.xmax, rect.xmin), wrapSub(rect.ymax, rect.ymin)};
}

void rectCenter(const FixedRect& rect, FixedPoint& out) {
    // Each edge is halved before the sum, so two odd raw values lose a unit: 3 and 5 give 1 + 2 =
    // 3, not 4.
    out = {fixedShiftRight(rect.xmin, 1) + fixedShiftRight(rect.xmax, 1),
           fixedShiftRight(rect.ymin, 1) + fixedShiftRight(rect.ymax, 1)};
}

void getRectCorner(const FixedRect& rect, int16_t corner, FixedPoint& out) {
    switch (corner) {
    case 0: out = {rect.xmin, rect.ymax}; break;
    case 1: out = {rect.xmax, rect.ymax}; break;
    case 2: out = {rect.xmax, rect.ymin}; break;
    case 3: out = {rect.xmin, rect.ymin}; break;
    default: break;
    }
}

bool rectContainsPoint(const FixedRect& rect, Fixed x, Fixed y) {
    return rect.xmin <= x && x <= rect.xmax && rect.ymin <= y && y <= rect.ymax;
}

// Emptiness is not tested: an inner emptyFixedRect passes for every outer rectangle whose edges
// lie within +-32767 units.
bool rectContainsRect(const FixedRect& outer, const FixedRect& inner) {
    return inner.xmin >= outer.xmin && inner.xmax <= outer.xmax && inner.ymin >= outer.ymin &&
           inner.ymax <= outer.ymax;
}

bool rectsEqual(const FixedRect& a, const FixedRect& b) {
    return a.xmin == b.xmin && a.ymin == b.ymin && a.xmax == b.xmax && a.ymax == b.ymax;
}

bool isRectEmpty(FixedRect& rect) {
    if (rect.xmax < rect.xmin || rect.ymax < rect.ymin) {
        rect = emptyFixedRect;
        return true;
    }
    return false;
}

bool isRectFlatOrEmpty(FixedRect& rect) {
    if (rect.xmax <= rect.xmin || rect.ymax <= rect.ymin) {
        rect = emptyFixedRect;
        return true;
    }
    return false;
}

bool intersectRects(const FixedRect& a, const FixedRect& b, FixedRect& out) {
    // Built apart from out, since out may be one of the operands.
    const FixedRect common{fixedMax(a.xmin, b.xmin), fixedMax(a.ymin, b.ymin), fixedMin(a.xmax, b.xmax),
                           fixedMin(a.ymax, b.ymax)};
    if (common.xmax < common.xmin || common.ymax < common.ymin) {
        out = emptyFixedRect;
        return false;
    }
    out = common;
    return true;
}

void unionRects(FixedRect& a, FixedRect& b, FixedRect& out) {
    // An inverted operand must not reach the minima and maxima below, where its stray edges would
    // widen the result.
    if (isRectEmpty(a)) {
        out = b;
        return;
    }
    if (isRectEmpty(b)) {
        out = a;
        return;
    }
    out = {fixedMin(a.xmin, b.xmin), fixedMin(a.ymin, b.ymin), fixedMax(a.xmax, b.xmax),
           fixedMax(a.ymax, b.ymax)};
}

// The tests are independent, without else: the first point added to emptyFixedRect has to lower
// xmin and raise xmax in the same call.
void extendRectToPoint(FixedRect& rect, Fixed x, Fixed y) {
    if (x < rect.xmin) rect.xmin = x;
    if (x > rect.xmax) rect.xmax = x;
    if (y < rect.ymin) rect.ymin = y;
    if (y > rect.ymax) rect.ymax = y;
}

namespace {

enum Outcode : int { kAbove = 1, kLeft = 2, kBelow = 4, kRight = 8 };

// Strict comparisons give a point on an edge code 0, so it counts as inside.
int outcode(const FixedRect& rect, const FixedPoint& p) {
    int code = 0;
    if (p.x < rect.xmin) code |= kLeft;
    else if (p.x > rect.xmax) code |= kRight;
    if (p.y > rect.ymax) code |= kAbove;
    else if (p.y < rect.ymin) code |= kBelow;
    return code;
}

// Every pass puts one point on an edge, so a segment is decided within eight passes; the bound
// only guards against a saturated mulDiv on data far outside the coordinate range.
constexpr int kMaxClipPasses = 16;

}  // namespace

bool clipLineToRect(const FixedRect& rect, FixedPoint& p0, FixedPoint& p1) {
    for (int pass = 0; pass < kMaxClipPasses; ++pass) {
        int code0 = outcode(rect, p0);
        int code1 = outcode(rect, p1);
        if ((code0 | code1) == 0) return true;
        // A shared bit puts both ends beyond the same edge, so nothing can cross the rectangle.
        // Earlier passes may already have moved the points.
        if ((code0 & code1) != 0) return false;
        // p0 must be the outside end; code1 is not read again in this pass, so only code0 is
        // refreshed.
        if (code0 == 0) {
            std::swap(p0, p1);
            code0 = code1;
        }
        // (x, y) = p0, (dx, dy) = p1 - p0; p0 slides along the line onto the edge.
        const Fixed x = p0.x;
        const Fixed y = p0.y;
        const Fixed dx = wrapSub(p1.x, x);
        const Fixed dy = wrapSub(p1.y, y);
        // The move along one axis for a move of `along` on the other: d * along / dAlong.
        const auto slide = [](Fixed d, Fixed along, Fixed dAlong) {
            return fixedFromRaw(mulDiv(fixedRaw(d), fixedRaw(along), fixedRaw(dAlong)));
        };
        // With no shared bit, p1 is not beyond this edge, so the divisor is nonzero. From (0, 20)
        // to (10, 0) with ymax = 10, x moves by 10 * -10 / -20 = 5, giving (5, 10). A second set
        // bit waits for the next pass.
        if (code0 & kAbove) {
            p0 = {wrapAdd(x, slide(dx, wrapSub(rect.ymax, y), dy)), rect.ymax};
        } else if (code0 & kLeft) {
            p0 = {wrapAdd(rect.xmin, kFixedEpsilon), wrapAdd(y, slide(dy, wrapSub(rect.xmin, x), dx))};
        } else if (code0 & kBelow) {
            p0 = {wrapAdd(x, slide(dx, wrapSub(rect.ymin, y), dy)), wrapAdd(rect.ymin, kFixedEpsilon)};
        } else {
            p0 = {rect.xmax, wrapAdd(y, slide(dy, wrapSub(rect.xmax, x), dx))};
        }

    }
    return false;
}
