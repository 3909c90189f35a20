// The screen of the toolbox layer: one 32-bit pixel buffer holding the menu bar at the top and the
// desktop under it, with the windows drawn over the desktop. The screen port draws into the whole
// buffer in screen coordinates; window ports draw into the same pixels through their own
// coordinates and visible regions.
//
// The host shows the buffer: TbxScreenPresent hands it the smallest rectangle holding every pixel
// changed since the last presentation (nothing when none changed). The event calls present the
// screen before they wait or poll, so whatever was drawn shows before the program waits for input.
#pragma once
#include <cstdint>

#include "platform/drawing/tbxdraw.h"
#include "platform/base/tbxtypes.h"

inline constexpr int16_t kTbxDefaultScreenWidth = 1280;
inline constexpr int16_t kTbxDefaultScreenHeight = 800;
inline constexpr int16_t kTbxMenuBarHeightPixels = 20;

// Makes the screen (width x height pixels, the menu bar empty, the desktop painted) and opens the
// host's window for it; a screen made before is replaced. False when the pixels cannot be had or
// the host cannot open. The first call that needs the screen makes the default one.
bool TbxScreenOpen(int16_t width, int16_t height, const char* title);
// Forgets the screen (tests, shut-down); the next use makes the default one again.
void TbxScreenClose();

// The port over the whole screen, in screen coordinates. Its visible region is the whole screen.
TbxPort TbxScreenPort();
// The screen's pixels (rows of 0x00RRGGBB).
TbxBitMap TbxScreenPixels();
TbxRect16 TbxScreenBounds();
int16_t TbxMenuBarHeight();
// The desktop: the screen less the menu bar (a region of the layer's, not to be disposed).
TbxRegion TbxDesktopRegion();
// Paints the desktop's pattern inside region (screen coordinates), over whatever is there.
void TbxScreenPaintDesktop(TbxRegion region);

// Hands what changed since the last presentation to the host; the count of presentations that
// carried a change.
void TbxScreenPresent();
int32_t TbxScreenPresentCount();

// Graphics devices: the screens the desktop spans, each with its rectangle in the coordinates of
// the main screen. The layer has one, the screen (device 1, the main one); tests add further ones
// beside it to stand for a second monitor. 0 is no device.
using TbxDevice = int32_t;
TbxDevice TbxFirstDevice();
// The device after this one, 0 after the last.
TbxDevice TbxNextDevice(TbxDevice device);
// The device's rectangle (empty for an unknown device), and whether it is the main screen.
TbxRect16 TbxDeviceRect(TbxDevice device);
bool TbxDeviceIsMain(TbxDevice device);
// Tests: adds a device with that rectangle after the others, and forgets the added ones.
void tbxAddTestDevice(const TbxRect16& rect);
void tbxClearTestDevices();

// A pixel of the screen (0 outside it), and the whole screen as a PNG file.
uint32_t TbxScreenPixel(int16_t h, int16_t v);
bool TbxScreenSavePNG(const char* path);
