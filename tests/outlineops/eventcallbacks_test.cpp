// Callback events run the procedure registered under the event's id, and nothing else.
#include <gtest/gtest.h>

#include "outlineops/engine/eventcallbacks.h"

namespace {

int32_t gCalls = 0;
int32_t countCall(TbxEvent* event) { return ++gCalls + static_cast<int32_t>(event->when); }
int32_t otherCall(TbxEvent*) { return -1; }

TEST(EventCallbacks, AnEventRunsTheProcedureItsIdNamesAndNothingElse) {
    const uint32_t id = registerEventCallback(&countCall);
    const uint32_t other = registerEventCallback(&otherCall);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, other);
    EXPECT_EQ(registerEventCallback(&countCall), id);

    TbxEvent event{kTbxCallbackEvent, id, 100, {0, 0}, 0};
    EXPECT_EQ(runEventCallback(&event), 101);
    event.message = other;
    EXPECT_EQ(runEventCallback(&event), -1);

    // An id nobody registered, an event of another kind, and an unregistered id run nothing.
    const struct {
        uint16_t what;
        uint32_t message;
    } ignored[] = {{kTbxCallbackEvent, 0}, {kTbxCallbackEvent, 0xDEADBEEF}, {1, id}};
    for (const auto& c : ignored) {
        TbxEvent e{c.what, c.message, 0, {0, 0}, 0};
        EXPECT_EQ(runEventCallback(&e), 0) << c.what << " " << c.message;
    }
    unregisterEventCallback(id);
    event.message = id;
    EXPECT_EQ(runEventCallback(&event), 0);
    EXPECT_EQ(gCalls, 1);
    EXPECT_EQ(runEventCallback(nullptr), 0);
    unregisterEventCallback(other);
}

}  // namespace
