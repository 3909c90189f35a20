/*
 * Keeps the menu bar as plain data in one static MenuBar reached through bar(). Lookups go through
 * findMenu, and an unknown id gives 0, false or no change. TbxMenuNew has to come first, since it
 * is the call that adds a menu.
 */
#include "platform/tbxmenus.h"

#include <map>

namespace {

struct Menu {
    int16_t itemCount = 0;
    uint32_t enableWord = 0;
    bool installed = false;
};

struct MenuBar {
    std::map<int16_t, Menu> menus;
    int16_t hilited = 0;
    int32_t draws = 0;
    int32_t beeps = 0;
};

MenuBar& bar() {
    static MenuBar b;
    return b;
}

// The pointer outlives the adding of other menus, as std::map does not move its nodes, but not
// TbxMenuClearAll.
Menu* findMenu(int16_t menuId) {
    auto it = bar().menus.find(menuId);
    return it == bar().menus.end() ? nullptr : &it->second;
}

}  // namespace

void TbxMenuNew(int16_t menuId, int16_t itemCount) {
    Menu& m = bar().menus[menuId];
    m.itemCount = itemCount < 0 ? 0 : itemCount;
    m.enableWord = 0xFFFFFFFFu;
}

void TbxMenuInsert(int16_t menuId) {
    if (Menu* m = findMenu(menuId)) m->installed = true;
}

void TbxMenuDelete(int16_t menuId) {
    if (Menu* m = findMenu(menuId)) m->installed = false;
}

void TbxMenuClearAll() { bar() = MenuBar{}; }

bool TbxMenuFindInList(int16_t menuId) {
    Menu* m = findMenu(menuId);
    return m != nullptr && m->installed;
}

int16_t TbxMenuCountItems(int16_t menuId) {
    Menu* m = findMenu(menuId);
    return m ? m->itemCount : 0;
}

void TbxMenuItemEnable(int16_t menuId, int16_t item) {
    Menu* m = findMenu(menuId);
    // The range check keeps the shift inside the 32-bit word; a negative or larger count would be
    // undefined.
    if (m && item >= 0 && item <= 31) m->enableWord |= 1u << item;
}

void TbxMenuItemDisable(int16_t menuId, int16_t item) {
    Menu* m = findMenu(menuId);
    if (m && item >= 0 && item <= 31) m->enableWord &= ~(1u << item);
}

bool TbxMenuItemIsEnabled(int16_t menuId, int16_t item) {
    Menu* m = findMenu(menuId);
    if (!m || item < 0) return false;
    // Testing item > 31 first keeps the shift in range. Bit 0 is not consulted for other items.
    return item > 31 || (m->enableWord & (1u << item)) != 0;
}

uint32_t TbxMenuGetEnableWord(int16_t menuId) {
    Menu* m = findMenu(menuId);
    return m ? m->enableWord : 0;
}

void TbxMenuSetEnableWord(int16_t menuId, uint32_t word) {
    if (Menu* m = findMenu(menuId)) m->enableWord = word;
}

// Stored without a lookup, so the id need not name a known menu.
void TbxMenuHiliteTitle(int16_t menuId) { bar().hilited = menuId; }
int16_t TbxMenuHilitedTitle() { return bar().hilited; }

void TbxMenuBarDraw() { ++bar().draws; }
int32_t TbxMenuBarDrawCount() { return bar().draws; }

void TbxSoundBeep(int16_t) { ++bar().beeps; }
int32_t TbxSoundBeepCount() { return bar().beeps; }
