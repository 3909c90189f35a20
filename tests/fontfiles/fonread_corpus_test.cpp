// Runs the font library reader's fuzz entry point over its checked-in corpus: libraries of this
// program's writer, of fonts-wine (version 3.0 fonts) and angband-data, and one per kind of damage
// (tables, offsets and glyphs outside the file, a font whose first code lies above its last, an
// unknown version, a colour font), and a font of over a thousand glyphs whose template images,
// at font units, reach 6,400 units across (it once took seconds in the fuzzer's build, when the
// images were drawn, trimmed and packed pixel by pixel).
#include <gtest/gtest.h>

#define LLVMFuzzerTestOneInput fonreadFuzzEntry
#include "fuzz/fonread_fuzz.cpp"
#include "tests/support/fuzzcorpus.h"

namespace {

TEST(FonReadFuzzCorpus, EveryFileEndsCleanly) { fuzzcorpus::replay("fonread", 10); }

}  // namespace
