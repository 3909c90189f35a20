// The outline rasteriser with fitting off against FreeType's monochrome renderings of the same
// outlines, unhinted, with smart dropouts and stubs (raster_oracle.py): the Latin glyphs of
// Liberation Sans, Liberation Serif and Noto Sans at 9-16, 24 and 48 pixels per em. The two fills
// differ in their dropout and half-pixel tie rules, so the pixels may differ near edges, but
// hardly ever by more than one pixel; a half-pixel offset or a walk the wrong way round does not
// pass.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdlib.h>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bitmapfonts/bitmap.h"
#include "fontfiles/bitmap/rasterize.h"
#include "fontmodel/model/tagged.h"
#include "hinting/model/hintlists.h"
#include "hinting/model/hintset.h"
#include "hinting/model/operations.h"
#include "runtime/tags.h"
#include "tests/geometry/oracletesting.h"
#include "tests/hinting/oraclefonts.h"
#include "tests/support/sanitizers.h"

namespace {

using Pixels = std::set<std::pair<int32_t, int32_t>>;  // (x, y), y upwards

struct Rendering {
    int32_t ppem;
    Pixels pixels;
};

// FreeType's renderings of each glyph in the order of the lines, per font.
std::map<std::string, std::vector<std::vector<Rendering>>> readRenderings(const std::vector<std::string>& lines) {
    std::map<std::string, std::vector<std::vector<Rendering>>> out;
    std::vector<std::vector<Rendering>>* font = nullptr;
    for (const std::string& line : lines) {
        std::istringstream in(line);
        std::string op;
        in >> op;
        if (op == "font") {
            std::string name;
            in >> name;
            font = &out[name];
        } else if (op == "glyph") {
            font->emplace_back();
        } else if (op == "bitmap") {
            Rendering r;
            int32_t left, top, width, rows;
            std::string hex;
            in >> r.ppem >> left >> top >> width >> rows >> hex;
            const int32_t rowBytes = (width + 7) / 8;
            for (int32_t row = 0; row < rows; ++row)
                for (int32_t c = 0; c < width; ++c) {
                    const size_t at = size_t(row * rowBytes + c / 8) * 2;
                    if (hex.size() < at + 2) continue;
                    const int byte = std::stoi(hex.substr(at, 2), nullptr, 16);
                    if (byte & (0x80 >> (c % 8))) r.pixels.insert({left + c, top - 1 - row});
                }
            font->back().push_back(std::move(r));
        }
    }
    return out;
}

// Pixels of a that have no pixel of b in their 3 x 3 neighbourhood.
int64_t fartherThanOnePixel(const Pixels& a, const Pixels& b) {
    int64_t n = 0;
    for (auto [x, y] : a) {
        bool near = false;
        for (int dy = -1; dy <= 1 && !near; ++dy)
            for (int dx = -1; dx <= 1 && !near; ++dx) near = b.count({x + dx, y + dy}) != 0;
        n += near ? 0 : 1;
    }
    return n;
}

// The sanitizer build renders every seventh code only.
std::vector<std::string> oracleLines(std::string& reason) {
#if defined(FONTDESK_SANITIZER_BUILD)
    setenv("RASTER_ORACLE_STEP", "7", 1);
#endif
    std::vector<std::string> lines;
    oracletesting::runOracleScript("raster_oracle.py", "glyphs", lines, reason, "fontfiles");
    return lines;
}
#if defined(FONTDESK_SANITIZER_BUILD)
constexpr int64_t kLeastGlyphs = 120, kLeastStems = 100;
#else
constexpr int64_t kLeastGlyphs = 900, kLeastStems = 1000;
#endif

struct Tally {
    int64_t ink = 0, differ = 0, far = 0;
    double differPercent() const { return 100.0 * differ / std::max<int64_t>(1, ink); }
    double farPercent() const { return 100.0 * far / std::max<int64_t>(1, ink); }
};

TEST(RasterOracle, PlainScalingAgreesWithFreeTypeMonochrome) {
    std::string reason;
    const std::vector<std::string> lines = oracleLines(reason);
    ASSERT_FALSE(lines.empty()) << reason;
    const auto renderings = readRenderings(lines);
    const Fixed userEm = userUnitsPerEm(), internalEm = internalUnitsPerEm();
    std::map<std::string, Tally> tallies;  // "48", "24", "9-16", per font and size group
    int64_t glyphs = 0;
    oraclefonts::forEachFont(lines, false, [&](oraclefonts::Font& f) {
        const auto& theirs = renderings.at(f.name);
        ASSERT_EQ(theirs.size(), f.glyphs.size());
        Retained strike(sendClass(sel::Object::New, cls::BitmapFont));
        for (size_t g = 0; g < f.glyphs.size(); ++g) {
            ObjRef character = f.glyphs[g].character;
            putFixed(character, tag::Width, 0, oraclefonts::internal(f.glyphs[g].advance, f.em));
            for (const Rendering& r : theirs[g]) {
                putFixed(strike.get(), tag::UnitsPerEm, 0, r.ppem * kFixedOne);
                ObjRef bitmapCharacter = send(sel::GenericFont::CharacterForCode, strike.get(), f.glyphs[g].code, nullptr, true);
                rasterizeCharacter(bitmapCharacter, character, kRasterPlainScaling);
                ObjRef image = tagObject(bitmapCharacter, tag::Pixels);
                Pixels ours;
                const FixedRect b = bitmapBounds(image);
                for (int32_t y = fixedFloorToInt(b.ymin); b.xmax >= b.xmin && y <= fixedFloorToInt(b.ymax); ++y)
                    for (int32_t x = fixedFloorToInt(b.xmin); x <= fixedFloorToInt(b.xmax); ++x)
                        if (bitmapPixel(image, x, y)) ours.insert({x, y});
                Pixels onlyOurs, onlyTheirs;
                for (const auto& p : ours)
                    if (!r.pixels.count(p)) onlyOurs.insert(p);
                for (const auto& p : r.pixels)
                    if (!ours.count(p)) onlyTheirs.insert(p);
                const std::string group = r.ppem == 48 ? "48" : r.ppem == 24 ? "24" : "9-16";
                Tally& t = tallies[f.name + " " + group];
                t.ink += static_cast<int64_t>(r.pixels.size());
                t.differ += static_cast<int64_t>(onlyOurs.size() + onlyTheirs.size());
                t.far += fartherThanOnePixel(onlyOurs, r.pixels) + fartherThanOnePixel(onlyTheirs, ours);
            }
            ++glyphs;
        }
    });
    setUserUnitsPerEm(userEm);
    setInternalUnitsPerEm(internalEm);
    EXPECT_GT(glyphs, kLeastGlyphs);
    for (const auto& [name, t] : tallies) {
        std::printf("%-24s ink %7lld  differ %6.2f %%  farther than a pixel %6.3f %%\n", name.c_str(),
                    static_cast<long long>(t.ink), t.differPercent(), t.farPercent());
        if (name.ends_with(" 48")) {
            EXPECT_LE(t.differPercent(), 2.5) << name;
            EXPECT_EQ(t.far, 0) << name;
        } else if (name.ends_with(" 24")) {
            EXPECT_LE(t.differPercent(), 5.0) << name;
            EXPECT_LE(t.farPercent(), 0.1) << name;
        } else {
            EXPECT_LE(t.farPercent(), 1.0) << name;
        }
    }
}

// Fitting on, the glyphs hinted automatically: the edges of the stem hints land on whole pixels
// and the stems are a whole number of pixels, at least one, wide; the advance is FreeType's
// unhinted advance rounded to a whole pixel. Stems that share an edge with one fitted before them
// keep that edge's place and their width goes unfitted, and of two edges less than a quarter unit
// apart only the upper is fitted: measured 3.7 % of the edges and 6 % of the widths.
TEST(RasterOracle, FittedStemsLandOnWholePixels) {
    std::string reason;
    const std::vector<std::string> lines = oracleLines(reason);
    ASSERT_FALSE(lines.empty()) << reason;
    const Fixed userEm = userUnitsPerEm(), internalEm = internalUnitsPerEm();
    struct Count {
        int64_t edges = 0, edgesOff = 0, stems = 0, widthsOff = 0, advances = 0, advancesOff = 0;
    } count;
    auto offWhole = [](Fixed v) {
        const int32_t fraction = fixedRaw(v) & 0xFFFF;
        return std::min(fraction, 0x10000 - fraction) > 0x100;  // beyond 1/256 pixel
    };
    oraclefonts::forEachFont(lines, false, [&](oraclefonts::Font& f) {
        Retained strike(sendClass(sel::Object::New, cls::BitmapFont));
        for (oraclefonts::Glyph& g : f.glyphs) {
            autoHintCharacter(g.character);
            putFixed(g.character, tag::Width, 0, oraclefonts::internal(g.advance, f.em));
            ObjRef hints = tagObject(g.character, tag::Hints);
            for (int32_t ppem : {9, 12, 16, 24, 48}) {
                GridMap x, y;
                buildCharacterGridMaps(g.character, ppem * kFixedOne, 0, x, y);
                for (int32_t kind = 0; hints != kNullObject && kind < 2; ++kind) {
                    ObjRef list = hintList(hints, kind, false);
                    HintRecord r;
                    for (int32_t i = 0; list != kNullObject && getHint(list, i, r); ++i) {
                        if (r.flags & 0x180) continue;
                        const GridMap& map = kind == 0 ? x : y;
                        const Fixed a = mapThroughGridMap(map, r.e[0]), b = mapThroughGridMap(map, r.e[1]);
                        count.edges += 2;
                        count.edgesOff += offWhole(a) + offWhole(b);
                        ++count.stems;
                        const Fixed width = fixedFromRaw(static_cast<int32_t>(std::llabs(int64_t{fixedRaw(b)} - fixedRaw(a))));
                        count.widthsOff += offWhole(width) || width < kFixedOne - fixedFromRaw(0x100);
                    }
                }
                putFixed(strike.get(), tag::UnitsPerEm, 0, ppem * kFixedOne);
                ObjRef bitmapCharacter = send(sel::GenericFont::CharacterForCode, strike.get(), g.code, nullptr, true);
                rasterizeCharacter(bitmapCharacter, g.character, 0);
                const double expected = std::floor(double(g.advance) * ppem / f.em + 0.5);
                ++count.advances;
                count.advancesOff += tagFixed(bitmapCharacter, tag::Width) != fixedFromRaw(static_cast<int32_t>(expected * 65536));
            }
        }
    });
    setUserUnitsPerEm(userEm);
    setInternalUnitsPerEm(internalEm);
    std::printf("fitted: %lld stem edges, %.3f %% off whole pixels; %lld stems, %.3f %% not whole or under a pixel; "
                "%lld advances, %lld off\n",
                static_cast<long long>(count.edges), 100.0 * count.edgesOff / std::max<int64_t>(1, count.edges),
                static_cast<long long>(count.stems), 100.0 * count.widthsOff / std::max<int64_t>(1, count.stems),
                static_cast<long long>(count.advances), static_cast<long long>(count.advancesOff));
    EXPECT_GT(count.stems, kLeastStems);
    EXPECT_LE(100.0 * count.edgesOff / std::max<int64_t>(1, count.edges), 5.0);
    EXPECT_LE(100.0 * count.widthsOff / std::max<int64_t>(1, count.stems), 8.0);
    EXPECT_EQ(count.advancesOff, 0);
}

}  // namespace
