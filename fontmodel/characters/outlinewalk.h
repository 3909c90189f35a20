// The walk of a character's outline that drawing and filling share: composites member by member,
// a character reference through its placement (then the matrix) into the referenced character's
// outline, and every other path handed to the leaf with the matrix it is drawn through.
//
// An outline read from a file can reach itself through references or nested composites: every
// descent counts its depth (CompositeDescent) and a member past the limit is left out, so the walk
// ends without raising.
#pragma once
#include "fontmodel/characters/character.h"
#include "fontmodel/selectors.h"
#include "geometry/math/transform.h"
#include "geometry/paths/comppath.h"
#include "runtime/containers/array.h"

// Which composites go to the leaf whole.
enum class OutlineWalkComposites : uint8_t {
    Descend,        // every composite member by member
    WholeWhenFlat,  // a composite holding no nested composite or reference in one piece
};

// leaf(ObjRef path, const TransformRecord& matrix) for each path the walk reaches.
template <typename Leaf>
void walkOutlineParts(ObjRef path, const TransformRecord& matrix, OutlineWalkComposites composites, Leaf& leaf) {
    if (path == kNullObject) return;
    if (isKindOf(path, cls::CompPath)) {
        if (CompositeDescent::atLimit()) return;
        CompositeDescent level;
        const ObjRef list = compositeMembers(path);
        const int32_t n = list == kNullObject ? 0 : send(sel::MList::ObjectCount, list);
        if (composites == OutlineWalkComposites::WholeWhenFlat) {
            bool contoursOnly = true;
            for (int32_t i = 0; i < n && contoursOnly; ++i)
                contoursOnly = !isKindOf(objectAt(list, i), cls::GenericCompPath);
            if (contoursOnly) {  // nothing to descend into: one walk of the whole outline
                leaf(path, matrix);
                return;
            }
        }
        for (int32_t i = 0; i < n; ++i) walkOutlineParts(objectAt(list, i), matrix, composites, leaf);
        return;
    }
    if (isKindOf(path, cls::CharCompPath)) {
        const ObjRef outline = characterOutline(send(sel::CharCompPath::ReferencedCharacter, path));
        if (outline == kNullObject || CompositeDescent::atLimit()) return;
        CompositeDescent level;
        TransformRecord placed;
        send(sel::CharCompPath::GetTransforms, path, &placed, nullptr);
        TransformRecord product = matrix;
        concatMatrix(placed, product);  // the reference's placement, then matrix
        walkOutlineParts(outline, product, composites, leaf);
        return;
    }
    leaf(path, matrix);
}
