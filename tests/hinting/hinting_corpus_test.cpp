// Runs the hinting fuzz entry point over the checked-in corpus, so every normal test run hints
// and instructs those contours: single characters, a font pass with refresh, curves, diagonals,
// user zones and degenerate contours.
#include <gtest/gtest.h>

// Each subsystem's tests link into one program: the entry point gets a name of its own.
#define LLVMFuzzerTestOneInput hintingFuzzEntry
#include "fuzz/hinting_fuzz.cpp"
#include "tests/support/fuzzcorpus.h"

namespace {

TEST(HintingFuzzCorpus, EveryInputEndsCleanly) { fuzzcorpus::replay("hinting", 6); }

}  // namespace
