// The EPS writer: the text of one character, the layout of lines (scale, kerning, returns, wraps,
// spaces of a sample text), glyph names in the note, the bounding box at its mark, positions past
// the 16.16 range, and the file written through a temporary.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "fontmodel/encodings/encodings.h"
#include "fontmodel/model/services.h"
#include "fontmodel/model/tagged.h"
#include "postscript/export/epswriter.h"
#include "runtime/containers/names.h"
#include "runtime/containers/tagprops.h"
#include "runtime/core/failure.h"
#include "runtime/io/file.h"
#include "runtime/io/filter.h"
#include "runtime/io/resources.h"
#include "tests/fontmodel/fonttesting.h"
#include "tests/support/runtimetesting.h"
#include "tests/support/scriptedprogress.h"

using namespace fonttesting;
namespace fs = std::filesystem;

namespace {

int64_t fixedClock() { return 1'800'000'000; }

// A font of 1024 units to the em: at 64 points a unit is 1/16 point, so every position below is
// exact. A is a 512-unit square (32 points) 640 wide (40 points); V a triangle 640 wide; O a
// closed run of curves back to its start; space 256 wide (16 points); A V kern by -160 (-10
// points).
class EPSWriter : public ::testing::Test {
protected:
    void SetUp() override {
        savedServices = modelServices();
        modelServices().currentTime = &fixedClock;
        font = Retained(newOutlineFont());
        putFixed(font.get(), tag::UnitsPerEm, 0, fixedFromInt(1024));
        setTaggedString(font.get(), tag::FontName, 0, "Fixture Sans-Bold");
        names = Retained(sendClass(sel::Atom::NewArray, cls::PSArray, 256));
        for (int32_t code = 0; code < 256; ++code) name(code, ".notdef");
        send(sel::Object::SetObject, font.get(), tag::Encoding, 0, names.get());
        A = character('A', "A", 640);
        ObjRef c = contour(A);
        moveTo(c, 0, 0);
        lineTo(c, 512, 0);
        lineTo(c, 512, 512);
        lineTo(c, 0, 512);
        close(c);
        V = character('V', "V", 640);
        c = contour(V);
        moveTo(c, 0, 512);
        lineTo(c, 320, 0);
        lineTo(c, 640, 512);
        close(c);
        O = character('O', "O", 640);
        c = contour(O);
        moveTo(c, 0, 256);
        curveTo(c, 0, 512, 640, 512, 640, 256);
        curveTo(c, 640, 0, 0, 0, 0, 256);
        close(c);
        space = character(' ', "space", 256);
        putNewObject(font.get(), tag::KerningTable, 0, sendClass(sel::Object::New, cls::Kerning));
        send(sel::Kerning::SetKernValue, taggedObjectOf(font.get(), tag::KerningTable, cls::Kerning), 'A', 'V',
             fixedFromInt(-160));
    }
    void TearDown() override { modelServices() = savedServices; }

    void name(int32_t code, const char* glyph) {
        send(sel::Atom::PutAt, names.get(), code, namePoolIntern(cls::MName, glyph).id());
    }
    ObjRef character(int32_t code, const char* glyph, double width) {
        name(code, glyph);
        ObjRef ch = characterOf(font.get(), code);
        putFixed(ch, tag::Width, 0, doubleToFixed(width));
        return ch;
    }
    ObjRef contour(ObjRef ch) {
        NewObject path(sendClass(sel::Object::New, cls::CubicPath));
        send(sel::Atom::Append, compositeMembers(outlineOf(ch)), path.get());
        return path.take();
    }
    static void moveTo(ObjRef c, double x, double y) {
        send(sel::PointArray::AddCornerPoint, c, doubleToFixed(x), doubleToFixed(y));
    }
    static void lineTo(ObjRef c, double x, double y) {
        send(sel::PointArray::AddLineTo, c, doubleToFixed(x), doubleToFixed(y));
    }
    static void curveTo(ObjRef c, double x1, double y1, double x2, double y2, double x3, double y3) {
        send(sel::CubicPath::AddCurveTo, c, doubleToFixed(x1), doubleToFixed(y1), doubleToFixed(x2),
             doubleToFixed(y2), doubleToFixed(x3), doubleToFixed(y3));
    }
    static void close(ObjRef c) {
        send(sel::GenericPath::SetClosed, c, true);
        send(sel::GenericPath::Normalize, c);
    }

    std::string generate(ExportRequest* request) {
        Retained stream(newHeapStream());
        streamOpen(stream.get(), kStreamReadWrite);
        generateEPS(font.get(), stream.get(), request);
        return contents(stream.get());
    }
    std::string listed(const std::vector<ObjRef>& characters, double points = 64) {
        Retained list(sendClass(sel::Object::New, cls::MList));
        for (ObjRef ch : characters) send(sel::Atom::Append, list.get(), ch);
        ExportRequest request;
        request.characters = list.get();
        request.pointSize = doubleToFixed(points);
        return generate(&request);
    }
    std::string sample(const std::string& text, double points = 64) {
        ExportRequest request;
        request.text = reinterpret_cast<const uint8_t*>(text.data());
        request.textLength = static_cast<int16_t>(text.size());
        request.pointSize = doubleToFixed(points);
        return generate(&request);
    }

    // The lines of the EPS text between "%%EndSetup" and "%%Trailer".
    static std::vector<std::string> body(const std::string& eps) {
        std::vector<std::string> out;
        const size_t from = eps.find("%%EndSetup\r") + 11, to = eps.find("%%Trailer\r");
        std::istringstream in(eps.substr(from, to - from));
        for (std::string line; std::getline(in, line, '\r');) out.push_back(line);
        return out;
    }
    // The origin of each character group ("x y" of the move after its note line).
    static std::vector<std::string> origins(const std::string& eps) {
        std::vector<std::string> out;
        const std::vector<std::string> lines = body(eps);
        for (size_t i = 0; i + 1 < lines.size(); ++i)
            if (lines[i].rfind("%%Note:", 0) == 0) out.push_back(lines[i + 1].substr(0, lines[i + 1].size() - 2));
        return out;
    }
    static std::vector<std::string> notes(const std::string& eps) {
        std::vector<std::string> out;
        for (const std::string& line : body(eps))
            if (line.rfind("%%Note:", 0) == 0) out.push_back(line);
        return out;
    }
    static std::string boundingBox(const std::string& eps) {
        const size_t at = eps.find("%%BoundingBox: ");
        return eps.substr(at + 15, eps.find('\r', at) - at - 15);
    }

    ModelServices savedServices{};
    Retained font, names;
    ObjRef A = kNullObject, V = kNullObject, O = kNullObject, space = kNullObject;
};

TEST_F(EPSWriter, OneCharacterGroupLineByLine) {
    const std::string eps = listed({A, V});
    const std::vector<std::string> expected = {
        "u",
        "%%[Char name=], Char number, x offset, y offset, x width, y width, unicode value",
        "%%Note:A=65 9 656 640 0 65",
        "9 656 m",
        "S",
        "9 656 m",
        "41 656 l",
        "41 688 l",
        "9 688 l",
        "9 656 l",
        "s",
        "49 656 m",
        "S",
        "U",
    };
    const std::vector<std::string> lines = body(eps);
    ASSERT_GE(lines.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + expected.size()), expected);
    // V follows kerned by -10 points; its contour ends away from its first point and gets the line
    // back before "s"; O's last curve ends on its first point and gets none.
    EXPECT_EQ(origins(eps), (std::vector<std::string>{"9 656", "39 656"}));
    const std::string o = listed({O});
    const size_t close = o.find("\rs\r");
    ASSERT_NE(close, std::string::npos);
    const size_t lineStart = o.rfind('\r', close - 1) + 1;
    EXPECT_EQ(o.substr(lineStart, close - lineStart).back(), 'c');
    const std::string v = body(eps)[body(eps).size() - 5];
    EXPECT_EQ(v, "39 688 l") << "the closing line of V";
}

TEST_F(EPSWriter, FrameAndEveryLineEndingInCR) {
    const std::string eps = listed({A});
    EXPECT_EQ(eps.rfind("%!PS-Adobe-3.0 EPSF-3.0\r", 0), 0u);
    EXPECT_EQ(eps.find('\n'), std::string::npos);
    EXPECT_NE(eps.find("\r%%Subject: FixtureSans-Bold\r"), std::string::npos);
    EXPECT_NE(eps.find("\r%%TemplateBox: 0 0 576 792\r"), std::string::npos);
    EXPECT_TRUE(std::regex_search(eps, std::regex("\r%%CreationDate: \\d\\d/\\d\\d/\\d\\d at \\d\\d:\\d\\d\r")));
    EXPECT_NE(eps.find("\r%%Title: "), std::string::npos);
    EXPECT_EQ(eps.substr(eps.size() - 20), "%%Trailer\rend\r%%EOF\r");
    // The same request under the same clock writes the same bytes.
    EXPECT_EQ(listed({A}), eps);
}

// Returns start a line 64 points lower at x 9 with no kerning across them; a sample text's space
// moves the pen, a list skips it; a character past x 540 with the pen beyond 360 wraps, its note
// still giving the position before the break.
TEST_F(EPSWriter, LinesReturnsSpacesAndWraps) {
    EXPECT_EQ(origins(sample("AV\rVAV")), (std::vector<std::string>{"9 656", "39 656", "9 592", "49 592", "79 592"}));
    EXPECT_EQ(origins(sample("A A")), (std::vector<std::string>{"9 656", "65 656"}));
    EXPECT_EQ(origins(listed({A, space, A})), (std::vector<std::string>{"9 656", "49 656"}));
    // A text of only spaces draws nothing: the box is the first origin.
    EXPECT_EQ(boundingBox(sample("   ")).substr(0, 11), "9 656 9 656");

    const std::string wrapped = listed(std::vector<ObjRef>(15, A));
    const std::vector<std::string> at = origins(wrapped);
    ASSERT_EQ(at.size(), 15u);
    EXPECT_EQ(at[12], "489 656");
    EXPECT_EQ(at[13], "9 592");  // 529 + 40 > 540
    EXPECT_EQ(at[14], "49 592");
    EXPECT_EQ(notes(wrapped)[13], "%%Note:A=65 529 656 640 0 65");
}

TEST_F(EPSWriter, ScaleOfUnitsPerEmAndTheEmptyBox) {
    putFixed(font.get(), tag::UnitsPerEm, 0, fixedFromInt(1000));
    const std::string eps = listed({A}, 96);
    EXPECT_EQ(origins(eps).front(), "9 624");
    // 512 units at 6291/65536 points a unit (96 / 1000 in 16.16).
    EXPECT_NE(eps.find("\r58.1484 624 l\r"), std::string::npos);
    EXPECT_EQ(boundingBox(listed({space}, 96)), "9 624 9 624" + std::string(47 - 11, ' '));
    EXPECT_EQ(boundingBox(eps), "9 624 59 674" + std::string(47 - 12, ' '));
}

TEST_F(EPSWriter, NoteNamesThatCouldEndTheCommentAreWrittenByCode) {
    const struct {
        const char* glyph;
        const char* note;
    } cases[] = {
        {"A", "%%Note:A=65 "},
        {"A\rshowpage", "%%Note:Character #65 "},
        {"A\nx", "%%Note:Character #65 "},
        {"a(b)", "%%Note:Character #65 "},
        {"a b", "%%Note:Character #65 "},
    };
    for (const auto& c : cases) {
        name('A', c.glyph);
        const std::vector<std::string> n = notes(listed({A}));
        ASSERT_EQ(n.size(), 1u) << c.glyph;
        EXPECT_EQ(n[0].rfind(c.note, 0), 0u) << n[0];
    }
    // A code past the encoding's end has no name.
    ObjRef far = characterOf(font.get(), 300);
    ObjRef c = contour(far);
    moveTo(c, 0, 0);
    lineTo(c, 100, 0);
    lineTo(c, 0, 100);
    close(c);
    EXPECT_EQ(notes(listed({far}))[0].rfind("%%Note:Character #300 ", 0), 0u);
}

TEST(EPSBoundingBox, IntegersRoundedOutwardsAndPadded) {
    constexpr int64_t one = 65536;
    const struct {
        int64_t box[4];
        const char* text;
    } cases[] = {
        {{9 * one, 624 * one, 9 * one, 624 * one}, "9 624 9 624"},
        {{9 * one + one / 2, -one / 4, 100 * one + 1, 200 * one}, "9 -1 101 200"},
        {{-(int64_t{40000} * one) - 1, 0, 0, int64_t{40000} * one + 1}, "-40001 0 0 40001"},
        {{INT64_MIN / 2, INT64_MIN / 2, INT64_MAX / 2, INT64_MAX / 2},
         "-2147483648 -2147483648 2147483647 2147483647"},
    };
    for (const auto& c : cases) {
        char out[kEPSBoundingBoxRoom + 1];
        formatEPSBoundingBox(c.box, out);
        EXPECT_EQ(std::string(out), c.text + std::string(kEPSBoundingBoxRoom - std::strlen(c.text), ' '));
    }
    // The widest four 32-bit integers fill the room exactly.
    EXPECT_EQ(std::string("-2147483648 -2147483648 -2147483648 -2147483648").size(), size_t{kEPSBoundingBoxRoom});
}

TEST(EPSTemplate, TheBoundingBoxMarkHasItsRoom) {
    bool found = false;
    for (int16_t i = 1; i < 100; ++i) {
        char item[256] = "";
        if (getIndexedString(item, kEPSTemplateList, i) != 0 || item[0] == '\0') break;
        const std::string line = item;
        const size_t mark = line.find("^4");
        if (mark == std::string::npos) continue;
        found = true;
        EXPECT_EQ(line.rfind("%%BoundingBox: ", 0), 0u);
        EXPECT_EQ(line.substr(mark + 2), std::string(kEPSBoundingBoxRoom, ' '));
    }
    EXPECT_TRUE(found);
}

// At 800 points a character 480 points wide fills a line: 50 lines go 40,000 points down, past
// what 16.16 holds. Positions and the box keep counting.
TEST_F(EPSWriter, PositionsPastTheSixteenBitRange) {
    putFixed(font.get(), tag::UnitsPerEm, 0, fixedFromInt(1000));
    putFixed(A, tag::Width, 0, fixedFromInt(600));
    const std::string eps = listed(std::vector<ObjRef>(50, A), 800);
    const std::vector<std::string> at = origins(eps);
    ASSERT_EQ(at.size(), 50u);
    EXPECT_EQ(at[49], "9 -39280");
    EXPECT_EQ(notes(eps)[49].rfind("%%Note:A=65 488.993 -38480 ", 0), 0u);
    EXPECT_EQ(boundingBox(eps).substr(0, 17), "9 -39280 419 330 ");
}

// The file step: the chosen file is replaced only by a complete text, through a temporary that
// never stays behind; a cancelled run leaves the old file; encoding slot 100 comes back.
TEST_F(EPSWriter, FileReplacedWholeOrNotAtAll) {
    char pattern[] = "/tmp/fontdesk_epswriter_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path dir = fs::canonical(pattern);
    const fs::path path = dir / "out.eps";
    std::ofstream(path, std::ios::binary) << "old";
    Retained file(newFileFromHostPath(path.c_str()));
    Retained list(sendClass(sel::Object::New, cls::MList));
    for (int i = 0; i < 4; ++i) send(sel::Atom::Append, list.get(), A);
    ExportRequest request;
    request.file = file.get();
    request.characters = list.get();
    const auto slurp = [&] {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const auto entries = [&] {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
        return out;
    };
    const ObjRef slot = encodingBySlot(kFontEncodingSlot);
    {
        ScriptedProgress progress;
        progress.cancelAtPoll(3);
        Failure failure{};
        EXPECT_FALSE(tryWithFailureFrame([&] { writeEPSFile(font.get(), &request); }, &failure));
        EXPECT_EQ(progress.depth(), 0);
    }
    EXPECT_EQ(slurp(), "old");
    EXPECT_EQ(entries(), std::vector<std::string>{"out.eps"});
    EXPECT_EQ(encodingBySlot(kFontEncodingSlot), slot);
    {
        ScriptedProgress progress;
        writeEPSFile(font.get(), &request);
        EXPECT_EQ(progress.windowIds(), std::vector<int32_t>{kEPSProgressWindow});
        EXPECT_EQ(progress.messages(), std::vector<int32_t>{kEPSProgressMessage});
        EXPECT_EQ(progress.depth(), 0);
    }
    EXPECT_EQ(slurp(), listed({A, A, A, A}, 48));
    EXPECT_EQ(entries(), std::vector<std::string>{"out.eps"});
    fs::remove_all(dir);
}

}  // namespace
