// Text objects.
//
// MString: data = class word (0), Atom flag word (2), length i32 (4), then the text in 4-byte
// elements: (length + 4) / 4 of them, so at least one zero byte always follows the text. Bytes
// after the text are kept zero.
#pragma once
#include "runtime/core/object.h"

inline constexpr uint32_t kMStringLengthOffset = 4;
inline constexpr uint32_t kMStringTextOffset = 8;

inline int32_t mstringLength(ObjRef string) { return readField<int32_t>(string, kMStringLengthOffset); }

// Elements needed for a text of n bytes and its zero byte: (n + 4) / 4.
inline int64_t mstringElementsFor(int64_t n) { return (n + 4) / 4; }

// Replaces the whole text by n bytes (n >= 0): the storage becomes (n + 4) / 4 elements, the text
// is followed by zero bytes. text may point into object data; it is copied before the resize.
// Raises -108 when memory runs out (the string keeps its previous text then).
void setMStringText(ObjRef string, const char* text, int32_t n);

// A new string of the class holding n bytes of text (count 0); disposed again when setting the
// text fails.
ObjRef newMStringWithText(ClassId id, const char* text, int32_t n);

// The bytes of a text compared as signed characters with the terminating zero taking part, as
// zero-terminated texts compare (so "a" orders after "a\xE9"); equal texts of different length
// (embedded zeros) order by length. Answers -1, 0 or 1.
int32_t compareTexts(const char* a, int32_t lengthA, const char* b, int32_t lengthB);

// True when the stored length fits the storage with room for the zero byte. Registered as the
// class's invariant check, so the database reader refuses a string that fails it.
bool mstringLengthIsValid(ObjRef string);

// The object's text into a buffer of 256 bytes (Atom::GetCString with capacity 256); an empty
// text for null and for objects that are not atoms.
void copyObjectText(ObjRef object, char* buffer);

// Object::Compare of MString: texts as compareTexts orders them when other is a string too,
// otherwise by handle.
int32_t mstringCompare(SelectorValue, ObjRef self, ObjRef other);
