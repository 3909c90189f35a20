// Helpers shared by the runtime's tests.
#pragma once
#include <string>

#include "runtime/core/classsystem.h"
#include "runtime/core/object.h"
#include "runtime/io/stream.h"

// Replaces one slot of a class's method table for a scope (a test double of a method). The
// slot counts as implemented unless stub is set.
class SlotPatch {
public:
    SlotPatch(ClassId id, SelectorValue selector, Method fn, bool stub = false)
        : fId(id), fSlot(selector >> 2), fSaved(class_detail::gTables[id.value()].slots[fSlot]),
          fSavedStub(class_detail::gTables[id.value()].stub[fSlot]) {
        class_detail::gTables[id.value()].slots[fSlot] = fn;
        class_detail::gTables[id.value()].stub[fSlot] = stub;
    }
    ~SlotPatch() {
        class_detail::gTables[fId.value()].slots[fSlot] = fSaved;
        class_detail::gTables[fId.value()].stub[fSlot] = fSavedStub;
    }
    SlotPatch(const SlotPatch&) = delete;
    SlotPatch& operator=(const SlotPatch&) = delete;

private:
    ClassId fId;
    uint32_t fSlot;
    Method fSaved;
    bool fSavedStub;
};

// The test-only classes read from files like any atom while one of these is alive; without it
// no file can make them.
class StoredTestClasses {
public:
    StoredTestClasses()
        : fAtom(cls::TestAtom, sel::Atom::ReadFromStream.value, methodFor(cls::Atom, sel::Atom::ReadFromStream.value)),
          fPooled(cls::TestPooled, sel::Atom::ReadFromStream.value,
                  methodFor(cls::Atom, sel::Atom::ReadFromStream.value)) {}

private:
    SlotPatch fAtom;
    SlotPatch fPooled;
};

// A heap stream holding the bytes, rewound.
inline ObjRef streamWith(const std::string& bytes) {
    ObjRef s = newHeapStream();
    int32_t count = static_cast<int32_t>(bytes.size());
    streamWrite(s, &count, bytes.data());
    streamSetPosition(s, 0);
    return s;
}

// Everything a heap stream holds; its position is left where it was.
inline std::string contents(ObjRef heap) {
    std::string text(static_cast<size_t>(streamSize(heap)), '\0');
    int32_t saved = streamPosition(heap);
    streamSetPosition(heap, 0);
    int32_t count = streamSize(heap);
    streamRead(heap, &count, text.data());
    streamSetPosition(heap, saved);
    return text;
}
