// The older database readers against their generator. olddb_oracle.py, written from the record
// tables alone, turns Noto Sans and Liberation Sans into older PC databases and version-3
// databases of both byte orders; each opens to the generator's characters: every width, every
// contour node (y negated back; its controls within the few units by which bringing the points
// into line aligns smooth and tangent handles), every reference and kerning pair. The PC
// databases, opened through the reader chain as the program opens them, are then written by the
// Type 1 writer, and the script checks the PFB with t1lint and FreeType (every glyph's on-curve
// points within a unit of the generator's). Under the sanitizers only Liberation Sans is checked.
// Without the tools or the fonts the tests skip, except under CI, where they fail.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fontfiles/olddatabases/pcdatabase.h"
#include "fontfiles/olddatabases/v3database.h"
#include "fontfiles/selectors.h"
#include "fontmodel/characters/character.h"
#include "fontmodel/document/zibdoc.h"
#include "fontmodel/fonts/font.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "geometry/math/transform.h"
#include "geometry/paths/comppath.h"
#include "geometry/paths/pathbase.h"
#include "runtime/containers/array.h"
#include "runtime/containers/dict.h"
#include "runtime/core/failure.h"
#include "runtime/io/file.h"
#include "tests/geometry/oracletesting.h"
#include "tests/postscript/type1writefonts.h"
#include "tests/support/sanitizers.h"

namespace {

namespace fs = std::filesystem;

struct Glyph {
    int32_t width = 0;
    std::string name;
    std::vector<std::vector<std::array<int32_t, 6>>> contours;
    std::vector<std::array<int32_t, 3>> references;
};

struct SourceFont {
    std::string name;
    int32_t em = 0;
    std::map<int32_t, Glyph> glyphs;
    std::vector<std::array<int32_t, 3>> kerning;
};

std::vector<SourceFont> parse(const std::vector<std::string>& lines) {
    std::vector<SourceFont> fonts;
    Glyph* glyph = nullptr;
    for (const std::string& line : lines) {
        std::istringstream in(line);
        std::string kind;
        in >> kind;
        if (kind == "font") {
            fonts.emplace_back();
            in >> fonts.back().name >> fonts.back().em;
        } else if (kind == "kern") {
            std::array<int32_t, 3> k{};
            in >> k[0] >> k[1] >> k[2];
            fonts.back().kerning.push_back(k);
        } else if (kind == "g") {
            int32_t code = 0;
            Glyph g;
            in >> code >> g.width >> g.name;
            glyph = &(fonts.back().glyphs[code] = g);
        } else if (kind == "c") {
            std::vector<std::array<int32_t, 6>> contour;
            std::string node;
            while (in >> node) {
                std::array<int32_t, 6> n{};
                char comma;
                std::istringstream(node) >> n[0] >> comma >> n[1] >> comma >> n[2] >> comma >> n[3] >> comma >> n[4] >> comma >> n[5];
                contour.push_back(n);
            }
            glyph->contours.push_back(contour);
        } else if (kind == "r") {
            std::array<int32_t, 3> r{};
            in >> r[0] >> r[1] >> r[2];
            glyph->references.push_back(r);
        }
    }
    return fonts;
}

constexpr int64_t kControlSlack = 4 * 65536;

Fixed whole(int32_t v) { return fixedFromInt(v); }

// Differences between the opened font and the source, at most a few described.
std::vector<std::string> compare(ObjRef font, const SourceFont& source, bool emptyRemoved) {
    std::vector<std::string> problems;
    auto problem = [&](const std::string& text) {
        if (problems.size() < 8) problems.push_back(text);
    };
    int32_t expectedCount = 0;
    for (const auto& [code, g] : source.glyphs) {
        const bool empty = g.contours.empty() && g.references.empty();
        if (empty && emptyRemoved) {
            if (characterForCode(font, code) != kNullObject) problem("empty character kept: " + g.name);
            continue;
        }
        ++expectedCount;
        const ObjRef character = characterForCode(font, code);
        if (character == kNullObject) {
            problem("missing " + g.name);
            continue;
        }
        if (tagFixed(character, tag::Width) != whole(g.width)) problem("width of " + g.name);
        const ObjRef members = compositeMembers(characterOutline(character));
        const int32_t count = members == kNullObject ? 0 : arrayCount(members);
        if (count != static_cast<int32_t>(g.contours.size() + g.references.size())) {
            problem("members of " + g.name);
            continue;
        }
        for (int32_t m = 0; m < count; ++m) {
            ObjRef member = kNullObject;
            getObjectRef(members, m, &member);
            if (m >= static_cast<int32_t>(g.contours.size())) {
                const auto& r = g.references[static_cast<size_t>(m) - g.contours.size()];
                TransformRecord matrix{};
                send(sel::CharCompPath::GetTransforms, member, &matrix, static_cast<TransformRecord*>(nullptr));
                if (!isKindOf(member, cls::CharCompPath) || send(sel::CharCompPath::CharacterCode, member) != r[0] ||
                    matrix.valueAt(4) != r[1] || matrix.valueAt(5) != r[2])
                    problem("reference " + std::to_string(m) + " of " + g.name);
                continue;
            }
            const auto& contour = g.contours[static_cast<size_t>(m)];
            if (!isKindOf(member, cls::CubicPath) || !isClosedPath(member) ||
                nodeCount(member) != static_cast<int32_t>(contour.size())) {
                problem("contour " + std::to_string(m) + " of " + g.name);
                continue;
            }
            for (int32_t k = 0; k < nodeCount(member); ++k) {
                NodePoints n{};
                getNodePoints(member, k, n);
                const auto& e = contour[static_cast<size_t>(k)];
                // Nodes exactly; controls within the few units by which bringing the points into
                // line aligns the handles of a smooth node, or of a tangent one with its line.
                const auto near = [](Fixed a, int32_t b) { return std::abs(int64_t{fixedRaw(a)} - fixedRaw(whole(b))) <= kControlSlack; };
                if (n[1].x != whole(e[0]) || n[1].y != whole(e[1]) || !near(n[0].x, e[2]) || !near(n[0].y, e[3]) ||
                    !near(n[2].x, e[4]) || !near(n[2].y, e[5])) {
                    problem("node " + std::to_string(k) + " of contour " + std::to_string(m) + " of " + g.name);
                    break;
                }
            }
        }
    }
    if (send(sel::Dict::EntryCount, fontCharacterTable(font)) != expectedCount) problem("character count");
    const ObjRef kerning = tagObject(font, tag::KerningTable);
    for (const auto& k : source.kerning)
        if (kerning == kNullObject || send(sel::Kerning::KernValue, kerning, k[0], k[1]) != whole(k[2]))
            problem("kerning " + std::to_string(k[0]) + " " + std::to_string(k[1]));
    return problems;
}

std::vector<uint8_t> fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(OlderDatabaseOracle, GeneratedDatabasesOpenToTheSourceFontsAndWriteAsType1) {
    const auto skipOrFail = [&](const std::string& why) {
        if (std::getenv("CI")) FAIL() << why;
        GTEST_SKIP() << why;
    };
    char pattern[] = "/tmp/fontdesk-olddb-oracle-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path folder = pattern;
    ::setenv("OLDDB_ORACLE_DIR", folder.c_str(), 1);
    std::vector<std::string> lines;
    std::string reason;
    if (!oracletesting::runOracleScript("olddb_oracle.py", "generate", lines, reason, "fontfiles")) {
        fs::remove_all(folder);
        return skipOrFail(reason);
    }
    const std::vector<SourceFont> fonts = parse(lines);
    ASSERT_EQ(fonts.size(), 2u);
    int opened = 0;
    for (const SourceFont& source : fonts) {
        // Under the sanitizers, where every block moves on every allocation, the smaller font only.
        if (kSanitizerBuild && source.name != "liberation") continue;
        ++opened;
        SCOPED_TRACE(source.name);
        {
            const std::vector<uint8_t> bytes = fileBytes(folder / (source.name + ".pcdb"));
            Retained document(sendClass(sel::ZibDoc::NewWithFont, cls::ZibDoc, kNullObject));
            const ObjRef font = readOlderPCDatabase(document.get(), bytes.data(), bytes.size());
            ASSERT_NE(font, kNullObject);
            send(sel::ZibDoc::AttachFont, document.get(), font);
            EXPECT_EQ(compare(font, source, false), std::vector<std::string>{}) << "PC";
        }
        for (const char* order : {"le", "be"}) {
            Retained file(newFileFromHostPath((folder / (source.name + "-" + order + ".fnt")).c_str()));
            Retained document(sendClass(sel::ZibDoc::NewWithFont, cls::ZibDoc, kNullObject));
            const ObjRef font = readVersion3Database(document.get(), file.get());
            ASSERT_NE(font, kNullObject) << order;
            send(sel::ZibDoc::AttachFont, document.get(), font);
            EXPECT_EQ(compare(font, source, true), std::vector<std::string>{}) << order;
        }
        // Opened as the program opens it, then written as Type 1.
        Retained given(sendClass(sel::ZibDoc::NewWithFont, cls::ZibDoc, kNullObject));
        Retained file(newFileFromHostPath((folder / (source.name + ".pcdb")).c_str()));
        ObjRef font = kNullObject;
        Failure failure{};
        ASSERT_TRUE(tryWithFailureFrame(
            [&] { font = sendClass(sel::FontRW::OpenFile, cls::FontRW, given.get(), file.get()); }, &failure))
            << failure.code;
        ASSERT_NE(font, kNullObject);
        release(tagObject(font, tag::Document));  // the count OpenFile hands over
        std::ofstream(folder / (source.name + ".pfb"), std::ios::binary) << type1writefonts::program(font, kModePFB);
    }
    std::vector<std::string> report;
    const bool checked = oracletesting::runOracleScript("olddb_oracle.py", "check", report, reason, "fontfiles");
    fs::remove_all(folder);
    if (!checked) return skipOrFail(reason);
    int failures = 0;
    for (const std::string& line : report) {
        if (line.rfind("fail ", 0) == 0 && ++failures <= 20) ADD_FAILURE() << line;
        if (line.rfind("checked ", 0) == 0) {
            int fontCount = 0, glyphCount = 0;
            std::istringstream(line.substr(8)) >> fontCount >> glyphCount;
            EXPECT_EQ(fontCount, opened);
            EXPECT_GT(glyphCount, 600 * opened);
        }
    }
    EXPECT_EQ(failures, 0);
}

}  // namespace
