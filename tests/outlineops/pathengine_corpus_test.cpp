// Runs the path engine fuzz entry point over the checked-in corpus, so every normal test run
// drives loading, nesting and overlap removal through those contours.
#include <gtest/gtest.h>

// Each subsystem's tests link into one program: the entry point gets a name of its own.
#define LLVMFuzzerTestOneInput pathengineFuzzEntry
#include "fuzz/pathengine_fuzz.cpp"
#include "tests/support/fuzzcorpus.h"

namespace {

TEST(PathEngineFuzzCorpus, EveryInputEndsCleanly) {
    fuzzcorpus::replay("pathengine", 7, [](const std::string&, const std::vector<uint8_t>&) {
        EXPECT_EQ(engineChunkCount(), 0);
    });
}

}  // namespace
