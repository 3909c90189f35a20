#include "geometry/paths/device.h"

#include <algorithm>

#include "geometry/math/bezier.h"
#include "geometry/math/fixedrect.h"
#include "runtime/core/failure.h"

namespace {

GraphicsDevice* gDevice = nullptr;

void ignoreDrawItem(ObjRef, int32_t) {}

}  // namespace

MemoryGraphicsDevice& memoryGraphicsDevice() {
    static MemoryGraphicsDevice device;
    return device;
}

GraphicsDevice& graphicsDevice() { return gDevice ? *gDevice : memoryGraphicsDevice(); }
void setGraphicsDevice(GraphicsDevice* device) { gDevice = device; }

void gsSave() { graphicsDevice().save(); }
void gsRestore() { graphicsDevice().restore(); }
void gsSetMatrix(const TransformRecord& matrix) { graphicsDevice().setMatrix(matrix); }
void gsConcat(const TransformRecord& matrix) { graphicsDevice().concat(matrix); }
void gsNewPath() { graphicsDevice().newPath(); }
void gsMoveTo(Fixed x, Fixed y) { graphicsDevice().moveTo(x, y); }
void gsLineTo(Fixed x, Fixed y) { graphicsDevice().lineTo(x, y); }
void gsCurveTo(Fixed c1x, Fixed c1y, Fixed c2x, Fixed c2y, Fixed x, Fixed y) {
    graphicsDevice().curveTo(c1x, c1y, c2x, c2y, x, y);
}
void gsClosePath() { graphicsDevice().closePath(); }
void gsPathForAll(const DevicePathCallbacks& callbacks, void* data) { graphicsDevice().pathForAll(callbacks, data); }
void gsPathBounds(FixedRect& out) { graphicsDevice().pathBounds(out); }
void gsSetGray(Fixed level) { graphicsDevice().setGray(level); }
void gsSetRGBColor(const uint16_t rgb[3]) { graphicsDevice().setRGBColor(rgb); }
void gsSetLineWidth(Fixed width) { graphicsDevice().setLineWidth(width); }
void gsSetLineCap(int32_t cap) { graphicsDevice().setLineCap(cap); }
void gsSetLineJoin(int32_t join) { graphicsDevice().setLineJoin(join); }
void gsStroke() { graphicsDevice().stroke(); }

void initDrawOps(DrawOps& table) {
    table.moveto = &gsMoveTo;
    table.lineto = &gsLineTo;
    table.curveto = &gsCurveTo;
    table.closepath = &gsClosePath;
    table.newpath = &gsNewPath;
    table.stroke = &gsStroke;
    table.concat = &gsConcat;
    table.gsave = &gsSave;
    table.grestore = &gsRestore;
    table.setgray = &gsSetGray;
    table.setlinecap = &gsSetLineCap;
    table.setlinejoin = &gsSetLineJoin;
    table.setlinewidth = &gsSetLineWidth;
    table.setrgbcolor = &gsSetRGBColor;
    table.beginItem = &ignoreDrawItem;
    table.endItem = &ignoreDrawItem;
}

// ---- The in-memory device ----

MemoryGraphicsDevice::MemoryGraphicsDevice() { reset(); }

void MemoryGraphicsDevice::reset() {
    fState.matrix = identityMatrix;
    fState.path.clear();
    fState.hasCurrentPoint = false;
    fState.currentPoint = fState.subpathStart = FixedPoint{0, 0};
    fState.gray = 0;
    fState.rgb[0] = fState.rgb[1] = fState.rgb[2] = 0;
    fState.lineWidth = kFixedOne;
    fState.lineCap = 0;
    fState.lineJoin = 0;
    fSaved.clear();
    fStrokes.clear();
}

void MemoryGraphicsDevice::save() {
    if (static_cast<int32_t>(fSaved.size()) >= kStateDepth) {
        raiseError(kErrGraphicsStateFull, 0);
        return;
    }
    fSaved.push_back(fState);
}

// A restore with nothing saved keeps the state, as PostScript's grestore does.
void MemoryGraphicsDevice::restore() {
    if (fSaved.empty()) return;
    fState = std::move(fSaved.back());
    fSaved.pop_back();
}

void MemoryGraphicsDevice::setMatrix(const TransformRecord& matrix) { copyTransformRecord(matrix, fState.matrix); }

void MemoryGraphicsDevice::concat(const TransformRecord& matrix) { concatMatrix(matrix, fState.matrix); }

FixedPoint MemoryGraphicsDevice::toDevice(Fixed x, Fixed y) const {
    FixedPoint p;
    transformPoint(fState.matrix, x, y, p);
    return p;
}

bool MemoryGraphicsDevice::userMatrixInverse(TransformRecord& inverse) const {
    if (invertMatrix(fState.matrix, inverse)) return true;
    inverse = identityMatrix;
    return false;
}

void MemoryGraphicsDevice::newPath() {
    fState.path.clear();
    fState.hasCurrentPoint = false;
}

void MemoryGraphicsDevice::moveTo(Fixed x, Fixed y) {
    FixedPoint p = toDevice(x, y);
    // Consecutive moves replace one another.
    if (!fState.path.empty() && fState.path.back().op == DevicePathOp::Move) fState.path.pop_back();
    fState.path.push_back(DevicePathElement{DevicePathOp::Move, {p, p, p}});
    fState.hasCurrentPoint = true;
    fState.currentPoint = fState.subpathStart = p;
}

void MemoryGraphicsDevice::lineTo(Fixed x, Fixed y) {
    if (!fState.hasCurrentPoint) {
        raiseError(kErrNoCurrentPoint, 0);
        return;
    }
    FixedPoint p = toDevice(x, y);
    fState.path.push_back(DevicePathElement{DevicePathOp::Line, {p, p, p}});
    fState.currentPoint = p;
}

void MemoryGraphicsDevice::curveTo(Fixed c1x, Fixed c1y, Fixed c2x, Fixed c2y, Fixed x, Fixed y) {
    if (!fState.hasCurrentPoint) {
        raiseError(kErrNoCurrentPoint, 0);
        return;
    }
    FixedPoint p = toDevice(x, y);
    fState.path.push_back(DevicePathElement{DevicePathOp::Curve, {toDevice(c1x, c1y), toDevice(c2x, c2y), p}});
    fState.currentPoint = p;
}

// Closing returns the current point to the sub-path's start; without a current point it does
// nothing.
void MemoryGraphicsDevice::closePath() {
    if (!fState.hasCurrentPoint) return;
    if (!fState.path.empty() && fState.path.back().op == DevicePathOp::Close) return;
    FixedPoint s = fState.subpathStart;
    fState.path.push_back(DevicePathElement{DevicePathOp::Close, {s, s, s}});
    fState.currentPoint = s;
}

void MemoryGraphicsDevice::pathForAll(const DevicePathCallbacks& callbacks, void* data) {
    if (!fState.hasCurrentPoint || fState.path.empty()) return;
    TransformRecord inverse;
    userMatrixInverse(inverse);
    bool identity = isIdentityTransform(inverse);
    auto user = [&](FixedPoint p) {
        if (identity) return p;
        FixedPoint q;
        transformPoint(inverse, p.x, p.y, q);
        return q;
    };
    // The callbacks may build another path on this device: walk a copy.
    std::vector<DevicePathElement> path = fState.path;
    for (const DevicePathElement& e : path) {
        switch (e.op) {
        case DevicePathOp::Move: {
            FixedPoint p = user(e.points[0]);
            if (callbacks.move) callbacks.move(p.x, p.y, data);
            break;
        }
        case DevicePathOp::Line: {
            FixedPoint p = user(e.points[0]);
            if (callbacks.line) callbacks.line(p.x, p.y, data);
            break;
        }
        case DevicePathOp::Curve: {
            FixedPoint c1 = user(e.points[0]);
            FixedPoint c2 = user(e.points[1]);
            FixedPoint p = user(e.points[2]);
            if (callbacks.curve) callbacks.curve(c1.x, c1.y, c2.x, c2.y, p.x, p.y, data);
            break;
        }
        case DevicePathOp::Close:
            if (callbacks.close) callbacks.close(data);
            break;
        }
    }
}

// The exact extent of the path (curves by their true bounds) in user units.
void MemoryGraphicsDevice::pathBounds(FixedRect& out) {
    out = emptyFixedRect;
    if (fState.path.empty()) return;
    TransformRecord inverse;
    userMatrixInverse(inverse);
    auto user = [&](FixedPoint p) {
        FixedPoint q;
        transformPoint(inverse, p.x, p.y, q);
        return q;
    };
    FixedPoint current{0, 0};
    for (const DevicePathElement& e : fState.path) {
        if (e.op == DevicePathOp::Curve) {
            FixedPoint c1 = user(e.points[0]);
            FixedPoint c2 = user(e.points[1]);
            FixedPoint p = user(e.points[2]);
            CubicSegment segment{{current, c1, c2, p}};
            FixedRect box;
            cubicBounds(segment, box, nullptr);
            extendRectToPoint(out, box.xmin, box.ymin);
            extendRectToPoint(out, box.xmax, box.ymax);
            current = p;
        } else {
            current = user(e.points[0]);
            extendRectToPoint(out, current.x, current.y);
        }
    }
}

void MemoryGraphicsDevice::setGray(Fixed level) { fState.gray = std::clamp(level, Fixed{0}, kFixedOne); }

void MemoryGraphicsDevice::setRGBColor(const uint16_t rgb[3]) { std::copy(rgb, rgb + 3, fState.rgb); }

void MemoryGraphicsDevice::setLineWidth(Fixed width) { fState.lineWidth = width; }
void MemoryGraphicsDevice::setLineCap(int32_t cap) { fState.lineCap = cap; }
void MemoryGraphicsDevice::setLineJoin(int32_t join) { fState.lineJoin = join; }

void MemoryGraphicsDevice::stroke() {
    fStrokes.push_back(RecordedStroke{fState.path, fState.gray, fState.lineWidth, fState.lineCap, fState.lineJoin});
    newPath();
}
