// The TrueType import against independent readers: each font below is read directly (no scaling)
// and written out as text (characters with codes, widths, names, Unicode values and outline points;
// kerning pairs; font-wide values), and ttimport_oracle.py checks it against fontTools' tables and
// FreeType's unscaled outlines and kerning. Liberation Sans is also brought into an open font of
// 1000 units through the stream import, with and without the font information. Without the tools
// or the fonts the test skips, except under CI, where it fails. The sanitizer build, many times
// slower, checks the smaller fonts only.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fontfiles/selectors.h"
#include "fontfiles/truetype/ttimport.h"
#include "fontmodel/encodings/encodings.h"
#include "fontmodel/fonts/font.h"
#include "fontmodel/kerning/kerning.h"
#include "fontmodel/fonts/fontinfo.h"
#include "geometry/paths/pathbase.h"
#include "runtime/containers/array.h"
#include "runtime/containers/mstring.h"
#include "runtime/io/file.h"
#include "runtime/io/stream.h"
#include "tests/fontfiles/truetypetesting.h"
#include "tests/geometry/oracletesting.h"
#include "tests/support/sanitizers.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kLiberationSans = "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf";

const char* const kOracleFonts[] = {
    "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
    "/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf",
    "/usr/share/fonts/truetype/liberation/LiberationMono-Regular.ttf",
    "/usr/share/fonts/truetype/culmus/FrankRuehlCLM-Medium.ttf",
    "/usr/share/wine/fonts/tahoma.ttf",
    "/usr/share/wine/fonts/marlett.ttf",
    "/usr/share/wine/fonts/wingding.ttf",
    "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansHebrew-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansThai-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoMono-Regular.ttf",
    "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf",
    // 'A' at glyph 1.
    "/usr/share/fonts/truetype/noto/NotoSansMath-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansSymbols-Regular.ttf",
    // 'post' 3.0 with a Macintosh byte table beside the Unicode map.
    "/usr/share/fonts/truetype/lato/Lato-Regular.ttf",
    "/usr/share/fonts/truetype/crosextra/Carlito-Regular.ttf",
};

// Under the sanitizers: a byte table with kerning, a format 0 table, a symbol font, a Hebrew font
// (the shift) and 'post' 3.0, each small.
const char* const kSanitizerFonts[] = {
    "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
    "/usr/share/fonts/truetype/culmus/FrankRuehlCLM-Medium.ttf",
    "/usr/share/wine/fonts/marlett.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansHebrew-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoMono-Regular.ttf",
};

// A text on one line of the dump.
std::string oneLine(std::string text) {
    for (char& ch : text)
        if (ch == '\n' || ch == '\r') ch = ' ';
    return text;
}

std::string text(ObjRef object) {
    char buffer[256] = "";
    copyObjectText(object, buffer);
    return buffer;
}

void dumpFont(ObjRef font, std::ofstream& out) {
    const ObjRef encoding = tagObject(font, tag::Encoding);
    const ObjRef table = fontCharacterTable(font);
    out << "codecount " << tagLong(font, tag::CodeCount) << "\n";
    for (int32_t i = 0; i < send(sel::Dict::EntryCount, table); ++i) {
        const int32_t code = dictKeyAt(table, i);
        const ObjRef ch = dictObjectAt(table, i);
        // The name's own Unicode value (-1 for a name the program's table lacks) decides whether
        // the character carries one of its own.
        const ObjRef name = glyphNameAt(encoding, code);
        out << "char " << code << " " << tagFixed(ch, tag::Width) << " " << text(name) << " "
            << (hasTag(ch, tag::Unicode) ? tagLong(ch, tag::Unicode) : -1) << " " << unicodeForGlyphName(name) << "\n";
        const ObjRef members = compositeMembers(characterOutline(ch));
        for (int32_t m = 0; members != kNullObject && m < arrayCount(members); ++m) {
            ObjRef member = kNullObject;
            getObjectRef(members, m, &member);
            if (isKindOf(member, cls::CharCompPath)) {
                TransformRecord t;
                send(sel::CharCompPath::GetTransforms, member, &t, static_cast<TransformRecord*>(nullptr));
                out << "ref " << send(sel::CharCompPath::CharacterCode, member) << " " << t.fixedAt(kCoefTx) << " "
                    << t.fixedAt(kCoefTy) << "\n";
                continue;
            }
            out << "contour";
            for (int32_t k = 0; k < pointCount(member); ++k) {
                PointRecord p;
                getPoint(member, k, p);
                out << " " << p.x << "," << p.y;
            }
            out << "\n";
        }
    }
    const ObjRef kerning = taggedObjectOf(font, tag::KerningTable, cls::Kerning);
    if (kerning != kNullObject) {
        send(sel::Kerning::ForEachPair, kerning,
             +[](int32_t left, int32_t key, Fixed amount, void* data, ObjRef) -> int32_t {
                 *static_cast<std::ofstream*>(data) << "kern " << left << " " << kernKeyRight(key) << " " << amount << "\n";
                 return 0;
             },
             static_cast<void*>(&out), false);
    }
    for (int32_t t : {tag::UnitsPerEm, tag::Ascent, tag::Descent, tag::LineGap})
        out << "tag " << t << " " << tagLong(font, t) << "\n";
    for (int32_t t : {tag::UnderlinePosition, tag::UnderlineThickness}) out << "tagfixed " << t << " " << tagFixed(font, t) << "\n";
    for (int32_t t : {tag::Notice, tag::FamilyName, tag::FontName}) {
        char buffer[kTaggedStringCapacity + 1] = "";
        getTaggedString(font, t, buffer);
        out << "tagtext " << t << " " << oneLine(buffer) << "\n";
    }
    for (int32_t code = 24; code <= 126; ++code) {
        if (fontInfoKind(code) == FontInfoKind::Text) {
            char buffer[kFontInfoTextCapacity] = "";
            getFontInfo(font, code, buffer);
            out << "infotext " << code << " " << oneLine(buffer) << "\n";
        } else {
            out << "info " << code << " " << fontInfoLong(font, code) << "\n";
        }
    }
    out << "end\n";
}

// An open font of 1000 units an em with the standard encoding, as the stream import leaves it:
// its encoding, widths, pairs and the fields the import may set.
void dumpImport(ObjRef font, int32_t options, std::ofstream& out) {
    out << "import " << kLiberationSans << " " << options << "\n";
    const ObjRef encoding = tagObject(font, tag::Encoding);
    for (int32_t code = 0; code < 256; ++code) out << "encoding " << code << " " << text(glyphNameAt(encoding, code)) << "\n";
    const ObjRef table = fontCharacterTable(font);
    for (int32_t i = 0; i < send(sel::Dict::EntryCount, table); ++i)
        out << "char " << dictKeyAt(table, i) << " " << tagFixed(dictObjectAt(table, i), tag::Width) << " - -1 -1\n";
    const ObjRef kerning = taggedObjectOf(font, tag::KerningTable, cls::Kerning);
    if (kerning != kNullObject) {
        send(sel::Kerning::ForEachPair, kerning,
             +[](int32_t left, int32_t key, Fixed amount, void* data, ObjRef) -> int32_t {
                 *static_cast<std::ofstream*>(data) << "kern " << left << " " << kernKeyRight(key) << " " << amount << "\n";
                 return 0;
             },
             static_cast<void*>(&out), false);
    }
    out << "tag " << tag::UserUnitsPerEm << " " << (hasTag(font, tag::UserUnitsPerEm) ? tagLong(font, tag::UserUnitsPerEm) : -1) << "\n";
    for (int32_t t : {tag::Ascent, tag::Descent, tag::LineGap, tag::UnderlinePosition, tag::UnderlineThickness})
        out << "tagfixed " << t << " " << tagFixed(font, t) << "\n";
    for (int32_t code = 24; code <= 126; ++code)
        if (fontInfoKind(code) != FontInfoKind::Text) out << "info " << code << " " << fontInfoLong(font, code) << "\n";
    out << "end\n";
}

ObjRef newThousandUnitFont() {
    NewObject font(sendClass(sel::Object::New, cls::OutlineFont));
    putFixed(font.get(), tag::UnitsPerEm, 0, fixedFromInt(1000));
    putNewObject(font.get(), tag::Encoding, 0, copyEncodingVector(kStandardEncodingSlot));
    return font.take();
}

TEST(TrueTypeImportOracle, FontsMatchFontToolsAndFreeType) {
    const auto skipOrFail = [&](const std::string& why) {
        if (std::getenv("CI")) FAIL() << why;
        GTEST_SKIP() << why;
    };
    std::vector<const char*> fonts(std::begin(kOracleFonts), std::end(kOracleFonts));
    if (kSanitizerBuild) fonts.assign(std::begin(kSanitizerFonts), std::end(kSanitizerFonts));
    for (const char* path : fonts)
        if (!fs::exists(path)) return skipOrFail(std::string("missing ") + path);
    const fs::path dump = fs::temp_directory_path() / ("ttimport_oracle_" + std::to_string(getpid()) + ".txt");
    struct Cleanup {
        fs::path path;
        ~Cleanup() { fs::remove(path); }
    } cleanup{dump};
    {
        std::ofstream out(dump);
        for (const char* path : fonts) {
            std::ifstream in(path, std::ios::binary);
            const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            Failure failure{};
            Retained font;
            ASSERT_TRUE(tryWithFailureFrame([&] { font = Retained(readTrueTypeFont(bytes.data(), bytes.size())); }, &failure))
                << path << ": " << failure.code;
            out << "font " << path << "\n";
            dumpFont(font.get(), out);
        }
        // The stream import into an open font, without and with the font information, and the
        // same font untouched (options -1) for the fields the import must leave alone.
        for (const int32_t options : {-1, kTrueTypeImportWidths | kTrueTypeImportKerning,
                                      kTrueTypeImportWidths | kTrueTypeImportKerning | kTrueTypeImportFontInfo}) {
            Retained font(newThousandUnitFont());
            if (options < 0) {
                dumpImport(font.get(), options, out);
                continue;
            }
            Retained file(newFileFromHostPath(kLiberationSans));
            Retained stream(newFileStream(cls::MFileStream, file.get()));
            streamOpen(stream.get(), kStreamRead);
            Failure failure{};
            bool read = false;
            ASSERT_TRUE(tryWithFailureFrame(
                [&] { read = sendClass(sel::Object::ImportFromStream, cls::TrueType, font.get(), stream.get(), options); }, &failure))
                << failure.code;
            streamClose(stream.get());
            ASSERT_TRUE(read);
            EXPECT_EQ(encodingBySlot(kFontEncodingSlot), encodingBySlot(kStandardEncodingSlot));
            EXPECT_EQ(encodingBySlot(kRecodeScratchSlot), encodingBySlot(kStandardEncodingSlot));
            dumpImport(font.get(), options, out);
        }
    }
    const fs::path script = fs::path(FONTDESK_SOURCE_DIR) / "tests/fontfiles/ttimport_oracle.py";
    const std::string command = "/usr/bin/python3 '" + script.string() + "' '" + dump.string() + "'";
    const int status = std::system(command.c_str());
    if (status == 2 << 8) return skipOrFail("ttimport_oracle.py: fontTools or freetype-py missing");
    EXPECT_EQ(status, 0) << "ttimport_oracle.py found differences (see its output)";
}

}  // namespace

namespace {

struct CharacterSummary {
    Fixed width;
    std::string name;
    bool operator==(const CharacterSummary&) const = default;
};

std::map<int32_t, CharacterSummary> summary(ObjRef font) {
    std::map<int32_t, CharacterSummary> out;
    const ObjRef encoding = tagObject(font, tag::Encoding);
    const ObjRef table = fontCharacterTable(font);
    for (int32_t i = 0; i < send(sel::Dict::EntryCount, table); ++i) {
        const int32_t code = dictKeyAt(table, i);
        out[code] = {tagFixed(dictObjectAt(table, i), tag::Width), text(glyphNameAt(encoding, code))};
    }
    return out;
}

// Imported, written by the TrueType writer and imported again: every named character comes back
// with its width, on its code; and FreeType's unhinted renderings at 200 pixels per em of the
// written font are compared with the source's beside FontForge's cubic round trip of the same font.
TEST(TrueTypeImportOracle, WrittenAndReadAgain) {
    const auto skipOrFail = [&](const std::string& why) {
        if (std::getenv("CI")) FAIL() << why;
        GTEST_SKIP() << why;
    };
    const std::pair<const char*, const char*> fonts[] = {
        {"LiberationSans", kLiberationSans},
        {"FrankRuehl", "/usr/share/fonts/truetype/culmus/FrankRuehlCLM-Medium.ttf"},
    };
    const fs::path folder = fs::temp_directory_path() / ("ttimport_roundtrip_" + std::to_string(getpid()));
    fs::create_directories(folder);
    struct Cleanup {
        fs::path folder;
        ~Cleanup() { fs::remove_all(folder); }
    } cleanup{folder};
    std::string sources;
    for (const auto& [name, path] : fonts) {
        if (!fs::exists(path)) return skipOrFail(std::string("missing ") + path);
        std::ifstream in(path, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Retained font(readTrueTypeFont(bytes.data(), bytes.size()));
        ASSERT_TRUE(font) << path;
        // Written in the file's own units.
        send(sel::Object::SetLong, font.get(), tag::UserUnitsPerEm, 0, tagLong(font.get(), tag::UnitsPerEm));
        setEncodingSlot(tagObject(font.get(), tag::Encoding), kFontEncodingSlot);
        setCurrentEncodingSlot(kFontEncodingSlot);
        TrueTypeWriterState state;
        writeTrueTypeFont(font.get(), kTrueTypePC, state);
        setEncodingSlot(kNullObject, kFontEncodingSlot);
        setCurrentEncodingSlot(kStandardEncodingSlot);
        Retained again(readTrueTypeFont(state.output.data(), state.output.size()));
        ASSERT_TRUE(again) << path;
        // Matched by glyph name: the writer makes its own first glyphs (.notdef, .null, the
        // carriage return and the space) and places the glyphs past the byte table in its own
        // order, so unnamed characters and codes above 255 are not compared.
        const auto before = summary(font.get()), after = summary(again.get());
        std::map<std::string, std::pair<int32_t, Fixed>> readBack;
        for (const auto& [code, ch] : after) readBack.emplace(ch.name, std::make_pair(code, ch.width));
        int differing = 0, compared = 0;
        for (const auto& [code, ch] : before) {
            if (ch.name == ".notdef") continue;
            // Codes 0, 8 and 29 are the writer's own .null's (FrankRuehl's glyph 1 has an outline and
            // sits there).
            if (code == 0 || code == 8 || code == 29) continue;
            ++compared;
            const auto it = readBack.find(ch.name);
            // The writer's byte table holds the Macintosh names only: a name outside them (uniFB01
            // at fi's code) comes back on a code of its own.
            const bool macintoshName = codeForGlyphName(namePoolIntern(cls::MName, ch.name), kMacStandardOrderSlot) >= 0;
            const bool same = it != readBack.end() && it->second.second == ch.width &&
                              (code > 255 || !macintoshName || it->second.first == code);
            if (same) continue;
            if (++differing <= 5)
                ADD_FAILURE() << path << ": " << ch.name << " (code " << code << ", width " << ch.width << ") reads back as "
                              << (it == readBack.end() ? std::string("nothing")
                                                       : "code " + std::to_string(it->second.first) + ", width " + std::to_string(fixedRaw(it->second.second)));
        }
        EXPECT_EQ(differing, 0) << path;
        EXPECT_GT(compared, 200) << path;
        const fs::path written = folder / (std::string(name) + ".ttf");
        std::ofstream(written, std::ios::binary)
            .write(reinterpret_cast<const char*>(state.output.data()), static_cast<std::streamsize>(state.output.size()));
        sources += std::string(name) + "=" + path + "=" + written.string() + ";";
    }
    setenv("TTIMPORT_ROUNDTRIP", sources.c_str(), 1);
    std::vector<std::string> lines;
    std::string reason;
    if (!oracletesting::runOracleScript("ttimport_oracle.py", "roundtrip", lines, reason, "fontfiles")) return skipOrFail(reason);
    int rendered = 0;
    for (const std::string& line : lines) {
        std::istringstream in(line);
        std::string word, name;
        long ours = 0, theirs = 0, ink = 0, matched = 0, unmatched = 0;
        if (!(in >> word >> name >> ours >> theirs >> ink >> matched >> unmatched) || word != "roundtrip") {
            std::printf("%s\n", line.c_str());
            continue;
        }
        ++rendered;
        EXPECT_GT(ink, 0) << line;
        // At most twice FontForge's cubic round trip of the same font, or a ten-thousandth of the
        // ink where that is less.
        EXPECT_LE(ours, std::max<long>(2 * theirs, ink / 10000)) << line;
        EXPECT_LE(unmatched, matched / 100) << line;
        std::printf("%s: %ld of %ld ink pixels differ from the source (FontForge's cubic round trip %ld); %ld glyphs, %ld unmatched\n",
                    name.c_str(), ours, ink, theirs, matched, unmatched);
    }
    EXPECT_EQ(rendered, 2);
}

}  // namespace

namespace {

// FreeSerif's 1,638 codes past U+FFFF (its format 12 map; names such as uni10143 give no value)
// come through import and TrueType writing onto glyphs of the same names, in a (3,10) format 12
// map that ots-sanitize accepts and fontTools reads.
TEST(TrueTypeImportOracle, CodesPastFFFFSurviveWriting) {
    const auto skipOrFail = [&](const std::string& why) {
        if (std::getenv("CI")) FAIL() << why;
        GTEST_SKIP() << why;
    };
    const char* source = "/usr/share/fonts/truetype/freefont/FreeSerif.ttf";
    if (!fs::exists(source)) return skipOrFail(std::string("missing ") + source);
    std::ifstream in(source, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Retained font(readTrueTypeFont(bytes.data(), bytes.size()));
    ASSERT_TRUE(font);
    send(sel::Object::SetLong, font.get(), tag::UserUnitsPerEm, 0, tagLong(font.get(), tag::UnitsPerEm));
    setEncodingSlot(tagObject(font.get(), tag::Encoding), kFontEncodingSlot);
    setCurrentEncodingSlot(kFontEncodingSlot);
    TrueTypeWriterState state;
    writeTrueTypeFont(font.get(), kTrueTypePC, state);
    setEncodingSlot(kNullObject, kFontEncodingSlot);
    setCurrentEncodingSlot(kStandardEncodingSlot);
    ASSERT_FALSE(state.output.empty());
    const fs::path written =
        fs::temp_directory_path() / ("ttimport_supplementary_" + std::to_string(getpid()) + ".ttf");
    struct Cleanup {
        fs::path path;
        ~Cleanup() { fs::remove(path); }
    } cleanup{written};
    std::ofstream(written, std::ios::binary)
        .write(reinterpret_cast<const char*>(state.output.data()), static_cast<std::streamsize>(state.output.size()));
    setenv("TTIMPORT_SUPPLEMENTARY", (std::string(source) + "=" + written.string()).c_str(), 1);
    std::vector<std::string> lines;
    std::string reason;
    if (!oracletesting::runOracleScript("ttimport_oracle.py", "supplementary", lines, reason, "fontfiles"))
        return skipOrFail(reason);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("ots 0", 0), 0u) << lines[0];
    std::istringstream codes(lines[1]);
    std::string word;
    long theirs = 0, ours = 0, same = 0;
    ASSERT_TRUE(codes >> word >> theirs >> ours >> same) << lines[1];
    EXPECT_GT(theirs, 1000);
    EXPECT_EQ(same, theirs) << lines[1];
    EXPECT_EQ(ours, theirs) << lines[1];
    for (size_t k = 2; k < lines.size(); ++k) ADD_FAILURE() << lines[k];
}

// A Hebrew Type 1 font of culmus names its letters as the glyph list does (afii57664 for alef,
// unencoded): the TrueType written from it maps all 27 letters in its (3,1) map.
TEST(TrueTypeImportOracle, HebrewType1LettersReachTheUnicodeMap) {
    const char* path = "/usr/share/fonts/X11/Type1/AharoniCLM-Book.pfa";
    if (!fs::exists(path)) {
        if (std::getenv("CI")) FAIL() << "missing " << path;
        GTEST_SKIP() << "missing " << path;
    }
    Retained file(newFileFromHostPath(path));
    Retained stream(newFileStream(cls::MFileStream, file.get()));
    streamOpen(stream.get(), kStreamRead);
    Retained font(sendClass(sel::FontRW::ReadFont, cls::PSFontRead, stream.get()));
    streamClose(stream.get());
    ASSERT_TRUE(font);
    setEncodingSlot(kNullObject, kFontEncodingSlot);
    setEncodingSlot(tagObject(font.get(), tag::Encoding), kFontEncodingSlot);
    setCurrentEncodingSlot(kFontEncodingSlot);
    TrueTypeWriterState state;
    writeTrueTypeFont(font.get(), kTrueTypePC, state);
    setEncodingSlot(kNullObject, kFontEncodingSlot);
    setCurrentEncodingSlot(kStandardEncodingSlot);
    int letters = 0;
    for (uint32_t u = 0x5D0; u <= 0x5EA; ++u) letters += state.windowsCodes.count(u) ? 1 : 0;
    EXPECT_EQ(letters, 27);
}

}  // namespace
