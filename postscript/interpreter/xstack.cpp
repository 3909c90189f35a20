#include "postscript/interpreter/xstack.h"
#include "postscript/selectors.h"
#include "postscript/values.h"

#include <cstring>
#include <vector>

namespace {

// One element: a reference, or kCarriedInteger and the integer's value.
struct Slot {
    ObjRef ref;
    int32_t value = 0;
};

uint32_t slotOffset(int32_t index) { return kXStackElementsOffset + static_cast<uint32_t>(index) * kXStackSlotSize; }
Slot slotAt(ObjRef stack, int32_t index) {
    const uint8_t* p = derefObject(stack) + slotOffset(index);
    return Slot{readAt<ObjRef>(p), readAt<int32_t>(p + 4)};
}
void setSlot(ObjRef stack, int32_t index, Slot slot) {
    uint8_t* p = derefObject(stack) + slotOffset(index);
    writeAt<ObjRef>(p, slot.ref);
    writeAt<int32_t>(p + 4, slot.value);
}
void setCount(ObjRef stack, int32_t count) {
    writeField<int16_t>(stack, kXStackCountOffset, static_cast<int16_t>(count));
}

// A carried integer's object, held by its slot from now on.
ObjRef boxSlot(ObjRef stack, int32_t index) {
    const Slot slot = slotAt(stack, index);
    if (slot.ref != kCarriedInteger) return slot.ref;
    const ObjRef boxed = retain(newXInteger(slot.value));
    setSlot(stack, index, Slot{boxed});
    return boxed;
}

ObjRef xstackNewWithCapacity(SelectorValue, ClassId classId, int16_t capacity) {
    if (capacity <= 0) capacity = kXStackDefaultCapacity;
    ObjRef stack = newObject(classId, capacity);
    if (stack == kNullObject) return kNullObject;
    writeField<int16_t>(stack, kXStackCapacityOffset, capacity);
    return stack;
}

ObjRef xstackNew(SelectorValue, ClassId classId) { return sendClass(sel::XStack::NewWithCapacity, classId, 0); }

void xstackFree(SelectorValue, ObjRef self) {
    xstackClear(self);
    sendInherited(cls::XStack, sel::Object::Free, self);
}

void xstackClearMethod(SelectorValue, ObjRef self) { xstackClear(self); }
int16_t xstackCountMethod(SelectorValue, ObjRef self) { return xstackCount(self); }

void xstackExch(SelectorValue, ObjRef self) {
    int32_t count = xstackCount(self);
    if (count <= 1) {
        raiseError(kErrStackUnderflow, 0);
        return;
    }
    const Slot top = slotAt(self, count - 1);
    setSlot(self, count - 1, slotAt(self, count - 2));
    setSlot(self, count - 2, top);
}

ObjRef xstackIndexMethod(SelectorValue, ObjRef self, int16_t depth) { return xstackIndex(self, depth); }
void xstackDropMethod(SelectorValue, ObjRef self) { xstackDrop(self); }
void xstackPushMethod(SelectorValue, ObjRef self, ObjRef object) { xstackPush(self, object); }
void xstackRollMethod(SelectorValue, ObjRef self, int16_t shift, int16_t n) { xstackRoll(self, shift, n); }

}  // namespace

ObjRef newXStack(int16_t capacity) { return sendClass(sel::XStack::NewWithCapacity, cls::XStack, capacity); }

ObjRef xstackIndex(ObjRef stack, int32_t depth) {
    int32_t count = xstackCount(stack);
    if (depth < 0 || depth >= count) {
        raiseError(kErrStackUnderflow, 0);
        return kNullObject;
    }
    return boxSlot(stack, count - 1 - depth);
}

void xstackPushInteger(ObjRef stack, int32_t value) {
    const int32_t count = xstackCount(stack);
    if (count >= xstackCapacity(stack)) {
        raiseError(kErrStackOverflow, 0);
        return;
    }
    setSlot(stack, count, Slot{kCarriedInteger, value});
    setCount(stack, count + 1);
}

bool xstackIntegerAt(ObjRef stack, int32_t depth, int32_t* value) {
    const int32_t count = xstackCount(stack);
    if (depth < 0 || depth >= count) return false;
    const Slot slot = slotAt(stack, count - 1 - depth);
    if (slot.ref == kCarriedInteger) {
        *value = slot.value;
        return true;
    }
    if (!isMemberOf(slot.ref, cls::XInteger)) return false;
    *value = xIntegerValue(slot.ref);
    return true;
}

void xstackPushCopyOf(ObjRef stack, int32_t depth) {
    const int32_t count = xstackCount(stack);
    if (depth < 0 || depth >= count) {
        raiseError(kErrStackUnderflow, 0);
        return;
    }
    if (count >= xstackCapacity(stack)) {
        raiseError(kErrStackOverflow, 0);
        return;
    }
    const Slot slot = slotAt(stack, count - 1 - depth);
    if (slot.ref != kCarriedInteger) retain(slot.ref);
    setSlot(stack, count, slot);
    setCount(stack, count + 1);
}

void xstackPush(ObjRef stack, ObjRef object) {
    int32_t count = xstackCount(stack);
    if (count >= xstackCapacity(stack)) {
        raiseError(kErrStackOverflow, 0);
        return;
    }
    setSlot(stack, count, Slot{retain(object)});
    setCount(stack, count + 1);
}

ObjRef xstackPopRetained(ObjRef stack) {
    int32_t count = xstackCount(stack);
    if (count == 0) {
        raiseError(kErrStackUnderflow, 0);
        return kNullObject;
    }
    const ObjRef top = boxSlot(stack, count - 1);
    setSlot(stack, count - 1, Slot{});
    setCount(stack, count - 1);
    return top;
}

void xstackDrop(ObjRef stack) {
    const int32_t count = xstackCount(stack);
    if (count == 0) {
        raiseError(kErrStackUnderflow, 0);
        return;
    }
    const Slot top = slotAt(stack, count - 1);
    setSlot(stack, count - 1, Slot{});
    setCount(stack, count - 1);
    if (top.ref != kCarriedInteger) release(top.ref);
}

// One rotation by shift modulo n (the group's order is the same after n single steps).
void xstackRoll(ObjRef stack, int32_t shift, int32_t n) {
    if (n <= 0) {
        raiseError(kErrRange, 0);
        return;
    }
    int32_t count = xstackCount(stack);
    if (count < n) {
        raiseError(kErrStackUnderflow, 0);
        return;
    }
    int32_t k = shift % n;
    if (k < 0) k += n;
    if (k == 0) return;
    std::vector<uint8_t> saved(static_cast<size_t>(n) * kXStackSlotSize);
    ObjectLock lock(stack);
    uint8_t* group = lock.data() + slotOffset(count - n);
    // Moving each element up by k: the top k come to the bottom of the group.
    std::memcpy(saved.data(), group, saved.size());
    for (int32_t i = 0; i < n; ++i)
        std::memcpy(group + static_cast<size_t>((i + k) % n) * kXStackSlotSize,
                    saved.data() + static_cast<size_t>(i) * kXStackSlotSize, kXStackSlotSize);
}

void xstackClear(ObjRef stack) {
    while (xstackCount(stack) > 0) xstackDrop(stack);
}

void registerClass_XStack(ClassBuilder& b) {
    b.method(sel::Object::New, &xstackNew)
        .method(sel::Object::Free, &xstackFree)
        .method(sel::XStack::NewWithCapacity, &xstackNewWithCapacity)
        .method(sel::XStack::Clear, &xstackClearMethod)
        .method(sel::XStack::Count, &xstackCountMethod)
        .method(sel::XStack::Exch, &xstackExch)
        .method(sel::XStack::Index, &xstackIndexMethod)
        .method(sel::XStack::Drop, &xstackDropMethod)
        .method(sel::XStack::Push, &xstackPushMethod)
        .method(sel::XStack::Roll, &xstackRollMethod);
}
