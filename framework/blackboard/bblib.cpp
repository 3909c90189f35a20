#include "framework/blackboard/bblib.h"

#include <bit>
#include <cstring>

#include "platform/base/tbxmemory.h"
#include "runtime/core/failure.h"

namespace {

// The key index never has fewer slots than this, and is at most half full.
constexpr int32_t kSmallestIndex = 16;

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

// ---- The key index ----
//
// Its addresses and the entries' are taken afresh after anything that may allocate; nothing
// allocates while they are used.

TbxHandle indexOf(ObjRef lib) { return readField<int32_t>(lib, kBBLibIndexOffset); }

// The slot view of one look-up or change: the table, the entries, and the table's size.
struct IndexView {
    uint8_t* table = nullptr;
    const uint8_t* entries = nullptr;
    uint32_t mask = 0;
    int32_t shift = 0;

    explicit IndexView(ObjRef lib) {
        const TbxHandle index = indexOf(lib);
        const int32_t size = index != 0 ? TbxBlockGetSize(index) / 4 : 0;
        if (size < kSmallestIndex) return;
        table = TbxBlockPointer(index);
        entries = derefObject(lib) + entryOffset(lib, 0);
        mask = static_cast<uint32_t>(size) - 1;
        shift = 32 - std::countr_zero(static_cast<uint32_t>(size));
    }
    bool valid() const { return table != nullptr; }
    // Fibonacci hashing: object ids and other small keys come in runs.
    uint32_t home(int32_t key) const { return (static_cast<uint32_t>(key) * 0x9E3779B1u) >> shift; }
    uint32_t slot(uint32_t s) const { return readAt<uint32_t>(table + 4 * size_t(s)); }
    void setSlot(uint32_t s, uint32_t v) { writeAt<uint32_t>(table + 4 * size_t(s), v); }
    int32_t keyOf(uint32_t number) const { return readAt<int32_t>(entries + size_t(number - 1) * kBBLibEntrySize); }

    // The slot holding key, or -1.
    int64_t find(int32_t key) const {
        for (uint32_t s = home(key);; s = (s + 1) & mask) {
            const uint32_t v = slot(s);
            if (v == 0) return -1;
            if (keyOf(v) == key) return s;
        }
    }
    void insert(int32_t key, int32_t entry) {
        uint32_t s = home(key);
        while (slot(s) != 0) s = (s + 1) & mask;
        setSlot(s, static_cast<uint32_t>(entry) + 1);
    }
    // Empties slot s, moving back the later slots of its run that may live nearer their home.
    void remove(uint32_t s) {
        uint32_t hole = s;
        for (uint32_t j = (hole + 1) & mask;; j = (j + 1) & mask) {
            const uint32_t v = slot(j);
            if (v == 0) break;
            if (((j - home(keyOf(v))) & mask) >= ((j - hole) & mask)) {
                setSlot(hole, v);
                hole = j;
            }
        }
        setSlot(hole, 0);
    }
};

// The smallest index size at most half full with count entries.
int32_t indexSizeFor(int32_t count) {
    int32_t size = kSmallestIndex;
    while (size / 2 < count) size *= 2;
    return size;
}

// Builds an index of size slots over the present entries in place of the old one; false, and
// the old one kept, when no block can be had.
bool rebuildIndex(ObjRef lib, int32_t size) {
    const TbxHandle fresh = TbxBlockNew(size * 4);
    if (fresh == 0) return false;
    std::memset(TbxBlockPointer(fresh), 0, static_cast<size_t>(size) * 4);
    const TbxHandle old = indexOf(lib);
    writeField<int32_t>(lib, kBBLibIndexOffset, fresh);
    if (old != 0) TbxBlockDispose(old);
    IndexView view(lib);
    for (int32_t i = 0, n = bbLibCount(lib); i < n; ++i) view.insert(view.keyOf(static_cast<uint32_t>(i) + 1), i);
    return true;
}

int32_t findEntry(ObjRef lib, int32_t key) {
    const IndexView view(lib);
    if (!view.valid()) return -1;
    const int64_t s = view.find(key);
    // While the library is being freed the index still names entries already let go.
    const int32_t i = s < 0 ? -1 : static_cast<int32_t>(view.slot(static_cast<uint32_t>(s))) - 1;
    return i < bbLibCount(lib) ? i : -1;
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
    {
        IndexView view(self);
        view.remove(static_cast<uint32_t>(view.find(key)));
        if (i < last) view.setSlot(static_cast<uint32_t>(view.find(entryAt(self, last).key)), static_cast<uint32_t>(i) + 1);
    }
    if (i < last) writeEntry(self, i, entryAt(self, last));
    writeEntry(self, last, {0, kNullObject, 0});
    writeField<int32_t>(self, kBBLibCountOffset, last);
    const int32_t capacity = (last + kBBLibGrowth - 1) / kBBLibGrowth * kBBLibGrowth;
    if (capacity != bbLibCapacity(self)) setCapacity(self, capacity);
    // A much emptier index shrinks; kept as it is when no smaller block can be had.
    const int32_t size = TbxBlockGetSize(indexOf(self)) / 4;
    if (size > kSmallestIndex && last * 8 < size) rebuildIndex(self, indexSizeFor(last));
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
    const TbxHandle index = indexOf(self);
    if ((index == 0 || TbxBlockGetSize(index) / 4 / 2 < count + 1) && !rebuildIndex(self, indexSizeFor(count + 1))) {
        raiseError(kErrOutOfMemory, 0);
        return kNullObject;
    }
    if (count >= bbLibCapacity(self) && !setCapacity(self, count + kBBLibGrowth)) return kNullObject;
    writeEntry(self, count, {key, retain(object.get()), 1});
    writeField<int32_t>(self, kBBLibCountOffset, count + 1);
    IndexView(self).insert(key, count);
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
    const TbxHandle index = indexOf(self);
    writeField<int32_t>(self, kBBLibIndexOffset, 0);
    if (index != 0) TbxBlockDispose(index);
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
