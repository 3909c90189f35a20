// Interval views.
//
// Shared: a view of an interval of a string or an array, as the interpreter's getinterval makes
// them. Data = object (counted, 4), start (8), length (12). The view holds a reference to the
// object; element access goes to the object at start + index, with the object's own index checks
// (an index inside the object but outside the view is not refused). SharedString views a PSString,
// SharedArray a PSArray; both storage classes belong to the interpreter and are reached here only
// by class id and selector.
#pragma once
#include "runtime/core/object.h"

inline constexpr uint32_t kSharedObjectOffset = 4;
inline constexpr uint32_t kSharedStartOffset = 8;
inline constexpr uint32_t kSharedLengthOffset = 12;

inline ObjRef sharedObject(ObjRef view) { return readField<ObjRef>(view, kSharedObjectOffset); }
inline int32_t sharedStart(ObjRef view) { return readField<int32_t>(view, kSharedStartOffset); }
inline int32_t sharedLength(ObjRef view) { return readField<int32_t>(view, kSharedLengthOffset); }

// True when start and length are not negative and their sum fits 32 bits: the view's own
// invariant check, which the database reader runs on each view it reads.
bool sharedFieldsAreValid(ObjRef view);
// True when, besides, the view's object is an atom with a length and start .. start + length - 1
// lies inside it: for a view whose object has been read completely.
bool sharedViewIsValid(ObjRef view);

// True when index >= 0, n >= 0 and index + n <= length, computed without overflow.
inline bool intervalFits(int32_t index, int32_t n, int32_t length) {
    return index >= 0 && n >= 0 && index <= length - n;
}
