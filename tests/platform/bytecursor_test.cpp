// The bounded byte cursor: reads at and past the end of a span, sub-spans, the sticky failure.
#include "platform/tbxbytecursor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

constexpr uint8_t kBytes[] = {0x12, 0x34, 0x56, 0x78, 0x9A};

enum class Read { U8, U16BE, U16LE, U32BE, U32LE };

uint32_t read(TbxByteCursor& c, Read kind) {
    switch (kind) {
    case Read::U8: return c.u8();
    case Read::U16BE: return c.u16be();
    case Read::U16LE: return c.u16le();
    case Read::U32BE: return c.u32be();
    case Read::U32LE: return c.u32le();
    }
    return 0;
}

}  // namespace

TEST(ByteCursor, ReadsAtAndPastTheEnd) {
    struct Case {
        size_t start;
        Read kind;
        uint32_t value;
        bool failed;
        size_t positionAfter;
    };
    const Case cases[] = {
        {0, Read::U8, 0x12, false, 1},
        {4, Read::U8, 0x9A, false, 5},
        {5, Read::U8, 0, true, 5},
        {0, Read::U16BE, 0x1234, false, 2},
        {3, Read::U16BE, 0x789A, false, 5},
        {3, Read::U16LE, 0x9A78, false, 5},
        {4, Read::U16BE, 0, true, 5},
        {4, Read::U16LE, 0, true, 5},
        {1, Read::U32BE, 0x3456789A, false, 5},
        {1, Read::U32LE, 0x9A785634, false, 5},
        {2, Read::U32BE, 0, true, 5},
        {2, Read::U32LE, 0, true, 5},
    };
    for (const Case& c : cases) {
        TbxByteCursor cursor(kBytes, sizeof kBytes);
        cursor.seek(c.start);
        EXPECT_EQ(read(cursor, c.kind), c.value) << "start " << c.start << " kind " << int(c.kind);
        EXPECT_EQ(cursor.failed(), c.failed) << "start " << c.start << " kind " << int(c.kind);
        EXPECT_EQ(cursor.position(), c.positionAfter) << "start " << c.start;
    }
}

TEST(ByteCursor, AFailureStaysAndLaterReadsPastTheEndAnswerZero) {
    TbxByteCursor cursor(kBytes, sizeof kBytes);
    EXPECT_EQ(cursor.u32be(), 0x12345678u);
    EXPECT_EQ(cursor.u16be(), 0u);  // one byte left: nothing is taken from it
    EXPECT_TRUE(cursor.failed());
    EXPECT_EQ(cursor.remaining(), 0u);
    EXPECT_EQ(cursor.u8(), 0u);
    cursor.seek(0);  // the reader may go back, but the failure is still reported
    EXPECT_EQ(cursor.u8(), 0x12u);
    EXPECT_TRUE(cursor.failed());

    uint8_t out[4] = {1, 2, 3, 4};
    TbxByteCursor copy(kBytes, sizeof kBytes);
    EXPECT_TRUE(copy.read(out, 3));
    EXPECT_EQ(out[2], 0x56);
    EXPECT_FALSE(copy.read(out, 3));  // two left: the output is cleared, not half filled
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
    EXPECT_TRUE(copy.failed());

    // Offsets and counts near the top of size_t do not wrap around into the span.
    const size_t huge = SIZE_MAX;
    TbxByteCursor a(kBytes, sizeof kBytes), b(kBytes, sizeof kBytes), d(kBytes, sizeof kBytes);
    a.seek(huge);
    b.skip(huge);
    d.skip(2);
    d.skip(huge - 1);
    EXPECT_TRUE(a.failed() && b.failed() && d.failed());

    TbxByteCursor none(static_cast<const uint8_t*>(nullptr), 16);
    EXPECT_EQ(none.size(), 0u);
    EXPECT_EQ(none.u8(), 0u);
    EXPECT_TRUE(none.failed());
}

TEST(ByteCursor, SubSpansAreBoundedByTheirOwnEnd) {
    TbxByteCursor cursor(kBytes, sizeof kBytes);
    TbxByteCursor middle = cursor.part(1, 3);
    EXPECT_EQ(cursor.position(), 0u);  // part does not move the cursor
    EXPECT_EQ(middle.u16be(), 0x3456u);
    EXPECT_EQ(middle.u16be(), 0u);  // 0x78 is the part's last byte; 0x9A lies outside it
    EXPECT_TRUE(middle.failed());
    EXPECT_FALSE(cursor.failed());  // a part's failure is its own

    cursor.skip(1);
    TbxByteCursor next = cursor.next(2);
    EXPECT_EQ(cursor.position(), 3u);
    EXPECT_EQ(next.size(), 2u);
    EXPECT_EQ(next.u16le(), 0x5634u);
    EXPECT_FALSE(next.failed());

    TbxByteCursor empty = cursor.part(5, 0);  // at the end: empty, but fits
    EXPECT_FALSE(empty.failed());
    EXPECT_FALSE(cursor.failed());

    // A part that does not fit is empty and failed, and the cursor that was asked fails too.
    const struct {
        size_t offset;
        size_t count;
    } outside[] = {{4, 2}, {6, 0}, {0, 6}, {2, SIZE_MAX}, {SIZE_MAX, 2}};
    for (const auto& o : outside) {
        TbxByteCursor whole(kBytes, sizeof kBytes);
        TbxByteCursor part = whole.part(o.offset, o.count);
        EXPECT_TRUE(part.failed()) << o.offset << "+" << o.count;
        EXPECT_EQ(part.size(), 0u);
        EXPECT_EQ(part.u8(), 0u);
        EXPECT_TRUE(whole.failed()) << o.offset << "+" << o.count;
    }
    TbxByteCursor whole(kBytes, sizeof kBytes);
    whole.skip(4);
    EXPECT_TRUE(whole.next(2).failed());
    EXPECT_TRUE(whole.failed());
}
