// Runs the text-drawing fuzz target over its corpus: straight, haloed and turned bitmaps, filled
// outlines, a long text at 256 pixels.
#include <gtest/gtest.h>

#define LLVMFuzzerTestOneInput textDrawFuzzEntry
#include "fuzz/textdraw_fuzz.cpp"
#include "tests/support/fuzzcorpus.h"

namespace {

TEST(TextDrawCorpus, EveryInputDrawsInsideThePort) { fuzzcorpus::replay("textdraw", 5); }

}  // namespace
