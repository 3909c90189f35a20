/*
 * Works on a character's guide lines, stored as one array with a horizontal and a vertical count.
 * The split between the two counts is what tells a y position from an x position, so adding and
 * removing change the elements first and the matching count after. References to guides are array
 * indices; guideLineRect turns one into a position and a line, and both the drag drawing and the
 * drop rely on it, so they agree on where the line lies. The functions after the namespace also
 * serve flagged hint lists, which use the same array access.
 */
#include "fontmodel/guides/guidelines.h"

#include <cstdlib>

#include "geometry/math/fixedrect.h"
#include "geometry/math/transform.h"
#include "geometry/paths/device.h"
#include "runtime/containers/array.h"
#include "runtime/core/invariants.h"
#include "fontmodel/selectors.h"

namespace {

Fixed guideAt(ObjRef self, int32_t i) { return readField<Fixed>(self, elementOffset(self, i)); }
void setGuideAt(ObjRef self, int32_t i, Fixed value) { writeField<Fixed>(self, elementOffset(self, i), value); }
void setCounts(ObjRef self, int32_t h, int32_t v) {
    writeField<uint16_t>(self, kGuidesHorizontalOffset, static_cast<uint16_t>(h));
    writeField<uint16_t>(self, kGuidesVerticalOffset, static_cast<uint16_t>(v));
}

// The raw values are widened first because two 32-bit coordinates can lie further apart than 32
// bits hold: -30000 and 30000 units are 60000 units apart, beyond the 16.16 range.
int64_t distance(Fixed a, Fixed b) { return std::llabs(int64_t{fixedRaw(a)} - fixedRaw(b)); }

// ---- Slots ----

void guidesTransform(SelectorValue, ObjRef self, const TransformRecord* matrix) {
    if (matrix == nullptr) return;
    const int32_t h = horizontalGuideCount(self);
    const int32_t n = h + verticalGuideCount(self);
    for (int32_t i = 0; i < n; ++i) {
        FixedPoint p{};
        if (i < h) {
            // A horizontal guide is mapped as the point (0, y) and keeps only the new y; a
            // vertical one is mapped as (x, 0) and keeps the new x. Guides therefore stay parallel
            // to their axis under a matrix that rotates or slants.
            transformPoint(*matrix, 0, guideAt(self, i), p);
            setGuideAt(self, i, p.y);
        } else {
            transformPoint(*matrix, guideAt(self, i), 0, p);
            setGuideAt(self, i, p.x);
        }
    }
}

void guidesAddGuide(SelectorValue, ObjRef self, Fixed position, bool horizontal) {
    const int32_t h = horizontalGuideCount(self), v = verticalGuideCount(self);
    if (h + v >= kMaxGuides) return;  // the references above are the axis lines'
    if (horizontal) {
        // Horizontal guides come before the vertical ones, so the gap opens at index h and the
        // vertical guides move up. With h = 2 and v = 3 the new guide gets index 2 and the old
        // indices 2 to 4 become 3 to 5.
        shiftArrayElements(self, h, 1);
        if (arrayCount(self) != h + v + 1) return;  // the growth failed without a frame
        setGuideAt(self, h, position);
        setCounts(self, h + 1, v);
    } else {
        // A vertical guide goes at the very end, so no element has to move. The counts are written
        // only once the new size is confirmed, which keeps their sum equal to the element count.
        send(sel::Atom::SetElementCount, self, h + v + 1);
        if (arrayCount(self) != h + v + 1) return;
        setGuideAt(self, h + v, position);
        setCounts(self, h, v + 1);
    }
}

void guidesRemoveGuide(SelectorValue, ObjRef self, int32_t reference) {
    const int32_t h = horizontalGuideCount(self), v = verticalGuideCount(self);
    // The axis references 254 and 255 are refused here as well, since h + v is at most 254.
    if (reference < 0 || reference >= h + v) return;
    shiftArrayElements(self, reference, -1);
    // h is the count from before the shift, so it still tells which group lost a guide. References
    // above the removed one drop by one: with h = 2, removing guide 0 turns the first vertical
    // guide from reference 2 into 1.
    if (reference < h) setCounts(self, h - 1, v);
    else setCounts(self, h, v - 1);
}

// With the state stack full nothing is drawn: the guides' path would replace the caller's.
void guidesDrawGuides(SelectorValue, ObjRef self, FixedRect* bounds) {
    *bounds = emptyFixedRect;
    GraphicsDeviceSeam& device = graphicsDevice();
    SavedDeviceState saved;
    const bool draw = saved.saved();
    if (draw) device.gsNewPath();
    const int32_t h = horizontalGuideCount(self);
    const int32_t n = h + verticalGuideCount(self);
    for (int32_t i = 0; i < n; ++i) {
        const Fixed g = guideAt(self, i);
        FixedPoint a{-kGuideHalfSpan, g}, b{kGuideHalfSpan, g};
        if (i >= h) a = {g, -kGuideHalfSpan}, b = {g, kGuideHalfSpan};
        if (draw) {
            device.gsMoveTo(a.x, a.y);
            device.gsLineTo(b.x, b.y);
        }
        // The bounds grow whether or not anything is drawn, so the caller learns the area in both
        // cases. Without guides they stay the empty rectangle.
        extendRectToPoint(*bounds, a.x, a.y);
        extendRectToPoint(*bounds, b.x, b.y);
    }
    if (draw && n > 0) device.gsStroke();
}

void guidesReferencePoint(SelectorValue, ObjRef self, int32_t reference, FixedPoint* out) {
    const int32_t h = horizontalGuideCount(self), v = verticalGuideCount(self);
    *out = {0, 0};
    if (reference < 0 || reference >= h + v) return;  // the axis lines, or nothing
    if (reference < h) out->y = guideAt(self, reference);
    else out->x = guideAt(self, reference);
}

// The pick rectangle's "top" is its ymin here, its "bottom" its ymax.
bool guidesHitTest(SelectorValue, ObjRef self, const FixedRect* pick, int32_t* reference) {
    const int32_t h = horizontalGuideCount(self);
    const int32_t n = h + verticalGuideCount(self);
    // Stored guides are tried before the axes, so a guide close to an axis can still be picked,
    // and the lowest index wins among several hits.
    for (int32_t i = 0; i < n; ++i) {
        const Fixed g = guideAt(self, i);
        const bool hit = i < h ? pick->ymin <= g && g <= pick->ymax : pick->xmin <= g && g <= pick->xmax;
        if (hit) {
            *reference = i;
            return true;
        }
    }
    // Near the origin both axes may lie in the pick rectangle; the horizontal one is tested first
    // and wins. On a miss reference is left as it was.
    if (pick->ymin <= 0 && 0 <= pick->ymax) {
        *reference = kGuideHorizontalAxis;
        return true;
    }
    if (pick->xmin <= 0 && 0 <= pick->xmax) {
        *reference = kGuideVerticalAxis;
        return true;
    }
    return false;
}

void guidesDrawForDrag(SelectorValue, ObjRef self, int32_t reference, const TransformRecord* matrix, FixedRect* area) {
    FixedRect r{};
    guideLineRect(self, reference, matrix, &r);
    {
        GraphicsDeviceSeam& device = graphicsDevice();
        SavedDeviceState saved;
        // Without a saved state the line is not drawn, but area still receives the rectangle.
        if (saved.saved()) {
            device.gsSetGray(0);
            device.gsSetLineWidth(0);
            device.gsNewPath();
            // The rectangle has no extent across the line, so going from its minimum corner to its
            // maximum corner draws the guide itself, not a diagonal.
            device.gsMoveTo(r.xmin, r.ymin);
            device.gsLineTo(r.xmax, r.ymax);
            device.gsStroke();
        }
    }
    *area = r;
}

// Strict comparisons: among guides at equal distance the first wins, a guide at exactly the
// distance does not snap, and a vertical guide snaps only when closer than the best horizontal.
bool guidesSnap(SelectorValue, ObjRef self, Fixed within, Fixed x, Fixed y, FixedPoint* out) {
    const int32_t h = horizontalGuideCount(self);
    const int32_t n = h + verticalGuideCount(self);
    // Both loops share best. With within = 5 and the point (100, 50), a guide at y = 53 lowers
    // best to 3; a vertical guide at x = 98 is then 2 away and snaps too, while one at x = 96 does
    // not.
    int64_t best = fixedRaw(within);
    bool found = false;
    for (int32_t i = 0; i < h; ++i) {
        const Fixed g = guideAt(self, i);
        if (const int64_t d = distance(y, g); d < best) {
            best = d;
            out->y = g;
            found = true;
        }
    }
    for (int32_t i = h; i < n; ++i) {
        const Fixed g = guideAt(self, i);
        if (const int64_t d = distance(x, g); d < best) {
            best = d;
            out->x = g;
            found = true;
        }
    }
    // Only snapped coordinates are written, so out keeps the caller's values in the others.
    return found;
}

// Dragging an axis line makes a new guide at the drop; a guide dropped on its axis goes.
void guidesTransformGuides(SelectorValue, ObjRef self, int32_t reference, const TransformRecord* matrix) {
    const Fixed c = guideLineRect(self, reference, matrix, nullptr);
    if (reference == kGuideHorizontalAxis) {
        // An axis has position 0, so c is just what the matrix adds: a drag by (0, 30) makes a
        // horizontal guide at y = 30.
        send(sel::Guidelines::AddGuide, self, c, true);
        return;
    }
    if (reference == kGuideVerticalAxis) {
        send(sel::Guidelines::AddGuide, self, c, false);
        return;
    }
    // guideLineRect answers an unknown reference as if it were the horizontal axis, so the range
    // must be tested here before a guide is removed or written.
    if (reference < 0 || reference >= horizontalGuideCount(self) + verticalGuideCount(self)) return;
    if (c == 0) send(sel::Guidelines::RemoveGuide, self, reference);
    else setGuideAt(self, reference, c);
}

}  // namespace

Fixed guideLineRect(ObjRef guides, int32_t reference, const TransformRecord* matrix, FixedRect* rect) {
    const int32_t h = horizontalGuideCount(guides), v = verticalGuideCount(guides);
    // These defaults stand for the horizontal axis and also for a reference that names no guide.
    Fixed value = 0;
    bool horizontal = true;
    if (reference == kGuideVerticalAxis) {
        horizontal = false;
    } else if (reference != kGuideHorizontalAxis && reference >= 0 && reference < h + v) {
        value = guideAt(guides, reference);
        horizontal = reference < h;
    }
    FixedPoint p{value, value};
    // A guide at y = 200 moved by (10, 5) maps (200, 200) to (210, 205); being horizontal, it
    // answers 205.
    if (matrix != nullptr) transformPoint(*matrix, value, value, p);
    if (rect != nullptr) {
        if (horizontal) *rect = {-kGuideHalfSpan, p.y, kGuideHalfSpan, p.y};
        else *rect = {p.x, -kGuideHalfSpan, p.x, kGuideHalfSpan};
    }
    return horizontal ? p.y : p.x;
}

bool guideCountsAgree(ObjRef guides) {
    const int32_t n = horizontalGuideCount(guides) + verticalGuideCount(guides);
    return n <= kMaxGuides && n == elementCount(guides);
}

bool firstFlaggedElement(ObjRef array, int16_t* index) {
    const int32_t n = arrayCount(array);
    for (int32_t i = 0; i < n; ++i) {
        if (readField<uint8_t>(array, elementOffset(array, i)) & 1) {
            *index = static_cast<int16_t>(i);
            return true;
        }
    }
    // index keeps its old value when no element is flagged, so only the result tells whether it is
    // valid.
    return false;
}

int32_t countFlaggedElements(ObjRef array) {
    if (array == kNullObject) return 0;
    int32_t count = 0;
    const int32_t n = arrayCount(array);
    for (int32_t i = 0; i < n; ++i)
        if (readField<uint8_t>(array, elementOffset(array, i)) & 1) ++count;
    return count;
}

void addHintsFromGuidelines(ObjRef source, ObjRef destination, ObjRef a, int32_t b, void* buffer) {
    const int32_t n = arrayCount(source);
    for (int32_t i = 0; i < n; ++i) {
        // buffer must have room for one whole element of source and is overwritten on each turn.
        // An element that cannot be read ends the loop, and the hints sent before it stay in
        // destination.
        if (!getArrayElement(source, i, buffer)) return;
        send(sel::GenericHint::AddHintOrdered, destination, a, b, buffer);
    }
}

void registerClass_Guidelines(ClassBuilder& b) {
    registerInvariantCheck(cls::Guidelines, &guideCountsAgree);
    b.method(sel::Atom::Transform, &guidesTransform)
        .method(sel::Guidelines::AddGuide, &guidesAddGuide)
        .method(sel::Guidelines::RemoveGuide, &guidesRemoveGuide)
        .method(sel::Guidelines::DrawGuides, &guidesDrawGuides)
        .method(sel::Guidelines::ReferencePoint, &guidesReferencePoint)
        .method(sel::Guidelines::HitTest, &guidesHitTest)
        .method(sel::Guidelines::DrawForDrag, &guidesDrawForDrag)
        .method(sel::Guidelines::Snap, &guidesSnap)
        .method(sel::Guidelines::TransformGuides, &guidesTransformGuides);
}
