// Runs the menulayout fuzz entry point over its checked-in corpus, so every normal test run drives
// the seeds and the inputs that once broke it along the path the fuzzer takes.
#include <gtest/gtest.h>

// Each subsystem's tests link into one program: the entry point gets a name of its own.
#define LLVMFuzzerTestOneInput menulayoutFuzzEntry
#include "fuzz/menulayout_fuzz.cpp"
#include "tests/support/fuzzcorpus.h"

namespace {

TEST(MenuLayoutFuzzCorpus, EveryInputRunsCleanly) { fuzzcorpus::replay("menulayout", 4); }

}  // namespace
