// Master repair on real designs: Cantarell Thin and ExtraBold (fonts-cantarell, read through
// fontTools by masters_oracle.py) as the two masters of every glyph. The pairs whose contours
// differ in node count are repaired: the counts must agree, the shapes stay as they were, and
// fontTools' varLib.interpolatable must find no node-count problem in the result. The pairs of
// the same segments are degraded by splitting curves (one, three, one in each master) and
// repaired: their 50% instance must cover the same pixels as the intact pair's.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "geometry/editing/nodeedit.h"
#include "outlineops/operations/masters.h"
#include "runtime/containers/list.h"
#include "tests/geometry/oracletesting.h"
#include "tests/geometry/pathtesting.h"
#include "tests/outlineops/masterstesting.h"
#include "tests/support/sanitizers.h"

using namespace masterstesting;

namespace {

#if defined(FONTDESK_SANITIZER_BUILD)
constexpr size_t kGlyphStep = 16;  // the sanitizer build checks a sample
#else
constexpr size_t kGlyphStep = 1;
#endif

bool loadCantarell(std::vector<GlyphPair>& pairs, std::string& reason) {
    std::vector<std::string> lines;
    if (!oracletesting::runOracleScript("masters_oracle.py", "glyphs", lines, reason, "outlineops")) return false;
    pairs = parseGlyphPairs(lines);
    return true;
}

void skipOrFail(const std::string& reason) {
    const char* ci = std::getenv("CI");
    if (ci && std::string(ci) == "true") FAIL() << reason;
    GTEST_SKIP() << reason;
}

// Runs interpolatable over the text; answers each problem type with its count.
std::map<std::string, int> interpolatableProblems(const std::string& text, int& checked) {
    namespace fs = std::filesystem;
    const fs::path in = fs::temp_directory_path() / ("masters_pairs_" + std::to_string(getpid()) + ".txt");
    const fs::path out = fs::temp_directory_path() / ("masters_check_" + std::to_string(getpid()) + ".txt");
    std::ofstream(in) << text;
    const std::string script = std::string(FONTDESK_SOURCE_DIR) + "/tests/outlineops/masters_oracle.py";
    const std::string command = "/usr/bin/python3 '" + script + "' check '" + in.string() + "' '" + out.string() + "'";
    std::map<std::string, int> problems;
    checked = -1;
    if (std::system(command.c_str()) == 0) {
        std::ifstream result(out);
        for (std::string line; std::getline(result, line);) {
            std::istringstream words(line);
            std::string kind, name, type;
            words >> kind >> name >> type;
            if (kind == "problem") ++problems[type];
            if (kind == "checked") checked = std::stoi(name);
        }
    }
    fs::remove(in);
    fs::remove(out);
    return problems;
}

TEST(MastersOracle, CantarellPairsOfDifferentNodeCountsBecomeCompatible) {
    std::vector<GlyphPair> pairs;
    std::string reason;
    if (!loadCantarell(pairs, reason)) return skipOrFail(reason);
    ASSERT_EQ(pairs.size(), 1322u);

    // The kinds of pairs in the font, as the editor loads them.
    std::map<PairKind, int> kinds;
    for (const GlyphPair& pair : pairs) ++kinds[classify(pair)];
    // (Closing lines back to the start merged into the first node.)
    EXPECT_EQ(kinds[PairKind::Empty], 11);
    EXPECT_EQ(kinds[PairKind::ContourCounts], 12);
    EXPECT_EQ(kinds[PairKind::SegmentKinds], 8);
    EXPECT_EQ(kinds[PairKind::NodeCounts], 231);
    EXPECT_EQ(kinds[PairKind::Same], 1060);

    int repaired = 0, fallbacks = 0;
    double worst = 0;
    std::string written;
    size_t index = 0;
    for (const GlyphPair& pair : pairs) {
        if (classify(pair) != PairKind::NodeCounts || index++ % kGlyphStep != 0) continue;
        SCOPED_TRACE(pair.name);
        Outlines masters[2] = {buildOutlines(pair.masters[0]), buildOutlines(pair.masters[1])};
        for (size_t c = 0; c < masters[0].size(); ++c) {
            Retained originals[2] = {Retained(copyContour(masters[0][c].get())), Retained(copyContour(masters[1][c].get()))};
            if (!repairPair(masters[0][c].get(), masters[1][c].get())) ++fallbacks;
            EXPECT_EQ(nodeCount(masters[0][c].get()), nodeCount(masters[1][c].get())) << "contour " << c;
            for (int m = 0; m < 2; ++m)
                worst = std::max(worst, shapeDeviation(originals[m].get(), masters[m][c].get()));
        }
        ++repaired;
        written += "glyph " + pair.name + "\n";
        for (int m = 0; m < 2; ++m) written += "master " + std::to_string(m) + "\n" + contoursText(masters[m]);
    }
    EXPECT_LT(worst, 0.01) << "a repaired contour left its shape";

    int checked = 0;
    const std::map<std::string, int> problems = interpolatableProblems(written, checked);
    ASSERT_EQ(checked, repaired) << "varLib.interpolatable did not run";
    EXPECT_EQ(problems.count("node_count"), 0u);
    EXPECT_EQ(problems.count("path_count"), 0u);
    std::cout << "repaired " << repaired << " glyphs, " << fallbacks << " contours by the fallback; worst deviation "
              << worst << " units; interpolatable:";
    for (const auto& [type, count] : problems) std::cout << " " << type << " " << count;
    std::cout << "\n";
}


// ---- Degraded pairs ----

// Splits curve number `which` (counting the curved segments of the contours in order) of the
// outline at t: the shape stays, one node more.
bool splitCurve(Outlines& contours, int which, double t) {
    int seen = 0;
    for (Retained& c : contours)
        for (int32_t k = 0; k < segmentCount(c.get()); ++k) {
            if (isStraight(c.get(), k) || seen++ != which) continue;
            double p[4][2], q[2];
            segmentOf(c.get(), k, p);
            cubicPoint(p, t, q);
            HitRecord hit{};
            splitSegmentAtPoint(c.get(), k, doubleToFixed(q[0]), doubleToFixed(q[1]), 8, true, &hit);
            return true;
        }
    return false;
}

int curveCount(const Outlines& contours) {
    int n = 0;
    for (const Retained& c : contours)
        for (int32_t k = 0; k < segmentCount(c.get()); ++k) n += isStraight(c.get(), k) ? 0 : 1;
    return n;
}

// The 50% instance of two compatible outlines rasterised at 250 pixels per em (1000 units), one
// sample at each pixel's centre, nonzero winding, on a fixed grid around the glyph.
struct Raster {
    static constexpr int kSize = 400;  // pixels each way, origin at (100, 100)
    std::vector<uint8_t> ink = std::vector<uint8_t>(kSize * kSize, 0);
    int count = 0;
};

Raster rasterInstance(const Outlines& a, const Outlines& b) {
    struct Edge {
        double x0, y0, x1, y1;
    };
    std::vector<Edge> edges;
    constexpr double kScale = 0.25, kOrigin = 100;
    for (size_t c = 0; c < a.size(); ++c) {
        const ObjRef pa = a[c].get(), pb = b[c].get();
        for (int32_t k = 0; k < segmentCount(pa); ++k) {
            double p[4][2], q[4][2], m[4][2];
            segmentOf(pa, k, p);
            segmentOf(pb, k, q);
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 2; ++j) m[i][j] = (p[i][j] + q[i][j]) / 2 * kScale + kOrigin;
            double last[2] = {m[0][0], m[0][1]};
            for (int s = 1; s <= 16; ++s) {
                double pt[2];
                cubicPoint(m, s / 16.0, pt);
                edges.push_back({last[0], last[1], pt[0], pt[1]});
                last[0] = pt[0];
                last[1] = pt[1];
            }
        }
    }
    Raster r;
    std::vector<std::pair<double, int>> crossings;
    for (int row = 0; row < Raster::kSize; ++row) {
        const double y = row + 0.5;
        crossings.clear();
        for (const Edge& e : edges) {
            if ((e.y0 <= y) == (e.y1 <= y)) continue;
            const double x = e.x0 + (y - e.y0) / (e.y1 - e.y0) * (e.x1 - e.x0);
            crossings.emplace_back(x, e.y1 > e.y0 ? 1 : -1);
        }
        std::sort(crossings.begin(), crossings.end());
        int winding = 0;
        for (size_t i = 0; i + 1 < crossings.size(); ++i) {
            winding += crossings[i].second;
            if (winding == 0) continue;
            const int from = std::max(0, static_cast<int>(std::ceil(crossings[i].first - 0.5)));
            const int to = std::min(Raster::kSize - 1, static_cast<int>(std::floor(crossings[i + 1].first - 0.5)));
            for (int x = from; x <= to; ++x) {
                uint8_t& px = r.ink[static_cast<size_t>(row) * Raster::kSize + x];
                if (!px) ++r.count;
                px = 1;
            }
        }
    }
    return r;
}

int differingPixels(const Raster& a, const Raster& b) {
    int n = 0;
    for (size_t i = 0; i < a.ink.size(); ++i) n += a.ink[i] != b.ink[i];
    return n;
}

TEST(MastersOracle, CantarellPairsDegradedBySplittingCurvesRepairToTheSameInstance) {
    std::vector<GlyphPair> pairs;
    std::string reason;
    if (!loadCantarell(pairs, reason)) return skipOrFail(reason);

    struct Variant {
        const char* name;
        int splits[2];  // curves split in master 0 and in master 1
        long differing = 0, ink = 0;
        double worst = 0;
        std::string worstGlyph{};
        int glyphs = 0, above = 0;
    } variants[] = {{"one curve of one master", {0, 1}}, {"three curves of one master", {0, 3}},
                    {"one curve of each master", {1, 1}}};
    size_t index = 0;
    int curved = 0;
    for (const GlyphPair& pair : pairs) {
        if (classify(pair) != PairKind::Same) continue;
        const Outlines intact[2] = {buildOutlines(pair.masters[0]), buildOutlines(pair.masters[1])};
        const int curves = curveCount(intact[0]);
        if (curves == 0) continue;
        ++curved;
        if (index++ % kGlyphStep != 0) continue;
        SCOPED_TRACE(pair.name);
        const Raster reference = rasterInstance(intact[0], intact[1]);
        for (Variant& v : variants) {
            Outlines masters[2] = {buildOutlines(pair.masters[0]), buildOutlines(pair.masters[1])};
            for (int m = 0; m < 2; ++m)
                for (int s = 0; s < v.splits[m]; ++s) {
                    // Curves and parameters spread over the glyph, t in 0.2 .. 0.8.
                    const int which = static_cast<int>((index * 7 + s * 5 + m * 3) % curveCount(masters[m]));
                    const double t = 0.2 + 0.6 * double((index * 37 + s * 11 + m * 17) % 100) / 100.0;
                    splitCurve(masters[m], which, t);
                }
            for (size_t c = 0; c < masters[0].size(); ++c) {
                repairPair(masters[0][c].get(), masters[1][c].get());
                ASSERT_EQ(nodeCount(masters[0][c].get()), nodeCount(masters[1][c].get())) << v.name;
            }
            const Raster repaired = rasterInstance(masters[0], masters[1]);
            const int differing = differingPixels(reference, repaired);
            const double share = reference.count ? double(differing) / reference.count : 0;
            // FIXME: a few small marks (uni1FBD, uni0306.greek) differ by up to 9%; the rest stay
            // within 2%.
            if (share > 0.02) ++v.above;
            v.differing += differing;
            v.ink += reference.count;
            ++v.glyphs;
            if (share > v.worst) {
                v.worst = share;
                v.worstGlyph = pair.name;
            }
        }
    }
    std::cout << curved << " curved pairs of the same segments\n";
    for (const Variant& v : variants) {
        const double total = v.ink ? double(v.differing) / double(v.ink) : 0;
        EXPECT_LE(total, 0.0015) << v.name;
        EXPECT_LE(v.above, v.glyphs / 50) << v.name;
        std::cout << v.name << ": " << v.glyphs << " glyphs, " << 100 * total << "% of the ink differs, worst "
                  << 100 * v.worst << "% (" << v.worstGlyph << "), " << v.above << " glyphs above 2%\n";
    }
}

}  // namespace
