// Runs the path engine fuzz entry point over the checked-in corpus, so every normal test run
// drives loading, nesting and overlap removal through those contours.
#include <gtest/gtest.h>

#include "fuzz/pathengine_fuzz.cpp"
#include "tests/support/fuzzcorpus.h"

namespace {

TEST(PathEngineFuzzCorpus, EveryInputEndsCleanly) {
    fuzzcorpus::replay("pathengine", 7, [](const std::string&, const std::vector<uint8_t>&) {
        EXPECT_EQ(engineChunkCount(), 0);
    });
}

}  // namespace
