// The procedures of Nimbus Roman's glyphs run by Ghostscript: each text-form procedure, under a
// small prelude standing in for the font's own, paints a box that must agree with the
// character's bounds in output units; a placed reference at output code 300 is reached through
// its glyph name's alias. The compact form of every glyph, decoded, must give the text form's
// points.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fontmodel/characters/character.h"
#include "fontmodel/encodings/encodings.h"
#include "fontmodel/model/tagged.h"
#include "fontfiles/output/charprocs.h"
#include "fontfiles/output/fontoutput.h"
#include "geometry/math/fixedrect.h"
#include "geometry/math/transform.h"
#include "runtime/containers/names.h"
#include "runtime/io/filter.h"
#include "runtime/io/stream.h"
#include "tests/fontmodel/documentfont.h"
#include "tests/fontmodel/fonttesting.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kGhostscript = "/usr/bin/gs";
// Lies above 255 on purpose: the procedure of such a code is defined as "c300", and the glyph's
// own name is then only an alias for it.
constexpr int32_t kAliasCode = 300;

// Stands in for the font's prelude: "Cache" and "SetWid" start a glyph (only at the outer level),
// "rrcurveto" takes each control point from the one before, "ShowInt" runs a referenced glyph's
// procedure in a saved state under the matrix "togNS_" announced, and "FillStroke" unites the
// path's flattened box, taken in the starting user space, into the glyph's box.
constexpr const char* kPrelude = R"(
/M0 matrix currentmatrix def
0.05 setflat
/Depth 0 def
/NS false def
/Box null def
/Start { Depth 0 eq { /Box null def } if newpath } def
/Cache { 6 { pop } repeat Start } def
/SetWid { pop Start } def
/SG { pop pop } def
/rrcurveto {
  /y3 exch def /x3 exch def /y2 exch def /x2 exch def /y1 exch def /x1 exch def
  currentpoint y1 add exch x1 add exch 2 copy y2 add exch x2 add exch 2 copy y3 add exch x3 add exch curveto
} def
/togNS_ { /NS true def } def
/ShowInt {
  NS { 6 array astore /NS false def gsave concat } { gsave } ifelse
  /Depth Depth 1 add def Codes exch get load exec /Depth Depth 1 sub def
  grestore
} def
/FillStroke {
  pop gsave M0 setmatrix flattenpath pathbbox grestore
  Box null eq { 4 array astore /Box exch def } {
    Box 3 get 2 copy lt { exch } if pop Box 3 3 -1 roll put
    Box 2 get 2 copy lt { exch } if pop Box 2 3 -1 roll put
    Box 1 get 2 copy gt { exch } if pop Box 1 3 -1 roll put
    Box 0 get 2 copy gt { exch } if pop Box 0 3 -1 roll put
  } ifelse
  newpath
} def
/Report { (box ) print print ( ) print Box null eq { (none) = } {
  Box { =only ( ) print } forall () = } ifelse } def
)";

// Runs the program; answers Ghostscript's output lines.
bool runGhostscript(const std::string& program, std::vector<std::string>& lines, std::string& why) {
    // The process id keeps two runs of the test at the same time from writing the same file.
    const std::string ps =
        (fs::temp_directory_path() / ("charprocs_oracle_" + std::to_string(getpid()) + ".ps")).string();
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before Ghostscript opens it.
    std::ofstream(ps, std::ios::binary) << program;
    const std::string command = std::string(kGhostscript) + " -q -dNODISPLAY -dBATCH -dNOPAUSE '" + ps + "' 2>&1";
    std::string log;
    // Stays -1 when popen fails, so a command that never started is reported as a failure too,
    // with an empty log.
    int status = -1;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (fgets(buffer, sizeof buffer, pipe)) {
            log += buffer;
            std::string line = buffer;
            if (!line.empty() && line.back() == '\n') line.pop_back();
            lines.push_back(line);
        }
        status = pclose(pipe);
    }
    fs::remove(ps);
    if (status != 0) why = "Ghostscript failed: " + log.substr(0, 2000);
    return status == 0;
}

// The move, line and curve points a procedure draws, absolute, in output units, from either form.
struct Drawn {
    // Flat x, y pairs: one pair for each M or L in ops, three for each C, none for Z.
    std::vector<double> points;
    std::string ops;
};

// Plays the procedure as a stack machine: numbers pile up until a word that is not a number uses
// them. For "10 20 moveto 0 50 rlineto" the points are (10, 20) and (10, 70), and ops is "ML".
// Operators that draw nothing, such as Cache or ShowInt, only empty the stack, so a referenced
// glyph's points do not appear here; decodeCompact leaves them out in the same way.
Drawn decodeText(const std::string& body) {
    Drawn d;
    std::vector<double> stack;
    double x = 0, y = 0;
    std::istringstream in(body);
    for (std::string word; in >> word;) {
        char* end = nullptr;
        const double v = std::strtod(word.c_str(), &end);
        // A word counts as a number only if strtod used up all of it.
        if (end != word.c_str() && *end == '\0') {
            stack.push_back(v);
            continue;
        }
        if (word == "moveto" || word == "rlineto") {
            const double a = stack[stack.size() - 2], b = stack.back();
            x = word == "moveto" ? a : x + a;
            y = word == "moveto" ? b : y + b;
            d.points.insert(d.points.end(), {x, y});
            d.ops += word == "moveto" ? 'M' : 'L';
        } else if (word == "rrcurveto") {
            // Each pair is a step from the previous point, not from the curve's start, as in the
            // prelude's rrcurveto.
            const double* s = &stack[stack.size() - 6];
            for (int i = 0; i < 3; ++i) {
                x += s[2 * i];
                y += s[2 * i + 1];
                d.points.insert(d.points.end(), {x, y});
            }
            d.ops += 'C';
        } else if (word == "closepath") {
            d.ops += 'Z';
        }
        stack.clear();
    }
    return d;
}

// Takes digits and capital letters only.
int hexValue(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

// Turns the hex digits into bytes first, then runs them as decodeText runs words. Both must record
// points and operators by the same conventions, since the test compares the two results entry by
// entry.
Drawn decodeCompact(const std::string& hex) {
    std::vector<int> bytes;
    for (size_t i = 0; i + 1 < hex.size();) {
        if (hex[i] == '\r' || hex[i] == '\n') {
            ++i;
            continue;
        }
        bytes.push_back(hexValue(hex[i]) * 16 + hexValue(hex[i + 1]));
        i += 2;
    }
    Drawn d;
    std::vector<double> stack;
    double x = 0, y = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const int b = bytes[i];
        if (b >= 1 && b <= 199) {
            stack.push_back(b - 100);
        } else if (b >= 201 && b <= 231) {
            // Adds hundreds to the number just pushed. Bytes 50, 214 give -50 first; 214 read as
            // signed is -42, and (-42 + 40) * 100 = -200, in all -250.
            stack.back() += (static_cast<int8_t>(b) + 40) * 100;
        } else if (b == 249) {  // 100 mul add
            // Larger numbers push their hundreds as a number of their own: 100, 120, 249 leaves 0
            // and 20 on the stack and joins them to 0 + 20 * 100 = 2000.
            const double q = stack.back();
            stack.pop_back();
            stack.back() += q * 100;
        } else if (b == 233 || b == 234) {  // moveto, rlineto
            const double a = stack[stack.size() - 2], c = stack.back();
            x = b == 233 ? a : x + a;
            y = b == 233 ? c : y + c;
            d.points.insert(d.points.end(), {x, y});
            d.ops += b == 233 ? 'M' : 'L';
            stack.clear();
        } else if (b == 235) {
            const double* s = &stack[stack.size() - 6];
            for (int k = 0; k < 3; ++k) {
                x += s[2 * k];
                y += s[2 * k + 1];
                d.points.insert(d.points.end(), {x, y});
            }
            d.ops += 'C';
            stack.clear();
        } else if (b == 252) {
            d.ops += 'Z';
            stack.clear();
        } else if (b == 250) {  // togNS_: six coefficients, each one byte or three
            // Coefficient bytes are stepped over, because the main loop would take them for
            // numbers. Here i is the last byte used, so a coefficient starts at i + 1, and a
            // three-byte one shows by its third byte, at i + 3, lying in 200..232. For 0.5,
            // written 101, 100, 215, that byte is 215 and i moves by 3; for a 0 followed by 100,
            // 99 it moves by 1.
            for (int k = 0; k < 6; ++k)
                i += (i + 3 < bytes.size() && bytes[i + 3] >= 200 && bytes[i + 3] <= 232) ? 3 : 1;
        } else {
            stack.clear();
        }
    }
    return d;
}

// The text between "/NAME{" (or "<") and its closing "}def" (or ">def").
std::string body(const std::string& procedure) {
    const size_t open = procedure.find_first_of("{<");
    // An alias line after the procedure, such as "/Bhalf /c300 load def", has no bracket, so the
    // last one found is still the procedure's own.
    const size_t close = procedure.find_last_of("}>");
    return procedure.substr(open + 1, close - open - 1);
}

// Holds the output run that both forms are written with, and puts back the encoding slot and the
// line end mode, which outlive the test. TearDown does this also when an assertion or a skip ends
// the test early.
class ProcedureOracle : public ::testing::Test {
protected:
    void SetUp() override {
        savedLineEnd = getLineEndMode();
        setLineEndMode(kLineEndCR);
    }
    void TearDown() override {
        setEncodingSlot(kNullObject, kFontEncodingSlot);
        setLineEndMode(savedLineEnd);
    }
    // Writes one character into a memory stream and reads it back as a string. The run must have
    // been prepared and its operator set chosen before. The result is empty when the writer leaves
    // the character out, which the test takes as "no procedure".
    std::string procedure(int32_t code, ObjRef character) {
        Retained stream(newHeapStream());
        streamOpen(stream.get(), kStreamReadWrite);
        writeCharProcedure(run, code, character, stream.get());
        const int32_t n = streamSize(stream.get());
        std::string text(static_cast<size_t>(n), '\0');
        streamSetPosition(stream.get(), 0);
        int32_t count = n;
        streamRead(stream.get(), &count, text.data());
        return text;
    }
    int32_t savedLineEnd = 0;
    FontOutputRun run;
};

TEST_F(ProcedureOracle, NimbusRomanThroughGhostscript) {
    if (!fs::exists(kGhostscript)) {
        // Elsewhere a missing Ghostscript only skips the test, but under CI it fails, so that the
        // check cannot drop out unnoticed.
        const char* ci = std::getenv("CI");
        if (ci && std::string(ci) == "true") FAIL() << "Ghostscript (" << kGhostscript << ") is missing under CI";
        GTEST_SKIP() << "Ghostscript is not installed";
    }
    Retained font(fonttesting::newOutlineFont());
    documentfont::Loaded loaded;
    std::string reason;
    if (!documentfont::load("nimbus", font.get(), loaded, reason)) GTEST_SKIP() << reason;
    ASSERT_GT(loaded.glyphs, 140);

    // The output encoding: the glyph names by code, and a half-size, moved "B" at 300.
    const ObjRef table = taggedObjectOf(font.get(), tag::Characters, cls::LODict);
    Retained names(sendClass(sel::Atom::NewArray, cls::PSArray, kAliasCode + 1));
    std::map<int32_t, std::string> glyphNames;
    {
        std::vector<std::string> lines;
        ASSERT_TRUE(oracletesting::runOracleScript("document_oracle.py", "nimbus", lines, reason, "fontmodel"))
            << reason;
        for (const std::string& line : lines) {
            if (line.rfind("glyph ", 0) != 0) continue;
            std::istringstream words(line.substr(6));
            int32_t code;
            std::string name;
            words >> code >> name;
            glyphNames[code] = name;
        }
    }
    glyphNames[kAliasCode] = "Bhalf";
    for (const auto& [code, name] : glyphNames)
        send(sel::Atom::PutAt, names.get(), code, namePoolIntern(cls::MName, name.c_str()).id());
    send(sel::Object::SetObject, font.get(), tag::Encoding, 0, names.get());  // output preparation installs it
    setEncodingSlot(names.get(), kFontEncodingSlot);
    ObjRef half = send(sel::GenericFont::CharacterForCode, font.get(), kAliasCode, nullptr, true);
    TransformRecord placed = identityMatrix;
    // Sends a point (x, y) to (x / 2 + 10, y / 2 - 3): (100, 200) lands on (60, 97).
    placed.setFixed(kCoefA, kFixedHalf);
    placed.setFixed(kCoefD, kFixedHalf);
    placed.setFixed(kCoefTx, 10 * kFixedOne);
    placed.setFixed(kCoefTy, -3 * kFixedOne);
    // The record was copied from the identity, so its flags must be worked out again from the new
    // coefficients.
    updateMatrixFlags(placed, true);
    send(sel::Atom::Append, compositeMembers(characterOutline(half)),
         sendClass(sel::CharCompPath::NewReference, cls::CharCompPath, font.get(), &placed, int32_t{'B'}));

    // Both forms of every glyph.
    std::map<int32_t, std::string> text, compact;
    // One run serves both forms in turn. The operator set is chosen again after each preparation,
    // whose flags name the form.
    prepareFontOutput(run, font.get(), 1000, kOutputProcedureText);
    selectPathOperatorSet(run);
    for (const auto& [code, name] : glyphNames)
        text[code] = procedure(code, ObjRef{send(sel::LODict::ValueForKey, table, code)});
    prepareFontOutput(run, font.get(), 1000, 0);
    selectPathOperatorSet(run);
    for (const auto& [code, name] : glyphNames)
        compact[code] = procedure(code, ObjRef{send(sel::LODict::ValueForKey, table, code)});

    std::string program = kPrelude;
    // ShowInt gets a code, not a name, so Codes maps each code to the name its procedure is
    // defined under: psSafeName's for codes up to 255, "c" and the code above that.
    program += "/Codes <<";
    for (const auto& [code, name] : glyphNames) {
        char safe[kPSNameCapacity];
        psSafeName(name.c_str(), code, safe);
        program += " " + std::to_string(code) + " /" + (code > 255 ? "c" + std::to_string(code) : std::string(safe));
    }
    program += " >> def\n";
    // All procedures are defined before the first one runs, so a reference may point to a glyph
    // that comes later.
    for (const auto& [code, procedureText] : text) program += procedureText;
    // Each glyph runs under its glyph name, which for 300 means through the alias. Characters that
    // wrote nothing have no definition, and naming them would stop Ghostscript with an error.
    for (const auto& [code, name] : glyphNames)
        if (!text[code].empty()) program += "\n/" + name + " load exec (" + name + ") Report";
    program += "\n";
    ASSERT_NE(text[kAliasCode].find("/Bhalf /c300 load def"), std::string::npos) << text[kAliasCode];

    std::vector<std::string> lines;
    std::string why;
    ASSERT_TRUE(runGhostscript(program, lines, why)) << why;
    std::map<std::string, std::vector<double>> boxes;
    for (const std::string& line : lines) {
        std::istringstream words(line);
        std::string tagWord, name;
        words >> tagWord >> name;
        if (tagWord != "box") continue;
        // Makes an entry even if no number follows: a glyph that painted nothing reports "none",
        // which does not parse, and its vector stays empty.
        std::vector<double>& b = boxes[name];
        for (double v; words >> v;) b.push_back(v);
    }
    int32_t compared = 0;
    for (const auto& [code, name] : glyphNames) {
        const ObjRef character = ObjRef{send(sel::LODict::ValueForKey, table, code)};
        if (text[code].empty()) continue;
        FixedRect bounds;
        characterBounds(character, &bounds);
        ASSERT_TRUE(boxes.count(name)) << name;
        if (isRectEmpty(bounds)) {
            EXPECT_TRUE(boxes[name].empty()) << name;
            continue;
        }
        ASSERT_EQ(boxes[name].size(), 4u) << name;
        // In the order of pathbbox: left, bottom, right, top.
        const double want[4] = {run.toOutputUnitsDouble(bounds.xmin), run.toOutputUnitsDouble(bounds.ymin),
                                run.toOutputUnitsDouble(bounds.xmax), run.toOutputUnitsDouble(bounds.ymax)};
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(boxes[name][i], want[i], 1.0) << name << " edge " << i;
        ++compared;

        const Drawn fromText = decodeText(body(text[code]));
        const Drawn fromCompact = decodeCompact(body(compact[code]));
        // With equal operators and counts, the same index means the same coordinate in both lists,
        // and the loop below stays in range.
        ASSERT_EQ(fromText.ops, fromCompact.ops) << name;
        ASSERT_EQ(fromText.points.size(), fromCompact.points.size()) << name;
        for (size_t i = 0; i < fromText.points.size(); ++i)
            ASSERT_NEAR(fromText.points[i], fromCompact.points[i], 1.0) << name << " coordinate " << i;
    }
    // Without this the test would pass even if nearly all glyphs had been skipped above.
    EXPECT_GT(compared, 140);
    EXPECT_TRUE(boxes.count("Bhalf"));
}

}  // namespace
