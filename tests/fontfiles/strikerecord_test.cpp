// Strike records built character by character, read back by a parser of the published Macintosh
// font-record layout that finds the offset/width table through owTLoc.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fontfiles/bitmap/strikerecord.h"
#include "platform/base/tbxmemory.h"
#include "runtime/core/failure.h"

namespace {

TEST(StrikeSizes, PointsAndPixelsAt96PerInch) {
    EXPECT_EQ(pointsFromPixels(16), 12);
    EXPECT_EQ(pixelsFromPoints(12), 16);
    EXPECT_EQ(pixelsFromPoints(10), 13);
    EXPECT_EQ(pointsFromPixels(13), 10);
    EXPECT_EQ(pointsFromPixels(12), 9);
}

// The published layout read from the bytes alone: header words, the offset/width table at owTLoc
// (with nDescent's high word when positive) words from word 8, the location table just before it.
struct Parsed {
    int first, last, kernMax, rowWords, height;
    std::vector<int> locations, entries;
};
Parsed parse(TbxHandle block) {
    const uint8_t* p = TbxBlockPointer(block);
    const int size = TbxBlockGetSize(block);
    auto word = [&](long i) { return static_cast<int16_t>((p[2 * i] << 8) | p[2 * i + 1]); };
    Parsed r{word(1), word(2), word(4), word(12), word(7), {}, {}};
    const long nDescent = word(5);
    const long owTLoc = (nDescent > 0 ? nDescent << 16 : 0) + static_cast<uint16_t>(word(8));
    const long widths = 8 + owTLoc, count = r.last - r.first + 3;
    EXPECT_EQ(size, 2 * (widths + count));
    for (long i = 0; i < count; ++i) {
        r.locations.push_back(static_cast<uint16_t>(word(widths - count + i)));
        r.entries.push_back(word(widths + i));
    }
    return r;
}

TEST(StrikeRecord, CharactersAddedInCodeOrder) {
    TbxHandle block = newStrikeRecord(65, 3);
    ASSERT_NE(block, 0);
    addStrikeCharacter(block, 65, 3, 4, 0);
    addStrikeCharacter(block, 70, 2, 3, 0);  // 66-69 missing
    addStrikeCharacter(block, kMissingCharacterCode, 5, 6, 0);
    finishStrikeRecord(block);
    EXPECT_EQ(strikeField(block, kStrikeLastChar), 70);
    EXPECT_EQ(TbxBlockGetSize(block), strikeField(block, kStrikeRowWords) * 2 * 3 + 4 * (70 - 65) + 38);
    const Parsed r = parse(block);
    EXPECT_EQ(r.locations, (std::vector<int>{0, 3, 3, 3, 3, 3, 5, 10}));
    EXPECT_EQ(r.entries, (std::vector<int>{4, -1, -1, -1, -1, 3, 6, 0}));
    TbxRect16 rect;
    strikeCharacterRect(block, 70, rect);
    EXPECT_EQ(rect.left, 3);
    EXPECT_EQ(rect.right, 5);
    EXPECT_EQ(rect.bottom, 3);
    strikeCharacterRect(block, 67, rect);
    EXPECT_EQ(rect.left, rect.right);
    EXPECT_EQ(strikeField(block, kStrikeWidMax), 6);
    EXPECT_EQ(strikeField(block, kStrikeFRectWidth), 5);
    TbxBlockDispose(block);
}

TEST(StrikeRecord, KernOffsets) {
    // kernMax -5 with every offset at least 2 ends -3, the offsets 2 lower; missing codes stay -1.
    TbxHandle block = newStrikeRecord(32, 2);
    setStrikeKernMax(block, -5);
    addStrikeCharacter(block, 32, 1, 5, -3);  // offset 2
    addStrikeCharacter(block, 34, 1, 5, -1);  // offset 4; 33 missing
    addStrikeCharacter(block, kMissingCharacterCode, 1, 5, -2);
    finishStrikeRecord(block);
    EXPECT_EQ(strikeField(block, kStrikeKernMax), -3);
    EXPECT_EQ(strikeWidthEntry(block, 32), 0 * 256 + 5);
    EXPECT_EQ(strikeWidthEntry(block, 33), -1);
    EXPECT_EQ(strikeWidthEntry(block, 34), 2 * 256 + 5);
    EXPECT_EQ(strikeWidthEntry(block, kMissingCharacterCode), 1 * 256 + 5);
    TbxBlockDispose(block);
    // A kern of -120 with kernMax 0 takes kernMax to its limit, -99, and the offset 0.
    block = newStrikeRecord(32, 2);
    addStrikeCharacter(block, 32, 1, 7, 0);
    addStrikeCharacter(block, 33, 1, 7, -120);
    EXPECT_EQ(strikeField(block, kStrikeKernMax), -99);
    EXPECT_EQ(strikeWidthEntry(block, 33), 7);
    EXPECT_EQ(strikeWidthEntry(block, 32), 99 * 256 + 7);
    TbxBlockDispose(block);
}

// Characters added in one call make the record that adding them one call each makes, whatever
// the batch holds: codes skipped, a code below the last one added again, kerns that lower kernMax
// twice (once past its limit, the earlier offsets held at 99 before they move), and a character
// the record cannot take, which stops the batch with kErrParameter and keeps those before it.
TEST(StrikeRecord, OneCallAddsAsOneCallEachDoes) {
    const StrikeCharacterSpec specs[] = {
        {40, 3, 5, 120}, {41, 0, 4, 0},    {45, 2, 6, -3}, {43, 4, 7, 1},                    {50, 5, 9, -2},
        {46, 1, 3, -150}, {60, 2, 2, 0}, {kMissingCharacterCode, 3, 8, 0}, {39, 1, 1, 0}, {61, 1, 1, 0},
    };
    const size_t count = sizeof specs / sizeof specs[0];
    TbxHandle batch = newStrikeRecord(40, 4), single = newStrikeRecord(40, 4);
    Failure failure{};
    EXPECT_FALSE(tryWithFailureFrame([&] { addStrikeCharacters(batch, specs, count); }, &failure));
    EXPECT_EQ(failure.code, kErrParameter);
    EXPECT_EQ(failure.value, 39);
    for (const StrikeCharacterSpec& c : specs) {
        if (!tryWithFailureFrame([&] { addStrikeCharacter(single, c.code, c.imageWidth, c.advance, c.kern); })) break;
    }
    ASSERT_EQ(TbxBlockGetSize(batch), TbxBlockGetSize(single));
    EXPECT_EQ(0, std::memcmp(TbxBlockPointer(batch), TbxBlockPointer(single), size_t(TbxBlockGetSize(batch))));
    EXPECT_EQ(strikeField(batch, kStrikeLastChar), 60);
    EXPECT_EQ(strikeField(batch, kStrikeKernMax), -99);
    EXPECT_EQ(strikeWidthEntry(batch, 40), int16_t((99 + 99) * 256 + 5));  // held at 99, then moved by 99
    EXPECT_EQ(strikeWidthEntry(batch, 46), 3);
    EXPECT_EQ(strikeWidthEntry(batch, 44), -1);
    TbxRect16 rect;
    strikeCharacterRect(batch, 43, rect);  // added after 45: its columns come before 45's
    EXPECT_EQ(rect.right - rect.left, 4);
    strikeCharacterRect(batch, 45, rect);
    EXPECT_EQ(rect.left, 3 + 4);
    TbxBlockDispose(batch);
    TbxBlockDispose(single);
}

// A record made for its characters takes them in its block as it was made: the block has the
// record's final length from the start, and the record is the one newStrikeRecord makes with the
// same additions. The cases: the writer's kind of strike (codes with gaps, empty images, the
// missing character), the batch above that stops at a code below the last, the missing character
// alone, images past 0xFFFF columns and a first code below firstChar. The block is made over
// freed bytes that were all set, so whatever the layout leaves unwritten shows.
TEST(StrikeRecord, MadeForItsCharactersAtItsFinalLength) {
    struct Case {
        int16_t first, rows;
        std::vector<StrikeCharacterSpec> specs;
    };
    std::vector<StrikeCharacterSpec> writer{{0, 0, 0, 0}, {9, 0, 4, 1}, {13, 0, 0, 0}};
    for (int code = 32; code < 256; code += 1 + code % 3) writer.push_back({code, 3 + code % 17, 9, -(code % 4)});
    writer.push_back({kMissingCharacterCode, 3, 8, 1});
    const std::vector<Case> cases = {
        {0, 40, writer},
        {40, 4, {{40, 3, 5, 120}, {41, 0, 4, 0}, {45, 2, 6, -3}, {43, 4, 7, 1}, {kMissingCharacterCode, 3, 8, 0},
                 {39, 1, 1, 0}, {61, 1, 1, 0}}},
        {0, 12, {{kMissingCharacterCode, 3, 6, 1}}},
        {32, 3, {{32, 40000, 10, 0}, {33, 30000, 10, 0}, {34, 1, 1, 0}}},
        {32, 3, {{31, 4, 4, 0}, {32, 4, 4, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + ", " + std::to_string(c.specs.size()) + " characters");
        TbxHandle grown = newStrikeRecord(c.first, c.rows);
        const bool whole = tryWithFailureFrame([&] { addStrikeCharacters(grown, c.specs.data(), c.specs.size()); });
        const int32_t size = TbxBlockGetSize(grown);
        TbxHandle dirty = TbxBlockNew(size);
        std::memset(TbxBlockPointer(dirty), 0xFF, size_t(size));
        TbxBlockDispose(dirty);
        TbxHandle made = newStrikeRecordFor(c.first, c.rows, c.specs.data(), c.specs.size());
        ASSERT_NE(made, 0);
        EXPECT_EQ(TbxBlockGetSize(made), size);
        EXPECT_EQ(tryWithFailureFrame([&] { addStrikeCharacters(made, c.specs.data(), c.specs.size()); }), whole);
        ASSERT_EQ(TbxBlockGetSize(made), size);
        EXPECT_EQ(0, std::memcmp(TbxBlockPointer(made), TbxBlockPointer(grown), size_t(size)));
        TbxBlockDispose(made);
        TbxBlockDispose(grown);
    }
}

// Pixels already in the image stay at their rows and columns when later characters widen the
// rows (one word to several, then by one word), the new columns clear; the header words set
// before stay too.
TEST(StrikeRecord, WideningKeepsThePixels) {
    const int rows = 5;
    TbxHandle block = newStrikeRecord(0, rows);
    setStrikeField(block, kStrikeAscent, 4);
    addStrikeCharacter(block, 0, 13, 13, 0);
    auto pixel = [&](int h, int v) {
        const TbxBitMap map = strikeBitMap(block);
        return (map.baseAddr[v * map.rowBytes + h / 8] >> (7 - h % 8)) & 1;
    };
    auto inked = [](int h, int v) { return (h * 7 + v * 3) % 5 < 2; };
    {
        const TbxBitMap map = strikeBitMap(block);
        ASSERT_EQ(map.rowBytes, 2);
        for (int v = 0; v < rows; ++v)
            for (int h = 0; h < 13; ++h)
                if (inked(h, v)) map.baseAddr[v * map.rowBytes + h / 8] |= uint8_t(0x80 >> (h % 8));
    }
    const StrikeCharacterSpec more[] = {{1, 40, 40, 0}, {2, 9, 9, 0}};
    addStrikeCharacters(block, more, 2);
    EXPECT_EQ(strikeField(block, kStrikeRowWords), 4);
    addStrikeCharacter(block, 3, 10, 10, 0);
    ASSERT_EQ(strikeField(block, kStrikeRowWords), 5);
    EXPECT_EQ(strikeField(block, kStrikeAscent), 4);
    for (int v = 0; v < rows; ++v)
        for (int h = 0; h < 80; ++h) EXPECT_EQ(pixel(h, v), h < 13 && inked(h, v)) << h << " " << v;
    finishStrikeRecord(block);
    const Parsed r = parse(block);
    EXPECT_EQ(r.locations, (std::vector<int>{0, 13, 53, 62, 72, 72}));
    EXPECT_EQ(r.entries, (std::vector<int>{13, 40, 9, 10, 0, 0}));
    TbxBlockDispose(block);
}

// owTLoc follows the image as it widens: 220 codes of 9 pixels are far beyond the 14 codes of one
// row word, and a tall strike's distance passes 0xFFFF into nDescent.
TEST(StrikeRecord, OwTLocFollowsTheImage) {
    for (int16_t height : {12, 600}) {
        TbxHandle block = newStrikeRecord(32, height);
        for (int code = 32; code < 252; ++code) addStrikeCharacter(block, code, 9, 9, 0);
        addStrikeCharacter(block, kMissingCharacterCode, 9, 9, 0);
        finishStrikeRecord(block);
        const Parsed r = parse(block);
        ASSERT_EQ(r.entries.size(), 222u) << height;  // 220 codes, the missing character, the end
        for (int i = 0; i < 221; ++i) {
            EXPECT_EQ(r.entries[i], 9) << height << " " << i;
            EXPECT_EQ(r.locations[i], 9 * i) << height << " " << i;
        }
        EXPECT_EQ(r.rowWords, (221 * 9 + 15) / 16);
        EXPECT_EQ(strikeField(block, kStrikeNDescent), height == 600 ? 1 : 0);
        TbxBlockDispose(block);
    }
}

}  // namespace
