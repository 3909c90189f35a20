/*
 * Keeps drawing paths as packed byte entries inside the path object, and holds the dash pattern
 * and the canvas's mapping, clip and flags. Segments enter through appendEntry, which drops the
 * cached region and edges, makes room and only then writes; iteration and bounds read the bytes
 * back through decodePathEntries, so writer and reader must agree on entry sizes and byte order.
 * The registration functions bind these functions to selectors, which is how callers reach them.
 */
#include "postscript/device/canvasclasses.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "geometry/math/fixedrect.h"
#include "platform/drawing/tbxdraw.h"
#include "platform/base/tbxmemory.h"
#include "platform/drawing/tbxtext.h"
#include "postscript/device/graphicsstate.h"
#include "runtime/core/failure.h"
#include "runtime/core/fixed.h"
#include "runtime/core/object.h"
#include "postscript/selectors.h"

namespace {

// Process-wide testing hook, scoped: the innermost CanvasRecording, which must see every canvas
// the code under test makes; a nested one puts back the outer one.
CanvasRecording* gRecording = nullptr;

FixedPoint mapped(const TransformRecord* m, FixedPoint p) {
    if (m == nullptr) return p;
    FixedPoint q;
    transformPoint(*m, p.x, p.y, q);
    return q;
}

// ---- MPath ----

void putLE16(uint8_t* at, int16_t v) {
    at[0] = static_cast<uint8_t>(v);
    at[1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
}
// Entries are 2, 10 or 26 bytes long, so a coordinate need not fall on a four-byte boundary;
// single-byte writes make no alignment demand. 1.0 is 0x00010000 and is stored as 00 00 01 00.
void putLE32(uint8_t* at, int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(u >> (8 * i));
}
int16_t getLE16(const uint8_t* at) { return static_cast<int16_t>(at[0] | at[1] << 8); }
int32_t getLE32(const uint8_t* at) {
    return static_cast<int32_t>(uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24);
}

// The used length is written last, so when room cannot be made the path still holds exactly its
// earlier entries.
void appendEntry(ObjRef path, int16_t op, const FixedPoint* points, int32_t count) {
    pathDropCaches(path);
    const int32_t n = 2 + 8 * count;
    const int32_t used = readField<int32_t>(path, kPathUsedOffset);
    const int32_t capacity = readField<int32_t>(path, kPathCapacityOffset);
    if (capacity < used + n) {
        // Elements are four bytes each. A new path grows from 250 to (250 + 1003) / 4 = 313
        // elements, 1252 bytes; at 59000 the other formula gives 22125 elements, 88500 bytes.
        // Either step adds far more than the 26 bytes of the largest entry, so one growth is
        // enough.
        int32_t elements = (capacity + 1003) / 4;
        if (capacity >= kPathGrowthMark) elements = static_cast<int32_t>((int64_t{capacity} + capacity / 2 + 3) / 4);
        // Fields and elements together must stay within a signed 32-bit byte count, or the
        // multiplication by 4 below could overflow.
        if (elements > (INT32_MAX - static_cast<int32_t>(kPathEntriesOffset)) / 4) {
            raiseError(kErrOutOfMemory);
            return;
        }
        setElementCount(path, elements);
        if (elementCount(path) < elements) return;  // the raise returned: nothing stored
        writeField<int32_t>(path, kPathCapacityOffset, elements * 4);
    }
    // The address is taken after the growth, since resizing the object can move it.
    uint8_t* at = derefObject(path) + kPathEntriesOffset + used;
    putLE16(at, op);
    for (int32_t i = 0; i < count; ++i) {
        putLE32(at + 2 + 8 * i, fixedRaw(points[i].x));
        putLE32(at + 6 + 8 * i, fixedRaw(points[i].y));
    }
    writeField<int32_t>(path, kPathUsedOffset, used + n);
}

// Only the capacity is written here; the code relies on newObject delivering the used length, the
// caches and the move count as zero.
ObjRef pathNew(SelectorValue, ClassId classId) {
    ObjRef path = newObject(classId, 250);
    if (path == kNullObject) return kNullObject;
    writeField<int32_t>(path, kPathCapacityOffset, 250);
    return path;
}

// Storage and recorded capacity are kept, so new entries need no growth until the old size is
// passed.
void pathReset(SelectorValue, ObjRef self) {
    writeField<int32_t>(self, kPathUsedOffset, 0);
    writeField<uint8_t>(self, kPathSubpathsOffset, 0);
    pathDropCaches(self);
}

// The reset comes first because the cached region and edges are blocks of their own, whose ids are
// lost once the object is gone.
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

// The walk goes over a copy of the entries, so a callback may build on the path.
void pathIterate(SelectorValue, ObjRef self, const TransformRecord* m, const DevicePathCallbacks* cb, void* data) {
    for (const PathEntry& e : pathEntries(self, m)) {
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

// Control points count too. A curve lies inside the hull of its four points, so the box holds the
// outline but can be larger than it. A path without points gives emptyFixedRect.
void pathGetBounds(SelectorValue, ObjRef self, const TransformRecord* m, FixedRect* out) {
    FixedRect box = emptyFixedRect;
    for (const PathEntry& e : pathEntries(self, m)) {
        // A close must add nothing: its unused points hold zeros, or the origin's image under m,
        // and would stretch the box to there.
        const int n = e.op == kPathCurve ? 3 : e.op == kPathClose ? 0 : 1;
        for (int i = 0; i < n; ++i) extendRectToPoint(box, e.p[i].x, e.p[i].y);
    }
    *out = box;
}

// ---- MDash ----

constexpr uint32_t kDashOffsetOffset = 2;
constexpr uint32_t kDashCountOffset = 6;

// A negative count is treated as 0, which gives a dash without lengths and leaves the lengths
// pointer unread.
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
// Valid indexes run from 0 to count - 1; any other answers 0, which looks the same as a stored
// zero length.
Fixed dashLengthAt(SelectorValue, ObjRef self, int32_t index) {
    if (index < 0 || index >= dashCount(0, self)) return 0;
    return readAt<Fixed>(elementBase(derefObject(self)) + 4 * index);
}


// ---- MCanvas ----

constexpr uint32_t kCanvasFrameOffset = 2;
// Each offset follows from the sizes before it: a rectangle is four Fixed values, 16 bytes, so
// this one starts at 2 + 16 = 18 and the origin at 34; a point is 8 bytes, which puts the scale at
// 42 and the clip object at 50.
constexpr uint32_t kCanvasClipRectOffset = 18;
constexpr uint32_t kCanvasOriginOffset = 34;
constexpr uint32_t kCanvasScaleOffset = 42;
constexpr uint32_t kCanvasClipObjectOffset = 50;
constexpr uint32_t kCanvasFlagsOffset = 70;

void canvasGetMapping(SelectorValue, ObjRef self, FixedPoint* origin, FixedPoint* scale, FixedRect* frame,
                      FixedRect* clip) {
    if (origin) *origin = readField<FixedPoint>(self, kCanvasOriginOffset);
    if (scale) *scale = readField<FixedPoint>(self, kCanvasScaleOffset);
    if (frame) *frame = readField<FixedRect>(self, kCanvasFrameOffset);
    if (clip) *clip = readField<FixedRect>(self, kCanvasClipRectOffset);
}

// The clip is made from the port rectangle on the first request and then kept with a reference of
// the canvas's own. If it cannot be made nothing is stored, and the next call tries again.
ObjRef canvasGetClipObject(SelectorValue, ObjRef self) {
    ObjRef clip = readField<ObjRef>(self, kCanvasClipObjectOffset);
    if (clip != kNullObject) return clip;
    FixedRect port;
    send(sel::MCanvas::GetPortRect, self, &port);
    clip = sendClass(sel::MClip::NewWithRect, cls::MClip, &port);
    if (clip == kNullObject) return kNullObject;
    writeField<ObjRef>(self, kCanvasClipObjectOffset, retain(clip));
    return clip;
}

uint8_t canvasGetFlags(SelectorValue, ObjRef self) { return readField<uint8_t>(self, kCanvasFlagsOffset); }
void canvasSetFlags(SelectorValue, ObjRef self, uint8_t flags) { writeField<uint8_t>(self, kCanvasFlagsOffset, flags); }

}  // namespace

// ---- Shared ----

int32_t pathEntrySize(int16_t op) {
    // Two bytes of opcode plus 8 for each point. The default covers moves and lines, and reads an
    // unknown opcode as having one point.
    switch (op) {
    case kPathClose: return 2;
    case kPathCurve: return 26;
    default: return 10;
    }
}

// A move, a curve and a close take 38 bytes and are read at 0, 10 and 36. Sizes are at least 2, so
// the walk always advances. Slots an entry does not use stay zero, which lets PathEntry's
// comparison look at all three points.
std::vector<PathEntry> decodePathEntries(const uint8_t* p, int32_t used) {
    std::vector<PathEntry> entries;
    entries.reserve(static_cast<size_t>(std::max(used, 0) / 10 + 1));  // most entries take 10 bytes or more
    for (int32_t at = 0; at + 2 <= used;) {
        PathEntry e{getLE16(p + at), {}};
        const int32_t size = pathEntrySize(e.op);
        if (at + size > used) break;
        for (int i = 0; i < (size - 2) / 8; ++i) e.p[i] = {fixedFromRaw(getLE32(p + at + 2 + 8 * i)), fixedFromRaw(getLE32(p + at + 6 + 8 * i))};
        entries.push_back(e);
        at += size;
    }
    return entries;
}

// The fields are cleared before the blocks are disposed, so the path at no time names a block
// already given back.
void pathDropCaches(ObjRef path) {
    const TbxRegion region = readField<TbxRegion>(path, kPathRegionOffset);
    const TbxHandle edges = readField<TbxHandle>(path, kPathEdgesOffset);
    if (region == 0 && edges == 0) return;
    writeField<TbxRegion>(path, kPathRegionOffset, 0);
    writeField<TbxHandle>(path, kPathEdgesOffset, 0);
    if (region != 0) TbxRegionDispose(region);
    if (edges != 0) TbxBlockDispose(edges);
}

int32_t pathUsedBytes(ObjRef path) { return readField<int32_t>(path, kPathUsedOffset); }

// All three slots of an entry are mapped, used or not: under a translating m an unused slot no
// longer holds zero, so readers have to go by op.
std::vector<PathEntry> pathEntries(ObjRef path, const TransformRecord* m) {
    if (path == kNullObject) return {};
    std::vector<PathEntry> entries = decodePathEntries(derefObject(path) + kPathEntriesOffset, pathUsedBytes(path));
    if (m != nullptr)
        for (PathEntry& e : entries)
            for (FixedPoint& p : e.p) p = mapped(m, p);
    return entries;
}

bool canvasRecordingOn() { return gRecording != nullptr; }

void recordCanvasOp(CanvasRecord&& r) {
    if (gRecording) gRecording->records().push_back(std::move(r));
}

// Lifetimes must nest: the destructor puts back what was current at construction, so destroying
// recordings out of order would bring back a dead one.
CanvasRecording::CanvasRecording() : fPrevious(gRecording) { gRecording = this; }
CanvasRecording::~CanvasRecording() { gRecording = fPrevious; }

ObjRef newMappedCanvas(int32_t widthPixels, int32_t heightPixels, Fixed sx, Fixed sy) {
    ObjRef canvas = sendClass(sel::MCanvas::Create, cls::MCanvas, 0);
    if (canvas == kNullObject) return kNullObject;
    // The port rectangle lists height before width, the frame below width before height. The
    // port's sides are 16-bit, so sizes above 32767 do not fit.
    if (TbxPortRecord* port = TbxPortRecordOf(send(sel::MCanvas::GetPort, canvas)))
        port->portRect = TbxRect16{0, 0, static_cast<int16_t>(heightPixels), static_cast<int16_t>(widthPixels)};
    const FixedRect frame{0, 0, fixedFromInt(widthPixels), fixedFromInt(heightPixels)};
    send(sel::MCanvas::SetMapping, canvas, 0, 0, sx, sy, &frame, &frame);
    return canvas;
}

void registerClass_MPath(ClassBuilder& b) {
    // Entries are addressed by a fixed offset while elements start after the class's base size;
    // both must be 28, or entries would miss the element storage.
    if (baseSizeOf(cls::MPath) != kPathEntriesOffset) raiseError(kErrClassTables);
    b.method(sel::Object::New, &pathNew)
        .method(sel::Object::Free, &pathFree)
        .method(sel::MPath::Reset, &pathReset)
        .method(sel::MPath::ClosePath, &pathClosePath)
        .method(sel::MPath::CurveTo, &pathCurveTo)
        .method(sel::MPath::Iterate, &pathIterate)
        .method(sel::MPath::GetBounds, &pathGetBounds)
        .method(sel::MPath::LineTo, &pathLineTo)
        .method(sel::MPath::MoveTo, &pathMoveTo);
}

// The clip's methods (it holds a region) are the graphics library's.
void registerClass_MClip(ClassBuilder&) {}

void registerClass_MDash(ClassBuilder& b) {
    b.method(sel::MDash::Count, &dashCount)
        .method(sel::MDash::LengthAt, &dashLengthAt)
        .method(sel::MDash::Offset, &dashOffset)
        .method(sel::MDash::NewWithLengths, &dashNewWithLengths);
}

// The mapping's accessors; the graphics library gives the canvas its port and drawing.
void registerClass_MCanvas(ClassBuilder& b) {
    b.method(sel::MCanvas::GetClipObject, &canvasGetClipObject)
        .method(sel::MCanvas::GetFlags, &canvasGetFlags)
        .method(sel::MCanvas::GetMapping, &canvasGetMapping)
        .method(sel::MCanvas::SetFlags, &canvasSetFlags);
}

// The display fonts' methods are the application framework's.
void registerClass_MFont(ClassBuilder&) {}
