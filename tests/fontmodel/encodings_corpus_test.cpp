// Runs the encodings fuzz entry point over the checked-in corpus, so every normal test run reads
// those files through the same path the fuzzer drives.
#include <gtest/gtest.h>

#include "fuzz/encodings_fuzz.cpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

TEST(EncodingsFuzzCorpus, EveryFileReadsOrEndsCleanly) {
    std::filesystem::path corpus = std::filesystem::path(FONTDESK_SOURCE_DIR) / "fuzz/corpus/encodings";
    int files = 0;
    const int32_t before = loadedEncodingCount();
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(entry.path().filename().string());
        EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
        EXPECT_EQ(loadedEncodingCount(), before);
        ++files;
    }
    EXPECT_GE(files, 7);
}

}  // namespace
