// The EPS import against Ghostscript over the artwork Debian's cdlabelgen ships: Ghostscript runs
// each file (its own prologue and all) after a prelude that prints every point the path operators
// get; the import's contours must be those, or the file must end as the table says.
#include <gtest/gtest.h>

#include "tests/postscript/epsimporttesting.h"
#include "tests/support/sanitizers.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#if defined(FONTDESK_SANITIZER_BUILD)
#define EPSORACLE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define EPSORACLE_SANITIZED 1
#endif
#endif

namespace {

namespace fs = std::filesystem;

struct ArtworkCase {
    const char* name;
    const char* outcome;  // "same": the contours Ghostscript builds; else "code N"
    bool raster;          // rendered too: the import's contours against the file's own ink
    bool sample;          // checked under the sanitizers too
};

// Illustrator files (cd, cdda, debian-*, penguin) and the fig2dev and Gnome Print files (mp3,
// ogg) give Ghostscript's contours. divx and winamp are later Illustrator output whose path
// operators (mo, ln, cv) no producer table names: their first f closes nothing. dvdlogo and
// recycle have neither %%EndSetup nor %%EndProlog. music1 and music2 (JPEG images) are read from
// their %%EndProlog on, where the image data, read as tokens, closes a path never started.
// ogg and mp3 draw their page and clip rectangles too, so only the Illustrator files are
// rendered.
constexpr ArtworkCase kArtwork[] = {
    {"cd", "same", true, false},
    {"cdda", "same", true, false},
    {"debian-bw", "same", true, false},
    {"debian-color", "same", true, false},
    {"penguin", "same", true, true},
    {"ogg", "same", false, false},
    {"mp3", "same", false, true},
    {"divx", "code 12041", false, true},
    {"winamp", "code 12041", false, false},
    {"dvdlogo", "code 12040", false, true},
    {"recycle", "code 12040", false, false},
    {"music1", "code 12041", false, false},
    {"music2", "code 12041", false, false},
};

constexpr const char* kArtworkFolder = "/usr/share/cdlabelgen";
constexpr double kNodeTolerance = 0.05;
constexpr double kCurveTolerance = 0.1;
// The share of the file's ink pixels that may differ (the log's own contours: 0.02-0.14%).
constexpr double kRasterTolerance = 0.003;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What the menu import would make of the file: its contours as a walk, or its failure.
std::string importOutcome(const std::string& bytes) {
    epstest::Imported result =
        epstest::importBytes(bytes, {0, 0, fixedFromInt(1000), fixedFromInt(1000)}, kEPSNodeLimit);
    if (result.code != 0) return "code " + std::to_string(result.code);
    ObjRef members = send(sel::GenericCompPath::Members, result.path.get());
    send(sel::MList::DetectReverse, members,
         +[](ObjRef member, void* list, ObjRef, int32_t) {
             dropDegenerateContour(member, *static_cast<ObjRef*>(list));
             return int32_t{0};
         },
         static_cast<void*>(&members));
    if (nodeCount(result.path.get()) < 2) return "code " + std::to_string(kErrNothingImported);
    return epstest::walk(result.path.get());
}

// Each file of the folder's cases against Ghostscript, as the table gives its outcome.
template <size_t N>
void compareWithGhostscript(const char* folder, const ArtworkCase (&cases)[N]) {
#ifdef EPSORACLE_SANITIZED
    const bool sanitized = true;
#else
    const bool sanitized = false;
#endif
    const fs::path work = fs::temp_directory_path() / ("eps-oracle-" + std::to_string(getpid()));
    fs::create_directories(work);
    std::string files, raster;
    std::map<std::string, std::string> expected;
    std::set<std::string> rendered;
    for (const ArtworkCase& c : cases) {
        if (sanitized && !c.sample) continue;
        const fs::path eps = fs::path(folder) / (std::string(c.name) + ".eps");
        std::ofstream(work / (std::string(c.name) + ".txt")) << importOutcome(slurp(eps)) << "\n";
        files += " '" + eps.string() + "'";
        expected[c.name] = c.outcome;
        if (c.raster) {
            raster += (raster.empty() ? "" : ",") + std::string(c.name);
            rendered.insert(c.name);
        }
    }
    const fs::path tests = fs::path(FONTDESK_SOURCE_DIR) / "tests/postscript";
    const fs::path report = work / "report.txt";
    const std::string command = "/usr/bin/python3 '" + (tests / "eps_oracle.py").string() + "' '" +
                                (tests / "eps_prelude.ps").string() + "' '" + work.string() + "'" +
                                (raster.empty() ? "" : " --raster " + raster) + files + " >'" +
                                report.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::istringstream lines(slurp(report));
    int seen = 0;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string name, verdict;
        words >> name >> verdict;
        SCOPED_TRACE(line);
        ASSERT_TRUE(expected.count(name));
        ++seen;
        if (verdict != "same") {
            std::string code;
            words >> code;
            EXPECT_EQ(verdict + " " + code, expected[name]);
            continue;
        }
        EXPECT_EQ(std::string("same"), expected[name]);
        int contours = 0;
        double nodeError = 0, curveError = 0;
        words >> contours >> nodeError >> curveError;
        EXPECT_GT(contours, 0);
        EXPECT_LE(nodeError, kNodeTolerance);
        EXPECT_LE(curveError, kCurveTolerance);
        double rasterDifference = 0;
        if (rendered.count(name)) {
            ASSERT_TRUE(words >> rasterDifference);
            EXPECT_LE(rasterDifference, kRasterTolerance);
        }
    }
    EXPECT_EQ(seen, static_cast<int>(expected.size()));
    fs::remove_all(work);
}

bool ghostscriptAndFolder(const char* folder, const char* what) {
    if (fs::is_directory(folder) && std::system("gs --version >/dev/null 2>&1") == 0) return true;
    const std::string why = std::string(what) + " or Ghostscript is missing";
    if (std::getenv("CI")) ADD_FAILURE() << why;
    else std::printf("skipped: %s\n", why.c_str());
    return false;
}

TEST(EPSImportOracle, CdlabelgenArtworkAgainstGhostscript) {
    if (!ghostscriptAndFolder(kArtworkFolder, "cdlabelgen's artwork")) GTEST_SKIP();
    compareWithGhostscript(kArtworkFolder, kArtwork);
}

// Tk's two logos are Illustrator 5 files drawn with its v and y curves (the first control point
// left out, or the second): their curves are Ghostscript's, which runs the files' own prologue.
// Their ink holds strokes and lettering besides the filled contours, so they are not rendered.
constexpr ArtworkCase kTkLogos[] = {
    {"logo", "same", false, true},
    {"pwrdLogo", "same", false, true},
};

TEST(EPSImportOracle, TkLogosAgainstGhostscript) {
    constexpr const char* kTkImages = "/usr/share/tcltk/tk8.6/images";
    if (!ghostscriptAndFolder(kTkImages, "Tk's logos")) GTEST_SKIP();
    compareWithGhostscript(kTkImages, kTkLogos);
}

}  // namespace
