// The print dialogs drawn on the screen and answered by a script of clicks and keys: page set-up
// turning the paper, and the job dialog taking pages, copies, the output and the file chosen with
// the save dialog, refusing values out of range (golden) and changing nothing when cancelled.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/base/tbxmemory.h"
#include "platform/interaction/tbxprintwindow.h"
#include "platform/interaction/tbxstandardfilewindow.h"
#include "tests/platform/screentesting.h"
#include "tests/support/golden.h"

namespace {

namespace fs = std::filesystem;

TbxPrintRecord recordOf(TbxHandle block) {
    TbxPrintRecord r{};
    std::memcpy(&r, TbxBlockPointer(block), sizeof r);
    return r;
}

class PrintDialogWindow : public HeadlessScreen {
protected:
    PrintDialogWindow() : HeadlessScreen(TbxHeadlessClock::Stepped, 640, 480) {}
    void SetUp() override {
        HeadlessScreen::SetUp();
        root = fs::temp_directory_path() / ("fontdesk_pdw_" + std::to_string(getpid())) / "Prints";
        fs::create_directories(root);
        TbxFileSpec spec{};
        tbxFileSpecFromHostPath((root / "x").c_str(), &spec);
        TbxGetDefaultDirectory(&savedVolume, &savedFolder);
        TbxSetDefaultDirectory(kTbxVolume, spec.parentId);
        savedChooser = tbxChooser().choose;
        savedFiles = tbxFileDialogPresenter();
        savedPrint = tbxPrintPresenter();
        tbxChooser().choose = &tbxStandardFileChoose;
        tbxFileDialogPresenter() = {&tbxFileDialogShow, nullptr};
        tbxPrintPresenter() = {&tbxPrintStyleShow, &tbxPrintJobShow, nullptr};
        record = TbxBlockNew(0);
        TbxPrintOpen();
        TbxPrintRecordSetDefaults(record);
    }
    void TearDown() override {
        TbxPrintClose();
        TbxBlockDispose(record);
        tbxChooser().choose = savedChooser;
        tbxFileDialogPresenter() = savedFiles;
        tbxPrintPresenter() = savedPrint;
        TbxSetDefaultDirectory(savedVolume, savedFolder);
        fs::remove_all(root.parent_path());
        HeadlessScreen::TearDown();
    }
    // A point of a dialog of that width, centred 40 pixels under the menu bar.
    void click(int width, int h, int v) { host.click(static_cast<int16_t>((640 - width) / 2 + h), static_cast<int16_t>(60 + v)); }

    fs::path root;
    TbxHandle record = 0;
    int16_t savedVolume = 0;
    int32_t savedFolder = 0;
    void (*savedChooser)(const TbxChooserRequest&, TbxFileReply*) = nullptr;
    TbxFileDialogPresenter savedFiles{};
    TbxPrintPresenter savedPrint{};
};

TEST_F(PrintDialogWindow, PageSetUpTurnsThePaper) {
    const TbxPrintRecord before = recordOf(record);
    host.key(kTbxEscapeChar);
    EXPECT_FALSE(TbxPrintStyleDialog(record));
    EXPECT_EQ(std::memcmp(&before, TbxBlockPointer(record), sizeof before), 0) << "a cancel changes nothing";

    click(300, 160, 71);  // Landscape
    click(300, 240, 112);  // OK
    ASSERT_TRUE(TbxPrintStyleDialog(record));
    const TbxPrintRecord after = recordOf(record);
    EXPECT_EQ(after.landscape, 1);
    EXPECT_EQ(after.rPaper.right - after.rPaper.left, before.rPaper.bottom - before.rPaper.top);
    EXPECT_EQ(host.pending(), 0u);
}

TEST_F(PrintDialogWindow, JobTakesPagesCopiesOutputAndTheFileChosen) {
    // From starts as the current edit text: typing into it chooses From.
    host.type("2");
    host.key(kTbxTabChar);
    host.type("3");
    host.key(kTbxTabChar);
    host.type("0");  // copies out of range
    host.key(kTbxReturnChar);
    host.call([] { EXPECT_TRUE(matchesGolden(TbxScreenPort(), "platform", "print-job-refused")); }, 200);
    for (int k = 0; k < 3; ++k) host.key(kTbxTabChar);
    host.type("2");
    click(400, 300, 81);   // PNG pages
    click(400, 150, 107);  // Spool
    // No file yet: OK asks for one with the save dialog, where a name is typed.
    host.key(kTbxReturnChar);
    host.type("proof.png");
    host.key(kTbxReturnChar);

    ASSERT_TRUE(TbxPrintJobDialog(record));
    EXPECT_EQ(host.pending(), 0u);
    TbxPrintRecord r = recordOf(record);
    EXPECT_EQ(r.iFstPage, 2);
    EXPECT_EQ(r.iLstPage, 3);
    EXPECT_EQ(r.iCopies, 2);
    EXPECT_EQ(r.deviceKind, kTbxPrintRaster);
    EXPECT_EQ(r.bJDocLoop, 1);
    EXPECT_GE(host.beeps(), 1);

    // The pages go to the file chosen.
    r.bJDocLoop = 0;
    std::memcpy(TbxBlockPointer(record), &r, sizeof r);
    const TbxPort saved = TbxPortGetCurrent();
    const TbxPort port = TbxPrintOpenDocument(record, nullptr);
    ASSERT_NE(port, 0);
    TbxPrintOpenPage(port, nullptr);
    TbxRectPaint(TbxRect16{0, 0, 10, 10});
    TbxPrintClosePage(port);
    TbxPrintCloseDocument(port);
    TbxPortSetCurrent(saved);
    EXPECT_TRUE(fs::exists(root / "proof-1.png"));

    // A cancelled job dialog leaves the record alone.
    const TbxPrintRecord before = recordOf(record);
    click(400, 150, 107);
    click(400, 250, 226);  // Cancel
    EXPECT_FALSE(TbxPrintJobDialog(record));
    EXPECT_EQ(std::memcmp(&before, TbxBlockPointer(record), sizeof before), 0);
}

}  // namespace
