// Helpers shared by the runtime's tests.
#pragma once
#include <string>

#include "runtime/core/classsystem.h"
#include "runtime/core/object.h"
#include "runtime/io/stream.h"

// Replaces one slot of a class's method table for a scope (a test double of a method).
class SlotPatch {
public:
    SlotPatch(ClassId id, SelectorValue selector, Method fn)
        : fId(id), fSlot(selector >> 2), fSaved(class_detail::gTables[id].slots[fSlot]) {
        class_detail::gTables[id].slots[fSlot] = fn;
    }
    ~SlotPatch() { class_detail::gTables[fId].slots[fSlot] = fSaved; }
    SlotPatch(const SlotPatch&) = delete;
    SlotPatch& operator=(const SlotPatch&) = delete;

private:
    ClassId fId;
    uint32_t fSlot;
    Method fSaved;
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
