// Runs the stroke engine fuzz entry point over the checked-in corpus, so every normal test run
// drives the refit, simplification, offset, stroke and flat pen through those contours.
#include <gtest/gtest.h>

// Each subsystem's tests link into one program: the entry point gets a name of its own.
#define LLVMFuzzerTestOneInput strokeengineFuzzEntry
#include "fuzz/strokeengine_fuzz.cpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

TEST(StrokeEngineFuzzCorpus, EveryInputEndsCleanly) {
    std::filesystem::path corpus = std::filesystem::path(FONTDESK_SOURCE_DIR) / "fuzz/corpus/strokeengine";
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(entry.path().filename().string());
        EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
        EXPECT_EQ(engineChunkCount(), 0);
        ++files;
    }
    EXPECT_GE(files, 6);
}

}  // namespace
