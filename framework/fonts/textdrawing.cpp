// Text drawn with display fonts into the graphics state.
//
// The matrix that takes 1-unit text to device pixels is the state's matrix with the font's text
// transform concatenated. Below 512 pixels the text is drawn glyph by glyph by the layer from its
// strikes, each glyph at its own pen: the 16.16 sum of the cached 1-unit widths and the extras,
// mapped to the device and rounded once. Straight into the port when nothing stands in the way;
// otherwise into a one-bit image (at 36 pixels for large solid text, at most 256) cut to the part
// that can reach the clip, which is copied (scaled when the render size differs) or warped into
// the quadrilateral of turned text. From 512 pixels the glyph outlines are filled or stroked.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "bitmapfonts/bitmappack.h"
#include "framework/fonts/displayfonts.h"
#include "framework/fonts/fontstate.h"
#include "framework/selectors.h"
#include "geometry/math/transform.h"
#include "platform/base/tbxmemory.h"
#include "platform/drawing/tbxdraw.h"
#include "platform/drawing/tbxregion.h"
#include "platform/drawing/tbxtext.h"
#include "postscript/device/canvasclasses.h"
#include "postscript/device/graphicsstate.h"
#include "runtime/core/failure.h"
#include "runtime/core/fixed.h"

namespace {

constexpr int32_t kLargeImageBytes = 32000;
// The size at which drawOffscreen gives up halving when its image cannot be allocated. From 36 it
// tries 18 and then 9; a failure at 9 raises the out-of-memory error.
constexpr int32_t kSmallestRenderSize = 10;

// gsSave for a scope; the state comes back however the scope ends.
class SavedState {
public:
    SavedState() { gsSave(); }
    ~SavedState() { gsRestore(); }
    SavedState(const SavedState&) = delete;
    SavedState& operator=(const SavedState&) = delete;
};

// The state holds its current point in device pixels, so the value stays good across a change of
// matrix or a restore. Its counterpart is moveToDevicePoint.
FixedPoint currentDevicePoint() { return gsCurrentState().currentPoint; }

// Moves to a device point.
void moveToDevicePoint(FixedPoint p) {
    FixedPoint user;
    // gsMoveTo takes user units, so the point goes back through the matrix in force at this
    // moment. The same device point gives other user values inside a gsConcat than outside it.
    gsInverseTransformPoint(p.x, p.y, user);
    gsMoveTo(user.x, user.y);
}

bool isGeneralTransform(const TransformRecord& t) {
    // The float form is tested first, so the fixed coefficients are read only from a matrix that
    // is in fixed form.
    return t.isFloatForm() || t.fixedAt(kCoefB) != 0 || t.fixedAt(kCoefC) != 0;
}

// The extras in 1-unit space.
TextExtras unitExtras(const TransformRecord& t, const TextExtras& e) {
    // The extras arrive in user units while the pens are summed in 1-unit space, so they are taken
    // back through the text transform. With an upright 12-unit font an ax of 3 becomes 0.25.
    TextExtras out = e;
    if (isGeneralTransform(t)) {
        TransformRecord inverse;
        // A singular transform has no inverse: the extras are dropped and the pens move by the
        // widths and adjustments alone.
        if (!invertMatrix(t, inverse)) return TextExtras{0, 0, e.ch, 0, 0};
        FixedPoint c, a;
        transformDistance(inverse, e.cx, e.cy, c);
        transformDistance(inverse, e.ax, e.ay, a);
        out.cx = c.x, out.cy = c.y, out.ax = a.x, out.ay = a.y;
        return out;
    }
    const Fixed sx = t.fixedAt(kCoefA), sy = t.fixedAt(kCoefD);
    // A zero scale would divide by zero, so the extra along that axis counts as nothing.
    out.cx = sx != 0 ? fixedDiv(e.cx, sx) : 0;
    out.ax = sx != 0 ? fixedDiv(e.ax, sx) : 0;
    out.cy = sy != 0 ? fixedDiv(e.cy, sy) : 0;
    out.ay = sy != 0 ? fixedDiv(e.ay, sy) : 0;
    return out;
}

// The 1-unit pen before each byte and after the last (count + 1 points).
std::vector<FixedPoint> unitPens(const WidthTableEntry* widths, const TextExtras& e, int32_t count, const uint8_t* text,
                                 const Fixed* adjustments) {
    // One point more than there are bytes, the last being the end of the text. With widths 0.5 and
    // 0.25 and ax = 0.125 the pens are 0, 0.625 and 1. Nothing is rounded to pixels here, so
    // rounding errors do not add up along the text.
    std::vector<FixedPoint> pens(static_cast<size_t>(count) + 1);
    FixedPoint pen{0, 0};
    for (int32_t i = 0; i < count; ++i) {
        pens[static_cast<size_t>(i)] = pen;
        // Without a width table the glyphs count as having no width, and just the extras and
        // adjustments move the pen. The text is unsigned, so codes from 128 on index the table
        // correctly.
        pen.x += (widths != nullptr ? widths->widths[text[i]] : Fixed{0}) + e.ax;
        pen.y += e.ay;
        // The extra character is cut to its low byte before the comparison, so a code from 128 on
        // matches even when ch holds it as a negative number.
        if (text[i] == static_cast<uint8_t>(e.ch)) {
            pen.x += e.cx;
            pen.y += e.cy;
        }
        if (adjustments != nullptr) pen.x += adjustments[i];
    }
    pens[static_cast<size_t>(count)] = pen;
    return pens;
}

// A one-bit image: its bits from the layer's large blocks from 32000 bytes on, else the
// program's own cleared memory.
class GlyphImage {
public:
    GlyphImage() = default;
    ~GlyphImage() { release(); }
    GlyphImage(const GlyphImage&) = delete;
    GlyphImage& operator=(const GlyphImage&) = delete;

    // False when the bits cannot be had.
    bool allocate(const TbxRect16& box) {
        // Letting go of earlier bits first makes the image reusable and leaves it empty when any
        // of the checks below refuses the new box.
        release();
        const int32_t width = box.right - box.left, height = box.bottom - box.top;
        if (width <= 0 || height <= 0) return false;
        // Rows are padded to whole 16-bit words: 17 pixels take (17 + 15) / 16 * 2 = 4 bytes. The
        // byte count is formed in 64 bits so that a huge box is refused below instead of
        // overflowing.
        const int32_t rowBytes = (width + 15) / 16 * 2;
        const int64_t bytes = int64_t{rowBytes} * height;
        if (bytes >= kLargeImageBytes) {
            if (bytes > INT32_MAX) return false;
            fBlock = TbxBlockNew(static_cast<int32_t>(bytes));
            if (fBlock == 0) return false;
            // The block is locked before its address is taken, because fBits keeps the raw address
            // until release.
            TbxBlockSetState(fBlock, kTbxBlockLocked);
            fBits.baseAddr = TbxBlockPointer(fBlock);
            // The new block is cleared by hand, as the vector in the other branch is by assign:
            // glyph pixels are combined with what the image holds, so leftovers would show up as
            // ink.
            std::memset(fBits.baseAddr, 0, static_cast<size_t>(bytes));
        } else {
            fOwn.assign(static_cast<size_t>(bytes), 0);
            fBits.baseAddr = fOwn.data();
        }
        fBits.rowBytes = rowBytes;
        fBits.bounds = box;
        fBits.pixelSize = 1;
        return true;
    }
    const TbxBitMap& bits() const { return fBits; }
    TbxBitMap& bits() { return fBits; }

private:
    void release() {
        if (fBlock != 0) TbxBlockDispose(fBlock);
        fBlock = 0;
        fOwn.clear();
        fBits = TbxBitMap{};
    }
    TbxBitMap fBits;
    TbxHandle fBlock = 0;
    std::vector<uint8_t> fOwn;
};

// The port's text settings and pen for a scope.
class PortTextScope {
public:
    PortTextScope() {
        const TbxPortRecord* r = TbxPortRecordOf(TbxPortGetCurrent());
        fPort = TbxPortGetCurrent();
        if (r == nullptr) return;
        fFont = r->textFont, fFace = r->textFace, fSize = r->textSize, fMode = r->textMode;
        fPen = r->pen.location;
    }
    ~PortTextScope() {
        // The settings go back to the port that was current at construction, whichever is current
        // now. They are written straight into its record, pen position included.
        TbxPortRecord* r = TbxPortRecordOf(fPort);
        if (r == nullptr) return;
        r->textFont = fFont, r->textFace = fFace, r->textSize = fSize, r->textMode = fMode;
        r->pen.location = fPen;
    }
    PortTextScope(const PortTextScope&) = delete;
    PortTextScope& operator=(const PortTextScope&) = delete;

private:
    TbxPort fPort = 0;
    int16_t fFont = 0, fSize = 0, fMode = 0;
    uint8_t fFace = 0;
    TbxPoint16 fPen{0, 0};
};

// The layer's clip box of the current port: port rectangle, visible and clip regions.
TbxRect16 portClipBox() {
    const TbxPortRecord* r = TbxPortRecordOf(TbxPortGetCurrent());
    if (r == nullptr) return TbxRect16{0, 0, 0, 0};
    TbxRect16 box = r->portRect, out;
    // A region handle of 0 does not narrow the box. A region that misses the box makes the result
    // empty, which GlyphImage::allocate refuses and which leaves no visible part to copy.
    if (r->visRegion != 0 && TbxRectIntersect(box, TbxRegionBounds(r->visRegion), out)) box = out;
    else if (r->visRegion != 0) return TbxRect16{0, 0, 0, 0};
    if (r->clipRegion != 0 && TbxRectIntersect(box, TbxRegionBounds(r->clipRegion), out)) box = out;
    else if (r->clipRegion != 0) return TbxRect16{0, 0, 0, 0};
    return box;
}

bool solidPattern() {
    const TbxPortRecord* r = TbxPortRecordOf(TbxPortGetCurrent());
    if (r == nullptr) return true;
    // Solid means that all eight pattern rows are full ink. Any other pattern sends the text
    // through an image in drawTextWithLibrary, and keeps drawOffscreen from rendering at 36 pixels
    // and enlarging.
    return std::all_of(std::begin(r->pen.pattern.rows), std::end(r->pen.pattern.rows),
                       [](uint8_t b) { return b == 0xFF; });
}

// A pen or box mapped through a degenerate matrix may come out as not-a-number: 0 stands for it.
int16_t clampShort(double v) {
    if (std::isnan(v)) return 0;
    // The lower limit is -32767, not -32768, so a clamped pen can't be mistaken for kCulledPen.
    // The not-a-number test has to come before, since clamp would pass it through and the cast of
    // it is undefined.
    return static_cast<int16_t>(std::clamp(v, -32767.0, 32767.0));
}

// How the layer's runs cut the text: one character at a time when spacing or adjustments
// change the advances, else runs of 255 (40 from 20 pixels on).
std::vector<int32_t> layerRuns(int32_t count, bool perCharacter, const TextDeviceSize& size) {
    std::vector<int32_t> runs;
    // The result feeds the trace alone; the glyphs themselves are drawn one at a time whatever the
    // runs say. For example, 100 characters at 24 pixels without spacing are listed as 40, 40 and
    // 20.
    const int32_t most = perCharacter ? 1 : size.vertical >= fixedFromInt(20) ? 40 : 255;
    for (int32_t at = 0; at < count; at += most) runs.push_back(std::min(most, count - at));
    return runs;
}

// The pens of the glyphs in some pixel frame: origin plus the 1-unit pens through a 2 x 2 map,
// each rounded once.
struct PixelPens {
    std::vector<TbxPoint16> at;
};

// The linear part of a matrix as doubles: device = (m00 x + m01 y, m10 x + m11 y).
struct Linear {
    double m00, m01, m10, m11;
};
Linear linearOf(const TransformRecord& m) {
    // The images of the two unit vectors are the columns of the linear part. They are mapped as
    // distances, so the matrix's translation stays out; LibraryText::origin supplies the position
    // instead.
    FixedPoint ux, uy;
    transformDistance(m, kFixedOne, 0, ux);
    transformDistance(m, 0, kFixedOne, uy);
    return Linear{fixedToDouble(ux.x), fixedToDouble(uy.x), fixedToDouble(ux.y), fixedToDouble(uy.y)};
}

// All that the bitmap routes need for one text, gathered once by drawTextInState. It can be copied
// and shortened from the front: text, count and pens then move together, while origin stays,
// because the pens are offsets from it. The bytes are borrowed from the caller, and pens has count
// + 1 entries.
struct LibraryText {
    ObjRef font;
    FontFields fields;
    Linear map;  // 1-unit text to device offsets
    FixedPoint origin;  // the current point, device
    TextDeviceSize size;
    int32_t count;
    const uint8_t* text;
    std::vector<FixedPoint> pens;  // 1-unit
    FixedRect bounds;  // of a 1-unit font
    TbxRect16 clipBox;
    bool fillBackground;
    bool perCharacter;
    int32_t halo;
};

// Draws every glyph with its pen moved by (dh, dv), in the current port's font settings.
// A pen of a glyph that cannot reach the image: passed over.
constexpr int16_t kCulledPen = INT16_MIN;

void drawGlyphs(const LibraryText& t, const std::vector<TbxPoint16>& pens, int16_t dh, int16_t dv, TbxPoint16 numer,
                TbxPoint16 denom) {
    for (int32_t i = 0; i < t.count; ++i) {
        // The mark is looked for before dh is added, since a shifted mark would pass for a real
        // pen.
        if (pens[static_cast<size_t>(i)].h == kCulledPen) continue;
        TbxPenMoveTo(static_cast<int16_t>(pens[static_cast<size_t>(i)].h + dh),
                     static_cast<int16_t>(pens[static_cast<size_t>(i)].v + dv));
        TbxDrawTextScaled(1, &t.text[i], numer, denom);
    }
}

// Sets (or clears) the glyph's ink in the image with the pen at (h, v) of the image's coordinates.
void stampInk(TbxBitMap& image, const GlyphInk& ink, int32_t h, int32_t v, bool clear) {
    const TbxRect16& b = image.bounds;
    const int32_t width = b.right - b.left;
    for (int32_t r = 0; r < ink.height; ++r) {
        const int32_t y = v + ink.top + r;
        // Rows outside the image are skipped before their address is formed, so an ink may hang
        // over the top or bottom edge.
        if (y < b.top || y >= b.bottom) continue;
        uint8_t* row = image.baseAddr + static_cast<size_t>(y - b.top) * static_cast<size_t>(image.rowBytes);
        const uint8_t* source = ink.bits.data() + static_cast<size_t>(r) * static_cast<size_t>(ink.rowBytes);
        for (int32_t k = 0; k < ink.rowBytes; ++k) {
            const uint8_t byte = source[k];
            if (byte == 0) continue;
            // The image column of this source byte's leftmost pixel. It is negative where the ink
            // starts left of the image.
            const int32_t column = h + ink.left + 8 * k - b.left;
            // Eight pixels that lie wholly inside the image are set in one step, split over two
            // target bytes. At column 13 the shift is 5: the upper three bits go to the end of
            // byte 1 and the lower five to the start of byte 2.
            if (column >= 0 && column + 8 <= width) {
                const int32_t at = column >> 3, shift = column & 7;
                const auto first = static_cast<uint8_t>(byte >> shift);
                // At shift 0 the source byte fits one target byte and the second part is 0. The
                // zero test then keeps row[at + 1] untouched, which may lie beyond the end of the
                // row.
                const auto second = static_cast<uint8_t>(shift != 0 ? byte << (8 - shift) : 0);
                if (clear) {
                    row[at] = static_cast<uint8_t>(row[at] & ~first);
                    if (second != 0) row[at + 1] = static_cast<uint8_t>(row[at + 1] & ~second);
                } else {
                    row[at] |= first;
                    if (second != 0) row[at + 1] |= second;
                }
                continue;
            }
            // A byte that crosses the left or right edge is taken bit by bit, so that pixels
            // outside the image are dropped and do not land in a neighbouring row.
            for (int32_t bit = 0; bit < 8; ++bit) {
                if (!(byte & (0x80 >> bit))) continue;
                const int32_t x = column + bit;
                if (x < 0 || x >= width) continue;
                const auto mask = static_cast<uint8_t>(0x80 >> (x & 7));
                if (clear) row[x >> 3] = static_cast<uint8_t>(row[x >> 3] & ~mask);
                else row[x >> 3] |= mask;
            }
        }
    }
}

GlyphKey glyphKey(const LibraryText& t, int16_t size, TbxPoint16 numer, TbxPoint16 denom, uint8_t code) {
    return GlyphKey{t.fields.family, t.fields.style, size, numer, denom, code};
}

// Every glyph's cached ink set into the image with its pen moved by (dh, dv), or cleared.
void stampGlyphs(const LibraryText& t, TbxBitMap& image, const std::vector<TbxPoint16>& pens, int16_t size,
                 TbxPoint16 numer, TbxPoint16 denom, int32_t dh, int32_t dv, bool clear) {
    for (int32_t i = 0; i < t.count; ++i) {
        if (pens[static_cast<size_t>(i)].h == kCulledPen) continue;
        const GlyphInk& ink = glyphInk(glyphKey(t, size, numer, denom, t.text[i]));
        stampInk(image, ink, pens[static_cast<size_t>(i)].h + dh, pens[static_cast<size_t>(i)].v + dv, clear);
    }
}

void drawDirect(const LibraryText& t, TextDrawTrace* trace) {
    if (t.fillBackground) {
        // The record is used without a test because drawTextInState comes this way only when the
        // current port has one.
        TbxPortRecord* r = TbxPortRecordOf(TbxPortGetCurrent());
        const TbxRGBColor saved = r->rgbBack;
        TbxSetBackColorRGB(TbxRGBColor{0xFFFF, 0xFFFF, 0xFFFF});
        TbxRectErase(t.clipBox);
        TbxSetBackColorRGB(saved);
    }
    PortTextScope scope;
    TbxSetTextFont(t.fields.family);
    TbxSetTextStyle(static_cast<uint8_t>(t.fields.style));
    TbxSetTextSize(t.size.librarySize);
    TbxSetTextMode(kTbxSrcOr);
    std::vector<TbxPoint16> pens(static_cast<size_t>(t.count));
    // The position is summed in full precision and rounded once per glyph. With the origin at
    // 100.25, 12 pixels a unit and a pen of 0.625, the glyph starts at 107.75, which becomes 108.
    // TbxPoint16 takes v first, then h.
    const double ox = fixedToDouble(t.origin.x), oy = fixedToDouble(t.origin.y);
    for (int32_t i = 0; i < t.count; ++i) {
        const double ux = fixedToDouble(t.pens[static_cast<size_t>(i)].x),
                     uy = fixedToDouble(t.pens[static_cast<size_t>(i)].y);
        pens[static_cast<size_t>(i)] = TbxPoint16{clampShort(std::floor(oy + t.map.m10 * ux + t.map.m11 * uy + 0.5)),
                                                  clampShort(std::floor(ox + t.map.m00 * ux + t.map.m01 * uy + 0.5))};
    }
    // The horizontal size relative to the vertical one rides on the scale.
    const double ratio = t.size.vertical != 0 ? fixedToDouble(t.size.horizontal) / fixedToDouble(t.size.vertical) : 1;
    const int16_t scale = t.size.libraryScale;
    TbxPoint16 numer{1, 1}, denom{scale, scale};
    if (std::fabs(ratio - 1) > 1e-6) {
        numer.h = clampShort(std::floor(ratio * 1024 + 0.5));
        denom.h = static_cast<int16_t>(std::min(1024 * scale, 32767));
    }
    if (t.size.pixelSize <= kLargestCachedGlyphPixels) {
        // The glyphs' cached inks set into one image of the text's box and copied in one go.
        TbxRect16 box{INT16_MAX, INT16_MAX, INT16_MIN, INT16_MIN};
        // The box starts inside out, so the first glyph with ink sets all four sides. If no glyph
        // has ink it stays inside out, and the test of left against right below skips the copy.
        for (int32_t i = 0; i < t.count; ++i) {
            const GlyphInk& ink = glyphInk(glyphKey(t, t.size.librarySize, numer, denom, t.text[i]));
            // A glyph without ink, such as a space, must not stretch the box to its pen.
            if (ink.width == 0) continue;
            const TbxPoint16 p = pens[static_cast<size_t>(i)];
            // The sums are made in double and clamped, so that a pen near the end of the 16-bit
            // range does not wrap round to the other side.
            box.left = std::min(box.left, clampShort(double(p.h) + ink.left));
            box.top = std::min(box.top, clampShort(double(p.v) + ink.top));
            box.right = std::max(box.right, clampShort(double(p.h) + ink.left + ink.width));
            box.bottom = std::max(box.bottom, clampShort(double(p.v) + ink.top + ink.height));
        }
        TbxRect16 visible;
        GlyphImage image;
        // Memory is taken just for the part of the ink box inside the clip box. stampInk cuts off
        // what falls outside, so the pens need no change for the smaller image.
        if (box.left < box.right && TbxRectIntersect(box, t.clipBox, visible) && image.allocate(visible)) {
            stampGlyphs(t, image.bits(), pens, t.size.librarySize, numer, denom, 0, 0, false);
            TbxCopyBitsToPort(image.bits(), visible, visible, kTbxSrcOr, 0);
        }
    } else {
        // Larger glyphs are not kept in the cache; the layer draws them into the port one by one,
        // with the text settings made above.
        drawGlyphs(t, pens, 0, 0, numer, denom);
    }
    if (trace) {
        trace->route = TextRoute::Direct;
        trace->runs = layerRuns(t.count, t.perCharacter, t.size);
    }
}

// Renders the text at a size into an image of the part that can reach the clip box, and puts it
// on the port: copied (scaled) or warped.
void drawOffscreen(const LibraryText& t, TextDrawTrace* trace) {
    const bool solid = solidPattern();
    int32_t render = t.size.pixelSize;
    const Fixed strokeValue = gsCurrentState().strokeValue;
    // Large solid text is rendered at 36 pixels and enlarged by the copy: 72-pixel text gets a
    // scale of 2. Patterned text keeps its own size up to the limit of 256. The lower limit of 1
    // matters for text that rounds to 0 pixels, because the render size is a divisor below.
    if (solid && t.size.pixelSize >= 37 && fixedRaw(strokeValue) <= 0xBFFF) render = 36;
    if (render > 256) render = 256;
    if (render < 1) render = 1;

    // One pass per render size. The pens, the box and the mapping all depend on it, so a retry at
    // half the size computes them afresh.
    for (;;) {
        const double r = render;
        // Render frame: x right, y down, one render pixel a unit; the device origin's fraction
        // rides along for upright text so the copy lands where the direct route would draw.
        const bool turned = t.size.turned;
        const double ox = fixedToDouble(t.origin.x), oy = fixedToDouble(t.origin.y);
        // Upright text takes the whole pixel as its base and carries the fraction in its pens;
        // turned text keeps the exact origin as base, since its corners are rounded only after the
        // mapping.
        const double baseH = turned ? ox : std::floor(ox), baseV = turned ? oy : std::floor(oy);
        const double fracH = turned ? 0 : ox - baseH, fracV = turned ? 0 : oy - baseV;
        // Device pixels per render pixel, separately for each direction: a horizontal size of 72
        // rendered at 36 gives 2. A text that is wider than it is high is stretched here, by the
        // copy.
        const double kx = turned ? 1 : fixedToDouble(t.size.horizontal) / r;
        const double ky = turned ? 1 : fixedToDouble(t.size.vertical) / r;
        // device = base + L * render
        Linear L{};
        if (turned) {
            // The signs of the second column are flipped because v runs down in the render frame
            // while y runs up in 1-unit space.
            L = Linear{t.map.m00 / r, -t.map.m01 / r, t.map.m10 / r, -t.map.m11 / r};
        } else {
            L = Linear{kx, 0, 0, ky};
        }
        std::vector<TbxPoint16> pens(static_cast<size_t>(t.count));
        double minH = 1e9, maxH = -1e9, minV = 1e9, maxV = -1e9;
        // The loop takes in the end pen too. It has no glyph, but it widens the box to the full
        // advance of the text.
        for (int32_t i = 0; i <= t.count; ++i) {
            const double ux = fixedToDouble(t.pens[static_cast<size_t>(i)].x),
                         uy = fixedToDouble(t.pens[static_cast<size_t>(i)].y);
            const double h = fracH / kx + ux * r, v = fracV / ky - uy * r;
            minH = std::min(minH, h), maxH = std::max(maxH, h), minV = std::min(minV, v), maxV = std::max(maxV, v);
            if (i < t.count)
                pens[static_cast<size_t>(i)] =
                    TbxPoint16{clampShort(std::floor(v + 0.5)), clampShort(std::floor(h + 0.5))};
        }
        // Room round the glyphs for the halo ring, plus two spare pixels on every side.
        const double margin = t.halo + 2;
        // The 1-unit font bounds are scaled to the render size and laid round the outermost pens.
        // As v runs down, ymax gives the top: at 36 pixels a ymax of 0.75 reaches 27 pixels above
        // the highest pen.
        double left = std::floor(minH + fixedToDouble(t.bounds.xmin) * r - margin);
        double right = std::ceil(maxH + fixedToDouble(t.bounds.xmax) * r + margin);
        double top = std::floor(minV - fixedToDouble(t.bounds.ymax) * r - margin);
        double bottom = std::ceil(maxV - fixedToDouble(t.bounds.ymin) * r + margin);
        // Only the part that can reach the clip box is rendered: a long or large text would pass
        // the layer's 16-bit rectangles.
        const double det = L.m00 * L.m11 - L.m01 * L.m10;
        // A size of 0 in either direction flattens the text to nothing, and the inverse mapping
        // below would divide by zero.
        if (det == 0) return;
        double cl = 1e18, cr = -1e18, ct = 1e18, cb = -1e18;
        const double corners[4][2] = {{double(t.clipBox.left), double(t.clipBox.top)},
                                      {double(t.clipBox.right), double(t.clipBox.top)},
                                      {double(t.clipBox.left), double(t.clipBox.bottom)},
                                      {double(t.clipBox.right), double(t.clipBox.bottom)}};
        // The corners of the clip box go back through the inverse of L. Their smallest and largest
        // values give an upright box in the render frame that covers the clip box even when the
        // text is turned.
        for (const auto& c : corners) {
            const double dx = c[0] - baseH, dy = c[1] - baseV;
            const double h = (L.m11 * dx - L.m01 * dy) / det, v = (-L.m10 * dx + L.m00 * dy) / det;
            cl = std::min(cl, h), cr = std::max(cr, h), ct = std::min(ct, v), cb = std::max(cb, v);
        }
        left = std::max(left, std::floor(cl) - margin);
        right = std::min(right, std::ceil(cr) + margin);
        top = std::max(top, std::floor(ct) - margin);
        bottom = std::min(bottom, std::ceil(cb) + margin);
        // Nothing is drawn when no part of the text can reach the clip box, or when the box would
        // not fit 16-bit coordinates with some room left. The trace still gets the route that was
        // chosen.
        if (left >= right || top >= bottom || left < -32000 || right > 32000 || top < -32000 || bottom > 32000) {
            if (trace) trace->route = turned ? TextRoute::Turned : TextRoute::Offscreen;
            return;
        }
        const TbxRect16 box{static_cast<int16_t>(top), static_cast<int16_t>(left), static_cast<int16_t>(bottom),
                            static_cast<int16_t>(right)};
        // Glyphs wholly outside the image are not drawn at all.
        const double reachLeft = fixedToDouble(t.bounds.xmin) * r - margin;
        const double reachRight = fixedToDouble(t.bounds.xmax) * r + margin;
        const double reachUp = fixedToDouble(t.bounds.ymax) * r + margin;
        const double reachDown = -fixedToDouble(t.bounds.ymin) * r + margin;
        for (TbxPoint16& p : pens)
            if (p.h + reachRight < box.left || p.h + reachLeft > box.right || p.v + reachDown < box.top ||
                p.v - reachUp > box.bottom)
                p.h = kCulledPen;
        GlyphImage image;
        if (!image.allocate(box)) {
            if (render <= kSmallestRenderSize) {
                raiseError(kErrOutOfMemory, 0);
                return;
            }
            // Half the render size needs roughly a quarter of the memory. The text keeps its size
            // on the device, because the mapping is worked out again from the new value.
            render /= 2;
            continue;
        }
        const int16_t h = static_cast<int16_t>(t.halo);
        if (render <= kLargestCachedGlyphPixels) {
            const auto size = static_cast<int16_t>(render);
            // The ring comes from four copies moved left, right, up and down, with the unmoved
            // glyphs then cleared out of them. With a halo of 2, a stem in columns 10 to 12 first
            // fills 8 to 14; clearing leaves 8, 9, 13 and 14.
            if (h != 0) {
                stampGlyphs(t, image.bits(), pens, size, {1, 1}, {1, 1}, -h, 0, false);
                stampGlyphs(t, image.bits(), pens, size, {1, 1}, {1, 1}, h, 0, false);
                stampGlyphs(t, image.bits(), pens, size, {1, 1}, {1, 1}, 0, -h, false);
                stampGlyphs(t, image.bits(), pens, size, {1, 1}, {1, 1}, 0, h, false);
            }
            stampGlyphs(t, image.bits(), pens, size, {1, 1}, {1, 1}, 0, 0, h != 0);
        } else {
            // Above the cache's size limit the layer draws straight into the image through the
            // measuring port. The scope must end before the copies below, which go to the current
            // port and so need the caller's port back.
            MeasuringPortScope port(t.fields.family, static_cast<uint8_t>(t.fields.style),
                                    static_cast<int16_t>(render));
            TbxPortSetBitMap(image.bits());
            TbxSetClipRect(box);
            TbxSetTextMode(kTbxSrcOr);
            if (h != 0) {
                drawGlyphs(t, pens, static_cast<int16_t>(-h), 0, {1, 1}, {1, 1});
                drawGlyphs(t, pens, h, 0, {1, 1}, {1, 1});
                drawGlyphs(t, pens, 0, static_cast<int16_t>(-h), {1, 1}, {1, 1});
                drawGlyphs(t, pens, 0, h, {1, 1}, {1, 1});
                // The halo copies are all drawn before the mode changes; the last pass then takes
                // the glyph bodies out, as the clearing stamp does for smaller text.
                TbxSetTextMode(kTbxSrcBic);
            }
            drawGlyphs(t, pens, 0, 0, {1, 1}, {1, 1});
            TbxPortSetBitMap(TbxBitMap{});
        }
        if (trace) {
            trace->route = turned ? TextRoute::Turned : TextRoute::Offscreen;
            trace->renderSize = render;
            trace->halo = t.halo;
            trace->imageBox = box;
            trace->runs = layerRuns(t.count, t.perCharacter, t.size);
        }
        auto toDevice = [&](double h, double v) {
            return TbxPoint16{clampShort(std::floor(baseV + L.m10 * h + L.m11 * v + 0.5)),
                              clampShort(std::floor(baseH + L.m00 * h + L.m01 * v + 0.5))};
        };
        if (!turned) {
            // Both corners are rounded on the device and the copy scales the image to the box
            // between them, so position and size follow from the same mapping.
            const TbxPoint16 tl = toDevice(box.left, box.top), br = toDevice(box.right, box.bottom);
            const TbxRect16 dest{tl.v, tl.h, br.v, br.h};
            if (!solid) {
                // The pattern through the glyph pixels: they are cleared, then set where the
                // pattern has ink.
                TbxCopyBitsToPort(image.bits(), box, dest, kTbxSrcBic, 0);
                TbxPortRecord* port = TbxPortRecordOf(TbxPortGetCurrent());
                GlyphImage patterned;
                if (patterned.allocate(dest)) {
                    // The image is brought to device size first, so that the pattern is applied
                    // pixel for pixel and is not stretched along with the glyphs.
                    TbxPixelsCopy(image.bits(), patterned.bits(), box, dest, kTbxSrcCopy, 0);
                    TbxBitMap& b = patterned.bits();
                    for (int32_t v = dest.top; v < dest.bottom; ++v) {
                        // The pattern is chosen by port coordinates, not by position in the image,
                        // so neighbouring texts share one unbroken pattern. The unsigned cast
                        // keeps negative coordinates in step: -1 gives row 7.
                        const uint8_t row = port->pen.pattern.rows[static_cast<uint32_t>(v) & 7];
                        uint8_t* bits =
                            b.baseAddr + static_cast<size_t>(v - dest.top) * static_cast<size_t>(b.rowBytes);
                        for (int32_t hh = dest.left; hh < dest.right; ++hh) {
                            const int32_t column = hh - dest.left;
                            if (!(row & (0x80 >> (static_cast<uint32_t>(hh) & 7))))
                                bits[column >> 3] = static_cast<uint8_t>(bits[column >> 3] & ~(0x80 >> (column & 7)));
                        }
                    }
                    TbxCopyBitsToPort(b, dest, dest, kTbxSrcOr, 0);
                }
            } else {
                TbxCopyBitsToPort(image.bits(), box, dest, kTbxSrcCopy, 0);
            }
            if (t.fillBackground) {
                const TbxRect16& c = t.clipBox;
                // The parts of the clip box above, below, left and right of the text image. They
                // leave out dest itself, so the text just copied is not erased; the intersection
                // cuts them to the clip box.
                const TbxRect16 strips[4] = {{c.top, c.left, dest.top, c.right},
                                             {dest.bottom, c.left, c.bottom, c.right},
                                             {dest.top, c.left, dest.bottom, dest.left},
                                             {dest.top, dest.right, dest.bottom, c.right}};
                for (const TbxRect16& s : strips) {
                    TbxRect16 part;
                    if (TbxRectIntersect(s, c, part)) TbxRectErase(part);
                }
            }
            return;
        }
        // Turned: the image's corners through the matrix, the visible part warped into a second
        // image and set on the port.
        const TbxPoint16 quadDevice[4] = {toDevice(box.left, box.top), toDevice(box.right, box.top),
                                          toDevice(box.right, box.bottom), toDevice(box.left, box.bottom)};
        TbxRect16 quadBox;
        quadBoundsShortRect(quadDevice, quadBox);
        // The box is widened by one pixel on the right and at the bottom, so that pixels on the
        // far edges of the quadrilateral lie inside it.
        ++quadBox.right;
        ++quadBox.bottom;
        TbxRect16 visible;
        if (!TbxRectIntersect(quadBox, t.clipBox, visible)) return;
        GlyphImage warped;
        // A failure here isn't answered with a smaller render size: this image is measured by the
        // visible device area, which the render size hardly changes.
        if (!warped.allocate(visible)) {
            raiseError(kErrOutOfMemory, 0);
            return;
        }
        warpBitmapToQuad(image.bits(), warped.bits(), TbxPoint16{box.top, box.left}, TbxPoint16{box.bottom, box.right},
                         quadDevice, true);
        TbxCopyBitsToPort(warped.bits(), visible, visible, kTbxSrcOr, 0);
        return;
    }
}

// The rasteriser draws what it can of the text into an image of the clip box, set on the port;
// answers how many bytes it drew.
int32_t drawTextWithRasteriser(const LibraryText& t, const TransformRecord& matrix, TextDrawTrace* trace) {
    GlyphImage image;
    // Answering 0 leaves the whole text to the strikes.
    if (!image.allocate(t.clipBox)) return 0;
    const TbxPoint16 pen{clampShort(std::floor(fixedToDouble(t.origin.y) + 0.5)),
                         clampShort(std::floor(fixedToDouble(t.origin.x) + 0.5))};
    // The caller moves its text pointer and erases pens by this number, so an answer outside 0 to
    // count is brought into range first.
    const int32_t drawn = std::clamp(outlineRasteriser().drawText(t.fields.family, t.fields.style, t.size.vertical,
                                                                  matrix, &image.bits(), pen.h, pen.v, t.count, t.text),
                                     0, t.count);
    if (drawn > 0) TbxCopyBitsToPort(image.bits(), t.clipBox, t.clipBox, kTbxSrcOr, 0);
    if (trace && drawn > 0) trace->route = TextRoute::Rasteriser;
    return drawn;
}

void drawTextWithLibrary(LibraryText& t, TextDrawTrace* trace) {
    // The last pen is the whole advance in 1-unit space; times the horizontal size it is the
    // length of the text in pixels.
    const double pixelAdvance = std::fabs(fixedToDouble(t.pens.back().x)) * fixedToDouble(t.size.horizontal);
    // An estimate of the image's bytes: an eighth of the length plus four bytes a row, times the
    // pixel height. A text 400 pixels long at 24 pixels needs about (50 + 4) * 24 = 1296, well
    // under the limit of 32767.
    const bool fits = (pixelAdvance / 8 + 4) * t.size.pixelSize <= 0x7FFF;
    // A halo, a turn or a pattern can be had only through an image. A filled background alone goes
    // that way when the image is small enough; otherwise drawDirect erases the clip box and draws
    // on top.
    const bool offscreen = t.halo != 0 || t.size.turned || !solidPattern() || (t.fillBackground && fits);
    if (offscreen) drawOffscreen(t, trace);
    else drawDirect(t, trace);
}

// Carries a glyph's points from its own 1-unit coordinates into the path: the pen is added, the
// text transform applied, then the origin added. In an upright 12-unit font a point at 0.25 with
// its pen at 0.625 lands 10.5 user units right of the origin.
struct OutlineSink {
    FixedPoint origin;  // user units of the state's matrix
    FixedPoint pen;  // 1 unit
    TransformRecord transform;
    // The last point in the glyph's own coordinates, not yet mapped. quadTo needs it as the start
    // of its curve, which is why the other callbacks that add points record it too.
    FixedPoint last{0, 0};
    FixedPoint map(Fixed x, Fixed y) const {
        FixedPoint d;
        transformDistance(transform, pen.x + x, pen.y + y, d);
        return FixedPoint{origin.x + d.x, origin.y + d.y};
    }
};

SfntCallbacks outlineCallbacks(OutlineSink& sink) {
    SfntCallbacks cb;
    // The callbacks hold a pointer to the sink, so it must outlive the walk. In return, a new pen
    // set between glyphs takes effect without building the callbacks again.
    cb.user = &sink;
    cb.moveTo = [](Fixed x, Fixed y, void* user) {
        auto* s = static_cast<OutlineSink*>(user);
        const FixedPoint p = s->map(x, y);
        gsMoveTo(p.x, p.y);
        s->last = FixedPoint{x, y};
    };
    cb.lineTo = [](Fixed x, Fixed y, void* user) {
        auto* s = static_cast<OutlineSink*>(user);
        const FixedPoint p = s->map(x, y);
        gsLineTo(p.x, p.y);
        s->last = FixedPoint{x, y};
    };
    cb.cubicTo = [](Fixed x1, Fixed y1, Fixed x2, Fixed y2, Fixed x3, Fixed y3, void* user) {
        auto* s = static_cast<OutlineSink*>(user);
        const FixedPoint a = s->map(x1, y1), b = s->map(x2, y2), c = s->map(x3, y3);
        gsCurveTo(a.x, a.y, b.x, b.y, c.x, c.y);
        s->last = FixedPoint{x3, y3};
    };
    cb.quadTo = [](Fixed x1, Fixed y1, Fixed x2, Fixed y2, void* user) {
        auto* s = static_cast<OutlineSink*>(user);
        // Raised to a cubic: the controls two thirds of the way to the quadratic's.
        const Fixed c1x = s->last.x + (x1 - s->last.x) * 2 / 3, c1y = s->last.y + (y1 - s->last.y) * 2 / 3;
        // Multiplying before dividing by 3 keeps the rounding error small. A quadratic from 0 with
        // its control at 3 and its end at 6 gets cubic controls at 2 and 4.
        const Fixed c2x = x2 + (x1 - x2) * 2 / 3, c2y = y2 + (y1 - y2) * 2 / 3;
        const FixedPoint a = s->map(c1x, c1y), b = s->map(c2x, c2y), c = s->map(x2, y2);
        gsCurveTo(a.x, a.y, b.x, b.y, c.x, c.y);
        s->last = FixedPoint{x2, y2};
    };
    // Closed, so that a stroked outline has its closing edge too.
    cb.closePath = [](void*) { gsClosePath(); };
    return cb;
}

// The outlines of the text with its extras and adjustments, filled or stroked, from the current
// point; answers the end point in device pixels.
FixedPoint drawOutlineText(ObjRef font, const TextExtras& extras, int16_t count, const char* text,
                           const Fixed* adjustments, bool fill) {
    const FixedPoint start = currentDevicePoint();
    OutlineSink sink;
    // The sink applies the text transform itself, so the caller must not have concatenated it to
    // the state's matrix. It also follows that gsStroke works under the plain matrix and the line
    // width does not grow with the font size.
    fontTextTransform(font, sink.transform);
    const TextExtras e = unitExtras(sink.transform, extras);
    const auto* bytes = reinterpret_cast<const uint8_t*>(text);
    const std::vector<FixedPoint> pens = unitPens(widthTableFor(font), e, count, bytes, adjustments);
    FixedPoint endUser;
    {
        SavedState saved;
        // The origin is taken once, before gsNewPath drops the current point; all glyphs are
        // placed from it through their pens.
        gsInverseTransformPoint(start.x, start.y, sink.origin);
        const SfntCallbacks cb = outlineCallbacks(sink);
        for (int32_t i = 0; i < count; ++i) {
            sink.pen = pens[static_cast<size_t>(i)];
            // Each glyph is a path of its own, painted before the next begins, so overlapping
            // neighbours don't cut holes in one another. A glyph without an outline adds nothing
            // to the path, and its pen still counts.
            gsNewPath();
            glyphOutline(font, bytes[i], cb);
            if (fill) gsFill();
            else gsStroke();
        }
        sink.pen = pens[static_cast<size_t>(count)];
        // The end of the text goes through the same mapping as the glyph points, as the point (0,
        // 0) of an imaginary glyph after the last one.
        endUser = sink.map(0, 0);
        gsNewPath();
    }
    // The restore has brought back the old current point, so the move to the end has to come after
    // it. The matrix is the same as inside the scope, so the user coordinates still hold.
    gsMoveTo(endUser.x, endUser.y);
    return currentDevicePoint();
}

}  // namespace

TextDeviceSize textDeviceSize(const TransformRecord& m) {
    TextDeviceSize s;
    const bool pureScale = !m.isFloatForm() && m.fixedAt(kCoefB) == 0 && m.fixedAt(kCoefC) == 0;
    if (pureScale) {
        const Fixed a = m.fixedAt(kCoefA), d = m.fixedAt(kCoefD);
        s.vertical = d < 0 ? -d : d;
        s.horizontal = a < 0 ? -a : a;
        // Device y runs down, so upright text has a positive a and a negative d. Any other sign
        // means mirrored or upside-down text, which has to be warped.
        s.turned = a < 0 || d > 0;
    } else {
        FixedPoint up, across;
        // Sizes are the lengths of the mapped unit vectors, so a quarter turn of 12-pixel text
        // still measures 12 by 12. The text counts as upright only when the up vector points
        // straight up and the across vector does not leave the horizontal or point left.
        transformDistance(m, 0, kFixedOne, up);
        transformDistance(m, kFixedOne, 0, across);
        s.vertical = fixedHypot(up.x, up.y);
        s.horizontal = fixedHypot(across.x, across.y);
        s.turned = up.x != 0 || up.y > 0 || across.x < 0 || across.y != 0;
    }
    s.pixelSize = fixedRoundToInt(s.vertical);
    if ((fixedRaw(s.vertical) & 0xFFFF) == 0 && s.pixelSize <= INT16_MAX) {
        // A whole size: the layer picks its strike of that size.
        s.librarySize = static_cast<int16_t>(s.pixelSize);
        s.libraryScale = 1;
    } else if (s.vertical <= fixedFromInt(240)) {
        // The shift by 9 turns 16.16 into 128ths of a pixel: 12.5 pixels becomes a layer size of
        // 1600, drawn at a scale of 1 / 128. The limit of 240 gives at most 30720, which fits 16
        // bits; larger broken sizes are rounded to whole pixels.
        s.librarySize = static_cast<int16_t>(std::max(fixedRaw(s.vertical) >> 9, 1));
        s.libraryScale = 128;
    } else {
        s.librarySize = static_cast<int16_t>(std::min(s.pixelSize, int32_t{INT16_MAX}));
        s.libraryScale = 1;
    }
    return s;
}

bool glyphOutline(ObjRef font, uint8_t character, const SfntCallbacks& callbacks) {
    const FontFields f = fontFields(font);
    // Outlines are asked of the rasteriser from version 4 on; with an older one the family's own
    // 'sfnt' is used, if it has one for the style.
    if (rasteriserVersion() >= 4 && (f.flags & kFontRasterised))
        return outlineRasteriser().glyphOutline(f.family, f.style, character, callbacks);
    if (!(f.flags & kFontHasOutline)) return false;
    const TbxHandle resource = f.familyResource;
    if (resource == 0) return false;
    FamilyRecord family;
    const uint8_t* bytes = TbxBlockPointer(resource);
    // The family is read into a record of its own before openOutline fetches another resource, so
    // the raw pointer into the block isn't needed beyond this point.
    if (bytes == nullptr || !readFamilyRecord(bytes, TbxBlockGetSize(resource), family)) return false;
    const int32_t id = familyOutlineId(family, f.style);
    SfntReader* reader = id >= 0 ? openOutline(static_cast<int16_t>(id)) : nullptr;
    if (reader == nullptr) return false;
    walkSfntGlyph(*reader, character, callbacks);
    return true;
}

void drawGlyphOutlines(ObjRef font, int16_t count, const char* text, bool fill) {
    drawOutlineText(font, TextExtras{0, 0, 32, 0, 0}, count, text, nullptr, fill);
}

int32_t outlinedTextHalo() {
    FixedPoint d;
    // The line width is measured along the user x axis, and its length on the device counts even
    // under a turn. A hairline that rounds to 0 still gives a halo of 1.
    gsTransformDistance(gsLineWidth(), 0, d);
    const int32_t pixels = fixedRoundToInt(fixedHypot(d.x, d.y));
    return std::clamp(pixels, 1, 255);
}

void drawTextInState(ObjRef font, const FixedRect* clip, const TextExtras& extras, int16_t count, const char* text,
                     const Fixed* adjustments, bool fillBackground, int32_t halo, TextDrawTrace* trace) {
    // A negative count is taken as an empty text: nothing is drawn and the current point stays
    // where it is.
    count = std::max<int16_t>(count, 0);
    // Kept in device pixels, because the same point has other user coordinates once the text
    // transform is concatenated.
    const FixedPoint start = currentDevicePoint();
    TransformRecord textTransform;
    fontTextTransform(font, textTransform);
    TextDeviceSize size;
    {
        // The transform is concatenated just to measure and then undone: the outline route needs
        // the state's plain matrix, as drawOutlineText applies the transform itself.
        SavedState probe;
        gsConcat(textTransform);
        size = textDeviceSize(gsCurrentState().ctm);
    }
    if (size.pixelSize >= kOutlineTextPixels) {
        FixedPoint end;
        {
            SavedState saved;
            if (clip != nullptr) {
                gsClipToRect(*clip);
                moveToDevicePoint(start);
            }
            if (fillBackground && clip != nullptr) {
                SavedState nested;
                gsSetGray(kFixedOne);
                gsFillRect(*clip);
            }
            // The start is set again here, so the text begins at the right place whatever the clip
            // and the fill did to the current point.
            moveToDevicePoint(start);
            end = drawOutlineText(font, extras, count, text, adjustments, true);
        }
        // Leaving the scope brings back the old current point along with the old clip, so the end
        // is carried out in device pixels and set afterwards.
        moveToDevicePoint(end);
        if (trace) trace->route = TextRoute::Outlines;
        return;
    }

    FixedPoint advance{0, 0};
    {
        SavedState saved;
        if (clip != nullptr) {
            // The clip comes before the concatenation, because the rectangle is given in user
            // units and not in 1-unit text space.
            gsClipToRect(*clip);
            moveToDevicePoint(start);
        }
        gsConcat(textTransform);
        if (fillBackground && size.turned && clip != nullptr) {
            SavedState nested;
            gsSetTransferMode(0);
            gsSetGray(kFixedOne);
            gsFillRect(*clip);
            fillBackground = false;
        }
        // The focus comes before the port is looked at: the clip box, the pattern test and the
        // drawing below all work on whichever port is current.
        gsFocusForDrawing(1);
        LibraryText t{};
        t.font = font;
        t.fields = fontFields(font);
        t.map = linearOf(gsCurrentState().ctm);
        t.origin = start;
        t.size = size;
        t.count = count;
        t.text = reinterpret_cast<const uint8_t*>(text);
        const TextExtras e = unitExtras(textTransform, extras);
        const WidthTableEntry* widths = widthTableFor(font);
        t.pens = unitPens(widths, e, count, t.text, adjustments);
        send(sel::MFont::GetMetrics, font, &t.bounds);
        t.clipBox = portClipBox();
        t.fillBackground = fillBackground;
        t.perCharacter = adjustments != nullptr || e.ax != 0 || e.ay != 0 || e.cx != 0 || e.cy != 0 || count == 1;
        t.halo = halo;
        // An empty text or a missing port record skips the drawing alone; the advance is still
        // worked out below, so the current point moves as it would have.
        if (count > 0 && TbxPortRecordOf(TbxPortGetCurrent()) != nullptr) {
            int32_t drawn = 0;
            if ((t.fields.flags & kFontRasterised) && rasteriserVersion() > 0)
                drawn = drawTextWithRasteriser(t, gsCurrentState().ctm, trace);
            // The rest, if any, from the strikes, each glyph at its own pen still.
            LibraryText rest = t;
            // Text, count and pens are cut by the same number. After 4 of 10 bytes, 6 bytes and 7
            // pens remain, and those pens still count from the start of the text, so the origin is
            // left alone.
            rest.text += drawn;
            rest.count -= drawn;
            rest.pens.erase(rest.pens.begin(), rest.pens.begin() + drawn);
            if (rest.count > 0) drawTextWithLibrary(rest, trace);
        }
        // The full text's last pen is used, not that of the shortened copy, and is taken to user
        // units: 2.5 units in an upright 12-unit font give an advance of 30.
        transformDistance(textTransform, t.pens.back().x, t.pens.back().y, advance);
    }
    // The move comes after the restore, so the advance is read in user units under the caller's
    // matrix and starts from the point the text started at.
    gsRelativeMoveTo(advance.x, advance.y);
}

void drawTextMethod(SelectorValue, ObjRef self, Fixed cx, Fixed cy, int16_t ch, Fixed ax, Fixed ay, int16_t count,
                    const char* text) {
    if (canvasRecordingOn()) {
        CanvasRecord r{CanvasOp::DrawText, graphicsDeviceRecord().focusedCanvas};
        r.text.assign(text, static_cast<size_t>(std::max<int16_t>(count, 0)));
        // The point is recorded before the text is drawn, because drawing moves it to the text's
        // end.
        r.at = currentDevicePoint();
        recordCanvasOp(std::move(r));
    }
    drawTextInState(self, nullptr, TextExtras{cx, cy, ch, ax, ay}, count, text, nullptr, false, 0);
}

void drawTextOutlinedMethod(SelectorValue, ObjRef self, Fixed cx, Fixed cy, int16_t ch, Fixed ax, Fixed ay,
                            int16_t count, const char* text) {
    const FontFields f = fontFields(self);
    // With outlines at hand the glyphs are stroked at any size; a family with bitmaps alone gets
    // the ring that a halo leaves.
    const bool outlines = (rasteriserVersion() >= 4 && (f.flags & kFontRasterised)) || (f.flags & kFontHasOutline);
    if (outlines) {
        const FixedPoint end = drawOutlineText(self, TextExtras{cx, cy, ch, ax, ay}, count, text, nullptr, false);
        moveToDevicePoint(end);
        return;
    }
    const int32_t halo = outlinedTextHalo();
    FixedPoint end;
    {
        SavedState saved;
        drawTextInState(self, nullptr, TextExtras{cx, cy, ch, ax, ay}, count, text, nullptr, false, halo);
        // The end is read before the scope closes, since the restore brings back the starting
        // point.
        end = currentDevicePoint();
    }
    moveToDevicePoint(end);
}
