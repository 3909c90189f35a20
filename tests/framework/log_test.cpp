// The diagnostic log as the toolbox layer reaches it: a font family the layer refuses is written
// to the log with its reason.
#include <gtest/gtest.h>

#include "framework/log/logfile.h"
#include "platform/drawing/tbxtext.h"
#include "runtime/io/log.h"
#include "runtime/core/failure.h"
#include "tests/support/runtimetesting.h"

TEST(Log, RefusedFontFamiliesAreWrittenToTheLog) {
    Retained heap(newHeapStream());
    setLogStream(heap.get());
    tbxFontReports().refused("'FOND' 700: its association table of 145 entries passes the end");
    setLogStream(kNullObject);
    EXPECT_EQ(contents(heap.get()),
              "A font of the resource files is left out: 'FOND' 700: its association table of 145 entries passes the end\r\n");
}

// A log the disk cannot take (a full disk: /dev/full) loses its lines, never the work that
// reports them: writes that fail are dropped, however many there are.
TEST(Log, ALogTheDiskCannotTakeFailsNoReport) {
    setLogFilePath("/dev/full");
    Failure failure{};
    EXPECT_TRUE(tryWithFailureFrame(
        [] {
            for (int i = 0; i < 20000; ++i) {
                const int32_t mode = beginLogOutput();
                logPrintf("report %d of a long run", i);
                logNewLine();
                endLogOutput(mode);
            }
            closeLogFile();
        },
        &failure))
        << failure.code;
    setLogFilePath({});
}
