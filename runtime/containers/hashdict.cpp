#include "runtime/containers/hashdict.h"

#include "runtime/core/services.h"

namespace {

// ---- The bucket map (LODict's own implementation, whatever the class overrides) ----

constexpr SelectorValue kLO = 0;  // the LODict operations ignore their selector argument

ObjRef bucketNumbered(ObjRef self, int32_t number) { return lodictValueForKey(kLO, self, number); }

// ---- The two bucket protocols ----

struct LongBuckets {
    using Value = int32_t;
    static constexpr ClassId kBucketClass = cls::LLDict;
    static int32_t word(Value value) { return value; }
    static Value fromWord(int32_t word) { return word; }
    static int32_t bucketOf(ObjRef self, int32_t key, int32_t value) {
        return send(sel::HashLLDict::BucketOf, self, key, value);
    }
    static int32_t valueForKey(ObjRef bucket, int32_t key) {
        return send(sel::Dict::ValueForKey, bucket, key);
    }
    static bool hasKey(ObjRef bucket, int32_t key) { return send(sel::Dict::HasKey, bucket, key); }
    static void setValueForKey(ObjRef bucket, int32_t key, int32_t value) {
        send(sel::Dict::SetValueForKey, bucket, key, value);
    }
    static void removeKey(ObjRef bucket, int32_t key) { send(sel::Dict::RemoveKey, bucket, key); }
    static bool findNeighbour(ObjRef bucket, int32_t* key, int32_t* value, int32_t mode) {
        return send(sel::Dict::FindNeighbour, bucket, key, value, mode);
    }
    static void forEach(ObjRef bucket, ForAllFn callback, void* data, bool onCopy) {
        send(sel::Dict::ForEach, bucket, callback, data, onCopy);
    }
};

struct ObjectBuckets {
    using Value = ObjRef;
    static constexpr ClassId kBucketClass = cls::LODict;
    static int32_t word(Value value) { return value.id(); }
    static Value fromWord(int32_t word) { return ObjRef{word}; }
    static int32_t bucketOf(ObjRef self, int32_t key, ObjRef value) {
        return send(sel::HashLODict::BucketOf, self, key, value);
    }
    static ObjRef valueForKey(ObjRef bucket, int32_t key) {
        return send(sel::LODict::ValueForKey, bucket, key);
    }
    static bool hasKey(ObjRef bucket, int32_t key) { return send(sel::LODict::HasKey, bucket, key); }
    static void setValueForKey(ObjRef bucket, int32_t key, ObjRef value) {
        send(sel::LODict::SetValueForKey, bucket, key, value);
    }
    static void removeKey(ObjRef bucket, int32_t key) { send(sel::LODict::RemoveKey, bucket, key); }
    static bool findNeighbour(ObjRef bucket, int32_t* key, ObjRef* value, int32_t mode) {
        return send(sel::LODict::FindNeighbour, bucket, key, value, mode);
    }
    static void forEach(ObjRef bucket, ForAllFn callback, void* data, bool onCopy) {
        send(sel::LODict::ForEach, bucket, callback, data, onCopy);
    }
};

// Stores key and value into bucket number b, making the bucket when it is missing. A new bucket
// is filled before it is entered into the map, so a failure on the way leaves the dictionary as
// it was. With replace clear the entry is inserted even when an equal one exists.
template <class B>
void storeInBucket(ObjRef self, int32_t b, int32_t key, typename B::Value value, bool replace) {
    ObjRef bucket = bucketNumbered(self, b);
    if (bucket != kNullObject) {
        if (replace) B::setValueForKey(bucket, key, value);
        else insertDictEntry(bucket, key, B::word(value));
        return;
    }
    NewObject fresh(sendClass(sel::Dict::NewWithGranularity, B::kBucketClass, hashBucketGranularity(self)));
    if (!fresh) return;
    send(sel::Array::Sort, fresh.get(), hashBucketOrder(self));
    if (replace) B::setValueForKey(fresh.get(), key, value);
    else insertDictEntry(fresh.get(), key, B::word(value));
    lodictSetValueForKey(kLO, self, b, fresh.get());
    if (getReferenceCount(fresh.get()) > 0) fresh.take();  // the map holds it now
}

template <class B>
typename B::Value hashValueForKey(SelectorValue, ObjRef self, int32_t key) {
    ObjRef bucket = bucketNumbered(self, B::bucketOf(self, key, typename B::Value{}));
    return bucket != kNullObject ? B::valueForKey(bucket, key) : typename B::Value{};
}

template <class B>
bool hashHasKey(SelectorValue, ObjRef self, int32_t key) {
    ObjRef bucket = bucketNumbered(self, B::bucketOf(self, key, typename B::Value{}));
    return bucket != kNullObject && B::hasKey(bucket, key);
}

template <class B>
void hashSetValueForKey(SelectorValue, ObjRef self, int32_t key, typename B::Value value) {
    storeInBucket<B>(self, B::bucketOf(self, key, value), key, value, true);
}

template <class B>
void hashRemoveKey(SelectorValue, ObjRef self, int32_t key) {
    const int32_t b = B::bucketOf(self, key, typename B::Value{});
    ObjRef bucket = bucketNumbered(self, b);
    if (bucket == kNullObject || !B::hasKey(bucket, key)) return;
    B::removeKey(bucket, key);
    if (send(sel::Dict::EntryCount, bucket) == 0) lodictRemoveKey(kLO, self, b);
}

// The walk: the bucket map's ForEach calls back per bucket, which walks the bucket's entries
// and hands them on with the hashed dictionary as the container.
struct HashWalk {
    ForAllFn callback;
    void* data;
    ObjRef dict;
    bool onCopy;
};

int32_t handOnEntry(int32_t key, int32_t value, void* data, ObjRef) {
    const HashWalk* walk = static_cast<const HashWalk*>(data);
    return walk->callback(key, value, walk->data, walk->dict);
}

template <class B>
int32_t walkBucket(int32_t, int32_t bucket, void* data, ObjRef) {
    HashWalk* walk = static_cast<HashWalk*>(data);
    B::forEach(ObjRef{bucket}, &handOnEntry, walk, walk->onCopy);
    return 0;
}

template <class B>
void hashForEach(SelectorValue, ObjRef self, ForAllFn callback, void* data, bool onCopy) {
    HashWalk walk{callback, data, self, onCopy};
    lodictForEach(kLO, self, &walkBucket<B>, &walk, onCopy);
}

template <class B>
bool hashFindNeighbour(SelectorValue, ObjRef self, int32_t* key, typename B::Value* value, int32_t mode) {
    int32_t number = 0;
    ObjRef bucket = kNullObject;
    switch (mode) {
    case kNeighbourFirst:
    case kNeighbourLast:
        if (!lodictFindNeighbour(kLO, self, &number, &bucket, mode)) return false;
        return B::findNeighbour(bucket, key, value, mode);
    case kNeighbourPrevious:
    case kNeighbourNext: {
        // Within the bucket of the key by the bucket's position, then on to the neighbouring
        // bucket by the map's position.
        bucket = bucketNumbered(self, B::bucketOf(self, *key, *value));
        if (bucket != kNullObject && B::findNeighbour(bucket, key, value, mode)) return true;
        if (!lodictFindNeighbour(kLO, self, &number, &bucket, mode)) return false;
        return B::findNeighbour(bucket, key, value,
                                mode == kNeighbourPrevious ? kNeighbourLast : kNeighbourFirst);
    }
    case kNeighbourBefore:
    case kNeighbourAtOrBefore:
    case kNeighbourAt:
    case kNeighbourAtOrAfter:
    case kNeighbourAfter: {
        const int32_t b = B::bucketOf(self, *key, *value);
        bucket = bucketNumbered(self, b);
        if (bucket != kNullObject && B::findNeighbour(bucket, key, value, mode)) return true;
        if (mode == kNeighbourAt) return false;
        const bool before = mode <= kNeighbourAtOrBefore;
        number = b;
        if (!lodictFindNeighbour(kLO, self, &number, &bucket, before ? kNeighbourBefore : kNeighbourAfter))
            return false;
        return B::findNeighbour(bucket, key, value, before ? kNeighbourLast : kNeighbourFirst);
    }
    default:
        return false;
    }
}

// Rebuilds the dictionary under a new order: a fresh dictionary of the same class with the
// buckets ordered by the parity of the order and every bucket under the order itself. Every
// entry goes in without replacing, so entries that compare equal under the new order all stay.
// The bodies are exchanged at the end; on a failure the fresh one is freed and the dictionary is
// as it was.
template <class B>
void hashSort(SelectorValue, ObjRef self, int32_t order) {
    NewObject fresh(sendClass(sel::Object::New, classOf(self)));
    if (!fresh) return;
    setSortableOrder(fresh.get(), (order & 1) ? 1 : 0);
    setHashBucketOrder(fresh.get(), static_cast<int16_t>(order));
    const int32_t buckets = arrayCount(self);
    for (int32_t i = 0; i < buckets; ++i) {
        ObjRef bucket = dictObjectAt(self, i);
        const int32_t n = arrayCount(bucket);
        for (int32_t j = 0; j < n; ++j) {
            const int32_t key = dictKeyAt(bucket, j);
            const auto value = B::fromWord(dictValueAt(bucket, j));
            storeInBucket<B>(fresh.get(), B::bucketOf(fresh.get(), key, value), key, value, false);
        }
        frameworkServices().stepProgress(0, 1);
    }
    swapContents(self, fresh.get());
}

// ---- HashDict ----

// No bucket is shared with the original: each is replaced by a copy of its own.
ObjRef hashCopy(SelectorValue, ObjRef self) {
    NewObject copy(lodictCopy(kLO, self));
    if (!copy) return kNullObject;
    for (int32_t i = arrayCount(copy.get()) - 1; i >= 0; --i) {
        const ObjRef shared = dictObjectAt(copy.get(), i);
        const ObjRef own = send(sel::Object::Copy, shared);
        if (own == kNullObject) return kNullObject;
        writeField<ObjRef>(copy.get(), elementOffset(copy.get(), i) + 4, retain(own));
        release(shared);
    }
    return copy.take();
}

int32_t hashEntryCount(SelectorValue, ObjRef self) {
    int32_t total = 0;
    const int32_t buckets = arrayCount(self);
    for (int32_t i = 0; i < buckets; ++i) total += send(sel::Dict::EntryCount, dictObjectAt(self, i));
    return total;
}

// ---- HashLLDict, HashLODict and SaveDict ----

// Object::ForAll: the class's own ForEach (the bucket protocol sends the same slot).
template <class B>
void hashForAll(SelectorValue, ObjRef self, ForAllFn callback, void* data, int32_t onCopy) {
    B::forEach(self, callback, data, onCopy != 0);
}

template <class B>
int32_t hashBucketOf(SelectorValue, ObjRef self, int32_t key, typename B::Value value) {
    return highHalfBucket(key, B::word(value), hashBucketOrder(self));
}

int32_t saveBucketOf(SelectorValue, ObjRef self, int32_t key, ObjRef value) {
    return saveDictBucket(key, value.id(), hashBucketOrder(self));
}

// The word a bucket function looks at, as an unsigned value when taken by magnitude.
inline int32_t bucketWord(int32_t key, int32_t value, int32_t bucketOrder) {
    return bucketOrder > 3 ? value : key;
}

}  // namespace

int32_t highHalfBucket(int32_t key, int32_t value, int32_t bucketOrder) {
    const int32_t v = bucketWord(key, value, bucketOrder);
    if (bucketOrder & 2) return static_cast<int32_t>(unsignedMagnitude(v) >> 16);
    return v >> 16;
}

int32_t saveDictBucket(int32_t key, int32_t value, int32_t bucketOrder) {
    const int32_t v = bucketWord(key, value, bucketOrder);
    const uint32_t word = (bucketOrder & 2) ? unsignedMagnitude(v) : static_cast<uint32_t>(v);
    return static_cast<int32_t>((word >> 8) & 0xFF);
}

void registerClass_HashDict(ClassBuilder& b) {
    b.method(sel::Object::Copy, &hashCopy).method(sel::Dict::EntryCount, &hashEntryCount);
}

void registerClass_HashLLDict(ClassBuilder& b) {
    using B = LongBuckets;
    b.method(sel::Object::ForAll, &hashForAll<B>)
        .method(sel::Array::Sort, &hashSort<B>)
        .method(sel::Dict::ForEach, &hashForEach<B>)
        .method(sel::Dict::ValueForKey, &hashValueForKey<B>)
        .method(sel::Dict::HasKey, &hashHasKey<B>)
        .method(sel::Dict::SetValueForKey, &hashSetValueForKey<B>)
        .method(sel::Dict::RemoveKey, &hashRemoveKey<B>)
        .method(sel::Dict::FindNeighbour, &hashFindNeighbour<B>)
        .method(sel::HashLLDict::BucketOf, &hashBucketOf<B>);
}

void registerClass_HashLODict(ClassBuilder& b) {
    using B = ObjectBuckets;
    b.method(sel::Object::ForAll, &hashForAll<B>)
        .method(sel::Array::Sort, &hashSort<B>)
        .method(sel::LODict::ForEach, &hashForEach<B>)
        .method(sel::LODict::ValueForKey, &hashValueForKey<B>)
        .method(sel::LODict::HasKey, &hashHasKey<B>)
        .method(sel::LODict::SetValueForKey, &hashSetValueForKey<B>)
        .method(sel::LODict::RemoveKey, &hashRemoveKey<B>)
        .method(sel::LODict::FindNeighbour, &hashFindNeighbour<B>)
        .method(sel::HashLODict::BucketOf, &hashBucketOf<B>);
}

void registerClass_SaveDict(ClassBuilder& b) { b.method(sel::HashLODict::BucketOf, &saveBucketOf); }
