// String lists and the other resource services of the runtime, and the program's resource file.
#include <gtest/gtest.h>

#include "platform/base/tbxmemory.h"
#include "platform/drawing/tbxregion.h"
#include "runtime/core/forward.h"
#include "runtime/containers/mstring.h"
#include "runtime/io/resources.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int16_t kListId = 30001;  // no list of the program's file has these ids
constexpr int16_t kLongListId = 30002;

// A 'STR#' list: big-endian count, then each text with its length byte.
std::vector<uint8_t> stringList(const std::vector<std::string>& items, int count = -1) {
    std::vector<uint8_t> bytes;
    int n = count < 0 ? static_cast<int>(items.size()) : count;
    bytes.push_back(static_cast<uint8_t>(n >> 8));
    bytes.push_back(static_cast<uint8_t>(n));
    for (const std::string& item : items) {
        bytes.push_back(static_cast<uint8_t>(item.size()));
        bytes.insert(bytes.end(), item.begin(), item.end());
    }
    return bytes;
}

// A resource file of its own for each test, holding the test lists, open and current.
class StringListTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/fontdesk-strings-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        fRoot = pattern;
        TbxFileSpec spec{};
        ASSERT_EQ(tbxFileSpecFromHostPath((fRoot + "/lists").c_str(), &spec), 0);
        TbxCreateResourceForkAt(spec.volume, spec.parentId, spec.name);
        ASSERT_EQ(TbxResourceResult(), 0);
        fFile = TbxOpenResourceFileAt(spec.volume, spec.parentId, spec.name, kTbxPermissionReadWrite);
        ASSERT_GT(fFile, 0);
        // Entry 3 is empty; the count claims six entries.
        add(kListId, stringList({"one", "two", "", "four", "five"}, 6));
        add(kLongListId, stringList({"a", "b", "c", "d", "e", "f", "g", "h"}));
        resetIndexedStringCache();
    }
    void TearDown() override {
        TbxResourceFileClose(fFile);
        if (TbxProgramResourceFile()) TbxResourceFileSelect(TbxProgramResourceFile());
        fs::remove_all(fRoot);
    }
    static void add(int16_t id, const std::vector<uint8_t>& bytes) {
        TbxHandle h = TbxBlockNew(static_cast<int32_t>(bytes.size()));
        std::memcpy(TbxBlockPointer(h), bytes.data(), bytes.size());
        TbxResourceAdd(h, tbxFourCC("STR#"), id, nullptr);
        ASSERT_EQ(TbxResourceResult(), 0);
    }
    static std::string lookUp(int16_t id, int16_t index, int16_t* result = nullptr, int32_t* steps = nullptr) {
        char buffer[256] = "not touched";
        const int16_t answer = getIndexedString(buffer, id, index, steps);
        if (result) *result = answer;
        return buffer;
    }

    std::string fRoot;
    int16_t fFile = 0;
};

TEST_F(StringListTest, LookUpsAnswerTheEntryOrAnEmptyTextWithResult3) {
    struct Case {
        int16_t id;
        int16_t index;
        const char* text;
        int16_t result;
    } cases[] = {
        {kListId, 1, "one", 0},
        {kListId, 2, "two", 0},
        {kListId, 3, "", 3},          // the empty entry itself
        {kListId, 4, "", 3},          // behind the empty entry: unreachable
        {kListId, 7, "", 3},          // beyond the count
        {kListId, 0, "", 3},          // below the first entry
        {kListId, -1, "", 3},
        {kListId, -32768, "", 3},
        {kLongListId, 8, "h", 0},     // the last entry
        {30099, 1, "", 3},            // no such list
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " item " << c.index);
        int16_t result = -1;
        EXPECT_EQ(lookUp(c.id, c.index, &result), c.text);
        EXPECT_EQ(result, c.result);
    }
}

TEST_F(StringListTest, TheCacheChangesNoAnswer) {
    // Entries behind the empty one stay unreachable whatever was asked before.
    for (int16_t before : {0, 1, 2, 3}) {
        resetIndexedStringCache();
        if (before) lookUp(kListId, before);
        int16_t result = 0;
        EXPECT_EQ(lookUp(kListId, 4, &result), "") << "after item " << before;
        EXPECT_EQ(result, 3);
        EXPECT_EQ(lookUp(kListId, 3, &result), "");
        EXPECT_EQ(result, 3);
        EXPECT_EQ(lookUp(kListId, 2), "two");
    }
}

TEST_F(StringListTest, RisingIndexesContinueWhereTheLastLookUpStopped) {
    struct Step {
        int16_t id, index;
        const char* text;
        int32_t steps;
    } walk[] = {
        {kLongListId, 5, "e", 4},
        {kLongListId, 6, "f", 0},
        {kLongListId, 7, "g", 0},
        {kLongListId, 3, "c", 2},  // a lower index walks from the first entry
        {kListId, 2, "two", 1},    // another list too
    };
    for (const Step& s : walk) {
        int32_t steps = -1;
        EXPECT_EQ(lookUp(s.id, s.index, nullptr, &steps), s.text);
        EXPECT_EQ(steps, s.steps) << s.text;
    }
}

TEST_F(StringListTest, ResourcesByTypeTextAndByName) {
    int16_t result = -1;
    EXPECT_NE(loadResource("STR#", kListId, &result), 0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(loadResource("STR#", 30099, &result), 0);
    EXPECT_EQ(result, 3);
    TbxHandle named = TbxBlockNew(1);
    TbxPStr name[] = {4, 'n', 'a', 'm', 'e'};
    TbxResourceAdd(named, tbxFourCC("NAMD"), 5, name);
    TbxFourCC type = tbxFourCC("NAMD");
    EXPECT_EQ(getNamedResource(&type, "name", &result), named);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(getNamedResource(&type, "other", &result), 0);
    EXPECT_EQ(result, -192);
    EXPECT_EQ(resourceData(named), TbxBlockPointer(named));
}

TEST(RegionBounds, CornersBecomeFixedRectangles) {
    // A region record: size word, then top, left, bottom, right, each big-endian.
    TbxRegion region = TbxBlockNew(10);
    auto write = [region](std::initializer_list<int16_t> words) {
        uint8_t* p = TbxBlockPointer(region);
        for (int16_t w : words) {
            *p++ = static_cast<uint8_t>(static_cast<uint16_t>(w) >> 8);
            *p++ = static_cast<uint8_t>(w);
        }
    };
    FixedRect rects[1] = {};
    write({10, 0, 0, 0, 0});
    EXPECT_EQ(regionBoundsToFixedRects(region, rects), 0);  // all zero: no rectangle
    write({10, 5, -3, 20, 300});                             // top 5, left -3, bottom 20, right 300
    ASSERT_EQ(regionBoundsToFixedRects(region, rects), 1);
    EXPECT_EQ(rects[0].xmin, -3 * kFixedOne);
    EXPECT_EQ(rects[0].ymin, 5 * kFixedOne);
    EXPECT_EQ(rects[0].xmax, 300 * kFixedOne);
    EXPECT_EQ(rects[0].ymax, 20 * kFixedOne);
    // The layer's own rectangle region reads back as its rectangle.
    TbxRegionSetToRect(region, TbxRect16{-40, 2, 600, 1000});
    ASSERT_EQ(regionBoundsToFixedRects(region, rects), 1);
    EXPECT_EQ(rects[0].xmin, 2 * kFixedOne);
    EXPECT_EQ(rects[0].ymin, -40 * kFixedOne);
    EXPECT_EQ(rects[0].xmax, 1000 * kFixedOne);
    EXPECT_EQ(rects[0].ymax, 600 * kFixedOne);
    write({10, 5, -3, 20, 7});
    // A canvas that flips y: the rectangle is rebuilt from the converted corners.
    setPortToCanvasHook([](ObjRef, FixedPoint* p) { p->y = -p->y; });
    ASSERT_EQ(getRegionBoundsInCanvas(region, rects, kNullObject), 1);
    EXPECT_EQ(rects[0].ymin, -20 * kFixedOne);
    EXPECT_EQ(rects[0].ymax, -5 * kFixedOne);
    setPortToCanvasHook(nullptr);
    TbxBlockDispose(region);
}

TEST(StoredClass, HoldsItsClassNumber) {
    NewObject stored(newStoredClass(321));
    ASSERT_TRUE(stored);
    EXPECT_EQ(classOf(stored.get()), cls::StoredClass);
    EXPECT_EQ(storedClassNumber(stored.get()), 321);
}

// The program's resource file holds what the runtime and the font model read from it.
TEST(ProgramResourceFile, HoldsWhatTheFontModelReads) {
    ASSERT_NE(TbxProgramResourceFile(), 0);
    resetIndexedStringCache();
    char text[256];
    std::set<std::string> names;
    for (int16_t item = 1; item <= 187; ++item) {
        ASSERT_EQ(getIndexedString(text, 17474, item), 0) << "tag name " << item - 1;
        names.insert(text);
    }
    EXPECT_EQ(names.size(), 187u);  // distinct
    getIndexedString(text, 17474, 152);
    EXPECT_STREQ(text, ".notdef");  // tag 151
    EXPECT_EQ(getIndexedString(text, 17474, 188), 3);

    // Each plain encoding names a list holding exactly its size of glyph names.
    getIndexedString(text, 384, 1);
    int count = std::atoi(text);
    EXPECT_EQ(count, 10);  // slots 0 to 9; the Unicode table of list 385 follows in slot 10
    for (int k = 0; k < count; ++k) {
        char id[256], name[256], size[256];
        getIndexedString(id, 384, static_cast<int16_t>(4 * k + 2));
        getIndexedString(name, 384, static_cast<int16_t>(4 * k + 3));
        getIndexedString(size, 384, static_cast<int16_t>(4 * k + 4));
        SCOPED_TRACE(name);
        int16_t list = static_cast<int16_t>(std::atoi(id));
        int n = std::atoi(size);
        EXPECT_EQ(getIndexedString(text, list, static_cast<int16_t>(n)), 0);
        EXPECT_EQ(getIndexedString(text, list, static_cast<int16_t>(n + 1)), 3);
    }
    getIndexedString(text, 390, 66);  // code 65 of the standard encoding
    EXPECT_STREQ(text, "A");
    getIndexedString(text, 3010, 1);
    EXPECT_NE(text[0], 0);

    // Progress messages and log texts: no gap up to the last one in use.
    for (int16_t item = 1; item <= 34; ++item) {
        EXPECT_EQ(getIndexedString(text, 5130, item), 0) << "progress message " << item;
    }
    for (int16_t item = 1; item <= 22; ++item) {
        EXPECT_EQ(getIndexedString(text, 3001, item), 0) << "log text " << item;
    }

    // Records: the counts agree with the sizes; 'Modl' ends with 0xFFFF.
    TbxHandle pairs = loadResource("PKPr", 1000);
    ASSERT_NE(pairs, 0);
    const uint8_t* p = resourceData(pairs);
    EXPECT_EQ(2 + 4 * ((p[0] << 8) | p[1]), TbxBlockGetSize(pairs));
    TbxHandle modal = loadResource("Modl", 1);
    ASSERT_NE(modal, 0);
    int32_t size = TbxBlockGetSize(modal);
    ASSERT_GE(size, 10);
    p = resourceData(modal);
    EXPECT_EQ((p[size - 2] << 8) | p[size - 1], 0xFFFF);
}

}  // namespace

