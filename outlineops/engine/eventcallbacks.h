// Callback events: a long operation that wants a procedure run from the event loop posts an
// event of kind 12 whose message is the id the procedure was registered under here. The loops
// that take events (the main loop, modal loops, the cancel poll) hand such events to
// runEventCallback. An event carries a number, never an address: an id that names no registered
// procedure runs nothing.
#pragma once
#include <cstdint>

#include "platform/base/tbxtypes.h"

using EventCallbackProcedure = int32_t (*)(TbxEvent* event);

// Registers the procedure and answers its id (never 0); a procedure registered twice keeps its
// first id.
uint32_t registerEventCallback(EventCallbackProcedure procedure);
// Forgets the id; an unknown id is ignored.
void unregisterEventCallback(uint32_t id);
// Runs the procedure the callback event's message names, with the event, and answers its
// result; 0 for an event of another kind or an id that names nothing.
int32_t runEventCallback(TbxEvent* event);
