// Fuzz entry point over the program's interactive session: any bytes that read as a session
// script (clicks, drags, presses and releases, keys, typing, waits) run against the menu bar, the
// document window with its text and the Open dialog on the headless host, and the run ends when
// the script is used up, whatever it left open; never a crash, a hang or a leak. Screenshots are
// left out (they write files), and a script is cut at 400 commands. The Open dialog lists a
// scratch folder of its own, made once, with a few files and a folder in it.
#include "app/session.h"
#include "app/startup.h"
#include "platform/hosts/headless.h"
#include "platform/interaction/tbxevents.h"
#include "platform/base/tbxfiles.h"
#include "platform/interaction/tbxscreen.h"
#include "platform/interaction/tbxdialogs.h"
#include "platform/interaction/tbxstandardfilewindow.h"
#include "platform/interaction/tbxwindows.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr size_t kMostSteps = 400;

std::filesystem::path& scratchFolder() {
    static std::filesystem::path folder;
    return folder;
}

// The folder the Open dialog starts in, removed when the run ends.
void enterScratchFolder() {
    namespace fs = std::filesystem;
    scratchFolder() = fs::temp_directory_path() / ("fontdesk_session_fuzz_" + std::to_string(getpid()));
    std::atexit([] {
        std::error_code error;
        fs::remove_all(scratchFolder(), error);
    });
    const fs::path root = scratchFolder() / "Fonts";
    std::error_code error;
    fs::create_directories(root / "sub", error);
    for (const char* name : {"a.txt", "b.zib", "sub/c.pfb"}) std::ofstream(root / name) << "x";
    TbxFileSpec spec{};
    if (tbxFileSpecFromHostPath((root / "x").c_str(), &spec) == kTbxNoError)
        TbxSetDefaultDirectory(kTbxVolume, spec.parentId);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    startRuntime();
    static const bool ready = [] {
        tbxChooser().choose = &tbxStandardFileChoose;
        tbxFileDialogPresenter() = {&tbxFileDialogShow, nullptr};
        enterScratchFolder();
        return true;
    }();
    (void)ready;
    std::vector<SessionStep> steps;
    std::string why;
    if (!parseSessionScript(std::string(reinterpret_cast<const char*>(data), size), steps, why)) return 0;
    std::erase_if(steps, [](const SessionStep& step) { return step.kind == SessionStep::Kind::Shot; });
    if (steps.size() > kMostSteps) steps.resize(kMostSteps);

    TbxHeadlessHost host(TbxHeadlessClock::Stepped);
    TbxHostInstall(&host);
    TbxWindowsReset();
    TbxEventsReset();
    queueSessionScript(steps, host);
    host.quitWhenScriptEnds();
    SessionOptions options;
    options.width = 640;
    options.height = 480;
    runSession(host, options, [&host] { return host.pending() > 0; });
    TbxWindowsReset();
    TbxEventsReset();
    TbxScreenClose();
    TbxHostInstall(nullptr);
    return 0;
}
