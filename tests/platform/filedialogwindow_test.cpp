// The standard file dialogs drawn on the screen and answered by a script of clicks and keys: an
// open dialog that moves into a folder by a double click and answers the file chosen there, a
// custom save dialog whose template items and file types run the hook, and typed names that would
// leave the folder refused with a message while the dialog stays open (goldens of both).
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/interaction/tbxstandardfilewindow.h"
#include "platform/drawing/tbxtemplates.h"
#include "tests/platform/screentesting.h"
#include "tests/platform/templatefile.h"
#include "tests/support/golden.h"

namespace {

namespace fs = std::filesystem;

std::string nameOf(const TbxFileSpec& spec) { return std::string(reinterpret_cast<const char*>(spec.name + 1), spec.name[0]); }

int32_t folderId(const fs::path& folder) {
    TbxFileSpec spec{};
    EXPECT_EQ(tbxFileSpecFromHostPath((folder / "x").c_str(), &spec), kTbxNoError) << folder;
    return spec.parentId;
}

// The dialog's place on a 640 x 480 screen: centred, 40 pixels under the menu bar.
constexpr int16_t kLeft = (640 - 360) / 2, kTop = 20 + 40;
TbxPoint16 at(int h, int v) { return TbxPoint16{static_cast<int16_t>(kTop + v), static_cast<int16_t>(kLeft + h)}; }
// The middle of row k of the list, and the buttons.
TbxPoint16 row(int k) { return at(60, 50 + 16 * k + 8); }
const TbxPoint16 kConfirm = at(290, 160);
const TbxPoint16 kCancel = at(290, 192);

class FileDialogWindow : public HeadlessScreen {
protected:
    FileDialogWindow() : HeadlessScreen(TbxHeadlessClock::Stepped, 640, 480) {}
    void SetUp() override {
        HeadlessScreen::SetUp();
        // The folder shown has a fixed name, so that its pop-up looks the same in every run.
        root = fs::temp_directory_path() / ("fontdesk_sfw_" + std::to_string(getpid())) / "Fonts";
        fs::create_directories(root / "sub" / "deeper");
        for (const char* name : {"a.txt", "b.zib", "c.pfb", "sub/d.met"}) std::ofstream(root / name) << "x";
        TbxGetDefaultDirectory(&savedVolume, &savedFolder);
        TbxSetDefaultDirectory(kTbxVolume, folderId(root));
        savedChooser = tbxChooser().choose;
        savedPresenter = tbxFileDialogPresenter();
        tbxChooser().choose = &tbxStandardFileChoose;
        tbxFileDialogPresenter() = {&tbxFileDialogShow, nullptr};
    }
    void TearDown() override {
        tbxChooser().choose = savedChooser;
        tbxFileDialogPresenter() = savedPresenter;
        TbxSetDefaultDirectory(savedVolume, savedFolder);
        fs::remove_all(root.parent_path());
        HeadlessScreen::TearDown();
    }
    void click(TbxPoint16 p) { host.click(p.h, p.v); }
    // The layer takes the script's input ahead of answering it, and a pressed button shows for
    // 8 ticks of the clock: a shot is due late enough for everything before it to be answered
    // and drawn.
    void golden(const std::string& name) {
        host.call([name] { EXPECT_TRUE(matchesGolden(TbxScreenPort(), "platform", name)); }, 200);
    }

    fs::path root;
    int16_t savedVolume = 0;
    int32_t savedFolder = 0;
    void (*savedChooser)(const TbxChooserRequest&, TbxFileReply*) = nullptr;
    TbxFileDialogPresenter savedPresenter{};
};

TEST_F(FileDialogWindow, OpenMovesIntoAFolderAndAnswersTheFileChosenThere) {
    golden("file-open");
    click(row(3));  // "sub", twice: opened
    click(row(3));
    click(row(0));  // "d.met"
    click(kConfirm);
    TbxFileReply reply{};
    TbxAskOpenFile(TbxPoint16{60, 82}, nullptr, nullptr, -1, nullptr, &reply);
    EXPECT_EQ(reply.chosen, 1);
    EXPECT_EQ(reply.spec.parentId, folderId(root / "sub"));
    EXPECT_EQ(nameOf(reply.spec), "d.met");
    EXPECT_EQ(host.pending(), 0u);

    // Open with a folder chosen opens it; Escape cancels; the folder pop-up goes back up.
    click(row(3));
    click(kConfirm);
    host.key(kTbxEscapeChar);
    TbxAskOpenFile(TbxPoint16{60, 82}, nullptr, nullptr, -1, nullptr, &reply);
    EXPECT_EQ(reply.chosen, 0);
    EXPECT_EQ(host.pending(), 0u);
}

// The program's window behind the dialog gets its deactivate and then its activate once the
// dialog is answered, none of the dialog's own.
TEST_F(FileDialogWindow, TheWindowBehindIsDeactivatedThenActivated) {
    static const uint8_t kTitle[] = {3, 'D', 'o', 'c'};
    const TbxWindow document = TbxWindowCreate(rect16(40, 20, 300, 400), kTitle, true, 0, -1, true, 0);
    drain();
    host.key(kTbxEscapeChar);
    TbxFileReply reply{};
    TbxAskOpenFile(TbxPoint16{60, 82}, nullptr, nullptr, -1, nullptr, &reply);
    EXPECT_EQ(reply.chosen, 0);
    std::vector<std::pair<uint32_t, bool>> activates;
    for (const TbxEvent& e : drain())
        if (e.what == kTbxActivateEvent) activates.emplace_back(e.message, (e.modifiers & kTbxActiveFlag) != 0);
    EXPECT_EQ(activates, (std::vector<std::pair<uint32_t, bool>>{{document, false}, {document, true}}));
}

// A hook as the export dialog's: file types and an output pop-up filled at the start, the name's
// ending following the file type, the choices read on OK.
struct HookRecord {
    std::vector<int16_t> calls;
    int32_t type = -1, output = -1;
    std::string size;
};

std::string textOf(const TbxFileDialogControls& c, int16_t item) {
    char text[256];
    c.getText(c.context, item, text, sizeof text);
    return text;
}

int16_t exportLikeHook(int16_t item, void* dialog, void* data) {
    const TbxFileDialogControls& c = *static_cast<const TbxFileDialogControls*>(dialog);
    HookRecord& record = *static_cast<HookRecord*>(data);
    record.calls.push_back(item);
    if (item == kTbxFileDialogInit) {
        for (const char* type : {"EPS Files (*.eps)", "Pictures (*.pict)"}) c.appendEntry(c.context, kTbxFileTypeItem, type);
        for (const char* output : {"All characters", "Selected characters", "Sample text"}) c.appendEntry(c.context, 4096, output);
        c.select(c.context, 4096, 1);
        c.setText(c.context, 4097, "96");
    } else if (item == kTbxFileTypeItem) {
        const std::string name = textOf(c, kTbxFileNameItem);
        const std::string extension = c.selection(c.context, kTbxFileTypeItem) == 1 ? "pict" : "eps";
        c.setText(c.context, kTbxFileNameItem, (name.substr(0, name.find('.') + 1) + extension).c_str());
    } else if (item == kTbxFileDialogOK) {
        record.type = c.selection(c.context, kTbxFileTypeItem);
        record.output = c.selection(c.context, 4096);
        record.size = textOf(c, 4097);
    }
    return item;
}

TEST_F(FileDialogWindow, CustomSaveRunsTheHookAndKeepsTheReplyInTheFolder) {
    templates::File file;
    ASSERT_TRUE(file.open());
    // Item 1 the output pop-up (4096), 2 the size (4097), 3 and 4 their labels.
    file.add("DITL", 4096, templates::itemList({{0, 96, 18, 260, kTbxUserItem, ""},
                                                {30, 99, 46, 150, kTbxEditTextItem, ""},
                                                {2, 12, 18, 90, uint8_t(kTbxStaticTextItem | kTbxItemDisabled), "Output:"},
                                                {30, 12, 46, 90, uint8_t(kTbxStaticTextItem | kTbxItemDisabled), "Point size:"}}));
    // The file type becomes Pictures: a press on its pop-up, released one entry lower.
    host.drag({at(100, 255), at(100, 271)});
    host.key(kTbxTabChar);  // to the size
    host.type("72");
    host.key(kTbxTabChar);  // back to the name, all of it chosen
    const TbxPoint16 output = at(150, 300 + 9);
    host.drag({output, TbxPoint16{static_cast<int16_t>(output.v + 16), output.h}});  // "Sample text"
    // Names that would leave the folder are refused, each with a message, the dialog stays.
    for (const char* name : {"../evil.pict", "..", "sub/x.pict", "a:b", "sub"}) {
        host.type(name);
        host.key(kTbxReturnChar);
        host.key(kTbxTabChar);
        host.key(kTbxTabChar);
    }
    host.type("../evil.pict");
    host.key(kTbxReturnChar);
    golden("file-save-refused");
    host.key(kTbxTabChar);
    host.key(kTbxTabChar);
    host.type("Sans.pict");
    host.key(kTbxReturnChar);

    HookRecord record;
    const uint8_t name[] = {8, 'S', 'a', 'n', 's', '.', 'e', 'p', 's'};
    TbxFileReply reply{};
    TbxAskSaveFileCustom(TbxPoint16{60, 82}, nullptr, name, &exportLikeHook, 4096, &record, &reply);
    EXPECT_EQ(host.pending(), 0u);
    ASSERT_EQ(reply.chosen, 1);
    EXPECT_EQ(reply.spec.parentId, folderId(root));
    EXPECT_EQ(nameOf(reply.spec), "Sans.pict");
    EXPECT_EQ(record.calls, (std::vector<int16_t>{kTbxFileDialogInit, kTbxFileTypeItem, 4096, kTbxFileDialogOK}));
    EXPECT_EQ(record.type, 1);
    EXPECT_EQ(record.output, 2);
    EXPECT_EQ(record.size, "72");
    EXPECT_FALSE(fs::exists(root.parent_path() / "evil.pict"));
    EXPECT_GE(host.beeps(), 6) << "every refusal beeps";

    // Cancel answers nothing and runs no OK.
    HookRecord cancelled;
    click(kCancel);
    TbxAskSaveFileCustom(TbxPoint16{60, 82}, nullptr, name, &exportLikeHook, 4096, &cancelled, &reply);
    EXPECT_EQ(reply.chosen, 0);
    EXPECT_EQ(cancelled.calls, (std::vector<int16_t>{kTbxFileDialogInit}));
}

}  // namespace
