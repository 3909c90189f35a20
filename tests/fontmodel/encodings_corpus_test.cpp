// Runs the encodings fuzz entry point over the checked-in corpus, so every normal test run reads
// those files through the same path the fuzzer drives.
#include <gtest/gtest.h>

// Each subsystem's tests link into one program: the entry point gets a name of its own.
#define LLVMFuzzerTestOneInput encodingsFuzzEntry
#include "fuzz/encodings_fuzz.cpp"
#include "tests/support/fuzzcorpus.h"

namespace {

TEST(EncodingsFuzzCorpus, EveryFileReadsOrEndsCleanly) {
    const int32_t before = loadedEncodingCount();
    fuzzcorpus::replay("encodings", 7, [&](const std::string&, const std::vector<uint8_t>&) {
        EXPECT_EQ(loadedEncodingCount(), before);
    });
}

}  // namespace
