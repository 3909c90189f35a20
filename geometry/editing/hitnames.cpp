/*
 * Turns tag numbers into interned name handles and checks that the handles can serve as hit kinds.
 * A name once found is answered from a process-wide table. The start-up check loads the names
 * first and then tests the combined kind against them.
 */
#include "geometry/editing/hitnames.h"

#include "geometry/editing/pointref.h"
#include "runtime/containers/names.h"
#include "runtime/core/object.h"
#include "runtime/io/resources.h"
#include "runtime/core/services.h"

namespace {

// Process-wide: the tag names, interned once.
ObjRef gNames[tag::Count] = {};

}  // namespace

ObjRef wellKnownTagName(int32_t tag) {
    if (tag < 0 || tag >= tag::Count) {
        raiseError(kErrRange, tag);
        return kNullObject;
    }
    if (gNames[tag] != kNullObject) return gNames[tag];
    char text[256];
    if (getIndexedString(text, kTagNameListId, static_cast<int16_t>(tag + 1)) != 0 || text[0] == 0) {
        raiseError(kErrResourceNotFound, tag);
        return kNullObject;
    }
    ObjRef name = internName(text, cls::MName);
    // A failed intern is not kept, so a later call tries again.
    if (name == kNullObject) return kNullObject;
    // Kept for the run: the hit kinds must never change their value.
    gNames[tag] = retain(name);
    if (name.id() == kHitWholeCharacter) {
        showFatalMessage("The name of tag %d has handle 1, which reads as the whole character", static_cast<int>(tag));
        return kNullObject;
    }
    return name;
}

namespace {

constexpr int32_t kHitTags[] = {tag::Origin, tag::Pixels, tag::Hints, tag::Guides, tag::Outline, tag::Width, tag::BlueZones};

}  // namespace

bool isDistinctHitKind(int32_t kind) {
    if (kind == kHitNothing || kind == kHitSelection || kind == kHitWholeCharacter) return false;
    // If the names of tags 7 and 156 had handles 5 and 9, their sum 14 would be refused when
    // another hit tag's name has handle 14.
    for (int32_t tag : kHitTags)
        if (kind == hitKindOfTag(tag)) return false;
    return true;
}

void loadHitKindNames() {
    // Stops at the first name that fails, since the sum test needs real handles.
    for (int32_t tag : kHitTags)
        if (wellKnownTagName(tag) == kNullObject) return;
    const int32_t sum = templateAndOutlineHitKind();
    if (!isDistinctHitKind(sum))
        showFatalMessage("The outline and template selection kind %d reads as another hit kind", static_cast<int>(sum));
}
