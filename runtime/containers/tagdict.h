// TagDict: the property store of fonts, characters, styles and documents.
//
// A TagDict is a Dict whose entries are TaggedValues {u16 tag, u16 flags, i32 value} (element
// layout "SSl"), one entry per tag, ascending by tag under the default order 0. It answers the
// tagged-value operations of Object (Object::GetValue .. Object::RemoveValue), so any object can
// be asked for a tagged value. Every look-up goes through Sortable's Array::Find with the tag as
// the search key.
//
// The flag word holds the kind in its low byte (1 integer, 2 Fixed, 3 a 16-bit value in the low
// half, the class id of kind-3 values, 4 an object) and two sticky bits: 15, transient (never
// written to the database, skipped by Atom::SetFlagsDeep), and 14, uncounted (an object value is
// neither retained nor released). Once an entry has either bit, overwriting it keeps the bit.
// Only kind-4 entries without bit 14 own a counted reference: (flags & 0x40FF) == 4.
//
// The setters take request bits besides the stored ones: 0x0F00 combines a new value with an
// existing one (0 replace, 1 OR, 2 XOR, 3 AND, anything else XOR; the stored kind is kept),
// 0x1000 keeps an existing entry untouched, 0x2000 holds a counted object value for the duration
// of the store, so storing an object that only the old entry keeps alive is safe and a fresh
// object that ends up unused is freed. A value is never held for an uncounted entry: the entry
// does not own it, so releasing the hold would free it under the entry.
#pragma once
#include "runtime/containers/dict.h"

struct TaggedValue {
    uint16_t tag;
    uint16_t flags;
    int32_t value;

    // The value of an object entry (kind 4).
    ObjRef object() const { return ObjRef{value}; }
};
static_assert(sizeof(TaggedValue) == 8, "a TaggedValue is one 8-byte entry");

inline constexpr uint16_t kTagKindMask = 0x00FF;
inline constexpr uint16_t kTagKindInteger = 1;
inline constexpr uint16_t kTagKindFixed = 2;
inline constexpr uint16_t kTagKindClass = 3;
inline constexpr uint16_t kTagKindObject = 4;
inline constexpr uint16_t kTagTransient = 0x8000;
inline constexpr uint16_t kTagUncounted = 0x4000;
inline constexpr uint16_t kTagStickyBits = kTagTransient | kTagUncounted;
inline constexpr int32_t kTagOperationMask = 0x0F00;
inline constexpr int32_t kTagOperationOr = 0x0100;
inline constexpr int32_t kTagOperationXor = 0x0200;
inline constexpr int32_t kTagOperationAnd = 0x0300;
inline constexpr int32_t kTagKeep = 0x1000;
inline constexpr int32_t kTagHold = 0x2000;
// The request bits that reach a stored entry: the sticky bits and the kind.
inline constexpr int32_t kTagStoredMask = 0xC0FF;

// True when an entry with these flags owns a counted reference to its value.
inline bool taggedValueCounts(uint32_t flags) { return (flags & 0x40FF) == kTagKindObject; }

// The entry under tag with its whole flag word; false when the tag is absent.
bool findTaggedEntry(ObjRef dict, int32_t tag, TaggedValue* out);

// Stores value under tag with the request flags (kind in the low byte).
void storeTaggedValue(ObjRef dict, int32_t tag, int32_t flags, int32_t value);

// One store of sendTaggedStores: the setter it stands for (Object::SetLong, SetFixed or
// SetObject) with its tag, flags and value (an object's id).
struct TaggedStore {
    enum Setter : uint8_t { Long, Fixed, Object };
    Setter setter;
    int32_t tag;
    int32_t flags;
    int32_t value;
};

// Sends the store to object.
void sendTaggedStore(ObjRef object, const TaggedStore& store);
// What sending the stores in turn would do, done at once, when object's class answers them as
// TagDict does, it holds no entries yet, their tags rise and its body has room for them all: the
// same entries with the same flags, and the same objects retained. False, with nothing changed,
// otherwise.
bool storeIntoEmptyTagDict(ObjRef object, const TaggedStore* stores, int32_t n);
// storeIntoEmptyTagDict, or else each store sent in turn.
void sendTaggedStores(ObjRef object, const TaggedStore* stores, int32_t n);

// ---- Operations of TagDict, for subclasses that extend them ----

ObjRef tagDictCopy(SelectorValue, ObjRef self);
void tagDictRemoveAll(SelectorValue, ObjRef self);
void tagDictSetFlagsDeep(SelectorValue, ObjRef self, uint16_t bits, int32_t mode);
