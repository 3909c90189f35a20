// Value printing (=, ==, pstack, print, cvs) and the interactive console.
#include <gtest/gtest.h>

#include "interpretertesting.h"

using pstest::Interpreter;

namespace {

// Each == result ends in a newline and = adds none, so "2.5 == true = mark ==" gives "2.5", a
// newline, then "truemark". In "1 =5" the = is a token of its own: it prints the 1, and the 5
// stays an operand.
TEST(Printing, OperatorsWriteTheConsole) {
    struct Case { const char* program; const char* output; } cases[] = {
        {"3 ==", "3\n"},
        {"3 =", "3"},
        {"(hi) ==", "hi\n"},
        {"/abc =", "/abc"},
        {"2.5 == true = mark ==", "2.5\ntruemark\n"},
        {"{ 1 add } ==", "{ 1\n/add\n}\n"},
        {"[1 2] ==", "[ 1\n2\n]\n"},
        {"[1 2] =", "[ 12]\n"},
        {"null == 1 dict = /add load == /add load =", "-???\?-\n--nostringval----add--\nadd"},
        {"1 array ==", "[ null\n]\n"},
        {"1 2 3 pstack", "3\n2\n1\n"},
        {"(abc) print prompt", "abc\nVorla>"},
        {"1 =5", "1"},
        {"1 2 ==", "2\n"},
    };
    for (const Case& c : cases) {
        // A new interpreter for each case keeps leftover operands, such as that 5, out of the next
        // one.
        Interpreter in;
        EXPECT_EQ(in.run(c.program), 0) << c.program;
        EXPECT_EQ(in.output(), c.output) << c.program;
    }
    // pstack prints from the top down but removes nothing; stack() lists the same operands from
    // the bottom up.
    Interpreter in;
    EXPECT_EQ(in.run("1 2 3 pstack"), 0);
    EXPECT_EQ(in.stack(), "1 2 3");
}

TEST(Printing, LongTextsAreCut) {
    const std::string long300(300, 'x');
    Interpreter in;
    EXPECT_EQ(in.run("(" + long300 + ") = /" + long300 + " ="), 0);
    // The limit is 255 characters with the slash counted, so a name keeps 254 of its own.
    EXPECT_EQ(in.output(), std::string(255, 'x') + "/" + std::string(254, 'x'));
    char text[kValueTextCapacity];
    EXPECT_EQ(in.run("/" + std::string(8000, 'y') + " cvx"), 0);
    formatValueText(operandAt(in.get(), 0), true, text);
    EXPECT_EQ(std::string(text), "/" + std::string(254, 'y'));
}

TEST(Printing, NestingIsBounded) {
    Interpreter in;
    // Each pass drops the loop counter and wraps the previous array in a new one, 1500 levels
    // around [ 0 ]. Printing that records error 1001, yet the run goes on to push 5.
    EXPECT_EQ(in.run("[ 0 ] 1 1 1500 { pop [ exch ] } for == 5"), 0);
    EXPECT_EQ(Interpreter::firstError(), 1001);
    EXPECT_EQ(in.stack(), "5");
}

TEST(Console, RunsLinesUntilQuitOrTheEndOfInput) {
    Interpreter in;
    EXPECT_EQ(in.run(""), 0);  // clears what start left
    // Unlike the open brace, the unclosed string does not swallow the next line: its quit still
    // runs, and 8 is never printed.
    Retained input(pstest::bytesStream("1 2 add ==\n{ 1\n2 } exec pstack clear\n(open\n quit 7 ==\n8 ==\n"));
    Retained output(newHeapStream());
    setConsoleStreams(input.get(), output.get());
    tryWithFailureFrame([&] { runInteractiveConsole(in.get()); });
    // A procedure spans lines; quit ends the console after the rest of its line.
    EXPECT_EQ(pstest::heapText(output.get()), "\nVorla>3\n\nVorla>\nVorla>2\n1\n\nVorla>\nVorla>7\n");
    setConsoleStreams(kNullObject, kNullObject);

    // The 2 lies past the cut and is dropped, not read as another line; the last line runs without
    // a newline.
    Retained shortInput(pstest::bytesStream("1 ==\n" + std::string(300, ' ') + "2 ==\n3 =="));
    Retained shortOutput(newHeapStream());
    setConsoleStreams(shortInput.get(), shortOutput.get());
    tryWithFailureFrame([&] { runInteractiveConsole(in.get()); });
    // A line is cut at 254 characters; the end of the input ends the console.
    EXPECT_EQ(pstest::heapText(shortOutput.get()), "\nVorla>1\n\nVorla>\nVorla>3\n\nVorla>");
    setConsoleStreams(kNullObject, kNullObject);
}

}  // namespace
