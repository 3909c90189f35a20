/*
 * Implements views that stand for part of a string or array without copying it. Element and
 * interval calls add the view's start to the index and send the same selector on to the shared
 * object, so writes through a view change that object and show in other views of it. A view owns
 * one reference to its object: it is taken at creation or by a copy and given back in the free
 * method. The string and array constructors first build the storage object, then wrap it in a view
 * over its whole length.
 */
#include "runtime/containers/sharedview.h"

#include "runtime/core/atom.h"
#include "runtime/core/invariants.h"

#include <cstdint>
#include <cstring>

namespace {

// The object's index of view index i; raises 1000 when it does not fit 32 bits.
bool objectIndex(ObjRef view, int32_t i, int32_t* index) {
    // The sum is formed in 64 bits because a 32-bit addition could overflow: start 2147483647 with
    // i = 1 gives 2147483648, which is refused.
    int64_t sum = int64_t(sharedStart(view)) + i;
    if (sum < INT32_MIN || sum > INT32_MAX) {
        raiseError(kErrRange, 0);
        // The output index stays unwritten here, so callers must leave at once; the getters answer
        // 0 and the setters store nothing.
        return false;
    }
    *index = static_cast<int32_t>(sum);
    return true;
}

ObjRef sharedCopy(SelectorValue, ObjRef self) {
    ObjRef copy = sendInherited(cls::Shared, sel::Object::Copy, self);
    // The copy names the same object and will release it when freed, so it needs a reference of
    // its own.
    if (copy != kNullObject) retain(sharedObject(copy));
    return copy;
}

void sharedFree(SelectorValue, ObjRef self) {
    ObjRef object = sharedObject(self);
    // The field is cleared before the release, so anything that runs while the object is being
    // freed finds null in the view and not a dying handle.
    writeField<ObjRef>(self, kSharedObjectOffset, kNullObject);
    release(object);
    sendInherited(cls::Shared, sel::Object::Free, self);
}

void sharedForAll(SelectorValue, ObjRef self, ForAllFn callback, void* data, int32_t) {
    // The length is read once, so a callback that changes it does not alter the number of rounds.
    // Elements are fetched by message, so an overriding GetAt takes part.
    int32_t length = sharedLength(self);
    for (int32_t i = 0; i < length; ++i) callback(i, send(sel::Atom::GetAt, self, i), data, self);
}

int32_t sharedLengthMethod(SelectorValue, ObjRef self) { return sharedLength(self); }

int32_t sharedGetAt(SelectorValue, ObjRef self, int32_t i) {
    int32_t index = 0;
    if (!objectIndex(self, i, &index)) return 0;
    return send(sel::Atom::GetAt, sharedObject(self), index);
}

int32_t sharedLastIndex(SelectorValue, ObjRef self) { return sharedLength(self) - 1; }

void sharedPutAt(SelectorValue, ObjRef self, int32_t i, int32_t value) {
    int32_t index = 0;
    if (!objectIndex(self, i, &index)) return;
    send(sel::Atom::PutAt, sharedObject(self), index, value);
}

ObjRef sharedSharedObject(SelectorValue, ObjRef self) { return sharedObject(self); }

ObjRef sharedNewShared(SelectorValue, ClassId classId, ObjRef object, int32_t start, int32_t length) {
    // The reference is taken only after the view exists, so a failed allocation leaves the
    // object's count untouched. Start and length are stored as given, without a check against the
    // object.
    ObjRef view = newObject(classId, 0);
    if (view == kNullObject) return kNullObject;
    writeField<ObjRef>(view, kSharedObjectOffset, retain(object));
    writeField<int32_t>(view, kSharedStartOffset, start);
    writeField<int32_t>(view, kSharedLengthOffset, length);
    return view;
}

ObjRef sharedSubInterval(SelectorValue, ObjRef self, int32_t start, int32_t length) {
    // The interval is measured against this view, not the whole object, so a sub-view cannot reach
    // beyond its parent.
    if (!intervalFits(start, length, sharedLength(self))) {
        raiseError(kErrRange, 0);
        return kNullObject;
    }
    // Copying by message keeps the view's class and lets the copy take its own reference; only
    // start and length then need rewriting.
    ObjRef copy = send(sel::Object::Copy, self);
    if (copy == kNullObject) return kNullObject;
    // Starts add up: interval (3, 4) of a view starting at 5 gives a view starting at 8 with
    // length 4. The unsigned addition avoids signed overflow.
    uint32_t newStart = static_cast<uint32_t>(sharedStart(self)) + static_cast<uint32_t>(start);
    writeField<int32_t>(copy, kSharedStartOffset, static_cast<int32_t>(newStart));
    writeField<int32_t>(copy, kSharedLengthOffset, length);
    return copy;
}

// Each value is held while the view stores it, so a value made by other's GetAt (a string's
// character as an integer object) is freed again after the store, also when the store raises.
void sharedCopyFrom(SelectorValue, ObjRef self, int32_t index, ObjRef other) {
    int32_t n = send(sel::Object::Length, other);
    // Checked before the first store, so a source that does not fit changes nothing: with length
    // 5, index 3 and n = 3, 3 <= 5 - 3 fails.
    if (!intervalFits(index, n, sharedLength(self))) {
        raiseError(kErrRange, 0);
        return;
    }
    for (int32_t i = 0; i < n; ++i) {
        Retained value(ObjRef{send(sel::Atom::GetAt, other, i)});
        send(sel::Atom::PutAt, self, index + i, value.get().id());
    }
}

// ---- SharedString ----

ObjRef sharedStringNewFromText(SelectorValue, ClassId classId, const char* text, int32_t n) {
    // Holds the new string until the view has its own reference. On return the view keeps it
    // alive, or, if no view could be made, this release lets it go.
    Retained string(sendClass(sel::Atom::NewFromText, cls::PSString, text, n));
    if (!string) return kNullObject;
    return sendClass(sel::Shared::NewShared, classId, string.get(), 0, n);
}

ObjRef sharedStringNewFromCString(SelectorValue, ClassId classId, const char* text) {
    // A null text counts as empty. The size is checked before it is narrowed to 32 bits below.
    size_t n = text ? std::strlen(text) : 0;
    if (n > static_cast<size_t>(kLargestBlockSize)) {
        raiseError(kErrOutOfMemory, 0);
        return kNullObject;
    }
    return sendClass(sel::Atom::NewFromText, classId, text, static_cast<int32_t>(n));
}

ObjRef sharedStringNewFromBytes(SelectorValue, ClassId classId, int32_t n) {
    Retained string(sendClass(sel::Atom::NewFromBytes, cls::PSString, n));
    if (!string) return kNullObject;
    return sendClass(sel::Shared::NewShared, classId, string.get(), 0, n);
}

int32_t sharedStringCharAt(SelectorValue, ObjRef self, int32_t i) {
    int32_t index = 0;
    if (!objectIndex(self, i, &index)) return 0;
    return send(sel::Atom::CharAt, sharedObject(self), index);
}

void sharedStringPutChar(SelectorValue, ObjRef self, int32_t i, int32_t c) {
    int32_t index = 0;
    if (!objectIndex(self, i, &index)) return;
    send(sel::Atom::PutChar, sharedObject(self), index, c);
}

void sharedStringGetInterval(SelectorValue, ObjRef self, char* buffer, int32_t i, int32_t n) {
    int32_t index = 0;
    // Only the first index is translated; n goes on unchanged and is not compared with the view's
    // length.
    if (!objectIndex(self, i, &index)) return;
    send(sel::Atom::GetInterval, sharedObject(self), buffer, index, n);
}

void sharedStringPutInterval(SelectorValue, ObjRef self, const char* data, int32_t i, int32_t n) {
    int32_t index = 0;
    if (!objectIndex(self, i, &index)) return;
    send(sel::Atom::PutInterval, sharedObject(self), data, index, n);
}

void sharedStringGetCString(SelectorValue, ObjRef self, char* buffer, int32_t capacity) {
    if (buffer == nullptr || capacity <= 0) return;
    int32_t length = sharedLength(self);
    // One byte of the buffer is left out of the count for a terminator: capacity 4 with length 4
    // or more asks for 3 bytes, with length 3 for all 3.
    int32_t count = capacity <= length ? capacity - 1 : length;
    send(sel::Atom::GetInterval, sharedObject(self), buffer, sharedStart(self), count);
}

int32_t sharedStringCompare(SelectorValue, ObjRef self, ObjRef other) {
    if (!isKindOf(other, cls::SharedString)) return handleOrder(self, other);
    char a[1024];
    char b[1024];
    send(sel::Atom::GetCString, self, a, 1024);
    send(sel::Atom::GetCString, other, b, 1024);
    // The comparison ends at the first zero byte. Only the sign of the result is defined, so it is
    // reduced to -1, 0 or 1 below.
    int c = std::strcmp(a, b);  // unsigned bytes
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// ---- SharedArray ----

ObjRef sharedArrayNewArray(SelectorValue, ClassId classId, int32_t n) {
    // As with strings, the array is held until the view has taken its reference.
    Retained array(sendClass(sel::Atom::NewArray, cls::PSArray, n));
    if (!array) return kNullObject;
    return sendClass(sel::Shared::NewShared, classId, array.get(), 0, n);
}

// The view grows by one after the array has taken the value, so a failing append leaves it as
// it was. The new element is the array's last one, which is the view's own last one when the
// view ends where the array ends.
void sharedArrayAppend(SelectorValue, ObjRef self, ObjRef value) {
    send(sel::Atom::Append, sharedObject(self), value);
    writeField<int32_t>(self, kSharedLengthOffset, sharedLength(self) + 1);
}

}  // namespace

bool sharedFieldsAreValid(ObjRef view) {
    int32_t start = sharedStart(view);
    int32_t length = sharedLength(view);
    // Subtracting from the maximum avoids overflowing start + length, and length is already known
    // not to be negative. Start 2147483647 with length 1 fails, as 2147483647 > 2147483646.
    return start >= 0 && length >= 0 && start <= INT32_MAX - length;
}

bool sharedViewIsValid(ObjRef view) {
    ObjRef object = sharedObject(view);
    // The order matters: the handle is validated before its class is asked for, and the class
    // before Length is sent.
    if (!isValidHandle(object) || !isKindOf(object, cls::Atom)) return false;
    return intervalFits(sharedStart(view), sharedLength(view), send(sel::Object::Length, object));
}

void registerClass_Shared(ClassBuilder& b) {
    registerInvariantCheck(cls::Shared, &sharedFieldsAreValid);
    b.method(sel::Object::Copy, &sharedCopy)
        .method(sel::Object::Free, &sharedFree)
        .method(sel::Object::ForAll, &sharedForAll)
        .method(sel::Object::Length, &sharedLengthMethod)
        .method(sel::Atom::GetAt, &sharedGetAt)
        .method(sel::Atom::LastIndex, &sharedLastIndex)
        .method(sel::Atom::PutAt, &sharedPutAt)
        .method(sel::Shared::SharedObject, &sharedSharedObject)
        .method(sel::Shared::NewShared, &sharedNewShared)
        .method(sel::Shared::SubInterval, &sharedSubInterval)
        .method(sel::Shared::CopyFrom, &sharedCopyFrom);
}

void registerClass_SharedString(ClassBuilder& b) {
    // The constructors call one another by selector on the class: NewFromCString goes to
    // NewFromText, which ends in the NewShared registered for Shared.
    b.method(sel::Atom::NewFromCString, &sharedStringNewFromCString)
        .method(sel::Atom::NewFromText, &sharedStringNewFromText)
        .method(sel::Atom::NewFromBytes, &sharedStringNewFromBytes)
        .method(sel::Atom::CharAt, &sharedStringCharAt)
        .method(sel::Atom::PutChar, &sharedStringPutChar)
        .method(sel::Atom::GetInterval, &sharedStringGetInterval)
        .method(sel::Atom::PutInterval, &sharedStringPutInterval)
        .method(sel::Atom::GetCString, &sharedStringGetCString)
        .method(sel::Object::Compare, &sharedStringCompare);
}

void registerClass_SharedArray(ClassBuilder& b) {
    b.method(sel::Atom::NewArray, &sharedArrayNewArray).method(sel::Atom::Append, &sharedArrayAppend);
}
