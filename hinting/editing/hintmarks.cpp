/*
 * Draws hint and zone records as arrows, bars and lines, and reports the area each drawing
 * covered. The drawing routines work from a set or zone list down to single records, and hint
 * arrows all end in drawHintArrow, which picks the axis-parallel or the slanted form. Each level
 * collects its parts' rectangles in a local one and hands it out last, so the caller gets a result
 * even when nothing was drawn. The two drag routines reuse the same placement and record drawing
 * with shifted positions, so a dragged mark starts from where the resting mark stands. Line width
 * and gray are shared device state, which is why the routines that walk a hint set hold a
 * SavedDeviceState around their loops.
 */
#include "hinting/editing/hintmarks.h"

#include <cstdlib>

#include "fontmodel/characters/character.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "geometry/editing/editinghooks.h"
#include "geometry/math/fixedrect.h"
#include "geometry/math/planegeometry.h"
#include "geometry/math/transform.h"
#include "geometry/paths/device.h"
#include "hinting/editing/markplacement.h"
#include "hinting/editing/zoneedit.h"
#include "hinting/model/clusters.h"
#include "hinting/model/hintset.h"
#include "runtime/containers/array.h"

namespace {

GraphicsDeviceSeam& gs() { return graphicsDevice(); }

// Adds in 64 bits and clamps to the 32-bit range, so a coordinate near the limit stays there
// instead of wrapping to the opposite sign. The function below does the same for subtraction.
Fixed sum(Fixed a, Fixed b) { return fixedFromRaw(saturate32(int64_t{fixedRaw(a)} + fixedRaw(b))); }
Fixed difference(Fixed a, Fixed b) { return fixedFromRaw(saturate32(int64_t{fixedRaw(a)} - fixedRaw(b))); }
// (a + b) / 2 and (a - b) / 3 without overflow, rounded as the 64-bit shift and quotient round.
Fixed halfSum(Fixed a, Fixed b) { return fixedFromRaw(static_cast<int32_t>((int64_t{fixedRaw(a)} + fixedRaw(b)) >> 1)); }
// The quotient is at most about 1.43 billion in raw size, so it fits 32 bits without the clamp
// used in sum. It truncates toward zero, so a raw difference of -7 gives -2, whereas the shift in
// halfSum rounds down.
Fixed thirdOfDifference(Fixed a, Fixed b) { return fixedFromRaw(static_cast<int32_t>((int64_t{fixedRaw(a)} - fixedRaw(b)) / 3)); }

// A unit vector of user space as `pixels` device pixels along it, back in user units.
FixedPoint deviceStep(FixedPoint p0, FixedPoint p1, Fixed pixels) {
    FixedPoint u{};
    // Coincident points have no direction. The zero vector makes the step zero, so a zero-length
    // arrow keeps its tip where it is.
    if (!unitVector(p0, p1, u)) u = FixedPoint{0, 0};
    FixedPoint out{};
    // The minus sign on y is needed because device y counts the opposite way to user y.
    gs().gsInverseTransformDistance(fixedMul(u.x, pixels), fixedMul(u.y, -pixels), out);
    return out;
}

void lineTo(FixedPoint p) { gs().gsLineTo(p.x, p.y); }

// Draws an arrow with equal x or equal y at both ends. The shaft stops at the pulled-back tip,
// where the head glyph is also placed.
void drawAxisArrow(FixedPoint p0, FixedPoint p1, int32_t flags, bool filled, FixedRect& rect) {
    EditorViewHooks& hooks = editorViewHooks();
    hooks.beginMarkDrawing();
    // The step must be taken before p1 is moved, since it depends on the full direction from p0 to
    // p1.
    const FixedPoint u = deviceStep(p0, p1, fixedFromInt(4));
    // An arrow from (100, 0) to (100, 500) gets glyph 14, or 15 when hollow. When both points
    // coincide the x test holds and the y test fails, so the result is 16.
    int32_t glyph = p0.x == p1.x ? (p1.y > p0.y ? 14 : 16) : (p1.x > p0.x ? 20 : 18);
    if (!filled) ++glyph;
    p1 = FixedPoint{difference(p1.x, u.x), difference(p1.y, u.y)};
    const int32_t haloed = (flags & kArrowHalo) ? 1 : 0;
    if (flags & kArrowShaft) hooks.drawMarkLine(p0.x, p0.y, p1.x, p1.y, haloed);
    if (flags & kArrowHead) hooks.drawPointMarker(glyph, p1.x, p1.y, haloed);
    extendRectToPoint(rect, p0.x, p0.y);
    extendRectToPoint(rect, p1.x, p1.y);
    // The rectangle so far holds only the two end points; the head glyph reaches beyond them, so
    // its extent is added here.
    if (flags & kArrowHead) hooks.outsetRectForMarks(&rect);
    hooks.endMarkDrawing();
}

// Builds the head from the tip by turning an 8-pixel step 30 degrees each way and subtracting both
// results, which gives the rear corners a and b. The halo goes first, so that the shaft and head
// are painted over it.
void drawSlantedArrow(FixedPoint p0, FixedPoint p1, int32_t flags, bool filled, FixedRect& rect) {
    SavedDeviceState saved;
    gs().gsSetLineWidth(0);
    const FixedPoint u = deviceStep(p0, p1, fixedFromInt(8));
    TransformRecord turn{};
    FixedPoint left{}, right{};
    makeRotateMatrix(turn, fixedFromInt(30));
    transformPoint(turn, u.x, u.y, left);
    makeRotateMatrix(turn, fixedFromInt(-30));
    transformPoint(turn, u.x, u.y, right);
    const FixedPoint a{difference(p1.x, left.x), difference(p1.y, left.y)};
    const FixedPoint b{difference(p1.x, right.x), difference(p1.y, right.y)};
    // Starts halfway between the rear corners and moves a third of the way to the tip, which gives
    // the notch in the back of the head. At an even scale the midpoint lies 8 × cos 30, about 6.9
    // pixels, behind the tip, and the notch about 4.6.
    FixedPoint m{halfSum(a.x, b.x), halfSum(a.y, b.y)};
    m.x = sum(m.x, thirdOfDifference(p1.x, m.x));
    m.y = sum(m.y, thirdOfDifference(p1.y, m.y));
    if (flags & kArrowHalo) {
        SavedDeviceState halo;
        gs().gsSetGray(kFixedOne);
        gs().gsSetLineWidth(kFixedOne);
        gs().gsNewPath();
        gs().gsMoveTo(p1.x, p1.y);
        lineTo(b);
        lineTo(a);
        gs().gsClosePath();
        {
            // Filling uses up the current path, so it runs in its own saved state and the outline
            // is still there for the stroke after it.
            SavedDeviceState fill;
            gs().gsFill();
        }
        gs().gsStroke();
        gs().gsNewPath();
        gs().gsMoveTo(p0.x, p0.y);
        lineTo(p1);
        gs().gsStroke();
        for (FixedPoint p : {p0, p1, a, b}) extendRectToPoint(rect, p.x, p.y);
    }
    if (flags & kArrowShaft) {
        gs().gsSetGray(0);
        gs().gsSetLineWidth(0);
        gs().gsNewPath();
        gs().gsMoveTo(p0.x, p0.y);
        // The shaft ends at the notch, not at the tip, so that no line shows through a hollow
        // head.
        lineTo(m);
        gs().gsStroke();
        extendRectToPoint(rect, p0.x, p0.y);
        extendRectToPoint(rect, p1.x, p1.y);
    }
    if (flags & kArrowHead) {
        gs().gsSetLineWidth(0);
        gs().gsNewPath();
        gs().gsMoveTo(p1.x, p1.y);
        lineTo(a);
        lineTo(m);
        lineTo(b);
        lineTo(p1);
        gs().gsSetGray(0);
        {
            SavedDeviceState fill;
            // The fill gray is set inside the saved state, so the outline stroked afterwards stays
            // black even when the head is filled white.
            gs().gsSetGray(filled ? 0 : kFixedOne);
            gs().gsFill();
        }
        gs().gsStroke();
        extendRectToPoint(rect, a.x, a.y);
        extendRectToPoint(rect, b.x, b.y);
    }
}

// Changes the device's line width without restoring it, so callers must hold a saved state if the
// width matters later.
void setMarkLineWidth(uint16_t flags) { gs().gsSetLineWidth((flags & kHintSelected) ? fixedFromInt(5) : 0); }

void grow(FixedRect* total, FixedRect& part) {
    if (total) unionRects(*total, part, *total);
}

// Gives the font's zone list, or null when the character has no font, the tag is absent or the
// object is of another kind. Callers therefore need just one null check.
ObjRef fontZoneList(ObjRef character) {
    const ObjRef font = characterFont(character);
    if (font == kNullObject) return kNullObject;
    const ObjRef zones = tagObject(font, tag::BlueZones);
    return zones != kNullObject && isKindOf(zones, cls::BlueZone) ? zones : kNullObject;
}

}  // namespace

void drawHintArrow(Fixed x0, Fixed y0, Fixed x1, Fixed y1, int32_t arrowFlags, bool filled, FixedRect* rectOut) {
    FixedRect rect = emptyFixedRect;
    // Equality on either axis is enough, so a zero-length arrow also takes this branch and never
    // reaches the slanted head construction.
    if (x0 == x1 || y0 == y1) drawAxisArrow({x0, y0}, {x1, y1}, arrowFlags, filled, rect);
    else drawSlantedArrow({x0, y0}, {x1, y1}, arrowFlags, filled, rect);
    if (rectOut) *rectOut = rect;
}

// The position is the coordinate across the arrow: x for a vertical one, y for a horizontal one.
// The arrow runs from e[0] to e[1], so their order decides which way the head points.
void drawStemHintMark(const HintRecord& record, bool vertical, Fixed position, int32_t arrowFlags, FixedRect* rectOut) {
    setMarkLineWidth(record.flags);
    const bool filled = !(record.flags & kHintSelected);
    if (vertical) drawHintArrow(position, record.e[0], position, record.e[1], arrowFlags, filled, rectOut);
    else drawHintArrow(record.e[0], position, record.e[1], position, arrowFlags, filled, rectOut);
}

// Draws one record as two arrows, e[0] to e[3] and e[1] to e[2]. Kind 2 runs them along x in a
// row; any other kind runs them along y in a column.
void drawSerifHintMarks(const HintRecord& record, int32_t kind, Fixed position, int32_t arrowFlags,
                        FixedRect* rectOut) {
    FixedRect rect = emptyFixedRect;
    // The two arrows lie an eighth of a row to either side of the row.
    const Fixed d = fixedMul(markSpacingForPixels(fixedFromInt(8)), kFixedOne / 8);
    const bool filled = !(record.flags & kHintSelected);
    FixedRect part{};
    if (kind == 2) {
        drawHintArrow(record.e[0], difference(position, d), record.e[3], difference(position, d), arrowFlags, filled,
                      &part);
        grow(&rect, part);
        drawHintArrow(record.e[1], sum(position, d), record.e[2], sum(position, d), arrowFlags, filled, &part);
        grow(&rect, part);
    } else {
        drawHintArrow(difference(position, d), record.e[0], difference(position, d), record.e[3], arrowFlags, filled,
                      &part);
        grow(&rect, part);
        drawHintArrow(sum(position, d), record.e[1], sum(position, d), record.e[2], arrowFlags, filled, &part);
        grow(&rect, part);
    }
    if (rectOut) *rectOut = rect;
}

// The span gives both ends of the arrow, so this mark needs no row or column. A span that happens
// to be axis-parallel is drawn in the glyph form.
void drawDiagonalHintMark(const HintRecord& record, int32_t arrowFlags, FixedRect* rectOut) {
    gs().gsSetLineWidth(0);
    FixedPoint a{}, b{};
    getDiagonalHintSpan(record, a, b);
    drawHintArrow(a.x, a.y, b.x, b.y, arrowFlags, !(record.flags & kHintSelected), rectOut);
}

void drawCharacterHints(ObjRef character, ObjRef layers, int32_t arrowFlags, FixedRect* rectOut) {
    FixedRect total = emptyFixedRect;
    const ObjRef set = characterHintSetOf(character);
    if ((hintLayerFlags(layers) & 3) && set != kNullObject) {
        SavedDeviceState saved;
        const HintMarkLayout layout = hintMarkLayout(character);
        FixedRect part{};
        HintRecord r;
        // The row number runs on from the first list into the second, which keeps their marks
        // apart: three records of kind 0 take rows 0 to 2, and the first of kind 2 takes row 3.
        int32_t row = 0;
        for (int32_t kind : {0, 2}) {
            const ObjRef list = hintList(set, kind, false);
            for (int32_t i = 0; list != kNullObject && getHint(list, i, r); ++i, ++row) {
                const Fixed y = markPosition(layout.rowBase, layout.spacing, row);
                if (kind == 0) drawStemHintMark(r, false, y, arrowFlags, &part);
                else drawSerifHintMarks(r, 2, y, arrowFlags, &part);
                grow(&total, part);
            }
        }
        int32_t column = 0;
        for (int32_t kind : {1, 3}) {
            const ObjRef list = hintList(set, kind, false);
            for (int32_t i = 0; list != kNullObject && getHint(list, i, r); ++i) {
                // A record that takes no column is passed over before the counter moves, so the
                // next drawn one closes the gap. The same test stands in drawHintsForDrag and must
                // stay in step with it.
                if (kind == 1 && hintTakesNoColumn(r.flags)) continue;
                const Fixed x = markPosition(layout.columnBase, layout.spacing, column++);
                if (kind == 1) drawStemHintMark(r, true, x, arrowFlags, &part);
                else drawSerifHintMarks(r, 3, x, arrowFlags, &part);
                grow(&total, part);
            }
        }
        const ObjRef diagonals = hintList(set, 4, false);
        for (int32_t i = 0; diagonals != kNullObject && getHint(diagonals, i, r); ++i) {
            drawDiagonalHintMark(r, arrowFlags, &part);
            grow(&total, part);
        }
    }
    if (rectOut) *rectOut = total;
}

void drawZoneMark(const BlueZoneRecord& zone, Fixed x, int32_t barFlags, int32_t mode, FixedRect* rectOut) {
    EditorViewHooks& hooks = editorViewHooks();
    FixedRect rect = emptyFixedRect;
    // The rectangle covers the whole bar whichever parts barFlags asks for; bit 1 draws the bar
    // and bit 2 its end markers.
    extendRectToPoint(rect, x, zone.bottom);
    extendRectToPoint(rect, x, zone.top);
    hooks.beginMarkDrawing();
    if (barFlags & 1) hooks.drawMarkLine(x, zone.bottom, x, zone.top, 0);
    if (barFlags & 2) {
        hooks.outsetRectForMarks(&rect);
        hooks.drawPointMarker((zone.zoneFlags & 8) ? 13 : 11, x, zone.bottom, mode);
        hooks.drawPointMarker((zone.zoneFlags & 4) ? 12 : 10, x, zone.top, mode);
    }
    hooks.endMarkDrawing();
    if (rectOut) *rectOut = rect;
}

void drawZoneEdgeLines(const BlueZoneRecord& zone, FixedRect* rectOut) {
    FixedRect rect = emptyFixedRect;
    if (zone.zoneFlags & 12) {
        SavedDeviceState saved;
        gs().gsSetLineWidth(0);
        gs().gsSetGray(kFixedHalf);
        gs().gsNewPath();
        const Fixed left = fixedFromInt(-1000), right = fixedFromInt(1000);
        // Pairs each selection bit with its edge, so zone flags of 4 give one line at the top and
        // 12 give both. The lines share one path and are stroked together.
        for (auto [bit, y] : {std::pair{8u, zone.bottom}, std::pair{4u, zone.top}}) {
            if (!(zone.zoneFlags & bit)) continue;
            gs().gsMoveTo(left, y);
            gs().gsLineTo(right, y);
            extendRectToPoint(rect, left, y);
            extendRectToPoint(rect, right, y);
        }
        gs().gsStroke();
    }
    if (rectOut) *rectOut = rect;
}

void drawZoneMarks(ObjRef character, ObjRef layers, int32_t barFlags, int32_t mode, FixedRect* rectOut) {
    FixedRect total = emptyFixedRect;
    const ObjRef zones = fontZoneList(character);
    if ((hintLayerFlags(layers) & 3) && zones != kNullObject) {
        BlueZoneRecord zone;
        FixedRect part{};
        for (int32_t i = 0; getBlueZone(zones, i, zone); ++i) {
            drawZoneMark(zone, zoneMarkX(character, i), barFlags, mode, &part);
            grow(&total, part);
            drawZoneEdgeLines(zone, &part);
            grow(&total, part);
        }
    }
    if (rectOut) *rectOut = total;
}

FixedPoint dominantDragOffset(const TransformRecord& matrix) {
    // Works on a copy because the conversion changes the record in place. The record may still be
    // in float form afterwards, so both forms are read.
    TransformRecord m = matrix;
    convertMatrixToFixed(m, true);
    const Fixed tx = m.isFloatForm() ? floatToFixed(m.floatAt(kCoefTx)) : m.fixedAt(kCoefTx);
    const Fixed ty = m.isFloatForm() ? floatToFixed(m.floatAt(kCoefTy)) : m.fixedAt(kCoefTy);
    // Magnitudes are taken in 64 bits because the lowest 32-bit value has no positive counterpart.
    // A move of (30, -40) gives (0, -40), and (50, 10) gives (50, 0).
    const int64_t ax = std::llabs(int64_t{fixedRaw(tx)}), ay = std::llabs(int64_t{fixedRaw(ty)});
    return ay >= ax ? FixedPoint{0, ty} : FixedPoint{tx, 0};
}

// Draws just the selected stem and serif hints, moved along the dominant axis. One component of
// the offset is zero, so at most one of the two axes is drawn, and a zero move draws nothing.
void drawHintsForDrag(ObjRef character, const TransformRecord* matrix, FixedRect* rectOut) {
    FixedRect total = emptyFixedRect;
    const ObjRef set = characterHintSetOf(character);
    if (set != kNullObject && matrix != nullptr) {
        SavedDeviceState saved;
        const FixedPoint offset = dominantDragOffset(*matrix);
        const HintMarkLayout layout = hintMarkLayout(character);
        const Fixed s = layout.spacing;
        FixedRect part{};
        HintRecord r;
        // Each list's marks stay between one row before its first and one after its last.
        auto drawAxis = [&](int32_t stemKind, int32_t serifKind, Fixed base, Fixed delta) {
            int32_t slot = 0;
            for (int32_t kind : {stemKind, serifKind}) {
                const ObjRef list = hintList(set, kind, false);
                if (list == kNullObject) continue;
                const int32_t count = arrayCount(list);
                // The limits are taken from the slot at which this list begins. With three records
                // in rows 0 to 2 and two in rows 3 and 4, the first list is held between rows -1
                // and 3, the second between rows 2 and 5.
                const Fixed lower = markPosition(base, s, slot - 1);
                const Fixed upper = markPosition(base, s, slot + count);
                for (int32_t i = 0; getHint(list, i, r); ++i) {
                    if (kind == 1 && hintTakesNoColumn(r.flags)) continue;
                    // The slot advances before the selection test, so unselected hints keep their
                    // places and a selected one moves from its resting position.
                    const Fixed at = markPosition(base, s, slot++);
                    if (!(r.flags & kHintSelected)) continue;
                    // The limits are put in order first because clamp requires low before high,
                    // and a negative spacing would swap them.
                    const Fixed moved = std::clamp(sum(at, delta), std::min(lower, upper), std::max(lower, upper));
                    const bool vertical = kind == 1 || kind == 3;
                    if (kind == stemKind) {
                        gs().gsSetLineWidth(fixedFromInt(5));
                        // The hollow form is passed outright since only selected records get this
                        // far; 7 asks for shaft, head and halo.
                        if (vertical) drawHintArrow(moved, r.e[0], moved, r.e[1], 7, false, &part);
                        else drawHintArrow(r.e[0], moved, r.e[1], moved, 7, false, &part);
                    } else {
                        drawSerifHintMarks(r, serifKind, moved, 3, &part);
                    }
                    grow(&total, part);
                }
            }
        };
        if (offset.y != 0) drawAxis(0, 2, layout.rowBase, offset.y);
        if (offset.x != 0) drawAxis(1, 3, layout.columnBase, offset.x);
    }
    if (rectOut) *rectOut = total;
}

// Shows every zone as it would stand after the drag, whether or not its edges are selected. Only
// the vertical part of the move counts, even when the horizontal part is larger, unlike the
// dominant-axis rule for hints.
void drawZonesForDrag(ObjRef character, const TransformRecord* matrix, int32_t mode, FixedRect* rectOut) {
    FixedRect total = emptyFixedRect;
    const ObjRef zones = fontZoneList(character);
    if (zones != kNullObject && matrix != nullptr) {
        TransformRecord m = *matrix;
        convertMatrixToFixed(m, true);
        const Fixed ty = m.isFloatForm() ? floatToFixed(m.floatAt(kCoefTy)) : m.fixedAt(kCoefTy);
        // The edges are moved in a copy, not in the list the font holds. The holder releases the
        // copy at the end of the block, and if no copy is made the rectangle stays empty.
        Retained copy(send(sel::Object::Copy, zones));
        if (copy) {
            moveZoneEdges(copy.get(), fontEm(characterFont(character)), ty);
            BlueZoneRecord zone;
            FixedRect part{};
            for (int32_t i = 0; getBlueZone(copy.get(), i, zone); ++i) {
                drawZoneMark(zone, zoneMarkX(character, i), 3, mode, &part);
                grow(&total, part);
                drawZoneEdgeLines(zone, &part);
                grow(&total, part);
            }
        }
    }
    if (rectOut) *rectOut = total;
}
