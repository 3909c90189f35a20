// Fuzz entry point over the EPS import: any bytes run as an EPS file through importEPS into a
// 1000-unit target, with the menu import's node limit and a small step budget. Every input must
// end cleanly, with a path or a failure, and leave the graphics device as it found it.
#include "app/startup.h"
#include "postscript/device/graphicsstate.h"
#include "postscript/interpreter/epsimport.h"
#include "postscript/interpreter/executive.h"
#include "postscript/selectors.h"
#include "runtime/io/stream.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool started = false;
    if (!started) {
        startRuntime();
        started = true;
    }
    const int64_t savedSteps = stepBudget();
    const int64_t savedMemory = memoryBudget();
    setStepBudget(200000);
    setMemoryBudget(16 * 1024 * 1024);
    const int32_t depth = gsSaveDepth();
    tryWithFailureFrame([&] {
        Retained input(newHeapStream());
        int32_t count = static_cast<int32_t>(size);
        streamWrite(input.get(), &count, data);
        streamSetPosition(input.get(), 0);
        resetRunLimits();
        Retained ex(newExecutive(cls::EPSXecutive));
        FixedRect target{0, 0, fixedFromInt(1000), fixedFromInt(1000)};
        ObjRef style = kNullObject;
        NewObject path(importEPS(ex.get(), input.get(), &style, &target, kEPSNodeLimit));
        NewObject ownStyle(style);
    });
    if (gsSaveDepth() != depth) std::abort();
    setStepBudget(savedSteps);
    setMemoryBudget(savedMemory);
    return 0;
}
