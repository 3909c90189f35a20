// The Type 1 charstring commands: one numbering that the charstring decoder, the encoder, the
// multiple-master trace and the segment walk of the PostScript writers share, with the bytes each
// command takes in a charstring (one byte, or 12 and a second byte for the escaped ones).
#pragma once
#include <cstdint>

enum CharStringCommand : int32_t {
    kCsRLineTo = 0,
    kCsRRCurveTo = 1,
    kCsHStem = 2,
    kCsVStem = 3,
    kCsVMoveTo = 4,
    kCsHLineTo = 5,
    kCsVLineTo = 6,
    kCsClosePath = 7,
    kCsCallSubr = 8,
    kCsReturn = 9,
    kCsHsbw = 10,
    kCsEndChar = 11,
    kCsRMoveTo = 12,
    kCsHMoveTo = 13,
    kCsVHCurveTo = 14,
    kCsHVCurveTo = 15,
    kCsDotSection = 16,
    kCsVStem3 = 17,
    kCsHStem3 = 18,
    kCsSeac = 19,
    kCsSbw = 20,
    kCsDiv = 21,
    kCsCallOtherSubr = 22,
    kCsPop = 23,
    kCsSetCurrentPoint = 24,
    kCharStringCommandCount = 25
};

// The byte that introduces a two-byte command.
inline constexpr uint8_t kCharStringEscape = 12;

// Each command's bytes: {byte, 0}, or {kCharStringEscape, second byte}.
inline constexpr uint8_t kCharStringCommandBytes[kCharStringCommandCount][2] = {
    {5, 0},  {8, 0},  {1, 0},  {3, 0},  {4, 0},  {6, 0},  {7, 0},   {9, 0},   {10, 0},
    {11, 0}, {13, 0}, {14, 0}, {21, 0}, {22, 0}, {30, 0}, {31, 0},  {12, 0},  {12, 1},
    {12, 2}, {12, 6}, {12, 7}, {12, 12}, {12, 16}, {12, 17}, {12, 33}};

namespace charstringdetail {
// The commands by code: one-byte codes 0..31 and escaped codes 0..33.
struct CommandsByCode {
    CharStringCommand oneByte[32];
    CharStringCommand escaped[34];
};
constexpr CommandsByCode commandsByCode() {
    CommandsByCode t{};
    for (auto& c : t.oneByte) c = kCharStringCommandCount;
    for (auto& c : t.escaped) c = kCharStringCommandCount;
    for (int32_t c = 0; c < kCharStringCommandCount; ++c) {
        const uint8_t* bytes = kCharStringCommandBytes[c];
        if (bytes[0] == kCharStringEscape) t.escaped[bytes[1]] = static_cast<CharStringCommand>(c);
        else t.oneByte[bytes[0]] = static_cast<CharStringCommand>(c);
    }
    return t;
}
inline constexpr CommandsByCode kCommandsByCode = commandsByCode();
}  // namespace charstringdetail

// The command of a one-byte code, or of the byte after kCharStringEscape when escaped;
// kCharStringCommandCount for a code no command has.
constexpr CharStringCommand charStringCommandOfByte(uint8_t code, bool escaped) {
    if (escaped) return code < 34 ? charstringdetail::kCommandsByCode.escaped[code] : kCharStringCommandCount;
    return code < 32 ? charstringdetail::kCommandsByCode.oneByte[code] : kCharStringCommandCount;
}
static_assert(charStringCommandOfByte(5, false) == kCsRLineTo && charStringCommandOfByte(33, true) == kCsSetCurrentPoint &&
              charStringCommandOfByte(12, false) == kCharStringCommandCount);
