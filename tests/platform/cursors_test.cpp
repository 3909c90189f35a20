// Cursors and pictures: the resource compiler's cursors drawn as text and pictures made from PBM
// images (played back by the layer pixel for pixel), the 'CURS' template reader, the program's
// named cursors and the standard ones, and a set cursor reaching the host.
#include <gtest/gtest.h>

#include <random>

#include "buildtools/rsrc/art.cpp"
#include "platform/hosts/headless.h"
#include "platform/drawing/tbxcursors.h"
#include "platform/base/tbxmemory.h"
#include "platform/drawing/tbxpicture.h"
#include "platform/base/tbxresources.h"
#include "platform/drawing/tbxtemplates.h"
#include "tests/platform/drawtesting.h"

namespace {

// A full 16 by 16 grid in one character, so a test starts from a well-formed drawing and changes
// only the cells it is about. With '.' no pixel enters the image or the mask.
std::vector<std::string> drawing(char fill) { return std::vector<std::string>(16, std::string(16, fill)); }

// Reads two bytes with the high one first: 0x80, 0x00 gives 0x8000. The index is not checked, so
// at + 1 must lie inside the vector.
uint16_t word(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }

// The digits of a row are written with no space between them and a comment line follows the magic
// number, so the reader has to cope with both.
std::string pbmPlain(const art::Image& image) {
    std::string s = "P1\n# a comment\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n";
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) s += image.pixels[static_cast<size_t>(y * image.width + x)] ? "1" : "0";
        s += "\n";
    }
    return s;
}

// Each row starts on a new byte with its leftmost pixel in the high bit. At width 13 a row takes
// (13 + 7) / 8 = 2 bytes; pixel 12 lands in byte 1 as 0x80 >> 4 = 0x08, and the last three bits
// stay zero as padding.
std::string pbmRaw(const art::Image& image) {
    std::string s = "P4 " + std::to_string(image.width) + " " + std::to_string(image.height) + "\n";
    const size_t rowBytes = (static_cast<size_t>(image.width) + 7) / 8;
    for (int y = 0; y < image.height; ++y) {
        std::string row(rowBytes, '\0');
        for (int x = 0; x < image.width; ++x)
            if (image.pixels[static_cast<size_t>(y * image.width + x)]) row[static_cast<size_t>(x / 8)] |= static_cast<char>(0x80 >> (x % 8));
        s += row;
    }
    return s;
}

}  // namespace

// The record is 16 image words from byte 0, 16 mask words from byte 32, then the hot spot at bytes
// 64 and 66. Row 15 is therefore found at 30 in the image and at 62 in the mask.
TEST(CursorArt, DrawnCursorsBecomeTheRecordAndBadDrawingsAreRefused) {
    std::vector<std::string> rows = drawing('.');
    // One cell of each kind: '#' in column 0 sets 0x8000 in both words, 'o' in column 1 sets
    // 0x4000 in the mask only, and 'x' in column 3 sets 0x1000 in the image only.
    rows[0] = "#o.x............";
    rows[15] = "...............#";
    std::vector<uint8_t> record;
    std::string error;
    ASSERT_TRUE(art::cursorRecord(rows, 3, 12, record, error)) << error;
    ASSERT_EQ(record.size(), 68u);
    EXPECT_EQ(word(record, 0), 0x8000 | 0x1000) << "black and inverted pixels are in the image";
    EXPECT_EQ(word(record, 30), 0x0001);
    EXPECT_EQ(word(record, 32), 0x8000 | 0x4000) << "black and white pixels are in the mask";
    EXPECT_EQ(word(record, 62), 0x0001);
    EXPECT_EQ(word(record, 64), 12) << "the hot spot is stored row first";
    EXPECT_EQ(word(record, 66), 3);

    // The indexes here count from 0 but the messages count rows from 1, so index 4 is reported as
    // row 5 and index 2 as row 3.
    std::vector<std::string> shortRow = drawing('.'), badChar = drawing('.');
    shortRow[4].pop_back();
    badChar[2][5] = '*';
    const struct {
        std::vector<std::string> rows;
        int h, v;
        const char* why;
    } bad[] = {
        {std::vector<std::string>(15, std::string(16, '.')), 0, 0, "a cursor is 16 rows, not 15"},
        {shortRow, 0, 0, "cursor row 5 is not 16 characters"},
        {badChar, 0, 0, "cursor row 3 holds a character other than # o x ."},
        {drawing('.'), 16, 0, "the hot spot lies outside the cursor"},
        {drawing('.'), 0, -1, "the hot spot lies outside the cursor"},
    };
    for (const auto& b : bad) {
        EXPECT_FALSE(art::cursorRecord(b.rows, b.h, b.v, record, error));
        EXPECT_EQ(error, b.why);
    }
}

TEST(CursorArt, PbmImagesReadInBothFormsAndDamagedOnesAreRefused) {
    art::Image image;
    image.width = 13;
    image.height = 3;
    // Sets every third pixel. As 13 is not a multiple of 3, the rows start their pattern at
    // columns 0, 2 and 1, so rows that are swapped or read out of step do not compare equal.
    for (int i = 0; i < 39; ++i) image.pixels.push_back(static_cast<uint8_t>((i * 7) % 3 == 0));
    for (const std::string& file : {pbmPlain(image), pbmRaw(image)}) {
        art::Image read;
        std::string error;
        ASSERT_TRUE(art::readPbm(file.data(), file.size(), read, error)) << error;
        EXPECT_EQ(read.width, 13);
        EXPECT_EQ(read.height, 3);
        EXPECT_EQ(read.pixels, image.pixels);
    }
    // Both are cut short below. The raw file loses one of its 6 pixel bytes; the plain one loses
    // its final newline and two digits, leaving 37 of 39 pixels.
    const std::string raw = pbmRaw(image), plain = pbmPlain(image);
    const struct {
        std::string file;
        const char* why;
    } bad[] = {
        {"P2 1 1 1\n0", "not a PBM image (P1 or P4)"},
        {"P1 0 3\n", "the width and height are missing or not 1 to 4096"},
        {"P1 5000 1\n", "the width and height are missing or not 1 to 4096"},
        {"P1 2", "the width and height are missing or not 1 to 4096"},
        {raw.substr(0, raw.size() - 1), "the image ends before its last row"},
        {"P4 8 1", "the image ends in its header"},
        {plain.substr(0, plain.size() - 3), "the image ends before its last pixel"},
        {"P1 2 1\n0 2", "a pixel is neither 0 nor 1"},
    };
    for (const auto& b : bad) {
        art::Image read;
        std::string error;
        EXPECT_FALSE(art::readPbm(b.file.data(), b.file.size(), read, error)) << b.file;
        EXPECT_EQ(error, b.why) << b.file;
    }
}

// Pictures made from images play back pixel for pixel: unpacked rows (under 8 bytes), packed rows
// with a count byte and, past 250 bytes a row, a count word.
TEST(CursorArt, PicturesOfImagesPlayBackAsTheImages) {
    // A fixed seed gives the same noise on each run, so a failure can be repeated.
    std::mt19937 random(7);
    // At eight pixels a byte, 64 pixels fill 8 bytes, 300 need 38 and 2100 need 263, which is past
    // the 250 where the count becomes a word.
    for (const int width : {1, 50, 64, 300, 2100}) {
        SCOPED_TRACE(width);
        art::Image image;
        image.width = width;
        image.height = 9;
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < width; ++x)
                // Runs and noise, so that both kinds of packed data occur.
                image.pixels.push_back(static_cast<uint8_t>(y % 3 == 0 ? (x / 37) % 2 : random() % 2));
        const std::vector<uint8_t> record = art::pictureRecord(image);
        EXPECT_EQ(word(record, 0), record.size() & 0xFFFF);
        const TbxPicture picture = TbxBlockNew(static_cast<int32_t>(record.size()));
        ASSERT_NE(picture, 0);
        std::memcpy(TbxBlockPointer(picture), record.data(), record.size());
        // The frame has the image's own size, so nothing is scaled and pixels can be compared one
        // to one.
        const TbxRect16 frame{0, 0, 9, static_cast<int16_t>(width)};
        ScopedWorld world(1, frame);
        TbxRectPaint(frame);  // the copy replaces what is there
        ASSERT_EQ(TbxPictureDraw(picture, frame), kTbxNoError);
        const TbxBitMap bits = world.pixels();
        // Differences are counted and checked once per width; a check per pixel could print up to
        // 18900 failures at width 2100.
        int32_t differ = 0;
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < width; ++x) {
                // The row step comes from the bitmap, since its rows may be padded beyond the
                // width. Pixel 50 of a row is in byte 6 under the mask 0x80 >> 2 = 0x20.
                const bool set = (bits.baseAddr[static_cast<size_t>(y) * static_cast<size_t>(bits.rowBytes) + static_cast<size_t>(x / 8)] &
                                  (0x80 >> (x % 8))) != 0;
                differ += set != (image.pixels[static_cast<size_t>(y * width + x)] != 0);
            }
        EXPECT_EQ(differ, 0);
        TbxPictureDispose(picture);
    }
}

TEST(Cursors, TheTemplateReaderRefusesDamagedCursors) {
    std::vector<uint8_t> bytes(68, 0);
    bytes[0] = 0x80;   // image row 0, column 0
    bytes[33] = 0x01;  // mask row 0, column 15
    bytes[65] = 9;     // v
    bytes[67] = 4;     // h
    TbxCursor c{};
    ASSERT_TRUE(tbxReadCursorTemplate(bytes.data(), 68, c, 300));
    EXPECT_EQ(c.data[0], 0x8000);
    EXPECT_EQ(c.mask[0], 0x0001);
    EXPECT_EQ(c.hotSpot.v, 9);
    EXPECT_EQ(c.hotSpot.h, 4);
    tbxClearTemplateProblems();
    std::vector<uint8_t> far = bytes;
    // Columns run from 0 to 15, so 16 is the first value outside.
    far[67] = 16;
    // The vector still holds 68 bytes; only the length passed in is one short, and that is what
    // the reader must go by.
    EXPECT_FALSE(tbxReadCursorTemplate(bytes.data(), 67, c, 300));
    EXPECT_EQ(tbxTemplateProblems().back(), "'CURS' 300: ends before its 68 bytes");
    EXPECT_FALSE(tbxReadCursorTemplate(far.data(), 68, c, 301));
    EXPECT_EQ(tbxTemplateProblems().back(), "'CURS' 301: hot spot outside the image");
    EXPECT_EQ(c.hotSpot.h, 4) << "a refused cursor leaves the output alone";
}

TEST(Cursors, NamedCursorsOfTheProgramAndTheStandardOnesReachTheHost) {
    TbxHeadlessHost host(TbxHeadlessClock::Frozen);
    TbxHostInstall(&host);
    for (const char* name : {"IBeam", "arrow", "cross", "star", "Hand", "Ruler", "Pencil", "Eraser", "Transpose",
                             "chainsaw", "MagnifyPlus", "MagnifyMinus", "MagnifyEmpty", "busy0WIN"}) {
        SCOPED_TRACE(name);
        // A Pascal string: the length in byte 0, then the characters with no terminator. "IBeam"
        // is stored as 5 and five letters.
        TbxPStr p[256];
        p[0] = static_cast<uint8_t>(std::strlen(name));
        std::memcpy(p + 1, name, p[0]);
        const TbxHandle h = TbxResourceByName(tbxFourCC("CURS"), p);
        ASSERT_NE(h, 0);
        int16_t id = 0;
        // The lookup by name yields a handle, while the cursor reader takes a number, so the id is
        // fetched in between.
        TbxResourceGetInfo(h, &id, nullptr, nullptr);
        TbxCursor c{};
        ASSERT_TRUE(TbxCursorByResourceId(id, c));
        TbxCursorSet(c);
        EXPECT_EQ(std::memcmp(host.cursor().data, c.data, sizeof c.data), 0);
        EXPECT_EQ(std::memcmp(host.cursor().mask, c.mask, sizeof c.mask), 0);
        EXPECT_EQ(host.cursor().hotSpot.h, c.hotSpot.h);
        EXPECT_EQ(host.cursor().hotSpot.v, c.hotSpot.v);
        // The hot spot lies on a pixel the cursor shows, or next to one.
        int shown = 0;
        for (int dv = -1; dv <= 1; ++dv)
            for (int dh = -1; dh <= 1; ++dh) {
                // A hot spot on an edge has neighbours outside the grid, which are skipped: at 0,
                // 0 only four of the nine cells count. Column 0 is bit 15 of the mask word, hence
                // the shift by 15 - hh.
                const int v = c.hotSpot.v + dv, hh = c.hotSpot.h + dh;
                if (v >= 0 && v < 16 && hh >= 0 && hh < 16) shown += (c.mask[v] >> (15 - hh)) & 1;
            }
        EXPECT_GT(shown, 0);
    }
    // The standard cursors without resources of their own, and an id nobody has.
    for (int16_t id : {kTbxIBeamCursor, kTbxCrossCursor, kTbxPlusCursor, kTbxWatchCursor}) {
        TbxCursor c{};
        EXPECT_TRUE(TbxCursorByResourceId(id, c)) << id;
        // A looser check than the one above: some pixel of the hot spot's row must be in the mask.
        EXPECT_NE(c.mask[c.hotSpot.v], 0) << id;
    }
    // A recognisable value, to show that a failed lookup does not write to its output.
    TbxCursor untouched{};
    untouched.hotSpot = {3, 3};
    EXPECT_FALSE(TbxCursorByResourceId(9999, untouched));
    EXPECT_EQ(untouched.hotSpot.v, 3);
    TbxCursorInit();
    EXPECT_EQ(std::memcmp(host.cursor().data, TbxArrowCursor().data, sizeof TbxArrowCursor().data), 0);
    // The host is a local of this test, so it is uninstalled before it goes out of scope.
    TbxHostInstall(nullptr);
}
