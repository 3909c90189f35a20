#include "outlineops/engine/eventcallbacks.h"

#include <utility>
#include <vector>

namespace {

// Process-wide, like the event queue whose callback events name them: the procedures registered
// and the last id given out.
std::vector<std::pair<uint32_t, EventCallbackProcedure>> gCallbacks;
uint32_t gLastId = 0;

}  // namespace

uint32_t registerEventCallback(EventCallbackProcedure procedure) {
    for (const auto& [id, registered] : gCallbacks)
        if (registered == procedure) return id;
    gCallbacks.emplace_back(++gLastId, procedure);
    return gLastId;
}

void unregisterEventCallback(uint32_t id) {
    std::erase_if(gCallbacks, [id](const auto& entry) { return entry.first == id; });
}

int32_t runEventCallback(TbxEvent* event) {
    if (event == nullptr || event->what != kTbxCallbackEvent) return 0;
    for (const auto& [id, procedure] : gCallbacks)
        if (id == event->message) return procedure(event);
    return 0;
}
