// Interned names.
//
// NamePool and its subclass MName pool their instances so that one text has one object: a name
// is an atom, compared by identity. One pool serves every name class: 71 buckets, each a ULArray
// of name handles sorted by text, holding no references (a name lives as long as its users
// retain it and leaves its bucket when it is freed). A text's bucket is the sum of its
// bytes taken as signed, in 32 bits, modulo 71 taken unsigned. Interning searches the bucket by
// text and makes an object only for a new text. A freed name searches its bucket with
// Array::FindPosition under a process-wide compare mode, in which Object::Compare between names
// compares texts; otherwise names compare by handle.
#pragma once
#include "runtime/core/object.h"

#include <string_view>

inline constexpr int32_t kNameBucketCount = 71;

// The bucket of a text: the sum of its bytes as signed values, modulo 71 taken unsigned.
int32_t nameBucketIndex(const char* text, int32_t n);
// The ULArray of one bucket (0 before the name-pool class is initialised).
ObjRef nameBucket(int32_t index);

// The pool's name of the class for a text, not retained (NamePool::Intern sent to the class).
ObjRef namePoolIntern(ClassId nameClass, std::string_view text);
ObjRef namePoolIntern(ClassId nameClass, const char* text);
// The usual way to get an atom: the pool's name, retained for the caller.
ObjRef internName(const char* text, ClassId nameClass);
ObjRef internName(std::string_view text, ClassId nameClass);

// The pool's Object::Compare: texts in the pool's compare mode, handles otherwise.
int32_t namePoolCompare(SelectorValue selector, ObjRef self, ObjRef other);

namespace names_detail {
// Process-wide, scoped: set only while the pool searches a bucket by text.
extern bool gNameCompareMode;
}  // namespace names_detail

// True when Object::Compare sent to the object orders it by handle: a name of a class keeping the
// pool's compare method, outside the pool's text compare mode. A search may then compare it
// without sending the message.
inline bool nameComparesByHandle(ObjRef object) {
    return !names_detail::gNameCompareMode && object != kNullObject &&
           methodFor(classOf(object), sel::Object::Compare.value) == reinterpret_cast<Method>(&namePoolCompare);
}

void initNamePoolClass(SelectorValue, ClassId);
