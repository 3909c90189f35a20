// The diagnostic log as the toolbox layer reaches it: a font family the layer refuses is written
// to the log with its reason.
#include <gtest/gtest.h>

#include "framework/log/logfile.h"
#include "platform/tbxtext.h"
#include "runtime/io/log.h"
#include "tests/support/runtimetesting.h"

TEST(Log, RefusedFontFamiliesAreWrittenToTheLog) {
    Retained heap(newHeapStream());
    setLogStream(heap.get());
    tbxFontReports().refused("'FOND' 700: its association table of 145 entries passes the end");
    setLogStream(kNullObject);
    EXPECT_EQ(contents(heap.get()),
              "A font of the resource files is left out: 'FOND' 700: its association table of 145 entries passes the end\r\n");
}
