// The name atoms of the commands and document managers, interned by initDocManClass and kept for
// the run. Interning the same text anywhere gives the same atom, so the application framework's
// facts of the same names are these objects.
#pragma once
#include "fontmodel/selectors.h"
#include "runtime/core/object.h"

enum class CommandAtom : int32_t {
    CmdCleanup,
    CmdSetup,
    KeyView,
    CmdStack,
    RefsChanged,
    DictChanged,
    KeyNotPresent,
    Font,
};
inline constexpr int32_t kCommandAtomCount = 8;

// The atom (null before initDocManClass ran).
ObjRef commandAtom(CommandAtom atom);
void internCommandAtoms();
