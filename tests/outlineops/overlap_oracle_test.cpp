// Overlap merging and direction correction on every glyph of a real font against independent
// oracles: booleanOperations' and FontForge's overlap removal, compared through FreeType rasters.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <unistd.h>

#include "geometry/editing/selection.h"
#include "geometry/paths/comppath.h"
#include "geometry/paths/pathwalk.h"
#include "outlineops/engine/engineheap.h"
#include "outlineops/engine/loading.h"
#include "outlineops/engine/overlap.h"
#include "outlineops/operations/contourops.h"
#include "tests/geometry/oracletesting.h"
#include "tests/support/fixedtesting.h"
#include "tests/support/outlinetext.h"
#include "tests/support/sanitizers.h"

using fixedtesting::U;
using fixedtesting::units;

namespace {

// The sanitizer build checks every 8th outline.
constexpr size_t kOutlineStep = kSanitizerBuild ? 8 : 1;

struct Outline {
    std::string header;  // "pair NAME DX DY"
    Retained path;
};

// Reads "pair ..." blocks of M, L, C and Z lines into outlines of cubic contours.
std::vector<Outline> readOutlines(const std::vector<std::string>& lines) {
    std::vector<Outline> out;
    outlinetext::ContourReader reader(U, true);
    for (const std::string& line : lines) {
        std::istringstream in(line);
        std::string op;
        in >> op;
        if (op == "pair") {
            out.push_back({line, Retained(sendClass(sel::Object::New, cls::CompPath))});
            reader.reset();
        } else if (!out.empty()) {
            reader.read(op, in, compositeMembers(out.back().path.get()));
        }
    }
    return out;
}

struct TextWalker : PathWalker {
    std::ostream* out;
};

std::ostream& sinkOf(PathWalker* w) { return *static_cast<TextWalker*>(w)->out; }

// The outline as the script reads it, in units.
void writeOutline(std::ostream& out, const Outline& o) {
    out << o.header << "\n";
    TextWalker w{};
    initPathWalker(o.path.get(), w, nullptr);
    w.out = &out;
    w.move = [](Fixed x, Fixed y, PathWalker* pw) {
        sinkOf(pw) << "M " << units(x) << " " << units(y) << "\n";
        pw->current = {x, y};
    };
    w.line = [](Fixed x, Fixed y, PathWalker* pw) {
        sinkOf(pw) << "L " << units(x) << " " << units(y) << "\n";
        pw->current = {x, y};
    };
    w.curve = [](Fixed a, Fixed b, Fixed c, Fixed d, Fixed x, Fixed y, PathWalker* pw) {
        sinkOf(pw) << "C " << units(a) << " " << units(b) << " " << units(c) << " " << units(d) << " " << units(x)
                   << " " << units(y) << "\n";
        pw->current = {x, y};
    };
    w.close = [](PathWalker* pw) { sinkOf(pw) << "Z\n"; };
    iterateSegments(o.path.get(), w);
    out << "end\n";
}

struct Diff {
    std::string name;
    int dx, dy, oursAgainstOracle, evenOddAgainstNonzero, unmergedEvenOdd, pixels, oursAgainstSource,
        oracleAgainstSource;
};

// Writes the outlines for the script's compare or directions mode and reads its answers.
std::vector<Diff> compareWithOracle(const std::vector<Outline>& outlines, const std::string& mode, std::string& reason) {
    const auto input = std::filesystem::temp_directory_path() / ("overlap_merged_" + std::to_string(getpid()) + ".txt");
    {
        std::ofstream out(input);
        out.precision(10);
        for (const Outline& o : outlines) writeOutline(out, o);
    }
    const auto output = std::filesystem::temp_directory_path() / ("overlap_oracle_" + std::to_string(getpid()) + ".txt");
    auto errors = output;
    errors += ".err";
    const std::string command = std::string("/usr/bin/python3 '") + FONTDESK_SOURCE_DIR + "/tests/outlineops/overlap_oracle.py' " + mode +
                                " '" + input.string() + "' '" + output.string() + "' 2>'" + errors.string() + "'";
    const bool ran = std::system(command.c_str()) == 0;
    std::vector<std::string> lines;
    {
        std::ifstream in(ran ? output : errors);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    if (!ran) reason = lines.empty() ? "the oracle script did not run" : lines.front();
    std::filesystem::remove(input);
    std::filesystem::remove(output);
    std::filesystem::remove(errors);
    std::vector<Diff> diffs;
    if (!ran) return diffs;
    for (const std::string& line : lines) {
        std::istringstream in(line);
        std::string op;
        in >> op;
        if (op != "diff") continue;
        Diff d;
        in >> d.name >> d.dx >> d.dy >> d.oursAgainstOracle >> d.evenOddAgainstNonzero >> d.unmergedEvenOdd >> d.pixels >>
            d.oursAgainstSource >> d.oracleAgainstSource;
        diffs.push_back(d);
    }
    return diffs;
}

TEST(OverlapOracle, ShiftedCopiesOfEveryGlyphMergeLikeBooleanOperations) {
    std::vector<std::string> lines;
    std::string reason;
    if (!oracletesting::runOracleScript("overlap_oracle.py", "pairs", lines, reason, "outlineops")) GTEST_SKIP() << reason;
    std::vector<Outline> outlines = readOutlines(lines);
    ASSERT_GT(outlines.size(), 1500u);
    outlines = everyNth(std::move(outlines), kOutlineStep);
    for (Outline& o : outlines) {
        Failure failure{};
        EXPECT_TRUE(tryWithFailureFrame([&] { mergeOverlappingContours(o.path.get(), FillRule::kNonzero); }, &failure))
            << o.header << ": " << failure.code;
        EXPECT_EQ(engineChunkCount(), 0);
    }
    const std::vector<Diff> diffs = compareWithOracle(outlines, "compare", reason);
    if (diffs.empty()) GTEST_SKIP() << reason;
    ASSERT_EQ(diffs.size(), outlines.size());
    // booleanOperations flattens curves and fits them again, so it strays from the exact fill (the
    // unmerged pair's nonzero raster) by up to about 120 pixels a glyph. Ours must stay as close to
    // that fill as the oracle, within 16 pixels a glyph and in total; a few pixels along coincident
    // edges differ in any raster of the unmerged pair.
    int64_t ours = 0, oracle = 0, pixels = 0, unmergedFail = 0, againstOracle = 0;
    for (const Diff& d : diffs) {
        EXPECT_LE(d.oursAgainstSource, d.oracleAgainstSource + 16) << d.name << " " << d.dx << "," << d.dy;
        // No area covered twice: even-odd fills what nonzero fills.
        EXPECT_EQ(d.evenOddAgainstNonzero, 0) << d.name << " " << d.dx << "," << d.dy;
        ours += d.oursAgainstSource;
        oracle += d.oracleAgainstSource;
        againstOracle += d.oursAgainstOracle;
        pixels += d.pixels;
        if (d.unmergedEvenOdd > 0) ++unmergedFail;
    }
    if (kOutlineStep == 1) {
        EXPECT_LE(ours, oracle);  // a whole-font total: a sample only adds noise
    }
    std::printf("pixels differing from the exact fill: ours %lld, booleanOperations %lld; ours against "
                "booleanOperations %lld of %lld\n",
                static_cast<long long>(ours), static_cast<long long>(oracle), static_cast<long long>(againstOracle),
                static_cast<long long>(pixels));
    EXPECT_GT(unmergedFail, 0);  // the unmerged pairs do cover areas twice
}

// The same pairs against a second, independent merge: FontForge's removeOverlap, which keeps the
// curves it cuts rather than fitting them again.
TEST(OverlapOracle, ShiftedCopiesOfEveryGlyphMergeLikeFontForge) {
    std::vector<std::string> lines;
    std::string reason;
    if (!oracletesting::runOracleScript("overlap_oracle.py", "pairs", lines, reason, "outlineops")) GTEST_SKIP() << reason;
    std::vector<Outline> outlines = readOutlines(lines);
    ASSERT_GT(outlines.size(), 1500u);
    outlines = everyNth(std::move(outlines), kOutlineStep);
    for (Outline& o : outlines) mergeOverlappingContours(o.path.get(), FillRule::kNonzero);
    const std::vector<Diff> diffs = compareWithOracle(outlines, "comparefontforge", reason);
    if (diffs.empty()) GTEST_SKIP() << reason;
    ASSERT_EQ(diffs.size(), outlines.size());
    // Both merges keep to the exact fill (the unmerged pair's nonzero raster) within a few pixels
    // along cut edges: ours within 16 pixels of FontForge's distance from it a glyph, within 5 %
    // of it in total, and the two merges differ in under 0.02 % of the filled pixels.
    int64_t ours = 0, oracle = 0, pixels = 0, againstOracle = 0;
    for (const Diff& d : diffs) {
        EXPECT_LE(d.oursAgainstSource, d.oracleAgainstSource + 16) << d.name << " " << d.dx << "," << d.dy;
        ours += d.oursAgainstSource;
        oracle += d.oracleAgainstSource;
        againstOracle += d.oursAgainstOracle;
        pixels += d.pixels;
    }
    if (kOutlineStep == 1) {
        EXPECT_LE(ours, oracle + oracle / 20);  // a whole-font total
    }
    EXPECT_LE(againstOracle * 5000, pixels);
    std::printf("pixels differing from the exact fill: ours %lld, FontForge %lld; ours against FontForge %lld of %lld\n",
                static_cast<long long>(ours), static_cast<long long>(oracle), static_cast<long long>(againstOracle),
                static_cast<long long>(pixels));
}

// Every glyph over a copy of itself shifted by one unit of its em (an eighth of an editor unit),
// merged under nonzero as the merge command does: the edges lie almost on top of each other, and
// such pairs used to come back empty or refused. Each result keeps to the exact fill as closely as
// booleanOperations' merge of the same pair.
TEST(OverlapOracle, CopiesShiftedByOneFontUnitMergeLikeBooleanOperations) {
    std::vector<std::string> lines;
    std::string reason;
    if (!oracletesting::runOracleScript("overlap_oracle.py", "nearpairs", lines, reason, "outlineops")) GTEST_SKIP() << reason;
    std::vector<Outline> outlines = readOutlines(lines);
    ASSERT_GT(outlines.size(), 1500u);
    outlines = everyNth(std::move(outlines), kOutlineStep);
    for (Outline& o : outlines) {
        Failure failure{};
        EXPECT_TRUE(tryWithFailureFrame([&] { mergeOverlappingContours(o.path.get(), FillRule::kNonzero); }, &failure))
            << o.header << ": " << failure.code;
        EXPECT_GT(send(sel::MList::ObjectCount, compositeMembers(o.path.get())), 0) << o.header << " came back empty";
        EXPECT_EQ(engineChunkCount(), 0);
    }
    const std::vector<Diff> diffs = compareWithOracle(outlines, "compare", reason);
    if (diffs.empty()) GTEST_SKIP() << reason;
    ASSERT_EQ(diffs.size(), outlines.size());
    // A quarter of a pixel apart, the unmerged pair's raster counts the edge pixels of both
    // copies: both merges differ from it along the edges alike, within a few pixels of each other
    // a glyph; a lost region is hundreds of pixels.
    int64_t ours = 0, oracle = 0;
    for (const Diff& d : diffs) {
        EXPECT_LE(d.oursAgainstSource, d.oracleAgainstSource + 24) << d.name << " " << d.dx << "," << d.dy;
        ours += d.oursAgainstSource;
        oracle += d.oracleAgainstSource;
    }
    std::printf("pixels differing from the exact fill: ours %lld, booleanOperations %lld\n", static_cast<long long>(ours),
                static_cast<long long>(oracle));
}

// The area a set fills, exactly (curves included): each closed contour's signed area, the
// integral of (x dy - y dx) / 2 along its cubics, summed; clockwise counts positive.
double filledArea(const PathSet* set) {
    double sum = 0;
    for (const PathSetContour* c = firstContour(set); c; c = nextContour(c)) {
        const PathSetSegment* prev = firstSegment(c);
        for (const PathSetSegment* s = nextSegment(prev); s; prev = s, s = nextSegment(s)) {
            const CubicSegment q = recordCubic(prev, s);
            const auto cross = [&](int i, int j) {
                return units(q.pts[i].x) * units(q.pts[j].y) - units(q.pts[j].x) * units(q.pts[i].y);
            };
            sum += (6 * cross(0, 1) + 3 * cross(0, 2) + cross(0, 3) + 3 * cross(1, 2) + 3 * cross(1, 3) +
                    6 * cross(2, 3)) /
                   20;
        }
    }
    return -sum;
}

struct ShiftedPair {
    std::string name;
    int dx, dy;
    double nonzero, evenOdd;  // booleanOperations' areas of the pair, the editor's units squared
    Retained path;
};

std::vector<ShiftedPair> readShiftedPairs(const std::vector<std::string>& lines) {
    std::vector<ShiftedPair> out;
    outlinetext::ContourReader reader(U, true);
    for (const std::string& line : lines) {
        std::istringstream in(line);
        std::string op;
        in >> op;
        if (op == "shifted") {
            ShiftedPair p{};
            in >> p.name >> p.dx >> p.dy >> p.nonzero >> p.evenOdd;
            p.path = Retained(sendClass(sel::Object::New, cls::CompPath));
            out.push_back(std::move(p));
            reader.reset();
        } else if (!out.empty()) {
            reader.read(op, in, compositeMembers(out.back().path.get()));
        }
    }
    return out;
}

// Each glyph of the font over a copy of itself shifted by one unit of its em (an eighth of an
// editor unit) across, up and both: edges lie almost on top of each other all round. Under nonzero
// the merge fills what booleanOperations' clipping of the pair fills within 1 % of its area, and
// nothing that covers pixels vanishes (Termes' "died" shifted across came back empty). Under
// even-odd the thin regions between the copies are all the rule fills; those thinner than the
// snapping distance (three tolerances, about an eighth of a font unit) close up, so even-odd is held
// to 20 % a pair and 5 % over the font, and its figures printed; the two pairs whose glyph
// crosses itself and whose copies are traced into regions that are not faces are known failures.
void checkShiftedPairs(const char* font, const std::set<std::string>& knownEvenOddFailures) {
    std::vector<std::string> lines;
    std::string reason;
    if (!oracletesting::runOracleScript("overlap_oracle.py", std::string("shifted ") + font, lines, reason,
                                        "outlineops"))
        GTEST_SKIP() << reason;
    std::vector<ShiftedPair> pairs = readShiftedPairs(lines);
    ASSERT_GT(pairs.size(), 2000u) << font;
    pairs = everyNth(std::move(pairs), kSanitizerBuild ? 16 : 1);
    for (FillRule rule : {FillRule::kNonzero, FillRule::kEvenOdd}) {
        const bool evenOdd = rule == FillRule::kEvenOdd;
        int over = 0, overFive = 0;
        double worst = 0, ours = 0, theirs = 0;
        std::string named;
        for (const ShiftedPair& p : pairs) {
            const std::string pair = p.name + "(" + std::to_string(p.dx) + "," + std::to_string(p.dy) + ")";
            double area = 0;
            Failure failure{};
            const bool ok = tryWithFailureFrame(
                [&] {
                    PathSet* set = newPathSet();
                    feedPathToPathSet(set, p.path.get());
                    if (PathSet* result = removeOverlaps(set, rule)) area = filledArea(result);
                },
                &failure);
            freeAllPathSets();
            EXPECT_TRUE(ok) << font << " " << pair << ": " << failure.code;
            const double reference = evenOdd ? p.evenOdd : p.nonzero;
            const double share = std::fabs(area - reference) / reference;
            const bool known = evenOdd && knownEvenOddFailures.count(pair) > 0;
            if (!known) {
                ours += area;
                theirs += reference;
                worst = std::max(worst, share);
            }
            over += share > 0.01;
            overFive += share > 0.05;
            if (share > (evenOdd ? 0.05 : 0.01)) named += " " + pair;
            if (!evenOdd) {
                EXPECT_GT(area, 0) << font << " " << pair << " came back empty";
                EXPECT_LE(share, 0.01) << font << " " << pair << ": " << area << " against " << reference;
            } else if (known) {
                EXPECT_GT(share, 0.2) << font << " " << pair << " now passes";
            } else {
                EXPECT_LE(share, 0.2) << font << " " << pair << ": " << area << " against " << reference;
            }
        }
        std::printf(
            "%s %s: %zu pairs, %d beyond 1 %% of booleanOperations' area, %d beyond 5 %%, worst %.2f %% "
            "(known failures aside), %.3f %% over the font; beyond %s:%s\n",
            font, evenOdd ? "even-odd" : "nonzero", pairs.size(), over, overFive, worst * 100,
            100 * std::fabs(ours - theirs) / theirs, evenOdd ? "5 %" : "1 %", named.c_str());
        if (evenOdd && !kSanitizerBuild) {
            EXPECT_LE(std::fabs(ours - theirs), 0.05 * theirs) << font;
        }
    }
}

TEST(OverlapOracle, TermesGlyphsOverCopiesShiftedByOneFontUnitKeepTheirArea) {
    checkShiftedPairs("termes", {"weierstrass(1,1)", "suppress(1,1)"});
}

TEST(OverlapOracle, P052ItalicGlyphsOverCopiesShiftedByOneFontUnitKeepTheirArea) {
    checkShiftedPairs("p052italic", {});
}

TEST(OverlapOracle, CorrectedDirectionsFillLikeTheSourceEvenOdd) {
    std::vector<std::string> lines;
    std::string reason;
    if (!oracletesting::runOracleScript("overlap_oracle.py", "reverse", lines, reason, "outlineops")) GTEST_SKIP() << reason;
    std::vector<Outline> outlines = readOutlines(lines);
    ASSERT_GT(outlines.size(), 500u);
    outlines = everyNth(std::move(outlines), kOutlineStep);
    for (Outline& o : outlines) correctDirections(o.path.get());
    const std::vector<Diff> diffs = compareWithOracle(outlines, "directions", reason);
    if (diffs.empty()) GTEST_SKIP() << reason;
    ASSERT_EQ(diffs.size(), outlines.size());
    // Rasters of one shape drawn in opposite directions differ in a few edge pixels; a contour left
    // the wrong way round would empty or double a whole region.
    for (const Diff& d : diffs) EXPECT_LE(d.oursAgainstOracle, 12) << d.name;
}

}  // namespace
