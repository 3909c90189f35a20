// The menu object (MMenu): the program's model of its menu bar over the toolbox layer's menus.
//
// A layout resource ('MML3', id = the bar's number) is a list of 8-byte records of four
// big-endian words: command number (0 none), kind, the id of the menu holding the items (for a
// menu: its parent, 0 for a menu of the bar) and, for a menu, its 'MENU' resource id, else the
// number of items the record covers. Kinds:
//
//   0 placeholder (items without an entry: separators)   1 plain command   2 check item
//   3 choice list (value: the chosen index, -1 none)      4 three-state item (0, 1, 2: mixed mark)
//   5 menu                                                255 driver list
//
// Every record but a placeholder becomes an entry that ties its command number to its items: the
// running item number restarts at 1 only when a record names a non-zero menu id other than the
// current one, and advances by 1 for a menu and by the record's count for anything else. Menu ids
// and item numbers are kept in a byte each; a layout that reaches past 255 is refused (12160).
//
// Enabling, checking and renaming only change the entries and mark them; UpdateItems writes what
// changed to the layer's menus in one pass and redraws the bar only when a menu's title changed
// state. A choice sends the entry's command to the application (applicationEntries().doCommand);
// an item without one sends class 0 with MRespond::IsCommandEnabled, which no responder acts on.
// While a modal state is entered (SetModalState) every item and every title is disabled.
#pragma once
#include <cstdint>

#include "framework/menus/menutypes.h"
#include "framework/selectors.h"
#include "platform/interaction/tbxmenus.h"
#include "runtime/core/object.h"

// Entry kinds.
enum class MenuKind : uint8_t {
    Placeholder = 0,
    Command = 1,
    Check = 2,
    Choice = 3,
    ThreeState = 4,
    Menu = 5,
    DriverList = 255,
};

// The object's state bits.
inline constexpr uint32_t kMenuRefreshAll = 1u << 29;
inline constexpr uint32_t kMenuItemsChanged = 1u << 30;
inline constexpr uint32_t kMenuRedrawBar = 1u << 31;
// An entry's state bits.
inline constexpr uint8_t kMenuEntryChanged = 0x01;
inline constexpr uint8_t kMenuEntryEnabled = 0x02;
inline constexpr uint8_t kMenuEntryBound = 0x04;  // a command was given (0 is a command too)

// What ItemForMenuResult answers for a driver-list item.
inline constexpr int32_t kDriverListCommandNumber = 0xFFFF;
// The mark of a three-state item in its mixed state.
inline constexpr uint8_t kMenuMixedMark = 19;
// A leading '-' of an item text is shown as this character, so that it is no separator.
inline constexpr uint8_t kMenuDashStandIn = 208;

// One entry, as tests and the preference store read it.
struct MenuEntry {
    MenuCallback callback = nullptr;
    int32_t data = 0;  // the callback's data, or for a menu its TbxMenu
    int32_t command = 0;
    uint16_t commandNumber = 0;
    uint16_t itemCount = 0;
    int16_t value = 0;
    uint8_t state = 0;
    MenuKind kind = MenuKind::Placeholder;
    uint8_t menuId = 0;
    uint8_t firstItem = 0;
};

int32_t menuEntryCount(ObjRef menus);
MenuEntry menuEntryAt(ObjRef menus, int32_t index);
uint32_t menuState(ObjRef menus);
int32_t menuModalDepth(ObjRef menus);
// The id a layer menu has (0 for none).
int16_t menuIdOf(TbxMenu menu);

// The menu object installed as the menu bar (MMenu::Install), not counted; null when none is.
ObjRef installedMenuBar();
