// Big-endian byte building for the TrueType tables: a table is appended to a byte vector and
// patched in place where a field is known only later. Every multi-byte value of the format is
// big-endian.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

class SfntBytes {
public:
    explicit SfntBytes(std::vector<uint8_t>& bytes) : fBytes(bytes) {}

    size_t size() const { return fBytes.size(); }
    void u8(uint32_t v) { fBytes.push_back(static_cast<uint8_t>(v)); }
    void u16(uint32_t v) {
        u8(v >> 8);
        u8(v);
    }
    void i16(int32_t v) { u16(static_cast<uint32_t>(v) & 0xFFFF); }
    void u32(uint32_t v) {
        u16(v >> 16);
        u16(v & 0xFFFF);
    }
    void append(const void* data, size_t count) {
        const auto* p = static_cast<const uint8_t*>(data);
        fBytes.insert(fBytes.end(), p, p + count);
    }
    // Zeros up to the next multiple of n (counted from the start of the vector).
    void pad(size_t n) {
        while (fBytes.size() % n != 0) fBytes.push_back(0);
    }
    void put16(size_t at, uint32_t v) {
        fBytes[at] = static_cast<uint8_t>(v >> 8);
        fBytes[at + 1] = static_cast<uint8_t>(v);
    }
    void put32(size_t at, uint32_t v) {
        put16(at, v >> 16);
        put16(at + 2, v & 0xFFFF);
    }

private:
    std::vector<uint8_t>& fBytes;
};

// The sum of the big-endian 32-bit words of count bytes from start, the last word filled with
// zeros (wrapping).
inline uint32_t sfntChecksum(const uint8_t* start, size_t count) {
    uint32_t sum = 0;
    for (size_t i = 0; i < count; i += 4) {
        uint32_t word = 0;
        for (size_t k = 0; k < 4; ++k) word = (word << 8) | (i + k < count ? start[i + k] : 0);
        sum += word;
    }
    return sum;
}
