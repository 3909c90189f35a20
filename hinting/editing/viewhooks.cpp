#include "hinting/editing/viewhooks.h"

#include "fontmodel/selectors.h"
#include "runtime/core/object.h"

namespace {

void countInvalidation(ObjRef, bool) { ++hintViewTally().invalidations; }
void countMenuAdjustment(ObjRef) { ++hintViewTally().menuAdjustments; }

// Without an editor a command goes to the document manager passed as the view; any other view
// has the command done at once (the caller holds it and drops it).
void performDirectly(ObjRef view, ObjRef command) {
    ++hintViewTally().commandsPerformed;
    if (view != kNullObject && isKindOf(view, cls::DocMan)) {
        send(sel::DocMan::PerformCommand, view, command);
        return;
    }
    send(sel::Command::DoIt, command);
}

}  // namespace

HintViewHooks& hintViewHooks() {
    // Process-wide seam, filled at start-up.
    static HintViewHooks hooks{&countInvalidation, &countMenuAdjustment, &performDirectly};
    return hooks;
}

HintViewTally& hintViewTally() {
    // Process-wide, with the stand-ins whose calls it counts.
    static HintViewTally tally;
    return tally;
}

void refreshHintView(ObjRef view) {
    hintViewHooks().invalidateView(view, true);
    hintViewHooks().adjustMenus(view);
}
