// The program's entry. Until the editor windows exist, it runs the start-up of the runtime
// (object memory, class registration, class initialisation) and says what it did.
#include <cstdio>

#include "runtime/core/classsystem.h"
#include "runtime/core/memory.h"
#include "app/startup.h"

int main(int argc, char** argv) {
    TopLevelFailureFrame top;
    bool ok = tryWithFailureFrame([] { startRuntime(); });
    if (!ok) {
        std::fprintf(stderr, "fontdesk: start-up failed (%d)\n", lastFailureCode());
        return 1;
    }
    int declared = 0;
    for (int32_t n = 0; n < kClassCount; ++n)
        if (isDeclaredClass(ClassId{n})) ++declared;
    MemoryStats stats = getMemoryStats();
    std::printf("fontdesk: object memory started (zone capacity %d, reserve %d bytes)\n",
                zoneCapacity(), stats.reserve);
    std::printf("fontdesk: %d classes registered (%d ids, %d reserved)\n", declared, kClassCount,
                kClassCount - declared);
    std::printf("fontdesk: class initialisation done\n");
    for (int i = 1; i < argc; ++i) std::printf("fontdesk: would open %s\n", argv[i]);
    return 0;
}
