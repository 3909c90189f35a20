// Master repair on real designs: Cantarell Thin and ExtraBold (fonts-cantarell, read through
// fontTools by masters_oracle.py) as the two masters of every glyph. The pairs whose contours
// differ in node count are repaired: the counts must agree, the shapes stay as they were, and
// fontTools' varLib.interpolatable must find no node-count problem in the result.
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

#include "outlineops/operations/masters.h"
#include "runtime/containers/list.h"
#include "tests/geometry/oracletesting.h"
#include "tests/geometry/pathtesting.h"
#include "tests/outlineops/masterstesting.h"

using namespace masterstesting;

namespace {

#if defined(__SANITIZE_ADDRESS__)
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

}  // namespace
