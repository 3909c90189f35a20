// Arrays: the element vector under every variable-size container.
//
// Data of an Array: class word (0), Atom flag word (2), capacity i32 (4), count i32 (8), the fixed
// fields of subclasses (Sortable: order code i16 at 12), then capacity elements of the class's
// element size. Storage beyond count is zero-filled when it is made. Plain arrays keep their
// storage at an exact fit (Atom::SetElementCount sets capacity = count = n); dictionaries round
// their capacity up and lists grow by 4 slots.
//
// Elements are moved as raw bytes and exchanged through a buffer of kMaxElementSize bytes. Which
// operations retain and release the counted references ('@', '%') inside elements is said at
// each one; the walks over those references go by the element layout (runtime/layout.h).
//
// Searches and sorts go through the sorting engine (runtime/sorting.h) with the body locked, so
// element addresses computed from the context stay valid while callbacks send messages.
#pragma once
#include "runtime/core/layout.h"
#include "runtime/containers/sorting.h"

#include <type_traits>

inline constexpr uint32_t kArrayCapacityOffset = 4;
inline constexpr uint32_t kArrayCountOffset = 8;
inline constexpr uint32_t kSortableOrderOffset = 12;
inline constexpr int32_t kArrayBaseSize = 12;
inline constexpr int32_t kSortableBaseSize = 14;

// ---- Fields ----

inline int32_t arrayCapacity(ObjRef array) { return readField<int32_t>(array, kArrayCapacityOffset); }
inline int32_t arrayCount(ObjRef array) { return readField<int32_t>(array, kArrayCountOffset); }
// Stores n as the count without touching the storage (to empty or shorten an array that is
// refilled).
inline void setArrayCount(ObjRef array, int32_t n) { writeField<int32_t>(array, kArrayCountOffset, n); }
inline int32_t bodyCount(const uint8_t* body) { return readAt<int32_t>(body + kArrayCountOffset); }
// Element i of an array of objects as Array::ElementAt answers it.
inline ObjRef objectAt(ObjRef array, int32_t i) { return ObjRef{send(sel::Array::ElementAt, array, i)}; }
inline int16_t sortableOrder(ObjRef array) { return readField<int16_t>(array, kSortableOrderOffset); }
inline void setSortableOrder(ObjRef array, int16_t order) {
    writeField<int16_t>(array, kSortableOrderOffset, order);
}

// Resizes the storage to exactly capacity elements (new ones zero-filled) and stores the
// capacity; the count is lowered to the capacity when it was above. Raises -108 and keeps the
// previous storage when memory runs out. Array's Atom::SetElementCount is this followed by
// count = capacity; classes with slack (dictionaries) call it with their rounded capacity.
void setArrayStorage(ObjRef array, int32_t capacity);

// Makes element index exist: grows the storage (Atom::SetElementCount (index + 1)) when the
// capacity is too small, else raises the count to index + 1 when it is below.
void ensureArrayIndex(ObjRef array, int32_t index);

// Opens (delta > 0) or closes (delta < 0) a gap of |delta| elements at index. index is clamped to
// 0..count and a removal to the elements from index to the count. An opened gap is zero-filled;
// closed elements are overwritten without any release. Removing every element releases all
// storage (Atom::SetElementCount (0)).
void shiftArrayElements(ObjRef array, int32_t index, int32_t delta);

// Releases and clears the counted references of n elements from index (only those below the
// count), then closes the gap.
void deleteArrayElements(ObjRef array, int32_t index, int32_t n);

// ---- Raw element access (bytes as they are; nothing retained or released) ----

// Gap of one at index, then the element copied in.
void insertArrayElement(ObjRef array, int32_t index, const void* element);
// Append growth: the count grows by one (the storage too when it is full), then the element is
// copied into the new last element.
void appendArrayElement(ObjRef array, const void* element);
// No bounds check: callers make the index exist first (ensureArrayIndex).
void putArrayElement(ObjRef array, int32_t index, const void* element);
// False, and nothing copied, when index is outside 0..count-1.
bool getArrayElement(ObjRef array, int32_t index, void* out);
// The same reads and exchanges on a locked body; no bounds check.
void readDataElement(const uint8_t* body, int32_t index, void* out);
void swapDataElements(uint8_t* body, int32_t i, int32_t j);
void swapObjectElements(ObjRef array, int32_t i, int32_t j);

// ---- Elements by layout ----
// A layout is a field-layout string, or null for the class's own element layout. Records hold
// only the exchanged codes back to back (copyFields); writing retains '@' fields and releases
// what they held.

void appendFormattedElement(ObjRef array, const char* layout, const void* record);
void insertFormattedElement(ObjRef array, int32_t index, const char* layout, const void* record);
void putFormattedElementFrom(ObjRef array, int32_t index, const char* layout, const void* record);

// The same with the values as 32-bit words (setFieldsFromWords): '@' retains the new reference.
void appendElementWords(ObjRef array, const char* layout, const int32_t* words);
void putElementWords(ObjRef array, int32_t index, const char* layout, const int32_t* words);
// Copies the element's fields through the pointers in layout order (readFieldsToPointers); room
// codes in the layout skip element fields. Nothing retained. False when index is outside
// 0..count-1.
bool readArrayElementFieldsTo(ObjRef array, int32_t index, const char* layout, void* const* destinations);

namespace array_detail {
template <typename V>
constexpr int32_t toWord(V v) {
    static_assert((std::is_integral_v<V> || std::is_enum_v<V>) && sizeof(V) <= 4,
                  "element values are 32-bit words");
    return static_cast<int32_t>(v);
}
constexpr int32_t toWord(ObjRef object) { return object.id(); }
}  // namespace array_detail

// appendElementValues(array, layout, values...): append growth, then the values stored by the
// layout (handles in '@' fields are retained).
template <typename... V>
void appendElementValues(ObjRef array, const char* layout, V... values) {
    const int32_t words[] = {array_detail::toWord(values)..., 0};
    appendElementWords(array, layout, words);
}
// putFormattedElement(array, index, layout, values...): the values stored into element index.
template <typename... V>
void putFormattedElement(ObjRef array, int32_t index, const char* layout, V... values) {
    const int32_t words[] = {array_detail::toWord(values)..., 0};
    putElementWords(array, index, layout, words);
}
// readArrayElementFields(array, index, layout, &a, &b, ...).
template <typename... P>
bool readArrayElementFields(ObjRef array, int32_t index, const char* layout, P*... out) {
    void* const destinations[] = {static_cast<void*>(out)..., nullptr};
    return readArrayElementFieldsTo(array, index, layout, destinations);
}

// Element walks. For each index from first while below end: the element is copied into buffer
// (raw when layout is null and the index is below the count, else by the layout), then
// callback(buffer, context, index, array); then the buffer is copied back into the element by
// the layout (the class's element layout when none was given; '@' retained and released). A
// non-zero callback result stops the walk. buffer holds at least one element.
using ArrayElementFn = int32_t (*)(void* buffer, void* context, int32_t index, ObjRef array);
void forEachArrayElementInRange(ObjRef array, const char* layout, ArrayElementFn callback,
                                void* context, int32_t first, int32_t end, void* buffer);
// Over 0..count-1, the count read once at the start.
void forEachArrayElement(ObjRef array, const char* layout, ArrayElementFn callback, void* context,
                         void* buffer);

// Sends Array::ReleaseContents to a non-null array (failure paths before disposal).
void releaseArrayContents(ObjRef array);

// ---- OidArray: counted object references ----

// Stores the object (retained) into a new last element.
void appendObjectRef(ObjRef list, ObjRef object);
// Retains the new object before releasing the old, so storing the same object again is safe.
void putObjectRef(ObjRef list, int32_t index, ObjRef object);
// No retain and no bounds check.
void getObjectRef(ObjRef list, int32_t index, ObjRef* object);

// ---- FontListArray: entries {first object, second object, code} ----

void appendFontListEntry(ObjRef list, ObjRef first, ObjRef second, int32_t code);
bool getFontListEntry(ObjRef list, int32_t index, ObjRef* first, ObjRef* second, int32_t* code);
void setFontListEntry(ObjRef list, int32_t index, ObjRef first, ObjRef second, int32_t code);
// Finds the nth entry (counted from 1) whose |code| equals codeA or codeB (signed 16-bit values)
// among entries 0..capacity-1; gives its second object through secondOut, its first object
// through firstOut and its index. False when fewer entries match.
bool findFontListEntry(ObjRef list, ObjRef* secondOut, ObjRef* firstOut, int32_t* index,
                       int32_t codeA, int32_t codeB, int32_t nth);

// ---- Operations of the array classes, for subclasses that extend them ----

void arraySetElementCount(SelectorValue, ObjRef self, int32_t n);
bool arrayFind(SelectorValue, ObjRef self, int32_t* index, void* key, bool copy);
void arraySort(SelectorValue, ObjRef self, int32_t order);
void arrayReposition(SelectorValue, ObjRef self, int32_t index, int32_t order);
void arrayReleaseContents(SelectorValue, ObjRef self);
void arrayGetElement(SelectorValue, ObjRef self, int32_t index, void* buffer);
void arraySetElement(SelectorValue, ObjRef self, int32_t index, const void* record);
void arrayInsertElement(SelectorValue, ObjRef self, int32_t index, const void* record);
bool sortableFind(SelectorValue, ObjRef self, int32_t* index, void* key, bool copy);
void sortableSort(SelectorValue, ObjRef self, int32_t order);
void sortableReposition(SelectorValue, ObjRef self, int32_t index, int32_t order);
ObjRef oidArrayCopy(SelectorValue, ObjRef self);
void oidArrayFree(SelectorValue, ObjRef self);
void oidArrayTransform(SelectorValue, ObjRef self, const TransformRecord* matrix);
