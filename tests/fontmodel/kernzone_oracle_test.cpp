// Kerning zones of real letters against FreeType's rendering of the same glyphs: the 52 letters
// of Nimbus Sans and DejaVu Sans, unhinted at 256 pixels per em, so that a band of 125/64 units is
// four pixel rows. Each band's extent must cover the ink of its rows and lie within the ink of the
// band widened by a row each way, with 1.5 pixels of slack (a touched pixel, and the flattening of
// curves to about a user unit). Read through outlines_oracle.py (python3-freetype,
// python3-fonttools); skipped without them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <sstream>

#include "fontmodel/kerning/kernzone.h"
#include "fontmodel/characters/character.h"
#include "fontmodel/model/tags.h"
#include "runtime/containers/array.h"
#include "runtime/core/fixed.h"
#include "tests/fontmodel/oraclefont.h"
#include "tests/geometry/oracletesting.h"

namespace {

constexpr double kSlack = 1.5;

// A horizontal extent in pixels. It starts inverted, with min above max, so the first add sets
// both ends and any() stays false until then.
struct Ink {
    double min = 1e9, max = -1e9;
    void add(double lo, double hi) {
        min = std::min(min, lo);
        max = std::max(max, hi);
    }
    bool any() const { return min <= max; }
};

// One letter with its built outline and the rendered ink to compare it with. The character is a
// plain reference, so the font that supplied it must outlive the glyph.
struct Glyph {
    std::string font, name;
    ObjRef character = kNullObject;
    std::map<int32_t, Ink> rows;  // pixel row (lower edge, y up) -> ink
};

// Division rounding down, for positive b. Plain division rounds toward zero and would put row -1
// in band 0; here -1 by 4 gives -((1 + 3) / 4) = -1, -4 also gives -1, and -5 gives -2.
int32_t floorDiv(int32_t a, int32_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

TEST(KernZoneOracle, BandsMatchFreeTypeInk) {
    std::vector<std::string> lines;
    std::string reason;
    if (!oracletesting::runOracleScript("outlines_oracle.py", "zones", lines, reason)) GTEST_SKIP() << reason;
    std::vector<Retained> fonts;
    std::vector<Glyph> glyphs;
    double pixels = 256;
    ObjRef path = kNullObject;
    // Each line of the script's output acts on the latest font, glyph or contour, so their order
    // matters: a glyph needs a font before it, and drawing lines need a contour.
    for (const std::string& line : lines) {
        std::istringstream words(line);
        std::string op;
        words >> op;
        if (op == "font") {
            std::string file;
            words >> file >> pixels;
            fonts.emplace_back(sendClass(sel::Object::New, cls::OutlineFont));
            // The entry carries the font's name to its first glyph, as each glyph copies the name
            // from the entry before it. Its character stays null, which is how it is recognised
            // and removed.
            glyphs.push_back({});  // a separator, dropped below
            glyphs.back().font = file;
        } else if (op == "glyph") {
            int32_t code = 0, unicode = 0;
            double advance = 0;
            Glyph g;
            g.font = glyphs.back().font;
            words >> code >> unicode >> g.name >> advance;
            g.character = send(sel::GenericFont::CharacterForCode, fonts.back().get(), code, nullptr, true);
            send(sel::Object::SetFixed, g.character, tag::Width, 0, oraclefont::roundedFixed(advance));
            glyphs.push_back(g);
        } else if (op == "contour") {
            // The contour joins the outline while still empty; the drawing lines that follow reach
            // it through path.
            path = sendClass(sel::Object::New, cls::CubicPath);
            send(sel::Atom::Append, send(sel::GenericCompPath::Members, characterOutline(glyphs.back().character)), path);
        } else if (op == "M" || op == "L") {
            double x, y;
            words >> x >> y;
            send(op == "M" ? sel::PointArray::AddCornerPoint : sel::PointArray::AddLineTo, path, oraclefont::roundedFixed(x),
                 oraclefont::roundedFixed(y));
        } else if (op == "C") {
            double v[6];
            for (double& d : v) words >> d;
            send(sel::CubicPath::AddCurveTo, path, oraclefont::roundedFixed(v[0]), oraclefont::roundedFixed(v[1]),
                 oraclefont::roundedFixed(v[2]), oraclefont::roundedFixed(v[3]), oraclefont::roundedFixed(v[4]),
                 oraclefont::roundedFixed(v[5]));
        } else if (op == "Z") {
            send(sel::GenericPath::SetClosed, path, true);
        } else if (op == "row") {
            int32_t y = 0;
            double x0 = 0, x1 = 0;
            words >> y >> x0 >> x1;
            // Several spans in one row merge into a single extent, so 3..5 and 9..12 become 3..12.
            // Gaps inside a letter do not count, as a band also keeps just its outer ends.
            glyphs.back().rows[y].add(x0, x1);
        }
    }
    std::erase_if(glyphs, [](const Glyph& g) { return g.character == kNullObject; });
    // Two fonts of 52 letters each; a shorter script output must not pass as a success.
    ASSERT_EQ(glyphs.size(), 104u);

    // The em is 125 units, so at 256 pixels a unit is 2.048 pixels, and a band of 1.953125 units
    // is 4 rows.
    const double toPixels = pixels / 125.0;
    const int32_t rowsPerBand = static_cast<int32_t>(std::lround(fixedToDouble(kCharacterBandHeight) * toPixels));
    ASSERT_EQ(rowsPerBand, 4);
    int32_t failures = 0;
    for (const Glyph& g : glyphs) {
        Retained zone(kernZoneFromCharacter(g.character));
        ASSERT_TRUE(zone) << g.name;
        const int32_t first = readField<int32_t>(zone.get(), kZoneFirstBandOffset);
        std::map<int32_t, Ink> bandInk;
        for (const auto& [y, ink] : g.rows) bandInk[floorDiv(y, rowsPerBand)].add(ink.min, ink.max);
        // Bands are gathered from both sides, so ink that the zone lacks and zone bands without
        // ink are both examined.
        std::set<int32_t> bands;
        for (const auto& [band, ink] : bandInk) bands.insert(band);
        for (int32_t i = 0; i < arrayCount(zone.get()); ++i)
            if (kernZoneBand(zone.get(), i).flags & 1) bands.insert(first + i);
        for (int32_t band : bands) {
            const KernBandRecord record = kernZoneBand(zone.get(), band - first);
            const bool inked = record.flags & 1;
            const double lo = fixedToDouble(record.bandMin) * toPixels, hi = fixedToDouble(record.bandMax) * toPixels;
            Ink widened;
            // The band's own rows plus one below and one above: band 2 owns rows 8 to 11 and looks
            // at 7 to 12. An outline point close to a band's edge may show its ink in the
            // neighbouring row.
            for (int32_t y = band * rowsPerBand - 1; y <= band * rowsPerBand + rowsPerBand; ++y) {
                auto row = g.rows.find(y);
                if (row != g.rows.end()) widened.add(row->second.min, row->second.max);
            }
            const auto own = bandInk.find(band);
            bool ok = true;
            // First the zone must reach the ink: for ink 11..21, a band of 10..20 passes, since 10
            // <= 12.5 and 20 >= 19.5.
            if (own != bandInk.end())
                ok = inked && lo <= own->second.min + kSlack && hi >= own->second.max - kSlack;
            // Then it must not reach too far: with widened ink 9..22 the same band passes, since
            // 10 >= 7.5 and 20 <= 23.5. A band marked as inked with no ink even in the widened
            // rows fails.
            if (ok && inked)
                ok = widened.any() && lo >= widened.min - kSlack && hi <= widened.max + kSlack;
            // Every failure is counted but only the first 20 are printed, so the final check still
            // sees the full number.
            if (!ok && ++failures <= 20)
                ADD_FAILURE() << g.font << " " << g.name << " band " << band << ": zone " << (inked ? "" : "(empty) ")
                              << lo << ".." << hi << " px, ink "
                              << (own != bandInk.end() ? std::to_string(own->second.min) + ".." +
                                                             std::to_string(own->second.max)
                                                       : std::string("none"))
                              << ", widened " << widened.min << ".." << widened.max;
        }
    }
    EXPECT_EQ(failures, 0);
}

}  // namespace
