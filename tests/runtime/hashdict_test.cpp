// Hashed dictionaries: the bucket functions, buckets made and dropped, walks and neighbours
// across buckets, copies that share no bucket, and the rebuild on sort.
#include <gtest/gtest.h>

#include "runtime/containers/hashdict.h"
#include "runtime/core/services.h"

#include <vector>

namespace {

// Drives hashed dictionaries through message sends and checks two views of them: the outer array
// of buckets and the flat run of entries. Keys mostly pack a left half into the high 16 bits and a
// right half into the low 16, so under order 0 the left half picks the bucket. Walks report
// through a callback that gathers keys, values and the container. The sort tests swap a
// process-wide progress hook and share one step counter, so each sets the counter to 0 before
// sorting.
constexpr int32_t pair(int32_t left, int32_t right) { return left * 65536 + right; }

// The caller owns the reference taken here and must release it.
ObjRef newHash(ClassId id, int32_t mask = kDictGranularity) {
    return retain(sendClass(sel::Dict::NewWithGranularity, id, mask));
}

void put(ObjRef dict, int32_t key, int32_t value) { send(sel::Dict::SetValueForKey, dict, key, value); }

// Reads the outer dictionary as a plain array: the count is that of buckets, not entries, and the
// key at an index is a bucket number. Pairs (65, 86), (65, 84) and (86, 65) give {65, 86}.
std::vector<int32_t> bucketNumbers(ObjRef hash) {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < arrayCount(hash); ++i) out.push_back(dictKeyAt(hash, i));
    return out;
}

// Keys and values run in parallel, one of each per visit. The container is overwritten at each
// visit, so it ends as the one named last.
struct Pairs {
    std::vector<int32_t> keys;
    std::vector<int32_t> values;
    ObjRef container = kNullObject;
};

int32_t collect(int32_t key, int32_t value, void* data, ObjRef container) {
    auto* p = static_cast<Pairs*>(data);
    p->keys.push_back(key);
    p->values.push_back(value);
    p->container = container;
    return 0;
}

std::vector<int32_t> keysInWalkOrder(ObjRef hash) {
    Pairs p;
    send(sel::Dict::ForEach, hash, &collect, &p, false);
    return p.keys;
}

// Replaces the progress step for a scope.
class ProgressHook {
public:
    // The initializer saves the old step before the body overwrites it; the destructor needs that
    // saved value.
    explicit ProgressHook(void (*step)(int32_t, int32_t)) : fSaved(frameworkServices().stepProgress) {
        frameworkServices().stepProgress = step;
    }
    ~ProgressHook() { frameworkServices().stepProgress = fSaved; }

private:
    void (*fSaved)(int32_t, int32_t);
};

int32_t gSteps = 0;
// Sums the deltas, so the total is the progress reported rather than the number of calls.
void countStep(int32_t bar, int32_t delta) {
    EXPECT_EQ(bar, 0);
    gSteps += delta;
}
// Counts calls and ignores the delta: the first passes and the second raises, which lands in the
// middle of a sort of three buckets.
void cancelOnSecondStep(int32_t, int32_t) {
    if (++gSteps == 2) raiseError(kErrCancelled, kCancelValue);
}

TEST(HashDict, BucketFunctions) {
    const int32_t kMin = static_cast<int32_t>(0x80000000u);
    // The highHalf column is the number shifted right by 16, the save column its bits 8 to 15:
    // 4660 is 0x1234, giving 0 and 0x12 = 18. In the last row the value is taken by magnitude, so
    // -0x20000 becomes 0x20000 and gives 2.
    struct Case { int32_t key, value, order, highHalf, save; } cases[] = {
        {pair(65, 86), 0, 0, 65, 0},
        {4660, 0, 0, 0, 18},
        {65332, 0, 0, 0, 255},
        {-1, 0, 0, -1, 255},                   // arithmetic shift of a negative key
        {-65536, 0, 2, 1, 0},                  // by magnitude
        {kMin, 0, 2, 0x8000, 0},               // the magnitude of 0x80000000, unsigned
        {kMin, 0, 0, -32768, 0},
        {7, pair(3, 0x1200), 4, 3, 0x12},      // orders above 3 take the value
        {7, -0x20000, 6, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.key << " " << c.value << " order " << c.order);
        EXPECT_EQ(highHalfBucket(c.key, c.value, c.order), c.highHalf);
        EXPECT_EQ(saveDictBucket(c.key, c.value, c.order), c.save);
    }
    // Asks the objects as well: 18 and 255 agree with the save column above, and 65 for pair(65,
    // 84) with the high half.
    ObjRef save = newHash(cls::SaveDict, 31);
    EXPECT_EQ(send(sel::HashLODict::BucketOf, save, 4660, kNullObject), 18);
    EXPECT_EQ(send(sel::HashLODict::BucketOf, save, 65332, kNullObject), 255);
    ObjRef kerning = newHash(cls::HashLLDict);
    EXPECT_EQ(send(sel::HashLLDict::BucketOf, kerning, pair(65, 84), 0), 65);
    release(kerning);
    release(save);
}

TEST(HashDict, BucketsComeAndGo) {
    ObjRef h = newHash(cls::HashLLDict);
    // Set while there are no buckets yet; the bucket made by the first put is seen below to carry
    // this 7 as its own granularity.
    setHashBucketGranularity(h, 7);
    put(h, pair(65, 86), -40);
    // Put after pair(65, 86) but found before it below, because a bucket keeps its keys in order,
    // not in order of arrival.
    put(h, pair(65, 84), -30);
    put(h, pair(86, 65), -20);
    EXPECT_EQ(bucketNumbers(h), (std::vector<int32_t>{65, 86}));
    ObjRef bucket = dictObjectAt(h, 0);
    EXPECT_TRUE(isMemberOf(bucket, cls::LLDict));
    EXPECT_EQ(dictGranularity(bucket), 7);
    EXPECT_EQ(dictKeyAt(bucket, 0), pair(65, 84));
    EXPECT_EQ(dictKeyAt(bucket, 1), pair(65, 86));
    EXPECT_EQ(send(sel::Dict::EntryCount, h), 3);
    EXPECT_EQ(send(sel::Object::Length, h), 3);
    EXPECT_EQ(send(sel::Dict::ValueForKey, h, pair(65, 86)), -40);
    // An absent key reads as 0, here without even a bucket for 66, so only HasKey can tell it from
    // a stored 0.
    EXPECT_EQ(send(sel::Dict::ValueForKey, h, pair(66, 86)), 0);
    EXPECT_TRUE(send(sel::Dict::HasKey, h, pair(86, 65)));
    put(h, pair(65, 86), -45);  // replaced
    EXPECT_EQ(send(sel::Dict::EntryCount, h), 3);

    // Keeps the bucket alive after the map drops it, so that its count can still be read.
    Retained held(dictObjectAt(h, 1));  // the bucket of 86
    // This was the only pair in bucket 86, so the emptied bucket leaves the outer array too.
    send(sel::Dict::RemoveKey, h, pair(86, 65));
    EXPECT_EQ(bucketNumbers(h), (std::vector<int32_t>{65}));
    EXPECT_EQ(getReferenceCount(held.get()), 1);  // the map let it go
    EXPECT_EQ(send(sel::Dict::EntryCount, h), 2);
    send(sel::Dict::RemoveKey, h, pair(86, 65));  // absent: nothing
    EXPECT_EQ(send(sel::Dict::EntryCount, h), 2);
    release(h);
}

// Pairs in buckets 1, 2 and 3.
struct Kerning : testing::Test {
    // Each value is the low byte of its key, so a test can work out the expected value from the
    // key alone: pair(2, 4) holds 4.
    void SetUp() override {
        h = newHash(cls::HashLLDict);
        for (int32_t k : all) put(h, k, k & 0xFF);
    }
    void TearDown() override { release(h); }
    ObjRef h = kNullObject;
    // Listed in ascending key order, since the tests also compare walks under order 0 with this
    // list directly.
    const std::vector<int32_t> all = {pair(1, 5), pair(1, 9), pair(2, 1), pair(2, 4), pair(3, 2)};
};

TEST_F(Kerning, NeighboursAcrossBuckets) {
    // In these rows modes 0 and 3 answer the two ends, 4 and 5 a smaller pair, 7 and 8 a larger
    // one, 6 an exact match and 9 nothing.
    struct Case { int32_t mode, sought; bool found; int32_t key; } cases[] = {
        {0, 0, true, pair(1, 5)},
        {3, 0, true, pair(3, 2)},
        {8, pair(1, 9), true, pair(2, 1)},   // from the last pair of one bucket to the next bucket
        {4, pair(2, 1), true, pair(1, 9)},   // from the first pair of a bucket to the one before
        {5, pair(2, 0), true, pair(1, 9)},   // smaller than every entry of its bucket
        {5, pair(1, 0), false, 0},           // and no bucket before it
        {5, pair(2, 3), true, pair(2, 1)},
        {6, pair(2, 4), true, pair(2, 4)},
        {6, pair(2, 5), false, 0},
        {6, pair(7, 0), false, 0},
        {7, pair(2, 5), true, pair(3, 2)},
        {7, pair(0, 3), true, pair(1, 5)},   // no bucket 0: the first pair of the next bucket
        {8, pair(3, 2), false, 0},
        {4, pair(5, 0), true, pair(3, 2)},   // no bucket 5: the last pair before it
        {9, pair(2, 1), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " sought " << std::hex << c.sought);
        // The key goes in as the one sought and comes back as the one found. No pair holds -1, so
        // a value left unwritten would show.
        int32_t key = c.sought, value = -1;
        EXPECT_EQ(send(sel::Dict::FindNeighbour, h, &key, &value, c.mode), c.found);
        if (c.found) {
            EXPECT_EQ(key, c.key);
            EXPECT_EQ(value, c.key & 0xFF);
        }
    }
}

TEST_F(Kerning, StepwiseWalksVisitEveryPair) {
    std::vector<int32_t> forward, backward;
    int32_t key = 0, value = 0;
    // Modes 2 and 1 step on from the key left by the call before, so the same variable must be
    // carried through the loop.
    for (bool ok = send(sel::Dict::FindNeighbour, h, &key, &value, 0); ok;
         ok = send(sel::Dict::FindNeighbour, h, &key, &value, 2))
        forward.push_back(key);
    EXPECT_EQ(forward, all);
    for (bool ok = send(sel::Dict::FindNeighbour, h, &key, &value, 3); ok;
         ok = send(sel::Dict::FindNeighbour, h, &key, &value, 1))
        backward.push_back(key);
    EXPECT_EQ(backward, std::vector<int32_t>(all.rbegin(), all.rend()));
}

TEST_F(Kerning, WalksGoByBucketsAndNameTheHashedDictionary) {
    Pairs p;
    send(sel::Object::ForAll, h, &collect, &p, 1);
    EXPECT_EQ(p.keys, all);
    EXPECT_EQ(p.container, h);
}

TEST_F(Kerning, CopiesShareNoBucket) {
    ObjRef copy = retain(send(sel::Object::Copy, h));
    EXPECT_EQ(keysInWalkOrder(copy), all);
    for (int32_t i = 0; i < arrayCount(h); ++i) {
        EXPECT_NE(dictObjectAt(copy, i), dictObjectAt(h, i));
        // A count of 1 means the original alone holds its bucket; a shared one would have 2.
        EXPECT_EQ(getReferenceCount(dictObjectAt(h, i)), 1);
    }
    put(copy, pair(1, 7), 99);
    send(sel::Dict::RemoveKey, copy, pair(3, 2));
    EXPECT_EQ(keysInWalkOrder(h), all);
    // One pair added and one removed leave five again.
    EXPECT_EQ(send(sel::Dict::EntryCount, copy), 5);
    release(copy);
}

// Sorting rebuilds the dictionary under the new order. Under the value orders several pairs
// share a value: every one of them stays.
TEST_F(Kerning, SortRebuildsAndKeepsRepeatedValues) {
    // This also opens a fourth bucket, hence the four steps expected below.
    put(h, pair(4, 5), 5);  // the value 5 twice
    gSteps = 0;
    {
        ProgressHook hook(&countStep);
        send(sel::Array::Sort, h, 4);
    }
    EXPECT_EQ(gSteps, 4);  // one step per bucket
    EXPECT_EQ(send(sel::Dict::EntryCount, h), 6);
    EXPECT_EQ(hashBucketOrder(h), 4);
    // The asked order goes to the pairs, while the outer array still runs by ascending bucket
    // number.
    EXPECT_EQ(sortableOrder(h), 0);
    Pairs p;
    send(sel::Dict::ForEach, h, &collect, &p, false);
    // Every value is below 65536, so its high half is 0.
    EXPECT_EQ(p.values, (std::vector<int32_t>{1, 2, 4, 5, 5, 9}));  // all in bucket 0, by value

    send(sel::Array::Sort, h, 1);  // descending buckets, descending keys in each
    EXPECT_EQ(sortableOrder(h), 1);
    EXPECT_EQ(keysInWalkOrder(h),
              (std::vector<int32_t>{pair(4, 5), pair(3, 2), pair(2, 4), pair(2, 1), pair(1, 9), pair(1, 5)}));
    put(h, pair(2, 2), 2);
    // The buckets now run 4, 3, 2, 1, so index 2 is bucket 2, and the new pair falls between (2,
    // 4) and (2, 1).
    EXPECT_EQ(dictKeyAt(dictObjectAt(h, 2), 1), pair(2, 2));
}

TEST_F(Kerning, FailedSortLeavesTheDictionaryAsItWas) {
    gSteps = 0;
    Failure failure{};
    {
        // Declared outside the guarded call, so the old step is put back after the failure has
        // been caught.
        ProgressHook hook(&cancelOnSecondStep);
        EXPECT_FALSE(tryWithFailureFrame([&] { send(sel::Array::Sort, h, 1); }, &failure));
    }
    EXPECT_EQ(failure.value, kCancelValue);
    EXPECT_EQ(keysInWalkOrder(h), all);
    EXPECT_EQ(hashBucketOrder(h), 0);
    // A leftover reference from the half-built result would show as 2.
    for (int32_t i = 0; i < arrayCount(h); ++i) EXPECT_EQ(getReferenceCount(dictObjectAt(h, i)), 1);
}

TEST(HashDict, ObjectValuesAreCounted) {
    Retained a(newObject(cls::TestAtom, 0));
    Retained b(newObject(cls::TestAtom, 0));
    ObjRef h = newHash(cls::SaveDict, 31);
    send(sel::LODict::SetValueForKey, h, 4660, a.get());
    send(sel::LODict::SetValueForKey, h, 65332, b.get());
    EXPECT_EQ(bucketNumbers(h), (std::vector<int32_t>{18, 255}));
    // One reference is the test's own, the other the dictionary's.
    EXPECT_EQ(getReferenceCount(a.get()), 2);
    EXPECT_EQ(send(sel::LODict::ValueForKey, h, 65332), b.get());
    EXPECT_TRUE(send(sel::LODict::HasKey, h, 4660));
    int32_t key = 0;
    ObjRef value = kNullObject;
    // Mode 3 answers the last entry, which lies in bucket 255.
    EXPECT_TRUE(send(sel::LODict::FindNeighbour, h, &key, &value, 3));
    EXPECT_EQ(value, b.get());
    send(sel::LODict::RemoveKey, h, 4660);
    EXPECT_EQ(getReferenceCount(a.get()), 1);
    release(h);
    EXPECT_EQ(getReferenceCount(b.get()), 1);
}

}  // namespace
