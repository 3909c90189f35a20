// Files, folders, file streams and resource streams over a scratch folder of the host.
#include <gtest/gtest.h>

#include "platform/interaction/tbxdialogs.h"
#include "tests/support/scriptedchooser.h"
#include "platform/base/tbxfiles.h"
#include "runtime/io/file.h"
#include "runtime/io/filter.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Keeps an object for a scope, so a test that leaves early through an ASSERT still releases it.
// Copying is deleted because two holders of one handle would release the single reference twice.
struct Held {
    explicit Held(ObjRef h) : fHandle(retain(h)) {}
    ~Held() { release(fHandle); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ObjRef get() const { return fHandle; }
    ObjRef fHandle;
};

// Runs the body under a frame and gives the code it raised, or 0 when it ran to its end. A failure
// therefore stays inside the expectation being checked and the test goes on after it.
int16_t failureOf(const std::function<void()>& body) {
    Failure failure{};
    if (tryWithFailureFrame(body, &failure)) return 0;
    return failure.code;
}

std::string fullPathOf(ObjRef f) {
    char text[1024];
    send(sel::MFile::GetFullPath, f, text, static_cast<int32_t>(sizeof text));
    return text;
}

// A file that cannot be opened reads as an empty string, just like an empty file. Tests that care
// whether a file is there ask fs::exists as well.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and the next
// line already finds the bytes on the disk. An existing file is overwritten.
void spit(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

class Files : public ::testing::Test {
protected:
    // mkdtemp writes the chosen name into the array, so the pattern must be a writable copy and
    // not a literal. The canonical path has symbolic links resolved, so later comparisons of full
    // paths do not fail where the temporary folder is a link.
    void SetUp() override {
        char pattern[] = "/tmp/fontdesk_files_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        fDir = fs::canonical(pattern);
    }
    void TearDown() override { fs::remove_all(fDir); }

    // Only makes an object that names the file; nothing is created on the disk. The folder must
    // exist, though, or the call raises kErrFolderNotFound.
    ObjRef file(const std::string& name) { return newFileFromHostPath((fDir / name).c_str()); }
    // The scratch folder as a colon path: "Root:tmp:fontdesk_files_...".
    std::string colonFolder() const {
        std::string path = "Root";
        for (const auto& part : fDir.relative_path()) path += ":" + part.string();
        return path;
    }
    std::string name(ObjRef f) {
        // GetName is given no length, so the buffer must have the full capacity of a file name.
        // GetFullPath below is told the size instead.
        char text[kFileNameCapacity];
        send(sel::MFile::GetName, f, text);
        return text;
    }
    std::string fullPath(ObjRef f) {
        char text[1024];
        send(sel::MFile::GetFullPath, f, text, static_cast<int32_t>(sizeof text));
        return text;
    }

    fs::path fDir;
};

TEST_F(Files, PathsAreCutAtTheirLastColon) {
    Held f(sendClass(sel::MFile::NewFromPathInFolder, cls::MFile,
                        (colonFolder() + ":font.zib").c_str(), kNullObject));
    EXPECT_EQ(name(f.get()), "font.zib");
    EXPECT_EQ(fullPath(f.get()), (fDir / "font.zib").string());
    // Without a colon the whole text names a file of the given folder.
    Held g(sendClass(sel::MFile::NewFromPathInFolder, cls::MFile, "other.zib",
                        send(sel::MFile::Directory, f.get())));
    EXPECT_EQ(fullPath(g.get()), (fDir / "other.zib").string());
    // The two folders were reached in different ways, one from a colon path and one handed over
    // from f, and must still compare as equal.
    EXPECT_EQ(compareObjects(send(sel::MFile::Directory, f.get()), send(sel::MFile::Directory, g.get())), 0);
    // Names that cannot be stored whole are refused, not cut.
    std::string tooLong(64, 'n');
    EXPECT_EQ(failureOf([&] { sendClass(sel::MFile::NewFromPathInFolder, cls::MFile, tooLong.c_str(), kNullObject); }),
              kErrBadFileName);
    EXPECT_EQ(failureOf([&] { send(sel::MFile::SetName, f.get(), tooLong.c_str()); }), kErrBadFileName);
    // The refused rename leaves the old name whole.
    EXPECT_EQ(name(f.get()), "font.zib");
    EXPECT_EQ(failureOf([&] { newFileFromHostPath((fDir / "missing" / "x").c_str()); }), kErrFolderNotFound);
}

TEST_F(Files, CreateDeleteRenameAndCompare) {
    Held f(file("a.zib"));
    EXPECT_FALSE(send(sel::MFile::Exists, f.get()));
    send(sel::MFile::Delete, f.get());  // a missing file: no failure
    send(sel::MFile::Create, f.get());
    send(sel::MFile::Create, f.get());  // an existing file: no failure
    EXPECT_TRUE(send(sel::MFile::Exists, f.get()));
    EXPECT_TRUE(send(sel::MFile::IsWritable, f.get(), true));
    // Renames the file on the disk and the object together, so f goes on naming the same file
    // without being made again.
    send(sel::MFile::Rename, f.get(), "b.zib");
    EXPECT_EQ(name(f.get()), "b.zib");
    EXPECT_TRUE(fs::exists(fDir / "b.zib"));
    EXPECT_FALSE(fs::exists(fDir / "a.zib"));

    // A second object for the same file, reached by a colon path instead of a host path. The
    // comparisons below must go by the folder and the name, not by the handle.
    Held same(sendClass(sel::MFile::NewFromPathInFolder, cls::MFile, (colonFolder() + ":b.zib").c_str(),
                        kNullObject));
    Held other(file("c.zib"));
    EXPECT_TRUE(send(sel::MFile::SameFile, f.get(), same.get()));
    EXPECT_FALSE(send(sel::MFile::SameFile, f.get(), other.get()));
    EXPECT_EQ(compareObjects(f.get(), same.get()), 0);
    EXPECT_LT(compareObjects(f.get(), other.get()), 0);
    EXPECT_EQ(send(sel::MFile::ComparePath, f.get(), (fDir / "b.zib").c_str()), 0);

    // The copy shares the folder object and holds a reference of its own to it. The count is taken
    // while the copy lives, so disposing of the copy must lower it by exactly one.
    ObjRef copy = send(sel::Object::Copy, f.get());
    int32_t folderCount = getReferenceCount(send(sel::MFile::Directory, f.get()));
    dispose(copy);
    EXPECT_EQ(getReferenceCount(send(sel::MFile::Directory, f.get())), folderCount - 1);
    send(sel::MFile::Delete, f.get());
    EXPECT_FALSE(fs::exists(fDir / "b.zib"));
}

TEST_F(Files, FileStreamsCreateReadAndAnswerTheEnd) {
    Held f(file("data.bin"));
    Held s(newFileStream(cls::MFileStream, f.get()));
    EXPECT_EQ(failureOf([&] { streamSize(s.get()); }), kErrStreamNotOpen);
    EXPECT_EQ(failureOf([&] { streamOpen(s.get(), kStreamRead); }), kErrFileNotFound);
    streamOpen(s.get(), kStreamWrite);  // a missing file is created
    // The count goes in as the number of bytes asked for and comes out as the number moved, so it
    // has to be set again before each call.
    int32_t count = 6;
    streamWrite(s.get(), &count, "abcdef");
    EXPECT_EQ(streamSize(s.get()), 6);
    streamClose(s.get());
    EXPECT_EQ(slurp(fDir / "data.bin"), "abcdef");

    streamOpen(s.get(), kStreamRead);
    char buffer[8] = {};
    // Six bytes read four at a time give 4, then 2, then 0. The short read is not yet the end;
    // only the read that delivers nothing answers it. Resource streams differ here: they answer
    // the end at the first short read.
    struct Step { int32_t asked, delivered; bool end; } steps[] = {{4, 4, false}, {4, 2, false}, {4, 0, true}};
    for (const Step& step : steps) {
        count = step.asked;
        EXPECT_EQ(streamRead(s.get(), &count, buffer), step.end);
        EXPECT_EQ(count, step.delivered);
    }
    streamSetPosition(s.get(), 1);
    EXPECT_EQ(streamPosition(s.get()), 1);
    streamClose(s.get());
    EXPECT_EQ(failureOf([&] { streamClose(s.get()); }), kErrStreamNotOpen);
}

// One step of a stream script: what it does and what it answers.
struct StreamStep {
    enum Kind { kWrite, kSeek, kRead, kSize, kPosition, kCut } kind;
    int32_t value;  // bytes written or read, the position sought or the length cut at
};

// Runs the script over a fresh file through a stream opened with access and answers every
// answer the stream gave (a failure's code included), then the file's bytes once it is closed.
std::vector<std::string> runStreamScript(ObjRef f, int32_t access, const std::vector<StreamStep>& steps) {
    // Failures are caught step by step, so a failing step adds its code to the answers and the
    // script goes on. That makes the state left after a failure part of the comparison.
    std::vector<std::string> answers;
    Held s(newFileStream(cls::MFileStream, f));
    send(sel::MFile::Create, f);
    streamOpen(s.get(), access);
    char next = 'a';
    for (const StreamStep& step : steps) {
        const int16_t failed = failureOf([&] {
            switch (step.kind) {
            case StreamStep::kWrite: {
                std::string piece(static_cast<size_t>(step.value), '\0');
                // The letters run on from one write to the next, starting at b and going from z
                // back to a. Every piece thus differs from what it overwrites, and a byte put in
                // the wrong place shows in the final contents.
                for (char& c : piece) c = next = next == 'z' ? 'a' : static_cast<char>(next + 1);
                int32_t count = step.value;
                streamWrite(s.get(), &count, piece.data());
                answers.push_back("wrote " + std::to_string(count));
                break;
            }
            case StreamStep::kSeek:
                streamSetPosition(s.get(), step.value);
                break;
            case StreamStep::kRead: {
                std::string got(static_cast<size_t>(step.value), '\0');
                int32_t count = step.value;
                const bool end = streamRead(s.get(), &count, got.data());
                // The text is as long as was asked for, so it is cut to what was delivered;
                // otherwise the unused zero bytes would be part of the answer.
                answers.push_back("read " + got.substr(0, static_cast<size_t>(count)) + (end ? " end" : ""));
                break;
            }
            case StreamStep::kSize:
                answers.push_back("size " + std::to_string(streamSize(s.get())));
                break;
            case StreamStep::kPosition:
                answers.push_back("at " + std::to_string(streamPosition(s.get())));
                break;
            case StreamStep::kCut:
                streamCutAt(s.get(), step.value);
                break;
            }
        });
        if (failed != 0) answers.push_back("failed " + std::to_string(failed));
    }
    // The stream is closed before the file is read, as bytes held back reach the file at the close
    // at the latest.
    streamClose(s.get());
    std::string bytes;
    std::ifstream in(fullPathOf(f), std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    answers.push_back(bytes);
    return answers;
}

// A stream opened for writing alone holds small pieces back; every answer and the bytes the file
// ends with are those of a stream that writes straight through (one opened for reading too).
TEST_F(Files, BufferedWritesAnswerAsWritesStraightThrough) {
    using S = StreamStep;
    constexpr int32_t kBuffer = kFileStreamBufferSize;
    // The first script traced: ten bytes give bcdefghijk, the four written at 3 make it
    // bcdlmnoijk, the position is then 7, and two more at 10 give bcdlmnoijkpq. The sizes in the
    // fourth script follow kBuffer, so they keep hitting the edges of the buffer if it changes.
    const std::vector<std::vector<StreamStep>> scripts = {
        // write, seek back, write over the middle, write past the end
        {{S::kWrite, 10}, {S::kSeek, 3}, {S::kWrite, 4}, {S::kPosition, 0}, {S::kSeek, 10}, {S::kWrite, 2}},
        // write then read what was written, and read at the end
        {{S::kWrite, 12}, {S::kSeek, 2}, {S::kRead, 5}, {S::kWrite, 3}, {S::kSeek, 0}, {S::kRead, 20}, {S::kRead, 4}},
        // the length and position after small writes, and a cut
        {{S::kWrite, 5},
         {S::kSize, 0},
         {S::kWrite, 7},
         {S::kSize, 0},
         {S::kPosition, 0},
         {S::kCut, 8},
         {S::kSize, 0},
         {S::kPosition, 0},
         {S::kWrite, 1}},
        // pieces that fill the buffer exactly, overflow it, and one larger than it
        {{S::kWrite, kBuffer - 10},
         {S::kWrite, 10},
         {S::kWrite, 1},
         {S::kWrite, kBuffer - 1},
         {S::kWrite, 3},
         {S::kPosition, 0},
         {S::kWrite, kBuffer * 2 + 5},
         {S::kWrite, 4},
         {S::kSize, 0},
         {S::kSeek, kBuffer},
         {S::kRead, 6},
         {S::kWrite, kBuffer}},
        // a seek past the end fails and stays at the end of what was written
        {{S::kWrite, 6}, {S::kSeek, 50}, {S::kPosition, 0}, {S::kWrite, 2}},
    };
    for (size_t i = 0; i < scripts.size(); ++i) {
        SCOPED_TRACE("script " + std::to_string(i));
        Held straight(file("straight" + std::to_string(i)));
        Held buffered(file("buffered" + std::to_string(i)));
        std::vector<std::string> expected, got;
        // The stream opened for reading and writing gives the expected answers, and the one opened
        // for writing alone must match them. A failure outside the steps, in the create, the open
        // or the last close, is not among the answers, so it is caught here.
        ASSERT_EQ(failureOf([&] { expected = runStreamScript(straight.get(), kStreamReadWrite, scripts[i]); }), 0);
        ASSERT_EQ(failureOf([&] { got = runStreamScript(buffered.get(), kStreamWrite, scripts[i]); }), 0);
        EXPECT_EQ(got, expected);
    }

    // A stream let go while open leaves what was written in the file.
    Held f(file("freed"));
    send(sel::MFile::Create, f.get());
    {
        Held s(newFileStream(cls::MFileStream, f.get()));
        streamOpen(s.get(), kStreamWrite);
        int32_t count = 3;
        streamWrite(s.get(), &count, "xyz");
    }
    EXPECT_EQ(slurp(fDir / "freed"), "xyz");
}

// A write the file refuses (a full disk) is raised by the call that hands it to the file: the
// write itself for a piece too large to hold back, else the next call that looks at the file,
// the close at the latest, which still closes the file.
TEST_F(Files, AFailedBufferedWriteIsRaisedWhereItReachesTheFile) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    enum Then { kNothing, kPosition, kSize, kSeek, kRead };
    // The last three columns say which call raises the failure. Each row has exactly one: it must
    // be neither lost nor raised a second time by the close. A piece of just the buffer's size is
    // still held back until the close, and one byte more goes to the file at once.
    struct Case {
        int32_t piece;
        Then then;
        int16_t atWrite, atThen, atClose;
    } cases[] = {
        {10, kNothing, 0, 0, kErrDiskFull},
        {10, kPosition, 0, kErrDiskFull, 0},
        {10, kSize, 0, kErrDiskFull, 0},
        {10, kSeek, 0, kErrDiskFull, 0},
        {10, kRead, 0, kErrDiskFull, 0},
        {kFileStreamBufferSize + 1, kNothing, kErrDiskFull, 0, 0},
        {kFileStreamBufferSize, kNothing, 0, 0, kErrDiskFull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "piece " << c.piece << " then " << c.then);
        Held f(newFileFromHostPath("/dev/full"));
        Held s(newFileStream(cls::MFileStream, f.get()));
        streamOpen(s.get(), kStreamWrite);
        const std::string piece(static_cast<size_t>(c.piece), 'p');
        int32_t count = c.piece;
        EXPECT_EQ(failureOf([&] { streamWrite(s.get(), &count, piece.data()); }), c.atWrite);
        char byte = 0;
        int32_t one = 1;
        EXPECT_EQ(failureOf([&] {
                      switch (c.then) {
                      case kNothing:
                          break;
                      case kPosition:
                          streamPosition(s.get());
                          break;
                      case kSize:
                          streamSize(s.get());
                          break;
                      case kSeek:
                          streamSetPosition(s.get(), 0);
                          break;
                      case kRead:
                          streamRead(s.get(), &one, &byte);
                          break;
                      }
                  }),
                  c.atThen);
        EXPECT_EQ(failureOf([&] { streamClose(s.get()); }), c.atClose);
        EXPECT_EQ(failureOf([&] { streamClose(s.get()); }), kErrStreamNotOpen);
    }
}

TEST_F(Files, ReplaceIsAtomicAndRenamesWhenTheTargetIsMissing) {
    spit(fDir / "doc.zib", "old contents");
    spit(fDir / "dbt1.tmp", "new contents");
    Held doc(file("doc.zib"));
    Held temp(file("dbt1.tmp"));
    send(sel::MFile::ReplaceWith, doc.get(), temp.get());
    EXPECT_EQ(slurp(fDir / "doc.zib"), "new contents");
    EXPECT_FALSE(fs::exists(fDir / "dbt1.tmp"));
    EXPECT_EQ(name(temp.get()), "dbt1.tmp");  // the object keeps its name

    spit(fDir / "dbt2.tmp", "fresh");
    Held missing(file("new.zib"));
    Held temp2(file("dbt2.tmp"));
    send(sel::MFile::ReplaceWith, missing.get(), temp2.get());
    EXPECT_EQ(slurp(fDir / "new.zib"), "fresh");
    EXPECT_FALSE(fs::exists(fDir / "dbt2.tmp"));
    // A replacement that does not exist leaves the target as it was.
    EXPECT_EQ(failureOf([&] { send(sel::MFile::ReplaceWith, doc.get(), temp.get()); }), kErrFileNotFound);
    // temp still names dbt1.tmp, but the first replacement used that file up, so this time there
    // is nothing to put in place and doc.zib must keep its contents.
    EXPECT_EQ(slurp(fDir / "doc.zib"), "new contents");
}

// Gives back the number of entries seen so far. The walk goes on after such a non-zero answer and
// returns the last one, which is why the test expects 3 from the call itself.
int32_t collectEntry(ObjRef, TbxParamBlock* block, bool isFolder, void* data) {
    auto* names = static_cast<std::vector<std::string>*>(data);
    names->push_back(std::string(reinterpret_cast<const char*>(block->name)) +
                     (isFolder ? "/" : ""));
    return static_cast<int32_t>(names->size());
}

TEST_F(Files, FoldersListTheirEntries) {
    spit(fDir / "b.txt", "");
    spit(fDir / "a.txt", "");
    fs::create_directory(fDir / "sub");
    Held f(file("a.txt"));
    ObjRef folder = send(sel::MFile::Directory, f.get());
    std::vector<std::string> names;
    EXPECT_EQ(send(sel::MDirectory::ForEachEntry, folder, &collectEntry, static_cast<void*>(&names)), 3);
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.txt", "sub/"}));
    Held sub(sendClass(sel::MDirectory::NewFromPath, cls::MDirectory, folder, "sub"));
    char path[1024];
    send(sel::MDirectory::GetPath, sub.get(), path, static_cast<int32_t>(sizeof path));
    // A folder's path comes with a slash at its end, unlike the full path of a file.
    EXPECT_EQ(std::string(path), (fDir / "sub").string() + "/");
    EXPECT_EQ(failureOf([&] { sendClass(sel::MDirectory::NewFromPath, cls::MDirectory, folder, "a.txt"); }),
              kErrFolderNotFound);
}

TEST_F(Files, DialogsTakeTheScriptedAnswers) {
    spit(fDir / "chosen.zib", "");
    tbxScriptChooserAnswer((fDir / "chosen.zib").c_str());
    Held chosen(sendClass(sel::MFile::ChooseForOpen, cls::MFile));
    ASSERT_NE(chosen.get(), kNullObject);
    EXPECT_EQ(fullPath(chosen.get()), (fDir / "chosen.zib").string());

    // A null answer acts as the user cancelling, and each chooser then gives the null handle. The
    // request is still recorded, so what was offered can be checked after a cancel as well.
    tbxScriptChooserAnswer(nullptr);
    EXPECT_EQ(sendClass(sel::MFile::ChooseSaveFile, cls::MFile, chosen.get()), kNullObject);
    EXPECT_STREQ(tbxLastChooserRequest().defaultName, "chosen.zib");
    EXPECT_EQ(tbxLastChooserRequest().templateId, 4101);

    // No such file exists; the folder choosers use only the folder part of the answer. With no
    // name passed in, the dialog offers font.zib.
    tbxScriptChooserAnswer((fDir / "ignored.zib").c_str());
    Held folder(sendClass(sel::MFile::ChooseFolder, cls::MFile, nullptr, 0));
    EXPECT_STREQ(tbxLastChooserRequest().defaultName, "font.zib");
    EXPECT_EQ(tbxLastChooserRequest().templateId, -3999);
    EXPECT_EQ(compareObjects(folder.get(), send(sel::MFile::Directory, chosen.get())), 0);

    tbxScriptChooserAnswer((fDir / "ignored.zib").c_str());
    Held output(chooseOutputDirectory());
    EXPECT_EQ(tbxLastChooserRequest().templateId, 0x1006);
    EXPECT_EQ(compareObjects(output.get(), folder.get()), 0);
    tbxScriptChooserAnswer(nullptr);
    EXPECT_EQ(chooseOutputDirectory(), kNullObject);
    tbxClearChooserScript();
}

int32_t collectResource(uint32_t type, int32_t id, const char* name, void* data, ObjRef) {
    auto* seen = static_cast<std::vector<std::string>*>(data);
    seen->push_back(std::to_string(id) + ":" + name);
    return id;
}

TEST_F(Files, ResourceStreamsKeepOneResourceAtATime) {
    constexpr uint32_t kType = 0x54455354;  // 'TEST'
    Held f(file("res.zib"));
    Held s(newFileStream(cls::MResStrm, f.get()));
    streamOpen(s.get(), kStreamReadWrite);  // the file and its resource part are made
    int32_t count = 5;
    streamWrite(s.get(), &count, "hello");
    // Saving takes all that was written since the last save and leaves the stream empty for the
    // next resource. That is why 129 holds just abc and not helloabc when it is loaded below.
    send(sel::MResStrm::SaveAsResource, s.get(), kType, 128, "greeting", -1);
    count = 3;
    streamWrite(s.get(), &count, "abc");
    send(sel::MResStrm::SaveAsResource, s.get(), kType, 129, static_cast<const char*>(nullptr), -1);
    streamClose(s.get());

    streamOpen(s.get(), kStreamRead);
    EXPECT_EQ(send(sel::MResStrm::CountResources, s.get(), kType, false), 2);
    // With type 0 and true the count takes in every type; with false only the given one. The two
    // agree here because the file has resources of a single type.
    EXPECT_EQ(send(sel::MResStrm::CountResources, s.get(), 0u, true), 2);
    std::vector<std::string> seen;
    send(sel::MResStrm::ForEachResource, s.get(), 0u, true, &collectResource, static_cast<void*>(&seen));
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"128:greeting", "129:"}));
    EXPECT_TRUE(send(sel::MResStrm::HasResource, s.get(), kType, 129));
    EXPECT_FALSE(send(sel::MResStrm::HasResource, s.get(), kType, 130));
    ASSERT_TRUE(send(sel::MResStrm::LoadNamed, s.get(), kType, "greeting"));
    EXPECT_EQ(streamSize(s.get()), 5);
    char buffer[8] = {};
    count = 8;
    EXPECT_TRUE(streamRead(s.get(), &count, buffer));  // fewer than asked
    EXPECT_EQ(std::string(buffer, count), "hello");
    EXPECT_EQ(failureOf([&] { streamSetPosition(s.get(), 6); }), kErrBeyondResource);
    // The refused position, one past the 5 bytes, leaves the stream where the read had brought it.
    EXPECT_EQ(streamPosition(s.get()), 5);
    // Writing after a load replaces the resource's data with what is written.
    streamSetPosition(s.get(), 2);
    count = 2;
    streamWrite(s.get(), &count, "XY");
    // The write after the load starts new data: the result is the two bytes XY with the position
    // at 2, not the five bytes heXYo that writing over the old data at 2 would give.
    EXPECT_EQ(streamSize(s.get()), 2);
    EXPECT_EQ(streamPosition(s.get()), 2);
    ASSERT_TRUE(send(sel::MResStrm::LoadById, s.get(), kType, 129));
    count = 3;
    // Three bytes asked for and three delivered is a full read, so the end is not answered even
    // though nothing is left.
    EXPECT_FALSE(streamRead(s.get(), &count, buffer));
    EXPECT_EQ(std::string(buffer, 3), "abc");
    streamClose(s.get());
    send(sel::MResStrm::DiscardData, s.get());
}

}  // namespace
