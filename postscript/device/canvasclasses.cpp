#include "postscript/device/canvasclasses.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "geometry/math/fixedrect.h"
#include "geometry/math/flatten.h"
#include "platform/tbxtext.h"
#include "postscript/device/graphicsstate.h"
#include "runtime/core/failure.h"
#include "runtime/core/object.h"
#include "postscript/selectors.h"

namespace {

CanvasRecording* gRecording = nullptr;

void record(CanvasRecord&& r) {
    if (gRecording) gRecording->records().push_back(std::move(r));
}

FixedPoint mapped(const TransformRecord* m, FixedPoint p) {
    if (m == nullptr) return p;
    FixedPoint q;
    transformPoint(*m, p.x, p.y, q);
    return q;
}

// ---- MPath ----

int32_t entrySize(int16_t op) {
    switch (op) {
    case kPathClose: return 2;
    case kPathCurve: return 26;
    default: return 10;
    }
}

void appendEntry(ObjRef path, int16_t op, const FixedPoint* points, int32_t count) {
    const int32_t n = 2 + 8 * count;
    uint8_t* data = derefObject(path);
    const int32_t used = readAt<uint16_t>(data + kPathUsedOffset);
    const int32_t capacity = readAt<uint16_t>(data + kPathCapacityOffset);
    if (capacity < used + n) {
        const int32_t elements = (capacity + 1003) / 4;
        setElementCount(path, elements);
        if (elementCount(path) < elements) return;  // the raise returned: nothing stored
        data = derefObject(path);
        writeAt<uint16_t>(data + kPathCapacityOffset, static_cast<uint16_t>(elements * 4));
    }
    uint8_t* at = data + kPathEntriesOffset + used;
    writeAt<int16_t>(at, op);
    for (int32_t i = 0; i < count; ++i) {
        writeAt<Fixed>(at + 2 + 8 * i, points[i].x);
        writeAt<Fixed>(at + 6 + 8 * i, points[i].y);
    }
    // Past the mark the entry lies beyond the counted length: dropped.
    if (used < kPathDropMark) writeAt<uint16_t>(data + kPathUsedOffset, static_cast<uint16_t>(used + n));
}

ObjRef pathNew(SelectorValue, ClassId classId) {
    ObjRef path = newObject(classId, 250);
    if (path == kNullObject) return kNullObject;
    writeField<uint16_t>(path, kPathCapacityOffset, 250);
    return path;
}

void pathReset(SelectorValue, ObjRef self) {
    writeField<uint16_t>(self, kPathUsedOffset, 0);
    writeField<uint8_t>(self, kPathSubpathsOffset, 0);
    writeField<int32_t>(self, kPathRegionOffset, 0);
}

void pathFree(SelectorValue sel, ObjRef self) {
    pathReset(sel, self);
    objectFree(sel, self);
}

void pathClosePath(SelectorValue, ObjRef self) { appendEntry(self, kPathClose, nullptr, 0); }

void pathMoveTo(SelectorValue, ObjRef self, Fixed x, Fixed y) {
    const FixedPoint p{x, y};
    appendEntry(self, kPathMove, &p, 1);
    writeField<uint8_t>(self, kPathSubpathsOffset, static_cast<uint8_t>(readField<uint8_t>(self, kPathSubpathsOffset) + 1));
}

void pathLineTo(SelectorValue, ObjRef self, Fixed x, Fixed y) {
    const FixedPoint p{x, y};
    appendEntry(self, kPathLine, &p, 1);
}

void pathCurveTo(SelectorValue, ObjRef self, Fixed x1, Fixed y1, Fixed x2, Fixed y2, Fixed x3, Fixed y3) {
    const FixedPoint p[3]{{x1, y1}, {x2, y2}, {x3, y3}};
    appendEntry(self, kPathCurve, p, 3);
}

std::vector<PathEntry> mappedEntries(ObjRef path, const TransformRecord* m) {
    std::vector<PathEntry> entries = pathEntries(path);
    if (m != nullptr)
        for (PathEntry& e : entries)
            for (FixedPoint& p : e.p) p = mapped(m, p);
    return entries;
}

// The walk goes over a copy of the entries, so a callback may build on the path.
void pathIterate(SelectorValue, ObjRef self, const TransformRecord* m, const DevicePathCallbacks* cb, void* data) {
    for (const PathEntry& e : mappedEntries(self, m)) {
        switch (e.op) {
        case kPathMove:
            if (cb->move) cb->move(e.p[0].x, e.p[0].y, data);
            break;
        case kPathLine:
            if (cb->line) cb->line(e.p[0].x, e.p[0].y, data);
            break;
        case kPathCurve:
            if (cb->curve) cb->curve(e.p[0].x, e.p[0].y, e.p[1].x, e.p[1].y, e.p[2].x, e.p[2].y, data);
            break;
        default:
            if (cb->close) cb->close(data);
            break;
        }
    }
}

void pathGetBounds(SelectorValue, ObjRef self, const TransformRecord* m, FixedRect* out) {
    FixedRect box = emptyFixedRect;
    for (const PathEntry& e : mappedEntries(self, m)) {
        const int n = e.op == kPathCurve ? 3 : e.op == kPathClose ? 0 : 1;
        for (int i = 0; i < n; ++i) extendRectToPoint(box, e.p[i].x, e.p[i].y);
    }
    *out = box;
}

// The path as closed polygons of double points: curves flattened, every sub-path closed.
using Polygon = std::vector<std::pair<double, double>>;

std::vector<Polygon> flattenedPolygons(const std::vector<PathEntry>& entries) {
    std::vector<Polygon> polygons;
    FixedPoint current{0, 0};
    auto add = [&](FixedPoint p) {
        if (polygons.empty()) polygons.emplace_back();
        polygons.back().emplace_back(fixedToDouble(p.x), fixedToDouble(p.y));
        current = p;
    };
    for (const PathEntry& e : entries) {
        switch (e.op) {
        case kPathMove:
            polygons.emplace_back();
            add(e.p[0]);
            break;
        case kPathLine:
            add(e.p[0]);
            break;
        case kPathCurve: {
            FixedPoint pts[kFlattenMaxPoints];
            const int32_t n = flattenCubic(pts, current.x, current.y, e.p[0].x, e.p[0].y, e.p[1].x, e.p[1].y,
                                           e.p[2].x, e.p[2].y);
            for (int32_t i = 0; i < n; ++i) add(pts[i]);
            break;
        }
        default:
            if (!polygons.empty() && !polygons.back().empty()) {
                const auto start = polygons.back().front();
                polygons.emplace_back();
                polygons.back().push_back(start);
                current = {doubleToFixed(start.first), doubleToFixed(start.second)};
            }
            break;
        }
    }
    return polygons;
}

// Non-zero winding (rule 0) or even-odd (other rules) at (x, y) over the flattened path.
bool pathContainsPoint(SelectorValue, ObjRef self, Fixed x, Fixed y, int32_t rule, const TransformRecord* m) {
    const double px = fixedToDouble(x), py = fixedToDouble(y);
    int32_t winding = 0, crossings = 0;
    for (const Polygon& poly : flattenedPolygons(mappedEntries(self, m))) {
        for (size_t i = 0; i < poly.size(); ++i) {
            const auto [x0, y0] = poly[i];
            const auto [x1, y1] = poly[(i + 1) % poly.size()];
            if ((y0 <= py) == (y1 <= py)) continue;
            const double cx = x0 + (py - y0) * (x1 - x0) / (y1 - y0);
            if (cx <= px) continue;
            ++crossings;
            winding += y1 > y0 ? 1 : -1;
        }
    }
    return rule == 0 ? winding != 0 : (crossings & 1) != 0;
}

double segmentDistance(double px, double py, std::pair<double, double> a, std::pair<double, double> b) {
    const double dx = b.first - a.first, dy = b.second - a.second;
    const double length2 = dx * dx + dy * dy;
    double t = length2 == 0 ? 0 : ((px - a.first) * dx + (py - a.second) * dy) / length2;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(px - (a.first + t * dx), py - (a.second + t * dy));
}

// A point lies on the stroke when it is within min(tx, ty) of a piece, with t = (w + 1) / 2 + 2
// pixels for the line width mapped through the ctm along each axis (at least one pixel). Closing
// pieces count only for closed sub-paths.
bool pathStrokeContainsPoint(SelectorValue, ObjRef self, Fixed x, Fixed y, const TransformRecord* m) {
    const GraphicsState& s = gsCurrentState();
    FixedPoint a, b;
    transformDistance(s.ctm, s.lineWidth, 0, a);
    transformDistance(s.ctm, 0, s.lineWidth, b);
    const double wa = std::max(1.0, std::hypot(fixedToDouble(a.x), fixedToDouble(a.y)));
    const double wb = std::max(1.0, std::hypot(fixedToDouble(b.x), fixedToDouble(b.y)));
    const double limit = std::min((wa + 1) / 2 + 2, (wb + 1) / 2 + 2);
    const double px = fixedToDouble(x), py = fixedToDouble(y);
    const std::vector<PathEntry> entries = mappedEntries(self, m);
    std::vector<PathEntry> open;
    // Pieces in order; a close adds the piece back to the sub-path's start.
    std::pair<double, double> current{0, 0}, start{0, 0};
    auto point = [](FixedPoint p) { return std::pair<double, double>{fixedToDouble(p.x), fixedToDouble(p.y)}; };
    FixedPoint currentFixed{0, 0};
    for (const PathEntry& e : entries) {
        switch (e.op) {
        case kPathMove:
            current = start = point(e.p[0]);
            currentFixed = e.p[0];
            break;
        case kPathLine:
            if (segmentDistance(px, py, current, point(e.p[0])) <= limit) return true;
            current = point(e.p[0]);
            currentFixed = e.p[0];
            break;
        case kPathCurve: {
            FixedPoint pts[kFlattenMaxPoints];
            const int32_t n = flattenCubic(pts, currentFixed.x, currentFixed.y, e.p[0].x, e.p[0].y, e.p[1].x,
                                           e.p[1].y, e.p[2].x, e.p[2].y);
            for (int32_t i = 0; i < n; ++i) {
                if (segmentDistance(px, py, current, point(pts[i])) <= limit) return true;
                current = point(pts[i]);
            }
            currentFixed = e.p[2];
            break;
        }
        default:
            if (current != start && segmentDistance(px, py, current, start) <= limit) return true;
            current = start;
            currentFixed = {doubleToFixed(start.first), doubleToFixed(start.second)};
            break;
        }
    }
    return false;
}

void pathFill(SelectorValue, ObjRef self, int32_t rule, const TransformRecord* m) {
    if (!gRecording) return;
    CanvasRecord r{CanvasOp::Fill, graphicsDeviceRecord().focusedCanvas};
    r.path = mappedEntries(self, m);
    r.rule = rule;
    record(std::move(r));
}

void pathStroke(SelectorValue, ObjRef self, Fixed width, Fixed strokeValue, const TransformRecord* m) {
    if (!gRecording) return;
    CanvasRecord r{CanvasOp::Stroke, graphicsDeviceRecord().focusedCanvas};
    r.path = mappedEntries(self, m);
    r.lineWidth = width;
    r.strokeValue = strokeValue;
    record(std::move(r));
}

bool pathInvalidateArea(SelectorValue, ObjRef self, int32_t rule, const TransformRecord* m) {
    if (gRecording) {
        CanvasRecord r{CanvasOp::InvalidateArea, graphicsDeviceRecord().focusedCanvas};
        r.path = mappedEntries(self, m);
        r.rule = rule;
        record(std::move(r));
    }
    return true;
}

// Regions belong to the graphics library; without them a path has none.
int32_t pathGetRegion(SelectorValue, ObjRef, int32_t, const TransformRecord*) { return 0; }

// ---- MClip ----
// A clip keeps the clip it was cut from (counted) and what cut it: a rectangle, or a copy of a
// path's entries with the rule.

// Offset 2 holds a region, which stays empty: regions belong to the graphics library.
constexpr uint32_t kClipParentOffset = 6;
constexpr uint32_t kClipKindOffset = 10;
constexpr uint32_t kClipRuleOffset = 12;
constexpr uint32_t kClipRectOffset = 14;
constexpr uint32_t kClipUsedOffset = 30;

ObjRef newClip(ClipStep::Kind kind, const FixedRect* rect, ObjRef parent, int32_t elements) {
    ObjRef clip = newObject(cls::MClip, elements);
    if (clip == kNullObject) return kNullObject;
    writeField<int16_t>(clip, kClipKindOffset, kind);
    if (rect) writeField<FixedRect>(clip, kClipRectOffset, *rect);
    writeField<ObjRef>(clip, kClipParentOffset, retain(parent));
    return clip;
}

ObjRef clipNewWithRect(SelectorValue, ClassId, const FixedRect* rect) {
    return newClip(rect ? ClipStep::kRect : ClipStep::kEmpty, rect, kNullObject, 0);
}

ObjRef clipNew(SelectorValue sel, ClassId classId) { return clipNewWithRect(sel, classId, nullptr); }

ObjRef clipIntersectWithRect(SelectorValue, ObjRef self, const FixedRect* rect) {
    FixedRect r = *rect;
    if (r.xmin > r.xmax) std::swap(r.xmin, r.xmax);
    if (r.ymin > r.ymax) std::swap(r.ymin, r.ymax);
    return newClip(ClipStep::kRect, &r, self, 0);
}

ObjRef clipIntersectWithPath(SelectorValue, ObjRef self, ObjRef path, int32_t rule, const TransformRecord* m) {
    std::vector<PathEntry> entries = mappedEntries(path, m);
    std::vector<uint8_t> bytes;
    for (const PathEntry& e : entries) {
        const size_t at = bytes.size();
        bytes.resize(at + static_cast<size_t>(entrySize(e.op)));
        writeAt<int16_t>(&bytes[at], e.op);
        const int n = (entrySize(e.op) - 2) / 8;
        for (int i = 0; i < n; ++i) {
            writeAt<Fixed>(&bytes[at + 2 + 8 * i], e.p[i].x);
            writeAt<Fixed>(&bytes[at + 6 + 8 * i], e.p[i].y);
        }
    }
    const int32_t used = static_cast<int32_t>(bytes.size());
    ObjRef clip = newClip(ClipStep::kPath, nullptr, self, (used + 3) / 4);
    if (clip == kNullObject) return kNullObject;
    writeField<int16_t>(clip, kClipRuleOffset, static_cast<int16_t>(rule));
    writeField<int32_t>(clip, kClipUsedOffset, used);
    if (used > 0) std::memcpy(elementBase(derefObject(clip)), bytes.data(), bytes.size());
    return clip;
}

// Regions belong to the graphics library: there is nothing to give the port yet.
void clipInstall(SelectorValue, ObjRef) {}

void clipFree(SelectorValue sel, ObjRef self) {
    ObjRef parent = readField<ObjRef>(self, kClipParentOffset);
    writeField<ObjRef>(self, kClipParentOffset, kNullObject);
    release(parent);
    objectFree(sel, self);
}

std::vector<PathEntry> decodeEntries(const uint8_t* p, int32_t used) {
    std::vector<PathEntry> entries;
    for (int32_t at = 0; at + 2 <= used;) {
        PathEntry e{readAt<int16_t>(p + at), {}};
        const int32_t size = entrySize(e.op);
        if (at + size > used) break;
        for (int i = 0; i < (size - 2) / 8; ++i)
            e.p[i] = {readAt<Fixed>(p + at + 2 + 8 * i), readAt<Fixed>(p + at + 6 + 8 * i)};
        entries.push_back(e);
        at += size;
    }
    return entries;
}

// ---- MDash ----

constexpr uint32_t kDashOffsetOffset = 2;
constexpr uint32_t kDashCountOffset = 6;

ObjRef dashNewWithLengths(SelectorValue, ClassId, Fixed offset, int16_t count, const Fixed* lengths) {
    const int32_t n = std::max<int32_t>(count, 0);
    ObjRef dash = newObject(cls::MDash, n);
    if (dash == kNullObject) return kNullObject;
    writeField<Fixed>(dash, kDashOffsetOffset, offset);
    writeField<int16_t>(dash, kDashCountOffset, static_cast<int16_t>(n));
    if (n > 0) std::memcpy(elementBase(derefObject(dash)), lengths, sizeof(Fixed) * static_cast<size_t>(n));
    return dash;
}
int16_t dashCount(SelectorValue, ObjRef self) { return readField<int16_t>(self, kDashCountOffset); }
Fixed dashOffset(SelectorValue, ObjRef self) { return readField<Fixed>(self, kDashOffsetOffset); }
Fixed dashLengthAt(SelectorValue, ObjRef self, int32_t index) {
    if (index < 0 || index >= dashCount(0, self)) return 0;
    return readAt<Fixed>(elementBase(derefObject(self)) + 4 * index);
}

// ---- MCanvas ----

constexpr uint32_t kCanvasFrameOffset = 2;
constexpr uint32_t kCanvasClipRectOffset = 18;
constexpr uint32_t kCanvasOriginOffset = 34;
constexpr uint32_t kCanvasScaleOffset = 42;
constexpr uint32_t kCanvasClipObjectOffset = 50;
constexpr uint32_t kCanvasTranslationOffset = 62;
constexpr uint32_t kCanvasFlagsOffset = 70;
constexpr uint8_t kCanvasDrawing = 0x01;

// The port is as tall as the frame reaches: whole pixels up to its top edge.
int32_t portHeight(ObjRef canvas) {
    const FixedRect frame = readField<FixedRect>(canvas, kCanvasFrameOffset);
    return static_cast<int32_t>((static_cast<int64_t>(frame.ymax) + 0xFFFF) >> 16);
}

void canvasSetMapping(SelectorValue, ObjRef self, Fixed ox, Fixed oy, Fixed sx, Fixed sy, const FixedRect* frame,
                      const FixedRect* clip) {
    writeField<FixedPoint>(self, kCanvasOriginOffset, FixedPoint{ox, oy});
    writeField<FixedPoint>(self, kCanvasScaleOffset, FixedPoint{sx, sy});
    writeField<FixedRect>(self, kCanvasFrameOffset, *frame);
    writeField<FixedRect>(self, kCanvasClipRectOffset, *clip);
    const Fixed tx = frame->xmin - fixedMul(ox, sx);
    const Fixed ty = fixedMul(oy, sy) - frame->ymin + (portHeight(self) << 16);
    writeField<Fixed>(self, kCanvasTranslationOffset, tx);
    writeField<Fixed>(self, kCanvasTranslationOffset + 4, ty);
    ObjRef old = readField<ObjRef>(self, kCanvasClipObjectOffset);
    writeField<ObjRef>(self, kCanvasClipObjectOffset, kNullObject);
    release(old);
}

void canvasGetTransform(SelectorValue, ObjRef self, TransformRecord* out) {
    const FixedPoint scale = readField<FixedPoint>(self, kCanvasScaleOffset);
    makeScaleMatrix(*out, scale.x, -scale.y);
    if (out->isFloatForm()) {
        out->setFloat(kCoefTx, static_cast<float>(fixedToDouble(readField<Fixed>(self, kCanvasTranslationOffset))));
        out->setFloat(kCoefTy, static_cast<float>(fixedToDouble(readField<Fixed>(self, kCanvasTranslationOffset + 4))));
    } else {
        out->setFixed(kCoefTx, readField<Fixed>(self, kCanvasTranslationOffset));
        out->setFixed(kCoefTy, readField<Fixed>(self, kCanvasTranslationOffset + 4));
    }
    updateMatrixFlags(*out, true);
}

void canvasGetMapping(SelectorValue, ObjRef self, FixedPoint* origin, FixedPoint* scale, FixedRect* frame,
                      FixedRect* clip) {
    if (origin) *origin = readField<FixedPoint>(self, kCanvasOriginOffset);
    if (scale) *scale = readField<FixedPoint>(self, kCanvasScaleOffset);
    if (frame) *frame = readField<FixedRect>(self, kCanvasFrameOffset);
    if (clip) *clip = readField<FixedRect>(self, kCanvasClipRectOffset);
}

void canvasGetPortRect(SelectorValue, ObjRef self, FixedRect* out) {
    const FixedRect c = readField<FixedRect>(self, kCanvasClipRectOffset);
    const Fixed h = portHeight(self) << 16;
    *out = FixedRect{c.xmin, h - c.ymin, c.xmax, h - c.ymax};
}

ObjRef canvasGetClipObject(SelectorValue, ObjRef self) {
    ObjRef clip = readField<ObjRef>(self, kCanvasClipObjectOffset);
    if (clip != kNullObject) return clip;
    FixedRect port;
    canvasGetPortRect(0, self, &port);
    if (port.ymin > port.ymax) std::swap(port.ymin, port.ymax);
    clip = sendClass(sel::MClip::NewWithRect, cls::MClip, &port);
    if (clip == kNullObject) return kNullObject;
    writeField<ObjRef>(self, kCanvasClipObjectOffset, retain(clip));
    return clip;
}

uint8_t canvasGetFlags(SelectorValue, ObjRef self) { return readField<uint8_t>(self, kCanvasFlagsOffset); }
void canvasSetFlags(SelectorValue, ObjRef self, uint8_t flags) { writeField<uint8_t>(self, kCanvasFlagsOffset, flags); }

ObjRef canvasBeginDraw(SelectorValue, ObjRef self) {
    GraphicsDevice& d = graphicsDeviceRecord();
    writeField<uint8_t>(self, kCanvasFlagsOffset, readField<uint8_t>(self, kCanvasFlagsOffset) | kCanvasDrawing);
    if (d.focusedCanvas != self) {
        ObjRef old = d.focusedCanvas;
        d.focusedCanvas = retain(self);
        release(old);
    }
    ObjRef clip = d.appliedClip;
    d.appliedClip = kNullObject;
    release(clip);
    d.appliedColour[0] = d.appliedColour[1] = d.appliedColour[2] = 0;
    d.appliedTransferMode = 0;
    d.appliedColourMode = 1;
    d.attributeFlags = kAttributesDirty;
    record(CanvasRecord{CanvasOp::BeginDraw, self});
    return self;
}

void canvasEndDraw(SelectorValue, ObjRef self) {
    GraphicsDevice& d = graphicsDeviceRecord();
    writeField<uint8_t>(self, kCanvasFlagsOffset, readField<uint8_t>(self, kCanvasFlagsOffset) & ~kCanvasDrawing);
    record(CanvasRecord{CanvasOp::EndDraw, self});
    ObjRef old = d.focusedCanvas;
    d.focusedCanvas = kNullObject;
    release(old);
}

void canvasApplyPen(SelectorValue, ObjRef self) {
    GraphicsDevice& d = graphicsDeviceRecord();
    const GraphicsState& s = gsCurrentState();
    const bool force = (d.attributeFlags & kApplyAllAttributes) != 0;
    if (s.hasPattern) {
        if (force || !(d.attributeFlags & kStatePatternInstalled) || std::memcmp(d.appliedPattern, s.pattern, 8) != 0) {
            std::memcpy(d.appliedPattern, s.pattern, 8);
            d.attributeFlags |= kStatePatternInstalled;
        }
    } else {
        d.attributeFlags &= static_cast<uint16_t>(~kStatePatternInstalled);
    }
    if (force || std::memcmp(d.appliedColour, s.colour, sizeof s.colour) != 0 || d.appliedColourMode != s.colourMode) {
        std::memcpy(d.appliedColour, s.colour, sizeof s.colour);
        d.appliedColourMode = s.colourMode;
    }
    if (force || d.appliedTransferMode != s.transferMode) d.appliedTransferMode = s.transferMode;
    if (force || d.appliedClip != s.clip) {
        if (s.clip != kNullObject) send(sel::MClip::Install, s.clip);
        if (d.appliedClip != s.clip) {
            ObjRef old = d.appliedClip;
            d.appliedClip = retain(s.clip);
            release(old);
        }
    }
    d.attributeFlags &= static_cast<uint16_t>(~(kAttributesDirty | kApplyAllAttributes));
    if (gRecording) {
        CanvasRecord r{CanvasOp::ApplyPen, self};
        std::memcpy(r.colour, d.appliedColour, sizeof r.colour);
        r.transferMode = d.appliedTransferMode;
        r.colourMode = d.appliedColourMode;
        r.clip = d.appliedClip;
        r.clipSteps = clipChain(d.appliedClip);
        record(std::move(r));
    }
}

bool recordPrimitive(CanvasOp op, ObjRef canvas, const FixedRect* rect, Fixed rx, Fixed ry) {
    CanvasRecord r{op, canvas};
    r.rect = *rect;
    r.rx = rx;
    r.ry = ry;
    record(std::move(r));
    return true;
}

bool canvasPaintRect(SelectorValue, ObjRef self, const FixedRect* rect) {
    return recordPrimitive(CanvasOp::PaintRect, self, rect, 0, 0);
}
bool canvasPaintOval(SelectorValue, ObjRef self, const FixedRect* rect) {
    return recordPrimitive(CanvasOp::PaintOval, self, rect, 0, 0);
}
bool canvasPaintRoundRect(SelectorValue, ObjRef self, const FixedRect* rect, Fixed rx, Fixed ry) {
    return recordPrimitive(CanvasOp::PaintRoundRect, self, rect, rx, ry);
}
void canvasInvalidatePortRect(SelectorValue, ObjRef self, const FixedRect* rect) {
    recordPrimitive(CanvasOp::InvalidatePortRect, self, rect, 0, 0);
}

// The pen of the frame primitives: one pixel when the stroke value is 0 or less; otherwise the
// line width mapped through the ctm (unless it is the identity), at least one pixel. A dash
// declines: the caller strokes a path.
bool framePrimitive(CanvasOp op, ObjRef canvas, const FixedRect* rect, Fixed rx, Fixed ry) {
    const GraphicsState& s = gsCurrentState();
    if (s.dash != kNullObject) return false;
    Fixed pen = kFixedOne;
    if (s.strokeValue > 0) {
        pen = s.lineWidth;
        if (!isIdentityTransform(s.ctm)) {
            FixedPoint w;
            transformDistance(s.ctm, s.lineWidth, 0, w);
            pen = doubleToFixed(std::hypot(fixedToDouble(w.x), fixedToDouble(w.y)));
        }
        pen = std::max(std::abs(pen), kFixedOne);
    }
    CanvasRecord r{op, canvas};
    r.rect = *rect;
    r.rx = rx;
    r.ry = ry;
    r.penWidth = pen;
    record(std::move(r));
    return true;
}

bool canvasFrameRect(SelectorValue, ObjRef self, const FixedRect* rect) {
    return framePrimitive(CanvasOp::FrameRect, self, rect, 0, 0);
}
bool canvasFrameOval(SelectorValue, ObjRef self, const FixedRect* rect) {
    return framePrimitive(CanvasOp::FrameOval, self, rect, 0, 0);
}
bool canvasFrameRoundRect(SelectorValue, ObjRef self, const FixedRect* rect, Fixed rx, Fixed ry) {
    return framePrimitive(CanvasOp::FrameRoundRect, self, rect, rx, ry);
}

void canvasFree(SelectorValue sel, ObjRef self) {
    ObjRef clip = readField<ObjRef>(self, kCanvasClipObjectOffset);
    writeField<ObjRef>(self, kCanvasClipObjectOffset, kNullObject);
    release(clip);
    objectFree(sel, self);
}

// ---- MFont ----

// The shared system font: made on first use and kept for the run.
ObjRef fontSystemFont(SelectorValue, ClassId) {
    static ObjRef font = kNullObject;
    if (font == kNullObject) {
        ObjRef made = newObject(cls::MFont, 0);
        if (made == kNullObject) return kNullObject;
        font = retain(made);
    }
    return font;
}

// Draws at the state's current point with the fixed pitch and leaves the current point after the
// text: every character advances by the pitch plus (ax, ay), every ch also by (cx, cy), the
// extras mapped through the ctm.
void fontDrawText(SelectorValue, ObjRef self, Fixed cx, Fixed cy, int16_t ch, Fixed ax, Fixed ay, int16_t length,
                  const char* text) {
    GraphicsState& s = gsCurrentState();
    const int32_t n = std::max<int16_t>(length, 0);
    if (gRecording) {
        CanvasRecord r{CanvasOp::DrawText, graphicsDeviceRecord().focusedCanvas};
        r.text.assign(text, static_cast<size_t>(n));
        r.at = s.currentPoint;
        record(std::move(r));
    }
    int32_t matches = 0;
    for (int32_t i = 0; i < n; ++i)
        if (static_cast<uint8_t>(text[i]) == static_cast<uint16_t>(ch)) ++matches;
    FixedPoint extra;
    transformDistance(s.ctm, n * ax + matches * cx, n * ay + matches * cy, extra);
    s.currentPoint.x += n * (kSystemFontPitch << 16) + extra.x;
    s.currentPoint.y += extra.y;
}

void fontMeasureText(SelectorValue, ObjRef, int16_t length, const char*, FixedPoint* out) {
    *out = FixedPoint{std::max<int16_t>(length, 0) * (kSystemFontPitch << 16), 0};
}

}  // namespace

// ---- Shared ----

int32_t pathUsedBytes(ObjRef path) { return readField<uint16_t>(path, kPathUsedOffset); }

std::vector<PathEntry> pathEntries(ObjRef path) {
    if (path == kNullObject) return {};
    return decodeEntries(derefObject(path) + kPathEntriesOffset, pathUsedBytes(path));
}

std::vector<ClipStep> clipChain(ObjRef clip) {
    std::vector<ClipStep> steps;
    for (ObjRef c = clip; c != kNullObject; c = readField<ObjRef>(c, kClipParentOffset)) {
        ClipStep step{static_cast<ClipStep::Kind>(readField<int16_t>(c, kClipKindOffset)),
                      readField<FixedRect>(c, kClipRectOffset), {}, readField<int16_t>(c, kClipRuleOffset)};
        if (step.kind == ClipStep::kPath)
            step.path = decodeEntries(elementBase(derefObject(c)), readField<int32_t>(c, kClipUsedOffset));
        steps.push_back(std::move(step));
    }
    std::reverse(steps.begin(), steps.end());
    return steps;
}

CanvasRecording::CanvasRecording() : fPrevious(gRecording) { gRecording = this; }
CanvasRecording::~CanvasRecording() { gRecording = fPrevious; }

ObjRef newMappedCanvas(int32_t widthPixels, int32_t heightPixels, Fixed sx, Fixed sy) {
    ObjRef canvas = sendClass(sel::Object::New, cls::MCanvas);
    if (canvas == kNullObject) return kNullObject;
    const FixedRect frame{0, 0, widthPixels << 16, heightPixels << 16};
    send(sel::MCanvas::SetMapping, canvas, 0, 0, sx, sy, &frame, &frame);
    return canvas;
}

void registerClass_MPath(ClassBuilder& b) {
    if (baseSizeOf(cls::MPath) != kPathEntriesOffset) raiseError(kErrClassTables);
    b.method(sel::Object::New, &pathNew)
        .method(sel::Object::Free, &pathFree)
        .method(sel::MPath::Reset, &pathReset)
        .method(sel::MPath::ClosePath, &pathClosePath)
        .method(sel::MPath::CurveTo, &pathCurveTo)
        .method(sel::MPath::Fill, &pathFill)
        .method(sel::MPath::Iterate, &pathIterate)
        .method(sel::MPath::GetBounds, &pathGetBounds)
        .method(sel::MPath::ContainsPoint, &pathContainsPoint)
        .method(sel::MPath::StrokeContainsPoint, &pathStrokeContainsPoint)
        .method(sel::MPath::InvalidateArea, &pathInvalidateArea)
        .method(sel::MPath::LineTo, &pathLineTo)
        .method(sel::MPath::MoveTo, &pathMoveTo)
        .method(sel::MPath::Stroke, &pathStroke)
        .method(sel::MPath::GetRegion, &pathGetRegion);
}

void registerClass_MClip(ClassBuilder& b) {
    b.method(sel::Object::New, &clipNew)
        .method(sel::Object::Free, &clipFree)
        .method(sel::MClip::Install, &clipInstall)
        .method(sel::MClip::IntersectWithPath, &clipIntersectWithPath)
        .method(sel::MClip::IntersectWithRect, &clipIntersectWithRect)
        .method(sel::MClip::NewWithRect, &clipNewWithRect);
}

void registerClass_MDash(ClassBuilder& b) {
    b.method(sel::MDash::Count, &dashCount)
        .method(sel::MDash::LengthAt, &dashLengthAt)
        .method(sel::MDash::Offset, &dashOffset)
        .method(sel::MDash::NewWithLengths, &dashNewWithLengths);
}

void registerClass_MCanvas(ClassBuilder& b) {
    b.method(sel::Object::Free, &canvasFree)
        .method(sel::MCanvas::BeginDraw, &canvasBeginDraw)
        .method(sel::MCanvas::GetPortRect, &canvasGetPortRect)
        .method(sel::MCanvas::GetClipObject, &canvasGetClipObject)
        .method(sel::MCanvas::GetFlags, &canvasGetFlags)
        .method(sel::MCanvas::GetTransform, &canvasGetTransform)
        .method(sel::MCanvas::GetMapping, &canvasGetMapping)
        .method(sel::MCanvas::PaintOval, &canvasPaintOval)
        .method(sel::MCanvas::FrameOval, &canvasFrameOval)
        .method(sel::MCanvas::PaintRoundRect, &canvasPaintRoundRect)
        .method(sel::MCanvas::FrameRoundRect, &canvasFrameRoundRect)
        .method(sel::MCanvas::PaintRect, &canvasPaintRect)
        .method(sel::MCanvas::InvalidatePortRect, &canvasInvalidatePortRect)
        .method(sel::MCanvas::FrameRect, &canvasFrameRect)
        .method(sel::MCanvas::ApplyPen, &canvasApplyPen)
        .method(sel::MCanvas::SetMapping, &canvasSetMapping)
        .method(sel::MCanvas::EndDraw, &canvasEndDraw)
        .method(sel::MCanvas::SetFlags, &canvasSetFlags);
}

void registerClass_MFont(ClassBuilder& b) {
    b.method(sel::MFont::SystemFont, &fontSystemFont)
        .method(sel::MFont::DrawText, &fontDrawText)
        .method(sel::MFont::MeasureText, &fontMeasureText);
}

// Patterns and the shared polygons belong to the graphics library.
void initMCanvasClass(SelectorValue, ClassId) {}
void initMPathClass(SelectorValue, ClassId) {}
