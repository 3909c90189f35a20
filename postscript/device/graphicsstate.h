// The graphics-state device: the one drawing interface of the program.
//
// Clients set attributes and the transform in the current graphics state, build a path in user
// coordinates (kept in device coordinates in an MPath) and paint it; the device turns this into
// calls on MCanvas, MPath, MClip and MFont. The states form a stack of host records addressed by
// index, made once by gsInitStack; gsSave pushes a copy of the current state (retaining its five
// objects), gsRestore pops it. A state made by gsSave shares its path with the state below until
// the first path construction or newpath replaces it by a new empty MPath.
//
// The canvas attributes (colour, transfer mode, colour mode, clip) are applied lazily: setters
// mark the device record dirty when the new value differs from the applied one, and every
// painting operation focuses the state's canvas and applies the pen (MCanvas::ApplyPen) while
// the record is dirty.
//
// No entry point raises to its caller: a failure inside one is caught and its code left in
// gsLastError (-1201 bad cap or join, -1202 no current point, -1203 stack full, -1204 restore at
// the bottom). The text entry points and gsInitStack are the exceptions: their failures reach
// the caller.
#pragma once
#include <cstdint>

#include "geometry/math/transform.h"
#include "geometry/paths/device.h"

inline constexpr uint16_t kStateInverseValid = 0x1;
inline constexpr uint16_t kStatePathShared = 0x2;
inline constexpr uint16_t kStateNoCurrentPoint = 0x4;

inline constexpr uint16_t kAttributesDirty = 0x1;
inline constexpr uint16_t kApplyAllAttributes = 0x2;
inline constexpr uint16_t kStatePatternInstalled = 0x4;

inline constexpr int16_t kErrDeviceBadCapOrJoin = -1201;
inline constexpr int16_t kErrDeviceNoCurrentPoint = -1202;
inline constexpr int16_t kErrDeviceStackFull = -1203;
inline constexpr int16_t kErrDeviceStackEmpty = -1204;

// One entry of the state stack. The five object fields are counted references.
struct GraphicsState {
    ObjRef canvas;
    ObjRef path;
    ObjRef clip;
    ObjRef font;
    ObjRef dash;
    Fixed miterLimit;
    Fixed lineWidth;
    Fixed flatness;
    Fixed strokeValue;
    FixedPoint currentPoint;  // device coordinates
    TransformRecord ctm;      // short form, user to device
    uint16_t colour[3];       // red, green, blue
    int16_t lineCap;
    int16_t lineJoin;
    int16_t transferMode;  // 0 copy, 1 exclusive-or, 2 or, 3 clear
    int16_t colourMode;
    uint16_t flags;  // kStateInverseValid, kStatePathShared, kStateNoCurrentPoint
    TransformRecord inverseCtm;
    // The canvas's pen pattern: set by the canvas drawing, read by MCanvas::ApplyPen.
    bool hasPattern;
    uint8_t pattern[8];
};

// The device's global record.
struct GraphicsDevice {
    GraphicsState* states;  // the stack, count entries
    int32_t count;
    int32_t current;  // index of the current state
    ObjRef focusedCanvas;
    ObjRef appliedClip;
    int16_t appliedTransferMode;
    int16_t appliedColourMode;
    uint16_t attributeFlags;  // kAttributesDirty, kApplyAllAttributes, kStatePatternInstalled
    uint16_t appliedColour[3];
    uint8_t appliedPattern[8];
    int16_t gsLastError;
};

namespace device_detail {
extern GraphicsDevice gDevice;
}
inline GraphicsDevice& graphicsDeviceRecord() { return device_detail::gDevice; }
inline GraphicsState& gsCurrentState() { return device_detail::gDevice.states[device_detail::gDevice.current]; }
int16_t gsLastError();
void gsClearLastError();

// ---- Stack and canvas ----

// Allocates the stack (raises -108 to the caller when it cannot) and sets up state 0. A second
// call drops the previous stack.
GraphicsState* gsInitStack(uint16_t count);
void gsSave();
void gsRestore();
// States saved above the bottom one.
int32_t gsSaveDepth();
// Whether the stack has room for one more gsSave.
bool gsCanSave();
ObjRef gsCurrentCanvas();
void gsSetCanvas(ObjRef canvas);
void gsInitClip();
void gsFocusCanvas();
void gsFocusForDrawing(uint8_t applyPen);
void gsResetAttributes();
// The state's dash (retained; null for none).
void gsSetDash(ObjRef dash);

// ---- Transforms ----

void gsCurrentMatrix(TransformRecord& out);
void gsSetMatrix(const TransformRecord& matrix);
void gsConcat(const TransformRecord& matrix);
void gsTranslate(Fixed tx, Fixed ty);
void gsScale(Fixed sx, Fixed sy);
void gsRotate(Fixed angle);
void gsInitMatrix();
void gsDefaultMatrix(TransformRecord& out);
void gsTransformPoint(Fixed x, Fixed y, FixedPoint& out);
void gsTransformDistance(Fixed dx, Fixed dy, FixedPoint& out);
void gsInverseTransformPoint(Fixed x, Fixed y, FixedPoint& out);
void gsInverseTransformDistance(Fixed dx, Fixed dy, FixedPoint& out);

// ---- Attributes ----

void gsSetGray(Fixed level);
void gsSetRGBColor(const uint16_t colour[3]);
void gsSetCMYKColor(const uint16_t cmyk[4]);
void gsSetLineWidth(Fixed width);
Fixed gsLineWidth();
void gsSetLineCap(int16_t cap);
void gsSetLineJoin(int16_t join);
int16_t gsCurrentLineCap();
int16_t gsCurrentLineJoin();
void gsSetMiterLimit(Fixed limit);
Fixed gsCurrentMiterLimit();
void gsSetFlatness(Fixed value);
Fixed gsCurrentFlatness();
void gsSetStrokeParameter(Fixed value);
void gsSetTransferMode(int16_t mode);
int16_t gsCurrentColorMode();

// ---- Paths ----

void gsNewPath();
void gsMoveTo(Fixed x, Fixed y);
void gsLineTo(Fixed x, Fixed y);
void gsCurveTo(Fixed x1, Fixed y1, Fixed x2, Fixed y2, Fixed x3, Fixed y3);
void gsClosePath();
FixedPoint gsRelativeMoveTo(Fixed dx, Fixed dy);
void gsRelativeLineTo(Fixed dx, Fixed dy);
void gsRelativeCurveTo(Fixed dx1, Fixed dy1, Fixed dx2, Fixed dy2, Fixed dx3, Fixed dy3);
void gsOvalPath(const FixedRect& rect);
void gsRoundRectPath(const FixedRect& rect, Fixed radius);
void gsReplaceSharedPath();

void gsCurrentPoint(FixedPoint& out);
void gsPathBounds(FixedRect& out);
void gsPathForAll(const DevicePathCallbacks& callbacks, void* data);
uint8_t gsPointInFill(Fixed x, Fixed y);
uint8_t gsPointInStroke(Fixed x, Fixed y);

// ---- Painting, clipping and shapes ----

void gsFill();
void gsEOFill();
void gsStroke();
void gsClip();
void gsEOClip();
void gsFillRect(const FixedRect& rect);
void gsStrokeRect(const FixedRect& rect);
void gsFillOval(const FixedRect& rect);
void gsStrokeOval(const FixedRect& rect);
void gsFillRoundRect(const FixedRect& rect, Fixed radius);
void gsStrokeRoundRect(const FixedRect& rect, Fixed radius);
void gsInvalidateRect(const FixedRect& rect);
void gsClipToRect(const FixedRect& rect);
void gsClipToOval(const FixedRect& rect);
void gsClipToRoundRect(const FixedRect& rect, Fixed radius);

// ---- Text ----

void gsShow(const char* text);
void gsAShow(Fixed ax, Fixed ay, const char* text);
void gsWidthShow(Fixed cx, Fixed cy, int16_t ch, const char* text);
void gsAWidthShow(Fixed cx, Fixed cy, int16_t ch, Fixed ax, Fixed ay, const char* text);
void gsStringWidth(const char* text, Fixed& widthOut, uint8_t deviceUnits);

// ---- The drawing-operations table ----

void initDrawOps(DrawOps& table);
void ignoreDrawOp(ObjRef item, int32_t zero);
DrawOps& globalDrawOps();
// Fills geometry's forward table with these entry points.
void installGraphicsDevice();
