// Shared main of the tests: starts the runtime like the program does (memory, class
// registration, class initialisation) and installs the top-level failure frame, so a failure
// that escapes a test is reported by GoogleTest as an exception. The file dialogs answer from a
// script (tests/support/scriptedchooser.h). Under the block-moving stress switch the start-up,
// the same in every test process, runs unstressed; the tests themselves run stressed.
#include <gtest/gtest.h>

#include "app/startup.h"
#include "platform/base/tbxmemory.h"
#include "tests/support/scriptedchooser.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    TopLevelFailureFrame top;
    {
        TbxBlockMovingStressPause pause;
        startRuntime();
    }
    installScriptedChooser();
    return RUN_ALL_TESTS();
}
