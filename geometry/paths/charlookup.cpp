/*
 * Supplies the process-wide table of functions that leads from a font and a code to a character,
 * its outline, its font and its bounds. The defaults read tagged values from the objects
 * themselves. Callers receive the table by reference, so an entry assigned there also governs the
 * default bounds and referencedOutline, which call through the table.
 */
#include "geometry/paths/charlookup.h"

#include "geometry/math/bezier.h"
#include "geometry/math/fixedrect.h"
#include "geometry/paths/pathwalk.h"

namespace {

ObjRef objectValue(ObjRef owner, int32_t tag) {
    // A null owner, or one that does not implement GetValue, yields null, so lookups can be
    // chained without testing each owner first.
    if (owner == kNullObject || !implementsSelector(owner, cls::Object, sel::Object::GetValue.value)) return kNullObject;
    return ObjRef{send(sel::Object::GetValue, owner, tag)};
}

ObjRef defaultCharacterForCode(ObjRef font, int32_t code) {
    ObjRef table = objectValue(font, tag::Characters);
    if (table == kNullObject || !isKindOf(table, cls::LODict)) return kNullObject;
    return send(sel::LODict::ValueForKey, table, code);
}

ObjRef defaultOutlineOf(ObjRef character) {
    ObjRef outline = objectValue(character, tag::Outline);
    return outline != kNullObject && isKindOf(outline, cls::GenericCompPath) ? outline : kNullObject;
}

ObjRef defaultFontOf(ObjRef character) { return objectValue(character, tag::OwnerFont); }

// Exact bounds of the outline's segments, curves by their true extent.
struct BoundsWalker : PathWalker {
    FixedRect box;
};

// Serves moves and lines alike: a straight segment lies within the box of its end points. A move
// counts even if nothing is drawn from it. It must advance current, where boundsCurve starts its
// segment.
void boundsPoint(Fixed x, Fixed y, PathWalker* w) {
    extendRectToPoint(static_cast<BoundsWalker*>(w)->box, x, y);
    w->current = FixedPoint{x, y};
}

void boundsCurve(Fixed c1x, Fixed c1y, Fixed c2x, Fixed c2y, Fixed x, Fixed y, PathWalker* w) {
    CubicSegment segment{{w->current, {c1x, c1y}, {c2x, c2y}, {x, y}}};
    FixedRect box;
    cubicBounds(segment, box, nullptr);
    FixedRect& acc = static_cast<BoundsWalker*>(w)->box;
    // Two opposite corners suffice to take in the curve's whole box.
    extendRectToPoint(acc, box.xmin, box.ymin);
    extendRectToPoint(acc, box.xmax, box.ymax);
    w->current = FixedPoint{x, y};
}

void defaultCharacterBounds(ObjRef character, FixedRect& out) {
    out = emptyFixedRect;
    ObjRef outline = characterLookup().outlineOf(character);
    // Without an outline the result stays emptyFixedRect.
    if (outline == kNullObject) return;
    BoundsWalker walker;
    initPathWalker(outline, walker, nullptr);
    walker.box = emptyFixedRect;
    walker.move = &boundsPoint;
    walker.line = &boundsPoint;
    walker.curve = &boundsCurve;
    iterateSegments(outline, walker);
    out = walker.box;
}

// Process-wide seam, filled at start-up.
CharacterLookup gLookup{&defaultCharacterForCode, &defaultOutlineOf, &defaultFontOf, &defaultCharacterBounds,
                        [](ObjRef, bool) {}, [](ObjRef) {}};

}  // namespace

CharacterLookup& characterLookup() { return gLookup; }

ObjRef referencedOutline(ObjRef font, int32_t code) {
    ObjRef character = gLookup.characterForCode(font, code);
    return character == kNullObject ? kNullObject : gLookup.outlineOf(character);
}
