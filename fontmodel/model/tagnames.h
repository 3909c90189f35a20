// The well-known tag names: one interned name per tag 0..186 (item tag + 1 of 'STR#' 17474),
// kept for the run. They are the aspects of Object::Changed and the names under which the
// database file stores tags. loadTagNameTable builds the table once at start-up and installs
// the look-ups behind the runtime's forward calls.
#pragma once
#include "runtime/io/tagnames.h"
#include "runtime/core/object.h"

void loadTagNameTable();
// The name of a tag, or null for a tag outside 0..186.
ObjRef getTagName(int32_t tag);
// The tag whose name object this is (names are atoms: compared by handle), 187 for any other.
int32_t getTagForName(ObjRef name);
