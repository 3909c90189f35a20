// The equivalences dialog: edits a document's equivalence lists as a scrolling table of ten rows,
// in a kerning variant (dialog 182: the left-side and right-side lists side by side) and a metrics
// variant (dialog 184: the metric list), with import and export of equivalence files. The dialog
// edits copies; OK applies them to the font and stores them in the document, Cancel drops them.
#pragma once
#include <cstdint>

#include "fontfiles/equivalences/equivalencefiles.h"

// settings: the first byte of the equivalences settings record (preference 49), used by the
// kerning variant only (its "create pairs" check box); keepSetting false sets it to 1 first.
void runEquivalencesDialog(ObjRef font, EquivalenceVariant variant, uint8_t* settings, bool keepSetting);

// The file dialogs of import and export: a .keq or .meq file to read, or the file to write
// (offered under the font's name). Null when the user cancels.
ObjRef chooseEquivalenceFileToOpen(EquivalenceVariant variant);
ObjRef chooseEquivalenceFileToSave(ObjRef font, EquivalenceVariant variant);
