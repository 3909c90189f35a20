/*
 * Provides a CharHint copy that shares no hint list with its source, and Transform slots that
 * leave both hint classes unchanged.
 */
#include "fontmodel/hints/hintshells.h"

#include "runtime/containers/array.h"

namespace {

// The copy holds copies of the lists, not the lists themselves.
ObjRef charHintCopy(SelectorValue, ObjRef self) {
    // The array copy still refers to the source's lists; the loop below replaces each reference.
    Retained copy(oidArrayCopy(0, self));
    if (!copy) return kNullObject;
    const int32_t n = arrayCount(copy.get());
    for (int32_t i = 0; i < n; ++i) {
        ObjRef list = kNullObject;
        getObjectRef(copy.get(), i, &list);
        if (list == kNullObject) continue;
        Retained own(send(sel::Object::Copy, list));
        // One failed list copy gives up the whole result, so no caller gets a partly shared set.
        if (!own) return kNullObject;
        putObjectRef(copy.get(), i, own.get());
    }
    return copy.leak();
}

void transformNothing(SelectorValue, ObjRef, const TransformRecord*) {}

}  // namespace

void registerClass_CharHint(ClassBuilder& b) {
    b.method(sel::Object::Copy, &charHintCopy).method(sel::Atom::Transform, &transformNothing);
}

void registerClass_BlueZone(ClassBuilder& b) { b.method(sel::Atom::Transform, &transformNothing); }
