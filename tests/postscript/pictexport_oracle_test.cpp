// Pictures of Nimbus Sans glyphs drawn by LibreOffice, against FreeType's raster of the same
// glyphs (tests/postscript/pict_oracle.py): LibreOffice reads every line of the file where it
// lies, closed contours included and the descenders inside the frame, and the control polygons
// lie near the outlines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>
#include <cstring>

#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "postscript/export/pictwriter.h"
#include "runtime/io/file.h"
#include "tests/fontmodel/fonttesting.h"
#include "tests/fontmodel/oraclefont.h"
#include "tests/geometry/oracletesting.h"
#include "tests/support/sanitizers.h"
#include "postscript/selectors.h"

namespace {

namespace fs = std::filesystem;

struct Picture {
    const char* name;
    int points;
    const char* text;
};
constexpr Picture kPictures[] = {{"aosg", 200, "AOSg&"}, {"wave", 96, "Wave"}};
constexpr int kAscent = 119;  // of the 125-unit em

// The oracle's glyph blocks of the codes in wanted only.
std::vector<std::string> glyphBlocks(const std::vector<std::string>& lines, const std::set<int>& wanted) {
    std::vector<std::string> out;
    bool keep = false;
    for (const std::string& line : lines) {
        if (line.rfind("glyph ", 0) == 0) {
            std::istringstream words(line.substr(6));
            int code = 0;
            words >> code;
            keep = wanted.count(code) != 0;
        }
        if (keep) out.push_back(line);
    }
    return out;
}

TEST(PictureOracle, LibreOfficeDrawsTheControlPolygonsOnTheOutlines) {
    if (kSanitizerBuild) GTEST_SKIP() << "LibreOffice's conversion runs in the Release build";
    std::vector<std::string> lines;
    std::string reason;
    if (!oracletesting::runOracleScript("outlines_oracle.py", "sans", lines, reason)) {
        if (std::getenv("CI")) FAIL() << reason;
        GTEST_SKIP() << reason;
    }
    std::set<int> codes;
    for (const Picture& p : kPictures)
        for (const char* c = p.text; *c; ++c) codes.insert(static_cast<unsigned char>(*c));
    Retained font(fonttesting::newOutlineFont());
    putLong(font.get(), tag::UnitsPerEm, 0, 125);
    putLong(font.get(), tag::Ascent, 0, kAscent);
    putLong(font.get(), tag::Descent, 0, 37);
    oraclefont::readOracleGlyphs(font.get(), glyphBlocks(lines, codes), [](ObjRef, int32_t, int32_t) {},
                                 [](const std::string&, std::istream&) {});

    const fs::path folder = fs::temp_directory_path() / ("fontdesk_pictoracle_" + std::to_string(getpid()));
    fs::create_directories(folder);
    {
        std::ofstream list(folder / "pictures.txt");
        for (const Picture& p : kPictures) {
            Retained file(newFileFromHostPath((folder / (std::string(p.name) + ".pict")).c_str()));
            ExportRequest request;
            request.file = file.get();
            request.text = reinterpret_cast<const uint8_t*>(p.text);
            request.textLength = static_cast<int16_t>(std::strlen(p.text));
            request.pointSize = fixedFromInt(p.points);
            request.flags = kExportWriteFile;
            sendClass(sel::FontRW::WriteFontFile, cls::PICTGenerator, font.get(), static_cast<void*>(&request));
            // The first baseline: 20 points and the ascender down.
            list << p.name << " " << p.points << " " << 20.0 + kAscent * p.points / 125.0 << " " << p.text << "\n";
        }
    }
    const fs::path script = fs::path(FONTDESK_SOURCE_DIR) / "tests" / "postscript" / "pict_oracle.py";
    const std::string command = "/usr/bin/python3 '" + script.string() + "' '" + folder.string() + "' '" +
                                (folder / "out.txt").string() + "' 2>'" + (folder / "err.txt").string() + "'";
    const bool ran = std::system(command.c_str()) == 0;
    std::vector<std::string> results;
    {
        std::ifstream out(folder / "out.txt"), err(folder / "err.txt");
        for (std::string line; std::getline(out, line);) results.push_back(line);
        std::getline(err, reason);
    }
    fs::remove_all(folder);
    if (!ran) {
        if (std::getenv("CI")) FAIL() << reason;
        GTEST_SKIP() << reason;
    }
    ASSERT_EQ(results.size(), std::size(kPictures));
    for (const std::string& line : results) {
        std::istringstream words(line);
        std::string tag, name;
        double xscale = 0, yscale = 0, d = 0, inkToPolygon = 0, polygonToInk = 0, edgeToInk = 0, inkToEdge = 0;
        words >> tag >> name >> xscale >> yscale >> d >> inkToPolygon >> polygonToInk >> edgeToInk >> inkToEdge;
        int points = 0;
        for (const Picture& p : kPictures)
            if (name == p.name) points = p.points;
        // LibreOffice draws every line of the file where it lies, undistorted (a picture frame
        // short of the descenders would cut the g's, a missing closing line shows as a gap);
        // the pen adds a point below and to the right.
        EXPECT_NEAR(xscale / yscale, 1.0, 0.01) << line;
        EXPECT_LE(inkToPolygon, 2.0) << line;
        EXPECT_LE(polygonToInk, 2.0) << line;
        // The control polygons of the quadratic conversion stay near the outlines (measured 9.8
        // points at 200 and 5.6 at 96; without the closing lines 28.8 and 14.9).
        EXPECT_LE(d, 0.07 * points) << line;
        EXPECT_LE(edgeToInk, d + 2.0) << line;
        EXPECT_LE(inkToEdge, d + 2.0) << line;
        std::printf("%s\n", line.c_str());
    }
}

}  // namespace
