// GenericPath and PointList: the answers every path gives (transforms through the matrix slots,
// closing, conversion to cubic or quadratic contours by walking) and the direction of a contour.
#include <algorithm>
#include <cstdlib>

#include "geometry/math/bezier.h"
#include "geometry/math/planegeometry.h"
#include "geometry/math/transform.h"
#include "geometry/math/wrapping.h"
#include "geometry/paths/pathbase.h"
#include "geometry/paths/pathwalk.h"
#include "geometry/paths/quadconvert.h"
#include "geometry/selectors.h"

namespace {

// ---- GenericPath ----

bool genericContainsPath(SelectorValue, ObjRef self, ObjRef path) { return path == self; }
uint32_t genericPathFlags(SelectorValue, ObjRef self) { return pathFlags(self); }
uint32_t genericPathSelection(SelectorValue, ObjRef self) { return readField<uint32_t>(self, kPathSelectionOffset); }
int32_t genericDirection(SelectorValue, ObjRef) { return -1; }
bool genericIsClosed(SelectorValue, ObjRef self) { return (pathFlags(self) & kPathClosed) != 0; }

void transformPath(ObjRef self, const TransformRecord& matrix) { send(sel::Atom::Transform, self, &matrix); }

void genericRotate(SelectorValue, ObjRef self, Fixed degrees) {
    TransformRecord m;
    makeRotateMatrix(m, degrees);
    transformPath(self, m);
}

void genericScale(SelectorValue, ObjRef self, Fixed sx, Fixed sy) {
    TransformRecord m;
    makeScaleMatrix(m, sx, sy);
    transformPath(self, m);
}

void genericSkew(SelectorValue, ObjRef self, Fixed c, Fixed b) {
    TransformRecord m;
    makeSkewMatrix(m, c, b);
    transformPath(self, m);
}

void genericTranslate(SelectorValue, ObjRef self, Fixed dx, Fixed dy) {
    TransformRecord m;
    makeTranslateMatrix(m, dx, dy);
    transformPath(self, m);
}

void genericSetClosed(SelectorValue, ObjRef self, bool closed) {
    uint32_t flags = pathFlags(self) & ~kPathDirectionKnown;
    setPathFlags(self, closed ? (flags | kPathClosed) : (flags & ~kPathClosed));
}

void genericSetPathSelection(SelectorValue, ObjRef self, uint32_t selection) {
    writeField<uint32_t>(self, kPathSelectionOffset, selection);
}

void genericReversePath(SelectorValue, ObjRef self) { send(sel::GenericPath::ReverseDirection, self); }

// Removes node k and stretches the handles of its neighbours so that the outline keeps roughly
// its shape: the previous node's outgoing handle by d2 / d1, the next node's incoming handle by
// d2 / (d2 - d1), with d1 = |node - in| and d2 = |out - in| of the removed node.
void genericRemoveNodeKeepShape(SelectorValue, ObjRef self, int32_t k) {
    NodePoints node, prev, next;
    getNodePoints(self, k, node);
    int32_t p = wrappedNode(self, k, -1, &prev);
    int32_t n = wrappedNode(self, k, 1, &next);
    if (p != -1 && n != -1) {
        Fixed d1 = fixedHypot(wrapSub(node[1].x, node[0].x), wrapSub(node[1].y, node[0].y));
        Fixed d2 = fixedHypot(wrapSub(node[2].x, node[0].x), wrapSub(node[2].y, node[0].y));
        if (d1 > 0) {
            Fixed r = fixedDiv(d2, d1);
            prev[2].x = wrapAdd(prev[1].x, fixedMul(r, wrapSub(prev[2].x, prev[1].x)));
            prev[2].y = wrapAdd(prev[1].y, fixedMul(r, wrapSub(prev[2].y, prev[1].y)));
            setNodePoints(self, p, prev);
        }
        Fixed d21 = wrapSub(d2, d1);
        if (d21 > 0) {
            Fixed s = fixedDiv(d2, d21);
            next[0].x = wrapAdd(next[1].x, fixedMul(s, wrapSub(next[0].x, next[1].x)));
            next[0].y = wrapAdd(next[1].y, fixedMul(s, wrapSub(next[0].y, next[1].y)));
            setNodePoints(self, n, next);
        }
    }
    send(sel::GenericPath::RemoveNode, self, k);
}

void genericCubicConversionCallbacks(SelectorValue, ObjRef self, PathWalker* walker) {
    initPathAppendWalker(self, *walker);
}

void genericQuadConversionCallbacks(SelectorValue, ObjRef self, PathWalker* walker) {
    PathWalker& w = *walker;
    initPathWalker(self, w, nullptr);
    w.move = &appendMoveCallback;
    w.line = &appendLineCallback;
    w.close = &appendCloseCallback;
    w.curve = &quadConversionCurveCallback;
    w.quadratic = &appendQuadraticCallback;
}

// A new path of the class, filled by walking the receiver through the conversion callbacks; the
// half-built path is disposed when the walk fails.
ObjRef convertPath(ObjRef self, ClassId pathClass, Selector<void(PathWalker*)> setUp) {
    PathWalker walker;
    send(setUp, self, &walker);
    NewObject made(sendClass(sel::Object::New, pathClass));
    if (!made) return kNullObject;
    walker.target = made.get();
    iterateSegments(self, walker);
    return made.take();
}

ObjRef genericConvertToCubic(SelectorValue, ObjRef self) {
    return convertPath(self, cls::CubicPath, sel::GenericPath::CubicConversionCallbacks);
}

ObjRef genericConvertToQuadratic(SelectorValue, ObjRef self) {
    return convertPath(self, cls::QuadPath, sel::GenericPath::QuadConversionCallbacks);
}

// ---- Direction of a contour ----
//
// The contour's extreme point E (least x, then least y) decides: with B the point just before E
// and A the point just after it along the contour, the turn B -> E -> A is clockwise exactly when
// the contour is. The walk keeps the previous segment so that B can be found when E starts a
// segment, and replays the first segment at the end so that A is found when E is where the
// contour starts and ends.

// The parameter step to the neighbouring whole-unit point along a curve, 1/32.
constexpr Fixed kPixelStep = fixedFromRaw(0x800);

// The flag leads so that the record ends on its points: GCC copies a record that holds Fixed
// values and ends in padding as a run of bytes, which keeps it out of registers.
struct DirectionSegment {
    bool curve;
    FixedPoint p[4];  // start, first control, second control, end
};

struct DirectionWalker : PathWalker {
    FixedPoint extreme{fixedFromInt(32767), 0};
    FixedPoint after{0, 0};
    FixedPoint before{0, 0};
    bool found = false;
    bool afterFromNextEnd = false;
    bool afterAlongNextCurve = false;
    DirectionSegment previous{};
    bool previousIsMove = true;
    DirectionSegment firstSegment{};
    bool firstSaved = false;
    // E starts the contour's first curve: the point before it lies on the segment that closes the
    // contour, which the replay of the first segment has as its previous segment.
    bool beforeFromReplay = false;
    bool replaying = false;
};

bool moreExtreme(FixedPoint p, FixedPoint e) { return p.x < e.x || (p.x == e.x && p.y < e.y); }

DirectionWalker& directionState(PathWalker* w) { return *static_cast<DirectionWalker*>(w); }

void directionMove(Fixed x, Fixed y, PathWalker* w) {
    DirectionWalker& s = directionState(w);
    FixedPoint p{x, y};
    if (s.afterFromNextEnd) {
        s.after = p;
        s.afterFromNextEnd = false;
    }
    s.previous = DirectionSegment{false, {p, p, p, p}};
    s.previousIsMove = true;
    s.current = s.start = p;
}

void directionLine(Fixed x, Fixed y, PathWalker* w) {
    DirectionWalker& s = directionState(w);
    FixedPoint p{x, y};
    if (s.afterFromNextEnd || s.afterAlongNextCurve) {
        s.after = p;
        s.afterFromNextEnd = s.afterAlongNextCurve = false;
    }
    FixedPoint from = s.current;
    if (p == from) return;
    DirectionSegment segment{false, {from, p, p, p}};
    if (moreExtreme(p, s.extreme)) {
        s.extreme = p;
        s.before = from;
        s.afterFromNextEnd = true;
        s.found = true;
        s.beforeFromReplay = false;
    } else if (moreExtreme(from, s.extreme) && !s.previousIsMove) {
        s.extreme = from;
        s.before = s.previous.p[0];
        s.after = p;
        s.found = true;
        s.beforeFromReplay = false;
    }
    if (!s.firstSaved) {
        s.firstSegment = segment;
        s.firstSaved = true;
    }
    s.current = p;
    s.previous = segment;
    s.previousIsMove = false;
}

void directionCurve(Fixed c1x, Fixed c1y, Fixed c2x, Fixed c2y, Fixed x, Fixed y, PathWalker* w) {
    DirectionWalker& s = directionState(w);
    FixedPoint p{x, y};
    if (s.afterFromNextEnd) {
        s.after = p;
        s.afterFromNextEnd = false;
    }
    FixedPoint from = s.current;
    if (p == from) return;
    const FixedPoint c1{c1x, c1y}, c2{c2x, c2y};
    DirectionSegment segment{true, {from, c1, c2, p}};
    CubicSegment cubic{{from, c1, c2, p}};
    if (isStraightCubic(cubic)) {
        w->line(x, y, w);
        return;
    }
    if (!s.firstSaved) {
        s.firstSegment = segment;
        s.firstSaved = true;
    }
    if (s.afterAlongNextCurve) {
        CubicPoly poly;
        cubicToPoly(cubic, poly);
        stepToNextPixel(poly, 0, kPixelStep, s.after);
        s.afterAlongNextCurve = false;
    }
    // The curve lies within the hull of its points; one whose points all lie well right of E
    // (beyond the few raw units of evaluation error) cannot hold a more extreme point, nor E.
    Fixed hullLeft = fixedMin(fixedMin(from.x, c1x), fixedMin(c2x, x));
    if (int64_t{fixedRaw(hullLeft)} - 16 > fixedRaw(s.extreme.x)) {
        s.current = p;
        s.previous = segment;
        s.previousIsMove = false;
        return;
    }
    FixedPoint leftmost[3];
    leftmostCurvePoint(leftmost, cubic);
    // The point before a curve's start: one pixel step back along the previous segment.
    auto stepBackAlongPrevious = [&] {
        CubicSegment prior{{s.previous.p[0], s.previous.p[1], s.previous.p[2], s.previous.p[3]}};
        CubicPoly poly;
        cubicToPoly(prior, poly);
        stepToNextPixel(poly, kFixedOne, -kPixelStep, s.before);
    };
    if (moreExtreme(leftmost[0], s.extreme)) {
        s.extreme = leftmost[0];
        s.after = leftmost[1];
        s.before = leftmost[2];
        s.found = true;
        s.beforeFromReplay = false;
        if (leftmost[0] == leftmost[2]) {
            if (s.previousIsMove) s.beforeFromReplay = true;
            else stepBackAlongPrevious();
        }
        if (leftmost[0] == leftmost[1]) s.afterAlongNextCurve = true;
    } else if (s.replaying && s.beforeFromReplay && leftmost[0] == s.extreme &&
               leftmost[0] == leftmost[2]) {
        stepBackAlongPrevious();
        s.beforeFromReplay = false;
    }
    s.current = p;
    s.previous = segment;
    s.previousIsMove = false;
}

void directionClose(PathWalker* w) {
    if (w->current != w->start) w->line(w->start.x, w->start.y, w);
}

// The turn B -> E -> A in the 16-bit arithmetic of unit vectors. A neighbour on E's vertical is
// first moved one unit right together with the other.
int32_t turnOfUnitVectors(FixedPoint before, FixedPoint extreme, FixedPoint after) {
    if (before.x == extreme.x || after.x == extreme.x) {
        before.x = wrapAdd(before.x, kFixedOne);
        after.x = wrapAdd(after.x, kFixedOne);
    }
    FixedPoint u, v;
    unitVector(extreme, after, u);
    unitVector(before, extreme, v);
    // Bring the components into 16 bits: unit components lie within -1.0 .. 1.0.
    int shift = (u.x >= kFixedHalf || u.y >= kFixedHalf || v.x >= kFixedHalf || v.y >= kFixedHalf) ? 2 : 1;
    int32_t ux = fixedRaw(u.x) >> shift, uy = fixedRaw(u.y) >> shift, vx = fixedRaw(v.x) >> shift,
            vy = fixedRaw(v.y) >> shift;
    return int64_t{uy} * vx < int64_t{ux} * vy ? 1 : 0;
}

// Sixty times the contour's signed area, exact on the 16.16 grid (Green's formula: the integral
// of x dy - y dx is twice the area; times 30 a line gives 30 P0xP1, a quadratic 20 P0xP1 +
// 10 P0xP2 + 20 P1xP2, a cubic 18 P0xP1 + 9 P0xP2 + 3 P0xP3 + 9 P1xP2 + 9 P1xP3 + 18 P2xP3).
// Positive when the contour runs counter-clockwise; every sub-contour is closed back to its start.
struct AreaWalker : PathWalker {
    __int128 twiceArea30 = 0;
};

__int128 crossProduct(FixedPoint a, FixedPoint b) {
    return __int128{fixedRaw(a.x)} * fixedRaw(b.y) - __int128{fixedRaw(a.y)} * fixedRaw(b.x);
}

AreaWalker& areaState(PathWalker* w) { return *static_cast<AreaWalker*>(w); }

void areaLine(Fixed x, Fixed y, PathWalker* w) {
    FixedPoint p{x, y};
    areaState(w).twiceArea30 += 30 * crossProduct(w->current, p);
    w->current = p;
}

void areaClose(PathWalker* w) { areaLine(w->start.x, w->start.y, w); }

void areaMove(Fixed x, Fixed y, PathWalker* w) {
    areaClose(w);
    w->current = w->start = FixedPoint{x, y};
}

void areaQuadratic(Fixed cx, Fixed cy, Fixed x, Fixed y, PathWalker* w) {
    FixedPoint p0 = w->current, p1{cx, cy}, p2{x, y};
    areaState(w).twiceArea30 += 20 * crossProduct(p0, p1) + 10 * crossProduct(p0, p2) + 20 * crossProduct(p1, p2);
    w->current = p2;
}

void areaCurve(Fixed c1x, Fixed c1y, Fixed c2x, Fixed c2y, Fixed x, Fixed y, PathWalker* w) {
    FixedPoint p0 = w->current, p1{c1x, c1y}, p2{c2x, c2y}, p3{x, y};
    areaState(w).twiceArea30 += 18 * crossProduct(p0, p1) + 9 * crossProduct(p0, p2) + 3 * crossProduct(p0, p3) +
                                9 * crossProduct(p1, p2) + 9 * crossProduct(p1, p3) + 18 * crossProduct(p2, p3);
    w->current = p3;
}

__int128 exactSignedArea(ObjRef path) {
    AreaWalker walker;
    initPathWalker(path, walker, nullptr);
    walker.move = &areaMove;
    walker.line = &areaLine;
    walker.curve = &areaCurve;
    walker.quadratic = &areaQuadratic;
    walker.close = &areaClose;
    iterateSegments(path, walker);
    areaClose(&walker);
    return walker.twiceArea30;
}

// The turn at the extreme point decides where it is clear; otherwise the sign of the exact area
// does (the answer for every simple contour). It is not clear when the neighbours' turn, taken
// exactly, is within the rounding of the points (a few raw units on vectors about a unit long)
// of straight, or when the unit-vector form disagrees with it (the one-unit shift of a neighbour
// on E's vertical, or unit vectors rounded to a tie). Both neighbours on E's vertical are decided
// by their heights. A contour of zero area keeps the turn's answer.
int32_t decideDirection(ObjRef path, FixedPoint before, FixedPoint extreme, FixedPoint after) {
    int32_t turn;
    bool clear;
    if (before.x == extreme.x && extreme.x == after.x) {
        turn = after.y > before.y ? 1 : 0;
        clear = after.y != before.y;
    } else {
        turn = turnOfUnitVectors(before, extreme, after);
        int64_t vx = int64_t{fixedRaw(extreme.x)} - fixedRaw(before.x);
        int64_t vy = int64_t{fixedRaw(extreme.y)} - fixedRaw(before.y);
        int64_t ux = int64_t{fixedRaw(after.x)} - fixedRaw(extreme.x);
        int64_t uy = int64_t{fixedRaw(after.y)} - fixedRaw(extreme.y);

        __int128 exact = __int128{vx} * uy - __int128{vy} * ux;  // negative: a clockwise turn
        __int128 margin = __int128{64} * (std::max(std::llabs(vx), std::llabs(vy)) + std::max(std::llabs(ux), std::llabs(uy)));
        clear = (exact > margin && turn == 0) || (exact < -margin && turn == 1);
    }
    if (clear) return turn;
    __int128 area = exactSignedArea(path);
    if (area == 0) return turn;
    return area < 0 ? 1 : 0;
}

int32_t pointListDirection(SelectorValue, ObjRef self) {
    if (!isClosedPath(self) || pointCount(self) < 2) return -1;
    uint32_t flags = pathFlags(self);
    if (flags & kPathDirectionKnown) return (flags & kPathDirectionZero) ? 0 : 1;

    DirectionWalker walker;
    send(sel::GenericPath::CubicConversionCallbacks, self, &walker);
    walker.move = &directionMove;
    walker.line = &directionLine;
    walker.curve = &directionCurve;
    walker.close = &directionClose;
    iterateSegments(self, walker);
    if (walker.firstSaved) {
        const DirectionSegment& first = walker.firstSegment;
        walker.current = first.p[0];
        walker.replaying = true;
        if (first.curve)
            directionCurve(first.p[1].x, first.p[1].y, first.p[2].x, first.p[2].y, first.p[3].x, first.p[3].y, &walker);
        else
            directionLine(first.p[3].x, first.p[3].y, &walker);
    }
    // A contour without a segment of any length has no direction, and none is cached.
    if (!walker.found) return -1;
    int32_t result = decideDirection(self, walker.before, walker.extreme, walker.after);
    flags = pathFlags(self) | kPathDirectionKnown;
    setPathFlags(self, result == 0 ? (flags | kPathDirectionZero) : (flags & ~kPathDirectionZero));
    return result;
}

}  // namespace

void registerClass_GenericPath(ClassBuilder& b) {
    b.method(sel::GenericPath::ContainsPath, &genericContainsPath)
        .method(sel::GenericPath::PathFlags, &genericPathFlags)
        .method(sel::GenericPath::PathSelection, &genericPathSelection)
        .method(sel::GenericPath::Direction, &genericDirection)
        .method(sel::GenericPath::IsClosed, &genericIsClosed)
        .method(sel::GenericPath::RemoveNodeKeepShape, &genericRemoveNodeKeepShape)
        .method(sel::GenericPath::Rotate, &genericRotate)
        .method(sel::GenericPath::Scale, &genericScale)
        .method(sel::GenericPath::SetClosed, &genericSetClosed)
        .method(sel::GenericPath::SetPathSelection, &genericSetPathSelection)
        .method(sel::GenericPath::Skew, &genericSkew)
        .method(sel::GenericPath::ConvertToCubic, &genericConvertToCubic)
        .method(sel::GenericPath::CubicConversionCallbacks, &genericCubicConversionCallbacks)
        .method(sel::GenericPath::ConvertToQuadratic, &genericConvertToQuadratic)
        .method(sel::GenericPath::QuadConversionCallbacks, &genericQuadConversionCallbacks)
        .method(sel::GenericPath::Translate, &genericTranslate)
        .method(sel::GenericPath::ReversePath, &genericReversePath);
}

void registerClass_PointList(ClassBuilder& b) { b.method(sel::GenericPath::Direction, &pointListDirection); }
