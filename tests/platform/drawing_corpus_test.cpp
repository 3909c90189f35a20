// Runs the region and picture fuzz entry points over their checked-in corpora, so every build
// checks the seeds and the inputs that once broke a reader. valid-* records must pass the check
// (regions) or play to their end (pictures), damaged-* ones must be refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

// Each subsystem's tests link into one program: the entry points get names of their own.
#define LLVMFuzzerTestOneInput regionFuzzEntry
#include "fuzz/region_fuzz.cpp"
#undef LLVMFuzzerTestOneInput
#define LLVMFuzzerTestOneInput pictureFuzzEntry
#include "fuzz/picture_fuzz.cpp"
#undef LLVMFuzzerTestOneInput

#include "tests/platform/drawtesting.h"

namespace {

// Every file of fuzz/corpus/<corpus>: through the entry point, then the test's own check.
template <typename Check>
void replay(const char* corpus, int (*entry)(const uint8_t*, size_t), int minimumFiles, Check check) {
    const std::filesystem::path folder = std::filesystem::path(FONTDESK_SOURCE_DIR) / "fuzz/corpus" / corpus;
    int files = 0;
    for (const auto& file : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(file.path(), std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string name = file.path().filename().string();
        SCOPED_TRACE(name);
        EXPECT_EQ(entry(bytes.data(), bytes.size()), 0);
        check(name, bytes);
        ++files;
    }
    EXPECT_GE(files, minimumFiles);
}

}  // namespace

TEST(DrawingCorpus, RegionRecords) {
    replay("region", regionFuzzEntry, 6, [](const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string reason = tbxCheckRegionRecord(bytes.data(), static_cast<int32_t>(bytes.size()));
        if (name.starts_with("valid-")) {
            EXPECT_EQ(reason, "");
        }
        if (name.starts_with("damaged-")) {
            EXPECT_NE(reason, "");
        }
    });
}

TEST(DrawingCorpus, Pictures) {
    replay("picture", pictureFuzzEntry, 3, [](const std::string& name, const std::vector<uint8_t>& bytes) {
        ScopedWorld world(32, {0, 0, 40, 40});
        const TbxPicture picture = TbxBlockNew(static_cast<int32_t>(bytes.size()));
        std::memcpy(TbxBlockPointer(picture), bytes.data(), bytes.size());
        const int16_t result = TbxPictureDraw(picture, {0, 0, 40, 40});
        if (name.starts_with("valid-")) {
            EXPECT_EQ(result, kTbxNoError);
        }
        if (name.starts_with("damaged-")) {
            EXPECT_EQ(result, kTbxBadData);
        }
        if (name.starts_with("valid-")) {
            EXPECT_NE(world.picture().find_first_not_of(".\n"), std::string::npos);
        }
        TbxBlockDispose(picture);
    });
}
