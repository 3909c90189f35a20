// Runs the TrueType writer's fuzz entry point over its checked-in corpus.
#include <gtest/gtest.h>

#define LLVMFuzzerTestOneInput ttwriterFuzzEntry
#include "fuzz/ttwriter_fuzz.cpp"
#include "tests/support/fuzzcorpus.h"

namespace {

TEST(TrueTypeWriterFuzzCorpus, EveryInputWritesOrFailsCleanly) { fuzzcorpus::replay("ttwriter", 4); }

}  // namespace
