// Multiple-master Type 1 programs against independent readers (multmastwrite_oracle.py).
//
// Cantarell Thin and ExtraBold, their 1,071 compatible glyphs, become the masters of one Weight
// axis (design 100 to 800); with both scaled to 80 % in x as the width masters, of two axes. The
// program (the PFB form of the Macintosh multiple-master file) is instanced by mmpfb and FreeType
// at design points of every axis: every point and advance lies within 1 unit of the masters
// blended by fontTools, and t1lint passes. The two masters hinted automatically give the number
// of characters left out. Ghostscript runs the normalising and weight procedures for 1 to 4 axes
// on a grid. Under the sanitizers: 12 glyphs of the two-master font, the procedures of 1 and 2
// axes. Without the tools the tests skip, except under CI.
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

#include "fontmodel/document/zibdoc.h"
#include "fontmodel/fonts/font.h"
#include "fontmodel/model/tagged.h"
#include "framework/log/logfile.h"
#include "hinting/model/hintset.h"
#include "hinting/model/operations.h"
#include "postscript/multmast/building.h"
#include "postscript/multmast/description.h"
#include "fontfiles/type1write/multmastwrite.h"
#include "runtime/containers/dict.h"
#include "runtime/containers/list.h"
#include "runtime/core/failure.h"
#include "tests/geometry/oracletesting.h"
#include "tests/postscript/type1writefonts.h"
#include "tests/support/runtimetesting.h"
#include "tests/support/sanitizers.h"

namespace {

namespace fs = std::filesystem;

void skipOrFail(const std::string& why) {
    if (std::getenv("CI")) FAIL() << why;
    GTEST_SKIP() << why;
}

// The masters of the script's font blocks, each the font of a document of its own.
struct Masters {
    std::vector<Retained> documents;
    std::vector<ObjRef> fonts;
    Retained list;
};

void buildMasters(const std::vector<std::string>& lines, Masters& masters) {
    size_t start = 0;
    while (start < lines.size()) {
        size_t end = start + 1;
        while (end < lines.size() && lines[end].rfind("font ", 0) != 0) ++end;
        masters.documents.emplace_back(sendClass(sel::Object::New, cls::ZibDoc));
        type1writefonts::FontBuilder builder(false, documentFont(masters.documents.back().get()));
        for (size_t i = start; i < end; ++i) builder.line(lines[i]);
        masters.fonts.push_back(builder.finish().font.get());
        start = end;
    }
    masters.list = Retained(newList());
    for (ObjRef f : masters.fonts) send(sel::Atom::Append, masters.list.get(), f);
}

// Writes the masters' program as the Macintosh multiple-master file's PFB form; answers whether
// characters were left out.
bool writeProgram(const Masters& masters, int32_t axes, const fs::path& path, uint32_t options = 0) {
    MultmastSettings settings;
    initMultmastDefaults(settings);
    settings.axisCount = static_cast<int16_t>(axes);
    settings.ranges[0] = settings.ranges[2] = 100;
    settings.ranges[1] = settings.ranges[3] = 800;
    settings.flags[0] = settings.flags[1] = 0;
    MultmastRecord description{};
    buildMultmastDescription(settings, masters.list.get(), description);
    const ObjRef font = masters.fonts[0];
    FontOutputRun run;
    prepareFontOutput(run, font, 1000, kModeMultmast);
    EXPECT_EQ(run.multmast, multmastOfFont(font));
    const int32_t saved = getLineEndMode();
    setLineEndMode(kLineEndCR);
    Retained stream(newHeapStream());
    streamOpen(stream.get(), kStreamReadWrite);
    Failure failure{};
    const bool complete =
        tryWithFailureFrame([&] { generateFontProgram(run, font, stream.get(), kModePFB | options); }, &failure);
    setLineEndMode(saved);
    if (!complete) {
        EXPECT_EQ(failure.code, 12000);
    }
    std::ofstream(path, std::ios::binary) << type1writefonts::streamBytes(stream.get());
    return !complete;
}

void checkFont(int32_t axes) {
    const int32_t masterCount = 1 << axes;
    ::setenv("MULTMASTWRITE_MASTERS", std::to_string(masterCount).c_str(), 1);
    if (kSanitizerBuild) ::setenv("MULTMASTWRITE_GLYPHS", "12", 1);
    std::vector<std::string> lines;
    std::string reason;
    if (!oracletesting::runOracleScript("multmastwrite_oracle.py", "fonts", lines, reason, "postscript"))
        return skipOrFail(reason);
    Masters masters;
    buildMasters(lines, masters);
    ASSERT_EQ(static_cast<int32_t>(masters.fonts.size()), masterCount);
    char pattern[] = "/tmp/fontdesk-mmoracle-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path folder = pattern;
    const fs::path file = folder / "mm.pfb";
    Retained log(newHeapStream());
    setLogStream(log.get());
    const bool leftOut = writeProgram(masters, axes, file);
    setLogStream(kNullObject);
    EXPECT_FALSE(leftOut) << "the compatible glyphs all blend:\n" << contents(log.get()).substr(0, 3000);
    ::setenv("MULTMASTWRITE_FILE", file.c_str(), 1);
    ::setenv("MULTMASTWRITE_AXES", std::to_string(axes).c_str(), 1);
    std::vector<std::string> report;
    const bool ran = oracletesting::runOracleScript("multmastwrite_oracle.py", "check", report, reason, "postscript");
    ::unsetenv("MULTMASTWRITE_GLYPHS");
    if (!std::getenv("MULTMASTWRITE_KEEP")) fs::remove_all(folder);
    if (!ran) return skipOrFail(reason);
    int failures = 0;
    bool checked = false;
    for (const std::string& line : report) {
        if (line.rfind("fail ", 0) == 0 && ++failures <= 20) ADD_FAILURE() << line;
        if (line.rfind("checked ", 0) == 0) {
            int instances = 0, glyphs = 0, missing = -1;
            std::istringstream(line.substr(8)) >> instances >> glyphs >> missing;
            EXPECT_EQ(instances, axes == 1 ? 5 : 9);
            EXPECT_GE(glyphs, kSanitizerBuild ? 10 : 1065);
            EXPECT_EQ(missing, 0);
            checked = true;
        }
    }
    EXPECT_TRUE(checked);
    EXPECT_EQ(failures, 0);
}

TEST(MultmastWriteOracle, TwoMastersOneAxis) { checkFont(1); }

TEST(MultmastWriteOracle, FourMastersTwoAxes) {
    if (kSanitizerBuild) GTEST_SKIP() << "under the sanitizers the two-master font is checked";
    checkFont(2);
}

// The masters hinted by our automatic hinting (in place of the hand-made hint sets) and written
// with stem hints: characters whose masters' traces differ are logged and left out. Prints how
// many, how many of them have masters with different numbers of stems, and the codes of the
// others; the glyphs written still instance within 1 unit, and the left-out ones are the logged
// ones. t1lint's warnings are printed, not failed: stems blend in the order each master lists
// them. The Release build only: the unhinted font covers the writer under the sanitizers.
TEST(MultmastWriteOracle, TwoMastersHintedLeaveOutCharactersWithOtherStems) {
    if (kSanitizerBuild) GTEST_SKIP() << "a whole-font figure of the Release build";
    ::setenv("MULTMASTWRITE_MASTERS", "2", 1);
    std::vector<std::string> lines;
    std::string reason;
    if (!oracletesting::runOracleScript("multmastwrite_oracle.py", "fonts", lines, reason, "postscript"))
        return skipOrFail(reason);
    Masters masters;
    buildMasters(lines, masters);
    ASSERT_EQ(masters.fonts.size(), 2u);
    // Stem counts per character and master (vertical, horizontal).
    std::map<int32_t, std::vector<std::pair<int32_t, int32_t>>> stems;
    for (ObjRef font : masters.fonts) {
        const ObjRef table = fontCharacterTable(font);
        for (int32_t i = 0; table != kNullObject && i < send(sel::Dict::EntryCount, table); ++i) {
            const ObjRef character = dictObjectAt(table, i);
            const ObjRef hints = tagObject(character, tag::Hints);
            if (hints != kNullObject) send(sel::CharHint::SetOrigin, hints, kOriginAutomatic);
        }
        autoHintFont(font, 0);
        for (int32_t i = 0; table != kNullObject && i < send(sel::Dict::EntryCount, table); ++i) {
            const ObjRef hints = tagObject(dictObjectAt(table, i), tag::Hints);
            const auto count = [&](int32_t kind) {
                const ObjRef list = hints == kNullObject ? kNullObject : hintList(hints, kind, false);
                return list == kNullObject ? 0 : arrayCount(list);
            };
            stems[dictKeyAt(table, i)].push_back({count(0), count(1)});
        }
    }
    char pattern[] = "/tmp/fontdesk-mmhinted-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path folder = pattern;
    const fs::path file = folder / "mm.pfb";
    Retained log(newHeapStream());
    setLogStream(log.get());
    writeProgram(masters, 1, file, kOutputStemHints);
    setLogStream(kNullObject);
    if (std::getenv("MULTMASTWRITE_KEEP")) std::ofstream(folder / "log.txt") << contents(log.get());
    // "Character %d (%d): the outline of master %d does not match that of the first master."
    std::string text = contents(log.get());
    std::replace(text.begin(), text.end(), '\r', '\n');  // lines end as the program's do
    std::istringstream logged(text);
    int leftOut = 0, otherStems = 0;
    std::ostringstream others;
    for (std::string line; std::getline(logged, line);) {
        int code = 0, again = 0, master = 0;
        if (std::sscanf(line.c_str(), "Character %d (%d): the outline of master %d", &code, &again, &master) != 3)
            continue;
        ++leftOut;
        const auto& counts = stems[code];
        if (counts.size() == 2 && counts[0] != counts[1]) ++otherStems;
        else others << " " << code;
    }
    std::cout << "characters left out: " << leftOut << " of " << stems.size() << "; with different stem counts "
              << otherStems << (others.str().empty() ? "" : "; the others:" + others.str()) << "\n";
    ::setenv("MULTMASTWRITE_FILE", file.c_str(), 1);
    ::setenv("MULTMASTWRITE_AXES", "1", 1);
    std::vector<std::string> report;
    const bool ran = oracletesting::runOracleScript("multmastwrite_oracle.py", "check", report, reason, "postscript");
    if (!std::getenv("MULTMASTWRITE_KEEP")) fs::remove_all(folder);
    if (!ran) return skipOrFail(reason);
    int failures = 0;
    bool checked = false;
    for (const std::string& line : report) {
        // Stems blend from the lowest up; where the masters' stems are not the same stems (a
        // ghost stem in one, a real one in the other) t1lint may find hints of no height at the
        // primary instance, and the blended StdHW need not be a blended StemSnapH entry: a
        // figure, not a failure.
        if (line.rfind("fail t1lint", 0) == 0) std::cout << "t1lint: " << line.substr(12) << "\n";
        else if (line.rfind("fail ", 0) == 0 && ++failures <= 20) ADD_FAILURE() << line;
        if (line.rfind("checked ", 0) == 0) {
            int instances = 0, glyphs = 0, missing = -1;
            std::istringstream(line.substr(8)) >> instances >> glyphs >> missing;
            EXPECT_EQ(instances, 5);
            EXPECT_EQ(missing, leftOut) << "the characters logged are the ones missing";
            checked = true;
        }
    }
    EXPECT_TRUE(checked);
}

// The normalising procedure (design values to 0..1) and the weight procedure of 1 to 4 axes, run
// by Ghostscript on a grid of design points, against the blend's weights.
TEST(MultmastWriteOracle, GhostscriptRunsTheBlendProcedures) {
    const int32_t maxAxes = kSanitizerBuild ? 2 : 4;
    const float grid[] = {0.0f, 0.25f, 0.5f, 0.8f, 1.0f};
    std::ostringstream ps;
    std::vector<std::vector<float>> expected;
    const int32_t savedLineEnd = getLineEndMode();
    setLineEndMode(kLineEndLF);
    for (int32_t axes = 1; axes <= maxAxes; ++axes) {
        const int32_t k = 1 << axes;
        MultmastRecord r{};
        r.axisCount = static_cast<int16_t>(axes);
        r.masterCount = static_cast<int16_t>(k);
        for (int32_t m = 0; m < k; ++m)
            for (int32_t a = 0; a < axes; ++a) r.masters[m].position[a] = static_cast<float>((m >> a) & 1);
        for (int32_t a = 0; a < axes; ++a) {
            r.axes[a].minimum = static_cast<int16_t>(50 * a + 100);
            r.axes[a].maximum = static_cast<int16_t>(r.axes[a].minimum + 200 * (a + 1));
        }
        Retained normalize(newHeapStream()), weigh(newHeapStream());
        streamOpen(normalize.get(), kStreamReadWrite);
        streamOpen(weigh.get(), kStreamReadWrite);
        writeNormalizeDesignProcedure(r, normalize.get());
        writeWeightVectorProcedure(axes, k, weigh.get());
        ps << "/N" << axes << " {" << contents(normalize.get()) << "} bind def\n";
        ps << "/W" << axes << " {" << contents(weigh.get()) << "} bind def\n";
        int32_t points = 1;
        for (int32_t a = 0; a < axes; ++a) points *= 5;
        for (int32_t p = 0; p < points; ++p) {
            float x[4] = {};
            int32_t rest = p;
            ps << "mark";
            for (int32_t a = 0; a < axes; ++a, rest /= 5) {
                const int32_t range = r.axes[a].maximum - r.axes[a].minimum;
                const int32_t design = r.axes[a].minimum + static_cast<int32_t>(std::lround(grid[rest % 5] * range));
                x[a] = static_cast<float>(design - r.axes[a].minimum) / static_cast<float>(range);
                ps << " " << design;
            }
            ps << " N" << axes << " W" << axes
               << " counttomark {counttomark -1 roll =only ( ) print} repeat pop (\\n) print\n";
            std::vector<float> w(static_cast<size_t>(k));
            multmastWeights(r, k, x, w.data());
            expected.push_back(w);
        }
    }
    setLineEndMode(savedLineEnd);
    char pattern[] = "/tmp/fontdesk-mmgs-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path file = fs::path(pattern) / "blend.ps";
    std::ofstream(file) << ps.str();
    ::setenv("MULTMASTWRITE_PS", file.c_str(), 1);
    std::vector<std::string> lines;
    std::string reason;
    const bool ran = oracletesting::runOracleScript("multmastwrite_oracle.py", "gs", lines, reason, "postscript");
    fs::remove_all(pattern);
    if (!ran) return skipOrFail(reason);
    std::vector<std::vector<double>> got;
    for (const std::string& line : lines) {
        if (line.rfind("fail", 0) == 0) ADD_FAILURE() << line;
        std::istringstream in(line);
        std::vector<double> values;
        for (double v; in >> v;) values.push_back(v);
        if (!values.empty()) got.push_back(values);
    }
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].size(), expected[i].size()) << "point " << i;
        for (size_t m = 0; m < got[i].size(); ++m)
            EXPECT_NEAR(got[i][m], expected[i][m], 1e-5) << "point " << i << " master " << m;
    }
}

}  // namespace
