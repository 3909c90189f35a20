/*
 * Gives path objects their fill, stroke, hit-test and invalidate methods, and clip objects their
 * regions. Painting scan-converts the path's entries afresh, while GetRegion and invalidation go
 * through one region cached in the path together with the rule and limit it was built for. Hit
 * tests use that region if it fits, else an edge table that is cached too. Clips own their regions
 * and are intersected into new clips, never changed in place. Drawing calls are also recorded when
 * canvas recording is on, whether or not the focused canvas draws.
 */
#include "graphics/paths/devicepath.h"

#include <algorithm>
#include <cstring>

#include "geometry/math/flatten.h"
#include "graphics/canvas/canvas.h"
#include "graphics/paths/scanconvert.h"
#include "graphics/paths/stroke.h"
#include "platform/drawing/tbxdraw.h"
#include "platform/base/tbxmemory.h"
#include "platform/drawing/tbxregion.h"
#include "postscript/device/graphicsstate.h"
#include "postscript/selectors.h"
#include "runtime/core/failure.h"
#include "runtime/core/object.h"

namespace {

// Whole pixels, halves away from zero, limited to the layer's 16 bits.
int16_t shortPixel(Fixed v) { return fixedRound(v); }

bool sameRect(const TbxRect16& a, const TbxRect16& b) {
    return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}

// Shared borders count as held: columns 8 to 13 lie within 0 to 13.
bool rectHolds(const TbxRect16& outer, const TbxRect16& inner) {
    return inner.top >= outer.top && inner.left >= outer.left && inner.bottom <= outer.bottom && inner.right <= outer.right;
}

// The limit of region building: the current port's rectangle; a port that has none (the
// program's own port before it is given pixels) limits to the layer's whole range.
TbxRect16 currentPortLimit() {
    const TbxPortRecord* port = TbxPortRecordOf(TbxPortGetCurrent());
    if (port == nullptr || TbxRectIsEmpty(port->portRect)) return TbxRect16{-32767, -32767, 32766, 32766};
    return port->portRect;
}

// How a path's cached region was built: its rule, and whether the entries went through a matrix.
// A region built through a matrix is never taken again (no matrix is kept to compare with).
uint8_t regionKey(int32_t rule, const TransformRecord* m) {
    // Bit 0 is the rule, with every nonzero rule taken as 1, and bit 1 marks a matrix: rule 1
    // through a matrix gives 3.
    return static_cast<uint8_t>((rule != 0 ? 1 : 0) | (m != nullptr ? 2 : 0));
}

// The path's cached region when it was built under rule without a matrix and its limit
// satisfies fits(limit); else 0.
template <typename Fits>
TbxRegion cachedRegion(ObjRef path, int32_t rule, const TransformRecord* m, Fits&& fits) {
    const TbxRegion cached = readField<TbxRegion>(path, kPathRegionOffset);
    if (cached == 0 || m != nullptr || readField<uint8_t>(path, kPathRuleOffset) != regionKey(rule, nullptr) ||
        !fits(readField<TbxRect16>(path, kPathLimitOffset)))
        return 0;
    return cached;
}

// The path's region under rule within limit: the cached one when it was built the same way, else
// a new one that replaces it.
TbxRegion pathRegionWithin(ObjRef path, int32_t rule, const TransformRecord* m, const TbxRect16& limit) {
    // The limit must match exactly here, because the whole region is handed out and one built for
    // a larger limit could cover more.
    const TbxRegion reused = cachedRegion(path, rule, m, [&limit](const TbxRect16& r) { return sameRect(r, limit); });
    if (reused != 0) return reused;
    const TbxRegion cached = readField<TbxRegion>(path, kPathRegionOffset);
    // The field is cleared before the old region goes, so a failure further down leaves the path
    // without a region rather than with a disposed one.
    writeField<TbxRegion>(path, kPathRegionOffset, 0);
    if (cached != 0) TbxRegionDispose(cached);
    const TbxRegion region = TbxRegionNew();
    if (region == 0) {
        raiseError(kErrOutOfMemory);
        return 0;
    }
    bool built = false;
    // On a failure the handler frees the half-built region and raises the same error again; built
    // stays false, so such a region is never stored.
    withFailureFrame([&] {
        if (m != nullptr) buildEntriesRegion(pathEntries(path, m), rule, scanLimitOf(limit), region);
        else buildPackedEntriesRegion(derefObject(path) + kPathEntriesOffset, pathUsedBytes(path), rule, scanLimitOf(limit), region);
        built = true;
    }, [region](const Failure& f) {
        TbxRegionDispose(region);
        raiseError(f.code, f.value);
    });
    if (!built) return 0;
    // Region, key and limit are written together only after a successful build, since cachedRegion
    // trusts the last two to describe the first.
    writeField<TbxRegion>(path, kPathRegionOffset, region);
    writeField<uint8_t>(path, kPathRuleOffset, regionKey(rule, m));
    writeField<TbxRect16>(path, kPathLimitOffset, limit);
    return region;
}

// ---- MPath ----

void pathFill(SelectorValue, ObjRef self, int32_t rule, const TransformRecord* m) {
    if (canvasRecordingOn()) {
        CanvasRecord r{CanvasOp::Fill, graphicsDeviceRecord().focusedCanvas};
        r.path = pathEntries(self, m);
        r.rule = rule;
        recordCanvasOp(std::move(r));
    }
    if (!focusedCanvasDraws()) return;
    const ScanLimit limit = scanLimitOf(currentPortLimit());
    if (m != nullptr) paintEntries(pathEntries(self, m), rule, limit);
    else paintPackedEntries(derefObject(self) + kPathEntriesOffset, pathUsedBytes(self), rule, limit);
}

// The path keeps ownership of the region returned, and the next build under another rule, limit or
// matrix disposes of it. Callers use it at once and do not free it.
int32_t pathGetRegion(SelectorValue, ObjRef self, int32_t rule, const TransformRecord* m) {
    return pathRegionWithin(self, rule, m, currentPortLimit());
}

bool pathContainsPoint(SelectorValue, ObjRef self, Fixed x, Fixed y, int32_t rule, const TransformRecord* m) {
    const int32_t px = shortPixel(x), py = shortPixel(y);
    // A window of five by five pixels around the point: px 10 gives columns 8 up to but not
    // including 13. The sums are made in 32 bits and clamped, so points at the ends of the 16-bit
    // range do not wrap.
    const TbxRect16 window{static_cast<int16_t>(std::max(py - 2, -32768)), static_cast<int16_t>(std::max(px - 2, -32768)),
                           static_cast<int16_t>(std::min(py + 3, 32767)), static_cast<int16_t>(std::min(px + 3, 32767))};
    // A region cached for a larger limit that holds the window answers as well; otherwise the
    // answer is the window's region's, found from the edges across the point's row without
    // building it (the cached region stays). The path keeps its edges for the next test.
    const TbxRegion cached = cachedRegion(self, rule, m, [&window](const TbxRect16& r) { return rectHolds(r, window); });
    if (cached != 0) return TbxPointInRegion(TbxPoint16{static_cast<int16_t>(py), static_cast<int16_t>(px)}, cached);
    if (m != nullptr) return entriesContainPixel(pathEntries(self, m), rule, scanLimitOf(window), px, py);
    // The edges keep their direction and know neither rule nor limit, so one table serves tests
    // under either rule and at any point until the path's caches are dropped.
    TbxHandle edges = readField<TbxHandle>(self, kPathEdgesOffset);
    if (edges == 0) {
        // This gives 0 when the path has too many edges or no block can be had; the packed entries
        // are then walked for this test, and building is tried again at the next.
        edges = buildHitEdges(derefObject(self) + kPathEntriesOffset, pathUsedBytes(self));
        if (edges != 0) writeField<TbxHandle>(self, kPathEdgesOffset, edges);
    }
    if (edges != 0) return hitEdgesContainPixel(edges, rule, scanLimitOf(window), px, py);
    return packedEntriesContainPixel(derefObject(self) + kPathEntriesOffset, pathUsedBytes(self), rule,
                                     scanLimitOf(window), px, py);
}

bool pathInvalidateArea(SelectorValue, ObjRef self, int32_t rule, const TransformRecord* m) {
    if (canvasRecordingOn()) {
        CanvasRecord r{CanvasOp::InvalidateArea, graphicsDeviceRecord().focusedCanvas};
        r.path = pathEntries(self, m);
        r.rule = rule;
        recordCanvasOp(std::move(r));
    }
    const TbxRegion region = pathRegionWithin(self, rule, m, currentPortLimit());
    // The region is only lent to the call and stays cached in the path.
    if (region != 0) invalidateWindowRegion(TbxPortGetCurrent(), region);
    return true;
}

void pathStroke(SelectorValue, ObjRef self, Fixed width, Fixed strokeValue, const TransformRecord* m) {
    std::vector<PathEntry> entries = pathEntries(self, m);
    if (canvasRecordingOn()) {
        CanvasRecord r{CanvasOp::Stroke, graphicsDeviceRecord().focusedCanvas};
        // Copied rather than moved, because the same entries are stroked below.
        r.path = entries;
        r.lineWidth = width;
        r.strokeValue = strokeValue;
        recordCanvasOp(std::move(r));
    }
    if (focusedCanvasDraws()) strokeEntries(entries, width, strokeValue);
}

bool pathStrokeContainsPoint(SelectorValue, ObjRef self, Fixed x, Fixed y, const TransformRecord* m) {
    return strokeContainsPoint(pathEntries(self, m), x, y);
}

// ---- MClip ----

ObjRef newClipWithRegion() {
    ObjRef clip = newObject(cls::MClip, 0);
    if (clip == kNullObject) return kNullObject;
    const TbxRegion region = TbxRegionNew();
    // A clip is never handed out without a region: if none can be made, the new object is disposed
    // of before the error is raised.
    if (region == 0) {
        dispose(clip);
        raiseError(kErrOutOfMemory);
        return kNullObject;
    }
    writeField<TbxRegion>(clip, kClipRegionOffset, region);
    return clip;
}

ObjRef clipNewWithRect(SelectorValue, ClassId, const FixedRect* rect) {
    ObjRef clip = newClipWithRegion();
    // A null rectangle, as New passes, leaves the region as it was created.
    if (clip == kNullObject || rect == nullptr) return clip;
    TbxRect16 r;
    fixedToShortRect(*rect, r);
    TbxRegionSetToRect(clipRegionOf(clip), r);
    return clip;
}

ObjRef clipNew(SelectorValue sel, ClassId classId) { return clipNewWithRect(sel, classId, nullptr); }

void clipFree(SelectorValue sel, ObjRef self) {
    const TbxRegion region = clipRegionOf(self);
    // The region is detached and freed first, while the object still exists; objectFree comes
    // last.
    writeField<TbxRegion>(self, kClipRegionOffset, 0);
    if (region != 0) TbxRegionDispose(region);
    objectFree(sel, self);
}

void clipInstall(SelectorValue, ObjRef self) { TbxSetClipRegion(clipRegionOf(self)); }

// A new clip of this region and other intersected.
ObjRef intersected(ObjRef self, TbxRegion other) {
    // Room is checked before the result clip is made, so a refusal at this point has nothing to
    // clean up.
    ensureRegionRoom(clipRegionOf(self), other);
    ObjRef clip = newClipWithRegion();
    if (clip == kNullObject) return kNullObject;
    TbxRegionIntersect(clipRegionOf(self), other, clipRegionOf(clip));
    // The memory result is read straight after the intersection, before another toolbox call can
    // replace it.
    if (TbxMemoryResult() != 0) {
        dispose(clip);
        raiseError(kErrOutOfMemory);
        return kNullObject;
    }
    return clip;
}

ObjRef clipIntersectWithPath(SelectorValue, ObjRef self, ObjRef path, int32_t rule, const TransformRecord* m) {
    // This region belongs to the path, so it is not freed here; the new clip gets its own.
    const TbxRegion region = send(sel::MPath::GetRegion, path, rule, m);
    if (region == 0) {
        raiseError(kErrOutOfMemory);
        return kNullObject;
    }
    return intersected(self, region);
}

ObjRef clipIntersectWithRect(SelectorValue, ObjRef self, const FixedRect* rect) {
    struct Temporary {
        TbxRegion region = TbxRegionNew();
        // The rectangle's region is needed only for the intersection and is given back on every
        // way out.
        ~Temporary() { TbxRegionDispose(region); }
    } temporary;
    if (temporary.region == 0) {
        raiseError(kErrOutOfMemory);
        return kNullObject;
    }
    TbxRect16 r;
    fixedToShortRect(*rect, r);
    TbxRegionSetToRect(temporary.region, r);
    return intersected(self, temporary.region);
}

}  // namespace

// ---- Shared ----

void ensureRegionRoom(TbxRegion a, TbxRegion b) {
    // The sizes are added in 64 bits. With the limit of 32766 bytes, 20000 and 12766 just pass and
    // one byte more is refused.
    if (a == 0 || b == 0 || int64_t{TbxBlockGetSize(a)} + TbxBlockGetSize(b) > kTbxRegionMaxSize) {
        raiseError(kErrOutOfMemory);
        return;
    }
    const TbxHandle probe = TbxBlockNew(32767);
    if (probe == 0) {
        raiseError(kErrOutOfMemory);
        return;
    }
    TbxBlockDispose(probe);
}

void transformPathPoints(ObjRef path, const TransformRecord& m) {
    // The cached region and hit edges describe the old points, so they go before any point
    // changes.
    pathDropCaches(path);
    const int32_t used = pathUsedBytes(path);
    uint8_t* base = derefObject(path) + kPathEntriesOffset;
    for (int32_t at = 0; at + 2 <= used;) {
        // An entry is a two-byte op and eight bytes a point, at most 26 for three points. The
        // slice may hold more than one short entry, but only the first is used and stepped over.
        const std::vector<PathEntry> one = decodePathEntries(base + at, std::min(used - at, 26));
        // An entry cut short at the end decodes to nothing; it is left as it is and the walk ends.
        if (one.empty()) break;
        const int32_t size = pathEntrySize(one[0].op);
        // The entry's size gives its number of points: 2 bytes none, 10 one, 26 three.
        for (int i = 0; i < (size - 2) / 8; ++i) {
            FixedPoint q;
            transformPoint(m, one[0].p[i].x, one[0].p[i].y, q);
            uint8_t* p = base + at + 2 + 8 * i;
            // Coordinates are stored low byte first, x in the first four bytes and y in the next
            // four, as the packed reader in the scan converter expects. Writing bytes needs no
            // alignment.
            for (int b = 0; b < 4; ++b) {
                p[b] = static_cast<uint8_t>(static_cast<uint32_t>(fixedRaw(q.x)) >> (8 * b));
                p[4 + b] = static_cast<uint8_t>(static_cast<uint32_t>(fixedRaw(q.y)) >> (8 * b));
            }
        }
        at += size;
    }
}

TbxRegion buildPathRegion(ObjRef path, int32_t rule, const TransformRecord* m) {
    return pathRegionWithin(path, rule, m, currentPortLimit());
}

namespace {
TbxHandle gStrokePolygon = 0;  // process-wide scratch: the shared polygon thin strokes are framed through
}

// Gives 0 until initMPathClass has run.
TbxHandle sharedStrokePolygon() { return gStrokePolygon; }

void installPathMethods() {
    ClassBuilder(cls::MPath)
        .method(sel::MPath::Fill, &pathFill)
        .method(sel::MPath::ContainsPoint, &pathContainsPoint)
        .method(sel::MPath::StrokeContainsPoint, &pathStrokeContainsPoint)
        .method(sel::MPath::InvalidateArea, &pathInvalidateArea)
        .method(sel::MPath::Stroke, &pathStroke)
        .method(sel::MPath::GetRegion, &pathGetRegion);
    // New and Free are replaced as well, so that a clip's region is made and disposed of with the
    // object.
    ClassBuilder(cls::MClip)
        .method(sel::Object::New, &clipNew)
        .method(sel::Object::Free, &clipFree)
        .method(sel::MClip::Install, &clipInstall)
        .method(sel::MClip::IntersectWithPath, &clipIntersectWithPath)
        .method(sel::MClip::IntersectWithRect, &clipIntersectWithRect)
        .method(sel::MClip::NewWithRect, &clipNewWithRect);
}

// The shared polygons: one the thin strokes collect their points in, and the four-point one wide
// strokes overwrite to paint any quadrilateral.
void initMPathClass(SelectorValue, ClassId) {
    // The polygon is made once and kept, so running this again does not leak another.
    if (gStrokePolygon == 0) {
        const TbxPort saved = TbxPortGetCurrent();
        // Recording is opened and closed with nothing drawn between, which is enough to get a
        // polygon handle; the port current before is then set again.
        gStrokePolygon = TbxPolygonBeginRecording();
        TbxPolygonEndRecording();
        TbxPortSetCurrent(saved);
        if (gStrokePolygon == 0) raiseError(kErrOutOfMemory);
    }
    initQuadPolygon();
}
