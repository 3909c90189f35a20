// The standard file dialogs: listing with type filters and a caller's filter, moving between
// folders but never above the root, the hook protocol of a custom save dialog run through the
// chooser, typed names that would leave the folder refused, replies from host paths and the
// start-up documents.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/interaction/tbxstandardfile.h"

namespace {

namespace fs = std::filesystem;

// Runs the file dialogs without a person or a window, against a small folder tree made for each
// test. Some tests drive a dialog object directly; the custom save test goes through the chooser,
// with a presenter function that plays the person's part. The fixture makes the tree the default
// folder, where a new dialog starts, and restores the default folder, chooser and presenter, which
// outlive a test. Replies are checked by folder id and by name, which is stored with its length in
// the first byte.
std::string nameOf(const TbxFileSpec& spec) { return std::string(reinterpret_cast<const char*>(spec.name + 1), spec.name[0]); }

// Finds a folder's id by asking for the parent of a file in it. The file "x" need not exist, but
// the folder must.
int32_t folderId(const fs::path& folder) {
    TbxFileSpec spec{};
    EXPECT_EQ(tbxFileSpecFromHostPath((folder / "x").c_str(), &spec), kTbxNoError) << folder;
    return spec.parentId;
}

class StandardFile : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("fontdesk_sf_" + std::to_string(getpid()));
        fs::create_directories(root / "sub" / "deeper");
        // The extensions matter, as the tests expect a type from each: "TEXT" for .txt, "Zbdb" for
        // .zib and "BINA" for .pfb.
        for (const char* name : {"a.txt", "b.zib", "c.pfb", "sub/d.met"}) std::ofstream(root / name) << "x";
        TbxGetDefaultDirectory(&savedVolume, &savedFolder);
        // The tree has to exist by now, because the id is looked up from the real folder.
        TbxSetDefaultDirectory(kTbxVolume, folderId(root));
        savedChooser = tbxChooser().choose;
        savedPresenter = tbxFileDialogPresenter();
    }
    void TearDown() override {
        tbxChooser().choose = savedChooser;
        tbxFileDialogPresenter() = savedPresenter;
        // The default folder is moved back before the tree it points into is deleted.
        TbxSetDefaultDirectory(savedVolume, savedFolder);
        fs::remove_all(root);
    }
    // Marks folders with a trailing slash, so one list comparison checks names, kinds and order
    // together.
    static std::vector<std::string> names(const TbxFileDialog& d) {
        std::vector<std::string> out;
        for (const auto& e : d.entries()) out.push_back(e.name + (e.isFolder ? "/" : ""));
        return out;
    }
    TbxChooserRequest request(int32_t kind) const {
        TbxChooserRequest r{};
        r.kind = kind;
        // A count of -1 lists files of every type. A test that wants a type filter sets both the
        // count and the list.
        r.typeCount = -1;
        return r;
    }
    fs::path root;
    int16_t savedVolume = 0;
    int32_t savedFolder = 0;
    void (*savedChooser)(const TbxChooserRequest&, TbxFileReply*) = nullptr;
    TbxFileDialogPresenter savedPresenter{};
};

// Returning true hides the entry, so this filter takes out b.zib and keeps the rest.
bool hideZib(const TbxParamBlock* entry, void*) { return entry->type == tbxFourCC("Zbdb"); }

}  // namespace

TEST_F(StandardFile, ListsByTypeAndFilterAndMovesBetweenFolders) {
    {
        TbxFileDialog d(request(1));
        EXPECT_EQ(names(d), (std::vector<std::string>{"a.txt", "b.zib", "c.pfb", "sub/"}));
    }
    // The request only points at this array, so it must live as long as the dialogs made from it.
    const TbxFourCC text[] = {tbxFourCC("TEXT")};
    TbxChooserRequest r = request(2);
    r.typeCount = 1;
    r.types = text;
    {
        TbxFileDialog d(r);
        EXPECT_EQ(names(d), (std::vector<std::string>{"a.txt", "sub/"})) << "folders stay whatever the types";
        EXPECT_FALSE(d.openFolder("a.txt"));
        EXPECT_FALSE(d.openFolder("nothere"));
        ASSERT_TRUE(d.openFolder("sub"));
        EXPECT_EQ(names(d), (std::vector<std::string>{"d.met", "deeper/"}));
        ASSERT_TRUE(d.openParent());
        EXPECT_EQ(d.folder(), folderId(root));
        int guard = 0;
        // Climbs until there is no parent left. The guard ends the loop after 100 steps if the
        // dialog never reports the root.
        while (d.openParent() && ++guard < 100) {}
        EXPECT_EQ(d.folder(), kTbxRootDirectory) << "up stops at the root";
        EXPECT_FALSE(d.openParent());
    }
    r = request(1);
    r.fileFilter = &hideZib;
    TbxFileDialog d(r);
    EXPECT_EQ(names(d), (std::vector<std::string>{"a.txt", "c.pfb", "sub/"}));
    TbxFileReply reply{};
    EXPECT_FALSE(d.confirm(reply)) << "nothing chosen yet";
    // Refused choices must leave the dialog usable: c.pfb is chosen and confirmed on the same
    // object right after them.
    EXPECT_FALSE(d.selectFile("b.zib")) << "a hidden file cannot be chosen";
    EXPECT_FALSE(d.selectFile("sub"));
    ASSERT_TRUE(d.selectFile("c.pfb"));
    ASSERT_TRUE(d.confirm(reply));
    EXPECT_EQ(reply.chosen, 1);
    EXPECT_EQ(reply.spec.parentId, folderId(root));
    EXPECT_EQ(nameOf(reply.spec), "c.pfb");
    EXPECT_EQ(reply.type, tbxFourCC("BINA"));
}

// A folder is listed once, not once for every entry: thousands of files list in well under the
// bound, which a listing per entry passes by tens of seconds.
TEST_F(StandardFile, AFolderOfThousandsOfFilesListsAtOnce) {
    constexpr int kFiles = 6000;
    for (int i = 0; i < kFiles; ++i) {
        char name[32];
        // Five digits with leading zeros make name order the same as number order, so the first
        // and last entries can be checked by name.
        std::snprintf(name, sizeof name, "many/f%05d.txt", i);
        // Opening a file does not create its folder, so the first turn makes it.
        if (i == 0) fs::create_directories(root / "many");
        // The unnamed stream creates an empty file and closes it at once, so thousands of files
        // are never open together.
        std::ofstream(root / name);
    }
    TbxFileDialog d(request(1));
    // The first opening is not timed. The clock then covers two moves, up to the parent and back
    // into the big folder.
    ASSERT_TRUE(d.openFolder("many"));
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(d.openParent());
    ASSERT_TRUE(d.openFolder("many"));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_EQ(d.entries().size(), size_t{kFiles});
    EXPECT_EQ(d.entries().front().name, "f00000.txt");
    EXPECT_EQ(d.entries().back().name, "f05999.txt");
    EXPECT_LT(seconds, 10.0);
}

TEST_F(StandardFile, TypedNamesNeverLeaveTheFolderShown) {
    TbxChooserRequest r = request(3);
    std::snprintf(r.defaultName, sizeof r.defaultName, "%s", "font.zib");
    TbxFileDialog d(r);
    EXPECT_EQ(d.textOf(kTbxFileNameItem), "font.zib");
    // The names include paths up, down and from the root, an existing folder, a colon, a control
    // character, and 64 characters, one more than the longest name accepted.
    const std::string refused[] = {"../evil.zib", "..", ".", "sub", "sub/x.zib", "/tmp/x.zib", "a:b", "", "tab\there",
                                   std::string(64, 'n')};
    TbxFileReply reply{};
    for (const std::string& name : refused) {
        d.setText(kTbxFileNameItem, name);
        // Counted after the text is set, so the one new message has to come from the refused
        // confirm.
        const size_t messages = d.messages().size();
        EXPECT_FALSE(d.confirm(reply)) << name;
        EXPECT_EQ(reply.chosen, 0) << name;
        EXPECT_EQ(d.messages().size(), messages + 1) << name << ": the person is told";
    }
    d.setText(kTbxFileNameItem, std::string(63, 'n'));
    EXPECT_TRUE(d.confirm(reply)) << "63 characters are fine";
    d.setText(kTbxFileNameItem, "new.zib");
    ASSERT_TRUE(d.confirm(reply));
    EXPECT_EQ(reply.spec.parentId, folderId(root));
    EXPECT_EQ(nameOf(reply.spec), "new.zib");
    EXPECT_EQ(reply.type, tbxFourCC("Zbdb"));
    // Confirming does not use the dialog up. The same object moves to another folder, and the next
    // reply names that folder.
    ASSERT_TRUE(d.openFolder("sub"));
    d.setText(kTbxFileNameItem, "d.met");
    ASSERT_TRUE(d.confirm(reply)) << "an existing file may be named (the caller replaces it)";
    EXPECT_EQ(reply.spec.parentId, folderId(root / "sub"));
}

namespace {

// A custom save dialog's hook: an output pop-up (item 4096) filled at the start, the name's
// extension following the file type, and the choices stored on OK.
struct HookRecord {
    // Holds the item numbers in the order the hook was called. The -1 in the two fields below
    // stays if OK never reaches the hook.
    std::vector<int16_t> calls;
    int32_t output = -1;
    int32_t type = -1;
};

std::string textOf(const TbxFileDialogControls& c, int16_t item) {
    char text[256];
    c.getText(c.context, item, text, sizeof text);
    return text;
}

// The dialog argument is really the table of control functions, and each of those calls needs the
// table's own context. The data argument is the record the test passed in, so it must outlive the
// dialog.
int16_t exportLikeHook(int16_t item, void* dialog, void* data) {
    const TbxFileDialogControls& c = *static_cast<const TbxFileDialogControls*>(dialog);
    HookRecord& record = *static_cast<HookRecord*>(data);
    record.calls.push_back(item);
    switch (item) {
    case kTbxFileDialogInit:
        for (const char* type : {"EPS Files (*.eps)", "Pictures (*.pict)"}) c.appendEntry(c.context, kTbxFileTypeItem, type);
        for (const char* entry : {"All", "Selected", "Sample"}) c.appendEntry(c.context, 4096, entry);
        // Entries count from 0, so this preselects "Selected".
        c.select(c.context, 4096, 1);
        break;
    case kTbxFileTypeItem: {
        std::string type = textOf(c, kTbxFileTypeItem);
        // Takes what lies between the dot and the closing bracket. In "Pictures (*.pict)" these
        // are at 11 and 16, so 4 characters from 12 give "pict".
        const std::string extension = type.substr(type.find('.') + 1, type.find(')') - type.find('.') - 1);
        std::string name = textOf(c, kTbxFileNameItem);
        // A name without a dot is left alone. Otherwise the part up to and including the first dot
        // is kept: "Sans.eps" becomes "Sans." and then "Sans.pict".
        if (name.find('.') != std::string::npos)
            c.setText(c.context, kTbxFileNameItem, (name.substr(0, name.find('.') + 1) + extension).c_str());
        break;
    }
    case kTbxFileDialogOK:
        record.output = c.selection(c.context, 4096);
        record.type = c.selection(c.context, kTbxFileTypeItem);
        break;
    default:
        break;
    }
    return item;
}

// The person: picks the picture type, the third output, and confirms.
bool pickPictureAndSample(TbxFileDialog& d, TbxFileReply& reply, void*) {
    EXPECT_EQ(d.item(4096).entries.size(), 3u) << "the hook ran before the dialog showed";
    EXPECT_EQ(d.item(4096).selection, 1);
    // Choosing a type calls the hook, which has already rewritten the name when the next line
    // reads it.
    d.chooseType(1);
    EXPECT_EQ(d.textOf(kTbxFileNameItem), "Sans.pict");
    // Selecting only changes the value; the hit is what tells the hook. That is why the recorded
    // calls hold 4096 once.
    d.select(4096, 2);
    d.hit(4096);
    return d.confirm(reply);
}

// Changes a selection without a hit and then returns false, which cancels. The hook should
// therefore have heard nothing but the start.
bool cancelAfterLooking(TbxFileDialog& d, TbxFileReply&, void*) {
    d.select(4096, 0);
    return false;
}

}  // namespace

TEST_F(StandardFile, CustomSaveDialogRunsItsHookThroughTheChooser) {
    tbxChooser().choose = &tbxStandardFileChoose;
    tbxFileDialogPresenter() = {&pickPictureAndSample, nullptr};
    HookRecord record;
    // The first element is the length, with no terminator after the text: 6 for "Export" and,
    // below, 8 for "Sans.eps".
    TbxPStr prompt[] = {6, 'E', 'x', 'p', 'o', 'r', 't'};
    TbxPStr name[] = {8, 'S', 'a', 'n', 's', '.', 'e', 'p', 's'};
    TbxFileReply reply{};
    TbxAskSaveFileCustom(TbxPoint16{60, 82}, prompt, name, &exportLikeHook, 4096, &record, &reply);
    EXPECT_EQ(reply.chosen, 1);
    EXPECT_EQ(nameOf(reply.spec), "Sans.pict");
    EXPECT_EQ(reply.spec.parentId, folderId(root));
    EXPECT_EQ(reply.type, tbxFourCC("PICT"));
    EXPECT_EQ(record.calls, (std::vector<int16_t>{kTbxFileDialogInit, kTbxFileTypeItem, 4096, kTbxFileDialogOK}));
    EXPECT_EQ(record.output, 2);
    EXPECT_EQ(record.type, 1);

    // A cancel: the hook never hears OK and the reply says nothing was chosen.
    tbxFileDialogPresenter() = {&cancelAfterLooking, nullptr};
    HookRecord cancelled;
    // Set to chosen beforehand, so the check fails unless the cancel itself clears it.
    reply.chosen = 1;
    TbxAskSaveFileCustom(TbxPoint16{60, 82}, prompt, name, &exportLikeHook, 4096, &cancelled, &reply);
    EXPECT_EQ(reply.chosen, 0);
    EXPECT_EQ(cancelled.calls, (std::vector<int16_t>{kTbxFileDialogInit}));
    EXPECT_EQ(cancelled.output, -1);
}

TEST_F(StandardFile, RepliesFromHostPaths) {
    const struct {
        std::string path;
        bool chosen;
        std::string name;
        fs::path folder;
    } cases[] = {
        {(root / "a.txt").string(), true, "a.txt", root},
        {(root / "sub" / ".." / "b.zib").string(), true, "b.zib", root},
        {(root / "sub" / "deeper" / ".." / "d.met").string(), true, "d.met", root / "sub"},
        {(root / "sub").string(), false, "", {}},
        {(root / "missing.txt").string(), false, "", {}},
        {"", false, "", {}},
        {std::string(5000, 'a'), false, "", {}},
    };
    for (const auto& c : cases) {
        TbxFileReply reply{};
        // The 7 is neither of the two expected answers, so the call has to write the field both
        // when it accepts a path and when it refuses one.
        reply.chosen = 7;
        TbxFileReplyFromPath(0, 0, 0, 0, 0, c.path.c_str(), &reply);
        EXPECT_EQ(reply.chosen, c.chosen ? 1 : 0) << c.path;
        // A refused path promises nothing about the name or folder, so these are not compared.
        if (!c.chosen) continue;
        EXPECT_EQ(nameOf(reply.spec), c.name);
        EXPECT_EQ(reply.spec.parentId, folderId(c.folder));
    }
}

TEST_F(StandardFile, StartupDocumentsFromTheCommandLine) {
    // The second file does not exist but its folder does, so it still counts. The third is dropped
    // and the numbering closes up, which makes a.txt document 3 rather than 4.
    tbxSetStartupDocuments({(root / "b.zib").string(), (root / "sub" / "new.met").string(),
                            (root / "nofolder" / "x.txt").string(), (root / "sub" / ".." / "a.txt").string()});
    ASSERT_EQ(TbxCountStartupDocuments(), 3) << "a file in a missing folder cannot be named";
    TbxStartupDocumentRecord record{};
    const struct {
        const char* name;
        fs::path folder;
        TbxFourCC type;
    } expected[] = {{"b.zib", root, tbxFourCC("Zbdb")},
                    {"new.met", root / "sub", tbxFourCC("TEXT")},
                    {"a.txt", root, tbxFourCC("TEXT")}};
    // Documents are numbered from 1 while the expected array starts at 0. Numbers 0 and 4 are the
    // nearest ones outside the range, and both are refused below.
    for (int16_t i = 1; i <= 3; ++i) {
        ASSERT_EQ(TbxStartupDocument(i, &record), kTbxNoError);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.name + 1), record.name[0]), expected[i - 1].name);
        EXPECT_EQ(record.folder, folderId(expected[i - 1].folder));
        EXPECT_EQ(record.type, expected[i - 1].type);
    }
    EXPECT_EQ(TbxStartupDocument(0, &record), kTbxBadParameter);
    EXPECT_EQ(TbxStartupDocument(4, &record), kTbxBadParameter);
    // The list is not tied to the fixture, so it is emptied here before other tests run.
    tbxSetStartupDocuments({});
    EXPECT_EQ(TbxCountStartupDocuments(), 0);
}
