#include "runtime/core/forward.h"

#include "runtime/containers/tagnames.h"

namespace {
void identityPoint(const TransformRecord*, FixedPoint*) {}
Fixed identityCoordinate(const TransformRecord*, Fixed value, bool) { return value; }
void keepMatrixFlags(TransformRecord*, bool) {}
}  // namespace

ForwardCalls& forwardCalls() {
    static ForwardCalls calls{&identityPoint, &identityCoordinate, &tagNameFromResources,
                              &tagForNameFromResources, &keepMatrixFlags};
    return calls;
}
