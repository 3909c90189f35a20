#include "app/startup.h"

#include "framework/platform/tbxresources.h"
#include "geometry/hitnames.h"
#include "runtime/classsystem.h"
#include "runtime/memory.h"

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
