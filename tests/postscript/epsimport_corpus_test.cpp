// Runs the EPS import's fuzz entry point over the checked-in corpus.
#include <gtest/gtest.h>

// Each subsystem's tests link into one program: the entry point gets a name of its own.
#define LLVMFuzzerTestOneInput epsImportFuzzEntry
#include "fuzz/epsimport_fuzz.cpp"
#include "tests/support/fuzzcorpus.h"

namespace {

TEST(EPSImportFuzzCorpus, EveryFileEndsCleanly) {
    fuzzcorpus::replay("epsimport", 7, [](const std::string&, const std::vector<uint8_t>&) {
        EXPECT_EQ(stepBudget(), kDefaultStepBudget);
    });
}

}  // namespace
