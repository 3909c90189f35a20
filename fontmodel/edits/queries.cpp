// The character-level queries of the editing tools between edits: counting the selection, hit
// testing, marquee selection, the marks, and the reference points, feedback and snapping of a
// drag. The outline's part goes to the editor views' hooks, the template layer's to its list, the
// hints' and zones' to the hinting library.
#include <cstdlib>

#include "bitmapfonts/templatelayer.h"
#include "fontmodel/edits/charedits.h"
#include "fontmodel/edits/parts.h"
#include "geometry/editing/editinghooks.h"
#include "geometry/editing/hintservices.h"
#include "geometry/editing/selection.h"
#include "geometry/math/fixedrect.h"
#include "geometry/math/transform.h"
#include "geometry/paths/engine.h"
#include "runtime/containers/tagprops.h"

using namespace edits;

namespace {

// The running area is copied first, so the union reads its operands from rectangles that the
// result is not written into.
void unite(FixedRect& area, FixedRect part) {
    FixedRect whole = area;
    unionRects(whole, part, area);
}

// Starts from a rectangle with no size at the point and lets the view hook widen it by what a mark
// needs.
FixedRect markRectAt(const FixedPoint& p) {
    FixedRect r{};
    setRectFromPoints(r, p.x, p.y, p.x, p.y);
    editorViewHooks().outsetRectForMarks(&r);
    return r;
}

// The mark drawing pen for a scope.
struct MarkDrawingScope {
    // Begin and end are tied to the object's lifetime, so leaving the block in any way still ends
    // mark drawing.
    MarkDrawingScope() { editorViewHooks().beginMarkDrawing(); }
    ~MarkDrawingScope() { editorViewHooks().endMarkDrawing(); }
};

// Widened to 64 bits before subtracting: raw values of 2000000000 and -2000000000 lie 4000000000
// apart, which a 32-bit difference could not hold.
int64_t distance(Fixed a, Fixed b) { return std::llabs(int64_t{fixedRaw(a)} - fixedRaw(b)); }

HitRecord hitOf(int32_t tag, int16_t index = 0) { return HitRecord{hitKindOfTag(tag), index, 0, 0}; }

}  // namespace

// Counts only the kinds whose bit is set in mask and returns their sum. With an info record it
// also fills in counts and bounds; referenceIndex and templateIndex are read on entry and written
// back, so the caller sets them before the call.
uint16_t countSelection(ObjRef character, SelectionInfo* info, int32_t mask) {
    // Without an info record the two indexes live here.
    uint16_t referenceIndex = info ? info->referenceIndex : 0;
    uint16_t templateIndex = info ? info->templateIndex : 0;
    // The bounds start out empty on each call, while the two indexes keep the caller's values.
    // tally.bounds points into this same record, so a memberwise copy of the record would still
    // refer to the original's pointBounds.
    if (info) {
        for (FixedRect* r : {&info->pointBounds, &info->referenceBounds, &info->templateBounds, &info->zoneBounds,
                             &info->hintBounds, &info->unionBounds})
            *r = emptyFixedRect;
        info->tally.bounds = &info->pointBounds;
    }
    uint16_t points = 0, references = 0, templates = 0, zones = 0, hints = 0;
    const ObjRef outline = outlineOf(character);
    if (mask & kCountPoints) points = countPathSelection(outline, info ? &info->tally : nullptr);
    if ((mask & kCountReferences) && outline != kNullObject) {
        // The counting call works on a 32-bit index, so the 16-bit one goes through a local and is
        // narrowed again afterwards.
        int32_t index = referenceIndex;
        references = countSelectedPaths(outline, info ? &info->referenceBounds : nullptr, &index);
        referenceIndex = static_cast<uint16_t>(index);
    }
    const ObjRef list = templatesOf(character);
    if ((mask & kCountTemplates) && list != kNullObject) {
        int32_t index = templateIndex;
        templates = countSelectedElements(list, info ? &info->templateBounds : nullptr, &index);
        templateIndex = static_cast<uint16_t>(index);
    }
    // Zones are counted without looking for a part of the character first, whereas hints are
    // counted only when the character has a hints object.
    if (mask & kCountZones) zones = hintServices().countSelectedZones(character, info ? &info->zoneBounds : nullptr, mask);
    if ((mask & kCountHints) && hintsOf(character) != kNullObject)
        hints = hintServices().countSelectedHints(character, info ? &info->hintBounds : nullptr, mask);
    if (info) {
        info->pointCount = points;
        info->referenceCount = references;
        info->templateCount = templates;
        info->zoneCount = zones;
        info->hintCount = hints;
        info->referenceIndex = referenceIndex;
        info->templateIndex = templateIndex;
        // unionBounds was emptied above, so it ends up covering just the five areas of this call.
        for (const FixedRect* r :
             {&info->pointBounds, &info->referenceBounds, &info->templateBounds, &info->zoneBounds, &info->hintBounds})
            unite(info->unionBounds, *r);
    }
    // The sum is formed as an int and cut to 16 bits, so a total above 65535 wraps.
    return static_cast<uint16_t>(points + references + templates + zones + hints);
}

// Tests the parts in a fixed order of precedence: outline, template layer, origin, width line,
// guides, then hints and zones. hit->kind is read after the outline test without being set here,
// so it must be kHitNothing by then for the later parts to get their turn.
bool hitTestCharacter(ObjRef character, const FixedRect& pick, int32_t flags, int32_t operation, int32_t layers,
                      HitRecord* hit) {
    const ObjRef outline = outlineOf(character);
    if (outline != kNullObject && editorViewHooks().hitTestOutline(outline, &pick, flags, operation, layers, hit))
        return true;
    const ObjRef list = templatesOf(character);
    if (hit->kind == kHitNothing && list != kNullObject && hitTestLayer(list, pick, flags, operation, hit)) return true;
    // A kind left in the record by a test that returned false ends the search as a miss. Operation
    // 6 goes no further than outline and templates; operation 5 leaves out only the origin.
    if (hit->kind != kHitNothing || operation == 6) return false;
    if (operation != 5 && hasTag(character, tag::Origin)) {
        FixedPoint origin{};
        getTaggedPoint(character, tag::Origin, &origin);
        if (rectContainsPoint(pick, origin.x, origin.y)) {
            *hit = hitOf(tag::Origin);
            return true;
        }
    }
    // The width line is vertical and endless, so only the x range of the pick matters and both
    // ends count: a width of 600 is hit by a pick from 598 to 600 at any height.
    if (layers & 0x2) {
        const Fixed width = tagFixed(character, tag::Width);
        if (pick.xmin <= width && width <= pick.xmax) {
            *hit = hitOf(tag::Width);
            return true;
        }
    }
    const ObjRef guides = guidesOf(character);
    int32_t reference = 0;
    if (guides != kNullObject && send(sel::Guidelines::HitTest, guides, &pick, &reference)) {
        *hit = hitOf(tag::Guides, static_cast<int16_t>(reference));
        return true;
    }
    // Hints and zone edges are both tried. A zone hit replaces the record a hint hit has filled
    // in, and a zone miss keeps the hint's result.
    bool result = false;
    if ((layers & 0x1) && hintsOf(character) != kNullObject)
        result = hintServices().hitTestHints(character, &pick, flags, hit);
    if ((layers & 0x8) && hintServices().hitTestZoneEdges(character, &pick, flags, operation, hit)) {
        *hit = hitOf(tag::BlueZones);
        result = true;
    }
    return result;
}

// Selects in the outline, the template layer and the hints, and gathers the area each one reports.
// Origin, width, guides and zones take no part; area may be null.
void marqueeSelectInCharacter(ObjRef character, const FixedRect& marquee, bool extend, int32_t markMode,
                              FixedRect* area) {
    FixedRect total = emptyFixedRect;
    const ObjRef outline = outlineOf(character);
    if (outline != kNullObject) editorViewHooks().marqueeSelectOutlinePoints(outline, &marquee, extend, markMode, &total);
    const ObjRef list = templatesOf(character);
    if (list != kNullObject) {
        FixedRect part = emptyFixedRect;
        marqueeSelectTemplates(list, marquee, extend, part);
        unite(total, part);
    }
    if (hintsOf(character) != kNullObject) {
        FixedRect part = emptyFixedRect;
        hintServices().marqueeSelectHints(character, &marquee, extend, &part);
        unite(total, part);
    }
    if (area) *area = total;
}

void drawCharacterMarks(ObjRef character, ObjRef, int32_t markMode, FixedRect* area) {
    FixedRect total = emptyFixedRect;
    // Kept apart until the outline hook has been given total, so the origin's mark stays in the
    // area whatever the hook stores there.
    FixedRect originRect = emptyFixedRect;
    if (hasTag(character, tag::Origin)) {
        FixedPoint origin{};
        getTaggedPoint(character, tag::Origin, &origin);
        {
            MarkDrawingScope pen;
            drawPointMarker(8, origin.x, origin.y, markMode);
        }
        originRect = markRectAt(origin);
    }
    const ObjRef outline = outlineOf(character);
    if (outline != kNullObject) editorViewHooks().drawOutlinePointMarks(outline, markMode, &total);
    unite(total, originRect);
    const ObjRef list = templatesOf(character);
    if (list != kNullObject) {
        FixedRect part = emptyFixedRect;
        drawSelectedTemplateBoxes(list, part);
        unite(total, part);
    }
    if (area) *area = total;
}

// Gives the points a drag is measured from, and false when the kind has none. first and second
// must be valid pointers; third may be null for kinds other than the outline, where it simply
// repeats first.
bool getDragReference(ObjRef character, int32_t kind, PointReference reference, FixedPoint* first, FixedPoint* second,
                      FixedPoint* third) {
    if (isKind(kind, tag::Outline)) {
        const ObjRef outline = outlineOf(character);
        return outline != kNullObject &&
               editorViewHooks().getHitReferencePoints(outline, kind, reference, first, second, third);
    }
    bool handled = false;
    if (isKind(kind, tag::Pixels)) {
        const ObjRef list = templatesOf(character);
        handled = list != kNullObject && getBoxHandleCorners(list, reference, first, second);
    } else if (isKind(kind, tag::Width)) {
        *first = *second = FixedPoint{tagFixed(character, tag::Width), 0};
        handled = true;
    } else if (isKind(kind, tag::Guides)) {
        // Without a guides object the reference is (0, 0) and the call still succeeds.
        const ObjRef guides = guidesOf(character);
        *first = FixedPoint{0, 0};
        if (guides != kNullObject) send(sel::Guidelines::ReferencePoint, guides, static_cast<int32_t>(reference.index), first);
        *second = *first;
        handled = true;
    } else if (isKind(kind, tag::Origin)) {
        getTaggedPoint(character, tag::Origin, first);
        *second = *first;
        handled = true;
    }
    if (handled && third) *third = *first;
    return handled;
}

// Draws the dragged part as it would look under matrix, leaving the character unchanged. The first
// chain picks at most one part; the two tests after it stand alone, so kHitSelection draws both
// outline and template boxes, while kHitWholeCharacter draws the outline only.
void drawDragFeedback(ObjRef character, int32_t kind, PointReference reference, const TransformRecord& matrix,
                      int32_t markMode, FixedRect* area, int32_t extra) {
    FixedRect total = emptyFixedRect;
    MarkDrawingScope pen;
    if (isKind(kind, tag::Origin)) {
        FixedPoint origin{}, mapped{};
        getTaggedPoint(character, tag::Origin, &origin);
        transformPoint(matrix, origin.x, origin.y, mapped);
        drawPointMarker(8, mapped.x, mapped.y, markMode);
        total = markRectAt(mapped);
    } else if (isKind(kind, tag::Width)) {
        FixedPoint mapped{};
        transformPoint(matrix, tagFixed(character, tag::Width), 0, mapped);
        // The width line is not drawn left of zero: a width of 500 moved by -600 maps to -100 and
        // is shown at 0.
        const Fixed x = mapped.x < 0 ? 0 : mapped.x;
        constexpr Fixed kSpan = 1000 * kFixedOne;
        editorViewHooks().drawMarkLine(x, -kSpan, x, kSpan, markMode);
        setRectFromPoints(total, x, -kSpan, x, kSpan);
        editorViewHooks().outsetRectForMarks(&total);
    } else if (isKind(kind, tag::Guides)) {
        const ObjRef guides = guidesOf(character);
        if (guides != kNullObject)
            send(sel::Guidelines::DrawForDrag, guides, static_cast<int32_t>(reference.index), &matrix, &total);
    } else if (isKind(kind, tag::BlueZones)) {
        hintServices().drawZonesForDrag(character, &matrix, markMode, &total);
    } else if (isKind(kind, tag::Hints)) {
        hintServices().drawHintsForDrag(character, &matrix, markMode, &total);
    }
    if (isKind(kind, tag::Outline) || kind == kHitSelection || kind == kHitWholeCharacter) {
        const ObjRef outline = outlineOf(character);
        if (outline != kNullObject)
            editorViewHooks().drawOutlineForDrag(outline, kind, reference, &matrix, markMode, &total, extra);
    }
    if (isKind(kind, tag::Pixels) || kind == kHitSelection) {
        const ObjRef list = templatesOf(character);
        if (list != kNullObject) {
            FixedRect part = emptyFixedRect;
            drawBoxHandleFeedback(list, kind, reference, matrix, part);
            unite(total, part);
        }
    }
    if (area) *area = total;
}

// Bit 0x1 of flags tries the outline's points, and a hit there ends the search. Bit 0x2 tries the
// metric lines and guides, with x and y snapping independently: the metric lines write only the
// coordinate that snaps, so the caller must have filled in the other.
bool snapDragPoint(ObjRef character, ObjRef guidesCharacter, Fixed tolerance, Fixed x, Fixed y, FixedPoint* point,
                   int32_t flags) {
    bool snapped = false;
    if (flags & 0x1) {
        snapped = elementOperations().findSnapPointInOutline(outlineOf(character), tolerance, x, y, point);
        if (snapped) return true;
    }
    if (!(flags & 0x2)) return snapped;
    // Hold the best distance so far on each axis. With tolerance 5, width 600 and x 597, the
    // candidate 0 is too far, 600 is 3 away, so point->x becomes 600 and bx becomes 3. A distance
    // equal to the tolerance does not snap, and on a tie the earlier candidate stays.
    int64_t bx = fixedRaw(tolerance), by = fixedRaw(tolerance);
    const Fixed width = tagFixed(character, tag::Width);
    for (const Fixed candidate : {Fixed{0}, width}) {
        const int64_t d = distance(x, candidate);
        if (d < fixedRaw(tolerance) && d < bx) {
            point->x = candidate;
            bx = d;
            snapped = true;
        }
    }
    const ObjRef font = fontOf(character);
    const Fixed ascent = font != kNullObject ? tagFixed(font, tag::Ascent) : 0;
    const Fixed descent = font != kNullObject ? tagFixed(font, tag::Descent) : 0;
    // The descent is held as a distance below the baseline, so 200 gives a candidate at -200.
    // Without a font, ascent and descent are 0 and merely repeat the baseline.
    for (const Fixed candidate : {Fixed{0}, ascent, fixedFromRaw(static_cast<int32_t>(-int64_t{fixedRaw(descent)}))}) {
        const int64_t d = distance(y, candidate);
        if (d < fixedRaw(tolerance) && d < by) {
            point->y = candidate;
            by = d;
            // A y snap is a snap: the caller uses the point only when one is reported.
            snapped = true;
        }
    }
    // Guides may come from another character than the one being edited. They get the larger of the
    // two remaining distances as tolerance, and the send stands before the || so that it runs even
    // after a metric snap.
    const ObjRef guides = guidesCharacter != kNullObject ? guidesOf(guidesCharacter) : kNullObject;
    if (guides != kNullObject)
        snapped = send(sel::Guidelines::Snap, guides, fixedFromRaw(static_cast<int32_t>(bx > by ? bx : by)), x, y, point) || snapped;
    return snapped;
}
