// Hashed dictionaries: a large sorted dictionary split into buckets, each an ordinary sorted
// dictionary, so that an insert moves only the entries of one bucket.
//
// HashDict is an LODict mapping bucket numbers to bucket dictionaries (counted); its own order
// code orders the buckets (0 ascending). After LODict's fields it keeps the bucket granularity
// (i32 at 22), given to every new bucket, and the bucket order (i16 at 26), the order code of
// every bucket and the selector of the bucket function. HashLLDict keeps 32-bit values in LLDict
// buckets and answers Dict's long-keyed protocol (the font's kerning pairs are one: keyed by left
// code << 16 plus right code, each bucket holds the pairs of one left character); HashLODict keeps
// objects in LODict buckets and answers LODict's protocol; SaveDict is a HashLODict with buckets
// by bits 8 to 15 of the key (the table of objects read from a database). The bucket map itself
// is always reached through LODict's own implementation.
//
// An entry lives in the bucket BucketOf(its key, its value); a bucket exists only while it holds
// an entry. Walks go by ascending bucket numbers (descending after a sort with an odd order), and
// within a bucket by the bucket order.
#pragma once
#include "runtime/containers/dict.h"

inline constexpr uint32_t kHashBucketGranularityOffset = 22;
inline constexpr uint32_t kHashBucketOrderOffset = 26;

inline int32_t hashBucketGranularity(ObjRef dict) {
    return readField<int32_t>(dict, kHashBucketGranularityOffset);
}
inline void setHashBucketGranularity(ObjRef dict, int32_t mask) {
    writeField<int32_t>(dict, kHashBucketGranularityOffset, mask);
}
inline int16_t hashBucketOrder(ObjRef dict) { return readField<int16_t>(dict, kHashBucketOrderOffset); }
inline void setHashBucketOrder(ObjRef dict, int16_t order) {
    writeField<int16_t>(dict, kHashBucketOrderOffset, order);
}

// The bucket functions. v is the value when the bucket order is above 3, else the key, taken by
// magnitude (unsigned) when bit 1 of the order is set. Kerning style: the high half of v
// (arithmetic shift). Save dictionary: bits 8 to 15 of v.
int32_t highHalfBucket(int32_t key, int32_t value, int32_t bucketOrder);
int32_t saveDictBucket(int32_t key, int32_t value, int32_t bucketOrder);
