// Entry points into the application object that the framework's services call before the
// application's own event loop and responder chain exist: a menu command (MApp::DoCommand with
// the command, the menu object and the command number), an event handed on by a cancel poll
// (MApp::HandleEvent), and the sound effects of the progress window. Each starts as a stand-in
// that does nothing; the program (and a test, for its scope) points them at what serves them.
#pragma once
#include <cstdint>

#include "platform/base/tbxtypes.h"
#include "runtime/core/types.h"

struct ApplicationEntries {
    void (*doCommand)(int32_t command, ObjRef menu, int32_t commandNumber);
    void (*handleEvent)(const TbxEvent* event, int32_t option);
    // Kind 0 the busy sound (looped with flags 1), kind 3 the end of a shown progress window.
    void (*playSoundEffect)(int32_t kind, int32_t flags);
};

ApplicationEntries& applicationEntries();
