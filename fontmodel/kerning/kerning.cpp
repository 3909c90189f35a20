/*
 * Keeps kerning pairs in a hashed dictionary whose key packs both character codes. The pair
 * operations build the key and send dictionary messages to the object itself, so a stored amount
 * passes through the SetValueForKey override before it reaches the inherited dictionary. That
 * override and the bucket function are where kerning differs from a plain dictionary: the first
 * keeps zeros out, the second chooses how pairs are grouped. Transforming walks the pairs and
 * sends each new amount back through the same path.
 */
#include "fontmodel/kerning/kerning.h"

#include "geometry/math/transform.h"
#include "runtime/containers/hashdict.h"
#include "fontmodel/selectors.h"

namespace {

// ---- Dictionary overrides ----

// Storing 0 removes the pair; anything else is stored as the hashed dictionary stores it.
void kerningSetValueForKey(SelectorValue, ObjRef self, int32_t key, int32_t value) {
    if (value != 0) {
        // The inherited method is called directly, since sending SetValueForKey to self would come
        // straight back here.
        callInherited(cls::HashLLDict, sel::Dict::SetValueForKey, self, key, value);
        return;
    }
    if (send(sel::Dict::HasKey, self, key)) send(sel::Dict::RemoveKey, self, key);
}

int32_t kerningBucketOf(SelectorValue, ObjRef self, int32_t key, int32_t value) {
    return kerningBucket(key, fixedFromRaw(value), hashBucketOrder(self));
}

// ---- Pair operations ----

bool pairAtNeighbour(ObjRef self, uint16_t* left, uint16_t* right, int32_t mode, bool fromPair) {
    // For the first and last pair the codes are not read, so the caller may pass them unset; for
    // the next and previous pair they must hold the current pair.
    int32_t key = fromPair ? kernPairKey(*left, *right) : 0;
    int32_t value = 0;
    // When there is no neighbour both codes stay unchanged, so a caller must stop on the result
    // and not on the codes.
    if (!send(sel::Dict::FindNeighbour, self, &key, &value, mode)) return false;
    *left = kernKeyLeft(key);
    *right = kernKeyRight(key);
    return true;
}

bool kerningFirstPair(SelectorValue, ObjRef self, uint16_t* left, uint16_t* right) {
    return pairAtNeighbour(self, left, right, kNeighbourFirst, false);
}
bool kerningLastPair(SelectorValue, ObjRef self, uint16_t* left, uint16_t* right) {
    return pairAtNeighbour(self, left, right, kNeighbourLast, false);
}
bool kerningNextPair(SelectorValue, ObjRef self, uint16_t* left, uint16_t* right) {
    return pairAtNeighbour(self, left, right, kNeighbourAfter, true);
}
bool kerningPreviousPair(SelectorValue, ObjRef self, uint16_t* left, uint16_t* right) {
    return pairAtNeighbour(self, left, right, kNeighbourBefore, true);
}

Fixed kerningKernValue(SelectorValue, ObjRef self, int32_t left, int32_t right) {
    return fixedFromRaw(send(sel::Dict::ValueForKey, self, kernPairKey(left, right)));
}

bool kerningHasPair(SelectorValue, ObjRef self, int32_t left, int32_t right) {
    return send(sel::Dict::HasKey, self, kernPairKey(left, right));
}

void kerningRemovePair(SelectorValue, ObjRef self, int32_t left, int32_t right) {
    send(sel::Dict::RemoveKey, self, kernPairKey(left, right));
}

void kerningSetKernValue(SelectorValue, ObjRef self, int32_t left, int32_t right, Fixed amount) {
    if (amount == 0) {
        if (send(sel::Kerning::HasPair, self, left, right)) send(sel::Kerning::RemovePair, self, left, right);
        return;
    }
    send(sel::Dict::SetValueForKey, self, kernPairKey(left, right), fixedRaw(amount));
}

// Carries the caller's callback and data through the single data pointer of the dictionary walk;
// handOnPair unpacks them.
struct PairWalk {
    KernPairFn callback;
    void* data;
};

int32_t handOnPair(int32_t key, int32_t value, void* data, ObjRef kerning) {
    const PairWalk* walk = static_cast<const PairWalk*>(data);
    return walk->callback(kernKeyLeft(key), key, fixedFromRaw(value), walk->data, kerning);
}

void kerningForEachPair(SelectorValue, ObjRef self, KernPairFn callback, void* data, bool onCopy) {
    // This record lives in the stack frame, so it is valid only until the method returns.
    PairWalk walk{callback, data};
    send(sel::Dict::ForEach, self, &handOnPair, &walk, onCopy);
}

}  // namespace

int32_t kerningBucket(int32_t key, Fixed amount, int32_t bucketOrder) {
    if (bucketOrder <= 3) {
        // A left code of 0x8000 or more makes the key negative. Key 0x80010002 has the magnitude
        // 0x7FFEFFFE and goes to bucket 32766, while the signed shift below gives -32767.
        if (bucketOrder & 2) return static_cast<int32_t>(unsignedMagnitude(key) >> 16);
        return key >> 16;
    }
    if (bucketOrder & 2) return static_cast<int32_t>(unsignedMagnitude(fixedRaw(amount)) >> 13);
    // The shift rounds down: 1.5 units is 98304 raw and gives 12, -1.5 gives -12, and a raw -4096
    // gives -1, where the magnitude branch gives 0.
    return fixedRaw(amount) >> 13;
}

int32_t transformKernValue(int32_t, int32_t key, Fixed amount, void* matrix, ObjRef kerning) {
    FixedPoint mapped{};
    transformPoint(*static_cast<const TransformRecord*>(matrix), amount, 0, mapped);
    send(sel::Kerning::SetKernValue, kerning, kernKeyLeft(key), kernKeyRight(key), mapped.x);
    return 0;
}

void transformKerning(ObjRef kerning, const TransformRecord* matrix) {
    if (kerning == kNullObject || matrix == nullptr) return;
    // The callback stores and removes pairs during the walk, hence the walk on a copy. The const
    // is cast away only to fit the data pointer; transformKernValue just reads the matrix.
    send(sel::Kerning::ForEachPair, kerning, &transformKernValue,
         const_cast<void*>(static_cast<const void*>(matrix)), true);
}

void registerClass_Kerning(ClassBuilder& b) {
    b.method(sel::Dict::SetValueForKey, &kerningSetValueForKey)
        .method(sel::HashLLDict::BucketOf, &kerningBucketOf)
        .method(sel::Kerning::FirstPair, &kerningFirstPair)
        .method(sel::Kerning::LastPair, &kerningLastPair)
        .method(sel::Kerning::NextPair, &kerningNextPair)
        .method(sel::Kerning::KernValue, &kerningKernValue)
        .method(sel::Kerning::PreviousPair, &kerningPreviousPair)
        .method(sel::Kerning::ForEachPair, &kerningForEachPair)
        .method(sel::Kerning::HasPair, &kerningHasPair)
        .method(sel::Kerning::RemovePair, &kerningRemovePair)
        .method(sel::Kerning::SetKernValue, &kerningSetKernValue);
}
