#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "fontmodel/kerning/kerning.h"
#include "geometry/math/transform.h"
#include "runtime/containers/hashdict.h"
#include "fontmodel/selectors.h"

namespace {

using Pair = std::pair<int32_t, int32_t>;

struct KernTest : ::testing::Test {
    KernTest() : kern(sendClass(sel::Object::New, cls::Kerning)) {}
    void set(int32_t left, int32_t right, Fixed amount) { send(sel::Kerning::SetKernValue, kern.get(), left, right, amount); }
    int32_t entries() { return send(sel::Dict::EntryCount, kern.get()); }

    // The pairs by FirstPair/NextPair, and the same by ForEachPair (which must agree).
    std::vector<Pair> walk() {
        std::vector<Pair> out;
        uint16_t l = 0, r = 0;
        for (bool more = send(sel::Kerning::FirstPair, kern.get(), &l, &r); more;
             more = send(sel::Kerning::NextPair, kern.get(), &l, &r))
            out.emplace_back(l, r);
        std::vector<Pair> each;
        send(sel::Kerning::ForEachPair, kern.get(),
             [](int32_t left, int32_t key, Fixed, void* data, ObjRef) -> int32_t {
                 static_cast<std::vector<Pair>*>(data)->emplace_back(left, key & 0xFFFF);
                 return 0;
             },
             &each, false);
        EXPECT_EQ(out, each);
        return out;
    }

    Retained kern;
};

TEST_F(KernTest, StoringZeroRemovesAndNeverStores) {
    set(65, 86, 0);
    EXPECT_EQ(entries(), 0);
    set(65, 86, fixedFromRaw(-0x50000));
    EXPECT_TRUE(send(sel::Kerning::HasPair, kern.get(), 65, 86));
    EXPECT_EQ(send(sel::Kerning::KernValue, kern.get(), 65, 86), fixedFromInt(-5));
    set(65, 86, 0);
    EXPECT_FALSE(send(sel::Kerning::HasPair, kern.get(), 65, 86));
    EXPECT_EQ(send(sel::Kerning::KernValue, kern.get(), 65, 86), Fixed{});
    EXPECT_EQ(entries(), 0);

    // The dictionary's own store follows the same rule.
    send(sel::Dict::SetValueForKey, kern.get(), kernPairKey(1, 2), 7);
    send(sel::Dict::SetValueForKey, kern.get(), kernPairKey(1, 2), 0);
    EXPECT_EQ(entries(), 0);
}

TEST_F(KernTest, CodesAreMaskedToSixteenBits) {
    set(0x10041, 0x20042, fixedFromRaw(0x30000));
    EXPECT_EQ(send(sel::Kerning::KernValue, kern.get(), 0x41, 0x42), fixedFromInt(3));
    send(sel::Kerning::RemovePair, kern.get(), 0x70041, 0x42);
    EXPECT_EQ(entries(), 0);
}

TEST_F(KernTest, WalksByLeftCodeThenRightCode) {
    uint16_t l = 7, r = 8;
    EXPECT_FALSE(send(sel::Kerning::FirstPair, kern.get(), &l, &r));
    EXPECT_FALSE(send(sel::Kerning::LastPair, kern.get(), &l, &r));
    EXPECT_EQ(Pair(l, r), Pair(7, 8));

    set(1, 5, fixedFromRaw(0x10000));
    set(1, 2, fixedFromRaw(0x10000));
    set(0, 9, fixedFromRaw(0x10000));
    set(1, 0xFFFF, fixedFromRaw(0x10000));  // right codes are unsigned within a left code
    set(0xFFFF, 3, fixedFromRaw(0x10000));  // left codes order as signed 16-bit values: 0xFFFF first
    EXPECT_EQ(walk(), (std::vector<Pair>{{0xFFFF, 3}, {0, 9}, {1, 2}, {1, 5}, {1, 0xFFFF}}));

    // Off the ends: false, codes untouched.
    l = 1, r = 0xFFFF;
    EXPECT_FALSE(send(sel::Kerning::NextPair, kern.get(), &l, &r));
    EXPECT_EQ(Pair(l, r), Pair(1, 0xFFFF));
    l = 0xFFFF, r = 3;
    EXPECT_FALSE(send(sel::Kerning::PreviousPair, kern.get(), &l, &r));
    EXPECT_EQ(Pair(l, r), Pair(0xFFFF, 3));

    // Neighbours of a pair that is not stored, across buckets.
    l = 0, r = 10;
    ASSERT_TRUE(send(sel::Kerning::NextPair, kern.get(), &l, &r));
    EXPECT_EQ(Pair(l, r), Pair(1, 2));
    l = 1, r = 0;
    ASSERT_TRUE(send(sel::Kerning::PreviousPair, kern.get(), &l, &r));
    EXPECT_EQ(Pair(l, r), Pair(0, 9));
    ASSERT_TRUE(send(sel::Kerning::LastPair, kern.get(), &l, &r));
    EXPECT_EQ(Pair(l, r), Pair(1, 0xFFFF));
}

// Under order 15 the buckets are the amounts' magnitudes: the largest come first, the most
// negative amount included.
TEST_F(KernTest, MagnitudeOrderTakesMagnitudesUnsigned) {
    set(1, 1, fixedFromRaw(0x10000));
    set(1, 2, fixedFromRaw(-0x30000));
    set(1, 3, fixedFromRaw(INT32_MIN));
    set(1, 4, fixedFromRaw(0x20000));
    send(sel::Array::Sort, kern.get(), 15);
    std::vector<Fixed> amounts;
    send(sel::Kerning::ForEachPair, kern.get(),
         [](int32_t, int32_t, Fixed amount, void* data, ObjRef) -> int32_t {
             static_cast<std::vector<Fixed>*>(data)->push_back(amount);
             return 0;
         },
         &amounts, false);
    EXPECT_EQ(amounts, (std::vector<Fixed>{fixedFromRaw(INT32_MIN), fixedFromRaw(-0x30000), fixedFromRaw(0x20000), kFixedOne}));
    EXPECT_EQ(send(sel::HashLLDict::BucketOf, kern.get(), 0, INT32_MIN), 0x40000);

    // Under order 2 the key's magnitude: left code 0x8000 packs to the most negative key.
    send(sel::Array::Sort, kern.get(), 2);
    EXPECT_EQ(send(sel::HashLLDict::BucketOf, kern.get(), kernPairKey(0x8000, 0), 0), 0x8000);
}

TEST_F(KernTest, TransformScalesAmountsAndDropsPairsThatReachZero) {
    // Several pairs per bucket, so the walk goes on after a removal inside a bucket.
    for (int32_t right = 1; right <= 6; ++right) set(1, right, fixedFromInt(2 * right));
    set(2, 1, fixedFromRaw(-0x40000));
    TransformRecord half{};
    makeScaleMatrix(half, kFixedHalf, kFixedOne);
    transformKerning(kern.get(), &half);
    for (int32_t right = 1; right <= 6; ++right)
        EXPECT_EQ(send(sel::Kerning::KernValue, kern.get(), 1, right), fixedFromInt(right)) << right;
    EXPECT_EQ(send(sel::Kerning::KernValue, kern.get(), 2, 1), fixedFromInt(-2));

    TransformRecord flat{};
    makeScaleMatrix(flat, 0, kFixedOne);
    transformKerning(kern.get(), &flat);
    EXPECT_EQ(entries(), 0);
    EXPECT_TRUE(walk().empty());
}

}  // namespace
