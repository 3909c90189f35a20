// Runs the PFM reader's fuzz entry point over its checked-in corpus: a seed per kind of damaged
// PFM (offsets and counts past the end, a header cut short, an empty or full character range).
#include <gtest/gtest.h>

#define LLVMFuzzerTestOneInput pfmreadFuzzEntry
#include "fuzz/pfmread_fuzz.cpp"
#include "tests/support/fuzzcorpus.h"

namespace {

TEST(PFMReadFuzzCorpus, EveryFileEndsCleanly) { fuzzcorpus::replay("pfmread", 10); }

}  // namespace
