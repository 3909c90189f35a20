// Equivalence items: ranges of codes stored as single entries and range starts.
#include <gtest/gtest.h>

#include <string>

#include "fontmodel/equivalences/equivalences.h"
#include "runtime/containers/array.h"
#include "runtime/containers/mstring.h"
#include "runtime/core/failure.h"
#include "runtime/core/fixed.h"
#include "tests/support/runtimetesting.h"

namespace {

// Prints the raw 32-bit entries in stored order: the low 16 bits as a decimal code, then "-" when
// the kItemRangeStart bit is set. A range takes two entries, its flagged start and its plain end,
// so 3 to 5 reads "3- 5".
std::string entriesOf(ObjRef item) {
    std::string out;
    for (int32_t i = 0; i < arrayCount(item); ++i) {
        const int32_t e = readField<int32_t>(item, elementOffset(item, i));
        out += (out.empty() ? "" : " ") + std::to_string(e & 0xFFFF) + ((e & kItemRangeStart) ? "-" : "");
    }
    return out;
}

TEST(MEItem, RangesAndCovering) {
    // Ends given in descending order are stored ascending, and two neighbouring codes stay two
    // single entries. Only the low 16 bits of an argument count: 0x10041 becomes 0x41, which is
    // 65, and its bit 16 must not leak into the entry as a range flag.
    struct Case {
        int32_t a, b;
        const char* entries;
    } cases[] = {{5, 3, "3- 5"}, {3, 4, "3 4"}, {7, 7, "7"}, {0x10041, 0x10043, "65- 67"},
                   {-1, 3, "3- 65535"}};  // codes are 16 bits: -1 is 65535, never a range flag
    for (const Case& c : cases) {
        Retained item(sendClass(sel::MEItem::NewItem, cls::MEItem, 'A', 0, 0x200));
        send(sel::MEItem::AddRange, item.get(), c.a, c.b);
        EXPECT_EQ(entriesOf(item.get()), c.entries) << c.a << " " << c.b;
    }
    Retained item(sendClass(sel::MEItem::NewItem, cls::MEItem, 'A', fixedFromInt(5), 0x200));
    send(sel::MEItem::AddRange, item.get(), 'a', 'e');
    send(sel::MEItem::AddCode, item.get(), 'z');
    EXPECT_TRUE(send(sel::MEItem::Covers, item.get(), 'c'));
    EXPECT_TRUE(send(sel::MEItem::Covers, item.get(), 'z'));
    // 'A' was never added; it is covered because it is the item's own code, which the entries do
    // not list.
    EXPECT_TRUE(send(sel::MEItem::Covers, item.get(), 'A'));
    EXPECT_FALSE(send(sel::MEItem::Covers, item.get(), 'f'));
    int32_t code = 0, flags = 0;
    Fixed value = 0;
    // The last argument picks the direction: true copies the fields out through the pointers,
    // false stores the flags below into the item.
    send(sel::MEItem::AccessFields, item.get(), &code, &value, &flags, true);
    EXPECT_EQ(code, 'A');
    EXPECT_EQ(value, fixedFromInt(5));
    EXPECT_EQ(flags, 0x200);
    flags = 0x100;  // only the own code counts now
    send(sel::MEItem::AccessFields, item.get(), nullptr, nullptr, &flags, false);
    EXPECT_FALSE(send(sel::MEItem::Covers, item.get(), 'c'));
    EXPECT_TRUE(itemCoversCode(item.get(), 'c'));  // the flags are not consulted
}

std::string rangeText(ObjRef item) {
    // The text starts as "old" so that a GetRangeText which appended instead of replacing would
    // show in the result.
    Retained text(newMStringWithText(cls::MString, "old", 3));
    send(sel::MEItem::GetRangeText, item, text.get());
    char buffer[64] = {};
    copyObjectText(text.get(), buffer);
    return buffer;
}

TEST(MEItem, RangeText) {
    Retained item(sendClass(sel::MEItem::NewItem, cls::MEItem, 'A', 0, 0x200));
    send(sel::MEItem::AddCode, item.get(), ' ');
    send(sel::MEItem::AddCode, item.get(), 'x');
    send(sel::MEItem::AddRange, item.get(), 'a', 'f');
    // Each entry is followed by a blank, and the blank character itself is shown as an apostrophe.
    // The own code 'A' does not appear.
    EXPECT_EQ(rangeText(item.get()), "' x a-f ");
}

// Entries as written by hand: a value with bit 16 is a range start.
ObjRef itemWithEntries(int32_t own, std::initializer_list<int32_t> entries) {
    ObjRef item = sendClass(sel::MEItem::NewItem, cls::MEItem, own, 0, 0x200);
    // The count is set first so that the slots exist before they are written directly. Going round
    // AddRange is what lets unsorted, repeated and half-open entries reach the merge.
    send(sel::Atom::SetElementCount, item, static_cast<int32_t>(entries.size()));
    int32_t i = 0;
    for (int32_t e : entries) writeField<int32_t>(item, elementOffset(item, i++), e);
    return item;
}

TEST(MEItem, MergeListsEachMemberOnceWithoutTheOwnCode) {
    const int32_t R = kItemRangeStart;
    struct Case {
        const char* name;
        int32_t own;
        std::initializer_list<int32_t> entries;
        const char* merged;
    } cases[] = {
        {"overlaps and the own code", 'A', {'A' | R, 'C', 'E', 'D'}, "66- 69"},
        {"one entry stays", 'A', {'A'}, "65"},
        {"own code inside", 'C', {'A' | R, 'E'}, "65 66 68 69"},
        {"descending range", 0, {'E' | R, 'A', 'G'}, "65- 69 71"},
        // A range start without its end is a single code.
        {"unended range", 0, {'B', 'A' | R}, "65 66"},
        {"repeated codes", 0, {7, 7, 8}, "7 8"},
    };
    for (const Case& c : cases) {
        // In the first case 'A' to 'C' with 'E' and 'D' covers 65 to 69; taking out the own code
        // 65 leaves "66- 69".
        Retained item(itemWithEntries(c.own, c.entries));
        send(sel::MEItem::MergeRanges, item.get());
        EXPECT_EQ(entriesOf(item.get()), c.merged) << c.name;
        EXPECT_TRUE(itemCoversCode(item.get(), c.own)) << c.name;
    }
}

bool gFailGrowth = false;
void failingSetElementCount(SelectorValue selector, ObjRef self, int32_t count) {
    // A count of zero still goes through, so only a call that asks for room for entries fails.
    if (gFailGrowth && count > 0) {
        raiseError(kErrOutOfMemory, 0);
        return;
    }
    sendInherited(cls::MEItem, sel::Atom::SetElementCount, self, count);
}

// A merge that fails part way leaves the shared bits clear: the next merge gains no codes of
// the failed one.
TEST(MEItem, FailedMergeLeavesNoCodesBehind) {
    // Built before the flag is raised, because itemWithEntries itself sends SetElementCount with a
    // positive count.
    Retained failing(itemWithEntries(0, {10, 12, 14}));
    {
        SlotPatch patch(cls::MEItem, sel::Atom::SetElementCount.value, reinterpret_cast<Method>(&failingSetElementCount));
        gFailGrowth = true;
        EXPECT_FALSE(tryWithFailureFrame([&] { send(sel::MEItem::MergeRanges, failing.get()); }));
        gFailGrowth = false;
    }
    // 11 and 13 lie in the gaps between 10, 12 and 14, so codes left over from the failed merge
    // would close up into "10- 14".
    Retained next(itemWithEntries(0, {11, 13}));
    send(sel::MEItem::MergeRanges, next.get());
    EXPECT_EQ(entriesOf(next.get()), "11 13");
}

}  // namespace
