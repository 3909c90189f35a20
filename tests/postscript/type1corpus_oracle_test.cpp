// Type 1 fonts of Debian's TeX packages (type1corpus_oracle.py names the sample: TeX Gyre, a Latin
// Modern font, rsfs10, manfnt, a URW font of texlive-fonts-recommended) read and written again:
//   - every glyph read has fontTools' decomposed outline (in the program's direction; a control
//     point on its node folded into it, a point 1 unit off where div made fractions) and advance;
//   - each font, brought to the internal em as opening does and written as a PFB with hints and
//     flex, reads back in fontTools with every glyph of the source, its advance and its points
//     within 1 unit, renders in FreeType (unhinted) as the source does, and keeps its BlueScale
//     and UniqueID (checked by the script).
// Under the sanitizers one small font. Without the tools or the fonts the test skips, except
// under CI, where it fails.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fontmodel/characters/character.h"
#include "fontmodel/fonts/font.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/values/units.h"
#include "postscript/type1read/fontreader.h"
#include "postscript/multmast/instance.h"
#include "runtime/containers/array.h"
#include "runtime/containers/mstring.h"
#include "tests/geometry/oracletesting.h"
#include "tests/postscript/contourtesting.h"
#include "tests/postscript/interpretertesting.h"
#include "tests/postscript/type1writefonts.h"
#include "tests/support/sanitizers.h"

namespace {

namespace fs = std::filesystem;
using contourtesting::Contour;
using contourtesting::Point;

bool near(const Point& a, const Point& b) {
    return a.on == b.on && std::fabs(a.x - b.x) <= 1.0001 && std::fabs(a.y - b.y) <= 1.0001;
}

// A control point on its node: the reader folds it into the node.
Contour withoutRetractedHandles(const Contour& c) {
    Contour out;
    for (size_t i = 0; i < c.size(); ++i) {
        const Point& p = c[i];
        const Point& before = c[(i + c.size() - 1) % c.size()];
        const Point& after = c[(i + 1) % c.size()];
        const auto onAt = [&](const Point& q) { return q.on && q.x == p.x && q.y == p.y; };
        if (!p.on && (onAt(before) || onAt(after))) continue;
        out.push_back(p);
    }
    return out;
}

bool sameCycle(const Contour& ours, const Contour& given) {
    const Contour theirs = withoutRetractedHandles(given);
    if (ours.size() != theirs.size()) return false;
    for (size_t shift = 0; shift < ours.size(); ++shift) {
        bool all = true;
        for (size_t i = 0; i < ours.size() && all; ++i) all = near(ours[(i + shift) % ours.size()], theirs[i]);
        if (all) return true;
    }
    return ours.empty();
}

struct Glyph {
    std::string name;
    double advance = 0;
    std::vector<Contour> contours;
};

struct Source {
    std::string path;
    std::vector<Glyph> glyphs;
};

std::vector<Source> parse(const std::vector<std::string>& lines) {
    std::vector<Source> fonts;
    for (const std::string& line : lines) {
        std::istringstream in(line);
        std::string op;
        in >> op;
        if (op == "F") {
            fonts.emplace_back();
            in >> fonts.back().path;
        } else if (op == "G" && !fonts.empty()) {
            Glyph g;
            in >> g.name >> g.advance;
            fonts.back().glyphs.push_back(g);
        } else if (op == "P" && !fonts.empty() && !fonts.back().glyphs.empty()) {
            Contour c;
            Point p{};
            while (in >> p.x >> p.y >> p.on) c.push_back(p);
            fonts.back().glyphs.back().contours.push_back(c);
        }
    }
    return fonts;
}

ObjRef readFile(const std::string& path) {
    Retained stream(pstest::bytesStream(contourtesting::fileBytes(path)));
    ObjRef read = kNullObject;
    Failure failure{};
    if (!tryWithFailureFrame([&] { read = readPostScriptFont(stream.get(), &runMultmastInstanceDialog); }, &failure))
        ADD_FAILURE() << path << ": read failed " << failure.code << " " << failure.value;
    return read;
}

// The characters of the font by glyph name.
std::map<std::string, ObjRef> byName(ObjRef font) {
    std::map<std::string, ObjRef> out;
    const ObjRef encoding = tagObject(font, tag::Encoding);
    for (int32_t code = 0; encoding != kNullObject && code < arrayCount(encoding); ++code) {
        ObjRef name = kNullObject;
        getObjectRef(encoding, code, &name);
        char text[256];
        copyObjectText(name, text);
        if (const ObjRef character = characterForCode(font, code)) out[text] = character;
    }
    return out;
}

TEST(Type1CorpusOracle, DebianTeXFontsReadAsFontToolsAndWrittenAsTheirSources) {
    std::vector<std::string> lines;
    std::string reason;
    const auto skipOrFail = [&](const std::string& why) {
        if (std::getenv("CI")) FAIL() << why;
        GTEST_SKIP() << why;
    };
    if (!oracletesting::runOracleScript("type1corpus_oracle.py", kSanitizerBuild ? "fonts-small" : "fonts", lines,
                                        reason, "postscript"))
        return skipOrFail(reason);
    const std::vector<Source> sources = parse(lines);
    ASSERT_FALSE(sources.empty());
    char pattern[] = "/tmp/fontdesk-t1corpus-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path folder = pattern;
    const Fixed user = userUnitsPerEm(), internal = internalUnitsPerEm();
    int glyphs = 0;
    for (const Source& source : sources) {
        SCOPED_TRACE(source.path);
        Retained font(readFile(source.path));
        ASSERT_TRUE(font);
        const std::map<std::string, ObjRef> characters = byName(font.get());
        int problems = 0;
        for (const Glyph& g : source.glyphs) {
            const auto found = characters.find(g.name);
            if (found == characters.end()) {
                ADD_FAILURE() << g.name << " was not read";
                if (++problems > 5) break;
                continue;
            }
            std::vector<Contour> ours;
            contourtesting::collectContours(characterOutline(found->second), 0, 0, 0, ours);
            bool same = ours.size() == g.contours.size();
            for (size_t i = 0; same && i < ours.size(); ++i) same = sameCycle(ours[i], g.contours[i]);
            EXPECT_TRUE(same) << g.name << "\n ours   " << contourtesting::describe(ours) << "\n theirs "
                              << contourtesting::describe(g.contours);
            EXPECT_NEAR(fixedToDouble(tagFixed(found->second, tag::Width)), g.advance, 1.0) << g.name;
            if (!same && ++problems > 5) break;
            ++glyphs;
        }
        // Written as the program writes an opened font: at the internal em, user units of 1000.
        send(sel::GenericFont::ScaleToUnitsPerEm, font.get(), fixedFromInt(125));
        putLong(font.get(), tag::UnitsPerEm, 0, 125);
        putLong(font.get(), tag::UserUnitsPerEm, 0, 1000);
        setInternalUnitsPerEm(fixedFromInt(125));
        setUserUnitsPerEm(fixedFromInt(1000));
        const std::string name = fs::path(source.path).stem().string();
        std::ofstream(folder / (name + ".pfb"), std::ios::binary)
            << type1writefonts::program(font.get(), kModePFB | kOutputStemHints | kOutputFlex);
        setInternalUnitsPerEm(internal);
        setUserUnitsPerEm(user);
    }
    EXPECT_GT(glyphs, kSanitizerBuild ? 20 : 3000);
    std::vector<std::string> report;
    ::setenv("TYPE1CORPUS_ORACLE_DIR", folder.c_str(), 1);
    const bool ran = oracletesting::runOracleScript("type1corpus_oracle.py", "check", report, reason, "postscript");
    ::unsetenv("TYPE1CORPUS_ORACLE_DIR");
    fs::remove_all(folder);
    if (!ran) return skipOrFail(reason);
    int failures = 0;
    bool checked = false;
    for (const std::string& line : report) {
        if (line.rfind("fail ", 0) == 0 && ++failures <= 30) ADD_FAILURE() << line;
        if (line.rfind("checked ", 0) == 0) {
            int fonts = 0, count = 0;
            std::istringstream(line.substr(8)) >> fonts >> count;
            EXPECT_EQ(fonts, static_cast<int>(sources.size()));
            EXPECT_GE(count, glyphs);
            checked = true;
        }
    }
    EXPECT_TRUE(checked);
    EXPECT_EQ(failures, 0);
}

}  // namespace
