// Offsets, strokes, flat-pen strokes and refits of the glyphs of a real font against independent
// oracles: GEOS's buffers (python3-shapely) compared through FreeType rasters, and numpy's
// distances between dense samples of a refit and its source.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <unistd.h>

#include "geometry/editing/selection.h"
#include "geometry/paths/comppath.h"
#include "outlineops/engine/flatpen.h"
#include "outlineops/engine/loading.h"
#include "outlineops/engine/offset.h"
#include "outlineops/engine/refitsets.h"
#include "outlineops/operations/penexpand.h"
#include "outlineops/operations/strokecommands.h"
#include "outlineops/engine/overlap.h"
#include "tests/geometry/oracletesting.h"
#include "tests/support/fixedtesting.h"
#include "tests/support/outlinetext.h"
#include "tests/support/sanitizers.h"

using fixedtesting::U;
using fixedtesting::units;

namespace {

#if defined(FONTDESK_SANITIZER_BUILD)
// Besides cutting the sample to three letters, this turns off the bounds on whole samples, in
// checkRasters and in the serif test.
constexpr bool kSanitized = true;  // a few glyphs only
#else
constexpr bool kSanitized = false;
#endif

struct Glyph {
    std::string name;
    // Keeps the outline alive for as long as the cache in fontGlyphs holds the glyph.
    Retained path;
};

// Every glyph of the font (the script's default, or one it names), directions corrected (outer
// contours clockwise).
const std::vector<Glyph>& fontGlyphs(std::string& reason, const std::string& font = "") {
    // One entry per font, with the empty name for the script's default. Map entries do not move
    // when another font is added, so references handed out earlier stay valid.
    static std::map<std::string, std::pair<std::vector<Glyph>, std::string>> loaded;
    // Both names refer into the cache entry, so the glyphs and the failure text written below are
    // stored for the next call.
    auto& [glyphs, failed] = loaded[font];
    // A stored failure text counts as loaded too: after one failed script run each later call gets
    // the same reason and an empty list, without running the script again.
    if (!glyphs.empty() || !failed.empty()) {
        reason = failed;
        return glyphs;
    }
    std::vector<std::string> lines;
    const std::string mode = font.empty() ? "glyphs" : "glyphs " + font;
    if (!oracletesting::runOracleScript("stroke_oracle.py", mode, lines, failed, "outlineops")) {
        reason = failed;
        return glyphs;
    }
    // One reader serves the whole font, so it is reset at each "glyph" line; otherwise contour
    // state from one glyph could carry over into the next.
    outlinetext::ContourReader reader(U, true);
    for (const std::string& line : lines) {
        std::istringstream in(line);
        std::string op;
        in >> op;
        if (op == "glyph") {
            std::string name;
            in >> name;
            glyphs.push_back({name, Retained(sendClass(sel::Object::New, cls::CompPath))});
            reader.reset();
        } else if (!glyphs.empty()) {
            // Outline lines go to the glyph named last. Lines before the first "glyph" line have
            // no outline to go to and are dropped.
            reader.read(op, in, compositeMembers(glyphs.back().path.get()));
        }
    }
    // Waits until the lines are all read, so that each outline has its full set of contours. The
    // cached outlines then stay corrected for every test that asks for this font.
    for (Glyph& g : glyphs) correctDirections(g.path.get());
    return glyphs;
}

// The glyphs a test checks: every step-th from first, or under the sanitizers three letters.
std::vector<const Glyph*> sample(const std::vector<Glyph>& glyphs, size_t step, size_t first = 0) {
    // The pointers lead into the cached vector, which is not changed once its font is loaded, so
    // they outlive the caller's use.
    std::vector<const Glyph*> out;
    if (kSanitized) {
        for (const Glyph& g : glyphs)
            if (g.name == "a" || g.name == "O" || g.name == "ampersand") out.push_back(&g);
        return out;
    }
    // With step 24 and first 1 this takes glyphs 1, 25, 49 and so on. The step must be above zero
    // or the loop would not end.
    for (size_t i = first; i < glyphs.size(); i += step) out.push_back(&glyphs[i]);
    return out;
}

// Writes one operation a line, coordinates in units, in the "M", "L", "C", "Z" form.
void writeSet(std::ostream& out, PathSet* set) {
    PathSetEmitter e{};
    // The callbacks capture nothing and get the stream through this pointer. It is stored as
    // std::ostream*, the very type they cast back to; storing a derived stream's pointer instead
    // would make that cast invalid.
    e.data = &out;
    e.move = [](Fixed x, Fixed y, void* d) { *static_cast<std::ostream*>(d) << "M " << units(x) << " " << units(y) << "\n"; };
    e.line = [](Fixed x, Fixed y, void* d) { *static_cast<std::ostream*>(d) << "L " << units(x) << " " << units(y) << "\n"; };
    e.curve = [](Fixed a, Fixed b, Fixed c, Fixed dd, Fixed x, Fixed y, void* d) {
        *static_cast<std::ostream*>(d) << "C " << units(a) << " " << units(b) << " " << units(c) << " " << units(dd)
                                       << " " << units(x) << " " << units(y) << "\n";
    };
    e.close = [](void* d) { *static_cast<std::ostream*>(d) << "Z\n"; };
    emitPathSetContours(set, e);
}

// The sum includes each contour's start record, so a circle of four curves counts as 5, not 4.
int32_t nodeCount(PathSet* set) {
    int32_t n = 0;
    for (PathSetContour* c = firstContour(set); c; c = nextContour(c)) n += c->pointCount;
    return n;
}

// Runs op on each glyph's contours in a fresh set and writes what it answers; the engine gives
// everything back after each glyph.
std::string runOnGlyphs(const std::vector<const Glyph*>& glyphs, const std::function<PathSet*(PathSet*)>& op) {
    std::ostringstream out;
    // The default of six significant digits would round 123.4567 to 123.457 and add an error of
    // our own to the comparison.
    out.precision(10);
    for (const Glyph* g : glyphs) {
        // An operation that raises ends in this frame: the glyph is reported as a failure, result
        // stays null and the run goes on with the next glyph.
        Failure failure{};
        PathSet* result = nullptr;
        const bool ok = tryWithFailureFrame(
            [&] {
                PathSet* set = newPathSet();
                feedPathToPathSet(set, g->path.get());
                result = op(set);
            },
            &failure);
        EXPECT_TRUE(ok) << g->name << ": " << failure.code;
        // Written for a failed glyph as well, which then has nothing between "glyph" and "end".
        out << "glyph " << g->name << "\n";
        if (ok && result) writeSet(out, result);
        out << "end\n";
        // Has to come after writeSet, since result is one of the engine's sets. An operation may
        // therefore answer a new set or the one it was given, but must not keep either.
        freeAllPathSets();
    }
    return out.str();
}

// Hands our results to the script and reads its lines back.
bool askOracle(const std::string& mode, const std::string& results, std::vector<std::string>& lines, std::string& reason) {
    namespace fs = std::filesystem;
    // The process id keeps test programs that run at the same time from overwriting each other's
    // files.
    const std::string stem = "stroke_oracle_" + std::to_string(getpid()) + "_" + mode;
    const fs::path input = fs::temp_directory_path() / (stem + "_in.txt");
    const fs::path output = fs::temp_directory_path() / (stem + "_out.txt");
    fs::path errors = output;
    errors += ".err";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the script opens it.
    std::ofstream(input) << results;
    // The mode is one word in the file names but several arguments on the command line:
    // "compare_termes_shrink20" becomes "compare termes shrink20". That is why it stands unquoted
    // in the command, unlike the paths.
    std::string words = mode;
    for (char& c : words)
        if (c == '_') c = ' ';
    const std::string command = std::string("/usr/bin/python3 '") + FONTDESK_SOURCE_DIR + "/tests/outlineops/stroke_oracle.py' " + words +
                                " '" + input.string() + "' '" + output.string() + "' 2>'" + errors.string() + "'";
    const bool ran = std::system(command.c_str()) == 0;
    // On failure the script's error output is read instead, and its first line becomes the reason
    // shown for the skip.
    std::ifstream in(ran ? output : errors);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (!ran) reason = lines.empty() ? "the oracle script did not run" : lines.front();
    fs::remove(input);
    fs::remove(output);
    fs::remove(errors);
    return ran;
}

struct Raster {
    // Pixel counts of one glyph or their sums over a sample. They start at zero so that a caller
    // can tell totals that were never filled in.
    int64_t reference = 0, ours = 0, differing = 0;
};

// Compares through the rasters: over the glyphs, area and differing pixels within 0.75 % of the
// filled area; no glyph beyond 5 % unless it is a known failure (which must still fail); glyphs
// beyond 2 % are named. With report only, nothing is asserted.
void checkRasters(const std::string& kind, const std::string& results, size_t count,
                  const std::map<std::string, std::string>& knownFailures, bool reportOnly = false,
                  Raster* totals = nullptr) {
    std::vector<std::string> lines;
    std::string reason;
    // The skip returns from this helper only: the calling test goes on with its next kind, and
    // totals is left untouched.
    if (!askOracle("compare_" + kind, results, lines, reason)) GTEST_SKIP() << reason;
    Raster total;
    size_t seen = 0;
    std::string named;
    for (const std::string& line : lines) {
        std::istringstream in(line);
        std::string op, name;
        in >> op >> name;
        if (op == "reference") {
            std::printf("%s: GEOS %s\n", kind.c_str(), line.c_str());
            continue;
        }
        if (op != "diff") continue;
        Raster r;
        in >> r.reference >> r.ours >> r.differing;
        ++seen;
        // The sums and the list of names take in every compared glyph, including the tiny and
        // report-only ones that the check below passes over.
        total.reference += r.reference;
        total.ours += r.ours;
        total.differing += r.differing;
        // With an empty reference there is nothing to divide by: any differing pixel then counts
        // as 100 %, none as 0.
        const double share = r.reference > 0 ? double(r.differing) / double(r.reference) : (r.differing ? 1.0 : 0.0);
        const bool known = knownFailures.count(name) > 0;
        // Cuts to tenths of a percent: a share of 0.0234 gives 23, then 2.3, and prints as
        // "2.30%".
        if (share > 0.02) named += " " + name + "(" + std::to_string(int(share * 1000) / 10.0).substr(0, 4) + "%)";
        if (reportOnly || r.reference < 200) continue;  // tiny marks: a few edge pixels are a large share
        if (known) EXPECT_GT(share, 0.05) << kind << " " << name << " now passes: " << knownFailures.at(name);
        else EXPECT_LE(share, 0.05) << kind << " " << name << ": " << r.differing << " of " << r.reference;
    }
    // A glyph without a "diff" line would otherwise go unnoticed. A mismatch returns here, before
    // totals is written.
    ASSERT_EQ(seen, count);
    if (totals) *totals = total;
    // Errors of opposite sign cancel in the area but not in the differing pixels: one glyph 100
    // pixels too full and another 100 too thin give an area difference of 0 and 200 differing
    // pixels. Hence both shares are bounded.
    const double areaShare = double(std::llabs(total.ours - total.reference)) / double(total.reference);
    const double diffShare = double(total.differing) / double(total.reference);
    std::printf("%s over %zu glyphs: area %.3f %%, differing pixels %.3f %% of %lld; beyond 2 %%:%s\n", kind.c_str(),
                count, areaShare * 100, diffShare * 100, static_cast<long long>(total.reference), named.c_str());
    // The sanitizer build's three curved glyphs are no sample of the font: only each glyph's bound
    // holds there.
    if (reportOnly || kSanitized) return;
    EXPECT_LE(areaShare, 0.0075) << kind;
    EXPECT_LE(diffShare, 0.0075) << kind;
}

// 0x14000 is 81920, and 81920 / 65536 = 1.25.
constexpr Fixed kTen = fixedFromRaw(0x14000);  // 10 units of the 1000-unit em: 1.25 of the editor's 125

TEST(StrokeOracle, StrokesOfEveryGlyphFillLikeGeosBuffers) {
    std::string reason;
    const auto& glyphs = fontGlyphs(reason);
    if (glyphs.empty()) GTEST_SKIP() << reason;
    const auto chosen = sample(glyphs, 6);
    const std::string results = runOnGlyphs(chosen, [](PathSet* set) {
        subdividePathSetCurves(set);
        // 2 * kTen is 2.5 editor units, 20 units of the 1000-unit em.
        PathSet* out = strokePathSet(set, 2 * kTen, kJoinRound, fixedFromInt(10), kCapRound);
        return out;
    });
    checkRasters("stroke", results, chosen.size(), {});
}

TEST(StrokeOracle, OffsetsOfEveryGlyphFillLikeGeosBuffers) {
    std::string reason;
    const auto& glyphs = fontGlyphs(reason);
    if (glyphs.empty()) GTEST_SKIP() << reason;
    struct Kind {
        // Also the mode word handed to the script after "compare", so a new or renamed kind needs
        // its counterpart there.
        const char* name;
        Fixed distance;
        int32_t join;
    };
    const Kind kinds[] = {{"grow", kTen, kJoinMiter}, {"growround", kTen, kJoinRound},
                          {"shrink", -kTen, kJoinMiter}, {"shrinkround", -kTen, kJoinRound}};
    // Moves each kind on by one glyph: the first takes 0, 24, 48, the second 1, 25, 49, so the
    // kinds cover different glyphs at no extra cost.
    size_t first = 0;
    for (const Kind& k : kinds) {
        const auto chosen = sample(glyphs, 24, first++);
        int32_t crossing = 0, contours = 0;
        const std::string results = runOnGlyphs(chosen, [&](PathSet* set) {
            subdividePathSetCurves(set);
            // A positive distance grows the shape and a negative one shrinks it.
            PathSet* out = offsetPathSet(set, k.distance, k.join, fixedFromInt(10), false);
            for (PathSetContour* c = firstContour(out); c; c = nextContour(c)) {
                ++contours;
                // Checked inside the operation because runOnGlyphs frees the set afterwards. The
                // counts add up over the whole sample and are asserted once per kind.
                crossing += !isSimpleContour(c);
            }
            return out;
        });
        std::printf("%s: %d of %d contours cross themselves\n", k.name, crossing, contours);
        EXPECT_EQ(crossing, 0) << k.name;
        checkRasters(k.name, results, chosen.size(), {});
    }
}

// Inward offsets of a serif font by more than half its hairlines: where a hole grows past its
// outer contour nothing is left, and no contour crosses itself.
TEST(StrokeOracle, InwardOffsetsOfThinStrokesFillLikeGeosBuffers) {
    std::string reason;
    const auto& glyphs = fontGlyphs(reason, "termes");
    if (glyphs.empty()) GTEST_SKIP() << reason;
    struct Kind {
        const char* name;
        int32_t join;
    };
    const Kind kinds[] = {{"termes_shrink20", kJoinMiter}, {"termes_shrink20round", kJoinRound}};
    size_t first = 0;
    for (const Kind& k : kinds) {
        const auto chosen = sample(glyphs, 16, first++);
        int32_t crossing = 0, contours = 0;
        const std::string results = runOnGlyphs(chosen, [&](PathSet* set) {
            subdividePathSetCurves(set);
            // Each side moves in by 20 units of the em, so a hairline 30 units wide loses more
            // than its whole width and should vanish.
            PathSet* out = offsetPathSet(set, -2 * kTen, k.join, fixedFromInt(10), false);
            for (PathSetContour* c = firstContour(out); c; c = nextContour(c)) {
                ++contours;
                crossing += !isSimpleContour(c);
            }
            return out;
        });
        std::printf("%s: %d of %d contours cross themselves\n", k.name, crossing, contours);
        EXPECT_EQ(crossing, 0) << k.name;
        // GEOS keeps slivers of hairlines that the engine's joins drop: the bounds are wider than
        // for the sans serif font, and only the whole sample is held to them.
        Raster total;
        // Report only lifts the bound on each glyph and those on the sums, but the number of
        // compared glyphs is still asserted.
        checkRasters(k.name, results, chosen.size(), {}, true, &total);
        // A zero reference means the comparison was skipped or stopped before filling the totals;
        // the shares below would divide by it.
        if (kSanitized || total.reference == 0) continue;
        EXPECT_LE(double(std::llabs(total.ours - total.reference)) / double(total.reference), 0.01) << k.name;
        EXPECT_LE(double(total.differing) / double(total.reference), 0.015) << k.name;
    }
}

TEST(StrokeOracle, FlatPenStrokesFillLikeTheSweptNib) {
    std::string reason;
    const auto& glyphs = fontGlyphs(reason);
    if (glyphs.empty()) GTEST_SKIP() << reason;
    size_t first = 0;
    for (int angle : {0, 30, 45, 90}) {
        const auto chosen = sample(glyphs, 64, first++);
        const std::string results = runOnGlyphs(chosen, [&](PathSet* set) {
            FixedPoint a, c;
            // Fills both vectors from the angle in degrees and the nib's width; the stroke below
            // takes them in the same order.
            penVectors(fixedFromInt(angle), 2 * kTen, a, c);
            return strokeWithFlatPen(set, a, c, true);
        });
        checkRasters("pen" + std::to_string(angle), results, chosen.size(), {});
    }
}

TEST(StrokeOracle, RefitsStayWithinFourTolerancesAndReduceSplitSegments) {
    std::string reason;
    const auto& glyphs = fontGlyphs(reason);
    if (glyphs.empty()) GTEST_SKIP() << reason;
    const auto chosen = sample(glyphs, 64);
    struct Kind {
        const char* name;
        Fixed tolerance;
        // Takes the set and the tolerance and answers the set to measure, which lets refits that
        // build a new set and simplifying in place share one loop.
        std::function<PathSet*(PathSet*, Fixed)> op;
    };
    // The names give the tolerance as a part of the em: 125 / 1000 = 0.125 units and 125 / 500 =
    // 0.25.
    const Kind kinds[] = {
        {"refit/1000", U(0.125), [](PathSet* s, Fixed t) { return refitPathSet(s, t, fixedFromInt(20), 16, false, false); }},
        {"refit/500", U(0.25), [](PathSet* s, Fixed t) { return refitPathSet(s, t, fixedFromInt(20), 16, false, false); }},
        {"simplify/1000", U(0.125),
         [](PathSet* s, Fixed t) {
             simplifyPathSet(s, t, false);
             return s;
         }},
    };
    // Every segment split in three.
    auto splitInThree = [](PathSet* set) {
        for (PathSetContour* c = firstContour(set); c; c = nextContour(c)) {
            PathSetSegment* prev = firstSegment(c);
            for (PathSetSegment* s = nextSegment(prev); s;) {
                // A record holds its segment's end but not its start, so the curve is rebuilt from
                // the record before it.
                CubicSegment q = recordCubic(prev, s), a, b;
                // 0x5555 / 65536 is about 1/3. Halving the remaining two thirds cuts at 1/3 + 1/3
                // = 2/3, so the parts are equal in parameter, though not in length.
                splitCubicAt(fixedFromRaw(0x5555), q, a, b);
                // The record s keeps the first part and the new record after it holds the rest,
                // which is split next.
                PathSetSegment* second = splitSegmentRecord(c, s, a, b, fixedFromRaw(0x5555));
                CubicSegment r = recordCubic(s, second), d, e;
                splitCubicAt(kFixedHalf, r, d, e);
                PathSetSegment* third = splitSegmentRecord(c, second, d, e, kFixedHalf);
                // Goes on behind the last new record. Stepping from s to its neighbour would split
                // the new parts again, and the loop would never end.
                prev = third;
                s = nextSegment(third);
            }
        }
    };
    for (const Kind& k : kinds) {
        int64_t plainNodes = 0, splitNodes = 0, sourceNodes = 0;
        const std::string results = runOnGlyphs(chosen, [&](PathSet* set) {
            // Counted before the operation runs, since simplifying changes this very set.
            sourceNodes += nodeCount(set);
            PathSet* out = k.op(set, k.tolerance);
            plainNodes += nodeCount(out);
            return out;
        });
        // The same glyphs again with their segments split first. Only the node count is needed, so
        // nothing is written for the script.
        for (const Glyph* g : chosen) {
            PathSet* set = newPathSet();
            feedPathToPathSet(set, g->path.get());
            splitInThree(set);
            splitNodes += nodeCount(k.op(set, k.tolerance));
            freeAllPathSets();
        }
        std::vector<std::string> lines;
        // This skip stands in the test itself and ends it, along with the kinds still to come.
        if (!askOracle("spread", results, lines, reason)) GTEST_SKIP() << reason;
        double worst = 0;
        std::string worstName;
        size_t seen = 0;
        for (const std::string& line : lines) {
            std::istringstream in(line);
            std::string op, name;
            double d = 0;
            in >> op >> name >> d;
            if (op != "spread") continue;
            ++seen;
            // The bound is 4 * 0.125 = 0.5 units for the finer tolerance and 4 * 0.25 = 1 unit for
            // the coarser.
            EXPECT_LE(d, 4 * units(k.tolerance)) << k.name << " " << name;
            if (d > worst) {
                worst = d;
                worstName = name;
            }
        }
        EXPECT_EQ(seen, chosen.size());
        std::printf("%s over %zu glyphs: spread at most %.4f units (%s); nodes %lld source, %lld fitted, %lld "
                    "fitted from segments split in three\n",
                    k.name, chosen.size(), worst, worstName.c_str(), static_cast<long long>(sourceNodes),
                    static_cast<long long>(plainNodes), static_cast<long long>(splitNodes));
        // Searching from position 0 only tests for the prefix. For simplifying, the extra splits
        // may change the node count by at most a twentieth: 1000 plain nodes allow a difference of
        // 50. Multiplying by 20 keeps the test in whole numbers.
        if (std::string(k.name).rfind("refit", 0) == 0) EXPECT_LT(splitNodes, 3 * sourceNodes) << k.name;
        else EXPECT_LE(std::llabs(splitNodes - plainNodes) * 20, plainNodes) << k.name;
    }
}

}  // namespace
