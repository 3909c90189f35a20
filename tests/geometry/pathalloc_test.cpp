/*
 * Checks which error codes reach a caller of the path engine's allocator. Each failing call runs
 * inside a failure frame, and the test reads the code from the Failure it fills. The cancel check
 * and the forced allocation failures outlive a call, so the tests put them back themselves.
 */
#include <gtest/gtest.h>

#include "platform/base/tbxmemory.h"
#include "geometry/math/pathalloc.h"
#include "runtime/core/failure.h"

namespace {

// Takes a plain function pointer, so only lambdas without captures fit. A body that raises nothing
// fails the expectation here.
Failure failureOf(void (*body)()) {
    Failure failure{};
    EXPECT_FALSE(tryWithFailureFrame(body, &failure));
    return failure;
}

TEST(PathAlloc, EngineErrorsTranslate) {
    // Only 8203 changes, to -108; the other rows must come through as raised.
    const struct {
        int16_t raised, expected;
    } cases[] = {{8203, -108}, {-108, -108}, {8201, 8201}, {-1100, -1100}};
    for (const auto& c : cases) {
        Failure failure{};
        EXPECT_FALSE(tryWithFailureFrame([&] { raiseEngineError(c.raised); }, &failure));
        EXPECT_EQ(failure.code, c.expected) << c.raised;
        EXPECT_EQ(failure.value, 0);
    }
}

TEST(PathAlloc, BlocksAndExhaustion) {
    void* block = engineAllocBlock(256);
    ASSERT_NE(block, nullptr);
    static_cast<uint8_t*>(block)[255] = 7;
    engineFreeBlock(block);
    engineFreeBlock(nullptr);

    // Whatever the memory manager raises (here for a block it can never make) becomes -108.
    EXPECT_EQ(failureOf([] { engineAllocBlock(0x7FFFFFF0); }).code, -108);
    tbxFailNextAllocations(1000);
    const Failure exhausted = failureOf([] { engineAllocBlock(1 << 20); });
    // Cancels what is left of the 1000 forced failures before anything else allocates.
    tbxFailNextAllocations(0);
    EXPECT_EQ(exhausted.code, -108);
}

TEST(PathAlloc, CancelPassesThroughAndFreesTheBlock) {
    // The hook raises from within the allocation, and its code must arrive as 8201, not as -108.
    const PathEngineCancelCheck previous = setPathEngineCancelCheck([] { raiseError(kEngineErrorCancelled, 0); });
    EXPECT_EQ(failureOf([] { engineAllocBlock(64); }).code, 8201);
    setPathEngineCancelCheck(nullptr);
    void* block = engineAllocBlock(64);
    EXPECT_NE(block, nullptr);
    engineFreeBlock(block);
    setPathEngineCancelCheck(previous);
}

}  // namespace
