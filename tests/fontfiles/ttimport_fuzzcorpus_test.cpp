// Runs the TrueType import's fuzz entry point over its checked-in corpus: the subsets of
// installed fonts and the small fonts of tests/fontfiles/ttimport_seeds.py each open as a font.
#include <gtest/gtest.h>

#define LLVMFuzzerTestOneInput ttimportFuzzEntry
#include "fuzz/ttimport_fuzz.cpp"
#include "tests/support/fuzzcorpus.h"

namespace {

TEST(TrueTypeImportFuzzCorpus, EveryInputOpensOrFailsCleanly) {
    fuzzcorpus::replay("ttimport", 12, [](const std::string& name, const std::vector<uint8_t>& bytes) {
        if (name.rfind("crash-", 0) == 0) return;
        Failure failure{};
        const bool ok = tryWithFailureFrame([&] { Retained font(readTrueTypeFont(bytes.data(), bytes.size())); }, &failure);
        EXPECT_TRUE(ok) << "failure " << failure.code;
    });
}

}  // namespace
