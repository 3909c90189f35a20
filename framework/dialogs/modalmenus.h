// Menus during modal dialogs: while a modal dialog is up the menu bar offers only the edit menu's
// Cut, Copy and Paste (for the dialog's text fields). Resource 'Modl' 1 names the edit menu, its
// three items and the menus to grey, as big-endian 16-bit words:
//
//   edit menu id, Cut item, Copy item, Paste item, then menu ids to grey, ended by 0xFFFF
//
// The words are read through a bounded cursor; a list that runs to the end of the resource
// without 0xFFFF ends there, and a resource too short for the first four words counts as missing.
// A missing resource sounds the alert and changes nothing.
//
// The pair does not nest: disabling is idempotent through the modal-menus flag, and restoring
// does not look at the flag, so a dialog opened from a modal dialog restores the menus when it
// goes, while the outer one is still up.
#pragma once
#include <cstdint>

void disableMenusForModal();
void restoreMenusAfterModal();
// 1, 2 or 3 when the menu is the edit menu and the item its Cut, Copy or Paste item; else 0.
int32_t matchModlEntry(int16_t menuId, int16_t item);
// The modal-menus flag (tests).
bool modalMenusActive();
