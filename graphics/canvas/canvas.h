// Canvases: a drawing port of the toolbox layer with a mapping from canvas coordinates (16.16, y
// up) to the port's pixels (y down), the pen applied from the graphics state (grey dither patterns
// on ports that cannot show colour), the shape primitives, pixel copies and scrolling.
//
// A canvas made by Object::New (the device's bottom state) has no port and draws nothing.
#pragma once
#include <cstdint>

#include "platform/drawing/tbxdraw.h"
#include "platform/base/tbxtypes.h"
#include "runtime/core/object.h"

// MCanvas fields (after the class word).
inline constexpr uint32_t kCanvasFrameOffset = 2;
inline constexpr uint32_t kCanvasClipRectOffset = 18;
inline constexpr uint32_t kCanvasOriginOffset = 34;
inline constexpr uint32_t kCanvasScaleOffset = 42;
inline constexpr uint32_t kCanvasClipObjectOffset = 50;
inline constexpr uint32_t kCanvasPortOffset = 54;
inline constexpr uint32_t kCanvasDeviceOffset = 58;
inline constexpr uint32_t kCanvasTranslationOffset = 62;
inline constexpr uint32_t kCanvasFlagsOffset = 70;
inline constexpr uint32_t kCanvasQualityOffset = 71;

// MClip field: the clip's region (owned by the clip).
inline constexpr uint32_t kClipRegionOffset = 2;
TbxRegion clipRegionOf(ObjRef clip);

inline constexpr uint8_t kCanvasDrawing = 0x01;
inline constexpr uint8_t kCanvasOffscreen = 0x02;
inline constexpr uint8_t kCanvasPrint = 0x04;
inline constexpr uint8_t kCanvasOwnsPort = 0x08;
inline constexpr uint8_t kCanvasFloatTranslation = 0x80;

// The one screen device of the layer, as SelectDevice answers it.
inline constexpr int32_t kCanvasScreenDevice = 1;

// Grey level 0 (black) to 64 (white) of a colour: components weighted 3000, 5900 and 1100 of
// 10000, each rounded, the sum s becoming (2 s 64 / 10000 + 1) >> 1.
int32_t computeGrayLevel(const uint16_t rgb[3]);
// Entry level of the grey patterns ('PAT#' 256, entries 1 to 65).
TbxPattern grayPattern(int32_t level);

// A canvas point to integer port pixels; with a scale pair that differs from the canvas's, that
// scale is used and the origin scaled by canvas scale / given scale.
void canvasToPortPoint(ObjRef canvas, const FixedPoint* scale, Fixed x, Fixed y, TbxPoint16& out);
// The canvas's port rectangle ({0, 0, 0, 0} without a port).
TbxRect16 canvasPortRect(ObjRef canvas);
TbxPort canvasPort(ObjRef canvas);
// False for a canvas without a port: it draws nothing.
bool canvasDraws(ObjRef canvas);
// Whether drawing now reaches pixels: not while the focused canvas is one without a port.
bool focusedCanvasDraws();

// ---- Windows ----
// What canvases need of the window a port belongs to; the window layer installs its own, until
// then nothing is invalidated and the mouse stands still at (0, 0) with its button up.
struct CanvasWindowServices {
    // Adds area (the port's local pixels) to the update area of the window showing port.
    void (*invalidate)(TbxPort port, TbxRegion area);
    // The mouse in the current port's local pixels; true while the button is down.
    bool (*mouse)(TbxPoint16& where);
};
CanvasWindowServices& canvasWindowServices();
void invalidateWindowRegion(TbxPort port, TbxRegion area);
void invalidateWindowRect(TbxPort port, const TbxRect16& r);

// The methods of the canvas class the graphics-state device declares, with the window-quality
// canvas's own creation; the gray patterns checked and the port-to-canvas hook set (MCanvas's class
// initialisation, which raises -192 without the patterns).
void registerCanvasMethods(ClassBuilder& wqCanvas);
void initCanvasClass();
