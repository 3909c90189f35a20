// The bounded byte cursor: reads at and past the end of a span, sub-spans, the sticky failure.
#include "platform/base/tbxbytecursor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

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
    EXPECT_TRUE(cursor.failed());  // passed up to the cursor the part came from
    EXPECT_EQ(cursor.position(), 0u);
    cursor = TbxByteCursor(kBytes, sizeof kBytes);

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

TEST(ByteCursor, ASubSpanPassesItsFailureUpAndLeavesThePositionsAlone) {
    // A record of two counted entries: the second claims more bytes than its entry holds.
    constexpr uint8_t kRecord[] = {
        0x00, 0x02,              // entry count
        0x02, 0xAA, 0xBB,        // entry 1: 2 bytes
        0x03, 0xCC, 0xDD, 0xEE,  // entry 2: 3 bytes
        0x7F,                    // trailer
    };
    TbxByteCursor file(kRecord, sizeof kRecord);
    TbxByteCursor entries = file.next(9);
    ASSERT_EQ(entries.u16be(), 2u);
    TbxByteCursor first = entries.next(3);
    TbxByteCursor second = entries.next(4);
    EXPECT_EQ(first.u8(), 2u);
    EXPECT_EQ(first.u16be(), 0xAABBu);
    EXPECT_FALSE(file.failed());

    EXPECT_EQ(second.u8(), 3u);
    TbxByteCursor body = second.next(2);
    EXPECT_EQ(body.u16be(), 0xCCDDu);
    EXPECT_EQ(body.u8(), 0u);  // past the two bytes the reader asked for
    EXPECT_TRUE(body.failed());
    EXPECT_TRUE(second.failed());
    EXPECT_TRUE(entries.failed());
    EXPECT_TRUE(file.failed());  // one flag for the whole record
    EXPECT_FALSE(first.failed());  // a sibling made earlier keeps its own state
    // The cursors above only learn of the failure: they stay where their reader left them.
    EXPECT_EQ(second.position(), 3u);
    EXPECT_EQ(entries.position(), 9u);
    EXPECT_EQ(file.position(), 9u);
    EXPECT_EQ(file.u8(), 0x7Fu);

    // A sub-span of a failed cursor starts without a failure of its own.
    TbxByteCursor again = file.part(2, 3);
    EXPECT_FALSE(again.failed());
    EXPECT_EQ(again.u8(), 2u);

    // A copy of a sub-span reports to the same parent; fail() passes up like a short read.
    TbxByteCursor whole(kRecord, sizeof kRecord);
    TbxByteCursor trailer = whole.part(9, 1);
    TbxByteCursor copy = trailer;
    copy.fail();
    EXPECT_TRUE(whole.failed());
    EXPECT_FALSE(trailer.failed());
}

namespace {
template <typename Cursor>
concept SplitsAsTemporary = requires(Cursor&& c) {
    std::forward<Cursor>(c).next(size_t{1});
    std::forward<Cursor>(c).part(size_t{0}, size_t{1});
};
}  // namespace

TEST(ByteCursor, ASubSpanCannotOutliveItsParentUnlessDetached) {
    // A temporary would be gone before its part could report to it.
    static_assert(SplitsAsTemporary<TbxByteCursor&>);
    static_assert(!SplitsAsTemporary<TbxByteCursor>);

    // A part kept beyond its parent is detached: it fails on its own and touches nothing else.
    auto parent = std::make_unique<TbxByteCursor>(kBytes, sizeof kBytes);
    TbxByteCursor kept = parent->part(1, 2).detached();
    TbxByteCursor tied = parent->part(3, 2);
    EXPECT_EQ(tied.u32be(), 0u);
    EXPECT_TRUE(parent->failed());
    parent.reset();
    EXPECT_EQ(kept.u16be(), 0x3456u);
    EXPECT_EQ(kept.u8(), 0u);
    EXPECT_TRUE(kept.failed());
    TbxByteCursor inner = kept.part(0, 1);  // its own parts report to it as usual
    EXPECT_FALSE(inner.failed());
    inner.skip(2);
    EXPECT_TRUE(inner.failed());
}
