// Failure frames: raising with and without a frame, nesting, re-raising.
#include <gtest/gtest.h>

#include "runtime/core/failure.h"
#include "runtime/core/memory.h"
#include "platform/base/tbxmemory.h"

namespace {

TEST(Failures, RaiseWithNoFrameReturnsAndLeavesTheLastFailure) {
    clearLastFailure();
    // Within this scope no frame is in force, so raiseError has nowhere to go and comes back to
    // its caller. It also records nothing: the pair -108 and 7 must not show up as the last
    // failure, which stays at 0 and 0.
    NoFailureFrameScope noFrame;
    EXPECT_FALSE(failureFrameInstalled());
    raiseError(-108, 7);
    EXPECT_EQ(lastFailureCode(), 0);
    EXPECT_EQ(lastFailureValue(), 0);
}

TEST(Failures, NestedFramesReraiseTheSamePair) {
    std::vector<std::string> trail;
    Failure outer{};
    withFailureFrame(
        [&] {
            // The inner handler runs with its own frame already off, so raising there goes to the
            // outer frame and not back into itself. The re-raise also leaves the outer body, which
            // is why "not reached" must not be in the trail.
            withFailureFrame([&] { raiseError(-39, 0x1234); },
                             [&](const Failure& f) {
                                 trail.push_back("inner");
                                 raiseError(f.code, f.value);
                             });
            trail.push_back("not reached");
        },
        [&](const Failure& f) {
            trail.push_back("outer");
            outer = f;
        });
    EXPECT_EQ(trail, (std::vector<std::string>{"inner", "outer"}));
    EXPECT_EQ(outer.code, -39);
    EXPECT_EQ(outer.value, 0x1234);
    EXPECT_EQ(lastFailureCode(), -39);
    EXPECT_EQ(lastFailureValue(), 0x1234);
}

TEST(Failures, ANormalExitPopsTheFrame) {
    bool innerCaught = false;
    Failure failure{};
    bool ok = tryWithFailureFrame(
        [&] {
            // This frame is left without a failure. If it stayed installed, the raise on the next
            // line would go to a handler whose scope has ended.
            withFailureFrame([] {}, [&](const Failure&) { innerCaught = true; });
            raiseError(5, 6);
        },
        &failure);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(innerCaught);
    EXPECT_EQ(failure.code, 5);
}

TEST(Failures, MemoryErrors) {
    for (int16_t code : {-108, -1100, -41, -125, -151, -152, -207, -601, -620, 25})
        EXPECT_TRUE(isMemoryError(code)) << code;
    for (int16_t code : {0, -109, -39, 4}) EXPECT_FALSE(isMemoryError(code)) << code;
}

TEST(Failures, TextsComeFromTheOneList) {
    EXPECT_STREQ(failureText(-108), "There is not enough memory.");
    EXPECT_EQ(failureText(12345), nullptr);
}

TEST(Failures, DisposeRegionAndClear) {
    TbxHandle region = 0;
    disposeRegionAndClear(&region);
    EXPECT_EQ(region, 0);
    region = TbxRegionNew();
    ASSERT_NE(region, 0);
    // The variable is set to zero by the call, so a second copy of the handle is needed to ask
    // afterwards whether the block was given back. The first call above shows that a zero handle
    // is accepted.
    TbxHandle kept = region;
    disposeRegionAndClear(&region);
    EXPECT_EQ(region, 0);
    EXPECT_EQ(TbxBlockPointer(kept), nullptr);  // given back
}

}  // namespace
