// Runs the encodings fuzz entry point over the checked-in corpus, so every normal test run reads
// those files through the same path the fuzzer drives.
#include <gtest/gtest.h>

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
