/*
 * Draws shapes and copies pixels into ports on behalf of canvas objects, which hold a port, a
 * mapping (origin, scale, frame, clip rectangle) and flags. Canvas y grows upwards and port v
 * downwards, so conversions between them flip the vertical axis. Drawing runs from
 * canvasBeginDraw, which focuses the canvas and resets the device record of what the port holds,
 * through canvasApplyPen, which passes on changes in the graphics state, to canvasEndDraw. Shapes
 * are recorded, when recording is on, before they are drawn; a canvas without a usable port keeps
 * its bookkeeping and skips the port calls.
 */
#include "graphics/canvas/canvas.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "fontmodel/characters/style.h"
#include "graphics/canvas/shortrects.h"
#include "platform/base/tbxbytecursor.h"
#include "platform/drawing/tbxregion.h"
#include "postscript/device/canvasclasses.h"
#include "postscript/device/graphicsstate.h"
#include "postscript/selectors.h"
#include "runtime/core/failure.h"
#include "runtime/core/fixed.h"
#include "runtime/io/resources.h"

namespace {

constexpr int16_t kGrayPatternList = 256;
// Levels run from 0 to 64, one more than the 64 pixels of an 8 by 8 pattern.
constexpr int32_t kGrayLevels = 65;

// Canvas transfer modes 0-3 as pen modes and as pixel-copy modes.
constexpr int16_t kPenModes[4] = {kTbxPatCopy, kTbxPatXor, kTbxPatOr, kTbxPatBic};
// canvasCopyFrom goes past this table for a negative mode: its magnitude is then the pixel-copy
// mode itself.
constexpr int16_t kCopyModes[4] = {kTbxSrcCopy, kTbxSrcXor, kTbxSrcOr, kTbxSrcBic};

// Whole pixels, halves away from zero, in 32 bits.
int32_t roundPixel(int64_t v) { return static_cast<int32_t>(wideRoundToInt(v)); }
int32_t roundPixel(Fixed v) { return roundPixel(int64_t{fixedRaw(v)}); }
// Port coordinates are 16 bits wide. A value outside them sticks at the limit, 40000 becoming
// 32767, where a plain cast would wrap to -25536.
int16_t clampShort(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767)); }

uint8_t flagsOf(ObjRef c) { return readField<uint8_t>(c, kCanvasFlagsOffset); }
void setFlagsOf(ObjRef c, uint8_t f) { writeField<uint8_t>(c, kCanvasFlagsOffset, f); }
FixedRect frameOf(ObjRef c) { return readField<FixedRect>(c, kCanvasFrameOffset); }
FixedRect clipRectOf(ObjRef c) { return readField<FixedRect>(c, kCanvasClipRectOffset); }
FixedPoint originOf(ObjRef c) { return readField<FixedPoint>(c, kCanvasOriginOffset); }
FixedPoint scaleOf(ObjRef c) { return readField<FixedPoint>(c, kCanvasScaleOffset); }

int32_t portHeight(ObjRef c) {
    const TbxRect16 r = canvasPortRect(c);
    return r.bottom - r.top;
}

// A canvas without a port record counts as one bit deep, which makes canvasSelectDevice answer 0
// and formatWord answer 1.
int16_t pixelSizeOf(ObjRef c) {
    const TbxPortRecord* p = TbxPortRecordOf(canvasPort(c));
    return p ? p->bits.pixelSize : 1;
}

// A temporary region given back when the holder goes.
struct TempRegion {
    TbxRegion region = TbxRegionNew();
    ~TempRegion() { TbxRegionDispose(region); }
    TempRegion() = default;
    // A copied holder would dispose of the same region a second time.
    TempRegion(const TempRegion&) = delete;
    TempRegion& operator=(const TempRegion&) = delete;
};

// ---- Class side ----

void canvasSetMapping(SelectorValue, ObjRef self, Fixed ox, Fixed oy, Fixed sx, Fixed sy, const FixedRect* frame,
                      const FixedRect* clip);

// With port 0 the canvas gets a port of its own, marked kCanvasOwnsPort so that canvasFree closes
// it; a port passed in stays the caller's to close.
ObjRef canvasCreate(SelectorValue, ClassId classId, int32_t port) {
    uint8_t flags = 0;
    if (port == 0) {
        // The current port is put back after the opening, so making a canvas does not redirect
        // drawing that is under way.
        const TbxPort saved = TbxPortGetCurrent();
        port = TbxPortOpen();
        TbxPortSetCurrent(saved);
        flags = kCanvasOwnsPort;
    }
    ObjRef canvas = kNullObject;
    // When the object cannot be made, the port opened above has no owner yet, so it is closed here
    // before the same failure is raised again.
    withFailureFrame([&] { canvas = newObject(classId, 0); }, [&](const Failure& f) {
        if (flags & kCanvasOwnsPort) TbxPortClose(port);
        raiseError(f.code, f.value);
    });
    if (canvas == kNullObject) return kNullObject;
    writeField<int32_t>(canvas, kCanvasPortOffset, port);
    writeField<int32_t>(canvas, kCanvasDeviceOffset, kCanvasScreenDevice);
    // Port and flags must be in place before canvasSetMapping, which reads the port's rectangle
    // and writes the flags back with just the float bit changed.
    setFlagsOf(canvas, flags);
    const TbxRect16 r = canvasPortRect(canvas);
    // The first mapping is one unit a pixel over the port's size: a port from 100 to 300 across
    // gives a frame and a clip from 0 to 200.
    const FixedRect area{0, 0, fixedFromInt(r.right - r.left), fixedFromInt(r.bottom - r.top)};
    canvasSetMapping(0, canvas, 0, 0, kFixedOne, kFixedOne, &area, &area);
    return canvas;
}

// The offscreen mark keeps canvasBeginDraw from setting the quality, makes canvasSelectDevice
// answer 0 and stops canvasScrollRect from invalidating a window.
ObjRef wqCanvasCreate(SelectorValue sel, ClassId classId, int32_t port) {
    ObjRef canvas = canvasCreate(sel, classId, port);
    if (canvas != kNullObject) setFlagsOf(canvas, flagsOf(canvas) | kCanvasOffscreen);
    return canvas;
}

// ---- Life ----

ObjRef canvasCopy(SelectorValue sel, ObjRef self) {
    ObjRef copy = objectCopy(sel, self);
    if (copy == kNullObject) return kNullObject;
    // The copied field refers to the same clip object, and canvasFree releases it for either
    // canvas, so the copy takes a reference of its own.
    retain(readField<ObjRef>(copy, kCanvasClipObjectOffset));
    // The port stays the original's to close.
    setFlagsOf(copy, flagsOf(copy) & static_cast<uint8_t>(~kCanvasOwnsPort));
    return copy;
}

// The clip and port fields are cleared before what they name is given up, so code reached from the
// release or the close finds no stale value. objectFree comes last, as self must not be used after
// it.
void canvasFree(SelectorValue sel, ObjRef self) {
    ObjRef clip = readField<ObjRef>(self, kCanvasClipObjectOffset);
    writeField<ObjRef>(self, kCanvasClipObjectOffset, kNullObject);
    release(clip);
    if (flagsOf(self) & kCanvasOwnsPort) {
        const TbxPort port = canvasPort(self);
        writeField<int32_t>(self, kCanvasPortOffset, 0);
        TbxPortClose(port);
    }
    objectFree(sel, self);
}

// ---- Mapping ----

// The translation words: fixed when every product and sum stays inside 16.16, else floats.
void canvasSetMapping(SelectorValue, ObjRef self, Fixed ox, Fixed oy, Fixed sx, Fixed sy, const FixedRect* frame,
                      const FixedRect* clip) {
    writeField<FixedPoint>(self, kCanvasOriginOffset, FixedPoint{ox, oy});
    writeField<FixedPoint>(self, kCanvasScaleOffset, FixedPoint{sx, sy});
    writeField<FixedRect>(self, kCanvasFrameOffset, *frame);
    writeField<FixedRect>(self, kCanvasClipRectOffset, *clip);
    const TbxRect16 port = canvasPortRect(self);
    // Device x is sx * (x - ox) + frame.xmin and device y is height - frame.ymin - sy * (y - oy);
    // tx and ty are the constant parts. With ox 10, sx 2 and xmin 5, tx is -15, so x = 10 lands on
    // 5. With height 200, scale 1 and zero origin and frame, ty is 200, so y = 200 lands on 0.
    const int64_t heightTerm = wideFromInt(port.top - port.bottom);
    const int64_t tx = -(int64_t{fixedRaw(fixedMul(ox, sx))} - fixedRaw(frame->xmin));
    const int64_t ty = -(int64_t{fixedRaw(fixedMul(oy, -sy))} + fixedRaw(frame->ymin) + heightTerm);
    // The sums are made in 64 bits and then held against -32767 and just under 32768. The products
    // have a test of their own, because an overflowed product could still give a sum that looks in
    // range.
    auto fits = [](int64_t v) { return v >= -32767LL * 65536 && v <= 32767LL * 65536 + 65535; };
    uint8_t flags = flagsOf(self);
    if (!fixedMulOverflows(ox, sx) && !fixedMulOverflows(oy, -sy) && fits(tx) && fits(ty)) {
        writeField<Fixed>(self, kCanvasTranslationOffset, fixedFromRaw(static_cast<int32_t>(tx)));
        writeField<Fixed>(self, kCanvasTranslationOffset + 4, fixedFromRaw(static_cast<int32_t>(ty)));
        flags &= static_cast<uint8_t>(~kCanvasFloatTranslation);
    } else {
        // The same sums in doubles: an origin of 20000 at scale 2 has the product 40000, past
        // 16.16. The floats share their two words with the fixed values, so a reader must look at
        // kCanvasFloatTranslation first, as canvasGetTransform does.
        const double dx = -(fixedToDouble(ox) * fixedToDouble(sx) - fixedToDouble(frame->xmin));
        const double dy = -(fixedToDouble(oy) * -fixedToDouble(sy) + fixedToDouble(frame->ymin) +
                            static_cast<double>(port.top - port.bottom));
        writeField<float>(self, kCanvasTranslationOffset, static_cast<float>(dx));
        writeField<float>(self, kCanvasTranslationOffset + 4, static_cast<float>(dy));
        flags |= kCanvasFloatTranslation;
    }
    setFlagsOf(self, flags);
    // A clip object held by the canvas does not outlive a change of mapping; the field is cleared
    // before the release.
    ObjRef old = readField<ObjRef>(self, kCanvasClipObjectOffset);
    writeField<ObjRef>(self, kCanvasClipObjectOffset, kNullObject);
    release(old);
}

// Builds the matrix from the scale, with y negated for the flip, and the stored translation. The
// coefficients are in place before updateMatrixFlags looks at them.
void canvasGetTransform(SelectorValue, ObjRef self, TransformRecord* out) {
    const FixedPoint scale = scaleOf(self);
    if (flagsOf(self) & kCanvasFloatTranslation) {
        *out = identityMatrixFloat;
        out->setFloat(kCoefA, static_cast<float>(fixedToDouble(scale.x)));
        out->setFloat(kCoefD, static_cast<float>(-fixedToDouble(scale.y)));
        out->setFloat(kCoefTx, readField<float>(self, kCanvasTranslationOffset));
        out->setFloat(kCoefTy, readField<float>(self, kCanvasTranslationOffset + 4));
        updateMatrixFlags(*out, false);
    } else {
        makeScaleMatrix(*out, scale.x, -scale.y);
        // The scale matrix may come out in float form even when the translation is fixed; the
        // translation is then converted, so that one matrix does not mix the two forms.
        if (out->isFloatForm()) {
            out->setFloat(kCoefTx, static_cast<float>(fixedToDouble(readField<Fixed>(self, kCanvasTranslationOffset))));
            out->setFloat(kCoefTy, static_cast<float>(fixedToDouble(readField<Fixed>(self, kCanvasTranslationOffset + 4))));
        } else {
            out->setFixed(kCoefTx, readField<Fixed>(self, kCanvasTranslationOffset));
            out->setFixed(kCoefTy, readField<Fixed>(self, kCanvasTranslationOffset + 4));
        }
        updateMatrixFlags(*out, true);
    }
}

// Turns the clip rectangle over within the port's height: at height 200, ymin 20 and ymax 50
// become 180 and 150, and the swap puts them in order. The port's own top-left is not added.
void canvasGetPortRect(SelectorValue, ObjRef self, FixedRect* out) {
    const FixedRect c = clipRectOf(self);
    const int64_t h = wideFromInt(portHeight(self));
    FixedRect r{c.xmin, saturateFixed(h - fixedRaw(c.ymin)), c.xmax, saturateFixed(h - fixedRaw(c.ymax))};
    if (r.xmin > r.xmax) std::swap(r.xmin, r.xmax);
    if (r.ymin > r.ymax) std::swap(r.ymin, r.ymax);
    *out = r;
}

// Rounds first, then flips, counting from a top-left of zero: at height 200 a rectangle from y 10
// to 30 gets top 170 and bottom 190. clipInPort and canvasInvalidateRect add the port's real
// corner afterwards.
void canvasToPortRect(SelectorValue, ObjRef self, const FixedRect* r, TbxRect16* out) {
    const int32_t h = portHeight(self);
    out->left = clampShort(roundPixel(r->xmin));
    out->right = clampShort(roundPixel(r->xmax));
    out->top = clampShort(int64_t{h} - roundPixel(r->ymax));
    out->bottom = clampShort(int64_t{h} - roundPixel(r->ymin));
}

// The way back from canvasToPortPoint: the port's and the frame's corners are taken off, the rest
// is divided by the scale and moved by the origin. With bottom 200, scale 2 and zero frame and
// origin, v = 150 gives y = 25.
void canvasFromPortPoint(SelectorValue, ObjRef self, Fixed h, Fixed v, FixedPoint* out) {
    const TbxRect16 port = canvasPortRect(self);
    const FixedRect frame = frameOf(self);
    const FixedPoint origin = originOf(self), scale = scaleOf(self);
    const Fixed dx = saturateFixed(int64_t{fixedRaw(h)} - wideFromInt(port.left) - fixedRaw(frame.xmin));
    const Fixed dy = saturateFixed(wideFromInt(port.bottom) - fixedRaw(v) - fixedRaw(frame.ymin));
    out->x = saturateFixed(int64_t{fixedRaw(fixedDiv(dx, scale.x))} + fixedRaw(origin.x));
    out->y = saturateFixed(int64_t{fixedRaw(fixedDiv(dy, scale.y))} + fixedRaw(origin.y));
}

uint8_t canvasGetDrawQuality(SelectorValue, ObjRef self) { return readField<uint8_t>(self, kCanvasQualityOffset); }
int32_t canvasGetPort(SelectorValue, ObjRef self) { return canvasPort(self); }
// The outputs stay unwritten and the answer is false, so a caller must test it before reading
// them.
bool canvasGetPixelInfo(SelectorValue, ObjRef, int32_t*, int16_t*, uint8_t**, TbxPoint16*) { return false; }
// Bound to LockPixels and UnlockPixels, so that canvasBeginDraw, canvasEndDraw and LockedPixels
// can send those to a canvas with nothing to lock.
void canvasNothing(SelectorValue, ObjRef) {}

int32_t canvasSelectDevice(SelectorValue, ObjRef self, const FixedRect*) {
    if (pixelSizeOf(self) == 1 || (flagsOf(self) & kCanvasOffscreen)) return 0;
    return kCanvasScreenDevice;
}

// The pixel format as a word: 1 for one bit a pixel, else the direct map's three 8-bit components.
int32_t formatWord(ObjRef c) { return pixelSizeOf(c) == 1 ? 1 : 3 * 8; }

// Depths 16 and 32 share the format word 24, so equal words do not settle it: canvases on
// different ports must also agree in depth.
bool canvasMatchesPixelFormat(SelectorValue, ObjRef self, ObjRef other) {
    if (formatWord(self) != formatWord(other)) return false;
    if (canvasPort(self) == canvasPort(other)) return true;
    return pixelSizeOf(self) == pixelSizeOf(other);
}

// Writes the eight rows of the colour's grey pattern, so out must have room for eight bytes.
void canvasGetPatternOffset(SelectorValue, ObjRef, const uint16_t* rgb, uint8_t* out) {
    const TbxPattern p = grayPattern(computeGrayLevel(rgb));
    std::memcpy(out, p.rows, 8);
}

bool canvasGetMouse(SelectorValue, ObjRef self, FixedPoint* out) {
    // The mouse service is not told a port, so the canvas's port is made current for the question
    // and the old one is put back.
    const TbxPort saved = TbxPortGetCurrent();
    if (canvasDraws(self)) TbxPortSetCurrent(canvasPort(self));
    TbxPoint16 where{0, 0};
    const bool down = canvasWindowServices().mouse(where);
    TbxPortSetCurrent(saved);
    // The point counts pixels from the port's left and bottom edges; origin, scale and frame are
    // not applied.
    const TbxRect16 port = canvasPortRect(self);
    *out = FixedPoint{fixedFromInt(where.h - port.left), fixedFromInt(port.bottom - where.v)};
    return down;
}

// ---- Drawing ----

ObjRef canvasBeginDraw(SelectorValue, ObjRef self) {
    GraphicsDevice& d = graphicsDeviceRecord();
    send(sel::MCanvas::LockPixels, self);
    setFlagsOf(self, flagsOf(self) | kCanvasDrawing);
    if (canvasDraws(self)) {
        TbxSetCurrentWorld(canvasPort(self), 0);
        TbxPenReset();
    }
    // An offscreen canvas keeps the quality it has. Others are set anew here: 3 for a 32-bit port
    // that can be drawn in, otherwise 0, at which canvasApplyPen shows colours as grey patterns.
    if (!(flagsOf(self) & kCanvasOffscreen))
        writeField<uint8_t>(self, kCanvasQualityOffset, canvasDraws(self) && pixelSizeOf(self) == 32 ? 3 : 0);
    if (d.focusedCanvas != self) {
        ObjRef old = d.focusedCanvas;
        d.focusedCanvas = retain(self);
        release(old);
    }
    ObjRef clip = d.appliedClip;
    d.appliedClip = kNullObject;
    release(clip);
    // The record now describes a freshly reset pen: black, mode 0, no clip and, since the whole
    // flag word is overwritten, no state pattern. canvasApplyPen skips what equals these values,
    // so they must agree with what the port holds.
    d.appliedColour[0] = d.appliedColour[1] = d.appliedColour[2] = 0;
    d.appliedTransferMode = 0;
    d.appliedColourMode = 1;
    d.attributeFlags = kAttributesDirty;
    recordCanvasOp(CanvasRecord{CanvasOp::BeginDraw, self});
    return self;
}

void canvasEndDraw(SelectorValue, ObjRef self) {
    GraphicsDevice& d = graphicsDeviceRecord();
    send(sel::MCanvas::UnlockPixels, self);
    // Another port may have become current since canvasBeginDraw; its pen is then left alone.
    if (canvasDraws(self) && TbxPortGetCurrent() == canvasPort(self)) {
        TbxPenReset();
        TbxSetForeColorCode(kTbxBlackColor);
    }
    setFlagsOf(self, flagsOf(self) & static_cast<uint8_t>(~kCanvasDrawing));
    recordCanvasOp(CanvasRecord{CanvasOp::EndDraw, self});
    // The focus reference goes last, after the record is made, since it may be what keeps the
    // canvas alive.
    ObjRef old = d.focusedCanvas;
    d.focusedCanvas = kNullObject;
    release(old);
}

// Compares the graphics state with the device record and passes on the differences, or everything
// under kApplyAllAttributes. The pattern goes first, because the colour step asks whether one is
// installed. The record is brought up to date even when the canvas cannot draw, so later
// comparisons and recordings work without a port.
void canvasApplyPen(SelectorValue, ObjRef self) {
    GraphicsDevice& d = graphicsDeviceRecord();
    const GraphicsState& s = gsCurrentState();
    const bool force = (d.attributeFlags & kApplyAllAttributes) != 0;
    const bool draws = canvasDraws(self);
    const uint8_t quality = readField<uint8_t>(self, kCanvasQualityOffset);
    bool greyNeeded = false;
    if (s.hasPattern) {
        if (force || !(d.attributeFlags & kStatePatternInstalled) || std::memcmp(d.appliedPattern, s.pattern, 8) != 0) {
            std::memcpy(d.appliedPattern, s.pattern, 8);
            TbxPattern p;
            std::memcpy(p.rows, s.pattern, 8);
            if (draws) TbxSetPenPattern(p);
            d.attributeFlags |= kStatePatternInstalled;
        }
    } else if ((d.attributeFlags & kStatePatternInstalled) || force) {
        // At quality 0 the colour itself is shown as a grey pen pattern, which the state's pattern
        // had replaced. The colour may not have changed meanwhile, so greyNeeded makes the next
        // step put the grey back.
        if (quality == 0) greyNeeded = true;
        else if (draws) TbxSetPenPattern(kTbxBlackPattern);
        d.attributeFlags &= static_cast<uint16_t>(~kStatePatternInstalled);
    }
    if (force || greyNeeded || std::memcmp(d.appliedColour, s.colour, sizeof s.colour) != 0 ||
        d.appliedColourMode != s.colourMode) {
        std::memcpy(d.appliedColour, s.colour, sizeof s.colour);
        d.appliedColourMode = s.colourMode;
        if (draws) {
            // At quality 0 an installed state pattern wins: the colour is just remembered, and its
            // grey reaches the pen once the pattern is removed.
            if (quality != 0) TbxSetForeColorRGB(TbxRGBColor{s.colour[0], s.colour[1], s.colour[2]});
            else if (!(d.attributeFlags & kStatePatternInstalled)) TbxSetPenPattern(grayPattern(computeGrayLevel(s.colour)));
        }
    }
    // Clips are compared by reference, so a clip object altered in place is not installed again
    // unless everything is forced.
    if (force || d.appliedClip != s.clip) {
        ObjRef old = d.appliedClip;
        d.appliedClip = kNullObject;
        release(old);
        if (s.clip != kNullObject) {
            if (draws) send(sel::MClip::Install, s.clip);
            d.appliedClip = retain(s.clip);
        }
    }
    if (force || d.appliedTransferMode != s.transferMode) {
        // A mode outside 0 to 3 draws as a copy, yet the number itself is remembered, so the
        // comparison finds no difference next time.
        const int16_t mode = s.transferMode >= 0 && s.transferMode < 4 ? kPenModes[s.transferMode] : static_cast<int16_t>(kTbxPatCopy);
        if (draws) TbxSetPenTransferMode(mode);
        d.appliedTransferMode = s.transferMode;
    }
    // The kStatePatternInstalled bit is kept, because it tells the next call what the pen holds.
    d.attributeFlags &= static_cast<uint16_t>(~(kAttributesDirty | kApplyAllAttributes));
    if (canvasRecordingOn()) {
        CanvasRecord r{CanvasOp::ApplyPen, self};
        std::memcpy(r.colour, d.appliedColour, sizeof r.colour);
        r.transferMode = d.appliedTransferMode;
        r.colourMode = d.appliedColourMode;
        r.clip = d.appliedClip;
        // The region's bytes are copied into the record, so a later change to the clip's region
        // does not alter what was recorded.
        if (d.appliedClip != kNullObject) {
            const TbxRegion region = clipRegionOf(d.appliedClip);
            if (const uint8_t* bytes = TbxBlockPointer(region))
                r.clipRegion.assign(bytes, bytes + TbxBlockGetSize(region));
        }
        recordCanvasOp(std::move(r));
    }
}

// The canvas mapping is not applied here, so the paint and frame methods need rectangles already
// in port coordinates.
TbxRect16 roundedRect(const FixedRect* rect) {
    TbxRect16 r;
    fixedToShortRect(*rect, r);
    return r;
}

void recordShape(CanvasOp op, ObjRef canvas, const FixedRect* rect, Fixed rx, Fixed ry, Fixed pen) {
    if (!canvasRecordingOn()) return;
    CanvasRecord r{op, canvas};
    r.rect = *rect;
    r.rx = rx;
    r.ry = ry;
    r.penWidth = pen;
    recordCanvasOp(std::move(r));
}

// True tells the caller that the shape is dealt with, also when there was no port to draw in.
bool canvasPaintRect(SelectorValue, ObjRef self, const FixedRect* rect) {
    recordShape(CanvasOp::PaintRect, self, rect, 0, 0, 0);
    if (canvasDraws(self)) TbxRectPaint(roundedRect(rect));
    return true;
}

bool canvasPaintOval(SelectorValue, ObjRef self, const FixedRect* rect) {
    recordShape(CanvasOp::PaintOval, self, rect, 0, 0, 0);
    if (canvasDraws(self)) TbxOvalPaint(roundedRect(rect));
    return true;
}

bool canvasPaintRoundRect(SelectorValue, ObjRef self, const FixedRect* rect, Fixed rx, Fixed ry) {
    recordShape(CanvasOp::PaintRoundRect, self, rect, rx, ry, 0);
    // The port call takes corner diameters, made from radii already rounded: an rx of 3.25 becomes
    // 3 and gives 6.
    if (canvasDraws(self))
        TbxRoundRectPaint(roundedRect(rect), clampShort(2 * int64_t{fixedRound(rx)}), clampShort(2 * int64_t{fixedRound(ry)}));
    return true;
}

enum class Frame { Rect, Oval, RoundRect };

// The pen of the outline primitives, or false when the caller must stroke a path instead.
bool framePen(Frame kind, int32_t& w, int32_t& h) {
    const GraphicsState& s = gsCurrentState();
    w = h = 1;
    // Without a positive strokeValue the pen is one pixel, whatever the line width and the dash.
    if (s.strokeValue <= 0) return true;
    if (s.dash != kNullObject) return false;
    Fixed fw = s.lineWidth, fh = s.lineWidth;
    if (!isIdentityTransform(s.ctm)) {
        FixedPoint d;
        // The width is transformed as a distance on both axes, so a matrix with unequal scales
        // gives a pen that is not square.
        transformDistance(s.ctm, s.lineWidth, s.lineWidth, d);
        fw = d.x;
        fh = d.y;
    }
    // Takes the magnitude and keeps it at one pixel or more: 0.2 gives 1, 2.5 gives 3 and -4 gives
    // 4.
    auto axis = [](Fixed v) {
        const int64_t a = std::max<int64_t>(v < 0 ? -int64_t{fixedRaw(v)} : fixedRaw(v), fixedRaw(kFixedOne));
        return std::max<int32_t>(roundPixel(a), 1);
    };
    w = axis(fw);
    h = axis(fh);
    // Pens of up to five pixels are framed whatever the join. Beyond that, with strokeValue over a
    // half, a join other than 0 sends rectangles and round rectangles back to be stroked as paths.
    if (kind != Frame::Oval && s.lineJoin != 0 && s.strokeValue > kFixedHalf && (w > 5 || h > 5)) return false;
    return true;
}

// The rectangle a frame is drawn in: grown by half the pen, the odd sizes taking a pixel more.
TbxRect16 frameRect(Frame kind, const FixedRect* rect, int32_t w, int32_t h) {
    // The outer size becomes the rectangle's plus the pen's. A side from 10 to 20 grows to 8 and
    // 22 with a pen of 4, and to 9 and 22 with a pen of 3, whose odd pixel goes to the right or
    // the bottom.
    TbxRect16 r = roundedRect(rect);
    int64_t left = r.left, top = r.top, right = r.right, bottom = r.bottom;
    if (w > 1 || h > 1) {
        left -= w / 2;
        right += w / 2;
        top -= h / 2;
        bottom += h / 2;
    }
    // An oval under a one-pixel pen keeps its rectangle unchanged.
    const bool thin = w == 1 && h == 1;
    if (!(kind == Frame::Oval && thin)) {
        if (w & 1) ++right;
        if (h & 1) ++bottom;
    }
    // A rectangle whose sides still coincide after the growth gets one pixel, on one axis at most.
    if (kind == Frame::Rect) {
        if (right == left) ++right;
        else if (bottom == top) ++bottom;
    }
    return TbxRect16{clampShort(top), clampShort(left), clampShort(bottom), clampShort(right)};
}

bool frameShape(Frame kind, CanvasOp op, ObjRef self, const FixedRect* rect, Fixed rx, Fixed ry) {
    int32_t w, h;
    // The refusal comes before recordShape, so a shape that the caller will stroke as a path
    // leaves no frame record here.
    if (!framePen(kind, w, h)) return false;
    int32_t ovalW = 0, ovalH = 0;
    if (kind == Frame::RoundRect) {
        ovalW = 2 * fixedRound(rx);
        ovalH = 2 * fixedRound(ry);
        // Very flat corners go back to the caller too: radii 8 and 2 give 16 / 4 >= 4. So do
        // corners whose radii both round to 0.
        if (ovalW / 4 >= ovalH) return false;
    }
    recordShape(op, self, rect, rx, ry, fixedFromInt(w));
    if (!canvasDraws(self)) return true;
    const TbxRect16 r = frameRect(kind, rect, w, h);
    // canvasApplyPen does not touch the pen size, so it is set here for the frame at hand.
    TbxSetPenSize(clampShort(w), clampShort(h));
    switch (kind) {
    case Frame::Rect: TbxRectFrame(r); break;
    case Frame::Oval: TbxOvalFrame(r); break;
    case Frame::RoundRect: TbxRoundRectFrame(r, clampShort(ovalW), clampShort(ovalH)); break;
    }
    return true;
}

bool canvasFrameRect(SelectorValue, ObjRef self, const FixedRect* rect) {
    return frameShape(Frame::Rect, CanvasOp::FrameRect, self, rect, 0, 0);
}
bool canvasFrameOval(SelectorValue, ObjRef self, const FixedRect* rect) {
    return frameShape(Frame::Oval, CanvasOp::FrameOval, self, rect, 0, 0);
}
bool canvasFrameRoundRect(SelectorValue, ObjRef self, const FixedRect* rect, Fixed rx, Fixed ry) {
    return frameShape(Frame::RoundRect, CanvasOp::FrameRoundRect, self, rect, rx, ry);
}

// ---- Invalidation ----

// The clip rectangle in port pixels, moved by the port's top-left.
TbxRect16 clipInPort(ObjRef self, const TbxRect16& port) {
    const FixedRect clip = clipRectOf(self);
    TbxRect16 r;
    canvasToPortRect(0, self, &clip, &r);
    TbxRectMoveBy(r, port.left, port.top);
    return r;
}

void canvasInvalidatePortRect(SelectorValue, ObjRef self, const FixedRect* rect) {
    recordShape(CanvasOp::InvalidatePortRect, self, rect, 0, 0, 0);
    // Works on the current port, not the canvas's own: its corner places the clip and its window
    // is invalidated. The height used for the flip inside clipInPort is still that of the canvas's
    // port. Without a current port record the corner is taken as zero.
    const TbxPortRecord* current = TbxPortRecordOf(TbxPortGetCurrent());
    const TbxRect16 origin = current ? current->portRect : TbxRect16{0, 0, 0, 0};
    TbxRect16 meet;
    if (TbxRectIntersect(roundedRect(rect), clipInPort(self, origin), meet))
        invalidateWindowRect(TbxPortGetCurrent(), meet);
}

void canvasInvalidateAll(SelectorValue, ObjRef self) {
    if (!canvasDraws(self)) return;
    invalidateWindowRect(canvasPort(self), clipInPort(self, canvasPortRect(self)));
}

void canvasInvalidateRect(SelectorValue, ObjRef self, const FixedRect* rect) {
    // Here the rectangle is in the units of the clip rectangle, and the two are cut against each
    // other before the conversion to pixels. Rectangles that merely touch the clip's edge
    // invalidate nothing.
    const FixedRect clip = clipRectOf(self);
    const FixedRect meet{std::max(rect->xmin, clip.xmin), std::max(rect->ymin, clip.ymin), std::min(rect->xmax, clip.xmax),
                         std::min(rect->ymax, clip.ymax)};
    if (meet.xmin >= meet.xmax || meet.ymin >= meet.ymax || !canvasDraws(self)) return;
    TbxRect16 r;
    canvasToPortRect(0, self, &meet, &r);
    const TbxRect16 port = canvasPortRect(self);
    TbxRectMoveBy(r, port.left, port.top);
    invalidateWindowRect(canvasPort(self), r);
}

// ---- Scrolling and copying ----

// Restores the state saved when the holder was made, also when a failure passes.
struct SavedState {
    // Set after gsSave has returned, so that a failure inside gsSave does not lead to a restore
    // without a matching save.
    bool saved = false;
    ~SavedState() {
        if (saved) gsRestore();
    }
};

void canvasScrollRect(SelectorValue, ObjRef self, Fixed dx, Fixed dy, uint8_t invalidate) {
    if (dx == 0 && dy == 0) return;
    SavedState state;
    gsSave();
    state.saved = true;
    gsSetCanvas(self);
    gsFocusCanvas();
    FixedPoint d;
    gsTransformDistance(dx, dy, d);
    auto signed_ = [](int32_t magnitude, bool negative) { return negative ? -magnitude : magnitude; };
    // The size comes from the transformed distance and the direction from the caller's sign,
    // flipped for the vertical: a dy of 10 at scale 1 scrolls by v = -10. Distances that round to
    // 0 on both axes scroll nothing.
    const int32_t h = signed_(std::abs(roundPixel(d.x)), dx < 0);
    const int32_t v = signed_(std::abs(roundPixel(d.y)), dy > 0);
    if ((h == 0 && v == 0) || !canvasDraws(self)) return;
    const TbxRect16 port = canvasPortRect(self);
    const FixedRect frame = frameOf(self);
    // The scrolled area is the canvas's frame in port pixels; ymax gives the top edge because of
    // the flip.
    const TbxRect16 r{clampShort(int64_t{port.bottom} - roundPixel(frame.ymax)), clampShort(int64_t{port.left} + roundPixel(frame.xmin)),
                      clampShort(int64_t{port.bottom} - roundPixel(frame.ymin)), clampShort(int64_t{port.left} + roundPixel(frame.xmax))};
    // Receives the area that the scroll lays bare, which is what needs drawing again in a window.
    TempRegion uncovered;
    TbxScrollRect(r, clampShort(h), clampShort(v), uncovered.region);
    if (invalidate && !(flagsOf(self) & kCanvasOffscreen)) invalidateWindowRegion(canvasPort(self), uncovered.region);
}

// Unlocks the source's pixels when the holder goes.
struct LockedPixels {
    ObjRef canvas;
    // canvasCopyFrom returns early in several places, and the destructor unlocks there too.
    // Declared after SavedState, the holder unlocks before the graphics state is restored.
    explicit LockedPixels(ObjRef c) : canvas(c) { send(sel::MCanvas::LockPixels, canvas); }
    ~LockedPixels() { send(sel::MCanvas::UnlockPixels, canvas); }
};

void canvasCopyFrom(SelectorValue, ObjRef self, ObjRef dest, const FixedRect* rect, Fixed x, Fixed y, int16_t mode) {
    SavedState state;
    // A destination that is already current is neither saved nor set again, so nothing is restored
    // for it at the end.
    if (dest != gsCurrentCanvas()) {
        gsSave();
        state.saved = true;
        gsSetCanvas(dest);
    }
    gsFocusCanvas();
    LockedPixels locked(self);
    // The source pixels: the rectangle's corners, grown by a pixel, inside the source port.
    TbxPoint16 a, b;
    canvasToPortPoint(self, nullptr, rect->xmin, rect->ymin, a);
    canvasToPortPoint(self, nullptr, rect->xmax, rect->ymax, b);
    // The point made from ymin has the larger v, so the corners are sorted before they form a
    // rectangle. This ungrown rectangle is kept as the reference for placing the target.
    const TbxRect16 unclipped{std::min(a.v, b.v), std::min(a.h, b.h), std::max(a.v, b.v), std::max(a.h, b.h)};
    TbxRect16 grown = unclipped;
    TbxRectInset(grown, -1, -1);
    TbxRect16 source;
    if (!TbxRectIntersect(grown, canvasPortRect(self), source)) return;
    // Where the rectangle's top-left lands in the destination, scaled by the two canvases' ratio.
    TbxPoint16 at;
    // Canvas y grows upwards, so the destination's top edge is y plus the rectangle's height.
    canvasToPortPoint(dest, nullptr, x, saturateFixed(int64_t{fixedRaw(y)} + fixedRaw(rect->ymax) - fixedRaw(rect->ymin)), at);
    const double sx = fixedToDouble(scaleOf(dest).x) / fixedToDouble(scaleOf(self).x);
    const double sy = fixedToDouble(scaleOf(dest).y) / fixedToDouble(scaleOf(self).y);
    auto whole = [](double v) { return static_cast<int64_t>(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5)); };
    // Growing and clipping moved the source's edge, so the target's edge moves by the same amount
    // times the ratio. At ratio 2, a left edge at -3 in a port starting at 0 moves the target 6
    // pixels to the right; an edge well inside the port moves it 2 to the left.
    const int64_t left = at.h + whole(sx * (source.left - unclipped.left));
    const int64_t top = at.v + whole(sy * (source.top - unclipped.top));
    const TbxRect16 target{clampShort(top), clampShort(left), clampShort(top + whole(sy * (source.bottom - source.top))),
                           clampShort(left + whole(sx * (source.right - source.left)))};
    // A mode past the table's four copies.
    const int16_t copyMode = mode < 0 ? static_cast<int16_t>(-mode) : mode < 4 ? kCopyModes[mode] : static_cast<int16_t>(kTbxSrcCopy);
    const TbxPortRecord* from = TbxPortRecordOf(canvasPort(self));
    if (from == nullptr || !canvasDraws(dest)) return;
    TbxCopyBitsToPort(from->bits, source, target, copyMode, 0);
}

// ---- Windows ----

void noInvalidate(TbxPort, TbxRegion) {}
// The default answer has the mouse at zero with the button up.
bool stillMouse(TbxPoint16& where) {
    where = TbxPoint16{0, 0};
    return false;
}

// The coordinates go in by value, so the answer can be written into the same point.
void portToCanvas(ObjRef canvas, FixedPoint* point) {
    send(sel::MCanvas::FromPortPoint, canvas, point->x, point->y, point);
}

}  // namespace

// ---- Shared ----

int32_t computeGrayLevel(const uint16_t rgb[3]) {
    static constexpr uint32_t kWeights[3] = {3000, 5900, 1100};
    uint32_t s = 0;
    // The weights total 10000 and each product is rounded after the division by 65536, so white
    // gives exactly 10000 and black 0.
    for (int i = 0; i < 3; ++i) s += (uint32_t{rgb[i]} * kWeights[i] + 32768) >> 16;
    s &= 0xFFFF;
    // Halving the doubled quotient plus one rounds to the nearest level: a sum of 5000 gives 32, a
    // sum of 100, which is 0.64 of a level, gives 1, and white gives 64. Higher levels are
    // lighter.
    return static_cast<int32_t>(std::min<uint32_t>((2 * s * 64 / 10000 + 1) >> 1, kGrayLevels - 1));
}

TbxPattern grayPattern(int32_t level) {
    TbxPattern p = kTbxBlackPattern;
    level = std::clamp(level, 0, kGrayLevels - 1);
    const TbxHandle list = loadResource("PAT#", kGrayPatternList);
    // The list is a 16-bit count followed by patterns of eight bytes, so level 3 starts at byte
    // 26. A list whose count does not reach the level, or whose bytes run out, gives way to
    // tbxDitherPattern.
    TbxByteCursor in(list ? resourceData(list) : nullptr, list ? static_cast<size_t>(TbxBlockGetSize(list)) : 0);
    const int32_t count = in.u16be();
    in.skip(8 * static_cast<size_t>(level));
    if (count <= level || !in.read(p.rows, 8)) p = tbxDitherPattern(level);
    return p;
}

TbxPort canvasPort(ObjRef canvas) { return readField<int32_t>(canvas, kCanvasPortOffset); }

// Without a port the rectangle is empty and its height 0, so the conversions that use it still
// have defined input.
TbxRect16 canvasPortRect(ObjRef canvas) {
    const TbxPortRecord* p = canvasPort(canvas) != 0 ? TbxPortRecordOf(canvasPort(canvas)) : nullptr;
    return p ? p->portRect : TbxRect16{0, 0, 0, 0};
}

// The guard in front of port calls: a port number alone is not enough, it must also have a record.
bool canvasDraws(ObjRef canvas) { return canvas != kNullObject && canvasPort(canvas) != 0 && TbxPortRecordOf(canvasPort(canvas)); }

// No focused canvas at all counts as drawing; the answer is false just for a focused canvas that
// has no usable port.
bool focusedCanvasDraws() {
    const ObjRef focused = graphicsDeviceRecord().focusedCanvas;
    return focused == kNullObject || canvasDraws(focused);
}

void canvasToPortPoint(ObjRef canvas, const FixedPoint* scale, Fixed x, Fixed y, TbxPoint16& out) {
    const FixedPoint own = scaleOf(canvas);
    FixedPoint origin = originOf(canvas), use = own;
    // For a scale other than the canvas's own, the origin is recomputed so that origin times scale
    // stays the same: 100 at scale 2 becomes 50 at scale 4. On an axis where the new scale is 0
    // the origin is kept, which avoids a division by zero.
    if (scale != nullptr && (scale->x != own.x || scale->y != own.y)) {
        use = *scale;
        if (scale->x != 0) origin.x = saturateFixed(int64_t{fixedRaw(origin.x)} * fixedRaw(own.x) / fixedRaw(scale->x));
        if (scale->y != 0) origin.y = saturateFixed(int64_t{fixedRaw(origin.y)} * fixedRaw(own.y) / fixedRaw(scale->y));
    }
    const FixedRect frame = frameOf(canvas);
    // Frame corner plus scale times the distance from the origin, in 64 bits: x 12, origin 10,
    // scale 2 and xmin 5 give 9 pixels from the port's left. dy is measured up from the bottom
    // edge and is therefore subtracted below.
    const int64_t dx = fixedRaw(frame.xmin) + wideFixedMul(fixedRaw(use.x), int64_t{fixedRaw(x)} - fixedRaw(origin.x));
    const int64_t dy = fixedRaw(frame.ymin) + wideFixedMul(fixedRaw(use.y), int64_t{fixedRaw(y)} - fixedRaw(origin.y));
    const TbxRect16 port = canvasPortRect(canvas);
    out.h = clampShort(port.left + int64_t{roundPixel(dx)});
    out.v = clampShort(port.bottom - int64_t{roundPixel(dy)});
}

CanvasWindowServices& canvasWindowServices() {
    // Process-wide seam, filled at start-up.
    static CanvasWindowServices services{&noInvalidate, &stillMouse};
    // Handed out by reference, so callbacks assigned through it take effect for later callers.
    return services;
}

void invalidateWindowRegion(TbxPort port, TbxRegion area) { canvasWindowServices().invalidate(port, area); }

// The region is disposed of on return, so an invalidate callback that needs the area later must
// copy it.
void invalidateWindowRect(TbxPort port, const TbxRect16& r) {
    TempRegion area;
    TbxRegionSetToRect(area.region, r);
    invalidateWindowRegion(port, area.region);
}

// Hands out the clip object's own region, not a copy. The clip must not be null; canvasApplyPen
// tests for that first.
TbxRegion clipRegionOf(ObjRef clip) { return readField<TbxRegion>(clip, kClipRegionOffset); }

// The class passed in gets just its own Create, which calls canvasCreate and adds the offscreen
// mark; the other methods are bound to MCanvas.
void registerCanvasMethods(ClassBuilder& wqCanvas) {
    wqCanvas.method(sel::MCanvas::Create, &wqCanvasCreate);
    ClassBuilder(cls::MCanvas)
        .method(sel::Object::Copy, &canvasCopy)
        .method(sel::Object::Free, &canvasFree)
        .method(sel::MCanvas::CopyFrom, &canvasCopyFrom)
        .method(sel::MCanvas::BeginDraw, &canvasBeginDraw)
        .method(sel::MCanvas::GetPortRect, &canvasGetPortRect)
        .method(sel::MCanvas::GetTransform, &canvasGetTransform)
        .method(sel::MCanvas::GetDrawQuality, &canvasGetDrawQuality)
        .method(sel::MCanvas::PaintOval, &canvasPaintOval)
        .method(sel::MCanvas::FrameOval, &canvasFrameOval)
        .method(sel::MCanvas::PaintRoundRect, &canvasPaintRoundRect)
        .method(sel::MCanvas::FrameRoundRect, &canvasFrameRoundRect)
        .method(sel::MCanvas::PaintRect, &canvasPaintRect)
        .method(sel::MCanvas::InvalidatePortRect, &canvasInvalidatePortRect)
        .method(sel::MCanvas::FrameRect, &canvasFrameRect)
        .method(sel::MCanvas::ApplyPen, &canvasApplyPen)
        .method(sel::MCanvas::InvalidateAll, &canvasInvalidateAll)
        .method(sel::MCanvas::InvalidateRect, &canvasInvalidateRect)
        .method(sel::MCanvas::LockPixels, &canvasNothing)
        .method(sel::MCanvas::SetMapping, &canvasSetMapping)
        .method(sel::MCanvas::ScrollRect, &canvasScrollRect)
        .method(sel::MCanvas::EndDraw, &canvasEndDraw)
        .method(sel::MCanvas::UnlockPixels, &canvasNothing)
        .method(sel::MCanvas::Create, &canvasCreate)
        .method(sel::MCanvas::ToPortRect, &canvasToPortRect)
        .method(sel::MCanvas::MatchesPixelFormat, &canvasMatchesPixelFormat)
        .method(sel::MCanvas::SelectDevice, &canvasSelectDevice)
        .method(sel::MCanvas::GetMouse, &canvasGetMouse)
        .method(sel::MCanvas::GetPatternOffset, &canvasGetPatternOffset)
        .method(sel::MCanvas::GetPort, &canvasGetPort)
        .method(sel::MCanvas::GetPixelInfo, &canvasGetPixelInfo)
        .method(sel::MCanvas::FromPortPoint, &canvasFromPortPoint);
}

// The grey patterns must be there; region bounds read in canvas coordinates go through the
// canvas's inverse mapping.
void initCanvasClass() {
    // The list is loaded to find out whether it exists and is released at once, since grayPattern
    // loads it again for itself. When it is missing, the failure is raised and the port hook below
    // is not set.
    const TbxHandle list = loadResource("PAT#", kGrayPatternList);
    if (list == 0) {
        raiseError(kErrResourceNotFound);
        return;
    }
    releaseResource(list);
    setPortToCanvasHook(&portToCanvas);
}
