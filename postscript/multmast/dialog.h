// The multiple-master dialogs: describing a design space from open fonts or naming a description
// file (dialog 135), and the texts of a custom axis (dialog 169).
#pragma once
#include "postscript/multmast/building.h"

inline constexpr int32_t kMultmastDialog = 135;
inline constexpr int32_t kCustomAxisDialog = 169;

// Dialog 135 over the open-font list (entries {name, font, code}; the code is the master pop-up,
// 17 to 20, that chose the font, 0 for none). Unless keep is set the settings take their
// defaults first. On OK the settings take the dialog's values and the masters chosen are
// remembered for the next run; then, in mode 6, the chosen description file is read, in mode 5
// the description is built from the chosen masters. Cancel changes nothing. Failures of the
// reading or the building are passed on once the dialog is closed.
void runMultmastDialog(ObjRef fontList, MultmastSettings& settings, bool keep);

// Dialog 169 for the custom axis of an axis position (0 or 1): on OK its texts are stored (name
// and type at most 15 characters, label letters and abbreviations at most 2) and the answer is
// true; cancel keeps the entry as it was.
bool runCustomAxisDialog(int32_t axisPosition);

// Forgets the masters remembered from the last run.
void forgetMultmastDialogChoices();
