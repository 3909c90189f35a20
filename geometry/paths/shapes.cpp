/*
 * Reports ovals and rectangles, plain or rounded, to a PathWalker as a move, a run of lines and
 * cubics, and a close when kPathClosed is set. A contour is built as a point list in the caller's
 * coordinates and then mapped through the walker's transform, while the start and direction bits
 * of pathFlags settle the order of the points. The walker's current point is set to a segment's
 * start before the segment is reported, because a callback such as the quadratic conversion reads
 * it from there.
 */
#include "geometry/paths/shapes.h"

#include <algorithm>

#include "geometry/paths/pathbase.h"
#include "geometry/paths/pathwalker.h"
#include "geometry/math/wrapping.h"

namespace {

struct ShapePoint {
    FixedPoint p;
    bool node;
};

// At most 12 generated points and the closing node.
constexpr int32_t kMaxShapePoints = 17;

FixedPoint mapped(const PathWalker& w, bool identity, FixedPoint p) { return identity ? p : mapWalkerPoint(w, p.x, p.y); }

}  // namespace

void walkOval(Fixed x0, Fixed y0, Fixed x1, Fixed y1, PathWalker* walker) {
    PathWalker& w = *walker;
    Fixed xm = midRoundDown(x0, x1);
    Fixed ym = midRoundDown(y0, y1);
    // The handle is half the width times kCircleHandle: a width of 200 gives 100 * 0.5523, about
    // 55.2, laid off both ways from the middle.
    Fixed kx = fixedMul(fixedShiftRight(wrapSub(x1, x0), 1), kCircleHandle);
    Fixed ky = fixedMul(fixedShiftRight(wrapSub(y1, y0), 1), kCircleHandle);
    FixedPoint p[13] = {
        {x0, ym}, {x0, wrapAdd(ym, ky)}, {wrapSub(xm, kx), y1}, {xm, y1}, {wrapAdd(xm, kx), y1},
        {x1, wrapAdd(ym, ky)}, {x1, ym}, {x1, wrapSub(ym, ky)}, {wrapAdd(xm, kx), y0}, {xm, y0},
        {wrapSub(xm, kx), y0}, {x0, wrapSub(ym, ky)}, {x0, ym},
    };
    bool identity = isIdentityTransform(w.transform);
    for (FixedPoint& q : p) q = mapped(w, identity, q);
    // Points 0 and 12 are the same node and stay put, so turning round the eleven between them
    // reverses the contour. Start value 1 then begins at the former point 9, on y0 instead of y1.
    if (w.pathFlags & kPathDirectionZero) std::reverse(p + 1, p + 12);
    int32_t s = static_cast<int32_t>(w.pathFlags & kPathStartMask) % 4;
    w.start = w.current = p[3 * s];
    walkerMove(w, w.current.x, w.current.y);
    for (int32_t arc = 0; arc < 4; ++arc) {
        // Nodes sit at indexes 0, 3, 6, 9 and 12. With s = 3 the arcs begin at p[9], p[0], p[3]
        // and p[6], so the run ends on p[9] again.
        int32_t i = 1 + 3 * ((s + arc) % 4);
        w.current = p[i - 1];
        walkerCurve(w, p[i].x, p[i].y, p[i + 1].x, p[i + 1].y, p[i + 2].x, p[i + 2].y);
    }
    w.current = p[3 * s == 0 ? 12 : 3 * s];
    if (w.pathFlags & kPathClosed) walkerClose(w);
}

void walkRoundRect(Fixed x0, Fixed y0, Fixed x1, Fixed y1, Fixed rx, Fixed ry, PathWalker* walker) {
    PathWalker& w = *walker;
    // A width of 10 cuts an rx of 8 to 5; left and right then coincide and the horizontal edges
    // drop out.
    rx = fixedMin(rx, fixedShiftRight(wrapSub(x1, x0), 1));
    ry = fixedMin(ry, fixedShiftRight(wrapSub(y1, y0), 1));

    // The longest list, eight nodes, eight controls and the repeated first node, fills the array
    // exactly.
    ShapePoint list[kMaxShapePoints];
    int32_t n = 0;
    // Where each start value begins: the index of its node in list, -1 when not generated.
    int32_t startAt[8] = {0, -1, -1, -1, -1, -1, -1, -1};
    auto node = [&](Fixed x, Fixed y) { list[n++] = ShapePoint{{x, y}, true}; };
    auto control = [&](Fixed x, Fixed y) { list[n++] = ShapePoint{{x, y}, false}; };
    if (rx == 0 && ry == 0) {
        node(x0, y1);
        node(x1, y1);
        node(x1, y0);
        node(x0, y0);
        node(x0, y1);
    } else {
        Fixed kx = fixedMul(rx, kCircleHandle);
        Fixed ky = fixedMul(ry, kCircleHandle);
        Fixed left = wrapAdd(x0, rx), right = wrapSub(x1, rx);
        Fixed bottom = wrapAdd(y0, ry), top = wrapSub(y1, ry);
        node(left, y1);
        if (right != left) {
            startAt[1] = n;
            node(right, y1);
        }
        control(wrapAdd(right, kx), y1);
        control(x1, wrapAdd(top, ky));
        startAt[2] = n;
        node(x1, top);
        if (top != bottom) {
            startAt[3] = n;
            node(x1, bottom);
        }
        control(x1, wrapSub(bottom, ky));
        control(wrapAdd(right, kx), y0);
        startAt[4] = n;
        node(right, y0);
        if (right != left) {
            startAt[5] = n;
            node(left, y0);
        }
        control(wrapSub(left, kx), y0);
        control(x0, wrapSub(bottom, ky));
        startAt[6] = n;
        node(x0, bottom);
        if (bottom != top) {
            startAt[7] = n;
            node(x0, top);
        }
        control(x0, wrapAdd(top, ky));
        control(wrapSub(left, kx), y1);
        node(left, y1);

        // Rotate so that the chosen node comes first and closes the list again.
        int32_t first = startAt[w.pathFlags & kPathStartMask];
        // The closing copy is left out of the rotation and rewritten afterwards. A start value
        // whose node was not generated holds -1 and, like 0, leaves the list as it is.
        if (first > 0) {
            std::rotate(list, list + first, list + n - 1);
            list[n - 1] = list[0];
        }
    }

    // Reversed after the rotation, the list still begins and ends with the chosen node, and pairs
    // of controls still stand between nodes.
    if (w.pathFlags & kPathDirectionZero) std::reverse(list, list + n);
    bool identity = isIdentityTransform(w.transform);
    for (int32_t i = 0; i < n; ++i) list[i].p = mapped(w, identity, list[i].p);

    w.start = w.current = list[0].p;
    walkerMove(w, w.current.x, w.current.y);
    FixedPoint previousEnd = list[0].p;
    for (int32_t i = 1; i < n;) {
        w.current = previousEnd;
        if (list[i].node) {
            walkerLine(w, list[i].p.x, list[i].p.y);
            previousEnd = list[i].p;
            i += 1;
        } else {
            walkerCurve(w, list[i].p.x, list[i].p.y, list[i + 1].p.x, list[i + 1].p.y, list[i + 2].p.x, list[i + 2].p.y);
            previousEnd = list[i + 2].p;
            i += 3;
        }
    }
    w.current = previousEnd;
    if (w.pathFlags & kPathClosed) walkerClose(w);
}

void walkRect(Fixed x0, Fixed y0, Fixed x1, Fixed y1, PathWalker* walker) { walkRoundRect(x0, y0, x1, y1, 0, 0, walker); }
