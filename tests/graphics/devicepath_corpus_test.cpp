// Runs the device-path fuzz entry point over its checked-in corpus: regions checked against the
// slow converter, fills and strokes of every pen kind inside a small port.
#include <gtest/gtest.h>

#define LLVMFuzzerTestOneInput devicePathFuzzEntry
#include "fuzz/devicepath_fuzz.cpp"
#include "tests/support/fuzzcorpus.h"

namespace {

TEST(DevicePathCorpus, EveryInputConvertsAndStrokesCleanly) { fuzzcorpus::replay("devicepath", 5); }

}  // namespace
