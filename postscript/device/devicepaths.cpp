/*
 * Builds the current path of the current graphics state, paints, clips and hit-tests with it, and
 * draws and measures text. Points go through the state's matrix as they are added, so the path and
 * the current point are in device coordinates and a later matrix change does not move them. Path
 * and painting calls run inside guarded, which turns a failure into gsLastError; the text calls do
 * not, so a raise there goes on to the caller. Filling and stroking empty the path afterwards,
 * while gsClip and gsEOClip keep it. Shapes try a canvas primitive first and fall back on a path.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "geometry/math/fixedrect.h"
#include "platform/drawing/tbxtext.h"
#include "postscript/device/deviceinternal.h"
#include "runtime/core/fixed.h"
#include "runtime/core/object.h"
#include "postscript/selectors.h"

using namespace device_detail;

namespace {

// Quarter-ellipse control distance as a fraction of the radius (16.16).
constexpr Fixed kOvalControl = fixedFromRaw(36195);

GraphicsState& cur() { return gsCurrentState(); }

bool hasCurrentPoint() { return !(cur().flags & kStateNoCurrentPoint); }

// Runs before an append, so that entries do not go into a shared path. The replacement is empty,
// not a copy: the shared path's entries are not carried over.
void ownPath() {
    if ((cur().flags & kStatePathShared) || cur().path == kNullObject) replaceSharedPath();
}

void requireCurrentPoint() {
    if (!hasCurrentPoint()) raiseError(kErrDeviceNoCurrentPoint);
}

// The offset goes through the matrix as a distance, without its translation, and is added to the
// device point: under a scale of 2, an offset of 10 from device x 100 gives 120. The 64-bit sum is
// saturated, so a point beyond the Fixed range stops at its edge instead of wrapping round.
FixedPoint relative(Fixed dx, Fixed dy) {
    FixedPoint d;
    transformDistance(cur().ctm, dx, dy, d);
    const FixedPoint from = cur().currentPoint;
    return {saturateFixed(int64_t{fixedRaw(from.x)} + fixedRaw(d.x)), saturateFixed(int64_t{fixedRaw(from.y)} + fixedRaw(d.y))};
}

// Callers do this after the send, so a failed append leaves the old current point in place.
void setCurrentPoint(FixedPoint p) {
    cur().currentPoint = p;
    cur().flags &= static_cast<uint16_t>(~kStateNoCurrentPoint);
}

// Starts at (xmin, ymax) and runs by way of xmax; the close supplies the fourth side.
void rectanglePath(const FixedRect& r) {
    gsNewPath();
    gsMoveTo(r.xmin, r.ymax);
    gsLineTo(r.xmax, r.ymax);
    gsLineTo(r.xmax, r.ymin);
    gsLineTo(r.xmin, r.ymin);
    gsClosePath();
}

// Without a current point this does nothing and reports no error. The new clip is the old one cut
// by the path, so repeated calls can only narrow it.
void clipByPath(int32_t rule) {
    guarded([rule] {
        if (!hasCurrentPoint()) return;
        focus(true);
        if (cur().path == kNullObject) {
            raiseError(kErrOutOfMemory);
            return;
        }
        ObjRef clip = send(sel::MClip::IntersectWithPath, baseClip(), cur().path, rule, nullptr);
        replaceClip(clip);
    });
}

enum class Shape { Rect, Oval, RoundRect };
enum class Paint { Fill, Stroke, Invalidate };

void shapePath(Shape shape, const FixedRect& rect, Fixed radius) {
    switch (shape) {
    case Shape::Rect: rectanglePath(rect); break;
    case Shape::Oval: gsOvalPath(rect); break;
    case Shape::RoundRect: gsRoundRectPath(rect, radius); break;
    }
}

// The answer false means the canvas did not draw the shape, and sends drawShape on to the path
// fallback. Invalidation passes the bare rectangle whatever the shape, and always counts as done.
bool canvasPrimitive(Shape shape, Paint paint, const FixedRect& dr, Fixed rw, Fixed rh) {
    const ObjRef canvas = cur().canvas;
    if (paint == Paint::Invalidate) {
        send(sel::MCanvas::InvalidatePortRect, canvas, &dr);
        return true;
    }
    const bool fill = paint == Paint::Fill;
    switch (shape) {
    case Shape::Rect:
        return send(fill ? sel::MCanvas::PaintRect : sel::MCanvas::FrameRect, canvas, &dr);
    case Shape::Oval:
        return send(fill ? sel::MCanvas::PaintOval : sel::MCanvas::FrameOval, canvas, &dr);
    case Shape::RoundRect:
        return send(fill ? sel::MCanvas::PaintRoundRect : sel::MCanvas::FrameRoundRect, canvas, &dr, rw, rh);
    }
    return false;
}

// The caller's path, current point and flags, set aside while a shape is drawn in the current
// state because no state could be saved for it. The shape builds on a new path.
class PathAside {
public:
    PathAside() : fPath(retain(cur().path)), fPoint(cur().currentPoint), fFlags(cur().flags) {
        // Marked shared, the caller's path is replaced by the shape's first gsNewPath rather than
        // emptied.
        cur().flags |= kStatePathShared;
    }
    ~PathAside() {
        GraphicsState& s = cur();
        ObjRef shape = s.path;
        s.path = fPath;
        s.currentPoint = fPoint;
        // The inverse-valid bit is taken from the state as it is now, since it may have changed
        // during drawing; the other flags return to their saved values.
        s.flags = static_cast<uint16_t>((s.flags & kStateInverseValid) | (fFlags & ~kStateInverseValid));
        // If no new path was ever made, shape is the caller's own path, and this gives back just
        // the extra reference taken by the constructor.
        release(shape);
    }
    PathAside(const PathAside&) = delete;
    PathAside& operator=(const PathAside&) = delete;

private:
    ObjRef fPath;
    FixedPoint fPoint;
    uint16_t fFlags;
};

void pathFallback(Shape shape, Paint paint, const FixedRect& rect, Fixed radius) {
    const int32_t depth = gsSaveDepth();
    gsSave();
    // gsSave reports no result here, so a greater depth is the sign that it worked. Restoring
    // without it would pop a state the caller saved.
    const bool saved = gsSaveDepth() > depth;
    {
        std::optional<PathAside> aside;
        if (!saved) aside.emplace();
        guarded([&] {
            // The path calls inside catch their own failures, so this returns even when the shape
            // could not be built; hence the checks on path and current point below.
            shapePath(shape, rect, radius);
            GraphicsState& s = cur();
            if (paint == Paint::Stroke) {
                if (s.path != kNullObject) {
                    focus(true);
                    send(sel::MPath::Stroke, s.path, s.lineWidth, s.strokeValue, nullptr);
                }
            } else if (hasCurrentPoint() && s.path != kNullObject) {
                if (paint == Paint::Fill) {
                    focus(true);
                    send(sel::MPath::Fill, s.path, 0, nullptr);
                } else {
                    send(sel::MPath::InvalidateArea, s.path, 0, nullptr);
                }
            }
        });
        // Has to run while aside still lives: after its destructor the state holds the caller's
        // path again, and this would discard it.
        gsNewPath();
    }
    if (saved) gsRestore();
}

void drawShape(Shape shape, Paint paint, const FixedRect& rect, Fixed radius) {
    FixedRect dr;
    if (transformAlignedRect(cur().ctm, rect, dr)) {
        FixedPoint r;
        // A flipping matrix gives negative distances, so the magnitudes are passed on: radius 10
        // under scales 2 and -3 becomes (20, -30) and is sent as 20 and 30.
        transformDistance(cur().ctm, radius, radius, r);
        bool done = false;
        // Cleared only by the last statement of the body, so it stays true when a failure cuts the
        // body short. A failed primitive is not tried again as a path; only a plain refusal is.
        bool failed = true;
        guarded([&] {
            focus(paint != Paint::Invalidate);
            done = canvasPrimitive(shape, paint, dr, r.x < 0 ? -r.x : r.x, r.y < 0 ? -r.y : r.y);
            failed = false;
        });
        if (done || failed) return;
    }
    pathFallback(shape, paint, rect, radius);
}

// Unlike drawShape, this does not set the caller's path aside: it is replaced by the shape and
// left empty.
void clipToShape(Shape shape, const FixedRect& rect, Fixed radius) {
    shapePath(shape, rect, radius);
    clipByPath(0);
    gsNewPath();
}

// The length is passed as 16 bits: of a text of 40000 characters the first 32767 are drawn.
int16_t textLength(const char* text) {
    return static_cast<int16_t>(std::min<size_t>(std::strlen(text), 32767));
}

void drawText(Fixed cx, Fixed cy, int16_t ch, Fixed ax, Fixed ay, const char* text) {
    focus(true);
    send(sel::MFont::DrawText, cur().font, cx, cy, ch, ax, ay, textLength(text), text);
}

}  // namespace

// ---- Path construction ----

void gsNewPath() {
    guarded([] { newPath(); });
}

void gsReplaceSharedPath() {
    guarded([] { replaceSharedPath(); });
}

void gsMoveTo(Fixed x, Fixed y) {
    guarded([=] {
        ownPath();
        FixedPoint p;
        transformPoint(cur().ctm, x, y, p);
        send(sel::MPath::MoveTo, cur().path, p.x, p.y);
        setCurrentPoint(p);
    });
}

void gsLineTo(Fixed x, Fixed y) {
    GraphicsState& s = cur();  // the stack never moves: the reference stays good
    // The error code is stored directly and the path left untouched; the relative calls reach the
    // same result by raising inside guarded.
    if (s.flags & kStateNoCurrentPoint) {
        graphicsDeviceRecord().gsLastError = kErrDeviceNoCurrentPoint;
        return;
    }
    guarded([&s, x, y] {
        if ((s.flags & kStatePathShared) || s.path == kNullObject) replaceSharedPath();
        FixedPoint p;
        transformPoint(s.ctm, x, y, p);
        send(sel::MPath::LineTo, s.path, p.x, p.y);
        s.currentPoint = p;
        s.flags &= static_cast<uint16_t>(~kStateNoCurrentPoint);
    });
}

void gsCurveTo(Fixed x1, Fixed y1, Fixed x2, Fixed y2, Fixed x3, Fixed y3) {
    if (!hasCurrentPoint()) {
        graphicsDeviceRecord().gsLastError = kErrDeviceNoCurrentPoint;
        return;
    }
    guarded([=] {
        ownPath();
        FixedPoint p1, p2, p3;
        transformPoint(cur().ctm, x1, y1, p1);
        transformPoint(cur().ctm, x2, y2, p2);
        transformPoint(cur().ctm, x3, y3, p3);
        send(sel::MPath::CurveTo, cur().path, p1.x, p1.y, p2.x, p2.y, p3.x, p3.y);
        setCurrentPoint(p3);
    });
}

void gsClosePath() {
    if (!hasCurrentPoint()) return;
    guarded([] {
        ownPath();
        send(sel::MPath::ClosePath, cur().path);
    });
}

FixedPoint gsRelativeMoveTo(Fixed dx, Fixed dy) {
    guarded([=] {
        requireCurrentPoint();
        // raiseError can return, so the condition is tested again before anything is appended.
        if (!hasCurrentPoint()) return;
        ownPath();
        const FixedPoint p = relative(dx, dy);
        send(sel::MPath::MoveTo, cur().path, p.x, p.y);
        setCurrentPoint(p);
    });
    // In device coordinates; after a failure it is the point from before the call.
    return cur().currentPoint;
}

void gsRelativeLineTo(Fixed dx, Fixed dy) {
    guarded([=] {
        requireCurrentPoint();
        if (!hasCurrentPoint()) return;
        ownPath();
        const FixedPoint p = relative(dx, dy);
        send(sel::MPath::LineTo, cur().path, p.x, p.y);
        setCurrentPoint(p);
    });
}

void gsRelativeCurveTo(Fixed dx1, Fixed dy1, Fixed dx2, Fixed dy2, Fixed dx3, Fixed dy3) {
    guarded([=] {
        FixedPoint p[3];
        const Fixed d[3][2] = {{dx1, dy1}, {dx2, dy2}, {dx3, dy3}};
        // The current point does not move until the curve is stored, so all three offsets count
        // from the same start: from (100, 100) under a unit matrix, (10, 0), (20, 10) and (30, 30)
        // give (110, 100), (120, 110) and (130, 130).
        for (int i = 0; i < 3; ++i) {
            requireCurrentPoint();
            if (!hasCurrentPoint()) return;
            p[i] = relative(d[i][0], d[i][1]);
        }
        ownPath();
        send(sel::MPath::CurveTo, cur().path, p[0].x, p[0].y, p[1].x, p[1].y, p[2].x, p[2].y);
        setCurrentPoint(p[2]);
    });
}

void gsOvalPath(const FixedRect& rect) {
    const Fixed x0 = rect.xmin, y0 = rect.ymin, x1 = rect.xmax, y1 = rect.ymax;
    FixedPoint c;
    rectCenter(rect, c);
    // Halving before subtracting keeps wide rectangles in range: from -30000 to 30000 the width of
    // 60000 would overflow a Fixed, while the half width of 30000 fits.
    const Fixed kx = fixedMul(fixedShiftRight(x1, 1) - fixedShiftRight(x0, 1), kOvalControl);
    const Fixed ky = fixedMul(fixedShiftRight(y1, 1) - fixedShiftRight(y0, 1), kOvalControl);
    gsNewPath();
    // Four quarter curves from the left middle by way of ymax. For 0 to 200 by 0 to 100, kx is
    // about 55.2 and ky 27.6, so the first runs from (0, 50) by (0, 77.6) and (44.8, 100) to (100,
    // 100).
    gsMoveTo(x0, c.y);
    gsCurveTo(x0, c.y + ky, c.x - kx, y1, c.x, y1);
    gsCurveTo(c.x + kx, y1, x1, c.y + ky, x1, c.y);
    gsCurveTo(x1, c.y - ky, c.x + kx, y0, c.x, y0);
    gsCurveTo(c.x - kx, y0, x0, c.y - ky, x0, c.y);
    gsClosePath();
}

void gsRoundRectPath(const FixedRect& rect, Fixed r) {
    const Fixed x0 = rect.xmin, y0 = rect.ymin, x1 = rect.xmax, y1 = rect.ymax;
    Fixed rx = fixedShiftRight(x1, 1) - fixedShiftRight(x0, 1);
    Fixed ry = fixedShiftRight(y1, 1) - fixedShiftRight(y0, 1);
    // Each radius is limited to half its side. For 100 by 40 with r = 30, rx is 30 and ry 20; then
    // T equals B and the vertical edges are left out, while the horizontal ones run from 30 to 70.
    if (r < rx) rx = r;
    if (r < ry) ry = r;
    if (rx == 0 && ry == 0) {
        rectanglePath(rect);
        return;
    }
    const Fixed kx = fixedMul(rx, kOvalControl), ky = fixedMul(ry, kOvalControl);
    const Fixed L = x0 + rx, R = x1 - rx, T = y1 - ry, B = y0 + ry;
    gsNewPath();
    gsMoveTo(L, y1);
    if (L != R) gsLineTo(R, y1);
    gsCurveTo(R + kx, y1, x1, T + ky, x1, T);
    if (T != B) gsLineTo(x1, B);
    gsCurveTo(x1, B - ky, R + kx, y0, R, y0);
    if (L != R) gsLineTo(L, y0);
    gsCurveTo(L - kx, y0, x0, B - ky, x0, B);
    if (T != B) gsLineTo(x0, T);
    gsCurveTo(x0, T + ky, L - kx, y1, L, y1);
    gsClosePath();
}

// ---- Hit tests ----

uint8_t gsPointInFill(Fixed x, Fixed y) {
    bool inside = false;
    guarded([&] {
        // The point is mapped because the path is in device coordinates. No path, no current point
        // and a failure all answer 0.
        if (!hasCurrentPoint() || cur().path == kNullObject) return;
        FixedPoint p;
        transformPoint(cur().ctm, x, y, p);
        inside = send(sel::MPath::ContainsPoint, cur().path, p.x, p.y, 0, nullptr);
    });
    return inside;
}

uint8_t gsPointInStroke(Fixed x, Fixed y) {
    bool inside = false;
    guarded([&] {
        if (!hasCurrentPoint() || cur().path == kNullObject) return;
        FixedPoint p;
        transformPoint(cur().ctm, x, y, p);
        inside = send(sel::MPath::StrokeContainsPoint, cur().path, p.x, p.y, nullptr);
    });
    return inside;
}

// ---- Painting and clipping ----

namespace {

void fillPath(int32_t rule) {
    guarded([rule] {
        if (hasCurrentPoint()) {
            focus(true);
            if (cur().path == kNullObject) {
                raiseError(kErrOutOfMemory);
                return;
            }
            send(sel::MPath::Fill, cur().path, rule, nullptr);
        }
        // Reached with or without a current point. A failure above skips it, so after a failed
        // fill the path is still there.
        newPath();
    });
}

}  // namespace

void gsFill() { fillPath(0); }
void gsEOFill() { fillPath(1); }

void gsStroke() {
    guarded([] {
        GraphicsState& s = cur();
        if (s.path != kNullObject) {
            focus(true);
            send(sel::MPath::Stroke, s.path, s.lineWidth, s.strokeValue, nullptr);
        }
        newPath();
    });
}

void gsClip() { clipByPath(0); }
void gsEOClip() { clipByPath(1); }

// ---- Shapes ----

void gsFillRect(const FixedRect& rect) { drawShape(Shape::Rect, Paint::Fill, rect, 0); }
void gsStrokeRect(const FixedRect& rect) { drawShape(Shape::Rect, Paint::Stroke, rect, 0); }
void gsFillOval(const FixedRect& rect) { drawShape(Shape::Oval, Paint::Fill, rect, 0); }
void gsStrokeOval(const FixedRect& rect) { drawShape(Shape::Oval, Paint::Stroke, rect, 0); }
void gsFillRoundRect(const FixedRect& rect, Fixed radius) { drawShape(Shape::RoundRect, Paint::Fill, rect, radius); }
void gsStrokeRoundRect(const FixedRect& rect, Fixed radius) {
    drawShape(Shape::RoundRect, Paint::Stroke, rect, radius);
}
void gsInvalidateRect(const FixedRect& rect) { drawShape(Shape::Rect, Paint::Invalidate, rect, 0); }

void gsClipToRect(const FixedRect& rect) {
    FixedRect dr;
    // In this case the clip is cut directly and the current path survives; otherwise it goes
    // through clipToShape, which leaves the path empty.
    if (transformAlignedRect(cur().ctm, rect, dr)) {
        guarded([&dr] { replaceClip(send(sel::MClip::IntersectWithRect, baseClip(), &dr)); });
        return;
    }
    gsNewPath();
    clipToShape(Shape::Rect, rect, 0);
}

void gsClipToOval(const FixedRect& rect) { clipToShape(Shape::Oval, rect, 0); }
void gsClipToRoundRect(const FixedRect& rect, Fixed radius) { clipToShape(Shape::RoundRect, rect, radius); }

// ---- Text ----

void gsShow(const char* text) { drawText(0, 0, 0, 0, 0, text); }
void gsAShow(Fixed ax, Fixed ay, const char* text) { drawText(0, 0, 0, ax, ay, text); }
void gsWidthShow(Fixed cx, Fixed cy, int16_t ch, const char* text) { drawText(cx, cy, ch, 0, 0, text); }
void gsAWidthShow(Fixed cx, Fixed cy, int16_t ch, Fixed ax, Fixed ay, const char* text) {
    drawText(cx, cy, ch, ax, ay, text);
}

// Measures a counted copy in pieces of at most 255 characters: the caller's text is never
// written, and longer texts are measured whole.
void gsStringWidth(const char* text, Fixed& widthOut, uint8_t deviceUnits) {
    // TbxPStrWidth is given no font and depends on what is set in the port, so the flags make
    // focus apply all attributes before measuring.
    graphicsDeviceRecord().attributeFlags |= kAttributesDirty | kApplyAllAttributes;
    focus(true);
    int64_t pixels = 0;
    TbxPStr counted[256];
    // A text of 600 characters is measured as 255, 255 and 90; an empty one has width 0.
    for (size_t left = std::strlen(text); left > 0;) {
        const size_t n = std::min<size_t>(left, 255);
        counted[0] = static_cast<uint8_t>(n);
        std::memcpy(counted + 1, text, n);
        pixels += TbxPStrWidth(counted);
        text += n;
        left -= n;
    }
    // The sum is held to 32767, the largest whole number a Fixed can carry. Without deviceUnits it
    // is then divided by the canvas's horizontal scale: 120 pixels at scale 2 give 60.
    widthOut = fixedFromInt(static_cast<int32_t>(std::min<int64_t>(pixels, 32767)));
    if (!deviceUnits) {
        FixedPoint scale;
        send(sel::MCanvas::GetMapping, cur().canvas, nullptr, &scale, nullptr, nullptr);
        widthOut = fixedDiv(widthOut, scale.x);
    }
}
