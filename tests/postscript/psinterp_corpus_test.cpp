// Runs the interpreter's fuzz entry point over the checked-in corpus, so every normal test run
// drives those programs through the same path the fuzzer does.
#include <gtest/gtest.h>

// Each subsystem's tests link into one program: the entry point gets a name of its own.
#define LLVMFuzzerTestOneInput psinterpFuzzEntry
#include "fuzz/psinterp_fuzz.cpp"
#include "tests/support/fuzzcorpus.h"

namespace {

TEST(InterpreterFuzzCorpus, EveryProgramEndsCleanly) {
    fuzzcorpus::replay("psinterp", 5, [](const std::string&, const std::vector<uint8_t>&) {
        EXPECT_EQ(stepBudget(), kDefaultStepBudget);
    });
}

}  // namespace
