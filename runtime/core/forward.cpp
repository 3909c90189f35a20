#include "runtime/core/forward.h"

namespace {
void identityPoint(const TransformRecord*, FixedPoint*) {}
Fixed identityCoordinate(const TransformRecord*, Fixed value, bool) { return value; }
void keepMatrixFlags(TransformRecord*, bool) {}
// Until start-up installs the names of the program's tag-name list, no tag has a name.
ObjRef noTagName(int32_t) { return kNullObject; }
int32_t noTagForName(ObjRef) { return tag::Count; }
}  // namespace

ForwardCalls& forwardCalls() {
    // Process-wide seam, filled at start-up.
    static ForwardCalls calls{&identityPoint, &identityCoordinate, &noTagName, &noTagForName, &keepMatrixFlags};
    return calls;
}
