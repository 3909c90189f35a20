// The interpreter's null object: one shared instance of Object, compared by handle only. The
// interpreter's class initialisation makes it and hands it over here; the runtime's containers
// (the sparse dictionary) answer it for absent elements and take storing it as a removal.
#pragma once
#include "runtime/core/types.h"

// 0 until the interpreter's value classes are initialised.
ObjRef nullObject();
void setNullObject(ObjRef object);
