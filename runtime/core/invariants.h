// Invariant checks of stored classes.
//
// A class whose fields must agree with each other (a length within the elements, a count equal
// to the element count, walk state at rest) registers a check here. The database reader runs the
// checks of an object's class and of each of its ancestors on every object it has read, and
// refuses the file when one fails, so data from outside never reaches code that trusts those
// fields. A check looks at the object alone, not at the objects it refers to: those may not be
// read completely yet.
#pragma once
#include "runtime/core/types.h"

using InvariantCheck = bool (*)(ObjRef object);

// Adds a check for a class (and its subclasses). A class may have several.
void registerInvariantCheck(ClassId id, InvariantCheck check);
// True when every check registered for the object's class and its ancestors holds.
bool checkInvariants(ObjRef object);
