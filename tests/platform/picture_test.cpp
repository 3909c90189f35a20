// Picture recording: the bytes of a small picture opcode by opcode, the pen's state between
// recordings, and a picture whose block cannot grow.
#include "platform/drawing/tbxpicture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/base/tbxmemory.h"

namespace {

std::vector<uint8_t> bytesOf(TbxPicture picture) {
    const uint8_t* p = TbxBlockPointer(picture);
    return std::vector<uint8_t>(p, p + TbxBlockGetSize(picture));
}

TbxHandle blockOf(std::initializer_list<uint8_t> bytes) {
    const TbxHandle block = TbxBlockNew(static_cast<int32_t>(bytes.size()));
    std::memcpy(TbxBlockPointer(block), bytes.begin(), bytes.size());
    return block;
}

}  // namespace

TEST(PictureRecording, RecordsTheOpcodesOfASmallPicture) {
    const TbxHandle two = blockOf({5, 0});
    const TbxHandle three = blockOf({'a', 'b', 'c'});
    TbxPenMoveTo(7, 7);  // where the port's pen stood before: the picture's own pen starts at (0, 0)
    const TbxPicture picture = TbxPictureBeginRecording(TbxRect16{0, 0, 50, 100});
    ASSERT_NE(picture, 0);
    TbxPictureComment(130, 0, 0);
    TbxPenReset();
    TbxSetPenSize(1, 1);   // no change: nothing recorded
    TbxPenMoveTo(10, 20);
    TbxPenLineTo(10, 20);  // the pen moved: ShortLine with no delta
    TbxPenLineTo(300, 20); // from where the last line ended, too far for a byte: LineFrom
    TbxPenLineTo(300, 25); // ShortLineFrom
    TbxPictureComment(164, 2, two);
    TbxSetPenSize(2, 3);
    TbxPenMoveTo(0, 0);
    TbxPenLineTo(200, 0);  // PnSize first, then Line (moved, too far)
    TbxPenLineTo(200, 0);  // ShortLineFrom (0, 0)
    TbxPictureComment(192, 3, three);  // odd data: padded
    TbxPenReset();
    TbxPenLineTo(201, -1);  // back to 1 x 1: PnSize again
    TbxPictureEndRecording();
    const std::vector<uint8_t> expected = {
        0x00, 0x70,                          // picSize: 112 bytes
        0x00, 0x00, 0x00, 0x00, 0x00, 0x32, 0x00, 0x64,  // picFrame: top 0, left 0, bottom 50, right 100
        0x00, 0x11, 0x02, 0xFF,              // version 2
        0x0C, 0x00,                          // header
        0xFF, 0xFF, 0xFF, 0xFF,              //   -1
        0x00, 0x00, 0x00, 0x00,              //   left 0.0
        0x00, 0x00, 0x00, 0x00,              //   top 0.0
        0x00, 0x64, 0x00, 0x00,              //   right 100.0
        0x00, 0x32, 0x00, 0x00,              //   bottom 50.0
        0x00, 0x00, 0x00, 0x00,              //   reserved
        0x00, 0xA0, 0x00, 0x82,              // ShortComment 130
        0x00, 0x22, 0x00, 0x14, 0x00, 0x0A, 0x00, 0x00,  // ShortLine from (v 20, h 10), dh 0, dv 0
        0x00, 0x21, 0x00, 0x14, 0x01, 0x2C,  // LineFrom (v 20, h 300)
        0x00, 0x23, 0x00, 0x05,              // ShortLineFrom dh 0, dv 5
        0x00, 0xA1, 0x00, 0xA4, 0x00, 0x02, 0x05, 0x00,  // LongComment 164, 2 bytes: 5 0
        0x00, 0x07, 0x00, 0x03, 0x00, 0x02,  // PnSize (v 3, h 2)
        0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC8,  // Line (0, 0) to (v 0, h 200)
        0x00, 0x23, 0x00, 0x00,              // ShortLineFrom 0 0
        0x00, 0xA1, 0x00, 0xC0, 0x00, 0x03, 'a', 'b', 'c', 0x00,  // LongComment 192, 3 bytes, a pad byte
        0x00, 0x07, 0x00, 0x01, 0x00, 0x01,  // PnSize (1, 1)
        0x00, 0x23, 0x01, 0xFF,              // ShortLineFrom dh 1, dv -1
        0x00, 0xFF,                          // end of picture
    };
    EXPECT_EQ(bytesOf(picture), expected);

    // The frame is set afterwards in both places.
    TbxPictureSetFrame(picture, TbxRect16{0, 0, -2, 300});
    const std::vector<uint8_t> framed = bytesOf(picture);
    EXPECT_EQ(std::vector<uint8_t>(framed.begin() + 2, framed.begin() + 10),
              (std::vector<uint8_t>{0, 0, 0, 0, 0xFF, 0xFE, 0x01, 0x2C}));
    EXPECT_EQ(std::vector<uint8_t>(framed.begin() + 28, framed.begin() + 36),
              (std::vector<uint8_t>{0x01, 0x2C, 0, 0, 0xFF, 0xFE, 0, 0}));
    TbxPictureDispose(picture);
    TbxBlockDispose(two);
    TbxBlockDispose(three);
}

TEST(PictureRecording, OnePictureAtATimeAndNothingRecordedOutsideOne) {
    TbxPenMoveTo(0, 0);
    TbxPenLineTo(5, 5);
    EXPECT_EQ(TbxPenLocation().h, 5);
    const TbxPicture picture = TbxPictureBeginRecording(TbxRect16{0, 0, 1, 1});
    ASSERT_NE(picture, 0);
    EXPECT_EQ(TbxPictureBeginRecording(TbxRect16{0, 0, 1, 1}), 0);
    TbxPictureEndRecording();
    EXPECT_EQ(TbxBlockGetSize(picture), 42);  // head, version, header and the end
    TbxPictureComment(1, 0, 0);
    TbxPictureEndRecording();  // nothing open: no change
    EXPECT_EQ(TbxBlockGetSize(picture), 42);
    TbxPictureDispose(picture);
}

TEST(PictureRecording, APictureThatCannotGrowKeepsItsTenBytes) {
    const TbxPicture picture = TbxPictureBeginRecording(TbxRect16{0, 0, 10, 10});
    ASSERT_NE(picture, 0);
    tbxFailNextAllocations(1);  // the first growth
    for (int i = 0; i < 100; ++i) TbxPenLineTo(static_cast<int16_t>(i * 300), 0);
    tbxFailNextAllocations(0);
    TbxPenLineTo(1, 1);  // room again, but the picture stays cut
    TbxPictureEndRecording();
    const std::vector<uint8_t> bytes = bytesOf(picture);
    ASSERT_EQ(bytes.size(), 10u);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[1], 10);
    EXPECT_EQ(bytes[7], 10);  // the frame stays
    TbxPictureDispose(picture);
}
