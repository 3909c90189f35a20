// The working copy of every undoable character edit.
#pragma once
#include "fontmodel/selectors.h"
#include "runtime/core/object.h"

// A copy of the character with parts of its own: the outline, the style, the template images
// (tag 7, every image copied), the guides and the hints; every other value is shared. On a failure
// nothing made is left and the failure goes on.
ObjRef duplicateCharacter(ObjRef character);
