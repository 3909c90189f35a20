// Runs the resource reader's fuzz entry point over the checked-in fuzz corpus, so every build
// checks the seeds and the inputs that once broke the reader. Files named valid-* must read as
// valid resource files, damaged-* as damaged ones.
#include <gtest/gtest.h>

// Each subsystem's tests link into one program: the entry point gets a name of its own.
#define LLVMFuzzerTestOneInput resourceFuzzEntry
#include "fuzz/resource_fuzz.cpp"
#include "tests/support/fuzzcorpus.h"

namespace {

TEST(ResourceCorpus, EveryInputReadsCleanly) {
    fuzzcorpus::replay("resource", 2, [](const std::string& name, const std::vector<uint8_t>& bytes) {
        const int16_t result = tbxCheckResourceImage(bytes.data(), bytes.size());
        if (name.starts_with("valid-")) {
            EXPECT_EQ(result, 0);
        }
        if (name.starts_with("damaged-")) {
            EXPECT_EQ(result, kTbxDamagedResourceFile);
        }
    });
}

}  // namespace
