// Fuzz entry point over the interpreter: any bytes run as a PostScript program in a fresh
// executive under a small step budget and end cleanly, never a crash, a hang or a huge allocation.
#include "app/startup.h"
#include "postscript/interpreter/executive.h"
#include "postscript/selectors.h"
#include "postscript/interpreter/operators.h"
#include "runtime/io/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool started = false;
    static ObjRef output{};
    if (!started) {
        startRuntime();
        output = retain(newHeapStream());
        started = true;
    }
    setConsoleStreams(kNullObject, output);
    const int64_t savedSteps = stepBudget();
    const int64_t savedMemory = memoryBudget();
    setStepBudget(200000);
    setMemoryBudget(16 * 1024 * 1024);
    tryWithFailureFrame([&] {
        Retained input(newHeapStream());
        int32_t count = static_cast<int32_t>(size);
        streamWrite(input.get(), &count, data);
        streamSetPosition(input.get(), 0);
        Retained ex(newExecutive(cls::Xecutive));
        runInput(ex.get(), input.get());
    });
    streamCutAt(output, 0);
    setStepBudget(savedSteps);
    setMemoryBudget(savedMemory);
    setConsoleStreams(kNullObject, kNullObject);
    return 0;
}
