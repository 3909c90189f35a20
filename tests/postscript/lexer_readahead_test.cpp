// The lexer reads its input in blocks and gives back what it has not lexed: a program that reads
// on from its current file after a token, wherever the token falls in a block, in a PFB segment
// or in an eexec section, finds the bytes just past it, and a run that fails leaves the stream
// where reading it byte by byte would have.
#include <gtest/gtest.h>

#include "interpretertesting.h"
#include "postscript/type1/type1filters.h"
#include "runtime/core/services.h"
#include "runtime/io/filter.h"
#include "tests/support/runtimetesting.h"

#include <string>
#include <vector>

using pstest::Interpreter;

namespace {

std::string encrypted(uint16_t key, std::string text) {
    eexecEncrypt(key, text.data(), int32_t(text.size()));
    return text;
}

std::string segment(int type, const std::string& data) {
    const auto n = uint32_t(data.size());
    return std::string{char(0x80), char(type), char(n), char(n >> 8), char(n >> 16), char(n >> 24)} + data;
}

// Clear text cut into PFB text segments at the offsets given.
std::string segmented(const std::string& text, const std::vector<size_t>& cuts) {
    std::string file;
    size_t from = 0;
    for (const size_t cut : cuts) {
        file += segment(1, text.substr(from, cut - from));
        from = cut;
    }
    return file + segment(1, text.substr(from)) + std::string{char(0x80), char(3)};
}

// Runs the file through a plain filter (over a segment reader for a PFB file); answers the stack.
std::string run(const std::string& file, bool pfb, int16_t* ended = nullptr) {
    Interpreter in;
    Retained stream(streamWith(file));
    Retained below(pfb ? newFilterOnStream(cls::PCFontFilter, stream.get()) : retain(stream.get()));
    Retained plain(newFilterOnStream(cls::Filter, below.get()));
    Failure failure{};
    const bool ok = tryWithFailureFrame([&] { runInput(in.get(), plain.get(), &pstest::recordingToken); }, &failure);
    if (ended) *ended = ok ? 0 : failure.code;
    return in.stack();
}

// Three reads of the current file, the first one at each offset around a block's end in turn.
TEST(LexerReadAhead, ReadsAfterATokenStartJustPastIt) {
    const std::string reads = "currentfile 3 string readstring ABC pop\n"
                              "currentfile 4 string readstring DEFG pop currentfile 2 string readstring HI pop\n";
    for (size_t pad = 0; pad < 80; ++pad) {
        const std::string text = std::string(pad, ' ') + reads + "1\n";
        EXPECT_EQ(run(text, false), "(ABC) (DEFG) (HI) 1") << pad;
        const size_t at = pad + reads.find("ABC");
        // Segment headers just before, inside and just after the bytes read.
        for (const size_t cut : {at - 1, at, at + 1, at + 3, at + 4}) {
            EXPECT_EQ(run(segmented(text, {cut}), true), "(ABC) (DEFG) (HI) 1") << pad << " " << cut;
        }
    }
}

// A string read after its token starts with the bytes the lexer read ahead, whether they hold
// none of it, part of it, all of it or more, and goes on from the file, across a segment header
// or through eexec; what follows is lexed from just past it.
TEST(LexerReadAhead, AStringReadAfterItsTokenStartsWithTheBytesReadAhead) {
    for (const size_t length : {0, 1, 20, 31, 32, 33, 600}) {
        std::string body;
        for (size_t i = 0; i < length; ++i) body += char('a' + i % 26);
        const std::string expected = "(" + body + ") 5";
        for (size_t pad = 0; pad < 40; pad += 3) {
            const std::string head =
                std::string(pad, ' ') + "currentfile " + std::to_string(length) + " string readstring ";
            const std::string text = head + body + " pop 5\n";
            EXPECT_EQ(run(text, false), expected) << length << " " << pad;
            EXPECT_EQ(run(segmented(text, {head.size() + length / 2}), true), expected) << length << " " << pad;
            const std::string section = encrypted(kEexecKey, "abcd" + text);
            EXPECT_EQ(run("currentfile eexec " + section, false), expected) << length << " " << pad;
        }
    }
}

// The eexec section starts right after the blank behind eexec, its reads go on with the right
// key, and after closefile the clear text is read from just past the token.
TEST(LexerReadAhead, EexecAndClosefileTakeOverWhereTheTokenEnds) {
    const std::string inner = "abcd" + std::string(70, ' ') + "currentfile 2 string readstring XY pop\n" +
                              std::string(50, ' ') + "7 currentfile closefile\n";
    const std::string clear = "currentfile 2 string readstring ZW pop 8\n";
    for (size_t pad : {0, 30, 61, 62, 63, 64, 65}) {
        const std::string head = std::string(pad, ' ') + "currentfile eexec ";
        const std::string section = encrypted(kEexecKey, inner);
        EXPECT_EQ(run(head + section + " " + clear, false), "(XY) 7 (ZW) 8") << pad;
        EXPECT_EQ(run(segment(1, head) + segment(2, section) + segment(1, " " + clear) + std::string{char(0x80), char(3)},
                      true),
                  "(XY) 7 (ZW) 8")
            << pad;
    }
}

// A run that fails at a token leaves the stream just after the blank that ended it: the rest
// reads on from there, through the segment reader and the eexec layer alike.
TEST(LexerReadAhead, AFailedRunLeavesTheStreamAfterTheFailingToken) {
    const std::string plain = "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20\n";
    struct Case {
        const char* name;
        std::string file;
        bool pfb;
        bool eexec;
    };
    const std::string section = encrypted(kEexecKey, "abcd" + plain);
    const std::vector<Case> cases = {
        {"heap", plain, false, false},
        {"segments", segmented(plain, {5, 9}), true, false},
        {"eexec", "currentfile eexec " + section, false, true},
        {"eexec in segments", segment(1, "currentfile eexec ") + segment(2, section), true, true},
    };
    for (const Case& c : cases) {
        Interpreter in;
        Retained stream(streamWith(c.file));
        Retained below(c.pfb ? newFilterOnStream(cls::PCFontFilter, stream.get()) : retain(stream.get()));
        Retained input(newFilterOnStream(cls::Filter, below.get()));
        Failure failure{};
        {
            // currentfile and eexec take two steps each (the name, then its value); then the numbers
            // 1 to 3 run and 4 fails.
            pstest::StepBudgetScope budget(c.eexec ? 7 : 3);
            EXPECT_FALSE(tryWithFailureFrame([&] { runInput(in.get(), input.get(), &pstest::recordingToken); },
                                             &failure))
                << c.name;
        }
        EXPECT_EQ(failure.code, kErrStepLimit) << c.name;
        std::string rest(200, '\0');
        int32_t n = 200;
        streamRead(input.get(), &n, rest.data());
        rest.resize(size_t(n));
        EXPECT_EQ(rest, plain.substr(plain.find("5 "))) << c.name;
    }
}

int32_t gBar = 0;
int32_t gBarSteps = 0;
void setBar(int32_t bar, int32_t value) { if (bar == 0) gBar = value; }
void stepBar(int32_t bar, int32_t delta) {
    if (bar != 0) return;
    gBar += delta;
    ++gBarSteps;
}

// Under a progress stream (as a document opens a file) the lexer still reads in blocks, and the
// bar ends where the program's reads leave the file, with no byte counted twice.
TEST(LexerReadAhead, AProgressStreamEndsAtThePositionReached) {
    const FrameworkServices saved = frameworkServices();
    frameworkServices().setProgressValue = &setBar;
    frameworkServices().stepProgress = &stepBar;
    std::string text, stack;
    for (int i = 0; i < 40; ++i) {
        text += "currentfile 3 string readstring ABC pop " + std::to_string(i) + "\n";
        stack += "(ABC) " + std::to_string(i) + " ";
    }
    const std::string file = segmented(text + "(done)\n", {text.size() / 3, text.size() / 2}) + "after the end";
    gBar = gBarSteps = 0;
    Interpreter in;
    Retained stream(streamWith(file));
    Retained progress(newFilterOnStream(cls::ProgressStream, stream.get()));
    Retained segments(newFilterOnStream(cls::PCFontFilter, progress.get()));
    Retained input(newFilterOnStream(cls::Filter, segments.get()));
    EXPECT_TRUE(tryWithFailureFrame([&] { runInput(in.get(), input.get(), &pstest::recordingToken); }));
    frameworkServices() = saved;
    EXPECT_EQ(in.stack(), stack + "(done)");
    EXPECT_EQ(streamPosition(stream.get()), int32_t(file.find("after")));
    EXPECT_EQ(gBar, int32_t(file.find("after")));
    EXPECT_LT(gBarSteps, int32_t(file.size()) / 4);  // blocks, not bytes
}

// The end of the data is found by one read, as byte by byte: the bytes behind the end marker
// stay unread.
TEST(LexerReadAhead, TheEndOfTheDataIsReadOnce) {
    const std::string file = segment(1, "1 2 ") + std::string{char(0x80), char(3)} + "after the end";
    Interpreter in;
    Retained stream(streamWith(file));
    Retained segments(newFilterOnStream(cls::PCFontFilter, stream.get()));
    Retained input(newFilterOnStream(cls::Filter, segments.get()));
    EXPECT_TRUE(tryWithFailureFrame([&] { runInput(in.get(), input.get(), &pstest::recordingToken); }));
    EXPECT_EQ(in.stack(), "1 2");
    EXPECT_EQ(streamPosition(stream.get()), int32_t(file.find("after")));
}

// A segment header cut short after some data: the data is lexed, then the read that meets the
// header fails the run.
TEST(LexerReadAhead, AHeaderCutShortStillFailsTheRunAfterTheData) {
    int16_t ended = -1;
    run(segment(1, "1 2 3 ") + std::string{char(0x80), char(1), char(5)}, true, &ended);
    EXPECT_EQ(ended, kErrShortRead);
}

}  // namespace
