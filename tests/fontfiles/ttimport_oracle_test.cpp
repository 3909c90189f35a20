// The TrueType import against independent readers: each font below is read directly (no scaling)
// and written out as text (characters with codes, widths, names, Unicode values and outline points;
// kerning pairs; font-wide values), and ttimport_oracle.py checks it against fontTools' tables and
// FreeType's unscaled outlines and kerning. Without the tools or the fonts the test skips, except
// under CI, where it fails.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fontfiles/truetype/ttimport.h"
#include "fontmodel/encodings/encodings.h"
#include "fontmodel/fonts/font.h"
#include "fontmodel/kerning/kerning.h"
#include "fontmodel/values/fontinfo.h"
#include "geometry/paths/pathbase.h"
#include "runtime/containers/array.h"
#include "runtime/containers/mstring.h"
#include "tests/fontfiles/truetypetesting.h"

namespace {

namespace fs = std::filesystem;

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
        out << "char " << code << " " << tagFixed(ch, tag::Width) << " " << text(glyphNameAt(encoding, code)) << " "
            << (hasTag(ch, tag::Unicode) ? tagLong(ch, tag::Unicode) : -1) << "\n";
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

TEST(TrueTypeImportOracle, FontsMatchFontToolsAndFreeType) {
    const auto skipOrFail = [&](const std::string& why) {
        if (std::getenv("CI")) FAIL() << why;
        GTEST_SKIP() << why;
    };
    for (const char* path : kOracleFonts)
        if (!fs::exists(path)) return skipOrFail(std::string("missing ") + path);
    const fs::path dump = fs::temp_directory_path() / ("ttimport_oracle_" + std::to_string(getpid()) + ".txt");
    struct Cleanup {
        fs::path path;
        ~Cleanup() { fs::remove(path); }
    } cleanup{dump};
    {
        std::ofstream out(dump);
        for (const char* path : kOracleFonts) {
            std::ifstream in(path, std::ios::binary);
            const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            Failure failure{};
            Retained font;
            ASSERT_TRUE(tryWithFailureFrame([&] { font = Retained(readTrueTypeFont(bytes.data(), bytes.size())); }, &failure))
                << path << ": " << failure.code;
            out << "font " << path << "\n";
            dumpFont(font.get(), out);
        }
    }
    const fs::path script = fs::path(FONTDESK_SOURCE_DIR) / "tests/fontfiles/ttimport_oracle.py";
    const std::string command = "/usr/bin/python3 '" + script.string() + "' '" + dump.string() + "'";
    const int status = std::system(command.c_str());
    if (status == 2 << 8) return skipOrFail("ttimport_oracle.py: fontTools or freetype-py missing");
    EXPECT_EQ(status, 0) << "ttimport_oracle.py found differences (see its output)";
}

}  // namespace
