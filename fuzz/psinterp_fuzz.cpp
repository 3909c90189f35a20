// Fuzz entry point over the interpreter: any bytes run as a PostScript program in a fresh
// executive with the graphics operators, inside a graphics run scope, under a small step budget and end cleanly, never a crash, a hang or a huge allocation.
//
// The first byte picks how the bytes reach the executive:
//   0xF1  a PFA font file: "currentfile eexec" in clear text, then the rest (binary or hexadecimal
//         cipher text), read through a plain filter;
//   0xF2  a PFB font file: a clear segment ending in "currentfile eexec", then the rest as the
//         file's further segments (headers and all), read through a plain filter over the segment
//         reader;
//   else  the bytes themselves as a program.
#include "fuzz/fuzzsupport.h"
#include "geometry/math/transform.h"
#include "postscript/interpreter/executive.h"
#include "postscript/interpreter/graphicsops.h"
#include "postscript/selectors.h"
#include "postscript/interpreter/operators.h"
#include "runtime/io/filter.h"
#include "runtime/io/stream.h"

#include <string>

namespace psinterp_fuzz {

inline constexpr uint8_t kPfaMode = 0xF1;
inline constexpr uint8_t kPfbMode = 0xF2;

// The stream the executive reads: the bytes as they are, or wrapped in a font file's stack.
inline ObjRef inputFor(const uint8_t* data, size_t size) {
    if (size == 0 || (data[0] != kPfaMode && data[0] != kPfbMode)) return fuzzsupport::heapStreamWith(data, size);
    std::string file;
    const std::string clear = "%!\ncurrentfile eexec\r\n";
    if (data[0] == kPfaMode) {
        file = clear;
    } else {
        const auto n = static_cast<uint32_t>(clear.size());
        file = std::string{char(0x80), char(1), char(n), char(n >> 8), char(n >> 16), char(n >> 24)} + clear;
    }
    file.append(reinterpret_cast<const char*>(data) + 1, size - 1);
    Retained stream(fuzzsupport::heapStreamWith(file.data(), file.size()));
    if (data[0] == kPfaMode) return newFilterOnStream(cls::Filter, stream.get());
    Retained segments(newFilterOnStream(cls::PCFontFilter, stream.get()));
    return newFilterOnStream(cls::Filter, segments.get());
}

}  // namespace psinterp_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const ObjRef output = [] {
        startRuntime();
        return retain(newHeapStream());
    }();
    const fuzzsupport::InterpreterBudget budget;
    setConsoleStreams(kNullObject, output);
    tryWithFailureFrame([&] {
        Retained input(psinterp_fuzz::inputFor(data, size));
        Retained ex(newExecutive(cls::MGXecutive));
        GraphicsRunScope graphics(identityMatrix);
        runInput(ex.get(), input.get());
    });
    streamCutAt(output, 0);
    setConsoleStreams(kNullObject, kNullObject);
    return 0;
}
