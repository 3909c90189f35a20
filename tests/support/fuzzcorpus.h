// Replays a fuzz target's checked-in corpus through its entry point, so every normal test run
// drives the seeds and the inputs that once broke a reader along the path the fuzzer takes. The
// test includes the target's source (which defines LLVMFuzzerTestOneInput, renamed by a macro so
// that several targets can link into one test program) before this header. The replay functions
// have internal linkage: each test file's copy calls the entry point its own macro names (shared
// inline copies would be merged at link time into one that runs a single target for every corpus).
#pragma once
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fuzzcorpus {
namespace {

// Runs every file of fuzz/corpus/<corpus> through the entry point, which must answer 0, then
// calls afterEach(file name, bytes) for the test's own checks. At least minimumFiles files must
// be there, so a corpus that went missing does not pass as an empty one.
template <typename AfterEach>
void replay(const char* corpus, int minimumFiles, AfterEach&& afterEach) {
    std::filesystem::path folder = std::filesystem::path(FONTDESK_SOURCE_DIR) / "fuzz/corpus" / corpus;
    ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
        afterEach(name, bytes);
        ++files;
    }
    EXPECT_GE(files, minimumFiles);
}

inline void replay(const char* corpus, int minimumFiles) {
    replay(corpus, minimumFiles, [](const std::string&, const std::vector<uint8_t>&) {});
}

}  // namespace
}  // namespace fuzzcorpus
