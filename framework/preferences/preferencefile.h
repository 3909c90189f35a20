// The preference file: the 4840 bytes of the preference block, nothing before or after them,
// named by item 2 of 'STR#' 5015 in the folder of the user's configuration (a program folder may
// be read-only).
//
// Loading reads the file into a scratch block and takes it only when it holds the whole block and
// starts with this program's tag (item 1 of 'STR#' 5010 and item 2, zero-terminated within its
// 256 bytes); anything else leaves the defaults. A taken block's records are checked by their
// owners' load checks, a record that fails taking its defaults, and the seven view-menu states
// must each be 0 or 1. Saving writes a temporary file beside the preference file and renames it
// over the old one, so that a failed save leaves the old file whole; a failure is logged, never
// reported. A new file gets the type and creator of output file kind 18.
#pragma once
#include <string>

#include "runtime/core/object.h"

inline constexpr int16_t kPreferenceFileList = 5015;

// The preference file's path in a folder ("" when 'STR#' 5015 names none).
std::string preferenceFilePath(const std::string& folder);

// Loads the block from the file in the folder; with no such file, or one that is short or
// foreign, the block is reset. Answers whether the file was taken.
bool loadPreferencesFrom(const std::string& folder);
// Saves the block into the folder; false (after logging why) when it could not be written.
bool savePreferencesTo(const std::string& folder);

// The same in preferencesFolder(): at start-up and at the end of the session.
void loadPreferences();
void savePreferencesFile(int32_t ignored = 0);

// The check states of the view menu commands 250, 260, 310, 320, 330, 620 and 630 from the menu
// object into the block, and back: 250, 260, 330, 310 and 320 set in that order, then
// "LayerWinVisible" and "ToolWinVisible" posted as "Yes" or "No" from the states of 620 and 630.
void storeViewMenuStates(ObjRef menus);
void restoreViewMenuStates(ObjRef menus);
