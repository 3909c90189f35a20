// Fuzz entry point over packed bitmap rows as they arrive in database files. Any input expands to
// its rows or is refused as damaged (the rows then blank), never writing outside the rows; a pixel
// read in place agrees with the expanded rows, and packing the rows again and expanding gives
// them back.
//
// Bytes: rowBytes (16 bits, big-endian, at most 512), the row count (16 bits, at most 2048 and
// rowBytes x rows at most 256 KB), then the packed data (length word first).
#include <cstring>
#include <vector>

#include "bitmapfonts/bitmappack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const uint16_t rowBytes = static_cast<uint16_t>((data[0] << 8) | data[1]);
    const size_t rows = static_cast<size_t>((data[2] << 8) | data[3]);
    if (rowBytes == 0 || rowBytes > 512 || rows > 2048 || rows * rowBytes > (256u << 10)) return 0;
    // The packed data in a buffer of its own size, so a read past it is caught.
    const std::vector<uint8_t> packed(data + 4, data + size);
    std::vector<uint8_t> out(rows * rowBytes);
    const int64_t written = unpackBitmapRows(packed.data(), packed.size(), out.data(), out.size(), rowBytes);
    if (written < 0) {
        for (uint8_t b : out)
            if (b != 0) __builtin_trap();
        return 0;
    }
    if (written > static_cast<int64_t>(out.size())) __builtin_trap();
    // Every pixel read in place agrees with the rows (a sample of them on big images).
    const int64_t bits = static_cast<int64_t>(out.size()) * 8;
    const int64_t step = bits > 4096 ? bits / 4096 : 1;
    for (int64_t bit = 0; bit < bits; bit += step) {
        const int32_t expanded = (out[static_cast<size_t>(bit >> 3)] >> (7 - (bit & 7))) & 1;
        if (testPackedBit(packed.data(), packed.size(), bit, rowBytes) != expanded) __builtin_trap();
    }
    // Packed again and expanded, the rows come back.
    std::vector<uint8_t> again(packedRowsCapacity(out.size(), rowBytes));
    const uint32_t length = packBitmapRows(out.data(), again.data(), again.size(), out.size(), rowBytes);
    if (length == 0 && !out.empty()) __builtin_trap();
    if (length > 0) {
        again.resize(length);
        std::vector<uint8_t> back(out.size());
        if (unpackBitmapRows(again.data(), again.size(), back.data(), back.size(), rowBytes) != static_cast<int64_t>(out.size()))
            __builtin_trap();
        if (back != out) __builtin_trap();
    }
    return 0;
}
