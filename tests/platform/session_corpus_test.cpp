// The session fuzz target's corpus replayed: each script runs to its end on the headless host,
// including those that leave the Open dialog or a menu open.
#include <cstdint>

#define LLVMFuzzerTestOneInput sessionFuzzEntry
#include "fuzz/session_fuzz.cpp"
#include "tests/support/fuzzcorpus.h"

namespace {

TEST(SessionFuzzCorpus, EveryScriptRunsToItsEnd) {
    const auto chooser = tbxChooser().choose;
    const TbxFileDialogPresenter presenter = tbxFileDialogPresenter();
    int16_t volume = 0;
    int32_t folder = 0;
    TbxGetDefaultDirectory(&volume, &folder);
    const TbxPort port = TbxPortGetCurrent();
    fuzzcorpus::replay("session", 4);
    tbxChooser().choose = chooser;
    tbxFileDialogPresenter() = presenter;
    TbxSetDefaultDirectory(volume, folder);
    TbxPortSetCurrent(port);
}

}  // namespace
