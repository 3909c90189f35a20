// The program's session over the headless host: the X server test's script gives the golden
// screens (typing, a word selected by a double click, the Edit menu held open, Cut chosen, the
// Edit menu left open by a click, the window dragged), a script answers the open dialog of the File menu, and damaged script lines
// are refused with their line and reason.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/session.h"
#include "platform/interaction/tbxstandardfilewindow.h"
#include "tests/platform/screentesting.h"
#include "tests/support/golden.h"
#include "tests/support/sanitizers.h"

namespace {

using Session = HeadlessScreen;

TEST_F(Session, TheXServerScriptGivesTheGoldenScreens) {
    std::ifstream in(std::string(FONTDESK_SOURCE_DIR) + "/tests/platform/session/oracle.script");
    std::stringstream text;
    text << in.rdbuf();
    std::vector<SessionStep> steps;
    std::string why;
    ASSERT_TRUE(parseSessionScript(text.str(), steps, why)) << why;
    std::vector<std::string> shown;
    queueSessionScript(steps, host, [&](const std::string& file) {
        shown.push_back(file);
        EXPECT_TRUE(matchesGolden(TbxScreenPort(), "platform", "session-" + file.substr(0, file.size() - 4))) << file;
    });
    SessionOptions options;
    options.width = 640;
    options.height = 480;
    EXPECT_EQ(runSession(host, options, [this] { return host.pending() > 0; }), 0);
    EXPECT_EQ(shown, (std::vector<std::string>{"selected.png", "menu.png", "cut.png", "clicked.png", "dragged.png"}));
}

// The File menu's Open by its command key: the dialog lists the default folder, a double click
// opens a folder and a file there is opened. The run ends only when the dialog has been answered.
TEST_F(Session, AScriptAnswersTheOpenDialog) {
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("fontdesk_session_" + std::to_string(getpid())) / "Fonts";
    fs::create_directories(root / "sub");
    for (const char* name : {"a.txt", "b.zib", "sub/d.met"}) std::ofstream(root / name) << "x";
    TbxFileSpec spec{};
    ASSERT_EQ(tbxFileSpecFromHostPath((root / "x").c_str(), &spec), kTbxNoError);
    int16_t volume = 0;
    int32_t folder = 0;
    TbxGetDefaultDirectory(&volume, &folder);
    TbxSetDefaultDirectory(kTbxVolume, spec.parentId);
    const auto chooser = tbxChooser().choose;
    const TbxFileDialogPresenter presenter = tbxFileDialogPresenter();
    tbxChooser().choose = &tbxStandardFileChoose;
    tbxFileDialogPresenter() = {&tbxFileDialogShow, nullptr};

    // The dialog lies at (140, 60) of the 640 x 480 screen; rows of the list are 16 pixels high
    // from 50, the Open button at (240, 150) of it.
    std::vector<SessionStep> steps;
    std::string why;
    ASSERT_TRUE(parseSessionScript("key ctrl+o\nwait 30\nshot open.png\nclick 200 150\nclick 200 150\n"
                                   "click 200 118\nclick 430 220\nwait 10\n",
                                   steps, why))
        << why;
    std::vector<std::string> shown;
    queueSessionScript(steps, host, [&](const std::string& file) {
        shown.push_back(file);
        EXPECT_TRUE(matchesGolden(TbxScreenPort(), "platform", "session-" + file.substr(0, file.size() - 4))) << file;
    });
    SessionOptions options;
    options.width = 640;
    options.height = 480;
    EXPECT_EQ(runSession(host, options, [this] { return host.pending() > 0; }), 0);
    EXPECT_EQ(shown, (std::vector<std::string>{"open.png"}));

    tbxChooser().choose = chooser;
    tbxFileDialogPresenter() = presenter;
    TbxSetDefaultDirectory(volume, folder);
    fs::remove_all(root.parent_path());
}

// A scripted run that must end (the program's --headless runs) ends when its script is used up,
// whatever the script left open: the Open dialog waiting for an answer, a menu held down. The
// dialog ends as cancelled: no file is opened.
TEST_F(Session, AScriptedRunEndsWithADialogOrAMenuLeftOpen) {
    const auto chooser = tbxChooser().choose;
    const TbxFileDialogPresenter presenter = tbxFileDialogPresenter();
    tbxChooser().choose = &tbxStandardFileChoose;
    tbxFileDialogPresenter() = {&tbxFileDialogShow, nullptr};
    for (const char* script : {"key ctrl+o\nwait 30\n", "press 20 5\nmove 40 30\n"}) {
        std::vector<SessionStep> steps;
        std::string why;
        ASSERT_TRUE(parseSessionScript(script, steps, why)) << why;
        queueSessionScript(steps, host);
        host.quitWhenScriptEnds();
        SessionOptions options;
        options.width = 640;
        options.height = 480;
        EXPECT_EQ(runSession(host, options, [this] { return host.pending() > 0; }), 0) << script;
        EXPECT_EQ(TbxWindowFront(), 0) << script;
        TbxEventsReset();
    }
    tbxChooser().choose = chooser;
    tbxFileDialogPresenter() = presenter;
}

// A screen larger than the memory there is: the session answers that it could not open one,
// instead of ending the program with an uncaught allocation failure. The address space is cut to
// what the program uses now and 80 MB more: room for the screen's pixels (64 MB), not for the
// copy of what is shown beside them.
TEST(SessionScreen, AScreenTooLargeForTheMemoryIsRefused) {
    if (kSanitizerBuild) GTEST_SKIP() << "the sanitizers reserve the address space themselves";
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    ASSERT_GT(pages, 0);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (80u << 20);
    TbxHeadlessHost host;
    SessionOptions options;
    options.width = 4096;
    options.height = 4096;
    int result = -1;
    ASSERT_EQ(setrlimit(RLIMIT_AS, &small), 0);
    try {
        result = runSession(host, options, [] { return false; });
    } catch (...) {
        result = -2;
    }
    setrlimit(RLIMIT_AS, &saved);
    EXPECT_EQ(result, 1);
    TbxHostInstall(nullptr);
}

TEST(SessionScript, DamagedLinesAreRefusedWithTheirLine) {
    const struct {
        const char* script;
        const char* why;
    } cases[] = {
        {"click 10", "line 1: wants one point: H V"},
        {"wait 2\nclick 10 20 30 40", "line 2: wants one point: H V"},
        {"drag 10 20", "line 1: wants two points or more"},
        {"move -1 5", "line 1: wants one point: H V"},
        {"key ctrl+", "line 1: unknown key chord"},
        {"key hyper+q", "line 1: unknown key chord"},
        {"type caf\xC3\xA9", "line 1: types printing ASCII characters only"},
        {"wait forever", "line 1: wants a number of ticks (0 to 36000)"},
        {"wait 99999", "line 1: wants a number of ticks (0 to 36000)"},
        {"shot", "line 1: wants a file"},
        {"# fine\n\nfly 1 2", "line 3: unknown command"},
    };
    for (const auto& c : cases) {
        std::vector<SessionStep> steps;
        std::string why;
        EXPECT_FALSE(parseSessionScript(c.script, steps, why)) << c.script;
        EXPECT_EQ(why, c.why) << c.script;
    }
    std::vector<SessionStep> steps;
    std::string why;
    ASSERT_TRUE(parseSessionScript("type a # b\nkey ctrl+shift+z  # redo\ndrag 1 2 3 4 5 6\n", steps, why)) << why;
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].text, "a # b") << "a typed line keeps its '#'";
    EXPECT_EQ(steps[1].modifiers, kTbxCommandKey | kTbxShiftKey);
    EXPECT_EQ(steps[1].charCode, 'z');
    EXPECT_EQ(steps[2].points.size(), 3u);
}

}  // namespace
