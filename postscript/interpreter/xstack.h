// XStack: a stack of counted object references with a capacity fixed when it is made, the
// interpreter's operand stack (500) and dictionary stack (20).
//
// Data: count i16 (2), capacity i16 (4), then capacity slots of two words, element 0 the bottom;
// the slots at and above count hold 0. A failing operation leaves the stack as it was.
//
// A slot's first word is a counted reference or, for an integer pushed by xstackPushInteger,
// kCarriedInteger with the value in the second word: the loops of a program make and free no
// integer object. Such an integer becomes its XInteger object, held by the slot from then on, the
// first time it is asked for as a reference (xstackIndex, xstackPopRetained); one object per value
// stays the rule. Moving slots (exch, roll) needs no care.
#pragma once
#include "runtime/core/object.h"

inline constexpr uint32_t kXStackCountOffset = 2;
inline constexpr uint32_t kXStackCapacityOffset = 4;
inline constexpr uint32_t kXStackElementsOffset = 6;
inline constexpr int16_t kXStackDefaultCapacity = 500;

// A new stack, not retained; a capacity of 0 or less gives 500.
ObjRef newXStack(int16_t capacity);
inline int16_t xstackCount(ObjRef stack) { return readField<int16_t>(stack, kXStackCountOffset); }
inline int16_t xstackCapacity(ObjRef stack) { return readField<int16_t>(stack, kXStackCapacityOffset); }

inline constexpr uint32_t kXStackSlotSize = 8;
// The first word of a slot that carries an integer (no handle is negative).
inline constexpr ObjRef kCarriedInteger{-1};

// The element at depth (0 = top) of the stack whose data is given, not retained; the null object
// when there is none (nothing raised). For a caller that reads several elements through one
// pointer while nothing allocates. A carried integer comes back as kCarriedInteger.
inline ObjRef xstackPeekIn(const uint8_t* data, int32_t depth) {
    const int32_t count = readAt<int16_t>(data + kXStackCountOffset);
    if (depth < 0 || depth >= count) return kNullObject;
    return readAt<ObjRef>(data + kXStackElementsOffset + static_cast<size_t>(count - 1 - depth) * kXStackSlotSize);
}
inline ObjRef xstackPeek(ObjRef stack, int32_t depth) { return xstackPeekIn(derefObject(stack), depth); }
// The element at depth (0 = top), not retained; 1002 when there is none.
ObjRef xstackIndex(ObjRef stack, int32_t depth);
// Raises 1001: the stack is full.
void xstackOverflow();
// Writes a slot on top of the stack: false, after 1001, when it is full.
inline bool xstackPushSlot(ObjRef stack, ObjRef ref, int32_t value) {
    uint8_t* data = derefObject(stack);
    const int32_t count = readAt<int16_t>(data + kXStackCountOffset);
    if (count >= readAt<int16_t>(data + kXStackCapacityOffset)) [[unlikely]] {
        xstackOverflow();
        return false;
    }
    uint8_t* slot = data + kXStackElementsOffset + static_cast<size_t>(count) * kXStackSlotSize;
    writeAt<ObjRef>(slot, ref);
    writeAt<int32_t>(slot + 4, value);
    writeAt<int16_t>(data + kXStackCountOffset, static_cast<int16_t>(count + 1));
    return true;
}
// The object is counted once it is in place (a full stack raises before anything is counted).
inline void xstackPush(ObjRef stack, ObjRef object) {
    if (xstackPushSlot(stack, object, 0)) retain(object);
}
// Pushes an integer by value.
inline void xstackPushInteger(ObjRef stack, int32_t value) { xstackPushSlot(stack, kCarriedInteger, value); }
// Whether the element at depth (0 = top) is an integer, carried or an XInteger object, and its
// value; false when it is not or there is no such element (nothing raised, nothing made).
bool xstackIntegerAt(ObjRef stack, int32_t depth, int32_t* value);
// When the top two elements are integers, removes them and answers true with their values (the
// deeper one in below); otherwise answers false and leaves the stack as it was.
bool xstackPopIntegerPair(ObjRef stack, int32_t* below, int32_t* top);
// roll's operands: when the top two elements are integers (the group's size below, the shift on
// top), removes them as two drops do (the top's reference released first) and answers true with
// their values; otherwise answers false and leaves the stack as it was.
bool xstackPopRollOperands(ObjRef stack, int32_t* n, int32_t* shift);
// Pushes the element at depth (0 = top) again: 1002 when there is none, 1001 when full.
void xstackPushCopyOf(ObjRef stack, int32_t depth);
void xstackDrop(ObjRef stack);
// Push and drop for objects that are never counted (they live for the whole run: the shared
// booleans and the mark): the object's count is not touched, so its handle is not looked up. The
// dropped element must be such an object.
void xstackPushUncounted(ObjRef stack, ObjRef object);
void xstackDropUncounted(ObjRef stack);
// Removes the top element and hands its reference to the caller (1002 when empty).
ObjRef xstackPopRetained(ObjRef stack);
// Swaps the top two elements (1002 when there are fewer).
void xstackExchange(ObjRef stack);
// Rotates the top n elements by shift places (n shift roll): positive moves the top down.
void xstackRoll(ObjRef stack, int32_t shift, int32_t n);
void xstackClear(ObjRef stack);
