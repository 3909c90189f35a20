// Windows of the toolbox layer: one list, front to back, over the desktop.
//
// A window is a port (the window's number is its port's) drawing into the screen's pixels with
// its content's top-left corner at (0, 0) of its own coordinates. Its structure region (the whole
// window), content region and update region are kept in screen coordinates; its port's visible
// region (in its own coordinates) is the content less every visible window in front of it and
// less the menu bar. Uncovering part of a window erases that part of its content and adds it to
// its update region; the frontmost window with a non-empty update region gets an update event
// once every other event is taken. Bringing another window to the front queues a deactivate
// event for the old front window and then an activate event for the new one.
//
// Window kinds (windowKind): 8 for windows made here, 2 for dialogs; the program marks its
// floating windows 30000 itself. The definition id gives the frame: 0 a document window with a
// size box, 1 a modal dialog box, 2 a plain box, 3 a box with a shadow, 4 a document window
// without size box, 8 and 12 the same with a zoom box; any definition id of 16 or more gives a
// floating palette (thin title bar).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/drawing/tbxdraw.h"
#include "platform/base/tbxfiles.h"
#include "platform/base/tbxtypes.h"

using TbxWindow = int32_t;  // the window's port; 0 for none

inline constexpr int16_t kTbxDialogKind = 2;
inline constexpr int16_t kTbxDocumentKind = 8;
inline constexpr int16_t kTbxFloatingKind = 30000;

// Part codes of TbxWindowFindAtPoint.
enum TbxWindowPart : int16_t {
    kTbxInDesk = 0,
    kTbxInMenuBar = 1,
    kTbxInSystemWindow = 2,
    kTbxInContent = 3,
    kTbxInDrag = 4,
    kTbxInGrow = 5,
    kTbxInGoAway = 6,
    kTbxInZoomIn = 7,
    kTbxInZoomOut = 8,
};

// The window record. The program reads windowKind (at offset 108, where it always was) and
// writes it for its floating windows; the rest is the layer's.
struct TbxWindowRecord {
    TbxPort port = 0;
    uint8_t reserved[104] = {};
    int16_t windowKind = kTbxDocumentKind;
    bool visible = false;
    bool hilited = false;
    bool goAwayFlag = false;
    bool zoomFlag = false;
    bool growFlag = false;
    int16_t procId = 0;
    TbxRegion structRegion = 0;  // screen coordinates
    TbxRegion contentRegion = 0;
    TbxRegion updateRegion = 0;
    int32_t refCon = 0;
    uint8_t title[256] = {};
    TbxRect16 userState{0, 0, 0, 0};  // zoom: the size the person chose, and the standard size
    TbxRect16 stdState{0, 0, 0, 0};
    TbxRegion savedVisRegion = 0;  // while an update runs
};
static_assert(offsetof(TbxWindowRecord, windowKind) == 108);

void TbxWindowsInit();
// Disposes every window (tests).
void TbxWindowsReset();

// A window of the definition procId with content bounds (screen coordinates), behind the window
// behind (-1: in front of all, 0: behind all), visible or not.
TbxWindow TbxWindowCreate(const TbxRect16& bounds, const TbxPStr* title, bool visible, int16_t procId,
                          TbxWindow behind, bool goAwayFlag, int32_t refCon);
// The same from a 'WIND' resource; 0 (resource result set) when it is missing or damaged.
TbxWindow TbxWindowFromTemplate(int16_t templateId, TbxWindow behind);
// The colour forms of the two: every window of the layer draws in full colour, so they make the
// same windows.
TbxWindow TbxColorWindowNew(const TbxRect16& bounds, const TbxPStr* title, bool visible, int16_t procId,
                            TbxWindow behind, bool goAwayFlag, int32_t refCon);
TbxWindow TbxColorWindowFromTemplate(int16_t templateId, TbxWindow behind);
void TbxWindowDispose(TbxWindow window);
TbxWindowRecord* TbxWindowRecordOf(TbxWindow window);
bool TbxIsLibraryWindow(TbxWindow window);

TbxWindow TbxWindowFront();  // the frontmost visible window
// The window behind this one in the list (visible or not), 0 after the last; 0 gives the first.
TbxWindow TbxWindowNext(TbxWindow window);

void TbxWindowShow(TbxWindow window);
void TbxWindowHide(TbxWindow window);
// Shows or hides without changing which window is active or highlighted.
void TbxWindowSetShown(TbxWindow window, bool shown);
// Brings the window to the front and makes it the active one.
void TbxWindowSelect(TbxWindow window);
// Brings it to the front without activating it.
void TbxWindowRaiseToFront(TbxWindow window);
// Moves it behind behindWindow (0: behind all).
void TbxWindowSendBehind(TbxWindow window, TbxWindow behindWindow);
// Draws the frame highlighted or not.
void TbxWindowHiliteFrame(TbxWindow window, bool hilite);
// Moves the content's top-left corner to (h, v) of the screen.
void TbxWindowMove(TbxWindow window, int16_t h, int16_t v, bool bringToFront);
void TbxWindowResize(TbxWindow window, int16_t width, int16_t height, bool update);
// Zooms to the standard size (part 8) or back to the person's size (part 7).
void TbxWindowZoom(TbxWindow window, int16_t part, bool bringToFront);

void TbxWindowSetTitle(TbxWindow window, const TbxPStr* title);
void TbxWindowGetTitle(TbxWindow window, TbxPStr* title);
void TbxWindowSetReference(TbxWindow window, int32_t refCon);
int32_t TbxWindowGetReference(TbxWindow window);

// The part of the screen at point, and the window there.
int16_t TbxWindowFindAtPoint(TbxPoint16 point, TbxWindow* window);

// Tracking, synchronous until the button is released. Drag: the window's outline follows the
// mouse within bounds; the window moves there (and is selected unless the command key is held).
void TbxWindowDrag(TbxWindow window, TbxPoint16 start, const TbxRect16& bounds);
// The outline of region follows the mouse (xor on the current port) from start while the mouse is
// inside slop; answers the offset (v << 16 | h), or 0x80008000 when released outside slop.
// axis: 0 both, 1 horizontal only, 2 vertical only.
int32_t TbxRegionDragOutline(TbxRegion region, TbxPoint16 start, const TbxRect16& limit, const TbxRect16& slop,
                             int16_t axis);
// The grow outline follows the mouse; answers the new height << 16 | width, 0 when unchanged.
// limits: top/left the least height/width, bottom/right the most.
int32_t TbxWindowTrackGrow(TbxWindow window, TbxPoint16 start, const TbxRect16& limits);
bool TbxWindowTrackCloseBox(TbxWindow window, TbxPoint16 start);
bool TbxWindowTrackZoomBox(TbxWindow window, TbxPoint16 start, int16_t part);
// Draws the size box and the scroll bars' edge lines (the current port must be the window).
void TbxWindowDrawSizeBox(TbxWindow window);

// ---- Updates ----
// Rectangles and regions in the current port's coordinates (the current port must be a window).
void TbxWindowInvalidateRect(const TbxRect16& r);
void TbxWindowInvalidateRegion(TbxRegion region);
void TbxWindowValidateRect(const TbxRect16& r);
void TbxWindowValidateRegion(TbxRegion region);
// The update region in screen coordinates (tests).
TbxRegion TbxWindowUpdateRegion(TbxWindow window);
// Between these, the window draws only in its update region, which is then empty.
void TbxWindowUpdateBegin(TbxWindow window);
void TbxWindowUpdateEnd(TbxWindow window);

// The clip of the current port (the screen's) becomes the desktop less the structures of the
// windows in front of window.
void TbxSetClipAboveWindow(TbxWindow window);
// Redraws the frames and erases the contents of window and those behind it inside clobbered
// (screen coordinates), which joins their update regions; the desktop is painted there too.
void TbxWindowsRedrawBehind(TbxWindow window, TbxRegion clobbered);
// Recomputes the visible regions of window and those behind it.
void TbxWindowsRecomputeVisibleBehind(TbxWindow window, TbxRegion clobbered);

// ---- For the event queue ----
// The next activate event the list holds (removed when take is set).
bool tbxWindowsActivateEvent(TbxEvent& event, bool take);
// Puts activate events a modal run took for windows other than its own back in front of the
// list's, in their order; those for windows that are gone are dropped. The program then sees the
// window behind the run deactivated before it is activated again.
void tbxWindowsPutBackActivates(const std::vector<TbxEvent>& held);
// An update event for the frontmost visible window whose update region is not empty.
bool tbxWindowsUpdateEvent(TbxEvent& event);
