// Drawing ports of the toolbox layer: pixel buffers, the pen, patterns and transfer modes, the
// shapes, lines, polygons, bit copies and off-screen worlds.
//
// A port draws into its own pixels: a bit map (1 bit a pixel, set bits black, rows from the top,
// the leftmost pixel in the high bit) or a pixel map (32 bits a pixel, 0x00RRGGBB in host order).
// The pixel (h, v) of the port's local coordinates lies in row v - bounds.top, column
// h - bounds.left. Drawing is clipped to the bounds, the port rectangle, the visible region and
// the clip region; a port without pixels (the program's own port 1 until it is given some) draws
// nothing, but records pictures and polygons all the same.
//
// Every primitive goes through the current port's drawing procedures (TbxDrawingProcs): a port
// may install its own record to watch or replace any of them (picture measuring, comment capture);
// the standard procedures record into the picture being recorded and then draw.
//
// Transfer modes combine a source bit s (the pattern's, or the source pixel's for bit copies) with
// the destination; the "not" modes invert s first:
//   copy: s ? foreground : background     or: s ? foreground : unchanged
//   xor:  s ? destination ^ (foreground ^ background) : unchanged (on a bit map: inverted)
//   bic:  s ? background : unchanged
// With the standard colours (black on white) these are the one-bit operations set, set black,
// invert and clear. A 32-bit source (a copy between pixel maps) takes every colour bit as its own
// source bit with ink as 1: copy gives the source, or darkens (d & s), xor inverts where the
// source is dark (d ^ ~s), bic lightens (d | ~s). A 32-bit pixel read as one bit is black when its
// luminance is below half.
#pragma once
#include <cstdint>

#include "platform/drawing/tbxregion.h"
#include "platform/base/tbxtypes.h"

// Pixels of a port or an off-screen world: the first row's address, the bytes from one row to
// the next, the rectangle the pixels cover, and 1 or 32 bits a pixel.
struct TbxBitMap {
    uint8_t* baseAddr = nullptr;
    int32_t rowBytes = 0;
    TbxRect16 bounds{0, 0, 0, 0};
    int16_t pixelSize = 1;
};

enum TbxTransferMode : int16_t {
    kTbxSrcCopy = 0,
    kTbxSrcOr = 1,
    kTbxSrcXor = 2,
    kTbxSrcBic = 3,
    kTbxNotSrcCopy = 4,
    kTbxNotSrcOr = 5,
    kTbxNotSrcXor = 6,
    kTbxNotSrcBic = 7,
    kTbxPatCopy = 8,
    kTbxPatOr = 9,
    kTbxPatXor = 10,
    kTbxPatBic = 11,
    kTbxNotPatCopy = 12,
    kTbxNotPatOr = 13,
    kTbxNotPatXor = 14,
    kTbxNotPatBic = 15,
};

// Colour codes of the classic eight colours.
inline constexpr int32_t kTbxWhiteColor = 30;
inline constexpr int32_t kTbxBlackColor = 33;
inline constexpr int32_t kTbxYellowColor = 69;
inline constexpr int32_t kTbxMagentaColor = 137;
inline constexpr int32_t kTbxRedColor = 205;
inline constexpr int32_t kTbxCyanColor = 273;
inline constexpr int32_t kTbxGreenColor = 341;
inline constexpr int32_t kTbxBlueColor = 409;

inline constexpr TbxPattern kTbxWhitePattern{{0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr TbxPattern kTbxBlackPattern{{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
inline constexpr TbxPattern kTbxGrayPattern{{0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55}};
inline constexpr TbxPattern kTbxLightGrayPattern{{0x88, 0x22, 0x88, 0x22, 0x88, 0x22, 0x88, 0x22}};
inline constexpr TbxPattern kTbxDarkGrayPattern{{0x77, 0xDD, 0x77, 0xDD, 0x77, 0xDD, 0x77, 0xDD}};

// Grey level k of 0 (black) to 64 (white) as an ordered 8 x 8 dither: 64 - k of the 64 pixels are
// black, each level's black pixels a superset of the next lighter level's. The entries of the
// program's 'PAT#' 256.
TbxPattern tbxDitherPattern(int32_t level);

// The pen: location, size (h in .h, v in .v: width and height), transfer mode, pattern. 18 bytes
// as the pen state record stores them.
struct TbxPenState {
    TbxPoint16 location{0, 0};
    TbxPoint16 size{1, 1};
    int16_t mode = kTbxPatCopy;
    TbxPattern pattern = kTbxBlackPattern;
};
static_assert(sizeof(TbxPenState) == 18);

// What a shape procedure does with its shape.
enum TbxGrafVerb : int16_t {
    kTbxFrame = 0,   // outline with the pen
    kTbxPaint = 1,   // fill with the pen's pattern and mode
    kTbxErase = 2,   // fill with the background pattern (copy)
    kTbxInvert = 3,  // invert every pixel
    kTbxFill = 4,    // fill with the port's fill pattern (copy)
};

using TbxPolygon = TbxHandle;

// The drawing procedures of a port, in their classic order. Rectangles and points are in the
// port's local coordinates.
struct TbxDrawingProcs {
    void (*text)(int16_t byteCount, const uint8_t* text, TbxPoint16 numer, TbxPoint16 denom);
    void (*line)(TbxPoint16 to);
    void (*rect)(TbxGrafVerb verb, const TbxRect16& r);
    void (*roundRect)(TbxGrafVerb verb, const TbxRect16& r, int16_t ovalWidth, int16_t ovalHeight);
    void (*oval)(TbxGrafVerb verb, const TbxRect16& r);
    void (*arc)(TbxGrafVerb verb, const TbxRect16& r, int16_t startAngle, int16_t arcAngle);
    void (*polygon)(TbxGrafVerb verb, TbxPolygon polygon);
    void (*region)(TbxGrafVerb verb, TbxRegion region);
    void (*bits)(const TbxBitMap& source, const TbxRect16& sourceRect, const TbxRect16& destRect, int16_t mode,
                 TbxRegion mask);
    void (*comment)(int16_t kind, int16_t size, TbxHandle data);
    int16_t (*textMeasure)(int16_t byteCount, const uint8_t* text, TbxPoint16& numer, TbxPoint16& denom);
    void (*getPicture)(uint8_t* data, int16_t byteCount);
    void (*putPicture)(const uint8_t* data, int16_t byteCount);
};

// A port. Fields the program reads directly are named here; the layer keeps the rest.
struct TbxPortRecord {
    TbxBitMap bits;
    TbxRect16 portRect{0, 0, 0, 0};
    TbxRegion visRegion = 0;
    TbxRegion clipRegion = 0;
    TbxPattern backPattern = kTbxWhitePattern;
    TbxPattern fillPattern = kTbxBlackPattern;
    TbxPenState pen;
    int16_t penVisible = 0;  // drawing shows while 0 or more
    int16_t textFont = 0;
    uint8_t textFace = 0;
    int16_t textMode = kTbxSrcOr;
    int16_t textSize = 0;
    int32_t foreColor = kTbxBlackColor;
    int32_t backColor = kTbxWhiteColor;
    TbxRGBColor rgbFore{0, 0, 0};
    TbxRGBColor rgbBack{0xFFFF, 0xFFFF, 0xFFFF};
    const TbxDrawingProcs* procs = nullptr;  // null: the standard procedures
};

// ---- Ports ----
// Opens a port without pixels, with wide-open clip and visible regions, and makes it current.
TbxPort TbxPortOpen();
void TbxPortClose(TbxPort port);
TbxPort TbxPortGetCurrent();
void TbxPortSetCurrent(TbxPort port);
// The record of a port (null for an unknown one); valid until the port is closed.
TbxPortRecord* TbxPortRecordOf(TbxPort port);
// Points the current port at pixels (1 bit) and makes its rectangle and visible region their
// bounds; the pixels stay the caller's.
void TbxPortSetBitMap(const TbxBitMap& bits);
// The same for pixels of either depth.
void TbxPortSetPixelMap(const TbxBitMap& pixels);
void TbxSetClipRect(const TbxRect16& r);
// The clip region becomes a copy of region; TbxGetClipRegion copies it into region.
void TbxSetClipRegion(TbxRegion region);
void TbxGetClipRegion(TbxRegion region);
// The standard drawing procedures.
void TbxGetStandardDrawingProcs(TbxDrawingProcs& procs);

// ---- Pen and colours ----
// Pen size 1 x 1, mode pattern copy, pattern black (the location stays).
void TbxPenReset();
void TbxSetPenSize(int16_t width, int16_t height);
void TbxSetPenPattern(const TbxPattern& pattern);
void TbxSetPenTransferMode(int16_t mode);
void TbxPenStateGet(TbxPenState& state);
void TbxPenStateSet(const TbxPenState& state);
void TbxPenMoveTo(int16_t h, int16_t v);
// A line with the pen from its location to (h, v); the pen then stands at (h, v).
void TbxPenLineTo(int16_t h, int16_t v);
TbxPoint16 TbxPenLocation();
void TbxSetBackPattern(const TbxPattern& pattern);
void TbxSetForeColorCode(int32_t code);
void TbxSetBackColorCode(int32_t code);
void TbxSetForeColorRGB(const TbxRGBColor& color);
void TbxSetBackColorRGB(const TbxRGBColor& color);

// ---- Rectangles ----
void TbxRectSet(TbxRect16& r, int16_t left, int16_t top, int16_t right, int16_t bottom);
void TbxRectInset(TbxRect16& r, int16_t dh, int16_t dv);
void TbxRectMoveBy(TbxRect16& r, int16_t dh, int16_t dv);
// The smallest rectangle holding both (an empty one is left out).
void TbxRectUnion(const TbxRect16& a, const TbxRect16& b, TbxRect16& out);
// False (and out zero) when they do not meet.
bool TbxRectIntersect(const TbxRect16& a, const TbxRect16& b, TbxRect16& out);
bool TbxRectIsEmpty(const TbxRect16& r);
bool TbxPointInRect(TbxPoint16 point, const TbxRect16& r);

// ---- Shapes ----
// Framing a shape with a pen of size (w, h) stays inside the shape.
void TbxRectFrame(const TbxRect16& r);
void TbxRectPaint(const TbxRect16& r);
void TbxRectErase(const TbxRect16& r);
void TbxRectInvert(const TbxRect16& r);
void TbxRectFill(const TbxRect16& r, const TbxPattern& pattern);
void TbxRoundRectFrame(const TbxRect16& r, int16_t ovalWidth, int16_t ovalHeight);
void TbxRoundRectPaint(const TbxRect16& r, int16_t ovalWidth, int16_t ovalHeight);
void TbxRoundRectErase(const TbxRect16& r, int16_t ovalWidth, int16_t ovalHeight);
void TbxRoundRectInvert(const TbxRect16& r, int16_t ovalWidth, int16_t ovalHeight);
void TbxRoundRectFill(const TbxRect16& r, int16_t ovalWidth, int16_t ovalHeight, const TbxPattern& pattern);
void TbxOvalFrame(const TbxRect16& r);
void TbxOvalPaint(const TbxRect16& r);
void TbxOvalErase(const TbxRect16& r);
void TbxOvalInvert(const TbxRect16& r);
void TbxOvalFillWithPattern(const TbxRect16& r, const TbxPattern& pattern);
// Arcs of the oval in r: startAngle and arcAngle in degrees, 0 at 12 o'clock, clockwise.
void TbxFrameArc(const TbxRect16& r, int16_t startAngle, int16_t arcAngle);
void TbxPaintArc(const TbxRect16& r, int16_t startAngle, int16_t arcAngle);
void TbxEraseArc(const TbxRect16& r, int16_t startAngle, int16_t arcAngle);
void TbxInvertArc(const TbxRect16& r, int16_t startAngle, int16_t arcAngle);
void TbxFillArc(const TbxRect16& r, int16_t startAngle, int16_t arcAngle, const TbxPattern& pattern);

// Regions drawn: framing takes the region less its own inset by the pen size.
void TbxRegionFrame(TbxRegion region);
void TbxRegionPaint(TbxRegion region);
void TbxRegionErase(TbxRegion region);
void TbxRegionInvert(TbxRegion region);
void TbxRegionFill(TbxRegion region, const TbxPattern& pattern);

// ---- Polygons ----
// While a polygon is recorded on the current port, pen lines add their points to it instead of
// drawing: the line's start when the polygon does not end there, then its end. One polygon at a
// time on a port; 0 when one is being recorded already or the block cannot be made.
TbxPolygon TbxPolygonBeginRecording();
void TbxPolygonEndRecording();
void TbxPolygonDispose(TbxPolygon polygon);
// Framing draws the pen's lines from point to point (closed only when the last point is the
// first); the others fill the pixels whose centres lie inside by the even-odd rule.
void TbxPolygonFrame(TbxPolygon polygon);
void TbxPolygonPaint(TbxPolygon polygon);
void TbxPolygonErase(TbxPolygon polygon);
void TbxPolygonInvert(TbxPolygon polygon);
void TbxPolygonFill(TbxPolygon polygon, const TbxPattern& pattern);

// A point of a polygon set in port pixels.
struct TbxDevicePoint {
    int32_t x;
    int32_t y;
};
// Fills several closed polygons at once (counts[i] points each, one after the other in points)
// by the non-zero winding rule when winding is set, else even-odd, in the colour (its grey dither
// on a bit map), over everything else: no pen, no pattern, no transfer mode.
void TbxPolyPolygonPaint(const TbxDevicePoint* points, const int32_t* counts, int32_t contours, bool winding,
                         const TbxRGBColor& color);

// ---- Bit copies ----
// Copies the source's pixels in sourceRect to destRect of the current port, through its bits
// procedure: clipped like any drawing and by mask (a region in the destination's coordinates, 0
// for none), scaled when the rectangles differ in size (every destination pixel takes the source
// pixel its position falls on), with a source transfer mode (0-7).
void TbxCopyBitsToPort(const TbxBitMap& source, const TbxRect16& sourceRect, const TbxRect16& destRect, int16_t mode,
                       TbxRegion mask);
// The same between any two pixel buffers; when dest is the current port's pixels it is
// TbxCopyBitsToPort, otherwise only dest's bounds clip.
void TbxPixelsCopy(const TbxBitMap& source, const TbxBitMap& dest, const TbxRect16& sourceRect,
                   const TbxRect16& destRect, int16_t mode, TbxRegion mask);
// Moves the pixels of r by (dh, dv) within r; what they uncover is erased and becomes
// updateRegion.
void TbxScrollRect(const TbxRect16& r, int16_t dh, int16_t dv, TbxRegion updateRegion);

// ---- Off-screen worlds ----
// An off-screen world: a port with its own pixels. Devices do not exist here (always 0).
using TbxWorld = int32_t;
using TbxDevice = int32_t;
// A world of depth 1 or 32 over bounds, its pixels white: 0, -50 for another depth or empty
// bounds, -108 when the pixels cannot be had. The current port stays.
int16_t TbxOffscreenWorldCreate(TbxWorld& world, int16_t depth, const TbxRect16& bounds);
void TbxOffscreenWorldDispose(TbxWorld world);
TbxBitMap TbxOffscreenWorldPixelMap(TbxWorld world);
TbxPort TbxOffscreenWorldPort(TbxWorld world);
void TbxGetCurrentWorld(TbxPort& port, TbxDevice& device);
void TbxSetCurrentWorld(TbxPort port, TbxDevice device);

// ---- Pixels ----
// The value of pixel (h, v) of the current port: 0 or 1 on a bit map, 0x00RRGGBB on a pixel map;
// 0 outside its pixels.
uint32_t tbxPortPixel(int16_t h, int16_t v);
// Writes the current port's pixels as a PNG file (1 bit: grey; 32 bits: RGB); false when the
// port has no pixels or the file cannot be written.
bool savePortPNG(TbxPort port, const char* path);
