// Fuzz entry point over the path engine: the bytes are contours on a 16 by 16 grid of 8-unit
// steps (so edges coincide, cross at vertices and fold back), loaded into a set, nested and
// merged under the fill rule the first byte picks. Any input ends normally or with an engine
// failure, never a crash or a hang, and every engine chunk is given back.
//
// Bytes: the first picks the fill rule (bit 0: even-odd; bit 1 is not used); then each
// byte is a point (high nibble x, low nibble y), except 0xFF, which closes the contour.
#include "app/startup.h"
#include "outlineops/engine/loading.h"
#include "outlineops/engine/nesting.h"
#include "outlineops/engine/overlap.h"
#include "runtime/core/failure.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) return 0;
    startRuntime();
    tryWithFailureFrame([&] {
        PathSet* set = newPathSet();
        bool open = false;
        for (size_t i = 1; i < size; ++i) {
            if (data[i] == 0xFF) {
                if (open) closePathSetContour(set);
                open = false;
                continue;
            }
            const Fixed x = fixedFromInt(8 * (data[i] >> 4)), y = fixedFromInt(8 * (data[i] & 15));
            if (!open) beginPathSetContour(set, x, y);
            else addPathSetLine(set, x, y);
            open = true;
        }
        if (open) closePathSetContour(set);
        buildContourNestingTree(set);
        setPathSetFillRule(set, (data[0] & 1) ? FillRule::kEvenOdd : FillRule::kNonzero);
        removePathSetOverlaps(set);
    });
    freeAllPathSets();
    if (engineChunkCount() != 0) std::abort();
    return 0;
}
