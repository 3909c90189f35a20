// The metrics readers' import, as automatic kerning reads a kerning file: the file (the program's
// own metrics text, AFM or PFM) is read into the target font; with kImportKerningOnly only its
// kerning pairs, stored with Kerning::SetKernValue into the target's kerning (tag 139), scaled by
// the target's units per em (tag 18) and mapped to codes through its encoding (tag 19). Answers
// false when the file was not read. The metrics readers fill this entry when they exist; until
// then no file is read.
#pragma once
#include "runtime/core/object.h"

inline constexpr int32_t kImportKerningOnly = 2;

struct MetricsImport {
    bool (*importFile)(ObjRef target, ObjRef file, int32_t flags);
};

MetricsImport& metricsImport();
