// Shared main of the tests: starts the runtime like the program does (memory, class
// registration, class initialisation) and installs the top-level failure frame, so a failure
// that escapes a test is reported by GoogleTest as an exception. The file dialogs answer from a
// script (tests/support/scriptedchooser.h). Under the block-moving stress switch the start-up,
// the same in every test process, runs unstressed; the tests themselves run stressed.
//
// The program's fatal message waits for a click and ends the process; the tests keep the
// runtime's own form instead (the message on standard error, then -108 raised), so that the tests
// of the fatal path see it raise. tests/framework/services_test.cpp tests the program's form.
#include <gtest/gtest.h>

#include <cstdio>

#include "app/startup.h"
#include "platform/base/tbxmemory.h"
#include "runtime/core/failure.h"
#include "runtime/core/services.h"
#include "tests/support/scriptedchooser.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    TopLevelFailureFrame top;
    {
        TbxBlockMovingStressPause pause;
        startRuntime();
    }
    installScriptedChooser();
    frameworkServices().showFatalMessage = [](const char* message) {
        std::fprintf(stderr, "fatal: %s\n", message);
        raiseError(kErrOutOfMemory, 0);
    };
    return RUN_ALL_TESTS();
}
