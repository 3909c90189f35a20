// Runs the sfnt reader's fuzz entry point over the checked-in corpus, so every normal test run
// reads those files through the same path the fuzzer drives.
#include <gtest/gtest.h>

// Each subsystem's tests link into one program: the entry point gets a name of its own.
#define LLVMFuzzerTestOneInput sfntFuzzEntry
#include "fuzz/sfnt_fuzz.cpp"
#include "tests/support/fuzzcorpus.h"

namespace {

TEST(SfntFuzzCorpus, EveryFileReadsOrEndsCleanly) { fuzzcorpus::replay("sfnt", 4); }

}  // namespace
