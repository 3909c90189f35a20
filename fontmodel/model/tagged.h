// Short forms of the tagged-value operations the font model uses everywhere.
#pragma once
#include "runtime/containers/tagdict.h"
#include "runtime/containers/tagprops.h"

inline bool hasTag(ObjRef o, int32_t tag) { return send(sel::Object::HasValue, o, tag); }
inline int32_t tagLong(ObjRef o, int32_t tag) { return send(sel::Object::GetLong, o, tag); }
inline Fixed tagFixed(ObjRef o, int32_t tag) { return send(sel::Object::GetFixed, o, tag); }
inline void putLong(ObjRef o, int32_t tag, int32_t flags, int32_t value) {
    send(sel::Object::SetLong, o, tag, flags, value);
}
inline void putFixed(ObjRef o, int32_t tag, int32_t flags, Fixed value) {
    send(sel::Object::SetFixed, o, tag, flags, value);
}
// Stores an object nobody holds yet: the dictionary ends up its only owner, and it is freed
// when the store does not keep it.
inline void putNewObject(ObjRef o, int32_t tag, int32_t flags, ObjRef fresh) {
    if (fresh == kNullObject) return;
    send(sel::Object::SetObject, o, tag, flags | kTagHold, fresh);
}
// Any object under the tag (kind 4), or null.
inline ObjRef tagObject(ObjRef o, int32_t tag) { return taggedObjectOf(o, tag, cls::Object); }
inline void clearTagBits(ObjRef o, int32_t tag, int32_t bits) {
    if (hasTag(o, tag)) putLong(o, tag, kTagOperationAnd, ~bits);
}
inline void setTagBits(ObjRef o, int32_t tag, int32_t bits) {
    if (hasTag(o, tag)) putLong(o, tag, kTagOperationOr, bits);
    else putLong(o, tag, 0, bits);
}
