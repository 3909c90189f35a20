#include "runtime/core/object.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct KeptString {
    KeptString* next;
    char text[1];
};
// Process-wide: kept for the run like the object memory.
KeptString* gKeptStrings = nullptr;

}  // namespace

void sendCommand(SelectorValue selector, ObjRef receiver, int32_t argument) {
    callBroadcast(methodFor(classOf(receiver), selector), selector, receiver, argument);
}

ObjRef newObject(ClassId id, int32_t count) { return newObjectWithRoom(id, count, 0); }

ObjRef newObjectWithRoom(ClassId id, int32_t count, int32_t room) {
    if (!isDeclaredClass(id)) {
        checkClass(id);
        return kNullObject;
    }
    int64_t size = baseSizeOf(id);
    if (count != 0) size += int64_t(count) * elementSizeOf(id);
    if (count < 0 || size >= kLargestBlockSize) {
        raiseError(kErrOutOfMemory, 0);
        return kNullObject;
    }
    return createObjectBody(id, static_cast<int32_t>(size), room);
}

namespace {

constexpr int32_t kFreeDepthLimit = 256;
// Process-wide: how deep frees nest anywhere in the object memory.
int32_t gFreeDepth = 0;

std::vector<ObjRef>& deferredFrees() {
    // Process-wide, with gFreeDepth: the frees waiting for the outermost one to end.
    static std::vector<ObjRef> queue;
    return queue;
}

class FreeDepth {
public:
    FreeDepth() { ++gFreeDepth; }
    ~FreeDepth() { --gFreeDepth; }
    FreeDepth(const FreeDepth&) = delete;
    FreeDepth& operator=(const FreeDepth&) = delete;
};

}  // namespace

void freeReleased(ObjRef h) {
    if (gFreeDepth >= kFreeDepthLimit) {
        deferredFrees().push_back(h);
        return;
    }
    FreeDepth depth;
    send(sel::Object::Free, h);
    if (gFreeDepth != 1) return;
    auto& queue = deferredFrees();
    while (!queue.empty()) {
        const ObjRef next = queue.back();
        queue.pop_back();
        send(sel::Object::Free, next);
    }
}

void dispose(ObjRef h) {
    if (h != kNullObject) send(sel::Object::Free, h);
}

void releaseAndClear(ObjRef* slot) {
    ObjRef h = *slot;
    *slot = kNullObject;
    release(h);
}

void disposeAndClear(ObjRef* slot) {
    ObjRef h = *slot;
    *slot = kNullObject;
    dispose(h);
}

ObjRef Retained::leak() {
    ObjRef h = fHandle;
    fHandle = kNullObject;
    if (h != kNullObject) {
        HandleRecord* r = handleRecord(h);
        if (r->countWord < kUncounted && r->countWord > 0) --r->countWord;
    }
    return h;
}

bool isKindOf(ObjRef h, ClassId id) { return h != kNullObject && isSubclassOf(classOf(h), id); }

bool implementsSelector(ObjRef h, ClassId id, SelectorValue selector) {
    if (!isKindOf(h, id)) return false;
    ClassId c = classOf(h);
    // A selector beyond the class's slots belongs to another branch of the tree.
    if ((selector >> 2) >= static_cast<uint32_t>(slotCountOf(c))) return false;
    return methodFor(c, selector) != nullptr && !slotIsStub(c, selector);
}

int32_t compareObjects(ObjRef a, ObjRef b) {
    if (a == b) return 0;
    if (a == kNullObject) return -1;
    if (b == kNullObject) return 1;
    return send(sel::Object::Compare, a, b);
}

int32_t elementCount(ObjRef h) {
    ClassId id = classOf(h);
    int32_t elementSize = elementSizeOf(id);
    if (elementSize == 0) return 0;
    return (dataSizeOf(h) - baseSizeOf(id)) / elementSize;
}

void setElementCount(ObjRef h, int32_t count) {
    ClassId id = classOf(h);
    int64_t size = baseSizeOf(id) + int64_t(count) * elementSizeOf(id);
    if (count < 0 || size >= kLargestBlockSize) {
        raiseError(kErrOutOfMemory, 0);
        return;
    }
    int32_t old = dataSizeOf(h);
    if (size == old) return;
    resizeBlock(h, static_cast<int32_t>(size));
    if (dataSizeOf(h) != size) return;  // the resize failed without a frame
    if (size > old) std::memset(derefObject(h) + old, 0, static_cast<size_t>(size - old));
}

void swapContents(ObjRef a, ObjRef b) {
    if (a == b) return;
    HandleRecord* ra = handleRecord(a);
    HandleRecord* rb = handleRecord(b);
    bool lockedA = (ra->countWord & kLockFlag) != 0;
    bool lockedB = (rb->countWord & kLockFlag) != 0;
    // A lock pins the zone of the data it holds: move the pin with the data.
    if (lockedA != lockedB) {
        ObjRef locked = lockedA ? a : b;
        ObjRef other = lockedA ? b : a;
        unlockObject(locked);
        handleRecord(locked)->countWord |= kLockFlag;
        lockObject(other);
        handleRecord(other)->countWord &= static_cast<uint16_t>(~kLockFlag);
    }
    std::swap(ra->zone, rb->zone);
    std::swap(ra->dataOffset, rb->dataOffset);
    std::swap(ra->classWord, rb->classWord);
    // The bodies name their handles.
    writeAt<uint32_t>(derefObject(a) - 4, static_cast<uint32_t>(a.id()));
    writeAt<uint32_t>(derefObject(b) - 4, static_cast<uint32_t>(b.id()));
}

const char* keepDebugString(const char* text) {
    size_t length = std::strlen(text);
    auto* kept = static_cast<KeptString*>(std::malloc(sizeof(KeptString) + length));
    if (!kept) return nullptr;
    kept->next = gKeptStrings;
    std::memcpy(kept->text, text, length + 1);
    gKeptStrings = kept;
    return kept->text;
}


// ---- Object's own operations ----

// A copy of an object of a pooled class takes a body waiting in the class's pool, as a new object
// does: the bodies of copies go to the pool when the copies are freed, so a copy that never took
// one from there left one more body in the pool each time (a TrueType font opened and closed kept
// 0.7 MB more each time, held until a shortage purged the pools).
ObjRef objectCopy(SelectorValue, ObjRef self) {
    const int32_t size = dataSizeOf(self);
    const ObjRef h = createObjectBody(classOf(self), size);
    if (!h) return kNullObject;
    std::memcpy(derefObject(h), derefObject(self), static_cast<size_t>(size));
    return h;
}

void objectFree(SelectorValue, ObjRef self) { freeObjectBody(self); }

namespace {

const char* objectClassRecordEntry(SelectorValue, ClassId classId, const char* key) {
    return classRecordEntry(classId, key);
}

ObjRef objectNew(SelectorValue, ClassId classId) { return newObject(classId, 0); }

ObjRef objectNewWithCount(SelectorValue, ClassId classId, int32_t count) {
    return newObject(classId, count);
}

const char* objectRecordEntry(SelectorValue, ObjRef self, const char* key, ClassId* classId) {
    ClassId id = classOf(self);
    if (classId) *classId = id;
    return classRecordEntry(id, key);
}

ObjRef objectNextInChain(SelectorValue, ObjRef) { return kNullObject; }

void walkChain(ObjRef self, SelectorValue selector, ClassId id, int32_t argument, bool firstOnly) {
    for (ObjRef o = self; o != kNullObject; o = send(sel::Object::NextInChain, o)) {
        if (!implementsSelector(o, id, selector)) continue;
        sendCommand(selector, o, argument);
        if (firstOnly) return;
    }
}

void objectBroadcastToChain(SelectorValue, ObjRef self, SelectorValue selector, ClassId id,
                            int32_t argument) {
    walkChain(self, selector, id, argument, false);
}

void objectSendToFirstInChain(SelectorValue, ObjRef self, SelectorValue selector, ClassId id,
                              int32_t argument) {
    walkChain(self, selector, id, argument, true);
}

int32_t objectCompare(SelectorValue, ObjRef self, ObjRef other) {
    return self < other ? -1 : self > other ? 1 : 0;
}

const char* objectDebugDescription(SelectorValue, ObjRef self) {
    char text[300];
    std::snprintf(text, sizeof text, "%s (%08lx)",
                  self == kNullObject ? "Nil" : classNameOf(classOf(self)),
                  static_cast<unsigned long>(static_cast<uint32_t>(self.id())));
    return keepDebugString(text);
}

}  // namespace

// DebugDescription accepts a null receiver, which a send cannot dispatch.
const char* debugDescription(ObjRef h) {
    if (h == kNullObject) return objectDebugDescription(sel::Object::DebugDescription.value, h);
    return send(sel::Object::DebugDescription, h);
}

void registerClass_Object(ClassBuilder& b) {
    b.method(sel::Object::Copy, &objectCopy)
        .method(sel::Object::Free, &objectFree)
        .method(sel::Object::ClassRecordEntry, &objectClassRecordEntry)
        .method(sel::Object::New, &objectNew)
        .method(sel::Object::NewWithCount, &objectNewWithCount)
        .method(sel::Object::RecordEntry, &objectRecordEntry)
        .method(sel::Object::NextInChain, &objectNextInChain)
        .method(sel::Object::BroadcastToChain, &objectBroadcastToChain)
        .method(sel::Object::SendToFirstInChain, &objectSendToFirstInChain)
        .method(sel::Object::Compare, &objectCompare)
        .method(sel::Object::DebugDescription, &objectDebugDescription);
}
