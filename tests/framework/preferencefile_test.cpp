// The preference file: the block kept between runs byte for byte, defaults for a missing, short
// or foreign file, a save that never leaves a partial file, and the view menu states.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "framework/blackboard/blackboard.h"
#include "framework/menus/mmenu.h"
#include "framework/preferences/preferencefile.h"
#include "framework/preferences/preferences.h"
#include "platform/base/tbxfiles.h"
#include "platform/base/tbxmemory.h"
#include "platform/base/tbxresources.h"
#include "runtime/io/stream.h"
#include "runtime/io/log.h"
#include "framework/log/logfile.h"
#include "tests/support/runtimetesting.h"

namespace {

// A file that cannot be opened gives an empty vector, so a comparison with the expected bytes
// fails without an error of its own.
std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A copy, so that later changes to the live block do not reach it.
std::vector<uint8_t> block() { return std::vector<uint8_t>(preferenceBlock(), preferenceBlock() + kPreferenceBlockSize); }

// The preference block is one for the whole program, so each test starts from a reset block and a
// new folder and resets the block again at its end. The defaults are copied straight after the
// reset, before a test can change anything.
class PreferenceFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the six X's, so this has to be a writable array and
        // not a pointer to a literal.
        char made[] = "/tmp/prefsXXXXXX";
        ASSERT_NE(mkdtemp(made), nullptr);
        folder = made;
        path = preferenceFilePath(folder);
        ASSERT_FALSE(path.empty());
        resetPreferences();
        defaults = block();
    }
    void TearDown() override { resetPreferences(); }
    std::string folder, path;
    std::vector<uint8_t> defaults;
};

TEST_F(PreferenceFile, NoFileGivesTheDefaultsAndTheSaveMakesIt) {
    // Without this change the block would equal the defaults already, and the comparison below
    // would pass even if the load did nothing.
    preferenceBlock()[4240] = 9;  // something a load must put back
    EXPECT_FALSE(loadPreferencesFrom(folder));
    EXPECT_EQ(block(), defaults);
    EXPECT_TRUE(savePreferencesTo(folder));
    EXPECT_EQ(readFile(path), defaults);
    // The tag comes from 'STR#' 5010 and is zero-terminated.
    char tag[256];
    makePreferenceTag(tag);
    EXPECT_GT(std::strlen(tag), 0u);
    // The length plus one takes in the terminating zero, so a longer tag that begins the same
    // would not pass.
    EXPECT_EQ(std::memcmp(defaults.data(), tag, std::strlen(tag) + 1), 0);
}

TEST_F(PreferenceFile, TheBlockComesBackByteForByte) {
    uint8_t* b = preferenceBlock();
    // The first 256 bytes hold the tag and are left alone, since a file with another tag is
    // refused. The pattern gives neighbours different values (byte 256 is 3, byte 257 is 10), so
    // bytes shifted by one place would show.
    for (int32_t i = 256; i < kPreferenceBlockSize; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
    // The state bytes have to be 0 or 1 here: a load replaces other values with their defaults,
    // and the block would not come back the same.
    for (int32_t i = 0; i < kViewMenuStateCount; ++i) b[kViewMenuStatesOffset + i] = static_cast<uint8_t>(i & 1);
    const std::vector<uint8_t> changed = block();
    ASSERT_TRUE(savePreferencesTo(folder));
    // Puts the defaults back in memory, so the changed bytes can only come from the file.
    resetPreferences();
    EXPECT_TRUE(loadPreferencesFrom(folder));
    EXPECT_EQ(block(), changed);
    // Saved again unchanged: the same bytes.
    ASSERT_TRUE(savePreferencesTo(folder));
    EXPECT_EQ(readFile(path), changed);
}

TEST_F(PreferenceFile, ShortOrForeignFilesLeaveTheDefaults) {
    ASSERT_TRUE(savePreferencesTo(folder));
    std::vector<uint8_t> good = readFile(path);
    // Differs from the default, so a refused file that still left bytes in the block would be
    // noticed. The cases built from this copy carry it too.
    good[300] = 0xAB;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"4839 bytes", std::vector<uint8_t>(good.begin(), good.end() - 1)});
    cases.push_back({"empty", {}});
    std::vector<uint8_t> foreign = good;
    // Changes one bit of the tag's first character; the length and all other bytes stay right.
    foreign[0] ^= 0x20;
    cases.push_back({"another tag", foreign});
    std::vector<uint8_t> longerTag = good;
    // Replaces the tag's terminating zero, so the expected tag is still a prefix of what the file
    // holds. Comparing only the tag's letters would accept it.
    longerTag[std::strlen(reinterpret_cast<const char*>(good.data()))] = 'x';
    cases.push_back({"a longer tag", longerTag});
    std::vector<uint8_t> unterminated = good;
    // Fills the whole tag area, so a reader that looked for the end of the string without a limit
    // would run on into the records.
    std::memset(unterminated.data(), 'F', 256);
    cases.push_back({"no zero within 256 bytes", unterminated});
    for (const Case& c : cases) {
        writeFile(path, c.bytes);
        // Neither the default nor the file's 0xAB, so the check below shows that a refused load
        // resets the block instead of leaving it as it was.
        preferenceBlock()[300] = 0x11;
        EXPECT_FALSE(loadPreferencesFrom(folder)) << c.what;
        EXPECT_EQ(block(), defaults) << c.what;  // nothing of the file's bytes stays
    }
    // Bytes after the first 4840 are not read.
    std::vector<uint8_t> longer = good;
    // The length check is a minimum: 4940 bytes load as well as 4840.
    longer.insert(longer.end(), 100, 0xEE);
    writeFile(path, longer);
    EXPECT_TRUE(loadPreferencesFrom(folder));
    EXPECT_EQ(preferenceBlock()[300], 0xAB);
}

TEST_F(PreferenceFile, StateBytesOtherThanZeroOrOneTakeTheirDefaults) {
    // The pointer is used again after the reset and the load, which both work in the same storage.
    uint8_t* b = preferenceBlock();
    b[kViewMenuStatesOffset + 0] = 1;    // default 0
    b[kViewMenuStatesOffset + 1] = 7;    // default 1
    // A valid 0 has to survive although the default is 1; only the 7 and the 0xFF beside it are
    // replaced.
    b[kViewMenuStatesOffset + 2] = 0;    // default 1
    b[kViewMenuStatesOffset + 3] = 0xFF;
    ASSERT_TRUE(savePreferencesTo(folder));
    resetPreferences();
    ASSERT_TRUE(loadPreferencesFrom(folder));
    EXPECT_EQ(b[kViewMenuStatesOffset + 0], 1);
    EXPECT_EQ(b[kViewMenuStatesOffset + 1], 1);
    EXPECT_EQ(b[kViewMenuStatesOffset + 2], 0);
    EXPECT_EQ(b[kViewMenuStatesOffset + 3], 1);
}

// A save that cannot be written leaves the old file whole and is logged, not reported.
TEST_F(PreferenceFile, AFailedSaveLeavesTheOldFile) {
    ASSERT_TRUE(savePreferencesTo(folder));
    const std::vector<uint8_t> old = readFile(path);
    // A directory of this name stands where the save wants to create its temporary file.
    ASSERT_EQ(mkdir((path + ".new").c_str(), 0700), 0);  // the temporary file cannot be made
    Retained log(newHeapStream());
    setLogStream(log.get());
    // Makes the block differ from the file, so a save that did write something would change the
    // bytes compared below.
    preferenceBlock()[500] ^= 0xFF;
    EXPECT_FALSE(savePreferencesTo(folder));
    // The log is detached before the stream is read and before its owner releases it at the end of
    // the test, so no later message goes to a stream that is gone.
    setLogStream(kNullObject);
    EXPECT_EQ(readFile(path), old);
    EXPECT_NE(contents(log.get()).find("could not be saved"), std::string::npos);
    EXPECT_FALSE(savePreferencesTo(folder + "/missing"));
}

TEST(Preferences, TheResetTableKeepsItsOrderAndRecordsApart) {
    size_t count = 0;
    const PreferenceDefault* d = preferenceDefaults(&count);
    ASSERT_EQ(count, 27u);
    EXPECT_EQ(d[0].offset, 256);        // arc tool first
    EXPECT_EQ(d[18].offset, 3054);      // the general record after the 3-D transform tool
    EXPECT_EQ(d[26].offset, 4180);      // change-value last
    // Compares each pair of records once. Ranges are half open, so one record may start exactly
    // where another ends, but two may not share a byte.
    for (size_t i = 0; i < count; ++i)
        for (size_t j = i + 1; j < count; ++j)
            EXPECT_TRUE(d[i].offset + d[i].size <= d[j].offset || d[j].offset + d[j].size <= d[i].offset) << i << " " << j;
    resetPreferences();
    EXPECT_EQ(preferenceValue(24), 4);
    EXPECT_EQ(preferenceValue(15), 2062);
    EXPECT_EQ(preferenceValue(6), 0);
    uint8_t record[4] = {1, 2, 3, 4};
    EXPECT_EQ(clearLong(record), record);
    EXPECT_EQ(readLE32(record), 0u);
    EXPECT_EQ(readLE16(preferenceRecordOf(42)), 3);
    EXPECT_EQ(readLE16(preferenceRecordOf(42) + 2), 1);
    EXPECT_EQ(preferenceRecordOf(46)[5], 1);
}

// ---- The view menu states ----

class ViewMenus : public ::testing::Test {
protected:
    // Builds a resource file with one menu and the 'MML3' records that tie commands to it, then
    // creates the menu object from them. Both resources have to be in the file before the object
    // is created.
    void SetUp() override {
        TbxMenuClearAll();
        char made[] = "/tmp/viewmenusXXXXXX";
        ASSERT_NE(mkdtemp(made), nullptr);
        const std::string path = std::string(made) + "/Menus";
        TbxFileSpec spec{};
        ASSERT_EQ(tbxFileSpecFromHostPath(path.c_str(), &spec), 0);
        TbxCreateResourceForkAt(spec.volume, spec.parentId, spec.name);
        file_ = TbxOpenResourceFileAt(spec.volume, spec.parentId, spec.name, 3);
        ASSERT_GT(file_, 0);
        // 'MENU' 140 with seven items, each a check item of its command.
        std::vector<uint8_t> menu = {0, 140, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 4, 'V', 'i', 'e', 'w'};
        // Each item is a one-letter Pascal string and four attribute bytes, all zero. The single
        // zero added after the loop is an empty title, which ends the list.
        for (int i = 0; i < 7; ++i) menu.insert(menu.end(), {1, static_cast<uint8_t>('a' + i), 0, 0, 0, 0});
        menu.push_back(0);
        add(tbxFourCC("MENU"), 140, menu);
        std::vector<uint8_t> records = {0, 1, 0, 5, 0, 0, 0, 140};
        // Numbers in resources have the high byte first, so command 620 is written as 2, 108. The
        // seven records differ only in their command.
        for (int command : {250, 260, 310, 320, 330, 620, 630})
            records.insert(records.end(), {uint8_t(command >> 8), uint8_t(command), 0, 2, 0, 140, 0, 1});
        add(tbxFourCC("MML3"), 310, records);
        menus = Retained(sendClass(sel::MMenu::Create, cls::MMenu, 310));
        resetPreferences();
    }
    void TearDown() override {
        // The menu object is let go before the resource file it was made from is closed and the
        // menus are cleared.
        menus = Retained();
        TbxResourceFileClose(file_);
        TbxMenuClearAll();
        resetPreferences();
    }
    void add(TbxFourCC type, int16_t id, const std::vector<uint8_t>& bytes) {
        // New resources go into the current file, so this one is selected before each addition.
        TbxResourceFileSelect(file_);
        const TbxHandle data = TbxBlockNew(static_cast<int32_t>(bytes.size()));
        std::memcpy(TbxBlockPointer(data), bytes.data(), bytes.size());
        const uint8_t noName[1] = {0};
        TbxResourceAdd(data, type, id, noName);
    }
    Retained menus;
    int16_t file_ = 0;
};

TEST_F(ViewMenus, StatesGoIntoTheBlockByCommandAndComeBack) {
    const int32_t commands[7] = {250, 260, 310, 320, 330, 620, 630};
    // The values mix 1 and 0, so states stored in the wrong order would show. Byte i of the stored
    // states belongs to commands[i].
    const int32_t values[7] = {1, 0, 1, 0, 0, 1, 0};
    for (int32_t i = 0; i < 7; ++i) send(sel::MMenu::SetItemValue, menus.get(), commands[i], values[i]);
    storeViewMenuStates(menus.get());
    const uint8_t* states = preferenceBlock() + kViewMenuStatesOffset;
    for (int32_t i = 0; i < 7; ++i) EXPECT_EQ(states[i], values[i]) << commands[i];
    EXPECT_EQ(preferenceValue(25), 1);  // 250
    EXPECT_EQ(preferenceValue(29), 1);  // 310
    EXPECT_EQ(preferenceValue(27), 0);  // 330

    // A second menu object that never had the values set, so what it answers after the restore
    // must have come from the block.
    Retained fresh(sendClass(sel::MMenu::Create, cls::MMenu, 310));
    restoreViewMenuStates(fresh.get());
    // Only the first five commands are asked for their item values. For the layer and tool windows
    // the posted facts are checked instead.
    for (int32_t i = 0; i < 5; ++i)
        EXPECT_EQ(send(sel::MMenu::GetItemValue, fresh.get(), commands[i]), values[i]) << commands[i];
    EXPECT_EQ(lookupPostedValue(factAtom(Fact::LayerWinVisible)), factAtom(Fact::Yes));
    EXPECT_EQ(lookupPostedValue(factAtom(Fact::ToolWinVisible)), factAtom(Fact::No));
}

}  // namespace

namespace {

// A reader written on its own from the block's table of offsets checks every default of a saved
// reset block; a changed byte fails it.
TEST(PreferenceBlockOracle, EveryDefaultOfAResetIsInPlace) {
    char made[] = "/tmp/prefsoracleXXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    const std::string folder = made;
    resetPreferences();
    ASSERT_TRUE(savePreferencesTo(folder));
    char tag[256];
    makePreferenceTag(tag);
    const std::string script = std::string(FONTDESK_SOURCE_DIR) + "/tests/framework/preference_block_oracle.py";
    // The script's output is thrown away and only its exit status counts, 0 for a block it
    // accepts. The quotes keep a path or tag with spaces in one argument.
    const auto run = [&] {
        const std::string command =
            "/usr/bin/python3 '" + script + "' '" + preferenceFilePath(folder) + "' '" + tag + "' >/dev/null";
        return std::system(command.c_str());
    };
    EXPECT_EQ(run(), 0);
    // Each round flips the lowest bit of one byte, expects the script to refuse the file, then
    // flips the same bit back. The changes therefore do not add up, and each refusal belongs to
    // its own offset.
    for (int32_t offset : {1633, 3054 + 14, 3054 + 26, 4235, 4240}) {
        std::vector<uint8_t> bytes = readFile(preferenceFilePath(folder));
        bytes[static_cast<size_t>(offset)] ^= 1;
        writeFile(preferenceFilePath(folder), bytes);
        EXPECT_NE(run(), 0) << offset;
        bytes[static_cast<size_t>(offset)] ^= 1;
        writeFile(preferenceFilePath(folder), bytes);
    }
    // Shows that the file is whole again, so the refusals came from the changed bytes and not from
    // rewriting the file.
    EXPECT_EQ(run(), 0);
}

}  // namespace
