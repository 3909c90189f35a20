// AFM: the character metrics and kerning lines (codes, truncation, names as the font program gives
// them, order and counts), and the reader's keywords, sections and failure handling.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "fontfiles/metrics/afm.h"
#include "fontfiles/metrics/metricsfile.h"
#include "fontfiles/selectors.h"
#include "fontfiles/output/fontoutput.h"
#include "runtime/core/memory.h"
#include "runtime/io/stream.h"
#include "tests/fontfiles/metricstesting.h"

using namespace metricstesting;

namespace {

std::string afmText(ObjRef font, int32_t flags = kMetricsWidths | kMetricsKerning) {
    Retained stream(newHeapStream());
    streamOpen(stream.get(), kStreamReadWrite);
    sendClass(sel::FMRW::WriteMetrics, cls::AFMWrite, font, stream.get(), flags);
    return contents(stream.get());
}

std::vector<std::string> linesStartingWith(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line, '\r'))
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
}

bool readAFM(ObjRef font, const std::string& text, int32_t flags = kMetricsWidths | kMetricsKerning) {
    return readAFMBytes(font, reinterpret_cast<const uint8_t*>(text.data()), text.size(), flags);
}

TEST(AFMWrite, CharacterLinesInOutputCodeOrderWithTruncatedValues) {
    OutputModes modes;
    MetricsFont f(301);
    setCurrentEncodingSlot(kFontEncodingSlot);
    f.width('B', -0.6, "B");
    f.width('A', 0.6, "A");
    fonttesting::squareCharacter(f.font.get(), 'A', 0, 0, 12.5);  // 0 0 100 100 in output units
    f.width(300, 500, "Abreve");  // beyond 255 in the output encoding
    f.width('D', 0.6, "D");
    // A lone moveto at the origin draws nothing and stays out of the box.
    editingtesting::addMember(fonttesting::outlineOf(fonttesting::squareCharacter(f.font.get(), 'D', 12.5, 25, 37.5)),
                              editingtesting::contour({{0, 0}}, false));
    f.width(' ', 250, "space");
    f.width('C', 1000);  // the em: no outline and no width of its own, so unused
    const std::string text = afmText(f.font.get());
    const auto chars = linesStartingWith(text, "C ");
    ASSERT_EQ(chars.size(), 5u) << text;
    EXPECT_EQ(chars[0], "C 32 ; WX 250 ; N space ; B 0 0 0 0 ;");
    EXPECT_EQ(chars[1], "C 65 ; WX 0 ; N A ; B 0 0 100 100 ;");
    EXPECT_EQ(chars[2], "C 66 ; WX 0 ; N B ; B 0 0 0 0 ;");
    EXPECT_EQ(chars[3], "C 68 ; WX 0 ; N D ; B 100 200 400 500 ;");
    EXPECT_EQ(chars[4], "C -1 ; WX 500 ; N Abreve ; B 0 0 0 0 ;");
    EXPECT_EQ(linesStartingWith(text, "StartCharMetrics"), std::vector<std::string>{"StartCharMetrics 5"});
    EXPECT_EQ(text.rfind("StartFontMetrics 2.0\r", 0), 0u);
    EXPECT_NE(text.find("EndFontMetrics\r"), std::string::npos);
}

// Names come from the font's own encoding whatever slot is current, as the font program names its
// glyphs.
TEST(AFMWrite, NamesFromTheFontEncodingAndPairsSortedAndMerged) {
    OutputModes modes;
    MetricsFont f;
    setCurrentEncodingSlot(kStandardEncodingSlot);
    f.width('A', 600, "A");
    f.width('a', 500, "A");  // the same name: its pairs merge with those of code 65
    f.width('V', 600, "V");
    f.width(200, 300, "quoteright");  // standard encoding: 39
    f.kern('V', 'A', -70);
    f.kern('A', 'V', -80);
    f.kern('a', 'V', -90);
    f.kern(200, 'V', 10.9);
    const std::string text = afmText(f.font.get());
    const auto pairs = linesStartingWith(text, "KPX");
    const std::vector<std::string> expected = {"KPX A V -80", "KPX V A -70", "KPX quoteright V 10"};
    // Code 65 and 97 share the name A: one line, whichever the table gave last.
    ASSERT_EQ(pairs.size(), 3u) << text;
    EXPECT_TRUE(pairs[0] == "KPX A V -80" || pairs[0] == "KPX A V -90") << pairs[0];
    EXPECT_EQ(pairs[1], expected[1]);
    EXPECT_EQ(pairs[2], expected[2]);
    EXPECT_EQ(linesStartingWith(text, "StartKernPairs"), std::vector<std::string>{"StartKernPairs 3"});
    EXPECT_NE(text.find("C 39 ; WX 300 ; N quoteright ;"), std::string::npos) << text;
}

TEST(AFMWrite, FlagsLeaveSectionsEmpty) {
    OutputModes modes;
    MetricsFont f;
    f.width('A', 600, "A");
    f.kern('A', 'A', -5);
    const std::string text = afmText(f.font.get(), 0);
    EXPECT_TRUE(linesStartingWith(text, "C ").empty());
    EXPECT_TRUE(linesStartingWith(text, "KPX").empty());
    EXPECT_EQ(linesStartingWith(text, "StartCharMetrics"), std::vector<std::string>{"StartCharMetrics 0"});
    EXPECT_EQ(linesStartingWith(text, "StartKernPairs"), std::vector<std::string>{"StartKernPairs 0"});
}

// AFM string values are plain text to the end of the line: the notice keeps its parentheses and
// backslashes as they are; only bytes outside printable ASCII stay octal escapes, which keeps
// the value on its line and the file ASCII. The file reads back.
TEST(AFMWrite, NoticeWrittenAsItsText) {
    OutputModes modes;
    MetricsFont f;
    setCurrentEncodingSlot(kFontEncodingSlot);
    f.width('A', 600, "A");
    setTaggedString(f.font.get(), tag::Notice, 0, "Copyright (c) 2024 (A\\B Type\r\xA9");
    const std::string text = afmText(f.font.get());
    EXPECT_EQ(linesStartingWith(text, "Notice"), std::vector<std::string>{"Notice Copyright (c) 2024 (A\\B Type\\015\\251"})
        << text;
    MetricsFont g;
    g.name('A', "A");
    ASSERT_TRUE(readAFM(g.font.get(), text));
    EXPECT_EQ(g.widthOf('A'), f.widthOf('A'));
}

TEST(AFMRead, ReadsWidthsAndPairsByName) {
    MetricsFont f;
    f.name('A', "A");
    f.name('V', "V");
    f.name(' ', "space");
    const std::string text =
        "StartFontMetrics 2.0\nFontName X\nStartCharMetrics 3\n"
        "C 32 ; WX 250 ; N space ; B 0 0 0 0 ;\n"
        "C 65 ; WX 667 ; N A ; B 0 0 600 700 ;\n"
        "C -1 ; WX 700 ; N V ; B 0 0 600 700 ;\n"
        "EndCharMetrics\nStartKernData\nStartKernPairs 3\n"
        "KPX A V -80\nKPX A Unknown -40\nKP V A -72 0\nEndKernPairs\nEndKernData\nEndFontMetrics\n";
    ASSERT_TRUE(readAFM(f.font.get(), text));
    EXPECT_EQ(f.widthOf(' '), user(250));
    EXPECT_EQ(f.widthOf('A'), fixedMul(doubleToFixed(667), fixedFromRaw(8192)));
    EXPECT_EQ(f.widthOf('V'), user(700));  // by name, though its code is -1
    EXPECT_EQ(f.pairOf('A', 'V'), user(-80));
    EXPECT_EQ(f.pairOf('V', 'A'), user(-72));
    EXPECT_EQ(f.pairCount(), 2);  // the pair with a glyph the encoding lacks is skipped
}

TEST(AFMRead, EdgeCasesOfTheKeywords) {
    const struct {
        const char* name;
        const char* text;
        int32_t flags;
        bool recognised;
        int32_t code;
        double width;  // user units; < 0: no character of that code
    } cases[] = {
        // A name spelled like a keyword is taken as the keyword: the record keeps its C code.
        {"name B", "StartCharMetrics 1\nC 40 ; WX 500 ; N B ; B 0 0 1 1 ;\nEndCharMetrics\n", 1, true, 40, 500},
        {"no StartFontMetrics", "StartCharMetrics 1\nC 66 ; WX 500 ;\nEndCharMetrics\n", 1, true, 66, 500},
        {"creates characters", "StartCharMetrics 1\nC 200 ; WX 300 ;\nEndCharMetrics\n", 1, true, 200, 300},
        {"absurd code", "StartCharMetrics 1\nC 99999999 ; WX 300 ;\nEndCharMetrics\n", 1, true, 99999999 & 0xFFFF, -1},
        {"negative code", "StartCharMetrics 1\nC -7 ; WX 300 ;\nEndCharMetrics\n", 1, true, 0, -1},
        {"widths not wanted", "StartCharMetrics 1\nC 66 ; WX 500 ;\nEndCharMetrics\n", 2, false, 66, -1},
        // .notdef names every unused code of the encoding (code 0 here), and no character.
        {"notdef", "StartCharMetrics 1\nC -1 ; WX 250 ; N .notdef ;\nEndCharMetrics\n", 1, true, 0, -1},
        {"record without width", "StartCharMetrics 1\nC 66 ; N B ;\nEndCharMetrics\n", 1, true, 66, -1},
        {"header only", "StartFontMetrics 2.0\nFontName X\nEndFontMetrics\n", 3, true, 66, -1},
        {"not metrics", "%!PS-Adobe-3.0\n/x 1 def\n", 3, false, 66, -1},
        // Free text whose tokens look like broken numbers (a period after a parenthesis, a dash).
        {"period after a notice", "StartFontMetrics 2.0\nNotice (c) 2009 by J.M. N (on behalf of T).\n"
         "Comment see - and + .\nStartCharMetrics 1\nC 66 ; WX 500 ;\nEndCharMetrics\n", 1, true, 66, 500},
    };
    for (const auto& c : cases) {
        MetricsFont f;
        f.name('B', "B");
        EXPECT_EQ(readAFM(f.font.get(), c.text, c.flags), c.recognised) << c.name;
        const Fixed want = c.width < 0 ? -kFixedOne : user(c.width);
        EXPECT_EQ(f.widthOf(c.code), want) << c.name;
    }
}

// The value of a string key (Notice, Comment, FullName...) is the rest of its line, whatever it
// holds: a parenthesis opens no string there, a keyword is no keyword, and a long comment is no
// token too long.
TEST(AFMRead, StringValuesRunToTheEndOfTheirLine) {
    const std::string metrics = "StartCharMetrics 1\nC 66 ; WX 500 ;\nEndCharMetrics\n";
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"an unbalanced parenthesis", "StartFontMetrics 2.0\nNotice Copyright (c 1990 (URW\n" + metrics + "EndFontMetrics\n"},
        {"escaped parentheses", "StartFontMetrics 2.0\nNotice \\(URW\\)++,Copyright 2014 by \\(URW\\)++ Design\n" + metrics},
        {"a closing parenthesis", "StartFontMetrics 2.0\nComment so :)\n" + metrics},
        {"keywords in a value", "StartFontMetrics 2.0\n" + metrics + "Comment StartCharMetrics 1 C 66 ; WX 900 ; EndCharMetrics\n"},
        {"a comment longer than a token", "StartFontMetrics 2.0\nComment " + std::string(9000, 'x') + "\n" + metrics},
        {"blanks before the key, CR LF line ends", "StartFontMetrics 2.0\r\n  \tFullName A (B\r\nWeight (\r\n" + metrics},
        {"a key without a value", "StartFontMetrics 2.0\nNotice\n" + metrics + "Version"},
    };
    for (const auto& c : cases) {
        MetricsFont f;
        f.name('B', "B");
        EXPECT_TRUE(readAFM(f.font.get(), c.text, kMetricsWidths)) << c.name;
        EXPECT_EQ(f.widthOf('B'), user(500)) << c.name;
    }
}

TEST(AFMRead, AscenderAndDescenderOnlyWithTheirFlag) {
    const std::string text = "StartFontMetrics 2.0\nAscender 720\nDescender -280\nEndFontMetrics\n";
    MetricsFont f;
    ASSERT_TRUE(readAFM(f.font.get(), text, kMetricsWidths));
    EXPECT_EQ(tagFixed(f.font.get(), tag::Ascent), user(800));
    ASSERT_TRUE(readAFM(f.font.get(), text, kMetricsWidths | kMetricsAscentDescent));
    EXPECT_EQ(tagFixed(f.font.get(), tag::Ascent), user(720));
    EXPECT_EQ(tagFixed(f.font.get(), tag::Descent), user(280));
}

TEST(AFMRead, AFailureLeavesTheFontUnchanged) {
    MetricsFont f;
    f.name('A', "A");
    f.width('A', 500);
    const std::string text = "StartFontMetrics 2.0\nStartCharMetrics 1\nC 65 ; WX 900 ; N A ;\nEndCharMetrics\n"
                             "StartKernPairs 1\nKPX A A -50\nEndKernPairs\n" +
                             std::string(9000, 'x') + "\nEndFontMetrics\n";
    EXPECT_FALSE(readAFM(f.font.get(), text));
    EXPECT_EQ(f.widthOf('A'), user(500));
    EXPECT_EQ(f.pairCount(), 0);
}

// The names a file gives are looked up, not kept: reading files of glyphs the font lacks, each
// with names of its own, leaves the object memory as it found it.
TEST(AFMRead, NamesOfTheFileAreNotKept) {
    MetricsFont f;
    f.name('A', "A");
    auto file = [](int32_t i) {
        const std::string n = std::to_string(i);
        return "StartFontMetrics 2.0\nStartCharMetrics 3\nC -1 ; WX 500 ; N A ;\nC -1 ; WX 600 ; N g" + n +
               " ;\nC -1 ; WX 700 ; N h" + n + " ;\nEndCharMetrics\nStartKernPairs 1\nKPX A k" + n +
               " -50\nEndKernPairs\nEndFontMetrics\n";
    };
    ASSERT_TRUE(readAFM(f.font.get(), file(0)));
    const int32_t before = liveBlockCount();
    for (int32_t i = 1; i <= 20; ++i) ASSERT_TRUE(readAFM(f.font.get(), file(i)));
    EXPECT_EQ(liveBlockCount(), before);
    EXPECT_EQ(f.widthOf('A'), user(500));
}

// Written and read back: every width and pair as the output units give them.
TEST(AFMRead, RoundTripOfTheWriter) {
    OutputModes modes;
    MetricsFont f;
    setCurrentEncodingSlot(kFontEncodingSlot);
    const char* names[] = {"A", "B", "C", "T", "o", "period"};
    const int32_t codes[] = {'A', 'B', 'C', 'T', 'o', '.'};
    for (int i = 0; i < 6; ++i) f.width(codes[i], 400 + 40 * i, names[i]);
    f.kern('T', 'o', -120);
    f.kern('T', '.', -96);
    f.kern('A', 'T', -64);
    const std::string text = afmText(f.font.get());
    MetricsFont g;
    for (int i = 0; i < 6; ++i) g.name(codes[i], names[i]);
    ASSERT_TRUE(readAFM(g.font.get(), text));
    for (int i = 0; i < 6; ++i) EXPECT_EQ(g.widthOf(codes[i]), f.widthOf(codes[i])) << names[i];
    EXPECT_EQ(g.pairOf('T', 'o'), f.pairOf('T', 'o'));
    EXPECT_EQ(g.pairOf('T', '.'), f.pairOf('T', '.'));
    EXPECT_EQ(g.pairOf('A', 'T'), f.pairOf('A', 'T'));
    EXPECT_EQ(g.pairCount(), 3);
}

}  // namespace
