/*
 * Keeps the stack of graphics states and the record of what was last applied to the canvas.
 * Setters write to the current state and raise kAttributesDirty where a value differs from the
 * applied one; focus later switches canvases and sends ApplyPen while that flag is up. Transform
 * changes merely invalidate the cached inverse, which is computed when a query next needs it.
 * gsInitStack has to succeed before the current state is used, since cur() indexes the array
 * without a test. Each entry owns its five object references, so every copy, replacement and pop
 * has to keep the counts balanced.
 */
#include "postscript/device/graphicsstate.h"

#include <cstring>
#include <new>

#include "geometry/math/planegeometry.h"
#include "postscript/device/deviceinternal.h"
#include "runtime/core/fixed.h"
#include "runtime/core/object.h"
#include "postscript/selectors.h"

using namespace device_detail;

// Process-wide: the one graphics device and its state stack, which every drawing client shares.
GraphicsDevice device_detail::gDevice{nullptr, 0, 0, kNullObject, kNullObject, 0, 1, 0, {0, 0, 0}, {}, 0};

namespace {

// The reference stays tied to one array entry: after gsSave or gsRestore moves the index, a
// reference taken earlier still names the old entry.
GraphicsState& cur() { return gDevice.states[gDevice.current]; }

// Gives a copied entry its own references. It has to list the same five fields as releaseState, or
// a save and restore pair would leak an object or release it once too often.
void retainState(const GraphicsState& s) {
    retain(s.canvas);
    retain(s.path);
    retain(s.clip);
    retain(s.font);
    retain(s.dash);
}

void releaseState(GraphicsState& s) {
    release(s.canvas);
    release(s.path);
    release(s.clip);
    release(s.font);
    release(s.dash);
}

// Compares with the applied colour, not with the state's former one. The flag is raised here but
// not lowered, so changing a colour and changing it back still costs one ApplyPen.
void setColour(uint16_t r, uint16_t g, uint16_t b) {
    GraphicsState& s = cur();
    s.colour[0] = r;
    s.colour[1] = g;
    s.colour[2] = b;
    if (std::memcmp(s.colour, gDevice.appliedColour, sizeof s.colour) != 0) gDevice.attributeFlags |= kAttributesDirty;
}

void setTransferModeAndColourMode(int16_t transferMode, int16_t colourMode) {
    GraphicsState& s = cur();
    s.transferMode = transferMode;
    if (transferMode != gDevice.appliedTransferMode) gDevice.attributeFlags |= kAttributesDirty;
    s.colourMode = colourMode;
    if (colourMode != gDevice.appliedColourMode) gDevice.attributeFlags |= kAttributesDirty;
}

// Sets a miter limit of 10.0 and a line width of 1.0. Flatness and dash are left alone, which is
// why gsInitStack sets the flatness itself.
void resetLineAttributes(GraphicsState& s) {
    s.miterLimit = 10 * kFixedOne;
    s.lineWidth = kFixedOne;
    s.lineCap = 0;
    s.lineJoin = 0;
    s.strokeValue = kFixedOne;
}

// Has to follow every write to the ctm; otherwise inverseCtm() would go on returning the inverse
// of the earlier matrix.
void ctmChanged() { cur().flags &= static_cast<uint16_t>(~kStateInverseValid); }

// A singular ctm has no inverse: the identity stands in, never the previous matrix's inverse.
const TransformRecord& inverseCtm() {
    GraphicsState& s = cur();
    if (!(s.flags & kStateInverseValid)) {
        if (!invertMatrix(s.ctm, s.inverseCtm)) s.inverseCtm = identityMatrix;
        // Set for the identity fallback too, so a singular matrix is tried once and not again at
        // each query.
        s.flags |= kStateInverseValid;
    }
    return s.inverseCtm;
}

}  // namespace

// ---- Shared helpers ----

namespace device_detail {

// Ends drawing on the old canvas before beginning on the new one. With applyPen false a dirty
// record stays dirty for a later call to deal with.
void focus(bool applyPen) {
    GraphicsState& s = cur();
    if (gDevice.focusedCanvas != s.canvas) {
        if (gDevice.focusedCanvas != kNullObject) send(sel::MCanvas::EndDraw, gDevice.focusedCanvas);
        if (s.canvas != kNullObject) send(sel::MCanvas::BeginDraw, s.canvas);
    }
    if (applyPen && (gDevice.attributeFlags & kAttributesDirty) && s.canvas != kNullObject)
        send(sel::MCanvas::ApplyPen, s.canvas);
}

// Retains the new clip before releasing the old. The dirty test stands outside the replacement
// because the state's clip may be unchanged and still differ from the applied one, for instance
// after a restore.
void replaceClip(ObjRef clip) {
    GraphicsState& s = cur();
    if (clip != s.clip) {
        ObjRef old = s.clip;
        s.clip = retain(clip);
        release(old);
    }
    if (clip != gDevice.appliedClip) gDevice.attributeFlags |= kAttributesDirty;
}

// The state's own clip wins; without one, the canvas supplies its clip. No reference is added for
// the caller.
ObjRef baseClip() {
    GraphicsState& s = cur();
    if (s.clip != kNullObject) return s.clip;
    return send(sel::MCanvas::GetClipObject, s.canvas);
}

// Gives the current state an empty path of its own. The state below keeps its reference to the old
// path, so the release here drops just this entry's share. If no object can be made, the old path
// and the shared flag both stay.
void replaceSharedPath() {
    ObjRef fresh = sendClass(sel::Object::New, cls::MPath);
    if (fresh == kNullObject) return;
    GraphicsState& s = cur();
    ObjRef old = s.path;
    s.path = retain(fresh);
    s.flags &= static_cast<uint16_t>(~kStatePathShared);
    release(old);
}

// Resetting a shared path would also empty the path of the state below, so a shared or absent path
// is replaced and only an unshared one is reset in place.
void newPath() {
    GraphicsState& s = cur();
    if ((s.flags & kStatePathShared) || s.path == kNullObject) replaceSharedPath();
    else send(sel::MPath::Reset, s.path);
    // With this bit set, gsPathBounds and gsPathForAll treat the path as empty without looking at
    // it.
    cur().flags |= kStateNoCurrentPoint;
}

}  // namespace device_detail

int16_t gsLastError() { return gDevice.gsLastError; }
void gsClearLastError() { gDevice.gsLastError = 0; }

// ---- Stack and canvas ----

GraphicsState* gsInitStack(uint16_t count) {
    // A second call first gives back the references of every entry from the current one down to 0.
    // Entries above the current one own nothing, because gsRestore has already released them.
    if (gDevice.states != nullptr) {
        for (int32_t i = gDevice.current; i >= 0; --i) releaseState(gDevice.states[i]);
        delete[] gDevice.states;
        gDevice.states = nullptr;
        release(gDevice.focusedCanvas);
        release(gDevice.appliedClip);
        gDevice.focusedCanvas = gDevice.appliedClip = kNullObject;
    }
    // A count of zero takes the same way out as a failed allocation and raises the out-of-memory
    // error.
    GraphicsState* states = count == 0 ? nullptr : new (std::nothrow) GraphicsState[count];
    if (states == nullptr) {
        raiseError(kErrOutOfMemory);
        return nullptr;
    }
    // Fields not set below, such as the dash, the current point and hasPattern, start from zero
    // bytes.
    std::memset(static_cast<void*>(states), 0, sizeof(GraphicsState) * count);
    gDevice.states = states;
    gDevice.count = count;
    gDevice.current = 0;
    // The applied values match the black, transfer mode 0 and colour mode 1 set at the end, so
    // those setters find no difference and the new record starts without the dirty flag.
    gDevice.appliedColour[0] = gDevice.appliedColour[1] = gDevice.appliedColour[2] = 0;
    gDevice.appliedColourMode = 1;
    gDevice.appliedTransferMode = 0;
    gDevice.attributeFlags = 0;

    GraphicsState& s = states[0];
    s.canvas = retain(sendClass(sel::Object::New, cls::MCanvas));
    s.font = retain(sendClass(sel::MFont::SystemFont, cls::MFont));
    s.flatness = kFixedOne;
    s.ctm = identityMatrix;
    s.inverseCtm = identityMatrix;
    s.flags = kStateInverseValid | kStateNoCurrentPoint;
    s.path = retain(sendClass(sel::Object::New, cls::MPath));
    resetLineAttributes(s);
    // Guarded, so a failure while resetting the path does not keep the finished stack from being
    // returned.
    guarded([] { newPath(); });
    setColour(0, 0, 0);
    setTransferModeAndColourMode(0, 1);
    return states;
}

void gsSave() {
    // With a count of 3 the index can go 0, 1, 2; a third save finds 2 + 1 >= 3, records -1203 and
    // leaves the stack as it was.
    if (gDevice.current + 1 >= gDevice.count) {
        gDevice.gsLastError = kErrDeviceStackFull;
        return;
    }
    GraphicsState& next = gDevice.states[gDevice.current + 1];
    // The assignment copies the object fields without counting them, so retainState has to follow
    // before either entry can release anything.
    next = cur();
    retainState(next);
    // Marks just the upper entry: it is the one that must not alter the path, while the lower
    // entry gets to use it again after the restore.
    next.flags |= kStatePathShared;
    ++gDevice.current;
}

void gsRestore() {
    guarded([] {
        if (gDevice.current <= 0) {
            // Raised inside the guard, so the caller sees -1204 in gsLastError and not a failure.
            raiseError(kErrDeviceStackEmpty);
            return;
        }
        releaseState(cur());
        --gDevice.current;
        // The applied attributes may be those of the popped state, so they are marked for
        // reapplication without comparing each one.
        gDevice.attributeFlags |= kAttributesDirty;
        GraphicsState& s = cur();
        // Switches the canvas at once, as focus does, but leaves the pen to the next drawing call.
        if (s.canvas != gDevice.focusedCanvas) {
            if (gDevice.focusedCanvas != kNullObject) send(sel::MCanvas::EndDraw, gDevice.focusedCanvas);
            if (s.canvas != kNullObject) send(sel::MCanvas::BeginDraw, s.canvas);
        }
    });
}

int32_t gsSaveDepth() { return gDevice.current; }
// Mirrors the test in gsSave, so true means that the next save will find room.
bool gsCanSave() { return gDevice.states != nullptr && gDevice.current + 1 < gDevice.count; }

ObjRef gsCurrentCanvas() { return cur().canvas; }

// On a failure the state keeps its old canvas, ctm, inverse and clip.
void gsSetCanvas(ObjRef canvas) {
    GraphicsState& s = cur();
    const ObjRef oldCanvas = s.canvas;
    const ObjRef oldClip = s.clip;
    const TransformRecord oldCtm = s.ctm;
    const uint16_t oldFlags = s.flags;
    bool ok = false;
    withFailureFrame(
        [&] {
            // Stored without a retain until both sends have succeeded; the caller's own reference
            // has to last through the call.
            s.canvas = canvas;
            send(sel::MCanvas::GetTransform, canvas, &s.ctm);
            s.flags &= static_cast<uint16_t>(~kStateInverseValid);
            ObjRef clip = send(sel::MCanvas::GetClipObject, canvas);
            // The old clip keeps its reference for now, so the failure handler can put it back and
            // release just the clip retained here.
            if (clip != s.clip) s.clip = retain(clip);
            if (clip != gDevice.appliedClip) gDevice.attributeFlags |= kAttributesDirty;
            ok = true;
        },
        [&](const Failure& f) {
            if (s.clip != oldClip) release(s.clip);
            s.clip = oldClip;
            s.canvas = oldCanvas;
            s.ctm = oldCtm;
            s.flags = oldFlags;
            if (f.code != 0) gDevice.gsLastError = f.code;
        });
    if (!ok) return;
    // Past this point nothing can be rolled back, so the old references are given up. Equal
    // objects are skipped, since no second reference was taken for them.
    if (s.clip != oldClip) release(oldClip);
    if (canvas != oldCanvas) {
        retain(canvas);
        release(oldCanvas);
    }
}

void gsInitClip() {
    guarded([] { replaceClip(send(sel::MCanvas::GetClipObject, cur().canvas)); });
}

void gsFocusCanvas() {
    // Raising the dirty flag first makes focus send ApplyPen even if no attribute has changed,
    // provided the state has a canvas.
    gDevice.attributeFlags |= kAttributesDirty | kApplyAllAttributes;
    guarded([] { focus(true); });
}

void gsFocusForDrawing(uint8_t applyPen) {
    guarded([applyPen] { focus(applyPen != 0); });
}

void gsResetAttributes() {
    // Resets line attributes, path, colour and modes; the transform, clip, font, dash and flatness
    // keep their values.
    resetLineAttributes(cur());
    gsNewPath();
    setColour(0, 0, 0);
    setTransferModeAndColourMode(0, 1);
}

void gsSetDash(ObjRef dash) {
    GraphicsState& s = cur();
    ObjRef old = s.dash;
    // Retained before the old one is released, so setting the same dash again cannot free it in
    // between.
    s.dash = retain(dash);
    release(old);
}

// ---- Transforms ----

void gsCurrentMatrix(TransformRecord& out) { copyTransformRecord(cur().ctm, out); }

void gsSetMatrix(const TransformRecord& matrix) {
    copyTransformRecord(matrix, cur().ctm);
    ctmChanged();
}

// Translate, scale and rotate all build a matrix and come through here, which keeps the
// invalidation of the inverse in one place.
void gsConcat(const TransformRecord& matrix) {
    concatMatrix(matrix, cur().ctm);
    ctmChanged();
}

void gsTranslate(Fixed tx, Fixed ty) {
    TransformRecord m;
    makeTranslateMatrix(m, tx, ty);
    gsConcat(m);
}

void gsScale(Fixed sx, Fixed sy) {
    TransformRecord m;
    makeScaleMatrix(m, sx, sy);
    gsConcat(m);
}

void gsRotate(Fixed angle) {
    TransformRecord m;
    makeRotateMatrix(m, angle);
    gsConcat(m);
}

// Goes back to the canvas's own transform, which need not be the identity.
void gsInitMatrix() {
    guarded([] {
        send(sel::MCanvas::GetTransform, cur().canvas, &cur().ctm);
        ctmChanged();
    });
}

void gsDefaultMatrix(TransformRecord& out) {
    guarded([&out] { send(sel::MCanvas::GetTransform, cur().canvas, &out); });
}

void gsTransformPoint(Fixed x, Fixed y, FixedPoint& out) { transformPoint(cur().ctm, x, y, out); }
void gsTransformDistance(Fixed dx, Fixed dy, FixedPoint& out) { transformDistance(cur().ctm, dx, dy, out); }
void gsInverseTransformPoint(Fixed x, Fixed y, FixedPoint& out) { transformPoint(inverseCtm(), x, y, out); }
void gsInverseTransformDistance(Fixed dx, Fixed dy, FixedPoint& out) {
    transformDistance(inverseCtm(), dx, dy, out);
}

// ---- Attributes ----

void gsSetGray(Fixed level) {
    // Clamps before narrowing: 1.0 is raw 65536, which would wrap to 0 in 16 bits and turn white
    // into black. A level of 0.5 gives 0x8000.
    const uint16_t g = level >= kFixedOne ? 0xFFFF : level < 0 ? 0 : static_cast<uint16_t>(fixedRaw(level));
    setColour(g, g, g);
}

void gsSetRGBColor(const uint16_t colour[3]) { setColour(colour[0], colour[1], colour[2]); }

void gsSetCMYKColor(const uint16_t cmyk[4]) {
    RgbColor16 rgb;
    // The state keeps only the converted RGB value; the four CMYK components are not stored.
    cmykToRgb(CmykColor{cmyk[0], cmyk[1], cmyk[2], cmyk[3]}, rgb);
    setColour(rgb.red, rgb.green, rgb.blue);
}

void gsSetLineWidth(Fixed width) { cur().lineWidth = width; }
Fixed gsLineWidth() { return cur().lineWidth; }

void gsSetLineCap(int16_t cap) {
    // Accepts 0 to 2, PostScript's butt, round and square caps. Any other value records -1201 and
    // keeps the old cap.
    if (cap < 0 || cap > 2) {
        gDevice.gsLastError = kErrDeviceBadCapOrJoin;
        return;
    }
    cur().lineCap = cap;
}

void gsSetLineJoin(int16_t join) {
    if (join < 0 || join > 2) {
        gDevice.gsLastError = kErrDeviceBadCapOrJoin;
        return;
    }
    cur().lineJoin = join;
}

int16_t gsCurrentLineCap() { return cur().lineCap; }
int16_t gsCurrentLineJoin() { return cur().lineJoin; }
void gsSetMiterLimit(Fixed limit) { cur().miterLimit = limit; }
Fixed gsCurrentMiterLimit() { return cur().miterLimit; }
void gsSetFlatness(Fixed value) { cur().flatness = value; }
Fixed gsCurrentFlatness() { return cur().flatness; }
void gsSetStrokeParameter(Fixed value) { cur().strokeValue = value; }

void gsSetTransferMode(int16_t mode) {
    cur().transferMode = mode;
    if (mode != gDevice.appliedTransferMode) gDevice.attributeFlags |= kAttributesDirty;
}

int16_t gsCurrentColorMode() { return cur().colourMode; }

// ---- Paths: queries that need the inverse ----

void gsCurrentPoint(FixedPoint& out) {
    // The point is stored in device coordinates and goes through the inverse to reach user space.
    // Without a current point the caller gets 0, 0 together with -1202.
    const GraphicsState& s = cur();
    if (s.flags & kStateNoCurrentPoint) {
        out = {0, 0};
        gDevice.gsLastError = kErrDeviceNoCurrentPoint;
        return;
    }
    transformPoint(inverseCtm(), s.currentPoint.x, s.currentPoint.y, out);
}

void gsPathBounds(FixedRect& out) {
    // An inside-out rectangle, with its first corner at 32767 and its second at -32767, tells the
    // caller that there are no bounds. It remains when there is no path or no current point.
    out = FixedRect{fixedFromInt(32767), fixedFromInt(32767), fixedFromInt(-32767), fixedFromInt(-32767)};
    const GraphicsState& s = cur();
    if (s.path == kNullObject || (s.flags & kStateNoCurrentPoint)) return;
    guarded([&out] { send(sel::MPath::GetBounds, cur().path, &inverseCtm(), &out); });
}

void gsPathForAll(const DevicePathCallbacks& callbacks, void* data) {
    // A missing path or current point simply means no callbacks; unlike gsCurrentPoint, it records
    // no error.
    const GraphicsState& s = cur();
    if (s.path == kNullObject || (s.flags & kStateNoCurrentPoint)) return;
    guarded([&] { send(sel::MPath::Iterate, cur().path, &inverseCtm(), &callbacks, data); });
}
