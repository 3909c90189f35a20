// Automatic hinting and the TrueType programs against independent oracles:
// - the stem hints the 35 Type 1 fonts of fonts-urw-base35 carry (read by fontTools' t1Lib),
//   found again from their outlines with the fonts' own zones;
// - the fonts' BlueValues, found again as automatic zones from the outlines;
// - the programs made for NimbusSans-Regular and DejaVu Sans, built into TrueType fonts by
//   fontTools' fontBuilder and run by FreeType's interpreters, with a stack simulation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "hinting/model/autohint.h"
#include "hinting/model/hintlists.h"
#include "hinting/model/hintset.h"
#include "hinting/model/operations.h"
#include "hinting/truetype/glyphbuild.h"
#include "runtime/containers/array.h"
#include "tests/geometry/oracletesting.h"
#include "tests/hinting/oraclefonts.h"
#include "tests/support/sanitizers.h"

namespace {

using namespace oraclefonts;

// The sanitizer build checks NimbusSans-Regular alone (its own floors), not every font.
#if defined(FONTDESK_SANITIZER_BUILD)
constexpr bool kAllFonts = false;
#else
// When false, the floors over the sum of all fonts and the dejavu run are left out too; the
// NimbusSans-Regular floors hold in both builds.
constexpr bool kAllFonts = true;
#endif
// The fonts forEachFont reads: all, or the sanitizer build's one.
const std::string kOnlyFont = kAllFonts ? "" : "NimbusSans-Regular";

// An empty result tells the caller that the script gave nothing, and reason then goes into the
// skip or failure message.
std::vector<std::string> runScript(const std::string& mode, std::string& reason) {
    std::vector<std::string> lines;
    oracletesting::runOracleScript("hint_oracle.py", mode, lines, reason, "hinting");
    return lines;
}

// The ems in force when a test started are put back when it ends.
struct EmScope {
    // The ems are global and change from font to font. The members read them when the scope is
    // made and the destructor writes them back, so a test that leaves early through a skip or a
    // failed ASSERT restores them too.
    Fixed user = userUnitsPerEm(), internalEm = internalUnitsPerEm();
    ~EmScope() {
        setUserUnitsPerEm(user);
        setInternalUnitsPerEm(internalEm);
    }
};

// theirs counts the stems the oracle lists, found those of them that one of our hints matches.
struct Tally {
    int64_t theirs = 0, found = 0;
};

// Two pairs match when both their lower and their upper edges lie within tolerance.
bool samePair(double a1, double a2, double b1, double b2, double tolerance) {
    // Taking the lower and upper edge of each pair makes the order within a pair irrelevant. With
    // tolerance 2, {100, 180} matches {181, 98}: the lower edges differ by 2, which still counts,
    // and the upper ones by 1.
    return std::fabs(std::min(a1, a2) - std::min(b1, b2)) <= tolerance &&
           std::fabs(std::max(a1, a2) - std::max(b1, b2)) <= tolerance;
}

// The share found is kept per axis, while precision covers both axes together. The divisors are at
// least 1, so a font without stems scores 0 instead of dividing by zero.
struct StemScore {
    Tally vertical, horizontal;
    int64_t ours = 0, oursMatched = 0;
    double foundV() const { return 100.0 * vertical.found / std::max<int64_t>(1, vertical.theirs); }
    double foundH() const { return 100.0 * horizontal.found / std::max<int64_t>(1, horizontal.theirs); }
    double precision() const { return 100.0 * oursMatched / std::max<int64_t>(1, ours); }
};

// Hints the glyph afresh with the default settings and adds the comparison to score in both
// directions: their stems looked up among ours, then ours among theirs.
void scoreGlyph(const Font& f, const Glyph& g, StemScore& score) {
    Retained set(newHintSetForCharacter(g.character, kDefaultHintSettings));
    // Two thousandths of the em, in font units: 2.0 at em 1000, 4.096 at em 2048.
    const double tolerance = 2.0 * f.em / 1000;
    // List 0 holds the stems with x edges, which the oracle marks 'v', and list 1 those with y
    // edges, marked 'h'.
    for (int32_t kind : {0, 1}) {
        const char axis = kind == 0 ? 'v' : 'h';
        std::vector<std::pair<double, double>> ours;
        // With false a missing list is not made. A null list leaves ours empty, so their stems on
        // this axis still count as not found.
        ObjRef list = hintList(set.get(), kind, false);
        HintRecord r;
        for (int32_t i = 0; list != kNullObject && getHint(list, i, r); ++i)
            ours.push_back({fontUnits(r.e[0], f.em), fontUnits(r.e[1], f.em)});
        Tally& tally = kind == 0 ? score.vertical : score.horizontal;
        std::vector<bool> used(ours.size(), false);
        for (const Stem& s : g.stems) {
            if (s.axis != axis) continue;
            ++tally.theirs;
            for (size_t k = 0; k < ours.size(); ++k) {
                if (samePair(s.a, s.b, ours[k].first, ours[k].second, tolerance)) {
                    ++tally.found;
                    break;
                }
            }
        }
        // The reverse look-up gives the precision: a hint of ours that matches none of their stems
        // on the same axis raises only the divisor.
        for (const auto& [a, b] : ours) {
            ++score.ours;
            for (const Stem& s : g.stems) {
                if (s.axis == axis && samePair(s.a, s.b, a, b, tolerance)) {
                    ++score.oursMatched;
                    break;
                }
            }
        }
    }
}

TEST(HintingOracle, StemsOfTheType1Fonts) {
    EmScope ems;
    std::string reason;
    const std::vector<std::string> lines = runScript("stems", reason);
    if (lines.empty()) GTEST_SKIP() << reason;
    StemScore all;
    forEachFont(lines, true, [&](const Font& f) {
        // Set before the font's first glyph is hinted, since the previous font may have left
        // another em in force.
        useFontEm(f.em);
        StemScore score;
        for (const Glyph& g : f.glyphs) scoreGlyph(f, g, score);
        std::printf("%-28s found %5.1f %% vertical, %5.1f %% horizontal, precision %5.1f %%\n", f.name.c_str(),
                    score.foundV(), score.foundH(), score.precision());
        if (f.name == "NimbusSans-Regular") {
            EXPECT_GE(score.foundV(), 97.0);
            EXPECT_GE(score.foundH(), 82.0);
        }
        // Counts are summed, not percentages, so a font weighs by its number of stems: 90 of 100
        // and 10 of 20 give 83.3 %, not the mean of 90 % and 50 %.
        all.vertical.theirs += score.vertical.theirs;
        all.vertical.found += score.vertical.found;
        all.horizontal.theirs += score.horizontal.theirs;
        all.horizontal.found += score.horizontal.found;
        all.ours += score.ours;
        all.oursMatched += score.oursMatched;
    }, kOnlyFont);
    // Counted from the script's lines rather than in the callback, so it is checked even when a
    // single font is hinted.
    EXPECT_EQ(fontCount(lines), 35);
    std::printf("all fonts: found %.1f %% vertical, %.1f %% horizontal, precision %.1f %%\n", all.foundV(),
                all.foundH(), all.precision());
    if (!kAllFonts) return;
    EXPECT_GE(all.foundV(), 94.0);
    EXPECT_GE(all.foundH(), 75.0);
    EXPECT_GE(all.precision(), 62.0);
}

// Hints the encoded characters of each font one at a time, then compares the zones the font has
// gathered with the BlueValues read from the same script output as the stems.
TEST(HintingOracle, AutomaticZonesFindTheBlueValues) {
    EmScope ems;
    std::string reason;
    const std::vector<std::string> lines = runScript("stems", reason);
    if (lines.empty()) GTEST_SKIP() << reason;
    int64_t pairs = 0, matched = 0;
    forEachFont(lines, false, [&](const Font& f) {
        useFontEm(f.em);
        // Holds pointers into f.glyphs, which stays unchanged during the callback. Sorting by code
        // fixes the order of hinting, whatever order the script lists the glyphs in.
        std::vector<const Glyph*> coded;
        for (const Glyph& g : f.glyphs)
            if (g.code >= 0) coded.push_back(&g);
        std::sort(coded.begin(), coded.end(), [](const Glyph* a, const Glyph* b) { return a->code < b->code; });
        for (const Glyph* g : coded) autoHintCharacter(g->character);
        ObjRef zones = fontZones(f.font.get());
        // The oracle's zones are already in font units, whereas ours are converted by fontUnits
        // first. Both edges of one zone must lie within the tolerance.
        auto has = [&](const BlueZoneRecord& blue, double tolerance) {
            BlueZoneRecord z;
            for (int32_t k = 0; getBlueZone(zones, k, z); ++k)
                if (samePair(fixedToDouble(blue.bottom), fixedToDouble(blue.top), fontUnits(z.bottom, f.em),
                             fontUnits(z.top, f.em), tolerance))
                    return true;
            return false;
        };
        std::string text;
        BlueZoneRecord z;
        for (int32_t k = 0; getBlueZone(zones, k, z); ++k)
            text += " " + std::to_string(std::lround(fontUnits(z.bottom, f.em))) + ".." +
                    std::to_string(std::lround(fontUnits(z.top, f.em)));
        std::printf("%-28s zones%s\n", f.name.c_str(), text.c_str());
        // Here every pair looked at must be found within 1 unit; the share over all fonts allows 2
        // units and some misses.
        if (f.name == "NimbusSans-Regular") {
            for (const BlueZoneRecord& blue : f.zones) {
                if (blue.zoneFlags == 0 || fixedToDouble(blue.bottom) == 709) continue;  // BlueValues but the last pair
                EXPECT_TRUE(has(blue, 1.0)) << fixedToDouble(blue.bottom) << ".." << fixedToDouble(blue.top);
            }
        }
        // Leaves the callback for this font only: its zones are printed, but its pairs stay out of
        // the share. The rfind call at position 0 tests for a prefix.
        if (f.name == "StandardSymbolsPS" || f.name == "D050000L" || f.name.rfind("Z003", 0) == 0) return;
        for (const BlueZoneRecord& blue : f.zones) {
            if (blue.zoneFlags == 0) continue;  // OtherBlues
            ++pairs;
            if (has(blue, 2.0)) ++matched;
        }
    }, kOnlyFont);
    if (!kAllFonts) return;
    const double share = 100.0 * matched / std::max<int64_t>(1, pairs);
    std::printf("text fonts: %lld of %lld BlueValues pairs found (%.1f %%)\n", static_cast<long long>(matched),
                static_cast<long long>(pairs), share);
    EXPECT_GE(share, 70.0);
}

// Two lowercase digits per byte, high half first: 0x4b gives "4b". No bytes give an empty string.
std::string hex(const std::vector<uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// The font's glyphs hinted in a two-sweep font pass and instructed with hints (options 0x3),
// written for the script's check.
std::string instructFont(Font& f) {
    useFontEm(f.em);
    autoHintFont(f.font.get(), kAutoHintTwoSweeps);
    TrueTypeWriterState state;
    state.font = f.font.get();
    state.instructionOptions = 0x3;
    // The same state passes through every builder from here on, so the control values are in place
    // before the font, control value and glyph programs are made from it.
    buildControlValues(state);
    Retained fpgm(newFontProgram(state));
    Retained prep(newControlValueProgram(state));
    std::ostringstream out;
    out << "em " << f.em << "\ncvt";
    for (int16_t v : state.controlValues) out << " " << v;
    out << "\nfpgm " << hex(programBytes(fpgm.get())) << "\nprep "
        << (prep ? hex(programBytes(prep.get())) : std::string()) << "\n";
    // Glyphs are collected apart because the maxp line stands before them in the output, yet its
    // maxima are read from state only after the last glyph program is made.
    std::ostringstream glyphs;
    for (Glyph& g : f.glyphs) {
        TrueTypeGlyph glyph;
        // A glyph that cannot be built is left out of the output, so the script never sees it.
        if (!buildTrueTypeGlyph(g.character, state, glyph)) continue;
        Retained program(newGlyphProgram(glyph, g.character, state));
        glyphs << "glyph " << g.name << " " << g.advance << "\nends";
        for (uint16_t e : glyph.contourEnds) glyphs << " " << e;
        glyphs << "\npoints";
        for (const GlyphPoint& p : glyph.points) glyphs << " " << p.x << " " << p.y << " " << (p.flags & kPointOnCurve);
        glyphs << "\nprogram " << (program ? hex(programBytes(program.get())) : std::string()) << "\nend\n";
    }
    // The stack size written is at least 64: a maximum of 20 is written as 64, one of 90 as 90.
    out << "maxp " << std::max<int>(state.maxStackElements, 64) << " " << state.maxSizeOfInstructions << "\n";
    return out.str() + glyphs.str();
}

TEST(HintingOracle, TrueTypeProgramsRunUnderFreeType) {
    EmScope ems;
    for (const char* which : {"nimbus", "dejavu"}) {
        if (!kAllFonts && std::string(which) != "nimbus") continue;
        SCOPED_TRACE(which);
        std::string reason;
        const std::vector<std::string> lines = runScript(std::string("outlines ") + which, reason);
        if (lines.empty()) GTEST_SKIP() << reason;
        std::vector<Font> fonts = readFonts(lines, false);
        ASSERT_EQ(fonts.size(), 1u);
        // The process id keeps test processes running at the same time from sharing a file.
        const std::filesystem::path input = std::filesystem::temp_directory_path() /
                                            ("hint_oracle_" + std::string(which) + "_" + std::to_string(getpid()) + ".txt");
        {
            // The inner block closes the stream, so the whole text is on disk before the script
            // reads it.
            std::ofstream out(input);
            out << instructFont(fonts[0]);
        }
        for (int interpreter : {35, 40}) {
            SCOPED_TRACE(interpreter);
            // The script finds its input through the environment; the last argument 1 replaces the
            // path left by the previous font.
            setenv("HINT_ORACLE_INPUT", input.c_str(), 1);
            std::vector<std::string> report = runScript("check " + std::to_string(interpreter), reason);
            // The script has already delivered the outlines, so an empty report is a failure here
            // and not a skip.
            ASSERT_FALSE(report.empty()) << reason;
            std::vector<std::string> faults;
            int64_t offGrid = 0, widths = 0;
            // Lines are sorted by prefix. Anything not recognised counts as a fault, so unexpected
            // script output fails the test instead of passing unnoticed.
            for (const std::string& line : report) {
                if (line.rfind("move", 0) == 0 || line.rfind("checked", 0) == 0) {
                    std::printf("%s interpreter %d: %s\n", which, interpreter, line.c_str());
                } else if (line.rfind("offgrid", 0) == 0) {
                    // Every line is counted but only the first five are printed: eight lines print
                    // five and leave offGrid at 8.
                    if (offGrid++ < 5) std::printf("  %s\n", line.c_str());
                } else if (line.rfind("width", 0) == 0) {
                    if (widths++ < 5) std::printf("  %s\n", line.c_str());
                } else {
                    faults.push_back(line);
                }
            }
            std::printf("%s interpreter %d: %lld points off the grid, %lld control values with mixed widths\n", which,
                        interpreter, static_cast<long long>(offGrid), static_cast<long long>(widths));
            std::string listed;
            // At most 20 faults are listed; the message still gives their full number.
            for (size_t k = 0; k < faults.size() && k < 20; ++k) listed += "\n  " + faults[k];
            EXPECT_TRUE(faults.empty()) << faults.size() << " faults:" << listed;
            EXPECT_EQ(offGrid, 0);
            EXPECT_EQ(widths, 0);
        }
        // Removed only after the loop, since both interpreters read the same file.
        std::filesystem::remove(input);
    }
}

}  // namespace
