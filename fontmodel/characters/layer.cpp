// Layer: an entry of the layer window's list, two counted objects and a flag word, never
// written to files. Data: first object (2), second object (6), flags (10).
#include "runtime/core/object.h"
#include "fontmodel/selectors.h"

namespace {

constexpr uint32_t kFirstOffset = 2;
constexpr uint32_t kSecondOffset = 6;
constexpr uint32_t kFlagsOffset = 10;

// Replaced objects are released only after every field is set, so an object that is both the
// old and the new value of a field stays alive.
void layerAccessParts(SelectorValue, ObjRef self, ObjRef* first, ObjRef* second, int32_t* flags, bool get) {
    if (get) {
        if (first) *first = readField<ObjRef>(self, kFirstOffset);
        if (second) *second = readField<ObjRef>(self, kSecondOffset);
        if (flags) *flags = readField<int32_t>(self, kFlagsOffset);
        return;
    }
    ObjRef oldFirst = kNullObject;
    ObjRef oldSecond = kNullObject;
    if (first) {
        oldFirst = readField<ObjRef>(self, kFirstOffset);
        writeField<ObjRef>(self, kFirstOffset, retain(*first));
    }
    if (second) {
        oldSecond = readField<ObjRef>(self, kSecondOffset);
        writeField<ObjRef>(self, kSecondOffset, retain(*second));
    }
    if (flags) writeField<int32_t>(self, kFlagsOffset, *flags);
    release(oldFirst);
    release(oldSecond);
}

ObjRef layerNewLayer(SelectorValue, ClassId id, ObjRef first, ObjRef second, int32_t flags) {
    ObjRef layer = newObject(id, 0);
    if (layer == kNullObject) return kNullObject;
    writeField<ObjRef>(layer, kFirstOffset, retain(first));
    writeField<ObjRef>(layer, kSecondOffset, retain(second));
    writeField<int32_t>(layer, kFlagsOffset, flags);
    return layer;
}

void layerChangeFlags(SelectorValue, ObjRef self, int32_t bits, int32_t operation) {
    int32_t flags = readField<int32_t>(self, kFlagsOffset);
    switch (operation) {
    case 0: flags = bits; break;
    case 1: flags |= bits; break;
    case 2: flags ^= bits; break;
    case 3: flags &= ~bits; break;
    default: return;
    }
    writeField<int32_t>(self, kFlagsOffset, flags);
}

void layerFree(SelectorValue, ObjRef self) {
    ObjRef first = readField<ObjRef>(self, kFirstOffset);
    ObjRef second = readField<ObjRef>(self, kSecondOffset);
    writeField<ObjRef>(self, kFirstOffset, kNullObject);
    writeField<ObjRef>(self, kSecondOffset, kNullObject);
    release(first);
    release(second);
    objectFree(sel::Object::Free.value, self);
}

}  // namespace

void registerClass_Layer(ClassBuilder& b) {
    b.method(sel::Layer::AccessParts, &layerAccessParts)
        .method(sel::Layer::NewLayer, &layerNewLayer)
        .method(sel::Layer::ChangeFlags, &layerChangeFlags)
        .method(sel::Object::Free, &layerFree);
}
