// Objects: creation, message sending, reference counts and class tests.
//
// Counting rules. A new object has count 0: its creator retains it when it keeps it, and an
// object that nobody retained is freed with dispose. release at 1 frees the object (sends
// Object::Free) exactly once. A count word at or above 0x3FFF is never counted: objects meant to
// live for the run saturate there, and a locked object's word (bit 15) is above it too, so its
// count is frozen while it is locked. Never retain or release an object while holding its lock.
#pragma once
#include "runtime/core/classsystem.h"
#include "runtime/core/memory.h"
#include "runtime/selectors.h"

#include <type_traits>

inline ClassId classOf(ObjRef h) { return ClassId{handleRecord(h)->classWord >> 2}; }
inline ClassId classOfData(const uint8_t* data) { return ClassId{readAt<uint16_t>(data) >> 2}; }
inline bool isObjectLocked(ObjRef h) { return (handleRecord(h)->countWord & kLockFlag) != 0; }

// ---- Sending ----

template <typename R, typename... Args>
inline R send(Selector<R(Args...)> sel, ObjRef receiver, std::type_identity_t<Args>... args) {
    auto fn = reinterpret_cast<typename Selector<R(Args...)>::Function>(
        methodFor(classOf(receiver), sel.value));
    return fn(sel.value, receiver, args...);
}

// A class message: the method receives the class id in the receiver's place.
template <typename R, typename... Args>
inline R sendClass(ClassSelector<R(Args...)> sel, ClassId id, std::type_identity_t<Args>... args) {
    if (!isDeclaredClass(id)) {
        checkClass(id);
        if constexpr (!std::is_void_v<R>) return R{};
        else return;
    }
    auto fn = reinterpret_cast<typename ClassSelector<R(Args...)>::Function>(methodFor(id, sel.value));
    return fn(sel.value, id, args...);
}

// Sends a selector held as data (menu commands, chain broadcasts) with its one argument.
void sendCommand(SelectorValue selector, ObjRef receiver, int32_t argument);

// Runs the implementation that owner's parent has for the selector (the inherited operation).
template <typename R, typename... Args>
inline R sendInherited(ClassId owner, Selector<R(Args...)> sel, ObjRef self,
                       std::type_identity_t<Args>... args) {
    auto fn = reinterpret_cast<typename Selector<R(Args...)>::Function>(
        methodFor(parentClassOf(owner), sel.value));
    return fn(sel.value, self, args...);
}

// Order of two objects by handle: -1, 0 or 1.
inline int32_t handleOrder(ObjRef a, ObjRef b) { return a < b ? -1 : a > b ? 1 : 0; }

// ---- Creation and counting ----

// A new object with count elements (0 for none), zero-filled, count 0. Raises what the memory
// manager raises (-1100, -108) and answers 0 then.
ObjRef newObject(ClassId id, int32_t count);
// The same, with room bytes kept behind the elements so that the object can grow that far in
// place; its data size, and so its element count, is what newObject gives.
ObjRef newObjectWithRoom(ClassId id, int32_t count, int32_t room);

inline bool isCounted(ObjRef h) { return handleRecord(h)->countWord < kUncounted; }

inline ObjRef retain(ObjRef h) {
    if (h != kNullObject) {
        HandleRecord* r = handleRecord(h);
        if (r->countWord < kUncounted) ++r->countWord;
    }
    return h;
}

// Frees an object whose last reference went. Frees nested deeper than a few hundred levels (a
// chain of containers each holding the next) are queued and done by the outermost one, so the
// depth of the chain never becomes the depth of the call stack.
void freeReleased(ObjRef h);

// A locked or saturated object is not counted; a count already at 0 stays there.
inline void release(ObjRef h) {
    if (h == kNullObject) return;
    HandleRecord* r = handleRecord(h);
    if (r->countWord >= kUncounted || r->countWord == 0) return;
    if (--r->countWord == 0) freeReleased(h);
}

void dispose(ObjRef h);
void releaseAndClear(ObjRef* slot);
void disposeAndClear(ObjRef* slot);
inline int32_t getReferenceCount(ObjRef h) {
    return h == kNullObject ? 0 : handleRecord(h)->countWord & kCountMask;
}

// Holds one counted reference for a scope.
class Retained {
public:
    Retained() = default;
    explicit Retained(ObjRef h) : fHandle(retain(h)) {}
    ~Retained() { release(fHandle); }
    Retained(Retained&& other) noexcept : fHandle(other.fHandle) { other.fHandle = kNullObject; }
    Retained& operator=(Retained&& other) noexcept {
        if (this != &other) {
            ObjRef old = fHandle;
            fHandle = other.fHandle;
            other.fHandle = kNullObject;
            release(old);
        }
        return *this;
    }
    Retained(const Retained&) = delete;
    Retained& operator=(const Retained&) = delete;

    ObjRef get() const { return fHandle; }
    explicit operator bool() const { return fHandle != kNullObject; }
    // Gives up the reference without freeing: the object is handed on with its count one lower.
    ObjRef leak();

private:
    ObjRef fHandle = kNullObject;
};

// A new object that nobody has retained yet: disposed when the scope unwinds, unless taken.
class NewObject {
public:
    explicit NewObject(ObjRef h) : fHandle(h) {}
    ~NewObject() { dispose(fHandle); }
    NewObject(const NewObject&) = delete;
    NewObject& operator=(const NewObject&) = delete;
    ObjRef get() const { return fHandle; }
    explicit operator bool() const { return fHandle != kNullObject; }
    ObjRef take() {
        ObjRef h = fHandle;
        fHandle = kNullObject;
        return h;
    }

private:
    ObjRef fHandle;
};

// ---- Class tests ----

bool isKindOf(ObjRef h, ClassId id);
inline bool isMemberOf(ObjRef h, ClassId id) { return h != kNullObject && classOf(h) == id; }
inline bool sameClass(ObjRef a, ObjRef b) {
    return handleRecord(a)->classWord == handleRecord(b)->classWord;
}
bool implementsSelector(ObjRef h, ClassId id, SelectorValue selector);
int32_t compareObjects(ObjRef a, ObjRef b);

// ---- Elements ----

inline uint8_t* elementBase(uint8_t* data) { return data + baseSizeOf(classOfData(data)); }
int32_t elementCount(ObjRef h);
void setElementCount(ObjRef h, int32_t count);
void swapContents(ObjRef a, ObjRef b);

// Keeps a copy of text for the rest of the run (debug descriptions); null when out of memory.
const char* keepDebugString(const char* text);

// The debug text of an object, or of null ("Nil (00000000)").
const char* debugDescription(ObjRef h);

// Object's own operations, for subclasses that extend them.
ObjRef objectCopy(SelectorValue, ObjRef self);
void objectFree(SelectorValue, ObjRef self);
