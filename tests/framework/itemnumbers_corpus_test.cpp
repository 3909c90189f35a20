// Runs the itemnumbers fuzz entry point over its checked-in corpus, so every normal test run drives
// the seeds and the inputs that once broke it along the path the fuzzer takes.
#include <gtest/gtest.h>

// Each subsystem's tests link into one program: the entry point gets a name of its own.
#define LLVMFuzzerTestOneInput itemnumbersFuzzEntry
#include "fuzz/itemnumbers_fuzz.cpp"
#include "tests/support/fuzzcorpus.h"

namespace {

TEST(ItemNumbersFuzzCorpus, EveryInputRunsCleanly) { fuzzcorpus::replay("itemnumbers", 4); }

}  // namespace
