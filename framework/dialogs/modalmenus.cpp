/*
 * Narrows the menu bar to one menu's three editing items for a modal dialog and widens it again
 * afterwards. Going in, the edit menu's enable word is saved, its items are greyed and the three
 * are switched back on; going out, the word is written back and the other menus are enabled. The
 * list is read afresh from the resource in both directions and for matching, so just the flag and
 * the saved word live between calls.
 */
#include "framework/dialogs/modalmenus.h"

#include <vector>

#include "platform/base/tbxbytecursor.h"
#include "platform/interaction/tbxmenus.h"
#include "runtime/io/resources.h"

namespace {

constexpr int16_t kAlertTicks = 30;
constexpr uint16_t kListEnd = 0xFFFF;

struct ModalMenuList {
    int16_t editMenu = 0;
    int16_t items[3] = {};  // Cut, Copy, Paste
    std::vector<int16_t> greyed;
};

// Process-wide: the menu bar's state while a modal dialog is up.
bool gModalMenus = false;
uint32_t gSavedEditWord = 0;

// Reads 'Modl' 1; false (after the alert) when it is missing or too short.
bool loadModalMenuList(ModalMenuList& list) {
    TbxHandle resource = loadResource("Modl", 1);
    if (resource == 0) {
        TbxSoundBeep(kAlertTicks);
        return false;
    }
    const int32_t size = TbxResourceSize(resource);
    TbxByteCursor cursor(resourceData(resource), size > 0 ? static_cast<size_t>(size) : 0);
    list.editMenu = static_cast<int16_t>(cursor.u16be());
    for (int16_t& item : list.items) item = static_cast<int16_t>(cursor.u16be());
    // Taken before the tail is read, because running out of words there is a normal end and must
    // not count as a failure.
    const bool complete = !cursor.failed();
    while (complete && cursor.remaining() >= 2) {
        const uint16_t id = cursor.u16be();
        if (id == kListEnd) break;
        list.greyed.push_back(static_cast<int16_t>(id));
    }
    unlockResource(resource);
    releaseResource(resource);
    if (!complete) TbxSoundBeep(kAlertTicks);
    return complete;
}

}  // namespace

void disableMenusForModal() {
    TbxMenuHiliteTitle(0);
    // A second pass would save the already greyed word over the good one, and restoring would then
    // leave the items grey.
    if (gModalMenus) return;
    ModalMenuList list;
    if (!loadModalMenuList(list)) return;
    if (TbxMenuFindInList(list.editMenu)) {
        TbxMenuItemEnable(list.editMenu, 0);
        // Read after the title is enabled and before any item is greyed, so it holds the items'
        // own states for restoreMenusAfterModal.
        gSavedEditWord = TbxMenuGetEnableWord(list.editMenu);
        const int16_t count = TbxMenuCountItems(list.editMenu);
        for (int16_t item = 1; item < count; ++item) TbxMenuItemDisable(list.editMenu, item);
        for (int16_t item : list.items) TbxMenuItemEnable(list.editMenu, item);
    }
    for (int16_t id : list.greyed)
        if (TbxMenuFindInList(id)) TbxMenuItemDisable(id, 0);
    TbxMenuBarDraw();
    gModalMenus = true;
}

void restoreMenusAfterModal() {
    ModalMenuList list;
    if (!loadModalMenuList(list)) return;
    if (TbxMenuFindInList(list.editMenu)) {
        TbxMenuItemEnable(list.editMenu, 0);
        TbxMenuSetEnableWord(list.editMenu, gSavedEditWord);
    }
    for (int16_t id : list.greyed)
        if (TbxMenuFindInList(id)) TbxMenuItemEnable(id, 0);
    TbxMenuBarDraw();
    gModalMenus = false;
}

int32_t matchModlEntry(int16_t menuId, int16_t item) {
    ModalMenuList list;
    if (!loadModalMenuList(list) || menuId != list.editMenu) return 0;
    for (int32_t i = 0; i < 3; ++i)
        if (item == list.items[i]) return i + 1;
    return 0;
}

bool modalMenusActive() { return gModalMenus; }
