/*
 * Implements the storage of element arrays: growing and shrinking it, moving, reading and writing
 * elements, searching and sorting, and keeping the counted references that some classes hold. An
 * array has a count of elements in use and a capacity of elements allocated, and the operations
 * that grow or shift go through the SetElementCount message so that a class can decide how its
 * storage follows. A search or sort saves the shared sort state, selects the class's comparison
 * callbacks and runs the engine on the locked body. The classes at the end supply callbacks and
 * element access for handles, fixed-point values, counted object references and three-field font
 * entries. Failures are noticed by checking the count after a resize.
 */
#include "runtime/containers/array.h"

#include "runtime/core/atom.h"
#include "runtime/core/forward.h"

#include <algorithm>
#include <cstring>

namespace {

int32_t elementSizeOfArray(ObjRef array) { return elementSizeOf(classOf(array)); }

// Finds the class from the data itself, so it works on a locked body without the object's handle.
// The index is not checked.
uint8_t* elementAt(uint8_t* body, int32_t index) {
    ClassId id = classOfData(body);
    return body + baseSizeOf(id) + static_cast<size_t>(index) * static_cast<size_t>(elementSizeOf(id));
}

// True when index names an element of the storage (0..capacity-1).
bool inStorage(ObjRef array, int32_t index) { return index >= 0 && index < arrayCapacity(array); }

// A null layout stands for the class's own element layout.
const char* layoutOrOwn(ObjRef array, const char* layout) {
    return layout ? layout : elementLayoutOfClass(classOf(array));
}

// Append growth: the count grows by one, the storage only when it is full (through the class's
// Atom::SetElementCount: exact fit for arrays, rounded for dictionaries). Answers the new
// element's index, or -1 when the storage could not grow.
int32_t growByOne(ObjRef array) {
    // With count 3 and capacity 3 the message asks for 4 elements; with count 3 and capacity 8
    // just the count changes, and the new element holds whatever its storage held. Both answer
    // index 3.
    int32_t count = arrayCount(array);
    if (count == INT32_MAX) {
        raiseError(kErrOutOfMemory, 0);
        return -1;
    }
    int32_t n = count + 1;
    if (arrayCapacity(array) < n) {
        send(sel::Atom::SetElementCount, array, n);
        // The message answers nothing, so the count is the sign of success.
        if (arrayCount(array) != n) return -1;  // failed with no frame installed
    } else {
        setArrayCount(array, n);
    }
    return count;
}

// Releases and clears the counted references of one record; the field is cleared before the
// release so that code run by the release never meets the stale reference. Negative words are
// not handles (lists mark empty slots with -1).
void releaseReferenceAt(ObjRef object, uint32_t at) {
    const ObjRef ref = readField<ObjRef>(object, at);
    if (ref.id() <= 0) return;
    writeField<ObjRef>(object, at, kNullObject);
    release(ref);
}

// The offset is where the record starts in the object: an element's offset for elements, the start
// of the fields for the object's own.
void releaseRecordReferences(ObjRef object, const char* layout, uint32_t offset) {
    forEachReferenceField(layout, offset, [object](uint32_t at, char) { releaseReferenceAt(object, at); });
}

// The counted reference fields of a class's elements, found once for a walk over many elements:
// freeing a large list or dictionary then costs one read per reference, not a walk of the
// layout per element.
class ElementReferences {
public:
    explicit ElementReferences(ClassId id) {
        checkClass(id);
        layout_ = elementLayoutOfClass(id);
        base_ = static_cast<uint32_t>(baseSizeOf(id));
        stride_ = static_cast<uint32_t>(elementSizeOf(id));
        forEachReferenceField(layout_, 0, [this](uint32_t at, char) {
            // Fields past the eighth are counted but not stored; a count above kMaxFields then
            // tells release that the list is incomplete.
            if (count_ < kMaxFields) fields_[count_] = at;
            ++count_;
        });
    }

    // Releases and clears the references of element i (no bounds check).
    void release(ObjRef array, int32_t i) const {
        // With a base of 16 and a stride of 12, for example, element 2 starts at 40.
        const uint32_t element = base_ + static_cast<uint32_t>(i) * stride_;
        // Some offsets were not stored, so the layout is walked for this element instead.
        if (count_ > kMaxFields) {
            releaseRecordReferences(array, layout_, element);
            return;
        }
        for (int k = 0; k < count_; ++k) releaseReferenceAt(array, element + fields_[k]);
    }

private:
    static constexpr int kMaxFields = 8;
    const char* layout_ = "";
    uint32_t base_ = 0, stride_ = 0;
    int count_ = 0;
    uint32_t fields_[kMaxFields] = {};
};

// Runs body on the receiver's locked data; the lock goes on every exit, a failure's included.
template <typename Body>
auto withLockedBody(ObjRef array, Body&& body) {
    ObjectLock lock(array);
    return body(lock.data());
}

}  // namespace

// ---- Storage ----

void setArrayStorage(ObjRef array, int32_t capacity) {
    // The capacity field is written after the new element count is confirmed, so it does not claim
    // storage that was not obtained. References in elements cut off are not released here; the
    // caller does that first, as deleteArrayElements does.
    setElementCount(array, capacity);
    if (elementCount(array) != capacity) return;  // failed with no frame installed
    writeField<int32_t>(array, kArrayCapacityOffset, capacity);
    if (arrayCount(array) > capacity) setArrayCount(array, capacity);
}

// Makes index usable and does not shrink the array; a negative index is ignored.
void ensureArrayIndex(ObjRef array, int32_t index) {
    if (index < 0) return;
    // The count would have to be 2147483648, which does not fit in 32 bits.
    if (index == INT32_MAX) {
        raiseError(kErrOutOfMemory, 0);
        return;
    }
    // With count 3 and capacity 8, index 5 sets the count to 6 and leaves the storage alone;
    // elements 3 and 4 come into use as well, with what the storage holds.
    if (arrayCapacity(array) < index + 1) send(sel::Atom::SetElementCount, array, index + 1);
    else if (arrayCount(array) < index + 1) setArrayCount(array, index + 1);
}

// A positive delta opens a zeroed gap at index, a negative one closes over the elements from index
// on. Elements move as plain bytes: no reference is retained or released.
void shiftArrayElements(ObjRef array, int32_t index, int32_t delta) {
    if (delta == 0) return;
    int32_t size = elementSizeOfArray(array);
    if (size <= 0) return;
    int32_t count = arrayCount(array);
    index = std::clamp(index, 0, count);
    if (delta < 0) {
        // A removal covers at most the elements from index to the count.
        int64_t n = std::min<int64_t>(-int64_t{delta}, count - index);
        // Nothing lies at or after the index. Otherwise the removal is cut to what is there: count
        // 10, index 7 and delta -5 become delta -3.
        if (n == 0) return;
        delta = static_cast<int32_t>(-n);
    }
    // Added in 64 bits, so a count near the 32-bit limit is caught below instead of wrapping.
    int64_t newCount = int64_t{count} + delta;
    if (newCount <= 0) {
        send(sel::Atom::SetElementCount, array, 0);
        return;
    }
    if (newCount > INT32_MAX) {
        raiseError(kErrOutOfMemory, 0);
        return;
    }
    // The elements that change place are those after the gap or after the removed ones. With count
    // 10 and index 2, a delta of 3 moves 8 elements and a delta of -3 moves 5.
    size_t moved = static_cast<size_t>(count - index - (delta < 0 ? -delta : 0)) * static_cast<size_t>(size);
    if (delta > 0) {
        // Room is made before the move, and the body's address is taken after it, since growing
        // can move the data.
        send(sel::Atom::SetElementCount, array, static_cast<int32_t>(newCount));
        if (arrayCount(array) != newCount) return;  // failed with no frame installed
        uint8_t* body = derefObject(array);
        std::memmove(elementAt(body, index + delta), elementAt(body, index), moved);
        // The gap still holds the bytes of elements that have moved up. Left there, a reference
        // would appear twice with one count, and a later store that releases the old value would
        // release it wrongly.
        std::memset(elementAt(body, index), 0, static_cast<size_t>(delta) * static_cast<size_t>(size));
    } else {
        uint8_t* body = derefObject(array);
        std::memmove(elementAt(body, index), elementAt(body, index - delta), moved);
        // Storage kept beyond the new count (dictionaries keep slack) is left zeroed.
        std::memset(elementAt(body, static_cast<int32_t>(newCount)), 0,
                    static_cast<size_t>(-delta) * static_cast<size_t>(size));
        // The count goes down after the tail has moved; the other order could cut the tail off
        // before it was copied.
        send(sel::Atom::SetElementCount, array, static_cast<int32_t>(newCount));
    }
}

// Releases the references of the elements first, then closes the gap, because the shift itself
// does not look at references.
void deleteArrayElements(ObjRef array, int32_t index, int32_t n) {
    int32_t count = arrayCount(array);
    if (n <= 0 || index >= count) return;
    // A negative index starts at 0 and keeps the full number: index -2 with n 3 deletes elements 0
    // to 2.
    index = std::max(index, 0);
    int32_t end = static_cast<int32_t>(std::min<int64_t>(int64_t{index} + n, count));
    const char* layout = elementLayoutOfClass(classOf(array));
    // The count is read again at each step because a release can run code that shortens the array.
    for (int32_t i = index; i < end && i < arrayCount(array); ++i)
        releaseRecordReferences(array, layout, elementOffset(array, i));
    shiftArrayElements(array, index, -(end - index));
}

// ---- Raw elements ----

void insertArrayElement(ObjRef array, int32_t index, const void* element) {
    // An index below 0 inserts at the front and one past the count appends.
    int32_t count = arrayCount(array);
    index = std::clamp(index, 0, count);
    shiftArrayElements(array, index, 1);
    // A count that did not go up by one means there is no gap, and writing would overwrite an
    // existing element.
    if (arrayCount(array) != count + 1) return;
    putArrayElement(array, index, element);
}

// Like the other raw functions it copies bytes and adds no count for references inside them.
void appendArrayElement(ObjRef array, const void* element) {
    int32_t index = growByOne(array);
    if (index >= 0) putArrayElement(array, index, element);
}

// The limit is the capacity, so an element beyond the count can be written too; getArrayElement
// reads up to the count. An index outside is ignored.
void putArrayElement(ObjRef array, int32_t index, const void* element) {
    if (!inStorage(array, index)) return;
    std::memcpy(derefObject(array) + elementOffset(array, index), element,
                static_cast<size_t>(elementSizeOfArray(array)));
}

// False means the index is outside the count, and out is left unchanged.
bool getArrayElement(ObjRef array, int32_t index, void* out) {
    if (index < 0 || index >= arrayCount(array)) return false;
    std::memcpy(out, derefObject(array) + elementOffset(array, index),
                static_cast<size_t>(elementSizeOfArray(array)));
    return true;
}

// For code that already holds a body; the index is not checked. The const_cast just fits
// elementAt's parameter, and the body is not written.
void readDataElement(const uint8_t* body, int32_t index, void* out) {
    std::memcpy(out, elementAt(const_cast<uint8_t*>(body), index),
                static_cast<size_t>(elementSizeOf(classOfData(body))));
}

void swapDataElements(uint8_t* body, int32_t i, int32_t j) {
    // Besides saving work, this keeps memcpy from being given the same memory as source and
    // target.
    if (i == j) return;
    size_t size = static_cast<size_t>(elementSizeOf(classOfData(body)));
    uint8_t buffer[kMaxElementSize];
    uint8_t* a = elementAt(body, i);
    uint8_t* b = elementAt(body, j);
    std::memcpy(buffer, a, size);
    std::memcpy(a, b, size);
    std::memcpy(b, buffer, size);
}

// The checked form for code that holds a handle: an index outside the storage leaves the array
// unchanged.
void swapObjectElements(ObjRef array, int32_t i, int32_t j) {
    if (!inStorage(array, i) || !inStorage(array, j)) return;
    swapDataElements(derefObject(array), i, j);
}

// ---- Elements by layout ----

void appendFormattedElement(ObjRef array, const char* layout, const void* record) {
    int32_t index = growByOne(array);
    if (index >= 0) putFormattedElementFrom(array, index, layout, record);
}

// Makes room and then writes through the layout, where insertArrayElement copies raw bytes. The
// index is clamped to the range from 0 to the count.
void insertFormattedElement(ObjRef array, int32_t index, const char* layout, const void* record) {
    int32_t count = arrayCount(array);
    index = std::clamp(index, 0, count);
    shiftArrayElements(array, index, 1);
    if (arrayCount(array) != count + 1) return;
    putFormattedElementFrom(array, index, layout, record);
}

void putFormattedElementFrom(ObjRef array, int32_t index, const char* layout, const void* record) {
    if (!inStorage(array, index)) return;
    // copyFields serves both directions and so takes a writable record; the direction given here
    // stores into the object.
    copyFields(static_cast<uint8_t*>(const_cast<void*>(record)), layoutOrOwn(array, layout), array,
               elementOffset(array, index), FieldDirection::WriteToObject);
}

void appendElementWords(ObjRef array, const char* layout, const int32_t* words) {
    int32_t index = growByOne(array);
    if (index >= 0) putElementWords(array, index, layout, words);
}

void putElementWords(ObjRef array, int32_t index, const char* layout, const int32_t* words) {
    if (!inStorage(array, index)) return;
    setFieldsFromWords(words, layoutOrOwn(array, layout), array, elementOffset(array, index));
}

// An index outside the count answers false and leaves the destinations unwritten.
bool readArrayElementFieldsTo(ObjRef array, int32_t index, const char* layout, void* const* destinations) {
    if (index < 0 || index >= arrayCount(array)) return false;
    readFieldsToPointers(array, elementOffset(array, index), layoutOrOwn(array, layout), destinations);
    return true;
}

// Hands the callback a copy of the element in buffer and writes that copy back afterwards, so the
// callback changes an element by changing the buffer. A change it makes to the same fields
// directly in the array is overwritten. The buffer must hold a whole element.
void forEachArrayElementInRange(ObjRef array, const char* layout, ArrayElementFn callback,
                                void* context, int32_t first, int32_t end, void* buffer) {
    auto* record = static_cast<uint8_t*>(buffer);
    const char* own = elementLayoutOfClass(classOf(array));
    for (int32_t i = std::max(first, 0); i < end; ++i) {
        // The callback may resize the array: stop where the storage ends.
        if (i >= arrayCapacity(array)) break;
        uint32_t offset = elementOffset(array, i);
        // Within the count and without a layout the element is copied as raw bytes; otherwise it
        // is read field by field through the layout.
        if (!layout && i < arrayCount(array))
            std::memcpy(record, derefObject(array) + offset, static_cast<size_t>(elementSizeOfArray(array)));
        else
            copyFields(record, layout ? layout : own, array, offset, FieldDirection::ReadFromObject);
        int32_t stop = callback(buffer, context, i, array);
        // Checked again, with the offset found anew, because the callback may have shortened the
        // array. The write-back also happens when the callback asks to stop.
        if (i < arrayCapacity(array))
            copyFields(record, layout ? layout : own, array, elementOffset(array, i),
                       FieldDirection::WriteToObject);
        if (stop != 0) break;
    }
}

void forEachArrayElement(ObjRef array, const char* layout, ArrayElementFn callback, void* context,
                         void* buffer) {
    // The end is the count on entry, so elements the callback appends are not visited.
    forEachArrayElementInRange(array, layout, callback, context, 0, arrayCount(array), buffer);
}

void releaseArrayContents(ObjRef array) {
    if (array != kNullObject) send(sel::Array::ReleaseContents, array);
}

// ---- Array's operations ----

namespace {

// Count and capacity start equal, so a new array is full and the first append has to grow the
// storage.
ObjRef arrayNewWithCount(SelectorValue, ClassId classId, int32_t count) {
    ObjRef array = newObject(classId, count);
    if (array == kNullObject) return kNullObject;
    writeField<int32_t>(array, kArrayCapacityOffset, count);
    setArrayCount(array, count);
    return array;
}

int32_t arrayElementCount(SelectorValue, ObjRef self) { return arrayCount(self); }

void arrayRemoveElements(SelectorValue, ObjRef self, int32_t index, int32_t n) {
    // The test keeps a negative n from turning into a positive shift, which would insert elements.
    // References in the removed elements are not released here.
    if (n > 0) shiftArrayElements(self, index, -n);
}

void arraySwapElements(SelectorValue, ObjRef self, int32_t i, int32_t j) { swapObjectElements(self, i, j); }

// Find answers the index of a match or the place where the record belongs. A match is overwritten
// when replace is set; without replace, the record goes in beside its equal.
void arrayStoreElement(SelectorValue, ObjRef self, const void* record, bool replace) {
    int32_t index = 0;
    bool found = send(sel::Array::Find, self, &index, const_cast<void*>(record), false);
    if (found && replace) send(sel::Array::SetElement, self, index, record);
    else send(sel::Array::InsertElement, self, index, record);
}

// The engine runs with the body locked; the order selected is the argument or a Sortable's
// stored code.
bool findWithOrder(ObjRef self, int32_t* index, void* key, bool copy, int32_t order) {
    // The sort key and callbacks are shared state. Saving them lets a search started from within
    // another search or sort leave the outer one intact.
    ScopedSortState saved;
    send(sel::Array::SetSearchKey, self, key);
    int32_t at = 0;
    bool found = withLockedBody(self, [&](uint8_t* body) {
        sendClass(sel::Array::SelectComparator, classOf(self), order);
        // An empty array gives the range 0 to -1, which holds no element.
        return binarySearchSorted(body, 0, bodyCount(body) - 1, &at);
    });
    *index = at;
    // The key doubles as the output: with copy set, a match overwrites it with the whole element,
    // so it must be large enough for one. This runs after the lock has gone.
    if (copy && found) send(sel::Array::GetElement, self, at, key);
    return found;
}

void sortWithOrder(ObjRef self, int32_t order, bool shell) {
    ScopedSortState saved;
    withLockedBody(self, [&](uint8_t* body) {
        sendClass(sel::Array::SelectComparator, classOf(self), order);
        int32_t count = bodyCount(body);
        // shellSort takes the number of elements, quickSort the first and last index.
        if (shell) shellSort(body, count);
        else quickSort(body, 0, count - 1);
    });
}

void repositionWithOrder(ObjRef self, int32_t index, int32_t order) {
    ScopedSortState saved;
    withLockedBody(self, [&](uint8_t* body) {
        sendClass(sel::Array::SelectComparator, classOf(self), order);
        int32_t count = bodyCount(body);
        // Moves one element whose key has changed to its sorted place, the others being in order
        // already. A lone element is in place, and an index outside the count is ignored.
        if (count > 1 && index >= 0 && index < count) repositionSorted(body, index, count);
    });
}

}  // namespace

// Keeps the storage an exact fit: it is resized, smaller as well as larger, whenever n differs
// from the capacity. If that fails, the count keeps its old value, which is what callers test for.
void arraySetElementCount(SelectorValue, ObjRef self, int32_t n) {
    if (n != arrayCapacity(self)) {
        setArrayStorage(self, n);
        if (arrayCapacity(self) != n) return;
    }
    setArrayCount(self, n);
}

bool arrayFind(SelectorValue, ObjRef self, int32_t* index, void* key, bool copy) {
    return findWithOrder(self, index, key, copy, 0);
}

void arraySort(SelectorValue, ObjRef self, int32_t order) {
    // A plain array stores no order of its own, so -1 falls back to 0. Order 0 is sorted by
    // shellSort, other orders by quickSort.
    if (order == -1) order = 0;
    sortWithOrder(self, order, order == 0);
}

void arrayReposition(SelectorValue, ObjRef self, int32_t index, int32_t order) {
    if (order == -1) order = 0;
    repositionWithOrder(self, index, order);
}

// Empties the references of the object's own fields and then those of its elements up to the
// count, leaving null in their place. The count and the storage stay as they are.
void arrayReleaseContents(SelectorValue, ObjRef self) {
    ClassId id = classOf(self);
    releaseRecordReferences(self, formatOfClass(id), static_cast<uint32_t>(fieldsOffset(id)));
    const char* layout = elementLayoutOfClass(id);
    if (*layout == '\0') return;
    const ElementReferences elements(id);
    // The count is read each time because a release can run code that shortens the array.
    for (int32_t i = 0; i < arrayCount(self); ++i) elements.release(self, i);
}

void arrayGetElement(SelectorValue, ObjRef self, int32_t index, void* buffer) {
    getArrayElement(self, index, buffer);
}

void arraySetElement(SelectorValue, ObjRef self, int32_t index, const void* record) {
    putFormattedElementFrom(self, index, nullptr, record);
}

// Differs from insertFormattedElement in storing through the SetElement message, so that a class
// with its own SetElement takes part in the insertion.
void arrayInsertElement(SelectorValue, ObjRef self, int32_t index, const void* record) {
    int32_t count = arrayCount(self);
    index = std::clamp(index, 0, count);
    shiftArrayElements(self, index, 1);
    if (arrayCount(self) != count + 1) return;
    send(sel::Array::SetElement, self, index, record);
}

bool sortableFind(SelectorValue, ObjRef self, int32_t* index, void* key, bool copy) {
    return findWithOrder(self, index, key, copy, sortableOrder(self));
}

// An order other than -1 is stored in the object and used by later searches; -1 sorts by the order
// already stored. Unlike the plain array, order 0 is sorted by quickSort too.
void sortableSort(SelectorValue, ObjRef self, int32_t order) {
    if (order != -1) setSortableOrder(self, static_cast<int16_t>(order));
    sortWithOrder(self, sortableOrder(self), false);
}

// Giving an order here changes the stored one, yet a single element is moved; the others must
// already be sorted by that order.
void sortableReposition(SelectorValue, ObjRef self, int32_t index, int32_t order) {
    if (order != -1) setSortableOrder(self, static_cast<int16_t>(order));
    repositionWithOrder(self, index, sortableOrder(self));
}

void registerClass_Array(ClassBuilder& b) {
    b.method(sel::Object::NewWithCount, &arrayNewWithCount)
        .method(sel::Atom::ElementCount, &arrayElementCount)
        .method(sel::Atom::SetElementCount, &arraySetElementCount)
        .method(sel::Array::RemoveElements, &arrayRemoveElements)
        .method(sel::Array::SwapElements, &arraySwapElements)
        .method(sel::Array::Find, &arrayFind)
        .method(sel::Array::ReleaseContents, &arrayReleaseContents)
        .method(sel::Array::GetElement, &arrayGetElement)
        .method(sel::Array::InsertElement, &arrayInsertElement)
        .method(sel::Array::StoreElement, &arrayStoreElement)
        .method(sel::Array::SetElement, &arraySetElement)
        .method(sel::Array::Sort, &arraySort)
        .method(sel::Array::Reposition, &arrayReposition);
}

void registerClass_Sortable(ClassBuilder& b) {
    b.method(sel::Array::Find, &sortableFind)
        .method(sel::Array::Sort, &sortableSort)
        .method(sel::Array::Reposition, &sortableReposition);
}

// ---- ULArray: 32-bit handles ordered by Object::Compare, not counted ----

namespace {

// Takes elements as 4 bytes wide without asking the class for their size.
inline int32_t wordAt(uint8_t* body, int32_t i) {
    return readAt<int32_t>(body + baseSizeOf(classOfData(body)) + static_cast<size_t>(i) * 4);
}

int32_t ulCompare(uint8_t* body, int32_t i) {
    return compareObjects(ObjRef{currentSortKey().primary}, ObjRef{wordAt(body, i)});
}
// The key is a copy of the word, so it stays the same when element k is swapped elsewhere.
void ulTakeKey(uint8_t* body, int32_t k) { currentSortKey().primary = wordAt(body, k); }
void wordSwap(uint8_t* body, int32_t i, int32_t j) {
    uint8_t* base = body + baseSizeOf(classOfData(body));
    int32_t a = readAt<int32_t>(base + static_cast<size_t>(i) * 4);
    writeAt<int32_t>(base + static_cast<size_t>(i) * 4, readAt<int32_t>(base + static_cast<size_t>(j) * 4));
    writeAt<int32_t>(base + static_cast<size_t>(j) * 4, a);
}

// The order argument is ignored: these arrays have the one order that compareObjects gives.
void ulSelectComparator(SelectorValue, ClassId, int32_t) { setSortCallbacks(&ulCompare, &ulTakeKey, &wordSwap); }

void ulSetSearchKey(SelectorValue, ObjRef, const void* key) {
    currentSortKey().primary = readAt<int32_t>(static_cast<const uint8_t*>(key));
}

// Does the work of findWithOrder for a key passed by value, setting the callbacks directly instead
// of through messages. The index is written whether or not the value is found, and serves ulAdd as
// the insertion place.
bool ulSearch(ObjRef self, int32_t value, int32_t* index) {
    ScopedSortState saved;
    currentSortKey().primary = value;
    int32_t at = 0;
    bool found = withLockedBody(self, [&](uint8_t* body) {
        setSortCallbacks(&ulCompare, &ulTakeKey, &wordSwap);
        return binarySearchSorted(body, 0, bodyCount(body) - 1, &at);
    });
    *index = at;
    return found;
}

void ulAdd(SelectorValue, ObjRef self, int32_t value) {
    int32_t index = 0;
    // Whether the value was found does not matter: an equal one goes in at the same place, so
    // duplicates are kept. The handle is stored without a retain.
    ulSearch(self, value, &index);
    insertArrayElement(self, index, &value);
}

bool ulFindPosition(SelectorValue, ObjRef self, int32_t value, int32_t* index) {
    return ulSearch(self, value, index);
}

// The index is taken as given, while ulSearch relies on sorted elements, so the caller must pass a
// place that keeps the order, such as the one from FindPosition.
void ulInsertAt(SelectorValue, ObjRef self, int32_t index, int32_t value) {
    insertArrayElement(self, index, &value);
}

// An index outside the count answers 0, the same as a stored 0.
int32_t ulElementAt(SelectorValue, ObjRef self, int32_t index) {
    int32_t value = 0;
    getArrayElement(self, index, &value);
    return value;
}

}  // namespace

void registerClass_ULArray(ClassBuilder& b) {
    b.method(sel::Array::SelectComparator, &ulSelectComparator)
        .method(sel::Array::SetSearchKey, &ulSetSearchKey)
        .method(sel::Array::Add, &ulAdd)
        .method(sel::Array::FindPosition, &ulFindPosition)
        .method(sel::Array::InsertAt, &ulInsertAt)
        .method(sel::Array::ElementAt, &ulElementAt);
}

// ---- MRealArray: 16.16 values ----

namespace {

// Removes the first element exactly equal to the value and returns at once, because the later
// elements have then moved down and the loop's count no longer holds.
bool realRemoveValue(SelectorValue, ObjRef self, Fixed value) {
    int32_t count = arrayCount(self);
    for (int32_t i = 0; i < count; ++i) {
        if (readField<Fixed>(self, elementOffset(self, i)) == value) {
            send(sel::Array::RemoveElements, self, i, 1);
            return true;
        }
    }
    return false;
}

void realGetRange(SelectorValue, ObjRef self, Fixed* min, Fixed* max) {
    // The start values are the wrong way round, so the first ordinary element replaces both. For
    // an empty array they come back as they are, with min greater than max.
    Fixed lo = fixedFromRaw(0x7FFFFFFF);
    Fixed hi = fixedFromRaw(static_cast<int32_t>(0x80000001u));
    int32_t count = arrayCount(self);
    for (int32_t i = 0; i < count; ++i) {
        Fixed v = readField<Fixed>(self, elementOffset(self, i));
        if (v < lo) lo = v;
        if (v > hi) hi = v;
    }
    *min = lo;
    *max = hi;
}

// Every element is a vertical coordinate.
void realTransform(SelectorValue, ObjRef self, const TransformRecord* matrix) {
    int32_t count = arrayCount(self);
    for (int32_t i = 0; i < count; ++i) {
        uint32_t offset = elementOffset(self, i);
        Fixed v = readField<Fixed>(self, offset);
        writeField<Fixed>(self, offset, forwardCalls().transformCoordinate(matrix, v, true));
    }
}

}  // namespace

void registerClass_MRealArray(ClassBuilder& b) {
    b.method(sel::MRealArray::RemoveValue, &realRemoveValue)
        .method(sel::MRealArray::GetRange, &realGetRange)
        .method(sel::Atom::Transform, &realTransform);
}

// ---- OidArray: counted object references ----
//
// Every stored reference in the storage is owned, also beyond the count (an array shortened by
// setArrayCount and refilled keeps them), so copying and freeing walk the whole storage.

ObjRef oidArrayCopy(SelectorValue selector, ObjRef self) {
    ObjRef copy = objectCopy(selector, self);
    if (copy == kNullObject) return kNullObject;
    const char* layout = elementLayoutOfClass(classOf(copy));
    // The copied storage holds the same references as the original, so each real handle gets a
    // count for the copy. Without it, freeing both arrays would release every object once too
    // often.
    for (int32_t i = arrayCapacity(copy) - 1; i >= 0; --i)
        forEachReferenceField(layout, elementOffset(copy, i), [copy](uint32_t at, char) {
            ObjRef ref = readField<ObjRef>(copy, at);
            if (ref.id() > 0) retain(ref);
        });
    return copy;
}

// The references go before objectFree, while the storage still exists.
void oidArrayFree(SelectorValue selector, ObjRef self) {
    const ElementReferences elements(classOf(self));
    for (int32_t i = arrayCapacity(self) - 1; i >= 0; --i) elements.release(self, i);
    objectFree(selector, self);
}

void oidArrayTransform(SelectorValue, ObjRef self, const TransformRecord* matrix) {
    // Going from the last element to the first means that an element removed during its own
    // transform does not shift one still to come.
    for (int32_t i = arrayCount(self) - 1; i >= 0; --i) {
        if (i >= arrayCount(self)) continue;  // a transform shortened the array
        ObjRef element = readField<ObjRef>(self, elementOffset(self, i));
        if (element != kNullObject && implementsSelector(element, cls::Atom, sel::Atom::Transform.value))
            send(sel::Atom::Transform, element, matrix);
    }
}

void appendObjectRef(ObjRef list, ObjRef object) {
    int32_t index = arrayCount(list);
    ensureArrayIndex(list, index);
    if (arrayCount(list) != index + 1) return;
    uint32_t offset = elementOffset(list, index);
    // The slot may still own a reference from before the count was lowered; it is released after
    // the new one is stored.
    ObjRef old = readField<ObjRef>(list, offset);
    writeField<ObjRef>(list, offset, retain(object));
    release(old);
}

void putObjectRef(ObjRef list, int32_t index, ObjRef object) {
    if (!inStorage(list, index)) return;
    uint32_t offset = elementOffset(list, index);
    // Retaining first matters when the same object is stored again: with a count of 1, releasing
    // first would free it.
    retain(object);
    ObjRef old = readField<ObjRef>(list, offset);
    writeField<ObjRef>(list, offset, object);
    release(old);
}

// Reads up to the capacity, beyond the count too, and answers null outside it. The reference is
// not retained for the caller.
void getObjectRef(ObjRef list, int32_t index, ObjRef* object) {
    *object = inStorage(list, index) ? readField<ObjRef>(list, elementOffset(list, index)) : kNullObject;
}

void registerClass_OidArray(ClassBuilder& b) {
    b.method(sel::Object::Copy, &oidArrayCopy)
        .method(sel::Object::Free, &oidArrayFree)
        .method(sel::Atom::Transform, &oidArrayTransform);
}

// ---- FontListArray: {first object, second object, code}, sorted by the first object ----

namespace {

// Three 4-byte fields: the first object at 0, the second at 4 and the code at 8.
constexpr int32_t kFontListEntrySize = 12;

uint8_t* fontListEntry(uint8_t* body, int32_t i) {
    return body + baseSizeOf(classOfData(body)) + static_cast<size_t>(i) * kFontListEntrySize;
}

// The second object and the code play no part in the order, so entries with the same first object
// compare equal.
int32_t fontListCompare(uint8_t* body, int32_t i) {
    return compareObjects(ObjRef{currentSortKey().primary}, readAt<ObjRef>(fontListEntry(body, i)));
}
void fontListTakeKey(uint8_t* body, int32_t k) { currentSortKey().primary = readAt<int32_t>(fontListEntry(body, k)); }
void fontListSwap(uint8_t* body, int32_t i, int32_t j) { swapDataElements(body, i, j); }

void fontListSelectComparator(SelectorValue, ClassId, int32_t) {
    setSortCallbacks(&fontListCompare, &fontListTakeKey, &fontListSwap);
}

}  // namespace

// Adds at the end without looking for the sorted place.
void appendFontListEntry(ObjRef list, ObjRef first, ObjRef second, int32_t code) {
    appendElementValues(list, nullptr, first, second, code);
}

bool getFontListEntry(ObjRef list, int32_t index, ObjRef* first, ObjRef* second, int32_t* code) {
    return readArrayElementFields(list, index, nullptr, first, second, code);
}

void setFontListEntry(ObjRef list, int32_t index, ObjRef first, ObjRef second, int32_t code) {
    putFormattedElement(list, index, nullptr, first, second, code);
}

// Searches by code from the front, one entry after another, so the sort order is not needed. The
// outputs are written when the answer is true and left alone otherwise.
bool findFontListEntry(ObjRef list, ObjRef* secondOut, ObjRef* firstOut, int32_t* index,
                       int32_t codeA, int32_t codeB, int32_t nth) {
    // Magnitudes are compared unsigned, so the code 0x80000000 has one too.
    uint32_t a = static_cast<uint32_t>(int32_t{static_cast<int16_t>(codeA)});
    // The low 16 bits are kept and sign-extended. A negative code such as -1 becomes 0xFFFFFFFF,
    // above the largest magnitude 0x80000000, so it matches no entry.
    uint32_t b = static_cast<uint32_t>(int32_t{static_cast<int16_t>(codeB)});
    int32_t capacity = arrayCapacity(list);
    int32_t seen = 0;
    for (int32_t i = 0; i < capacity; ++i) {
        uint32_t offset = elementOffset(list, i);
        // The sign of a stored code is dropped: entries with 5 and with -5 both match the code 5.
        uint32_t code = unsignedMagnitude(readField<int32_t>(list, offset + 8));
        if (code != a && code != b) continue;
        // Matches are counted from 1, so nth 2 passes over the first one. An entry that fits both
        // codes counts once.
        if (++seen < nth) continue;
        *secondOut = readField<ObjRef>(list, offset + 4);
        *firstOut = readField<ObjRef>(list, offset);
        *index = i;
        return true;
    }
    return false;
}

void registerClass_FontListArray(ClassBuilder& b) {
    b.method(sel::Array::SelectComparator, &fontListSelectComparator);
}
