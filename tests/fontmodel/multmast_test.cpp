/*
 * Checks the resource that writeBlendResource makes from a MultmastRecord, and the multmast object
 * that keeps such a record. The byte tests write through the fixture's file, read the resource
 * back with blend() and compare it with an image put together by hand in Bytes. twoAxisRecord()
 * and twoAxisBlend() describe the same font, one as a record and one as bytes, so a change to
 * either needs the matching change in the other. Records with bad counts must fail before anything
 * reaches the file, and the last test follows reference counts and copied fields without using a
 * file.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/runtimetesting.h"

#include "fontmodel/multmast/multmast.h"
#include "runtime/containers/list.h"
#include "runtime/io/file.h"
#include "runtime/io/stream.h"
#include "fontmodel/selectors.h"

namespace {

namespace fs = std::filesystem;

// Builds the expected image in big-endian order whatever the host's byte order: u32(0x10000)
// appends 00 01 00 00. Each call returns the builder so that calls chain. Nothing is padded or
// counted here, so length bytes and filler must be written out by the caller.
struct Bytes {
    std::string data;
    Bytes& u8(int v) { return data += char(v), *this; }
    Bytes& u16(int v) { return u8((v >> 8) & 0xFF).u8(v & 0xFF); }
    Bytes& u32(uint32_t v) { return u16(int(v >> 16)).u16(int(v & 0xFFFF)); }
    Bytes& text(const char* t) { return data += t, *this; }
};

// strncpy adds no terminator when it cuts the text, so the buffer must be zeroed beforehand; its
// last byte then stays zero.
void setText(char* buffer, size_t capacity, const char* text) { std::strncpy(buffer, text, capacity - 1); }

// Two axes (the first with a design map, the second without one but with a stray point count),
// four masters, one style, two primaries.
MultmastRecord twoAxisRecord() {
    static MultmastRecord r;
    // The static record is cleared on every call and returned by value, so what a test changes in
    // its copy does not reach the next caller. The clearing also gives setText its zeroed buffers.
    std::memset(&r, 0, sizeof r);
    r.format = 2;
    r.currentPrimary = 7;
    r.axisCount = 2;
    r.masterCount = 4;
    // The leading 1 goes with the design map that follows in the byte image; axis 1 has 0 there,
    // and its image ends after its three strings.
    r.axes[0] = {1, 0, 1000, "Weight", "Weight", "W", 2, {{0, 0.0f}, {1000, 1.0f}}};
    r.axes[1] = {0, 0, 100, "Width", "Width", "Wd", 3, {}};
    const char* masters[] = {"LightCond", "BoldCond", "LightWide", "BoldWide"};
    for (int i = 0; i < 4; ++i) setText(r.masters[i].name, sizeof r.masters[i].name, masters[i]);
    r.styleCount = 1;
    r.styles[0] = {{1, 2}, 3, 1, {{5, 0.5f}}};
    r.primaryCount = 2;
    setText(r.familyName, sizeof r.familyName, "TestMM");
    setText(r.fileName, sizeof r.fileName, "Primaries");
    r.primaries[0] = {{0, 0}, {}, 0, 128, 256, "TestMM_0_0", {}, {}};
    r.primaries[1] = {{1000, 100}, {}, 0, 129, 257, "TestMM_1000_100", {}, {}};
    return r;
}

std::string twoAxisBlend() {
    Bytes b;
    // Seven 16-bit words take 14 bytes and six 32-bit offsets take 24, so the first axis starts at
    // 38. The last word counts the offsets: one for each axis plus four for the fixed tables.
    b.u16(2).u16(0).u16(2).u16(4).u16(0).u16(1).u16(6);  //  0: header words; 6 offsets
    // Offsets count from the start of the data. The primaries offset comes before the names
    // offset, although the names block (154) lies ahead of the primaries table (192).
    b.u32(38).u32(76).u32(98).u32(138).u32(192).u32(154);  // 14: axes, masters, styles, primaries, names
    b.u16(1).u16(0).u16(1000);                             // 38: axis 0: flags, minimum, maximum
    // A string is a length byte, its text, and a zero byte if the sum is odd: "Weight" takes 1 + 6
    // + 1 = 8 bytes, "Width" 1 + 5 = 6 without filler.
    b.u8(6).text("Weight").u8(0);                          // 44: padded to 52
    b.u8(6).text("Weight").u8(0);                          // 52: padded to 60
    b.u8(1).text("W");                                     // 60: ends even at 62
    // An axis point is a 16-bit design value and a 16.16 fraction, 6 bytes, so the map takes 2 + 2
    // x 6 = 14 bytes and ends at 76.
    b.u16(2).u16(0).u32(0).u16(1000).u32(0x10000);         // 62: design map, 2 points
    b.u16(0).u16(0).u16(100);                              // 76: axis 1, no design map
    b.u8(5).text("Width");                                 // 82
    b.u8(5).text("Width");                                 // 88
    b.u8(2).text("Wd").u8(0);                              // 94: padded to 98
    b.u8(9).text("LightCond");                             // 98: master names
    b.u8(8).text("BoldCond").u8(0);                        // 108
    b.u8(9).text("LightWide");                             // 118
    b.u8(8).text("BoldWide").u8(0);                        // 128
    b.u16(1).u8(1).u8(2).u16(3).u16(1);                    // 138: styles: S, bytes, value, points
    // Both halves of a style point are 16.16 values, unlike the axis map above, where the first
    // half is a plain 16-bit number.
    b.u32(0x50000).u32(0x8000);                            // 146: {5 x 65536, 0.5}
    b.u8(9).text("Primaries");                             // 154: names block
    b.u8(10).text("TestMM_0_0").u8(0);                     // 164
    b.u8(15).text("TestMM_1000_100");                      // 176
    b.u16(2);                                              // 192: primaries table: P
    // Each primary takes 12 bytes: two coordinates, the offset of its name and two numbers. 164
    // and 176 point at the length bytes of the names above, so changing an earlier string moves
    // them too.
    b.u16(0).u16(0).u32(164).u16(128).u16(256);            // 194
    b.u16(1000).u16(100).u32(176).u16(129).u16(257);       // 206
    EXPECT_EQ(b.data.size(), 218u);
    return b.data;
}

struct BlendTest : ::testing::Test {
    BlendTest() {
        // The process id and the test name keep tests and parallel runs out of each other's
        // folders.
        folder = fs::temp_directory_path() / ("fontdesk_blend_" + std::to_string(getpid()) + "_" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder);
        path = (folder / "TestMM").string();
        file = Retained(newFileFromHostPath(path.c_str()));
    }
    ~BlendTest() override { fs::remove_all(folder); }

    // The 'BLND' 501 data of the file, or "" when it has none.
    std::string blend() {
        Retained s(newFileStream(cls::MResStrm, file.get()));
        // When the file cannot be opened the failure is caught here and the stream is not closed,
        // as it never opened.
        if (!tryWithFailureFrame([&] { streamOpen(s.get(), kStreamRead); })) return "";
        std::string data;
        if (send(sel::MResStrm::LoadById, s.get(), kBlendResourceType, kBlendResourceId)) {
            // The size is asked for only after LoadById has found the resource; it is then the
            // length of that resource's data.
            data.resize(static_cast<size_t>(streamSize(s.get())));
            int32_t count = static_cast<int32_t>(data.size());
            streamRead(s.get(), &count, data.data());
        }
        streamClose(s.get());
        return data;
    }

    fs::path folder;
    std::string path;
    Retained file;
};

TEST_F(BlendTest, TwoAxesFourMastersMatchTheAnnotatedBytes) {
    const MultmastRecord record = twoAxisRecord();
    writeBlendResource(file.get(), record);
    EXPECT_EQ(blend(), twoAxisBlend());
    EXPECT_EQ(record.primaries[0].scratch, 0);  // the caller's record is not changed

    // fontTools finds it: empty name, no attributes.
    const fs::path out = folder / "oracle.txt";
    const fs::path script = fs::path(FONTDESK_SOURCE_DIR) / "tests" / "fontmodel" / "blend_oracle.py";
    const fs::path errors = folder / "oracle.err";
    const std::string command = "/usr/bin/python3 '" + script.string() + "' '" + path + "' '" + out.string() +
                                "' 2>'" + errors.string() + "'";
    // The byte comparison above has already run, so a script that cannot run only skips the second
    // opinion, with the first line of its error output as the reason.
    if (std::system(command.c_str()) != 0) {
        std::ifstream err(errors);
        std::string reason;
        std::getline(err, reason);
        GTEST_SKIP() << reason;
    }
    std::ifstream in(out);
    std::string type, name, hex;
    int id = 0, attributes = -1;
    in >> type >> id >> attributes >> name >> hex;
    EXPECT_EQ(type, "BLND");
    EXPECT_EQ(id, 501);
    EXPECT_EQ(attributes, 0);
    // The name has to be printed as two quotes, since >> skips blanks and would take the hex
    // digits for an empty name.
    EXPECT_EQ(name, "''");
    std::string expected;
    // The bytes are read as unsigned: a negative char would be widened and print as more than two
    // digits, for example the 0x80 of the first primary's 128.
    for (unsigned char c : twoAxisBlend()) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", c);
        expected += pair;
    }
    EXPECT_EQ(hex, expected);
}

TEST_F(BlendTest, NoAxesPutTheMasterNamesAfterThirtyBytes) {
    MultmastRecord r{};
    r.masterCount = 1;
    setText(r.masters[0].name, sizeof r.masters[0].name, "Solo");
    writeBlendResource(file.get(), r);
    Bytes b;
    // Without axes only the four fixed offsets remain: 14 + 4 x 4 = 30, where the master names
    // begin.
    b.u16(0).u16(0).u16(0).u16(1).u16(0).u16(1).u16(4);  // header, 4 offsets
    b.u32(30).u32(36).u32(40).u32(38);                  // masters, styles, primaries, names
    b.u8(4).text("Solo").u8(0);                         // 30: padded to 36
    b.u16(0);                                           // 36: no styles
    b.u8(0).u8(0);                                      // 38: empty text, padded
    b.u16(0);                                           // 40: no primaries
    EXPECT_EQ(blend(), b.data);
}

TEST_F(BlendTest, CountsOutsideTheirTablesWriteNothing) {
    using Mend = void (*)(MultmastRecord&);
    const Mend cases[] = {
        [](MultmastRecord& r) { r.axisCount = 5; },
        [](MultmastRecord& r) { r.axisCount = -1; },
        [](MultmastRecord& r) { r.masterCount = 17; },
        [](MultmastRecord& r) { r.styleCount = 17; },
        [](MultmastRecord& r) { r.primaryCount = 17; },
        [](MultmastRecord& r) { r.axes[0].pointCount = 9; },
        [](MultmastRecord& r) { r.styles[0].pointCount = 3; },
    };
    for (Mend mend : cases) {
        // Every case starts from a fresh valid record and spoils one count, so no other field can
        // be the cause of the failure.
        MultmastRecord r = twoAxisRecord();
        mend(r);
        Failure failure{};
        EXPECT_FALSE(tryWithFailureFrame([&] { writeBlendResource(file.get(), r); }, &failure));
        EXPECT_EQ(failure.code, kErrParameter);
        // The file may be missing or empty, but a partly written one would mean that the counts
        // were checked too late.
        EXPECT_FALSE(fs::exists(path) && fs::file_size(path) > 0);
        EXPECT_EQ(blend(), "");
    }
    // A stray point count of an axis without a design map does not matter (axis 1 has 3).
    MultmastRecord r = twoAxisRecord();
    r.axes[1].pointCount = 40;
    writeBlendResource(file.get(), r);
    EXPECT_EQ(blend(), twoAxisBlend());
}

TEST(Multmast, HoldsItsMastersAndACopyOfTheRecord) {
    EXPECT_EQ(baseSizeOf(cls::multmast), static_cast<int32_t>(kMultmastBaseSize));
    Retained masters(sendClass(sel::MList::NewList, cls::MList));
    for (int i = 0; i < 4; ++i) send(sel::MList::AddFirst, masters.get(), sendClass(sel::Object::New, cls::TagDict));
    const MultmastRecord record = twoAxisRecord();
    ObjRef mm = sendClass(sel::multmast::NewWithRecord, cls::multmast, masters.get(), &record, 3);
    // The new object starts with one reference, owned by this test. It keeps the same list rather
    // than a copy, so the list's count goes from 1 to 2.
    ASSERT_EQ(getReferenceCount(mm), 1);
    EXPECT_EQ(getReferenceCount(masters.get()), 2);
    EXPECT_EQ(readField<int16_t>(mm, kMultmastMasterCountOffset), 4);
    EXPECT_EQ(readField<int32_t>(mm, kMultmastFlagsOffset), 3);
    const MultmastRecord held = multmastRecord(mm);
    EXPECT_EQ(held.currentPrimary, 7);
    EXPECT_STREQ(held.masters[3].name, "BoldWide");
    EXPECT_STREQ(held.primaries[1].name, "TestMM_1000_100");
    EXPECT_EQ(held.styles[0].points[0].value, 0.5f);
    // mm is a plain reference, so it is released by hand; the list's count falling back to 1 shows
    // that the object gave up its hold.
    release(mm);
    EXPECT_EQ(getReferenceCount(masters.get()), 1);
}

}  // namespace
