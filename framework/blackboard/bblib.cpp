#include "framework/blackboard/bblib.h"

#include "runtime/core/failure.h"

namespace {

uint32_t entryOffset(ObjRef lib, int32_t i) {
    return static_cast<uint32_t>(baseSizeOf(classOf(lib))) + static_cast<uint32_t>(i * kBBLibEntrySize);
}

struct Entry {
    int32_t key;
    ObjRef object;
    int32_t uses;
};

Entry entryAt(ObjRef lib, int32_t i) {
    const uint32_t at = entryOffset(lib, i);
    return {readField<int32_t>(lib, at), readField<ObjRef>(lib, at + 4), readField<int32_t>(lib, at + 8)};
}

void writeEntry(ObjRef lib, int32_t i, const Entry& e) {
    const uint32_t at = entryOffset(lib, i);
    writeField<int32_t>(lib, at, e.key);
    writeField<ObjRef>(lib, at + 4, e.object);
    writeField<int32_t>(lib, at + 8, e.uses);
}

// A plain scan of the entries' keys; nothing allocates while the data pointer is used.
int32_t findEntry(ObjRef lib, int32_t key) {
    const int32_t n = bbLibCount(lib);
    const uint8_t* entries = derefObject(lib) + entryOffset(lib, 0);
    for (int32_t i = 0; i < n; ++i)
        if (readAt<int32_t>(entries + static_cast<size_t>(i) * kBBLibEntrySize) == key) return i;
    return -1;
}

// Resizes the entry storage; false when the memory manager could not.
bool setCapacity(ObjRef lib, int32_t capacity) {
    setElementCount(lib, capacity);
    if (elementCount(lib) != capacity) return false;
    writeField<int32_t>(lib, kBBLibCapacityOffset, capacity);
    return true;
}

void bbLibRelease(SelectorValue, ObjRef self, int32_t key) {
    const int32_t i = findEntry(self, key);
    if (i < 0) return;
    Entry e = entryAt(self, i);
    if (--e.uses > 0) {
        writeEntry(self, i, e);
        return;
    }
    const int32_t last = bbLibCount(self) - 1;
    if (i < last) writeEntry(self, i, entryAt(self, last));
    writeEntry(self, last, {0, kNullObject, 0});
    writeField<int32_t>(self, kBBLibCountOffset, last);
    const int32_t capacity = (last + kBBLibGrowth - 1) / kBBLibGrowth * kBBLibGrowth;
    if (capacity != bbLibCapacity(self)) setCapacity(self, capacity);
    release(e.object);
}

ObjRef bbLibAcquire(SelectorValue, ObjRef self, int32_t key) {
    const int32_t i = findEntry(self, key);
    if (i >= 0) {
        Entry e = entryAt(self, i);
        ++e.uses;
        writeEntry(self, i, e);
        return e.object;
    }
    const ClassId entryClass{readField<int16_t>(self, kBBLibClassOffset)};
    ObjRef made = sendClass(sel::Object::New, entryClass);
    if (made == kNullObject) return kNullObject;
    Retained object(made);
    const int32_t count = bbLibCount(self);
    if (count >= bbLibCapacity(self) && !setCapacity(self, count + kBBLibGrowth)) return kNullObject;
    writeEntry(self, count, {key, retain(object.get()), 1});
    writeField<int32_t>(self, kBBLibCountOffset, count + 1);
    return object.get();
}

ObjRef bbLibLookup(SelectorValue, ObjRef self, int32_t key) {
    const int32_t i = findEntry(self, key);
    return i < 0 ? kNullObject : entryAt(self, i).object;
}

ObjRef bbLibCreate(SelectorValue, ClassId id, ClassId entryClass) {
    ObjRef lib = sendClass(sel::Object::New, id);
    if (lib == kNullObject) return kNullObject;
    writeField<int16_t>(lib, kBBLibClassOffset, static_cast<int16_t>(entryClass.value()));
    return lib;
}

// Every entry's object is released; a failure while releasing ends the releasing.
void bbLibFree(SelectorValue selector, ObjRef self) {
    tryWithFailureFrame([&] {
        for (int32_t i = bbLibCount(self) - 1; i >= 0; --i) {
            Entry e = entryAt(self, i);
            writeEntry(self, i, {e.key, kNullObject, 0});
            writeField<int32_t>(self, kBBLibCountOffset, i);
            release(e.object);
        }
    });
    objectFree(selector, self);
}

}  // namespace

int32_t bbLibUses(ObjRef lib, int32_t key) {
    const int32_t i = findEntry(lib, key);
    return i < 0 ? 0 : entryAt(lib, i).uses;
}

void registerClass_BBLib(ClassBuilder& b) {
    b.method(sel::Object::Free, &bbLibFree)
        .method(sel::BBLib::Release, &bbLibRelease)
        .method(sel::BBLib::Acquire, &bbLibAcquire)
        .method(sel::BBLib::Lookup, &bbLibLookup)
        .method(sel::BBLib::Create, &bbLibCreate);
}
