// Runs the overlap fuzz entry point over its checked-in corpus: random contour sets, tiny ones
// among them, and copies lying almost on top of each other, each of which once hung or was
// refused.
#include <gtest/gtest.h>

// Each subsystem's tests link into one program: the entry point gets a name of its own.
#define LLVMFuzzerTestOneInput overlapsetsFuzzEntry
#include "fuzz/overlapsets_fuzz.cpp"
#include "tests/support/fuzzcorpus.h"

namespace {

TEST(OverlapSetsFuzzCorpus, EveryInputEndsCleanly) {
    fuzzcorpus::replay("overlapsets", 1, [](const std::string&, const std::vector<uint8_t>&) {
        EXPECT_EQ(engineChunkCount(), 0);
    });
}

}  // namespace
