// The two-master fixture font (twomasters_fixture.txt, assembled by t1asm), whose charstrings blend
// through Subrs 7-10 and which states both masters' outlines (twomasters_oracle.py):
// - the oracles themselves: mmpfb's and FreeType's instances at five design points lie within 1
//   unit of the stated masters blended, and t1lint passes;
// - our reader: the first master chosen in the instance dialog gives master 0 as stated, and the
//   design midpoint gives mmpfb's instance there (read by FreeType), within 1 unit.
// The fixture is small, so the sanitizer build runs the same checks. Without the tools the tests
// skip, except under CI.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fontmodel/characters/character.h"
#include "fontmodel/fonts/font.h"
#include "fontmodel/model/tagged.h"
#include "framework/dialogs/dialogtoolkit.h"
#include "geometry/math/transformrecord.h"
#include "geometry/paths/comppath.h"
#include "geometry/paths/pathbase.h"
#include "postscript/multmast/instance.h"
#include "postscript/type1read/fontreader.h"
#include "runtime/containers/array.h"
#include "runtime/containers/mstring.h"
#include "runtime/core/failure.h"
#include "runtime/tags.h"
#include "tests/geometry/oracletesting.h"
#include "tests/postscript/contourtesting.h"
#include "tests/postscript/interpretertesting.h"

namespace {

namespace fs = std::filesystem;

void skipOrFail(const std::string& why) {
    if (std::getenv("CI")) FAIL() << why;
    GTEST_SKIP() << why;
}

TEST(TwoMasterFixture, MmpfbAndFreeTypeInstanceItAsStated) {
    std::vector<std::string> lines;
    std::string reason;
    if (!oracletesting::runOracleScript("twomasters_oracle.py", "check", lines, reason, "postscript"))
        return skipOrFail(reason);
    bool checked = false;
    for (const std::string& line : lines) {
        if (line.rfind("fail ", 0) == 0) ADD_FAILURE() << line;
        if (line.rfind("checked ", 0) == 0) {
            int instances = 0, glyphs = 0;
            double mmpfb = -1, freetype = -1;
            std::istringstream(line.substr(8)) >> instances >> glyphs >> mmpfb >> freetype;
            EXPECT_EQ(instances, 5);
            EXPECT_EQ(glyphs, 6);
            std::cout << "largest difference: mmpfb " << mmpfb << ", FreeType " << freetype << "\n";
            checked = true;
        }
    }
    EXPECT_TRUE(checked);
}

using contourtesting::collectContours;
using contourtesting::Contour;
using contourtesting::describe;
using contourtesting::fileBytes;
using contourtesting::Point;

struct Glyph {
    double advance = 0;
    std::vector<Contour> contours;
};
using Glyphs = std::map<std::string, Glyph>;

// The largest difference of two contours taken as cycles (any starting point), or a negative
// number when their points or kinds do not pair up.
double cycleDifference(const Contour& ours, const Contour& theirs) {
    if (ours.size() != theirs.size()) return -1;
    double best = -1;
    for (size_t shift = 0; shift < ours.size(); ++shift) {
        double largest = 0;
        for (size_t i = 0; i < ours.size() && largest >= 0; ++i) {
            const Point& a = ours[(i + shift) % ours.size()];
            const Point& b = theirs[i];
            largest = a.on != b.on ? -1 : std::max({largest, std::fabs(a.x - b.x), std::fabs(a.y - b.y)});
        }
        if (largest >= 0 && (best < 0 || largest < best)) best = largest;
    }
    return best;
}

std::map<std::string, Glyphs> parseWanted(const std::vector<std::string>& lines) {
    std::map<std::string, Glyphs> wanted;
    Glyphs* glyphs = nullptr;
    Glyph* glyph = nullptr;
    for (const std::string& line : lines) {
        std::istringstream in(line);
        std::string op, name;
        in >> op;
        if (op == "want") {
            in >> name;
            glyphs = &wanted[name];
            glyph = nullptr;
        } else if (op == "G" && glyphs) {
            in >> name;
            glyph = &(*glyphs)[name];
            in >> glyph->advance;
        } else if (op == "P" && glyph) {
            Contour c;
            Point p{};
            while (in >> p.x >> p.y >> p.on) c.push_back(p);
            glyph->contours.push_back(c);
        } else if (op == "fail") {
            ADD_FAILURE() << line;
        }
    }
    return wanted;
}

// Reads the program with the instance dialog answered by the steps; answers the largest
// difference from the wanted glyphs.
double readAndCompare(const std::string& program, std::vector<DialogStep> steps, const Glyphs& wanted) {
    clearDialogScripts();
    scriptDialog(kInstanceDialog, std::move(steps));
    Retained stream(pstest::bytesStream(program));
    ObjRef read = kNullObject;
    Failure failure{};
    const bool ok = tryWithFailureFrame([&] { read = readPostScriptFont(stream.get(), &runMultmastInstanceDialog); }, &failure);
    clearDialogScripts();
    EXPECT_TRUE(ok) << failure.code << " " << failure.value;
    if (!ok) return -1;
    Retained font(read);
    std::map<std::string, int32_t> codes;
    const ObjRef encoding = tagObject(font.get(), tag::Encoding);
    EXPECT_NE(encoding, kNullObject);
    for (int32_t code = 0; encoding != kNullObject && code < arrayCount(encoding); ++code) {
        ObjRef name = kNullObject;
        getObjectRef(encoding, code, &name);
        char text[256];
        copyObjectText(name, text);
        if (characterForCode(font.get(), code) != kNullObject) codes[text] = code;
    }
    double largest = 0;
    for (const auto& [name, want] : wanted) {
        SCOPED_TRACE(name);
        const auto found = codes.find(name);
        if (found == codes.end()) {
            ADD_FAILURE() << "not read";
            continue;
        }
        const ObjRef character = characterForCode(font.get(), found->second);
        const double advance = fixedToDouble(tagFixed(character, tag::Width));
        EXPECT_NEAR(advance, want.advance, 1.0);
        largest = std::max(largest, std::fabs(advance - want.advance));
        std::vector<Contour> ours;
        collectContours(characterOutline(character), 0, 0, 0, ours);
        bool same = ours.size() == want.contours.size();
        for (size_t i = 0; same && i < ours.size(); ++i) {
            const double d = cycleDifference(ours[i], want.contours[i]);
            same = d >= 0 && d <= 1.0 + 1e-9;
            largest = std::max(largest, d);
        }
        EXPECT_TRUE(same) << "\n ours   " << describe(ours) << "\n wanted " << describe(want.contours);
    }
    return largest;
}

TEST(TwoMasterFixture, OurReaderGivesMasterZeroAndTheMidpoint) {
    char pattern[] = "/tmp/fontdesk-twomasters-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path pfb = fs::path(pattern) / "twomasters.pfb";
    ::setenv("TWOMASTERS_PFB", pfb.c_str(), 1);
    std::vector<std::string> lines;
    std::string reason;
    const bool ran = oracletesting::runOracleScript("twomasters_oracle.py", "read", lines, reason, "postscript");
    ::unsetenv("TWOMASTERS_PFB");
    const std::string program = ran ? fileBytes(pfb) : std::string();
    fs::remove_all(pattern);
    if (!ran) return skipOrFail(reason);
    const std::map<std::string, Glyphs> wanted = parseWanted(lines);
    ASSERT_EQ(wanted.count("master0"), 1u);
    ASSERT_EQ(wanted.count("midpoint"), 1u);
    ASSERT_EQ(wanted.at("master0").size(), 6u);
    ASSERT_EQ(wanted.at("midpoint").size(), 6u);
    {
        SCOPED_TRACE("master 1 of 2 chosen");
        const double d =
            readAndCompare(program, {DialogStep::change(3, 1), DialogStep::press(1)}, wanted.at("master0"));
        std::cout << "largest difference from master 0: " << d << "\n";
    }
    {
        // The Weight slider at 450 turns design coordinates on: weights 0.5 and 0.5.
        SCOPED_TRACE("design 450");
        const double d =
            readAndCompare(program, {DialogStep::change(11, 450), DialogStep::press(1)}, wanted.at("midpoint"));
        std::cout << "largest difference from mmpfb's midpoint: " << d << "\n";
    }
}

}  // namespace
