// Reading PostScript fonts: the font program's run and its watched comments, the charstring
// decoder, the Type 3 glyph code and the reader's placement of glyphs, metrics, zones and stems.
// Fonts are small programs written here: charstrings are assembled from their commands and given
// as hexadecimal strings, plain (lenIV -1) or encrypted.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fontmodel/characters/character.h"
#include "fontmodel/fonts/font.h"
#include "fontmodel/model/tagged.h"
#include "fontfiles/output/fontoutput.h"
#include "fontmodel/values/units.h"
#include "framework/dialogs/dialogtoolkit.h"
#include "geometry/paths/comppath.h"
#include "geometry/paths/pathbase.h"
#include "hinting/model/hintlists.h"
#include "hinting/model/hintset.h"
#include "hinting/model/zones.h"
#include "platform/base/tbxfiles.h"
#include "platform/base/tbxmemory.h"
#include "tests/support/sanitizers.h"
#include "platform/base/tbxresources.h"
#include "postscript/multmast/instance.h"
#include "postscript/type1/type1filters.h"
#include "postscript/type1read/decodingstate.h"
#include "postscript/type1read/fontreader.h"
#include "postscript/type1read/fontxecutive.h"
#include "fontfiles/type1write/charstrings.h"
#include "fontfiles/type1write/fontgenerator.h"
#include "runtime/containers/array.h"
#include "runtime/containers/dict.h"
#include "runtime/containers/mstring.h"
#include "runtime/containers/names.h"
#include "runtime/io/filter.h"
#include "runtime/io/resources.h"
#include "runtime/tags.h"
#include "tests/postscript/contourtesting.h"
#include "tests/postscript/interpretertesting.h"

namespace {

// ---- Charstrings from their commands ----

const std::map<std::string, std::vector<uint8_t>> kOps = {
    {"hstem", {1}},       {"vstem", {3}},       {"vmoveto", {4}},      {"rlineto", {5}},     {"hlineto", {6}},
    {"vlineto", {7}},     {"rrcurveto", {8}},   {"closepath", {9}},    {"callsubr", {10}},   {"return", {11}},
    {"hsbw", {13}},       {"endchar", {14}},    {"rmoveto", {21}},     {"hmoveto", {22}},    {"vhcurveto", {30}},
    {"hvcurveto", {31}},  {"dotsection", {12, 0}}, {"vstem3", {12, 1}}, {"hstem3", {12, 2}}, {"seac", {12, 6}},
    {"sbw", {12, 7}},     {"div", {12, 12}},    {"callothersubr", {12, 16}}, {"pop", {12, 17}},
    {"setcurrentpoint", {12, 33}},
};

// Words are numbers, command names, or "#b1,b2,..." raw bytes.
std::vector<uint8_t> assemble(const std::string& text) {
    std::vector<uint8_t> out;
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        if (word[0] == '#') {
            std::istringstream bytes(word.substr(1));
            std::string b;
            while (std::getline(bytes, b, ',')) out.push_back(static_cast<uint8_t>(std::stoi(b)));
        } else if (kOps.count(word)) {
            const auto& op = kOps.at(word);
            out.insert(out.end(), op.begin(), op.end());
        } else {
            uint8_t b[5];
            const int32_t n = charStringNumberBytes(std::stoi(word), b);
            out.insert(out.end(), b, b + n);
        }
    }
    return out;
}

std::string hexString(std::vector<uint8_t> bytes, int lenIV) {
    if (lenIV >= 0) {
        bytes.insert(bytes.begin(), static_cast<size_t>(lenIV), 0);
        uint16_t key = kCharstringKey;
        eexecEncrypt(key, bytes.data(), static_cast<int32_t>(bytes.size()));
    }
    std::string hex = "<";
    char two[3];
    for (uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02X", b);
        hex += two;
    }
    return hex + ">";
}

struct TestFont {
    std::string header = "%!PS-AdobeFont-1.0: Test 001\n";
    std::string matrix = "[0.001 0 0 0.001 0 0]";
    std::vector<std::pair<int, std::string>> encoding{{65, "A"}};
    std::vector<std::pair<std::string, std::string>> glyphs{{".notdef", "0 250 hsbw endchar"}};
    std::vector<std::string> subrs;
    std::string privateEntries;
    std::string fontEntries;
    int lenIV = -1;

    std::string program() const {
        std::string p = header + "20 dict begin /FontName /Test def /FontType 1 def /FontMatrix " + matrix +
                        " def /Encoding 256 array 0 1 255 {1 index exch /.notdef put} for ";
        for (const auto& [code, name] : encoding) p += "dup " + std::to_string(code) + " /" + name + " put ";
        p += "def " + fontEntries + " /Private 20 dict dup begin /lenIV " + std::to_string(lenIV) + " def " +
             privateEntries;
        if (!subrs.empty()) {
            p += " /Subrs " + std::to_string(subrs.size()) + " array";
            for (size_t i = 0; i < subrs.size(); ++i)
                p += " dup " + std::to_string(i) + " " + hexString(assemble(subrs[i]), lenIV) + " put";
            p += " def";
        }
        p += " end def /CharStrings " + std::to_string(glyphs.size() + 1) + " dict dup begin";
        for (const auto& [name, text] : glyphs) p += " /" + name + " " + hexString(assemble(text), lenIV) + " def";
        p += " end def currentdict end dup /FontName get exch definefont pop\n";
        return p;
    }
};

struct ReadResult {
    Retained font;
    int16_t code = 0;
    int32_t value = 0;
};

ReadResult readProgram(const std::string& program) {
    ReadResult r;
    Retained stream(pstest::bytesStream(program));
    Failure f{};
    ObjRef font = kNullObject;
    if (!tryWithFailureFrame([&] { font = readPostScriptFont(stream.get(), &runMultmastInstanceDialog); }, &f)) {
        r.code = f.code;
        r.value = f.value;
        return r;
    }
    r.font = Retained(font);
    return r;
}

ObjRef characterAt(const ReadResult& r, int32_t code) { return characterForCode(r.font.get(), code); }

std::string pointText(Fixed x, Fixed y) {
    char text[64];
    std::snprintf(text, sizeof text, "%g,%g", fixedToDouble(x), fixedToDouble(y));
    return text;
}

// The contours in the program's own direction (the reader reverses those of Type 1 glyphs): "M"
// the first node, then "c" for controls and "n" for nodes, "Z" when closed; references as
// "R code tx,ty".
std::string outline(ObjRef character, bool reversed = true) {
    std::string text;
    const ObjRef members = compositeMembers(characterOutline(character));
    for (int32_t i = 0; members != kNullObject && i < arrayCount(members); ++i) {
        ObjRef m = kNullObject;
        getObjectRef(members, i, &m);
        if (!text.empty()) text += " | ";
        if (isKindOf(m, cls::CharCompPath)) {
            TransformRecord t[2];
            send(sel::CharCompPath::GetTransforms, m, &t[0], &t[1]);
            text += "R " + std::to_string(send(sel::CharCompPath::CharacterCode, m)) + " " +
                    pointText(doubleToFixed(t[0].valueAt(kCoefTx)), doubleToFixed(t[0].valueAt(kCoefTy)));
            continue;
        }
        const std::vector<PointRecord> points = contourtesting::curvePoints(m);
        if (points.empty()) continue;
        text += "M " + pointText(points[0].x, points[0].y);
        for (size_t j = 1; j < points.size(); ++j) {
            const size_t k = reversed ? points.size() - j : j;
            text += (points[k].kind == kPointNode ? " n " : " c ") + pointText(points[k].x, points[k].y);
        }
        if (send(sel::GenericPath::IsClosed, m)) text += " Z";
    }
    return text;
}

std::string stems(ObjRef character, int kind) {
    const ObjRef list = hintList(tagObject(character, tag::Hints), kind, false);
    std::string text;
    for (int32_t i = 0; list != kNullObject && i < arrayCount(list); ++i) {
        HintRecord r;
        getHint(list, i, r);
        text += (text.empty() ? "" : " ") + pointText(r.e[0], r.e[1]);
    }
    return text;
}

double fixedTag(ObjRef o, int32_t t) { return fixedToDouble(tagFixed(o, t)); }

// ---- The font program's run ----

struct RunResult {
    Retained dictionary;
    int16_t code = 0;
};

RunResult runProgram(const std::string& bytes) {
    RunResult r;
    pstest::Interpreter in(cls::FontXecutive);
    Retained stream(pstest::bytesStream(bytes));
    Failure f{};
    ObjRef dict = kNullObject;
    if (!tryWithFailureFrame([&] { dict = runFontProgram(in.get(), stream.get()); }, &f)) {
        r.code = f.code;
        return r;
    }
    r.dictionary = Retained(dict);
    release(dict);
    return r;
}

ObjRef dictEntry(ObjRef dict, const char* key) {
    Retained name(internName(key, cls::MName));
    if (!send(sel::OODict::HasKey, dict, name.get())) return kNullObject;
    return send(sel::OODict::ValueForKey, dict, name.get());
}

std::string noticeLine(const std::string& text) {
    auto key = static_cast<uint8_t>(text.size() + kNameMarkKey);
    std::string out = "%";
    char two[3];
    for (unsigned char c : text) {
        std::snprintf(two, sizeof two, "%02X", static_cast<unsigned>(c ^ key));
        out += two;
        key = static_cast<uint8_t>(key + c);
    }
    return out + "\n";
}

std::string pfb(const std::string& program) {
    auto segment = [](int type, const std::string& data) {
        const auto n = static_cast<uint32_t>(data.size());
        return std::string{char(0x80), char(type), char(n), char(n >> 8), char(n >> 16), char(n >> 24)} + data;
    };
    return segment(1, program) + std::string{char(0x80), char(3)};
}

TEST(FontProgramRun, WatchedCommentsLandInTheFontDictionary) {
    TestFont font;
    font.header += "% ADL: 750.4 250.4 0\n% Notices 3\n" + noticeLine("Copyright A") + noticeLine("Copyright A") +
                   noticeLine("Trade B");
    // The computed StemSnapH hides from the interpreter up to the literal /BlueScale.
    font.privateEntries = "%StemSnapH\n /StemSnapH [1 2] undefinedoperator /BlueScale 0.04 def";
    RunResult r = runProgram(font.program());
    ASSERT_EQ(r.code, 0);
    const ObjRef d = r.dictionary.get();
    EXPECT_EQ(xIntegerValue(dictEntry(d, "Ascent")), 750);
    EXPECT_EQ(xIntegerValue(dictEntry(d, "Descent")), 251);
    EXPECT_EQ(xIntegerValue(dictEntry(d, "LineGap")), 0);
    const ObjRef notices = dictEntry(d, "NameList");
    ASSERT_NE(notices, kNullObject);
    ASSERT_EQ(arrayCount(notices), 2);
    char text[256];
    ObjRef first = kNullObject;
    getObjectRef(notices, 0, &first);
    copyObjectText(first, text);
    EXPECT_STREQ(text, "Copyright A");
    const ObjRef priv = dictEntry(d, "Private");
    EXPECT_EQ(dictEntry(priv, "StemSnapH"), kNullObject);
    EXPECT_NE(dictEntry(priv, "BlueScale"), kNullObject);

    RunResult packed = runProgram(pfb(font.program()));
    ASSERT_EQ(packed.code, 0);
    EXPECT_EQ(xIntegerValue(dictEntry(packed.dictionary.get(), "Descent")), 251);
    EXPECT_EQ(send(sel::Dict::EntryCount, dictEntry(packed.dictionary.get(), "CharStrings")),
              send(sel::Dict::EntryCount, dictEntry(d, "CharStrings")));
}

// The notice lines the writer's command 71 prints after "% Notices" (the font's lines, then its
// notice when it is not one of them) read back as the same lines, the notice last.
TEST(FontProgramRun, NoticeLinesWrittenAndReadAgain) {
    TestFont font;
    font.header += "% Notices 2\n" + noticeLine("Copyright (c) A, 1990") + noticeLine("Trade %B\\ 100%");
    font.fontEntries = "/FontInfo 2 dict dup begin /Notice (Plain notice) def end def";
    ReadResult original = readProgram(font.program());
    ASSERT_EQ(original.code, 0);
    FontOutputRun run;
    prepareFontOutput(run, original.font.get(), 1000, kModePFB);
    Retained stream(newHeapStream());
    streamOpen(stream.get(), kStreamReadWrite);
    Failure failure{};
    ASSERT_TRUE(tryWithFailureFrame([&] { evaluateTemplateCommand(stream.get(), original.font.get(), 71, "", &run); },
                                    &failure))
        << failure.code;
    std::string printed(static_cast<size_t>(streamSize(stream.get())), '\0');
    streamSetPosition(stream.get(), 0);
    int32_t n = streamSize(stream.get());
    streamRead(stream.get(), &n, printed.data());
    EXPECT_EQ(printed.rfind(" 3\r%", 0), 0u) << printed;

    const auto noticeLines = [](ObjRef font) {
        std::vector<std::string> texts;
        const ObjRef lines = tagObject(font, tag::NameList);
        for (int32_t i = 0; lines != kNullObject && i < arrayCount(lines); ++i) {
            ObjRef line = kNullObject;
            getObjectRef(lines, i, &line);
            char text[256] = "";
            copyObjectText(line, text);
            texts.emplace_back(text);
        }
        return texts;
    };
    const std::vector<std::string> expected{"Copyright (c) A, 1990", "Trade %B\\ 100%", "Plain notice"};
    TestFont again;
    again.header += "% Notices" + printed + "\n";
    ReadResult back = readProgram(again.program());
    ASSERT_EQ(back.code, 0);
    EXPECT_EQ(noticeLines(back.font.get()), expected);

    // A whole program as the writer writes it, PFA and Type 3, carries them too.
    for (const uint32_t mode : {kModePFA, kOutputType3}) {
        SCOPED_TRACE(mode);
        FontOutputRun run;
        prepareFontOutput(run, original.font.get(), 1000, mode);
        Retained program(newHeapStream());
        streamOpen(program.get(), kStreamReadWrite);
        ASSERT_TRUE(
            tryWithFailureFrame([&] { generateFontProgram(run, original.font.get(), program.get(), mode); }, &failure))
            << failure.code;
        std::string text(static_cast<size_t>(streamSize(program.get())), '\0');
        streamSetPosition(program.get(), 0);
        n = streamSize(program.get());
        streamRead(program.get(), &n, text.data());
        ReadResult written = readProgram(text);
        ASSERT_EQ(written.code, 0) << text;
        EXPECT_EQ(noticeLines(written.font.get()), expected);
    }
}

TEST(FontProgramRun, RefusalsAndBadComments) {
    TestFont font;
    EXPECT_EQ(runProgram("\n" + font.program()).code, kErrNotType1Font);
    EXPECT_EQ(runProgram("").code, kErrNotType1Font);
    EXPECT_EQ(runProgram("%!PS\n1 2 add\n").code, kErrTypeCheck);
    // Fewer than three numbers, numbers beyond 16 bits, a count of 0: ignored.
    for (const char* comment : {"% ADL: 750 250\n", "% ADL: 99999 1 0\n", "% ADL: 1e999 1 0\n"}) {
        TestFont f;
        f.header += comment;
        f.header += "% Notices 0\n%414243\n";
        RunResult r = runProgram(f.program());
        ASSERT_EQ(r.code, 0) << comment;
        EXPECT_EQ(dictEntry(r.dictionary.get(), "Ascent"), kNullObject) << comment;
        EXPECT_EQ(dictEntry(r.dictionary.get(), "NameList"), kNullObject) << comment;
    }
}

TEST(FontProgramRun, DefaultMatrixAsksOncePerImport) {
    clearDialogScripts();
    scriptDialog(kResolutionAlert, {DialogStep::press(kLowResolutionAnswer)});
    TestFont font;
    font.fontEntries = "/M1 matrix defaultmatrix def /M2 matrix defaultmatrix def";
    RunResult r = runProgram(font.program());
    ASSERT_EQ(r.code, 0);
    const ObjRef m2 = dictEntry(r.dictionary.get(), "M2");
    ASSERT_NE(m2, kNullObject);
    EXPECT_NEAR(numberDouble(ObjRef{send(sel::Atom::GetAt, m2, 0)}), 300.0 / 72.0, 1e-4);
    clearDialogScripts();
}

// ---- Charstrings ----

TEST(CharStringDecoding, NumbersAndTheirForms) {
    struct Case {
        const char* bytes;
        double value;
    } cases[] = {
        {"#255,255,255,255,156", -100}, {"#247,0", 108}, {"#250,255", 1131}, {"#251,0", -108}, {"#254,255", -1131},
        // Five-byte numbers are whole 32-bit integers, which div brings back to a fraction.
        {"#255,0,0,221,118 1024 div", 56694.0 / 1024},
        {"#255,255,255,34,138 1024 div", -56694.0 / 1024},
        {"#255,0,1,0,0 #255,0,0,1,0 div", 256},
        {"#255,0,1,0,0 #255,0,0,0,64 div", 1024},
    };
    for (const Case& c : cases) {
        TestFont font;
        font.glyphs.push_back({"A", std::string(c.bytes) + " 500 hsbw endchar"});
        ReadResult r = readProgram(font.program());
        ASSERT_EQ(r.code, 0) << c.bytes;
        EXPECT_DOUBLE_EQ(fixedTag(characterAt(r, 65), tag::Width), 500) << c.bytes;
        EXPECT_EQ(fixedToDouble(tagFixed(characterAt(r, 65), tag::Width)), 500);
        // The side bearing is the number: the contour starts there.
        TestFont moved;
        moved.glyphs.push_back({"A", std::string(c.bytes) + " 500 hsbw 0 0 rmoveto 10 hlineto closepath"});
        ReadResult m = readProgram(moved.program());
        ASSERT_EQ(m.code, 0);
        EXPECT_EQ(outline(characterAt(m, 65)).substr(0, 2 + pointText(doubleToFixed(c.value), 0).size()),
                  "M " + pointText(doubleToFixed(c.value), 0))
            << c.bytes;
    }
}

TEST(CharStringDecoding, OutlinesHintsAndWidths) {
    TestFont font;
    font.lenIV = 4;  // encrypted, four lead bytes
    font.subrs = {"3 0 callothersubr pop pop setcurrentpoint return", "0 1 callothersubr return",
                  "0 2 callothersubr return", "return", "1 3 callothersubr pop callsubr return",
                  "10 20 hstem 300 40 vstem return"};
    font.encoding = {{65, "A"}, {66, "B"}, {67, "C"}, {68, "D"}};
    font.glyphs.push_back(
        {"A", "50 500 hsbw 0 0 rmoveto 100 hlineto 100 vlineto endchar -100 0 rlineto closepath endchar"});
    // A flex written as the encoder writes it (Subrs 0 to 2): the end point is where the moves lead.
    font.glyphs.push_back({"B",
                           "0 600 hsbw 0 0 rmoveto 1 callsubr 100 0 rmoveto 2 callsubr 0 10 rmoveto 2 callsubr "
                           "40 0 rmoveto 2 callsubr 20 0 rmoveto 2 callsubr 20 0 rmoveto 2 callsubr "
                           "40 0 rmoveto 2 callsubr 20 -10 rmoveto 2 callsubr 50 182 0 0 callsubr 0 -50 rlineto "
                           "closepath"});
    // Two hint groups: both stay (in the hint model's order); stem3 and sbw.
    font.glyphs.push_back({"C", "5 0 700 0 sbw 0 50 hstem 5 4 callsubr 0 30 100 30 200 30 vstem3 0 0 rmoveto 10 10 "
                                "rlineto closepath"});
    font.glyphs.push_back({"D", "0 500 hsbw 0 0 rmoveto 100 200 div 0 rlineto 9 99 callsubr 0 10 rlineto closepath"});
    ReadResult r = readProgram(font.program());
    ASSERT_EQ(r.code, 0);
    const ObjRef a = characterAt(r, 65);
    EXPECT_EQ(fixedTag(a, tag::Width), 500);
    EXPECT_EQ(outline(a), "M 50,0 n 150,0 n 150,100 n 50,100 Z");

    EXPECT_EQ(outline(characterAt(r, 66)), "M 0,0 c 100,10 c 140,10 n 160,10 c 180,10 c 220,10 n 240,0 n 240,-50 Z");

    const ObjRef c = characterAt(r, 67);
    EXPECT_EQ(fixedTag(c, tag::Width), 700);
    EXPECT_EQ(stems(c, 1), "10,30 0,50");
    EXPECT_EQ(stems(c, 0), "205,235 105,135 5,35 305,345");
    EXPECT_EQ(outline(c), "M 5,0 n 15,10 Z");
    // div gives fractions; a callsubr beyond the Subrs does nothing more.
    EXPECT_EQ(outline(characterAt(r, 68)), "M 0,0 n 0.5,0 n 0.5,10 Z");
}

TEST(CharStringDecoding, AccentedGlyphsReferToTheCodesOfTheirParts) {
    TestFont font;
    font.encoding = {{200, "A"}, {201, "grave"}, {202, "Agrave"}, {203, "Abreve"}};
    font.glyphs.push_back({"A", "0 600 hsbw 0 0 rmoveto 10 hlineto closepath"});
    font.glyphs.push_back({"grave", "0 300 hsbw 0 0 rmoveto 10 hlineto closepath"});
    font.glyphs.push_back({"Agrave", "20 600 hsbw 10 100 200 65 193 seac"});
    // breve (standard 198) is not in the font: that reference goes.
    font.glyphs.push_back({"Abreve", "20 600 hsbw 10 100 200 65 198 seac"});
    // A contour begun before the seac and ended after it comes before the parts, whole.
    font.encoding.push_back({204, "Adrawn"});
    font.glyphs.push_back({"Adrawn", "20 600 hsbw 0 0 rmoveto 10 hlineto 10 100 200 65 193 seac 0 10 rlineto closepath"});
    ReadResult r = readProgram(font.program());
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(outline(characterAt(r, 202)), "R 200 0,0 | R 201 110,200");
    EXPECT_EQ(outline(characterAt(r, 203)), "R 200 0,0");
    EXPECT_EQ(outline(characterAt(r, 204)), "M 20,0 n 30,0 n 30,10 Z | R 200 0,0 | R 201 110,200");

    // A glyph made of itself keeps only its other part.
    TestFont looping;
    looping.encoding = {{65, "A"}, {193, "grave"}};
    looping.glyphs.push_back({"A", "0 600 hsbw 0 0 0 65 193 seac"});
    looping.glyphs.push_back({"grave", "0 300 hsbw 0 0 rmoveto 10 hlineto closepath"});
    ReadResult l = readProgram(looping.program());
    ASSERT_EQ(l.code, 0);
    EXPECT_EQ(outline(characterAt(l, 65)), "R 193 0,0");
}

// Subroutines that call the next ones many times make thousands of accented parts in one glyph,
// half of them the glyph itself: each of those goes, in time in proportion to the parts (the list
// of the glyph's parts taken anew after each removal made 16,384 parts take 1.4 s).
TEST(CharStringDecoding, ManyPartsOfAGlyphMadeOfItselfGo) {
    TestFont font;
    font.encoding = {{65, "A"}, {193, "grave"}};
    font.glyphs.push_back({"A", "0 600 hsbw 0 callsubr endchar"});
    font.glyphs.push_back({"grave", "0 300 hsbw 0 0 rmoveto 10 hlineto closepath endchar"});
    // Subr 0 calls subr 1 eight times (twice under the sanitizers), each further one the next
    // four times, the last makes one seac: 8 x 4^5 seacs, two parts each, under the glyph's
    // 20,000 path elements.
    const int calls = kSanitizerBuild ? 2 : 8;
    std::string first;
    for (int i = 0; i < calls; ++i) first += "1 callsubr ";
    font.subrs.push_back(first + "return");
    constexpr int kDepth = 7;
    for (int i = 1; i + 1 < kDepth; ++i) {
        const std::string next = std::to_string(i + 1) + " callsubr ";
        font.subrs.push_back(next + next + next + next + "return");
    }
    font.subrs.push_back("0 0 0 65 193 seac return");
    const auto start = std::chrono::steady_clock::now();
    ReadResult r = readProgram(font.program());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(r.code, 0);
    if (!kSanitizerBuild) {
        EXPECT_LT(seconds, 0.5);
    }
    const std::string text = outline(characterAt(r, 65));
    size_t parts = 0, itself = 0;
    for (size_t at = text.find("R 193 "); at != std::string::npos; at = text.find("R 193 ", at + 1)) ++parts;
    for (size_t at = text.find("R 65 "); at != std::string::npos; at = text.find("R 65 ", at + 1)) ++itself;
    EXPECT_EQ(parts, size_t(calls) << (2 * (kDepth - 2)));
    EXPECT_EQ(itself, 0u);
}

TEST(CharStringDecoding, BadGlyphsAreSkippedAndTheFontKept) {
    TestFont font;
    font.subrs = {"0 callsubr return", "1 callsubr 1 callsubr return"};
    const char* bad[] = {
        "500 hsbw",                               // underflow
        "0 500 hsbw 0 callsubr",                  // Subrs calling themselves
        "0 500 hsbw 1 callsubr",                  // Subrs calling each other twice
        "0 500 hsbw #255,0,0",                    // a number cut short
        "0 500 hsbw #12",                         // an escape cut short
        "0 500 hsbw 10 10 rlineto",               // a line before any move
        "0 500 hsbw 0 14 callothersubr",          // a blend of a font without masters, too few values
    };
    for (size_t i = 0; i < std::size(bad); ++i) {
        font.encoding.push_back({66 + int(i), "g" + std::to_string(i)});
        font.glyphs.push_back({"g" + std::to_string(i), bad[i]});
    }
    font.glyphs.push_back({"A", "0 500 hsbw 0 0 rmoveto 10 hlineto closepath"});
    ReadResult r = readProgram(font.program());
    ASSERT_EQ(r.code, 0);
    EXPECT_NE(characterAt(r, 65), kNullObject);
    for (size_t i = 0; i < std::size(bad); ++i) EXPECT_EQ(characterAt(r, 66 + int(i)), kNullObject) << bad[i];

    // A lenIV past the end of every charstring would leave a font of no glyphs: it is refused.
    TestFont wide;
    wide.lenIV = 4;
    wide.privateEntries = "/lenIV 400 def";
    wide.glyphs.push_back({"A", "0 500 hsbw endchar"});
    ReadResult w = readProgram(wide.program());
    EXPECT_EQ(w.code, kErrLenIVPastGlyphs);
    EXPECT_EQ(w.value, 400);
    // A long lead where the charstrings have it reads.
    wide.lenIV = 40;
    wide.privateEntries = "";
    ReadResult kept = readProgram(wide.program());
    ASSERT_EQ(kept.code, 0);
    EXPECT_EQ(fixedTag(characterAt(kept, 65), tag::Width), 500);
}

// ---- The reader ----

TEST(PostScriptFontReader, CodesOfGlyphs) {
    TestFont font;
    font.encoding = {{65, "A"}, {66, "A"}, {8, "B"}};
    font.glyphs.push_back({"A", "0 500 hsbw endchar"});
    font.glyphs.push_back({"B", "0 500 hsbw endchar"});
    font.glyphs.push_back({"glyph300", "0 500 hsbw endchar"});
    font.glyphs.push_back({"glyph-12", "0 500 hsbw endchar"});
    font.glyphs.push_back({"glyph99999999999", "0 500 hsbw endchar"});
    ReadResult r = readProgram(font.program());
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(characterAt(r, 65), kNullObject);  // the later code wins
    EXPECT_NE(characterAt(r, 66), kNullObject);
    EXPECT_NE(characterAt(r, 0), kNullObject);
    EXPECT_NE(characterAt(r, 300), kNullObject);
    // The other two after the highest code so far (their numbers are no codes).
    EXPECT_NE(characterAt(r, 301), kNullObject);
    EXPECT_NE(characterAt(r, 302), kNullObject);
    EXPECT_EQ(tagLong(r.font.get(), tag::CodeCount), 303);
    const ObjRef encoding = tagObject(r.font.get(), tag::Encoding);
    ASSERT_NE(encoding, kNullObject);
    char text[256];
    ObjRef name = kNullObject;
    getObjectRef(encoding, 300, &name);
    copyObjectText(name, text);
    EXPECT_STREQ(text, "glyph300");
}

TEST(PostScriptFontReader, MetricsZonesAndStems) {
    TestFont font;
    font.matrix = "[0.0005 0 0 0.0005 0 0]";
    font.fontEntries = "/FontInfo 5 dict dup begin /Ascent 800 def /Descent 200 def /ItalicAngle -12.5 def end def";
    font.privateEntries =
        "/BlueValues [-15 0 700 715] def /OtherBlues [-250 -240] def /StdHW [80] def /StemSnapH [80 95 110] def "
        "/StdVW [90] def";
    font.glyphs.push_back({"A", "0 500 hsbw 0 0 rmoveto 100 hlineto closepath"});
    ReadResult r = readProgram(font.program());
    ASSERT_EQ(r.code, 0);
    const ObjRef f = r.font.get();
    EXPECT_EQ(tagLong(f, tag::UnitsPerEm), 2000);  // the FontMatrix's: Ascent and Descent are heights only
    EXPECT_EQ(tagLong(f, tag::Ascent), 800);
    EXPECT_EQ(tagLong(f, tag::Descent), 200);
    EXPECT_EQ(fixedTag(f, tag::ItalicAngle), -12.5);
    // An em of 2000 (0.0005) scales the glyphs by 1: units stay as written.
    EXPECT_EQ(outline(characterAt(r, 65)), "M 0,0 n 100,0 Z");
    std::vector<std::string> zones;
    const ObjRef list = fontZones(f);
    for (int32_t i = 0; i < arrayCount(list); ++i) {
        BlueZoneRecord z;
        getBlueZone(list, i, z);
        zones.push_back(std::to_string(z.zoneFlags & 3) + ":" + pointText(z.bottom, z.top));
    }
    EXPECT_EQ(zones, (std::vector<std::string>{"0:-250,-240", "2:-15,0", "1:700,715"}));
    EXPECT_EQ(send(sel::BlueZone::GetFlags, list) & kZonesUserDefined, kZonesUserDefined);
    const ObjRef h = tagObject(f, tag::HorizontalStems);
    const ObjRef v = tagObject(f, tag::VerticalStems);
    ASSERT_NE(h, kNullObject);
    ASSERT_NE(v, kNullObject);
    Fixed values[2];
    getArrayElement(h, 0, &values[0]);
    getArrayElement(h, 1, &values[1]);
    EXPECT_EQ(pointText(values[0], values[1]), "80,95");
    getArrayElement(v, 0, &values[0]);
    getArrayElement(v, 1, &values[1]);
    EXPECT_EQ(pointText(values[0], values[1]), "90,0");

    // Without metrics the ascender is measured from the glyphs.
    TestFont plain;
    plain.glyphs.push_back({"A", "0 500 hsbw 0 -300 rmoveto 100 hlineto 0 1000 rlineto closepath"});
    ReadResult m = readProgram(plain.program());
    ASSERT_EQ(m.code, 0);
    EXPECT_EQ(tagLong(m.font.get(), tag::Ascent), 700);
    EXPECT_EQ(tagLong(m.font.get(), tag::Descent), 300);

    TestFont flat;
    flat.matrix = "[0.001 0 0.001 0 0 0]";  // determinant 0
    ReadResult z = readProgram(flat.program());
    ASSERT_EQ(z.code, 0);
    EXPECT_EQ(tagLong(z.font.get(), tag::UnitsPerEm), 1000);
}

// An ADL comment gives the ascender and the descender; the em is always the FontMatrix's, in
// whose units the outlines are (Latin Modern's design-size numbers once scaled every glyph).
TEST(PostScriptFontReader, AnADLCommentSetsHeightsNotTheEm) {
    struct Case {
        const char* comment;
        const char* matrix;
        int em, ascender, descender;
    } cases[] = {
        {"% ADL: 347 97 0", "[0.001 0 0 0.001 0 0]", 1000, 347, 97},
        {"% ADL: 750.4 250.4 0", "[0.001 0 0 0.001 0 0]", 1000, 750, 251},
        {"% ADL: 1700 348 0", "[0.00048828125 0 0 0.00048828125 0 0]", 2048, 1700, 348},
    };
    for (const Case& c : cases) {
        TestFont font;
        font.header += std::string(c.comment) + "\n";
        font.matrix = c.matrix;
        font.glyphs.push_back({"A", "0 500 hsbw 0 0 rmoveto 100 hlineto 0 300 rlineto closepath"});
        ReadResult r = readProgram(font.program());
        ASSERT_EQ(r.code, 0) << c.comment;
        EXPECT_EQ(tagLong(r.font.get(), tag::UnitsPerEm), c.em) << c.comment;
        EXPECT_EQ(tagLong(r.font.get(), tag::Ascent), c.ascender) << c.comment;
        EXPECT_EQ(tagLong(r.font.get(), tag::Descent), c.descender) << c.comment;
        EXPECT_EQ(outline(characterAt(r, 65)), "M 0,0 n 100,0 n 100,300 Z") << c.comment;
    }
}

// Near-duplicate stems and flat zones are judged in the font's own units, whatever ems the
// program runs with: at an em of 1000, stems 1 unit apart are one, and a flat zone grows by 1.
TEST(PostScriptFontReader, HintDistancesAreInTheFontsUnits) {
    const Fixed user = userUnitsPerEm(), internal = internalUnitsPerEm();
    setUserUnitsPerEm(fixedFromInt(1000));
    setInternalUnitsPerEm(fixedFromInt(125));
    TestFont font;
    font.privateEntries = "/BlueValues [-15 0 500 500] def";
    font.glyphs.push_back({"A", "0 500 hsbw 100 50 hstem 101 50 hstem 110 50 hstem 20 30 vstem 43 2 div 30 vstem "
                                "0 0 rmoveto 100 hlineto closepath"});
    ReadResult r = readProgram(font.program());
    EXPECT_EQ(userUnitsPerEm(), fixedFromInt(1000));  // put back
    setUserUnitsPerEm(user);
    setInternalUnitsPerEm(internal);
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(stems(characterAt(r, 65), 1), "110,160 100,150");
    EXPECT_EQ(stems(characterAt(r, 65), 0), "20,50");
    const ObjRef list = fontZones(r.font.get());
    ASSERT_EQ(arrayCount(list), 2);
    BlueZoneRecord z;
    getBlueZone(list, 1, z);
    EXPECT_EQ(pointText(z.bottom, z.top), "499,501");
}

// A font read, brought to the internal em as opening does, and written as a PFB: the clear text
// and the decrypted Private section.
std::string writtenProgram(ObjRef font) {
    send(sel::GenericFont::ScaleToUnitsPerEm, font, fixedFromInt(125));
    putLong(font, tag::UnitsPerEm, 0, 125);
    const Fixed user = userUnitsPerEm(), internal = internalUnitsPerEm();
    setUserUnitsPerEm(fixedFromInt(1000));
    setInternalUnitsPerEm(fixedFromInt(125));
    const uint32_t flags = kModePFB | kOutputStemHints;
    FontOutputRun run;
    prepareFontOutput(run, font, 1000, flags);
    const int32_t savedLineEnd = getLineEndMode();
    setLineEndMode(kLineEndCR);
    Retained stream(newHeapStream());
    streamOpen(stream.get(), kStreamReadWrite);
    generateFontProgram(run, font, stream.get(), flags);
    setLineEndMode(savedLineEnd);
    setUserUnitsPerEm(user);
    setInternalUnitsPerEm(internal);
    std::string bytes(static_cast<size_t>(streamSize(stream.get())), '\0');
    streamSetPosition(stream.get(), 0);
    int32_t n = static_cast<int32_t>(bytes.size());
    streamRead(stream.get(), &n, bytes.data());
    // Segments: clear text, then the encrypted section.
    std::string text;
    size_t at = 0;
    while (at + 6 <= bytes.size() && uint8_t(bytes[at]) == 0x80 && bytes[at + 1] != 3) {
        const uint32_t length = uint8_t(bytes[at + 2]) | uint8_t(bytes[at + 3]) << 8 | uint8_t(bytes[at + 4]) << 16 |
                                uint32_t(uint8_t(bytes[at + 5])) << 24;
        std::string data = bytes.substr(at + 6, length);
        if (bytes[at + 1] == 2) {
            uint16_t key = kEexecKey;
            eexecDecrypt(key, data.data(), static_cast<int32_t>(data.size()));
            data = data.substr(4);
        }
        text += data;
        at += 6 + length;
    }
    return text;
}

// What a font read from a file keeps when it is written again: its UniqueID while its glyphs
// are unchanged, its FontName, its italic angle, its BlueScale (or the default one for its em),
// every glyph (an empty one em wide too), and no standard stem or zone it did not have.
TEST(PostScriptFontReader, FontsWrittenAgainKeepWhatTheSourceSays) {
    TestFont font;
    font.header = "%!PS-AdobeFont-1.0: rsfs10 001\n";
    font.fontEntries = "/UniqueID 5012345 def /FontInfo 3 dict dup begin /ItalicAngle -14.0362 def end def";
    font.privateEntries = "/BlueValues [-20 0 700 720] def";
    font.encoding = {{65, "A"}, {66, "uni2003"}};
    font.glyphs.push_back({"A", "0 600 hsbw 0 0 rmoveto 300 700 rlineto 300 -700 rlineto closepath endchar"});
    font.glyphs.push_back({"uni2003", "0 1000 hsbw endchar"});
    std::string source = font.program();
    source.replace(source.find("/FontName /Test"), 15, "/FontName /rsfs10");
    ReadResult r = readProgram(source);
    ASSERT_EQ(r.code, 0);
    const std::string written = writtenProgram(r.font.get());
    const auto has = [&](const std::string& s) { return written.find(s) != std::string::npos; };
    EXPECT_TRUE(has("\r/UniqueID 5012345 def")) << written;
    EXPECT_TRUE(has("/FontName /rsfs10 def"));
    EXPECT_TRUE(has("/ItalicAngle -14.0362 def"));
    EXPECT_TRUE(has("/BlueValues [-20 0 700 720] def"));
    EXPECT_TRUE(has("/BlueScale 0.0454545454 def"));  // 1 / 22: the default height at the em of 1000
    EXPECT_TRUE(has("/uni2003 "));
    EXPECT_FALSE(has("/StdHW"));
    EXPECT_FALSE(has("/StdVW"));
    EXPECT_FALSE(has("/OtherBlues"));

    // A glyph changed: the font is no longer the one the number names.
    ReadResult changed = readProgram(source);
    ASSERT_EQ(changed.code, 0);
    const ObjRef members = compositeMembers(characterOutline(characterAt(changed, 65)));
    ObjRef contour = kNullObject;
    getObjectRef(members, 0, &contour);
    send(sel::PointArray::AddLineTo, contour, fixedFromInt(10), fixedFromInt(10));
    EXPECT_EQ(writtenProgram(changed.font.get()).find("\r/UniqueID"), std::string::npos);

    // The program's own BlueScale is kept (below the largest zone's limit, as the writer
    // writes it).
    TestFont scaled = font;
    scaled.privateEntries += " /BlueScale 0.04379 def";
    ReadResult withScale = readProgram(scaled.program());
    ASSERT_EQ(withScale.code, 0);
    const std::string text = writtenProgram(withScale.font.get());
    const size_t at = text.find("/BlueScale ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_NEAR(std::stod(text.substr(at + 11)), 0.04379, 1e-6);  // 16.16 heights at the em of 125

    // No UniqueID in the source: none written (a new font's own number is no font's).
    TestFont plain;
    plain.glyphs.push_back({"A", "0 600 hsbw 0 0 rmoveto 300 700 rlineto 300 -700 rlineto closepath endchar"});
    ReadResult p = readProgram(plain.program());
    ASSERT_EQ(p.code, 0);
    EXPECT_EQ(writtenProgram(p.font.get()).find("\r/UniqueID"), std::string::npos);
}

// The largest zone written, as written (to three decimals), times the BlueScale written stays
// below 1: a largest zone of a whole number of units (1 / 25 is exact), with and without a
// BlueScale of the font's own that its zones exceed, and a zone whose written height rounds up
// from the height in the font.
TEST(PostScriptFontReader, WrittenZonesStayBelowTheBlueScaleLimit) {
    const char* const privates[] = {
        "/BlueValues [-25 0 563 588 430 455 606 631] def /OtherBlues [234 243 330 330 128 153] def",
        "/BlueValues [-20 0 461 481 600 650 676 696] def /BlueScale 0.039625 def",
        "/BlueValues [-20 0 160 180 461 481 600 650 676 696] def /BlueScale 0.039625 def",
        "/BlueValues [-20 0 600 641.6687] def",
    };
    for (const char* entries : privates) {
        TestFont font;
        font.privateEntries = entries;
        font.glyphs.push_back({"A", "0 600 hsbw 0 0 rmoveto 300 700 rlineto 300 -700 rlineto closepath endchar"});
        ReadResult r = readProgram(font.program());
        ASSERT_EQ(r.code, 0) << entries;
        const std::string text = writtenProgram(r.font.get());
        double largest = 0;
        for (const char* key : {"/BlueValues [", "/OtherBlues ["}) {
            const size_t at = text.find(key);
            if (at == std::string::npos) continue;
            std::istringstream values(text.substr(at + std::strlen(key), text.find(']', at) - at - std::strlen(key)));
            for (double bottom = 0, top = 0; values >> bottom >> top;) largest = std::max(largest, top - bottom);
        }
        const size_t at = text.find("/BlueScale ");
        ASSERT_NE(at, std::string::npos) << entries;
        const double blueScale = std::stod(text.substr(at + 11));
        EXPECT_GT(largest, 0) << entries;
        EXPECT_LT(largest * blueScale, 1.0) << entries << ": largest zone " << largest << ", BlueScale " << blueScale;
    }
}

TEST(PostScriptFontReader, DamagedFontsAreRefused) {
    TestFont noGlyphs;
    std::string program = noGlyphs.program();
    program.replace(program.find("/CharStrings"), 12, "/CharThings");
    EXPECT_EQ(readProgram(program).code, kErrTypeCheck);
    EXPECT_EQ(readProgram("garbage").code, kErrNotType1Font);

    // A matrix that makes every glyph a point.
    TestFont zero;
    zero.matrix = "[0 0 0 0 0 0]";
    EXPECT_EQ(readProgram(zero.program()).code, kErrFontMatrixZero);
    zero.matrix = "[0 0 0 0 10 20]";
    EXPECT_EQ(readProgram(zero.program()).code, kErrFontMatrixZero);
}

}  // namespace

// ---- Type 3 glyph code ----

namespace {

// The kind table of the BuildChar procedures, in a resource file of the test's own.
class Type3Fonts : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/fontdesk-type3-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        fRoot = pattern;
        TbxFileSpec spec{};
        ASSERT_EQ(tbxFileSpecFromHostPath((fRoot + "/kinds").c_str(), &spec), 0);
        TbxCreateResourceForkAt(spec.volume, spec.parentId, spec.name);
        fFile = TbxOpenResourceFileAt(spec.volume, spec.parentId, spec.name, kTbxPermissionReadWrite);
        ASSERT_GT(fFile, 0);
        const std::vector<std::string> items = {"BuildCharT1", "1", "BuildCharT2", "2", "BuildCharT3", "3",
                                                "BuildCharZ",  "4", "BuildCharZA", "4", "0"};
        std::vector<uint8_t> bytes = {0, static_cast<uint8_t>(items.size())};
        for (const std::string& item : items) {
            bytes.push_back(static_cast<uint8_t>(item.size()));
            bytes.insert(bytes.end(), item.begin(), item.end());
        }
        TbxHandle h = TbxBlockNew(static_cast<int32_t>(bytes.size()));
        std::memcpy(TbxBlockPointer(h), bytes.data(), bytes.size());
        TbxResourceAdd(h, tbxFourCC("STR#"), static_cast<int16_t>(kType3KindList), nullptr);
        ASSERT_EQ(TbxResourceResult(), 0);
        resetIndexedStringCache();
    }
    void TearDown() override {
        TbxResourceFileClose(fFile);
        if (TbxProgramResourceFile()) TbxResourceFileSelect(TbxProgramResourceFile());
        resetIndexedStringCache();
        std::filesystem::remove_all(fRoot);
    }

    // A Type 3 font whose glyphs "A", "B", ... (codes 65, 66, ...) are the byte lists.
    static ReadResult read(const char* procedure, const std::vector<std::vector<uint8_t>>& glyphs) {
        std::string p = "%!PS-AdobeFont-1.0: T3\n20 dict begin /FontName /T3 def /FontType 3 def "
                        "/FontMatrix [0.001 0 0 0.001 0 0] def /Encoding 256 array 0 1 255 {1 index exch "
                        "/.notdef put} for ";
        for (size_t i = 0; i < glyphs.size(); ++i)
            p += "dup " + std::to_string(65 + i) + " /" + std::string(1, char('A' + i)) + " put ";
        p += "def /BuildChar {/" + std::string(procedure) + " exec} def /CharDefs 10 dict dup begin";
        for (size_t i = 0; i < glyphs.size(); ++i) p += " /" + std::string(1, char('A' + i)) + " " + hexString(glyphs[i], -1) + " def";
        p += " end def currentdict end dup /FontName get exch definefont pop\n";
        return readProgram(p);
    }

    std::string fRoot;
    int16_t fFile = 0;
};

TEST_F(Type3Fonts, NumbersAndWidths) {
    bool absolute = true;
    EXPECT_EQ(type3GlyphKind("BuildCharZA", &absolute), 4);
    EXPECT_TRUE(absolute);
    EXPECT_EQ(type3GlyphKind("Unknown", &absolute), 2);
    struct Case {
        const char* procedure;
        std::vector<uint8_t> bytes;
        double width;
    } cases[] = {
        {"BuildCharZ", {150, 248}, 50},
        {"BuildCharT2", {100, 150, 217, 248}, 150},       // 50 + 100
        {"BuildCharT2", {100, 150, 215, 248}, -50},       // 50 - 100
        {"BuildCharZ", {250, 102, 103, 217, 248}, 604},   // pair flag: (100 x 3 + 2) << 1
        {"BuildCharZ", {250, 102, 103, 214, 248}, 75.5},  // halved twice: 302 / 4
        {"BuildCharT2", {100, 150, 251, 248}, 0.5},
    };
    for (const Case& c : cases) {
        ReadResult r = read(c.procedure, {c.bytes});
        ASSERT_EQ(r.code, 0);
        ASSERT_NE(characterAt(r, 65), kNullObject);
        EXPECT_EQ(fixedTag(characterAt(r, 65), tag::Width), c.width) << c.procedure;
    }
    ReadResult gray = read("BuildCharZ", {{1, 199, 254}});
    ASSERT_EQ(gray.code, 0);
    const ObjRef style = tagObject(characterAt(gray, 65), tag::Style);
    EXPECT_EQ(fixedTag(style, tag::StrokeGray), 1.0);
    EXPECT_EQ(fixedTag(style, tag::FillGray), 0.0);
}

TEST_F(Type3Fonts, ContoursOfTheFourKinds) {
    const std::vector<uint8_t> twoContours = {110, 110, 233, 120, 100, 234, 110, 110, 233, 120, 100, 234, 252};
    // Kind 2: every contour starts from the origin; kind 1: from where the last one ended.
    ReadResult two = read("BuildCharT2", {twoContours});
    ASSERT_EQ(two.code, 0);
    EXPECT_EQ(outline(characterAt(two, 65), false), "M 10,10 n 30,10 | M 10,10 n 30,10 Z");
    ReadResult one = read("BuildCharT1", {twoContours});
    ASSERT_EQ(one.code, 0);
    EXPECT_EQ(outline(characterAt(one, 65), false), "M 10,10 n 30,10 | M 40,20 n 60,20 Z");
    // Kind 3: a table of running sums (100, 105, 110); points are table indices.
    ReadResult three = read("BuildCharT3", {{244, 100, 217, 105, 105, 103, 255, 100, 100, 233, 102, 100, 234, 252}});
    ASSERT_EQ(three.code, 0);
    EXPECT_EQ(outline(characterAt(three, 65), false), "M 100,0 n 110,0 Z");
    // Kind 4: curves as rrcurveto; absolute fonts take every point as it stands.
    const std::vector<uint8_t> curve = {110, 100, 233, 120, 100, 120, 110, 130, 110, 235, 252};
    ReadResult relative = read("BuildCharZ", {curve});
    ASSERT_EQ(relative.code, 0);
    EXPECT_EQ(outline(characterAt(relative, 65), false), "M 10,0 c 30,0 c 50,10 n 80,20 Z");
    ReadResult absolute = read("BuildCharZA", {curve});
    ASSERT_EQ(absolute.code, 0);
    EXPECT_EQ(outline(characterAt(absolute, 65), false), "M 10,0 c 20,0 c 20,10 n 30,10 Z");
    // A reference (240) to another glyph; a curve before any contour and a table index beyond the
    // table skip their glyph only.
    ReadResult rest = read("BuildCharT3", {{165, 240}, {110, 110, 110, 110, 110, 110, 235}, {110, 250, 100, 233}});
    ASSERT_EQ(rest.code, 0);
    EXPECT_EQ(outline(characterAt(rest, 65)), "");
    EXPECT_EQ(characterAt(rest, 66), kNullObject);
    EXPECT_EQ(characterAt(rest, 67), kNullObject);
}

}  // namespace

namespace {

// A two-master font: the glyph blends its x (100 at master 0, 150 at master 1) and Blend's Private
// gives the zones of both masters.
TEST(MultipleMasterReading, TheChosenInstanceIsRead) {
    TestFont font;
    font.fontEntries =
        "/WeightVector [0.5 0.5] def /Blend 3 dict dup begin /Private 3 dict dup begin "
        "/BlueValues [[-10 -20] [0 0] [500 520] [510 530]] def end def end def";
    font.glyphs.push_back({"A", "0 500 hsbw 0 0 rmoveto 100 50 2 14 callothersubr pop 0 rlineto 0 10 rlineto closepath"});
    const std::string program = font.program();
    clearDialogScripts();
    ReadResult cancelled = readProgram(program);  // no script: the dialog is cancelled
    EXPECT_EQ(cancelled.code, kErrCancelled);
    EXPECT_EQ(cancelled.value, kInstanceCancelValue);

    struct Case {
        int master;
        const char* outline;
        const char* zones;
    } cases[] = {{1, "M 0,0 n 100,0 n 100,10 Z", "-10,0 500,510"}, {2, "M 0,0 n 150,0 n 150,10 Z", "-20,0 520,530"}};
    for (const Case& c : cases) {
        scriptDialog(kInstanceDialog, {DialogStep::change(3, c.master), DialogStep::press(1)});
        ReadResult r = readProgram(program);
        ASSERT_EQ(r.code, 0);
        EXPECT_EQ(outline(characterAt(r, 65)), c.outline);
        std::string zones;
        const ObjRef list = fontZones(r.font.get());
        for (int32_t i = 0; i < arrayCount(list); ++i) {
            BlueZoneRecord z;
            getBlueZone(list, i, z);
            zones += (zones.empty() ? "" : " ") + pointText(z.bottom, z.top);
        }
        EXPECT_EQ(zones, c.zones);
    }
    clearDialogScripts();

    // A caller that chooses the instance itself is asked in place of the dialog (which, without a
    // script, would cancel): the glyph is read at the weights it gives.
    static int32_t asked = 0;
    asked = 0;
    Retained stream(pstest::bytesStream(program));
    Retained read(readPostScriptFont(stream.get(), [](Fixed* weights, ObjRef) {
        ++asked;
        weights[0] = kFixedOne / 4;
        weights[1] = 3 * (kFixedOne / 4);
        return int32_t{1};
    }));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(outline(characterForCode(read.get(), 65)), "M 0,0 n 137.5,0 n 137.5,10 Z");
}

}  // namespace
