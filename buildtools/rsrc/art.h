// Cursors and pictures for the resource compiler: 'CURS' records from cursors drawn as text, and
// 'PICT' records from one-bit PBM images.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace art {

// A cursor drawn as 16 rows of 16 characters: '#' black, 'o' white, 'x' the screen inverted, '.'
// the screen shows through; the hot spot at column h, row v. The 68-byte 'CURS' record: the image
// rows, the mask rows (16 bits each, the leftmost column in the high bit) and the hot spot (v, h),
// big-endian. False with a reason for any other drawing or a hot spot outside it.
bool cursorRecord(const std::vector<std::string>& rows, int h, int v, std::vector<uint8_t>& out, std::string& error);

// A one-bit image, row by row from the top; 1 is black.
struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
};

inline constexpr int kMaxImageSide = 4096;

// Reads a PBM file, plain (P1) or raw (P4), with '#' comments in its header. False with a reason
// when it is of another kind, ends early or is wider or higher than kMaxImageSide; nothing is read
// past size.
bool readPbm(const char* bytes, size_t size, Image& out, std::string& error);

// The image as a version 2 picture, the layout the toolbox layer records and plays back: size
// word, frame {0, 0, height, width}, version and header opcodes, one bit-map opcode (BitsRect for
// rows of fewer than 8 bytes, else PackBitsRect) copying the image onto its frame, the end opcode.
std::vector<uint8_t> pictureRecord(const Image& image);

}  // namespace art
