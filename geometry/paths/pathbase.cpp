// PointArray: point-record storage and the contour slots over it.
#include "geometry/paths/pathbase.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "geometry/math/transform.h"
#include "runtime/core/invariants.h"
#include "geometry/selectors.h"

// ---- Record access ----

namespace {

// Record index starts 16 + 12 * index bytes into the object's data, so record 3 lies at byte 52.
// The index is not checked here.
uint8_t* recordAddress(uint8_t* data, int32_t index) {
    return data + kPointArrayBaseSize + static_cast<size_t>(index) * sizeof(PointRecord);
}

void setStoredCount(ObjRef path, int32_t count) { writeField<int32_t>(path, kPointCountOffset, count); }

}  // namespace

PointRecord readPointRecord(ObjRef path, int32_t index) {
    PointRecord r;
    std::memcpy(&r, recordAddress(derefObject(path), index), sizeof r);
    return r;
}

void writePointRecord(ObjRef path, int32_t index, const PointRecord& record) {
    std::memcpy(recordAddress(derefObject(path), index), &record, sizeof record);
}

bool checkPointIndex(ObjRef, int32_t index, int32_t count) {
    if (index >= 0 && index < count) return true;
    raiseError(kErrRange, index);
    return false;
}

void pointArrayReverseRecords(ObjRef path, int32_t first, int32_t last) {
    // Both ends are inclusive, so an empty path arrives as 0 and -1 and stops here. For records 0
    // to 4, 0 swaps with 4 and 1 with 3, and record 2 stays.
    if (first >= last) return;
    uint8_t* data = derefObject(path);
    for (; first < last; ++first, --last) {
        PointRecord a, b;
        std::memcpy(&a, recordAddress(data, first), sizeof a);
        std::memcpy(&b, recordAddress(data, last), sizeof b);
        std::memcpy(recordAddress(data, first), &b, sizeof b);
        std::memcpy(recordAddress(data, last), &a, sizeof a);
    }
}

bool growPointRecords(ObjRef path, int32_t count) {
    int32_t n = storedPointCount(path);
    setElementCount(path, n + count);
    // The stored count and the cached direction change only once the element count shows that the
    // growth took place, so a refusal leaves both as they were.
    if (elementCount(path) != n + count) return false;
    writeField<int32_t>(path, kPointCountOffset, n + count);
    clearCachedDirection(path);
    return true;
}

bool appendPointRecords(ObjRef path, const PointRecord* records, int32_t count) {
    if (count <= 0) return true;
    // Read before the growth, because the old count is the index of the first new record. The
    // destination address is taken afterwards, from the resized object.
    const int32_t n = storedPointCount(path);
    if (!growPointRecords(path, count)) return false;
    std::memcpy(recordAddress(derefObject(path), n), records, static_cast<size_t>(count) * sizeof(PointRecord));
    return true;
}

// The bit is flipped whether or not kPathDirectionKnown is set; without that bit its value carries
// no meaning. A cached 0 has both bits set and becomes a cached 1, with only the known bit left.
void toggleDirectionBit(ObjRef path) { setPathFlags(path, pathFlags(path) ^ kPathDirectionZero); }

namespace {

// ---- PointArray ----

int32_t pointArrayPointCount(SelectorValue, ObjRef self) { return storedPointCount(self); }
int32_t pointArrayStoredPointCount(SelectorValue, ObjRef self) { return storedPointCount(self); }

// Every point mapped; flags, kind and spare stay. The cached direction goes, since a mirror
// reverses it.
void pointArrayTransform(SelectorValue, ObjRef self, const TransformRecord* matrix) {
    clearCachedDirection(self);
    int32_t n = storedPointCount(self);
    ObjectLock lock(self);
    uint8_t* data = lock.data();
    for (int32_t i = 0; i < n; ++i) {
        PointRecord r;
        std::memcpy(&r, recordAddress(data, i), sizeof r);
        FixedPoint q;
        transformPoint(*matrix, r.x, r.y, q);
        r.x = q.x;
        r.y = q.y;
        std::memcpy(recordAddress(data, i), &r, sizeof r);
    }
}

void pointArrayReverseDirection(SelectorValue, ObjRef self) {
    // A reversal turns the direction round, so the cached value is flipped and need not be
    // computed again.
    pointArrayReverseRecords(self, 0, storedPointCount(self) - 1);
    toggleDirectionBit(self);
}

void pointArrayGetPoint(SelectorValue, ObjRef self, int32_t index, PointRecord* out) {
    if (!checkPointIndex(self, index, storedPointCount(self))) return;
    *out = readPointRecord(self, index);
}

void pointArrayGetPoints(SelectorValue, ObjRef self, int32_t index, int32_t count, PointRecord* out) {
    if (count <= 0) return;
    int32_t n = storedPointCount(self);
    if (!checkPointIndex(self, index, n) || !checkPointIndex(self, index + count - 1, n)) return;
    // Nothing is copied unless the first and last index both passed: with 5 records, index 3 and
    // count 3 raise the error for index 5 and leave out untouched.
    std::memcpy(out, recordAddress(derefObject(self), index), static_cast<size_t>(count) * sizeof(PointRecord));
}

void pointArraySetPoint(SelectorValue, ObjRef self, int32_t index, const PointRecord* record) {
    if (!checkPointIndex(self, index, storedPointCount(self))) return;
    const PointRecord& r = *record;
    // The comparison needs the old record, so it comes before the write. A change of flags or kind
    // alone keeps the cached direction.
    if (!samePosition(readPointRecord(self, index), r)) clearCachedDirection(self);
    writePointRecord(self, index, r);
}

bool pointArrayIsNodePoint(SelectorValue, ObjRef self, int32_t index) {
    if (!checkPointIndex(self, index, storedPointCount(self))) return false;
    return readPointRecord(self, index).kind == kPointNode;
}

// Rotates a closed path's records so that record index comes first.
void pointArraySetFirstNode(SelectorValue, ObjRef self, int32_t index) {
    int32_t n = storedPointCount(self);
    if (!isClosedPath(self) || index <= 0 || index >= n || n == 1) return;
    ObjectLock lock(self);
    uint8_t* first = recordAddress(lock.data(), 0);
    // The steps are whole records, so with 5 records and index 2 the order becomes 2, 3, 4, 0, 1.
    // The cached direction stays, as a closed loop keeps its sense wherever it starts.
    std::rotate(first, first + static_cast<size_t>(index) * sizeof(PointRecord),
                first + static_cast<size_t>(n) * sizeof(PointRecord));
}

// Opens a gap of count records before index (0 .. count); the gap keeps what the records there
// held before.
void pointArrayInsertPoints(SelectorValue, ObjRef self, int32_t count, int32_t index) {
    int32_t n = storedPointCount(self);
    if (count < 0 || index < 0 || index > n) {
        raiseError(kErrRange, index);
        return;
    }
    if (count == 0) return;
    // Compared by subtraction, since n + count could itself overflow.
    if (count > INT32_MAX - n) {
        raiseError(kErrOutOfMemory, 0);
        return;
    }
    setElementCount(self, n + count);
    if (elementCount(self) != n + count) return;
    clearCachedDirection(self);
    uint8_t* data = derefObject(self);
    // The tail moves up once the growth has made room, and memmove allows for the overlap: with 5
    // records, index 2 and count 1, records 2 to 4 go to 3 to 5. Inserting at the end has no tail
    // to move.
    if (index < n)
        std::memmove(recordAddress(data, index + count), recordAddress(data, index),
                     static_cast<size_t>(n - index) * sizeof(PointRecord));
    setStoredCount(self, n + count);
}

// Deletes count records from index; a run reaching the end truncates the path to index records.
void pointArrayRemovePoints(SelectorValue, ObjRef self, int32_t count, int32_t index) {
    int32_t n = storedPointCount(self);
    if (count < 0 || index < 0 || index > n) {
        raiseError(kErrRange, index);
        return;
    }
    if (count == 0) return;
    int32_t remaining = index;
    // The sum is taken in 64 bits so that a huge count cannot wrap; it reaches the end and
    // truncates. With 10 records, index 4 and count 3, records 7 to 9 move to 4 to 6 and 7 remain;
    // count 6 leaves 4.
    if (int64_t{index} + count < n) {
        uint8_t* data = derefObject(self);
        std::memmove(recordAddress(data, index), recordAddress(data, index + count),
                     static_cast<size_t>(n - index - count) * sizeof(PointRecord));
        remaining = n - count;
    }
    clearCachedDirection(self);
    setStoredCount(self, remaining);
    // The storage shrinks last, after the tail records have been moved out of the part that is cut
    // off.
    setElementCount(self, remaining);
}

void pointArraySetPointCount(SelectorValue, ObjRef self, int32_t count) {
    if (count < 0) {
        raiseError(kErrRange, count);
        return;
    }
    setElementCount(self, count);
    // The count is absolute, so the path may grow or shrink; the stored count follows only when
    // the storage took the new size.
    if (elementCount(self) != count) return;
    clearCachedDirection(self);
    setStoredCount(self, count);
}

int32_t pointArrayInsertPoint(SelectorValue, ObjRef self, int32_t index, const PointRecord* record) {
    // InsertPoints takes the count first, then the index. It must run before SetPointAt, for which
    // an index equal to the old count would be out of range. Both go through send, so a subclass's
    // own slots take part.
    send(sel::PointArray::InsertPoints, self, 1, index);
    send(sel::PointArray::SetPointAt, self, index, record);
    return 0;
}

void appendRecord(ObjRef self, const PointRecord& record) {
    int32_t n = storedPointCount(self);
    if (growPointRecords(self, 1)) writePointRecord(self, n, record);
}

void pointArrayAddLineTo(SelectorValue, ObjRef self, Fixed x, Fixed y) {
    appendRecord(self, makePoint(x, y, kPointStraight));
}

void pointArrayAddCornerPoint(SelectorValue, ObjRef self, Fixed x, Fixed y) {
    appendRecord(self, makePoint(x, y, kPointJump));
}

void pointArrayCloseContour(SelectorValue, ObjRef self) {
    send(sel::GenericPath::SetClosed, self, true);
    int32_t n = storedPointCount(self);
    if (n < 2) return;
    PointRecord first = readPointRecord(self, 0);
    // Positions are compared exactly. Points (0,0), (10,0), (10,10) gain a line to (0,0); a path
    // already ending on its first point gains nothing.
    if (!samePosition(first, readPointRecord(self, n - 1))) send(sel::PointArray::AddLineTo, self, first.x, first.y);
}

}  // namespace

// Records are addressed by the stored count: a path read from a file must hold exactly that many.
bool pointArrayCountsAgree(ObjRef path) {
    int32_t n = storedPointCount(path);
    return n >= 0 && n == elementCount(path);
}

void registerClass_PointArray(ClassBuilder& b) {
    registerInvariantCheck(cls::PointArray, &pointArrayCountsAgree);
    // GetPoint and GetPointAt share one function, as do SetPoint and SetPointAt, so both names
    // obey the same checks. pointArrayInsertPoint and pointArrayCloseContour reach their helpers
    // through these slots.
    b.method(sel::Atom::Transform, &pointArrayTransform)
        .method(sel::GenericPath::PointCount, &pointArrayPointCount)
        .method(sel::GenericPath::ReverseDirection, &pointArrayReverseDirection)
        .method(sel::PointList::GetPoint, &pointArrayGetPoint)
        .method(sel::PointList::GetPoints, &pointArrayGetPoints)
        .method(sel::PointList::InsertPoint, &pointArrayInsertPoint)
        .method(sel::PointList::IsNodePoint, &pointArrayIsNodePoint)
        .method(sel::PointList::SetFirstNode, &pointArraySetFirstNode)
        .method(sel::PointList::SetPoint, &pointArraySetPoint)
        .method(sel::PointArray::CloseContour, &pointArrayCloseContour)
        .method(sel::PointArray::GetPointAt, &pointArrayGetPoint)
        .method(sel::PointArray::AddLineTo, &pointArrayAddLineTo)
        .method(sel::PointArray::AddCornerPoint, &pointArrayAddCornerPoint)
        .method(sel::PointArray::RemovePoints, &pointArrayRemovePoints)
        .method(sel::PointArray::InsertPoints, &pointArrayInsertPoints)
        .method(sel::PointArray::SetPointCount, &pointArraySetPointCount)
        .method(sel::PointArray::StoredPointCount, &pointArrayStoredPointCount)
        .method(sel::PointArray::SetPointAt, &pointArraySetPoint);
}
