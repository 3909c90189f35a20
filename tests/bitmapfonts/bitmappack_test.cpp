// Packed bitmap rows (both forms), the unpacker on damaged data, the pixel read in place, and the
// warp into a quadrilateral.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bitmapfonts/bitmappack.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string hex(const Bytes& b) {
    std::string s;
    char buf[4];
    for (uint8_t v : b) {
        snprintf(buf, sizeof buf, "%02X ", v);
        s += buf;
    }
    if (!s.empty()) s.pop_back();
    return s;
}

Bytes pack(const Bytes& rows, uint16_t rowBytes) {
    Bytes out(packedRowsCapacity(rows.size(), rowBytes));
    const uint32_t n = packBitmapRows(rows.data(), out.data(), out.size(), rows.size(), rowBytes);
    out.resize(n);
    return out;
}

// A row of rowBytes bytes with the bits of each [start, end) run set.
Bytes row(uint16_t rowBytes, std::initializer_list<std::pair<int, int>> runs) {
    Bytes r(rowBytes, 0);
    for (auto [start, end] : runs)
        for (int b = start; b < end; ++b) r[b / 8] |= static_cast<uint8_t>(0x80 >> (b % 8));
    return r;
}

Bytes repeatRows(const Bytes& r, int count) {
    Bytes all;
    for (int i = 0; i < count; ++i) all.insert(all.end(), r.begin(), r.end());
    return all;
}

TEST(PackedRows, EntriesOfBothForms) {
    struct Case {
        const char* name;
        uint16_t rowBytes;
        Bytes rows;
        const char* packed;
    } cases[] = {
        {"ten blank rows: one entry and a counted repeat", 6, Bytes(60, 0), "00 00 00 07 00 FD 09"},
        {"rowBytes 2 with one run is raw (run limit 1)", 2, row(2, {{3, 5}}), "00 00 00 07 FF 18 00"},
        {"two runs below the limit", 8, row(8, {{0, 5}, {10, 20}}), "00 00 00 09 02 00 05 0A 14"},
        {"a run to the row's end ends at its bit count", 6, row(6, {{40, 48}}), "00 00 00 07 01 28 30"},
        {"two equal rows: the second is 254", 6, repeatRows(row(6, {{1, 2}}), 2), "00 00 00 08 01 01 02 FE"},
        {"three equal rows: 253 and the count 2", 6, repeatRows(row(6, {{1, 2}}), 3), "00 00 00 09 01 01 02 FD 02"},
        {"wide: 0-9 and 20-29 are compact", 64, row(64, {{0, 10}, {20, 30}}), "00 00 00 0C FF F0 00 02 00 0A 0A 0A"},
        {"wide: a gap of 390 keeps the 4-byte pairs", 64, row(64, {{0, 10}, {400, 410}}),
         "00 00 00 0E 00 02 00 00 00 0A 01 90 01 9A"},
        {"wide: a run of 300 keeps the pairs", 64, row(64, {{4, 304}}), "00 00 00 0A 00 01 00 04 01 30"},
        {"wide: one compact run is not rewritten", 64, row(64, {{8, 16}}), "00 00 00 0A 00 01 00 08 00 10"},
        {"wide repeats: 0xFFFE, then 0xFFFD and a count", 32, repeatRows(Bytes(32, 0), 4),
         "00 00 00 0A 00 00 FF FD 00 03"},
    };
    for (const Case& c : cases) {
        const Bytes packed = pack(c.rows, c.rowBytes);
        EXPECT_EQ(hex(packed), c.packed) << c.name;
        Bytes back(c.rows.size());
        EXPECT_EQ(unpackBitmapRows(packed.data(), packed.size(), back.data(), back.size(), c.rowBytes),
                  static_cast<int64_t>(c.rows.size()))
            << c.name;
        EXPECT_EQ(back, c.rows) << c.name;
    }
}

TEST(PackedRows, RunsEndWhereTheBitsChangeWhateverTheirPlaceInTheRow) {
    // Runs that start, end and cross at the edges of bytes and of 64-bit words, and runs up to the
    // row's last bit: each is one run, its ends exactly where the bits change.
    struct Case {
        uint16_t rowBytes;
        std::initializer_list<std::pair<int, int>> runs;
        const char* packed;
    } cases[] = {
        {30, {{63, 65}, {127, 200}, {230, 240}}, "00 00 00 0B 03 3F 41 7F C8 E6 F0"},
        {30, {{0, 240}}, "00 00 00 07 01 00 F0"},
        {30, {{7, 8}, {64, 128}, {239, 240}}, "00 00 00 0B 03 07 08 40 80 EF F0"},
        {64, {{0, 63}, {64, 129}, {191, 448}}, "00 00 00 12 00 03 00 00 00 3F 00 40 00 81 00 BF 01 C0"},
        {64, {{1, 512}}, "00 00 00 0A 00 01 00 01 02 00"},
    };
    for (const Case& c : cases) {
        const Bytes rows = row(c.rowBytes, c.runs);
        EXPECT_EQ(hex(pack(rows, c.rowBytes)), c.packed) << c.rowBytes;
    }
}

TEST(PackedRows, RunLimitsTurnRowsRaw) {
    // Narrow rowBytes 6: three runs reach the limit of 3; two stay runs.
    EXPECT_EQ(pack(row(6, {{0, 1}, {4, 5}, {8, 9}}), 6)[4], 0xFF);
    EXPECT_EQ(pack(row(6, {{0, 1}, {4, 5}}), 6)[4], 0x02);
    // Wide rowBytes 32: compact rows go raw at 16 runs, rows that are not compact at 8.
    std::initializer_list<std::pair<int, int>> sixteen = {{0, 1},     {3, 4},     {6, 7},     {9, 10},
                                                          {12, 13},   {15, 16},   {18, 19},   {21, 22},
                                                          {24, 25},   {27, 28},   {30, 31},   {33, 34},
                                                          {36, 37},   {39, 40},   {42, 43},   {45, 46}};
    Bytes packed = pack(row(32, sixteen), 32);
    EXPECT_EQ(hex(Bytes(packed.begin() + 4, packed.begin() + 6)), "FF FF");
    packed = pack(row(32, {{0, 1}, {3, 4}, {6, 7}, {9, 10}, {12, 13}, {15, 16}, {18, 19}, {21, 22}, {24, 25}, {27, 28}, {30, 31}, {33, 34}, {36, 37}, {39, 40}, {42, 43}}), 32);
    EXPECT_EQ(hex(Bytes(packed.begin() + 4, packed.begin() + 8)), "FF F0 00 0F");
    // rowBytes 40 (320 bits): a gap of 289 ends compactness, and the limit drops from 20 to 10.
    auto gapped = [](int count) {
        Bytes r(40, 0);
        for (int k = 0; k < count; ++k) {
            const int bit = k == 0 ? 0 : 290 + 3 * (k - 1);
            r[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
        }
        return r;
    };
    packed = pack(gapped(10), 40);
    EXPECT_EQ(hex(Bytes(packed.begin() + 4, packed.begin() + 6)), "FF FF");
    packed = pack(gapped(9), 40);
    EXPECT_EQ(hex(Bytes(packed.begin() + 4, packed.begin() + 6)), "00 09");
}

TEST(PackedRows, RepeatCountsCloseAtTheirLimit) {
    // 258 equal narrow rows: the entry, 255 repeats, then the row in full again and 254.
    const Bytes r = row(6, {{2, 3}});
    Bytes packed = pack(repeatRows(r, 258), 6);
    EXPECT_EQ(hex(packed), "00 00 00 0D 01 02 03 FD FF 01 02 03 FE");
    // Read in place, every copy of a counted repeat answers from the row it repeats.
    for (int64_t at : {0, 1, 2, 100, 255, 256, 257})
        for (int64_t column : {1, 2, 3}) EXPECT_EQ(testPackedBit(packed.data(), packed.size(), at * 48 + column, 6), column == 2) << at;
    // A repeated raw row unpacks to copies of it.
    const Bytes raw = row(6, {{0, 1}, {4, 5}, {8, 9}});
    const Bytes rows = repeatRows(raw, 5);
    packed = pack(rows, 6);
    EXPECT_EQ(hex(packed), "00 00 00 0D FF 88 80 00 00 00 00 FD 04");
    Bytes back(rows.size());
    unpackBitmapRows(packed.data(), packed.size(), back.data(), back.size(), 6);
    EXPECT_EQ(back, rows);
    // Wide counts go up to 65535: 70000 blank rows of 32 bytes.
    packed = pack(Bytes(size_t{32} * 70000, 0), 32);
    EXPECT_EQ(hex(packed), "00 00 00 10 00 00 FF FD FF FF 00 00 FF FD 11 6F");
}

// Images of random rows, some repeated, packed and unpacked, and read in place pixel by pixel.
TEST(PackedRows, RoundTripAndReadingInPlace) {
    std::mt19937 random(52);
    for (uint16_t rowBytes : {2, 6, 30, 32, 64}) {
        for (int density : {2, 20, 50}) {
            const int rows = 40;
            Bytes image;
            for (int r = 0; r < rows; ++r) {
                Bytes line(rowBytes, 0);
                if (r > 0 && random() % 3 == 0) {
                    line.assign(image.end() - rowBytes, image.end());
                } else {
                    for (int b = 0; b < rowBytes * 8; ++b)
                        if (static_cast<int>(random() % 100) < density) line[b / 8] |= static_cast<uint8_t>(0x80 >> (b % 8));
                }
                image.insert(image.end(), line.begin(), line.end());
            }
            const Bytes packed = pack(image, rowBytes);
            ASSERT_FALSE(packed.empty());
            ASSERT_LE(packed.size(), packedRowsCapacity(image.size(), rowBytes));
            Bytes back(image.size());
            ASSERT_EQ(unpackBitmapRows(packed.data(), packed.size(), back.data(), back.size(), rowBytes),
                      static_cast<int64_t>(image.size()));
            EXPECT_EQ(back, image) << rowBytes << " " << density;
            for (int64_t bit = 0; bit < static_cast<int64_t>(image.size()) * 8; ++bit)
                ASSERT_EQ(testPackedBit(packed.data(), packed.size(), bit, rowBytes), (image[bit / 8] >> (7 - bit % 8)) & 1)
                    << rowBytes << " " << density << " bit " << bit;
            EXPECT_EQ(testPackedBit(packed.data(), packed.size(), static_cast<int64_t>(image.size()) * 8, rowBytes), 0);
        }
    }
}

// Damaged packed data: refused with blank rows, never a byte written past the rows; the pixel read
// in place answers 0 where the damage is.
TEST(PackedRows, DamagedDataIsRefused) {
    struct Case {
        const char* name;
        uint16_t rowBytes;
        size_t rows;
        Bytes packed;
        int64_t result;  // -1: refused
    } cases[] = {
        {"length word beyond the storage", 6, 4, {0, 0, 0x0F, 0xA0, 0, 254}, -1},
        {"length word below 4", 6, 4, {0, 0, 0, 2, 0}, -1},
        {"storage shorter than the length word", 6, 4, {0, 0}, -1},
        {"run ending past the row's bits", 6, 4, {0, 0, 0, 7, 1, 10, 49}, -1},
        {"run running backwards", 6, 4, {0, 0, 0, 7, 1, 20, 10}, -1},
        {"run pairs cut short", 6, 4, {0, 0, 0, 7, 2, 1, 2}, -1},
        {"raw row cut short", 8, 2, {0, 0, 0, 8, 255, 1, 2, 3}, -1},
        {"repeat count beyond the rows left", 6, 4, {0, 0, 0, 7, 0, 253, 4}, -1},
        {"repeat with no row before it", 6, 4, {0, 0, 0, 5, 254}, -1},
        {"wide repeat beyond the rows left", 40, 3, {0, 0, 0, 0x0A, 0, 0, 0xFF, 0xFD, 0xFF, 0xFF}, -1},
        {"wide compact runs past the row", 40, 2, {0, 0, 0, 0x0C, 0xFF, 0xF0, 0, 2, 200, 100, 255, 255}, -1},
        {"entries beyond the last row are not read", 6, 2, {0, 0, 0, 9, 0, 1, 0, 8, 254}, 12},
        {"codes 0xFFF1-0xFFFC read as blank rows", 40, 2, {0, 0, 0, 8, 0xFF, 0xF1, 0xFF, 0xFC}, 80},
        {"rows the data do not reach stay blank", 6, 4, {0, 0, 0, 5, 0}, 6},
        {"storage longer than the length word", 6, 1, {0, 0, 0, 5, 0, 0xEE, 0xEE}, 6},
    };
    for (const Case& c : cases) {
        // Guard bytes on both sides of the rows, and rows dirtied first.
        Bytes out(c.rows * c.rowBytes + 16, 0xA5);
        EXPECT_EQ(unpackBitmapRows(c.packed.data(), c.packed.size(), out.data() + 8, c.rows * c.rowBytes, c.rowBytes),
                  c.result)
            << c.name;
        for (size_t i = 0; i < 8; ++i) {
            EXPECT_EQ(out[i], 0xA5) << c.name;
            EXPECT_EQ(out[out.size() - 1 - i], 0xA5) << c.name;
        }
        if (c.result < 0) {
            for (size_t i = 8; i < out.size() - 8; ++i) ASSERT_EQ(out[i], 0) << c.name;
        }
    }
    // Reading in place through damage answers 0 there and never reads past the storage.
    const Bytes runPast{0, 0, 0, 7, 1, 10, 200};
    EXPECT_EQ(testPackedBit(runPast.data(), runPast.size(), 12, 6), 0);
    const Bytes lengthPast{0, 0, 0x10, 0, 255};
    EXPECT_EQ(testPackedBit(lengthPast.data(), lengthPast.size(), 0, 6), 0);
}

// 1-bit records over a byte buffer: rowBytes, bounds (top, left, bottom, right).
struct Record {
    Bytes pixels;
    TbxBitMap map;
    Record(int width, int height, int16_t top = 0, int16_t left = 0) {
        const int rowBytes = ((width + 15) / 16) * 2;
        pixels.assign(size_t(rowBytes) * height, 0);
        map.baseAddr = pixels.data();
        map.rowBytes = rowBytes;
        map.bounds = {top, left, static_cast<int16_t>(top + height), static_cast<int16_t>(left + width)};
    }
    // A copy draws into its own pixels.
    Record(const Record& other) : pixels(other.pixels), map(other.map) { map.baseAddr = pixels.data(); }
    bool at(int x, int y) const { return (pixels[size_t(y) * map.rowBytes + x / 8] >> (7 - x % 8)) & 1; }
    void set(int x, int y) { pixels[size_t(y) * map.rowBytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8)); }
    std::string picture() const {
        std::string s;
        const int w = map.bounds.right - map.bounds.left, h = map.bounds.bottom - map.bounds.top;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) s += at(x, y) ? '#' : '.';
            s += '/';
        }
        return s;
    }
};

TEST(Warp, QuadrilateralsOfTheSource) {
    // An L of 3 x 2: top row full, bottom row the left pixel.
    Record source(3, 2);
    for (auto [x, y] : {std::pair{0, 0}, {1, 0}, {2, 0}, {0, 1}}) source.set(x, y);
    const TbxPoint16 s0{0, 0}, s1{2, 3};
    struct Case {
        const char* name;
        TbxPoint16 quad[4];  // (v, h)
        const char* picture;
    } cases[] = {
        {"identity", {{0, 0}, {0, 3}, {2, 3}, {2, 0}}, "###../#..../...../...../...../"},
        {"moved", {{1, 2}, {1, 5}, {3, 5}, {3, 2}}, "...../..###/..#../...../...../"},
        {"twice the size, no holes", {{0, 0}, {0, 6}, {4, 6}, {4, 0}}, "#####/#####/##.../##.../...../"},
        {"columns down, rows across (a quarter turn)", {{0, 1}, {3, 1}, {3, -1}, {0, -1}}, "##.../.#.../.#.../...../...../"},
        {"P1 equal to P0 draws nothing", {{0, 0}, {0, 0}, {2, 3}, {2, 0}}, "...../...../...../...../...../"},
        {"P3 equal to P0 draws nothing", {{0, 0}, {0, 3}, {2, 3}, {0, 0}}, "...../...../...../...../...../"},
        {"partly outside is clipped", {{3, 3}, {3, 6}, {5, 6}, {5, 3}}, "...../...../...../...##/...#./"},
    };
    for (const Case& c : cases) {
        Record dest(5, 5);
        warpBitmapToQuad(source.map, dest.map, s0, s1, c.quad, true);
        EXPECT_EQ(dest.picture(), c.picture) << c.name;
    }
    // The record's own origin: positions are relative to each record's top-left.
    Record moved(5, 5, 10, 20);
    const TbxPoint16 quad[4] = {{11, 21}, {11, 24}, {13, 24}, {13, 21}};
    warpBitmapToQuad(source.map, moved.map, s0, s1, quad, true);
    EXPECT_EQ(moved.picture(), "...../.###./.#.../...../...../");
    // Without the clip flag a quadrilateral beyond the pixels still writes nothing outside them.
    Record small(2, 2);
    const TbxPoint16 far[4] = {{-5, -5}, {-5, 40}, {40, 40}, {40, -5}};
    warpBitmapToQuad(source.map, small.map, s0, s1, far, false);
    TbxRect16 bounds;
    quadBoundsShortRect(far, bounds);
    EXPECT_EQ(bounds.top, -5);
    EXPECT_EQ(bounds.left, -5);
    EXPECT_EQ(bounds.bottom, 40);
    EXPECT_EQ(bounds.right, 40);
}

// The walk warpBitmapToQuad describes, for 1-bit pixels, written out plainly: step j of row i
// reads the source pixel at the 16.16 position start + i * outer + j * inner and sets the
// destination pixel it lands on, when both lie inside their records.
void walkEveryStep(const Record& source, Record& dest, TbxPoint16 s0, TbxPoint16 s1, const TbxPoint16 (&quad)[4]) {
    const int dh3 = quad[3].h - quad[0].h, dv3 = quad[3].v - quad[0].v;
    const int dh1 = quad[1].h - quad[0].h, dv1 = quad[1].v - quad[0].v;
    const int n = std::abs(dh3) + std::abs(dv3), m = std::abs(dh1) + std::abs(dv1);
    if (n == 0 || m == 0) return;
    const TbxRect16 sb = source.map.bounds, db = dest.map.bounds;
    const int64_t outerH = (int64_t{dh3} << 16) / n, outerV = (int64_t{dv3} << 16) / n;
    const int64_t innerH = (int64_t{dh1} << 16) / m, innerV = (int64_t{dv1} << 16) / m;
    const int64_t outerSource = (int64_t{s1.v - s0.v} << 16) / n, innerSource = (int64_t{s1.h - s0.h} << 16) / m;
    for (int64_t i = 0; i < n; ++i) {
        for (int64_t j = 0; j < m; ++j) {
            const int64_t x = ((int64_t{s0.h - sb.left} << 16) + j * innerSource) >> 16;
            const int64_t y = ((int64_t{s0.v - sb.top} << 16) + i * outerSource) >> 16;
            const int64_t dx = ((int64_t{quad[0].h - db.left} << 16) + i * outerH + j * innerH) >> 16;
            const int64_t dy = ((int64_t{quad[0].v - db.top} << 16) + i * outerV + j * innerV) >> 16;
            if (x < 0 || y < 0 || x >= sb.right - sb.left || y >= sb.bottom - sb.top) continue;
            if (dx < 0 || dy < 0 || dx >= db.right - db.left || dy >= db.bottom - db.top) continue;
            if (source.at(static_cast<int>(x), static_cast<int>(y)))
                dest.set(static_cast<int>(dx), static_cast<int>(dy));
        }
    }
}

// Seeded noise: about one pixel in three set.
void speckle(Record& r, uint32_t seed) {
    std::minstd_rand random(seed);
    const int w = r.map.bounds.right - r.map.bounds.left, h = r.map.bounds.bottom - r.map.bounds.top;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (random() % 3 == 0) r.set(x, y);
}

TEST(Warp, EveryQuadrilateralDrawsThePixelsOfTheWalk) {
    // Sources: one pixel, a small odd one and one wider than two bytes, each with a record
    // origin of its own; the destination holds noise first, which must only gain pixels.
    struct Source {
        int width, height;
        int16_t top, left;
    } sources[] = {{1, 1, 0, 0}, {5, 3, 4, -2}, {37, 6, -9, 11}};
    // Destination 29 x 21 at (top 3, left -4). Quadrilaterals spanned from an origin by a row edge
    // (dh1, dv1) and a column edge (dh3, dv3): upright ones of every size from one pixel to well
    // beyond the destination, run backwards along either edge, and a few that are not upright.
    const TbxPoint16 origins[] = {{3, -4}, {0, -9}, {10, 5}, {23, 24}, {-5, 30}, {40, 40}};
    struct Edges {
        int dh1, dv1, dh3, dv3;
    } edges[] = {
        {1, 0, 0, 1},   {3, 0, 0, 2},  {7, 0, 0, 5},  {37, 0, 0, 6}, {29, 0, 0, 21},
        {60, 0, 0, 47}, {2, 0, 0, 50}, {-5, 0, 0, 3}, {4, 0, 0, -9}, {-31, 0, 0, -13},
        {0, 0, 0, 4},   {6, 0, 0, 0},  {0, 3, -5, 0}, {5, 2, -1, 4}, {-4, -3, 2, -7},
        {1, 9, -8, 1},  {-2, -30, 25, -3}, {3, 4, -4, 3}, {0, -7, 0, 5}, // rows steeper than columns
    };
    const Record noise = [] {
        Record r(29, 21, 3, -4);
        speckle(r, 7);
        return r;
    }();
    int drawn = 0;
    for (const Source& src : sources) {
        Record source(src.width, src.height, src.top, src.left);
        speckle(source, 11 + src.width);
        const TbxPoint16 topLeft{src.top, src.left};
        const TbxPoint16 bottomRight{static_cast<int16_t>(src.top + src.height),
                                     static_cast<int16_t>(src.left + src.width)};
        // The whole source, no columns, a part, the whole run backwards, and a rectangle reaching
        // beyond the source's pixels (those are skipped).
        const std::pair<TbxPoint16, TbxPoint16> rects[] = {
            {topLeft, bottomRight},
            {topLeft, {bottomRight.v, topLeft.h}},
            {{static_cast<int16_t>(src.top + src.height / 2), static_cast<int16_t>(src.left + 1)}, bottomRight},
            {bottomRight, topLeft},
            {{static_cast<int16_t>(src.top - 2), static_cast<int16_t>(src.left - 3)},
             {static_cast<int16_t>(bottomRight.v + 4), static_cast<int16_t>(bottomRight.h + 5)}},
        };
        for (const auto& [s0, s1] : rects) {
            for (const TbxPoint16& o : origins) {
                for (const Edges& e : edges) {
                    const TbxPoint16 quad[4] = {
                        o,
                        {static_cast<int16_t>(o.v + e.dv1), static_cast<int16_t>(o.h + e.dh1)},
                        {static_cast<int16_t>(o.v + e.dv1 + e.dv3), static_cast<int16_t>(o.h + e.dh1 + e.dh3)},
                        {static_cast<int16_t>(o.v + e.dv3), static_cast<int16_t>(o.h + e.dh3)}};
                    Record expected = noise, actual = noise;
                    walkEveryStep(source, expected, s0, s1, quad);
                    warpBitmapToQuad(source.map, actual.map, s0, s1, quad, true);
                    ASSERT_EQ(actual.pixels, expected.pixels)
                        << "source " << src.width << "x" << src.height << ", rect (" << s0.v << "," << s0.h << ")-("
                        << s1.v << "," << s1.h << "), origin (" << o.v << "," << o.h << "), edges " << e.dh1 << ","
                        << e.dv1 << " " << e.dh3 << "," << e.dv3;
                    drawn += actual.pixels != noise.pixels;
                }
            }
        }
    }
    EXPECT_GT(drawn, 300);  // most cases draw something: the comparison is not between blanks

    // At the ends of the 16-bit range: a row edge of 65,535 steps from -32768 to 32767, forwards
    // and backwards, into a destination at the far corner and from a source at the near one.
    Record corner(3, 2, -32768, -32768);
    speckle(corner, 5);
    corner.set(0, 0);
    corner.set(2, 1);
    const TbxPoint16 c0{-32768, -32768}, c1{-32766, -32765};
    for (bool backwards : {false, true}) {
        const int16_t from = backwards ? 32767 : -32768, to = backwards ? -32768 : 32767;
        const TbxPoint16 quad[4] = {{32762, from}, {32762, to}, {32767, to}, {32767, from}};
        Record expected(40, 5, 32762, 32727), actual(40, 5, 32762, 32727);
        walkEveryStep(corner, expected, c0, c1, quad);
        warpBitmapToQuad(corner.map, actual.map, c0, c1, quad, true);
        EXPECT_EQ(actual.pixels, expected.pixels) << (backwards ? "backwards" : "forwards");
        EXPECT_NE(actual.picture(), Record(40, 5).picture()) << (backwards ? "backwards" : "forwards");
    }
}

TEST(Warp, DeeperPixels) {
    // 8 bits: a non-zero source byte is copied; 4 bits: the source byte masked by the
    // destination's pixel.
    Bytes src8{0, 7, 9, 0}, dst8(4, 0);
    TbxBitMap s{src8.data(), 4, {0, 0, 1, 4}, 8}, d{dst8.data(), 4, {0, 0, 1, 4}, 8};
    const TbxPoint16 quad[4] = {{0, 0}, {0, 4}, {1, 4}, {1, 0}};
    warpBitmapToQuad(s, d, {0, 0}, {1, 4}, quad, true);
    EXPECT_EQ(hex(dst8), "00 07 09 00");
    Bytes src4{0xF0, 0x0F}, dst4(2, 0);
    TbxBitMap s4{src4.data(), 2, {0, 0, 1, 4}, 4}, d4{dst4.data(), 2, {0, 0, 1, 4}, 4};
    warpBitmapToQuad(s4, d4, {0, 0}, {1, 4}, quad, true);
    EXPECT_EQ(hex(dst4), "F0 0F");
}

}  // namespace
