// What the hint editing calls of the outline view that shows the character: redrawing it, having
// its menus adjusted, and performing a command on its document's command stack. The editor fills
// this table when its views exist; until then the stand-ins keep a tally of the calls (the tests
// read it) and a command is performed by the document manager the view names, or done directly
// when the view is none.
#pragma once
#include <cstdint>

#include "runtime/core/types.h"

struct HintViewHooks {
    // MView::Invalidate: the view is drawn again.
    void (*invalidateView)(ObjRef view, bool erase);
    // VantaView::AdjustMenus: the view's menu commands are enabled again.
    void (*adjustMenus)(ObjRef view);
    // DocMan::PerformCommand of the view's document manager.
    void (*performCommand)(ObjRef view, ObjRef command);
};
HintViewHooks& hintViewHooks();

// What the stand-ins were asked.
struct HintViewTally {
    int32_t invalidations = 0;
    int32_t menuAdjustments = 0;
    int32_t commandsPerformed = 0;
};
HintViewTally& hintViewTally();

// The view is drawn again and its menus adjusted.
void refreshHintView(ObjRef view);
