// Runs the multiple-master description fuzz entry point over the checked-in corpus, so every normal
// test run reads those files through the same path the fuzzer drives.
#include <gtest/gtest.h>

// Each subsystem's tests link into one program: the entry point gets a name of its own.
#define LLVMFuzzerTestOneInput multmastFuzzEntry
#include "fuzz/multmast_fuzz.cpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

TEST(MultmastFuzzCorpus, EveryFileReadsOrIsRefusedCleanly) {
    const std::filesystem::path corpus = std::filesystem::path(FONTDESK_SOURCE_DIR) / "fuzz/corpus/multmast";
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(entry.path().filename().string());
        EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
        ++files;
    }
    EXPECT_GE(files, 6);
}

}  // namespace
