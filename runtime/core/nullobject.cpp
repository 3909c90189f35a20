#include "runtime/core/nullobject.h"

namespace {
// Process-wide: the shared null object, made at start-up.
ObjRef gNullObject = kNullObject;
}

ObjRef nullObject() { return gNullObject; }
void setNullObject(ObjRef object) { gNullObject = object; }
