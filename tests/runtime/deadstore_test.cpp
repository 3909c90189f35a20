// A variable assigned from a call that raises keeps the value it held. GCC 12's tree-level
// dead-store pass drops the first store of a small struct (ObjRef, ClassId) when a later call's
// result is assigned over it, even when that call throws, so after the frame catches the failure
// the variable reads whatever the register held. The build turns the pass off for GCC; this file
// is compiled with optimisation (tests/CMakeLists.txt) so that the case fails when it is on.
#include <gtest/gtest.h>

#include "runtime/core/failure.h"
#include "runtime/core/types.h"

namespace {

__attribute__((noinline)) ObjRef raiseInsteadOfMaking(int16_t code) {
    raiseError(code, 0);
    return ObjRef{2};
}

__attribute__((noinline)) int32_t valueAfterFailedAssignment(int16_t code) {
    ObjRef made{1};
    tryWithFailureFrame([&] { made = raiseInsteadOfMaking(code); });
    return made.id();
}

TEST(DeadStores, AVariableAssignedFromARaisingCallKeepsItsValue) {
    EXPECT_EQ(valueAfterFailedAssignment(-108), 1);
}

}  // namespace
