#include "runtime/containers/tagdict.h"

#include "runtime/core/fixed.h"
#include "runtime/core/forward.h"

#include <cstring>

namespace {

// ---- Entries ----

inline uint8_t* tagEntryAt(uint8_t* body, int32_t i) {
    return elementBase(body) + static_cast<size_t>(static_cast<uint32_t>(i)) * sizeof(TaggedValue);
}

TaggedValue readEntry(ObjRef self, int32_t index) {
    TaggedValue entry;
    std::memcpy(&entry, derefObject(self) + elementOffset(self, index), sizeof entry);
    return entry;
}

void tagSetSearchKey(SelectorValue, ObjRef, const void* record);
void tagSelectComparator(SelectorValue, ClassId, int32_t order);
void tagSetElement(SelectorValue, ObjRef self, int32_t index, const void* record);

// How a dictionary's class searches and writes its entries, worked out once per look-up or store:
// `search` when it searches as TagDict does (Sortable's Array::Find with TagDict's key and
// comparator and Array's element copy), `write` when it also keeps TagDict's entry write
// (Array::SetElement), so a store may search, read and write without sending.
struct TagDictMethods {
    bool search;
    bool write;
};

TagDictMethods tagDictMethodsOf(ClassId id) {
    auto keeps = [id](SelectorValue s, auto* fn) { return methodFor(id, s) == reinterpret_cast<Method>(fn); };
    const bool search = keeps(sel::Array::Find.value, &sortableFind) &&
                        keeps(sel::Array::SetSearchKey.value, &tagSetSearchKey) &&
                        keeps(sel::Array::SelectComparator.value, &tagSelectComparator) &&
                        keeps(sel::Array::GetElement.value, &arrayGetElement);
    return {search, search && keeps(sel::Array::SetElement.value, &tagSetElement)};
}

// TagDict's own search over a body: the same halving steps over the same order as the sorting
// engine's, without installing its callbacks and key or locking the body (comparing two tags
// neither allocates nor sends). Found: index = the entry; else where it would go.
bool searchTags(const uint8_t* data, int32_t key, int32_t* index) {
    const uint8_t* entries = elementBase(const_cast<uint8_t*>(data));
    const int32_t direction = readAt<int16_t>(data + kSortableOrderOffset) == 0 ? 1 : -1;
    int32_t low = 0;
    int32_t high = bodyCount(data) - 1;
    while (high >= low) {
        const int32_t mid = static_cast<int32_t>((int64_t{low} + high) >> 1);
        const int32_t tag = readAt<uint16_t>(entries + static_cast<size_t>(mid) * sizeof(TaggedValue));
        const int32_t c = (key - tag) * direction;
        if (c == 0) {
            *index = mid;
            return true;
        }
        if (c < 0) high = mid - 1;
        else low = mid + 1;
    }
    *index = low;
    return false;
}

// Array::Find for a tagged dictionary: found, index = the entry (copied into *record when copy);
// else index = where it would go.
bool findEntry(ObjRef dict, TaggedValue* record, int32_t* index, bool copy) {
    if (!tagDictMethodsOf(classOf(dict)).search)
        return send(sel::Array::Find, dict, index, static_cast<void*>(record), copy);
    const uint8_t* data = derefObject(dict);
    if (!searchTags(data, record->tag, index)) return false;
    if (copy)
        std::memcpy(record, elementBase(const_cast<uint8_t*>(data)) + static_cast<size_t>(*index) * sizeof(TaggedValue),
                    sizeof *record);
    return true;
}

// Finds tag; the entry found is copied into *entry.
bool findTag(ObjRef self, int32_t tag, TaggedValue* entry, int32_t* index) {
    TaggedValue record{static_cast<uint16_t>(tag), 0, 0};
    int32_t at = 0;
    const bool found = findEntry(self, &record, &at, true);
    if (found) *entry = record;
    if (index) *index = at;
    return found;
}

// ---- Comparator: the tag of the key against the entry's, as unsigned 16-bit values ----

int32_t compareTagAscending(uint8_t* body, int32_t i) {
    const int32_t tag = readAt<uint16_t>(tagEntryAt(body, i));
    const int32_t key = currentSortKey().primary & 0xFFFF;
    return key - tag;
}

int32_t compareTagDescending(uint8_t* body, int32_t i) {
    const int32_t tag = readAt<uint16_t>(tagEntryAt(body, i));
    const int32_t key = currentSortKey().primary & 0xFFFF;
    return tag - key;
}

void takeTagKey(uint8_t* body, int32_t k) {
    currentSortKey().primary = readAt<uint16_t>(tagEntryAt(body, k));
}

void swapTagEntries(uint8_t* body, int32_t i, int32_t j) {
    uint8_t* a = tagEntryAt(body, i);
    uint8_t* b = tagEntryAt(body, j);
    uint8_t t[sizeof(TaggedValue)];
    std::memcpy(t, a, sizeof t);
    std::memcpy(a, b, sizeof t);
    std::memcpy(b, t, sizeof t);
}

void tagSelectComparator(SelectorValue, ClassId, int32_t order) {
    setSortCallbacks(order == 0 ? &compareTagAscending : &compareTagDescending, &takeTagKey,
                     &swapTagEntries);
}

void tagSetSearchKey(SelectorValue, ObjRef, const void* record) {
    TaggedValue key;
    std::memcpy(&key, record, sizeof key);
    currentSortKey().primary = key.tag;
}

// Writes the record into entry index. The sticky bits of the entry it overwrites stay set; the
// new value is retained when the entry (now) counts, the old one released when it counted.
void tagSetElement(SelectorValue, ObjRef self, int32_t index, const void* record) {
    TaggedValue fresh;
    std::memcpy(&fresh, record, sizeof fresh);
    uint8_t* entry = tagEntryAt(derefObject(self), index);
    const uint16_t oldFlags = readAt<uint16_t>(entry + 2);
    const int32_t oldValue = readAt<int32_t>(entry + 4);
    fresh.flags = static_cast<uint16_t>(fresh.flags | (oldFlags & kTagStickyBits));
    std::memcpy(entry, &fresh, sizeof fresh);
    if (taggedValueCounts(fresh.flags)) retain(fresh.object());
    if (taggedValueCounts(oldFlags)) release(ObjRef{oldValue});
}

// ---- Tagged-value reads ----

int32_t tagGetValue(SelectorValue, ObjRef self, int32_t tag) {
    TaggedValue entry{};
    return findTag(self, tag, &entry, nullptr) ? entry.value : 0;
}

int32_t tagGetValueAndType(SelectorValue, ObjRef self, int32_t tag, int32_t* kind) {
    TaggedValue entry{};
    if (!findTag(self, tag, &entry, nullptr)) return 0;
    if (kind) *kind = entry.flags & kTagKindMask;
    return entry.value;
}

int16_t tagGetShort(SelectorValue, ObjRef self, int32_t tag) {
    TaggedValue entry{};
    if (!findTag(self, tag, &entry, nullptr)) return 0;
    return static_cast<int16_t>(static_cast<uint16_t>(entry.value));
}

// A Fixed value is rounded to an integer (16 bits, sign-extended).
int32_t tagGetLong(SelectorValue, ObjRef self, int32_t tag) {
    TaggedValue entry{};
    if (!findTag(self, tag, &entry, nullptr)) return 0;
    if ((entry.flags & kTagKindMask) == kTagKindFixed) return fixedRound(fixedFromRaw(entry.value));
    return entry.value;
}

// An integer value is taken times 65536 (wrapping).
Fixed tagGetFixed(SelectorValue, ObjRef self, int32_t tag) {
    TaggedValue entry{};
    if (!findTag(self, tag, &entry, nullptr)) return 0;
    if ((entry.flags & kTagKindMask) == kTagKindInteger)
        return fixedFromInt(entry.value);
    return fixedFromRaw(entry.value);
}

bool tagHasValue(SelectorValue, ObjRef self, int32_t tag) {
    TaggedValue entry{};
    return findTag(self, tag, &entry, nullptr);
}

// ---- Tagged-value writes ----

void tagSetValue(SelectorValue, ObjRef self, int32_t tag, int32_t flags, int32_t value) {
    storeTaggedValue(self, tag, flags, value);
}
void tagSetShort(SelectorValue, ObjRef self, int32_t tag, int32_t flags, int32_t value) {
    storeTaggedValue(self, tag, flags | kTagKindClass, value & 0xFFFF);
}
void tagSetLong(SelectorValue, ObjRef self, int32_t tag, int32_t flags, int32_t value) {
    storeTaggedValue(self, tag, flags | kTagKindInteger, value);
}
void tagSetFixed(SelectorValue, ObjRef self, int32_t tag, int32_t flags, Fixed value) {
    storeTaggedValue(self, tag, flags | kTagKindFixed, fixedRaw(value));
}
void tagSetObject(SelectorValue, ObjRef self, int32_t tag, int32_t flags, ObjRef value) {
    storeTaggedValue(self, tag, flags | kTagKindObject, value.id());
}

// The entry is taken out before its value is released, so whatever the release frees never
// finds it in the dictionary.
void tagRemoveValue(SelectorValue, ObjRef self, int32_t tag) {
    TaggedValue entry{};
    int32_t index = 0;
    if (!findTag(self, tag, &entry, &index)) return;
    const int32_t before = arrayCount(self);
    shiftArrayElements(self, index, -1);
    if (arrayCount(self) != before - 1) return;
    if (taggedValueCounts(entry.flags)) release(entry.object());
}

void tagTagChanged(SelectorValue, ObjRef self, int32_t tag) {
    send(sel::Object::Changed, self, forwardCalls().getTagName(tag));
}

}  // namespace

bool findTaggedEntry(ObjRef dict, int32_t tag, TaggedValue* out) { return findTag(dict, tag, out, nullptr); }

void storeTaggedValue(ObjRef dict, int32_t tag, int32_t flags, int32_t value) {
    TaggedValue record{static_cast<uint16_t>(tag), static_cast<uint16_t>(flags & kTagStoredMask),
                       value};
    const TagDictMethods methods = tagDictMethodsOf(classOf(dict));
    int32_t index = 0;
    const bool found = methods.search ? searchTags(derefObject(dict), record.tag, &index)
                                      : findEntry(dict, &record, &index, false);
    // The hold is decided from the entry found: an uncounted entry does not own the value.
    bool hold = (flags & kTagHold) != 0 && taggedValueCounts(static_cast<uint32_t>(flags));
    if (hold && found && (readEntry(dict, index).flags & kTagUncounted)) hold = false;
    Retained held(hold ? ObjRef{value} : kNullObject);
    auto write = [&] {
        if (methods.write) tagSetElement(sel::Array::SetElement.value, dict, index, &record);
        else send(sel::Array::SetElement, dict, index, static_cast<const void*>(&record));
    };

    if (!found) {
        const int32_t before = arrayCount(dict);
        if (!openDictEntryInPlace(dict, index)) shiftArrayElements(dict, index, 1);
        if (arrayCount(dict) != before + 1) return;
        write();
        return;
    }
    if (flags & kTagKeep) return;
    const int32_t operation = (flags & kTagOperationMask) >> 8;
    if (operation != 0) {
        const int32_t given = value;
        if (methods.write) record = readEntry(dict, index);
        else send(sel::Array::GetElement, dict, index, static_cast<void*>(&record));
        switch (operation) {
        case 1: record.value |= given; break;
        case 3: record.value &= given; break;
        default: record.value ^= given; break;  // 2, and every code above 3
        }
    }
    write();
}

namespace {

// The request flags storeTaggedValue gets from the setter.
int32_t setterFlags(const TaggedStore& store) {
    switch (store.setter) {
    case TaggedStore::Long:
        return store.flags | kTagKindInteger;
    case TaggedStore::Fixed:
        return store.flags | kTagKindFixed;
    default:
        return store.flags | kTagKindObject;
    }
}

bool setterIsTagDicts(ClassId id, TaggedStore::Setter setter) {
    auto keeps = [id](SelectorValue s, auto* fn) { return methodFor(id, s) == reinterpret_cast<Method>(fn); };
    switch (setter) {
    case TaggedStore::Long:
        return keeps(sel::Object::SetLong.value, &tagSetLong);
    case TaggedStore::Fixed:
        return keeps(sel::Object::SetFixed.value, &tagSetFixed);
    default:
        return keeps(sel::Object::SetObject.value, &tagSetObject);
    }
}

}  // namespace

// Into an empty dictionary, each store of rising tags would insert its entry after the last one,
// with nothing that could fail on the way: every entry is opened in one growth and written as
// tagSetElement writes a new one (no sticky bits to keep, nothing to release). A value held for
// its store is retained by the entry it goes into, so the hold leaves no trace.
bool storeIntoEmptyTagDict(ObjRef dict, const TaggedStore* stores, int32_t n) {
    if (n <= 0) return n == 0;
    const ClassId id = classOf(dict);
    if (!tagDictMethodsOf(id).write) return false;
    const uint8_t* body = derefObject(dict);
    if (bodyCount(body) != 0 || readAt<int16_t>(body + kSortableOrderOffset) != 0) return false;
    int32_t last = -1;
    for (int32_t i = 0; i < n; ++i) {
        if (stores[i].tag <= last || stores[i].tag > 0xFFFF || !setterIsTagDicts(id, stores[i].setter)) return false;
        last = stores[i].tag;
    }
    if (!openDictEntriesAtEnd(dict, n)) return false;
    uint8_t* entries = tagEntryAt(derefObject(dict), 0);
    for (int32_t i = 0; i < n; ++i) {
        const TaggedValue entry{static_cast<uint16_t>(stores[i].tag),
                                static_cast<uint16_t>(setterFlags(stores[i]) & kTagStoredMask), stores[i].value};
        std::memcpy(entries + static_cast<size_t>(i) * sizeof entry, &entry, sizeof entry);
    }
    for (int32_t i = 0; i < n; ++i)
        if (taggedValueCounts(static_cast<uint32_t>(setterFlags(stores[i])) & kTagStoredMask))
            retain(ObjRef{stores[i].value});
    return true;
}

void sendTaggedStore(ObjRef object, const TaggedStore& store) {
    switch (store.setter) {
    case TaggedStore::Long:
        send(sel::Object::SetLong, object, store.tag, store.flags, store.value);
        return;
    case TaggedStore::Fixed:
        send(sel::Object::SetFixed, object, store.tag, store.flags, fixedFromRaw(store.value));
        return;
    default:
        send(sel::Object::SetObject, object, store.tag, store.flags, ObjRef{store.value});
        return;
    }
}

void sendTaggedStores(ObjRef object, const TaggedStore* stores, int32_t n) {
    if (storeIntoEmptyTagDict(object, stores, n)) return;
    for (int32_t i = 0; i < n; ++i) sendTaggedStore(object, stores[i]);
}

// ---- TagDict's own operations ----

ObjRef tagDictCopy(SelectorValue, ObjRef self) {
    ObjRef copy = callInherited(cls::Dict, sel::Object::Copy, self);
    if (copy == kNullObject) return kNullObject;
    for (int32_t i = arrayCount(copy) - 1; i >= 0; --i) {
        const TaggedValue entry = readEntry(copy, i);
        if (taggedValueCounts(entry.flags)) retain(entry.object());
    }
    return copy;
}

void tagDictRemoveAll(SelectorValue, ObjRef self) {
    {
        ObjectLock lock(self);
        for (int32_t i = bodyCount(lock.data()) - 1; i >= 0; --i) {
            TaggedValue entry;
            std::memcpy(&entry, tagEntryAt(lock.data(), i), sizeof entry);
            if (taggedValueCounts(entry.flags)) release(entry.object());
        }
    }
    send(sel::Atom::SetElementCount, self, 0);
}

// The dictionary stays locked during the walk, so a reference cycle ends where it meets it.
void tagDictSetFlagsDeep(SelectorValue, ObjRef self, uint16_t bits, int32_t mode) {
    if (isObjectLocked(self)) return;
    ObjectLock lock(self);
    setFlagsOfReferences(self, bits, mode);
    const int32_t n = bodyCount(lock.data());
    for (int32_t i = 0; i < n; ++i) {
        TaggedValue entry;
        std::memcpy(&entry, tagEntryAt(lock.data(), i), sizeof entry);
        if (entry.flags & kTagTransient) continue;
        ObjRef name = forwardCalls().getTagName(entry.tag);
        if (name != kNullObject) send(sel::Atom::SetFlags, name, bits, mode);
        if (taggedValueCounts(entry.flags) && entry.object() != kNullObject) {
            send(sel::Atom::SetFlags, entry.object(), bits, mode);
            send(sel::Atom::SetFlagsDeep, entry.object(), bits, mode);
        }
    }
}

namespace {
int32_t tagGetPointer(SelectorValue, ObjRef self, int32_t tag) {
    return tagGetValue(sel::Object::GetValue.value, self, tag);
}
}  // namespace

void registerClass_TagDict(ClassBuilder& b) {
    // The stored form (ReadFromStream, WriteToStream) is registered by the database stream.
    b.method(sel::Object::Copy, &tagDictCopy)
        .method(sel::Object::TagChanged, &tagTagChanged)
        .method(sel::Object::GetValue, &tagGetValue)
        .method(sel::Object::GetValueAndType, &tagGetValueAndType)
        .method(sel::Object::GetShort, &tagGetShort)
        .method(sel::Object::GetLong, &tagGetLong)
        .method(sel::Object::GetFixed, &tagGetFixed)
        .method(sel::Object::HasValue, &tagHasValue)
        .method(sel::Object::SetValue, &tagSetValue)
        .method(sel::Object::SetShort, &tagSetShort)
        .method(sel::Object::SetLong, &tagSetLong)
        .method(sel::Object::SetFixed, &tagSetFixed)
        .method(sel::Object::SetObject, &tagSetObject)
        .method(sel::Object::RemoveValue, &tagRemoveValue)
        .method(sel::Atom::SetFlagsDeep, &tagDictSetFlagsDeep)
        .method(sel::Array::SetSearchKey, &tagSetSearchKey)
        .method(sel::Array::SetElement, &tagSetElement)
        .method(sel::Array::SelectComparator, &tagSelectComparator)
        .method(sel::Dict::RemoveAll, &tagDictRemoveAll)
        .method(sel::TagDict::GetPointer, &tagGetPointer);
}
