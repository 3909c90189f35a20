// The sfnt reader: its glyphs, advances and outlines against fontTools' reading of the same fonts
// (formats 0, 4 and 6, composites, all-off-curve contours, a font of 49,000 glyphs), the three
// sources, names and table slices, and damaged data refused with 5.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "fontfiles/sfnt/sfntreader.h"
#include "platform/base/tbxfiles.h"
#include "platform/base/tbxmemory.h"
#include "runtime/core/failure.h"

namespace {

namespace fs = std::filesystem;

struct Point {
    double x, y;
    int on;
};
using Contour = std::vector<Point>;

struct Expected {
    int code = 0, glyph = 0, advance = 0;
    std::vector<Contour> contours;
};

std::vector<uint8_t> fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

// The oracle's lines for the font (every code it picks, or the codes given).
std::vector<Expected> oracle(const fs::path& font, const std::string& codes = "") {
    const std::string command = "/usr/bin/python3 " + std::string(FONTDESK_SOURCE_DIR) +
                                "/tests/fontfiles/sfnt_oracle.py '" + font.string() + "' " + codes;
    FILE* pipe = popen(command.c_str(), "r");
    std::vector<Expected> out;
    if (pipe == nullptr) return out;
    std::string text;
    char buffer[65536];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
    if (pclose(pipe) != 0) return {};
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "code") {
            Expected e;
            std::string w;
            words >> e.code >> w >> e.glyph >> w >> e.advance;
            out.push_back(e);
        } else if (kind == "contour" && !out.empty()) {
            Contour c;
            for (std::string p; words >> p;) {
                Point q{};
                std::sscanf(p.c_str(), "%lf,%lf,%d", &q.x, &q.y, &q.on);
                c.push_back(q);
            }
            out.back().contours.push_back(c);
        }
    }
    return out;
}

// What the walk reports, as contours of points (a quadratic segment gives its control point off
// the curve); a contour's closing curve back to its first point drops that repeated point.
struct Collected {
    std::vector<Contour> contours;
    static void moveTo(Fixed x, Fixed y, void* u) {
        static_cast<Collected*>(u)->contours.push_back({{fixedRaw(x) / 65536.0, fixedRaw(y) / 65536.0, 1}});
    }
    static void lineTo(Fixed x, Fixed y, void* u) {
        auto& c = static_cast<Collected*>(u)->contours;
        if (!c.empty()) c.back().push_back({fixedRaw(x) / 65536.0, fixedRaw(y) / 65536.0, 1});
    }
    static void quadTo(Fixed x1, Fixed y1, Fixed x2, Fixed y2, void* u) {
        auto& c = static_cast<Collected*>(u)->contours;
        if (c.empty()) return;
        c.back().push_back({fixedRaw(x1) / 65536.0, fixedRaw(y1) / 65536.0, 0});
        c.back().push_back({fixedRaw(x2) / 65536.0, fixedRaw(y2) / 65536.0, 1});
    }
    static void closePath(void* u) {
        auto& c = static_cast<Collected*>(u)->contours;
        if (c.empty() || c.back().size() < 2) return;
        const Point& first = c.back().front();
        const Point& last = c.back().back();
        if (last.on && std::abs(last.x - first.x) < 1e-9 && std::abs(last.y - first.y) < 1e-9) c.back().pop_back();
    }
    SfntCallbacks callbacks() {
        SfntCallbacks cb;
        cb.moveTo = &moveTo;
        cb.lineTo = &lineTo;
        cb.quadTo = &quadTo;
        cb.closePath = &closePath;
        cb.user = this;
        return cb;
    }
};

bool near(const Point& a, const Point& b) {
    return a.on == b.on && std::abs(a.x - b.x) < 2e-3 && std::abs(a.y - b.y) < 2e-3;
}

// The same points in the same cyclic order.
bool sameCycle(const Contour& ours, const Contour& theirs) {
    if (ours.size() != theirs.size()) return false;
    if (ours.empty()) return true;
    for (size_t shift = 0; shift < theirs.size(); ++shift) {
        bool all = true;
        for (size_t i = 0; i < ours.size() && all; ++i) all = near(ours[i], theirs[(i + shift) % theirs.size()]);
        if (all) return true;
    }
    return false;
}

// A reader over a memory block holding the whole font.
class MemoryFont {
public:
    explicit MemoryFont(const std::vector<uint8_t>& bytes) : fBlock(TbxBlockNew(static_cast<int32_t>(bytes.size()))) {
        if (!bytes.empty()) std::memcpy(TbxBlockPointer(fBlock), bytes.data(), bytes.size());
    }
    ~MemoryFont() {
        freeSfntTables(reader);
        TbxBlockDispose(fBlock);
    }
    void open(Fixed scale) { openSfntReader(reader, fBlock, 0, scale, 0); }
    SfntReader reader;

private:
    TbxHandle fBlock;
};

struct FontCase {
    const char* path;
    const char* codes;  // empty: the oracle's own choice
};

const FontCase kFonts[] = {
    {"/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf", ""},
    {"/usr/share/fonts/truetype/liberation2/LiberationMono-Regular.ttf", ""},
    {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", ""},
    {"/usr/share/fonts/truetype/culmus/FrankRuehlCLM-Medium.ttf", ""},
    {"/usr/share/wine/fonts/tahoma.ttf", ""},
    {"/usr/share/wine/fonts/wingding.ttf", ""},
    {"/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf", ""},
    {"/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf", "65 20013 20320 22909 30000 40869 44032 55203"},
};

TEST(SfntReader, GlyphsAdvancesAndOutlinesEqualTheFontsTables) {
    for (const FontCase& c : kFonts) {
        SCOPED_TRACE(c.path);
        ASSERT_TRUE(fs::exists(c.path)) << "font package missing";
        const std::vector<Expected> expected = oracle(c.path, c.codes);
        ASSERT_FALSE(expected.empty()) << "the oracle did not run";
        MemoryFont font(fileBytes(c.path));
        font.open(0);
        font.reader.scale = font.reader.unitsPerEm;  // the font's own units
        int mismatches = 0;
        for (const Expected& e : expected) {
            const auto code = static_cast<uint16_t>(e.code);
            EXPECT_EQ(sfntGlyphForCode(font.reader, code), e.glyph) << "code " << e.code;
            Fixed advance = 0;
            EXPECT_EQ(sfntAdvanceWidth(font.reader, code, &advance), e.glyph != 0);
            EXPECT_EQ(advance, fixedFromInt(e.advance)) << "code " << e.code;
            Collected collected;
            EXPECT_EQ(walkSfntGlyph(font.reader, code, collected.callbacks()), e.glyph != 0);
            bool same = collected.contours.size() == e.contours.size();
            for (size_t i = 0; same && i < e.contours.size(); ++i) same = sameCycle(collected.contours[i], e.contours[i]);
            if (!same && ++mismatches <= 3) ADD_FAILURE() << "outline of code " << e.code << " (glyph " << e.glyph << ")";
        }
        EXPECT_EQ(mismatches, 0);
    }
}

// With a target em the outline scales by em / unitsPerEm, truncated; cubic segments raise the
// quadratic ones exactly.
TEST(SfntReader, ScalesAndRaisesQuadraticsToCubics) {
    const char* path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    ASSERT_TRUE(fs::exists(path));
    MemoryFont font(fileBytes(path));
    font.open(fixedFromInt(1000));
    EXPECT_EQ(font.reader.unitsPerEm, fixedFromInt(2048));
    struct Segments {
        int quads = 0, cubics = 0;
        Fixed lastQuad[4]{}, lastCubic[6]{};
    } s;
    SfntCallbacks cb;
    cb.user = &s;
    cb.quadTo = [](Fixed a, Fixed b, Fixed c, Fixed d, void* u) {
        auto& s = *static_cast<Segments*>(u);
        ++s.quads;
        s.lastQuad[2] = c, s.lastQuad[3] = d;
    };
    cb.cubicTo = [](Fixed, Fixed, Fixed, Fixed, Fixed x, Fixed y, void* u) {
        auto& s = *static_cast<Segments*>(u);
        ++s.cubics;
        s.lastCubic[4] = x, s.lastCubic[5] = y;
        // Each cubic ends where the quadratic reported just before it ends.
        EXPECT_EQ(x, s.lastQuad[2]);
        EXPECT_EQ(y, s.lastQuad[3]);
    };
    EXPECT_TRUE(walkSfntGlyph(font.reader, 'O', cb));
    EXPECT_GT(s.quads, 4);
    EXPECT_EQ(s.quads, s.cubics);
    Fixed width = 0;
    sfntAdvanceWidth(font.reader, 'O', &width);
    EXPECT_EQ(width, fixedFromRaw(static_cast<int32_t>(int64_t{1612} * 65536 * 1000 * 65536 / (int64_t{2048} * 65536))));
}

TEST(SfntReader, NamesTableSlicesAndTheFileSource) {
    const char* path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    ASSERT_TRUE(fs::exists(path));
    MemoryFont font(fileBytes(path));
    font.open(fixedFromInt(2048));
    char name[64];
    EXPECT_GT(findSfntName(font.reader, 1, 0, 0, 1, sizeof name, name), 0);
    EXPECT_STREQ(name, "DejaVu Sans");
    findSfntName(font.reader, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF, sizeof name, name);
    EXPECT_GT(std::strlen(name), 0u);
    EXPECT_EQ(findSfntName(font.reader, 9, 9, 9, 9, sizeof name, name), 0);
    EXPECT_STREQ(name, "");
    char small[4];
    EXPECT_EQ(findSfntName(font.reader, 1, 0, 0, 1, sizeof small, small), 3);
    EXPECT_STREQ(small, "Dej");

    const int32_t headLength = sfntTableLength(font.reader, sfntTag("head"));
    EXPECT_EQ(headLength, 54);
    EXPECT_EQ(sfntTableLength(font.reader, sfntTag("zzzz")), -1);
    uint8_t bytes[64] = {};
    EXPECT_TRUE(readSfntTablePart(font.reader, sfntTag("head"), 12, 0, bytes));  // to the end: 42 bytes
    EXPECT_EQ((bytes[0] << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3], 0x5F0F3CF5);  // magic number
    EXPECT_FALSE(readSfntTablePart(font.reader, sfntTag("head"), 50, 8, bytes));
    EXPECT_FALSE(readSfntTablePart(font.reader, sfntTag("head"), 60, 1, bytes));

    // The same font read from its file by position gives the same glyph and outline.
    TbxFileSpec spec{};
    int16_t reference = 0;
    ASSERT_EQ(tbxFileSpecFromHostPath(path, &spec), 0);
    ASSERT_EQ(TbxFileOpenDataBySpec(&spec, 1, &reference), 0);
    SfntReader fromFile;
    openSfntReader(fromFile, 0, reference, fixedFromInt(2048), kSfntByParts);
    fromFile.scale = fromFile.unitsPerEm;
    Collected a, b;
    font.reader.scale = font.reader.unitsPerEm;
    walkSfntGlyph(font.reader, 0x00C1, a.callbacks());  // a composite: A and the acute
    walkSfntGlyph(fromFile, 0x00C1, b.callbacks());
    ASSERT_EQ(a.contours.size(), b.contours.size());
    for (size_t i = 0; i < a.contours.size(); ++i) EXPECT_TRUE(sameCycle(a.contours[i], b.contours[i]));
    freeSfntTables(fromFile);
    TbxFileClose(reference);
}

// Damaged fonts end with 5: a table past the data, a loca entry past 'glyf' or running backwards,
// contour ends out of order, a head without units.
TEST(SfntReader, DamagedDataIsRefusedWith5) {
    const char* path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    ASSERT_TRUE(fs::exists(path));
    const std::vector<uint8_t> good = fileBytes(path);
    auto tableOffset = [&](const char* tag) -> size_t {
        const int count = (good[4] << 8) | good[5];
        for (int i = 0; i < count; ++i) {
            const uint8_t* r = good.data() + 12 + 16 * i;
            if (std::memcmp(r, tag, 4) == 0) return (size_t(r[8]) << 24) | (r[9] << 16) | (r[10] << 8) | r[11];
        }
        return 0;
    };
    auto recordAt = [&](const char* tag) -> size_t {
        const int count = (good[4] << 8) | good[5];
        for (int i = 0; i < count; ++i)
            if (std::memcmp(good.data() + 12 + 16 * i, tag, 4) == 0) return 12 + 16 * size_t(i);
        return 0;
    };
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        bool atOpen;
    } cases[] = {
        {"a table past the data", [&](std::vector<uint8_t>& b) { b[recordAt("cmap") + 8] = 0x7F; }, true},
        {"no units per em", [&](std::vector<uint8_t>& b) { b[tableOffset("head") + 18] = b[tableOffset("head") + 19] = 0; }, true},
        {"cut short", [&](std::vector<uint8_t>& b) { b.resize(b.size() / 2); }, true},
        {"loca past glyf", [&](std::vector<uint8_t>& b) {
             const size_t loca = tableOffset("loca");  // long offsets: entry of glyph 36 ('A') and 37
             b[loca + 4 * 37] = 0x7F;
         }, false},
        {"contour ends out of order", [&](std::vector<uint8_t>& b) {
             const size_t loca = tableOffset("loca"), glyf = tableOffset("glyf");
             const size_t at = glyf + ((size_t(b[loca + 4 * 36]) << 24) | (b[loca + 4 * 36 + 1] << 16) |
                                       (b[loca + 4 * 36 + 2] << 8) | b[loca + 4 * 36 + 3]);
             // 'A' has two contours: make the second end before the first.
             b[at + 12] = 0;
             b[at + 13] = 0;
         }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = good;
        c.damage(bytes);
        MemoryFont font(bytes);
        Failure failure{};
        const bool opened = tryWithFailureFrame([&] { font.open(fixedFromInt(2048)); }, &failure);
        if (c.atOpen) {
            EXPECT_FALSE(opened);
        } else {
            ASSERT_TRUE(opened);
            Collected collected;
            EXPECT_FALSE(tryWithFailureFrame([&] { walkSfntGlyph(font.reader, 'A', collected.callbacks()); }, &failure));
        }
        EXPECT_EQ(failure.code, 5);
    }
}

// A format-4 look-up as a walk through the segments one by one: the glyph of the first segment
// whose start lies above the code (0) or whose end does not lie below it; -1 where the walk meets
// a segment whose codes lie outside the table.
int32_t walkedFormat4(const std::vector<uint8_t>& cmap, size_t offset, uint16_t code) {
    bool ok = true;
    auto word = [&](size_t at) -> uint16_t {
        if (at + 2 > cmap.size()) {
            ok = false;
            return 0;
        }
        return static_cast<uint16_t>(cmap[at] << 8 | cmap[at + 1]);
    };
    const size_t segments = word(offset + 6) / 2;
    if (!ok) return -1;
    const size_t ends = offset + 14, starts = ends + 2 * segments + 2, deltas = starts + 2 * segments,
                 ranges = deltas + 2 * segments;
    for (size_t i = 0; i < segments; ++i) {
        const uint16_t end = word(ends + 2 * i), start = word(starts + 2 * i);
        if (!ok) return -1;
        if (code < start) return 0;
        if (end < code) continue;
        const uint16_t delta = word(deltas + 2 * i), range = word(ranges + 2 * i);
        if (!ok) return -1;
        if (range == 0) return static_cast<uint16_t>(code + delta);
        const uint16_t glyph = word(ranges + 2 * i + range + 2 * static_cast<size_t>(code - start));
        if (!ok) return 0;
        return glyph != 0 ? static_cast<uint16_t>(glyph + delta) : 0;
    }
    return 0;
}

// Every code's look-up answers as the walk through the segments does, in the fonts of the
// outline tests and in damaged subtables: segments out of order, a start above its end, segment
// arrays cut short by the table's end; damaged data ends in 5 where the walk finds it damaged.
TEST(SfntReader, CodeLookUpsAnswerAsTheSegmentWalk) {
    struct Damage {
        const char* name;
        std::function<void(std::vector<uint8_t>&, size_t cmap, size_t subtable)> apply;
    };
    auto put16 = [](std::vector<uint8_t>& b, size_t at, uint16_t v) {
        b[at] = static_cast<uint8_t>(v >> 8);
        b[at + 1] = static_cast<uint8_t>(v);
    };
    auto get16 = [](const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); };
    const Damage damages[] = {
        {"none", [](std::vector<uint8_t>&, size_t, size_t) {}},
        {"segments out of order",
         [&](std::vector<uint8_t>& b, size_t cmap, size_t sub) {
             const size_t ends = cmap + sub + 14;
             const uint16_t a = get16(b, ends + 2 * 3), c = get16(b, ends + 2 * 40);
             put16(b, ends + 2 * 3, c);
             put16(b, ends + 2 * 40, a);
         }},
        {"a start above its end",
         [&](std::vector<uint8_t>& b, size_t cmap, size_t sub) {
             const size_t segments = get16(b, cmap + sub + 6) / 2;
             put16(b, cmap + sub + 14 + 2 * segments + 2 + 2 * 10, 0x4000);
         }},
        {"segments cut short",
         [&](std::vector<uint8_t>& b, size_t cmap, size_t sub) {
             // The cmap table's length in the directory ends it halfway through the start codes.
             const size_t segments = get16(b, cmap + sub + 6) / 2;
             const uint32_t length = static_cast<uint32_t>(sub + 14 + 2 * segments + 2 + segments);
             const int count = get16(b, 4);
             for (int i = 0; i < count; ++i)
                 if (std::memcmp(b.data() + 12 + 16 * i, "cmap", 4) == 0)
                     for (int k = 0; k < 4; ++k) b[12 + 16 * i + 12 + k] = static_cast<uint8_t>(length >> (24 - 8 * k));
         }},
    };
    std::map<std::string, int32_t> looked;  // fonts looked up in, by damage
    for (const FontCase& fc : kFonts) {
        const std::vector<uint8_t> good = fileBytes(fc.path);
        ASSERT_FALSE(good.empty()) << fc.path;
        size_t cmapAt = 0;
        for (int i = 0; i < get16(good, 4); ++i)
            if (std::memcmp(good.data() + 12 + 16 * i, "cmap", 4) == 0)
                cmapAt = (size_t(good[12 + 16 * i + 8]) << 24) | (good[12 + 16 * i + 9] << 16) |
                         (good[12 + 16 * i + 10] << 8) | good[12 + 16 * i + 11];
        MemoryFont probe(good);
        probe.open(0);
        const int32_t sub = probe.reader.subtable[2];
        if (sub < 0) continue;  // no format-4 subtable
        for (const Damage& d : damages) {
            SCOPED_TRACE(std::string(fc.path) + ": " + d.name);
            std::vector<uint8_t> bytes = good;
            d.apply(bytes, cmapAt, static_cast<size_t>(sub));
            MemoryFont font(bytes);
            // A cut that leaves another subtable outside the table ends the open.
            if (!tryWithFailureFrame([&] { font.open(0); })) continue;
            ++looked[d.name];
            // Codes of the byte subtables (formats 0 and 6) are looked up there.
            const uint32_t from = font.reader.subtable[0] >= 0 || font.reader.subtable[3] >= 0 ? 256 : 0;
            // A damaged look-up logs a line: damaged tables are sampled.
            const uint32_t step = d.name == std::string("none") ? 1 : 7;
            int32_t differ = 0;
            for (uint32_t code = from; code <= 0xFFFF; code += step) {
                const int32_t walked =
                    walkedFormat4(font.reader.cmap.bytes, static_cast<size_t>(sub), static_cast<uint16_t>(code));
                int32_t ours = -1;
                Failure failure{};
                if (!tryWithFailureFrame([&] { ours = sfntGlyphForCode(font.reader, static_cast<uint16_t>(code)); },
                                         &failure))
                    ours = failure.code == 5 ? -1 : -2;
                if (ours != walked && ++differ <= 3)
                    ADD_FAILURE() << "code " << code << ": " << ours << ", walked " << walked;
            }
            EXPECT_EQ(differ, 0);
        }
    }
    for (const Damage& d : damages) EXPECT_GT(looked[d.name], 0) << d.name;
}

// A font whose map has 20,000 segments of one code each (code 2k to glyph k): every code
// looked up, each in its own segment or between two, in a small part of the time a walk through
// the segments takes (seconds): the least CPU time of three rounds.
TEST(SfntReader, CodeLookUpsInAManySegmentedMapAreQuick) {
    constexpr uint32_t kSegments = 20000;  // and the final one at 0xFFFF
    std::vector<uint8_t> sfnt;
    auto u16 = [&](uint32_t v) {
        sfnt.push_back(static_cast<uint8_t>(v >> 8));
        sfnt.push_back(static_cast<uint8_t>(v));
    };
    auto u32 = [&](uint32_t v) {
        u16(v >> 16);
        u16(v & 0xFFFF);
    };
    const uint32_t segments = kSegments + 1;
    const uint32_t subtableLength = 16 + 8 * segments;
    const uint32_t cmapLength = 12 + subtableLength, headAt = 12 + 2 * 16, cmapAt = headAt + 56;
    u32(0x00010000);  // sfnt version
    u16(2);  // numTables
    u16(32), u16(1), u16(0);  // searchRange, entrySelector, rangeShift
    u32(sfntTag("cmap")), u32(0), u32(cmapAt), u32(cmapLength);
    u32(sfntTag("head")), u32(0), u32(headAt), u32(54);
    for (int i = 0; i < 56; ++i) sfnt.push_back(i == 18 ? 0x08 : 0);  // unitsPerEm 2048 at 18
    u16(0), u16(1);  // cmap version, one subtable
    u16(3), u16(1), u32(12);  // (3,1) at 12
    u16(4), u16(subtableLength & 0xFFFF), u16(0), u16(2 * segments), u16(0), u16(0), u16(0);
    for (uint32_t k = 0; k < kSegments; ++k) u16(2 * k);  // endCode
    u16(0xFFFF);
    u16(0);  // reservedPad
    for (uint32_t k = 0; k < kSegments; ++k) u16(2 * k);  // startCode
    u16(0xFFFF);
    for (uint32_t k = 0; k < kSegments; ++k) u16((0x10000 - k) & 0xFFFF);  // idDelta: 2k - k
    u16(1);
    for (uint32_t k = 0; k <= kSegments; ++k) u16(0);  // idRangeOffset
    MemoryFont font(sfnt);
    font.open(0);
    const auto cpuSeconds = [] {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    };
    double least = 0;
    int32_t wrong = 0;
    for (int round = 0; round < 3; ++round) {
        wrong = 0;
        const double start = cpuSeconds();
        for (uint32_t code = 0; code < 0xFFFF; ++code) {
            const uint32_t expected = code % 2 == 0 && code / 2 < kSegments ? code / 2 : 0;
            wrong += sfntGlyphForCode(font.reader, static_cast<uint16_t>(code)) != expected;
        }
        const double seconds = cpuSeconds() - start;
        least = round == 0 ? seconds : std::min(least, seconds);
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_LT(least, 0.05) << "65,535 look-ups";
}

}  // namespace
