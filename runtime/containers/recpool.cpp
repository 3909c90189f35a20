#include "runtime/containers/recpool.h"

namespace {

uint32_t recordOffset(int32_t i) {
    return kRecPoolRecordsOffset + static_cast<uint32_t>(i) * kRecPoolRecordSize;
}

void writeRecord(ObjRef pool, int32_t i, const Registration& r) {
    uint8_t* p = derefObject(pool) + recordOffset(i);
    writeAt<int32_t>(p, r.key);
    writeAt<ObjRef>(p + 4, r.object);
    writeAt<uint32_t>(p + 8, r.selector);
}

void setCount(ObjRef pool, int32_t n) { writeField<uint16_t>(pool, kRecPoolCountOffset, static_cast<uint16_t>(n)); }

// Resizes the records to capacity; false when the resize failed without a frame.
bool setCapacity(ObjRef pool, int32_t capacity) {
    setElementCount(pool, capacity);
    if (elementCount(pool) != capacity) return false;
    writeField<uint16_t>(pool, kRecPoolCapacityOffset, static_cast<uint16_t>(capacity));
    return true;
}

void recPoolStore(SelectorValue, ObjRef self, int32_t key, ObjRef object, SelectorValue selector) {
    int32_t count = recPoolCount(self);
    for (int32_t i = 0; i < count; ++i) {
        Registration r = recPoolRecord(self, i);
        if (r.key == key && r.object == object) {
            writeField<uint32_t>(self, recordOffset(i) + 8, selector);
            return;
        }
    }
    if (count >= recPoolCapacity(self)) {
        // The capacity is a 16-bit field.
        if (count > 0xFFFF - kRecPoolGrowth) {
            raiseError(kErrOutOfMemory, 0);
            return;
        }
        if (!setCapacity(self, count + kRecPoolGrowth)) return;
    }
    writeRecord(self, count, {key, object, selector});
    setCount(self, count + 1);
}

bool recPoolHasKey(SelectorValue, ObjRef self, int32_t key) {
    int32_t count = recPoolCount(self);
    for (int32_t i = 0; i < count; ++i)
        if (recPoolRecord(self, i).key == key) return true;
    return false;
}

void recPoolRemoveRegistrations(SelectorValue, ObjRef self, int32_t key, ObjRef object) {
    int32_t count = recPoolCount(self);
    int32_t i = 0;
    while (i < count) {
        Registration r = recPoolRecord(self, i);
        if (r.object == object && (key == 0 || r.key == key)) {
            // The last record takes its place and is examined next.
            --count;
            if (i < count) writeRecord(self, i, recPoolRecord(self, count));
            setCount(self, count);
        } else {
            ++i;
        }
    }
    int32_t capacity = (count + kRecPoolGrowth - 1) & ~(kRecPoolGrowth - 1);
    if (capacity != recPoolCapacity(self)) setCapacity(self, capacity);
}

// A notified object may add or remove registrations: each record is read afresh, the walk ends
// at the count it started with or at the present count when that is lower (records added during
// the walk are not visited; one moved into a visited place by a removal is skipped).
void recPoolNotifyKey(SelectorValue, ObjRef self, int32_t key, int32_t argument) {
    int32_t initial = recPoolCount(self);
    for (int32_t i = 0; i < initial && i < recPoolCount(self); ++i) {
        Registration r = recPoolRecord(self, i);
        if (r.key != key || r.object == kNullObject) continue;
        ClassId id = classOf(r.object);
        if (static_cast<int32_t>(r.selector >> 2) >= slotCountOf(id)) continue;
        if (!implementsSelector(r.object, cls::Object, r.selector)) continue;
        callBroadcast(methodFor(id, r.selector), r.selector, r.object, key, argument);
    }
}

}  // namespace

Registration recPoolRecord(ObjRef pool, int32_t i) {
    const uint8_t* p = derefObject(pool) + recordOffset(i);
    return {readAt<int32_t>(p), readAt<ObjRef>(p + 4), readAt<uint32_t>(p + 8)};
}

void registerClass_RecPool(ClassBuilder& b) {
    b.method(sel::RecPool::Store, &recPoolStore)
        .method(sel::RecPool::HasKey, &recPoolHasKey)
        .method(sel::RecPool::RemoveRegistrations, &recPoolRemoveRegistrations)
        .method(sel::RecPool::NotifyKey, &recPoolNotifyKey);
}
