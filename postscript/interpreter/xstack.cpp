#include "postscript/interpreter/xstack.h"
#include "postscript/selectors.h"

#include <cstring>
#include <vector>

namespace {

uint32_t slotOffset(int32_t index) { return kXStackElementsOffset + static_cast<uint32_t>(index) * 4; }
ObjRef slotAt(ObjRef stack, int32_t index) { return readField<ObjRef>(stack, slotOffset(index)); }
void setSlot(ObjRef stack, int32_t index, ObjRef value) { writeField<ObjRef>(stack, slotOffset(index), value); }
void setCount(ObjRef stack, int32_t count) {
    writeField<int16_t>(stack, kXStackCountOffset, static_cast<int16_t>(count));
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
    ObjRef top = slotAt(self, count - 1);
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
    return slotAt(stack, count - 1 - depth);
}

void xstackPush(ObjRef stack, ObjRef object) {
    int32_t count = xstackCount(stack);
    if (count >= xstackCapacity(stack)) {
        raiseError(kErrStackOverflow, 0);
        return;
    }
    setSlot(stack, count, retain(object));
    setCount(stack, count + 1);
}

ObjRef xstackPopRetained(ObjRef stack) {
    int32_t count = xstackCount(stack);
    if (count == 0) {
        raiseError(kErrStackUnderflow, 0);
        return kNullObject;
    }
    ObjRef top = slotAt(stack, count - 1);
    setSlot(stack, count - 1, kNullObject);
    setCount(stack, count - 1);
    return top;
}

void xstackDrop(ObjRef stack) {
    if (xstackCount(stack) == 0) {
        raiseError(kErrStackUnderflow, 0);
        return;
    }
    release(xstackPopRetained(stack));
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
    std::vector<ObjRef> saved(static_cast<size_t>(n));
    ObjectLock lock(stack);
    auto* group = reinterpret_cast<ObjRef*>(lock.data() + slotOffset(count - n));
    // Moving each element up by k: the top k come to the bottom of the group.
    std::memcpy(saved.data(), group, static_cast<size_t>(n) * sizeof(ObjRef));
    for (int32_t i = 0; i < n; ++i) std::memcpy(&group[(i + k) % n], &saved[i], sizeof(ObjRef));
}

void xstackClear(ObjRef stack) {
    while (xstackCount(stack) > 0) release(xstackPopRetained(stack));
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
