// Fuzz entry point over the EPS import: any bytes run as an EPS file through importEPS into a
// 1000-unit target, with the menu import's node limit and a small step budget. Every input must
// end cleanly, with a path or a failure, and leave the graphics device as it found it.
#include "fuzz/fuzzsupport.h"
#include "postscript/device/graphicsstate.h"
#include "postscript/interpreter/epsimport.h"
#include "postscript/selectors.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    startRuntime();
    const fuzzsupport::InterpreterBudget budget;
    const int32_t depth = gsSaveDepth();
    tryWithFailureFrame([&] {
        Retained input(fuzzsupport::heapStreamWith(data, size));
        resetRunLimits();
        Retained ex(newExecutive(cls::EPSXecutive));
        FixedRect target{0, 0, fixedFromInt(1000), fixedFromInt(1000)};
        ObjRef style = kNullObject;
        NewObject path(importEPS(ex.get(), input.get(), &style, &target, kEPSNodeLimit));
        NewObject ownStyle(style);
    });
    if (gsSaveDepth() != depth) std::abort();
    return 0;
}
