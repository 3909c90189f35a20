// Text objects, interned names and interval views, with the plain text utilities they use.
//
// MString: data = class word (0), Atom flag word (2), length i32 (4), then the text in 4-byte
// elements: (length + 4) / 4 of them, so at least one zero byte always follows the text. Bytes
// after the text are kept zero.
//
// Interned names. NamePool and its subclass MName pool their instances so that one text has one
// object: a name is an atom, compared by identity. One pool serves every name class: 71 buckets,
// each a ULArray of name handles sorted by text, holding no references (a name lives as long as
// its users retain it and leaves its bucket when it is freed). A text's bucket is the sum of its
// bytes taken as signed, in 32 bits, modulo 71 taken unsigned. Interning searches the bucket by
// text and makes an object only for a new text. A freed name searches its bucket with
// Array::FindPosition under a process-wide compare mode, in which Object::Compare between names
// compares texts; otherwise names compare by handle.
//
// Shared: a view of an interval of a string or an array, as the interpreter's getinterval makes
// them. Data = object (counted, 4), start (8), length (12). The view holds a reference to the
// object; element access goes to the object at start + index, with the object's own index checks
// (an index inside the object but outside the view is not refused). SharedString views a PSString,
// SharedArray a PSArray; both storage classes belong to the interpreter and are reached here only
// by class id and selector.
#pragma once
#include "runtime/core/object.h"

#include <cstring>
#include <string_view>

inline constexpr uint32_t kMStringLengthOffset = 4;
inline constexpr uint32_t kMStringTextOffset = 8;

inline constexpr uint32_t kSharedObjectOffset = 4;
inline constexpr uint32_t kSharedStartOffset = 8;
inline constexpr uint32_t kSharedLengthOffset = 12;

inline constexpr int32_t kNameBucketCount = 71;

// ---- MString ----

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

// ---- Interned names ----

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

void initNamePoolClass(SelectorValue, ClassId);

// ---- Shared views ----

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

// ---- Text utilities (zero-terminated byte texts, edited in place) ----

// The process-wide decimal separator ('.' unless set otherwise).
char decimalSeparator();
void setDecimalSeparator(char separator);
// Every decimal separator becomes '.', resp. every '.' becomes the separator.
void delocalizeDecimalPoint(char* text);
void localizeDecimalPoint(char* text);

// Character classes of stripCharacters.
enum StripClass : int32_t {
    kStripControls = 1,     // 0x00..0x1F
    kStripSpaces = 2,       // 0x20
    kStripPunctuation = 4,  // 0x21..0x2F, 0x3A..0x40, 0x5B..0x60, 0x7B..0xFF
    kStripDigits = 8,       // 0x30..0x39
};
// Drops every byte of a class in mask and, of the others, every byte in the non-empty extra set;
// a dropped byte that is in the non-empty keep set is kept after all. The kept bytes are packed to
// the front and zero-terminated. Answers the new length (0 for a null or empty text).
int32_t stripCharacters(char* text, int32_t mask, const char* extra, const char* keep);
void stripControlsAndSpaces(char* text);
// Strips controls, spaces and punctuation but "-"; when anything is left its first character is
// upper-cased and the answer is true, else the text is empty and the answer false.
bool compactFontName(char* text);
// out = text with every non-overlapping occurrence of pattern, searched from the left, replaced;
// an empty pattern copies the text. out holds outCapacity bytes; a longer result is cut, always
// zero-terminated. True when anything was replaced.
bool replaceAllSubstrings(const char* text, const char* pattern, const char* replacement, char* out,
                          int32_t outCapacity);
// Upper-cases a..z in place; answers text.
char* upperCaseString(char* text);
// 0..15 for 0-9, A-F, a-f; 256 for any other byte.
int32_t hexDigitValue(int32_t character);
// value = value * 16 + digit, with 256 for a non-hex byte, in 32-bit unsigned arithmetic: a bad
// byte in a two-digit code gives 256 or more.
int32_t parseHexCode(const char* text);

// Overlap-safe copy and fill of count bytes; nothing for count <= 0.
inline void moveBytes(const void* source, void* destination, int32_t count) {
    if (count > 0) std::memmove(destination, source, static_cast<size_t>(count));
}
inline void fillBytes(void* buffer, uint8_t byte, int32_t count) {
    if (count > 0) std::memset(buffer, byte, static_cast<size_t>(count));
}
