// The program's own metrics text: written whole, read back byte for byte, the reader's history
// and scale, hostile numbers and codes, and the import's choice of reader by size.
#include <gtest/gtest.h>

#include <string>

#include "fontfiles/metrics/afm.h"
#include "fontfiles/metrics/metricsfile.h"
#include "fontfiles/selectors.h"
#include "runtime/core/failure.h"
#include "runtime/io/stream.h"
#include "tests/fontfiles/metricstesting.h"

using namespace metricstesting;

namespace {

std::string ownText(ObjRef font, int32_t flags) {
    Retained stream(newHeapStream());
    streamOpen(stream.get(), kStreamReadWrite);
    sendClass(sel::FMRW::WriteMetrics, cls::FMRW, font, stream.get(), flags);
    return contents(stream.get());
}

bool readText(ObjRef font, const std::string& text, int32_t flags = kMetricsWidths | kMetricsKerning) {
    return readAFMBytes(font, reinterpret_cast<const uint8_t*>(text.data()), text.size(), flags);
}

TEST(OwnMetricsText, WritesHeaderWidthsAndPairsByLabel) {
    OutputModes modes;
    MetricsFont f;
    f.width('A', 500);
    f.width('(', 333);
    f.width('\\', 278);
    f.width('#', 556);
    f.width(160, 250);
    f.width(7, 100);
    f.kern('A', 'V', -80);
    EXPECT_EQ(ownText(f.font.get(), kMetricsWidths | kMetricsKerning),
              "ZibMetricsFile\r1000 emsquare\r800 ascent\r-200 descent\r"
              "\r% Output character spacing\r"
              "7 100 width\r(#) 556 width\r(\\() 333 width\rA 500 width\r(\\\\) 278 width\r160 250 width\r"
              "\r% Output kerning pairs\r"
              "A V -80 kern\r");
    // Without the flags only the header is written.
    EXPECT_EQ(ownText(f.font.get(), 0), "ZibMetricsFile\r1000 emsquare\r800 ascent\r-200 descent\r");
}

TEST(OwnMetricsText, RoundTripsByteForByte) {
    OutputModes modes;
    MetricsFont f;
    f.width('A', 500);
    f.width('(', 333);
    f.width(300, 612.5);
    f.width(' ', 250);
    f.kern('A', 'V', -80);
    f.kern('(', 300, 12.5);
    const std::string written = ownText(f.font.get(), kMetricsWidths | kMetricsKerning);
    MetricsFont g;
    ASSERT_TRUE(readText(g.font.get(), written, kMetricsWidths | kMetricsKerning | kMetricsAscentDescent));
    EXPECT_EQ(ownText(g.font.get(), kMetricsWidths | kMetricsKerning), written);
    EXPECT_EQ(g.widthOf(300), f.widthOf(300));
    EXPECT_EQ(g.pairOf('(', 300), f.pairOf('(', 300));
}

// One line each, read into a font at the internal em of 125 unless the case says 2048.
TEST(OwnMetricsText, ReaderScalesHistoryAndSkipsAbsurdCodes) {
    const struct {
        const char* text;
        Fixed em;
        int32_t code;
        Fixed width;  // -1.0: no character
    } cases[] = {
        {"A 600 width", 125 * kFixedOne, 'A', 75 * kFixedOne},  // 1000-unit scale before any em square
        {"A 600 width", 2048 * kFixedOne, 'A', fixedFromRaw(80530200)},  // 134217 x 600, in 16.16
        {"2000 emsquare A 600 width", 125 * kFixedOne, 'A', fixedFromRaw(2457600)},  // 37.5
        {"0 emsquare A 600 width", 125 * kFixedOne, 'A', 75 * kFixedOne},  // ignored, not a division by zero
        {"-5 emsquare A 600 width", 125 * kFixedOne, 'A', 75 * kFixedOne},
        {"(\\() 333 width", 125 * kFixedOne, '(', doubleToFixed(41.625)},
        {"16#41 8 width", 125 * kFixedOne, 'A', kFixedOne},  // a radix number is a code
        {"AB 8 width", 125 * kFixedOne, 'B' * 256 + 'A', kFixedOne},  // two bytes: last x 256 + the one before
        {"99999999 600 width", 125 * kFixedOne, 99999999 & 0xFFFF, -kFixedOne},
        {"-7 600 width", 125 * kFixedOne, 0, -kFixedOne},
        {"65535 8 width", 125 * kFixedOne, 65535, kFixedOne},
        {"1e300 8 width", 125 * kFixedOne, 0, -kFixedOne},
        {". 8 width", 125 * kFixedOne, '.', kFixedOne},  // a period or a sign alone is a name, not a number
        {"- 8 width", 125 * kFixedOne, '-', kFixedOne},
    };
    for (const auto& c : cases) {
        MetricsFont f;
        putFixed(f.font.get(), tag::UnitsPerEm, 0, c.em);
        ASSERT_TRUE(readText(f.font.get(), std::string("ZibMetricsFile\r") + c.text + "\r")) << c.text;
        EXPECT_EQ(f.widthOf(c.code), c.width) << c.text;
        if (c.width < 0) {
            EXPECT_EQ(f.characterCount(), 0) << c.text;
        }
    }
}

TEST(OwnMetricsText, KernAndAkernFollowTheHistory) {
    MetricsFont f;
    ASSERT_TRUE(readText(f.font.get(), "ZibMetricsFile\rA V -80 kern\rT o akern\rA W 0 kern\r"));
    EXPECT_EQ(f.pairOf('A', 'V'), -10 * kFixedOne);
    EXPECT_EQ(f.pairOf('T', 'o'), kFixedOne);
    EXPECT_EQ(f.pairCount(), 2);
    // Widths not wanted: width lines change nothing.
    MetricsFont g;
    ASSERT_TRUE(readText(g.font.get(), "ZibMetricsFile\rA 600 width\r", kMetricsKerning));
    EXPECT_EQ(g.characterCount(), 0);
}

// A file that fails part way leaves the font as it was: nothing read before the fault is applied.
TEST(OwnMetricsText, FailureLeavesTheFontUnchanged) {
    const std::string longToken(9000, 'x');
    const std::string texts[] = {
        "ZibMetricsFile\rA 600 width\rB V -80 kern\r2#9 width\r",  // a digit not below its base
        "ZibMetricsFile\rA 600 width\r(" + longToken + ") 5 width\r",  // longer than the lexer's buffer
        "ZibMetricsFile\rA 600 width\r" + longToken + " 5 width\r",
    };
    for (const std::string& text : texts) {
        MetricsFont f;
        f.width('A', 500);
        EXPECT_FALSE(readText(f.font.get(), text)) << text.substr(0, 40);
        EXPECT_EQ(f.widthOf('A'), user(500));
        EXPECT_EQ(f.pairCount(), 0);
        EXPECT_EQ(f.characterCount(), 1);
    }
}

TEST(OwnMetricsText, AscentAndDescentOnlyWhenAsked) {
    MetricsFont f;
    const std::string text = "ZibMetricsFile\r1000 emsquare\r720 ascent\r-280 descent\rA 600 width\r";
    ASSERT_TRUE(readText(f.font.get(), text, kMetricsWidths));
    EXPECT_EQ(tagFixed(f.font.get(), tag::Ascent), user(800));
    ASSERT_TRUE(readText(f.font.get(), text, kMetricsWidths | kMetricsAscentDescent));
    EXPECT_EQ(tagFixed(f.font.get(), tag::Ascent), user(720));
    EXPECT_EQ(tagFixed(f.font.get(), tag::Descent), user(280));
}

// The import takes a file of more than 20 bytes only; at 20 or fewer no reader is asked.
TEST(MetricsImport, ChoosesTheReaderBySize) {
    TemporaryFolder folder("ownmetrics");
    folder.write("twenty.met", "ZibMetricsFile A 5 x");  // 20 bytes
    folder.write("longer.met", "ZibMetricsFile\rA 8 width\r");
    MetricsFont f;
    Retained twenty(newFileFromHostPath(folder.file("twenty.met").c_str()));
    Retained longer(newFileFromHostPath(folder.file("longer.met").c_str()));
    EXPECT_FALSE(sendClass(sel::Object::ImportFile, cls::FMRW, f.font.get(), twenty.get(), kMetricsWidths));
    EXPECT_TRUE(sendClass(sel::Object::ImportFile, cls::FMRW, f.font.get(), longer.get(), kMetricsWidths));
    EXPECT_EQ(f.widthOf('A'), kFixedOne);
}

// Exporting without a file names it after the font in the chosen folder (PC names by default)
// and commits it whole.
TEST(MetricsExport, WritesANamedFileThroughATemporary) {
    OutputModes modes;
    TemporaryFolder folder("ownexport");
    Retained probe(newFileFromHostPath(folder.file("probe").c_str()));
    setChosenOutputFolder(fileFolder(probe.get()));
    MetricsFont f;
    f.width('A', 500);
    sendClass(sel::FMRW::ExportMetrics, cls::FMRW, f.font.get(), kNullObject, kMetricsWidths);
    setChosenOutputFolder(kNullObject);
    const auto names = folder.names();
    ASSERT_EQ(names.size(), 1u);  // the temporary is gone
    EXPECT_EQ(names[0].rfind("SANS", 0), 0u) << names[0];  // the platform's name of the font
    EXPECT_NE(folder.read(names[0]).find("A 500 width"), std::string::npos);
}

// An export writes in the units of the font it writes, whichever font set the unit scaling last,
// and leaves the scaling as it found it: a 2048-unit font's half em is 1024, its ascent 1638.4.
TEST(MetricsExport, WritesInTheFontsOwnUnits) {
    OutputModes modes;
    TemporaryFolder folder("ownunits");
    Retained probe(newFileFromHostPath(folder.file("probe").c_str()));
    setChosenOutputFolder(fileFolder(probe.get()));
    MetricsFont f;
    putFixed(f.font.get(), tag::UserUnitsPerEm, 0, fixedFromInt(2048));
    f.width('A', 500);  // half the em
    setUserUnitsPerEm(fixedFromInt(1000));  // another font's window
    sendClass(sel::FMRW::ExportMetrics, cls::FMRW, f.font.get(), kNullObject, kMetricsWidths);
    setChosenOutputFolder(kNullObject);
    EXPECT_EQ(userUnitsPerEm(), fixedFromInt(1000));
    const auto names = folder.names();
    ASSERT_EQ(names.size(), 1u);
    const std::string text = folder.read(names[0]);
    EXPECT_NE(text.find("2048 emsquare"), std::string::npos) << text;
    EXPECT_NE(text.find("1638.4 ascent"), std::string::npos) << text;
    EXPECT_NE(text.find("A 1024 width"), std::string::npos) << text;
}

}  // namespace
