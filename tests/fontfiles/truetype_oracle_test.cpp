// The TrueType writer against independent readers. Real fonts (NimbusSans-Regular, C059-Roman and
// the symbol font StandardSymbolsPS of the URW set, and Latin Modern's lmr10, read by
// tests/postscript/type1write_oracle.py; their accented characters are references moved by a
// translation, so they become composites) and the small fixture of the writer's tests with its
// kerning are written under the flags 0x40, 0xC0, 0xC7 and 0x440, and truetype_oracle.py checks
// every file with ots-sanitize, fontTools, ftlint and FreeType. Without the tools or the fonts
// the test skips, except under CI, where it fails.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fontmodel/kerning/kerning.h"
#include "tests/fontfiles/truetypetesting.h"
#include "tests/geometry/oracletesting.h"
#include "tests/postscript/type1writefonts.h"

namespace {

namespace fs = std::filesystem;
using namespace truetypetesting;

constexpr uint32_t kOracleFlags[] = {0x40, 0xC0, 0xC7, 0x440};

// type1write_oracle.py's reading of the named Type 1 files, as lines.
bool readSources(const std::string& paths, std::vector<std::string>& lines, std::string& reason) {
    const fs::path script = fs::path(FONTDESK_SOURCE_DIR) / "tests/postscript/type1write_oracle.py";
    const fs::path output = fs::temp_directory_path() / ("truetype_sources_" + std::to_string(getpid()) + ".txt");
    const std::string command = "/usr/bin/python3 '" + script.string() + "' files " + paths + " '" + output.string() + "'";
    const int status = std::system(command.c_str());
    if (status != 0) {
        reason = "type1write_oracle.py did not read the fonts (status " + std::to_string(status) + ")";
        return false;
    }
    std::ifstream in(output);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    fs::remove(output);
    return true;
}

void writeFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> writeFont(ObjRef font, uint32_t flags) {
    setEncodingSlot(tagObject(font, tag::Encoding), kFontEncodingSlot);
    setCurrentEncodingSlot(kFontEncodingSlot);
    TrueTypeWriterState state;
    writeTrueTypeFont(font, flags, state);
    return state.output;
}

TEST_F(TrueTypeFont, WrittenFontsPassTheIndependentReaders) {
    const auto skipOrFail = [&](const std::string& why) {
        if (std::getenv("CI")) FAIL() << why;
        GTEST_SKIP() << why;
    };
    const fs::path folder = fs::temp_directory_path() / ("truetype_oracle_" + std::to_string(getpid()));
    fs::create_directories(folder);
    struct Cleanup {
        fs::path folder;
        ~Cleanup() { fs::remove_all(folder); }
    } cleanup{folder};

    addLatinCharacters();
    ObjRef kerning = taggedObjectOf(font.get(), tag::KerningTable, cls::Kerning);
    send(sel::Kerning::SetKernValue, kerning, int32_t{'B'}, int32_t{'A'}, U(-40));
    send(sel::Kerning::SetKernValue, kerning, int32_t{'A'}, int32_t{'B'}, U(-25));
    for (uint32_t flags : kOracleFlags) writeFile(folder / ("Fixture." + std::to_string(flags) + ".ttf"), writeFont(font.get(), flags));

    const std::string sources = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1 "
                                "/usr/share/fonts/type1/urw-base35/C059-Roman.t1 "
                                "/usr/share/fonts/type1/urw-base35/StandardSymbolsPS.t1 "
                                "/usr/share/texmf/fonts/type1/public/lm/lmr10.pfb";
    std::vector<std::string> lines;
    std::string reason;
    if (!readSources(sources, lines, reason)) return skipOrFail(reason);
    int fonts = 0;
    type1writefonts::forEachFont(lines, [&](type1writefonts::Built& b, int) {
        ++fonts;
        for (uint32_t flags : kOracleFlags)
            writeFile(folder / (b.name + "." + std::to_string(flags) + ".ttf"), writeFont(b.font.get(), flags));
    });
    EXPECT_EQ(fonts, 4);

    setenv("TRUETYPE_ORACLE_DIR", folder.c_str(), 1);
    std::vector<std::string> checks;
    if (!oracletesting::runOracleScript("truetype_oracle.py", "check", checks, reason, "fontfiles")) return skipOrFail(reason);
    ASSERT_FALSE(checks.empty());
    for (const std::string& line : checks) EXPECT_EQ(line.rfind("fail ", 0), std::string::npos) << line;
    EXPECT_EQ(checks.back().rfind("checked 20 ", 0), 0u) << checks.back();

    // FreeType's unhinted renderings at 200 pixels per em against the Type 1 source: ours differ
    // in at most twice the pixels FontForge's .ttf of the same source differs in, over the font.
    setenv("TRUETYPE_ORACLE_SOURCES",
           "NimbusSans-Regular=/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1;"
           "C059-Roman=/usr/share/fonts/type1/urw-base35/C059-Roman.t1",
           1);
    std::vector<std::string> renders;
    if (!oracletesting::runOracleScript("truetype_oracle.py", "render", renders, reason, "fontfiles")) return skipOrFail(reason);
    int fontsRendered = 0;
    for (const std::string& line : renders) {
        EXPECT_EQ(line.rfind("fail ", 0), std::string::npos) << line;
        std::istringstream in(line);
        std::string word, name;
        long ours = 0, theirs = 0, ink = 0;
        if (!(in >> word >> name >> ours >> theirs >> ink) || word != "render") continue;
        ++fontsRendered;
        EXPECT_LE(ours, 2 * theirs) << line;
        EXPECT_GT(ink, 0) << line;
        std::printf("%s: %ld pixels differ from the source (FontForge %ld) of %ld inked\n", name.c_str(), ours, theirs, ink);
    }
    EXPECT_EQ(fontsRendered, 2);
}

}  // namespace
