// Files, folders and volumes of the toolbox layer, in a fresh temporary folder per test.
#include <gtest/gtest.h>

#include "platform/interaction/tbxdialogs.h"
#include "tests/support/scriptedchooser.h"
#include "platform/base/tbxfiles.h"
#include "platform/base/tbxresources.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Exercises the toolbox file calls against real files: tests lay out files with the standard
// library, make toolbox calls on them and check both the result code and what is then on disk. The
// fixture looks up the toolbox id of its folder, which the calls take together with a volume and a
// name. Names cross over as length-prefixed strings, built by a small wrapper that takes at most
// 255 bytes. The chooser script and the default folder live outside the fixture, so they are
// cleared or put back.
struct PName {
    TbxPStr bytes[256];
    explicit PName(const std::string& text) {
        bytes[0] = static_cast<uint8_t>(text.size());
        std::memcpy(bytes + 1, text.data(), text.size());
    }
    operator const TbxPStr*() const { return bytes; }
};

std::string nameOf(const TbxFileSpec& spec) {
    return std::string(reinterpret_cast<const char*>(spec.name + 1), spec.name[0]);
}

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/fontdesk-files-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        fRoot = pattern;
        TbxFileSpec spec{};
        ASSERT_EQ(tbxFileSpecFromHostPath((fRoot + "/").c_str(), &spec), 0);
        // A folder's own file record: its id is the one its entries name as their parent.
        TbxParamBlock block{};
        block.volume = spec.volume;
        // directoryId is both input and output: it goes in as the spec's parent and comes back as
        // the id of the folder itself. The index stays zero from the initialisation, which selects
        // the lookup by name.
        block.directoryId = spec.parentId;
        block.name = spec.name;
        ASSERT_EQ(TbxGetCatalogInfo(&block), 0);
        fFolder = block.directoryId;
        // Scripted answers are kept outside the fixture, so one left unused by an earlier test
        // would otherwise reach the next dialog.
        tbxClearChooserScript();
    }
    void TearDown() override { fs::remove_all(fRoot); }

    std::string path(const std::string& name) const { return fRoot + "/" + name; }
    // Empties an existing file before writing. The temporary stream closes at the end of the
    // statement, so the bytes are in the file before the next toolbox call looks at it.
    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream(path(name), std::ios::binary) << bytes;
    }
    // A file that cannot be opened reads as an empty string, so tests that need a file to be gone
    // ask fs::exists instead.
    std::string read(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    TbxFileSpec spec(const std::string& name) const {
        TbxFileSpec s{};
        // The result is dropped because tests also need specs for names with no file behind them,
        // such as "missing" and "other".
        tbxFileSpecFromHostPath(path(name).c_str(), &s);
        return s;
    }

    std::string fRoot;
    int32_t fFolder = 0;
};

TEST_F(FilesTest, NamesThatCouldLeaveTheFolderAreRefused) {
    struct Case {
        std::string name;
        int16_t result;
    } cases[] = {
        {"..", -37},                       // the parent folder
        {".", -37},                        // the folder itself
        {"a/b", -37},                      // a host separator
        {"a:b", -37},                      // a colon-path separator
        {"tab\there", -37},                // a control character
        {"", -37},                         // nothing
        {std::string(64, 'x'), -37},       // one character too many
        {std::string(63, 'x'), 0},         // the longest name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TbxFileCreateAt(kTbxVolume, fFolder, PName(c.name), 0, 0), c.result);
        if (c.result == -37) {
            EXPECT_STRNE(TbxFileErrorText(), "");
        }
    }
    // Only the valid name made a file; nothing appeared outside the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(fRoot), fs::directory_iterator()), 1);
    TbxFileSpec s{};
    EXPECT_EQ(tbxFileSpecFromHostPath((fRoot + "/" + std::string(64, 'y')).c_str(), &s), -37);
    EXPECT_EQ(TbxMakeFileSpec(kTbxVolume, fFolder, PName("::escape"), &s), -37);
}

TEST_F(FilesTest, CreateDeleteRenameAnswerTheClassicResults) {
    EXPECT_EQ(TbxFileCreateAt(kTbxVolume, fFolder, PName("a.zib"), 0, 0), 0);
    EXPECT_EQ(TbxFileCreateAt(kTbxVolume, fFolder, PName("a.zib"), 0, 0), -48);
    EXPECT_EQ(TbxFileCreateAt(kTbxVolume, fFolder, PName("b.zib"), 0, 0), 0);
    // A rename does not replace: b.zib exists, so the answer is -48 and a.zib keeps its name,
    // which the later rename to c.zib relies on.
    EXPECT_EQ(TbxFileRenameAt(kTbxVolume, fFolder, PName("a.zib"), PName("b.zib")), -48);
    EXPECT_EQ(TbxFileRenameAt(kTbxVolume, fFolder, PName("none"), PName("c.zib")), -43);
    EXPECT_EQ(TbxFileRenameAt(kTbxVolume, fFolder, PName("a.zib"), PName("c.zib")), 0);
    EXPECT_FALSE(fs::exists(path("a.zib")));
    EXPECT_TRUE(fs::exists(path("c.zib")));
    EXPECT_EQ(TbxFileDeleteAt(kTbxVolume, fFolder, PName("c.zib")), 0);
    EXPECT_EQ(TbxFileDeleteAt(kTbxVolume, fFolder, PName("c.zib")), -43);
    int16_t ref = 0;
    EXPECT_EQ(TbxFileOpenDataAt(kTbxVolume, fFolder, PName("c.zib"), kTbxPermissionRead, &ref), -43);
    // A missing folder answers -120, as against -43 for a missing file in a known folder. The test
    // counts on 12345 being an id that no folder has been given.
    EXPECT_EQ(TbxFileCreateAt(kTbxVolume, 12345, PName("x"), 0, 0), -120);  // an unknown folder
}

// A FIFO that no program writes to is refused at once (-47, as a folder is) instead of holding the
// program in its open; so is a FIFO where a file's resource part would be. Should an open wait for
// a writer after all, one comes after a second and the wait shows.
TEST_F(FilesTest, AFifoIsRefusedAndNothingWaitsForAWriter) {
    ASSERT_EQ(::mkfifo(path("pipe.zib").c_str(), 0600), 0);
    write("font.zib", "data");
    ASSERT_EQ(::mkfifo(path("font.zib.rsrc").c_str(), 0600), 0);
    std::atomic<bool> done{false};
    // Once this thread runs, the checks are EXPECTs and not ASSERTs: an early return would destroy
    // a thread that was not joined, which ends the whole program.
    std::thread writer([&] {
        for (int i = 0; i < 100 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // A non-blocking open for writing fails at once when no reader has the FIFO open, so
        // normally this does nothing. If a toolbox open is stuck waiting for a writer, it succeeds
        // and releases that open.
        for (const char* name : {"pipe.zib", "font.zib.rsrc"})
            if (const int fd = ::open(path(name).c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
    });
    const auto start = std::chrono::steady_clock::now();
    int16_t ref = 0;
    for (const int8_t permission : {kTbxPermissionRead, kTbxPermissionAny}) {
        EXPECT_EQ(TbxFileOpenDataAt(kTbxVolume, fFolder, PName("pipe.zib"), permission, &ref), kTbxFileBusy);
        EXPECT_EQ(ref, 0);
    }
    // The resource call returns -1 in place of a reference and keeps the reason for
    // TbxResourceResult. font.zib itself is an ordinary file, so the refusal comes from the FIFO
    // beside it.
    EXPECT_EQ(TbxOpenResourceFileAt(kTbxVolume, fFolder, PName("font.zib"), kTbxPermissionRead), -1);
    EXPECT_EQ(TbxResourceResult(), kTbxFileBusy);
    // The thread acts after 100 sleeps of 10 ms, so an open that waited for it would take at least
    // a second; half of that tells the two apart.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    done = true;
    writer.join();
}

TEST_F(FilesTest, ReadWriteAndPositionsAtTheEdges) {
    ASSERT_EQ(TbxFileCreateAt(kTbxVolume, fFolder, PName("data"), 0, 0), 0);
    int16_t ref = 0;
    ASSERT_EQ(TbxFileOpenDataAt(kTbxVolume, fFolder, PName("data"), kTbxPermissionReadWrite, &ref), 0);
    // count goes in as the number of bytes wanted and comes back as the number moved, so it is set
    // again before each call.
    int32_t count = 10;
    EXPECT_EQ(TbxFileWrite(ref, &count, "0123456789"), 0);
    EXPECT_EQ(count, 10);
    int32_t length = 0, position = 0;
    EXPECT_EQ(TbxFileGetLength(ref, &length), 0);
    EXPECT_EQ(length, 10);
    char buffer[16] = {};
    EXPECT_EQ(TbxFileSetPosition(ref, kTbxFromStart, 4), 0);
    count = 10;
    // From position 4 of a 10-byte file, a request for 10 bytes can deliver 10 - 4 = 6. The result
    // is -39 although those 6 bytes are valid, so a caller must look at count as well.
    EXPECT_EQ(TbxFileRead(ref, &count, buffer), -39);  // some bytes, then the end
    EXPECT_EQ(count, 6);
    EXPECT_EQ(std::string(buffer, 6), "456789");
    count = 4;
    EXPECT_EQ(TbxFileRead(ref, &count, buffer), -39);  // at the end: nothing
    EXPECT_EQ(count, 0);
    EXPECT_EQ(TbxFileSetPosition(ref, kTbxFromStart, 11), -39);  // beyond: stays at the end
    EXPECT_EQ(TbxFileGetPosition(ref, &position), 0);
    EXPECT_EQ(position, 10);
    EXPECT_EQ(TbxFileSetPosition(ref, kTbxFromStart, -1), -40);
    EXPECT_EQ(TbxFileSetPosition(ref, kTbxFromEnd, -3), 0);
    EXPECT_EQ(TbxFileGetPosition(ref, &position), 0);
    EXPECT_EQ(position, 7);
    int16_t volume = 0;
    EXPECT_EQ(TbxFileVolume(ref, &volume), 0);
    EXPECT_EQ(volume, kTbxVolume);
    EXPECT_EQ(TbxFileClose(ref), 0);
    EXPECT_EQ(TbxFileClose(ref), -51);  // the reference is gone

    // Opened for reading only, the file refuses writes; opening for writing never shortens it.
    ASSERT_EQ(TbxFileOpenDataAt(kTbxVolume, fFolder, PName("data"), kTbxPermissionRead, &ref), 0);
    count = 1;
    EXPECT_EQ(TbxFileWrite(ref, &count, "x"), -61);
    EXPECT_EQ(TbxFileClose(ref), 0);
    TbxFileSpec s = spec("data");
    ASSERT_EQ(TbxFileOpenDataBySpec(&s, kTbxPermissionWrite, &ref), 0);
    count = 2;
    // Writing starts at position 0 over the old contents, so "ab" replaces "01" and the other
    // eight bytes remain. The read below also shows that the refused "x" left no trace.
    EXPECT_EQ(TbxFileWrite(ref, &count, "ab"), 0);
    EXPECT_EQ(TbxFileClose(ref), 0);
    EXPECT_EQ(read("data"), "ab23456789");
}

TEST_F(FilesTest, ColonPathsMapOntoHostPaths) {
    fs::create_directories(path("sub/deeper"));
    write("sub/deeper/f.txt", "x");
    // Gives a path such as AnyVolume:tmp:fontdesk-files-abc123, where the leading slash of fRoot
    // has become the colon after the volume name. The name is made up, so the path must resolve
    // without a volume really called that.
    std::string full = "AnyVolume" + fRoot;
    for (char& c : full)
        if (c == '/') c = ':';
    struct Case {
        std::string colonPath;
        int32_t directory;  // 0: the default folder
        int16_t result;
        std::string hostPath;  // the host path the TbxFileSpec names
    } cases[] = {
        {full + ":sub:deeper:f.txt", 0, 0, "sub/deeper/f.txt"},          // a full path
        {":sub:deeper:f.txt", -1, 0, "sub/deeper/f.txt"},                 // below the folder
        {":sub:deeper:new.txt", -1, -43, "sub/deeper/new.txt"},           // to be created
        {":sub:deeper:", -1, 0, "sub/deeper"},                            // the folder itself
        {":missing:f.txt", -1, -120, ""},                                 // a folder on the way
        {":sub::f.txt", -1, -37, ""},                                     // "::" would go up
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.colonPath);
        TbxFileSpec s{};
        EXPECT_EQ(TbxMakeFileSpec(kTbxVolume, c.directory < 0 ? fFolder : c.directory,
                                  PName(c.colonPath), &s),
                  c.result);
        // An empty hostPath marks a refused path, which has no spec to convert back. The -43 case
        // is not skipped: a missing last part still fills the spec, so a caller can go on to
        // create the file.
        if (c.hostPath.empty()) continue;
        char host[1024];
        ASSERT_EQ(TbxGetFilePath(&s, host, sizeof host), 0);
        EXPECT_EQ(std::string(host), path(c.hostPath));
    }
}

TEST_F(FilesTest, HostPathsSplitAtTheLastSlashAndFoldersKeepTheirIds) {
    fs::create_directories(path("sub"));
    TbxFileSpec a{}, b{};
    ASSERT_EQ(tbxFileSpecFromHostPath(path("sub/one.zib").c_str(), &a), 0);
    ASSERT_EQ(tbxFileSpecFromHostPath((fRoot + "/./sub/two.zib").c_str(), &b), 0);
    EXPECT_EQ(nameOf(a), "one.zib");
    EXPECT_EQ(a.parentId, b.parentId);  // one folder, one id, however it was spelled
    EXPECT_NE(a.parentId, fFolder);
    char host[1024];
    ASSERT_EQ(TbxGetDirectoryPath(a.volume, a.parentId, host, sizeof host), 0);
    EXPECT_EQ(std::string(host), path("sub/"));
    // Four bytes cannot hold the path. The call must still write a terminator, since tiny starts
    // uninitialised, and the caller gets an empty string rather than a shortened path.
    char tiny[4];
    EXPECT_EQ(TbxGetDirectoryPath(a.volume, a.parentId, tiny, sizeof tiny), -50);
    EXPECT_STREQ(tiny, "");
    EXPECT_EQ(tbxFileSpecFromHostPath(path("nowhere/x").c_str(), &a), -120);

    // A name without a folder lies in the default folder.
    int16_t volume = 0;
    int32_t saved = 0;
    // The default folder outlasts the test, so it is saved here and put back at the end; otherwise
    // later tests would start in a folder that TearDown has removed.
    ASSERT_EQ(TbxGetDefaultDirectory(&volume, &saved), 0);
    ASSERT_EQ(TbxSetDefaultDirectory(volume, b.parentId), 0);
    ASSERT_EQ(tbxFileSpecFromHostPath("three.zib", &a), 0);
    EXPECT_EQ(a.parentId, b.parentId);
    EXPECT_EQ(TbxSetDefaultDirectory(volume, saved), 0);
}

TEST_F(FilesTest, CatalogueWalksAndCodes) {
    write("b.zib", "data");
    write("b.zib.rsrc", "resources");  // b's resource part: not an entry of its own
    write("a.PFB", "");
    write("c.unknown", "");
    fs::create_directories(path("folder"));
    TbxPStr name[256];
    std::string seen;
    for (int16_t index = 1;; ++index) {
        // Each entry gets a fresh block because the call writes to it: for a folder, directoryId
        // comes back as that folder's own id, and a reused block would carry on the walk in there.
        TbxParamBlock block{};
        block.volume = kTbxVolume;
        block.directoryId = fFolder;
        block.index = index;
        block.name = name;
        int16_t result = TbxGetCatalogInfo(&block);
        if (result != 0) {
            EXPECT_EQ(result, -43);  // past the last entry
            break;
        }
        std::string entry(reinterpret_cast<const char*>(name + 1), name[0]);
        seen += entry + ((block.attributes & kTbxAttributeFolder) ? "/ " : " ");
        if (entry == "b.zib") {
            EXPECT_EQ(block.type, tbxFourCC("Zbdb"));
            EXPECT_EQ(block.creator, tbxFourCC("Zib4"));
            EXPECT_EQ(block.dataPhysicalLength, 4);
            EXPECT_EQ(block.resourcePhysicalLength, 9);
        }
        if (entry == "a.PFB") {
            EXPECT_EQ(block.type, tbxFourCC("BINA"));
        }
        if (entry == "c.unknown") {
            EXPECT_EQ(block.type, tbxFourCC("????"));
        }
    }
    // One string checks three things: entries come in name order although b.zib was written first,
    // the folder carries its attribute, and b.zib.rsrc does not appear.
    EXPECT_EQ(seen, "a.PFB b.zib c.unknown folder/ ");
}

TEST_F(FilesTest, DeleteAndRenameCarryTheResourcePart) {
    write("font", "data");
    write("font.rsrc", "resources");
    ASSERT_EQ(TbxFileRenameAt(kTbxVolume, fFolder, PName("font"), PName("moved")), 0);
    EXPECT_EQ(read("moved.rsrc"), "resources");
    EXPECT_FALSE(fs::exists(path("font.rsrc")));
    ASSERT_EQ(TbxFileDeleteAt(kTbxVolume, fFolder, PName("moved")), 0);
    EXPECT_FALSE(fs::exists(path("moved.rsrc")));
}

TEST_F(FilesTest, ExchangeSwapsContentsAndResourceParts) {
    write("doc", "old");
    write("doc.rsrc", "old resources");
    write("new", "new contents");
    TbxFileSpec doc = spec("doc"), fresh = spec("new");
    TbxVolumeParams params{};
    ASSERT_EQ(TbxGetVolumeParams(kTbxVolume, &params, 20), 0);
    EXPECT_GE(params.version, 2);
    EXPECT_TRUE(params.attributes & kTbxVolumeCanExchange);
    ASSERT_EQ(TbxExchangeFileContents(&doc, &fresh), 0);
    EXPECT_EQ(read("doc"), "new contents");
    // The file called new had no resource part, so after the swap doc must have none either,
    // rather than new contents beside old resources.
    EXPECT_FALSE(fs::exists(path("doc.rsrc")));
    EXPECT_EQ(read("new"), "old");
    EXPECT_EQ(read("new.rsrc"), "old resources");
    TbxFileSpec missing = spec("missing");
    EXPECT_EQ(TbxExchangeFileContents(&doc, &missing), -43);
    EXPECT_EQ(read("doc"), "new contents");
}

TEST_F(FilesTest, ReplaceIsAllOrNothing) {
    write("doc", "old");
    write("doc.rsrc", "old resources");
    write("tmp", "new contents");
    TbxFileSpec doc = spec("doc"), tmp = spec("tmp"), missing = spec("missing");
    // A replacement that is not there changes nothing.
    EXPECT_EQ(TbxFileReplace(&doc, &missing), -43);
    EXPECT_EQ(read("doc"), "old");
    EXPECT_EQ(read("doc.rsrc"), "old resources");
    ASSERT_EQ(TbxFileReplace(&doc, &tmp), 0);
    EXPECT_EQ(read("doc"), "new contents");
    EXPECT_FALSE(fs::exists(path("doc.rsrc")));  // the old resource part went with the old file
    EXPECT_FALSE(fs::exists(path("tmp")));
    // Replacing a file that does not exist yet moves the new one in.
    TbxFileSpec other = spec("other");
    // The tmp spec made earlier still serves, since it holds a place and a name and is not tied to
    // the file that was moved away.
    write("tmp", "second");
    ASSERT_EQ(TbxFileReplace(&other, &tmp), 0);
    EXPECT_EQ(read("other"), "second");
    // The two entries are doc and other, so neither replacement leaves a working file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(fRoot), fs::directory_iterator()), 2);
}

TEST_F(FilesTest, DialogsTakeTheScriptedAnswers) {
    // Answers are used up in order: this path serves the save dialog, the null one cancels the
    // first open dialog, and the second open dialog finds none left.
    tbxScriptChooserAnswer(path("chosen.zib").c_str());
    tbxScriptChooserAnswer(nullptr);
    TbxFileReply reply{};
    TbxAskSaveFileCustom(TbxPoint16{60, 82}, PName(""), PName("font.zib"), nullptr, 4101, nullptr,
                         &reply);
    EXPECT_EQ(reply.chosen, 1);
    EXPECT_EQ(nameOf(reply.spec), "chosen.zib");
    // chosen.zib does not exist on disk, so its type has to come from the name; b.zib gets the
    // same code in the catalogue.
    EXPECT_EQ(reply.type, tbxFourCC("Zbdb"));
    EXPECT_EQ(tbxLastChooserRequest().kind, 3);
    EXPECT_STREQ(tbxLastChooserRequest().defaultName, "font.zib");
    EXPECT_EQ(tbxLastChooserRequest().templateId, 4101);
    // reply still holds the save dialog's chosen value of 1, so a cancelled dialog has to reset
    // it.
    TbxAskOpenFile(TbxPoint16{60, 82}, PName(""), nullptr, -1, nullptr, &reply);
    EXPECT_EQ(reply.chosen, 0);  // the user cancelled
    TbxAskOpenFile(TbxPoint16{60, 82}, PName(""), nullptr, -1, nullptr, &reply);
    EXPECT_EQ(reply.chosen, 0);  // nothing scripted
}

TEST(PStrings, ConvertInPlaceBothWays) {
    char text[300] = "hello";
    // Both forms of "hello" take 6 bytes, a length byte plus 5 letters or 5 letters plus a
    // terminator, so the text shifts by one within the same buffer.
    TbxCStrToPStr(text);
    EXPECT_EQ(static_cast<uint8_t>(text[0]), 5);
    EXPECT_EQ(std::string(text + 1, 5), "hello");
    TbxPStrToCStr(reinterpret_cast<TbxPStr*>(text));
    EXPECT_STREQ(text, "hello");
    std::memset(text, 'a', 299);
    text[299] = 0;
    TbxCStrToPStr(text);  // cut at 255
    EXPECT_EQ(static_cast<uint8_t>(text[0]), 255);
    EXPECT_EQ(TbxPStrCompare(PName("abc"), PName("abc")), 0);
    EXPECT_LT(TbxPStrCompare(PName("ab"), PName("abc")), 0);
    EXPECT_NE(TbxPStrCompare(PName("ABC"), PName("abc")), 0);
}

}  // namespace
