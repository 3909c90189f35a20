// The metrics files against independent readers. URW fonts read by fontTools (through the Type 1
// writer's oracle script) become fonts of the database with their AFM's kerning pairs, and are
// generated on the PC (custom page, Windows encoding: PFB, AFM and PFM), each with its source's
// notice; metrics_oracle.py then reads them with afmLib (the notice too), FreeType (attaching the
// AFM and the PFM) and its own PFM parser. The
// published AFM files (URW's, and Latin Modern's with its fractional widths) are imported at two
// ems and compared with the values the script reads, our PFM is imported back, and the standard
// page's PFM is checked for Windows codes. Each script runs at most once for the suite. Without the tools or
// the fonts the tests skip, except under CI, where they fail.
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
#include "fontmodel/model/docservices.h"
#include "fontmodel/document/reencodefont.h"
#include "platform/base/tbxbytecursor.h"
#include "runtime/io/file.h"
#include "tests/fontfiles/metricstesting.h"
#include "tests/postscript/type1writefonts.h"

namespace {

namespace fs = std::filesystem;
using namespace type1writefonts;

const fs::path kUrw = "/usr/share/fonts/type1/urw-base35";
const char* const kFonts[] = {"NimbusSans-Regular", "C059-Roman", "NimbusRoman-Italic"};
const fs::path kLatinModernAFM = "/usr/share/texmf/fonts/afm/public/lm/lmr10.afm";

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
    std::map<std::string, int32_t> codes;  // the "C" codes, -1 for glyphs outside the encoding
    std::vector<std::tuple<std::string, std::string, double>> pairs;
};

// What a script gives, run at most once for the suite: the lines, or why it did not run.
struct ScriptRun {
    std::string reason;
    std::vector<std::string> lines;
};

// The glyphs of kFonts[index] as the Type 1 oracle dumps them, read at most once.
const ScriptRun& glyphLines(size_t index) {
    static ScriptRun runs[std::size(kFonts)];
    static bool ran[std::size(kFonts)] = {};
    if (!ran[index]) {
        ran[index] = true;
        const std::string path = " '" + (kUrw / (std::string(kFonts[index]) + ".t1")).string() + "'";
        runScript("postscript", "type1write_oracle.py", "files", path, runs[index].lines, runs[index].reason);
    }
    return runs[index];
}

// The published AFM files (kFonts' and Latin Modern's) by their base names.
const std::map<std::string, SourceMetrics>& publishedMetrics(std::string& reason) {
    static std::string why;
    static const std::map<std::string, SourceMetrics> metrics = [] {
        std::map<std::string, SourceMetrics> m;
        std::string afms;
        for (const char* name : kFonts) afms += " '" + (kUrw / (std::string(name) + ".afm")).string() + "'";
        afms += " '" + kLatinModernAFM.string() + "'";
        std::vector<std::string> lines;
        if (!runScript("fontfiles", "metrics_oracle.py", "afm", afms, lines, why)) return m;
        SourceMetrics* current = nullptr;
        for (const std::string& line : lines) {
            std::istringstream in(line);
            std::string kind, a, b;
            double x = 0;
            in >> kind;
            if (kind == "font") {
                in >> a;
                current = &m[a];
            } else if (current != nullptr && kind == "w") {
                int32_t code = -1;
                in >> a >> x >> code;
                current->widths[a] = x;
                current->codes[a] = code;
            } else if (current != nullptr && kind == "k") {
                in >> a >> b >> x;
                current->pairs.emplace_back(a, b, x);
            }
        }
        return m;
    }();
    reason = why;
    return metrics;
}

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
    // The glyphs of kFonts[index] as the Type 1 oracle dumps them, and the font's published AFM.
    bool sources(size_t index, std::vector<std::string>& lines, const SourceMetrics** source) {
        std::string reason;
        const auto& metrics = publishedMetrics(reason);
        const ScriptRun& glyphs = glyphLines(index);
        if (!glyphs.reason.empty()) return skipOrFail(glyphs.reason);
        if (!reason.empty()) return skipOrFail(reason);
        lines = glyphs.lines;
        const auto found = metrics.find(kFonts[index]);
        if (lines.empty() || found == metrics.end() || found->second.widths.empty())
            return skipOrFail(std::string("the scripts gave nothing for ") + kFonts[index]);
        *source = &found->second;
        return true;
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
    for (size_t index = 0; index < std::size(kFonts); ++index) {
        const char* name = kFonts[index];
        std::vector<std::string> lines;
        const SourceMetrics* source = nullptr;
        if (!sources(index, lines, &source)) return;
        forEachFont(lines, [&](Built& b, int) {
            ObjRef font = b.font.get();
            addSourcePairs(font, *source);
            // The source's notice, parentheses and all: afmLib reads ours as the same text.
            std::ifstream sourceAFM(kUrw / (std::string(name) + ".afm"));
            for (std::string line; std::getline(sourceAFM, line);) {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (line.rfind("Notice ", 0) == 0) setTaggedString(font, tag::Notice, 0, line.substr(7).c_str());
            }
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

// The published AFM files imported into fonts of 125 and 2048 units whose encoding names every
// glyph of the file: each width and pair as the script reads it, scaled (the characters are made
// by the import). Latin Modern's widths have decimals.
TEST_F(MetricsOracle, PublishedAFMImportedAtTwoEms) {
    std::string reason;
    const auto& metrics = publishedMetrics(reason);
    if (!reason.empty()) return (void)skipOrFail(reason);
    std::vector<fs::path> files;
    for (const char* name : kFonts) files.push_back(kUrw / (std::string(name) + ".afm"));
    files.push_back(kLatinModernAFM);
    for (const fs::path& path : files) {
        const std::string name = path.stem().string();
        const auto found = metrics.find(name);
        if (found == metrics.end() || found->second.widths.empty()) {
            ADD_FAILURE() << "the script read nothing of " << path;
            continue;
        }
        const SourceMetrics& source = found->second;
        for (const Fixed em : {125 * kFixedOne, 2048 * kFixedOne}) {
            // Encoded glyphs at their "C" codes (a glyph named like a keyword, "C" or "W", is found by
            // that code), the others from 256 on.
            metricstesting::MetricsFont f(256 + static_cast<int32_t>(source.widths.size()));
            std::map<std::string, int32_t> codes;
            int32_t next = 256;
            for (const auto& [glyph, code] : source.codes) {
                if (glyph == ".notdef") continue;  // no code of any encoding names it
                codes[glyph] = code >= 0 && code <= 255 ? code : next++;
                f.name(codes[glyph], glyph.c_str());
            }
            putFixed(f.font.get(), tag::UnitsPerEm, 0, em);
            const Fixed scale = em / 1000;
            Retained file(newFileFromHostPath(path.c_str()));
            ASSERT_TRUE(sendClass(sel::Object::ImportFile, cls::FMRW, f.font.get(), file.get(),
                                  kMetricsWidths | kMetricsKerning))
                << name;
            EXPECT_EQ(f.characterCount(), static_cast<int32_t>(codes.size())) << name;
            for (const auto& [glyph, width] : source.widths)
                if (codes.count(glyph)) {
                    EXPECT_EQ(f.widthOf(codes[glyph]), fixedMul(doubleToFixed(width), scale)) << name << " " << glyph;
                }
            std::map<std::pair<int32_t, int32_t>, double> pairs;  // the last of a repeated pair counts
            for (const auto& [left, right, x] : source.pairs)
                if (codes.count(left) && codes.count(right)) pairs[{codes[left], codes[right]}] = x;
            EXPECT_GT(pairs.size(), 100u) << name;
            EXPECT_EQ(f.pairCount(), static_cast<int32_t>(pairs.size())) << name;
            for (const auto& [codePair, x] : pairs)
                EXPECT_EQ(f.pairOf(codePair.first, codePair.second), fixedMul(doubleToFixed(x), scale))
                    << name << " " << codePair.first << " " << codePair.second;
        }
    }
}

// The standard page on the PC makes the standard encoding current; the PFM still carries Windows
// codes, so quoteright's width and pairs sit at 146, not at the standard encoding's 39.
TEST_F(MetricsOracle, StandardPagePFMUsesWindowsCodes) {
    std::vector<std::string> lines;
    const SourceMetrics* source = nullptr;
    if (!sources(0, lines, &source)) return;
    char pattern[] = "/tmp/fontdesk-metricsstd-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path folder = pattern;
    forEachFont(lines, [&](Built& b, int) {
        addSourcePairs(b.font.get(), *source);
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
    EXPECT_EQ(static_cast<double>(static_cast<int16_t>(c.u16le())), source->widths.at("quoteright"));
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
