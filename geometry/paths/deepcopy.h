// Copies of containers together with the objects they hold.
#pragma once
#include "runtime/core/object.h"

// A copy of the array (Object::Copy) in which every counted reference of every element is
// replaced by a retained copy of the object it named (Object::Copy; empty references stay empty),
// the reference to the original being released. On a failure the half-made copy is freed and the
// failure raised again. The copy has count 0, as Object::Copy answers it.
ObjRef deepCopyArray(ObjRef array);
