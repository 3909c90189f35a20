// PFM: the layout of the written file (offsets, sizes, text and symbol fonts, Windows codes, the
// notice, widths in output units) and the reader over hand-made files, damaged ones among them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fontfiles/metrics/metricsfile.h"
#include "fontfiles/metrics/pfm.h"
#include "fontfiles/selectors.h"
#include "fontfiles/output/fontoutput.h"
#include "platform/base/tbxbytecursor.h"
#include "runtime/core/failure.h"
#include "runtime/io/stream.h"
#include "tests/fontfiles/metricstesting.h"

using namespace metricstesting;

namespace {

std::string pfmBytes(ObjRef font) {
    Retained stream(newHeapStream());
    streamOpen(stream.get(), kStreamReadWrite);
    sendClass(sel::FMRW::WriteMetrics, cls::PFMWrite, font, stream.get(), kMetricsWidths | kMetricsKerning);
    return contents(stream.get());
}

struct Reader {
    explicit Reader(const std::string& bytes) : bytes(bytes), cursor(bytes.data(), bytes.size()) {}
    uint32_t u8(size_t at) { return cursor.seek(at), cursor.u8(); }
    uint32_t u16(size_t at) { return cursor.seek(at), cursor.u16le(); }
    int32_t s16(size_t at) { return static_cast<int16_t>(u16(at)); }
    uint32_t u32(size_t at) { return cursor.seek(at), cursor.u32le(); }
    std::string text(size_t at) { return std::string(bytes.c_str() + at); }
    const std::string& bytes;
    TbxByteCursor cursor;
};

TEST(PFMWrite, TextFontLayout) {
    OutputModes modes;
    MetricsFont f;
    setCurrentEncodingSlot(kStandardEncodingSlot);
    f.width('A', 667, "A");
    f.width(200, 222, "quoteright");  // 39 in the standard encoding, 146 in the Windows one
    f.width(' ', 250, "space");
    const std::string bytes = pfmBytes(f.font.get());
    Reader r(bytes);
    ASSERT_EQ(bytes.size(), 673u);
    EXPECT_EQ(r.u16(0), 0x0100u);
    EXPECT_EQ(r.u32(2), 673u);
    EXPECT_EQ(r.u8(85), 0u);  // Windows codes
    EXPECT_EQ(r.u8(95), 32u);
    EXPECT_EQ(r.u8(96), 255u);
    EXPECT_EQ(r.u8(97), 117u);
    EXPECT_EQ(r.u8(98), 0u);
    EXPECT_EQ(r.u32(101), 199u);
    EXPECT_EQ(r.u32(105), 210u);
    EXPECT_EQ(r.u16(117), 30u);
    EXPECT_EQ(r.u32(119), 147u);
    EXPECT_EQ(r.u32(123), 225u);
    EXPECT_EQ(r.u32(131), 0u);  // no pairs
    EXPECT_EQ(r.u32(139), 215u);
    EXPECT_EQ(r.u16(147), 52u);
    EXPECT_EQ(r.text(199), "PostScript");
    EXPECT_EQ(r.text(210), "Sans");
    EXPECT_EQ(r.text(215), "Sans-Bold");
    auto extent = [&](int32_t code) { return r.s16(225 + 2 * static_cast<size_t>(code - 32)); };
    EXPECT_EQ(extent('A'), 667);
    EXPECT_EQ(extent(' '), 250);
    EXPECT_EQ(extent(146), 222);  // quoteright at its Windows code
    EXPECT_EQ(extent(39), 1000);  // not at the standard encoding's: the default width, one em
    EXPECT_EQ(r.s16(91), (667 + 222 + 250) / 3);  // average of the used characters
    EXPECT_EQ(r.s16(93), 1000);  // the maximum starts at one em
}

TEST(PFMWrite, SymbolFontKeepsTheCurrentCodes) {
    OutputModes modes;
    MetricsFont f;
    f.width('A', 1200, "alpha");
    f.width('B', 300, "beta");
    setCurrentEncodingSlot(kFontEncodingSlot);  // starts as neither the standard nor the Windows encoding
    const std::string bytes = pfmBytes(f.font.get());
    Reader r(bytes);
    EXPECT_EQ(bytes.size(), 199u + 512 + 5 + 11 + 10);
    EXPECT_EQ(r.u8(85), 2u);
    EXPECT_EQ(r.u8(95), 0u);
    EXPECT_EQ(r.u8(97), 149u);
    EXPECT_EQ(r.u8(98), 32u);
    const uint32_t extents = r.u32(123);
    EXPECT_EQ(r.s16(extents + 2 * 'A'), 1200);
    EXPECT_EQ(r.s16(extents + 2 * 'B'), 300);
    EXPECT_EQ(r.s16(93), 1200);  // a wider character raises the maximum
    EXPECT_EQ(r.u8(90) & 1, 1u);  // variable pitch
}

TEST(PFMWrite, NoticeFieldAndPairs) {
    OutputModes modes;
    MetricsFont f;
    setCurrentEncodingSlot(kStandardEncodingSlot);
    f.width('A', 600, "A");
    f.width('V', 600, "V");
    f.width(200, 222, "quoteright");
    f.kern('A', 'V', -80.9);
    f.kern(200, 'A', 40);
    f.kern('A', 250, 10);  // 250 has no Windows code: dropped
    const std::string longNotice(70, 'n');
    for (const std::string& notice : {std::string("Short notice"), longNotice}) {
        setTaggedString(f.font.get(), tag::Notice, 0, notice.c_str());
        const std::string bytes = pfmBytes(f.font.get());
        Reader r(bytes);
        const std::string field = bytes.substr(6, 60);
        if (notice.size() < 60) {
            EXPECT_EQ(field.substr(0, notice.size() + 1), notice + std::string(1, '\0'));
            EXPECT_EQ(field.substr(notice.size() + 1), std::string(60 - notice.size() - 1, ' '));
        } else {
            EXPECT_EQ(field, notice.substr(0, 60));  // no room for the zero
        }
        const uint32_t pairs = r.u32(131);
        ASSERT_NE(pairs, 0u);
        EXPECT_EQ(r.u16(pairs), 2u);
        EXPECT_EQ(r.u16(147 + 2 * 24), 2u);  // the extended metrics' pair count
        EXPECT_EQ(bytes.size(), pairs + 2 + 8);
        EXPECT_EQ(r.u32(2), bytes.size());
        // Ordered by second code, then first: (146, A) then (A, V).
        EXPECT_EQ(r.u8(pairs + 2), 146u);
        EXPECT_EQ(r.u8(pairs + 3), static_cast<uint32_t>('A'));
        EXPECT_EQ(r.s16(pairs + 4), 40);
        EXPECT_EQ(r.u8(pairs + 6), static_cast<uint32_t>('A'));
        EXPECT_EQ(r.u8(pairs + 7), static_cast<uint32_t>('V'));
        EXPECT_EQ(r.s16(pairs + 8), -80);  // truncated
    }
}

// The file's codes find the font's characters by glyph name, else by Unicode value: twosuperior
// and onesuperior under the glyph list's names, mu spelled uni00B5, and the soft hyphen (173) from
// the hyphen, which keeps 45 too; a pair of such characters goes to every code of each.
TEST(PFMWrite, WindowsCodesByNameAndUnicodeValue) {
    OutputModes modes;
    MetricsFont f;
    setCurrentEncodingSlot(kStandardEncodingSlot);
    f.width('-', 333, "hyphen");
    f.width('.', 250, "period");
    f.width(1, 300, "twosuperior");
    f.width(2, 301, "onesuperior");
    f.width(3, 500, "uni00B5");
    f.kern('.', 2, -30);
    const std::string bytes = pfmBytes(f.font.get());
    Reader r(bytes);
    auto extent = [&](int32_t code) { return r.s16(225 + 2 * static_cast<size_t>(code - 32)); };
    EXPECT_EQ(extent(45), 333);
    EXPECT_EQ(extent(173), 333);
    EXPECT_EQ(extent(178), 300);
    EXPECT_EQ(extent(185), 301);
    EXPECT_EQ(extent(181), 500);
    const uint32_t pairs = r.u32(131);
    ASSERT_NE(pairs, 0u);
    ASSERT_EQ(r.u16(pairs), 1u);
    EXPECT_EQ(r.u8(pairs + 2), static_cast<uint32_t>('.'));
    EXPECT_EQ(r.u8(pairs + 3), 185u);
    EXPECT_EQ(r.s16(pairs + 4), -30);
}

TEST(PFMWrite, UnderlineAndLeadingInOutputUnits) {
    OutputModes modes;
    MetricsFont f;
    setCurrentEncodingSlot(kStandardEncodingSlot);
    f.width('A', 600, "A");
    putFixed(f.font.get(), tag::UnderlinePosition, 0, user(-100));
    putFixed(f.font.get(), tag::UnderlineThickness, 0, user(50));
    putFixed(f.font.get(), tag::LineGap, 0, user(90));
    const std::string bytes = pfmBytes(f.font.get());
    Reader r(bytes);
    EXPECT_EQ(r.s16(78), 90);  // external leading
    const size_t etm = 147;
    EXPECT_EQ(r.s16(etm + 2 * 16), 100);  // underline offset: -u
    EXPECT_EQ(r.s16(etm + 2 * 17), 50);  // underline width
    EXPECT_EQ(r.s16(etm + 2 * 18), 50);  // -(u / 2)
    EXPECT_EQ(r.s16(etm + 2 * 20), 25);  // w / 2
    EXPECT_EQ(r.s16(etm + 2 * 23), 50);  // strike-out width
}

// A hand-made PFM: header fields the reader uses, extents for codes 65..66 and two pairs.
std::string handMadePFM(uint32_t extentOffset, uint32_t pairOffset, uint16_t pairCount, uint8_t charset = 2) {
    std::string b(147, '\0');
    auto put16 = [&](size_t at, uint32_t v) {
        b[at] = static_cast<char>(v & 0xFF);
        b[at + 1] = static_cast<char>(v >> 8);
    };
    auto put32 = [&](size_t at, uint32_t v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    };
    put16(0, 0x0100);  // version
    b[85] = static_cast<char>(charset);  // character set
    b[95] = 65;  // first character
    b[96] = 66;  // last character
    put32(123, extentOffset);  // extent table
    put32(131, pairOffset);  // pair kerning table
    b.append("\x58\x02\xF4\x01", 4);  // at 147: widths 600, 500
    b.append("\x02\x00", 2);  // at 151: 2 pairs
    b.append("\x41\x42\xB0\xFF", 4);  // A B -80
    b.append("\x42\x41\x28\x00", 4);  // B A 40
    (void)pairCount;
    put32(2, static_cast<uint32_t>(b.size()));  // file size
    return b;
}

void readPFM(ObjRef font, const std::string& bytes, int32_t flags = kMetricsWidths | kMetricsKerning) {
    readPFMBytes(font, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), flags);
}

Failure failureOf(const std::function<void()>& body) {
    Failure f{0, 0};
    tryWithFailureFrame(body, &f);
    return f;
}

TEST(PFMRead, HandMadeFile) {
    OutputModes modes;
    MetricsFont f;
    readPFM(f.font.get(), handMadePFM(147, 151, 2));
    EXPECT_EQ(f.widthOf('A'), user(600));
    EXPECT_EQ(f.widthOf('B'), user(500));
    EXPECT_EQ(f.pairOf('A', 'B'), user(-80));
    EXPECT_EQ(f.pairOf('B', 'A'), user(40));
    MetricsFont g;
    readPFM(g.font.get(), handMadePFM(147, 0, 0));  // no pair table
    EXPECT_EQ(g.pairCount(), 0);
    EXPECT_EQ(g.widthOf('B'), user(500));
}

TEST(PFMRead, DamagedFilesAreRefusedAndChangeNothing) {
    std::string shortCount = handMadePFM(147, 151, 2);
    shortCount[151] = '\x09';  // nine pairs in room for two
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"extents past the end", handMadePFM(160, 151, 2)},
        {"extent offset huge", handMadePFM(0xFFFFFFF0u, 151, 2)},
        {"pair table past the end", handMadePFM(147, 500, 2)},
        {"pair count past the end", shortCount},
        {"header cut short", handMadePFM(147, 151, 2).substr(0, 120)},
    };
    for (const auto& c : cases) {
        MetricsFont f;
        f.width('A', 250);
        EXPECT_EQ(failureOf([&] { readPFM(f.font.get(), c.bytes); }).code, kErrDamagedPFM) << c.name;
        EXPECT_EQ(f.widthOf('A'), user(250)) << c.name;
        EXPECT_EQ(f.pairCount(), 0) << c.name;
    }
}

TEST(PFMRead, RoundTripOfTheWriterInWindowsCodes) {
    OutputModes modes;
    MetricsFont f;
    setCurrentEncodingSlot(kStandardEncodingSlot);
    f.width('A', 667, "A");
    f.width('V', 600, "V");
    f.width(200, 222, "quoteright");
    f.kern('A', 'V', -80);
    f.kern(200, 'A', 40);
    const std::string bytes = pfmBytes(f.font.get());
    MetricsFont g;
    g.name('A', "A");
    g.name('V', "V");
    g.name(200, "quoteright");
    readPFM(g.font.get(), bytes);
    EXPECT_EQ(g.widthOf('A'), f.widthOf('A'));
    EXPECT_EQ(g.widthOf(200), f.widthOf(200));
    EXPECT_EQ(g.pairOf('A', 'V'), f.pairOf('A', 'V'));
    EXPECT_EQ(g.pairOf(200, 'A'), f.pairOf(200, 'A'));
}

}  // namespace
