// Strike records: a bitmap strike in the Macintosh font-record layout, built character by
// character for the NFNT writer and read back by strike import. One memory block holds, in
// big-endian 16-bit words:
//
//   0 fontType, 1 firstChar, 2 lastChar, 3 widMax, 4 kernMax (-99..0), 5 nDescent (the high word
//   of owTLoc when that passes 0xFFFF), 6 fRectWidth, 7 fRectHeight, 8 owTLoc (words from this
//   field to the offset/width table), 9 ascent, 10 descent, 11 leading, 12 rowWords;
//
// then the bit image (rowWords x 2 x fRectHeight bytes, rows top first, the leftmost pixel in the
// high bit), the location table (lastChar - firstChar + 3 words: the bit offset of each code's
// image, then the missing-character image, then the image's end) and the offset/width table (as
// many words: high byte the kern offset, the character's kern less kernMax, low byte the advance;
// -1 for a missing code; then the missing character's entry and a final entry). The record is
// always rowWords x 2 x fRectHeight + 4 x (lastChar - firstChar) + 38 bytes long.
//
// Point and pixel sizes are related at 96 pixels an inch, in integers.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/drawing/tbxdraw.h"
#include "platform/base/tbxtypes.h"

inline int32_t pointsFromPixels(int32_t pixels) { return (pixels * 72 + 48) / 96; }
inline int32_t pixelsFromPoints(int32_t points) { return (points * 96 + 36) / 72; }

// The code that stands for the missing-character slot (lastChar + 1).
inline constexpr int32_t kMissingCharacterCode = 9999;
inline constexpr int16_t kMissingWidthEntry = -1;

enum StrikeField : int32_t {
    kStrikeFontType = 0,
    kStrikeFirstChar,
    kStrikeLastChar,
    kStrikeWidMax,
    kStrikeKernMax,
    kStrikeNDescent,
    kStrikeFRectWidth,
    kStrikeFRectHeight,
    kStrikeOWTLoc,
    kStrikeAscent,
    kStrikeDescent,
    kStrikeLeading,
    kStrikeRowWords,
    kStrikeHeaderWords
};

// A record of no codes yet (lastChar = firstChar - 1) with rows of fRectHeight; 0 when the block
// cannot be had.
TbxHandle newStrikeRecord(int16_t firstChar, int16_t fRectHeight);

int16_t strikeField(TbxHandle record, StrikeField field);
void setStrikeField(TbxHandle record, StrikeField field, int16_t value);

// Makes room for the image of code (kMissingCharacterCode: the missing-character slot), imageWidth
// pixels wide, right after the images before it: codes are added in increasing order, and codes
// skipped between lastChar and code become missing. Its entry gets the advance and the kern
// offset (kern - kernMax, -99..99; a kern below kernMax lowers kernMax first). A memory failure is
// raised with the memory manager's code; a code below firstChar raises kErrParameter.
void addStrikeCharacter(TbxHandle record, int32_t code, int32_t imageWidth, int32_t advance, int32_t kern);
// Adds the characters in turn as addStrikeCharacter does, reading and writing the record once.
// A character the record cannot take raises kErrParameter; those before it are in the record,
// whose rows may already be as wide as all of them need.
struct StrikeCharacterSpec {
    int32_t code, imageWidth, advance, kern;
};
void addStrikeCharacters(TbxHandle record, const StrikeCharacterSpec* specs, size_t count);
// The record newStrikeRecord makes, in a block already as long as adding specs to it with
// addStrikeCharacters makes the record, so that the additions never move the block (until they
// are added, the block runs past the record); 0 when the block cannot be had.
TbxHandle newStrikeRecordFor(int16_t firstChar, int16_t fRectHeight, const StrikeCharacterSpec* specs, size_t count);

// Raises kernMax by the smallest offset when all offsets are above 0, sets widMax and fRectWidth
// and owTLoc (its high word in nDescent), and sizes the block exactly.
void finishStrikeRecord(TbxHandle record);

// kernMax becomes kern (limited to -99..0) and every present entry's offset moves with it.
void setStrikeKernMax(TbxHandle record, int32_t kern);

// The image of code in the bit image: top 0, left its location, bottom fRectHeight, right the
// next location.
void strikeCharacterRect(TbxHandle record, int32_t code, TbxRect16& out);
// The offset/width entry of code (kMissingCharacterCode: the missing character's).
int16_t strikeWidthEntry(TbxHandle record, int32_t code);
// The bit image as a bit-map record: valid until the block next moves or changes size.
TbxBitMap strikeBitMap(TbxHandle record);
