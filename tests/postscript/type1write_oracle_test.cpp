// The Type 1 writer against independent readers. type1write_oracle.py reads the 35 URW fonts
// with fontTools (outlines reversed to the editor's direction, names, encoding, widths, zones,
// the first hint group); each becomes a font of the database (every other one with StdHW and StdVW
// in tags 177 and 178, the others taking them from the stem clusters) and is written as PFB, PFA
// and a Macintosh outline font file. The script then checks them with t1lint, fontTools, FreeType,
// t1disasm, t1unmac and Ghostscript (see the script). Seven tests of five fonts each run side by
// side; under the sanitizers the first test checks one font and the others skip. Without the
// tools or the fonts the tests skip, except under CI, where they fail.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/postscript/type1writefonts.h"
#include "runtime/io/file.h"
#include "tests/geometry/oracletesting.h"
#include "tests/support/runtimetesting.h"
#include "tests/support/sanitizers.h"

#if defined(FONTDESK_SANITIZER_BUILD)
#define TYPE1WRITE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TYPE1WRITE_SANITIZED 1
#endif
#endif

namespace {

namespace fs = std::filesystem;
using namespace type1writefonts;

constexpr int kFontsPerTest = 5;
#ifdef TYPE1WRITE_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

class Urw : public ::testing::TestWithParam<int> {};

TEST_P(Urw, WrittenFontsReadBackAsTheSource) {
    const int part = GetParam();
    if (kSanitized && part != 0) GTEST_SKIP() << "under the sanitizers the first part checks one font";
    const int first = part * kFontsPerTest;
    const int count = kSanitized ? 1 : kFontsPerTest;
    std::vector<std::string> lines;
    std::string reason;
    const auto skipOrFail = [&](const std::string& why) {
        if (std::getenv("CI")) FAIL() << why;
        GTEST_SKIP() << why;
    };
    if (!oracletesting::runOracleScript("type1write_oracle.py", "fonts " + std::to_string(first) + " " +
                                                                     std::to_string(count),
                                        lines, reason, "postscript"))
        return skipOrFail(reason);
    char pattern[] = "/tmp/fontdesk-t1oracle-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path folder = pattern;
    const uint32_t options = kOutputStemHints | kOutputFlex;
    int built = 0;
    forEachFont(lines, [&](Built& b, int) {
        ObjRef font = b.font.get();
        std::ofstream(folder / (b.name + ".pfb"), std::ios::binary) << program(font, kModePFB | options);
        std::ofstream(folder / (b.name + ".pfa"), std::ios::binary) << program(font, kModePFA | options);
        // The Macintosh file through the writer class, into a folder of its own.
        const fs::path macFolder = folder / (b.name + ".d");
        fs::create_directory(macFolder);
        Retained probe(newFileFromHostPath((macFolder / "probe").c_str()));
        setChosenOutputFolder(fileFolder(probe.get()));
        uint32_t flags = kModeMacintosh | options;
        sendClass(sel::FontRW::WriteFontFile, cls::PSFontGenerator, font, static_cast<void*>(&flags));
        setChosenOutputFolder(kNullObject);
        for (const auto& entry : fs::directory_iterator(macFolder))
            if (entry.path().extension() != ".rsrc") fs::rename(entry.path(), folder / (b.name + ".mac"));
        ++built;
    });
    ASSERT_EQ(built, count);
    std::vector<std::string> report;
    ::setenv("TYPE1WRITE_ORACLE_DIR", folder.c_str(), 1);
    const bool ran = oracletesting::runOracleScript("type1write_oracle.py", "check", report, reason, "postscript");
    fs::remove_all(folder);
    if (!ran) return skipOrFail(reason);
    int failures = 0;
    for (const std::string& line : report) {
        if (line.rfind("fail ", 0) == 0 && ++failures <= 20) ADD_FAILURE() << line;
        if (line.rfind("checked ", 0) == 0) {
            int fonts = 0, glyphs = 0;
            std::istringstream(line.substr(8)) >> fonts >> glyphs;
            EXPECT_EQ(fonts, count);
            EXPECT_GT(glyphs, 100 * count);
        }
    }
    EXPECT_EQ(failures, 0);
}

INSTANTIATE_TEST_SUITE_P(Fonts, Urw, ::testing::Range(0, 7));

// The URW fonts as Type 3 programs, one test per form (compact relative, compact absolute, text),
// each over three fonts of different families: Ghostscript's charpath of every glyph gives the
// source outline within a unit, and its width. Under the sanitizers the compact form of one font,
// its first 40 glyphs and their parts.
class UrwType3 : public ::testing::TestWithParam<int> {};

TEST_P(UrwType3, GlyphsDrawTheSourceOutlines) {
    const int form = GetParam();
    if (kSanitized && form != 0) GTEST_SKIP() << "under the sanitizers the compact form checks one font";
    const struct {
        const char* name;
        uint32_t flags;
    } forms[] = {{"compact", kOutputType3},
                 {"absolute", kOutputType3 | kOutputAbsolute},
                 {"text", kOutputType3 | kOutputProcedureText}};
    std::vector<int> fonts = {form, 13 + form, 26 + form};
    if (kSanitized) {
        // Building a whole font under the sanitizers takes a minute: 40 glyphs and their parts.
        fonts.resize(1);
        ::setenv("TYPE1WRITE_ORACLE_GLYPHS", "40", 1);
    }
    std::vector<std::string> lines;
    std::string reason;
    const auto skipOrFail = [&](const std::string& why) {
        if (std::getenv("CI")) FAIL() << why;
        GTEST_SKIP() << why;
    };
    for (int index : fonts)
        if (!oracletesting::runOracleScript("type1write_oracle.py", "fonts " + std::to_string(index) + " 1", lines,
                                            reason, "postscript"))
            return skipOrFail(reason);
    char pattern[] = "/tmp/fontdesk-t3oracle-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path folder = pattern;
    int built = 0;
    forEachFont(lines, [&](Built& b, int) {
        std::ofstream(folder / (b.name + "." + forms[form].name + ".t3"), std::ios::binary)
            << program(b.font.get(), forms[form].flags);
        ++built;
    });
    ASSERT_EQ(built, static_cast<int>(fonts.size()));
    std::vector<std::string> report;
    ::setenv("TYPE1WRITE_ORACLE_DIR", folder.c_str(), 1);
    const bool ran = oracletesting::runOracleScript("type1write_oracle.py", "check3", report, reason, "postscript");
    ::unsetenv("TYPE1WRITE_ORACLE_GLYPHS");
    fs::remove_all(folder);
    if (!ran) return skipOrFail(reason);
    int failures = 0;
    for (const std::string& line : report) {
        if (line.rfind("fail ", 0) == 0 && ++failures <= 20) ADD_FAILURE() << line;
        if (line.rfind("checked ", 0) == 0) {
            int checked = 0, glyphs = 0;
            std::istringstream(line.substr(8)) >> checked >> glyphs;
            EXPECT_EQ(checked, built);
            EXPECT_GT(glyphs, (kSanitized ? 30 : 100) * built);
        }
    }
    EXPECT_EQ(failures, 0);
}

INSTANTIATE_TEST_SUITE_P(Forms, UrwType3, ::testing::Range(0, 3));

}  // namespace
