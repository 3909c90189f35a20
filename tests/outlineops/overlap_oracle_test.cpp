// Overlap merging and direction correction on every glyph of a real font against independent
// oracles: booleanOperations' and FontForge's overlap removal, compared through FreeType rasters.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "geometry/editing/selection.h"
#include "geometry/paths/comppath.h"
#include "geometry/paths/pathwalk.h"
#include "outlineops/engine/engineheap.h"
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
