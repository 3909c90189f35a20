/*
 * Computes where hint and zone marks lie, in font units, from a character's bounds, its font's
 * ascender and the current device transform. A caller takes a HintMarkLayout, asks hintMarkSlot
 * for a record's number and combines the two with markPosition; diagonals get a span from their
 * own points instead. Nothing is kept between calls, so a layout must not be used after the
 * transform has changed.
 */
#include "hinting/editing/markplacement.h"

#include <algorithm>
#include <cmath>

#include "fontmodel/characters/character.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "geometry/editing/selection.h"
#include "geometry/paths/device.h"
#include "hinting/model/hintset.h"
#include "hinting/model/operations.h"
#include "runtime/containers/array.h"
#include "runtime/containers/names.h"
#include "runtime/core/services.h"

Fixed markSpacingForPixels(Fixed pixels) {
    FixedPoint d{};
    graphicsDevice().gsInverseTransformDistance(0, pixels, d);
    // An inverse transform that gives y = -16 for the pixels yields a spacing of 16; one with y
    // upwards yields a negative value, which callers must expect. The lowest Fixed has no positive
    // counterpart, so it becomes the highest.
    return d.y == fixedFromRaw(INT32_MIN) ? fixedFromRaw(INT32_MAX) : -d.y;
}

ObjRef characterHintSetOf(ObjRef character) {
    if (character == kNullObject) return kNullObject;
    ObjRef set = tagObject(character, tag::Hints);
    // The tag may hold an object of another class; that counts as no hint set.
    return set != kNullObject && isKindOf(set, cls::CharHint) ? set : kNullObject;
}

HintMarkLayout hintMarkLayout(ObjRef character) {
    FixedRect bounds{};
    characterBounds(character, &bounds);
    const ObjRef font = characterFont(character);
    const Fixed ascender = font != kNullObject ? tagFixed(font, tag::Ascent) : 0;
    const Fixed width = tagFixed(character, tag::Width);
    HintMarkLayout layout;
    layout.spacing = markSpacingForPixels(fixedFromInt(8));
    // An empty outline has no bounds to stand above.
    const bool empty = bounds.xmin > bounds.xmax || bounds.ymin > bounds.ymax;
    layout.rowBase = empty ? ascender : std::max(ascender, bounds.ymax);
    layout.columnBase = empty ? width : std::max(width, bounds.xmax);
    return layout;
}

namespace {

// Counts the columns taken by the first upTo stems.
int32_t shownColumns(ObjRef list, int32_t upTo) {
    int32_t n = 0;
    for (int32_t i = 0; i < upTo; ++i)
        if (!hintTakesNoColumn(hintFlags(list, i))) ++n;
    return n;
}

}  // namespace

int32_t hintMarkSlot(ObjRef hintSet, int32_t kind, int32_t index) {
    const ObjRef list = hintList(hintSet, kind, false);
    if (list == kNullObject || index < 0 || index >= arrayCount(list)) return -1;
    switch (kind) {
    case 0: return index;
    // Serif rows go on above the stem rows: after 3 stems the first serif has slot 3.
    case 2: return hintListCount(hintSet, 0) + index;
    // A stem's column is the number of stems before it that take one, so a stem without a column
    // leaves no gap.
    case 1: return hintTakesNoColumn(hintFlags(list, index)) ? -1 : shownColumns(list, index);
    case 3: {
        const ObjRef stems = hintList(hintSet, 1, false);
        return (stems == kNullObject ? 0 : shownColumns(stems, arrayCount(stems))) + index;
    }
    default: return -1;
    }
}

void getDiagonalHintSpan(const HintRecord& r, FixedPoint& a, FixedPoint& b) {
    const FixedPoint p1{r.e[0], r.e[1]}, p2{r.e[2], r.e[3]}, p3{r.e[4], r.e[5]}, p4{r.e[6], r.e[7]};
    // The shorter edge is the base, as its midpoint is taken and the step goes off at a right
    // angle from there.
    const double l1 = fixedToDouble(fixedHypot(p2.x - p1.x, p2.y - p1.y));
    const double l2 = fixedToDouble(fixedHypot(p4.x - p3.x, p4.y - p3.y));
    auto midpoint = [](FixedPoint u, FixedPoint v) {
        return FixedPoint{fixedFromRaw(static_cast<int32_t>((int64_t{fixedRaw(u.x)} + fixedRaw(v.x)) / 2)),
                          fixedFromRaw(static_cast<int32_t>((int64_t{fixedRaw(u.y)} + fixedRaw(v.y)) / 2))};
    };
    // The point moved by d along (dy, -dx) of the edge u -> v.
    auto step = [](FixedPoint from, FixedPoint u, FixedPoint v, Fixed d) {
        const double dx = fixedToDouble(v.y) - fixedToDouble(u.y);
        const double dy = fixedToDouble(u.x) - fixedToDouble(v.x);
        const double length = std::hypot(dx, dy);
        // An edge whose two points coincide has no direction; the point stays and the span shrinks
        // to it.
        if (length == 0) return from;
        const double k = fixedToDouble(d) / length;
        return FixedPoint{doubleToFixed(fixedToDouble(from.x) + dx * k), doubleToFixed(fixedToDouble(from.y) + dy * k)};
    };
    // With p1 (0,0), p2 (0,10) and a longer second edge, a is (0,5); a distance of 5 then puts b
    // at (5,5).
    if (l1 < l2 || (l1 == l2 && p3.x >= p1.x)) {
        a = midpoint(p1, p2);
        const Fixed d = distanceToLine(p3.x, p3.y, p4.x, p4.y, a.x, a.y, nullptr);
        b = step(a, p1, p2, d);
    } else {
        b = midpoint(p3, p4);
        const Fixed d = distanceToLine(p1.x, p1.y, p2.x, p2.y, b.x, b.y, nullptr);
        a = step(b, p3, p4, d);
    }
}

Fixed zoneMarkOrigin(ObjRef character, Fixed d) {
    FixedRect bounds{};
    characterBounds(character, &bounds);
    // The marks never start right of x = 0: a left bound of 40 counts as 0, one of -30 stays. With
    // d = 32 the results are -32 and -62.
    const Fixed left = bounds.xmin > bounds.xmax ? 0 : std::min<Fixed>(bounds.xmin, 0);
    return fixedFromRaw(saturate32(int64_t{fixedRaw(left)} - fixedRaw(d)));
}

Fixed zoneMarkX(ObjRef character, int32_t index) {
    const Fixed d = markSpacingForPixels(fixedFromInt(16));
    const Fixed x0 = zoneMarkOrigin(character, d);
    // Even and odd zones alternate between two bars, so neighbours in the list do not share an x.
    return index % 2 ? fixedFromRaw(saturate32(int64_t{fixedRaw(x0)} - fixedRaw(d))) : x0;
}

int32_t hintLayerFlags(ObjRef layers) {
    // The count is checked before element 3 is asked for.
    if (layers == kNullObject || !isKindOf(layers, cls::MList) || listMemberCount(layers) < 4) return 0;
    const ObjRef layer = objectAt(layers, 3);
    if (layer == kNullObject || !isKindOf(layer, cls::Layer)) return 0;
    int32_t flags = 0;
    send(sel::Layer::AccessParts, layer, nullptr, nullptr, &flags, true);
    return flags;
}

bool hintsShownForSelection() {
    const ObjRef key = namePoolIntern(cls::MName, "LayerList");
    if (key == kNullObject) return false;
    // Through the table itself: the framework has a function of the same name.
    return (hintLayerFlags(applicationServices().lookupContextValue(key)) & 2) != 0;
}
