#include "runtime/forward.h"

namespace {
void identityPoint(const TransformRecord*, FixedPoint*) {}
Fixed identityCoordinate(const TransformRecord*, Fixed value, bool) { return value; }
ObjRef noTagName(int32_t) { return kNullObject; }
}  // namespace

ForwardCalls& forwardCalls() {
    static ForwardCalls calls{&identityPoint, &identityCoordinate, &noTagName};
    return calls;
}
