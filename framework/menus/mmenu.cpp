/*
 * Keeps a menu bar as a list of entries stored behind a runtime object's fixed fields and brings
 * the layer's menus into line with it. menuCreate builds the entries from a layout resource; later
 * methods find an entry by command number, change it and set change flags. Enabled states and
 * marks reach the layer only in menuUpdateItems, whereas items are inserted, deleted and renamed
 * there at once, with renumber keeping the other entries' item numbers in step. A user's choice
 * comes back through menuHandleMenuChoice, which updates the entry, then runs its command and
 * callback or opens a driver.
 */
#include "framework/menus/mmenu.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "framework/services/appentries.h"
#include "platform/base/tbxbytecursor.h"
#include "platform/base/tbxfiles.h"
#include "platform/base/tbxmemory.h"
#include "platform/base/tbxresources.h"
#include "platform/drawing/tbxdraw.h"
#include "platform/drawing/tbxtemplates.h"
#include "platform/interaction/tbxsystem.h"
#include "runtime/core/failure.h"
#include "runtime/core/memory.h"
#include "runtime/io/resources.h"

namespace {

// Fields after the class word.
constexpr uint32_t kFirstMenuOffset = 2;
constexpr uint32_t kStateOffset = 6;
constexpr uint32_t kEntryCountOffset = 10;
constexpr uint32_t kModalDepthOffset = 12;
// An entry's fields.
constexpr uint32_t kEntrySize = 26;
// The fields are packed without gaps: an 8-byte callback pointer, two 4-byte values, three 2-byte
// ones and four single bytes fill 8 + 8 + 6 + 4 = 26 bytes. A new field needs a larger kEntrySize
// and a line in both readEntry and writeEntry.
constexpr uint32_t kCallbackAt = 0;
constexpr uint32_t kDataAt = 8;
constexpr uint32_t kCommandAt = 12;
constexpr uint32_t kCommandNumberAt = 16;
constexpr uint32_t kItemCountAt = 18;
constexpr uint32_t kValueAt = 20;
constexpr uint32_t kStateAt = 22;
constexpr uint32_t kKindAt = 23;
constexpr uint32_t kMenuIdAt = 24;
constexpr uint32_t kFirstItemAt = 25;

// Menu ids and first items are stored in one byte each, so neither may pass this.
constexpr int32_t kHighestMenuByte = 255;
constexpr int16_t kFirstDynamicMenuId = 100;
constexpr int16_t kLastDynamicMenuId = 234;

// Process-wide: the menu object installed as the bar (one bar at a time, as the layer has one).
ObjRef gInstalled = kNullObject;

// Entries follow the object's fixed part, so their start depends on the class: entry 2 begins 52
// bytes past baseSizeOf. The index must lie between 0 and the count less one.
uint32_t entryOffset(ObjRef self, int32_t index) {
    return static_cast<uint32_t>(baseSizeOf(classOf(self))) + static_cast<uint32_t>(index) * kEntrySize;
}

// Hands out a copy, so a change to it counts only once writeEntry or storeEntries has put it back.
MenuEntry readEntry(ObjRef self, int32_t index) {
    const uint32_t at = entryOffset(self, index);
    MenuEntry e;
    e.callback = readField<MenuCallback>(self, at + kCallbackAt);
    e.data = readField<int32_t>(self, at + kDataAt);
    e.command = readField<int32_t>(self, at + kCommandAt);
    e.commandNumber = readField<uint16_t>(self, at + kCommandNumberAt);
    e.itemCount = readField<uint16_t>(self, at + kItemCountAt);
    e.value = readField<int16_t>(self, at + kValueAt);
    e.state = readField<uint8_t>(self, at + kStateAt);
    e.kind = static_cast<MenuKind>(readField<uint8_t>(self, at + kKindAt));
    e.menuId = readField<uint8_t>(self, at + kMenuIdAt);
    e.firstItem = readField<uint8_t>(self, at + kFirstItemAt);
    return e;
}

void writeEntry(ObjRef self, int32_t index, const MenuEntry& e) {
    const uint32_t at = entryOffset(self, index);
    writeField<MenuCallback>(self, at + kCallbackAt, e.callback);
    writeField<int32_t>(self, at + kDataAt, e.data);
    writeField<int32_t>(self, at + kCommandAt, e.command);
    writeField<uint16_t>(self, at + kCommandNumberAt, e.commandNumber);
    writeField<uint16_t>(self, at + kItemCountAt, e.itemCount);
    writeField<int16_t>(self, at + kValueAt, e.value);
    writeField<uint8_t>(self, at + kStateAt, e.state);
    writeField<uint8_t>(self, at + kKindAt, static_cast<uint8_t>(e.kind));
    writeField<uint8_t>(self, at + kMenuIdAt, e.menuId);
    writeField<uint8_t>(self, at + kFirstItemAt, e.firstItem);
}

int32_t countOf(ObjRef self) { return readField<int16_t>(self, kEntryCountOffset); }

// The entries as a list the operations change; put back with storeEntries.
std::vector<MenuEntry> loadEntries(ObjRef self) {
    std::vector<MenuEntry> entries(static_cast<size_t>(countOf(self)));
    for (size_t i = 0; i < entries.size(); ++i) entries[i] = readEntry(self, static_cast<int32_t>(i));
    return entries;
}

// Resizes the object first when the number of entries differs, because writeEntry needs room for
// the last one. The whole list is rewritten, so anything written singly with writeEntry after the
// list was loaded would be lost.
void storeEntries(ObjRef self, const std::vector<MenuEntry>& entries) {
    if (static_cast<int32_t>(entries.size()) != countOf(self)) {
        setElementCount(self, static_cast<int32_t>(entries.size()));
        writeField<int16_t>(self, kEntryCountOffset, static_cast<int16_t>(entries.size()));
    }
    for (size_t i = 0; i < entries.size(); ++i) writeEntry(self, static_cast<int32_t>(i), entries[i]);
}

uint32_t stateOf(ObjRef self) { return readField<uint32_t>(self, kStateOffset); }
void setState(ObjRef self, uint32_t state) { writeField<uint32_t>(self, kStateOffset, state); }
void markState(ObjRef self, uint32_t bits) { setState(self, stateOf(self) | bits); }
int16_t modalDepth(ObjRef self) { return readField<int16_t>(self, kModalDepthOffset); }

// Gives the first entry with the number, so of duplicates only that one is found. The stored
// number is unsigned 16-bit; a negative argument or one above 65535 matches nothing.
int32_t findEntry(const std::vector<MenuEntry>& entries, int32_t commandNumber) {
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].commandNumber == commandNumber) return static_cast<int32_t>(i);
    return -1;
}

// The entry of the menu whose layer menu has that id.
int32_t findMenuEntry(const std::vector<MenuEntry>& entries, int32_t menuId) {
    // menuIdOf gives 0 for a missing menu, so without this test a menu entry with no layer menu
    // would match id 0.
    if (menuId == 0) return -1;
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].kind == MenuKind::Menu && menuIdOf(entries[i].data) == menuId) return static_cast<int32_t>(i);
    return -1;
}

// The entry covering an item of a menu (menus' own entries aside).
int32_t findCoveringEntry(const std::vector<MenuEntry>& entries, int32_t menuId, int32_t item) {
    for (size_t i = 0; i < entries.size(); ++i) {
        const MenuEntry& e = entries[i];
        // With firstItem 4 and itemCount 3 this accepts items 4, 5 and 6. An empty choice list has
        // itemCount 0 and covers nothing.
        if (e.kind != MenuKind::Menu && e.menuId == menuId && item >= e.firstItem && item - e.firstItem < e.itemCount)
            return static_cast<int32_t>(i);
    }
    return -1;
}

// Moves the entries of a menu whose first item is at or after `from` by delta, except the entry
// worked on and, unless only that one is kept, the others bearing its non-zero command number.
void renumber(std::vector<MenuEntry>& entries, int32_t menuId, int32_t from, int32_t delta, int32_t kept,
              bool keepOnlyItself) {
    const uint16_t keptNumber = kept >= 0 ? entries[static_cast<size_t>(kept)].commandNumber : 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        MenuEntry& e = entries[i];
        if (static_cast<int32_t>(i) == kept || e.menuId != menuId || e.firstItem < from) continue;
        if (!keepOnlyItself && keptNumber != 0 && e.commandNumber == keptNumber) continue;
        // Clamped because firstItem is one byte; otherwise 255 + 1 would wrap to 0, the number
        // that stands for the menu's title.
        e.firstItem = static_cast<uint8_t>(std::clamp(e.firstItem + delta, 0, kHighestMenuByte));
    }
}

// Builds a length byte followed by the text. Longer text is cut: 300 characters give a length byte
// of 255 and the first 255 characters.
std::vector<uint8_t> pascalOf(const std::string& text) {
    const size_t length = std::min<size_t>(text.size(), 255);
    std::vector<uint8_t> p(256, 0);
    p[0] = static_cast<uint8_t>(length);
    std::memcpy(p.data() + 1, text.data(), length);
    return p;
}

// An item text shown as it is: a leading '-' (other than a separator's "-") would make a line.
std::string literalItemText(const char* text) {
    std::string shown = text;
    if (shown.size() > 1 && shown[0] == '-') shown[0] = static_cast<char>(kMenuDashStandIn);
    return shown;
}

// Inserts an item after `after` whose text is set literally (a space first, then the text, so
// that the layer's metacharacters do not apply).
void insertLiteralItem(int16_t menuId, const std::string& text, int32_t after) {
    const uint8_t space[2] = {1, ' '};
    TbxMenuItemInsert(menuId, space, static_cast<int16_t>(after));
    TbxMenuSetItemText(menuId, static_cast<int16_t>(after + 1), pascalOf(text).data());
}

// The item a kind's value marks with a check, 0 for none.
int32_t markedItem(const MenuEntry& e) {
    // The result is an item number in the menu, not an index: a choice list starting at item 5
    // with value 2 marks item 7. A three-state value of 2 gives 0 here because menuUpdateItems
    // sets the mixed mark itself.
    switch (e.kind) {
        case MenuKind::Check: return e.value != 0 ? e.firstItem : 0;
        case MenuKind::Choice: return e.value >= 0 ? e.firstItem + e.value : 0;
        case MenuKind::ThreeState: return e.value == 1 ? e.firstItem : 0;
        default: return 0;
    }
}

// ---- Reading the layout ----

ObjRef menuCreate(SelectorValue, ClassId id, int32_t layoutId) {
    // The layout is a run of 8-byte records, each four big-endian words: command number, kind,
    // menu id, and a last word that is the resource id for a Menu and the item count for other
    // kinds. A failure gives null.
    NewObject self(newObject(id, 0));
    if (!self) return kNullObject;
    writeField<int16_t>(self.get(), kModalDepthOffset, 0);
    const TbxHandle layout = loadResourceOrRaise(tbxFourCC("MML3"), static_cast<int16_t>(layoutId));
    if (layout == 0) return kNullObject;
    struct Release {
        TbxHandle resource;
        ~Release() { TbxResourceRelease(resource); }
    } releaseLayout{layout};
    // The records are copied first: loading the menus may move the resource's block.
    const int32_t size = std::max(TbxBlockGetSize(layout), 0);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (size > 0) std::memcpy(bytes.data(), TbxBlockPointer(layout), bytes.size());
    TbxByteCursor in(bytes.data(), bytes.size());
    const size_t records = bytes.size() / 8;

    std::vector<MenuEntry> entries;
    TbxMenu firstMenu = 0;
    int64_t item = 1;
    int32_t currentMenu = -1;
    for (size_t r = 0; r < records; ++r) {
        const uint16_t commandNumber = in.u16be();
        const uint16_t kind = in.u16be();
        const uint16_t menuId = in.u16be();
        const uint16_t word3 = in.u16be();
        // Item numbers start again at 1 when a record names another menu. Counts of 1, 3 and 1 in
        // one menu give first items 1, 2 and 5. A record with menu id 0 neither restarts the count
        // nor changes the current menu.
        if (menuId != 0 && menuId != currentMenu) {
            currentMenu = menuId;
            item = 1;
        }
        MenuEntry e;
        if (kind == static_cast<uint16_t>(MenuKind::Menu)) {
            // The menu is looked up with the program's own resource file selected, if there is
            // one, and the caller's file is selected again before an error is raised. The result
            // is read before that switch, so that it is the one left by the menu load.
            const int16_t saved = TbxResourceCurrentFile();
            if (TbxProgramResourceFile() != 0) TbxResourceFileSelect(TbxProgramResourceFile());
            const TbxMenu menu = TbxMenuFromResource(static_cast<int16_t>(word3));
            const int16_t result = TbxResourceResult();
            TbxResourceFileSelect(saved);
            if (menu == 0) {
                raiseError(result != 0 ? result : static_cast<int16_t>(kErrResourceNotFound), static_cast<int16_t>(word3));
                return kNullObject;
            }
            if (menuIdOf(menu) < 1 || menuIdOf(menu) > kHighestMenuByte) {
                raiseError(kErrMenuLayoutRange, menuIdOf(menu));
                return kNullObject;
            }
            if (firstMenu == 0) firstMenu = menu;
            e.data = menu;
        }
        // A placeholder produces no entry but still advances item below, so the entries after it
        // get the right numbers.
        if (kind != static_cast<uint16_t>(MenuKind::Placeholder)) {
            if (menuId > kHighestMenuByte || item > kHighestMenuByte || kind > 255) {
                raiseError(kErrMenuLayoutRange, static_cast<int32_t>(r));
                return kNullObject;
            }
            e.commandNumber = commandNumber;
            e.kind = static_cast<MenuKind>(kind);
            e.menuId = static_cast<uint8_t>(menuId);
            e.firstItem = static_cast<uint8_t>(item);
            e.itemCount = kind == static_cast<uint16_t>(MenuKind::Menu) ? 1 : word3;
            e.state = kMenuEntryChanged | kMenuEntryEnabled;
            entries.push_back(e);
        }
        item += kind == static_cast<uint16_t>(MenuKind::Menu) ? 1 : word3;
    }
    // The count is stored as a signed 16-bit field, so 32767 entries is the most it can hold.
    if (entries.size() > 0x7FFF) {
        raiseError(kErrMenuLayoutRange, 0);
        return kNullObject;
    }
    writeField<int32_t>(self.get(), kFirstMenuOffset, firstMenu);
    storeEntries(self.get(), entries);
    setState(self.get(), kMenuItemsChanged);
    return self.take();
}

ObjRef menuNew(SelectorValue, ClassId id) { return menuCreate(sel::MMenu::Create.value, id, 0); }

void menuFree(SelectorValue, ObjRef self) {
    // gInstalled is a plain reference that nothing here retains, so it must be cleared before the
    // object goes, or installedMenuBar would return a dead one.
    if (gInstalled == self) gInstalled = kNullObject;
    sendInherited(cls::MMenu, sel::Object::Free, self);
}

// ---- The bar ----

void menuInstall(SelectorValue, ObjRef self) {
    // Rebuilds the layer's bar from nothing. Nothing is drawn here; the redraw flag leaves that to
    // the next menuUpdateItems.
    TbxMenuBarClear();
    markState(self, kMenuItemsChanged | kMenuRedrawBar);
    // A menu with menuId 0 goes in with 0, at the end of the bar, which keeps the order of the
    // entries; one that belongs to another menu goes in with -1, as a submenu.
    for (const MenuEntry& e : loadEntries(self))
        if (e.kind == MenuKind::Menu && e.data != 0) TbxMenuInsert(e.data, e.menuId == 0 ? 0 : -1);
    gInstalled = self;
}

void menuUninstall(SelectorValue, ObjRef self) {
    if (gInstalled == self) gInstalled = kNullObject;
}

void menuInvalidate(SelectorValue, ObjRef self) { markState(self, kMenuItemsChanged); }

// Brings the layer's items and titles into line with the entries, one menu at a time. Without the
// items-changed flag it returns at once, so a method that changes an entry has to set both that
// flag and the entry's own. An entry whose menu has no Menu entry here is passed over and stays
// marked.
void menuUpdateItems(SelectorValue, ObjRef self) {
    uint32_t state = stateOf(self);
    if ((state & kMenuItemsChanged) == 0) return;
    const bool full = (state & kMenuRefreshAll) != 0;
    const bool modal = modalDepth(self) > 0;
    std::vector<MenuEntry> entries = loadEntries(self);
    for (const MenuEntry& m : entries) {
        if (m.kind != MenuKind::Menu) continue;
        const int16_t id = menuIdOf(m.data);
        if (id == 0) continue;
        bool wrote = false;
        for (MenuEntry& e : entries) {
            if (&e == &m || e.menuId != id || (!full && (e.state & kMenuEntryChanged) == 0)) continue;
            const int32_t marked = markedItem(e);
            // The entry keeps its enabled flag during a modal state, so its old look can return
            // when the depth is back at zero.
            const bool enabled = (e.state & kMenuEntryEnabled) != 0 && !modal;
            for (int32_t item = e.firstItem; item < e.firstItem + e.itemCount && item <= kHighestMenuByte; ++item) {
                if (enabled) TbxMenuItemEnable(id, static_cast<int16_t>(item));
                else TbxMenuItemDisable(id, static_cast<int16_t>(item));
                TbxMenuItemCheck(id, static_cast<int16_t>(item), item == marked);
            }
            // Comes after the loop because TbxMenuItemCheck is called there for this item too and
            // would take the mixed mark away.
            if (e.kind == MenuKind::ThreeState && e.value == 2 && e.itemCount > 0)
                TbxMenuSetItemMark(id, e.firstItem, kMenuMixedMark);
            e.state = static_cast<uint8_t>(e.state & ~kMenuEntryChanged);
            wrote = true;
        }
        if (!wrote && !full) continue;
        const int32_t n = std::min<int32_t>(TbxMenuCountItems(id), 31);
        const uint32_t word = TbxMenuGetEnableWord(id);
        // Bit 0 of the enable word is the title and bits 1 to 31 are the items, so later items
        // have no say. Three items give (1 << 4) - 1 = 15, and 14 without the title bit. At 31
        // items the shift would be by 32, which is undefined for a 32-bit value, hence the
        // separate case.
        const uint32_t itemBits = n > 0 ? (((n == 31 ? 0xFFFFFFFFu : ((1u << (n + 1)) - 1u))) & ~1u) : 0u;
        const bool should = !modal && (word & itemBits) != 0;
        const bool current = (word & 1u) != 0 || modal;
        if (should != current) {
            if (should) TbxMenuItemEnable(id, 0);
            else TbxMenuItemDisable(id, 0);
            state |= kMenuRedrawBar;
        }
    }
    storeEntries(self, entries);
    state &= ~kMenuItemsChanged;
    if ((state & kMenuRedrawBar) != 0) {
        TbxMenuBarDraw();
        state &= ~kMenuRedrawBar;
    }
    setState(self, state);
}

// Modal states nest: entering twice and leaving once leaves a depth of 1, with the menus still
// disabled. Each entering must be matched by one leaving.
void menuSetModalState(SelectorValue, ObjRef self, bool entering) {
    const int16_t depth = static_cast<int16_t>(modalDepth(self) + (entering ? 1 : -1));
    writeField<int16_t>(self, kModalDepthOffset, depth);
    // The entries themselves have not changed, so menuUpdateItems would skip them by their flags;
    // the refresh-all flag makes it visit them anyway.
    markState(self, kMenuRefreshAll | kMenuItemsChanged | kMenuRedrawBar);
    if (depth > 0) TbxMenuHiliteTitle(0);
    send(sel::MMenu::UpdateItems, self);
    // menuUpdateItems clears the other two flags but leaves this one, so it is taken off here. The
    // state is read afresh because the update has just stored a new one.
    setState(self, stateOf(self) & ~kMenuRefreshAll);
}

// ---- Entries ----

void menuEnableItem(SelectorValue, ObjRef self, int32_t commandNumber, bool enable) {
    const int32_t i = findEntry(loadEntries(self), commandNumber);
    if (i < 0) return;
    MenuEntry e = readEntry(self, i);
    // A request for the state the entry already has sets no flags, so it causes no refresh.
    if (((e.state & kMenuEntryEnabled) != 0) == enable) return;
    e.state = static_cast<uint8_t>((enable ? e.state | kMenuEntryEnabled : e.state & ~kMenuEntryEnabled) |
                                   kMenuEntryChanged);
    writeEntry(self, i, e);
    markState(self, kMenuItemsChanged);
}

void menuSetItemValue(SelectorValue, ObjRef self, int32_t commandNumber, int32_t value) {
    const int32_t i = findEntry(loadEntries(self), commandNumber);
    if (i < 0) return;
    MenuEntry e = readEntry(self, i);
    int16_t v = static_cast<int16_t>(value);
    switch (e.kind) {
        case MenuKind::Check: v = v != 0 ? 1 : 0; break;
        // Compared unsigned, so a negative index is taken as too large, except -1 (no choice).
        case MenuKind::Choice:
            // With four items, 9 and -2 both become 3. With none, itemCount - 1 is -1, so an empty
            // list stays without a choice.
            if (v != -1 && static_cast<uint16_t>(v) >= e.itemCount) v = static_cast<int16_t>(e.itemCount - 1);
            break;
        case MenuKind::ThreeState:
            if (v > 2) v = 0;
            break;
        default: return;
    }
    if (v == e.value) return;
    e.value = v;
    e.state |= kMenuEntryChanged;
    writeEntry(self, i, e);
    markState(self, kMenuItemsChanged);
}

int32_t menuGetItemValue(SelectorValue, ObjRef self, int32_t commandNumber) {
    const int32_t i = findEntry(loadEntries(self), commandNumber);
    return i < 0 ? 0 : readEntry(self, i).value;
}

int32_t menuGetItemCount(SelectorValue, ObjRef self, int32_t commandNumber) {
    const int32_t i = findEntry(loadEntries(self), commandNumber);
    return i < 0 ? 0 : readEntry(self, i).itemCount;
}

void menuSetItemCommand(SelectorValue, ObjRef self, int32_t commandNumber, int32_t command) {
    const int32_t i = findEntry(loadEntries(self), commandNumber);
    if (i < 0) return;
    MenuEntry e = readEntry(self, i);
    e.command = command;
    // The flag tells a command of 0 from none having been set. The item's look is unaffected, so
    // no change flag is needed.
    e.state |= kMenuEntryBound;
    writeEntry(self, i, e);
}

void menuSetItemData(SelectorValue, ObjRef self, int32_t commandNumber, MenuCallback callback, int32_t data) {
    const int32_t i = findEntry(loadEntries(self), commandNumber);
    if (i < 0) return;
    MenuEntry e = readEntry(self, i);
    // A Menu entry's data is its layer menu, which must not be overwritten.
    if (e.kind == MenuKind::Menu) return;
    e.callback = callback;
    e.data = data;
    writeEntry(self, i, e);
}

// Copies the text of one of the entry's items as a C string, counting index from 0; out must have
// room for 256 bytes, 255 characters and the final null. It is left empty when the entry, its menu
// or the index is not found.
void menuGetItemText(SelectorValue, ObjRef self, int32_t commandNumber, int32_t index, char* out) {
    out[0] = 0;
    const std::vector<MenuEntry> entries = loadEntries(self);
    const int32_t i = findEntry(entries, commandNumber);
    if (i < 0) return;
    const MenuEntry& e = entries[static_cast<size_t>(i)];
    if (findMenuEntry(entries, e.menuId) < 0 || index < 0 || index >= e.itemCount) return;
    uint8_t text[256] = {};
    if (e.kind == MenuKind::Menu) {
        const uint8_t* record = TbxBlockPointer(e.data);
        TbxMenuTemplate t;
        if (record == nullptr || !tbxReadMenuRecord(record, TbxBlockGetSize(e.data), t)) return;
        std::memcpy(text, t.title, sizeof text);
    } else {
        TbxMenuItemGetText(e.menuId, static_cast<int16_t>(e.firstItem + index), text);
    }
    std::memcpy(out, text + 1, text[0]);
    out[text[0]] = 0;
}

int32_t menuFindItemInMenu(SelectorValue, ObjRef self, int32_t menuCommandNumber, const char* text) {
    const std::vector<MenuEntry> entries = loadEntries(self);
    const int32_t m = findEntry(entries, menuCommandNumber);
    if (m < 0 || entries[static_cast<size_t>(m)].kind != MenuKind::Menu) return 0;
    const int16_t id = menuIdOf(entries[static_cast<size_t>(m)].data);
    const size_t length = std::strlen(text);
    const int16_t n = TbxMenuCountItems(id);
    for (int16_t item = 1; item <= n; ++item) {
        uint8_t itemText[256] = {};
        TbxMenuItemGetText(id, item, itemText);
        if (itemText[0] != length || std::memcmp(itemText + 1, text, length) != 0) continue;
        // An empty choice list shares its first item with whatever follows it, so entries that own
        // at least one item are tried first. Only the first item with the text is considered: if
        // no entry starts at it, the answer is 0.
        for (const MenuEntry& e : entries)
            if (e.menuId == id && e.firstItem == item && e.itemCount > 0) return e.commandNumber;
        for (const MenuEntry& e : entries)
            if (e.menuId == id && e.firstItem == item) return e.commandNumber;
        return 0;
    }
    return 0;
}

int32_t menuItemForMenuResult(SelectorValue, ObjRef self, int32_t result) {
    // The menu id is in the high half and the item in the low: 0x00050003 is item 3 of menu 5. A
    // high half of 0 means that no menu item was chosen.
    const int32_t menuId = (static_cast<uint32_t>(result) >> 16) & 0xFFFF;
    if (menuId == 0) return 0;
    const std::vector<MenuEntry> entries = loadEntries(self);
    const int32_t i = findCoveringEntry(entries, menuId, result & 0xFFFF);
    if (i < 0) return 0;
    const MenuEntry& e = entries[static_cast<size_t>(i)];
    return e.kind == MenuKind::DriverList ? kDriverListCommandNumber : e.commandNumber;
}

// ---- Choosing ----

// A driver-list item names a driver (a desk accessory) by its text in the first menu.
void openDriver(ObjRef self, int32_t item) {
    const TbxMenu first = readField<int32_t>(self, kFirstMenuOffset);
    uint8_t name[256] = {};
    TbxMenuItemGetText(menuIdOf(first), static_cast<int16_t>(item), name);
    blockMemoryPurge(true);
    struct Resume {
        ~Resume() { blockMemoryPurge(false); }
    } resume;
    // Only the driver's size is wanted, so automatic loading is off for this one lookup.
    TbxResourceSetAutoLoad(false);
    const TbxHandle driver = TbxResourceByName(tbxFourCC("DRVR"), name);
    TbxResourceSetAutoLoad(true);
    if (driver != 0) {
        // A trial allocation: a block of the driver's size plus 8000 bytes is taken and given
        // straight back, to find out whether there is room before the driver is opened. If not, an
        // out-of-memory error is raised and nothing is opened.
        const TbxHandle room = newSystemBlock(TbxResourceSize(driver) + 8000);
        if (room == 0) {
            raiseError(kErrOutOfMemory, 0);
            return;
        }
        disposeLargeBlock(room);
    }
    // Opening the accessory may leave another drawing port or resource file current, so both are
    // noted and put back.
    const TbxPort port = TbxPortGetCurrent();
    const int16_t resources = TbxResourceCurrentFile();
    TbxAccessoryOpen(name);
    TbxPortSetCurrent(port);
    TbxResourceFileSelect(resources);
}

// The entry's new value is stored before the command runs, so the command can already read it with
// GetItemValue. The marks follow at the next menuUpdateItems.
void menuHandleMenuChoice(SelectorValue, ObjRef self, int32_t result) {
    const int32_t menuId = (static_cast<uint32_t>(result) >> 16) & 0xFFFF;
    if (menuId == 0) return;
    const int32_t item = result & 0xFFFF;
    std::vector<MenuEntry> entries = loadEntries(self);
    const int32_t i = findCoveringEntry(entries, menuId, item);
    MenuEntry e;
    if (i >= 0) {
        e = entries[static_cast<size_t>(i)];
        bool changed = true;
        switch (e.kind) {
            case MenuKind::Check: e.value = e.value != 0 ? 0 : 1; break;
            case MenuKind::Choice: e.value = static_cast<int16_t>(item - e.firstItem); break;
            // Choosing a mixed item turns it on: 2 becomes 1, and further choices alternate
            // between 0 and 1.
            case MenuKind::ThreeState: e.value = e.value == 1 ? 0 : 1; break;
            default: changed = false; break;
        }
        if (changed) {
            e.state |= kMenuEntryChanged;
            writeEntry(self, i, e);
            markState(self, kMenuItemsChanged);
        }
    }
    if (i >= 0 && e.kind == MenuKind::DriverList) {
        openDriver(self, item);
    } else {
        const bool bound = i >= 0 && (e.state & kMenuEntryBound) != 0;
        const int32_t command = bound ? e.command : static_cast<int32_t>(sel::MRespond::IsCommandEnabled.value);
        applicationEntries().doCommand(command, self, i >= 0 ? e.commandNumber : 0);
        // e is a copy made before the command ran, so the callback and its data are those of the
        // item chosen even if the command changed the entries.
        if (i >= 0 && e.callback != nullptr) e.callback(e.commandNumber, e.data);
    }
    TbxMenuHiliteTitle(0);
}

// ---- Dynamic items ----

int16_t freeMenuId() {
    // The layer's list, its menus by id and the MENU resources are all asked, since a resource not
    // yet loaded could still bring in a menu with that id. The lowest free id is taken; 0 means
    // that there is none.
    for (int16_t id = kFirstDynamicMenuId; id <= kLastDynamicMenuId; ++id)
        if (TbxMenuFindInList(id) == 0 && TbxMenuGetById(id) == 0 && !tbxResourceExists(tbxFourCC("MENU"), id))
            return id;
    return 0;
}

void menuInsertItem(SelectorValue, ObjRef self, int32_t menuCommandNumber, int32_t position, const char* text,
                    int32_t newCommandNumber, int32_t kind) {
    // A position of 0 or more inserts after that many items; a negative one asks for a place in
    // sorted order. Menu command number 0 puts the new entry outside any menu, and then no layer
    // item is inserted.
    std::vector<MenuEntry> entries = loadEntries(self);
    int16_t parentId = 0;
    if (menuCommandNumber != 0) {
        const int32_t m = findEntry(entries, menuCommandNumber);
        if (m < 0 || entries[static_cast<size_t>(m)].kind != MenuKind::Menu) return;
        parentId = menuIdOf(entries[static_cast<size_t>(m)].data);
        if (parentId == 0) return;
    }
    int32_t after = 0;
    if (parentId != 0) {
        const int32_t n = TbxMenuCountItems(parentId);
        if (n >= kHighestMenuByte) {
            raiseError(kErrMenuFull, parentId);
            return;
        }
        if (position >= 0) {
            after = std::min(position, n);
        } else {
            // The sorted search begins after -position - 1 items: -1 compares from the first item,
            // -3 leaves items 1 and 2 alone. The 64-bit step keeps the negation of the smallest
            // int32_t from overflowing.
            after = std::min<int64_t>(-int64_t(position) - 1, n);
            const size_t length = std::strlen(text);
            // Stops before the first item that compares greater than the text, so a new item goes
            // behind its equals. The result is in order only if the items searched were in order
            // already.
            for (; after < n; ++after) {
                uint8_t itemText[256] = {};
                TbxMenuItemGetText(parentId, static_cast<int16_t>(after + 1), itemText);
                if (TbxCompareText(itemText + 1, itemText[0], reinterpret_cast<const uint8_t*>(text),
                                   static_cast<int32_t>(length)) > 0)
                    break;
            }
        }
    }
    // A new menu has to be added to the layer's bar, so an installed object is marked as not
    // installed here and installed again at the end. The failure path below must put gInstalled
    // back itself.
    const bool wasInstalled = kind == static_cast<int32_t>(MenuKind::Menu) && gInstalled == self;
    if (wasInstalled) gInstalled = kNullObject;
    MenuEntry e;
    e.commandNumber = static_cast<uint16_t>(newCommandNumber);
    e.kind = static_cast<MenuKind>(kind);
    e.menuId = static_cast<uint8_t>(parentId);
    e.firstItem = static_cast<uint8_t>(std::clamp(position, 0, kHighestMenuByte));
    e.itemCount = kind == static_cast<int32_t>(MenuKind::Choice) ? 0 : 1;
    std::string itemText;
    if (kind == static_cast<int32_t>(MenuKind::Menu)) {
        const int16_t id = freeMenuId();
        if (id == 0) {
            if (wasInstalled) gInstalled = self;
            raiseError(kErrNoFreeMenuId, 0);
            return;
        }
        e.data = TbxMenuNew(id, pascalOf(text).data());
        // In the layer's item notation '/' with character 27 marks an item that opens a submenu,
        // and the character after '!' carries the submenu's id.
        itemText = std::string(text) + "/" + char(27) + "!" + char(id);
        e.state = kMenuEntryChanged | kMenuEntryEnabled;
    } else {
        itemText = literalItemText(text);
        e.state = std::strcmp(text, "-") == 0 ? kMenuEntryChanged : kMenuEntryChanged | kMenuEntryEnabled;
    }
    entries.push_back(e);
    if (parentId != 0) {
        if (kind == static_cast<int32_t>(MenuKind::Menu))
            TbxMenuItemInsert(parentId, pascalOf(itemText).data(), static_cast<int16_t>(after));
        else
            insertLiteralItem(parentId, itemText, after);
        entries.back().firstItem = static_cast<uint8_t>(after + 1);
        // Inserting after 2 makes the new item number 3, and entries that began at 3 and 4 move to
        // 4 and 5. The new entry is exempt because it already has its final number.
        renumber(entries, parentId, after + 1, 1, static_cast<int32_t>(entries.size() - 1), false);
    }
    storeEntries(self, entries);
    markState(self, kMenuItemsChanged);
    // Install reads the stored entries, so it must come after storeEntries.
    if (wasInstalled) send(sel::MMenu::Install, self);
}

void menuRemoveItem(SelectorValue, ObjRef self, int32_t commandNumber) {
    std::vector<MenuEntry> entries = loadEntries(self);
    const int32_t i = findEntry(entries, commandNumber);
    if (i < 0) return;
    // A copy, because the erase below shifts the list.
    const MenuEntry removed = entries[static_cast<size_t>(i)];
    if (removed.menuId != 0 && findMenuEntry(entries, removed.menuId) >= 0)
        TbxMenuItemDelete(removed.menuId, removed.firstItem);
    entries.erase(entries.begin() + i);
    renumber(entries, removed.menuId, removed.firstItem, -1, -1, false);
    if (removed.kind == MenuKind::Menu) {
        // Entries for the removed menu's own items are looked up by its id and item number. With
        // no layer menu n is 0, so entries with menu id 0 are not mistaken for its items.
        const int16_t submenu = menuIdOf(removed.data);
        const int32_t n = submenu != 0 ? TbxMenuCountItems(submenu) : 0;
        for (int32_t item = 1; item <= n; ++item)
            for (size_t j = 0; j < entries.size(); ++j)
                if (entries[j].menuId == submenu && entries[j].firstItem == item) {
                    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(j));
                    break;
                }
    }
    storeEntries(self, entries);
    markState(self, kMenuItemsChanged);
}

// The choice list of a command number with its menu found: its index, else -1.
int32_t findChoiceList(const std::vector<MenuEntry>& entries, int32_t commandNumber) {
    const int32_t i = findEntry(entries, commandNumber);
    if (i < 0 || entries[static_cast<size_t>(i)].kind != MenuKind::Choice) return -1;
    return findMenuEntry(entries, entries[static_cast<size_t>(i)].menuId) >= 0 ? i : -1;
}

int32_t menuAppendChoice(SelectorValue, ObjRef self, int32_t commandNumber, int32_t index, const char* text,
                         bool literal) {
    // Returns the index the choice really got, or -1 when there is no such list or no room. The
    // index is clamped: 9 in a list of two becomes 2, the end.
    std::vector<MenuEntry> entries = loadEntries(self);
    const int32_t i = findChoiceList(entries, commandNumber);
    if (i < 0) return -1;
    MenuEntry& list = entries[static_cast<size_t>(i)];
    const int32_t clamped = std::clamp<int32_t>(index, 0, list.itemCount);
    const int32_t item = list.firstItem + clamped;
    if (item > kHighestMenuByte || TbxMenuCountItems(list.menuId) >= kHighestMenuByte) return -1;
    if (literal) TbxMenuItemInsert(list.menuId, pascalOf(text).data(), static_cast<int16_t>(item - 1));
    else insertLiteralItem(list.menuId, literalItemText(text), item - 1);
    list.itemCount = static_cast<uint16_t>(list.itemCount + 1);
    list.state |= kMenuEntryChanged;
    // At index 0 the list's own first item falls within the range moved; only being the kept entry
    // holds it in place while the entries after it move down by one.
    renumber(entries, list.menuId, item, 1, i, true);
    storeEntries(self, entries);
    markState(self, kMenuItemsChanged);
    return clamped;
}

void menuRemoveChoice(SelectorValue, ObjRef self, int32_t commandNumber, int32_t index) {
    std::vector<MenuEntry> entries = loadEntries(self);
    const int32_t i = findChoiceList(entries, commandNumber);
    if (i < 0) return;
    MenuEntry& list = entries[static_cast<size_t>(i)];
    if (index < 0 || index >= list.itemCount) return;
    const int32_t item = list.firstItem + index;
    TbxMenuItemDelete(list.menuId, static_cast<int16_t>(item));
    list.itemCount = static_cast<uint16_t>(list.itemCount - 1);
    list.state |= kMenuEntryChanged;
    // In a list of three at item 3, removing index 1 deletes item 4, and an entry that began at
    // item 6 moves up to 5.
    renumber(entries, list.menuId, item, -1, i, false);
    storeEntries(self, entries);
    markState(self, kMenuItemsChanged);
}

void menuClearChoices(SelectorValue, ObjRef self, int32_t commandNumber) {
    std::vector<MenuEntry> entries = loadEntries(self);
    const int32_t i = findChoiceList(entries, commandNumber);
    if (i < 0) return;
    MenuEntry& list = entries[static_cast<size_t>(i)];
    const int32_t count = list.itemCount;
    // The items behind a deleted one move up, so deleting the first item count times removes the
    // whole list.
    for (int32_t n = 0; n < count; ++n) TbxMenuItemDelete(list.menuId, list.firstItem);
    // The entry itself stays and keeps firstItem, so menuAppendChoice can fill the list again at
    // the same place.
    list.itemCount = 0;
    list.state |= kMenuEntryChanged;
    renumber(entries, list.menuId, list.firstItem, -count, i, false);
    storeEntries(self, entries);
    markState(self, kMenuItemsChanged);
}

void menuSetChoiceText(SelectorValue, ObjRef self, int32_t commandNumber, int32_t index, const char* text) {
    const std::vector<MenuEntry> entries = loadEntries(self);
    const int32_t i = findEntry(entries, commandNumber);
    if (i < 0) return;
    MenuEntry e = entries[static_cast<size_t>(i)];
    // Any kind except a Menu is accepted, so this also renames single items outside choice lists.
    if (e.kind == MenuKind::Menu || index < 0 || index >= e.itemCount) return;
    TbxMenuSetItemText(e.menuId, static_cast<int16_t>(e.firstItem + index), pascalOf(text).data());
    e.state |= kMenuEntryChanged;
    writeEntry(self, i, e);
    markState(self, kMenuItemsChanged);
}

}  // namespace

int32_t menuEntryCount(ObjRef menus) { return countOf(menus); }
// The index must lie between 0 and menuEntryCount less one.
MenuEntry menuEntryAt(ObjRef menus, int32_t index) { return readEntry(menus, index); }
uint32_t menuState(ObjRef menus) { return stateOf(menus); }
int32_t menuModalDepth(ObjRef menus) { return modalDepth(menus); }

// The id is the first two bytes of the menu's record, high byte first: 0x00 0x80 is 128. A null
// menu, one without a record or one shorter than two bytes gives 0, which the callers take as no
// menu.
int16_t menuIdOf(TbxMenu menu) {
    if (menu == 0) return 0;
    const uint8_t* record = TbxBlockPointer(menu);
    if (record == nullptr || TbxBlockGetSize(menu) < 2) return 0;
    return static_cast<int16_t>((record[0] << 8) | record[1]);
}

// Null when no menu object is installed; the reference is not retained for the caller.
ObjRef installedMenuBar() { return gInstalled; }

// Binds the selectors to the functions above. They have internal linkage, so other source files
// reach them only by sending these messages.
void registerClass_MMenu(ClassBuilder& b) {
    b.method(sel::Object::New, &menuNew)
        .method(sel::Object::Free, &menuFree)
        .method(sel::MMenu::Install, &menuInstall)
        .method(sel::MMenu::ClearChoices, &menuClearChoices)
        .method(sel::MMenu::RemoveItem, &menuRemoveItem)
        .method(sel::MMenu::RemoveChoice, &menuRemoveChoice)
        .method(sel::MMenu::FindItemInMenu, &menuFindItemInMenu)
        .method(sel::MMenu::ItemForMenuResult, &menuItemForMenuResult)
        .method(sel::MMenu::GetItemCount, &menuGetItemCount)
        .method(sel::MMenu::GetItemText, &menuGetItemText)
        .method(sel::MMenu::GetItemValue, &menuGetItemValue)
        .method(sel::MMenu::InsertItem, &menuInsertItem)
        .method(sel::MMenu::AppendChoice, &menuAppendChoice)
        .method(sel::MMenu::Invalidate, &menuInvalidate)
        .method(sel::MMenu::Uninstall, &menuUninstall)
        .method(sel::MMenu::SetItemCommand, &menuSetItemCommand)
        .method(sel::MMenu::EnableItem, &menuEnableItem)
        .method(sel::MMenu::SetModalState, &menuSetModalState)
        .method(sel::MMenu::SetItemData, &menuSetItemData)
        .method(sel::MMenu::SetChoiceText, &menuSetChoiceText)
        .method(sel::MMenu::SetItemValue, &menuSetItemValue)
        .method(sel::MMenu::UpdateItems, &menuUpdateItems)
        .method(sel::MMenu::Create, &menuCreate)
        .method(sel::MMenu::HandleMenuChoice, &menuHandleMenuChoice);
}
