// Menus of the toolbox layer: menu records, the menu bar, and tracking menus with the mouse.
//
// A menu (TbxMenu) is a block in the menu record's layout, which the program reads: id (i16),
// width and height (i16, set by TbxMenuRecalcSize), a procedure word (i32, 0), the enable word
// (u32: bit 0 the menu as a whole, bit k item k; items above 31 have no bit and are always
// enabled), the title (length-prefixed), then each item: its text (length-prefixed), icon,
// command key, mark and style bytes; a 0 byte ends the list. Menus are known by id once made
// (TbxMenuNew, TbxMenuFromResource); the bar shows the menus inserted before 0 (at the end) or
// before another menu; menus inserted before -1 are submenus and pop-ups, found by id but not
// shown in the bar.
//
// Item texts given to TbxMenuItemAppend and TbxMenuItemInsert may hold several items separated
// by ';' or a return, with metacharacters: '^' and a character (icon), '!' and a character
// (mark), '<' and a style letter (B I U O S), '/' and a character (command key; '/' followed by
// 27 names a submenu whose id is the mark), '(' (disabled); a text that starts with '-' is a
// separator. TbxMenuSetItemText sets a text literally.
#pragma once
#include <cstdint>

#include "platform/base/tbxfiles.h"
#include "platform/base/tbxtypes.h"

using TbxMenu = TbxHandle;

inline constexpr uint8_t kTbxCheckMark = 18;
inline constexpr uint8_t kTbxMixedMark = 19;
inline constexpr uint8_t kTbxSubmenuKey = 27;

// Forgets every menu and empties the bar.
void TbxMenusInit();
// The same, under the name the tests use.
void TbxMenuClearAll();

// A new empty menu (all enabled) with that title; an existing menu of that id is replaced.
TbxMenu TbxMenuNew(int16_t menuId, const TbxPStr* title);
// A menu from a 'MENU' resource (its id is the record's); 0 when it is missing or damaged.
TbxMenu TbxMenuFromResource(int16_t resourceId);
void TbxMenuDispose(int16_t menuId);
// The menu of that id when it is in the bar or among the submenus and pop-ups, else 0.
TbxMenu TbxMenuFindInList(int16_t menuId);
// The menu of that id, inserted or not (0 when there is none).
TbxMenu TbxMenuGetById(int16_t menuId);

// Puts the menu in the bar before the menu beforeId (0: at the end; -1: as a submenu or pop-up).
void TbxMenuInsert(TbxMenu menu, int16_t beforeId);
void TbxMenuRemove(int16_t menuId);
// Takes every menu out of the bar (the menus stay known).
void TbxMenuBarClear();

// ---- Items ----
void TbxMenuItemAppend(int16_t menuId, const TbxPStr* text);
// Inserts after item afterItem (0: at the top).
void TbxMenuItemInsert(int16_t menuId, const TbxPStr* text, int16_t afterItem);
void TbxMenuItemDelete(int16_t menuId, int16_t item);
// Appends an item for the name of every resource of that type in the open files.
void TbxMenuAppendResourceNames(int16_t menuId, TbxFourCC type);
int16_t TbxMenuCountItems(int16_t menuId);
void TbxMenuSetItemText(int16_t menuId, int16_t item, const TbxPStr* text);
void TbxMenuItemGetText(int16_t menuId, int16_t item, TbxPStr* text);
void TbxMenuItemCheck(int16_t menuId, int16_t item, bool checked);
void TbxMenuSetItemMark(int16_t menuId, int16_t item, uint8_t mark);
uint8_t TbxMenuGetItemMark(int16_t menuId, int16_t item);
void TbxMenuSetItemKey(int16_t menuId, int16_t item, uint8_t key);
uint8_t TbxMenuGetItemKey(int16_t menuId, int16_t item);
// Item 0 is the menu as a whole. Items above 31 and unknown menus are left alone.
void TbxMenuItemEnable(int16_t menuId, int16_t item);
void TbxMenuItemDisable(int16_t menuId, int16_t item);
// The item's own bit (items above 31: true); false for an unknown menu.
bool TbxMenuItemIsEnabled(int16_t menuId, int16_t item);
uint32_t TbxMenuGetEnableWord(int16_t menuId);
void TbxMenuSetEnableWord(int16_t menuId, uint32_t word);
// Sets the record's width and height for its items.
void TbxMenuRecalcSize(int16_t menuId);

// ---- The bar ----
int16_t TbxMenuBarHeightOf();
// Highlights a title in the bar (0 removes the highlight).
void TbxMenuHiliteTitle(int16_t menuId);
int16_t TbxMenuHilitedTitle();
void TbxMenuBarDraw();
int32_t TbxMenuBarDrawCount();

// The menu command for a command key: the first enabled item of the bar's menus (and their
// submenus) whose key is that character, compared without case; its title is highlighted.
// (menu id << 16) | item, or 0.
int32_t TbxMenuForCommandKey(uint8_t character);
// Tracks the mouse from a press in the bar until its release; the pixels under the menus shown
// are put back exactly. (menu id << 16) | item of an enabled item released on, else 0; the
// chosen menu's title stays highlighted.
int32_t TbxMenuBarTrack(TbxPoint16 start);
// A menu command given by the host's own menus or accelerators, (menu id << 8) | item: queued as
// a press at kTbxPostedMenuPoint (off the screen, but in the bar for TbxWindowFindAtPoint), for
// which TbxMenuBarTrack answers (menu id << 16) | item at once without tracking (command 0 answers
// 0, nothing chosen). Commands queue in the order posted.
void TbxMenuCommandPost(uint16_t command);
// Shows the menu with item `item` at (top, left) of the screen and tracks it the same way.
int32_t TbxPopupMenuTrack(TbxMenu menu, int16_t top, int16_t left, int16_t item);

// ---- Sounds ----
// Sounds the alert (the host's beep) for the duration in ticks; the count of beeps so far.
void TbxSoundBeep(int16_t duration);
int32_t TbxSoundBeepCount();
