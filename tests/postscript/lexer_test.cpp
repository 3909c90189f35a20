// The PostScript lexer: token kinds and texts, strings and hex strings, limits and pending tokens.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interpretertesting.h"

namespace {

struct Seen {
    int16_t kind;
    std::string text;
    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& s) { return out << s.kind << ":" << s.text; }

int32_t record(PSLexToken* token, void* data) {
    static_cast<std::vector<Seen>*>(data)->push_back(
        {token->kind, std::string(token->text, static_cast<size_t>(token->length))});
    return 0;
}

std::vector<Seen> lex(const std::string& text) {
    std::vector<Seen> seen;
    Retained lexer(newPSLex());
    psLexReset(lexer.get(), &record, &seen);
    psLexWrite(lexer.get(), text.data(), static_cast<int32_t>(text.size()));
    return seen;
}

TEST(Lexer, TokenKindsAndTexts) {
    struct Case { const char* input; std::vector<Seen> tokens; } cases[] = {
        {"abc(de)f ", {{4, "abc"}, {7, "de"}, {4, "f"}}},
        {"12 -3 + 1.5 .5 1e3 1.5-3 16#FF 1e ", {{1, "12"}, {1, "-3"}, {1, "+"}, {3, "1.5"}, {3, ".5"},
                                                 {3, "1e3"}, {3, "1.5-3"}, {2, "16#FF"}, {4, "1e"}}},
        {"/name //x / [a]{b} ", {{5, "name"}, {5, "/x"}, {9, "["}, {4, "a"}, {10, "]"}, {11, "{"}, {4, "b"}, {12, "}"}}},
        {"% comment\nx ", {{6, "% comment"}, {4, "x"}}},
        {"=5 == =x ", {{13, "="}, {14, "=="}, {13, "="}}},
        {"(a(b)c) (a\\)b) (\\101\\102) (\\1x) (\\n\\r\\t\\\\) ",
         {{7, "a(b)c"}, {7, "a)b"}, {7, "AB"}, {7, "x"}, {7, "n\r\t\\"}}},
        {"<48 65 6C\n6c 6F> <414> <> ", {{7, "Hello"}, {7, "A@"}, {7, ""}}},
        {"<4g> x ", {{0, "@"}, {4, "x"}}},  // the g abandons the hex string and is skipped
        {"a\x80\xFF" "b ", {{4, "a"}, {4, "b"}}},
        {"moveto", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(lex(c.input), c.tokens) << c.input;
}

TEST(Lexer, ClassesMatchTheirCharacters) {
    int punctuation = 0;
    for (int c = 0; c < 256; ++c) punctuation += psLexClassOf(static_cast<uint8_t>(c)) == 6;
    EXPECT_EQ(punctuation, 57);
}

TEST(Lexer, TokensUpTo8192Bytes) {
    for (const std::string& body : {std::string(8192, 'n'), std::string("%") + std::string(8191, 'c')}) {
        EXPECT_EQ(lex(body + "\n").size(), 1u);
        Failure failure{};
        EXPECT_FALSE(tryWithFailureFrame([&] { lex(body + "x\n"); }, &failure));
        EXPECT_EQ(failure.code, kErrTokenTooLong);
    }
    Failure failure{};
    EXPECT_FALSE(tryWithFailureFrame([&] { lex("(" + std::string(8193, 's') + ")"); }, &failure));
    EXPECT_EQ(failure.code, kErrTokenTooLong);
    EXPECT_FALSE(tryWithFailureFrame([&] { lex("<" + std::string(2 * 8193, 'a') + ">"); }, &failure));
    EXPECT_EQ(failure.code, kErrTokenTooLong);
}

// A hex string that another character leaves is given as its bytes, as one closed by '>' is: its
// digits, twice as many, once ran past the buffer when the token's text was ended.
TEST(Lexer, AnAbandonedHexStringIsItsBytes) {
    struct Case { std::string input; std::vector<Seen> tokens; } cases[] = {
        {"<4142g x ", {{0, "AB"}, {4, "x"}}},
        {"<41 4 ppp ", {{0, "A@"}, {4, "pp"}}},  // the p that leaves the string is skipped
        {"<" + std::string(10000, '4') + "} ", {{0, std::string(5000, 'D')}}},
        {"<" + std::string(2 * 8192, '4') + "x y ", {{0, std::string(8192, 'D')}, {4, "y"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(lex(c.input), c.tokens) << c.input.substr(0, 12);
}

TEST(Lexer, APendingTokenCarriesOverToTheNextWrite) {
    std::vector<Seen> seen;
    Retained lexer(newPSLex());
    psLexReset(lexer.get(), &record, &seen);
    for (const char* block : {"mov", "eto 1", "2 % com", "ment\n<4", "1> "}) {
        int32_t n = static_cast<int32_t>(std::strlen(block));
        send(sel::MStream::Write, lexer.get(), &n, block);
    }
    EXPECT_EQ(seen, (std::vector<Seen>{{4, "moveto"}, {1, "12"}, {6, "% comment"}, {7, "A"}}));
    // A failure leaves the state from before the call: the pending name is still "ab".
    seen.clear();
    psLexWrite(lexer.get(), "ab", 2);
    const std::string tooLong(9000, 'z');
    EXPECT_FALSE(tryWithFailureFrame([&] { psLexWrite(lexer.get(), tooLong.data(), 9000); }));
    psLexWrite(lexer.get(), "c ", 2);
    EXPECT_EQ(seen, (std::vector<Seen>{{4, "abc"}}));
}

// The callback reads on from the stream the lexer reads: no byte is read ahead of a token's end.
TEST(Lexer, TheCallbackReadsOnFromTheSameStream) {
    pstest::Interpreter in;
    EXPECT_EQ(in.run("/RD { string currentfile exch readstring pop } def 5 RD a)b(c 7"), 0);
    EXPECT_EQ(in.stack(), "(a)b(c) 7");
    EXPECT_EQ(in.run("currentfile 100 string readstring 1 2"), 0);
    EXPECT_EQ(in.stack(), "(1 2\n) false");
    EXPECT_EQ(in.run("1 currentfile closefile 2 3"), 0);
    EXPECT_EQ(in.stack(), "1");
}

}  // namespace
