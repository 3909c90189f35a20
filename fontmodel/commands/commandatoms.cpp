/*
 * Interns a fixed set of name atoms once and hands them out by enum value.
 */
#include "fontmodel/commands/commandatoms.h"

#include "runtime/containers/names.h"

namespace {

// The order must match CommandAtom, because the enum value is the index.
constexpr const char* kAtomNames[kCommandAtomCount] = {"CmdCleanup",  "CmdSetup",    "KeyView",       "CmdStack",
                                                       "RefsChanged", "DictChanged", "KeyNotPresent", "Font"};
// Process-wide: the command atoms, interned once.
ObjRef gAtoms[kCommandAtomCount] = {};

}  // namespace

ObjRef commandAtom(CommandAtom atom) { return gAtoms[static_cast<int32_t>(atom)]; }

// Filled slots are skipped, so a repeated call changes nothing.
void internCommandAtoms() {
    for (int32_t i = 0; i < kCommandAtomCount; ++i)
        if (gAtoms[i] == kNullObject) gAtoms[i] = internName(kAtomNames[i], cls::MName);
}
