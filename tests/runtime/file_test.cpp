// Files, folders, file streams and resource streams over a scratch folder of the host.
#include <gtest/gtest.h>

#include "platform/tbxdialogs.h"
#include "tests/support/scriptedchooser.h"
#include "platform/tbxfiles.h"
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

struct Held {
    explicit Held(ObjRef h) : fHandle(retain(h)) {}
    ~Held() { release(fHandle); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ObjRef get() const { return fHandle; }
    ObjRef fHandle;
};

int16_t failureOf(const std::function<void()>& body) {
    Failure failure{};
    if (tryWithFailureFrame(body, &failure)) return 0;
    return failure.code;
}

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void spit(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

class Files : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/fontdesk_files_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        fDir = fs::canonical(pattern);
    }
    void TearDown() override { fs::remove_all(fDir); }

    ObjRef file(const std::string& name) { return newFileFromHostPath((fDir / name).c_str()); }
    // The scratch folder as a colon path: "Root:tmp:fontdesk_files_...".
    std::string colonFolder() const {
        std::string path = "Root";
        for (const auto& part : fDir.relative_path()) path += ":" + part.string();
        return path;
    }
    std::string name(ObjRef f) {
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
    EXPECT_EQ(compareObjects(send(sel::MFile::Directory, f.get()), send(sel::MFile::Directory, g.get())), 0);
    // Names that cannot be stored whole are refused, not cut.
    std::string tooLong(64, 'n');
    EXPECT_EQ(failureOf([&] { sendClass(sel::MFile::NewFromPathInFolder, cls::MFile, tooLong.c_str(), kNullObject); }),
              kErrBadFileName);
    EXPECT_EQ(failureOf([&] { send(sel::MFile::SetName, f.get(), tooLong.c_str()); }), kErrBadFileName);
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
    send(sel::MFile::Rename, f.get(), "b.zib");
    EXPECT_EQ(name(f.get()), "b.zib");
    EXPECT_TRUE(fs::exists(fDir / "b.zib"));
    EXPECT_FALSE(fs::exists(fDir / "a.zib"));

    Held same(sendClass(sel::MFile::NewFromPathInFolder, cls::MFile, (colonFolder() + ":b.zib").c_str(),
                        kNullObject));
    Held other(file("c.zib"));
    EXPECT_TRUE(send(sel::MFile::SameFile, f.get(), same.get()));
    EXPECT_FALSE(send(sel::MFile::SameFile, f.get(), other.get()));
    EXPECT_EQ(compareObjects(f.get(), same.get()), 0);
    EXPECT_LT(compareObjects(f.get(), other.get()), 0);
    EXPECT_EQ(send(sel::MFile::ComparePath, f.get(), (fDir / "b.zib").c_str()), 0);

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
    int32_t count = 6;
    streamWrite(s.get(), &count, "abcdef");
    EXPECT_EQ(streamSize(s.get()), 6);
    streamClose(s.get());
    EXPECT_EQ(slurp(fDir / "data.bin"), "abcdef");

    streamOpen(s.get(), kStreamRead);
    char buffer[8] = {};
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
    EXPECT_EQ(slurp(fDir / "doc.zib"), "new contents");
}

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

    tbxScriptChooserAnswer(nullptr);
    EXPECT_EQ(sendClass(sel::MFile::ChooseSaveFile, cls::MFile, chosen.get()), kNullObject);
    EXPECT_STREQ(tbxLastChooserRequest().defaultName, "chosen.zib");
    EXPECT_EQ(tbxLastChooserRequest().templateId, 4101);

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
    send(sel::MResStrm::SaveAsResource, s.get(), kType, 128, "greeting", -1);
    count = 3;
    streamWrite(s.get(), &count, "abc");
    send(sel::MResStrm::SaveAsResource, s.get(), kType, 129, static_cast<const char*>(nullptr), -1);
    streamClose(s.get());

    streamOpen(s.get(), kStreamRead);
    EXPECT_EQ(send(sel::MResStrm::CountResources, s.get(), kType, false), 2);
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
    EXPECT_EQ(streamPosition(s.get()), 5);
    // Writing after a load replaces the resource's data with what is written.
    streamSetPosition(s.get(), 2);
    count = 2;
    streamWrite(s.get(), &count, "XY");
    EXPECT_EQ(streamSize(s.get()), 2);
    EXPECT_EQ(streamPosition(s.get()), 2);
    ASSERT_TRUE(send(sel::MResStrm::LoadById, s.get(), kType, 129));
    count = 3;
    EXPECT_FALSE(streamRead(s.get(), &count, buffer));
    EXPECT_EQ(std::string(buffer, 3), "abc");
    streamClose(s.get());
    send(sel::MResStrm::DiscardData, s.get());
}

}  // namespace
