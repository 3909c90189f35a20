/*
 * Keeps one process-wide call table whose defaults change nothing or give fixed answers until
 * overwritten through the returned reference.
 */
#include "runtime/forward.h"

namespace {
void identityPoint(const TransformRecord*, FixedPoint*) {}
Fixed identityCoordinate(const TransformRecord*, Fixed value, bool) { return value; }
ObjRef noTagName(int32_t) { return kNullObject; }
int32_t noTagForName(const char*) { return 187; }
void keepMatrixFlags(TransformRecord*, bool) {}
}  // namespace

ForwardCalls& forwardCalls() {
    // Built on the first call, so static initializers elsewhere can already use it.
    static ForwardCalls calls{&identityPoint, &identityCoordinate, &noTagName, &noTagForName,
                              &keepMatrixFlags};
    return calls;
}
