// In-place character operations: each changes the object it is given (a working copy, or an
// EDictCommand standing for the character) and stores what it changed back under its tag.
#include "bitmapfonts/templatelayer.h"
#include "fontmodel/commands/commandatoms.h"
#include "fontmodel/edits/charedits.h"
#include "fontmodel/edits/parts.h"
#include "geometry/editing/handles.h"
#include "geometry/editing/hintservices.h"
#include "geometry/editing/outlineedit.h"
#include "geometry/editing/pointconstraints.h"
#include "geometry/editing/selection.h"
#include "geometry/math/transform.h"
#include "geometry/paths/engine.h"
#include "runtime/containers/tagprops.h"

using namespace edits;

namespace {

using OutlineMove = bool (*)(ObjRef outline);
using TemplateMove = bool (*)(ObjRef list);

// Tries both layers whatever the first one answers, so a selection that spans outline and template
// images moves in both. Only a layer whose move reports a change is stored back, and the answer is
// true when at least one was.
bool moveSelection(ObjRef character, OutlineMove outlineMove, TemplateMove templateMove) {
    bool moved = false;
    const ObjRef outline = outlineOf(character);
    if (outline != kNullObject && outlineMove(outline)) {
        storePartBack(character, tag::Outline, outline);
        moved = true;
    }
    const ObjRef templates = templatesOf(character);
    if (templates != kNullObject && templateMove(templates)) {
        storePartBack(character, tag::Pixels, templates);
        moved = true;
    }
    return moved;
}

// The matrix in 16.16 (a float record converted, rounding).
TransformRecord fixedMatrix(const TransformRecord& matrix) {
    // Works on a copy because the caller's matrix is still needed in its own form. fixedAt reads
    // 16.16 coefficients, so callers here convert before they take a single coefficient out.
    TransformRecord m = matrix;
    convertMatrixToFixed(m, true);
    return m;
}

}  // namespace

bool roundCharacterToGrid(ObjRef character, const GridSettings& settings) {
    const ObjRef outline = outlineOf(character);
    if (outline == kNullObject) return false;
    // A false answer means no node changed; the outline is then not stored, so no change is
    // recorded or announced.
    if (!elementOperations().roundOutlineToGrid(outline, settings.grid, settings.options, settings.allPoints != 0))
        return false;
    storePartBack(character, tag::Outline, outline);
    return true;
}

// Each of these four moves pairs an outline operation with the template operation of the same
// direction, so the stacking order changes alike in both layers.
bool moveSelectionForward(ObjRef character) {
    return moveSelection(character, elementOperations().moveSelectedPathsTowardEnd, &moveSelectedTemplatesForward);
}
bool moveSelectionToEnd(ObjRef character) {
    return moveSelection(character, elementOperations().gatherSelectedPathsAtEnd, &moveSelectedTemplatesToEnd);
}
bool moveSelectionBackward(ObjRef character) {
    return moveSelection(character, elementOperations().moveSelectedPathsTowardStart, &moveSelectedTemplatesBackward);
}
bool moveSelectionToStart(ObjRef character) {
    return moveSelection(character, elementOperations().gatherSelectedPathsAtStart, &moveSelectedTemplatesToStart);
}

void correctCharacterDirections(ObjRef character, bool reverse) {
    const ObjRef outline = outlineOf(character);
    if (outline == kNullObject) return;
    if (elementOperations().applyCorrectDirections(outline, reverse)) storePartBack(character, tag::Outline, outline);
}

bool splitCharacterComposites(ObjRef character, bool* splitAll) {
    const ObjRef outline = outlineOf(character);
    bool all = false;
    // The split needs somewhere to write its flag, so a local takes the place of a null splitAll.
    // Without an outline the caller's flag is left untouched.
    if (outline == kNullObject || !splitCompositePaths(outline, splitAll ? splitAll : &all)) return false;
    send(sel::Object::SetObject, character, tag::Outline, 0, outline);
    // Sent between the store and the tag's notice, so whoever hears of the changed references
    // already finds the split outline in place.
    send(sel::Object::Changed, character, commandAtom(CommandAtom::RefsChanged));
    send(sel::Object::TagChanged, character, tag::Outline);
    return true;
}

bool setPointKindInOutline(ObjRef character, uint16_t options, HitRecord* hit) {
    const ObjRef outline = outlineOf(character);
    return outline != kNullObject && forEachPathNode(outline, options, hit);
}

int32_t getSelectionDirection(ObjRef character) {
    const ObjRef outline = outlineOf(character);
    return outline == kNullObject ? 0 : getPathSelectionDirection(outline);
}

void setSelectionDirection(ObjRef character, int32_t direction) {
    const ObjRef outline = outlineOf(character);
    if (outline != kNullObject) setPathSelectionDirection(outline, direction);
}

// Transforms each part that the kind covers. The whole character takes in everything except the
// font's zones, while the selection takes in only outline and templates, plus hints that follow
// the outline. The answer covers only hints that followed the outline; for kinds that move hints
// directly, transformCharacterUndoably records them without relying on it.
bool applyDragTransform(ObjRef character, int32_t kind, PointReference reference, const TransformRecord& matrix,
                        ObjRef characterList) {
    bool hintsMoved = false;
    const bool sum = isSumKind(kind);
    const ObjRef outline = outlineOf(character);
    if (outline != kNullObject && (kind == kHitWholeCharacter || kind == kHitSelection || isKind(kind, tag::Outline) || sum)) {
        // A sum kind means both layers, so each layer is handed its own kind instead: 156 + 7 =
        // 163 goes to the outline as 156 and to the templates below as 7.
        transformPathPart(outline, sum ? hitKindOfTag(tag::Outline) : kind, reference, matrix, characterList);
        // Hints go with the outline only when all of it moves.
        const ObjRef hints = hintServices().getHintsIfSelected(character);
        // The test looks at the selected nodes, not at the kind: with 12 nodes, 12 selected take
        // the hints along and 11 leave them, even in a drag of the whole character.
        if (hints != kNullObject && countSelectedPoints(outline, nullptr) == nodeCount(outline)) {
            hintServices().transformHintLists(hints, &matrix);
            hintsMoved = true;
        }
    }
    const ObjRef templates = templatesOf(character);
    if (templates != kNullObject &&
        (kind == kHitWholeCharacter || kind == kHitSelection || isKind(kind, tag::Pixels) || sum))
        transformLayerPart(templates, sum ? hitKindOfTag(tag::Pixels) : kind, reference, matrix);
    const ObjRef guides = guidesOf(character);
    if (guides != kNullObject && (kind == kHitWholeCharacter || isKind(kind, tag::Guides)))
        send(sel::Guidelines::TransformGuides, guides, static_cast<int32_t>(reference.index), &matrix);
    // A character without an origin keeps having none.
    if ((kind == kHitWholeCharacter || isKind(kind, tag::Origin)) && hasTag(character, tag::Origin)) {
        FixedPoint origin{};
        getTaggedPoint(character, tag::Origin, &origin);
        FixedPoint mapped{};
        transformPoint(matrix, origin.x, origin.y, mapped);
        setTaggedPoint(character, tag::Origin, 0, mapped);
    }
    if (kind == kHitWholeCharacter || isKind(kind, tag::Width)) {
        // The width is mapped as the point (width, 0), so it follows both the scale and the
        // horizontal shift, and is held at 0 or more: 500 shifted by -600 gives -100 and is stored
        // as 0. An unchanged width is not written, which keeps a needless store out of a recording
        // command.
        const Fixed width = tagFixed(character, tag::Width);
        FixedPoint mapped{};
        transformPoint(matrix, width, 0, mapped);
        const Fixed x = mapped.x < 0 ? 0 : mapped.x;
        if (x != width) putFixed(character, tag::Width, 0, x);
    }
    // Zones belong to the font, so this changes the font itself and not the working copy. It
    // therefore needs the zone kind and is not part of a whole-character drag. Only the vertical
    // shift is used.
    if (isKind(kind, tag::BlueZones)) {
        const TransformRecord m = fixedMatrix(matrix);
        hintServices().moveCharacterZoneEdges(fontOf(character), m.fixedAt(kCoefTy));
    }
    if (kind == kHitWholeCharacter || isKind(kind, tag::Hints)) {
        // With these flags the drag swaps the edges of the hint that the reference names, and the
        // matrix plays no part. Otherwise the selected hints move by the shift alone; scaling
        // reaches hints only through the outline branch above, which passes the full matrix.
        if (reference.flags == 0x20) {
            hintServices().swapHintEdges(character, reference.part, static_cast<int32_t>(reference.toWord()));
        } else {
            const TransformRecord m = fixedMatrix(matrix);
            hintServices().moveSelectedHints(character, m.fixedAt(kCoefTx), m.fixedAt(kCoefTy));
        }
    }
    return hintsMoved;
}

ObjRef placePathPointEdit(ObjRef character, Fixed x, Fixed y, uint16_t options, bool reshapeEnd, bool allowNewContour,
                          HitRecord* hit, bool* inserted) {
    // Reset before the first return, so every path that inserts no node leaves it false.
    if (inserted) *inserted = false;
    const ObjRef outline = outlineOf(character);
    if (outline == kNullObject) return kNullObject;
    // Each try answers a new outline or null, so nothing is held between them.
    ObjRef fresh = extendOpenContour(outline, x, y, options, reshapeEnd, hit);
    if (fresh == kNullObject) {
        fresh = insertPointAtNearestSegment(outline, x, y, options, hit);
        if (fresh != kNullObject && inserted) *inserted = true;
    }
    if (fresh == kNullObject && allowNewContour) fresh = startNewContourAt(outline, x, y, options, hit);
    NewObject made(fresh);
    if (!made) return kNullObject;
    // Duplicated only once there is a new outline, so a click without effect costs no copy. The
    // holder keeps that outline until the copy has it, so it is disposed of if the duplicate
    // cannot be made.
    NewObject copy(duplicateCharacter(character));
    if (!copy) return kNullObject;
    send(sel::Object::SetObject, copy.get(), tag::Outline, 0, made.get());
    // Released only after the store has succeeded; releasing it earlier would leak the outline if
    // the store failed.
    made.take();
    return copy.take();
}
