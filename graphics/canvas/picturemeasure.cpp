/*
 * Finds the size a picture would have at the resolution of an image inside it. The frame is read
 * from the picture's own bytes; unless only the frame is wanted, the picture is then played into
 * the current port with a procedure record that draws nothing, and the bit-image procedure notes
 * how far each image is scaled. The frame times those ratios is the result, and the frame itself
 * is kept when no image gave any.
 */
#include "graphics/canvas/picturemeasure.h"

#include <algorithm>
#include <cmath>

#include "platform/drawing/tbxdraw.h"
#include "platform/base/tbxbytecursor.h"
#include "platform/base/tbxmemory.h"
#include "platform/drawing/tbxpicture.h"
#include "runtime/core/failure.h"
#include "runtime/core/fixed.h"

namespace {

// The procedures installed while measuring, with what the watcher saw. The record comes first so
// that the watcher finds its measurement through the port's procedure pointer.
struct Measuring {
    TbxDrawingProcs procs;
    bool drewImage = false;
    float horizontal = 1, vertical = 1;
};
static_assert(offsetof(Measuring, procs) == 0);

void noText(int16_t, const uint8_t*, TbxPoint16, TbxPoint16) {}
void noLine(TbxPoint16) {}
void noRect(TbxGrafVerb, const TbxRect16&) {}
void noRoundRect(TbxGrafVerb, const TbxRect16&, int16_t, int16_t) {}
void noOval(TbxGrafVerb, const TbxRect16&) {}
void noArc(TbxGrafVerb, const TbxRect16&, int16_t, int16_t) {}
void noPolygon(TbxGrafVerb, TbxPolygon) {}
void noRegion(TbxGrafVerb, TbxRegion) {}

// Keeps the ratios of the image drawn; one with an empty destination has none.
void watchBits(const TbxBitMap&, const TbxRect16& source, const TbxRect16& dest, int16_t, TbxRegion) {
    const TbxPortRecord* port = TbxPortRecordOf(TbxPortGetCurrent());
    if (port == nullptr || port->procs == nullptr) return;
    // The procedure gets no context argument, so the port's pointer is the one way back to the
    // measurement. The cast holds only while that pointer is the procs member of a Measuring.
    auto* m = reinterpret_cast<Measuring*>(const_cast<TbxDrawingProcs*>(port->procs));
    const int32_t dw = dest.right - dest.left, dh = dest.bottom - dest.top;
    if (dw == 0 || dh == 0) return;
    m->drewImage = true;
    // An image of 200 source columns drawn 100 wide gives 2.0, so a frame 72 wide later measures
    // 144.
    m->horizontal = static_cast<float>(source.right - source.left) / static_cast<float>(dw);
    m->vertical = static_cast<float>(source.bottom - source.top) / static_cast<float>(dh);
}

// Puts the port's own procedures back when measuring ends, also on a failure.
struct InstalledProcs {
    TbxPortRecord* port;
    const TbxDrawingProcs* saved;
    // Without a current port nothing is installed and nothing is put back.
    InstalledProcs(TbxPortRecord* p, const TbxDrawingProcs* procs) : port(p), saved(p ? p->procs : nullptr) {
        if (port) port->procs = procs;
    }
    ~InstalledProcs() {
        if (port) port->procs = saved;
    }
    InstalledProcs(const InstalledProcs&) = delete;
    InstalledProcs& operator=(const InstalledProcs&) = delete;
};

// The word is taken as signed, so 0xFFF6 reads as -10 and frames may start left of or above zero.
int16_t be16(TbxByteCursor& in) { return static_cast<int16_t>(in.u16be()); }

// Drops the fraction toward zero: 5 by 1.5 is 7. 20000 by 2 would be 40000 and is held at 32767.
int16_t clampedProduct(int32_t size, float ratio) {
    const double v = std::trunc(static_cast<double>(size) * ratio);
    return static_cast<int16_t>(std::clamp(v, -32767.0, 32767.0));
}

}  // namespace

void measurePictureContents(TbxPicture picture, bool frameOnly, TbxRect16& out) {
    const uint8_t* p = picture != 0 ? TbxBlockPointer(picture) : nullptr;
    // Ten bytes are the leading word and the four frame coordinates read below.
    if (p == nullptr || TbxBlockGetSize(picture) < 10) {
        raiseError(kErrPictureEmpty);
        return;
    }
    TbxByteCursor in(p, static_cast<size_t>(TbxBlockGetSize(picture)));
    in.skip(2);
    // A braced list is evaluated left to right, so the four reads fill top, left, bottom and right
    // in stored order.
    const TbxRect16 frame{be16(in), be16(in), be16(in), be16(in)};
    out = frame;
    if (TbxRectIsEmpty(frame)) {
        raiseError(kErrPictureEmpty);
        return;
    }
    if (!frameOnly) {
        Measuring m;
        // Starting from the standard procedures leaves no slot unset if one is not replaced below.
        TbxGetStandardDrawingProcs(m.procs);
        m.procs.text = &noText;
        m.procs.line = &noLine;
        m.procs.rect = &noRect;
        m.procs.roundRect = &noRoundRect;
        m.procs.oval = &noOval;
        m.procs.arc = &noArc;
        m.procs.polygon = &noPolygon;
        m.procs.region = &noRegion;
        m.procs.bits = &watchBits;
        {
            // The inner block puts the port's procedures back before m, which lives on the stack,
            // goes away.
            InstalledProcs installed(TbxPortRecordOf(TbxPortGetCurrent()), &m.procs);
            TbxPictureDraw(picture, out);
        }
        if (m.drewImage) {
            TbxRect16 scaled;
            TbxRectSet(scaled, 0, 0, clampedProduct(frame.right - frame.left, m.horizontal),
                       clampedProduct(frame.bottom - frame.top, m.vertical));
            // A strong reduction can truncate a side to 0, as 50 by 0.01 does; the frame is the
            // answer then.
            out = TbxRectIsEmpty(scaled) ? frame : scaled;
        }
    }
    if (TbxRectIsEmpty(out)) raiseError(kErrPictureEmpty);
}

void measurePictureBounds(TbxPicture picture, bool frameOnly, FixedRect& out) {
    TbxRect16 r{0, 0, 0, 0};
    measurePictureContents(picture, frameOnly, r);
    out = FixedRect{fixedFromInt(r.left), fixedFromInt(r.top), fixedFromInt(r.right), fixedFromInt(r.bottom)};
}
