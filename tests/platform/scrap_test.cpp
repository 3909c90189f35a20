// The scrap: entries by type and the information record the program compares, 'BITR' pixels
// copied at once, the Roman table against Python's codec, and the host clipboard bridge with its
// echo, its refusals of text that is not UTF-8 or too long, and its change count.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/drawing/tbxdraw.h"
#include "platform/base/tbxmemory.h"
#include "platform/interaction/tbxscrap.h"
#include "platform/drawing/tbxtext.h"
#include "tests/platform/testhost.h"

namespace {

std::string dataOf(TbxFourCC type, int32_t* offset = nullptr) {
    const TbxHandle block = TbxBlockNew(0);
    const int32_t n = TbxScrapGetData(block, type, offset);
    std::string out = n >= 0 ? std::string(reinterpret_cast<const char*>(TbxBlockPointer(block)), static_cast<size_t>(n))
                             : std::string("<none>");
    TbxBlockDispose(block);
    return out;
}

}  // namespace

TEST(Scrap, EntriesByTypeAndTheInformationRecord) {
    TestHost host;
    // Counts are compared with this starting value, as the scrap is shared by all the tests in the
    // program and may have changed before.
    const int16_t count = TbxScrapGetInfo()->scrapCount;
    EXPECT_EQ(TbxScrapClear(), 0);
    EXPECT_EQ(TbxScrapGetInfo()->scrapCount, count + 1);
    EXPECT_EQ(TbxScrapGetInfo()->scrapSize, 0);
    EXPECT_EQ(TbxScrapGetInfo()->scrapHandle, 0);
    // A handle of 0 asks for the length only, and for a missing type the answer is an error code
    // instead.
    EXPECT_EQ(TbxScrapGetData(0, kTbxScrapText, nullptr), kTbxScrapNoType);

    EXPECT_EQ(TbxScrapBeginAccess(), 0);
    EXPECT_EQ(TbxScrapPut(3, kTbxScrapPicture, "abc"), 0);
    EXPECT_EQ(TbxScrapPut(2, kTbxScrapText, "hi"), 0);
    EXPECT_EQ(TbxScrapEndAccess(), 0);
    EXPECT_EQ(TbxScrapGetInfo()->scrapCount, count + 1) << "putting does not count as a change";
    // Each entry has 8 bytes in front of its data, and odd data is padded: "abc" takes 8 + 4 and
    // "hi" takes 8 + 2, 22 in all. The offsets below point at the data itself, so the second is 12
    // + 8 = 20. The length returned for "abc" is still 3, without the padding.
    EXPECT_EQ(TbxScrapGetInfo()->scrapSize, (8 + 4) + (8 + 2)) << "entries laid out with even lengths";
    EXPECT_EQ(TbxScrapGetInfo()->scrapHandle, 1);
    int32_t offset = -1;
    EXPECT_EQ(TbxScrapGetData(0, kTbxScrapPicture, &offset), 3) << "the length alone";
    EXPECT_EQ(offset, 8);
    EXPECT_EQ(dataOf(kTbxScrapText, &offset), "hi");
    EXPECT_EQ(offset, 12 + 8);
    EXPECT_EQ(host.clipboard, "hi");

    EXPECT_EQ(TbxScrapPut(5, kTbxScrapPicture, "vwxyz"), 0);
    EXPECT_EQ(dataOf(kTbxScrapPicture), "vwxyz") << "a second put replaces the entry";
    // A negative length and a null pointer with a length are both refused before the old entry is
    // touched, as the last line of the test confirms.
    EXPECT_EQ(TbxScrapPut(-1, kTbxScrapPicture, "x"), kTbxScrapBadData);
    EXPECT_EQ(TbxScrapPut(4, kTbxScrapPicture, nullptr), kTbxScrapBadData);
    EXPECT_EQ(dataOf(kTbxScrapPicture), "vwxyz");
}

TEST(Scrap, BitMapPixelsAreCopiedWhenPut) {
    // Nine pixels at one bit each need two bytes a row. The ninth pixel is the top bit of the
    // second byte, which is the 0x80 in the second row.
    uint8_t rows[2][2] = {{0xF0, 0x00}, {0x0F, 0x80}};
    TbxBitMap record;
    record.baseAddr = &rows[0][0];
    record.rowBytes = 2;
    record.bounds = TbxRect16{0, 0, 2, 9};
    record.pixelSize = 1;
    TbxScrapClear();
    ASSERT_EQ(TbxScrapPut(sizeof record, kTbxScrapBitMap, &record), 0);
    rows[0][0] = 0;  // the program's pixels change after the copy
    const std::string bytes = dataOf(kTbxScrapBitMap);
    ASSERT_EQ(bytes.size(), sizeof(TbxBitMap));
    TbxBitMap back;
    std::memcpy(&back, bytes.data(), sizeof back);
    // The block that held the record is already disposed of, so the pixels must live apart from it
    // and from the array above. Index 3 is the last byte of row 1 and shows that the whole image
    // was copied, not just the first row.
    EXPECT_NE(back.baseAddr, record.baseAddr);
    EXPECT_EQ(back.rowBytes, 2);
    EXPECT_EQ(back.bounds.right, 9);
    EXPECT_EQ(back.baseAddr[0], 0xF0);
    EXPECT_EQ(back.baseAddr[3], 0x80);

    // Records that do not describe their pixels are refused.
    const struct {
        const char* what;
        int32_t rowBytes;
        TbxRect16 bounds;
        int16_t pixelSize;
    } bad[] = {
        {"rows too short for the width", 1, {0, 0, 2, 9}, 1},
        {"a depth the layer does not draw", 2, {0, 0, 2, 9}, 8},
        {"negative height", 2, {2, 0, 0, 9}, 1},
        {"32-bit rows too short", 8, {0, 0, 1, 3}, 32},
    };
    for (const auto& b : bad) {
        TbxBitMap r = record;
        r.rowBytes = b.rowBytes;
        r.bounds = b.bounds;
        r.pixelSize = b.pixelSize;
        EXPECT_EQ(TbxScrapPut(sizeof r, kTbxScrapBitMap, &r), kTbxScrapBadData) << b.what;
    }
    EXPECT_EQ(TbxScrapPut(10, kTbxScrapBitMap, &record), kTbxScrapBadData) << "a short record";
}

namespace {

// Converts in two passes: the call without a buffer returns the size needed, and the second must
// fill exactly that many bytes. Sizes differ because one Roman byte can take up to three in UTF-8.
std::string toHost(const uint8_t* roman, int32_t count) {
    std::string out(static_cast<size_t>(TbxTextToWindows(roman, count, nullptr, 0)), '\0');
    EXPECT_EQ(TbxTextToWindows(roman, count, out.data(), static_cast<int32_t>(out.size())), static_cast<int32_t>(out.size()));
    return out;
}

// One output byte for each input byte is enough, because a character takes at least one byte in
// UTF-8 and one in Roman. Refused text leaves out empty and returns false.
bool fromHost(const std::string& utf8, std::string& out) {
    out.assign(utf8.size(), '\0');
    const int32_t n = TbxTextFromWindows(utf8.data(), static_cast<int32_t>(utf8.size()),
                                         reinterpret_cast<uint8_t*>(out.data()), static_cast<int32_t>(out.size()));
    out.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return n >= 0;
}

}  // namespace

TEST(Scrap, RomanTableAgreesWithPythonsCodec) {
    // Python writes through the binary stream, so its own locale has no say in the bytes. Only 128
    // to 255 are compared, the half where the Roman set differs from ASCII.
    FILE* p = popen("/usr/bin/python3 -c \"import sys; sys.stdout.buffer.write(bytes(range(128,256)).decode('mac_roman').encode('utf-8'))\"", "r");
    ASSERT_NE(p, nullptr);
    std::string expected;
    char buffer[512];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) expected.append(buffer, n);
    // The exit status is checked before the comparison, so a missing or failing Python shows up as
    // that and not as a wrong table.
    ASSERT_EQ(pclose(p), 0);
    uint8_t high[128];
    for (int i = 0; i < 128; ++i) high[i] = static_cast<uint8_t>(128 + i);
    EXPECT_EQ(toHost(high, 128), expected);
    std::string back;
    ASSERT_TRUE(fromHost(expected, back));
    EXPECT_EQ(back, std::string(reinterpret_cast<const char*>(high), 128)) << "every character comes back";
}

TEST(Scrap, TextConversionsAtTheHostBoundary) {
    const struct {
        const char* what;
        std::string utf8;
        bool wellFormed;
        std::string roman;
    } cases[] = {
        {"plain", "abc", true, "abc"},
        {"line feed and CR LF become returns", "a\nb\r\nc\rd", true, "a\rb\rc\rd"},
        {"a character the set lacks", "x\xE2\x82\xB9y", true, "x?y"},  // the rupee sign
        {"a four-byte character", "\xF0\x9F\x98\x80", true, "?"},
        {"a lone continuation byte", "a\x80", false, ""},
        {"a truncated sequence", "a\xC3", false, ""},
        {"an overlong slash", "\xC0\xAF", false, ""},
        {"an overlong three-byte form", "\xE0\x80\xAF", false, ""},
        {"a surrogate", "\xED\xA0\x80", false, ""},
        {"past the last plane", "\xF4\x90\x80\x80", false, ""},
    };
    for (const auto& c : cases) {
        // Starts with other contents, so an empty result has to come from the conversion.
        std::string out = "junk";
        EXPECT_EQ(fromHost(c.utf8, out), c.wellFormed) << c.what;
        EXPECT_EQ(out, c.roman) << c.what;
    }
    const uint8_t roman[] = {'a', 13, 0xA5};
    EXPECT_EQ(toHost(roman, 3), "a\n\xE2\x80\xA2");

    // The lengths change: the answers say by how much, and nothing is written past capacity.
    char guarded[8];
    std::memset(guarded, '#', sizeof guarded);
    // The letter and the line feed take one byte each and the bullet three, so 5 is the exact
    // size: a capacity of 4 fails and 5 succeeds.
    EXPECT_EQ(TbxTextToWindows(roman, 3, nullptr, 0), 5);
    EXPECT_EQ(TbxTextToWindows(roman, 3, guarded, 4), -1) << "the bullet's three bytes do not fit";
    EXPECT_EQ(std::string(guarded + 4, 4), "####");
    EXPECT_EQ(TbxTextToWindows(roman, 3, guarded, 5), 5);
    EXPECT_EQ(TbxTextToWindows(roman, 0, guarded, 0), 0);
    uint8_t small[2];
    EXPECT_EQ(TbxTextFromWindows("abc", 3, small, 2), -1);
    // Six bytes become four: CR LF shrinks to one return and the two-byte é to one character.
    EXPECT_EQ(TbxTextFromWindows("a\r\nb\xC3\xA9", 6, nullptr, 0), 4);
    // In place: the Roman text never outgrows the UTF-8 it comes from.
    char text[] = "x\xE2\x80\xA2\r\ny";
    const int32_t n = TbxTextFromWindows(text, 7, reinterpret_cast<uint8_t*>(text), 7);
    EXPECT_EQ(std::string(text, static_cast<size_t>(n)), "x\xA5\ry");
}

TEST(Scrap, HostClipboardChangesReplaceTheScrap) {
    TestHost host;
    TbxScrapClear();
    TbxScrapPut(3, kTbxScrapPicture, "pic");
    TbxScrapPut(4, kTbxScrapText, "t\x8Ext");
    EXPECT_EQ(host.clipboard, "t\xC3\xA9xt");
    // Taken after the clear and both puts, so the steps below count only changes reported by the
    // host.
    int16_t count = TbxScrapGetInfo()->scrapCount;

    TbxScrapHostChanged();  // the host reports our own text back
    EXPECT_EQ(TbxScrapGetInfo()->scrapCount, count) << "the echo is not a change";
    EXPECT_EQ(dataOf(kTbxScrapPicture), "pic");

    host.clipboard = "other\n";
    TbxScrapHostChanged();
    EXPECT_EQ(TbxScrapGetInfo()->scrapCount, count + 1);
    EXPECT_EQ(dataOf(kTbxScrapPicture), "<none>") << "another program's copy replaces everything";
    EXPECT_EQ(dataOf(kTbxScrapText), "other\r");

    // The list of problems keeps growing across tests, so only its increase is checked. Refused
    // text still raises the change count, since the previous contents are gone either way.
    const size_t problems = tbxScrapProblems().size();
    host.clipboard = "bad\xFF";
    TbxScrapHostChanged();
    EXPECT_EQ(TbxScrapGetInfo()->scrapCount, count + 2);
    EXPECT_EQ(dataOf(kTbxScrapText), "<none>") << "malformed text is dropped";
    ASSERT_EQ(tbxScrapProblems().size(), problems + 1);
    EXPECT_NE(tbxScrapProblems().back().find("UTF-8"), std::string::npos);

    host.clipboard.assign(static_cast<size_t>(kTbxScrapHostTextLimit) + 1, 'x');
    TbxScrapHostChanged();
    EXPECT_EQ(dataOf(kTbxScrapText), "<none>") << "so is text over the limit";
    EXPECT_EQ(tbxScrapProblems().size(), problems + 2);

    host.clipboard.assign(static_cast<size_t>(kTbxScrapHostTextLimit), 'x');
    TbxScrapHostChanged();
    EXPECT_EQ(TbxScrapGetData(0, kTbxScrapText, nullptr), kTbxScrapHostTextLimit) << "at the limit it is taken";
    EXPECT_EQ(tbxScrapProblems().size(), problems + 2);

    // Publishing hands the text to the host again.
    TbxScrapClear();
    TbxScrapPut(2, kTbxScrapText, "ok");
    // Nobody reports this change to the scrap, so it still holds "ok" and has that to publish.
    host.clipboard = "changed behind our back";
    TbxOrdinal507ScrapPublish(3);
    EXPECT_EQ(host.clipboard, "ok");
}
