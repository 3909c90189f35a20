// Type 1 fonts read against FreeType and the AFM files (type1read_oracle.py): every URW font and
// ten Latin Modern fonts are read whole; each glyph's outline, put back in the program's direction
// and with its references flattened, has FreeType's FT_LOAD_NO_SCALE points (a point may be 1 unit
// off where div made fractions or the smooth-handle pass moved a handle), its advance is the AFM's
// WX (FreeType's where there is no AFM), and its points' box the AFM's B; every glyph is in the
// encoding (tag 19). A fixture font that t1asm assembles (flex, seac, sbw, stem3, hint
// replacement, dotsection, div, nested Subrs) comes first. Under the sanitizers the fixture font
// and one small font are read.
// Without the tools or the fonts the test skips, except under CI, where it fails.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "geometry/editing/editinghooks.h"
#include "geometry/math/transformrecord.h"
#include "geometry/paths/comppath.h"
#include "geometry/paths/pathbase.h"
#include "fontfiles/output/fontoutput.h"
#include "fontmodel/values/units.h"
#include "hinting/model/hintlists.h"
#include "hinting/model/hintset.h"
#include "hinting/model/zones.h"
#include "postscript/type1read/fontreader.h"
#include "postscript/multmast/instance.h"
#include "fontfiles/type1write/fontgenerator.h"
#include "runtime/containers/dict.h"
#include "runtime/io/filter.h"
#include "runtime/containers/array.h"
#include "runtime/containers/mstring.h"
#include "runtime/tags.h"
#include "tests/geometry/oracletesting.h"
#include "tests/postscript/contourtesting.h"
#include "tests/postscript/interpretertesting.h"
#include "tests/support/sanitizers.h"

namespace {

using contourtesting::collectContours;
using contourtesting::Contour;
using contourtesting::describe;
using contourtesting::fileBytes;
using contourtesting::Point;

bool samePoint(const Point& a, const Point& b) {
    return a.on == b.on && std::fabs(a.x - b.x) <= 1.0001 && std::fabs(a.y - b.y) <= 1.0001;
}

// A control point on the node it belongs to is kept by FreeType and folded into the node here.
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

// Equal as cycles: FreeType drops a closing point that repeats the start.
bool sameCycle(const Contour& ours, Contour theirs) {
    theirs = withoutRetractedHandles(theirs);
    if (theirs.size() > 1 && samePoint(theirs.front(), theirs.back()) && theirs.size() == ours.size() + 1)
        theirs.pop_back();
    if (ours.size() != theirs.size()) return false;
    for (size_t shift = 0; shift < ours.size(); ++shift) {
        bool all = true;
        for (size_t i = 0; i < ours.size() && all; ++i) all = samePoint(ours[(i + shift) % ours.size()], theirs[i]);
        if (all) return true;
    }
    return ours.empty();
}

struct Glyph {
    std::string name;
    double advance = 0;
    std::string box;
    std::vector<Contour> contours;
};

struct FontCheck {
    std::string path;
    std::vector<Glyph> glyphs;
};

std::vector<FontCheck> parse(const std::vector<std::string>& lines) {
    std::vector<FontCheck> fonts;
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
            std::getline(in, g.box);
            if (!g.box.empty() && g.box[0] == ' ') g.box.erase(0, 1);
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

TEST(Type1ReadOracle, OutlinesAdvancesAndNamesAsFreeTypeAndTheAFMHaveThem) {
#if defined(FONTDESK_SANITIZER_BUILD)
    const char* mode = "sample";
#else
    const char* mode = "all";
#endif
    std::vector<std::string> lines;
    std::string reason;
    if (!oracletesting::runOracleScript("type1read_oracle.py", mode, lines, reason, "postscript")) {
        const char* ci = std::getenv("CI");
        if (ci && std::string(ci) == "true") FAIL() << reason;
        GTEST_SKIP() << reason;
    }
    const std::vector<FontCheck> fonts = parse(lines);
    ASSERT_FALSE(fonts.empty());
    int checkedGlyphs = 0;
    for (const FontCheck& check : fonts) {
        SCOPED_TRACE(check.path);
        Retained stream(pstest::bytesStream(fileBytes(check.path)));
        ObjRef read = kNullObject;
        Failure failure{};
        ASSERT_TRUE(tryWithFailureFrame([&] { read = readPostScriptFont(stream.get(), &runMultmastInstanceDialog); }, &failure))
            << failure.code << " " << failure.value;
        Retained font(read);
        std::map<std::string, int32_t> codes;
        const ObjRef encoding = tagObject(font.get(), tag::Encoding);
        ASSERT_NE(encoding, kNullObject);
        for (int32_t code = 0; code < arrayCount(encoding); ++code) {
            ObjRef name = kNullObject;
            getObjectRef(encoding, code, &name);
            char text[256];
            copyObjectText(name, text);
            if (characterForCode(font.get(), code) != kNullObject) codes[text] = code;
        }
        int problems = 0;
        for (const Glyph& g : check.glyphs) {
            const auto found = codes.find(g.name);
            if (found == codes.end()) {
                ADD_FAILURE() << g.name << " is not in the encoding";
                if (++problems > 5) break;
                continue;
            }
            const ObjRef character = characterForCode(font.get(), found->second);
            std::vector<Contour> ours;
            collectContours(characterOutline(character), 0, 0, 0, ours);
            bool same = ours.size() == g.contours.size();
            for (size_t i = 0; same && i < ours.size(); ++i) same = sameCycle(ours[i], g.contours[i]);
            EXPECT_TRUE(same) << g.name << "\n ours   " << describe(ours) << "\n theirs " << describe(g.contours);
            EXPECT_NEAR(fixedToDouble(tagFixed(character, tag::Width)), g.advance, 1.0) << g.name;
            if (g.box != "-" && !ours.empty()) {
                double box[4] = {1e9, 1e9, -1e9, -1e9};
                for (const Contour& c : ours) {
                    for (const Point& p : c) {
                        box[0] = std::min(box[0], p.x), box[1] = std::min(box[1], p.y);
                        box[2] = std::max(box[2], p.x), box[3] = std::max(box[3], p.y);
                    }
                }
                std::istringstream afm(g.box);
                double expected[4] = {};
                afm >> expected[0] >> expected[1] >> expected[2] >> expected[3];
                for (int k = 0; k < 4; ++k) EXPECT_NEAR(box[k], expected[k], 1.0) << g.name << " box " << k;
            }
            if (!same && ++problems > 5) break;
            ++checkedGlyphs;
        }
    }
    EXPECT_GT(checkedGlyphs, 150);
    // The fixture font lives in a folder the script made beside its output.
    const std::filesystem::path fixtures(fonts.front().path);
    if (fixtures.filename() == "fixtures.pfb") std::filesystem::remove_all(fixtures.parent_path());
}

struct StemCheck {
    std::string path;
    std::vector<double> blues, otherBlues, standard;
    int ascent = -1;
    std::vector<std::pair<std::string, std::string>> glyphs;  // name, "H ...|V ..."
};

std::vector<StemCheck> parseStems(const std::vector<std::string>& lines) {
    std::vector<StemCheck> fonts;
    for (const std::string& line : lines) {
        std::istringstream in(line);
        std::string op;
        in >> op;
        if (op == "F") {
            fonts.emplace_back();
            in >> fonts.back().path;
            continue;
        }
        if (fonts.empty()) continue;
        StemCheck& f = fonts.back();
        double v = 0;
        if (op == "Z" || op == "O" || op == "S") {
            auto& into = op == "Z" ? f.blues : op == "O" ? f.otherBlues : f.standard;
            while (in >> v) into.push_back(v);
        } else if (op == "A") {
            in >> f.ascent;
        } else if (op == "G") {
            std::string name;
            in >> name;
            f.glyphs.emplace_back(name, "");
        } else if ((op == "H" || op == "V") && !f.glyphs.empty()) {
            std::string rest;
            std::getline(in, rest);
            f.glyphs.back().second += op + rest + "|";
        }
    }
    return fonts;
}

std::string number(double v) {
    std::ostringstream text;
    text << v;
    return text.str();
}

// The stems of one direction as the oracle prints them ("H e0 e1 e0 e1 ...|"), sorted by pair.
std::string sortedStems(const std::string& op, std::vector<std::pair<double, double>> pairs) {
    if (pairs.empty()) return "";
    std::sort(pairs.begin(), pairs.end());
    std::string text = op;
    for (const auto& [a, b] : pairs) text += " " + number(a) + " " + number(b);
    return text + "|";
}

// The oracle's stems in program order, less those the hint model takes for duplicates: both edges
// nearer than its tolerance (2 units of the font) to those of an earlier stem.
std::string oracleStemsSorted(const std::string& printed) {
    const double tolerance = 2.0;
    std::string out;
    std::istringstream lines(printed);
    std::string line;
    while (std::getline(lines, line, '|')) {
        std::istringstream in(line);
        std::string op;
        in >> op;
        std::vector<std::pair<double, double>> pairs;
        double a = 0, b = 0;
        while (in >> a >> b) {
            const bool duplicate = std::any_of(pairs.begin(), pairs.end(), [&](const std::pair<double, double>& k) {
                return std::fabs(std::min(a, b) - std::min(k.first, k.second)) < tolerance &&
                       std::fabs(std::max(a, b) - std::max(k.first, k.second)) < tolerance;
            });
            if (!duplicate) pairs.emplace_back(a, b);
        }
        out += sortedStems(op, pairs);
    }
    return out;
}

std::string ourStems(ObjRef character) {
    std::string out;
    const ObjRef hints = tagObject(character, tag::Hints);
    for (const auto& [kind, op] : {std::pair{1, "H"}, std::pair{0, "V"}}) {
        const ObjRef list = hints == kNullObject ? kNullObject : hintList(hints, kind, false);
        std::vector<std::pair<double, double>> pairs;
        for (int32_t i = 0; list != kNullObject && i < arrayCount(list); ++i) {
            HintRecord r;
            getHint(list, i, r);
            pairs.emplace_back(fixedToDouble(r.e[0]), fixedToDouble(r.e[1]));
        }
        out += sortedStems(op, pairs);
    }
    return out;
}

// Zones, standard stems, the measured ascender and every glyph's stems against fontTools' reading
// of the same programs. Zones are the program's pairs in order of their bottoms (a flat one
// widened by a unit of the font each way), the first BlueValues pair the baseline zone, the rest of
// BlueValues top zones and OtherBlues bottom zones. Stems are those of every hint group (hint
// replacement keeps them all) with the side bearing added, less near-duplicates. The ascender is
// the "% ADL:" comment's where the program has one (the Latin Modern fonts), else measured.
TEST(Type1ReadOracle, StemsZonesAndAscenderAsFontToolsReadsThem) {
    std::vector<std::string> lines;
    std::string reason;
    if (!oracletesting::runOracleScript("type1read_oracle.py", kSanitizerBuild ? "stems-sample" : "stems-all", lines,
                                        reason, "postscript")) {
        const char* ci = std::getenv("CI");
        if (ci && std::string(ci) == "true") FAIL() << reason;
        GTEST_SKIP() << reason;
    }
    const std::vector<StemCheck> fonts = parseStems(lines);
    ASSERT_FALSE(fonts.empty());
    for (const StemCheck& check : fonts) {
        SCOPED_TRACE(check.path);
        Retained stream(pstest::bytesStream(fileBytes(check.path)));
        ObjRef read = kNullObject;
        Failure failure{};
        ASSERT_TRUE(tryWithFailureFrame([&] { read = readPostScriptFont(stream.get(), &runMultmastInstanceDialog); }, &failure))
            << failure.code << " " << failure.value;
        Retained font(read);

        std::vector<BlueZoneRecord> expected;
        const auto addPairs = [&](const std::vector<double>& values, bool blues) {
            for (size_t i = 0; i + 1 < values.size(); i += 2) {
                const Fixed widen = values[i] == values[i + 1] ? kFixedOne : 0;
                expected.push_back({blues ? (i == 0 ? kZoneBaseline : kZoneTop) : kZoneBottom,
                                    doubleToFixed(values[i]) - widen, doubleToFixed(values[i + 1]) + widen});
            }
        };
        addPairs(check.blues, true);
        addPairs(check.otherBlues, false);
        std::stable_sort(expected.begin(), expected.end(),
                         [](const BlueZoneRecord& a, const BlueZoneRecord& b) { return a.bottom < b.bottom; });
        const ObjRef zones = fontZones(font.get());
        ASSERT_EQ(arrayCount(zones), static_cast<int32_t>(expected.size()));
        for (int32_t i = 0; i < arrayCount(zones); ++i) {
            BlueZoneRecord z;
            getBlueZone(zones, i, z);
            EXPECT_EQ(z.zoneFlags & 3, expected[i].zoneFlags) << "zone " << i;
            EXPECT_EQ(z.bottom, expected[i].bottom) << "zone " << i;
            EXPECT_EQ(z.top, expected[i].top) << "zone " << i;
        }

        ASSERT_EQ(check.standard.size(), 4u);
        const auto pair = [&](int32_t t) {
            const ObjRef array = tagObject(font.get(), t);
            Fixed v[2] = {0, 0};
            if (array != kNullObject) {
                getArrayElement(array, 0, &v[0]);
                getArrayElement(array, 1, &v[1]);
            }
            return number(fixedToDouble(v[0])) + " " + number(fixedToDouble(v[1]));
        };
        EXPECT_EQ(pair(tag::HorizontalStems), number(check.standard[0]) + " " + number(check.standard[1]));
        EXPECT_EQ(pair(tag::VerticalStems), number(check.standard[2]) + " " + number(check.standard[3]));

        ASSERT_GE(check.ascent, 0);
        EXPECT_NEAR(tagLong(font.get(), tag::Ascent), check.ascent, 1);

        std::map<std::string, int32_t> codes;
        const ObjRef encoding = tagObject(font.get(), tag::Encoding);
        for (int32_t code = 0; encoding != kNullObject && code < arrayCount(encoding); ++code) {
            ObjRef name = kNullObject;
            getObjectRef(encoding, code, &name);
            char text[256];
            copyObjectText(name, text);
            if (characterForCode(font.get(), code) != kNullObject) codes[text] = code;
        }
        int problems = 0;
        for (const auto& [name, printed] : check.glyphs) {
            const auto found = codes.find(name);
            if (found == codes.end()) continue;  // the outline test reports missing glyphs
            const std::string ours = ourStems(characterForCode(font.get(), found->second));
            const std::string theirs = oracleStemsSorted(printed);
            EXPECT_EQ(ours, theirs) << name;
            if (ours != theirs && ++problems > 5) break;
        }
    }
}

ObjRef readBytes(const std::string& bytes) {
    Retained stream(pstest::bytesStream(bytes));
    ObjRef read = kNullObject;
    Failure failure{};
    if (!tryWithFailureFrame([&] { read = readPostScriptFont(stream.get(), &runMultmastInstanceDialog); }, &failure)) {
        ADD_FAILURE() << "read failed: " << failure.code << " " << failure.value;
        return kNullObject;
    }
    return read;
}

// A read font written again as a PFB or PFA program, or as a Type 3 font of compact procedures
// (relative or absolute), and read back: every glyph keeps its outline within 1 unit and its
// width.
TEST(Type1ReadOracle, FontsWrittenAndReadAgainKeepTheirGlyphs) {
#if defined(FONTDESK_SANITIZER_BUILD)
    const char* path = "/usr/share/fonts/type1/urw-base35/StandardSymbolsPS.t1";
    const uint32_t modes[] = {kModePFB, kOutputType3 | kOutputAbsolute};
#else
    const char* path = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1";
    const uint32_t modes[] = {kModePFB, kModePFA, kOutputType3, kOutputType3 | kOutputAbsolute};
#endif
    const std::string bytes = fileBytes(path);
    if (bytes.empty()) GTEST_SKIP() << "fonts-urw-base35 is missing";
#if !defined(FONTDESK_SANITIZER_BUILD)
    {
        // NimbusSans-Regular computes its StemSnapH ([78 81]) in code the reader hides from the
        // interpreter: the standard stems stay as StdHW and StdVW give them.
        Retained font(readBytes(bytes));
        ASSERT_TRUE(font);
        const auto pair = [&](int32_t t) {
            const ObjRef array = tagObject(font.get(), t);
            Fixed v[2] = {0, 0};
            if (array != kNullObject) {
                getArrayElement(array, 0, &v[0]);
                getArrayElement(array, 1, &v[1]);
            }
            return std::to_string(fixedToDouble(v[0])) + " " + std::to_string(fixedToDouble(v[1]));
        };
        EXPECT_EQ(pair(tag::HorizontalStems), "81.000000 78.000000");
        EXPECT_EQ(pair(tag::VerticalStems), "93.000000 83.000000");
    }
#endif
    for (const uint32_t mode : modes) {
        SCOPED_TRACE(mode);
        Retained original(readBytes(bytes));
        ASSERT_TRUE(original);
        // The writer works on fonts at the program's internal em.
        Retained copy(readBytes(bytes));
        ASSERT_TRUE(copy);
        send(sel::GenericFont::ScaleToUnitsPerEm, copy.get(), fixedFromInt(125));
        putLong(copy.get(), tag::UnitsPerEm, 0, 125);
        putLong(copy.get(), tag::UserUnitsPerEm, 0, 1000);
        const Fixed savedInternal = internalUnitsPerEm();
        setInternalUnitsPerEm(fixedFromInt(125));
        setUserUnitsPerEm(fixedFromInt(1000));
        const uint32_t flags = mode | kOutputStemHints | kOutputFlex;
        FontOutputRun run;
        prepareFontOutput(run, copy.get(), 1000, flags);
        const int32_t savedLineEnd = getLineEndMode();
        setLineEndMode(kLineEndCR);
        Retained stream(newHeapStream());
        streamOpen(stream.get(), kStreamReadWrite);
        generateFontProgram(run, copy.get(), stream.get(), flags);
        setLineEndMode(savedLineEnd);
        setInternalUnitsPerEm(savedInternal);
        std::string written(static_cast<size_t>(streamSize(stream.get())), '\0');
        streamSetPosition(stream.get(), 0);
        int32_t n = streamSize(stream.get());
        streamRead(stream.get(), &n, written.data());
        Retained again(readBytes(written));
        ASSERT_TRUE(again);

        const ObjRef table = fontCharacterTable(original.get());
        int mismatches = 0;
        for (int32_t i = 0; i < send(sel::Dict::EntryCount, table); ++i) {
            const int32_t code = dictKeyAt(table, i);
            const ObjRef before = dictObjectAt(table, i);
            const ObjRef after = characterForCode(again.get(), code);
            std::vector<Contour> a, b;
            collectContours(characterOutline(before), 0, 0, 0, a);
            if (after == kNullObject) {
                if (!a.empty()) ADD_FAILURE() << "code " << code << " is missing";
                continue;
            }
            collectContours(characterOutline(after), 0, 0, 0, b);
            bool same = a.size() == b.size();
            for (size_t k = 0; same && k < a.size(); ++k) same = sameCycle(b[k], a[k]);
            EXPECT_TRUE(same) << "code " << code << "\n before " << describe(a) << "\n after  " << describe(b);
            EXPECT_NEAR(fixedToDouble(tagFixed(after, tag::Width)), fixedToDouble(tagFixed(before, tag::Width)), 1.0);
            if (!same && ++mismatches > 5) break;
        }
    }
}

}  // namespace
