// The interpreter checked against Ghostscript: each program of the table runs in both; the
// operand stacks must hold the same kinds and values (reals within 1e-5 x max(1, |v|), as
// Ghostscript's reals are single precision), or both must fail with the same error. Rows where
// this interpreter deliberately answers otherwise hold its own answer instead. Without
// Ghostscript the test skips, except under CI, where it fails.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "interpretertesting.h"

namespace {

// Reduces two answers to a PostScript program to the same one-line text, then compares them item
// by item. One answer comes from ours(), which runs the program in a new interpreter; the other
// comes from the row's own text or from runGhostscript() followed by normalise(). That text is
// either "error NAME" or the operand stack, bottom first. split() cuts both texts into top-level
// items and sameItem() judges them in pairs, so a new row needs no code beyond its table entry.
constexpr const char* kGhostscript = "/usr/bin/gs";

// A row without own takes its expected answer from Ghostscript. An own answer goes through the
// same split() and sameItem() as Ghostscript's, so the kind of number counts there too: "2" does
// not match "2.0".
struct Row {
    const char* program;
    const char* own = nullptr;  // our answer where it deliberately differs: a stack or "error NAME"
};

// Every operator group and the lexer's number and string forms.
const Row kRows[] = {
    // numbers and strings as tokens
    {"12 -7 +3 0.5 .5 -2.5e-1 16#ff 8#17 2#1010 36#Zz"},
    {"-2.5e2 1.5E1", "-250 15"},
    {"2.0 1e3", "2 1000"},
    {"-", "0"},
    {"(a\\(b\\)c) (a(b)c) (\\101\\102) (\\\\) (x\\ty) <41 42> <414> <>"},
    {"(\\1x)", "(x)"},
    {"(a\\\nb)", "(a\nb)"},
    {"1.5-3 //abc", "1.5 //abc"},
    {"(\\n\\b\\f)", "(nbf)"},
    // stack
    {"1 2 3 3 copy 2 index 4 -1 roll exch dup pop"},
    {"1 2 3 4 5 5 2 roll 3 -2 roll count"},
    {"mark 1 2 counttomark 1 mark 3 4 cleartomark clear 9"},
    // arithmetic
    {"1 2 add 5 3 sub 4 6 mul 7 2 div 7 2 idiv -7 2 idiv -7 2 mod 7 -2 mod"},
    {"1.5 2 add 3 0.25 mul 1 3 div 2.5 neg -4 abs 3.7 floor -3.7 floor 3.2 ceiling -3.2 ceiling"},
    {"3.5 round 2.5 round -2.5 round 3.7 truncate -3.7 truncate 5 neg 0 abs"},
    {"16 sqrt 2 0.5 exp 2 10 exp 100 log 1 ln 30 sin 60 cos 1 1 atan 0 1 atan -1 -1 atan 1 -1 atan"},
    {"2147483647 1 add", "-2147483648"},
    {"(a) 1 add"},
    {"1 0 idiv", "error typecheck"},
    {"5 0 mod", "error typecheck"},
    // comparison and logic
    {"1 1 eq 1 1.0 eq 1 2 eq (ab) (ab) eq (ab) (ac) ne /a /a eq true true eq"},
    {"1 2 lt 2 1 gt 2 2 ge 2 3 le (abc) (abd) lt (b) (a) gt 1.5 1 gt"},
    {"true false and true false or true false xor true not 12 10 and 12 10 or 12 10 xor 5 not"},
    {"1 3 bitshift 8 -3 bitshift -8 -1 bitshift 255 -4 bitshift"},
    {"(a) 1 lt"},
    {"true 1 and"},
    // control
    {"0 1 3 { } for 3 -1 0 { } for 0 0.5 1 { } for 1 2 0 { } for"},
    {"3 { 7 } repeat 0 { 8 } repeat true { 1 } if false { 2 } { 3 } ifelse"},
    {"0 [1 2 3] { add } forall", "error typecheck"},
    {"{ 1 2 add } exec /f { 2 mul } def 5 f"},
    {"-1 { } repeat"},
    {"{ stop } stopped { 1 } stopped", "true 1 false"},
    // dictionaries
    {"/x 1 def x /x 2 store x /x load /x where exch pop"},
    {"5 dict begin /y 3 def y currentdict /y known end /y where"},
    {"1 dict dup /k 5 put /k get 1 dict dup /k 5 put length"},
    {"systemdict /add known userdict /nope known"},
    {"1 dict /nope get"},
    {"nope"},
    {"countdictstack", "2"},
    // strings, arrays and conversions
    {"(abc) 1 get [4 5 6] 2 get 1 dict length"},
    {"3 array length", "error typecheck"},
    {"(abcdef) 1 3 getinterval [1 2 3 4] 1 2 getinterval"},
    {"(abc) 5 get"},
    {"[1 2 3] 1 5 getinterval"},
    {"(xyz) dup 1 (AB) putinterval [1 2 3] dup 0 [7 8] putinterval"},
    {"(abc) dup 0 90 put 1 2 3 3 array astore"},
    {"[1 2] [0 0 0] copy", "[1 2 0]"},
    {"123 10 string cvs 4.5 10 string cvs true 10 string cvs"},
    {"/abc cvx type /x type 5 type (s) type [1] type 1.5 type true type", "24 150 144 62 61 145 149"},
    {"[1 2] cvx xcheck", "error undefined"},
    {"3 string", "(   )"},
    {"matrix", "[1 0 0 1 0 0]"},
    {"(abc) length", "error typecheck"},
    {"(abc) /abc eq", "false"},
    {"save pop 0 dict maxlength", "4096"},
};

// Ghostscript's error names and our codes.
const std::map<std::string, int32_t> kErrorCodes = {
    {"rangecheck", 1000}, {"stackoverflow", 1001}, {"stackunderflow", 1002}, {"typecheck", 1003},
    {"undefined", 1004}, {"invalidfileaccess", 1006}, {"unmatchedmark", 1007},
    {"dictstackunderflow", 1008},
};

// The program runs under stopped, so an error becomes an "ERROR /name" line instead of ending the
// script. On success a STACK line comes first, then one line per operand. With three operands the
// loop counts 2 1 0, and index takes the bottom one first; == consumes the copy, so the offsets
// stay right.
std::string runGhostscript(const std::string& program) {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("psoracle_" + std::to_string(::getpid()) + ".ps");
    {
        // The inner block closes the stream, which writes out its buffer before Ghostscript opens
        // the file.
        std::ofstream out(file);
        out << "{ " << program << " } stopped { (ERROR ) print $error /errorname get == clear }"
            << " { (STACK) = count 1 sub -1 0 { index == } for } ifelse\n";
    }
    // Error output is merged into the answer, so a complaint from Ghostscript shows up in the
    // comparison instead of being lost.
    const std::string command = std::string(kGhostscript) + " -q -dNODISPLAY -dSAFER -dBATCH -dNOPAUSE " +
                                file.string() + " 2>&1";
    std::string text;
    // If the pipe cannot be opened the text stays empty, which normalise() turns into an empty
    // stack.
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
        pclose(pipe);
    }
    std::filesystem::remove(file);
    return text;
}

// Ghostscript's answer as a stack description (bottom first) or "error NAME".
std::string normalise(const std::string& answer) {
    std::istringstream in(answer);
    std::string line;
    std::getline(in, line);
    // The seven characters dropped are "ERROR /", so "ERROR /typecheck" becomes "error typecheck",
    // the form ours() gives.
    if (line.rfind("ERROR /", 0) == 0) return "error " + line.substr(7);
    std::string stack;
    // The first line, STACK on success, has been read already and is not part of the result.
    while (std::getline(in, line)) {
        if (!stack.empty()) stack += ' ';
        stack += line;
    }
    return stack;
}

// Splits at spaces outside brackets, so "1 [2 3] (a b)" gives three items. Parentheses inside a
// string count towards the depth as well, so a row's strings must hold them in balanced pairs.
std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> items;
    std::string item;
    int depth = 0;
    for (char c : text) {
        if (c == '(' || c == '[' || c == '{') ++depth;
        if (c == ')' || c == ']' || c == '}') --depth;
        if (c == ' ' && depth == 0) {
            if (!item.empty()) items.push_back(item);
            item.clear();
            continue;
        }
        item += c;
    }
    if (!item.empty()) items.push_back(item);
    return items;
}

// A string as Ghostscript's == writes it, with its escapes undone.
std::string unescape(const std::string& item) {
    // Names, numbers and arrays pass through unchanged, so strings inside an array keep their
    // escapes.
    if (item.size() < 2 || item.front() != '(') return item;
    std::string out = "(";
    for (size_t i = 1; i + 1 < item.size(); ++i) {
        char c = item[i];
        if (c != '\\' || i + 2 >= item.size()) {
            out += c;
            continue;
        }
        c = item[++i];
        switch (c) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        default:
            if (c >= '0' && c <= '7') {
                int value = 0;
                // Reads up to three octal digits: \101 gives 1*64 + 0*8 + 1 = 65, the letter A.
                // The bound keeps the closing parenthesis out.
                for (int k = 0; k < 3 && i < item.size() - 1 && item[i] >= '0' && item[i] <= '7'; ++k)
                    value = value * 8 + (item[i++] - '0');
                // The digit loop stops one past the last digit, and the outer loop steps forward
                // again.
                --i;
                out += static_cast<char>(value);
            } else {
                out += c;
            }
        }
    }
    return out + ")";
}

// Meant for text already known to be a number. The n catches inf and nan, which have neither a
// point nor an exponent.
bool isReal(const std::string& s) { return s.find_first_of(".en") != std::string::npos; }

bool sameItem(const std::string& ours, const std::string& theirs) {
    char* endA = nullptr;
    char* endB = nullptr;
    const double a = std::strtod(ours.c_str(), &endA);
    const double b = std::strtod(theirs.c_str(), &endB);
    // Both texts must be numbers from start to end; otherwise they are compared as text. Arrays
    // therefore get no tolerance for the reals inside them.
    if (*endA == '\0' && *endB == '\0' && endA != ours.c_str() && endB != theirs.c_str()) {
        if (isReal(ours) != isReal(theirs)) return false;
        // The tolerance grows with the expected value: 1e-5 up to 1, but 1e-3 at 100.
        return std::fabs(a - b) <= 1e-5 * std::max(1.0, std::fabs(b));
    }
    return ours == unescape(theirs);
}

// Our answer: the stack, or the name of the first error swallowed.
std::string ours(const std::string& program) {
    pstest::Interpreter in;
    const int16_t ended = in.run(program);
    // The failure that ended the run takes precedence over a swallowed one. Either hides the
    // stack, so a row that fails is compared by its error alone.
    const int32_t code = ended != 0 ? ended : pstest::Interpreter::firstError();
    if (code != 0) {
        // The map is keyed by name, so finding the name for a code takes a search. A code not
        // listed is shown as its number.
        for (const auto& [name, value] : kErrorCodes)
            if (value == code) return "error " + name;
        return "error " + std::to_string(code);
    }
    return in.stack();
}

TEST(InterpreterOracle, ProgramsAgreeWithGhostscript) {
    if (!std::filesystem::exists(kGhostscript)) {
        const char* ci = std::getenv("CI");
        if (ci && std::string(ci) == "true") FAIL() << "Ghostscript (" << kGhostscript << ") is missing under CI";
        GTEST_SKIP() << "Ghostscript is not installed";
    }
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.program);
        const std::string answer = ours(row.program);
        // Ghostscript is started once per row, and only for rows without an own answer.
        const std::string expected = row.own != nullptr ? row.own : normalise(runGhostscript(row.program));
        const auto a = split(answer);
        const auto b = split(expected);
        bool same = a.size() == b.size();
        // The sizes were compared first, so the index is valid in both lists, and the loop stops
        // at the first difference. A failed row does not keep later rows from running.
        for (size_t i = 0; same && i < a.size(); ++i) same = sameItem(a[i], b[i]);
        EXPECT_TRUE(same) << "ours: " << answer << "\nexpected: " << expected;
    }
}

}  // namespace
