// Runs the packed-rows fuzz entry point over the checked-in corpus, so every normal test run
// expands those inputs through the same path the fuzzer drives.
#include <gtest/gtest.h>

// Each subsystem's tests link into one program: the entry point gets a name of its own.
#define LLVMFuzzerTestOneInput bitmappackFuzzEntry
#include "fuzz/bitmappack_fuzz.cpp"
#include "tests/support/fuzzcorpus.h"

namespace {

TEST(BitmapPackFuzzCorpus, EveryInputExpandsOrIsRefused) { fuzzcorpus::replay("bitmappack", 10); }

}  // namespace
