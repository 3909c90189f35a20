// Sorted dictionaries: Dict and its four typed classes LLDict, LODict, OODict and OLDict, the
// MDict used for value contexts, and SparseDict, the sparse array of the interpreter.
//
// A dictionary is a Sortable whose elements are two 32-bit words, the key word first and the value
// word second, kept sorted under one of sixteen order codes and searched with the sorting engine
// (runtime/sorting.h). Data after Sortable's order code: position i32 (14), the remembered index
// of the stepwise walk of Dict::FindNeighbour, -1 at creation; granularity i32 (18), the growth
// mask. Storage grows and shrinks to (n + mask) & ~mask entries, so most dictionaries (mask 15)
// reallocate once per 16 entries.
//
// The typed classes fix what the words are: LLDict 32-bit key and value, LODict 32-bit key and
// object value, OODict object key and value, OLDict object key and 32-bit value. Object words
// hold one counted reference each, owned by the dictionary. LLDict answers Dict's long-keyed
// protocol (Dict::ForEach .. Dict::FindNeighbour); the other three introduce their own protocol
// with the same six operations.
//
// Order codes (the Sortable order field). K is the engine's current key; "key" and "value" name
// the two words of an entry:
//    0, 1    key ascending, descending            2, 3    key by magnitude
//    4, 5    value ascending, descending          6, 7    value by magnitude
//    8, 9    key, ties broken by the value (same direction)
//   10, 11   value, ties broken by the key (same direction)
//   12..15   as 4..7, but a store never replaces an existing entry
//   other    as 4
// A 32-bit word compares by the sign of the wrapped 32-bit difference (K - word ascending,
// word - K descending); an object word by compareObjects. Under the pair orders 8 to 11 K holds
// two words: the primary (the key for 8 and 9, the value for 10 and 11) and the secondary. A sort
// takes both from the pivot; a search sets only the primary and compares no secondary, so equal
// primaries compare equal and look-up and replace work.
//
// The engine's context is the dictionary's data, locked whenever a comparison may send a message
// (object words); entries start behind the class's fixed fields.
#pragma once
#include "runtime/containers/array.h"

inline constexpr uint32_t kDictPositionOffset = 14;
inline constexpr uint32_t kDictGranularityOffset = 18;
inline constexpr int32_t kDictBaseSize = 22;
inline constexpr int32_t kDictEntrySize = 8;
// The growth mask of most dictionaries.
inline constexpr int32_t kDictGranularity = 15;

// Order codes with a name of their own.
inline constexpr int32_t kOrderKeyAscending = 0;
inline constexpr int32_t kOrderValueMultiple = 12;  // by value, a store always inserts

// Modes of Dict::FindNeighbour.
enum DictNeighbour : int32_t {
    kNeighbourFirst = 0,
    kNeighbourPrevious = 1,  // position - 1; the position moves also when there is none
    kNeighbourNext = 2,      // position + 1; likewise
    kNeighbourLast = 3,
    kNeighbourBefore = 4,          // the entry before the search key
    kNeighbourAtOrBefore = 5,      // the entry equal to the search key, else the one before it
    kNeighbourAt = 6,              // the entry equal to the search key only
    kNeighbourAtOrAfter = 7,       // the entry equal to the search key, else the one after it
    kNeighbourAfter = 8,           // the entry after the search key
};

inline int32_t dictPosition(ObjRef dict) { return readField<int32_t>(dict, kDictPositionOffset); }
inline void setDictPosition(ObjRef dict, int32_t position) {
    writeField<int32_t>(dict, kDictPositionOffset, position);
}
inline int32_t dictGranularity(ObjRef dict) { return readField<int32_t>(dict, kDictGranularityOffset); }
inline void setDictGranularity(ObjRef dict, int32_t mask) {
    writeField<int32_t>(dict, kDictGranularityOffset, mask);
}

// The two words of entry i (no bounds check).
inline int32_t dictKeyAt(ObjRef dict, int32_t i) {
    return readField<int32_t>(dict, elementOffset(dict, i));
}
inline int32_t dictValueAt(ObjRef dict, int32_t i) {
    return readField<int32_t>(dict, elementOffset(dict, i) + 4);
}
// The value word of entry i as an object (dictionaries whose values are objects).
inline ObjRef dictObjectAt(ObjRef dict, int32_t i) { return ObjRef{dictValueAt(dict, i)}; }

// A dictionary of the class OODict itself in key order: one that OODict's own methods search and
// store into, so that a caller may do what they do without the messages.
inline bool isPlainOODict(ObjRef dict) {
    return dict != kNullObject && classOf(dict) == cls::OODict && sortableOrder(dict) == kOrderKeyAscending;
}

// OODict::HasKey and, when it answers true, OODict::ValueForKey, in one search when the class keeps
// OODict's methods for both. The value is not retained.
bool ooDictFind(ObjRef dict, ObjRef key, ObjRef* value);
// The index of key's entry in a dictionary of class OODict itself, -1 when there is none.
int32_t ooDictEntryIndex(ObjRef dict, ObjRef key);
// ooDictEntryIndex for a key that compares by handle, trying first the entry at hint (any number,
// say an earlier answer): in a dictionary in key order such a key is the key of one entry at most,
// so the answer is the same.
int32_t ooDictEntryIndexFrom(ObjRef dict, ObjRef key, int32_t hint);
// ooDictEntryIndex that also answers where a missing key's entry would go, for a dictionary whose
// order compares the key: true with the entry's index, or false with the index at which OODict's
// store would insert it.
bool ooDictSearch(ObjRef dict, ObjRef key, int32_t* index);
// The rest of OODict's store after ooDictSearch answered found and index (nothing changed the
// dictionary since): the entry replaced, the new words retained before the old ones are released,
// or a new entry inserted at index.
void ooDictStoreAt(ObjRef dict, int32_t index, bool found, ObjRef key, ObjRef value);

// True when the order compares the value word first (the search key of Dict::FindNeighbour and
// of a store is then the value).
bool dictOrderComparesValue(int32_t order);
// True for the orders under which a store always inserts.
inline bool dictOrderNeverReplaces(int32_t order) { return order >= 12; }

// Capacity for n entries under a growth mask: n when the mask is below 2, else rounded up.
int32_t dictCapacityFor(int32_t n, int32_t mask);

// Opens a zeroed entry at index (0..count) as shiftArrayElements does, without its chain of
// messages, when that chain would only grow the body in place: the class keeps Dict's element
// count, the dictionary keeps no slack (its capacity is its count) and the body has room for one
// entry more. Dictionaries mostly get their entries one at a time, and many are made with room, so
// this is how most entries come. False, with nothing changed, otherwise.
bool openDictEntryInPlace(ObjRef dict, int32_t index);
// n zeroed entries opened after the last one, as many calls of openDictEntryInPlace at the end
// would open them: all of them, or none (false) when the body has no room for them all.
bool openDictEntriesAtEnd(ObjRef dict, int32_t n);

// Stores an entry at its sorted place without replacing an equal one, retaining the counted
// words of the dictionary's class (LLDict, LODict, OODict, OLDict and their subclasses).
void insertDictEntry(ObjRef dict, int32_t key, int32_t value);

// Runs the implementation of sel that a class inherits from parent (a send to the parent's slot).
template <typename R, typename... Args>
R callInherited(ClassId parent, Selector<R(Args...)> sel, ObjRef self,
                std::type_identity_t<Args>... args) {
    auto fn = reinterpret_cast<typename Selector<R(Args...)>::Function>(methodFor(parent, sel.value));
    return fn(sel.value, self, args...);
}

// ---- Operations of the dictionary classes, for subclasses that extend them ----

ObjRef dictNew(SelectorValue, ClassId id);
// Dict's Object::New with room in the body for entries to come: they are stored without moving
// it, while the dictionary holds, and would save, no more than its entries.
ObjRef dictNewWithRoom(ClassId id, int32_t entries);
void dictFree(SelectorValue, ObjRef self);
void dictSetElementCount(SelectorValue, ObjRef self, int32_t n);
void dictSort(SelectorValue, ObjRef self, int32_t order);

// LODict's protocol: the hashed dictionaries keep their buckets through these.
void lodictForEach(SelectorValue, ObjRef self, ForAllFn callback, void* data, bool onCopy);
ObjRef lodictValueForKey(SelectorValue, ObjRef self, int32_t key);
bool lodictHasKey(SelectorValue, ObjRef self, int32_t key);
void lodictSetValueForKey(SelectorValue, ObjRef self, int32_t key, ObjRef value);
void lodictRemoveKey(SelectorValue, ObjRef self, int32_t key);
bool lodictFindNeighbour(SelectorValue, ObjRef self, int32_t* key, ObjRef* value, int32_t mode);
ObjRef lodictCopy(SelectorValue, ObjRef self);
void lodictRemoveAll(SelectorValue, ObjRef self);
