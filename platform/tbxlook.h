// The look of the toolbox layer: the one place that draws the desktop, the menu bar, window
// frames, menus, buttons, check boxes, radio buttons and scroll bars, and says how large each of
// them is. Everything draws on the current port in its coordinates.
#pragma once
#include <cstdint>

#include "platform/tbxdraw.h"
#include "platform/tbxtypes.h"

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
