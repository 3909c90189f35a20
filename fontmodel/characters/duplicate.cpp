#include "fontmodel/characters/duplicate.h"

#include "fontmodel/model/tags.h"
#include "geometry/paths/deepcopy.h"
#include "runtime/containers/tagdict.h"

namespace {

// The object under the tag, or null when the tag holds none.
ObjRef objectUnder(ObjRef character, int32_t tag) {
    if (!send(sel::Object::HasValue, character, tag)) return kNullObject;
    int32_t kind = 0;
    const int32_t value = send(sel::Object::GetValueAndType, character, tag, &kind);
    return (kind & kTagKindMask) == kTagKindObject ? ObjRef{value} : kNullObject;
}

void ownPart(ObjRef copy, int32_t tag, int32_t flags, bool deep) {
    const ObjRef part = objectUnder(copy, tag);
    if (part == kNullObject) return;
    // Only an array has elements to copy one by one (a bitmap character keeps its pixels there).
    NewObject own(deep && isKindOf(part, cls::Array) ? deepCopyArray(part) : send(sel::Object::Copy, part));
    if (!own) return;
    send(sel::Object::SetObject, copy, tag, flags, own.get());
    own.take();
}

}  // namespace

ObjRef duplicateCharacter(ObjRef character) {
    if (character == kNullObject) return kNullObject;
    NewObject copy(send(sel::Object::Copy, character));
    if (!copy) return kNullObject;
    ownPart(copy.get(), tag::Outline, 0, false);
    ownPart(copy.get(), tag::Style, kTagHold, false);
    ownPart(copy.get(), tag::Pixels, 0, true);
    ownPart(copy.get(), tag::Guides, 0, false);
    ownPart(copy.get(), tag::Hints, kTagHold, false);
    return copy.take();
}
