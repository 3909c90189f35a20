// Shared main of the tests: starts the runtime like the program does (memory, class
// registration, class initialisation) and installs the top-level failure frame, so a failure
// that escapes a test is reported by GoogleTest as an exception. The file dialogs answer from a
// script (tests/support/scriptedchooser.h).
#include <gtest/gtest.h>

#include "app/startup.h"
#include "tests/support/scriptedchooser.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    TopLevelFailureFrame top;
    startRuntime();
    installScriptedChooser();
    return RUN_ALL_TESTS();
}
