// Runs the glyph-reading fuzz entry point over its checked-in corpus.
#include <gtest/gtest.h>

#define LLVMFuzzerTestOneInput ttglyphFuzzEntry
#include "fuzz/ttglyph_fuzz.cpp"
#include "tests/support/fuzzcorpus.h"

namespace {

TEST(TrueTypeGlyphFuzzCorpus, EveryInputReadsOrIsRefused) { fuzzcorpus::replay("ttglyph", 4); }

}  // namespace
