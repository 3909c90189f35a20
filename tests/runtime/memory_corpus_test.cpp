// Runs the object-memory fuzz entry point over the checked-in corpus of allocation scripts.
#include <gtest/gtest.h>

// Each subsystem's tests link into one program: the entry point gets a name of its own.
#define LLVMFuzzerTestOneInput memoryFuzzEntry
#include "fuzz/memory_fuzz.cpp"
#include "tests/support/fuzzcorpus.h"

namespace {

TEST(MemoryFuzzCorpus, EveryScriptKeepsTheBlocksAndReturns) { fuzzcorpus::replay("memory", 6); }

}  // namespace
