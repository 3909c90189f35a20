/*
 * Keeps a stack of fixed-size slots inside the object's own data, with the bottom at index 0 and
 * the top at count - 1. A slot holds either an object reference or the kCarriedInteger marker with
 * the integer beside it, which spares an allocation until a caller asks for an object. Ordinary
 * slots own one count on their object, and the functions named Uncounted leave that count to the
 * caller. Removing an element zeroes its slot and lowers the count before any release. A data
 * pointer must be fetched again after a step that may allocate.
 */
#include "postscript/interpreter/xstack.h"
#include "postscript/selectors.h"
#include "postscript/values.h"

#include <algorithm>
#include <cstring>
#include <utility>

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
// Overwrites the slot without releasing what it held and without changing the count, so the caller
// must account for both.
void setSlot(ObjRef stack, int32_t index, Slot slot) {
    uint8_t* p = derefObject(stack) + slotOffset(index);
    writeAt<ObjRef>(p, slot.ref);
    writeAt<int32_t>(p + 4, slot.value);
}

// Writes the slot on top of the stack and answers true; 1001 and false, the stack unchanged, when
// it is full.
bool pushSlot(ObjRef stack, Slot slot) { return xstackPushSlot(stack, slot.ref, slot.value); }

// A carried integer's object, held by its slot from now on.
ObjRef boxSlot(ObjRef stack, int32_t index) {
    const Slot slot = slotAt(stack, index);
    if (slot.ref != kCarriedInteger) return slot.ref;
    // The new object is retained for the slot and written back, so a second look at the same
    // element gives the same object. setSlot finds the stack's data afresh, since making the
    // object may allocate.
    const ObjRef boxed = retain(newXInteger(slot.value));
    setSlot(stack, index, Slot{boxed});
    return boxed;
}

ObjRef xstackNewWithCapacity(SelectorValue, ClassId classId, int16_t capacity) {
    // A capacity of 0 or less selects the default, which is how the plain constructor below asks
    // for it.
    if (capacity <= 0) capacity = kXStackDefaultCapacity;
    ObjRef stack = newObject(classId, capacity);
    if (stack == kNullObject) return kNullObject;
    writeField<int16_t>(stack, kXStackCapacityOffset, capacity);
    return stack;
}

ObjRef xstackNew(SelectorValue, ClassId classId) { return sendClass(sel::XStack::NewWithCapacity, classId, 0); }

void xstackFree(SelectorValue, ObjRef self) {
    // The elements must be released while the stack's data still exists; the inherited Free comes
    // after.
    xstackClear(self);
    sendInherited(cls::XStack, sel::Object::Free, self);
}

void xstackClearMethod(SelectorValue, ObjRef self) { xstackClear(self); }
int16_t xstackCountMethod(SelectorValue, ObjRef self) { return xstackCount(self); }

void xstackExch(SelectorValue, ObjRef self) { xstackExchange(self); }

ObjRef xstackIndexMethod(SelectorValue, ObjRef self, int16_t depth) { return xstackIndex(self, depth); }
void xstackDropMethod(SelectorValue, ObjRef self) { xstackDrop(self); }
void xstackPushMethod(SelectorValue, ObjRef self, ObjRef object) { xstackPush(self, object); }
void xstackRollMethod(SelectorValue, ObjRef self, int16_t shift, int16_t n) { xstackRoll(self, shift, n); }

}  // namespace

// Both elements stay on the stack, so the slots are swapped as raw bytes with no retain or
// release, and a carried integer stays carried. With fewer than two elements it raises the
// underflow error and changes nothing.
void xstackExchange(ObjRef stack) {
    uint8_t* data = derefObject(stack);
    const int32_t count = readAt<int16_t>(data + kXStackCountOffset);
    if (count <= 1) {
        raiseError(kErrStackUnderflow, 0);
        return;
    }
    uint8_t* below = data + slotOffset(count - 2);
    uint8_t slots[2 * kXStackSlotSize];
    std::memcpy(slots, below, sizeof slots);
    std::memcpy(below, slots + kXStackSlotSize, kXStackSlotSize);
    std::memcpy(below + kXStackSlotSize, slots, kXStackSlotSize);
}

ObjRef newXStack(int16_t capacity) { return sendClass(sel::XStack::NewWithCapacity, cls::XStack, capacity); }

// Depth 0 is the top: with 5 elements, depth 1 is slot 3. A carried integer is turned into an
// object here. The result belongs to its slot, so a caller that needs it after the element is
// dropped must retain it.
ObjRef xstackIndex(ObjRef stack, int32_t depth) {
    int32_t count = xstackCount(stack);
    if (depth < 0 || depth >= count) {
        raiseError(kErrStackUnderflow, 0);
        return kNullObject;
    }
    return boxSlot(stack, count - 1 - depth);
}

void xstackOverflow() { raiseError(kErrStackOverflow, 0); }

namespace {

// The integer in a slot whose data is given, carried or an XInteger object.
bool slotInteger(const uint8_t* slot, int32_t* value) {
    const ObjRef ref = readAt<ObjRef>(slot);
    // The marker is tested first because it stands for no object whose class could be asked.
    if (ref == kCarriedInteger) {
        *value = readAt<int32_t>(slot + 4);
        return true;
    }
    if (!isMemberOf(ref, cls::XInteger)) return false;
    *value = xIntegerValue(ref);
    return true;
}

}  // namespace

// Reads without making an object and without raising: a depth out of range or an element that is
// not an integer just gives false, and the caller chooses what to do.
bool xstackIntegerAt(ObjRef stack, int32_t depth, int32_t* value) {
    const uint8_t* data = derefObject(stack);
    const int32_t count = readAt<int16_t>(data + kXStackCountOffset);
    if (depth < 0 || depth >= count) return false;
    return slotInteger(data + slotOffset(count - 1 - depth), value);
}

namespace {

// Pops the two integers on top, releasing the lower one's object first or the top one's.
bool popIntegerPair(ObjRef stack, int32_t* below, int32_t* top, bool topReleasedFirst) {
    uint8_t* data = derefObject(stack);
    const int32_t count = readAt<int16_t>(data + kXStackCountOffset);
    if (count < 2) return false;
    uint8_t* first = data + slotOffset(count - 2);
    uint8_t* second = first + kXStackSlotSize;
    // Both elements are checked before anything is removed, so false leaves the stack as it was.
    // The top value may already have been written by then, so callers must ignore both outputs on
    // false.
    if (!slotInteger(second, top) || !slotInteger(first, below)) return false;
    // The references are saved first, because the slots are cleared before the releases. Releasing
    // can free an object, and by then the stack no longer refers to it.
    ObjRef refs[] = {readAt<ObjRef>(first), readAt<ObjRef>(second)};
    if (topReleasedFirst) std::swap(refs[0], refs[1]);
    std::memset(first, 0, 2 * kXStackSlotSize);
    writeAt<int16_t>(data + kXStackCountOffset, static_cast<int16_t>(count - 2));
    for (ObjRef ref : refs)
        if (ref != kCarriedInteger) release(ref);
    return true;
}

}  // namespace

// For 7 3 on the stack, with 3 on top, below becomes 7 and top becomes 3.
bool xstackPopIntegerPair(ObjRef stack, int32_t* below, int32_t* top) { return popIntegerPair(stack, below, top, false); }

// The group size lies under the shift, so 4 1 roll gives n = 4 and shift = 1.
bool xstackPopRollOperands(ObjRef stack, int32_t* n, int32_t* shift) { return popIntegerPair(stack, n, shift, true); }

void xstackPushCopyOf(ObjRef stack, int32_t depth) {
    const int32_t count = xstackCount(stack);
    if (depth < 0 || depth >= count) {
        raiseError(kErrStackUnderflow, 0);
        return;
    }
    // Tested before the retain below, so a full stack leaves no extra count on the element.
    if (count >= xstackCapacity(stack)) {
        raiseError(kErrStackOverflow, 0);
        return;
    }
    uint8_t* data = derefObject(stack);
    const uint8_t* from = data + slotOffset(count - 1 - depth);
    const ObjRef ref = readAt<ObjRef>(from);
    // The copy is a second owner and needs its own count; a carried integer has none and is simply
    // copied with its value.
    if (ref != kCarriedInteger) retain(ref);
    std::memcpy(data + slotOffset(count), from, kXStackSlotSize);
    writeAt<int16_t>(data + kXStackCountOffset, static_cast<int16_t>(count + 1));
}


// The count held by the slot passes to the caller, who must release it. A carried integer becomes
// a new object retained once, so the caller's duty is the same in both cases.
ObjRef xstackPopRetained(ObjRef stack) {
    uint8_t* data = derefObject(stack);
    const int32_t count = readAt<int16_t>(data + kXStackCountOffset);
    if (count == 0) {
        raiseError(kErrStackUnderflow, 0);
        return kNullObject;
    }
    ObjRef top = readAt<ObjRef>(data + slotOffset(count - 1));
    if (top == kCarriedInteger) {
        // Boxing may allocate (or fail, leaving the stack as it was): the data is found again after.
        top = retain(newXInteger(readAt<int32_t>(data + slotOffset(count - 1) + 4)));
        data = derefObject(stack);
    }
    std::memset(data + slotOffset(count - 1), 0, kXStackSlotSize);
    writeAt<int16_t>(data + kXStackCountOffset, static_cast<int16_t>(count - 1));
    return top;
}

// The slot is emptied and the count lowered before the release, so the stack never refers to an
// object that is being freed.
void xstackDrop(ObjRef stack) {
    uint8_t* data = derefObject(stack);
    const int32_t count = readAt<int16_t>(data + kXStackCountOffset);
    if (count == 0) {
        raiseError(kErrStackUnderflow, 0);
        return;
    }
    uint8_t* slot = data + slotOffset(count - 1);
    const ObjRef top = readAt<ObjRef>(slot);
    std::memset(slot, 0, kXStackSlotSize);
    writeAt<int16_t>(data + kXStackCountOffset, static_cast<int16_t>(count - 1));
    if (top != kCarriedInteger) release(top);
}

// Stores the reference without retaining it. Such an element has to leave through
// xstackDropUncounted, as xstackDrop or xstackClear would release a count the stack never took.
void xstackPushUncounted(ObjRef stack, ObjRef object) { pushSlot(stack, Slot{object}); }

void xstackDropUncounted(ObjRef stack) {
    uint8_t* data = derefObject(stack);
    const int32_t count = readAt<int16_t>(data + kXStackCountOffset);
    if (count == 0) {
        raiseError(kErrStackUnderflow, 0);
        return;
    }
    std::memset(data + slotOffset(count - 1), 0, kXStackSlotSize);
    writeAt<int16_t>(data + kXStackCountOffset, static_cast<int16_t>(count - 1));
}

// Groups of up to this many slots are rotated through a local array; larger ones take one of the
// two block moves.
constexpr int32_t kSmallRollSlots = 8;
constexpr size_t kSmallRollBytes = 4 * kXStackSlotSize;

// One rotation by shift modulo n (the group's order is the same after n single steps).
void xstackRoll(ObjRef stack, int32_t shift, int32_t n) {
    if (n <= 0) {
        raiseError(kErrRange, 0);
        return;
    }
    uint8_t* data = derefObject(stack);
    const int32_t count = readAt<int16_t>(data + kXStackCountOffset);
    if (count < n) {
        raiseError(kErrStackUnderflow, 0);
        return;
    }
    // The remainder takes the sign of the shift, so a negative one is brought into 0 to n - 1:
    // shift -1 with n = 3 gives -1, then 2. A shift of 7 with n = 3 gives 1.
    int32_t k = shift % n;
    if (k < 0) k += n;
    // Whole turns change nothing. Below, slots only change places, so no count is touched.
    if (k == 0) return;
    // Moving each element up by k: the top k come to the bottom of the group, the rest move up.
    uint8_t* group = data + slotOffset(count - n);
    if (n <= kSmallRollSlots) {
        // The usual roll moves a few slots: each goes straight to its place.
        uint64_t slots[kSmallRollSlots];
        for (int32_t i = 0; i < n; ++i) slots[i] = readAt<uint64_t>(group + static_cast<size_t>(i) * kXStackSlotSize);
        // The target index starts at k and wraps at n: for a b c with k = 1, a goes to 1, b to 2
        // and c to 0, giving c a b.
        for (int32_t i = 0, to = k; i < n; ++i, ++to) {
            if (to == n) to = 0;
            writeAt<uint64_t>(group + static_cast<size_t>(to) * kXStackSlotSize, slots[i]);
        }
        return;
    }
    const size_t bytes = static_cast<size_t>(n) * kXStackSlotSize;
    const size_t topBytes = static_cast<size_t>(k) * kXStackSlotSize;
    if (topBytes <= kSmallRollBytes) {
        // A slot or two on top of a larger group: they go through a buffer, the rest in one move.
        uint8_t top[kSmallRollBytes];
        // The top slots are saved first because the move overwrites them. With n = 10 and k = 2,
        // slots 0 to 7 move to 2 to 9, an overlap that needs memmove, and the saved pair goes to 0
        // and 1.
        std::memcpy(top, group + bytes - topBytes, topBytes);
        std::memmove(group + topBytes, group, bytes - topBytes);
        std::memcpy(group, top, topBytes);
        return;
    }
    // The first of the top k slots becomes the bottom of the group: with n = 12 and k = 5, slot 7
    // moves to 0 and slot 0 to 5.
    std::rotate(group, group + bytes - topBytes, group + bytes);
}

// Works from the top down through xstackDrop, so each object's count is released, and an empty
// stack raises no error.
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
