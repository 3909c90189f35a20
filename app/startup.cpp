#include "app/startup.h"

#include "runtime/classsystem.h"
#include "runtime/memory.h"

void startRuntime() {
    static bool started = false;
    if (started) return;
    started = true;
    initObjectMemory(0);
    registerAllClasses();
    classInitAll();
}
