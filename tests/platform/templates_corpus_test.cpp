// Runs the template fuzz entry points over their checked-in corpora ('MENU', 'DITL', 'ALRT' and
// 'DLOG'): valid-* templates must be read, damaged-* ones refused with a reason. Every dialog,
// item list and alert of the program's own resource file is read without a refusal, and the
// dialogs have the items their callers number.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "platform/base/tbxmemory.h"
#include "platform/base/tbxresources.h"

// Each fuzz source defines a function of the name LLVMFuzzerTestOneInput. The macro renames it
// while the source is included, so that three of them can live in one program; the #undef must
// come before the next rename.
#define LLVMFuzzerTestOneInput menuTemplateFuzzEntry
#include "fuzz/menutemplate_fuzz.cpp"
#undef LLVMFuzzerTestOneInput
#define LLVMFuzzerTestOneInput ditlFuzzEntry
#include "fuzz/ditl_fuzz.cpp"
#undef LLVMFuzzerTestOneInput
#define LLVMFuzzerTestOneInput alrtFuzzEntry
#include "fuzz/alrt_fuzz.cpp"
#undef LLVMFuzzerTestOneInput

namespace {

// Every file of fuzz/corpus/<corpus> through the entry point, then through the reader: valid-*
// files must be read and damaged-* ones refused.
void replay(const char* corpus, int (*entry)(const uint8_t*, size_t), bool (*reads)(const std::vector<uint8_t>&)) {
    // A missing folder makes the directory iterator throw, so a wrong path fails the test instead
    // of replaying nothing.
    const std::filesystem::path folder = std::filesystem::path(FONTDESK_SOURCE_DIR) / "fuzz/corpus" / corpus;
    int files = 0;
    for (const auto& file : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(file.path(), std::ios::binary);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string name = file.path().filename().string();
        SCOPED_TRACE(name);
        // The entry point runs first and its problems are cleared afterwards, so that the problem
        // counts below belong to the one call of the reader.
        EXPECT_EQ(entry(bytes.data(), bytes.size()), 0);
        tbxClearTemplateProblems();
        const bool read = reads(bytes);
        if (name.starts_with("valid-")) {
            EXPECT_TRUE(read);
            EXPECT_TRUE(tbxTemplateProblems().empty());
        }
        // A refusal has to leave exactly one reason. A file with neither prefix is still run
        // through both calls, but nothing is expected of its result.
        if (name.starts_with("damaged-")) {
            EXPECT_FALSE(read);
            EXPECT_EQ(tbxTemplateProblems().size(), 1u);
        }
        ++files;
    }
    EXPECT_GE(files, 4);
}

}  // namespace

TEST(TemplateCorpus, Menus) {
    replay("menutemplate", menuTemplateFuzzEntry, [](const std::vector<uint8_t>& b) {
        TbxMenuTemplate t;
        return tbxReadMenuTemplate(b.data(), static_cast<int32_t>(b.size()), t, 1);
    });
}

TEST(TemplateCorpus, ItemLists) {
    replay("ditl", ditlFuzzEntry, [](const std::vector<uint8_t>& b) {
        std::vector<TbxDialogTemplateItem> items;
        return tbxReadItemListTemplate(b.data(), static_cast<int32_t>(b.size()), items, 1);
    });
}

TEST(TemplateCorpus, AlertsAndDialogs) {
    // The size tells the two kinds apart: an alert is 8 bytes of bounds and two 2-byte words, 12
    // bytes in all. A dialog has three more words and a 4-byte reference before its item list's
    // id, so it is longer.
    replay("alrt", alrtFuzzEntry, [](const std::vector<uint8_t>& b) {
        // The alert files are alerts, the dialog file a dialog.
        if (b.size() > 12) {
            TbxDialogTemplate d;
            return tbxReadDialogTemplate(b.data(), static_cast<int32_t>(b.size()), d, 1);
        }
        TbxAlertTemplate a;
        return tbxReadAlertTemplate(b.data(), static_cast<int32_t>(b.size()), a, 1);
    });
}

TEST(TemplateCorpus, EveryItemKindIsRead) {
    std::ifstream in(std::filesystem::path(FONTDESK_SOURCE_DIR) / "fuzz/corpus/ditl/valid-every-kind", std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<TbxDialogTemplateItem> items;
    ASSERT_TRUE(tbxReadItemListTemplate(bytes.data(), static_cast<int32_t>(bytes.size()), items, 1));
    ASSERT_EQ(items.size(), 10u);
    // The tenth item has kind 8 here and is disabled as well: the reader keeps the disabled state
    // in its own field and out of the kind.
    const uint8_t kinds[] = {4, 4, 5, 6, 8, 16, 32, 0, 7, 8};
    for (size_t k = 0; k < items.size(); ++k) EXPECT_EQ(items[k].kind, kinds[k]) << k;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(items[1].text + 1), items[1].text[0]), "Cancel");
    EXPECT_EQ(items[8].resourceId, 128);
    EXPECT_TRUE(items[9].disabled);
    EXPECT_EQ(items[9].bounds.left, 110);
}

namespace {

TEST(ProgramTemplates, EveryDialogItemListAndAlertIsRead) {
    tbxClearTemplateProblems();
    // Filled by the first loop and looked up by the next two, so the item lists have to be read
    // first. The lists[id] in that loop makes an entry even for a refused list, which is then not
    // reported as missing too.
    std::map<int16_t, std::vector<TbxDialogTemplateItem>> lists;
    const TbxFourCC ditl = tbxFourCC("DITL");
    for (int16_t k = 1; k <= TbxCountResourcesAllFiles(ditl); ++k) {
        const TbxHandle h = TbxResourceByIndexAllFiles(ditl, k);
        int16_t id = 0;
        TbxResourceGetInfo(h, &id, nullptr, nullptr);
        EXPECT_TRUE(tbxReadItemListTemplate(TbxBlockPointer(h), TbxBlockGetSize(h), lists[id], id)) << "'DITL' " << id;
    }
    std::vector<int16_t> dialogs;
    const TbxFourCC dlog = tbxFourCC("DLOG");
    for (int16_t k = 1; k <= TbxCountResourcesAllFiles(dlog); ++k) {
        const TbxHandle h = TbxResourceByIndexAllFiles(dlog, k);
        int16_t id = 0;
        TbxResourceGetInfo(h, &id, nullptr, nullptr);
        TbxDialogTemplate t;
        EXPECT_TRUE(tbxReadDialogTemplate(TbxBlockPointer(h), TbxBlockGetSize(h), t, id)) << "'DLOG' " << id;
        // count() is used because lists[t.itemsId] would create the missing entry and hide it from
        // later checks.
        EXPECT_TRUE(lists.count(t.itemsId)) << "'DLOG' " << id << " names a missing item list";
        dialogs.push_back(id);
    }
    const TbxFourCC alrt = tbxFourCC("ALRT");
    for (int16_t k = 1; k <= TbxCountResourcesAllFiles(alrt); ++k) {
        const TbxHandle h = TbxResourceByIndexAllFiles(alrt, k);
        int16_t id = 0;
        TbxResourceGetInfo(h, &id, nullptr, nullptr);
        TbxAlertTemplate t;
        EXPECT_TRUE(tbxReadAlertTemplate(TbxBlockPointer(h), TbxBlockGetSize(h), t, id)) << "'ALRT' " << id;
        EXPECT_TRUE(lists.count(t.itemsId)) << "'ALRT' " << id << " names a missing item list";
    }
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(tbxTemplateProblems().empty()) << tbxTemplateProblems().front();

    // The items the dialogs' callers number: OK and Cancel first, then the kinds they read.
    const struct {
        int16_t id;
        // The least count equals the highest item number in each row, so the assertion on the size
        // keeps the indexing below in range. Items count from 1: item 5 is items[4].
        size_t least;
        std::vector<std::pair<int, uint8_t>> kinds;  // item, kind
    } expected[] = {
        {171, 5, {{1, kTbxButtonItem}, {2, kTbxButtonItem}, {4, kTbxStaticTextItem}, {5, kTbxEditTextItem}}},
        {301, 3, {{1, kTbxButtonItem}, {2, kTbxButtonItem}, {3, kTbxStaticTextItem}}},
        {172, 7, {{4, kTbxStaticTextItem}, {5, kTbxEditTextItem}, {6, kTbxUserItem}, {7, kTbxUserItem}}},
        {156, 29, {{5, kTbxButtonItem}, {6, kTbxEditTextItem}, {19, kTbxEditTextItem}, {29, kTbxEditTextItem}}},
        {161, 21, {{4, kTbxCheckBoxItem}, {6, kTbxCheckBoxItem}, {9, kTbxUserItem}, {14, kTbxUserItem},
                   {17, kTbxEditTextItem}, {20, kTbxEditTextItem}, {21, kTbxButtonItem}}},
        {164, 22, {{3, kTbxButtonItem}, {5, kTbxUserItem}, {6, kTbxEditTextItem}, {13, kTbxEditTextItem},
                   {14, kTbxCheckBoxItem}, {16, kTbxCheckBoxItem}, {22, kTbxButtonItem}}},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.id);
        EXPECT_NE(std::find(dialogs.begin(), dialogs.end(), e.id), dialogs.end());
        // The list is looked up under the dialog's own number, so these dialogs and their item
        // lists must share an id. An absent list becomes an empty one here and fails the size
        // check.
        const std::vector<TbxDialogTemplateItem>& items = lists[e.id];
        ASSERT_GE(items.size(), e.least);
        for (const auto& [item, kind] : e.kinds) EXPECT_EQ(items[static_cast<size_t>(item - 1)].kind, kind) << item;
    }
}

}  // namespace
