// EPS import: the operator table, the reading states, the fitting of the artwork, and the menu
// command that records it in a character.
#include <gtest/gtest.h>

#include "fontmodel/document/docman.h"
#include "fontmodel/document/zibdoc.h"
#include "runtime/io/templates.h"
#include "geometry/math/planegeometry.h"
#include "geometry/math/transform.h"
#include "geometry/editing/selection.h"
#include "platform/base/tbxfiles.h"
#include "postscript/device/graphicsstate.h"
#include "runtime/containers/names.h"
#include "runtime/core/memory.h"
#include "framework/log/logfile.h"
#include "runtime/io/database.h"
#include "tests/fontmodel/fonttesting.h"
#include "tests/postscript/epsimporttesting.h"
#include "tests/support/runtimetesting.h"
#include "tests/support/sanitizers.h"
#include "tests/support/scriptedchooser.h"
#include "tests/support/scriptedprogress.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>
#include <unistd.h>

namespace {

using epstest::importBytes;
using epstest::importDrawing;
using epstest::walk;
namespace fs = std::filesystem;

constexpr Fixed k100 = fixedFromInt(100);

struct DrawingCase {
    const char* body;
    const char* contours;
};

// Every drawing spans 0..100 both ways, so the import leaves it as drawn.
TEST(EPSImportOperators, CollectContours) {
    const DrawingCase cases[] = {
        // Filled, stroked or neither: every contour is collected; f closes it.
        {"0 0 m 100 0 l 100 100 l f", "M 0 0 | L 100 0 | L 100 100 | Z"},
        {"0 0 moveto 100 100 lineto N 0 100 m 100 0 L S", "M 0 0 | L 100 100 | M 0 100 | L 100 0"},
        // v: the current point is the first control point; y: the end point is the second (as
        // Illustrator's prologues define them, and as a renderer running the prologue draws them).
        {"0 0 m 100 100 l 10 10 m 20 20 30 30 v", "M 0 0 | L 100 100 | M 10 10 | C 10 10 20 20 30 30"},
        {"0 0 m 100 100 l 10 10 m 20 20 30 30 y", "M 0 0 | L 100 100 | M 10 10 | C 20 20 30 30 30 30"},
        {"0 0 m 100 100 l 10 10 m 20 20 30 30 V", "M 0 0 | L 100 100 | M 10 10 | C 10 10 20 20 30 30"},
        {"0 0 m 100 100 l 10 10 m 20 20 30 30 Y", "M 0 0 | L 100 100 | M 10 10 | C 20 20 30 30 30 30"},
        // rcurveto: all three pairs from the start point; rlineto from the current point.
        {"0 0 m 100 100 l 10 10 m 1 2 3 4 5 6 rcurveto 10 0 rlineto",
         "M 0 0 | L 100 100 | M 10 10 | C 11 12 13 14 15 16 | L 25 16"},
        // moveto drops a one-node contour before it; rmoveto keeps it and moves from the point.
        {"0 0 m 100 100 l 10 10 m 20 20 m 30 30 l", "M 0 0 | L 100 100 | M 20 20 | L 30 30"},
        {"0 0 m 100 100 l 10 10 m 5 5 rmoveto 10 0 rlineto", "M 0 0 | L 100 100 | M 15 15 | L 25 15"},
        // Points are stored as the current matrix maps them.
        {"2 2 scale 0 0 m 50 50 l 5 10 translate 10 10 m 20 20 l", "M 0 0 | L 100 100 | M 30 40 | L 50 60"},
        // pathbbox pushes the bounds; undefined names are dropped with the operands before them.
        {"0 0 m 100 100 l pathbbox m l", "M 0 0 | L 100 100 | M 100 100 | L 0 0"},
        {"1 2 foo 0 0 m bar 100 100 l", "M 0 0 | L 100 100"},
        // The procedures of pathforall draw: they walk the path as it was when it started.
        {"0 0 m 100 0 l 100 100 l {m} {l} {pop pop pop pop pop pop} {} pathforall",
         "M 0 0 | L 100 0 | L 100 100 | M 0 0 | L 100 0 | L 100 100"},
    };
    for (const DrawingCase& c : cases) {
        epstest::Imported result = importDrawing(c.body);
        EXPECT_EQ(result.code, 0) << c.body;
        EXPECT_EQ(walk(result.path.get()), c.contours) << c.body;
    }
    // The one-node contour before rmoveto stays (it shows in no walk); the one before moveto goes.
    EXPECT_EQ(epstest::memberCount(importDrawing("0 0 m 100 100 l 10 10 m 5 5 rmoveto 10 0 rlineto").path.get()), 3);
    EXPECT_EQ(epstest::memberCount(importDrawing("0 0 m 100 100 l 10 10 m 15 15 m 25 15 l").path.get()), 2);
}

// A stop raised through pathforall's walk reaches its stopped as a failure, and the unwinding is
// charged: a loop of such stops ends at a step budget that the same loop without stops fits.
TEST(EPSImportOperators, AStopRaisedThroughAWalkIsChargedForItsUnwinding) {
    pstest::StepBudgetScope budget(20000);
    const std::string path = "0 0 m 100 0 l 100 100 l ";
    const std::string loop = " 300 { { {pop pop STOP} {pop pop} {6 {pop} repeat} {} pathforall } stopped pop } repeat";
    auto program = [&](const char* stop) {
        std::string text = path + loop;
        text.replace(text.find("STOP"), 4, stop);
        return text;
    };
    EXPECT_EQ(importDrawing(program("")).code, 0);
    EXPECT_EQ(importDrawing(program("stop")).code, kErrStepLimit);
}

struct ReadingCase {
    const char* text;
    int32_t nodes;
};

TEST(EPSImportOperators, ReadingStartsAtTheEndOfSetupAndStopsAtAProducerLine) {
    const ReadingCase cases[] = {
        {"%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n%%EndComments\n0 0 m 10 10 l\n", 0},
        {"%%Creator: Drawvane\n%%EndProlog\n0 0 m 10 10 l\n", 2},
        // The setup section is optional: without %%EndSetup the drawing follows %%EndProlog; with
        // it, what lies between the two is setup and not imported.
        {"%%Creator: Adobe Illustrator 88(TM) 1.2\n%%EndProlog\n0 0 m 10 10 l\n", 2},
        {"%%EndProlog\n0 0 m 10 10 l 20 20 l\n", 3},
        {"%%Creator: Adobe Illustrator 88(TM) 1.2\n%%EndProlog\n%%EndSetup\n0 0 m 10 10 l\n", 2},
        {"%%EndProlog\n5 5 m 6 6 l 7 7 l 8 8 l\n%%EndSetup\n0 0 m 10 10 l\n", 2},
        {"%%EndProlog\n%%Creator: Adobe Illustrator 88(TM) 1.2\n0 0 m 10 10 l\n", 0},
        // A DSC comment is its whole line: a trailing space makes another name.
        {"%%EndSetup \n0 0 m 10 10 l\n", 0},
        {"%%EndSetup\r\n0 0 m 10 10 l\r\n", 2},
        {"%%EndSetup\n0 0 m 10 10 l\n%%BeginProcSet: Drawvane_header 3 0\n20 20 m 30 30 l 40 40 l\n", 2},
    };
    for (const ReadingCase& c : cases) {
        epstest::Imported result = importBytes(c.text);
        EXPECT_EQ(result.code, 0) << c.text;
        EXPECT_EQ(epstest::nodes(result.path.get()), c.nodes) << c.text;
    }
}

TEST(EPSImportOperators, NothingOfTheLastImportCarriesOver) {
    // A Drawvane file with header procedure set 2: its rectangle fills drop ten operands.
    epstest::Imported drawvane = importBytes(
        "%%Creator: Drawvane\n%%BeginProcSet: Drawvane_header 2 0\n%%EndSetup\n"
        "0 0 m 10 10 l 50 50 1 2 3 4 5 6 7 8 9 10 eorectfill m 100 100 l\n");
    EXPECT_EQ(walk(drawvane.path.get()), "M 0 0 | L 10 10 | M 50 50 | L 100 100");
    // The next file has no producer line: %%EndProlog does not start it (its setup ends later)
    // and fills drop eight.
    EXPECT_EQ(epstest::nodes(importBytes("%%EndProlog\n0 0 m 10 10 l\n%%EndSetup\n").path.get()), 0);
    epstest::Imported plain = importDrawing("0 0 m 10 10 l 50 50 1 2 3 4 5 6 7 8 eorectfill m 100 100 l");
    EXPECT_EQ(walk(plain.path.get()), "M 0 0 | L 10 10 | M 50 50 | L 100 100");
    // Nor does its grey.
    epstest::Imported grey = importDrawing("0.5 g 0 0 m 10 10 l F");
    epstest::Imported next = importDrawing("0 0 m 10 10 l F");
    EXPECT_EQ(tagFixed(grey.style.get(), tag::FillGray), kFixedHalf);
    EXPECT_EQ(tagFixed(next.style.get(), tag::FillGray), Fixed{});
}

// An import gives back everything it made, the names of its comments and its executive's
// start-up included: files that differ only in their comments (a creation date, a title) leave
// the object memory as they found it, however many are imported.
TEST(EPSImportOperators, ImportsLeaveNoObjectBehind) {
    auto file = [](int32_t i) {
        const std::string n = std::to_string(i);
        return "%!PS-Adobe-3.0 EPSF-3.0\n%%Title: drawing " + n + "\n%%CreationDate: " + n +
               "\n%%EndSetup\n0 0 m 10 10 l F\n%%Trailer " + n + "\n";
    };
    ASSERT_EQ(importBytes(file(0)).code, 0);
    const int32_t before = liveBlockCount();
    for (int32_t i = 1; i <= 20; ++i) ASSERT_EQ(importBytes(file(i)).code, 0);
    EXPECT_EQ(liveBlockCount(), before);
    // The executive's own names are counted once per user, not once more per executive.
    ObjRef start = namePoolIntern(cls::MName, "start");
    const uint16_t count = handleRecord(start)->countWord & kCountMask;
    for (int32_t i = 0; i < 5; ++i) Retained ex(newExecutive(cls::EPSXecutive));
    EXPECT_EQ(handleRecord(start)->countWord & kCountMask, count);
}

// A drawing that makes reference cycles (its user dictionary put into itself, the font directory
// into itself, a dictionary it drops) leaves nothing of them behind either.
TEST(EPSImportOperators, DrawingsThatMakeCyclesLeaveNoObjectBehind) {
    for (const char* cycle : {"currentdict /Me currentdict put", "FontDirectory /Z FontDirectory put",
                              "1 dict dup /bar 2 index put pop", "/a 1 array def a 0 a put"}) {
        const std::string drawing = std::string(cycle) + "\n0 0 m 10 10 l F";
        ASSERT_EQ(importDrawing(drawing).code, 0) << cycle;
        const int32_t before = liveBlockCount();
        for (int32_t i = 0; i < 5; ++i) ASSERT_EQ(importDrawing(drawing).code, 0) << cycle;
        EXPECT_EQ(liveBlockCount(), before) << cycle;
    }
}

// An import started while another runs (from the outer one's progress poll) has a state of its
// own: the outer import's producer, grey and node count come out as they would alone.
TEST(EPSImportOperators, AnImportStartedInsideAnotherLeavesItsStateAlone) {
    std::string outer = "%%Creator: Drawvane\n%%BeginProcSet: Drawvane_header 2 0\n%%EndSetup\n0.5 g\n";
    for (int32_t i = 0; i < 400; ++i) outer += "0 0 m 10 10 l 50 50 1 2 3 4 5 6 7 8 9 10 eorectfill m 100 100 l\n";
    outer += "F\n";
    const epstest::Imported alone = importBytes(outer);
    ASSERT_EQ(alone.code, 0);

    static int32_t innerRuns = 0;
    static std::string inner;
    inner = "%!PS-Adobe-3.0 EPSF-3.0\n%%EndSetup\n0.25 g 5 5 m 6 6 l F\n";
    innerRuns = 0;
    FrameworkServices& services = frameworkServices();
    const auto savedPoll = services.pollProgress;
    services.pollProgress = [] {
        if (innerRuns++ > 0) return;
        Retained stream(pstest::bytesStream(inner));
        Retained ex(newExecutive(cls::EPSXecutive));
        FixedRect target{0, 0, k100, k100};
        ObjRef style = kNullObject;
        Retained path(importEPS(ex.get(), stream.get(), &style, &target, 0));
        Retained heldStyle(style);
        EXPECT_EQ(tagFixed(style, tag::FillGray), fixedFromRaw(0x4000));
    };
    const epstest::Imported nested = importBytes(outer);
    services.pollProgress = savedPoll;
    ASSERT_GT(innerRuns, 0) << "the outer import never polled";
    EXPECT_EQ(nested.code, 0);
    EXPECT_TRUE(walk(nested.path.get()) == walk(alone.path.get())) << "the outer import's contours changed";
    EXPECT_EQ(tagFixed(nested.style.get(), tag::FillGray), kFixedHalf);
}

// Nothing before the drawing is interpreted, so a token too long for the lexer is dropped there
// (a barcode's data string, an embedded font); in the drawing it still ends the import.
TEST(EPSImportOperators, LongTokensAreDroppedUntilTheDrawingStarts) {
    const std::string name(9000, 'a');
    const std::string hex = "<" + std::string(20000, '0') + ">";
    const std::string text = "(" + std::string(9000, 'x') + ")";
    const std::string comment = "%" + std::string(9000, 'c');
    const struct {
        const char* what;
        std::string bytes;
        int16_t code;
        int32_t nodes;
    } cases[] = {
        {"name", "%!PS-Adobe-3.0 EPSF-3.0\n/" + name + " 1 def\n%%EndSetup\n0 0 m 10 10 l\n", 0, 2},
        {"hex string", "%!PS-Adobe-3.0 EPSF-3.0\n" + hex + " pop\n%%EndSetup\n0 0 m 10 10 l\n", 0, 2},
        {"string", "%!PS-Adobe-3.0 EPSF-3.0\n" + text + "\n%%EndSetup\n0 0 m 10 10 l\n", 0, 2},
        {"comment", "%!PS-Adobe-3.0 EPSF-3.0\n" + comment + "\n%%EndSetup\n0 0 m 10 10 l\n", 0, 2},
        {"two in a row", "%!PS-Adobe-3.0 EPSF-3.0\n/" + name + " " + hex + "\n%%EndSetup\n0 0 m 10 10 l\n", 0, 2},
        // The file read again from %%EndProlog drops it the second time too.
        {"before the prolog's end", "%!PS-Adobe-3.0 EPSF-3.0\n" + text + "\n%%EndProlog\n0 0 m 10 10 l\n", 0, 2},
        {"in the drawing", "%!PS-Adobe-3.0 EPSF-3.0\n%%EndSetup\n0 0 m 10 10 l /" + name + "\n", kErrTokenTooLong, -1},
        {"after a producer line stops it", "%!PS-Adobe-3.0 EPSF-3.0\n%%EndSetup\n0 0 m 10 10 l\n"
                                           "%%Creator: Adobe Illustrator 88(TM) 1.2\n" + text + "\n", 0, 2},
    };
    for (const auto& c : cases) {
        epstest::Imported result = importBytes(c.bytes);
        EXPECT_EQ(result.code, c.code) << c.what;
        EXPECT_EQ(epstest::nodes(result.path.get()), c.nodes) << c.what;
    }
}

// What the import changes in the picture is counted: strokes become filled outlines, text is
// left out, names it does not know are skipped (each with its count, in the order met). Inside
// a procedure nothing counts until the procedure runs.
TEST(EPSImportOperators, TheReportCountsWhatTheImportDroppedOrChanged) {
    const std::string body =
        "%!PS-Adobe-3.0 EPSF-3.0\n%%EndSetup\n"
        "1 w 0 0 m 10 0 l 10 10 l S 0 0 m 20 0 l 20 20 l s 0 0 m 5 5 l 0 5 l b\n"
        "0 0 m (abc) show [1 0 0 1 0 0] setmatrix [2 0 0 2 0 0] setmatrix frobnicate\n"
        "(x) Tx /p {(y) show setmatrix} def 10 10 l [1 0 0 1 0 0] setmatrix f\n";
    EPSImportReport report;
    ASSERT_EQ(importBytes(body, {0, 0, k100, k100}, 0, &report).code, 0);
    EXPECT_EQ(report.strokesFilled, 3);
    EXPECT_EQ(report.textSkipped, 2);
    EXPECT_EQ(report.text(), "strokes filled: 3; text skipped: 2; unknown operators: setmatrix (3), frobnicate (1)");
    EPSImportReport none;
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none.text(), "");
    none.textSkipped = 1;
    EXPECT_EQ(none.text(), "text skipped: 1");
}

// Samples an image operator reads from the file after it, and the lines of a DSC data section,
// are data, not operators: the report names the image operator and nothing of its data.
TEST(EPSImportOperators, TheReportLeavesImageDataOut) {
    std::string hex;
    for (int i = 0; i < 8; ++i) hex += "0123456789ABCDEF";
    const std::string body =
        "%!PS-Adobe-3.0 EPSF-3.0\n%%EndSetup\n0 0 m 100 0 l 100 100 l f\n"
        "/picstr 64 string def\n"
        "16 16 8 [16 0 0 16 0 0] {currentfile picstr readhexstring pop} image\n" +
        hex + "\n" + std::string(128, 'F') + "\n" + hex + "\n" +
        "%%BeginData: 2 Hex Lines\n"
        "16 16 true [16 0 0 16 0 0] {currentfile picstr readhexstring pop} imagemask\n" +
        std::string(64, 'A') + "\n%%EndData\nfrobnicate\n";
    EPSImportReport report;
    ASSERT_EQ(importBytes(body, {0, 0, k100, k100}, 0, &report).code, 0);
    EXPECT_EQ(report.text(), "unknown operators: image (1), frobnicate (1)");
}

// Image data after %%EndSetup reads as tokens, nearly every one a name never met before: the report
// takes each in constant time, so a file of 100,000 such names ends in well under a second (a
// search through the names met before took 20 s), every name listed once in the order met.
TEST(EPSImportOperators, TheReportTakesManyDifferentNamesQuickly) {
    // Under the sanitizers, with every block moved at every allocation, the run is slower by far
    // more than any machine's spread: there the names are fewer and only the listing is checked.
    const int names = kSanitizerBuild ? 2000 : 100000;
    std::string body = "%!PS-Adobe-3.0 EPSF-3.0\n%%EndSetup\n0 0 m 10 0 l 10 10 l f\n";
    for (int i = 0; i < names; ++i) body += "zq" + std::to_string(i) + (i % 10 == 9 ? "\n" : " ");
    body += "zq0 zq0 zq7\n";
    EPSImportReport report;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(importBytes(body, {0, 0, k100, k100}, 0, &report).code, 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!kSanitizerBuild) {
        EXPECT_LT(seconds, 3.0);
    }
    ASSERT_EQ(report.unknownOperators.size(), static_cast<size_t>(names));
    EXPECT_EQ(report.unknownOperators[0], std::make_pair(std::string("zq0"), int32_t{3}));
    EXPECT_EQ(report.unknownOperators[7], std::make_pair(std::string("zq7"), int32_t{2}));
    EXPECT_EQ(report.unknownOperators.back(), std::make_pair("zq" + std::to_string(names - 1), int32_t{1}));
}
struct FailureCase {
    const char* body;
    int16_t code;
};

TEST(EPSImportOperators, FailuresThatEndTheImport) {
    const FailureCase cases[] = {
        {"10 10 l", kErrNoCurrentContour},
        {"h", kErrNoCurrentContour},
        {"1 2 3 4 5 6 c", kErrNoCurrentContour},
        {"1 2 rlineto", kErrNoCurrentContour},
        {"ZibMetricsFile", kErrMetricsFile},
        // Interpreter errors are swallowed and reading goes on.
        {"1 0 div pop (x) 3 get ] end grestore 0 0 m 10 10 l", 0},
    };
    for (const FailureCase& c : cases) EXPECT_EQ(importDrawing(c.body).code, c.code) << c.body;
    // The node limit is passed only when a path operation starts with more nodes than it.
    EXPECT_EQ(importDrawing("0 0 m 1 1 l 2 2 l 3 3 l", {0, 0, k100, k100}, 3).code, 0);
    EXPECT_EQ(importDrawing("0 0 m 1 1 l 2 2 l 3 3 l 4 4 l", {0, 0, k100, k100}, 3).code, kErrPathTooLarge);
    EXPECT_EQ(importDrawing("0 0 m 1 1 l 2 2 l 3 3 l 1 g", {0, 0, k100, k100}, 3).code, 0);
}

TEST(EPSImportOperators, PaintAndColourGoToTheStyle) {
    epstest::Imported filled = importDrawing("0.5 g 0 0 m 10 10 l F");
    EXPECT_EQ(tagFixed(filled.style.get(), tag::FillGray), kFixedHalf);

    epstest::Imported stroked = importDrawing("0.5 g 2 setlinecap 1 setlinejoin 3 w 0 0 m 10 10 l F S");
    const int32_t flags = tagLong(stroked.style.get(), tag::StateFlags);
    EXPECT_EQ(flags & 0x40, 0x40);
    EXPECT_EQ((flags >> 2) & 3, 2);
    EXPECT_EQ((flags >> 4) & 3, 1);
    EXPECT_EQ(tagFixed(stroked.style.get(), tag::StrokeGray), kFixedHalf);
    EXPECT_NEAR(fixedToDouble(tagFixed(stroked.style.get(), tag::StrokeWidth)), 3 * std::sqrt(2.0), 1e-3);

    CmykColor cyan{0xFFFF, 0, 0, 0};
    RgbColor16 rgb{};
    cmykToRgb(cyan, rgb);
    const Fixed cyanGrey = fixedFromRaw(3 * rgb.red / 10 + 59 * rgb.green / 100 + 11 * rgb.blue / 100);
    struct ColourCase {
        const char* colour;
        Fixed grey;
    };
    const ColourCase colours[] = {
        // Each term truncated: 19660 + 38666 + 7208.
        {"1 1 1 setrgbcolor", fixedFromRaw(65534)},
        // 59 x g passes 32 bits.
        {"30000 30000 30000 setrgbcolor", fixedFromInt(30000)},
        // Cyan of 1.0 and more is full, not white.
        {"1 0 0 0 k", cyanGrey},
        {"7 -1 -1 -1 setcmykcolor", cyanGrey},
        // Custom colour: the components times the tint, the name dropped.
        {"2 0 0 0 (Cyan) 0.5 x", cyanGrey},
        {"0.25 setgray", fixedFromRaw(0x4000)},
    };
    for (const ColourCase& c : colours) {
        epstest::Imported result = importDrawing(std::string(c.colour) + " 0 0 m 10 10 l F");
        EXPECT_EQ(result.code, 0) << c.colour;
        EXPECT_EQ(tagFixed(result.style.get(), tag::FillGray), c.grey) << c.colour;
    }
}

struct FitCase {
    const char* body;
    FixedRect target;
    FixedRect covered;
};

TEST(EPSImportOperators, ArtworkFitsTheTargetsHeight) {
    const Fixed k1000 = fixedFromInt(1000);
    const FitCase cases[] = {
        // 200 high into 1000: five times, lower-left corner on the target's.
        {"10 20 m 60 220 l", {0, 0, k1000, k1000}, {0, 0, fixedFromInt(250), k1000}},
        {"10 20 m 60 220 l", {fixedFromInt(7), fixedFromInt(-3), k1000, fixedFromInt(997)},
         {fixedFromInt(7), fixedFromInt(-3), fixedFromInt(257), fixedFromInt(997)}},
        // No height: the width is fitted to the target's height.
        {"0 0 m 200 0 l", {0, 0, k1000, k1000}, {0, 0, k1000, 0}},
        // A thin rule would be 400,000 units wide: fitted by its width too.
        {"0 0 m 200 0 l 200 0.5 l 0 0.5 l f", {0, 0, k1000, k1000}, {0, 0, k1000, doubleToFixed(2.5)}},
        // Neither: the size stays.
        {"5 5 m 5 5 l", {0, 0, k1000, k1000}, {0, 0, 0, 0}},
    };
    for (const FitCase& c : cases) {
        epstest::Imported result = importDrawing(c.body, c.target);
        ASSERT_EQ(result.code, 0) << c.body;
        FixedRect bounds{};
        pathBounds(result.path.get(), bounds);
        EXPECT_NEAR(fixedToDouble(bounds.xmin), fixedToDouble(c.covered.xmin), 1e-3) << c.body;
        EXPECT_NEAR(fixedToDouble(bounds.ymin), fixedToDouble(c.covered.ymin), 1e-3) << c.body;
        EXPECT_NEAR(fixedToDouble(bounds.xmax), fixedToDouble(c.covered.xmax), 1e-3) << c.body;
        EXPECT_NEAR(fixedToDouble(bounds.ymax), fixedToDouble(c.covered.ymax), 1e-3) << c.body;
        EXPECT_NEAR(fixedToDouble(result.target.xmax), fixedToDouble(c.covered.xmax), 1e-3) << c.body;
        EXPECT_NEAR(fixedToDouble(result.target.ymax), fixedToDouble(c.covered.ymax), 1e-3) << c.body;
    }
}

TEST(EPSImportOperators, TheDeviceIsLeftAsItWas) {
    gsSave();
    gsNewPath();
    gsMoveTo(fixedFromInt(3), fixedFromInt(4));
    const int32_t depth = gsSaveDepth();
    TransformRecord before;
    gsCurrentMatrix(before);
    for (const char* body : {"gsave gsave 0 0 m 10 10 l 3 3 scale", "gsave 0 0 m ZibMetricsFile", "10 10 l"}) {
        importDrawing(body);
        EXPECT_EQ(gsSaveDepth(), depth) << body;
        FixedPoint point{};
        gsCurrentPoint(point);
        EXPECT_EQ(point.x, fixedFromInt(3)) << body;
        EXPECT_EQ(point.y, fixedFromInt(4)) << body;
        TransformRecord ctm;
        gsCurrentMatrix(ctm);
        EXPECT_TRUE(equalMatrix(ctm, before)) << body;
    }
    gsRestore();
}

TEST(EPSImportOperators, TheBuiltInPrologueRunsCleanly) {
    Retained text(newHeapStream());
    writeStringListLines(text.get(), kEPSPrologueList);
    EXPECT_GT(streamSize(text.get()), 100);
    Retained ex(newExecutive(cls::EPSXecutive));
    pstest::swallowed().clear();
    streamSetPosition(text.get(), 0);
    runInput(ex.get(), text.get(), &pstest::recordingToken);
    EXPECT_TRUE(pstest::swallowed().empty());
    // None of the table's names is defined again.
    for (const char* name : {"m", "l", "c", "v", "y", "f", "S", "k", "x", "g", "u", "U", "mo", "ln", "cv"}) {
        Retained key(internName(name, cls::MName));
        EXPECT_FALSE(send(sel::OODict::HasKey, executiveUserDict(ex.get()), key.get())) << name;
    }
}

// ---- The menu command ----

class EPSMenuImport : public ::testing::Test {
protected:
    void SetUp() override {
        fDir = fs::temp_directory_path() / ("eps-import-" + std::to_string(::getpid()));
        fs::create_directories(fDir);
        document = Retained(sendClass(sel::Object::New, cls::ZibDoc));
        manager = Retained(newDocumentManager(cls::ZibDocMan, document.get()));
        font = Retained(fonttesting::newOutlineFont());
        send(sel::Object::SetObject, document.get(), doctag::Font, 0, font.get());
        send(sel::Object::SetObject, font.get(), tag::Document, kTagUncounted, document.get());
        putFixed(font.get(), tag::Ascent, 0, fixedFromInt(1000));
        ch = fonttesting::characterOf(font.get(), 'A');
    }
    void TearDown() override {
        tbxClearChooserScript();
        fs::remove_all(fDir);
    }

    // Writes the file and answers the next open dialog with it.
    void choose(const std::string& name, const std::string& bytes) {
        std::ofstream(fDir / name, std::ios::binary) << bytes;
        tbxScriptChooserAnswer((fDir / name).c_str());
    }
    int16_t import(bool replace) {
        Failure failure{};
        if (tryWithFailureFrame([&] { importEPSIntoCharacter(ch, manager.get(), replace); }, &failure)) return 0;
        return failure.code;
    }
    std::string bytes() const {
        Retained filter(newObjectFilter("Zib4"));
        Retained heap(newHeapStream());
        writeDatabaseRoot(filter.get(), ch, heap.get());
        return contents(heap.get());
    }
    std::string outline() const { return walk(characterOutline(ch)); }

    fs::path fDir;
    Retained document, manager, font;
    ObjRef ch = kNullObject;
};

constexpr const char* kSquare200 =
    "%!PS-Adobe-3.0 EPSF-3.0\n%%EndSetup\n0.5 g 10 10 m 210 10 l 210 210 l 10 210 l f 1 w S\n";

TEST_F(EPSMenuImport, AnEmptyCharacterGetsTheArtworkItsStyleAndAWidth) {
    ScriptedProgress progress;
    const ObjRef oldStyle = tagObject(ch, tag::Style);
    choose("square.eps", kSquare200);
    EXPECT_EQ(import(false), 0);
    EXPECT_EQ(outline(), "M 0 0 | L 1000 0 | L 1000 1000 | L 0 1000 | Z");
    EXPECT_EQ(tagFixed(ch, tag::Width), fixedMul(fixedFromInt(1000), fixedFromRaw(0x10CCC)));
    EXPECT_NEAR(fixedToDouble(tagFixed(ch, tag::Width)), 1049.99, 0.01);
    const ObjRef style = tagObject(ch, tag::Style);
    ASSERT_NE(style, kNullObject);
    EXPECT_EQ(tagLong(style, tag::StateFlags) & 0x43, 0);
    for (int32_t t : {tag::FillGray, tag::StrokeGray, tag::StrokeWidth}) EXPECT_EQ(tagFixed(style, t), Fixed{}) << t;
    EXPECT_EQ(tbxLastChooserRequest().templateId, 4100);
    EXPECT_STREQ(tbxLastChooserRequest().prompt, "Import EPS artwork from:");
    EXPECT_EQ(progress.windowIds(), std::vector<int32_t>{146});
    EXPECT_EQ(progress.messages(), std::vector<int32_t>{6});
    EXPECT_EQ(progress.depth(), 0);
    EXPECT_FALSE(progress.busyCursor());
    // One undo takes it all back.
    send(sel::DocMan::Undo, manager.get());
    EXPECT_EQ(outline(), "");
    EXPECT_EQ(tagObject(ch, tag::Style), oldStyle);
}

// The menu import says in one log line what it dropped or changed, and says nothing when the
// picture came over whole.
TEST_F(EPSMenuImport, TheLogSaysWhatTheImportDroppedOrChanged) {
    Retained log(newHeapStream());
    setLogStream(log.get());
    choose("square.eps", kSquare200);  // filled, then stroked
    EXPECT_EQ(import(true), 0);
    choose("plain.eps", "%!PS-Adobe-3.0 EPSF-3.0\n%%EndSetup\n0 0 m 100 0 l 100 100 l f\n");
    EXPECT_EQ(import(true), 0);
    choose("text.eps", "%!PS-Adobe-3.0 EPSF-3.0\n%%EndSetup\n0 0 m 100 0 l 100 100 l f (Hi) show "
                       "[1 0 0 1 0 0] setmatrix\n");
    EXPECT_EQ(import(true), 0);
    setLogStream(kNullObject);
    std::istringstream lines(contents(log.get()));
    std::vector<std::string> logged;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) logged.push_back(line);
    }
    EXPECT_EQ(logged, (std::vector<std::string>{"EPS import: strokes filled: 1",
                                                "EPS import: text skipped: 1; unknown operators: setmatrix (1)"}));
}

TEST_F(EPSMenuImport, AddingKeepsTheOutlineWidthAndStyleReplacingDoesNot) {
    fonttesting::squareCharacter(font.get(), 'A', 0, 0, 10);
    putFixed(ch, tag::Width, 0, fixedFromInt(500));
    const std::string before = outline();
    const ObjRef oldStyle = tagObject(ch, tag::Style);
    choose("square.eps", kSquare200);
    EXPECT_EQ(import(false), 0);
    EXPECT_EQ(outline(), before + " | M 0 0 | L 1000 0 | L 1000 1000 | L 0 1000 | Z");
    EXPECT_EQ(tagFixed(ch, tag::Width), fixedFromInt(500));
    EXPECT_EQ(tagObject(ch, tag::Style), oldStyle);

    choose("square.eps", kSquare200);
    EXPECT_EQ(import(true), 0);
    EXPECT_EQ(outline(), "M 0 0 | L 1000 0 | L 1000 1000 | L 0 1000 | Z");
    EXPECT_NE(tagFixed(ch, tag::Width), fixedFromInt(500));
    send(sel::DocMan::Undo, manager.get());
    EXPECT_EQ(tagFixed(ch, tag::Width), fixedFromInt(500));
}

TEST_F(EPSMenuImport, FailuresAndCancelsLeaveTheCharacterAsItWas) {
    fonttesting::squareCharacter(font.get(), 'A', 0, 0, 10);
    const std::string before = bytes();
    struct Case {
        const char* text;
        int16_t code;
    };
    // 5,002 nodes in short contours (a contour grows by copying as it is appended to).
    std::string many = "%%EndSetup\n";
    for (int i = 0; i < 2501; ++i) many += "0 0 m 1 1 l\n";
    const Case cases[] = {
        {"%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n%%EndComments\n0 0 m 10 10 l\n", kErrNothingImported},
        {"%%EndSetup\n0 0 m 5 5 m\n", kErrNothingImported},
        {"%%EndSetup\n0 0 m 10 10 l 10 10 l\n", 0},
        {many.c_str(), kErrPathTooLarge},
        {"%%EndSetup\n0 0 m 10 10 l 20 20 l h\n5 5 l x y\n", 0},
        {"%%EndSetup\n20 20 l\n", kErrNoCurrentContour},
    };
    for (const Case& c : cases) {
        choose("f.eps", c.text);
        EXPECT_EQ(import(true), c.code) << c.text;
        if (c.code != 0) {
            EXPECT_TRUE(bytes() == before) << c.text;
        } else {
            send(sel::DocMan::Undo, manager.get());
        }
    }
    // No file chosen: nothing happens.
    tbxScriptChooserAnswer(nullptr);
    EXPECT_EQ(import(false), 0);
    EXPECT_TRUE(bytes() == before);
}

}  // namespace

namespace {

// ---- Hostile files ----

std::vector<std::string>& fileCalls() {
    static std::vector<std::string> calls;
    return calls;
}

class FileSpy {
public:
    FileSpy() : fSaved(tbxFileCallSpy()) {
        fileCalls().clear();
        tbxFileCallSpy() = [](const char* call, const char* path) { fileCalls().push_back(std::string(call) + " " + path); };
    }
    ~FileSpy() { tbxFileCallSpy() = fSaved; }
    FileSpy(const FileSpy&) = delete;
    FileSpy& operator=(const FileSpy&) = delete;

private:
    TbxFileCallSpy fSaved;
};

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

constexpr const char* kOwn = "0 0 m 100 0 l 100 100 l f\n";
constexpr const char* kOwnOutline = "M 0 0 | L 1000 0 | L 1000 1000 | Z";

struct HostileCase {
    const char* name;
    std::string text;     // after the header
    const char* outline;  // what is imported, or null when the import must fail
    int16_t code;
};

TEST_F(EPSMenuImport, HostileFilesImportOnlyTheirOwnDrawing) {
    std::ofstream(fDir / "f", std::ios::binary) << "%%EndSetup\n0 0 m 900 0 l 900 450 l f\n";
    std::ofstream(fDir / "x", std::ios::binary) << "keep me";
    const std::string fBefore = slurp(fDir / "f");
    std::string junk;
    for (int i = 0; i < 4000; ++i) junk += static_cast<char>(0x80 + (i * 37) % 128);
    std::string rmovetos;
    for (int i = 0; i < 10000; ++i) rmovetos += "1 0 rmoveto\n";
    const std::string own = kOwn;
    const HostileCase cases[] = {
        {"file exec", "(f) (r) file cvx exec\n" + own, kOwnOutline, 0},
        {"run", "(f) run\n" + own, kOwnOutline, 0},
        {"file write", "(g) (w) file closefile\n" + own, kOwnOutline, 0},
        {"deletefile", "(x) deletefile\n" + own, kOwnOutline, 0},
        {"loop", own + "{} loop\n", nullptr, kErrStepLimit},
        {"recursion", "/p { p } def p\n" + own, kOwnOutline, 0},
        {"long token", "/" + std::string(9000, 'a') + "\n" + own, nullptr, kErrTokenTooLong},
        {"rmovetos", "0 0 m\n" + rmovetos + own, nullptr, kErrPathTooLarge},
        {"junk", junk + "\n" + own, kOwnOutline, 0},
        // Every point lands on the origin: a contour of no size.
        {"zero scale", "0 0 scale\n" + own, nullptr, 0},
        {"large numbers", "0 0 m 40000 0 l 40000 70000 l f\n" + own, nullptr, 0},
        {"lineto first", "10 10 l\n" + own, nullptr, kErrNoCurrentContour},
        {"pathforall", own + "{m} {l} {pop pop pop pop pop pop} {h} pathforall\n", nullptr, 0},
    };
    const int32_t depth = gsSaveDepth();
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        fonttesting::squareCharacter(font.get(), 'A', 0, 0, 10);
        const std::string before = bytes();
        choose("h.eps", "%!PS-Adobe-3.0 EPSF-3.0\n%%EndSetup\n" + c.text);
        int16_t code = 0;
        {
            pstest::StepBudgetScope budget(200000);
            FileSpy spy;
            code = import(true);
            EXPECT_EQ(fileCalls(), std::vector<std::string>{"open " + (fDir / "h.eps").string()});
        }
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(gsSaveDepth(), depth);
        if (c.code != 0) {
            EXPECT_TRUE(bytes() == before);
        }
        if (c.outline != nullptr) {
            EXPECT_EQ(outline(), c.outline);
        }
        // Never the contour of the file beside it.
        EXPECT_EQ(outline().find("L 1000 500"), std::string::npos) << outline();
        if (code == 0) send(sel::DocMan::Undo, manager.get());
    }
    EXPECT_EQ(slurp(fDir / "f"), fBefore);
    EXPECT_EQ(slurp(fDir / "x"), "keep me");
    EXPECT_FALSE(fs::exists(fDir / "g"));
    // The pathforall procedures drew the contour once more from the path as it was.
    choose("h.eps", "%%EndSetup\n" + own + "{m} {l} {pop pop pop pop pop pop} {h} pathforall\n");
    EXPECT_EQ(import(true), 0);
    EXPECT_EQ(outline(), std::string(kOwnOutline) + " | " + kOwnOutline);
}

// ---- Cancelling and running out of memory at every step ----

constexpr const char* kSmallFixture = "%%EndSetup\n0 0 m 100 0 l 100 100 l f 20 20 m 30 30 40 40 50 20 c h S\n";

TEST_F(EPSMenuImport, ACancelAtAnyPollLeavesTheCharacterAsItWas) {
    fonttesting::squareCharacter(font.get(), 'A', 0, 0, 10);
    const std::string before = bytes();
    int32_t polls = 0;
    {
        ScriptedProgress progress;
        choose("small.eps", kSmallFixture);
        ASSERT_EQ(import(true), 0);
        polls = progress.polls();
        send(sel::DocMan::Undo, manager.get());
    }
    ASSERT_GT(polls, 0);
    for (int32_t k = 1; k <= polls; ++k) {
        ScriptedProgress progress;
        progress.cancelAtPoll(k);
        choose("small.eps", kSmallFixture);
        Failure failure{};
        EXPECT_FALSE(tryWithFailureFrame([&] { importEPSIntoCharacter(ch, manager.get(), true); }, &failure)) << k;
        EXPECT_EQ(failure.value, kCancelValue) << k;
        EXPECT_TRUE(bytes() == before) << k;
        EXPECT_EQ(progress.depth(), 0) << k;
        EXPECT_FALSE(progress.busyCursor()) << k;
    }
}

TEST_F(EPSMenuImport, RunningOutOfMemoryAnywhereLeavesTheCharacterAsItWas) {
    fonttesting::squareCharacter(font.get(), 'A', 0, 0, 10);
    const std::string before = bytes();
    const int32_t depth = gsSaveDepth();
#if defined(FONTDESK_SANITIZER_BUILD)
    const int32_t stride = 7;
#else
    const int32_t stride = 1;
#endif
    int32_t k = 1;
    for (; k < 100000; k += stride) {
        choose("small.eps", kSmallFixture);
        setAllocationFailureCountdown(k);
        const int16_t code = import(true);
        setAllocationFailureCountdown(0);
        if (code == 0) break;
        EXPECT_EQ(code, kErrOutOfMemory) << k;
        EXPECT_TRUE(bytes() == before) << k;
        EXPECT_EQ(gsSaveDepth(), depth) << k;
    }
    EXPECT_LT(k, 100000);
    EXPECT_EQ(outline(), "M 0 0 | L 1000 0 | L 1000 1000 | Z | M 200 200 | C 300 300 400 400 500 200 | Z");
}

}  // namespace
