/*
 * Keeps the toolbox windows in one front-to-back list and repairs the screen when that list, or a
 * window's place or shape, changes. Showing, hiding, moving, sizing and reordering pass through
 * relayout, which compares what showed before with what shows after and draws only the difference,
 * adding erased content to the window's update region. A window's structure, content and update
 * regions are in screen coordinates, while its port's visible region is relative to the content's
 * corner. Activation is a separate step: updateActive compares the front visible window with the
 * recorded active one and queues events for the event calls to fetch. Update events are not queued
 * but derived from the update regions when asked for.
 */
#include "platform/interaction/tbxwindows.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "platform/interaction/tbxcontrols.h"
#include "platform/interaction/tbxevents.h"
#include "platform/base/tbxhost.h"
#include "platform/drawing/tbxlook.h"
#include "platform/base/tbxmemory.h"
#include "platform/drawing/tbxregion.h"
#include "platform/base/tbxresources.h"
#include "platform/interaction/tbxscreen.h"
#include "platform/drawing/tbxtemplates.h"

namespace {

struct WindowTables {
    // Each record is held by pointer, so its address survives reordering of the list; relayout and
    // moveInList count on that while they hold raw pointers.
    std::vector<std::unique_ptr<TbxWindowRecord>> list;  // front to back
    std::deque<TbxEvent> activates;
    // The window last made active. It may differ from the front visible window until updateActive
    // runs.
    TbxWindow active = 0;
};

// Layer-wide: the window list.
WindowTables& tables() {
    static WindowTables t;
    return t;
}

// A region of the layer's own that lives for one call.
class ScratchRegion {
public:
    ScratchRegion() : region_(TbxRegionNew()) {}
    explicit ScratchRegion(TbxRegion copyOf) : region_(TbxRegionNew()) { TbxRegionCopy(copyOf, region_); }
    ~ScratchRegion() { TbxRegionDispose(region_); }
    // Not copyable, since two owners would dispose the same region.
    ScratchRegion(const ScratchRegion&) = delete;
    ScratchRegion& operator=(const ScratchRegion&) = delete;
    operator TbxRegion() const { return region_; }

private:
    TbxRegion region_;
};

// The screen port made current with a clip, both put back afterwards.
class ScreenDrawing {
public:
    explicit ScreenDrawing(TbxRegion clip) : saved_(TbxPortGetCurrent()), clipSaved_(TbxRegionNew()) {
        // The port is switched before the clip is read, so that the clip saved and replaced is the
        // screen port's own and not that of the caller's port.
        TbxPortSetCurrent(TbxScreenPort());
        TbxGetClipRegion(clipSaved_);
        TbxSetClipRegion(clip);
    }
    ~ScreenDrawing() {
        // The clip goes back while the screen port is still current; after the port is restored,
        // this call would change the caller's port instead.
        TbxSetClipRegion(clipSaved_);
        TbxRegionDispose(clipSaved_);
        TbxPortSetCurrent(saved_);
    }
    ScreenDrawing(const ScreenDrawing&) = delete;
    ScreenDrawing& operator=(const ScreenDrawing&) = delete;

private:
    TbxPort saved_;
    TbxRegion clipSaved_;
};

TbxWindowRecord* recordOf(TbxWindow window) {
    // The lookup also serves as the validity check of the public calls: 0, or a port that belongs
    // to no window in the list, gives null.
    for (auto& w : tables().list)
        if (w->port == window && window != 0) return w.get();
    return nullptr;
}

size_t indexOf(const TbxWindowRecord* w) {
    auto& list = tables().list;
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].get() == w) return i;
    // The list's size stands for "not found", also for a null record; TbxWindowNext and moveInList
    // rely on this.
    return list.size();
}

TbxFrameStyle styleOf(const TbxWindowRecord& w) {
    // Values from 16 up are floating windows whatever their low bits; below that, 1 to 3 choose a
    // frame and the rest are document windows.
    if (w.procId >= 16) return TbxFrameStyle::Floating;
    switch (w.procId & 15) {
    case 1: return TbxFrameStyle::DialogBox;
    case 2: return TbxFrameStyle::Plain;
    case 3: return TbxFrameStyle::ShadowBox;
    default: return TbxFrameStyle::Document;
    }
}

// Exact, not just a bounding box, because setContent makes the content region from a single
// rectangle.
TbxRect16 contentRect(const TbxWindowRecord& w) { return TbxRegionBounds(w.contentRegion); }

TbxFrameGeometry geometryOf(const TbxWindowRecord& w) {
    return tbxLookFrameGeometry(styleOf(w), contentRect(w), w.goAwayFlag, w.zoomFlag, w.growFlag);
}

// Points the window's port at the screen's pixels with the content's top-left corner at (0, 0).
void placePort(TbxWindowRecord& w) {
    TbxPortRecord* r = TbxPortRecordOf(w.port);
    const TbxRect16 c = contentRect(w);
    TbxBitMap bits = TbxScreenPixels();
    // Only the coordinates move, not the pixels. With the content at left 100, top 50, the bounds
    // shift by -100 and -50, so local (0, 0) addresses the pixel at screen (100, 50).
    TbxRectMoveBy(bits.bounds, static_cast<int16_t>(-c.left), static_cast<int16_t>(-c.top));
    r->bits = bits;
    r->portRect = TbxRect16{0, 0, static_cast<int16_t>(c.bottom - c.top), static_cast<int16_t>(c.right - c.left)};
}

// The part of every window's structure that shows, and the desktop that shows, for the list as
// it is now. The menu bar covers everything.
struct Layout {
    // One entry for each window in list order, with an empty region for a hidden one. The regions
    // belong to the layout and go with it.
    std::vector<std::pair<TbxWindowRecord*, TbxRegion>> shown;  // structure regions that show
    TbxRegion desk = 0;

    Layout() : desk(TbxRegionNew()) {
        ScratchRegion covered;
        TbxRegionSetToRect(covered, TbxScreenBounds());
        // Starts as the part of the screen outside the desktop region, so no window can show
        // there.
        TbxRegionDifference(covered, TbxDesktopRegion(), covered);
        for (auto& w : tables().list) {
            TbxRegion visible = TbxRegionNew();
            if (w->visible) {
                TbxRegionIntersect(w->structRegion, TbxDesktopRegion(), visible);
                // The window is cut by what lies in front of it before its own structure joins the
                // covered area; the other way round it would hide itself.
                TbxRegionDifference(visible, covered, visible);
                TbxRegionUnion(covered, w->structRegion, covered);
            }
            shown.emplace_back(w.get(), visible);
        }
        TbxRegionDifference(TbxDesktopRegion(), covered, desk);
    }
    ~Layout() {
        for (auto& s : shown) TbxRegionDispose(s.second);
        TbxRegionDispose(desk);
    }
    Layout(const Layout&) = delete;
    Layout& operator=(const Layout&) = delete;

    // The region returned is still the layout's: callers must not dispose it or use it after the
    // layout is gone. A record that is not in the layout gives 0.
    TbxRegion of(const TbxWindowRecord* w) const {
        for (auto& s : shown)
            if (s.first == w) return s.second;
        return 0;
    }
};

// Sets every window's visible region from the layout.
void applyVisibleRegions(const Layout& layout) {
    for (auto& w : tables().list) {
        TbxPortRecord* r = TbxPortRecordOf(w->port);
        if (r == nullptr) continue;
        // During an update the port's visible region is narrowed to the part being updated and the
        // full one is kept in savedVisRegion. The new layout goes into the saved one, which
        // TbxWindowUpdateEnd puts back.
        TbxRegion target = w->savedVisRegion != 0 ? w->savedVisRegion : r->visRegion;
        TbxRegionIntersect(layout.of(w.get()), w->contentRegion, target);
        const TbxRect16 c = contentRect(*w);
        // From screen coordinates to the port's own, matching the shift made in placePort.
        TbxRegionOffset(target, static_cast<int16_t>(-c.left), static_cast<int16_t>(-c.top));
        if (w->savedVisRegion != 0) {
            // An update is running: it keeps drawing only inside what it was given.
            TbxRegionIntersect(r->visRegion, target, r->visRegion);
        }
    }
}

void drawFrameIn(TbxWindowRecord& w, TbxRegion clip, int16_t pressed = 0) {
    ScratchRegion frameClip;
    // The content is cut out of the clip, so drawing a frame cannot touch what the program drew
    // inside it.
    TbxRegionDifference(clip, w.contentRegion, frameClip);
    if (TbxRegionIsEmpty(frameClip)) return;
    ScreenDrawing drawing(frameClip);
    tbxLookDrawFrame(styleOf(w), geometryOf(w), w.title, w.hilited, pressed);
}

// Erases the part of the content inside exposed and adds it to the update region.
void exposeContent(TbxWindowRecord& w, TbxRegion exposed) {
    ScratchRegion part;
    TbxRegionIntersect(exposed, w.contentRegion, part);
    if (TbxRegionIsEmpty(part)) return;
    {
        ScreenDrawing drawing(part);
        TbxRegionErase(part);
    }
    // The update region only grows here; TbxWindowUpdateBegin or a validate call takes parts away
    // again.
    TbxRegionUnion(w.updateRegion, part, w.updateRegion);
}

// Runs a change of the list or of a window's place and shape, then repairs the screen: every
// part of a window or of the desktop that shows now and did not before is drawn (frames) or
// erased and added to the update region (contents). A moved window keeps the pixels that showed
// before and still show (they move with it).
template <typename Change>
void relayout(Change change, TbxWindowRecord* moved = nullptr, int16_t dh = 0, int16_t dv = 0,
              TbxWindowRecord* reframed = nullptr) {
    // Copies are needed because the old layout is gone by the time of the comparison, and the
    // change may alter the regions it was computed from.
    std::vector<std::pair<TbxWindowRecord*, TbxRegion>> before;
    ScratchRegion deskBefore;
    TbxWorld savedPixels = 0;
    {
        Layout old;
        for (auto& s : old.shown) {
            TbxRegion copy = TbxRegionNew();
            TbxRegionCopy(s.second, copy);
            before.emplace_back(s.first, copy);
        }
        TbxRegionCopy(old.desk, deskBefore);
        // The pixels must be saved before the change, as repairs to other windows may draw over
        // them. A window of which nothing shows has nothing to save.
        if (moved != nullptr && (dh != 0 || dv != 0) && !TbxRegionIsEmpty(old.of(moved))) {
            const TbxRect16 b = TbxRegionBounds(moved->structRegion);
            if (TbxOffscreenWorldCreate(savedPixels, 32, b) == kTbxNoError) {
                const TbxBitMap screenBits = TbxScreenPixels();
                TbxPixelsCopy(screenBits, TbxOffscreenWorldPixelMap(savedPixels), b, b, kTbxSrcCopy, 0);
            }
        }
    }
    // The visible regions are refreshed straight after the change and before any drawing, so ports
    // agree with the new layout from here on.
    change();
    Layout now;
    applyVisibleRegions(now);
    for (auto& w : tables().list) {
        const TbxRegion shown = now.of(w.get());
        if (TbxRegionIsEmpty(shown)) continue;
        // Starts as all that shows now; what is already right on the screen is then subtracted. A
        // window that was hidden has an empty old region, so all of it counts as exposed.
        ScratchRegion exposed(shown);
        TbxRegion old = 0;
        for (auto& b : before)
            if (b.first == w.get()) old = b.second;
        if (old != 0) {
            if (w.get() == moved && (dh != 0 || dv != 0)) {
                // The old visible part is carried along with the window. Say its structure spans
                // 600 to 700 on a screen 640 wide, so 600 to 640 showed. Moved by -50, that part
                // becomes 550 to 590 and 550 to 640 shows now: 550 to 590 is copied and 590 to 640
                // is exposed.
                TbxRegionOffset(old, dh, dv);
                ScratchRegion kept;
                TbxRegionIntersect(old, shown, kept);
                if (savedPixels != 0 && !TbxRegionIsEmpty(kept)) {
                    ScreenDrawing drawing(kept);
                    TbxRect16 from = TbxOffscreenWorldPixelMap(savedPixels).bounds;
                    TbxRect16 to = from;
                    TbxRectMoveBy(to, dh, dv);
                    TbxCopyBitsToPort(TbxOffscreenWorldPixelMap(savedPixels), from, to, kTbxSrcCopy, 0);
                    // Subtracted only once the pixels were really copied. Without a saved image
                    // the exposed region stays whole, and the window is redrawn and updated
                    // instead.
                    TbxRegionDifference(exposed, kept, exposed);
                }
            } else {
                TbxRegionDifference(exposed, old, exposed);
            }
        }
        // A resized window needs its whole visible frame drawn, since its edges and title lie
        // elsewhere even where the window showed before.
        if (w.get() == reframed) {
            drawFrameIn(*w, shown);
        } else {
            drawFrameIn(*w, exposed);
        }
        exposeContent(*w, exposed);
    }
    ScratchRegion deskExposed;
    // Only desktop that was covered before is painted; the rest already has its pixels.
    TbxRegionDifference(now.desk, deskBefore, deskExposed);
    if (!TbxRegionIsEmpty(deskExposed)) TbxScreenPaintDesktop(deskExposed);
    for (auto& b : before) TbxRegionDispose(b.second);
    if (savedPixels != 0) TbxOffscreenWorldDispose(savedPixels);
}

void queueActivate(TbxWindow window, bool activate) {
    // The message carries the window. The active flag is cleared from the current modifiers first,
    // then set only for an activation, so it tells the two kinds of event apart.
    TbxEvent e{kTbxActivateEvent, static_cast<uint32_t>(window), tbxHost().ticks(), TbxMouseGetGlobal(),
               static_cast<uint16_t>((TbxModifiersNow() & ~kTbxActiveFlag) | (activate ? kTbxActiveFlag : 0))};
    tables().activates.push_back(e);
}

void setHilite(TbxWindowRecord& w, bool hilite) {
    if (w.hilited == hilite) return;
    w.hilited = hilite;
    // A hidden window just remembers the state; its frame is drawn with it when the window is next
    // shown.
    if (!w.visible) return;
    Layout now;
    drawFrameIn(w, now.of(&w));
}

// After the front window changed: the old active window is unhighlighted and deactivated, the
// new front window highlighted and activated, in that order.
void updateActive() {
    WindowTables& t = tables();
    TbxWindowRecord* front = recordOf(TbxWindowFront());
    TbxWindowRecord* old = recordOf(t.active);
    // Also ends here when there is neither a front nor an active window, so calling this after a
    // change that left the front alone queues nothing.
    if (front == old) return;
    if (old != nullptr) {
        setHilite(*old, false);
        queueActivate(old->port, false);
    }
    t.active = front != nullptr ? front->port : 0;
    if (front != nullptr) {
        setHilite(*front, true);
        queueActivate(front->port, true);
    }
}

void moveInList(TbxWindowRecord* w, size_t newIndex) {
    auto& list = tables().list;
    // newIndex counts positions in the list after the window has been taken out, and a value past
    // the end means the back.
    const size_t at = indexOf(w);
    if (at >= list.size()) return;
    std::unique_ptr<TbxWindowRecord> owned = std::move(list[at]);
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(at));
    if (newIndex > list.size()) newIndex = list.size();
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(newIndex), std::move(owned));
}

void setContent(TbxWindowRecord& w, const TbxRect16& content) {
    // The order matters: the structure and the port's place are both computed from the content
    // region set here. Nothing is drawn; for a listed window this has to run inside relayout so
    // that the screen follows.
    TbxRegionSetToRect(w.contentRegion, content);
    TbxRegionSetToRect(w.structRegion, geometryOf(w).structure);
    placePort(w);
}

TbxWindowRecord* currentWindow() { return recordOf(TbxPortGetCurrent()); }

// An empty rectangle holds no point, so a box the frame does not have is never hit.
bool pointIn(TbxPoint16 p, const TbxRect16& r) { return !TbxRectIsEmpty(r) && TbxPointInRect(p, r); }

}  // namespace

void TbxWindowsInit() { TbxScreenPort(); }

// Each disposal takes the front record out of the list, which ends the loop. Assigning fresh
// tables then drops any activate event or active window left.
void TbxWindowsReset() {
    while (!tables().list.empty()) TbxWindowDispose(tables().list.front()->port);
    tables() = WindowTables{};
}

// Builds the record hidden, puts it in the list and only then shows it, so that its first drawing
// goes through the same path as any later change. Behind 0 means the back and -1 the front;
// another value means directly behind that window, or the front if it is not in the list.
TbxWindow TbxWindowCreate(const TbxRect16& bounds, const TbxPStr* title, bool visible, int16_t procId,
                          TbxWindow behind, bool goAwayFlag, int32_t refCon) {
    TbxScreenPort();
    auto made = std::make_unique<TbxWindowRecord>();
    TbxWindowRecord& w = *made;
    w.procId = procId;
    w.goAwayFlag = goAwayFlag;
    w.refCon = refCon;
    const int16_t variant = static_cast<int16_t>(procId & 15);
    if (procId < 16) {
        // Only types 0 and 8 get a grow box and 8 and 12 a zoom box; types 1 to 3 lose their close
        // box whatever the caller asked for.
        w.growFlag = variant == 0 || variant == 8;
        w.zoomFlag = variant == 8 || variant == 12;
        if (variant == 1 || variant == 2 || variant == 3) w.goAwayFlag = false;
    }
    // The first byte is the length, so a title of 5 characters copies 6 bytes.
    if (title != nullptr) std::memcpy(w.title, title, static_cast<size_t>(title[0]) + 1);
    w.structRegion = TbxRegionNew();
    w.contentRegion = TbxRegionNew();
    w.updateRegion = TbxRegionNew();
    w.port = TbxPortOpen();  // the new window becomes the current port
    setContent(w, bounds);
    w.userState = bounds;
    const TbxRect16 screen = TbxScreenBounds();
    // The content rectangle for zooming out, leaving room for the title bar and edges. With a menu
    // bar 20 high and a 640 by 480 screen it is top 42, left 4, bottom 475, right 635.
    w.stdState = TbxRect16{static_cast<int16_t>(TbxMenuBarHeight() + 22), 4, static_cast<int16_t>(screen.bottom - 5),
                           static_cast<int16_t>(screen.right - 5)};
    // Nothing may be drawn through the port until a layout gives the window a visible part.
    TbxRegionSetEmpty(TbxPortRecordOf(w.port)->visRegion);
    auto& list = tables().list;
    size_t at = 0;
    if (behind == 0) {
        at = list.size();
    } else if (behind != -1) {
        TbxWindowRecord* b = recordOf(behind);
        at = b != nullptr ? indexOf(b) + 1 : 0;
    }
    // The reference w stays good after the move, as the list takes over the same record.
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), std::move(made));
    if (visible) TbxWindowShow(w.port);
    return w.port;
}

// Gives 0, without making a window, when the template is missing or cannot be read.
TbxWindow TbxWindowFromTemplate(int16_t templateId, TbxWindow behind) {
    const TbxHandle data = TbxResourceByTypeAndId(tbxFourCC("WIND"), templateId);
    if (data == 0) return 0;
    TbxWindowTemplate t;
    if (!tbxReadWindowTemplate(TbxBlockPointer(data), TbxBlockGetSize(data), t, templateId)) return 0;
    return TbxWindowCreate(t.bounds, t.title, t.visible, t.procId, behind, t.goAwayFlag, t.refCon);
}

TbxWindow TbxColorWindowNew(const TbxRect16& bounds, const TbxPStr* title, bool visible, int16_t procId,
                            TbxWindow behind, bool goAwayFlag, int32_t refCon) {
    return TbxWindowCreate(bounds, title, visible, procId, behind, goAwayFlag, refCon);
}

TbxWindow TbxColorWindowFromTemplate(int16_t templateId, TbxWindow behind) {
    return TbxWindowFromTemplate(templateId, behind);
}

// Takes the window off the screen before freeing anything: relayout needs its regions and its
// place in the list to uncover what lies behind. The record is freed when it is erased from the
// list, so w must not be used after that. Unknown windows are ignored.
void TbxWindowDispose(TbxWindow window) {
    TbxWindowRecord* w = recordOf(window);
    if (w == nullptr) return;
    tbxControlsDisposeOf(window);
    relayout([&] { w->visible = false; });
    auto& acts = tables().activates;
    acts.erase(std::remove_if(acts.begin(), acts.end(),
                              [&](const TbxEvent& e) { return e.message == static_cast<uint32_t>(window); }),
               acts.end());
    // With no active window recorded, the updateActive at the end queues no deactivation for this
    // one and only activates the new front window.
    if (tables().active == window) tables().active = 0;
    TbxPortClose(w->port);
    TbxRegionDispose(w->structRegion);
    TbxRegionDispose(w->contentRegion);
    TbxRegionDispose(w->updateRegion);
    if (w->savedVisRegion != 0) TbxRegionDispose(w->savedVisRegion);
    auto& list = tables().list;
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(indexOf(w)));
    updateActive();
}

// The record belongs to the list and is valid only until TbxWindowDispose.
TbxWindowRecord* TbxWindowRecordOf(TbxWindow window) { return recordOf(window); }
bool TbxIsLibraryWindow(TbxWindow window) { return recordOf(window) != nullptr; }

TbxWindow TbxWindowFront() {
    for (auto& w : tables().list)
        if (w->visible) return w->port;
    return 0;
}

// Steps through the whole list, hidden windows included, starting from 0. The last window and an
// unknown one both give 0.
TbxWindow TbxWindowNext(TbxWindow window) {
    auto& list = tables().list;
    if (window == 0) return list.empty() ? 0 : list.front()->port;
    const size_t at = indexOf(recordOf(window));
    return at + 1 < list.size() ? list[at + 1]->port : 0;
}

// Changes what shows but leaves highlighting and activation as they are; TbxWindowShow and
// TbxWindowHide add updateActive for those.
void TbxWindowSetShown(TbxWindow window, bool shown) {
    TbxWindowRecord* w = recordOf(window);
    if (w == nullptr || w->visible == shown) return;
    relayout([&] { w->visible = shown; });
}

void TbxWindowShow(TbxWindow window) {
    TbxWindowSetShown(window, true);
    updateActive();
}

void TbxWindowHide(TbxWindow window) {
    TbxWindowSetShown(window, false);
    updateActive();
}

// Reorders and redraws only. The active window stays the same until updateActive runs, as it does
// in TbxWindowSelect.
void TbxWindowRaiseToFront(TbxWindow window) {
    TbxWindowRecord* w = recordOf(window);
    if (w == nullptr || indexOf(w) == 0) return;
    relayout([&] { moveInList(w, 0); });
}

void TbxWindowSelect(TbxWindow window) {
    TbxWindowRaiseToFront(window);
    updateActive();
}

void TbxWindowSendBehind(TbxWindow window, TbxWindow behindWindow) {
    TbxWindowRecord* w = recordOf(window);
    if (w == nullptr || window == behindWindow) return;
    relayout([&] {
        TbxWindowRecord* b = recordOf(behindWindow);
        const size_t listSize = tables().list.size();
        moveInList(w, listSize);  // to the back first, then in front of the one after behind
        // The index is taken after the first move. For w, b, c the list is b, c, w by now, so b is
        // at 0 and w goes to 1, giving b, w, c. Without the first move b would be at 1 and w would
        // land behind c. If behindWindow is 0 or unknown, w stays at the back.
        if (b != nullptr) moveInList(w, indexOf(b) + 1);
    });
    updateActive();
}

// Changes the frame's look alone; no activate event is queued and the active window is not
// touched.
void TbxWindowHiliteFrame(TbxWindow window, bool hilite) {
    if (TbxWindowRecord* w = recordOf(window)) setHilite(*w, hilite);
}

// h and v are the screen position of the content's top-left corner, not of the frame. The shift is
// worked out from the present corner and given to relayout too, which needs it to reuse the
// pixels.
void TbxWindowMove(TbxWindow window, int16_t h, int16_t v, bool bringToFront) {
    TbxWindowRecord* w = recordOf(window);
    if (w == nullptr) return;
    const TbxRect16 c = contentRect(*w);
    const int16_t dh = static_cast<int16_t>(h - c.left), dv = static_cast<int16_t>(v - c.top);
    if (dh != 0 || dv != 0) {
        relayout(
            [&] {
                TbxRect16 moved = c;
                TbxRectMoveBy(moved, dh, dv);
                setContent(*w, moved);
                // The update region is in screen coordinates, so what is still to be drawn has to
                // travel with the window.
                TbxRegionOffset(w->updateRegion, dh, dv);
            },
            w, dh, dv);
    }
    if (bringToFront) TbxWindowSelect(window);
}

void TbxWindowResize(TbxWindow window, int16_t width, int16_t height, bool update) {
    TbxWindowRecord* w = recordOf(window);
    if (w == nullptr || width <= 0 || height <= 0) return;
    const TbxRect16 c = contentRect(*w);
    TbxRect16 sized{c.top, c.left, static_cast<int16_t>(c.top + height), static_cast<int16_t>(c.left + width)};
    // Copied before relayout, which adds the newly shown content to the update region.
    ScratchRegion updateBefore(w->updateRegion);
    relayout([&] { setContent(*w, sized); }, nullptr, 0, 0, w);
    // After shrinking, parts outside the new content could never be drawn and are dropped.
    TbxRegionIntersect(w->updateRegion, w->contentRegion, w->updateRegion);
    if (!update) {
        // Only what was to be updated before stays to be updated.
        TbxRegionIntersect(updateBefore, w->contentRegion, w->updateRegion);
    }
}

void TbxWindowZoom(TbxWindow window, int16_t part, bool bringToFront) {
    TbxWindowRecord* w = recordOf(window);
    if (w == nullptr || (part != kTbxInZoomIn && part != kTbxInZoomOut)) return;
    // The present rectangle is remembered on the way out, so zooming in later returns to wherever
    // the user last had the window.
    if (part == kTbxInZoomOut) w->userState = contentRect(*w);
    const TbxRect16 target = part == kTbxInZoomOut ? w->stdState : w->userState;
    relayout(
        [&] {
            setContent(*w, target);
            // The content is to be drawn afresh as a whole, so its full area replaces the old
            // update region, which was in the place before the zoom.
            TbxRegionCopy(w->contentRegion, w->updateRegion);
        },
        nullptr, 0, 0, w);
    {
        // relayout erases only what was not showing before. Where old and new places overlap, the
        // old picture is still there, so all content that shows is erased here.
        Layout now;
        exposeContent(*w, now.of(w));
    }
    if (bringToFront) TbxWindowSelect(window);
}

void TbxWindowSetTitle(TbxWindow window, const TbxPStr* title) {
    TbxWindowRecord* w = recordOf(window);
    if (w == nullptr) return;
    // A null title thus leaves an empty one.
    w->title[0] = 0;
    if (title != nullptr) std::memcpy(w->title, title, static_cast<size_t>(title[0]) + 1);
    if (w->visible) {
        Layout now;
        drawFrameIn(*w, now.of(w));
    }
}

void TbxWindowGetTitle(TbxWindow window, TbxPStr* title) {
    if (title == nullptr) return;
    TbxWindowRecord* w = recordOf(window);
    // An unknown window gives an empty title. The caller's buffer must have room for the length
    // byte and the characters.
    title[0] = 0;
    if (w != nullptr) std::memcpy(title, w->title, static_cast<size_t>(w->title[0]) + 1);
}

void TbxWindowSetReference(TbxWindow window, int32_t refCon) {
    if (TbxWindowRecord* w = recordOf(window)) w->refCon = refCon;
}

int32_t TbxWindowGetReference(TbxWindow window) {
    TbxWindowRecord* w = recordOf(window);
    return w != nullptr ? w->refCon : 0;
}

// Goes from front to back and answers for the first visible window whose structure holds the
// point. Window is set to 0 for the menu bar and the desktop.
int16_t TbxWindowFindAtPoint(TbxPoint16 point, TbxWindow* window) {
    if (window != nullptr) *window = 0;
    const TbxRect16 screen = TbxScreenBounds();
    // Tested before the screen bounds, so this special point counts as the menu bar wherever it
    // lies.
    if (point.v == kTbxPostedMenuPoint.v && point.h == kTbxPostedMenuPoint.h) return kTbxInMenuBar;
    if (!TbxPointInRect(point, screen)) return kTbxInDesk;
    if (point.v < TbxMenuBarHeight()) return kTbxInMenuBar;
    for (auto& w : tables().list) {
        if (!w->visible || !TbxPointInRegion(point, w->structRegion)) continue;
        if (window != nullptr) *window = w->port;
        const TbxFrameGeometry g = geometryOf(*w);
        // The close, zoom and grow boxes answer only in a highlighted window; in others a press
        // there counts as the title bar or the content.
        if (w->hilited && pointIn(point, g.closeBox)) return kTbxInGoAway;
        if (w->hilited && pointIn(point, g.zoomBox)) {
            const TbxRect16 c = contentRect(*w);
            // A window exactly at its standard place can only zoom back in; moved or sized by even
            // one pixel, it zooms out again.
            const bool atStandard = std::memcmp(&c, &w->stdState, sizeof c) == 0;
            return atStandard ? kTbxInZoomIn : kTbxInZoomOut;
        }
        if (TbxPointInRegion(point, w->contentRegion)) {
            if (w->hilited && pointIn(point, g.growBox)) return kTbxInGrow;
            return kTbxInContent;
        }
        if (pointIn(point, g.titleBar)) return kTbxInDrag;
        // What remains is the frame's edge. It drags a window with a title bar, while one without
        // counts as content.
        return TbxRectIsEmpty(g.titleBar) ? kTbxInContent : kTbxInDrag;
    }
    return kTbxInDesk;
}

int32_t TbxRegionDragOutline(TbxRegion region, TbxPoint16 start, const TbxRect16& limit, const TbxRect16& slop,
                             int16_t axis) {
    // A copy is moved about, so the caller's region keeps its place. The outline is drawn by
    // inversion: drawing it a second time in the same place removes it, so each draw below needs
    // its partner.
    ScratchRegion outline(region);
    tbxLookXorOutline(outline);
    int16_t dh = 0, dv = 0;
    bool shown = true;
    while (TbxMouseStillDown()) {
        TbxPoint16 p;
        TbxMouseGetLocal(&p);
        // Tested on the real mouse position, before it is limited: outside slop the outline
        // vanishes, while outside limit it merely stops at the edge.
        const bool inside = TbxPointInRect(p, slop);
        // The limit rectangle must not be empty, as std::clamp needs a low bound that is not above
        // the high one.
        p.h = std::clamp<int16_t>(p.h, limit.left, static_cast<int16_t>(limit.right - 1));
        p.v = std::clamp<int16_t>(p.v, limit.top, static_cast<int16_t>(limit.bottom - 1));
        // Axis 1 allows only sideways movement and axis 2 only up and down; other values allow
        // both.
        int16_t nh = axis == 2 ? 0 : static_cast<int16_t>(p.h - start.h);
        int16_t nv = axis == 1 ? 0 : static_cast<int16_t>(p.v - start.v);
        // Redrawing only on a change keeps the outline from flickering while the mouse rests.
        if (nh == dh && nv == dv && inside == shown) continue;
        if (shown) tbxLookXorOutline(outline);
        TbxRegionOffset(outline, static_cast<int16_t>(nh - dh), static_cast<int16_t>(nv - dv));
        dh = nh;
        dv = nv;
        shown = inside;
        if (shown) tbxLookXorOutline(outline);
    }
    if (shown) tbxLookXorOutline(outline);
    tbxEventsEndTracking();
    // Released outside slop: this value means the drag was given up, which differs from 0 for no
    // movement.
    if (!shown) return static_cast<int32_t>(0x80008000u);
    // The vertical distance is in the high half and the horizontal one in the low half. Moving 3
    // left and 5 down gives 0x0005FFFD.
    return static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(dv)) << 16) | static_cast<uint16_t>(dh));
}

void TbxWindowDrag(TbxWindow window, TbxPoint16 start, const TbxRect16& bounds) {
    TbxWindowRecord* w = recordOf(window);
    if (w == nullptr) return;
    // Read before tracking, so the command key counts as it was at the press, not at the release.
    const bool select = (TbxModifiersNow() & kTbxCommandKey) == 0;
    int32_t offset = 0;
    {
        // With the screen port current, local mouse positions are screen positions, as the
        // structure region is. The block ends before the move, so the caller's port is back by
        // then.
        ScreenDrawing drawing(TbxDesktopRegion());
        offset = TbxRegionDragOutline(w->structRegion, start, bounds, bounds, 0);
    }
    if (offset != static_cast<int32_t>(0x80008000u) && offset != 0) {
        // Undoes the packing: 0x0005FFFD gives dh -3 and dv 5, the casts bringing back the signs.
        const int16_t dh = static_cast<int16_t>(offset & 0xFFFF), dv = static_cast<int16_t>(offset >> 16);
        const TbxRect16 c = contentRect(*w);
        TbxWindowMove(window, static_cast<int16_t>(c.left + dh), static_cast<int16_t>(c.top + dv), false);
    }
    if (select) TbxWindowSelect(window);
}

// Follows the mouse with an outline and returns the new height in the high half and width in the
// low half, or 0 if the size is unchanged. The window itself is not resized.
int32_t TbxWindowTrackGrow(TbxWindow window, TbxPoint16 start, const TbxRect16& limits) {
    TbxWindowRecord* w = recordOf(window);
    if (w == nullptr) return 0;
    const TbxRect16 c = contentRect(*w);
    const TbxFrameGeometry g = geometryOf(*w);
    const int16_t titleHeight = static_cast<int16_t>(c.top - g.structure.top);
    const int16_t width0 = static_cast<int16_t>(c.right - c.left), height0 = static_cast<int16_t>(c.bottom - c.top);
    int16_t width = width0, height = height0;
    auto frameFor = [&](int16_t wd, int16_t ht) {
        return TbxRect16{g.structure.top, g.structure.left, static_cast<int16_t>(c.top + ht + 1),
                         static_cast<int16_t>(c.left + wd + 1)};
    };
    ScreenDrawing drawing(TbxDesktopRegion());
    tbxLookXorGrowOutline(frameFor(width, height), titleHeight);
    while (TbxMouseStillDown()) {
        TbxPoint16 p;
        TbxMouseGetLocal(&p);
        // Here limits holds sizes, not places: left and right are the least and greatest width,
        // top and bottom the same for height. A window 300 wide pressed at 400 with the mouse at
        // 450 gives 350, or 320 if that is the greatest width.
        const int16_t nw = std::clamp<int16_t>(static_cast<int16_t>(width0 + p.h - start.h), limits.left, limits.right);
        const int16_t nh = std::clamp<int16_t>(static_cast<int16_t>(height0 + p.v - start.v), limits.top, limits.bottom);
        if (nw == width && nh == height) continue;
        tbxLookXorGrowOutline(frameFor(width, height), titleHeight);
        width = nw;
        height = nh;
        tbxLookXorGrowOutline(frameFor(width, height), titleHeight);
    }
    tbxLookXorGrowOutline(frameFor(width, height), titleHeight);
    tbxEventsEndTracking();
    if (width == width0 && height == height0) return 0;
    return static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(height)) << 16) | static_cast<uint16_t>(width));
}

namespace {

bool trackBox(TbxWindowRecord& w, const TbxRect16& box, int16_t part) {
    bool inside = true;
    // One layout serves the whole loop, as the windows do not change while the button is held; box
    // is in screen coordinates like the mouse position used here.
    Layout now;
    drawFrameIn(w, now.of(&w), part);
    while (TbxMouseStillDown()) {
        TbxPoint16 p = TbxMouseGetGlobal();
        const bool in = TbxPointInRect(p, box);
        if (in == inside) continue;
        inside = in;
        drawFrameIn(w, now.of(&w), inside ? part : 0);
    }
    tbxEventsEndTracking();
    // The place is read once more after the release, since the mouse may have moved since the last
    // pass. If the host has quit, the press counts as not made.
    inside = !TbxHostHasQuit() && TbxPointInRect(TbxMouseGetGlobal(), box);
    drawFrameIn(w, now.of(&w), 0);
    return inside;
}

}  // namespace

bool TbxWindowTrackCloseBox(TbxWindow window, TbxPoint16) {
    TbxWindowRecord* w = recordOf(window);
    return w != nullptr && trackBox(*w, geometryOf(*w).closeBox, kTbxInGoAway);
}

bool TbxWindowTrackZoomBox(TbxWindow window, TbxPoint16, int16_t part) {
    TbxWindowRecord* w = recordOf(window);
    return w != nullptr && trackBox(*w, geometryOf(*w).zoomBox, part);
}

void TbxWindowDrawSizeBox(TbxWindow window) {
    TbxWindowRecord* w = recordOf(window);
    if (w == nullptr || !w->visible) return;
    const TbxPort saved = TbxPortGetCurrent();
    // portRect is in the window's own coordinates, so its port must be current while the box is
    // drawn; the caller's port is put back after.
    TbxPortSetCurrent(w->port);
    tbxLookDrawGrowBox(TbxPortRecordOf(w->port)->portRect, w->hilited);
    TbxPortSetCurrent(saved);
}

void TbxWindowInvalidateRect(const TbxRect16& r) {
    ScratchRegion region;
    TbxRegionSetToRect(region, r);
    TbxWindowInvalidateRegion(region);
}

// Works on the window whose port is current and takes the region in that port's coordinates; if
// the current port is no window's, nothing happens.
void TbxWindowInvalidateRegion(TbxRegion region) {
    TbxWindowRecord* w = currentWindow();
    if (w == nullptr) return;
    ScratchRegion global(region);
    const TbxRect16 c = contentRect(*w);
    // To screen coordinates: with the content at left 100, top 50, local (10, 10) becomes (110,
    // 60). The shift is made on a copy, so the caller's region is unchanged.
    TbxRegionOffset(global, c.left, c.top);
    // Keeps the update region inside the content, whatever the caller passed.
    TbxRegionIntersect(global, w->contentRegion, global);
    TbxRegionUnion(w->updateRegion, global, w->updateRegion);
}

void TbxWindowValidateRect(const TbxRect16& r) {
    ScratchRegion region;
    TbxRegionSetToRect(region, r);
    TbxWindowValidateRegion(region);
}

void TbxWindowValidateRegion(TbxRegion region) {
    TbxWindowRecord* w = currentWindow();
    if (w == nullptr) return;
    ScratchRegion global(region);
    const TbxRect16 c = contentRect(*w);
    TbxRegionOffset(global, c.left, c.top);
    TbxRegionDifference(w->updateRegion, global, w->updateRegion);
}

// This is the window's own region in screen coordinates, not a copy; the caller must not dispose
// it.
TbxRegion TbxWindowUpdateRegion(TbxWindow window) {
    TbxWindowRecord* w = recordOf(window);
    return w != nullptr ? w->updateRegion : 0;
}

void TbxWindowUpdateBegin(TbxWindow window) {
    TbxWindowRecord* w = recordOf(window);
    // A saved region marks an update in progress, so a second begin before the end does nothing
    // and cannot overwrite the full visible region.
    if (w == nullptr || w->savedVisRegion != 0) return;
    TbxPortRecord* r = TbxPortRecordOf(w->port);
    w->savedVisRegion = TbxRegionNew();
    TbxRegionCopy(r->visRegion, w->savedVisRegion);
    ScratchRegion local(w->updateRegion);
    const TbxRect16 c = contentRect(*w);
    TbxRegionOffset(local, static_cast<int16_t>(-c.left), static_cast<int16_t>(-c.top));
    TbxRegionIntersect(r->visRegion, local, r->visRegion);
    // Emptied at the start, not the end, so that whatever is invalidated while the program draws
    // is kept for the next update event.
    TbxRegionSetEmpty(w->updateRegion);
}

void TbxWindowUpdateEnd(TbxWindow window) {
    TbxWindowRecord* w = recordOf(window);
    if (w == nullptr || w->savedVisRegion == 0) return;
    // The saved region may be newer than the one stored at the beginning, because
    // applyVisibleRegions keeps it current during the update.
    TbxRegionCopy(w->savedVisRegion, TbxPortRecordOf(w->port)->visRegion);
    TbxRegionDispose(w->savedVisRegion);
    w->savedVisRegion = 0;
}

void TbxSetClipAboveWindow(TbxWindow window) {
    ScratchRegion clip(TbxDesktopRegion());
    for (auto& w : tables().list) {
        // Stops at the window itself, so it and those behind it stay inside the clip. With 0 or an
        // unknown window, all visible windows are cut out.
        if (w->port == window) break;
        if (w->visible) TbxRegionDifference(clip, w->structRegion, clip);
    }
    TbxSetClipRegion(clip);
}

void TbxWindowsRedrawBehind(TbxWindow window, TbxRegion clobbered) {
    Layout now;
    // Window 0 repairs the whole list; otherwise windows in front of the given one are skipped.
    // The desktop part is repaired in both cases.
    bool reached = window == 0;
    for (auto& w : tables().list) {
        reached = reached || w->port == window;
        if (!reached || !w->visible) continue;
        ScratchRegion part;
        TbxRegionIntersect(now.of(w.get()), clobbered, part);
        drawFrameIn(*w, part);
        exposeContent(*w, part);
    }
    ScratchRegion desk;
    TbxRegionIntersect(now.desk, clobbered, desk);
    if (!TbxRegionIsEmpty(desk)) TbxScreenPaintDesktop(desk);
}

void TbxWindowsRecomputeVisibleBehind(TbxWindow, TbxRegion) {
    // The arguments are not used: the visible regions of all windows are computed again, and
    // nothing is drawn.
    Layout now;
    applyVisibleRegions(now);
}

bool tbxWindowsActivateEvent(TbxEvent& event, bool take) {
    auto& acts = tables().activates;
    if (acts.empty()) return false;
    event = acts.front();
    // Without take the event stays first in the queue, so a caller can look at it and fetch it
    // later.
    if (take) acts.pop_front();
    return true;
}

void tbxWindowsPutBackActivates(const std::vector<TbxEvent>& held) {
    auto& acts = tables().activates;
    // Goes backwards because each event is put in front: for held A, B, first B and then A is
    // pushed, which restores the order A, B. Events of windows disposed in the meantime are
    // dropped.
    for (auto e = held.rbegin(); e != held.rend(); ++e)
        if (recordOf(static_cast<TbxWindow>(e->message)) != nullptr) acts.push_front(*e);
}

bool tbxWindowsUpdateEvent(TbxEvent& event) {
    for (auto& w : tables().list) {
        // The frontmost window with something to update comes first. The region is left as it is,
        // so the same event is reported again until TbxWindowUpdateBegin or a validate call
        // empties it.
        if (!w->visible || TbxRegionIsEmpty(w->updateRegion)) continue;
        event = TbxEvent{kTbxUpdateEvent, static_cast<uint32_t>(w->port), tbxHost().ticks(), TbxMouseGetGlobal(),
                         TbxModifiersNow()};
        return true;
    }
    return false;
}
