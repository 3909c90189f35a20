/*
 * Picks plain contours from a member list by node count and, unless all are wanted, by selection,
 * and later removes the picked ones.
 */
#include "outlineops/operations/outlinetaking.h"

#include "geometry/editing/selection.h"
#include "geometry/paths/comppath.h"
#include "geometry/paths/pathbase.h"
#include "runtime/containers/array.h"

std::vector<ObjRef> takeableContours(ObjRef members, bool all, int32_t minimumNodes) {
    std::vector<ObjRef> out;
    if (members == kNullObject) return out;
    const int32_t n = send(sel::MList::ObjectCount, members);
    for (int32_t i = 0; i < n; ++i) {
        const ObjRef m = objectAt(members, i);
        if (m == kNullObject || isKindOf(m, cls::GenericCompPath) || !isKindOf(m, cls::GenericPath)) continue;
        if (nodeCount(m) < minimumNodes) continue;
        if (!all && countSelectedPoints(m, nullptr) == 0) continue;
        out.push_back(m);
    }
    return out;
}

// Loops over a separate vector, so shrinking the member list can't upset the iteration.
void removeMembers(ObjRef members, const std::vector<ObjRef>& taken) {
    for (ObjRef m : taken) send(sel::MList::RemoveObject, members, m);
}
