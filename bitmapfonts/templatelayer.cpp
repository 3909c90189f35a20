/*
 * Counts, copies, reorders, picks, draws and transforms the template images of a list, with no
 * state kept between calls. Selection lives in the elements' format words and is read afresh on
 * each call. A hit test yields an element index and a part, the same pair that a point reference
 * hands to the feedback and transform functions. For parts 0 to 4 those two derive the same
 * matrix, so the box drawn as feedback fits the change made.
 */
#include "bitmapfonts/templatelayer.h"

#include "geometry/paths/device.h"
#include "geometry/editing/editinghooks.h"
#include "geometry/paths/engine.h"
#include "geometry/math/fixedrect.h"
#include "geometry/editing/hitnames.h"
#include "geometry/paths/pathwalk.h"
#include "runtime/containers/array.h"
#include "runtime/core/failure.h"
#include "runtime/containers/list.h"
#include "bitmapfonts/selectors.h"

namespace {

constexpr int32_t kBoxHandleMark = 6;

int32_t elementCountOf(ObjRef list) { return send(sel::MList::ObjectCount, list); }
ObjRef elementAt(ObjRef list, int32_t i) {
    ObjRef e = kNullObject;
    getObjectRef(list, i, &e);
    return e;
}
bool isSelected(ObjRef e) { return (send(sel::Bitmap::FormatWord, e) & 1) != 0; }
void setSelected(ObjRef e, bool on) {
    const uint32_t word = send(sel::Bitmap::FormatWord, e);
    send(sel::Bitmap::SetFormat, e, static_cast<uint16_t>(on ? (word | 1) : (word & ~1u)));
}
FixedRect boundsOf(ObjRef e) {
    FixedRect r;
    send(sel::Bitmap::GetBounds, e, &r, true, false);
    return r;
}

void uniteNonEmpty(FixedRect& into, FixedRect r) {
    if (!isRectEmpty(r)) unionRects(into, r, into);
}

// Shared by both counting functions; either output may be null. With several matches index ends as
// that of the last one, and with none it is not written, so the caller must look at the count
// first. An element with an empty box is counted but adds nothing to bounds.
uint16_t tally(ObjRef list, FixedRect* bounds, int32_t* index, bool selectedOnly) {
    if (bounds) *bounds = emptyFixedRect;
    uint16_t count = 0;
    const int32_t n = elementCountOf(list);
    for (int32_t i = 0; i < n; ++i) {
        const ObjRef e = elementAt(list, i);
        if (selectedOnly && !isSelected(e)) continue;
        ++count;
        if (index) *index = i;
        if (bounds) uniteNonEmpty(*bounds, boundsOf(e));
    }
    return count;
}

// True only for a mixed pair, i selected and j not; two elements of equal state never match.
bool selectedFollowsUnselected(ObjRef list, int32_t i, int32_t j, void*) {
    return isSelected(elementAt(list, i)) && !isSelected(elementAt(list, j));
}
bool unselectedFollowsSelected(ObjRef list, int32_t i, int32_t j, void*) {
    return !isSelected(elementAt(list, i)) && isSelected(elementAt(list, j));
}
bool isElementSelected(ObjRef list, int32_t i, void*) { return isSelected(elementAt(list, i)); }

}  // namespace

uint16_t countElementsWithBounds(ObjRef list, FixedRect* bounds) { return tally(list, bounds, nullptr, false); }
uint16_t countSelectedElements(ObjRef list, FixedRect* bounds, int32_t* index) {
    return tally(list, bounds, index, true);
}

// An empty list gives null, but a list with elements of which none is selected gives a new empty
// list. The caller owns the result.
ObjRef copySelectedMembers(ObjRef list) {
    const int32_t n = elementCountOf(list);
    if (n == 0) return kNullObject;
    NewObject copy(newList());
    for (int32_t i = 0; i < n; ++i) {
        const ObjRef e = elementAt(list, i);
        if (!isSelected(e)) continue;
        NewObject element(send(sel::Object::Copy, e));
        send(sel::Atom::Append, copy.get(), element.get());
        element.take();
    }
    return copy.take();
}

// Null also means that nothing was removed. With selectedOnly false every element goes, and a list
// that had some comes back as an empty copy.
ObjRef copyWithoutSelected(ObjRef list, bool selectedOnly) {
    NewObject copy(send(sel::Object::Copy, list));
    if (!copy) return kNullObject;
    bool removed = false;
    // Running from the end keeps the indices still to visit valid: removing index 3 moves index 4
    // down to 3, which has already been dealt with.
    for (int32_t i = elementCountOf(copy.get()) - 1; i >= 0; --i) {
        if (selectedOnly && !isSelected(elementAt(copy.get(), i))) continue;
        send(sel::MList::RemoveObjectAt, copy.get(), i);
        removed = true;
    }
    return removed ? copy.take() : kNullObject;
}

bool moveSelectedTemplatesForward(ObjRef list) { return reorderPairsFromEnd(list, &selectedFollowsUnselected); }
bool moveSelectedTemplatesBackward(ObjRef list) { return reorderPairsFromStart(list, &unselectedFollowsSelected); }
bool moveSelectedTemplatesToEnd(ObjRef list) { return gatherMatchingAtEnd(list, &isElementSelected); }
bool moveSelectedTemplatesToStart(ObjRef list) { return gatherMatchingAtStart(list, &isElementSelected); }

void drawTransformedBox(FixedRect& rect, const TransformRecord* matrix, bool diagonals) {
    FixedPoint c[4];
    transformRectCorners(matrix ? *matrix : identityMatrix, rect, c);
    // The corners are already in c, so rect can be emptied and rebuilt as their bounds; under a
    // slanting rotation these are larger than the mapped box itself.
    rect = emptyFixedRect;
    for (const FixedPoint& p : c) extendRectToPoint(rect, p.x, p.y);
    const Fixed width = pickTolerance(false);
    {
        // With the state stack full the box is not drawn: it would change the caller's state.
        SavedDeviceState saved;
        if (saved.saved()) {
            GraphicsDeviceSeam& d = graphicsDevice();
            d.gsSetLineWidth(width);
            d.gsSetGray(kFixedHalf);
            d.gsNewPath();
            d.gsMoveTo(c[0].x, c[0].y);
            for (int i = 1; i < 4; ++i) d.gsLineTo(c[i].x, c[i].y);
            d.gsClosePath();
            if (diagonals) {
                d.gsMoveTo(c[0].x, c[0].y);
                d.gsLineTo(c[2].x, c[2].y);
                d.gsMoveTo(c[1].x, c[1].y);
                d.gsLineTo(c[3].x, c[3].y);
            }
            d.gsStroke();
        }
    }
    // The growth happens even when the box was not drawn, so callers get the same region either
    // way.
    growRect(rect, width + kFixedOne, width + kFixedOne);
    for (const FixedPoint& p : c) drawPointMarker(kBoxHandleMark, p.x, p.y, 0);
}

void drawSelectedTemplateBoxes(ObjRef list, FixedRect& area) {
    area = emptyFixedRect;
    const int32_t n = elementCountOf(list);
    for (int32_t i = 0; i < n; ++i) {
        const ObjRef e = elementAt(list, i);
        if (!isSelected(e)) continue;
        FixedRect box = boundsOf(e);
        drawTransformedBox(box, nullptr, false);
        unionRects(area, box, area);
    }
}

// Answers false and leaves both outputs alone when part is not a corner or the index lies past the
// end. Either output may be null.
bool getBoxHandleCorners(ObjRef list, PointReference reference, FixedPoint* opposite, FixedPoint* corner) {
    if (reference.part > 3) return false;
    const int32_t index = reference.memberIndex();
    if (index >= elementCountOf(list)) return false;
    const FixedRect b = boundsOf(elementAt(list, index));
    if (corner) getRectCorner(b, reference.part, *corner);
    // Two corners on, modulo four, is the one diagonally across: part 1 gives 3, and part 3 gives
    // 5 & 3 = 1.
    if (opposite) getRectCorner(b, static_cast<int16_t>((reference.part + 2) & 3), *opposite);
    return true;
}

namespace {

bool imageAtCentre(ObjRef e, const FixedRect& pick) {
    FixedPoint centre;
    rectCenter(pick, centre);
    return send(sel::Bitmap::ResampleFrom, e, &centre, true, false) != 0;
}

}  // namespace

bool hitTestLayer(ObjRef list, const FixedRect& pick, int32_t flags, int32_t operation, HitRecord* hit) {
    const int32_t n = elementCountOf(list);
    // Setting the whole list is no hit: the result is false and hit is not written.
    if (operation >= 0 && operation <= 2) {
        for (int32_t i = 0; i < n; ++i) setSelected(elementAt(list, i), operation != 0);
        return false;
    }
    if (operation < 3 || operation > 6) return false;
    const bool extend = (flags & 1) != 0;
    HitRecord found{-1, 0, 0, 0};
    bool any = false;
    for (int32_t i = n - 1; i >= 0; --i) {
        const ObjRef e = elementAt(list, i);
        const bool s = isSelected(e);
        const FixedRect b = boundsOf(e);
        // Operation 5 visits every element instead of stopping at the first, and reports no hit.
        // With extend, a match toggles the element and a miss leaves it; without it, a match
        // selects and a miss deselects.
        if (operation == 5) {
            const bool hitHere = rectContainsRect(b, pick) && imageAtCentre(e, pick);
            bool next = s;
            if (hitHere) next = extend ? !s : true;
            else if (!extend) next = false;
            setSelected(e, next);
            continue;
        }
        if (operation == 6 && !s) continue;
        int32_t part = -1;
        // Corners are tried before the body, so a handle wins even where the image lies under it;
        // the lowest corner number wins when pick covers several.
        for (int16_t k = 0; k < 4 && part < 0; ++k) {
            FixedPoint c;
            getRectCorner(b, k, c);
            if (rectContainsPoint(pick, c.x, c.y)) part = k;
        }
        if (part < 0 && rectContainsRect(b, pick) && imageAtCentre(e, pick)) part = 4;
        if (part < 0) continue;
        const bool now = extend ? !s : true;
        setSelected(e, now);
        // An element that extend has just deselected still counts as a hit, so the result is true
        // while the record keeps its kind of -1.
        if (now)
            found = HitRecord{hitKindOfTag(tag::Pixels), static_cast<int16_t>(i | kReferenceMemberBit),
                              static_cast<uint8_t>(part), static_cast<uint8_t>(part == 4 ? 4 : 0)};
        any = true;
        break;
    }
    if (hit) *hit = found;
    return any;
}

// Works out the state the marquee gives each element, draws a box around those that end up
// selected and gathers in area only those whose state differs. The format words are read, not
// written. An element counts as inside only when its whole box is.
void marqueeSelectTemplates(ObjRef list, const FixedRect& marquee, bool extend, FixedRect& area) {
    area = emptyFixedRect;
    for (int32_t i = elementCountOf(list) - 1; i >= 0; --i) {
        const ObjRef e = elementAt(list, i);
        const bool s = isSelected(e);
        FixedRect b = boundsOf(e);
        bool next = s;
        if (rectContainsRect(marquee, b)) next = extend ? !s : true;
        else if (!extend) next = false;
        if (next) {
            drawTransformedBox(b, nullptr, false);
            if (next != s) unionRects(area, b, area);
        } else if (next != s) {
            // A box that drops out is not drawn, but area must still cover where it was; this is
            // the growth drawTransformedBox gives the boxes it draws.
            growRect(b, pickTolerance(false) + kFixedOne, pickTolerance(false) + kFixedOne);
            unionRects(area, b, area);
        }
    }
}

// area is added to, not emptied first, so the caller has to start it off. A whole element (part 4)
// uses matrix as it is; a corner turns it into a scaling of that box.
void drawBoxHandleFeedback(ObjRef list, int32_t mode, PointReference reference, const TransformRecord& matrix,
                           FixedRect& area) {
    if (mode == hitKindOfTag(tag::Pixels)) {
        const int32_t index = reference.memberIndex();
        if (index >= elementCountOf(list)) return;
        FixedRect b = boundsOf(elementAt(list, index));
        TransformRecord drawing{};
        if (reference.part == 4) copyTransformRecord(matrix, drawing);
        else makeHandleScaleMatrix(b, nullptr, reference.part, false, matrix, drawing);
        drawTransformedBox(b, &drawing, false);
        unionRects(area, b, area);
    } else if (mode == 0) {
        const int32_t n = elementCountOf(list);
        for (int32_t i = 0; i < n; ++i) {
            const ObjRef e = elementAt(list, i);
            if (!isSelected(e)) continue;
            FixedRect b = boundsOf(e);
            drawTransformedBox(b, &matrix, false);
            unionRects(area, b, area);
        }
    }
}

// Mode 0 changes the selected elements, mode 1 all of them, and the pixel mode the element that
// reference names, or all when it names none. Other modes, an index past the end and parts above 4
// change nothing.
void transformLayerPart(ObjRef list, int32_t mode, PointReference reference, const TransformRecord& matrix) {
    const int32_t n = elementCountOf(list);
    const auto transformOne = [&](ObjRef e, const TransformRecord& m) { send(sel::Atom::Transform, e, &m); };
    if (mode == 0) {
        for (int32_t i = 0; i < n; ++i)
            if (isSelected(elementAt(list, i))) transformOne(elementAt(list, i), matrix);
    } else if (mode == 1) {
        for (int32_t i = 0; i < n; ++i) transformOne(elementAt(list, i), matrix);
    } else if (mode == hitKindOfTag(tag::Pixels)) {
        if (!reference.namesMember()) {
            for (int32_t i = 0; i < n; ++i) transformOne(elementAt(list, i), matrix);
            return;
        }
        const int32_t index = reference.memberIndex();
        if (index >= n) return;
        const ObjRef e = elementAt(list, index);
        if (reference.part == 4) {
            transformOne(e, matrix);
        } else if (reference.part <= 3) {
            TransformRecord scale{};
            makeHandleScaleMatrix(boundsOf(e), nullptr, reference.part, false, matrix, scale);
            transformOne(e, scale);
        }
    }
}
