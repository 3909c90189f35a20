#include "geometry/editing/hitnames.h"

#include "geometry/editing/pointref.h"
#include "runtime/containers/names.h"
#include "runtime/core/object.h"
#include "runtime/io/resources.h"
#include "runtime/core/services.h"

namespace {

constexpr int16_t kTagNameList = 17474;
ObjRef gNames[kTagNameCount] = {};

}  // namespace

ObjRef wellKnownTagName(int32_t tag) {
    if (tag < 0 || tag >= kTagNameCount) {
        raiseError(kErrRange, tag);
        return kNullObject;
    }
    if (gNames[tag] != kNullObject) return gNames[tag];
    char text[256];
    getIndexedString(text, kTagNameList, static_cast<int16_t>(tag + 1));
    if (lastLookupResult() != 0 || text[0] == 0) {
        raiseError(kErrResourceNotFound, tag);
        return kNullObject;
    }
    ObjRef name = internName(text, cls::MName);
    if (name == kNullObject) return kNullObject;
    // Kept for the run: the hit kinds must never change their value.
    gNames[tag] = retain(name);
    if (name.id() == kHitWholeCharacter) {
        showFatalMessage("The name of tag %d has handle 1, which reads as the whole character", static_cast<int>(tag));
        return kNullObject;
    }
    return name;
}

void loadHitKindNames() {
    for (int32_t tag : {kTagOrigin, kTagTemplateLayer, kTagHints, kTagGuides, kTagOutline, kTagAdvanceWidth, kTagBlueZones})
        wellKnownTagName(tag);
}
