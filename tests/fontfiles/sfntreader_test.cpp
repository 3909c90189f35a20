// The sfnt reader: its glyphs, advances and outlines against fontTools' reading of the same fonts
// (formats 0, 4 and 6, composites, all-off-curve contours, a font of 49,000 glyphs), the three
// sources, names and table slices, and damaged data refused with 5.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <cstring>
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

}  // namespace
