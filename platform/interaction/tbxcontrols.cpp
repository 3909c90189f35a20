/*
 * Keeps the controls of all windows in one table and draws, hit-tests and tracks them. A caller
 * gets a number from TbxControlNew or TbxControlFromTemplate, and the other functions look the
 * record up by it; an unknown number is ignored or answered with zero, null or an empty title. A
 * procedure registered for the control's procedure id goes before the built-in looks and parts. A
 * press goes through TbxControlFind to TbxControlTrack, which asks TbxControlPartAtPoint on each
 * pass and redraws when the highlight changes.
 */
#include "platform/interaction/tbxcontrols.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "platform/interaction/tbxevents.h"
#include "platform/drawing/tbxlook.h"
#include "platform/base/tbxmemory.h"
#include "platform/drawing/tbxregion.h"
#include "platform/base/tbxresources.h"
#include "platform/drawing/tbxtemplates.h"
#include "platform/drawing/tbxtext.h"

namespace {

// Numbers count up from 1 and the map is sorted by them, so walking it gives the order of
// creation, which drawing and TbxControlFind rely on. The records sit behind unique_ptr, so a
// pointer to one stays good while others come and go, until its own control is disposed.
struct ControlTables {
    std::map<TbxControl, std::unique_ptr<TbxControlRecord>> controls;  // in the order made
    std::map<int16_t, TbxControlProc> procedures;                      // 'CDEF' id -> procedure
    TbxControl next = 1;
};

// Layer-wide: the controls and the program's control procedures.
ControlTables& tables() {
    static ControlTables t;
    return t;
}

TbxControlRecord* recordOf(TbxControl control) {
    auto it = tables().controls.find(control);
    return it == tables().controls.end() ? nullptr : it->second.get();
}

// Looked up again on each use, so registering or removing a procedure also changes controls that
// exist already. Procedure number 35, for example, is id 2 with variation 3.
TbxControlProc programProc(const TbxControlRecord& c) {
    auto it = tables().procedures.find(static_cast<int16_t>(c.procId / 16));
    return it == tables().procedures.end() ? nullptr : it->second;
}

// True for 16 to 31: the variation plays no part in the built-in bar.
bool isScrollBar(const TbxControlRecord& c) { return c.procId / 16 == 1; }
bool isVertical(const TbxRect16& r) { return (r.bottom - r.top) > (r.right - r.left); }
bool inactive(const TbxControlRecord& c) { return c.hilite >= 254; }

// The owner's port current for drawing, put back afterwards.
class InOwner {
public:
    // Only the previous port is kept, not the record, so the scope can still end properly after a
    // procedure has disposed of the control.
    explicit InOwner(const TbxControlRecord& c) : saved_(TbxPortGetCurrent()) { TbxPortSetCurrent(c.owner); }
    ~InOwner() { TbxPortSetCurrent(saved_); }
    InOwner(const InOwner&) = delete;
    InOwner& operator=(const InOwner&) = delete;

private:
    TbxPort saved_;
};

// The thumb is a square as long as the bar is thick and overlaps each arrow by one pixel. For a
// bar 16 wide and 100 high at top 0, start is 15 and span 54; value 5 of 0 to 10 gives 15 + 27 =
// 42, a thumb from 42 to 58. The empty rectangle means no thumb: the bar is too short or has no
// range.
TbxRect16 thumbRect(const TbxControlRecord& c) {
    const TbxRect16 r = c.rect;
    const bool vertical = isVertical(r);
    const int16_t size = static_cast<int16_t>(vertical ? r.right - r.left : r.bottom - r.top);
    const int32_t start = (vertical ? r.top : r.left) + size - 1;
    const int32_t span = (vertical ? r.bottom - r.top : r.right - r.left) - 2 * size + 2 - size;
    if (span < 0 || c.maximum <= c.minimum) return TbxRect16{0, 0, 0, 0};
    const int32_t at = start + span * (c.value - c.minimum) / (c.maximum - c.minimum);
    if (vertical) return TbxRect16{static_cast<int16_t>(at), r.left, static_cast<int16_t>(at + size), r.right};
    return TbxRect16{r.top, static_cast<int16_t>(at), r.bottom, static_cast<int16_t>(at + size)};
}

// Draws nothing unless both the control and its window are visible, so callers need not test for
// that. The part is passed in because the highlight byte also holds the inactive states.
void drawWithPart(TbxControlRecord& c, TbxControl id, int16_t part) {
    if (c.visible == 0) return;
    const TbxWindowRecord* w = TbxWindowRecordOf(c.owner);
    if (w == nullptr || !w->visible) return;
    InOwner in(c);
    if (TbxControlProc proc = programProc(c)) {
        proc(static_cast<int16_t>(c.procId % 16), id, kTbxDrawControl, part);
        return;
    }
    const bool pressed = part != 0 && !inactive(c);
    switch (c.procId) {
    case kTbxPushButtonProc: tbxLookDrawButton(c.rect, c.title, pressed, inactive(c)); break;
    case kTbxCheckBoxProc: tbxLookDrawCheckBox(c.rect, c.title, c.value, pressed, inactive(c), false); break;
    case kTbxRadioButtonProc: tbxLookDrawCheckBox(c.rect, c.title, c.value, pressed, inactive(c), true); break;
    // Procedure numbers with neither a registered procedure nor a built-in look end here and draw
    // nothing.
    default:
        if (isScrollBar(c)) {
            const bool active = !inactive(c) && c.maximum > c.minimum;
            tbxLookDrawScrollBar(c.rect, active ? thumbRect(c) : TbxRect16{0, 0, 0, 0}, pressed ? part : 0, active);
        }
        break;
    }
}

void draw(TbxControl id) {
    TbxControlRecord* c = recordOf(id);
    if (c == nullptr) return;
    // 254 and 255 mean inactive, not a part, so they are drawn with no part pressed.
    const int16_t part = c->hilite >= 1 && c->hilite <= 253 ? c->hilite : 0;
    drawWithPart(*c, id, part);
}

// Tests the window but not the control's own visibility, which is up to the caller. Only the
// rectangle is cleared; controls beneath it are not drawn again.
void eraseRect(const TbxControlRecord& c) {
    const TbxWindowRecord* w = TbxWindowRecordOf(c.owner);
    if (w == nullptr || !w->visible) return;
    InOwner in(c);
    TbxRectErase(c.rect);
}

// Takes 32 bits so that a computed value is limited before it is narrowed. With the maximum below
// the minimum the minimum wins, which also keeps the bounds of std::clamp in order.
int16_t clampValue(const TbxControlRecord& c, int32_t v) {
    return static_cast<int16_t>(std::clamp<int32_t>(v, c.minimum, std::max(c.minimum, c.maximum)));
}

}  // namespace

void TbxCodeResourceRegister(int16_t install, TbxFourCC type, int16_t id, TbxControlProc proc) {
    if (type != tbxFourCC("CDEF")) return;
    // Installing a null procedure removes the entry, so programProc never finds a null one.
    if (install != 0 && proc != nullptr) tables().procedures[id] = proc;
    else tables().procedures.erase(id);
}

TbxControl TbxControlNew(TbxWindow window, const TbxRect16& bounds, const TbxPStr* title, bool visible, int16_t value,
                         int16_t minimum, int16_t maximum, int16_t procId, int32_t refCon) {
    if (TbxWindowRecordOf(window) == nullptr) return 0;
    // The record starts hidden; TbxControlShow at the end makes it visible and draws it, after the
    // procedure has had its chance to initialise.
    auto made = std::make_unique<TbxControlRecord>();
    TbxControlRecord& c = *made;
    c.owner = window;
    c.rect = bounds;
    c.value = value;
    c.minimum = minimum;
    c.maximum = maximum;
    c.procId = procId;
    c.refCon = refCon;
    // The first byte is the length, at most 255, so with it the copy fits the 256 bytes of the
    // title.
    if (title != nullptr) std::memcpy(c.title, title, static_cast<size_t>(title[0]) + 1);
    const TbxControl id = tables().next++;
    // Entered before the initialise message, so that the procedure can already find the record by
    // its number. The move passes on the pointer alone, and c stays valid.
    tables().controls[id] = std::move(made);
    if (TbxControlProc proc = programProc(c)) {
        InOwner in(c);
        proc(static_cast<int16_t>(procId % 16), id, kTbxInitControl, 0);
    } else {
        // Only built-in controls are limited to their range; a program procedure gets its value,
        // minimum and maximum just as they were given.
        c.value = clampValue(c, c.value);
    }
    if (visible) TbxControlShow(id);
    return id;
}

TbxControl TbxControlFromTemplate(int16_t templateId, TbxWindow window) {
    const TbxHandle data = TbxResourceByTypeAndId(tbxFourCC("CNTL"), templateId);
    if (data == 0) return 0;
    TbxControlTemplate t;
    if (!tbxReadControlTemplate(TbxBlockPointer(data), TbxBlockGetSize(data), t, templateId)) return 0;
    return TbxControlNew(window, t.bounds, t.title, t.visible, t.value, t.minimum, t.maximum, t.procId, t.refCon);
}

void TbxControlDispose(TbxControl control) {
    TbxControlRecord* c = recordOf(control);
    if (c == nullptr) return;
    if (c->visible != 0) eraseRect(*c);
    // The dispose message goes out while the record is still in the table, so the procedure can
    // reach its data field one last time.
    if (TbxControlProc proc = programProc(*c)) {
        InOwner in(*c);
        proc(static_cast<int16_t>(c->procId % 16), control, kTbxDisposeControl, 0);
    }
    tables().controls.erase(control);
}

void tbxControlsDisposeOf(TbxWindow window) {
    auto& controls = tables().controls;
    for (auto it = controls.begin(); it != controls.end();) {
        if (it->second->owner != window) {
            ++it;
            continue;
        }
        const TbxControl id = it->first;
        // Marked hidden so that TbxControlDispose does not erase each control of a window that is
        // going away.
        it->second->visible = 0;
        TbxControlDispose(id);
        // Disposal removes the entry the iterator stood on, and a procedure may change the table
        // too, so the walk goes on from the next higher number.
        it = controls.upper_bound(id);
    }
}

TbxControlRecord* TbxControlRecordOf(TbxControl control) { return recordOf(control); }

void TbxControlDraw(TbxControl control) { draw(control); }

void TbxControlsDrawAll(TbxWindow window) {
    for (auto& [id, c] : tables().controls)
        if (c->owner == window) draw(id);
}

void TbxControlShow(TbxControl control) {
    TbxControlRecord* c = recordOf(control);
    if (c == nullptr || c->visible != 0) return;
    c->visible = 1;
    draw(control);
}

void TbxControlHide(TbxControl control) {
    TbxControlRecord* c = recordOf(control);
    if (c == nullptr || c->visible == 0) return;
    eraseRect(*c);
    c->visible = 0;
}

void TbxControlHilite(TbxControl control, int16_t state) {
    TbxControlRecord* c = recordOf(control);
    if (c == nullptr) return;
    // Limited before narrowing to a byte: 300 becomes 255 and -1 becomes 0 instead of wrapping
    // round to another state.
    const uint8_t s = static_cast<uint8_t>(std::clamp<int16_t>(state, 0, 255));
    if (c->hilite == s) return;
    c->hilite = s;
    draw(control);
}

void TbxControlMoveTo(TbxControl control, int16_t h, int16_t v) {
    TbxControlRecord* c = recordOf(control);
    if (c == nullptr) return;
    const bool shown = c->visible != 0;
    // The old place has to be erased before the rectangle changes, since eraseRect reads it from
    // the record.
    if (shown) eraseRect(*c);
    TbxRectMoveBy(c->rect, static_cast<int16_t>(h - c->rect.left), static_cast<int16_t>(v - c->rect.top));
    if (shown) draw(control);
}

void TbxControlResize(TbxControl control, int16_t width, int16_t height) {
    TbxControlRecord* c = recordOf(control);
    if (c == nullptr) return;
    const bool shown = c->visible != 0;
    if (shown) eraseRect(*c);
    // The top left corner stays. A scroll bar has no stored direction, so a new size that makes it
    // higher than wide turns it vertical.
    c->rect.right = static_cast<int16_t>(c->rect.left + width);
    c->rect.bottom = static_cast<int16_t>(c->rect.top + height);
    if (shown) draw(control);
}

void TbxControlSetTitle(TbxControl control, const TbxPStr* title) {
    TbxControlRecord* c = recordOf(control);
    if (c == nullptr) return;
    // Emptied first, so that a null title leaves the control without one.
    c->title[0] = 0;
    if (title != nullptr) std::memcpy(c->title, title, static_cast<size_t>(title[0]) + 1);
    draw(control);
}

// The caller's buffer must hold up to 256 bytes, the length byte included.
void TbxControlGetTitle(TbxControl control, TbxPStr* title) {
    if (title == nullptr) return;
    title[0] = 0;
    if (TbxControlRecord* c = recordOf(control)) std::memcpy(title, c->title, static_cast<size_t>(c->title[0]) + 1);
}

void TbxControlSetValue(TbxControl control, int16_t value) {
    TbxControlRecord* c = recordOf(control);
    if (c == nullptr) return;
    const int16_t v = programProc(*c) != nullptr ? value : clampValue(*c, value);
    // Compared after limiting, so pushing a bar further past its end causes no redraw.
    if (v == c->value) return;
    c->value = v;
    draw(control);
}

int16_t TbxControlGetValue(TbxControl control) {
    TbxControlRecord* c = recordOf(control);
    return c != nullptr ? c->value : 0;
}

int16_t TbxControlReadValue(TbxControl control) { return TbxControlGetValue(control); }

void TbxControlSetMinimum(TbxControl control, int16_t minimum) {
    TbxControlRecord* c = recordOf(control);
    if (c == nullptr) return;
    c->minimum = minimum;
    // Raising the minimum to 8 lifts a value of 5 to 8. The redraw below follows even when the
    // value stays, because the thumb's place depends on the range.
    if (programProc(*c) == nullptr) c->value = clampValue(*c, c->value);
    draw(control);
}

int16_t TbxControlGetMinimum(TbxControl control) {
    TbxControlRecord* c = recordOf(control);
    return c != nullptr ? c->minimum : 0;
}

void TbxControlSetMaximum(TbxControl control, int16_t maximum) {
    TbxControlRecord* c = recordOf(control);
    if (c == nullptr) return;
    c->maximum = maximum;
    // Lowering the maximum to 3 takes a value of 5 down to 3. A maximum not above the minimum
    // leaves the bar without a thumb or parts to hit.
    if (programProc(*c) == nullptr) c->value = clampValue(*c, c->value);
    draw(control);
}

int16_t TbxControlGetMaximum(TbxControl control) {
    TbxControlRecord* c = recordOf(control);
    return c != nullptr ? c->maximum : 0;
}

void TbxControlSetReference(TbxControl control, int32_t refCon) {
    if (TbxControlRecord* c = recordOf(control)) c->refCon = refCon;
}

int32_t TbxControlGetReference(TbxControl control) {
    TbxControlRecord* c = recordOf(control);
    return c != nullptr ? c->refCon : 0;
}

int16_t TbxControlPartAtPoint(TbxControl control, TbxPoint16 point) {
    TbxControlRecord* c = recordOf(control);
    if (c == nullptr || c->visible == 0 || inactive(*c)) return kTbxNoPart;
    if (TbxControlProc proc = programProc(*c)) {
        InOwner in(*c);
        // The point travels as v in the high word and h in the low one: v 2 and h 5 give
        // 0x00020005. Going through uint16_t keeps the sign bits of a negative h out of v.
        const int32_t packed = static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(point.v)) << 16) |
                                                    static_cast<uint16_t>(point.h));
        return static_cast<int16_t>(proc(static_cast<int16_t>(c->procId % 16), control, kTbxTestControl, packed));
    }
    if (!TbxPointInRect(point, c->rect)) return kTbxNoPart;
    if (c->procId == kTbxPushButtonProc) return kTbxInButton;
    if (c->procId == kTbxCheckBoxProc || c->procId == kTbxRadioButtonProc) return kTbxInCheckBox;
    if (!isScrollBar(*c) || c->maximum <= c->minimum) return kTbxNoPart;
    const TbxRect16 r = c->rect;
    const bool vertical = isVertical(r);
    const int16_t size = static_cast<int16_t>(vertical ? r.right - r.left : r.bottom - r.top);
    const int16_t at = vertical ? point.v : point.h;
    const int16_t start = vertical ? r.top : r.left, end = vertical ? r.bottom : r.right;
    // The arrows are tested before the thumb, which reaches one pixel into them at either end of
    // its travel.
    if (at < start + size) return kTbxInUpButton;
    if (at >= end - size) return kTbxInDownButton;
    const TbxRect16 thumb = thumbRect(*c);
    if (TbxPointInRect(point, thumb)) return kTbxInThumb;
    return at < (vertical ? thumb.top : thumb.left) ? kTbxInPageUp : kTbxInPageDown;
}

int16_t TbxControlFind(TbxPoint16 point, TbxWindow window, TbxControl* control) {
    if (control != nullptr) *control = 0;
    // The last made lies on top.
    auto& controls = tables().controls;
    // Hidden and inactive controls answer no part, so a press passes through them to a control
    // made earlier.
    for (auto it = controls.rbegin(); it != controls.rend(); ++it) {
        if (it->second->owner != window) continue;
        const int16_t part = TbxControlPartAtPoint(it->first, point);
        if (part == kTbxNoPart) continue;
        if (control != nullptr) *control = it->first;
        return part;
    }
    return kTbxNoPart;
}

int16_t TbxControlTrack(TbxControl control, TbxPoint16 point, TbxControlAction action) {
    TbxControlRecord* c = recordOf(control);
    if (c == nullptr) return kTbxNoPart;
    const int16_t part = TbxControlPartAtPoint(control, point);
    if (part == kTbxNoPart) return kTbxNoPart;
    if (part == kTbxInThumb) {
        // The thumb's outline follows the mouse along the bar; the value follows on release.
        const bool vertical = isVertical(c->rect);
        // Kept from before the drag, as the mouse's movement is measured from this place.
        const TbxRect16 thumb0 = thumbRect(*c);
        TbxRegion outline = TbxRegionNew();
        TbxRegionSetToRect(outline, thumb0);
        const TbxPort saved = TbxPortGetCurrent();
        TbxPortSetCurrent(c->owner);
        TbxRect16 limit = c->rect;
        const TbxRect16 slop = TbxRect16{static_cast<int16_t>(c->rect.top - 40), static_cast<int16_t>(c->rect.left - 40),
                                         static_cast<int16_t>(c->rect.bottom + 40), static_cast<int16_t>(c->rect.right + 40)};
        const int32_t moved = TbxRegionDragOutline(outline, point, limit, slop, vertical ? 2 : 1);
        TbxPortSetCurrent(saved);
        TbxRegionDispose(outline);
        // Looked up again, since the control may be gone after the drag. The value 0x80008000
        // counts as an abandoned drag and leaves the value alone.
        c = recordOf(control);
        if (c == nullptr || moved == static_cast<int32_t>(0x80008000u)) return kTbxNoPart;
        const int16_t delta = vertical ? static_cast<int16_t>(moved >> 16) : static_cast<int16_t>(moved & 0xFFFF);
        const TbxRect16 r = c->rect;
        const int16_t size = static_cast<int16_t>(vertical ? r.right - r.left : r.bottom - r.top);
        const int32_t span = (vertical ? r.bottom - r.top : r.right - r.left) - 3 * size + 2;
        if (span > 0 && delta != 0) {
            // The inverse of thumbRect, rounded to the nearest value. In the bar of 16 by 100 with
            // the range 0 to 10, a thumb at 42 dragged by 11 gives 42 + 11 - 15 = 38, and (380 +
            // 27) / 54 = 7.
            const int32_t at = (vertical ? thumb0.top : thumb0.left) + delta - ((vertical ? r.top : r.left) + size - 1);
            const int32_t range = c->maximum - c->minimum;
            TbxControlSetValue(control, clampValue(*c, c->minimum + (at * range + span / 2) / span));
        }
        if (action != nullptr) action(control, kTbxInThumb);
        return kTbxInThumb;
    }
    // No part has this number, so the first pass draws the pressed state.
    int16_t shown = -1;
    int16_t under = part;
    for (bool down = true;;) {
        TbxPoint16 p;
        const TbxPort saved = TbxPortGetCurrent();
        TbxPortSetCurrent(c->owner);
        TbxMouseGetLocal(&p);
        TbxPortSetCurrent(saved);
        const int16_t now = TbxControlPartAtPoint(control, p);
        // Any other part counts as outside. When the action scrolls and the thumb arrives under
        // the mouse, a held page area therefore stops repeating.
        under = now == part ? part : int16_t{kTbxNoPart};
        if (under != shown) {
            c->hilite = static_cast<uint8_t>(under);
            draw(control);
            shown = under;
        }
        // The pass after the release still reads the mouse and updates the highlight, but runs no
        // action; its reading is the result.
        if (!down) break;
        if (action != nullptr && under != kTbxNoPart) {
            action(control, under);
            // The action may dispose of the control, after which the old pointer must not be used.
            c = recordOf(control);
            if (c == nullptr) return kTbxNoPart;
        }
        down = TbxMouseStillDown();
    }
    tbxEventsEndTracking();
    c->hilite = 0;
    draw(control);
    // When the host has quit, the press counts as released outside, so the caller does not act on
    // it.
    return TbxHostHasQuit() ? int16_t{kTbxNoPart} : under;
}
