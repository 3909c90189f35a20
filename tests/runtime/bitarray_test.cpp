// Bit strings (bit 0 is the high bit of byte 0), BitArray and the non-zero byte packing.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "runtime/containers/bitarray.h"

namespace {

using Bytes = std::array<uint8_t, 4>;

// Both ends of a range are included: Set 2..5 turns on four bits, 0x3C. The cases cover ranges
// within one byte, ranges with whole bytes between two partial ones, a single bit, and all 32
// bits, where no edge mask applies.
TEST(BitString, Ranges) {
    enum Op { Set, Clear, Toggle };
    // Traced for 3..12: byte 0 keeps its top three bits and gains 0x1F, byte 1 gains its top five,
    // 0xF8. Clearing the same range gives the complement, 0xE0 and 0x07. Toggle 4..19 flips the
    // low half of 0xF0 to 0xFF, all of 0x0F to 0xF0, and the high half of 0xAA to 0x5A.
    struct Case { Op op; Bytes start; int32_t first, last; Bytes expected; } cases[] = {
        {Set, {0, 0, 0, 0}, 3, 12, {0x1F, 0xF8, 0, 0}},
        {Set, {0, 0, 0, 0}, 2, 5, {0x3C, 0, 0, 0}},
        {Set, {0, 0, 0, 0}, 4, 27, {0x0F, 0xFF, 0xFF, 0xF0}},
        {Set, {0, 0, 0, 0}, 0, 31, {0xFF, 0xFF, 0xFF, 0xFF}},
        {Clear, {0xFF, 0xFF, 0xFF, 0xFF}, 3, 12, {0xE0, 0x07, 0xFF, 0xFF}},
        {Clear, {0xFF, 0xFF, 0xFF, 0xFF}, 7, 7, {0xFE, 0xFF, 0xFF, 0xFF}},
        {Toggle, {0xF0, 0x0F, 0xAA, 0}, 4, 19, {0xFF, 0xF0, 0x5A, 0}},
    };
    for (const Case& c : cases) {
        // The range functions change the bytes in place, so each case works on a copy of its const
        // start value.
        Bytes bits = c.start;
        switch (c.op) {
        case Set: setBitRange(bits.data(), c.first, c.last); break;
        case Clear: clearBitRange(bits.data(), c.first, c.last); break;
        case Toggle: toggleBitRange(bits.data(), c.first, c.last); break;
        }
        EXPECT_EQ(bits, c.expected) << c.op << " " << c.first << ".." << c.last;
    }
}

TEST(BitString, SingleBitsAndRangeTests) {
    Bytes bits{};
    // Bit 30 lies in byte 30 / 8 = 3 at place 30 % 8 = 6, so its mask is 0x80 >> 6 = 0x02.
    setBit(bits.data(), 30);
    EXPECT_EQ(bits[3], 0x02);
    EXPECT_EQ(testBit(bits.data(), 30), 1);
    EXPECT_EQ(testBit(bits.data(), 31), 0);
    toggleBit(bits.data(), 0);
    EXPECT_EQ(bits[0], 0x80);
    clearBit(bits.data(), 0);
    EXPECT_EQ(bits[0], 0);

    // The set bit sits at the range's last position or just outside it: 0x02 in byte 3 is bit 30,
    // the end of 9..30, while 0x01 is bit 31, one past it. 0x80 in byte 1 is bit 8, the end of
    // 0..8.
    struct Case { Bytes bits; int32_t first, last; bool any; } cases[] = {
        {{0, 0, 0, 0x02}, 9, 30, true},
        {{0, 0, 0, 0x01}, 9, 30, false},
        {{0x10, 0, 0, 0}, 3, 3, true},
        {{0x10, 0, 0, 0}, 4, 7, false},
        {{0, 0x80, 0, 0}, 0, 8, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(testBitRange(c.bits.data(), c.first, c.last), c.any) << c.first << ".." << c.last;
}

TEST(BitString, PackAndUnpackNonZeroBytes) {
    const uint8_t source[] = {0, 7, 0, 9};
    // Starts all ones, so packing must also clear the mask bits of zero bytes, not just set the
    // others.
    uint8_t bits[1] = {0xFF};
    uint8_t packed[4] = {};
    EXPECT_EQ(packNonZeroBytes(bits, source, packed, 4), 2);
    // Four source bytes define only the top four mask bits. Bytes 1 and 3 are non-zero, giving
    // 0101, so 0x50; the low half is left unchecked.
    EXPECT_EQ(bits[0] & 0xF0, 0x50);
    EXPECT_EQ(packed[0], 7);
    EXPECT_EQ(packed[1], 9);
    // Filled with ones so that the zeros have to be written by the unpacking.
    uint8_t out[4] = {1, 1, 1, 1};
    EXPECT_EQ(unpackNonZeroBytes(bits, packed, 2, out, 4), 2);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), std::vector<uint8_t>(source, source + 4));
}

// The packed bytes come from a file: set bits beyond the packed bytes are bad data, and unpacking
// never reads past the packed bytes it was given.
TEST(BitString, UnpackStopsAtThePackedCount) {
    const uint8_t bits[1] = {0xF0};  // four set bits
    std::vector<uint8_t> packed = {5, 6};  // but only two packed bytes
    uint8_t out[6];
    EXPECT_EQ(unpackNonZeroBytes(bits, packed.data(), int32_t(packed.size()), out, 6), -1);
    // Bits 0 and 1 take 5 and 6; bits 2 and 3 find no byte left. The output is still filled to its
    // full length with zeros, although the result is -1.
    EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{5, 6, 0, 0, 0, 0}));
    EXPECT_EQ(unpackNonZeroBytes(bits, packed.data(), 2, out, 2), 2);  // only bits 0 and 1 asked for
}

class BitArrayTest : public testing::Test {
protected:
    // Keeps the new array in fArray for TearDown to dispose, so a test calls this at most once.
    ObjRef make(int32_t bits) { return fArray = sendClass(sel::BitArray::NewWithBits, cls::BitArray, bits); }
    void TearDown() override { dispose(fArray); }
    // The bits of the array as a string of 0 and 1 over its words.
    std::string pattern() const {
        std::string s;
        const uint8_t* bits = derefObject(fArray) + kBitArrayBitsOffset;
        // Runs over whole words, not just the bit count, so stray bits past the count show up: a
        // 40-bit array gives 64 characters.
        for (int32_t i = 0; i < elementCount(fArray) * 32; ++i) s += testBit(bits, i) ? '1' : '0';
        return s;
    }
    ObjRef fArray = kNullObject;
};

TEST_F(BitArrayTest, NewHas32BitsAndCountsAreCapped) {
    fArray = sendClass(sel::Object::New, cls::BitArray);
    EXPECT_EQ(bitArrayCount(fArray), 32);
    EXPECT_EQ(elementCount(fArray), 1);
    // Words are the count divided by 32, rounded up: 40 needs 2, and 131068 needs 4096. One more
    // bit than 131068 is cut back to it, and a negative request becomes 0. The cases resize the
    // same array in turn.
    struct Case { int32_t request, bits, words; } cases[] = {
        {40, 40, 2}, {0, 0, 0}, {131068, 131068, 4096}, {131069, 131068, 4096}, {-5, 0, 0},
    };
    for (const Case& c : cases) {
        int32_t count = c.request;
        // The last argument gives the direction: false sets the count from the variable, true
        // reads it back into it.
        send(sel::BitArray::BitCount, fArray, &count, false);
        int32_t got = -1;
        send(sel::BitArray::BitCount, fArray, &got, true);
        EXPECT_EQ(got, c.bits) << c.request;
        EXPECT_EQ(elementCount(fArray), c.words) << c.request;
    }
}

TEST_F(BitArrayTest, SetAllStaysWithinTheCount) {
    make(40);
    EXPECT_EQ(elementCount(fArray), 2);
    send(sel::BitArray::SetAll, fArray);
    EXPECT_EQ(pattern(), std::string(40, '1') + std::string(24, '0'));
    EXPECT_TRUE(send(sel::BitArray::AnySet, fArray));
    send(sel::BitArray::ClearAll, fArray);
    EXPECT_FALSE(send(sel::BitArray::AnySet, fArray));
}

TEST_F(BitArrayTest, RangesAreClamped) {
    make(32);
    send(sel::BitArray::SetRange, fArray, -5, 3);
    EXPECT_EQ(pattern(), "1111" + std::string(28, '0'));
    EXPECT_FALSE(send(sel::BitArray::TestRange, fArray, 100, 200));  // empty after clamping
    EXPECT_TRUE(send(sel::BitArray::TestRange, fArray, 3, 3));
    // Clamped to 31..31, so only the last bit is set; the test of 20..1000 below then finds it as
    // 20..31.
    send(sel::BitArray::SetRange, fArray, 31, 500);
    EXPECT_TRUE(send(sel::BitArray::TestRange, fArray, 20, 1000));
    send(sel::BitArray::ClearRange, fArray, 2, 2);
    EXPECT_EQ(pattern(), "1101" + std::string(27, '0') + "1");
    send(sel::BitArray::SetRange, fArray, 10, 5);  // first > last: nothing
    EXPECT_EQ(pattern(), "1101" + std::string(27, '0') + "1");

    // An array with no words at all. It is held outside fArray, which already owns the other one,
    // so it is disposed by hand.
    ObjRef none = sendClass(sel::BitArray::NewWithBits, cls::BitArray, 0);
    send(sel::BitArray::SetAll, none);
    EXPECT_FALSE(send(sel::BitArray::AnySet, none));
    dispose(none);
}

TEST_F(BitArrayTest, BitsDroppedByASmallerCountComeBackClear) {
    make(64);
    send(sel::BitArray::SetAll, fArray);
    // 40 and 64 bits both take two words, so the storage size does not change, and bits 40 to 63
    // read as zero only if a count change clears them.
    int32_t count = 40;
    send(sel::BitArray::BitCount, fArray, &count, false);
    count = 64;
    send(sel::BitArray::BitCount, fArray, &count, false);
    EXPECT_EQ(pattern(), std::string(40, '1') + std::string(24, '0'));
}

}  // namespace
