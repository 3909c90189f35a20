// Runs the short-integer fitter's fuzz entry point over its checked-in corpus, so every normal
// test run fits those rings (strokes with and without pressure, pen angles, traced edges).
#include <gtest/gtest.h>

// Each subsystem's tests link into one program: the entry point gets a name of its own.
#define LLVMFuzzerTestOneInput pointringFuzzEntry
#include "fuzz/pointring_fuzz.cpp"
#include "tests/support/fuzzcorpus.h"

namespace {

TEST(PointRingFuzzCorpus, EveryRingEndsCleanly) { fuzzcorpus::replay("pointring", 6); }

}  // namespace
