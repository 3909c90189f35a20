#include "app/startup.h"

#include "platform/tbxresources.h"
#include "geometry/editing/hitnames.h"
#include "runtime/core/classsystem.h"
#include "runtime/core/memory.h"

void startRuntime() {
    static bool started = false;
    if (started) return;
    started = true;
    TbxOpenProgramResourceFile();  // without it every resource look-up answers "not found"
    initObjectMemory(0);
    registerAllClasses();
    classInitAll();
    loadHitKindNames();
}
