#include "runtime/core/nullobject.h"

namespace {
ObjRef gNullObject = kNullObject;
}

ObjRef nullObject() { return gNullObject; }
void setNullObject(ObjRef object) { gNullObject = object; }
