// Fuzz entry point over object memory: the bytes are a script of calls (new blocks and pooled
// objects, frees, resizes up to 40,000 bytes, locks, unlocks, compactions, purges) under a heap
// budget the first byte may cut, run against a model of every block's contents
// (tests/runtime/allocationscript.h has the encoding). Every call returns within its bounds or
// raises for want of memory, locked blocks never move, the zones verify and every block holds
// what was written into it; anything else stops the run.
// Per-input time limit: 20 s
#include "app/startup.h"
#include "tests/runtime/allocationscript.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    startRuntime();
    const std::string problem = allocationscript::run(data, size);
    if (!problem.empty()) {
        std::fprintf(stderr, "memory script: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
