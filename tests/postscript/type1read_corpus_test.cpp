// Runs the font reader's fuzz entry point over its checked-in corpus: one seed per kind of hostile
// font program the reader must survive.
#include <gtest/gtest.h>

#define LLVMFuzzerTestOneInput type1readFuzzEntry
#include "fuzz/type1read_fuzz.cpp"
#include "tests/support/fuzzcorpus.h"

namespace {

TEST(Type1ReadFuzzCorpus, EveryFontEndsCleanly) {
    fuzzcorpus::replay("type1read", 10, [](const std::string&, const std::vector<uint8_t>&) {
        EXPECT_EQ(stepBudget(), kDefaultStepBudget);
    });
}

}  // namespace
