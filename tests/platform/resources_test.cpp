// Resource files of the toolbox layer: the format both ways, damaged files, where resources live.
#include <gtest/gtest.h>

#include "platform/base/tbxmemory.h"
#include "platform/base/tbxresources.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Holds a length-prefixed string for the toolbox calls that take names: bytes[0] is the length and
// the characters follow without a terminator, so "ab" becomes 02 'a' 'b'. Text may be at most 255
// bytes long, which is both the largest value the length byte can hold and the room left in the
// array. The bytes after the text stay uninitialised.
struct PName {
    TbxPStr bytes[256];
    explicit PName(const std::string& text) {
        bytes[0] = static_cast<uint8_t>(text.size());
        std::memcpy(bytes + 1, text.data(), text.size());
    }
    // Lets a temporary be passed straight to a call. The pointer is good only while the PName
    // lives, so for a temporary it ends with the full expression and must not be stored.
    operator const TbxPStr*() const { return bytes; }
};

// One resource 'TEST' 128 named "ab", attributes 0x20 (purgeable), data 01 02 03, laid out as
// the writer lays it out.
Bytes smallResourceFile() {
    // The four header numbers must agree with the blocks appended below: the data takes 4 + 3 = 7
    // bytes from 256, so the map starts at 256 + 7 = 263, and its 53 bytes end the file at 316. A
    // change to the data or the name moves these values, their copy in the map and the offsets
    // used in DamagedFilesFailCleanly.
    Bytes b = {
        0x00, 0x00, 0x01, 0x00,  // data offset 256
        0x00, 0x00, 0x01, 0x07,  // map offset 263
        0x00, 0x00, 0x00, 0x07,  // data length 7
        0x00, 0x00, 0x00, 0x35,  // map length 53
    };
    b.resize(256, 0);            // room up to the data
    Bytes data = {
        0x00, 0x00, 0x00, 0x03,  // resource length 3
        0x01, 0x02, 0x03,        // its bytes
    };
    // Offsets in the map count from different starts. The type list begins at map offset 28 with
    // its count, the reference list lies 10 bytes after that at 38, and the name list is at 50,
    // straight after the 12-byte reference entry.
    Bytes map = {
        0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x07,  // header copy: data and map offsets
        0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x35,  //              data and map lengths
        0x00, 0x00, 0x00, 0x00,  // room for the next map
        0x00, 0x00,              // file reference
        0x00, 0x00,              // file attributes
        0x00, 0x1C,              // type list at map offset 28
        0x00, 0x32,              // name list at map offset 50
        0x00, 0x00,              // type count - 1 = 0
        'T', 'E', 'S', 'T',      // type
        0x00, 0x00,              // resource count - 1 = 0
        0x00, 0x0A,              // reference list at type-list offset 10
        0x00, 0x80,              // id 128
        0x00, 0x00,              // name at name-list offset 0
        0x20,                    // attributes: purgeable
        0x00, 0x00, 0x00,        // data at data offset 0
        0x00, 0x00, 0x00, 0x00,  // reserved
        0x02, 'a', 'b',          // name "ab"
    };
    b.insert(b.end(), data.begin(), data.end());
    b.insert(b.end(), map.begin(), map.end());
    return b;
}

// Gives each test a temporary folder of its own and puts the current resource file back
// afterwards. Files opened through open() are remembered in fOpened, so a test that stops at a
// failed assertion still has them closed.
class ResourcesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the folder's final name over the XXXXXX, so this has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/fontdesk-resources-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        fRoot = pattern;
        // Opening a file makes it the current one, so the earlier choice is kept for TearDown.
        // Zero means there was none to return to.
        fSaved = TbxResourceCurrentFile();
    }
    void TearDown() override {
        // Closing comes before the folder is removed, because closing a changed file still writes
        // to it.
        for (int16_t ref : fOpened) TbxResourceFileClose(ref);
        if (fSaved) TbxResourceFileSelect(fSaved);
        fs::remove_all(fRoot);
    }

    std::string path(const std::string& name) const { return fRoot + "/" + name; }
    // Replaces the whole file. The stream is a temporary that closes at the end of the statement,
    // so the bytes are in the file before the toolbox opens it.
    void write(const std::string& name, const Bytes& bytes) const {
        std::ofstream(path(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // A file that cannot be opened reads as empty, so this does not tell a missing file from an
    // empty one. Tests that care ask fs::exists.
    Bytes read(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    // Also used for files that do not exist yet, where the tests need only the volume, folder id
    // and name to create them or to see an open fail.
    TbxFileSpec spec(const std::string& name) const {
        TbxFileSpec s{};
        tbxFileSpecFromHostPath(path(name).c_str(), &s);
        return s;
    }
    // Only positive references are recorded. A failed open returns -1 to the caller, with the
    // reason left in TbxResourceResult().
    int16_t open(const std::string& name, int8_t permission) {
        TbxFileSpec s = spec(name);
        int16_t ref = TbxOpenResourceFileAt(s.volume, s.parentId, s.name, permission);
        if (ref > 0) fOpened.push_back(ref);
        return ref;
    }
    // Takes the reference off the list first, so TearDown does not close it a second time.
    void close(int16_t ref) {
        std::erase(fOpened, ref);
        TbxResourceFileClose(ref);
    }
    // Returns nothing itself: success or failure is read from TbxResourceResult() right after the
    // call.
    void createResources(const std::string& name) {
        TbxFileSpec s = spec(name);
        TbxCreateResourceForkAt(s.volume, s.parentId, s.name);
    }
    // Makes a new block with a copy of the bytes. The copy is skipped for an empty vector, whose
    // data() may be null, which memcpy does not allow even for a length of zero.
    static TbxHandle block(const Bytes& bytes) {
        TbxHandle h = TbxBlockNew(static_cast<int32_t>(bytes.size()));
        if (!bytes.empty()) std::memcpy(TbxBlockPointer(h), bytes.data(), bytes.size());
        return h;
    }
    // Copies the data out, so the result stays usable after the resource is released or its file
    // closed. The handle must be a real block, which is why most callers assert on it first.
    static Bytes contents(TbxHandle h) {
        const uint8_t* p = TbxBlockPointer(h);
        return Bytes(p, p + TbxBlockGetSize(h));
    }

    std::string fRoot;
    int16_t fSaved = 0;
    std::vector<int16_t> fOpened;
};

TEST_F(ResourcesTest, TheFormatBothWays) {
    // Reading the hand-made file.
    write("made", smallResourceFile());
    int16_t ref = open("made", kTbxPermissionRead);
    ASSERT_GT(ref, 0);
    TbxHandle h = TbxResourceByIdInCurrentFile(tbxFourCC("TEST"), 128);
    ASSERT_NE(h, 0);
    EXPECT_EQ(contents(h), (Bytes{1, 2, 3}));
    EXPECT_EQ(TbxResourceByTypeAndId(tbxFourCC("TEST"), 128), h);  // one block while loaded
    EXPECT_EQ(TbxResourceByName(tbxFourCC("TEST"), PName("ab")), h);
    EXPECT_EQ(TbxResourceGetAttributes(h), kTbxResourcePurgeable);
    EXPECT_EQ(TbxResourceSize(h), 3);
    EXPECT_TRUE(TbxBlockGetState(h) & kTbxBlockResource);
    close(ref);

    // Writing the same resource gives the same bytes.
    ASSERT_EQ(TbxFileCreateAt(kTbxVolume, spec("written").parentId, PName("written"), 0, 0), 0);
    createResources("written");
    ASSERT_EQ(TbxResourceResult(), 0);
    ref = open("written", kTbxPermissionReadWrite);
    ASSERT_GT(ref, 0);
    TbxHandle added = block({1, 2, 3});
    TbxResourceAdd(added, tbxFourCC("TEST"), 128, PName("ab"));
    ASSERT_EQ(TbxResourceResult(), 0);
    // A newly added resource carries only the changed flag. Once the attributes are set and the
    // resource is written, the flag is gone and 0x20 alone remains, the value stored in the
    // hand-made file.
    EXPECT_EQ(TbxResourceGetAttributes(added), kTbxResourceChanged);
    TbxResourceSetAttributes(added, kTbxResourcePurgeable);
    TbxResourceWrite(added);
    ASSERT_EQ(TbxResourceResult(), 0);
    EXPECT_EQ(TbxResourceGetAttributes(added), kTbxResourcePurgeable);
    close(ref);
    // Comparing whole files also pins what no look-up would show: the zero fill up to offset 256,
    // the reserved fields, the header copy and the order of the lists.
    EXPECT_EQ(read("written"), smallResourceFile());
}

TEST_F(ResourcesTest, RoundTripOfSeveralTypesIdsAndNames) {
    write("doc", {});
    createResources("doc");
    int16_t ref = open("doc", kTbxPermissionReadWrite);
    ASSERT_GT(ref, 0);
    // The items sit at the edges of the format: a type used twice, a negative id, the largest id
    // 32767, a resource without data, a name of the full 255 bytes, and 70000 bytes of data, more
    // than a 16-bit length could express.
    struct Item {
        const char* type;
        int16_t id;
        std::string name;
        Bytes data;
    } items[] = {
        {"STR#", 17474, "Tag names", {0x00, 0x01, 0x01, 'x'}},
        {"MMSZ", 100, "", {0x04, 0x00}},
        {"STR#", -5, "", {}},
        {"sfnt", 32767, std::string(255, 'n'), Bytes(70000, 0xAB)},
    };
    for (const Item& item : items) {
        // The cast gives tbxFourCC the five-byte array it takes, since the table holds only
        // pointers. It holds only because each type is a literal of four characters and its
        // terminator.
        TbxResourceAdd(block(item.data), tbxFourCC(*reinterpret_cast<const char(*)[5]>(item.type)),
                       item.id, PName(item.name));
        ASSERT_EQ(TbxResourceResult(), 0);
    }
    close(ref);  // closing writes what changed
    ref = open("doc", kTbxPermissionRead);
    ASSERT_GT(ref, 0);
    // Four resources make three types, as "STR#" occurs twice. Type indexes start at 1, so 4 is
    // the first one past the end and gives 0 with result -192.
    EXPECT_EQ(TbxCountResourceTypesCurrentFile(), 3);
    EXPECT_EQ(TbxResourceTypeByIndexCurrentFile(1), tbxFourCC("STR#"));
    EXPECT_EQ(TbxResourceTypeByIndexCurrentFile(4), 0u);
    EXPECT_EQ(TbxResourceResult(), -192);
    EXPECT_EQ(TbxResourceCountInCurrentFile(tbxFourCC("STR#")), 2);
    for (const Item& item : items) {
        TbxFourCC type = tbxFourCC(*reinterpret_cast<const char(*)[5]>(item.type));
        TbxHandle h = TbxResourceByIdInCurrentFile(type, item.id);
        ASSERT_NE(h, 0) << item.type << " " << item.id;
        EXPECT_EQ(contents(h), item.data);
        int16_t id = 0;
        TbxFourCC gotType = 0;
        TbxPStr name[256];
        TbxResourceGetInfo(h, &id, &gotType, name);
        EXPECT_EQ(id, item.id);
        EXPECT_EQ(gotType, type);
        // The name comes back with its length in front, so the string is built from name[0]
        // characters starting at the second byte. An unnamed resource gives length 0 and compares
        // equal to "".
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(name + 1), name[0]), item.name);
        TbxResourceRelease(h);
        EXPECT_EQ(TbxResourceGetAttributes(h), 0);
        EXPECT_EQ(TbxResourceResult(), kTbxNotAResource);  // a released block is no resource
    }
    EXPECT_EQ(TbxResourceByIdInCurrentFile(tbxFourCC("MMSZ"), 101), 0);
    EXPECT_EQ(TbxResourceResult(), -192);
}

TEST_F(ResourcesTest, AddingAnExistingIdReplacesItsData) {
    write("doc", {});
    createResources("doc");
    int16_t ref = open("doc", kTbxPermissionReadWrite);
    TbxHandle first = block({1});
    TbxResourceAdd(first, tbxFourCC("DATA"), 7, PName(""));
    TbxResourceWrite(first);
    // Releasing the first block leaves id 7 present in the file but no longer tied to this handle,
    // so the next add meets an id that is already taken by stored data.
    TbxResourceRelease(first);
    TbxHandle second = block({2, 2});
    TbxResourceAdd(second, tbxFourCC("DATA"), 7, PName("again"));
    TbxResourceWrite(second);
    ASSERT_EQ(TbxResourceResult(), 0);
    close(ref);
    ref = open("doc", kTbxPermissionRead);
    // A count of 1 shows that the second add took over the entry. Two entries with id 7 would
    // leave the look-up below to chance.
    EXPECT_EQ(TbxResourceCountInCurrentFile(tbxFourCC("DATA")), 1);
    EXPECT_EQ(contents(TbxResourceByIdInCurrentFile(tbxFourCC("DATA"), 7)), (Bytes{2, 2}));
    // A file opened for reading takes no new resources.
    TbxResourceAdd(block({3}), tbxFourCC("DATA"), 8, PName(""));
    EXPECT_EQ(TbxResourceResult(), kTbxAddResourceFailed);
}

TEST_F(ResourcesTest, DamagedFilesFailCleanly) {
    // Each case makes one change to the 316-byte valid file. Offsets written as 263 + n are
    // positions in the map: 263 + 43 is the resource's data offset, and setting it to 16 points
    // past the 7 bytes of data. Likewise a data length of 32 would end at 256 + 32 = 288, beyond
    // the map's start at 263.
    struct Case {
        const char* what;
        size_t at;       // where to change the valid file
        Bytes bytes;     // what to put there (empty: cut the file at `at`)
    } cases[] = {
        {"empty file", 0, {}},
        {"cut inside the header", 10, {}},
        {"cut inside the map", 300, {}},
        {"data beyond the file", 0, {0x00, 0x00, 0x10, 0x00}},
        {"map beyond the file", 4, {0x00, 0x01, 0x00, 0x00}},
        {"map too short", 12, {0x00, 0x00, 0x00, 0x10}},
        {"data overlaps the map", 8, {0x00, 0x00, 0x00, 0x20}},
        {"data inside the header", 0, {0x00, 0x00, 0x00, 0x04}},
        {"type list beyond the map", 263 + 24, {0x7F, 0xF0}},
        {"type count beyond the map", 263 + 28, {0x7F, 0xFF}},
        {"reference list beyond the map", 263 + 36, {0x7F, 0x00}},
        {"reference count beyond the map", 263 + 34, {0x10, 0x00}},
        {"name beyond the map", 263 + 40, {0x00, 0x40}},
        {"name length beyond the map", 263 + 50, {0xFF}},
        {"data offset beyond the data", 263 + 43, {0x00, 0x00, 0x10}},
        {"data length beyond the data", 256, {0xFF, 0xFF, 0xFF, 0xF0}},
        {"bytes after the map", 316, {0x00}},
    };
    Bytes valid = smallResourceFile();
    // Proves the starting bytes valid, so that each failure below comes from the one change made
    // to them.
    ASSERT_EQ(tbxCheckResourceImage(valid.data(), valid.size()), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes damaged = valid;
        // An empty replacement cuts the file at that offset, an offset at or past the end appends,
        // and anything else overwrites in place without changing the size. Only the last case
        // appends, as 316 is exactly the valid size.
        if (c.bytes.empty()) damaged.resize(c.at);
        else if (c.at >= damaged.size()) damaged.insert(damaged.end(), c.bytes.begin(), c.bytes.end());
        else std::copy(c.bytes.begin(), c.bytes.end(), damaged.begin() + static_cast<long>(c.at));
        EXPECT_EQ(tbxCheckResourceImage(damaged.data(), damaged.size()), kTbxDamagedResourceFile);
        // The same bytes as a file's resource part: the open fails with the same result.
        write("font", {'d', 'a', 't', 'a'});
        // The data part holds plain bytes, so the resources are looked for in the .rsrc file
        // beside it. Both files are rewritten in each round.
        write("font.rsrc", damaged);
        EXPECT_EQ(open("font", kTbxPermissionRead), -1);
        EXPECT_EQ(TbxResourceResult(), kTbxDamagedResourceFile);
    }
}

TEST_F(ResourcesTest, WhereAFileKeepsItsResources) {
    // Plain data: no resources until a part is made, which then lies beside the file.
    write("text", {'h', 'e', 'l', 'l', 'o'});
    // A file that exists without resources gives kTbxNoResourcePart, while the missing file
    // further down gives -43, so callers can tell the two apart.
    EXPECT_EQ(open("text", kTbxPermissionRead), -1);
    EXPECT_EQ(TbxResourceResult(), kTbxNoResourcePart);
    createResources("text");
    ASSERT_EQ(TbxResourceResult(), 0);
    EXPECT_TRUE(fs::exists(path("text.rsrc")));
    createResources("text");
    EXPECT_EQ(TbxResourceResult(), -48);  // it has one now
    int16_t ref = open("text", kTbxPermissionReadWrite);
    ASSERT_GT(ref, 0);
    TbxResourceAdd(block({9}), tbxFourCC("DATA"), 1, PName(""));
    close(ref);
    EXPECT_EQ(read("text"), (Bytes{'h', 'e', 'l', 'l', 'o'}));  // the data part is untouched

    // An empty file takes its resources into its data part; a missing file is created.
    write("empty", {});
    createResources("empty");
    EXPECT_FALSE(fs::exists(path("empty.rsrc")));
    Bytes image = read("empty");
    EXPECT_EQ(tbxCheckResourceImage(image.data(), image.size()), 0);
    createResources("missing");
    EXPECT_EQ(TbxResourceResult(), 0);
    EXPECT_TRUE(fs::exists(path("missing")));
    // Besides the failing open, this spec supplies the folder id for the rename and delete calls
    // below, since all the files share one folder.
    TbxFileSpec s = spec("nothing");
    EXPECT_EQ(TbxOpenResourceFileAt(s.volume, s.parentId, s.name, kTbxPermissionRead), -1);
    EXPECT_EQ(TbxResourceResult(), -43);

    // The file calls carry the part along.
    ASSERT_EQ(TbxFileRenameAt(kTbxVolume, s.parentId, PName("text"), PName("renamed")), 0);
    // Opening under the new name finds the resource only if the rename moved text.rsrc along with
    // the data file.
    ref = open("renamed", kTbxPermissionRead);
    ASSERT_GT(ref, 0);
    EXPECT_EQ(contents(TbxResourceByIdInCurrentFile(tbxFourCC("DATA"), 1)), (Bytes{9}));
    close(ref);
    ASSERT_EQ(TbxFileDeleteAt(kTbxVolume, s.parentId, PName("renamed")), 0);
    EXPECT_FALSE(fs::exists(path("renamed.rsrc")));
}

TEST_F(ResourcesTest, LookUpsSearchTheCurrentFileFirstThenEveryOpenFile) {
    write("a", {});
    write("b", {});
    createResources("a");
    createResources("b");
    // The order matters: an added resource goes into the current file, and an open makes its file
    // current. Ids 1 and 2 therefore go into a before b is opened, and the second id 1 goes into
    // b.
    int16_t a = open("a", kTbxPermissionReadWrite);
    TbxResourceAdd(block({'a'}), tbxFourCC("XTST"), 1, PName(""));
    TbxResourceAdd(block({'a'}), tbxFourCC("XTST"), 2, PName(""));
    int16_t b = open("b", kTbxPermissionReadWrite);
    EXPECT_EQ(TbxResourceCurrentFile(), b);
    TbxResourceAdd(block({'b'}), tbxFourCC("XTST"), 1, PName(""));
    EXPECT_EQ(contents(TbxResourceByTypeAndId(tbxFourCC("XTST"), 1)), (Bytes{'b'}));
    EXPECT_EQ(contents(TbxResourceByTypeAndId(tbxFourCC("XTST"), 2)), (Bytes{'a'}));  // from a
    // The search limited to the current file must miss id 2 even though the wider search has just
    // found it in a.
    EXPECT_EQ(TbxResourceByIdInCurrentFile(tbxFourCC("XTST"), 2), 0);
    TbxResourceFileSelect(a);
    EXPECT_EQ(contents(TbxResourceByTypeAndId(tbxFourCC("XTST"), 1)), (Bytes{'a'}));
    // Without automatic loading a look-up answers a block without data until reloaded.
    TbxResourceSetAutoLoad(false);
    TbxHandle h = TbxResourceByIdInCurrentFile(tbxFourCC("XTST"), 2);
    // The setting is shared by the whole program, so it is switched back before the assertion. A
    // failure there would otherwise leave loading off for later tests.
    TbxResourceSetAutoLoad(true);
    ASSERT_NE(h, 0);
    TbxResourceReload(h);
    EXPECT_EQ(contents(h), (Bytes{'a'}));
}

// Uses no fixture, because the file under test is already open when the program starts and must
// stay open for others.
TEST(ProgramResources, TheProgramsFileIsOpenAtStartUp) {
    ASSERT_NE(TbxProgramResourceFile(), 0) << "VRNPORT.RSR was not found beside the test";
    TbxHandle size = TbxResourceByTypeAndId(tbxFourCC("MMSZ"), 100);
    ASSERT_NE(size, 0);
    ASSERT_EQ(TbxBlockGetSize(size), 2);
    const uint8_t* p = TbxBlockPointer(size);
    // The first byte is the high one: stored bytes 04 00 give 4 * 256 + 0 = 1024, the largest
    // capacity accepted below.
    int32_t capacity = (p[0] << 8) | p[1];  // big-endian, as stored
    EXPECT_GT(capacity, 0);
    EXPECT_LE(capacity, 1024);
}

}  // namespace
