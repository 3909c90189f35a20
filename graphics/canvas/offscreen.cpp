// Off-screen canvases: over a world of the toolbox layer, over a pixel map built here, or over a
// one-bit bitmap. Views draw into one and copy it out with MCanvas::CopyFrom.
#include "graphics/canvas/offscreen.h"

#include <algorithm>
#include <cstring>

#include "graphics/canvas/canvas.h"
#include "graphics/canvas/shortrects.h"
#include "graphics/selectors.h"
#include "platform/base/tbxmemory.h"
#include "platform/drawing/tbxregion.h"
#include "runtime/core/failure.h"
#include "runtime/core/memory.h"

namespace {

// Sits right after the quality byte at 71 and ends at 79, so subclass fields start at 80. The
// world and block layouts below overlap from there, and a method may use only the offsets of its
// own layout.
constexpr uint32_t kPixelBaseOffset = 72;  // OffscreenCanvas: the first pixel's address (8 bytes)
// GWorldCanvas
constexpr uint32_t kWorldLockOffset = 80;
// Set to 1 once the world exists; worldGetPixelInfo answers false while it is zero.
constexpr uint32_t kWorldAddressableOffset = 82;
constexpr uint32_t kWorldOffset = 83;
// BitmapCanvas and PixmapCanvas
constexpr uint32_t kBitsOffset = 80;
// Nesting count of LockPixels calls; the block is locked when it leaves 0 and unlocked when it
// comes back to 0.
constexpr uint32_t kBitsLockOffset = 84;
[[maybe_unused]] constexpr uint32_t kPixmapOwnershipOffset = 86;  // the layout's ownership byte

// Copied with memcpy because the field is a raw 8-byte pointer inside the object's bytes, where
// its alignment is not guaranteed.
uint8_t* pixelBase(ObjRef c) {
    uint8_t* p;
    std::memcpy(&p, derefObject(c) + kPixelBaseOffset, sizeof p);
    return p;
}
void setPixelBase(ObjRef c, uint8_t* p) { std::memcpy(derefObject(c) + kPixelBaseOffset, &p, sizeof p); }

// C++ keeps the sign of the dividend in %, so 32 is added before a second reduction: 37 gives 5,
// and -5 gives -5, then 27. The result is always 0 to 31.
int32_t modulo32(int32_t v) { return ((v % 32) + 32) % 32; }

// Holds what a creation made so far; gives it back unless the creation succeeded.
struct Partial {
    TbxPort port = 0;
    TbxHandle bits = 0;
    TbxWorld world = 0;
    ObjRef canvas = kNullObject;
    // Taken when the guard is constructed, so declare the guard before anything changes the
    // current port.
    TbxPort savedPort = TbxPortGetCurrent();
    // Set as the last step of a creation; until then every exit, by return or by exception, undoes
    // the work.
    bool kept = false;
    ~Partial() {
        // Runs on success too, and before any port is closed, so the port being closed is not left
        // as the current one.
        TbxPortSetCurrent(savedPort);
        if (kept) return;
        if (canvas != kNullObject) {
            // The canvas must not close what is given back below.
            writeField<uint8_t>(canvas, kCanvasFlagsOffset, 0);
            dispose(canvas);
        }
        if (world != 0) TbxOffscreenWorldDispose(world);
        if (port != 0) TbxPortClose(port);
        if (bits != 0) TbxBlockDispose(bits);
    }
};

// ---- Creation ----

ObjRef finishCanvas(Partial& made, ClassId classId, uint8_t quality) {
    // The result goes into the guard at once, so a later failure disposes the canvas together with
    // its port and pixels.
    made.canvas = sendClass(sel::MCanvas::Create, classId, made.port);
    if (made.canvas == kNullObject) return kNullObject;
    // The bit is or-ed in, which keeps whatever flags Create has already set.
    writeField<uint8_t>(made.canvas, kCanvasFlagsOffset,
                        static_cast<uint8_t>(readField<uint8_t>(made.canvas, kCanvasFlagsOffset) | kCanvasOffscreen));
    writeField<uint8_t>(made.canvas, kCanvasQualityOffset, quality);
    writeField<int32_t>(made.canvas, kCanvasDeviceOffset, 0);
    return made.canvas;
}

// Makes the world at (0, 0) with the size of the global rectangle, then wraps a canvas around the
// world's port. For example left -20 and right 80 give bounds 100 wide starting at 0.
ObjRef worldCreateWithRect(SelectorValue, ClassId classId, int16_t depth, const TbxRect16* global) {
    // Depth 0 is the screen's: the one screen device is 32 bits deep.
    if (depth == 0) depth = 32;
    const int32_t width = global->right - global->left, height = global->bottom - global->top;
    const TbxRect16 bounds{0, 0, static_cast<int16_t>(height), static_cast<int16_t>(width)};
    Partial made;
    // Only a lack of memory is retried, and only after a purge that freed something; any other
    // error, or a purge that frees nothing, ends the loop.
    for (;;) {
        const int16_t result = TbxOffscreenWorldCreate(made.world, depth, bounds);
        if (result == 0) break;
        if (result != kErrOutOfMemory) {
            raiseError(result);
            return kNullObject;
        }
        // This size serves only as the amount to ask of the purge. A 32-bit row 100 pixels wide
        // counts 400 bytes; a one-bit row of 33 pixels counts (33 + 31) / 32 * 4 = 8.
        const int64_t rowBytes = depth == 32 ? int64_t{width} * 4 : (int64_t{width} + 31) / 32 * 4;
        // The product is formed in 64 bits and capped, so a huge area cannot turn into a negative
        // request.
        if (purgeUntilFreed(static_cast<int32_t>(std::min<int64_t>(rowBytes * height, INT32_MAX))) <= 0) {
            raiseError(kErrOutOfMemory);
            return kNullObject;
        }
    }
    made.port = TbxOffscreenWorldPort(made.world);
    if (finishCanvas(made, classId, 2) == kNullObject) return kNullObject;
    made.port = 0;  // the world's own
    writeField<int32_t>(made.canvas, kWorldOffset, made.world);
    writeField<uint8_t>(made.canvas, kWorldAddressableOffset, 1);
    // The address is stored already at creation, so GetPixelInfo can answer before the first
    // LockPixels.
    setPixelBase(made.canvas, TbxOffscreenWorldPixelMap(made.world).baseAddr);
    // From here the canvas is responsible for the world, which worldFree disposes.
    made.kept = true;
    return made.canvas;
}

// A port of its own over pixels in a block: the bits lie left of the port by the alignment offset.
ObjRef blockCreate(ClassId classId, int16_t depth, const TbxRect16* global, int32_t offset, uint8_t quality) {
    // An empty or inverted rectangle is refused before anything is allocated.
    const int32_t width = global->right - global->left, height = global->bottom - global->top;
    if (width <= 0 || height <= 0) {
        raiseError(kErrParameter);
        return kNullObject;
    }
    // Rows are padded to whole 4-byte units and include the offset columns: width 100, offset 5
    // and depth 1 give (105 + 31) / 32 * 4 = 16 bytes.
    const int64_t rowBytes = ((int64_t{width} + offset) * depth + 31) / 32 * 4;
    Partial made;
    // A size beyond INT32_MAX is not even requested; it yields 0 and takes the same path as a
    // failed allocation.
    made.bits = rowBytes * height <= INT32_MAX ? TbxBlockNew(static_cast<int32_t>(rowBytes * height)) : 0;
    if (made.bits == 0) {
        raiseError(kErrOutOfMemory);
        return kNullObject;
    }
    // The row size is a multiple of 4, so the loop covers the block exactly, one pixel per step.
    // One-bit blocks are not filled here; CreateFor and CreateLike send Erase afterwards.
    if (depth == 32) {
        uint8_t* p = TbxBlockPointer(made.bits);
        for (int64_t i = 0; i < rowBytes * height; i += 4) {
            const uint32_t white = 0xFFFFFF;
            std::memcpy(p + i, &white, 4);
        }
    }
    // TbxPortSetPixelMap takes no port argument, so it has to stay between this call and the
    // TbxPortSetCurrent that brings the saved port back.
    made.port = TbxPortOpen();
    TbxBitMap pixels;
    pixels.rowBytes = static_cast<int32_t>(rowBytes);
    // The negative left edge makes x = 0 fall on the first pixel after the offset: with offset 5,
    // bit 0 of a row is x = -5 and bit 5 is x = 0.
    pixels.bounds = TbxRect16{0, static_cast<int16_t>(-offset), static_cast<int16_t>(height), static_cast<int16_t>(width)};
    pixels.pixelSize = depth;
    TbxPortSetPixelMap(pixels);
    TbxPortRecord* record = TbxPortRecordOf(made.port);
    record->bits.baseAddr = nullptr;  // filled in while the pixels are locked
    // The port rectangle leaves the offset columns out, so drawing and erasing start at x = 0.
    record->portRect = TbxRect16{0, 0, static_cast<int16_t>(height), static_cast<int16_t>(width)};
    TbxRegionSetToRect(record->visRegion, record->portRect);
    TbxPortSetCurrent(made.savedPort);
    if (finishCanvas(made, classId, quality) == kNullObject) return kNullObject;
    // The canvas closes its port and frees its bits from now on.
    writeField<TbxHandle>(made.canvas, kBitsOffset, made.bits);
    // Set only after the canvas exists and holds the bits; before that the guard is the one to
    // close the port.
    writeField<uint8_t>(made.canvas, kCanvasFlagsOffset,
                        static_cast<uint8_t>(readField<uint8_t>(made.canvas, kCanvasFlagsOffset) | kCanvasOwnsPort));
    made.kept = true;
    return made.canvas;
}

// The requested depth is ignored, as the result is one bit deep. The offset gives each pixel the
// same position within a 32-bit group as its global x: a left edge of 37 leaves 5 unused bits
// before the first pixel.
ObjRef bitmapCreateWithRect(SelectorValue, ClassId classId, int16_t, const TbxRect16* global) {
    return blockCreate(classId, 1, global, modulo32(global->left), 0);
}

ObjRef pixmapCreateWithRect(SelectorValue, ClassId classId, int16_t depth, const TbxRect16* global) {
    if (depth == 0) depth = 32;
    const PixMapRecord record = makePixMapRecord(depth, *global);
    if (depth != 1 && depth != 32) {
        // The layer keeps pixels of 1 and 32 bits only.
        raiseError(kErrParameter);
        return kNullObject;
    }
    // Past the check the depth is 1 or 32, which gives quality 0 or 3.
    const uint8_t quality = depth <= 2 ? 0 : depth <= 8 ? 2 : 3;
    ObjRef canvas = blockCreate(classId, depth, global, 0, quality);
    (void)record;
    return canvas;
}

// The receiving class is not consulted: avoidWorld alone picks the concrete class. The pixel size
// comes from rect itself, without sx and sy, and rect then serves as both frame and clip of the
// mapping.
ObjRef offscreenCreateFor(SelectorValue, ClassId, Fixed ox, Fixed oy, Fixed sx, Fixed sy, const FixedRect* rect,
                          int16_t depth, uint8_t avoidWorld) {
    const ClassId kind = avoidWorld ? cls::PixmapCanvas : cls::GWorldCanvas;
    TbxRect16 global;
    fixedToShortRect(*rect, global);
    ObjRef canvas = sendClass(sel::OffscreenCanvas::CreateWithRect, kind, depth, &global);
    if (canvas == kNullObject) return kNullObject;
    // There is no return between here and the setting of kept, so the guard disposes the canvas
    // only when an exception leaves SetMapping or Erase.
    struct Guard {
        ObjRef c;
        bool kept = false;
        ~Guard() {
            if (!kept) dispose(c);
        }
    } guard{canvas};
    send(sel::MCanvas::SetMapping, canvas, ox, oy, sx, sy, rect, rect);
    send(sel::OffscreenCanvas::Erase, canvas);
    guard.kept = true;
    return canvas;
}

// A plain New yields a one-bit world canvas over the unit square, with origin 0 and scale 1.
ObjRef offscreenNew(SelectorValue sel, ClassId classId) {
    const FixedRect unit{0, 0, kFixedOne, kFixedOne};
    return offscreenCreateFor(sel, classId, 0, 0, kFixedOne, kFixedOne, &unit, 1, 0);
}

// Sizes the new canvas by the clip of the model, not its frame, so only the clipped part gets
// pixels. It then takes over the model's origin, scale, frame and clip, so the same canvas
// coordinates can be used in both.
ObjRef offscreenCreateLike(SelectorValue, ClassId, ObjRef like, uint8_t deepFlag, uint8_t avoidWorld) {
    FixedPoint origin, scale;
    FixedRect frame, clip;
    send(sel::MCanvas::GetMapping, like, &origin, &scale, &frame, &clip);
    TbxRect16 area;
    send(sel::MCanvas::ToPortRect, like, &clip, &area);
    // The shift uses the port that is current at the call, which need not be the model's; without
    // a current port record the rectangle stays as it is.
    if (const TbxPortRecord* current = TbxPortRecordOf(TbxPortGetCurrent()))
        TbxRectMoveBy(area, current->portRect.left, current->portRect.top);
    const ClassId kind = avoidWorld ? cls::PixmapCanvas : cls::GWorldCanvas;
    // Depth 0 becomes 32 in both possible classes, so the flag chooses between 32 bits and 1 bit.
    ObjRef canvas = sendClass(sel::OffscreenCanvas::CreateWithRect, kind, deepFlag ? 0 : 1, &area);
    if (canvas == kNullObject) return kNullObject;
    struct Guard {
        ObjRef c;
        bool kept = false;
        ~Guard() {
            if (!kept) dispose(c);
        }
    } guard{canvas};
    send(sel::MCanvas::SetMapping, canvas, origin.x, origin.y, scale.x, scale.y, &frame, &clip);
    send(sel::OffscreenCanvas::Erase, canvas);
    guard.kept = true;
    return canvas;
}

// ---- Instances ----

void offscreenErase(SelectorValue, ObjRef self) {
    // Saves and restores both port and device around the erase, so callers keep their drawing
    // target. The whole port rectangle is erased, not just the clip.
    TbxPort savedPort;
    TbxDevice savedDevice;
    TbxGetCurrentWorld(savedPort, savedDevice);
    TbxSetCurrentWorld(canvasPort(self), 0);
    // Has to come before the erase: a block canvas's port has a null base address until its pixels
    // are locked.
    send(sel::MCanvas::LockPixels, self);
    if (const TbxPortRecord* r = TbxPortRecordOf(canvasPort(self))) TbxRectErase(r->portRect);
    send(sel::MCanvas::UnlockPixels, self);
    TbxSetCurrentWorld(savedPort, savedDevice);
}

void worldFree(SelectorValue sel, ObjRef self) {
    // Read before the inherited Free, since the object's fields cannot be relied on afterwards.
    // The world goes last because the canvas's port belongs to it.
    const TbxWorld world = readField<int32_t>(self, kWorldOffset);
    sendInherited(cls::OffscreenCanvas, sel::Object::Free, self);
    (void)sel;
    if (world != 0) TbxOffscreenWorldDispose(world);
}

// Locks nest by counting; only the step from 0 to 1 fetches the base address again. Each call
// needs a matching UnlockPixels, or a later first lock will not see the count at 0.
void worldLockPixels(SelectorValue, ObjRef self) {
    const int16_t count = readField<int16_t>(self, kWorldLockOffset);
    writeField<int16_t>(self, kWorldLockOffset, static_cast<int16_t>(count + 1));
    if (count == 0) setPixelBase(self, TbxOffscreenWorldPixelMap(readField<int32_t>(self, kWorldOffset)).baseAddr);
}

void worldUnlockPixels(SelectorValue, ObjRef self) {
    writeField<int16_t>(self, kWorldLockOffset, static_cast<int16_t>(readField<int16_t>(self, kWorldLockOffset) - 1));
}

// Each out pointer may be null. The base is written even when the answer is false, while the other
// results are then left untouched, so callers must test the return value.
bool worldGetPixelInfo(SelectorValue, ObjRef self, int32_t* rowBytes, int16_t* depth, uint8_t** base, TbxPoint16* topLeft) {
    uint8_t* p = pixelBase(self);
    if (base) *base = p;
    if (!readField<uint8_t>(self, kWorldAddressableOffset) || p == nullptr) return false;
    const TbxBitMap map = TbxOffscreenWorldPixelMap(readField<int32_t>(self, kWorldOffset));
    if (rowBytes) *rowBytes = map.rowBytes & 0x3FFF;
    if (depth) *depth = map.pixelSize;
    if (topLeft) *topLeft = TbxPoint16{map.bounds.top, map.bounds.left};
    return true;
}

// The bits block stays locked while the pixels are: the port points into it only then.
void blockLockPixels(SelectorValue, ObjRef self) {
    const int16_t count = readField<int16_t>(self, kBitsLockOffset);
    writeField<int16_t>(self, kBitsLockOffset, static_cast<int16_t>(count + 1));
    const TbxHandle bits = readField<TbxHandle>(self, kBitsOffset);
    // The block is locked before its address is taken, so the address stays valid while the count
    // is above 0. The other state bits are preserved.
    if (count == 0) TbxBlockSetState(bits, static_cast<int8_t>(TbxBlockGetState(bits) | kTbxBlockLocked));
    setPixelBase(self, TbxBlockPointer(bits));
    if (count == 0)
        if (TbxPortRecord* r = TbxPortRecordOf(canvasPort(self))) r->bits.baseAddr = pixelBase(self);
}

void blockUnlockPixels(SelectorValue, ObjRef self) {
    const int16_t count = static_cast<int16_t>(readField<int16_t>(self, kBitsLockOffset) - 1);
    writeField<int16_t>(self, kBitsLockOffset, count);
    // An inner unlock stops here; only the last one releases the block and clears the port's base
    // address, so the port does not keep a pointer to a block that may move.
    if (count != 0) return;
    const TbxHandle bits = readField<TbxHandle>(self, kBitsOffset);
    TbxBlockSetState(bits, static_cast<int8_t>(TbxBlockGetState(bits) & ~kTbxBlockLocked));
    if (TbxPortRecord* r = TbxPortRecordOf(canvasPort(self))) r->bits.baseAddr = nullptr;
}

// Describes the pixels from the port's own record. For a bitmap canvas topLeft.h carries the
// alignment offset as a negative number, such as -5 for a global left edge of 37.
bool blockGetPixelInfo(SelectorValue, ObjRef self, int32_t* rowBytes, int16_t* depth, uint8_t** base, TbxPoint16* topLeft) {
    uint8_t* p = pixelBase(self);
    if (base) *base = p;
    const TbxPortRecord* r = TbxPortRecordOf(canvasPort(self));
    if (!(readField<uint8_t>(self, kCanvasFlagsOffset) & kCanvasOffscreen) || p == nullptr || r == nullptr) return false;
    if (rowBytes) *rowBytes = r->bits.rowBytes & 0x3FFF;
    if (depth) *depth = r->bits.pixelSize;
    if (topLeft) *topLeft = TbxPoint16{r->bits.bounds.top, r->bits.bounds.left};
    return true;
}

void blockFree(SelectorValue, ObjRef self) {
    // The handle is taken out of the object first, and the bits are disposed only after the
    // inherited Free, which deals with the port laid over them.
    const TbxHandle bits = readField<TbxHandle>(self, kBitsOffset);
    writeField<TbxHandle>(self, kBitsOffset, 0);
    sendInherited(cls::OffscreenCanvas, sel::Object::Free, self);
    if (bits != 0) TbxBlockDispose(bits);
}

}  // namespace

// Computes a description only and allocates nothing; the bounds are moved to (0, 0).
PixMapRecord makePixMapRecord(int16_t depth, const TbxRect16& global) {
    PixMapRecord r;
    const int32_t width = global.right - global.left, height = global.bottom - global.top;
    r.bounds = TbxRect16{0, 0, static_cast<int16_t>(height), static_cast<int16_t>(width)};
    r.pixelSize = depth;
    // Up to 8 bits a pixel is a single component; deeper pixels are split into three.
    if (depth <= 8) {
        r.componentCount = 1;
        r.componentSize = depth;
        r.pixelType = 0;
    } else {
        r.componentCount = 3;
        // Depth 16 gives 5 bits a component and a tableSeed of 15; depth 32 gives 10, capped to 8,
        // and a tableSeed of 24.
        r.componentSize = static_cast<int16_t>(std::min(depth / 3, 8));
        r.pixelType = 16;
        r.tableSeed = r.componentSize * r.componentCount;
    }
    // Rounds up to whole 4-byte units: width 10 at depth 16 is 160 bits, giving 191 / 32 * 4 = 20
    // bytes.
    r.rowBytes = static_cast<int32_t>((int64_t{width} * depth + 31) / 32 * 4);
    return r;
}

// Gives code outside this file the same offset that bitmapCreateWithRect uses, so both agree on
// where x = 0 lies in a row.
int32_t bitmapAlignmentOffset(int32_t left) { return modulo32(left); }

// CreateWithRect is abstract here because New, CreateFor and CreateLike send it to a concrete
// subclass, which decides where the pixels live.
void registerClass_OffscreenCanvas(ClassBuilder& b) {
    b.method(sel::Object::New, &offscreenNew)
        .method(sel::OffscreenCanvas::CreateFor, &offscreenCreateFor)
        .method(sel::OffscreenCanvas::CreateLike, &offscreenCreateLike)
        .method(sel::OffscreenCanvas::Erase, &offscreenErase)
        .abstract(sel::OffscreenCanvas::CreateWithRect);
}

void registerClass_GWorldCanvas(ClassBuilder& b) {
    b.method(sel::OffscreenCanvas::CreateWithRect, &worldCreateWithRect)
        .method(sel::Object::Free, &worldFree)
        .method(sel::MCanvas::LockPixels, &worldLockPixels)
        .method(sel::MCanvas::UnlockPixels, &worldUnlockPixels)
        .method(sel::MCanvas::GetPixelInfo, &worldGetPixelInfo);
}

// Shares its instance methods with PixmapCanvas, since blockCreate gives both the same fields; a
// change to the block layout affects both classes.
void registerClass_BitmapCanvas(ClassBuilder& b) {
    b.method(sel::OffscreenCanvas::CreateWithRect, &bitmapCreateWithRect)
        .method(sel::Object::Free, &blockFree)
        .method(sel::MCanvas::LockPixels, &blockLockPixels)
        .method(sel::MCanvas::UnlockPixels, &blockUnlockPixels)
        .method(sel::MCanvas::GetPixelInfo, &blockGetPixelInfo);
}

// Differs from BitmapCanvas only in creation, which honours the depth and uses no alignment
// offset.
void registerClass_PixmapCanvas(ClassBuilder& b) {
    b.method(sel::OffscreenCanvas::CreateWithRect, &pixmapCreateWithRect)
        .method(sel::Object::Free, &blockFree)
        .method(sel::MCanvas::LockPixels, &blockLockPixels)
        .method(sel::MCanvas::UnlockPixels, &blockUnlockPixels)
        .method(sel::MCanvas::GetPixelInfo, &blockGetPixelInfo);
}
