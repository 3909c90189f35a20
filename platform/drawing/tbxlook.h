// The look of the toolbox layer: the one place that draws the desktop, the menu bar, window
// frames, menus, buttons, check boxes, radio buttons and scroll bars, and says how large each of
// them is. Everything draws on the current port in its coordinates.
#pragma once
#include <cstdint>

#include "platform/drawing/tbxdraw.h"
#include "platform/base/tbxtypes.h"

// ---- Desktop and menu bar ----
void tbxLookPaintDesktop(TbxRegion region);
// The bar's background: white with a black line at its bottom, across the screen's width.
void tbxLookDrawMenuBarBackground(const TbxRect16& screen, int16_t barHeight);

// ---- Window frames ----
// The frame styles: a document window (title bar, close, zoom and grow boxes as its definition
// gives), a modal dialog box (a double border), a plain box, a box with a shadow, and a floating
// palette (a thin title bar).
enum class TbxFrameStyle : uint8_t { Document, DialogBox, Plain, ShadowBox, Floating };
struct TbxFrameGeometry {
    TbxRect16 structure;  // the whole window
    TbxRect16 titleBar;   // empty without one
    TbxRect16 closeBox;   // empty without one
    TbxRect16 zoomBox;
    TbxRect16 growBox;    // inside the content, empty without one
};
TbxFrameGeometry tbxLookFrameGeometry(TbxFrameStyle style, const TbxRect16& content, bool closeBox, bool zoomBox,
                                      bool growBox);
// Draws the frame (everything of the structure but the content) with the title; an active frame
// shows its title bar's lines and boxes. pressed: the close (6) or zoom (7, 8) box shown pressed.
void tbxLookDrawFrame(TbxFrameStyle style, const TbxFrameGeometry& g, const uint8_t* title, bool active,
                      int16_t pressed);
// The size box and the scroll bars' edge lines at the content's bottom right (content
// coordinates of the window's own port).
void tbxLookDrawGrowBox(const TbxRect16& portRect, bool active);
// The outline shown while a frame is dragged or resized (xor: drawing it again removes it).
void tbxLookXorOutline(TbxRegion outline);
void tbxLookXorGrowOutline(const TbxRect16& frame, int16_t titleHeight);

// ---- Menus ----
inline constexpr int16_t kTbxMenuItemHeight = 16;
inline constexpr int16_t kTbxMenuSeparatorHeight = 16;

// ---- Controls ----
// A push button, check box or radio button in r with its title; pressed shows it held down,
// dimmed inactive; value 1 checks a box or a radio button (2 shows a box mixed).
void tbxLookDrawButton(const TbxRect16& r, const uint8_t* title, bool pressed, bool dimmed);
void tbxLookDrawCheckBox(const TbxRect16& r, const uint8_t* title, int16_t value, bool pressed, bool dimmed,
                         bool radio);
// A scroll bar in r: arrows at both ends, the track and, when active, the thumb (thumb: its
// rectangle); pressedPart 20-23 shows that arrow or page area held down.
void tbxLookDrawScrollBar(const TbxRect16& r, const TbxRect16& thumb, int16_t pressedPart, bool active);
// The default button's ring (3 pixels, 4 outside the button).
void tbxLookDrawDefaultRing(const TbxRect16& button);

// ---- Dialogs ----
// The frame of an edit text around its box (3 pixels outside it).
void tbxLookDrawEditFrame(const TbxRect16& box);
// A 32 x 32 icon of one bit a pixel (128 bytes, rows of 4 bytes, the high bit leftmost) in box.
void tbxLookDrawIconBits(const uint8_t* bits, const TbxRect16& box);
// The layer's own alert icons.
enum class TbxAlertIcon : uint8_t { Stop = 0, Note = 1, Caution = 2 };
void tbxLookDrawAlertIcon(TbxAlertIcon icon, const TbxRect16& box);
