/*
 * Brings an outline back to a consistent state after edits, and replaces its composite members by
 * transformed copies of their parts. The full pass checks references, normalises, then walks the
 * nodes; splitting ends with the same sequence, without a font. Outlines are changed in place.
 */
#include "geometry/editing/pointconstraints.h"

#include "geometry/editing/handles.h"
#include "geometry/paths/charlookup.h"
#include "geometry/paths/comppath.h"
#include "geometry/paths/pathwalk.h"
#include "runtime/containers/list.h"
#include "geometry/selectors.h"

namespace {

// A null list counts as empty, so loops over it do nothing.
int32_t memberCount(ObjRef list) { return list == kNullObject ? 0 : send(sel::MList::ObjectCount, list); }

bool clearNodeFlags(NodeVisit* visitData, void* data) {
    NodeVisit& v = *visitData;
    int32_t flags = *static_cast<int32_t*>(data);
    if (flags & 1) v.points[0].flags = 0;
    if (flags & 2) v.points[1].flags = 0;
    if (flags & 4) v.points[2].flags = 0;
    v.changed = 1;
    return false;
}

// Each walk covers the whole path before the next starts, so smooth handles are aligned only after
// every automatic handle has been recomputed.
void runNodePasses(ObjRef path) {
    forEachNode(path, &classifyNode, nullptr);
    forEachNode(path, &recomputeAutomaticHandles, nullptr);
    forEachNode(path, &alignSmoothHandles, nullptr);
}

}  // namespace

void enforcePointConstraints(ObjRef path, ObjRef font) {
    checkCompositeReferences(path, font);
    send(sel::GenericPath::Normalize, path);
    runNodePasses(path);
}

bool splitCompositePaths(ObjRef outline, bool* splitAll) {
    if (outline == kNullObject || !isKindOf(outline, cls::CompPath)) return false;
    ObjRef list = compositeMembers(outline);
    MemberCensus census{};
    takeMemberCensus(list, census);
    // The flag is only ever raised here: a caller's true stands even when some composites are
    // selected.
    if (census.selectedComposites == 0) *splitAll = true;
    // A cycle would make the splitting below run for ever.
    checkCompositeReferences(outline, kNullObject);

    bool split = false;
    // After a split i stays put, so the first copy is examined next and nested composites are
    // split too. The count is read afresh because the list changes length.
    for (int32_t i = 0; i < memberCount(list);) {
        Retained composite(objectAt(list, i));
        ObjRef c = composite.get();
        if (!isKindOf(c, cls::GenericCompPath) || !(*splitAll || (send(sel::GenericPath::PathSelection, c) & 1))) {
            ++i;
            continue;
        }
        // Members other than a CharCompPath keep the identity, so their parts are copied without
        // being moved.
        TransformRecord t = identityMatrix;
        if (isKindOf(c, cls::CharCompPath)) send(sel::CharCompPath::GetTransforms, c, &t, nullptr);
        ObjRef parts = compositeMembers(c);
        int32_t n = memberCount(parts);
        // Inserting backwards at the fixed index i keeps the parts in order. With i = 1 and n = 3
        // they end at 1, 2, 3 and the composite at 4, which is i + n.
        for (int32_t j = n - 1; j >= 0; --j) {
            NewObject copy(send(sel::Object::Copy, objectAt(parts, j)));
            if (!copy) return split;
            send(sel::Atom::Transform, copy.get(), &t);
            // The set bit also makes a nested composite qualify for splitting when only selected
            // ones are split.
            send(sel::GenericPath::SetPathSelection, copy.get(),
                 send(sel::GenericPath::PathSelection, copy.get()) | 1u);
            send(sel::Array::InsertAt, list, i, copy.get().id());
            copy.take();
        }
        send(sel::MList::RemoveObjectAt, list, i + n);
        split = true;
    }

    checkCompositeReferences(outline, kNullObject);
    send(sel::GenericPath::Normalize, outline);
    runNodePasses(outline);
    return split;
}

void resetPathNodes(ObjRef path, ObjRef font, int32_t flags) {
    // Clearing comes first so that the pass under bit 8 works on the cleared words. Flags 5 clears
    // both handles and leaves the node's word.
    forEachNode(path, &clearNodeFlags, &flags);
    if (flags & 8) enforcePointConstraints(path, font);
}

void refreshCharacterPoints(ObjRef character) {
    ObjRef outline = characterLookup().outlineOf(character);
    if (outline != kNullObject) enforcePointConstraints(outline, characterLookup().fontOf(character));
}
