// The Type 1 writer: charstring numbers, the charstring of small outlines (short forms, flex,
// stems, seac, unused characters), and whole font programs as PFB and PFA checked for their
// framing and by t1lint and t1disasm (lcdf-typetools, t1utils; skipped without them, except under
// CI).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "fontmodel/encodings/encodings.h"
#include "fontmodel/model/tagged.h"
#include "fontfiles/output/fontoutput.h"
#include "fontmodel/values/units.h"
#include "geometry/math/transform.h"
#include "hinting/model/hintlists.h"
#include "hinting/model/hintset.h"
#include "hinting/model/zones.h"
#include "postscript/type1/type1filters.h"
#include "postscript/type1read/fontreader.h"
#include "fontfiles/type1write/charstrings.h"
#include "fontfiles/type1write/fontgenerator.h"
#include "runtime/containers/names.h"
#include "runtime/containers/tagprops.h"
#include "runtime/core/services.h"
#include "runtime/io/file.h"
#include "runtime/io/filter.h"
#include "tests/fontmodel/fonttesting.h"
#include "tests/geometry/oracletesting.h"
#include "tests/support/runtimetesting.h"

using namespace fonttesting;

namespace {

std::vector<int> numberBytes(int32_t v) {
    uint8_t b[5];
    const int32_t n = charStringNumberBytes(v, b);
    return std::vector<int>(b, b + n);
}

TEST(CharStringNumbers, ShortestForms) {
    const struct {
        int32_t value;
        std::vector<int> bytes;
    } cases[] = {
        {0, {139}},
        {-107, {32}},
        {107, {246}},  // one byte, as the table says
        {108, {247, 0}},
        {1131, {250, 255}},
        {-108, {251, 0}},
        {-1131, {254, 255}},
        {1132, {255, 0, 0, 4, 108}},
        {-32768, {255, 0xFF, 0xFF, 0x80, 0x00}},
    };
    for (const auto& c : cases) EXPECT_EQ(numberBytes(c.value), c.bytes) << c.value;
}

// A font at the internal em of 125 (output scale 8) whose characters the tests add.
class Type1Font : public ::testing::Test {
protected:
    void SetUp() override {
        font = Retained(newOutlineFont());
        putFixed(font.get(), tag::UnitsPerEm, 0, fixedFromInt(125));
        setTaggedString(font.get(), tag::FontName, 0, "Fixture-Regular");
        names = Retained(sendClass(sel::Atom::NewArray, cls::PSArray, 256));
        for (int32_t code = 0; code < 256; ++code) name(code, ".notdef");
        send(sel::Object::SetObject, font.get(), tag::Encoding, 0, names.get());
        savedLineEnd = getLineEndMode();
    }
    void TearDown() override {
        setEncodingSlot(kNullObject, kFontEncodingSlot);
        setLineEndMode(savedLineEnd);
    }
    void name(int32_t code, const char* glyph) {
        send(sel::Atom::PutAt, names.get(), code, namePoolIntern(cls::MName, glyph).id());
    }
    // Output units (1000 to the em) to internal units.
    static Fixed U(double v) { return doubleToFixed(v / 8.0); }
    ObjRef character(int32_t code, const char* glyph, double width) {
        name(code, glyph);
        ObjRef ch = characterOf(font.get(), code);
        putFixed(ch, tag::Width, 0, U(width));
        return ch;
    }
    ObjRef contour(ObjRef ch) {
        NewObject path(sendClass(sel::Object::New, cls::CubicPath));
        send(sel::Atom::Append, compositeMembers(outlineOf(ch)), path.get());
        return path.take();
    }
    void moveTo(ObjRef c, double x, double y) { send(sel::PointArray::AddCornerPoint, c, U(x), U(y)); }
    void lineTo(ObjRef c, double x, double y) { send(sel::PointArray::AddLineTo, c, U(x), U(y)); }
    void curveTo(ObjRef c, double x1, double y1, double x2, double y2, double x3, double y3) {
        send(sel::CubicPath::AddCurveTo, c, U(x1), U(y1), U(x2), U(y2), U(x3), U(y3));
    }
    void close(ObjRef c) {
        send(sel::GenericPath::SetClosed, c, true);
        send(sel::GenericPath::Normalize, c);
    }
    // "A", "acute" (the standard encoding's 194) and "Aacute" at 0xE1, a composite of references
    // to A and to the acute moved by (150, 200); answers Aacute.
    ObjRef accentedA() {
        name('A', "A");
        name(0xC2, "acute");
        ObjRef a = character('A', "A", 600);
        ObjRef ca = contour(a);
        moveTo(ca, 0, 0), lineTo(ca, 300, 700), lineTo(ca, 600, 0), close(ca);
        ObjRef acute = character(0xC2, "acute", 300);
        ObjRef cc = contour(acute);
        moveTo(cc, 100, 500), lineTo(cc, 200, 600), lineTo(cc, 200, 500), close(cc);
        ObjRef aacute = character(0xE1, "Aacute", 600);
        NewObject base(sendClass(sel::CharCompPath::NewReference, cls::CharCompPath, font.get(), &identityMatrix,
                                 int32_t('A')));
        TransformRecord move = identityMatrix;
        move.setFixed(kCoefTx, U(150));
        move.setFixed(kCoefTy, U(200));
        updateMatrixFlags(move, true);
        NewObject accent(sendClass(sel::CharCompPath::NewReference, cls::CharCompPath, font.get(), &move, int32_t(0xC2)));
        send(sel::Atom::Append, compositeMembers(outlineOf(aacute)), base.take());
        send(sel::Atom::Append, compositeMembers(outlineOf(aacute)), accent.take());
        return aacute;
    }
    // The plain charstring of the character (lead bytes dropped), or "" when nothing was written.
    std::string charString(int32_t code, ObjRef ch, uint32_t flags = 0) {
        FontOutputRun run;
        prepareFontOutput(run, font.get(), 1000, flags | kModePFB);
        selectCharStringOutput(run);
        Retained stream(newHeapStream());
        streamOpen(stream.get(), kStreamReadWrite);
        writeCharString(run, code, ch, stream.get());
        std::string text = contents(stream.get());
        const size_t rd = text.find(" RD ");
        if (rd == std::string::npos) return "";
        std::string cipher = text.substr(rd + 4, text.size() - rd - 4 - 4);
        uint16_t key = kCharstringKey;
        eexecDecrypt(key, cipher.data(), static_cast<int32_t>(cipher.size()));
        return cipher.substr(4);
    }
    static std::string contents(ObjRef stream) {
        const int32_t n = streamSize(stream);
        std::string bytes(static_cast<size_t>(n), '\0');
        streamSetPosition(stream, 0);
        int32_t count = n;
        streamRead(stream, &count, bytes.data());
        return bytes;
    }
    // The charstring as numbers and command names.
    static std::string disassemble(const std::string& cs) {
        static const char* names1[32] = {nullptr,   "hstem",     nullptr,  "vstem",   "vmoveto", "rlineto", "hlineto",
                                         "vlineto", "rrcurveto", "closepath", "callsubr", "return", nullptr,   "hsbw",
                                         "endchar", nullptr,   nullptr,   nullptr,   nullptr,   nullptr,   nullptr,
                                         "rmoveto", "hmoveto", nullptr,   nullptr,   nullptr,   nullptr,   nullptr,
                                         nullptr,   nullptr,   "vhcurveto", "hvcurveto"};
        std::string out;
        for (size_t i = 0; i < cs.size(); ++i) {
            const int b = static_cast<uint8_t>(cs[i]);
            if (b >= 32 && b <= 246) out += std::to_string(b - 139) + " ";
            else if (b >= 247 && b <= 250) out += std::to_string((b - 247) * 256 + static_cast<uint8_t>(cs[++i]) + 108) + " ";
            else if (b >= 251 && b <= 254) out += std::to_string(-(b - 251) * 256 - static_cast<uint8_t>(cs[++i]) - 108) + " ";
            else if (b == 255) {
                const uint32_t v = (uint32_t(uint8_t(cs[i + 1])) << 24) | (uint32_t(uint8_t(cs[i + 2])) << 16) |
                                   (uint32_t(uint8_t(cs[i + 3])) << 8) | uint8_t(cs[i + 4]);
                out += std::to_string(static_cast<int32_t>(v)) + " ";
                i += 4;
            } else if (b == 12) {
                const int e = static_cast<uint8_t>(cs[++i]);
                out += e == 6 ? "seac " : e == 1 ? "vstem3 " : e == 2 ? "hstem3 " : "esc" + std::to_string(e) + " ";
            } else {
                out += std::string(names1[b] ? names1[b] : "?") + " ";
            }
        }
        if (!out.empty()) out.pop_back();
        return out;
    }
    Retained font;
    Retained names;
    int32_t savedLineEnd = 0;
};

TEST_F(Type1Font, ShortFormsAndTheCurrentPointOnTheGrid) {
    ObjRef ch = character('o', "o", 500);
    ObjRef c = contour(ch);
    moveTo(c, 100, 0);
    curveTo(c, 100, 50, 150, 100, 200, 100);  // starts vertical, ends horizontal: vhcurveto
    lineTo(c, 400, 100);                      // hlineto
    lineTo(c, 400.06, 0);                     // a 0.06-unit x step is 0 on the grid: vlineto
    close(c);
    // Reversed for the charstring's direction: from (100, 0) back along the contour, the closing
    // line first; its end 400.06 is 400 on the grid, so the next line is vertical.
    EXPECT_EQ(disassemble(charString('o', ch)),
              "100 500 hsbw 0 vmoveto 300 hlineto 100 vlineto -200 hlineto -50 -50 -50 -50 hvcurveto closepath "
              "endchar");
}

TEST_F(Type1Font, EmptyCharactersAreWrittenAndTheDefaultNotdefIsHsbwEndchar) {
    ObjRef blank = character('b', "b", 125 * 8);  // one em wide and empty, as an em space
    EXPECT_EQ(disassemble(charString('b', blank)), "0 1000 hsbw endchar");
    ObjRef notdef = character(0, ".notdef", 125 * 8);  // unused: the default one takes its place
    EXPECT_EQ(charString(0, notdef), "");
    ObjRef space = character(' ', "space", 250);
    EXPECT_EQ(disassemble(charString(' ', space)), "0 250 hsbw endchar");
    FontOutputRun run;
    prepareFontOutput(run, font.get(), 1000, kModePFB);
    Retained stream(newHeapStream());
    streamOpen(stream.get(), kStreamReadWrite);
    writeEmptyGlyphCharString(run, stream.get());
    EXPECT_EQ(contents(stream.get()).rfind("/.notdef 9 RD ", 0), 0u);  // 4 lead bytes, 0 1000 hsbw endchar
}

// Two curves of a shallow bump: 5 output units deep they make a flex, 7 do not. The x steps of
// 30.4 units land on the grid at 30, 61, 91, ...: the end written is where those steps reach.
TEST_F(Type1Font, FlexOfShallowBumps) {
    for (const double depth : {5.0, 7.0}) {
        ObjRef ch = character('f', "f", 500);
        send(sel::MList::RemoveAllObjects, compositeMembers(outlineOf(ch)));
        ObjRef c = contour(ch);
        moveTo(c, 0, 0);
        lineTo(c, 0, 100);
        curveTo(c, 30.4, 100, 60.8, 100 + depth, 91.2, 100 + depth);
        curveTo(c, 121.6, 100 + depth, 152, 100, 182.4, 100);
        lineTo(c, 182.4, 0);
        close(c);
        const std::string text = disassemble(charString('f', ch, kOutputFlex));
        if (depth == 5.0) {
            EXPECT_NE(text.find("1 callsubr"), std::string::npos) << text;
            EXPECT_NE(text.find("50 0 100 0 callsubr"), std::string::npos) << text;  // reversed: ends at x 0
        } else {
            EXPECT_EQ(text.find("callsubr"), std::string::npos) << text;
        }
    }
}

TEST_F(Type1Font, StemsAndStem3) {
    ObjRef ch = character('m', "m", 800);
    ObjRef c = contour(ch);
    moveTo(c, 50, 0);
    lineTo(c, 750, 0);
    lineTo(c, 750, 500);
    lineTo(c, 50, 500);
    close(c);
    NewObject hints(sendClass(sel::CharHint::NewForCharacter, cls::CharHint, ch, 0));
    ObjRef v = hintList(hints.get(), 0, true);
    for (double x : {50.0, 370.0, 690.0}) {
        HintRecord r;
        r.e[0] = U(x);
        r.e[1] = U(x + 60);
        addHintOrdered(v, ch, kDefaultHintSettings, r);
    }
    ObjRef h = hintList(hints.get(), 1, true);
    HintRecord r;
    r.e[0] = U(0);
    r.e[1] = U(40);
    addHintOrdered(h, ch, kDefaultHintSettings, r);
    send(sel::CharHint::SetOrigin, hints.get(), kOriginHandMade);
    send(sel::Object::SetObject, ch, tag::Hints, 0, hints.get());
    const std::string text = disassemble(charString('m', ch, kOutputStemHints));
    EXPECT_EQ(text.rfind("50 800 hsbw 0 60 320 60 640 60 vstem3 0 40 hstem ", 0), 0u) << text;
}

TEST_F(Type1Font, AccentedLetterAsSeac) {
    ObjRef aacute = accentedA();
    // asb = the accent's left edge, adx = 150 + 100 - 0, ady = 200; A is 65, acute 194 in the
    // standard encoding.
    EXPECT_EQ(disassemble(charString(0xE1, aacute)), "0 600 hsbw 100 250 200 65 194 seac");
}

}  // namespace

namespace {

bool haveTool(const char* name) { return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0; }

std::string runTool(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return "popen failed";
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

class Type1Program : public Type1Font {
protected:
    std::string program(uint32_t flags) {
        FontOutputRun run;
        prepareFontOutput(run, font.get(), 1000, flags);
        setLineEndMode(kLineEndCR);
        Retained stream(newHeapStream());
        streamOpen(stream.get(), kStreamReadWrite);
        generateFontProgram(run, font.get(), stream.get(), flags);
        return contents(stream.get());
    }
    void fill() {
        ObjRef ch = character('H', "H", 700);
        ObjRef c = contour(ch);
        moveTo(c, 50, 0), lineTo(c, 50, 700), lineTo(c, 150, 700), lineTo(c, 150, 400), lineTo(c, 550, 400);
        lineTo(c, 550, 700), lineTo(c, 650, 700), lineTo(c, 650, 0), lineTo(c, 550, 0), lineTo(c, 550, 300);
        lineTo(c, 150, 300), lineTo(c, 150, 0);
        close(c);
        ObjRef o = character('o', "o", 500);
        ObjRef d = contour(o);
        moveTo(d, 250, 0);
        curveTo(d, 100, 0, 50, 100, 50, 250), curveTo(d, 50, 400, 100, 500, 250, 500);
        curveTo(d, 400, 500, 450, 400, 450, 250), curveTo(d, 450, 100, 400, 0, 250, 0);
        close(d);
    }
    std::string folder() {
        char pattern[] = "/tmp/fontdesk-t1w-XXXXXX";
        return ::mkdtemp(pattern) ? pattern : "/tmp";
    }
};

// A FontName PostScript reads back as it is stays as the font has it (TeX's map lines name fonts
// so); only one that is no name is compacted.
TEST_F(Type1Program, FontNamesKeptWhenTheyAreNames) {
    fill();
    const struct {
        const char* name;
        const char* written;
    } cases[] = {
        {"rsfs10", "rsfs10"},
        {"LMRoman10-Regular", "LMRoman10-Regular"},
        {"Times_New.Roman", "Times_New.Roman"},
        {"My Font", "MyFont"},
        {"odd(name)", "Oddname"},
    };
    for (const auto& c : cases) {
        setTaggedString(font.get(), tag::FontName, 0, c.name);
        const std::string text = program(kModePFA);
        EXPECT_NE(text.find("/FontName /" + std::string(c.written) + " def"), std::string::npos) << c.name;
        EXPECT_EQ(text.rfind("%!PS-AdobeFont-1.0: " + std::string(c.written) + " ", 0), 0u) << c.name;
    }
}

// A notice of any length is written whole and reads back byte for byte (fonts carry notices of
// several hundred characters: one was cut at 254 in the middle of a word).
TEST_F(Type1Program, ALongNoticeIsWrittenWholeAndReadsBack) {
    fill();
    std::string notice = "Copyright (URW)++,Copyright 1999 by (URW)++ Design & Development;";
    while (notice.size() < 396) notice += " Cyrillic glyphs added by Valek Filippov (C) 2001-2005;";
    notice += " \\ ends here";
    setTaggedString(font.get(), tag::Notice, 0, notice.c_str());
    ASSERT_EQ(taggedWholeText(font.get(), tag::Notice), notice);
    const std::string text = program(kModePFA);
    Retained stream(newHeapStream());
    int32_t count = static_cast<int32_t>(text.size());
    streamWrite(stream.get(), &count, text.data());
    streamSetPosition(stream.get(), 0);
    Retained back(readPostScriptFont(stream.get(), nullptr));
    ASSERT_NE(back.get(), kNullObject);
    EXPECT_EQ(taggedWholeText(back.get(), tag::Notice), notice);
}

// A font without zones or stems (nothing to find them in: a space) writes an empty BlueValues
// (readers require the entry) and no StdHW or StdVW (not a stem one em wide); a stem it has is
// written; the italic angle keeps its decimals; a new font's UniqueID (its own number, no
// source's) is not written.
TEST_F(Type1Program, FontWideValuesOnlyAsTheFontHasThem) {
    character(' ', "space", 250);
    putFixed(font.get(), tag::ItalicAngle, 0, doubleToFixed(-14.0362));
    // The PFB's segments with the encrypted one deciphered.
    const auto clearText = [&] {
        const std::string bytes = program(kModePFB);
        std::string out;
        for (size_t at = 0; at + 6 <= bytes.size() && uint8_t(bytes[at]) == 0x80 && bytes[at + 1] != 3;) {
            const uint32_t n = uint8_t(bytes[at + 2]) | uint8_t(bytes[at + 3]) << 8 | uint8_t(bytes[at + 4]) << 16 |
                               uint32_t(uint8_t(bytes[at + 5])) << 24;
            std::string data = bytes.substr(at + 6, n);
            if (bytes[at + 1] == 2) {
                uint16_t key = kEexecKey;
                eexecDecrypt(key, data.data(), static_cast<int32_t>(data.size()));
            }
            out += data;
            at += 6 + n;
        }
        return out;
    };
    std::string text = clearText();
    const auto has = [&](const std::string& s) { return text.find(s) != std::string::npos; };
    EXPECT_TRUE(has("/BlueValues [] def"));
    EXPECT_FALSE(has("/OtherBlues"));
    EXPECT_FALSE(has("/StdHW"));
    EXPECT_FALSE(has("/StdVW"));
    EXPECT_TRUE(has("/ItalicAngle -14.0362 def"));
    EXPECT_FALSE(has("\r/UniqueID"));
    NewObject stems(newObject(cls::MRealArray, 0));
    Fixed stem = U(80);
    appendArrayElement(stems.get(), &stem);
    putNewObject(font.get(), tag::HorizontalStems, 0, stems.take());
    text = clearText();
    EXPECT_TRUE(has("/StdHW [80.000] def"));
    EXPECT_FALSE(has("/StdVW"));

    // Zones of fractional edges are written as integers, halves away from zero, and BlueScale
    // measures the zones so written.
    const ObjRef zones = fontZones(font.get());
    send(sel::BlueZone::SetFlags, zones, send(sel::BlueZone::GetFlags, zones) | kZonesUserDefined);
    for (BlueZoneRecord z :
         {BlueZoneRecord{kZoneBottom, U(-250.5), U(-240.25)}, BlueZoneRecord{kZoneBaseline, U(-12.375), U(0.625)},
          BlueZoneRecord{kZoneTop, U(700.5), U(712.25)}})
        ASSERT_TRUE(insertBlueZone(zones, &z));
    text = clearText();
    EXPECT_TRUE(has("/BlueValues [-12 1 701 712] def")) << text.substr(text.find("/BlueValues"), 40);
    EXPECT_TRUE(has("/OtherBlues [-251 -240] def"));
}

// PFB: clear, binary, clear segments whose lengths meet the next header, and the end marker.
TEST_F(Type1Program, PFBSegmentsAndPFALines) {
    fill();
    const std::string pfb = program(kModePFB | kOutputStemHints);
    ASSERT_GT(pfb.size(), 6u);
    size_t at = 0;
    std::vector<int> types;
    while (at + 2 <= pfb.size() && uint8_t(pfb[at]) == 0x80) {
        const int type = uint8_t(pfb[at + 1]);
        types.push_back(type);
        if (type == 3) break;
        const uint32_t n = uint8_t(pfb[at + 2]) | uint8_t(pfb[at + 3]) << 8 | uint8_t(pfb[at + 4]) << 16 |
                           uint32_t(uint8_t(pfb[at + 5])) << 24;
        at += 6 + n;
    }
    EXPECT_EQ(types, (std::vector<int>{1, 2, 1, 3}));
    EXPECT_EQ(at + 2, pfb.size());
    EXPECT_EQ(uint8_t(pfb[pfb.find("eexec") + 5 + 1 + 6]), 0xD8);  // the first cipher byte: plain 1 under 55665
    const std::string pfa = program(kModePFA | kOutputStemHints);
    const size_t start = pfa.find("eexec\r") + 6;
    const size_t end = pfa.find("0000000000");
    std::istringstream lines(pfa.substr(start, end - start));
    std::vector<size_t> lengths;
    for (std::string line; std::getline(lines, line, '\r');)
        if (!line.empty() && line.find_first_not_of("\n") != std::string::npos) lengths.push_back(line.size() - (line[0] == '\n'));
    ASSERT_GT(lengths.size(), 2u);
    for (size_t i = 0; i + 2 < lengths.size(); ++i) EXPECT_EQ(lengths[i], 80u) << i;

    if (!haveTool("t1lint") || !haveTool("t1disasm")) {
        if (std::getenv("CI")) FAIL() << "t1lint or t1disasm missing";
        GTEST_SKIP() << "t1lint (lcdf-typetools) or t1disasm (t1utils) is not installed";
    }
    const std::string dir = folder();
    std::ofstream(dir + "/f.pfb", std::ios::binary) << pfb;
    std::ofstream(dir + "/f.pfa", std::ios::binary) << pfa;
    EXPECT_EQ(runTool("t1lint '" + dir + "/f.pfb'"), "");
    EXPECT_EQ(runTool("t1lint '" + dir + "/f.pfa'"), "");
    const std::string a = runTool("t1disasm '" + dir + "/f.pfb'");
    const std::string b = runTool("t1disasm '" + dir + "/f.pfa'");
    EXPECT_NE(a.find("/H {"), std::string::npos) << a;
    std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

// Type 3 programs in the four forms, drawn by Ghostscript: a glyph made of a scaled reference and
// a reference to a character without a code below 256 (its procedure is c256, found through
// Encoding1) draws both where they belong, with its width.
TEST_F(Type1Program, Type3FormsDrawTheirReferences) {
    fill();
    ObjRef extra = characterOf(font.get(), 300);
    putFixed(extra, tag::Width, 0, U(300));
    ObjRef e = contour(extra);
    moveTo(e, 0, 0), lineTo(e, 0, 100), lineTo(e, 100, 100), lineTo(e, 100, 0), close(e);
    ObjRef q = character('Q', "Q", 900);
    TransformRecord half = identityMatrix;
    half.setFixed(kCoefA, kFixedOne / 2);
    half.setFixed(kCoefD, kFixedOne / 2);
    half.setFixed(kCoefTx, U(100));
    half.setFixed(kCoefTy, U(50));
    updateMatrixFlags(half, true);
    TransformRecord move = identityMatrix;
    move.setFixed(kCoefTx, U(600));
    updateMatrixFlags(move, true);
    NewObject h(sendClass(sel::CharCompPath::NewReference, cls::CharCompPath, font.get(), &half, int32_t('H')));
    NewObject x(sendClass(sel::CharCompPath::NewReference, cls::CharCompPath, font.get(), &move, int32_t(300)));
    send(sel::Atom::Append, compositeMembers(outlineOf(q)), h.get());
    h.take();
    send(sel::Atom::Append, compositeMembers(outlineOf(q)), x.get());
    x.take();
    if (!haveTool("gs")) {
        if (std::getenv("CI")) FAIL() << "gs missing";
        GTEST_SKIP() << "Ghostscript is not installed";
    }
    const std::string dir = folder();
    std::ofstream(dir + "/show.ps") << "/Fixture-Regular findfont 1000 scalefont setfont\n"
                                       "[(Q) (H) (o)] {dup newpath 0 0 moveto true charpath pathbbox 4 {cvi =only ( ) print} "
                                       "repeat stringwidth pop cvi =} forall\n";
    const struct {
        const char* form;
        uint32_t flags;
    } forms[] = {{"compact", kOutputType3},
                 {"absolute", kOutputType3 | kOutputAbsolute},
                 {"text", kOutputType3 | kOutputProcedureText},
                 {"text absolute", kOutputType3 | kOutputProcedureText | kOutputAbsolute}};
    for (const auto& f : forms) {
        const std::string t3 = program(f.flags);
        EXPECT_NE(t3.find("/FontType 3 def"), std::string::npos) << f.form;
        EXPECT_NE(t3.find("c256"), std::string::npos) << f.form;
        std::ofstream(dir + "/f.t3", std::ios::binary) << t3;
        // pathbbox gives llx lly urx ury (printed top first: ury urx lly llx), then the width.
        EXPECT_EQ(runTool("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=nullpage '" + dir + "/f.t3' '" + dir + "/show.ps'"),
                  "400 700 0 125 900\n700 650 0 50 700\n500 450 0 50 500\n")
            << f.form;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

// Command 22: a code up to 255 as a two-digit hexadecimal string; above 255 the character drawn
// in place, after the line-wrap test, and counted.
TEST_F(Type1Font, ProofShowOfCodesAboveAString) {
    setLineEndMode(kLineEndCR);
    setInternalUnitsPerEm(fixedFromInt(125));
    setUserUnitsPerEm(fixedFromInt(1000));
    ObjRef extra = characterOf(font.get(), 300);
    putFixed(extra, tag::Width, 0, U(300));
    ObjRef e = contour(extra);
    moveTo(e, 0, 0), lineTo(e, 0, 100), lineTo(e, 100, 100), lineTo(e, 100, 0), close(e);
    FontOutputRun run;
    prepareFontOutput(run, font.get(), 1000, 0);
    FontOutputRun& s = run;
    const auto show = [&](int32_t code) {
        s.proofCode = code;
        Retained stream(newHeapStream());
        streamOpen(stream.get(), kStreamReadWrite);
        evaluateTemplateCommand(stream.get(), font.get(), 22, "", &run);
        return contents(stream.get());
    };
    EXPECT_EQ(show(5), "<05> _WrapShow");
    s.proofShowCount = 0;
    const std::string text = show(300);
    EXPECT_EQ(text.rfind("300 0 currentfont /FontMatrix get transform\r1 index currentpoint pop add _GetRM gt{_NextLine}if\r"
                         "gsave\rcurrentfont /FontMatrix get concat currentpoint translate\r",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("0 100 lineto\r"), std::string::npos) << text;
    EXPECT_NE(text.find("closepath\r0 setgray\rfill\rgrestore\rrmoveto\r"), std::string::npos) << text;
    EXPECT_EQ(s.proofShowCount, 2);
    EXPECT_EQ(show(301), "");  // no character: nothing
}

}  // namespace

namespace {

// A glyph name no PostScript name can carry ("/" and a blank) is written as c<code> in Encoding
// and CharStrings alike; an accented letter written as seac is drawn by FreeType as its base and
// its moved accent. Read back with fontTools and FreeType through the writer's oracle script.
TEST_F(Type1Program, ImportedNamesAndSeacReadBack) {
    fill();
    ObjRef odd = character('a', "a/b c", 400);
    ObjRef c = contour(odd);
    moveTo(c, 0, 0), lineTo(c, 0, 300), lineTo(c, 300, 0), close(c);
    accentedA();
    const std::string dir = folder();
    const std::string path = dir + "/f.pfb";
    std::ofstream(path, std::ios::binary) << program(kModePFB | kOutputStemHints);
    std::vector<std::string> lines;
    std::string reason;
    ::setenv("TYPE1WRITE_ORACLE_FILE", path.c_str(), 1);
    const bool ran = oracletesting::runOracleScript("type1write_oracle.py", "glyphs", lines, reason, "postscript");
    std::filesystem::remove_all(dir);
    if (!ran) {
        if (std::getenv("CI")) FAIL() << reason;
        GTEST_SKIP() << reason;
    }
    const auto has = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    EXPECT_TRUE(has("enc 97 c97"));
    EXPECT_TRUE(has("cs c97"));
    EXPECT_TRUE(has("enc 225 Aacute"));
    // The base's points and the accent's moved by (150, 200), as FreeType draws the seac.
    EXPECT_TRUE(has("ft Aacute 600 0,0 250,700 300,700 350,700 350,800 600,0")) << ::testing::PrintToString(lines);
}

}  // namespace

namespace {

// A writer run started from another's progress poll (another generation opened while the first
// writes its charstrings) works in its own output state: the outer PFB program and the inner
// Type 3 file each come out as they do alone.
TEST_F(Type1Program, AWriterRunStartedInsideAnotherLeavesItsStateAlone) {
    fill();
    const uint32_t outerFlags = kModePFB | kOutputFlex | kOutputStemHints;
    // The creation date is the only text that may differ between two writes.
    const auto undated = [](const std::string& text) {
        static const std::regex date("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]{2} [0-9:]{8} [0-9]{4}");
        return std::regex_replace(text, date, "DATE");
    };
    static std::string innerDir;
    static Retained* innerFont = nullptr;
    static std::string (*writeInner)() = [] {
        Retained probe(newFileFromHostPath((innerDir + "/probe").c_str()));
        setChosenOutputFolder(fileFolder(probe.get()));
        uint32_t flags = kOutputType3 | kOutputProcedureText;
        sendClass(sel::FontRW::WriteFontFile, cls::PSFontGenerator, innerFont->get(), static_cast<void*>(&flags));
        setChosenOutputFolder(kNullObject);
        std::string bytes;
        for (const auto& entry : std::filesystem::directory_iterator(innerDir)) {
            std::ifstream in(entry.path(), std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), {});
            std::filesystem::remove(entry.path());
        }
        return bytes;
    };
    innerDir = folder();
    innerFont = &font;

    const std::string outerAlone = undated(program(outerFlags));
    const std::string innerAlone = undated(writeInner());
    ASSERT_NE(innerAlone.find("/FontType 3 def"), std::string::npos);

    static int32_t innerRuns = 0;
    static std::string innerNested;
    innerRuns = 0;
    FrameworkServices& services = frameworkServices();
    const auto savedStep = services.stepProgress;
    services.stepProgress = [](int32_t, int32_t) {
        if (innerRuns++ == 1) innerNested = writeInner();
    };
    const std::string outerNested = undated(program(outerFlags));
    services.stepProgress = savedStep;
    std::filesystem::remove_all(innerDir);
    ASSERT_GT(innerRuns, 1) << "the outer run never stepped its progress";
    EXPECT_EQ(undated(innerNested), innerAlone);
    EXPECT_TRUE(outerNested == outerAlone) << "the outer program changed";
}

}  // namespace

