// Runs the database fuzz entry point over the checked-in corpus, so every normal test run reads
// those files through the same path the fuzzer drives.
#include <gtest/gtest.h>

#include "fuzz/database_fuzz.cpp"
#include "tests/support/fuzzcorpus.h"

namespace {

TEST(DatabaseFuzzCorpus, EveryFileReadsOrFailsCleanly) { fuzzcorpus::replay("database", 8); }

}  // namespace
