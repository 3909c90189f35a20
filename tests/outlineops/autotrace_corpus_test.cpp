// Runs the tracing fuzz entry point over its checked-in corpus, so every normal test run traces
// those images (noise, stripes, one-pixel lines, a ring, a disc, a checkerboard).
#include <gtest/gtest.h>

// Each subsystem's tests link into one program: the entry point gets a name of its own.
#define LLVMFuzzerTestOneInput autotraceFuzzEntry
#include "fuzz/autotrace_fuzz.cpp"
#include "tests/support/fuzzcorpus.h"

namespace {

TEST(AutoTraceFuzzCorpus, EveryImageEndsCleanly) { fuzzcorpus::replay("autotrace", 6); }

}  // namespace
