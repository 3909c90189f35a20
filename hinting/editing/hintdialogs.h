// The hint settings dialog (161) and the hint information dialog (164).
//
// The settings dialog edits a hint settings word (the one passed, else the hint set's) and the
// font's stem-snap values, previewing each change of the word on the hint set shown in the view:
// a hand-made set has its lists emptied or refilled from a copy made at the start, re-sorted or
// re-oriented; an automatic one is made again with the new word. The stem-snap fields show the
// font's own values (tags 177 and 178) when it has them, else those of its width statistics; OK
// stores them when they differ from the statistics' and removes them otherwise.
//
// The information dialog shows one record of the character's hint set at a time as numbers in
// user units, with buttons to step through a list, exchange the record's edges, add, delete and
// move records, and to make the hints automatic again.
#pragma once
#include "runtime/core/object.h"

inline constexpr int32_t kHintSettingsDialog = 161;
inline constexpr int32_t kHintInfoDialog = 164;

// True when accepted. The stored word (or the set's word when none is passed) receives the
// settings.
bool runHintSettingsDialog(ObjRef view, ObjRef hintSet, ObjRef character, ObjRef font, int32_t* settings);
// The settings word the items of the running settings dialog give.
int32_t readHintSettingsFromDialog();
// True when the hint set was changed.
bool runHintInfoDialog(ObjRef character, ObjRef view);

// The pop-up entry (from 1) that shows a settings word's choice in a group, and back: groups 0
// y-edge order (item 9), 1 x-edge order (10), 2 y-edge orientation (13), 3 x-edge orientation
// (14). A word outside the group's choices shows the last entry.
int32_t settingsPopupEntry(int32_t group, int32_t settings);
int32_t settingsPopupBits(int32_t group, int32_t entry);
