// Runs the preferencefile fuzz entry point over its checked-in corpus, so every normal test run drives
// the seeds and the inputs that once broke it along the path the fuzzer takes.
#include <gtest/gtest.h>

// Each subsystem's tests link into one program: the entry point gets a name of its own.
#define LLVMFuzzerTestOneInput preferencefileFuzzEntry
#include "fuzz/preferencefile_fuzz.cpp"
#include "tests/support/fuzzcorpus.h"

namespace {

TEST(PreferenceFileFuzzCorpus, EveryInputRunsCleanly) { fuzzcorpus::replay("preferencefile", 4); }

}  // namespace
