// Runs the resource reader's fuzz entry point over the checked-in fuzz corpus, so every build
// checks the seeds and the inputs that once broke the reader. Files named valid-* must read as
// valid resource files, damaged-* as damaged ones.
#include <gtest/gtest.h>

#include "fuzz/resource_fuzz.cpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace fs = std::filesystem;

TEST(ResourceCorpus, EveryInputReadsCleanly) {
    fs::path corpus = fs::path(FONTDESK_SOURCE_DIR) / "fuzz/corpus/resource";
    ASSERT_TRUE(fs::is_directory(corpus)) << corpus;
    int files = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
        int16_t result = tbxCheckResourceImage(bytes.data(), bytes.size());
        if (name.rfind("valid-", 0) == 0) {
            EXPECT_EQ(result, 0);
        }
        if (name.rfind("damaged-", 0) == 0) {
            EXPECT_EQ(result, kTbxDamagedResourceFile);
        }
        ++files;
    }
    EXPECT_GE(files, 2);
}
