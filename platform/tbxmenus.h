// Menus of the toolbox layer: the menu bar's model, without drawing.
//
// A menu is known by its id and has a number of items (numbered from 1) and an enable word: bit 0
// enables the menu as a whole, bit n item n. Items above 31 have no bit and are always enabled.
// Menus are made with TbxMenuNew and shown in the bar with TbxMenuInsert; TbxMenuFindInList
// answers only for installed menus. The bar remembers its highlighted title (0 for none) and
// counts its redraws; the alert sound counts its beeps, so callers can be checked without a
// screen.
#pragma once
#include <cstdint>

// Makes (or remakes) a menu with itemCount items, all enabled, not yet in the bar.
void TbxMenuNew(int16_t menuId, int16_t itemCount);
// Puts the menu in the bar, or takes it out; unknown ids are ignored.
void TbxMenuInsert(int16_t menuId);
void TbxMenuDelete(int16_t menuId);
// Forgets every menu and resets the bar (tests).
void TbxMenuClearAll();

// True when the menu is in the bar.
bool TbxMenuFindInList(int16_t menuId);
// The number of items of a known menu, 0 for an unknown one.
int16_t TbxMenuCountItems(int16_t menuId);
// Item 0 is the menu as a whole. Items above 31 and unknown menus are left alone.
void TbxMenuItemEnable(int16_t menuId, int16_t item);
void TbxMenuItemDisable(int16_t menuId, int16_t item);
// The item's own bit (items above 31: true); false for an unknown menu.
bool TbxMenuItemIsEnabled(int16_t menuId, int16_t item);
// The menu record's enable word (0 for an unknown menu), and its replacement.
uint32_t TbxMenuGetEnableWord(int16_t menuId);
void TbxMenuSetEnableWord(int16_t menuId, uint32_t word);

// Highlights a title in the bar (0 removes the highlight).
void TbxMenuHiliteTitle(int16_t menuId);
int16_t TbxMenuHilitedTitle();
// Redraws the bar.
void TbxMenuBarDraw();
int32_t TbxMenuBarDrawCount();

// Sounds the alert for the duration in ticks.
void TbxSoundBeep(int16_t duration);
int32_t TbxSoundBeepCount();
