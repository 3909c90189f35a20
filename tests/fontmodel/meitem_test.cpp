// Equivalence items: ranges of codes stored as single entries and range starts.
#include <gtest/gtest.h>

#include <string>

#include "fontmodel/equivalences/equivalences.h"
#include "runtime/containers/array.h"

namespace {

std::string entriesOf(ObjRef item) {
    std::string out;
    for (int32_t i = 0; i < arrayCount(item); ++i) {
        const int32_t e = readField<int32_t>(item, elementOffset(item, i));
        out += (out.empty() ? "" : " ") + std::to_string(e & 0xFFFF) + ((e & kItemRangeStart) ? "-" : "");
    }
    return out;
}

TEST(MEItem, RangesAndCovering) {
    struct Case {
        int32_t a, b;
        const char* entries;
    } cases[] = {{5, 3, "3- 5"}, {3, 4, "3 4"}, {7, 7, "7"}, {0x10041, 0x10043, "65- 67"}};
    for (const Case& c : cases) {
        Retained item(sendClass(sel::MEItem::NewItem, cls::MEItem, 'A', 0, 0x200));
        send(sel::MEItem::AddRange, item.get(), c.a, c.b);
        EXPECT_EQ(entriesOf(item.get()), c.entries) << c.a << " " << c.b;
    }
    Retained item(sendClass(sel::MEItem::NewItem, cls::MEItem, 'A', 0x50000, 0x200));
    send(sel::MEItem::AddRange, item.get(), 'a', 'e');
    send(sel::MEItem::AddCode, item.get(), 'z');
    EXPECT_TRUE(send(sel::MEItem::Covers, item.get(), 'c'));
    EXPECT_TRUE(send(sel::MEItem::Covers, item.get(), 'z'));
    EXPECT_TRUE(send(sel::MEItem::Covers, item.get(), 'A'));
    EXPECT_FALSE(send(sel::MEItem::Covers, item.get(), 'f'));
    int32_t code = 0, flags = 0;
    Fixed value = 0;
    send(sel::MEItem::AccessFields, item.get(), &code, &value, &flags, true);
    EXPECT_EQ(code, 'A');
    EXPECT_EQ(value, 0x50000);
    EXPECT_EQ(flags, 0x200);
    flags = 0x100;  // only the own code counts now
    send(sel::MEItem::AccessFields, item.get(), nullptr, nullptr, &flags, false);
    EXPECT_FALSE(send(sel::MEItem::Covers, item.get(), 'c'));
    EXPECT_TRUE(itemCoversCode(item.get(), 'c'));  // the flags are not consulted
}

}  // namespace
