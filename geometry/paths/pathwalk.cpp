/*
 * Connects outline walks to what receives them: callbacks that break curves down, callbacks that
 * append to a contour, and callbacks that record the device's path as a block of points.
 * initPathWalker must run before a walker is used; its defaults turn a quadratic into a cubic and
 * a cubic into lines, and initPathAppendWalker swaps in callbacks that send to the target. In
 * recordPathPolyline the device drives the callbacks, which share one block and hand the pen
 * position on through its last-point field. The remaining code keeps an array of insertions, whose
 * compare and key functions share the current sort key.
 */
#include "geometry/paths/pathwalk.h"

#include <algorithm>
#include <cstring>

#include "geometry/paths/device.h"
#include "geometry/math/flatten.h"
#include "geometry/paths/shapes.h"
#include "geometry/math/wrapping.h"
#include "runtime/containers/array.h"
#include "geometry/selectors.h"

// ---- Set-up ----

void initPathWalker(ObjRef path, PathWalker& walker, const TransformRecord* matrix) {
    // These three have no default and stay null until the caller sets them. The default curve
    // callback delivers its points through walkerLine, so a line callback belongs with it.
    walker.move = nullptr;
    walker.line = nullptr;
    walker.close = nullptr;
    walker.curve = &defaultCurveCallback;
    walker.quadratic = &defaultQuadraticCallback;
    walker.rectangle = &walkRect;
    walker.roundRect = &walkRoundRect;
    walker.oval = &walkOval;
    walker.transform = identityMatrix;
    walker.inverse = identityMatrix;
    if (matrix) {
        copyTransformRecord(*matrix, walker.transform);
        if (!invertMatrix(*matrix, walker.inverse)) walker.inverse = identityMatrix;
    }
    bool isPath = path != kNullObject && isKindOf(path, cls::GenericPath);
    walker.pathFlags = isPath ? send(sel::GenericPath::PathFlags, path) : 0;
    walker.pathSelection = isPath ? send(sel::GenericPath::PathSelection, path) : 0;
    walker.current = walker.start = FixedPoint{0, 0};
    walker.target = path;
}

void initPathAppendWalker(ObjRef path, PathWalker& walker) {
    // The quadratic callback stays the default, so a quadratic is raised to a cubic on its way to
    // the target; appendQuadraticCallback is for a caller that installs it.
    initPathWalker(path, walker, nullptr);
    walker.move = &appendMoveCallback;
    walker.line = &appendLineCallback;
    walker.curve = &appendCurveCallback;
    walker.close = &appendCloseCallback;
}

// ---- Default callbacks ----

void defaultCurveCallback(Fixed c1x, Fixed c1y, Fixed c2x, Fixed c2y, Fixed x, Fixed y, PathWalker* walker) {
    FixedPoint points[kFlattenMaxPoints];
    int32_t n = flattenCubic(points, walker->current.x, walker->current.y, c1x, c1y, c2x, c2y, x, y);
    for (int32_t i = 0; i < n; ++i) {
        walkerLine(*walker, points[i].x, points[i].y);
        // Set after the line is sent, so that the next line starts from this point and the next
        // curve starts where this one ended.
        walker->current = points[i];
    }
}

// The cubic's controls are c1 = p0 + 2/3 (c - p0) and c2 = c1 + (p - p0) / 3, which give the same
// curve up to rounding. Raw values 0, 30 and 90 for start, control and end give c1 = 20 and c2 =
// 50.
void raiseQuadratic(Fixed x0, Fixed y0, Fixed cx, Fixed cy, Fixed x, Fixed y, FixedPoint& c1, FixedPoint& c2) {
    // Integer division truncates toward zero, as the stored outlines expect.
    const auto r = [](Fixed v) { return int64_t{fixedRaw(v)}; };
    c1.x = fixedFromRaw(saturate32(r(x0) + (2 * (r(cx) - r(x0))) / 3));
    c1.y = fixedFromRaw(saturate32(r(y0) + (2 * (r(cy) - r(y0))) / 3));
    c2.x = fixedFromRaw(saturate32(r(c1.x) + (r(x) - r(x0)) / 3));
    c2.y = fixedFromRaw(saturate32(r(c1.y) + (r(y) - r(y0)) / 3));
}

void defaultQuadraticCallback(Fixed cx, Fixed cy, Fixed x, Fixed y, PathWalker* walker) {
    FixedPoint c1, c2;
    raiseQuadratic(walker->current.x, walker->current.y, cx, cy, x, y, c1, c2);
    walkerCurve(*walker, c1.x, c1.y, c2.x, c2.y, x, y);
}

// ---- Append callbacks ----

void appendMoveCallback(Fixed x, Fixed y, PathWalker* walker) {
    send(sel::PointArray::AddCornerPoint, walker->target, x, y);
    walker->current = FixedPoint{x, y};
}

void appendLineCallback(Fixed x, Fixed y, PathWalker* walker) { send(sel::PointArray::AddLineTo, walker->target, x, y); }

void appendCurveCallback(Fixed c1x, Fixed c1y, Fixed c2x, Fixed c2y, Fixed x, Fixed y, PathWalker* walker) {
    if (!isKindOf(walker->target, cls::CubicPath)) {
        raiseError(kErrAbstract, 0);  // only a cubic contour holds cubic segments
        return;
    }
    send(sel::CubicPath::AddCurveTo, walker->target, c1x, c1y, c2x, c2y, x, y);
}

void appendCloseCallback(PathWalker* walker) {
    // A contour that already ends at its start gets no extra zero-length line.
    if (walker->current.x != walker->start.x || walker->current.y != walker->start.y)
        send(sel::PointArray::AddLineTo, walker->target, walker->start.x, walker->start.y);
    send(sel::GenericPath::SetClosed, walker->target, true);
}

void appendQuadraticCallback(Fixed cx, Fixed cy, Fixed x, Fixed y, PathWalker* walker) {
    send(sel::PointArray::AddQuadraticTo, walker->target, cx, cy, x, y);
    walker->current = FixedPoint{x, y};
}

// ---- Polyline recorder ----

namespace {

// The running length stops here.
constexpr Fixed kMaxPolylineLength = fixedFromInt(32767);

// The device catches what its walk's callbacks raise: the recorder keeps the first failure and

// raises it again once the walk is over.
struct PolylineRecorder {
    ObjRef block = kNullObject;
    bool failed = false;
    Failure failure{};
};

template <typename Body>
void recordGuarded(void* data, Body&& body) {
    auto* r = static_cast<PolylineRecorder*>(data);
    // The callbacks return nothing and so cannot stop the walk; after a failure the later ones
    // leave the block alone, and the first failure is the one kept.
    if (r->failed) return;
    withFailureFrame([&] { body(r->block); }, [r](const Failure& f) {
        r->failed = true;
        r->failure = f;
    });
}

template <typename T>
T polylineField(ObjRef block, uint32_t offset) {
    return readField<T>(block, offset);
}
template <typename T>
void setPolylineField(ObjRef block, uint32_t offset, T value) {
    writeField<T>(block, offset, value);
}

FixedPoint readPolylinePoint(ObjRef block, uint32_t offset) {
    return FixedPoint{readField<Fixed>(block, offset), readField<Fixed>(block, offset + 4)};
}
void writePolylinePoint(ObjRef block, uint32_t offset, FixedPoint p) {
    writeField<Fixed>(block, offset, p.x);
    writeField<Fixed>(block, offset + 4, p.y);
}

// Also gives the block size for index points: each takes 8 bytes, so room for 100 points ends at
// kPolylinePoints + 800.
uint32_t pointOffset(int32_t index) { return kPolylinePoints + static_cast<uint32_t>(index) * 8; }

bool isSeparator(FixedPoint p) { return p.x == kPolylineSeparator && p.y == kPolylineSeparator; }

// Appends a point, growing the block by 100 points when full, and adds the step from the previous
// point to the length (not across a separator), saturating at 32767.0.
void recordPolylinePoint(ObjRef block, FixedPoint p) {
    int32_t count = polylineField<int16_t>(block, kPolylineCount);
    int32_t capacity = polylineField<int16_t>(block, kPolylineCapacity);
    if (count == capacity) {
        if (capacity >= kPolylineMaxPoints) {
            raiseError(kErrOutOfMemory, 0);
            return;
        }
        int32_t grown = std::min(capacity + kPolylineGrowth, kPolylineMaxPoints);
        resizeBlock(block, static_cast<int32_t>(pointOffset(grown)));
        if (blockSize(block) < static_cast<int32_t>(pointOffset(grown))) return;
        setPolylineField<int16_t>(block, kPolylineCapacity, static_cast<int16_t>(grown));
    }
    writePolylinePoint(block, pointOffset(count), p);
    if (count > 0) {
        FixedPoint previous = readPolylinePoint(block, pointOffset(count - 1));
        if (!isSeparator(p) && !isSeparator(previous)) {
            const auto difference = [](Fixed a, Fixed b) {
                return fixedFromRaw(saturate32(int64_t{fixedRaw(a)} - fixedRaw(b)));
            };
            Fixed step = fixedHypot(difference(p.x, previous.x), difference(p.y, previous.y));
            // Summed in 64 bits before the cap: 32760.0 plus a step of 10.0 is stored as 32767.0.
            int64_t length = int64_t{fixedRaw(polylineField<Fixed>(block, kPolylineLength))} + fixedRaw(step);
            setPolylineField<Fixed>(block, kPolylineLength,
                                    fixedFromRaw(static_cast<int32_t>(std::min<int64_t>(length, fixedRaw(kMaxPolylineLength)))));
        }
    }
    // Separators are stored here too; polylineMove records its point right after one, which puts
    // the real position back.
    writePolylinePoint(block, kPolylineLastPoint, p);
    setPolylineField<int16_t>(block, kPolylineCount, static_cast<int16_t>(count + 1));
}

void polylineMove(Fixed x, Fixed y, void* data) {
    recordGuarded(data, [=](ObjRef block) {
        FixedPoint p{x, y};
        writePolylinePoint(block, kPolylineSubpathStart, p);
        writePolylinePoint(block, kPolylineLastPoint, p);
        // A separator goes only between subpaths: move A, line B, move C is stored as A, B,
        // separator, C. The first move sets the first-point field instead.
        if (polylineField<int16_t>(block, kPolylineCount) > 0)
            recordPolylinePoint(block, FixedPoint{kPolylineSeparator, kPolylineSeparator});
        else
            writePolylinePoint(block, kPolylineFirstPoint, p);
        recordPolylinePoint(block, p);
    });
}

void polylineLine(Fixed x, Fixed y, void* data) {
    recordGuarded(data, [=](ObjRef block) { recordPolylinePoint(block, FixedPoint{x, y}); });
}

// Doubling a raw value in this range stays within 2^30 in size, so it cannot overflow 32 bits.
bool fitsScaling(Fixed v) { return fixedRaw(v) >= -(1 << 29) && fixedRaw(v) < (1 << 29); }

// The curve is scaled up by doubling until a coordinate would leave 2^29 (at most 30 times, so
// a curve of zeros ends too), flattened, and its points scaled back: small curves flatten as
// finely as large ones.
void polylineCurve(Fixed c1x, Fixed c1y, Fixed c2x, Fixed c2y, Fixed x, Fixed y, void* data) {
    recordGuarded(data, [=](ObjRef block) {
        // The callback is given no start point, so the curve starts at the last recorded one. It
        // must be read before the loop below records others over it.
        FixedPoint from = readPolylinePoint(block, kPolylineLastPoint);
        Fixed v[8] = {from.x, from.y, c1x, c1y, c2x, c2y, x, y};
        int32_t doublings = 0;
        // The eight coordinates share one factor, which keeps the curve's shape. When the largest
        // raw value is 65536, or 2^16, 13 doublings bring it to 2^29 and the loop stops; a value
        // already outside the range gives none.
        while (doublings < 30 && std::all_of(v, v + 8, fitsScaling)) {
            for (Fixed& c : v) c *= 2;
            ++doublings;
        }
        FixedPoint points[kFlattenMaxPoints];
        int32_t n = flattenCubic(points, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
        for (int32_t i = 0; i < n; ++i)
            recordPolylinePoint(block, FixedPoint{fixedShiftRight(points[i].x, doublings),
                                                  fixedShiftRight(points[i].y, doublings)});
    });
}

void polylineClose(void* data) {
    recordGuarded(data, [](ObjRef block) {
        // One flag serves the whole block, so a single closed subpath sets it.
        setPolylineField<uint8_t>(block, kPolylineClosed, 1);
        FixedPoint start = readPolylinePoint(block, kPolylineSubpathStart);
        FixedPoint last = readPolylinePoint(block, kPolylineLastPoint);
        if (start.x != last.x || start.y != last.y) recordPolylinePoint(block, start);
    });
}

// Frees the block unless it was handed out.
class PendingBlock {
public:
    explicit PendingBlock(ObjRef block) : fBlock(block) {}
    ~PendingBlock() {
        if (fBlock != kNullObject) freeBlock(fBlock);
    }
    PendingBlock(const PendingBlock&) = delete;
    PendingBlock& operator=(const PendingBlock&) = delete;
    // Clearing the field hands ownership to the caller, and the destructor then does nothing.
    ObjRef take() {
        ObjRef b = fBlock;
        fBlock = kNullObject;
        return b;
    }

private:
    ObjRef fBlock;
};

}  // namespace

ObjRef recordPathPolyline() {
    PolylineRecorder recorder;
    // Cleared memory gives the count, length, closed flag and first point their zero start, so
    // only the capacity needs setting.
    recorder.block = newClearedBlock(static_cast<int32_t>(pointOffset(kPolylineGrowth)));
    if (recorder.block == kNullObject) return kNullObject;
    PendingBlock pending(recorder.block);
    setPolylineField<int16_t>(recorder.block, kPolylineCapacity, static_cast<int16_t>(kPolylineGrowth));
    {
        // The walk wants device coordinates: an identity matrix in a saved state, or, with the
        // stack full, in the caller's state with its matrix put back afterwards.
        GraphicsDeviceSeam& device = graphicsDevice();
        SavedDeviceState saved;
        TransformRecord callerMatrix;
        if (!saved.saved()) device.gsCurrentMatrix(callerMatrix);
        device.gsSetMatrix(identityMatrix);
        DevicePathCallbacks callbacks{&polylineMove, &polylineLine, &polylineCurve, &polylineClose};
        device.gsPathForAll(callbacks, &recorder);
        if (!saved.saved()) device.gsSetMatrix(callerMatrix);
    }
    if (recorder.failed) {
        raiseError(recorder.failure.code, recorder.failure.value);
        return kNullObject;
    }
    // While recording, this field was the pen position; it now goes back to the first point, as
    // the two reader fields go to 0. An empty path leaves it zero.
    writePolylinePoint(recorder.block, kPolylineLastPoint, readPolylinePoint(recorder.block, kPolylineFirstPoint));
    setPolylineField<int32_t>(recorder.block, kPolylineReaderPosition, 0);
    setPolylineField<int16_t>(recorder.block, kPolylineReaderIndex, 0);
    return pending.take();
}

// The index is not checked, and a separator comes back like any other point, so readers must test
// for kPolylineSeparator.
FixedPoint polylinePoint(ObjRef block, int32_t index) { return readPolylinePoint(block, pointOffset(index)); }

// ---- PointInsertArray ----

namespace {

constexpr int32_t kInsertionGrowth = 8;

// Entries begin after the base size of the object's own class, which is looked up, so a subclass
// with a larger base still addresses its entries correctly.
uint8_t* insertionAddress(uint8_t* body, int32_t i) {
    return body + baseSizeOf(classOfData(body)) + static_cast<size_t>(i) * sizeof(PointInsertion);
}

PointInsertion insertionAt(uint8_t* body, int32_t i) {
    PointInsertion e;
    std::memcpy(&e, insertionAddress(body, i), sizeof e);
    return e;
}

// By segment, then by parameter, ascending.
int32_t insertionCompare(uint8_t* body, int32_t i) {
    // The result places the key relative to entry i: -1 before, 1 after, 0 equal. A key of segment
    // 2, raw parameter 100 gives -1 against segment 2, parameter 300, and 1 against segment 1,
    // whatever its parameter.
    const SortKey& key = currentSortKey();
    PointInsertion e = insertionAt(body, i);
    if (key.primary != e.segment) return key.primary < e.segment ? -1 : 1;
    const int32_t parameter = fixedRaw(e.parameter);
    return key.secondary < parameter ? -1 : (key.secondary > parameter ? 1 : 0);
}

void insertionTakeKey(uint8_t* body, int32_t k) {
    PointInsertion e = insertionAt(body, k);
    currentSortKey().primary = e.segment;
    currentSortKey().secondary = fixedRaw(e.parameter);

}

void insertionSwap(uint8_t* body, int32_t i, int32_t j) {
    PointInsertion a = insertionAt(body, i);
    PointInsertion b = insertionAt(body, j);
    std::memcpy(insertionAddress(body, i), &b, sizeof b);
    std::memcpy(insertionAddress(body, j), &a, sizeof a);
}

void insertSelectComparator(SelectorValue, ClassId, int32_t) {
    // The three work as a set: insertionTakeKey, like insertSetSearchKey, fills the shared key
    // that insertionCompare reads.
    setSortCallbacks(&insertionCompare, &insertionTakeKey, &insertionSwap);
}

void insertSetSearchKey(SelectorValue, ObjRef, const void* key) {
    // A search key is passed as a whole PointInsertion, but only its segment and parameter count;
    // the point is ignored.
    PointInsertion e;
    std::memcpy(&e, key, sizeof e);
    currentSortKey().primary = e.segment;
    currentSortKey().secondary = fixedRaw(e.parameter);

}

// The storage grows in steps of 8 entries; the used count is the array's count.
void insertAddInsertion(SelectorValue, ObjRef self, int32_t segment, Fixed parameter, FixedPoint point) {
    int32_t used = arrayCount(self);
    // Rounds up to the next multiple of 8 above used: 0 to 7 give 8, and 8 gives 16, so there is
    // room for one more entry.
    int32_t wanted = (used + kInsertionGrowth) / kInsertionGrowth * kInsertionGrowth;
    if (wanted != arrayCapacity(self)) {
        setArrayStorage(self, wanted);
        if (arrayCapacity(self) != wanted) return;
    }
    PointInsertion entry{0, segment, parameter, point.x, point.y};
    // The entry goes to the end, unsorted. Its address is taken after the storage change, and the
    // count rises last.
    std::memcpy(insertionAddress(derefObject(self), used), &entry, sizeof entry);
    setArrayCount(self, used + 1);
}

}  // namespace

int32_t pointInsertionCount(ObjRef insertions) { return arrayCount(insertions); }

PointInsertion pointInsertionAt(ObjRef insertions, int32_t index) {
    // The check looks only at the index and count, so it also serves this array, which is no path.
    // A bad index raises the error and yields a default entry.
    if (!checkPointIndex(insertions, index, arrayCount(insertions))) return PointInsertion{};
    return insertionAt(derefObject(insertions), index);
}

void registerClass_PointInsertArray(ClassBuilder& b) {
    b.method(sel::Array::SelectComparator, &insertSelectComparator)
        .method(sel::Array::SetSearchKey, &insertSetSearchKey)
        .method(sel::PointInsertArray::AddInsertion, &insertAddInsertion);
}
