#include "bitmapfonts/bitmappack.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/base/tbxbytecursor.h"
#include "runtime/containers/bitarray.h"

namespace {

constexpr uint8_t kNarrowRepeatCount = 253, kNarrowRepeatOnce = 254, kNarrowRaw = 255;
constexpr uint8_t kNarrowMaxRuns = 252;
constexpr uint16_t kWideCompact = 0xFFF0, kWideRepeatCount = 0xFFFD, kWideRepeatOnce = 0xFFFE, kWideRaw = 0xFFFF;
constexpr uint32_t kNarrowMaxRepeats = 255, kWideMaxRepeats = 65535;

uint16_t readBigEndian16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Output of the packer: bytes appended while they fit.
struct PackedWriter {
    uint8_t* data;
    size_t capacity;
    size_t length = 0;
    bool overflow = false;

    void bytes(const uint8_t* p, size_t n) {
        if (overflow || n > capacity - length) {
            overflow = true;
            return;
        }
        std::memcpy(data + length, p, n);
        length += n;
    }
    void u8(uint32_t v) {
        const uint8_t b = static_cast<uint8_t>(v);
        bytes(&b, 1);
    }
    void u16(uint32_t v) {
        const uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
        bytes(b, 2);
    }
};

// The first of bits 0 .. bits - 1 of a row at or after bit whose value is set (bits when there
// is none): the rest of bit's byte, then 64 bits at a time, then byte by byte. Reads only the
// bytes that hold those bits.
uint32_t nextBitValued(const uint8_t* row, uint32_t bit, uint32_t bits, bool set) {
    if (bit >= bits) return bits;
    const uint8_t flip = set ? 0 : 0xFF;
    if (const uint32_t within = bit & 7; within != 0) {
        const uint8_t v = static_cast<uint8_t>((row[bit >> 3] ^ flip) & (0xFFu >> within));
        if (v != 0) return std::min(bits, (bit & ~7u) + static_cast<uint32_t>(std::countl_zero(v)));
        bit += 8 - within;
    }
    const uint64_t flip64 = set ? 0 : ~uint64_t{0};
    for (; bit + 64 <= bits; bit += 64) {
        uint64_t v;
        std::memcpy(&v, row + (bit >> 3), 8);
        if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
        v ^= flip64;
        if (v != 0) return bit + static_cast<uint32_t>(std::countl_zero(v));
    }
    for (; bit < bits; bit += 8) {
        const uint8_t v = static_cast<uint8_t>(row[bit >> 3] ^ flip);
        if (v != 0) return std::min(bits, bit + static_cast<uint32_t>(std::countl_zero(v)));
    }
    return bits;
}

// The runs of set bits of one row, in order, each as [start, end); onRun answers false to stop.
template <typename OnRun>
void forEachRun(const uint8_t* row, uint16_t rowBytes, OnRun&& onRun) {
    const uint32_t bits = uint32_t{rowBytes} * 8;
    for (uint32_t bit = nextBitValued(row, 0, bits, true); bit < bits; bit = nextBitValued(row, bit, bits, true)) {
        const uint32_t start = bit;
        bit = nextBitValued(row, bit, bits, false);
        if (!onRun(start, bit)) return;
    }
}

// One row's entry of the narrow form, written into entry (room for 1 + rowBytes bytes).
size_t narrowEntry(const uint8_t* row, uint16_t rowBytes, uint8_t* entry) {
    const uint32_t limit = rowBytes / 2;
    uint32_t count = 0;
    bool raw = limit == 0;
    forEachRun(row, rowBytes, [&](uint32_t start, uint32_t end) {
        entry[1 + 2 * count] = static_cast<uint8_t>(start);
        entry[2 + 2 * count] = static_cast<uint8_t>(end);
        if (++count >= limit) raw = true;
        return !raw;
    });
    if (raw) {
        entry[0] = kNarrowRaw;
        std::memcpy(entry + 1, row, rowBytes);
        return 1 + size_t{rowBytes};
    }
    entry[0] = static_cast<uint8_t>(count);
    return 1 + 2 * size_t{count};
}

void put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// One row's entry of the wide form (room for 4 + rowBytes bytes).
size_t wideEntry(const uint8_t* row, uint16_t rowBytes, uint8_t* entry) {
    uint32_t count = 0, previousEnd = 0;
    bool compact = true, raw = false;
    forEachRun(row, rowBytes, [&](uint32_t start, uint32_t end) {
        if (start - previousEnd > 255 || end - start > 255) compact = false;
        put16(entry + 2 + 4 * count, start);
        put16(entry + 4 + 4 * count, end);
        previousEnd = end;
        ++count;
        if (count >= (compact ? rowBytes / 2u : rowBytes / 4u)) raw = true;
        return !raw;
    });
    if (raw) {
        put16(entry, kWideRaw);
        std::memcpy(entry + 2, row, rowBytes);
        return 2 + size_t{rowBytes};
    }
    if (compact && count >= 2) {
        // Rewritten in place: the byte pairs never overtake the 16-bit pairs they come from.
        put16(entry, kWideCompact);
        uint32_t end = 0;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t start = readBigEndian16(entry + 2 + 4 * i), runEnd = readBigEndian16(entry + 4 + 4 * i);
            entry[4 + 2 * i] = static_cast<uint8_t>(start - end);
            entry[5 + 2 * i] = static_cast<uint8_t>(runEnd - start);
            end = runEnd;
        }
        put16(entry + 2, count);
        return 4 + 2 * size_t{count};
    }
    put16(entry, count);
    return 2 + 4 * size_t{count};
}

// Reads packed entries, row by row, through one bounded cursor.
class PackedRowReader {
public:
    PackedRowReader(const uint8_t* packed, size_t packedSize, uint16_t rowBytes)
        : fCursor(packed, packedSize), fRowBytes(rowBytes), fWide(rowBytes >= kWidePackedRowBytes) {
        const uint32_t length = fCursor.u32be();
        if (fCursor.failed() || length < 4 || length > packedSize) {
            fDamaged = true;
            return;
        }
        fCursor = TbxByteCursor(packed, length);
        fCursor.skip(4);
    }

    bool damaged() const { return fDamaged; }
    bool atEnd() const { return fDamaged || fCursor.remaining() == 0; }

    enum class Kind { Runs, Raw, Repeat };
    struct Entry {
        Kind kind = Kind::Runs;
        uint32_t repeats = 0;      // Repeat: how many copies of the row before
        TbxByteCursor body;        // Runs: the run data; Raw: the row's bytes
        uint32_t runCount = 0;
        bool compact = false;
    };

    // The next entry; false at the end or in damaged data (then damaged() is set).
    bool next(Entry& e) {
        if (atEnd()) return false;
        e = Entry{};
        if (!fWide) {
            const uint8_t first = fCursor.u8();
            if (first <= kNarrowMaxRuns) {
                e.runCount = first;
                e.body = fCursor.next(2 * size_t{first});
            } else if (first == kNarrowRepeatCount) {
                e.kind = Kind::Repeat;
                e.repeats = fCursor.u8();
            } else if (first == kNarrowRepeatOnce) {
                e.kind = Kind::Repeat;
                e.repeats = 1;
            } else {
                e.kind = Kind::Raw;
                e.body = fCursor.next(fRowBytes);
            }
        } else {
            const uint16_t code = fCursor.u16be();
            if (code < kWideCompact) {
                e.runCount = code;
                e.body = fCursor.next(4 * size_t{code});
            } else if (code == kWideCompact) {
                e.compact = true;
                e.runCount = fCursor.u16be();
                e.body = fCursor.next(2 * size_t{e.runCount});
            } else if (code < kWideRepeatCount) {
                e.runCount = 0;  // never written: a blank row
            } else if (code == kWideRepeatCount) {
                e.kind = Kind::Repeat;
                e.repeats = fCursor.u16be();
            } else if (code == kWideRepeatOnce) {
                e.kind = Kind::Repeat;
                e.repeats = 1;
            } else {
                e.kind = Kind::Raw;
                e.body = fCursor.next(fRowBytes);
            }
        }
        if (fCursor.failed()) fDamaged = true;
        return !fDamaged;
    }

    // Calls onRun(start, end) for each run of a run entry; false (and damaged) for a run that runs
    // backwards or past the row's bits.
    template <typename OnRun>
    bool runs(Entry& e, OnRun&& onRun) {
        const uint32_t bits = uint32_t{fRowBytes} * 8;
        uint32_t position = 0;
        for (uint32_t i = 0; i < e.runCount; ++i) {
            uint32_t start, end;
            if (e.compact) {
                start = position + e.body.u8();
                end = start + e.body.u8();
                position = end;
            } else if (fWide) {
                start = e.body.u16be();
                end = e.body.u16be();
            } else {
                start = e.body.u8();
                end = e.body.u8();
            }
            if (start > end || end > bits) {
                fDamaged = true;
                return false;
            }
            if (start < end && !onRun(start, end)) return true;
        }
        return true;
    }

    void markDamaged() { fDamaged = true; }

private:
    TbxByteCursor fCursor;
    uint16_t fRowBytes;
    bool fWide;
    bool fDamaged = false;
};

}  // namespace

size_t packedRowsCapacity(size_t byteCount, uint16_t rowBytes) {
    const size_t rows = rowBytes ? byteCount / rowBytes : 0;
    return byteCount + 2 * rows + 4;
}

uint32_t packBitmapRows(const uint8_t* rows, uint8_t* out, size_t capacity, size_t byteCount, uint16_t rowBytes) {
    if (rowBytes == 0 || capacity < 4) return 0;
    const bool wide = rowBytes >= kWidePackedRowBytes;
    const size_t rowCount = byteCount / rowBytes;
    PackedWriter writer{out, capacity, 4};
    // The entry being built and the one of the last row written in full.
    // An entry of runs may pass the raw row's length before the run limit turns it raw.
    const size_t entryRoom = 2 * size_t{rowBytes} + 8;
    uint8_t* scratch = new uint8_t[2 * entryRoom];
    uint8_t* entry = scratch;
    uint8_t* last = scratch + entryRoom;
    size_t lastLength = 0;
    size_t repeatAt = 0;  // where the open repeat entry starts in out (0: none)
    uint32_t repeats = 0;
    const uint32_t maxRepeats = wide ? kWideMaxRepeats : kNarrowMaxRepeats;
    for (size_t r = 0; r < rowCount && !writer.overflow; ++r) {
        const uint8_t* row = rows + r * rowBytes;
        // A row of the same bytes as the one before has the same entry, which is last's (the row
        // before was written in full or repeated last), and is not built again.
        const bool asBefore = r > 0 && std::memcmp(row, row - rowBytes, rowBytes) == 0;
        const size_t length = asBefore ? lastLength
                              : wide   ? wideEntry(row, rowBytes, entry)
                                       : narrowEntry(row, rowBytes, entry);
        if (lastLength != 0 && repeats < maxRepeats && length == lastLength &&
            (asBefore || std::memcmp(entry, last, length) == 0)) {
            ++repeats;
            if (repeats == 1) {
                repeatAt = writer.length;
                if (wide) writer.u16(kWideRepeatOnce);
                else writer.u8(kNarrowRepeatOnce);
            } else if (repeats == 2) {
                // The single repeat becomes a counted one.
                writer.length = repeatAt;
                if (wide) {
                    writer.u16(kWideRepeatCount);
                    writer.u16(2);
                } else {
                    writer.u8(kNarrowRepeatCount);
                    writer.u8(2);
                }
            } else if (wide) {
                put16(out + repeatAt + 2, repeats);
            } else {
                out[repeatAt + 1] = static_cast<uint8_t>(repeats);
            }
            continue;
        }
        // After a closed count the row is written in full whatever it holds.
        if (asBefore) std::memcpy(entry, last, length);
        writer.bytes(entry, length);
        std::swap(entry, last);
        lastLength = length;
        repeats = 0;
    }
    delete[] scratch;
    if (writer.overflow) return 0;
    const uint32_t total = static_cast<uint32_t>(writer.length);
    out[0] = static_cast<uint8_t>(total >> 24);
    out[1] = static_cast<uint8_t>(total >> 16);
    out[2] = static_cast<uint8_t>(total >> 8);
    out[3] = static_cast<uint8_t>(total);
    return total;
}

int64_t unpackBitmapRows(const uint8_t* packed, size_t packedSize, uint8_t* out, size_t outSize, uint16_t rowBytes) {
    if (outSize > 0) std::memset(out, 0, outSize);
    if (rowBytes == 0) return 0;
    PackedRowReader reader(packed, packedSize, rowBytes);
    const size_t rowCount = outSize / rowBytes;
    size_t row = 0;
    PackedRowReader::Entry e;
    while (row < rowCount && reader.next(e)) {
        uint8_t* target = out + row * rowBytes;
        switch (e.kind) {
        case PackedRowReader::Kind::Runs:
            reader.runs(e, [&](uint32_t start, uint32_t end) {
                setBitRange(target, static_cast<int32_t>(start), static_cast<int32_t>(end - 1));
                return true;
            });
            ++row;
            break;
        case PackedRowReader::Kind::Raw:
            e.body.read(target, rowBytes);
            ++row;
            break;
        case PackedRowReader::Kind::Repeat:
            if (row == 0 || e.repeats > rowCount - row) {
                reader.markDamaged();
                break;
            }
            for (uint32_t i = 0; i < e.repeats; ++i, ++row) std::memcpy(out + row * rowBytes, out + (row - 1) * rowBytes, rowBytes);
            break;
        }
        if (reader.damaged()) break;
    }
    if (reader.damaged()) {
        if (outSize > 0) std::memset(out, 0, outSize);
        return -1;
    }
    return static_cast<int64_t>(row * rowBytes);
}

int32_t testPackedBit(const uint8_t* packed, size_t packedSize, int64_t bit, uint16_t rowBytes) {
    if (rowBytes == 0 || bit < 0) return 0;
    const int64_t rowBits = int64_t{rowBytes} * 8;
    PackedRowReader reader(packed, packedSize, rowBytes);
    // The entry of the row that holds the bit, or of the row a repeat copies.
    PackedRowReader::Entry e, previous;
    bool havePrevious = false;
    while (reader.next(e)) {
        if (e.kind == PackedRowReader::Kind::Repeat) {
            if (!havePrevious) return 0;
            const int64_t span = int64_t{e.repeats} * rowBits;
            if (bit >= span) {
                bit -= span;
                continue;
            }
            bit %= rowBits;
            e = previous;
        } else if (bit >= rowBits) {
            bit -= rowBits;
            previous = e;
            havePrevious = true;
            continue;
        }
        // This row holds the bit.
        if (e.kind == PackedRowReader::Kind::Raw) {
            TbxByteCursor row = e.body;
            row.skip(static_cast<size_t>(bit >> 3));
            return (row.u8() >> (7 - (bit & 7))) & 1;
        }
        int32_t found = 0;
        reader.runs(e, [&](uint32_t start, uint32_t end) {
            if (bit >= start && bit < end) found = 1;
            return found == 0;
        });
        return reader.damaged() ? 0 : found;
    }
    return 0;
}

void quadBoundsShortRect(const TbxPoint16 (&points)[4], TbxRect16& out) {
    out = {points[0].v, points[0].h, points[0].v, points[0].h};
    for (const TbxPoint16& p : points) {
        out.top = std::min(out.top, p.v);
        out.bottom = std::max(out.bottom, p.v);
        out.left = std::min(out.left, p.h);
        out.right = std::max(out.right, p.h);
    }
}

namespace {

// Reads pixel (column, row) of a record as its bits in their byte position (0 outside).
struct PixelAccess {
    uint8_t* base;
    int32_t rowBytes;
    int32_t width, height;
    int32_t size;  // bits a pixel
    int32_t perByte;

    explicit PixelAccess(const TbxBitMap& b)
        : base(b.baseAddr), rowBytes(b.rowBytes), width(b.bounds.right - b.bounds.left),
          height(b.bounds.bottom - b.bounds.top), size(b.pixelSize), perByte(8 / std::max<int32_t>(1, b.pixelSize)) {}

    bool inside(int32_t x, int32_t y) const { return x >= 0 && y >= 0 && x < width && y < height; }
    uint8_t mask(int32_t x) const {
        const int32_t shift = 8 - size - (x % perByte) * size;
        return static_cast<uint8_t>(((1 << size) - 1) << shift);
    }
    uint8_t* byteAt(int32_t x, int32_t y) const { return base + y * rowBytes + x / perByte; }
};

// Steps first .. end - 1 of a walk from start by step (+1 or -1) that land in 0 .. size - 1.
void stepsInside(int32_t start, int32_t step, int32_t steps, int32_t size, int32_t& first, int32_t& end) {
    if (step > 0) {
        first = std::max(0, -start);
        end = std::min(steps, size - start);
    } else {
        first = std::max(0, start - size + 1);
        end = std::min(steps, start + 1);
    }
}

// warpBitmapToQuad for 1-bit pixels and an upright quadrilateral (its top edge level, its left
// edge plumb, either possibly run backwards). Step j of every row lands on column h0 + stepH * j
// and reads the same source column x(j), which moves one way only, and step i of the rows lands
// on row v0 + stepV * i; so the walk's pixels are found row by row instead. The steps that read a
// run of source columns are one run of steps, found from a table of where x(j) passes each
// column; each source row the walk reads is drawn once, run of set pixels by run, into a row of
// the destination's width, and that row is OR-ed into every destination row that reads it. The
// positions are those of the step-by-step walk: the same 16.16 sums, taken as start + steps *
// increment.
void warpUprightBits(const PixelAccess& src, const PixelAccess& dst, int32_t h0, int32_t stepH, int32_t m, int32_t v0,
                     int32_t stepV, int32_t n, int64_t sourceH0, int64_t innerSource, int64_t sourceV0,
                     int64_t outerSource) {
    int32_t jFirst, jEnd, iFirst, iEnd;
    stepsInside(h0, stepH, m, dst.width, jFirst, jEnd);
    stepsInside(v0, stepV, n, dst.height, iFirst, iEnd);
    if (jFirst >= jEnd || iFirst >= iEnd || src.width <= 0) return;
    auto columnOf = [&](int32_t j) { return static_cast<int32_t>((sourceH0 + int64_t{j} * innerSource) >> 16); };
    // cut[x] for x = 0 .. width: while x(j) grows (or stays), the first step with x(j) >= x; while
    // it shrinks, the first step with x(j) < x (jEnd when there is none). The steps reading
    // columns a .. b - 1 are then cut[a] .. cut[b] - 1, or cut[b] .. cut[a] - 1.
    const bool growing = innerSource >= 0;
    const int32_t width = src.width;
    std::vector<int32_t> cut(static_cast<size_t>(width) + 1);
    if (growing) {
        int32_t x = 0;
        for (int32_t j = jFirst; j < jEnd && x <= width; ++j)
            for (const int32_t at = columnOf(j); x <= width && x <= at; ++x) cut[static_cast<size_t>(x)] = j;
        for (; x <= width; ++x) cut[static_cast<size_t>(x)] = jEnd;
    } else {
        int32_t x = width;
        for (int32_t j = jFirst; j < jEnd && x >= 0; ++j)
            for (const int32_t at = columnOf(j); x >= 0 && x > at; --x) cut[static_cast<size_t>(x)] = j;
        for (; x >= 0; --x) cut[static_cast<size_t>(x)] = jEnd;
    }
    std::vector<uint8_t> row(static_cast<size_t>(dst.width + 7) / 8, 0);
    int32_t drawnRow = -1, byteLo = 0, byteHi = -1;
    for (int32_t i = iFirst; i < iEnd; ++i) {
        const int32_t sy = static_cast<int32_t>((sourceV0 + int64_t{i} * outerSource) >> 16);
        if (sy < 0 || sy >= src.height) continue;
        if (sy != drawnRow) {
            if (byteLo <= byteHi) std::fill(row.begin() + byteLo, row.begin() + byteHi + 1, 0);
            byteLo = static_cast<int32_t>(row.size());
            byteHi = -1;
            const uint8_t* sourceRow = src.base + static_cast<ptrdiff_t>(sy) * src.rowBytes;
            const auto bits = static_cast<uint32_t>(width);
            for (uint32_t a = nextBitValued(sourceRow, 0, bits, true); a < bits;) {
                const uint32_t b = nextBitValued(sourceRow, a, bits, false);
                const int32_t first = growing ? cut[a] : cut[b], end = growing ? cut[b] : cut[a];
                if (first < end) {
                    // The destination columns of steps first .. end - 1.
                    const int32_t lo = stepH > 0 ? h0 + first : h0 - (end - 1);
                    const int32_t hi = stepH > 0 ? h0 + (end - 1) : h0 - first;
                    setBitRange(row.data(), lo, hi);
                    byteLo = std::min(byteLo, lo >> 3);
                    byteHi = std::max(byteHi, hi >> 3);
                }
                a = nextBitValued(sourceRow, b, bits, true);
            }
            drawnRow = sy;
        }
        if (byteLo > byteHi) continue;
        uint8_t* out = dst.base + static_cast<ptrdiff_t>(v0 + stepV * i) * dst.rowBytes;
        for (int32_t b = byteLo; b <= byteHi; ++b) out[b] |= row[static_cast<size_t>(b)];
    }
}

}  // namespace

int64_t warpStepCount(const TbxPoint16 (&quad)[4]) {
    const int64_t n = std::abs(quad[3].h - quad[0].h) + std::abs(quad[3].v - quad[0].v);
    const int64_t m = std::abs(quad[1].h - quad[0].h) + std::abs(quad[1].v - quad[0].v);
    return n * m;
}

void warpBitmapToQuad(const TbxBitMap& source, const TbxBitMap& dest, TbxPoint16 sourceTopLeft,
                      TbxPoint16 sourceBottomRight, const TbxPoint16 (&quad)[4], bool /*clip*/) {
    // Positions outside the destination are always skipped: a quadrilateral that does not fit
    // never writes beyond the pixels.
    if (source.baseAddr == nullptr || dest.baseAddr == nullptr || source.pixelSize != dest.pixelSize) return;
    if (source.pixelSize != 1 && source.pixelSize != 2 && source.pixelSize != 4 && source.pixelSize != 8) return;
    const int32_t dh3 = quad[3].h - quad[0].h, dv3 = quad[3].v - quad[0].v;
    const int32_t dh1 = quad[1].h - quad[0].h, dv1 = quad[1].v - quad[0].v;
    const int32_t n = std::abs(dh3) + std::abs(dv3), m = std::abs(dh1) + std::abs(dv1);
    if (n == 0 || m == 0) return;
    const PixelAccess src(source), dst(dest);
    const int32_t sourceWidth = sourceBottomRight.h - sourceTopLeft.h;
    const int32_t sourceHeight = sourceBottomRight.v - sourceTopLeft.v;
    const int64_t outerH = (int64_t{dh3} << 16) / n, outerV = (int64_t{dv3} << 16) / n;
    const int64_t outerSource = (int64_t{sourceHeight} << 16) / n;
    const int64_t innerH = (int64_t{dh1} << 16) / m, innerV = (int64_t{dv1} << 16) / m;
    const int64_t innerSource = (int64_t{sourceWidth} << 16) / m;
    int64_t rowH = int64_t{quad[0].h - dest.bounds.left} << 16;
    int64_t rowV = int64_t{quad[0].v - dest.bounds.top} << 16;
    int64_t sourceV = int64_t{sourceTopLeft.v - source.bounds.top} << 16;
    const int64_t sourceH0 = int64_t{sourceTopLeft.h - source.bounds.left} << 16;
    if (src.size == 1 && dv1 == 0 && dh3 == 0) {
        // Upright: the steps along the edges are whole pixels (innerH and outerV are +-1.0).
        warpUprightBits(src, dst, quad[0].h - dest.bounds.left, dh1 > 0 ? 1 : -1, m, quad[0].v - dest.bounds.top,
                        dv3 > 0 ? 1 : -1, n, sourceH0, innerSource, sourceV, outerSource);
        return;
    }
    // One step: source pixel (x, sy) onto the destination pixel of 16.16 position (h, v).
    auto step = [&](int32_t x, int32_t sy, int64_t h, int64_t v) {
        const int32_t dx = static_cast<int32_t>(h >> 16), dy = static_cast<int32_t>(v >> 16);
        if (!dst.inside(dx, dy)) return;
        const uint8_t sourceByte = src.base[sy * src.rowBytes + x / src.perByte];
        if (src.size == 1) {
            if (sourceByte & (0x80 >> (x & 7))) *dst.byteAt(dx, dy) |= static_cast<uint8_t>(0x80 >> (dx & 7));
        } else if (src.size == 8) {
            if (sourceByte != 0) *dst.byteAt(dx, dy) = sourceByte;
        } else {
            *dst.byteAt(dx, dy) |= sourceByte & dst.mask(dx);
        }
    };
    // Setting bits gives the same pixels in any order, so for 1, 2 and 4 bits, when the inner
    // steps run more steeply than the outer ones (an image turned about a quarter), the walk goes
    // the other way round: consecutive steps then stay in a destination row instead of landing in
    // a new one each time. Step (i, j) is at the same sums either way. 8-bit pixels are copied,
    // and the last step onto a pixel wins: their order stays.
    if (src.size != 8 && std::abs(innerV) * std::abs(outerH) > std::abs(innerH) * std::abs(outerV)) {
        int64_t columnH = rowH, columnV = rowV, sx = sourceH0;
        for (int32_t j = 0; j < m; ++j, columnH += innerH, columnV += innerV, sx += innerSource) {
            const int32_t x = static_cast<int32_t>(sx >> 16);
            if (x < 0 || x >= src.width) continue;
            int64_t h = columnH, v = columnV, sv = sourceV;
            for (int32_t i = 0; i < n; ++i, h += outerH, v += outerV, sv += outerSource) {
                const int32_t sy = static_cast<int32_t>(sv >> 16);
                if (sy >= 0 && sy < src.height) step(x, sy, h, v);
            }
        }
        return;
    }
    for (int32_t i = 0; i < n; ++i) {
        const int32_t sy = static_cast<int32_t>(sourceV >> 16);
        if (sy >= 0 && sy < src.height) {
            int64_t h = rowH, v = rowV, sx = sourceH0;
            for (int32_t j = 0; j < m; ++j, h += innerH, v += innerV, sx += innerSource) {
                const int32_t x = static_cast<int32_t>(sx >> 16);
                if (x >= 0 && x < src.width) step(x, sy, h, v);
            }
        }
        rowH += outerH;
        rowV += outerV;
        sourceV += outerSource;
    }
}
