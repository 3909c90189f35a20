// BDF strikes for the resource compiler: the reader of BDF text, and the 'NFNT' strike records and
// 'FOND' family records made from what it reads.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bdf {

struct Glyph {
    int code = 0;      // 0 .. 255
    int advance = 0;   // DWIDTH, whole pixels
    int width = 0, height = 0, left = 0, bottom = 0;  // BBX
    std::vector<uint8_t> pixels;  // width * height, row by row from the top, 1 black
};

struct Strike {
    int pixelSize = 0;
    int ascent = 0, descent = 0;  // FONT_ASCENT, FONT_DESCENT
    std::vector<Glyph> glyphs;    // ascending codes, one per code
};

// Reads BDF text. A bitmap row is hexadecimal as usual, or drawn: exactly as many characters as
// the glyph is wide, '#' for black and '.' for white (the hand-drawn symbol fonts are written so).
// Codes outside 0 .. 255 (and ENCODING -1) are left out. Every other error (a
// missing field, a bitmap row of the wrong length or count, a number out of range, a code given
// twice, more than 65536 glyphs, a glyph of more than 512 by 512 pixels) gives false and a reason
// with its line number; nothing is read past the text.
bool read(const char* text, size_t size, Strike& out, std::string& error);

// The strike as an 'NFNT' strike record: every 16-bit field big-endian; codes from the first to
// the last glyph, the missing-character image a box of the strike's height and half its size's
// width. False with a reason when the record cannot be made (an advance above 255, a kern below
// -99 or above 99 of the ink's left side, a row longer than the record's word offsets allow).
bool strikeRecord(const Strike& strike, std::vector<uint8_t>& out, std::string& error);

// A family member for the 'FOND' record: pixel size, style and 'NFNT' id.
struct Member {
    int size = 0, style = 0, id = 0;
    const Strike* strike = nullptr;
};

// The 'FOND' family record of the members: the header metrics (ascent, descent, widest advance
// and widths as fractions of the em in 4.12) from the largest plain member, the association table
// sorted by size and style, the bounding-box table, the width table and a style-mapping table
// that names every style with the family name.
std::vector<uint8_t> familyRecord(int familyId, const std::string& name, std::vector<Member> members);

}  // namespace bdf
