// The metrics files against independent readers. URW fonts read by fontTools (through the Type 1
// writer's oracle script) become fonts of the database with their AFM's kerning pairs, and are
// generated on the PC (custom page, Windows encoding: PFB, AFM and PFM); metrics_oracle.py then
// reads them with afmLib, FreeType (attaching the AFM and the PFM) and its own PFM parser. The URW
// AFM files are imported at two ems and compared with afmLib's values, our PFM is imported back,
// and the standard page's PFM is checked for Windows codes. Without the tools or the fonts the
// tests skip, except under CI, where they fail.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fontfiles/generate/generate.h"
#include "fontfiles/metrics/metricsfile.h"
#include "fontfiles/selectors.h"
#include "fontmodel/document/docservices.h"
#include "fontmodel/document/reencodefont.h"
#include "platform/tbxbytecursor.h"
#include "runtime/io/file.h"
#include "tests/fontfiles/metricstesting.h"
#include "tests/postscript/type1writefonts.h"

namespace {

namespace fs = std::filesystem;
using namespace type1writefonts;

const fs::path kUrw = "/usr/share/fonts/type1/urw-base35";
const char* const kFonts[] = {"NimbusSans-Regular", "C059-Roman", "NimbusRoman-Italic"};

// Runs tests/FOLDER/SCRIPT MODE ARGUMENTS OUT under Debian's python and reads OUT's lines; the
// reason (the script's first line of errors) when it fails.
bool runScript(const std::string& folder, const std::string& script, const std::string& mode,
               const std::string& arguments, std::vector<std::string>& lines, std::string& reason) {
    static int run = 0;
    const fs::path path = fs::path(FONTDESK_SOURCE_DIR) / "tests" / folder / script;
    const fs::path output = fs::temp_directory_path() / ("metrics_oracle_" + std::to_string(getpid()) + "_" +
                                                         std::to_string(run++) + ".txt");
    fs::path errors = output;
    errors += ".err";
    const std::string command = "/usr/bin/python3 '" + path.string() + "' " + mode + " " + arguments + " '" +
                                output.string() + "' 2>'" + errors.string() + "'";
    const int status = std::system(command.c_str());
    if (status != 0) {
        std::ifstream err(errors);
        std::getline(err, reason);
        if (reason.empty()) reason = script + " did not run (status " + std::to_string(status) + ")";
    } else {
        std::ifstream in(output);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    fs::remove(output);
    fs::remove(errors);
    return status == 0;
}

struct SourceMetrics {
    std::map<std::string, double> widths;
    std::vector<std::tuple<std::string, std::string, double>> pairs;
};

class MetricsOracle : public ::testing::Test {
protected:
    void SetUp() override {
        record = preferenceRecord(kPrefGenerateSettings);
        setDefaultGenerateSettings(record);
    }
    void TearDown() override {
        setChosenOutputFolder(kNullObject);
        setDefaultGenerateSettings(record);
    }
    bool skipOrFail(const std::string& why) {
        if (std::getenv("CI")) ADD_FAILURE() << why;
        return false;
    }
    // The glyphs of a URW font as the Type 1 oracle dumps them.
    bool fontLines(const char* name, std::vector<std::string>& lines) {
        std::string reason;
        const std::string path = (kUrw / (std::string(name) + ".t1")).string();
        if (!runScript("postscript", "type1write_oracle.py", "files", "'" + path + "'", lines, reason))
            return skipOrFail(reason);
        return true;
    }
    bool sourceMetrics(const char* name, SourceMetrics& out) {
        std::vector<std::string> lines;
        std::string reason;
        const std::string path = (kUrw / (std::string(name) + ".afm")).string();
        if (!runScript("fontfiles", "metrics_oracle.py", "afm", "'" + path + "'", lines, reason))
            return skipOrFail(reason);
        for (const std::string& line : lines) {
            std::istringstream in(line);
            std::string kind, a, b;
            double x = 0;
            in >> kind;
            if (kind == "w") {
                in >> a >> x;
                out.widths[a] = x;
            } else if (kind == "k") {
                in >> a >> b >> x;
                out.pairs.emplace_back(a, b, x);
            }
        }
        return !out.widths.empty();
    }
    static int32_t codeOf(const std::string& glyph) {
        Retained name(internName(glyph.c_str(), cls::MName));
        return codeForGlyphName(name.get(), kFontEncodingSlot);
    }
    static void addSourcePairs(ObjRef font, const SourceMetrics& source) {
        putNewObject(font, tag::KerningTable, 0, sendClass(sel::Object::New, cls::Kerning));
        const ObjRef kerning = taggedObjectOf(font, tag::KerningTable, cls::Kerning);
        setEncodingSlot(tagObject(font, tag::Encoding), kFontEncodingSlot);
        for (const auto& [left, right, x] : source.pairs) {
            const int32_t l = codeOf(left), r = codeOf(right);
            if (l >= 0 && r >= 0) send(sel::Kerning::SetKernValue, kerning, l, r, internal(x));
        }
    }
    void generate(ObjRef font, const fs::path& folder, int16_t mode) {
        fs::create_directories(folder);
        Retained probe(newFileFromHostPath((folder / "probe").c_str()));
        setChosenOutputFolder(fileFolder(probe.get()));
        GenerateSettings s;
        s.mode = mode;
        s.platform = 1;
        s.format = 3;
        s.bitmapKind = 1;
        s.encodingItem = static_cast<int16_t>(getEncodingMenuItem(kSmallFontEncodingSlot));
        s.writeAFM = 1;
        s.writePFM = 1;
        writeGenerateSettings(s, record);
        GenerateRun run;
        run.font = font;
        run.settings = s;
        generateFontFiles(run);
        setChosenOutputFolder(kNullObject);
        fs::remove(folder / "probe");
    }
    static fs::path fileWithExtension(const fs::path& folder, const std::string& extension) {
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().extension() == extension) return entry.path();
        return {};
    }

    uint8_t* record = nullptr;
};

TEST_F(MetricsOracle, GeneratedFilesReadByIndependentReaders) {
    char pattern[] = "/tmp/fontdesk-metricsoracle-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path root = pattern;
    int built = 0;
    for (const char* name : kFonts) {
        std::vector<std::string> lines;
        SourceMetrics source;
        if (!fontLines(name, lines) || !sourceMetrics(name, source)) return;
        forEachFont(lines, [&](Built& b, int) {
            ObjRef font = b.font.get();
            addSourcePairs(font, source);
            // As an opened font is: re-encoded to the Windows encoding.
            reencodeFont(font, kSmallFontEncodingSlot);
            setEncodingSlot(tagObject(font, tag::Encoding), kFontEncodingSlot);
            const fs::path folder = root / name;
            generate(font, folder, 5);
            fs::copy_file(kUrw / (std::string(name) + ".afm"), folder / "SOURCE.afm");
            // Our PFM read back into a font of the same encoding: the widths and pairs it carries.
            const fs::path pfm = fileWithExtension(folder, ".PFM");
            ASSERT_FALSE(pfm.empty());
            Retained again(sendClass(sel::Object::New, cls::OutlineFont));
            putFixed(again.get(), tag::UnitsPerEm, 0, fixedFromInt(125));
            send(sel::Object::SetObject, again.get(), tag::Encoding, 0, tagObject(font, tag::Encoding));
            Retained file(newFileFromHostPath(pfm.c_str()));
            ASSERT_TRUE(sendClass(sel::Object::ImportFile, cls::FMRW, again.get(), file.get(),
                                  kMetricsWidths | kMetricsKerning));
            const ObjRef table = taggedObjectOf(again.get(), tag::Characters, cls::LODict);
            ASSERT_NE(table, kNullObject);
            int checked = 0;
            for (int32_t i = 0; i < send(sel::Dict::EntryCount, table); ++i) {
                const int32_t code = dictKeyAt(table, i);
                const ObjRef original = send(sel::GenericFont::CharacterForCode, font, code, nullptr, false);
                if (original == kNullObject) continue;  // the default width of a code the font lacks
                EXPECT_EQ(tagFixed(dictObjectAt(table, i), tag::Width), tagFixed(original, tag::Width)) << name << " " << code;
                ++checked;
            }
            EXPECT_GT(checked, 150) << name;
            const ObjRef pairs = taggedObjectOf(again.get(), tag::KerningTable, cls::Kerning);
            ASSERT_NE(pairs, kNullObject);
            const ObjRef originalPairs = taggedObjectOf(font, tag::KerningTable, cls::Kerning);
            send(
                sel::Kerning::ForEachPair, pairs,
                [](int32_t left, int32_t key, Fixed amount, void* data, ObjRef) -> int32_t {
                    const ObjRef source = *static_cast<ObjRef*>(data);
                    EXPECT_EQ(amount, send(sel::Kerning::KernValue, source, left, int32_t{kernKeyRight(key)}))
                        << left << " " << kernKeyRight(key);
                    return 0;
                },
                static_cast<void*>(const_cast<ObjRef*>(&originalPairs)), false);
            EXPECT_GT(send(sel::Dict::EntryCount, pairs), 100) << name;
            ++built;
        });
    }
    ASSERT_EQ(built, 3);
    std::vector<std::string> report;
    std::string reason;
    ::setenv("METRICS_ORACLE_DIR", root.c_str(), 1);
    const bool ran = runScript("fontfiles", "metrics_oracle.py", "check", "", report, reason);
    fs::remove_all(root);
    if (!ran) return (void)skipOrFail(reason);
    int failures = 0;
    bool counted = false;
    for (const std::string& line : report) {
        if (line.rfind("fail ", 0) == 0 && ++failures <= 20) ADD_FAILURE() << line;
        if (line.rfind("checked ", 0) == 0) {
            int fonts = 0, glyphs = 0, pairs = 0;
            std::istringstream(line.substr(8)) >> fonts >> glyphs >> pairs;
            EXPECT_EQ(fonts, 3);
            EXPECT_GT(glyphs, 600);
            EXPECT_GT(pairs, 300);
            counted = true;
        }
    }
    EXPECT_TRUE(counted);
    EXPECT_EQ(failures, 0);
}

// The URW AFM files imported into fonts of 125 and 2048 units: afmLib's widths and pairs, scaled.
TEST_F(MetricsOracle, PublishedAFMImportedAtTwoEms) {
    for (const char* name : kFonts) {
        std::vector<std::string> lines;
        SourceMetrics source;
        if (!fontLines(name, lines) || !sourceMetrics(name, source)) return;
        forEachFont(lines, [&](Built& b, int) {
            ObjRef font = b.font.get();
            for (const Fixed em : {125 * kFixedOne, 2048 * kFixedOne}) {
                putFixed(font, tag::UnitsPerEm, 0, em);
                const Fixed scale = static_cast<Fixed>(int64_t{em} / 1000);
                Retained file(newFileFromHostPath((kUrw / (std::string(name) + ".afm")).c_str()));
                ASSERT_TRUE(sendClass(sel::Object::ImportFile, cls::FMRW, font, file.get(),
                                      kMetricsWidths | kMetricsKerning));
                for (const auto& [glyph, width] : source.widths) {
                    const int32_t code = codeOf(glyph);
                    ASSERT_GE(code, 0) << glyph;
                    const ObjRef ch = send(sel::GenericFont::CharacterForCode, font, code, nullptr, false);
                    ASSERT_NE(ch, kNullObject) << glyph;
                    EXPECT_EQ(tagFixed(ch, tag::Width), fixedMul(doubleToFixed(width), scale)) << name << " " << glyph;
                }
                const ObjRef kerning = taggedObjectOf(font, tag::KerningTable, cls::Kerning);
                ASSERT_NE(kerning, kNullObject);
                EXPECT_EQ(send(sel::Dict::EntryCount, kerning), static_cast<int32_t>(source.pairs.size())) << name;
                for (const auto& [left, right, x] : source.pairs)
                    EXPECT_EQ(send(sel::Kerning::KernValue, kerning, codeOf(left), codeOf(right)),
                              fixedMul(doubleToFixed(x), scale))
                        << name << " " << left << " " << right;
            }
        });
    }
}

// The standard page on the PC makes the standard encoding current; the PFM still carries Windows
// codes, so quoteright's width and pairs sit at 146, not at the standard encoding's 39.
TEST_F(MetricsOracle, StandardPagePFMUsesWindowsCodes) {
    std::vector<std::string> lines;
    SourceMetrics source;
    if (!fontLines(kFonts[0], lines) || !sourceMetrics(kFonts[0], source)) return;
    char pattern[] = "/tmp/fontdesk-metricsstd-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path folder = pattern;
    forEachFont(lines, [&](Built& b, int) {
        addSourcePairs(b.font.get(), source);
        reencodeFont(b.font.get(), kSmallFontEncodingSlot);
        generate(b.font.get(), folder, 4);
    });
    const fs::path pfm = fileWithExtension(folder, ".PFM");
    ASSERT_FALSE(pfm.empty());
    EXPECT_TRUE(fileWithExtension(folder, ".AFM").empty());
    std::ifstream in(pfm, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove_all(folder);
    TbxByteCursor c(bytes.data(), bytes.size());
    c.seek(85);
    EXPECT_EQ(c.u8(), 0);
    c.seek(123);
    const uint32_t extents = c.u32le();
    c.seek(extents + 2 * (146 - 32));
    EXPECT_EQ(static_cast<double>(static_cast<int16_t>(c.u16le())), source.widths["quoteright"]);
    c.seek(131);
    const uint32_t pairs = c.u32le();
    ASSERT_NE(pairs, 0u);
    c.seek(pairs);
    const uint16_t count = c.u16le();
    int quoterightPairs = 0;
    for (uint16_t i = 0; i < count; ++i) {
        const uint8_t first = c.u8(), second = c.u8();
        c.u16le();
        if (first == 146 || second == 146) ++quoterightPairs;
    }
    EXPECT_GT(quoterightPairs, 0);
    EXPECT_FALSE(c.failed());
}

}  // namespace
