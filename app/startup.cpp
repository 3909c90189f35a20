#include "app/startup.h"

#include "platform/tbxresources.h"
#include "geometry/editing/hitnames.h"
#include "postscript/device/graphicsstate.h"
#include "runtime/core/classsystem.h"
#include "runtime/core/forward.h"
#include "runtime/core/memory.h"
#include "runtime/io/tagnames.h"

void startRuntime() {
    static bool started = false;
    if (started) return;
    started = true;
    TbxOpenProgramResourceFile();  // without it every resource look-up answers "not found"
    forwardCalls().getTagName = &tagNameFromResources;
    forwardCalls().getTagForName = &tagForNameFromResources;
    initObjectMemory(0);
    registerAllClasses();
    classInitAll();
    installGraphicsDevice();
    gsInitStack(32);
    loadHitKindNames();
}
