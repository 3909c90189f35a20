// Runs the picture-measuring fuzz entry point over its checked-in corpus (pictures with bit
// images and pixel maps, several images, empty destinations, damaged pictures), then checks the
// sizes the named seeds measure.
#include <gtest/gtest.h>

#include <map>

#define LLVMFuzzerTestOneInput pictureMeasureFuzzEntry
#include "fuzz/picturemeasure_fuzz.cpp"
#include "tests/support/fuzzcorpus.h"

namespace {

TEST(PictureMeasureCorpus, EveryInputMeasuresOrFailsAsEmpty) {
    // Width and height measured by contents.
    const std::map<std::string, std::pair<int, int>> sizes = {
        {"image-200x100-in-100x50", {200, 100}},
        {"two-images-last-wins", {270, 180}},    // the second image's ratio of 3
        {"pixmap-8x4-doubled", {15, 10}},        // a 30 x 20 frame at half
        {"image-empty-destination", {20, 20}},   // no ratio: the frame
        {"image-shrinks-to-nothing", {20, 20}},  // an empty result goes back to the frame
        {"lines-only", {70, 40}},
    };
    int checked = 0;
    TbxWorld world = 0;
    ASSERT_EQ(TbxOffscreenWorldCreate(world, 1, {0, 0, 48, 64}), kTbxNoError);
    const TbxPort saved = TbxPortGetCurrent();
    TbxPortSetCurrent(TbxOffscreenWorldPort(world));
    fuzzcorpus::replay("picturemeasure", 8, [&](const std::string& name, const std::vector<uint8_t>& bytes) {
        const auto expected = sizes.find(name);
        if (expected == sizes.end()) return;
        const TbxPicture picture = TbxBlockNew(static_cast<int32_t>(bytes.size()));
        std::memcpy(TbxBlockPointer(picture), bytes.data(), bytes.size());
        TbxRect16 out{0, 0, 0, 0};
        EXPECT_TRUE(tryWithFailureFrame([&] { measurePictureContents(picture, false, out); }));
        EXPECT_EQ(out.right - out.left, expected->second.first);
        EXPECT_EQ(out.bottom - out.top, expected->second.second);
        TbxBlockDispose(picture);
        ++checked;
    });
    TbxPortSetCurrent(saved);
    TbxOffscreenWorldDispose(world);
    EXPECT_EQ(checked, static_cast<int>(sizes.size()));
}

}  // namespace
