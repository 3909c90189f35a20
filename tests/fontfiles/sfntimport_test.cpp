// The glyph import from installed TrueType fonts: the code field's texts, the dialog over the
// 'sfnt' resources of the open resource files, the imported outline against fontTools' reading
// of the same glyph, adding and replacing with one undo, and the names of the 'cvt ' trailer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fontfiles/truetype/sfntimport.h"
#include "fontfiles/truetype/ttwriter.h"
#include "fontmodel/document/docman.h"
#include "fontmodel/model/docservices.h"
#include "fontmodel/document/zibdoc.h"
#include "fontmodel/fonts/font.h"
#include "framework/dialogs/dialogtoolkit.h"
#include "geometry/paths/pathwalker.h"
#include "platform/base/tbxfiles.h"
#include "platform/base/tbxmemory.h"
#include "platform/base/tbxresources.h"
#include "runtime/containers/array.h"
#include "runtime/containers/mstring.h"
#include "runtime/core/failure.h"
#include "tests/fontfiles/truetypetesting.h"
#include "tests/fontmodel/fonttesting.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kPanicSans = "/usr/share/ruby-prawn/fonts/Panic+Sans.dfont";
constexpr TbxFourCC kSfnt = tbxFourCC("sfnt");

TEST(TrueTypeGlyphImportCode, FieldTexts) {
    const struct {
        const char* text;
        uint16_t code;
    } cases[] = {
        {"A", 65},      {"65", 65},        {"$0041", 65},      {"0041", 65},    {"$4G1", 0x2434},
        {"100", 100},   {"$100", 0x100},   {"$41", 0x41},      {"12345678", 0x1234},
        {" ", 32},      {"", 0},           {"AB", 0x4142},     {"$ZZZZ", 0x245A},
    };
    for (const auto& c : cases) EXPECT_EQ(trueTypeImportCodeFromText(c.text), c.code) << c.text;
    // What the field shows reads back as the same code.
    for (uint16_t code : {uint16_t{65}, uint16_t{200}, uint16_t{0x100}, uint16_t{0xFFF}, uint16_t{0x1000}, uint16_t{0xFFFF}})
        EXPECT_EQ(trueTypeImportCodeFromText(trueTypeImportCodeText(code).c_str()), code) << code;
    EXPECT_EQ(trueTypeImportCodeText(65), "A");
    EXPECT_EQ(trueTypeImportCodeText(0x20AC), "$20ac");
}

// One segment of a closed contour: a line (no controls) or a cubic to end.
struct Segment {
    bool curve = false;
    FixedPoint c1{}, c2{}, end{};
};
using Contour = std::vector<Segment>;

bool close(Fixed a, Fixed b) { return std::abs(int64_t{fixedRaw(a)} - fixedRaw(b)) <= 2; }
bool same(const FixedPoint& a, const FixedPoint& b) { return close(a.x, b.x) && close(a.y, b.y); }
bool same(const Segment& a, const Segment& b) {
    return a.curve == b.curve && same(a.end, b.end) && (!a.curve || (same(a.c1, b.c1) && same(a.c2, b.c2)));
}
bool sameCycle(const Contour& a, const Contour& b) {
    if (a.size() != b.size()) return false;
    for (size_t shift = 0; shift < b.size(); ++shift) {
        bool all = true;
        for (size_t i = 0; i < a.size() && all; ++i) all = same(a[i], b[(i + shift) % b.size()]);
        if (all) return true;
    }
    return a.empty();
}
std::string describe(const Contour& c) {
    std::string text;
    for (const Segment& s : c) {
        char buffer[160];
        if (s.curve)
            std::snprintf(buffer, sizeof buffer, " C %.3f %.3f %.3f %.3f %.3f %.3f", fixedRaw(s.c1.x) / 65536.0, fixedRaw(s.c1.y) / 65536.0,
                          fixedRaw(s.c2.x) / 65536.0, fixedRaw(s.c2.y) / 65536.0, fixedRaw(s.end.x) / 65536.0, fixedRaw(s.end.y) / 65536.0);
        else
            std::snprintf(buffer, sizeof buffer, " L %.3f %.3f", fixedRaw(s.end.x) / 65536.0, fixedRaw(s.end.y) / 65536.0);
        text += buffer;
    }
    return text;
}

// The contours of an outline, each closed back to its start by a line where it does not end there.
struct ContourWalker : PathWalker {
    std::vector<Contour> contours;
    FixedPoint first{};
};
void finishContour(ContourWalker& w) {
    if (w.contours.empty()) return;
    Contour& c = w.contours.back();
    if (c.empty() || !same(c.back().end, w.first)) c.push_back({false, {}, {}, w.first});
}
std::vector<Contour> contoursOf(ObjRef outline) {
    ContourWalker w;
    initPathWalker(outline, w, nullptr);
    w.move = [](Fixed x, Fixed y, PathWalker* p) {
        auto& self = *static_cast<ContourWalker*>(p);
        finishContour(self);
        self.contours.emplace_back();
        self.first = self.current = {x, y};
    };
    w.line = [](Fixed x, Fixed y, PathWalker* p) {
        auto& self = *static_cast<ContourWalker*>(p);
        if (!(x == self.current.x && y == self.current.y)) self.contours.back().push_back({false, {}, {}, {x, y}});
        self.current = {x, y};
    };
    w.curve = [](Fixed ax, Fixed ay, Fixed bx, Fixed by, Fixed x, Fixed y, PathWalker* p) {
        auto& self = *static_cast<ContourWalker*>(p);
        self.contours.back().push_back({true, {ax, ay}, {bx, by}, {x, y}});
        self.current = {x, y};
    };
    w.close = [](PathWalker*) {};
    send(sel::GenericPath::IterateSegments, outline, static_cast<PathWalker*>(&w));
    finishContour(w);
    return w.contours;
}

// sfnt_oracle.py's contour of points (font units, implied on-curve points in) as segments: a
// quadratic raised to the cubic of the same curve, divisions truncated as the reader does.
Contour contourFromPoints(const std::vector<std::array<int64_t, 3>>& points) {
    Contour c;
    const size_t n = points.size();
    size_t first = 0;
    while (first < n && points[first][2] == 0) ++first;
    if (first == n) return c;
    auto at = [&](size_t k) { return points[(first + k) % n]; };
    auto fixed = [](int64_t v) { return fixedFromRaw(static_cast<int32_t>(v * 65536)); };
    for (size_t k = 1; k <= n; ++k) {
        const auto p = at(k);
        if (p[2] != 0) {
            c.push_back({false, {}, {}, {fixed(p[0]), fixed(p[1])}});
            continue;
        }
        const auto a = at(k - 1), e = at(k + 1);
        auto raise = [&](int i, Fixed& c1, Fixed& c2) {
            const int64_t av = a[i] * 65536, qv = p[i] * 65536, ev = e[i] * 65536;
            const int64_t t2 = 2 * (qv - av), t1 = av - 2 * qv + ev;
            c1 = fixedFromRaw(static_cast<int32_t>(av + t2 / 3));
            c2 = fixedFromRaw(static_cast<int32_t>(fixedRaw(c1) + (t2 + t1) / 3));
        };
        Segment s{true, {}, {}, {fixed(e[0]), fixed(e[1])}};
        raise(0, s.c1.x, s.c2.x);
        raise(1, s.c1.y, s.c2.y);
        c.push_back(s);
        ++k;
    }
    return c;
}

struct OracleGlyph {
    int advance = 0;
    std::vector<Contour> contours;
};

// sfnt_oracle.py's reading of one code of the font file.
bool oracleGlyph(const fs::path& font, int code, OracleGlyph& out) {
    const std::string command = "/usr/bin/python3 " + std::string(FONTDESK_SOURCE_DIR) + "/tests/fontfiles/sfnt_oracle.py '" +
                                font.string() + "' " + std::to_string(code);
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return false;
    std::string text;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
    if (pclose(pipe) != 0) return false;
    std::istringstream lines(text);
    bool found = false;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string kind, w;
        words >> kind;
        if (kind == "code") {
            int c = 0, glyph = 0;
            words >> c >> w >> glyph >> w >> out.advance;
            found = c == code;
        } else if (kind == "contour" && found) {
            std::vector<std::array<int64_t, 3>> points;
            for (std::string p; words >> p;) {
                double x = 0, y = 0;
                int on = 0;
                std::sscanf(p.c_str(), "%lf,%lf,%d", &x, &y, &on);
                points.push_back({static_cast<int64_t>(x), static_cast<int64_t>(y), on});
            }
            out.contours.push_back(contourFromPoints(points));
        }
    }
    return found;
}

// A document whose font has Panic Sans's em (2048 units, so that the outline is in its units),
// with Panic+Sans.dfont and a resource file of the test's own open.
class TrueTypeGlyphImport : public truetypetesting::TrueTypeFont {
protected:
    void SetUp() override {
        truetypetesting::TrueTypeFont::SetUp();
        clearDialogScripts();
        char pattern[] = "/tmp/fontdesk-sfntimport-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
        document = Retained(sendClass(sel::Object::New, cls::ZibDoc));
        manager = Retained(newDocumentManager(cls::ZibDocMan, document.get()));
        target = documentFont(document.get());
        putFixed(target, tag::UnitsPerEm, 0, fixedFromInt(2048));
        ch = fonttesting::characterOf(target, 'A');
        TbxFileSpec spec{};
        if (!fs::exists(kPanicSans)) GTEST_SKIP() << kPanicSans << " is missing (ruby-prawn)";
        ASSERT_EQ(tbxFileSpecFromHostPath(kPanicSans, &spec), 0);
        panic = TbxOpenResourceFileAt(spec.volume, spec.parentId, spec.name, kTbxPermissionRead);
        ASSERT_GT(panic, 0);
    }
    void TearDown() override {
        clearDialogScripts();
        if (own > 0) TbxResourceFileClose(own);
        if (panic > 0) TbxResourceFileClose(panic);
        if (TbxProgramResourceFile()) TbxResourceFileSelect(TbxProgramResourceFile());
        fs::remove_all(folder);
        truetypetesting::TrueTypeFont::TearDown();
    }

    // A resource file of the test's own, current, holding each font under its name.
    void openOwnFile(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& fonts) {
        TbxFileSpec spec{};
        ASSERT_EQ(tbxFileSpecFromHostPath((folder + "/fonts").c_str(), &spec), 0);
        TbxCreateResourceForkAt(spec.volume, spec.parentId, spec.name);
        own = TbxOpenResourceFileAt(spec.volume, spec.parentId, spec.name, kTbxPermissionReadWrite);
        ASSERT_GT(own, 0);
        int16_t id = 300;
        for (const auto& [name, bytes] : fonts) {
            TbxHandle h = TbxBlockNew(static_cast<int32_t>(bytes.size()));
            std::memcpy(TbxBlockPointer(h), bytes.data(), bytes.size());
            TbxPStr pascal[256];
            pascal[0] = static_cast<uint8_t>(name.size());
            std::memcpy(pascal + 1, name.data(), name.size());
            TbxResourceAdd(h, kSfnt, id++, pascal);
            ASSERT_EQ(TbxResourceResult(), 0);
        }
    }
    // The bytes of the named 'sfnt' resource, written out as a .ttf for the oracle.
    fs::path extract(const char* name) {
        TbxPStr pascal[256];
        pascal[0] = static_cast<uint8_t>(std::strlen(name));
        std::memcpy(pascal + 1, name, pascal[0]);
        const TbxHandle h = TbxResourceByName(kSfnt, pascal);
        const fs::path path = fs::path(folder) / (std::string(name) + ".ttf");
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(TbxBlockPointer(h)), TbxBlockGetSize(h));
        return path;
    }
    // Runs the import with the dialog choosing the entry and typing the code.
    int32_t import(int32_t entry, const char* code, bool replace, Failure* failure = nullptr) {
        scriptDialog(kTrueTypeImportDialog,
                     {DialogStep::change(4, entry), DialogStep::changeText(6, code), DialogStep::press(1)});
        int32_t answer = -1;
        Failure caught{};
        if (!tryWithFailureFrame(
                [&] { answer = trueTypeImportIntoCharacter(0, kNullObject, ch, manager.get(), replace ? 1 : 0); }, &caught)) {
            if (failure) *failure = caught;
            return -2;
        }
        return answer;
    }

    std::string folder;
    Retained document, manager;
    ObjRef target = kNullObject, ch = kNullObject;
    int16_t panic = 0, own = 0;
};

// The pop-up lists every 'sfnt' of the open files, the current file's first; the glyph comes in
// as fontTools reads it, with the advance of the code as the width, and one undo takes it back.
TEST_F(TrueTypeGlyphImport, TheGlyphAsFontToolsReadsItWithOneUndo) {
    std::vector<std::string> entries;
    scriptDialog(kTrueTypeImportDialog, {DialogStep::lookAt([&] { entries = dialogPopupEntries(4); }), DialogStep::press(2)});
    EXPECT_EQ(trueTypeImportIntoCharacter(0, kNullObject, ch, manager.get(), 0), 0);
    // The fixture's file is current; the program's own families carry their outlines too.
    EXPECT_EQ(entries, (std::vector<std::string>{"PanicSans", "PanicSans-Bold", "PanicSans-Italic", "PanicSans-BoldItalic",
                                                 "DejaVu Sans", "DejaVu Sans Bold", "DejaVu Sans Mono"}));
    EXPECT_EQ(characterOutline(ch) == kNullObject || nodeCount(characterOutline(ch)) == 0, true);

    const fs::path italic = extract("PanicSans-Italic");
    for (const char* code : {"A", "g", "$e9"}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(import(3, code, true), 1);
        OracleGlyph expected;
        ASSERT_TRUE(oracleGlyph(italic, trueTypeImportCodeFromText(code), expected));
        const std::vector<Contour> ours = contoursOf(characterOutline(ch));
        ASSERT_EQ(ours.size(), expected.contours.size());
        for (size_t k = 0; k < ours.size(); ++k) {
            bool matched = false;
            for (const Contour& e : expected.contours) matched = matched || sameCycle(ours[k], e);
            EXPECT_TRUE(matched) << k << ":" << describe(ours[k]);
        }
        EXPECT_EQ(tagFixed(ch, tag::Width), fixedFromInt(expected.advance));
    }
    const TrueTypeGlyphImportOptions kept = readTrueTypeImportOptions(preferenceRecord(kPrefTrueTypeGlyphImport));
    EXPECT_EQ(kept.fontItem, 3);
    EXPECT_STREQ(kept.fontName, "PanicSans-Italic");
    EXPECT_EQ(kept.code, 0xE9);
    // Three imports, three undos back to the empty character.
    for (int i = 0; i < 3; ++i) send(sel::DocMan::Undo, manager.get());
    EXPECT_EQ(nodeCount(characterOutline(ch)), 0);
}

// Adding keeps the outline and the width; replacing takes the glyph's advance, since the new
// outline is empty when it is tested; a glyph without contours records nothing.
TEST_F(TrueTypeGlyphImport, AddingKeepsTheOutlineAndWidthReplacingDoesNot) {
    fonttesting::squareCharacter(target, 'A', 0, 0, 10);
    putFixed(ch, tag::Width, 0, fixedFromInt(500));
    const size_t before = contoursOf(characterOutline(ch)).size();
    ASSERT_EQ(import(1, "o", false), 1);
    EXPECT_EQ(contoursOf(characterOutline(ch)).size(), before + 2);
    EXPECT_EQ(tagFixed(ch, tag::Width), fixedFromInt(500));

    ASSERT_EQ(import(1, "o", true), 1);
    EXPECT_EQ(contoursOf(characterOutline(ch)).size(), 2u);
    OracleGlyph expected;
    ASSERT_TRUE(oracleGlyph(extract("PanicSans"), 'o', expected));
    EXPECT_EQ(tagFixed(ch, tag::Width), fixedFromInt(expected.advance));

    // The space has no contour: nothing changes and no command is recorded.
    ASSERT_EQ(import(1, " ", true), 1);
    EXPECT_EQ(contoursOf(characterOutline(ch)).size(), 2u);
    send(sel::DocMan::Undo, manager.get());
    EXPECT_EQ(contoursOf(characterOutline(ch)).size(), before + 2);
    EXPECT_EQ(tagFixed(ch, tag::Width), fixedFromInt(500));
}

// A name that is not an installed 'sfnt' fails with the resource layer's result and changes
// nothing; a cancelled dialog answers 0.
TEST_F(TrueTypeGlyphImport, UnknownFontFailsAndCancelChangesNothing) {
    TrueTypeGlyphImportOptions options;
    std::snprintf(options.fontName, sizeof options.fontName, "No Such Font");
    Failure failure{};
    EXPECT_FALSE(tryWithFailureFrame([&] { importSfntGlyph(ch, true, manager.get(), options); }, &failure));
    EXPECT_EQ(failure.code, kTbxResourceNotFound);
    EXPECT_EQ(nodeCount(characterOutline(ch)), 0);

    scriptDialog(kTrueTypeImportDialog, {DialogStep::changeText(6, "B"), DialogStep::press(2)});
    EXPECT_EQ(trueTypeImportIntoCharacter(0, kNullObject, ch, manager.get(), 1), 0);
    EXPECT_EQ(nodeCount(characterOutline(ch)), 0);
    EXPECT_EQ(readTrueTypeImportOptions(preferenceRecord(kPrefTrueTypeGlyphImport)).accepted, 0);
}

// The names the TrueType writer hides at the end of 'cvt ' join the target font's list; a
// trailer whose count of strings was changed adds none.
TEST_F(TrueTypeGlyphImport, TrailerNamesJoinTheFontsList) {
    // The fixture's font written with a name list and a notice.
    addLatinCharacters();
    Retained list(sendClass(sel::Object::New, cls::OidArray));
    for (const char* n : {"Alpha", "Beta"}) {
        Retained s(newMStringWithText(cls::MString, n, static_cast<int32_t>(std::strlen(n))));
        appendObjectRef(list.get(), s.get());
    }
    send(sel::Object::SetObject, font.get(), tag::NameList, 0, list.get());
    setTaggedString(font.get(), tag::Notice, 0, "Made here");
    const std::vector<uint8_t> written = write(0x40);
    const truetypetesting::ParsedFont parsed = truetypetesting::parseFont(written);
    std::vector<uint8_t> altered = written;
    const auto& cvt = parsed.tables.at("cvt ");
    altered[cvt.offset + cvt.length - 3] ^= 1;  // the count of strings
    openOwnFile({{"Written", written}, {"Altered", altered}});

    putFixed(target, tag::UnitsPerEm, 0, fixedFromInt(1000));
    auto names = [&] {
        std::vector<std::string> out;
        const ObjRef list = tagObject(target, tag::NameList);
        for (int32_t i = 0; list != kNullObject && i < arrayCount(list); ++i) {
            ObjRef name = kNullObject;
            getObjectRef(list, i, &name);
            char text[256] = {};
            send(sel::Atom::GetCString, name, text, int32_t{sizeof text});
            out.push_back(text);
        }
        return out;
    };
    ASSERT_EQ(import(2, "A", true), 1);  // the current file's second: Altered
    EXPECT_EQ(names(), std::vector<std::string>{});
    ASSERT_EQ(import(1, "A", true), 1);
    EXPECT_EQ(names(), (std::vector<std::string>{"Alpha", "Beta", "Made here"}));
    // The triangle of A at 1000 units to the em.
    const std::vector<Contour> ours = contoursOf(characterOutline(ch));
    ASSERT_EQ(ours.size(), 1u);
    EXPECT_TRUE(sameCycle(ours[0], {{false, {}, {}, {0, 0}},
                                    {false, {}, {}, {fixedFromInt(300), fixedFromInt(700)}},
                                    {false, {}, {}, {fixedFromInt(600), 0}}}))
        << describe(ours[0]);
}

}  // namespace
