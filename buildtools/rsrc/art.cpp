/*
 * Turns drawings into big-endian binary records: a text drawing straight into a cursor record, and
 * a PBM image by way of Image, one byte per pixel, into a picture record. The two functions that
 * read drawings check them, answer false and put a message in error. pictureRecord makes no
 * checks, so it relies on an Image with width times height pixels, as a successful readPbm leaves
 * it.
 */
#include "buildtools/rsrc/art.h"

#include <algorithm>
#include <cctype>

namespace art {

namespace {

void push16(std::vector<uint8_t>& out, int value) {
    out.push_back(static_cast<uint8_t>((static_cast<uint32_t>(value) >> 8) & 0xFF));
    out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(value) & 0xFF));
}
void push32(std::vector<uint8_t>& out, int32_t value) {
    push16(out, static_cast<int>((static_cast<uint32_t>(value) >> 16) & 0xFFFF));
    push16(out, static_cast<int>(static_cast<uint32_t>(value) & 0xFFFF));
}

// PackBits: runs of 3 to 128 equal bytes as (1 - n, byte), everything else as literals of up to
// 128 bytes (n - 1, the bytes).
std::vector<uint8_t> packBits(const uint8_t* row, size_t n) {
    // Example: 5 5 5 7 8 packs to 254 5 (the run) and 1 7 8 (the literal). A run beyond 128 bytes
    // is split, the rest starting afresh.
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i < n) {
        size_t run = 1;
        while (i + run < n && run < 128 && row[i + run] == row[i]) ++run;
        if (run >= 3) {
            out.push_back(static_cast<uint8_t>(257 - run));
            out.push_back(row[i]);
            i += run;
            continue;
        }
        // A literal up to the next run of three or 128 bytes.
        size_t end = i;
        while (end < n && end - i < 128) {
            // Pairs stay inside the literal. The test cannot succeed at end == i, where the run
            // was found shorter than three, so a literal has at least one byte and end - i - 1
            // does not wrap.
            if (end + 2 < n && row[end] == row[end + 1] && row[end] == row[end + 2]) break;
            ++end;
        }
        out.push_back(static_cast<uint8_t>(end - i - 1));
        out.insert(out.end(), row + i, row + end);
        i = end;
    }
    return out;
}

// The PBM header's next number, past white space and comments.
bool headerNumber(const char* bytes, size_t size, size_t& at, int& out) {
    // The loop is needed because white space and further comments can follow a comment; its
    // closing newline is skipped as white space on the next pass.
    for (;;) {
        while (at < size && std::isspace(static_cast<unsigned char>(bytes[at]))) ++at;
        if (at < size && bytes[at] == '#') {
            while (at < size && bytes[at] != '\n') ++at;
            continue;
        }
        break;
    }
    if (at >= size || !std::isdigit(static_cast<unsigned char>(bytes[at]))) return false;
    long v = 0;
    while (at < size && std::isdigit(static_cast<unsigned char>(bytes[at]))) {
        v = v * 10 + (bytes[at++] - '0');
        // Checked after every digit, so v cannot overflow however long the number is.
        if (v > kMaxImageSide) return false;
    }
    out = static_cast<int>(v);
    return true;
}

}  // namespace

bool cursorRecord(const std::vector<std::string>& rows, int h, int v, std::vector<uint8_t>& out, std::string& error) {
    out.clear();
    if (rows.size() != 16) {
        error = "a cursor is 16 rows, not " + std::to_string(rows.size());
        return false;
    }
    if (h < 0 || h > 15 || v < 0 || v > 15) {
        error = "the hot spot lies outside the cursor";
        return false;
    }
    uint16_t data[16] = {}, mask[16] = {};
    for (size_t r = 0; r < 16; ++r) {
        if (rows[r].size() != 16) {
            error = "cursor row " + std::to_string(r + 1) + " is not 16 characters";
            return false;
        }
        for (size_t c = 0; c < 16; ++c) {
            const uint16_t bit = static_cast<uint16_t>(0x8000u >> c);
            switch (rows[r][c]) {
                case '#': data[r] |= bit, mask[r] |= bit; break;
                case 'o': mask[r] |= bit; break;
                case 'x': data[r] |= bit; break;
                case '.': break;
                default:
                    error = "cursor row " + std::to_string(r + 1) + " holds a character other than # o x .";
                    return false;
            }
        }
    }
    // Nothing is written until all rows have passed, so out is empty on failure. The record is 32
    // bytes of data, 32 of mask and the hot spot, v before h: 68 bytes.
    for (uint16_t row : data) push16(out, row);
    for (uint16_t row : mask) push16(out, row);
    push16(out, v);
    push16(out, h);
    return true;
}

bool readPbm(const char* bytes, size_t size, Image& out, std::string& error) {
    // A failure past the header leaves out with its size and with pixels blank or partly filled,
    // so it counts only when the result is true.
    out = Image{};
    if (size < 2 || bytes[0] != 'P' || (bytes[1] != '1' && bytes[1] != '4')) {
        error = "not a PBM image (P1 or P4)";
        return false;
    }
    const bool raw = bytes[1] == '4';
    size_t at = 2;
    int width = 0, height = 0;
    if (!headerNumber(bytes, size, at, width) || !headerNumber(bytes, size, at, height) || width < 1 || height < 1) {
        error = "the width and height are missing or not 1 to " + std::to_string(kMaxImageSide);
        return false;
    }
    out.width = width;
    out.height = height;
    out.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    if (raw) {
        // One white-space byte, then the rows, each padded to whole bytes.
        if (at >= size || !std::isspace(static_cast<unsigned char>(bytes[at]))) {
            error = "the image ends in its header";
            return false;
        }
        // Just one byte is skipped, since the first pixel byte may itself look like white space or
        // a #.
        ++at;
        const size_t rowBytes = (static_cast<size_t>(width) + 7) / 8;
        if (size - at < rowBytes * static_cast<size_t>(height)) {
            error = "the image ends before its last row";
            return false;
        }
        // The leftmost pixel is the high bit: x = 10 reads byte 1 shifted right by 7 - 2 = 5.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                out.pixels[static_cast<size_t>(y * width + x)] =
                    (static_cast<uint8_t>(bytes[at + static_cast<size_t>(y) * rowBytes + static_cast<size_t>(x / 8)]) >>
                     (7 - x % 8)) & 1;
        return true;
    }
    for (uint8_t& p : out.pixels) {
        for (;;) {
            while (at < size && std::isspace(static_cast<unsigned char>(bytes[at]))) ++at;
            if (at < size && bytes[at] == '#') {
                while (at < size && bytes[at] != '\n') ++at;
                continue;
            }
            break;
        }
        if (at >= size) {
            error = "the image ends before its last pixel";
            return false;
        }
        if (bytes[at] != '0' && bytes[at] != '1') {
            error = "a pixel is neither 0 nor 1";
            return false;
        }
        p = static_cast<uint8_t>(bytes[at++] - '0');
    }
    return true;
}

std::vector<uint8_t> pictureRecord(const Image& image) {
    const int w = image.width, h = image.height;
    // Rows are padded to an even number of bytes: 16 pixels take 2, 17 take 4.
    const int rowBytes = (w + 15) / 16 * 2;
    std::vector<uint8_t> out;
    push16(out, 0);  // the size, below
    for (int v : {0, 0, h, w}) push16(out, v);
    push16(out, 0x0011);
    push16(out, 0x02FF);
    push16(out, 0x0C00);
    push32(out, -1);
    // Here x comes before y, unlike the rectangle above, and the values are fixed-point with 16
    // fraction bits.
    for (int v : {0, 0, w, h}) push32(out, v * 65536);
    push32(out, 0);
    // Packing begins at 8 bytes a row, that is from 49 pixels on; narrower rows go out raw and
    // without a length.
    const bool packed = rowBytes >= 8;
    push16(out, packed ? 0x0098 : 0x0090);
    push16(out, rowBytes);
    for (int k = 0; k < 3; ++k)
        for (int v : {0, 0, h, w}) push16(out, v);  // bounds, source and destination
    push16(out, 0);                                 // copy
    std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
    for (int y = 0; y < h; ++y) {
        // The buffer is reused and bits are only ORed in, so it must be blanked for each row.
        std::fill(row.begin(), row.end(), 0);
        for (int x = 0; x < w; ++x)
            if (image.pixels[static_cast<size_t>(y * w + x)] != 0) row[static_cast<size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
        if (!packed) {
            out.insert(out.end(), row.begin(), row.end());
            continue;
        }
        const std::vector<uint8_t> p = packBits(row.data(), row.size());
        // One length byte is enough up to 250: packing adds at most one byte for each started 128,
        // so 250 bytes become at most 252.
        if (rowBytes > 250) push16(out, static_cast<int>(p.size()));
        else out.push_back(static_cast<uint8_t>(p.size()));
        out.insert(out.end(), p.begin(), p.end());
    }
    // Packed rows can have odd lengths; the pad byte puts the closing word on an even offset.
    if (out.size() % 2 != 0) out.push_back(0);
    push16(out, 0x00FF);
    // The length is known only now; it counts this word and the padding, and its low 16 bits are
    // stored.
    out[0] = static_cast<uint8_t>((out.size() >> 8) & 0xFF);
    out[1] = static_cast<uint8_t>(out.size() & 0xFF);
    return out;
}

}  // namespace art
