// Runs the Macintosh font-file fuzz entry point over its checked-in corpus: our own suitcase,
// a suitcase of another writer, a font file of 'sfnt' resources and one seed per kind of damage.
#include <gtest/gtest.h>

#define LLVMFuzzerTestOneInput macfontsFuzzEntry
#include "fuzz/macfonts_fuzz.cpp"
#include "tests/support/fuzzcorpus.h"

namespace {

TEST(MacFontsFuzzCorpus, EveryFileEndsCleanly) { fuzzcorpus::replay("macfonts", 10); }

}  // namespace
