#include <gtest/gtest.h>

#include "framework/dialogs/modalmenus.h"
#include "platform/interaction/tbxmenus.h"

namespace {

// A menu with count items in the bar (or only made when insert is false).
void makeMenu(int16_t id, int16_t count, bool insert = true) {
    const uint8_t title[] = {4, 'M', 'e', 'n', 'u'};
    const TbxMenu menu = TbxMenuNew(id, title);
    const uint8_t item[] = {4, 'I', 't', 'e', 'm'};
    for (int16_t i = 0; i < count; ++i) TbxMenuItemAppend(id, item);
    if (insert) TbxMenuInsert(menu, 0);
}

// The bar as the resource file's 'Modl' 1 expects it: 2 File, 3 Edit (Cut 3, Copy 4, Paste 5),
// 4 to 10 the editor's menus; menu 10 is listed but left out of the bar.
class ModalMenus : public ::testing::Test {
protected:
    void SetUp() override {
        TbxMenuClearAll();
        restoreMenusAfterModal();  // clears the flag a previous test may have left
        TbxMenuClearAll();
        makeMenu(2, 6);
        makeMenu(3, 10);
        for (int16_t id = 4; id <= 9; ++id) makeMenu(id, 4);
        makeMenu(10, 4, false);
        makeMenu(11, 4);  // not listed: stays as it is
        TbxMenuItemDisable(3, 10);  // the last item keeps whatever state it had
        TbxMenuItemDisable(3, 4);   // Copy greyed before the dialog
        TbxMenuHiliteTitle(3);
    }
};

TEST_F(ModalMenus, DisableGreysTheBarAndRestorePutsItBack) {
    const uint32_t editBefore = TbxMenuGetEnableWord(3);
    const int32_t draws = TbxMenuBarDrawCount();
    disableMenusForModal();
    EXPECT_TRUE(modalMenusActive());
    EXPECT_EQ(TbxMenuHilitedTitle(), 0);
    EXPECT_EQ(TbxMenuBarDrawCount(), draws + 1);
    EXPECT_TRUE(TbxMenuItemIsEnabled(3, 0));
    for (int16_t item = 1; item <= 10; ++item) {
        const bool clipboard = item == 3 || item == 4 || item == 5;
        EXPECT_EQ(TbxMenuItemIsEnabled(3, item), clipboard) << "edit item " << item;
    }
    for (int16_t id = 2; id <= 9; ++id)
        if (id != 3) {
            EXPECT_FALSE(TbxMenuItemIsEnabled(id, 0)) << "menu " << id;
        }
    EXPECT_TRUE(TbxMenuItemIsEnabled(10, 0));  // listed but not in the bar: skipped
    EXPECT_TRUE(TbxMenuItemIsEnabled(11, 0));

    restoreMenusAfterModal();
    EXPECT_FALSE(modalMenusActive());
    EXPECT_EQ(TbxMenuGetEnableWord(3), editBefore);
    for (int16_t id = 2; id <= 11; ++id) EXPECT_TRUE(TbxMenuItemIsEnabled(id, 0)) << "menu " << id;
}

// A dialog opened from a modal dialog changes nothing when it comes, and its disposal restores the
// bar while the outer dialog is still up.
TEST_F(ModalMenus, ThePairDoesNotNest) {
    disableMenusForModal();
    const uint32_t greyed = TbxMenuGetEnableWord(3);
    TbxMenuItemDisable(3, 5);
    disableMenusForModal();
    EXPECT_FALSE(TbxMenuItemIsEnabled(3, 5));
    EXPECT_EQ(TbxMenuGetEnableWord(3), greyed & ~(1u << 5));
    restoreMenusAfterModal();
    EXPECT_FALSE(modalMenusActive());
    EXPECT_TRUE(TbxMenuItemIsEnabled(2, 0));
}

TEST(ModalMenuEntries, MatchesOnlyTheEditMenusClipboardItems) {
    struct Case {
        int16_t menu, item;
        int32_t expected;
    } cases[] = {{3, 3, 1}, {3, 4, 2}, {3, 5, 3}, {3, 6, 0}, {3, 0, 0}, {2, 3, 0}, {4, 4, 0}};
    for (const Case& c : cases) EXPECT_EQ(matchModlEntry(c.menu, c.item), c.expected) << c.menu << "/" << c.item;
}

TEST(MenuModel, ItemsAboveThirtyOneHaveNoBitAndStayEnabled) {
    TbxMenuClearAll();
    makeMenu(20, 40);
    TbxMenuItemDisable(20, 35);
    TbxMenuSetEnableWord(20, 0);
    EXPECT_TRUE(TbxMenuItemIsEnabled(20, 35));
    EXPECT_FALSE(TbxMenuItemIsEnabled(20, 31));
    EXPECT_FALSE(TbxMenuFindInList(21));
    EXPECT_EQ(TbxMenuCountItems(21), 0);
}

}  // namespace
