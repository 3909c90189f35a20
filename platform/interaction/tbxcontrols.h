// Controls of the toolbox layer: buttons, check boxes, radio buttons and scroll bars in windows,
// and the program's own control procedures.
//
// A control belongs to a window and lies in its coordinates. Its procedure number is
// procedure id * 16 + variation: 0 a push button, 1 a check box, 2 a radio button, 16 a scroll
// bar (horizontal when wider than high); any other id names a procedure the program registered
// as 'CDEF' with TbxCodeResourceRegister, called for drawing, hit testing, its region,
// initialisation and disposal (messages 0-4). Highlight: 0 normal, 1-253 the part shown
// pressed, 254 and 255 inactive (drawn dimmed, never hit).
//
// Scroll bar parts: 20 the up (left) arrow, 21 the area above the thumb, 22 the area below it,
// 23 the down (right) arrow, 129 the thumb; buttons and boxes answer 10 and 11.
#pragma once
#include <cstdint>

#include "platform/base/tbxfiles.h"
#include "platform/base/tbxtypes.h"
#include "platform/interaction/tbxwindows.h"

using TbxControl = int32_t;  // 0 for none

enum TbxControlPart : int16_t {
    kTbxNoPart = 0,
    kTbxInButton = 10,
    kTbxInCheckBox = 11,
    kTbxInUpButton = 20,
    kTbxInPageUp = 21,
    kTbxInPageDown = 22,
    kTbxInDownButton = 23,
    kTbxInThumb = 129,
};
inline constexpr int16_t kTbxPushButtonProc = 0;
inline constexpr int16_t kTbxCheckBoxProc = 1;
inline constexpr int16_t kTbxRadioButtonProc = 2;
inline constexpr int16_t kTbxScrollBarProc = 16;

struct TbxControlRecord {
    TbxWindow owner = 0;
    TbxRect16 rect{0, 0, 0, 0};
    uint8_t visible = 0;
    uint8_t hilite = 0;
    int16_t value = 0, minimum = 0, maximum = 0;
    int16_t procId = 0;
    TbxHandle data = 0;  // the procedure's own
    int32_t refCon = 0;
    uint8_t title[256] = {};
};

// A program control procedure: (variation, control, message, parameter) -> result.
using TbxControlProc = int32_t (*)(int16_t variation, TbxControl control, int16_t message, int32_t parameter);
enum TbxControlMessage : int16_t { kTbxDrawControl = 0, kTbxTestControl = 1, kTbxCalcControlRegion = 2,
                                   kTbxInitControl = 3, kTbxDisposeControl = 4 };
// install 1 registers proc as the code resource type/id, 0 removes it. Only 'CDEF' is kept.
void TbxCodeResourceRegister(int16_t install, TbxFourCC type, int16_t id, TbxControlProc proc);

TbxControl TbxControlNew(TbxWindow window, const TbxRect16& bounds, const TbxPStr* title, bool visible, int16_t value,
                         int16_t minimum, int16_t maximum, int16_t procId, int32_t refCon);
// From a 'CNTL' resource; 0 when it is missing or damaged.
TbxControl TbxControlFromTemplate(int16_t templateId, TbxWindow window);
void TbxControlDispose(TbxControl control);
// Disposes every control of the window (the window module calls it when a window goes).
void tbxControlsDisposeOf(TbxWindow window);
TbxControlRecord* TbxControlRecordOf(TbxControl control);

void TbxControlDraw(TbxControl control);
// Draws every visible control of the window.
void TbxControlsDrawAll(TbxWindow window);
void TbxControlShow(TbxControl control);
void TbxControlHide(TbxControl control);
void TbxControlHilite(TbxControl control, int16_t state);
void TbxControlMoveTo(TbxControl control, int16_t h, int16_t v);
void TbxControlResize(TbxControl control, int16_t width, int16_t height);
void TbxControlSetTitle(TbxControl control, const TbxPStr* title);
void TbxControlGetTitle(TbxControl control, TbxPStr* title);
// Values are kept within minimum and maximum; setting redraws.
void TbxControlSetValue(TbxControl control, int16_t value);
int16_t TbxControlGetValue(TbxControl control);
int16_t TbxControlReadValue(TbxControl control);
void TbxControlSetMinimum(TbxControl control, int16_t minimum);
int16_t TbxControlGetMinimum(TbxControl control);
void TbxControlSetMaximum(TbxControl control, int16_t maximum);
int16_t TbxControlGetMaximum(TbxControl control);
void TbxControlSetReference(TbxControl control, int32_t refCon);
int32_t TbxControlGetReference(TbxControl control);

// The part of a visible, active control at point (window coordinates), 0 for none.
int16_t TbxControlPartAtPoint(TbxControl control, TbxPoint16 point);
// The control of the window at point and its part (0 and no control when none); the control
// made last lies on top.
int16_t TbxControlFind(TbxPoint16 point, TbxWindow window, TbxControl* control);
// Follows the mouse from a press at point until the release, showing the part pressed while the
// mouse is over it and presenting the screen on every pass; the action procedure (may be null)
// runs on every pass while the mouse is in the part pressed. Dragging the thumb moves an outline
// along the bar and sets the value on release. A program procedure's control is drawn with its
// highlight set to the part pressed (a pop-up shows its menu then). The part released on, 0 when
// released outside.
using TbxControlAction = void (*)(TbxControl control, int16_t part);
int16_t TbxControlTrack(TbxControl control, TbxPoint16 point, TbxControlAction action);
