#include "platform/drawing/tbxdraw.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <vector>

#include "platform/drawing/tbxglyphs.h"
#include "platform/base/tbxbytecursor.h"
#include "platform/drawing/tbxdirect.h"
#include "platform/base/tbxmemory.h"
#include "platform/drawing/tbxpicture.h"
#include "platform/drawing/tbxrecorder.h"
#include "platform/drawing/tbxregion.h"
#include "platform/drawing/tbxscan.h"

using tbxscan::Box;
using tbxscan::Spans;

namespace {

constexpr TbxRect16 kWideOpen{-32767, -32767, 32767, 32767};

struct Port {
    TbxPortRecord record;
    TbxPolygon polygon = 0;  // the polygon being recorded on this port, if any
};

// A world's pixels start on a cache line, so that any two worlds' pixels sit at the same offset
// within their lines: the string copy of moveBlock runs at full speed only then.
constexpr std::align_val_t kPixelAlignment{64};
struct AlignedPixelsDelete {
    void operator()(uint8_t* p) const { ::operator delete[](p, kPixelAlignment); }
};

struct World {
    TbxPort port = 0;
    std::unique_ptr<uint8_t[], AlignedPixelsDelete> pixels;
};

// The layer's own tables of ports and off-screen worlds (process-wide, like the block table):
// port 1 is the program's own, made on first use.
struct Tables {
    std::map<TbxPort, std::unique_ptr<Port>> ports;
    TbxPort current = 1;
    TbxPort nextPort = 2;
    std::map<TbxWorld, World> worlds;
    TbxWorld nextWorld = 1;
};

Tables& tables() {
    // Layer-wide (see Tables).
    static Tables t;
    return t;
}

Port& newPort(TbxPort id) {
    auto port = std::make_unique<Port>();
    port->record.visRegion = TbxRegionNew();
    port->record.clipRegion = TbxRegionNew();
    TbxRegionSetToRect(port->record.visRegion, kWideOpen);
    TbxRegionSetToRect(port->record.clipRegion, kWideOpen);
    Port& made = *port;
    tables().ports[id] = std::move(port);
    return made;
}

Port* portOf(TbxPort id) {
    auto& ports = tables().ports;
    auto it = ports.find(id);
    if (it != ports.end()) return it->second.get();
    if (id == 1) return &newPort(1);
    return nullptr;
}

Port& current() {
    Port* p = portOf(tables().current);
    if (p == nullptr) {
        tables().current = 1;
        p = portOf(1);
    }
    return *p;
}

const TbxDrawingProcs& procsOf(const Port& p);

Box boxOf(const TbxRect16& r) { return Box{r.top, r.left, r.bottom, r.right}; }

// ---- Colours ----

uint32_t rgbPixel(const TbxRGBColor& c) {
    return (uint32_t{c.red} >> 8) << 16 | (uint32_t{c.green} >> 8) << 8 | (uint32_t{c.blue} >> 8);
}

// Black (1) when the luminance is below half.
uint8_t darkBit(uint32_t pixel) {
    const uint32_t r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
    return (r * 3000 + g * 5900 + b * 1100) < 128 * 10000 ? 1 : 0;
}

TbxRGBColor colorOfCode(int32_t code) {
    switch (code) {
        case kTbxWhiteColor: return {0xFFFF, 0xFFFF, 0xFFFF};
        case kTbxYellowColor: return {0xFFFF, 0xFFFF, 0};
        case kTbxMagentaColor: return {0xFFFF, 0, 0xFFFF};
        case kTbxRedColor: return {0xFFFF, 0, 0};
        case kTbxCyanColor: return {0, 0xFFFF, 0xFFFF};
        case kTbxGreenColor: return {0, 0xFFFF, 0};
        case kTbxBlueColor: return {0, 0, 0xFFFF};
        default: return {0, 0, 0};
    }
}

// ---- Writing pixels ----

// What a run is painted with: the transfer mode and the foreground and background pixels (colours
// on a pixel map, 0 or 1 on a bit map).
struct Ink {
    int16_t mode = kTbxPatCopy;
    uint32_t fore = 0, back = 0xFFFFFF;
};

Ink inkOf(const TbxPortRecord& r, int16_t mode) {
    Ink ink;
    ink.mode = mode;
    const uint32_t fore = rgbPixel(r.rgbFore), back = rgbPixel(r.rgbBack);
    if (r.bits.pixelSize == 32) {
        ink.fore = fore;
        ink.back = back;
    } else {
        ink.fore = darkBit(fore);
        ink.back = darkBit(back);
    }
    return ink;
}

uint8_t* rowAddress(const TbxBitMap& bits, int32_t v) {
    return bits.baseAddr + static_cast<ptrdiff_t>(v - bits.bounds.top) * bits.rowBytes;
}

// Source bits s[0 .. x1 - x0) onto row v, columns x0 .. x1 of the port's coordinates.
void applyBits(const TbxBitMap& bits, int32_t v, int32_t x0, int32_t x1, const uint8_t* s, const Ink& ink) {
    const bool notSource = (ink.mode & 4) != 0;
    const int32_t op = ink.mode & 3;
    uint8_t* row = rowAddress(bits, v);
    if (bits.pixelSize == 32) {
        uint32_t* px = reinterpret_cast<uint32_t*>(row) + (x0 - bits.bounds.left);
        const uint32_t flip = (ink.fore ^ ink.back) & 0xFFFFFF;
        for (int32_t i = 0; i < x1 - x0; ++i) {
            const bool on = (s[i] != 0) != notSource;
            switch (op) {
                case 0: px[i] = on ? ink.fore : ink.back; break;
                case 1: if (on) px[i] = ink.fore; break;
                case 2: if (on) px[i] = (px[i] ^ flip) & 0xFFFFFF; break;
                default: if (on) px[i] = ink.back; break;
            }
        }
        return;
    }
    for (int32_t i = 0; i < x1 - x0; ++i) {
        const int32_t c = x0 + i - bits.bounds.left;
        uint8_t& byte = row[c >> 3];
        const uint8_t mask = static_cast<uint8_t>(0x80u >> (c & 7));
        const bool on = (s[i] != 0) != notSource;
        int32_t value = -1;
        switch (op) {
            case 0: value = on ? static_cast<int32_t>(ink.fore) : static_cast<int32_t>(ink.back); break;
            case 1: if (on) value = static_cast<int32_t>(ink.fore); break;
            case 2: if (on) value = (byte & mask) != 0 ? 0 : 1; break;
            default: if (on) value = static_cast<int32_t>(ink.back); break;
        }
        if (value == 1) byte = static_cast<uint8_t>(byte | mask);
        else if (value == 0) byte = static_cast<uint8_t>(byte & ~mask);
    }
}

// Source colours onto a pixel map: every colour bit is a source bit, ink (a clear bit) as 1.
void applyColors(const TbxBitMap& bits, int32_t v, int32_t x0, int32_t x1, const uint32_t* s, int16_t mode) {
    uint32_t* px = reinterpret_cast<uint32_t*>(rowAddress(bits, v)) + (x0 - bits.bounds.left);
    const bool notSource = (mode & 4) != 0;
    for (int32_t i = 0; i < x1 - x0; ++i) {
        const uint32_t src = (notSource ? ~s[i] : s[i]) & 0xFFFFFF;
        switch (mode & 3) {
            case 0: px[i] = src; break;
            case 1: px[i] = px[i] & src; break;
            case 2: px[i] = (px[i] ^ ~src) & 0xFFFFFF; break;
            default: px[i] = (px[i] | ~src) & 0xFFFFFF; break;
        }
    }
}

// n pixels set to value, sixty-four bytes at a time.
void fillPixels(uint32_t* px, size_t n, uint32_t value) {
    using Lanes = uint32_t __attribute__((vector_size(16)));
    const Lanes four = {value, value, value, value};
    if (n < 4) {
        for (size_t i = 0; i < n; ++i) px[i] = value;
        return;
    }
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        std::memcpy(px + i, &four, sizeof four);
        std::memcpy(px + i + 4, &four, sizeof four);
        std::memcpy(px + i + 8, &four, sizeof four);
        std::memcpy(px + i + 12, &four, sizeof four);
    }
    for (; i + 4 <= n; i += 4) std::memcpy(px + i, &four, sizeof four);
    // The last few as the last four, again over some already set.
    if (i < n) std::memcpy(px + n - 4, &four, sizeof four);
}

// Large blocks are filled and copied with the x86 string instructions (rep stos, rep movs): for a
// long string the processor writes whole cache lines without reading them in first, where a loop
// of vector stores reads every line it is about to overwrite (the C library's memcpy goes back to
// such a loop past a megabyte). Under this size, a row or a few, the loops are as fast. Builds that
// check memory accesses keep the library calls, which the checker sees.
#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__)
#if defined(__has_feature)
#if !__has_feature(address_sanitizer) && !__has_feature(memory_sanitizer)
#define TBX_STRING_BLOCKS 1
#endif
#else
#define TBX_STRING_BLOCKS 1
#endif
#endif
#ifdef TBX_STRING_BLOCKS
constexpr size_t kStringBlockBytes = 64 * 1024;
#endif

// n pixels from px set to value.
void fillBlock(uint32_t* px, size_t n, uint32_t value) {
#ifdef TBX_STRING_BLOCKS
    if (n * 4 >= kStringBlockBytes) {
        asm volatile("rep stosl" : "+D"(px), "+c"(n) : "a"(value) : "memory");
        return;
    }
#endif
    fillPixels(px, n, value);
}

// n bytes copied; the two blocks may overlap.
void moveBlock(uint8_t* to, const uint8_t* from, size_t n) {
#ifdef TBX_STRING_BLOCKS
    const uintptr_t t = reinterpret_cast<uintptr_t>(to), f = reinterpret_cast<uintptr_t>(from);
    if (n >= kStringBlockBytes && (t + n <= f || f + n <= t)) {
        asm volatile("rep movsb" : "+D"(to), "+S"(from), "+c"(n) : : "memory");
        return;
    }
#endif
    std::memmove(to, from, n);
}

// Runs of pixels filled with one value, gathered while each starts where the one before ended
// (whole rows of a buffer whose rows have no padding), so that a rectangle of whole rows is filled
// as one block. flush() fills what is gathered.
class FillRuns {
public:
    explicit FillRuns(uint32_t value) : fValue(value) {}
    void add(uint32_t* px, size_t n) {
        if (px != fEnd) {
            flush();
            fBegin = px;
            fEnd = px;
        }
        fEnd += n;
    }
    void flush() {
        if (fBegin != fEnd) fillBlock(fBegin, static_cast<size_t>(fEnd - fBegin), fValue);
        fBegin = fEnd = nullptr;
    }

private:
    uint32_t fValue;
    uint32_t *fBegin = nullptr, *fEnd = nullptr;
};

// Runs of bytes copied, gathered while each starts, in both source and destination, where the one
// before ended, so that a copy of whole rows between buffers of the same row width is one block.
// The runs must come in an order in which copying each as it comes gives the same result as
// copying from a snapshot of the source (the block is copied as a whole, as by memmove).
class CopyRuns {
public:
    void add(uint8_t* to, const uint8_t* from, size_t n) {
        if (fBytes == 0 || to != fTo + fBytes || from != fFrom + fBytes) {
            flush();
            fTo = to;
            fFrom = from;
        }
        fBytes += n;
    }
    void flush() {
        if (fBytes != 0) moveBlock(fTo, fFrom, fBytes);
        fBytes = 0;
    }

private:
    uint8_t* fTo = nullptr;
    const uint8_t* fFrom = nullptr;
    size_t fBytes = 0;
};

// The pattern's bits for row v, columns x0 .. x1.
void patternBits(const TbxPattern& pattern, int32_t v, int32_t x0, int32_t x1, std::vector<uint8_t>& out) {
    out.resize(static_cast<size_t>(x1 - x0));
    const uint8_t row = pattern.rows[v & 7];
    for (int32_t x = x0; x < x1; ++x) out[static_cast<size_t>(x - x0)] = (row >> (7 - (x & 7))) & 1;
}

// The port's bit map's bounds within its rectangle: nothing is drawn outside them.
Box portPixels(const TbxPortRecord& r) {
    const Box bounds = boxOf(r.bits.bounds), port = boxOf(r.portRect);
    return Box{std::max(bounds.top, port.top), std::max(bounds.left, port.left), std::min(bounds.bottom, port.bottom),
               std::min(bounds.right, port.right)};
}

// The pixels a port may draw on: its bounds and rectangle, its visible and clip regions, and the
// caller's extra mask (a region, 0 for none). Rows outside [top, bottom) are left out.
Spans drawableSpans(const TbxPortRecord& r, int32_t top, int32_t bottom, TbxRegion mask) {
    Box limit = portPixels(r);
    limit.top = std::max(limit.top, top);
    limit.bottom = std::min(limit.bottom, bottom);
    Box rect;
    Spans out;
    if (limit.empty()) {
        out.reset(0);
        return out;
    }
    for (TbxRegion region : {r.visRegion, r.clipRegion, mask}) {
        if (region == 0) continue;
        if (tbxscan::regionIsRect(region, rect)) {
            limit.top = std::max(limit.top, rect.top);
            limit.left = std::max(limit.left, rect.left);
            limit.bottom = std::min(limit.bottom, rect.bottom);
            limit.right = std::min(limit.right, rect.right);
            if (limit.empty()) {
                out.reset(0);
                return out;
            }
        }
    }
    out = tbxscan::rectSpans(limit);
    for (TbxRegion region : {r.visRegion, r.clipRegion, mask})
        if (region != 0 && !tbxscan::regionIsRect(region, rect))
            out = tbxscan::combine(out, tbxscan::spansOf(region), tbxscan::SetOp::Intersect);
    return out;
}

// The pixels a port may draw on when they make a rectangle (its regions and the mask are all
// rectangles); false otherwise.
bool drawableRectangle(const TbxPortRecord& r, TbxRegion mask, Box& out) {
    Box limit = portPixels(r);
    Box rect;
    for (TbxRegion region : {r.visRegion, r.clipRegion, mask}) {
        if (region == 0) continue;
        if (!tbxscan::regionIsRect(region, rect)) return false;
        limit = Box{std::max(limit.top, rect.top), std::max(limit.left, rect.left), std::min(limit.bottom, rect.bottom),
                    std::min(limit.right, rect.right)};
    }
    out = limit;
    return true;
}

// The shapes drawn: a scanline set, a rectangle, or a region record read in place. Each gives its
// runs cut to a rectangle, and its scanline set for clipping by anything else.
struct RectShape {
    Box box;
};
struct RegionShape {
    TbxRegion region;
};

template <typename Run>
void runsWithin(const Spans& shape, const Box& limit, Run& run) {
    if (shape.empty()) return;
    for (int32_t v = std::max(shape.top, limit.top); v < std::min(shape.bottom(), limit.bottom); ++v) {
        const int32_t* end = shape.rowEnd(v - shape.top);
        for (const int32_t* x = shape.rowBegin(v - shape.top); end - x >= 2; x += 2) {
            const int32_t x0 = std::max(x[0], limit.left), x1 = std::min(x[1], limit.right);
            if (x0 < x1) run(v, x0, x1);
        }
    }
}
template <typename Run>
void runsWithin(const RectShape& shape, const Box& limit, Run& run) {
    const Box b{std::max(shape.box.top, limit.top), std::max(shape.box.left, limit.left),
                std::min(shape.box.bottom, limit.bottom), std::min(shape.box.right, limit.right)};
    if (b.empty()) return;
    for (int32_t v = b.top; v < b.bottom; ++v) run(v, b.left, b.right);
}
// The record's bytes do not move while they are read: painting allocates no blocks.
template <typename Run>
void runsWithin(const RegionShape& shape, const Box& limit, Run& run) {
    tbxscan::RegionBands bands(TbxBlockPointer(shape.region), shape.region == 0 ? 0 : TbxBlockGetSize(shape.region));
    while (bands.next()) {
        const std::vector<int32_t>& line = bands.line();
        if (line.empty()) continue;
        for (int32_t v = std::max(bands.top(), limit.top); v < std::min(bands.bottom(), limit.bottom); ++v)
            for (size_t i = 0; i + 1 < line.size(); i += 2) {
                const int32_t x0 = std::max(line[i], limit.left), x1 = std::min(line[i + 1], limit.right);
                if (x0 < x1) run(v, x0, x1);
            }
    }
}

// A shape's rows as its rasteriser makes them, each run cut to a rectangle.
template <typename Run>
class RowsWithin final : public tbxscan::RowVisitor {
public:
    RowsWithin(const Box& limit, Run& run) : fLimit(limit), fRun(run) {}
    void start(int32_t, int32_t) override {}
    void row(int32_t v, const int32_t* xs, int32_t count) override {
        if (v < fLimit.top || v >= fLimit.bottom) return;
        for (int32_t i = 0; i + 1 < count; i += 2) {
            const int32_t x0 = std::max(xs[i], fLimit.left), x1 = std::min(xs[i + 1], fLimit.right);
            if (x0 < x1) fRun(v, x0, x1);
        }
    }

private:
    Box fLimit;
    Run& fRun;
};

const Spans& spansOfShape(const Spans& shape, Spans&) { return shape; }
const Spans& spansOfShape(const RectShape& shape, Spans& made) { return made = tbxscan::rectSpans(shape.box); }
const Spans& spansOfShape(const RegionShape& shape, Spans& made) { return made = tbxscan::spansOf(shape.region); }

// Calls run(v, x0, x1) for every run of the shape the port may draw on.
template <typename Shape, typename Run>
void forEachRun(const TbxPortRecord& r, const Shape& shape, TbxRegion mask, Run run) {
    if (r.bits.baseAddr == nullptr) return;
    Box limitBox;
    if (drawableRectangle(r, mask, limitBox)) {
        // Within a rectangle: each run cut to it, without any set operation.
        if (!limitBox.empty()) runsWithin(shape, limitBox, run);
        return;
    }
    Spans made;
    const Spans& spans = spansOfShape(shape, made);
    if (spans.empty()) return;
    const Spans limit = drawableSpans(r, spans.top, spans.bottom(), mask);
    if (limit.empty()) return;
    std::vector<int32_t> row;
    for (int32_t v = std::max(spans.top, limit.top); v < std::min(spans.bottom(), limit.bottom()); ++v) {
        row.clear();
        tbxscan::combineRow(spans.rowBegin(v - spans.top), spans.rowEnd(v - spans.top),
                            limit.rowBegin(v - limit.top), limit.rowEnd(v - limit.top), tbxscan::SetOp::Intersect,
                            row);
        for (size_t i = 0; i + 1 < row.size(); i += 2) run(v, row[i], row[i + 1]);
    }
}

// Paints the runs eachRun hands to the function it is given (run(v, x0, x1), all within the port's
// pixels) with the pattern and ink.
template <typename EachRun>
void paintRuns(const TbxPortRecord& r, const TbxPattern& pattern, const Ink& ink, EachRun&& eachRun) {
    // A solid pattern on a pixel map: every pixel of the runs gets the same treatment, filled with
    // one colour (copy, or, bic) or inverted (xor), or left alone.
    const uint64_t rows = [&] {
        uint64_t v;
        std::memcpy(&v, pattern.rows, 8);
        return v;
    }();
    if (r.bits.pixelSize == 32 && (rows == 0 || rows == ~uint64_t{0})) {
        const bool on = (rows != 0) != ((ink.mode & 4) != 0);
        const int32_t op = ink.mode & 3;
        if (!on && op != 0) return;
        if (op == 2) {
            const uint32_t flip = (ink.fore ^ ink.back) & 0xFFFFFF;
            eachRun([&](int32_t v, int32_t x0, int32_t x1) {
                uint32_t* px = reinterpret_cast<uint32_t*>(rowAddress(r.bits, v)) + (x0 - r.bits.bounds.left);
                for (int32_t i = 0; i < x1 - x0; ++i) px[i] = (px[i] ^ flip) & 0xFFFFFF;
            });
            return;
        }
        const uint32_t value = op == 1 ? ink.fore : op == 3 ? ink.back : on ? ink.fore : ink.back;
        FillRuns fill(value);
        eachRun([&](int32_t v, int32_t x0, int32_t x1) {
            fill.add(reinterpret_cast<uint32_t*>(rowAddress(r.bits, v)) + (x0 - r.bits.bounds.left),
                     static_cast<size_t>(x1 - x0));
        });
        fill.flush();
        return;
    }
    std::vector<uint8_t> bits;
    eachRun([&](int32_t v, int32_t x0, int32_t x1) {
        patternBits(pattern, v, x0, x1, bits);
        applyBits(r.bits, v, x0, x1, bits.data(), ink);
    });
}

template <typename Shape>
void paintSpans(const TbxPortRecord& r, const Shape& shape, const TbxPattern& pattern, const Ink& ink) {
    paintRuns(r, pattern, ink, [&](auto&& run) { forEachRun(r, shape, 0, run); });
}

// A shape drawn with a verb: frame and paint with the pen, erase with the background pattern,
// invert, fill with the fill pattern.
template <typename Shape>
void drawShape(const TbxPortRecord& r, TbxGrafVerb verb, const Shape& shape) {
    switch (verb) {
        case kTbxFrame:
        case kTbxPaint:
            if (r.penVisible < 0) return;
            paintSpans(r, shape, r.pen.pattern, inkOf(r, static_cast<int16_t>((r.pen.mode & 7) | 8)));
            return;
        case kTbxErase: paintSpans(r, shape, r.backPattern, inkOf(r, kTbxPatCopy)); return;
        case kTbxInvert: {
            Ink ink;
            ink.mode = kTbxPatXor;
            ink.fore = 0;
            ink.back = r.bits.pixelSize == 32 ? 0xFFFFFF : 1;
            paintSpans(r, shape, kTbxBlackPattern, ink);
            return;
        }
        case kTbxFill: paintSpans(r, shape, r.fillPattern, inkOf(r, kTbxPatCopy)); return;
    }
}

Box insetBox(const Box& b, int32_t dh, int32_t dv) { return Box{b.top + dv, b.left + dh, b.bottom - dv, b.right - dh}; }

Spans frameOf(const Spans& outer, const Spans& inner) {
    return tbxscan::combine(outer, inner, tbxscan::SetOp::Difference);
}

// ---- The standard procedures ----

// Text: the glyphs' pixels (or, for the "not" modes, the rest of the text's box) take the text
// mode; "copy" paints the rest of the box in the background.
void stdText(int16_t byteCount, const uint8_t* text, TbxPoint16 numer, TbxPoint16 denom) {
    tbxrecorder::text(byteCount, text, numer, denom);
    TbxPortRecord& r = current().record;
    const tbxglyphs::Layout layout = tbxglyphs::layout(r, text, byteCount, numer, denom, r.penVisible >= 0);
    if (r.penVisible >= 0 && r.bits.baseAddr != nullptr) {
        // The text's box only as far as the port's pixels: a huge text costs no more than the port.
        const Box within = portPixels(r);
        const Spans box = tbxscan::rectSpans(Box{std::max(layout.box.top, within.top), std::max(layout.box.left, within.left),
                                                 std::min(layout.box.bottom, within.bottom),
                                                 std::min(layout.box.right, within.right)});
        const bool notSource = (r.textMode & 4) != 0;
        const Spans shown = notSource ? tbxscan::combine(box, layout.ink, tbxscan::SetOp::Difference) : layout.ink;
        const int16_t op = static_cast<int16_t>(r.textMode & 3);
        if (op == kTbxSrcCopy) {
            paintSpans(r, shown, kTbxBlackPattern, inkOf(r, kTbxPatCopy));
            paintSpans(r, tbxscan::combine(box, shown, tbxscan::SetOp::Difference), kTbxWhitePattern,
                       inkOf(r, kTbxPatCopy));
        } else {
            paintSpans(r, shown, kTbxBlackPattern, inkOf(r, static_cast<int16_t>(kTbxPatCopy | op)));
        }
    }
    r.pen.location.h = static_cast<int16_t>(
        std::clamp<int64_t>(r.pen.location.h + ((int64_t{layout.advance} + 0x8000) >> 16), -32767, 32767));
}

void stdLine(TbxPoint16 to) {
    Port& p = current();
    TbxPortRecord& r = p.record;
    const TbxPoint16 from = r.pen.location;
    if (p.polygon != 0) {
        tbxAddPolygonLine(p.polygon, from, to);
        return;
    }
    tbxrecorder::line(from, to, r.pen.size);
    if (r.penVisible < 0) return;
    drawShape(r, kTbxPaint,
              tbxscan::lineSpans({from.h, from.v}, {to.h, to.v}, r.pen.size.h, r.pen.size.v));
}

void stdRect(TbxGrafVerb verb, const TbxRect16& rect) {
    tbxrecorder::rect(verb, rect);
    const TbxPortRecord& r = current().record;
    const Box b = boxOf(rect);
    if (verb != kTbxFrame) {
        drawShape(r, verb, RectShape{b});
        return;
    }
    drawShape(r, verb, frameOf(tbxscan::rectSpans(b), tbxscan::rectSpans(insetBox(b, r.pen.size.h, r.pen.size.v))));
}

void stdRoundRect(TbxGrafVerb verb, const TbxRect16& rect, int16_t ovalWidth, int16_t ovalHeight) {
    tbxrecorder::roundRect(verb, rect, ovalWidth, ovalHeight);
    const TbxPortRecord& r = current().record;
    const Box b = boxOf(rect);
    Spans shape = tbxscan::roundRectSpans(b, ovalWidth, ovalHeight);
    if (verb == kTbxFrame)
        shape = frameOf(shape, tbxscan::roundRectSpans(insetBox(b, r.pen.size.h, r.pen.size.v),
                                                       ovalWidth - 2 * r.pen.size.h, ovalHeight - 2 * r.pen.size.v));
    drawShape(r, verb, shape);
}

void stdOval(TbxGrafVerb verb, const TbxRect16& rect) {
    tbxrecorder::oval(verb, rect);
    const TbxPortRecord& r = current().record;
    const Box b = boxOf(rect);
    Spans shape = tbxscan::ovalSpans(b);
    if (verb == kTbxFrame) shape = frameOf(shape, tbxscan::ovalSpans(insetBox(b, r.pen.size.h, r.pen.size.v)));
    drawShape(r, verb, shape);
}

void stdArc(TbxGrafVerb verb, const TbxRect16& rect, int16_t startAngle, int16_t arcAngle) {
    tbxrecorder::arc(verb, rect, startAngle, arcAngle);
    const TbxPortRecord& r = current().record;
    const Box b = boxOf(rect);
    if (r.bits.baseAddr == nullptr) return;
    Spans shape = tbxscan::ovalSpans(b);
    if (verb == kTbxFrame) shape = frameOf(shape, tbxscan::ovalSpans(insetBox(b, r.pen.size.h, r.pen.size.v)));
    // The wedge test goes pixel by pixel: only over the pixels the port has.
    Box limit = boxOf(r.bits.bounds);
    const Box port = boxOf(r.portRect);
    limit = Box{std::max(limit.top, port.top), std::max(limit.left, port.left), std::min(limit.bottom, port.bottom),
                std::min(limit.right, port.right)};
    if (limit.empty()) return;
    shape = tbxscan::combine(shape, tbxscan::rectSpans(limit), tbxscan::SetOp::Intersect);
    drawShape(r, verb, tbxscan::clipToWedge(shape, b, startAngle, arcAngle));
}

// A polygon's frame: the pen's lines from point to point, drawn as one shape.
Spans polygonFrame(const tbxscan::Point* points, size_t count, TbxPoint16 penSize) {
    std::vector<Spans> lines;
    for (size_t i = 0; i + 1 < count; ++i)
        lines.push_back(tbxscan::lineSpans(points[i], points[i + 1], penSize.h, penSize.v));
    if (count == 1) lines.push_back(tbxscan::lineSpans(points[0], points[0], penSize.h, penSize.v));
    return tbxscan::unionOf(lines);
}

void stdPolygon(TbxGrafVerb verb, TbxPolygon polygon) {
    tbxrecorder::shapeRecord(0x0070, verb, polygon);
    const TbxPortRecord& r = current().record;
    const std::vector<tbxscan::Point> points = tbxPolygonPoints(polygon);
    if (points.empty()) return;
    if (verb != kTbxFrame) {
        const int32_t count = static_cast<int32_t>(points.size());
        drawShape(r, verb, tbxscan::polygonSpans(points.data(), &count, 1, tbxscan::FillRule::EvenOdd));
        return;
    }
    drawShape(r, verb, polygonFrame(points.data(), points.size(), r.pen.size));
}

void stdRegion(TbxGrafVerb verb, TbxRegion region) {
    tbxrecorder::shapeRecord(0x0080, verb, region);
    const TbxPortRecord& r = current().record;
    if (verb != kTbxFrame) {
        drawShape(r, verb, RegionShape{region});
        return;
    }
    const Spans shape = tbxscan::spansOf(region);
    // The frame: the region less its own inset by the pen.
    const TbxRegion inner = TbxRegionNew();
    TbxRegionCopy(region, inner);
    TbxRegionInset(inner, r.pen.size.h, r.pen.size.v);
    drawShape(r, verb, frameOf(shape, tbxscan::spansOf(inner)));
    TbxRegionDispose(inner);
}

void stdComment(int16_t kind, int16_t size, TbxHandle data) { tbxrecorder::comment(kind, size, data); }

int16_t stdTextMeasure(int16_t byteCount, const uint8_t* text, TbxPoint16& numer, TbxPoint16& denom) {
    const tbxglyphs::Layout layout = tbxglyphs::layout(current().record, text, byteCount, numer, denom, false);
    return static_cast<int16_t>(std::clamp<int64_t>((int64_t{layout.advance} + 0x8000) >> 16, -32767, 32767));
}

void stdGetPicture(uint8_t* data, int16_t byteCount) {
    if (byteCount > 0) std::memset(data, 0, static_cast<size_t>(byteCount));
}

void stdPutPicture(const uint8_t* data, int16_t byteCount) { tbxrecorder::bytes(data, byteCount); }

void stdBits(const TbxBitMap& source, const TbxRect16& sourceRect, const TbxRect16& destRect, int16_t mode,
             TbxRegion mask);

constexpr TbxDrawingProcs kStandardProcs = {
    stdText,    stdLine,   stdRect,    stdRoundRect,   stdOval,       stdArc,       stdPolygon,
    stdRegion,  stdBits,   stdComment, stdTextMeasure, stdGetPicture, stdPutPicture,
};

const TbxDrawingProcs& procsOf(const Port& p) { return p.record.procs != nullptr ? *p.record.procs : kStandardProcs; }
const TbxDrawingProcs& procs() { return procsOf(current()); }

// ---- Bit copies ----

// A pixel of source pixels as a colour (a bit map's set bit is black).
uint32_t sourceColor(const TbxBitMap& s, int32_t h, int32_t v) {
    const uint8_t* row = rowAddress(s, v);
    if (s.pixelSize == 32) return reinterpret_cast<const uint32_t*>(row)[h - s.bounds.left] & 0xFFFFFF;
    const int32_t c = h - s.bounds.left;
    return (row[c >> 3] & (0x80u >> (c & 7))) != 0 ? 0 : 0xFFFFFF;
}

uint8_t sourceBit(const TbxBitMap& s, int32_t h, int32_t v) {
    const uint8_t* row = rowAddress(s, v);
    if (s.pixelSize == 32) return darkBit(reinterpret_cast<const uint32_t*>(row)[h - s.bounds.left]);
    const int32_t c = h - s.bounds.left;
    return (row[c >> 3] & (0x80u >> (c & 7))) != 0 ? 1 : 0;
}

// Copies into the pixels of dest, limited by drawable (the runs it may write). Every destination
// pixel takes the source pixel its position maps to: x = sourceRect.left + (h - destRect.left) *
// source width / destination width, rounded down, the same down the rows. The source rows a
// destination row needs are read before the row is written, so a copy within one buffer works in
// either direction.
void copyPixels(const TbxPortRecord& dest, const TbxBitMap& source, const TbxRect16& sourceRect,
                const TbxRect16& destRect, int16_t mode, TbxRegion mask) {
    const Box s = boxOf(sourceRect), d = boxOf(destRect);
    if (s.empty() || d.empty() || source.baseAddr == nullptr) return;
    const Box sb = boxOf(source.bounds);
    // Only destination pixels whose source pixel lies in the source's bounds are written.
    Box reach = d;
    const int64_t sw = s.right - s.left, sh = s.bottom - s.top, dw = d.right - d.left, dh = d.bottom - d.top;
    // The first destination position whose source position is at least sLimit.
    auto destFirst = [](int64_t sLimit, int64_t dStart, int64_t sStart, int64_t sSize, int64_t dSize) {
        const int64_t k = sLimit - sStart;
        if (k <= 0) return dStart;
        return dStart + (k * dSize + sSize - 1) / sSize;
    };
    reach.left = static_cast<int32_t>(std::max<int64_t>(d.left, destFirst(sb.left, d.left, s.left, sw, dw)));
    reach.right = static_cast<int32_t>(std::min<int64_t>(d.right, destFirst(sb.right, d.left, s.left, sw, dw)));
    reach.top = static_cast<int32_t>(std::max<int64_t>(d.top, destFirst(sb.top, d.top, s.top, sh, dh)));
    reach.bottom = static_cast<int32_t>(std::min<int64_t>(d.bottom, destFirst(sb.bottom, d.top, s.top, sh, dh)));
    if (reach.empty()) return;
    const bool colorCopy = source.pixelSize == 32 && dest.bits.pixelSize == 32;
    const Ink ink = inkOf(dest, static_cast<int16_t>(mode & 7));
    // Rows are copied bottom-up when the destination lies below the source in the same buffer.
    const bool upward = source.baseAddr == dest.bits.baseAddr && d.top > s.top;
    std::vector<uint8_t> bits;
    std::vector<uint32_t> colors;
    // Pixel maps copied unscaled: whole runs at once, and runs that follow one another in both
    // buffers as one block (moved as by memmove: they may overlap their source).
    const bool plain = colorCopy && (mode & 7) == kTbxSrcCopy && sw == dw && sh == dh;
    CopyRuns plainRuns;
    auto copyRun = [&](int32_t v, int32_t x0, int32_t x1) {
        const int32_t sv = static_cast<int32_t>(s.top + (int64_t{v} - d.top) * sh / dh);
        if (plain) {
            const uint8_t* from = rowAddress(source, sv) + static_cast<ptrdiff_t>(s.left + (x0 - d.left) - sb.left) * 4;
            uint8_t* to = rowAddress(dest.bits, v) + static_cast<ptrdiff_t>(x0 - dest.bits.bounds.left) * 4;
            plainRuns.add(to, from, static_cast<size_t>(x1 - x0) * 4);
            return;
        }
        const size_t n = static_cast<size_t>(x1 - x0);
        if (colorCopy) colors.resize(n);
        else bits.resize(n);
        for (int32_t x = x0; x < x1; ++x) {
            const int32_t sx = static_cast<int32_t>(s.left + (int64_t{x} - d.left) * sw / dw);
            if (colorCopy) colors[static_cast<size_t>(x - x0)] = sourceColor(source, sx, sv);
            else bits[static_cast<size_t>(x - x0)] = sourceBit(source, sx, sv);
        }
        if (colorCopy) applyColors(dest.bits, v, x0, x1, colors.data(), static_cast<int16_t>(mode & 7));
        else applyBits(dest.bits, v, x0, x1, bits.data(), ink);
    };
    if (dest.bits.baseAddr == nullptr) return;
    Box limit;
    if (drawableRectangle(dest, mask, limit)) {
        // Within a rectangle: one run a row, copied as the rows come.
        const Box b{std::max(reach.top, limit.top), std::max(reach.left, limit.left), std::min(reach.bottom, limit.bottom),
                    std::min(reach.right, limit.right)};
        if (b.empty()) return;
        if (upward)
            for (int32_t v = b.bottom - 1; v >= b.top; --v) copyRun(v, b.left, b.right);
        else
            for (int32_t v = b.top; v < b.bottom; ++v) copyRun(v, b.left, b.right);
        plainRuns.flush();
        return;
    }
    std::vector<std::pair<int32_t, std::pair<int32_t, int32_t>>> runs;
    forEachRun(dest, RectShape{reach}, mask, [&](int32_t v, int32_t x0, int32_t x1) { runs.push_back({v, {x0, x1}}); });
    if (upward) std::reverse(runs.begin(), runs.end());
    for (const auto& [v, span] : runs) copyRun(v, span.first, span.second);
    plainRuns.flush();
}

void stdBits(const TbxBitMap& source, const TbxRect16& sourceRect, const TbxRect16& destRect, int16_t mode,
             TbxRegion mask) {
    tbxrecorder::bits(source, sourceRect, destRect, mode, mask);
    copyPixels(current().record, source, sourceRect, destRect, mode, mask);
}

void callRect(TbxGrafVerb verb, const TbxRect16& r) { procs().rect(verb, r); }

}  // namespace

// ---- Patterns ----

TbxPattern tbxDitherPattern(int32_t level) {
    // The 8 x 8 ordered-dither matrix: cell values 0 .. 63, each threshold map a superset of the
    // next.
    static constexpr uint8_t kBayer[8][8] = {
        {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
        {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
        {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21},
    };
    level = std::clamp(level, 0, 64);
    TbxPattern p{};
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x)
            if (kBayer[y][x] < 64 - level) p.rows[y] = static_cast<uint8_t>(p.rows[y] | (0x80 >> x));
    return p;
}

// ---- Ports ----

TbxPort TbxPortOpen() {
    const TbxPort id = tables().nextPort++;
    newPort(id);
    tables().current = id;
    return id;
}

void TbxPortClose(TbxPort port) {
    auto& ports = tables().ports;
    auto it = ports.find(port);
    if (it == ports.end()) return;
    tbxrecorder::portClosed(port);
    TbxRegionDispose(it->second->record.visRegion);
    TbxRegionDispose(it->second->record.clipRegion);
    if (it->second->polygon != 0) TbxBlockDispose(it->second->polygon);
    ports.erase(it);
    if (tables().current == port) tables().current = 1;
}

TbxPort TbxPortGetCurrent() { return tables().current; }

void TbxPortSetCurrent(TbxPort port) {
    if (port > 0 && portOf(port) != nullptr) tables().current = port;
}

TbxPortRecord* TbxPortRecordOf(TbxPort port) {
    Port* p = portOf(port);
    return p == nullptr ? nullptr : &p->record;
}

void TbxPortSetPixelMap(const TbxBitMap& pixels) {
    TbxPortRecord& r = current().record;
    r.bits = pixels;
    if (r.bits.pixelSize != 32) r.bits.pixelSize = 1;
    r.portRect = pixels.bounds;
    TbxRegionSetToRect(r.visRegion, pixels.bounds);
}

void TbxPortSetBitMap(const TbxBitMap& bits) {
    TbxBitMap one = bits;
    one.pixelSize = 1;
    TbxPortSetPixelMap(one);
}

void TbxSetClipRect(const TbxRect16& r) { TbxRegionSetToRect(current().record.clipRegion, r); }
void TbxSetClipRegion(TbxRegion region) { TbxRegionCopy(region, current().record.clipRegion); }
void TbxGetClipRegion(TbxRegion region) { TbxRegionCopy(current().record.clipRegion, region); }

void TbxGetStandardDrawingProcs(TbxDrawingProcs& p) { p = kStandardProcs; }

// ---- Pen and colours ----

void TbxPenReset() {
    TbxPenState& pen = current().record.pen;
    pen.size = TbxPoint16{1, 1};
    pen.mode = kTbxPatCopy;
    pen.pattern = kTbxBlackPattern;
}

void TbxSetPenSize(int16_t width, int16_t height) { current().record.pen.size = TbxPoint16{height, width}; }
void TbxSetPenPattern(const TbxPattern& pattern) { current().record.pen.pattern = pattern; }
void TbxSetPenTransferMode(int16_t mode) { current().record.pen.mode = mode; }
void TbxPenStateGet(TbxPenState& state) { state = current().record.pen; }
void TbxPenStateSet(const TbxPenState& state) { current().record.pen = state; }
void TbxPenMoveTo(int16_t h, int16_t v) { current().record.pen.location = TbxPoint16{v, h}; }
TbxPoint16 TbxPenLocation() { return current().record.pen.location; }

void TbxPenLineTo(int16_t h, int16_t v) {
    procs().line(TbxPoint16{v, h});
    current().record.pen.location = TbxPoint16{v, h};
}

void TbxSetBackPattern(const TbxPattern& pattern) { current().record.backPattern = pattern; }

void TbxSetForeColorCode(int32_t code) {
    TbxPortRecord& r = current().record;
    r.foreColor = code;
    r.rgbFore = colorOfCode(code);
}

void TbxSetBackColorCode(int32_t code) {
    TbxPortRecord& r = current().record;
    r.backColor = code;
    r.rgbBack = colorOfCode(code);
}

void TbxSetForeColorRGB(const TbxRGBColor& color) { current().record.rgbFore = color; }
void TbxSetBackColorRGB(const TbxRGBColor& color) { current().record.rgbBack = color; }

// ---- Rectangles ----

void TbxRectSet(TbxRect16& r, int16_t left, int16_t top, int16_t right, int16_t bottom) {
    r = TbxRect16{top, left, bottom, right};
}

void TbxRectInset(TbxRect16& r, int16_t dh, int16_t dv) {
    r = TbxRect16{static_cast<int16_t>(r.top + dv), static_cast<int16_t>(r.left + dh), static_cast<int16_t>(r.bottom - dv),
                  static_cast<int16_t>(r.right - dh)};
}

void TbxRectMoveBy(TbxRect16& r, int16_t dh, int16_t dv) {
    r = TbxRect16{static_cast<int16_t>(r.top + dv), static_cast<int16_t>(r.left + dh), static_cast<int16_t>(r.bottom + dv),
                  static_cast<int16_t>(r.right + dh)};
}

bool TbxRectIsEmpty(const TbxRect16& r) { return r.bottom <= r.top || r.right <= r.left; }

void TbxRectUnion(const TbxRect16& a, const TbxRect16& b, TbxRect16& out) {
    if (TbxRectIsEmpty(a)) {
        out = b;
        return;
    }
    if (TbxRectIsEmpty(b)) {
        out = a;
        return;
    }
    out = TbxRect16{std::min(a.top, b.top), std::min(a.left, b.left), std::max(a.bottom, b.bottom),
                    std::max(a.right, b.right)};
}

bool TbxRectIntersect(const TbxRect16& a, const TbxRect16& b, TbxRect16& out) {
    const TbxRect16 r{std::max(a.top, b.top), std::max(a.left, b.left), std::min(a.bottom, b.bottom),
                      std::min(a.right, b.right)};
    if (TbxRectIsEmpty(r)) {
        out = TbxRect16{0, 0, 0, 0};
        return false;
    }
    out = r;
    return true;
}

bool TbxPointInRect(TbxPoint16 p, const TbxRect16& r) {
    return p.v >= r.top && p.v < r.bottom && p.h >= r.left && p.h < r.right;
}

// ---- Shapes ----

void TbxRectFrame(const TbxRect16& r) { callRect(kTbxFrame, r); }
void TbxRectPaint(const TbxRect16& r) { callRect(kTbxPaint, r); }
void TbxRectErase(const TbxRect16& r) { callRect(kTbxErase, r); }
void TbxRectInvert(const TbxRect16& r) { callRect(kTbxInvert, r); }
void TbxRectFill(const TbxRect16& r, const TbxPattern& pattern) {
    current().record.fillPattern = pattern;
    callRect(kTbxFill, r);
}

void TbxRoundRectFrame(const TbxRect16& r, int16_t w, int16_t h) { procs().roundRect(kTbxFrame, r, w, h); }
void TbxRoundRectPaint(const TbxRect16& r, int16_t w, int16_t h) { procs().roundRect(kTbxPaint, r, w, h); }
void TbxRoundRectErase(const TbxRect16& r, int16_t w, int16_t h) { procs().roundRect(kTbxErase, r, w, h); }
void TbxRoundRectInvert(const TbxRect16& r, int16_t w, int16_t h) { procs().roundRect(kTbxInvert, r, w, h); }
void TbxRoundRectFill(const TbxRect16& r, int16_t w, int16_t h, const TbxPattern& pattern) {
    current().record.fillPattern = pattern;
    procs().roundRect(kTbxFill, r, w, h);
}

void TbxOvalFrame(const TbxRect16& r) { procs().oval(kTbxFrame, r); }
void TbxOvalPaint(const TbxRect16& r) { procs().oval(kTbxPaint, r); }
void TbxOvalErase(const TbxRect16& r) { procs().oval(kTbxErase, r); }
void TbxOvalInvert(const TbxRect16& r) { procs().oval(kTbxInvert, r); }
void TbxOvalFillWithPattern(const TbxRect16& r, const TbxPattern& pattern) {
    current().record.fillPattern = pattern;
    procs().oval(kTbxFill, r);
}

void TbxFrameArc(const TbxRect16& r, int16_t a, int16_t b) { procs().arc(kTbxFrame, r, a, b); }
void TbxPaintArc(const TbxRect16& r, int16_t a, int16_t b) { procs().arc(kTbxPaint, r, a, b); }
void TbxEraseArc(const TbxRect16& r, int16_t a, int16_t b) { procs().arc(kTbxErase, r, a, b); }
void TbxInvertArc(const TbxRect16& r, int16_t a, int16_t b) { procs().arc(kTbxInvert, r, a, b); }
void TbxFillArc(const TbxRect16& r, int16_t a, int16_t b, const TbxPattern& pattern) {
    current().record.fillPattern = pattern;
    procs().arc(kTbxFill, r, a, b);
}

void TbxRegionFrame(TbxRegion region) { procs().region(kTbxFrame, region); }
void TbxRegionPaint(TbxRegion region) { procs().region(kTbxPaint, region); }
void TbxRegionErase(TbxRegion region) { procs().region(kTbxErase, region); }
void TbxRegionInvert(TbxRegion region) { procs().region(kTbxInvert, region); }

TbxRegionRowPainter::TbxRegionRowPainter() {
    const Port& port = current();
    Box limit;
    if (procsOf(port).region != stdRegion || tbxrecorder::recording() || !drawableRectangle(port.record, 0, limit))
        return;
    fPort = &port.record;
    // The drawable rectangle lies within the port's 16-bit bounds.
    if (limit.empty()) limit = Box{};
    fLimit = TbxRect16{static_cast<int16_t>(limit.top), static_cast<int16_t>(limit.left),
                       static_cast<int16_t>(limit.bottom), static_cast<int16_t>(limit.right)};
    const Ink ink = inkOf(port.record, static_cast<int16_t>((port.record.pen.mode & 7) | 8));
    fMode = ink.mode;
    fFore = ink.fore;
    fBack = ink.back;
}

void TbxRegionRowPainter::paintRows(int32_t top, int32_t bottom, const int32_t* xs, int32_t count) const {
    const TbxPortRecord& r = *fPort;
    if (r.penVisible < 0 || r.bits.baseAddr == nullptr) return;
    top = std::max<int32_t>(top, fLimit.top);
    bottom = std::min<int32_t>(bottom, fLimit.bottom);
    if (top >= bottom || count < 2) return;
    Ink ink;
    ink.mode = fMode;
    ink.fore = fFore;
    ink.back = fBack;
    paintRuns(r, r.pen.pattern, ink, [&](auto&& run) {
        for (int32_t v = top; v < bottom; ++v)
            for (int32_t i = 0; i + 1 < count; i += 2) {
                const int32_t x0 = std::max<int32_t>(xs[i], fLimit.left),
                              x1 = std::min<int32_t>(xs[i + 1], fLimit.right);
                if (x0 < x1) run(v, x0, x1);
            }
    });
}

void TbxRegionFill(TbxRegion region, const TbxPattern& pattern) {
    current().record.fillPattern = pattern;
    procs().region(kTbxFill, region);
}

void TbxPictureComment(int16_t kind, int16_t size, TbxHandle data) { procs().comment(kind, size, data); }

// ---- Polygons ----

namespace {

constexpr int32_t kPolygonHead = 10;

int32_t get16(TbxByteCursor& in) { return static_cast<int16_t>(in.u16be()); }
void set16(uint8_t* p, int32_t v) {
    p[0] = static_cast<uint8_t>((static_cast<uint32_t>(v) >> 8) & 0xFF);
    p[1] = static_cast<uint8_t>(static_cast<uint32_t>(v) & 0xFF);
}

}  // namespace

void tbxAddPolygonLine(TbxPolygon polygon, TbxPoint16 from, TbxPoint16 to) {
    int32_t size = TbxBlockGetSize(polygon);
    if (size < kPolygonHead) return;
    int32_t count = (size - kPolygonHead) / 4;
    TbxByteCursor last(TbxBlockPointer(polygon), static_cast<size_t>(size));
    bool needFrom = count == 0;
    if (!needFrom) {
        last.seek(static_cast<size_t>(size - 4));
        const int32_t v = get16(last), h = get16(last);
        needFrom = v != from.v || h != from.h;
    }
    const int32_t added = needFrom ? 2 : 1;
    TbxBlockResize(polygon, size + 4 * added);
    if (TbxMemoryResult() != kTbxNoError) return;
    uint8_t* q = TbxBlockPointer(polygon);
    TbxByteCursor head(q, kPolygonHead);
    head.skip(2);
    int32_t top = get16(head), left = get16(head), bottom = get16(head), right = get16(head);
    const TbxPoint16 ends[2] = {from, to};
    for (int32_t k = needFrom ? 0 : 1; k < 2; ++k) {
        const TbxPoint16 pt = ends[k];
        set16(q + size, pt.v);
        set16(q + size + 2, pt.h);
        size += 4;
        if (count == 0) top = bottom = pt.v, left = right = pt.h;
        top = std::min<int32_t>(top, pt.v);
        bottom = std::max<int32_t>(bottom, pt.v);
        left = std::min<int32_t>(left, pt.h);
        right = std::max<int32_t>(right, pt.h);
        ++count;
    }
    set16(q, std::min(size, 0xFFFF));
    set16(q + 2, top);
    set16(q + 4, left);
    set16(q + 6, bottom);
    set16(q + 8, right);
}

std::vector<tbxscan::Point> tbxPolygonPoints(TbxPolygon polygon) {
    std::vector<tbxscan::Point> points;
    const uint8_t* p = TbxBlockPointer(polygon);
    const int32_t available = polygon == 0 ? 0 : TbxBlockGetSize(polygon);
    if (p == nullptr || available < kPolygonHead) return points;
    TbxByteCursor in(p, static_cast<size_t>(available));
    const int32_t sizeWord = in.u16be();
    // The size word stops at 0xFFFF; a longer polygon is as long as its block.
    const int32_t size = sizeWord == 0xFFFF ? available : std::min(sizeWord, available);
    in.seek(kPolygonHead);
    for (int32_t at = kPolygonHead; at + 4 <= size; at += 4) {
        const int32_t v = get16(in), h = get16(in);
        points.push_back({h, v});
    }
    return points;
}

TbxPolygon TbxPolygonBeginRecording() {
    Port& p = current();
    if (p.polygon != 0) return 0;
    const TbxPolygon polygon = TbxBlockNew(kPolygonHead);
    if (polygon == 0) return 0;
    uint8_t* q = TbxBlockPointer(polygon);
    std::memset(q, 0, kPolygonHead);
    set16(q, kPolygonHead);
    p.polygon = polygon;
    return polygon;
}

void TbxPolygonEndRecording() { current().polygon = 0; }

void TbxPolygonDispose(TbxPolygon polygon) { TbxBlockDispose(polygon); }
void TbxPolygonFrame(TbxPolygon polygon) { procs().polygon(kTbxFrame, polygon); }
void TbxPolygonPaint(TbxPolygon polygon) { procs().polygon(kTbxPaint, polygon); }
void TbxPolygonErase(TbxPolygon polygon) { procs().polygon(kTbxErase, polygon); }
void TbxPolygonInvert(TbxPolygon polygon) { procs().polygon(kTbxInvert, polygon); }
void TbxPolygonFill(TbxPolygon polygon, const TbxPattern& pattern) {
    current().record.fillPattern = pattern;
    procs().polygon(kTbxFill, polygon);
}

void TbxRegionSetToPolygon(TbxRegion region, TbxPolygon polygon) {
    const std::vector<tbxscan::Point> points = tbxPolygonPoints(polygon);
    const int32_t count = static_cast<int32_t>(points.size());
    tbxscan::writeRegion(region, tbxscan::polygonSpans(points.data(), &count, 1, tbxscan::FillRule::EvenOdd));
}

struct TbxPiecePainter::State {
    const TbxPortRecord& port;
    Box limit;
    Ink ink;
    tbxscan::ShapeScratch scratch;
    Spans shape;  // the shape being painted
    Spans oval;  // the last oval made: ovals of one size differ only by their place
    int32_t ovalWidth = -1, ovalHeight = -1, ovalLeft = 0, ovalTop = 0;

    void paint(const Spans& s) const {
        if (port.penVisible < 0 || limit.empty()) return;
        paintRuns(port, port.pen.pattern, ink, [&](auto&& run) { runsWithin(s, limit, run); });
    }
};

TbxPiecePainter::TbxPiecePainter() {
    const Port& port = current();
    const TbxDrawingProcs& procs = procsOf(port);
    Box limit;
    if (procs.polygon != stdPolygon || procs.oval != stdOval || tbxrecorder::recording() ||
        !drawableRectangle(port.record, 0, limit))
        return;
    // Without pixels nothing is painted.
    if (port.record.bits.baseAddr == nullptr) limit = Box{};
    fState.reset(new State{
        port.record, limit, inkOf(port.record, static_cast<int16_t>((port.record.pen.mode & 7) | 8)), {}, {}, {}});
}

TbxPiecePainter::~TbxPiecePainter() = default;

void TbxPiecePainter::paintPolygon(const TbxDevicePoint* points, int32_t count) {
    if (count <= 0) return;
    static_assert(sizeof(TbxDevicePoint) == sizeof(tbxscan::Point));
    const State& st = *fState;
    if (st.port.penVisible < 0 || st.limit.empty()) return;
    paintRuns(st.port, st.port.pen.pattern, st.ink, [&](auto&& run) {
        RowsWithin rows(st.limit, run);
        tbxscan::polygonRows(reinterpret_cast<const tbxscan::Point*>(points), &count, 1, tbxscan::FillRule::EvenOdd,
                             fState->scratch, rows);
    });
}

void TbxPiecePainter::framePolygon(const TbxDevicePoint* points, int32_t count) {
    if (count <= 0) return;
    State& s = *fState;
    const tbxscan::Point* at = reinterpret_cast<const tbxscan::Point*>(points);
    const TbxPoint16 pen = s.port.pen.size;
    if ((s.ink.mode & 3) == kTbxSrcXor) {
        // A pixel inverted twice comes back: the lines are painted as their union.
        s.paint(polygonFrame(at, static_cast<size_t>(count), pen));
        return;
    }
    // In the other modes painting a pixel again changes nothing: each line is painted by itself.
    for (int32_t i = 0; i + 1 < count; ++i) {
        tbxscan::lineSpansInto(at[i], at[i + 1], pen.h, pen.v, s.scratch, s.shape);
        s.paint(s.shape);
    }
    if (count == 1) {
        tbxscan::lineSpansInto(at[0], at[0], pen.h, pen.v, s.scratch, s.shape);
        s.paint(s.shape);
    }
}

void TbxPiecePainter::paintOval(const TbxRect16& r) {
    State& s = *fState;
    const Box b = boxOf(r);
    if (b.right - b.left != s.ovalWidth || b.bottom - b.top != s.ovalHeight) {
        tbxscan::ovalSpansInto(b, s.oval);
        s.ovalWidth = b.right - b.left;
        s.ovalHeight = b.bottom - b.top;
        s.ovalLeft = b.left;
        s.ovalTop = b.top;
    }
    // The last oval of this size moved to r's corner.
    const int32_t dx = b.left - s.ovalLeft;
    s.shape.top = s.oval.top + (b.top - s.ovalTop);
    s.shape.rowStart = s.oval.rowStart;
    s.shape.xs.resize(s.oval.xs.size());
    for (size_t i = 0; i < s.oval.xs.size(); ++i) s.shape.xs[i] = s.oval.xs[i] + dx;
    s.paint(s.shape);
}

void TbxPolyPolygonPaint(const TbxDevicePoint* points, const int32_t* counts, int32_t contours, bool winding,
                         const TbxRGBColor& color) {
    const TbxPortRecord& r = current().record;
    if (r.bits.baseAddr == nullptr) return;
    Ink ink;
    ink.mode = kTbxPatCopy;
    TbxPattern pattern = kTbxBlackPattern;
    if (r.bits.pixelSize == 32) {
        ink.fore = rgbPixel(color);
    } else {
        // A bit map shows the colour as its grey dither.
        const int32_t s = (color.red * 3000 + 32768) / 65536 + (color.green * 5900 + 32768) / 65536 +
                          (color.blue * 1100 + 32768) / 65536;
        ink.fore = 1;
        ink.back = 0;
        pattern = tbxDitherPattern((2 * s * 64 / 10000 + 1) >> 1);
    }
    static_assert(sizeof(TbxDevicePoint) == sizeof(tbxscan::Point));
    const tbxscan::Point* at = reinterpret_cast<const tbxscan::Point*>(points);
    const tbxscan::FillRule rule = winding ? tbxscan::FillRule::NonZero : tbxscan::FillRule::EvenOdd;
    tbxscan::ShapeScratch scratch;
    Box limit;
    if (drawableRectangle(r, 0, limit)) {
        // Within a rectangle: each row painted as the scan makes it.
        if (limit.empty()) return;
        paintRuns(r, pattern, ink, [&](auto&& run) {
            RowsWithin rows(limit, run);
            tbxscan::polygonRows(at, counts, contours, rule, scratch, rows);
        });
        return;
    }
    Spans shape;
    tbxscan::polygonSpansInto(at, counts, contours, rule, scratch, shape);
    paintSpans(r, shape, pattern, ink);
}

// ---- Bit copies ----

void TbxCopyBitsToPort(const TbxBitMap& source, const TbxRect16& sourceRect, const TbxRect16& destRect, int16_t mode,
                       TbxRegion mask) {
    procs().bits(source, sourceRect, destRect, mode, mask);
}

void TbxPixelsCopy(const TbxBitMap& source, const TbxBitMap& dest, const TbxRect16& sourceRect,
                   const TbxRect16& destRect, int16_t mode, TbxRegion mask) {
    const TbxPortRecord& r = current().record;
    if (dest.baseAddr != nullptr && dest.baseAddr == r.bits.baseAddr) {
        TbxCopyBitsToPort(source, sourceRect, destRect, mode, mask);
        return;
    }
    // Pixels of no port: clipped to their own bounds only.
    TbxPortRecord bare;
    bare.bits = dest;
    bare.portRect = dest.bounds;
    bare.rgbFore = r.rgbFore;
    bare.rgbBack = r.rgbBack;
    copyPixels(bare, source, sourceRect, destRect, mode, mask);
}

void TbxScrollRect(const TbxRect16& r, int16_t dh, int16_t dv, TbxRegion updateRegion) {
    TbxPortRecord& port = current().record;
    TbxRect16 moved = r;
    TbxRectMoveBy(moved, dh, dv);
    TbxRect16 dest;
    if (TbxRectIntersect(moved, r, dest)) {
        TbxRect16 source = dest;
        TbxRectMoveBy(source, static_cast<int16_t>(-dh), static_cast<int16_t>(-dv));
        copyPixels(port, port.bits, source, dest, kTbxSrcCopy, 0);
    } else {
        dest = TbxRect16{0, 0, 0, 0};
    }
    // What the move uncovered: the rectangle less where its pixels went, erased and handed back.
    const TbxRegion whole = TbxRegionNew(), kept = TbxRegionNew();
    TbxRegionSetToRect(whole, r);
    TbxRegionSetToRect(kept, dest);
    TbxRegionDifference(whole, kept, updateRegion);
    drawShape(port, kTbxErase, tbxscan::spansOf(updateRegion));
    TbxRegionDispose(whole);
    TbxRegionDispose(kept);
}

// ---- Off-screen worlds ----

int16_t TbxOffscreenWorldCreate(TbxWorld& world, int16_t depth, const TbxRect16& bounds) {
    world = 0;
    if ((depth != 1 && depth != 32) || TbxRectIsEmpty(bounds)) return kTbxVolumeCannotAnswer;
    const int64_t width = bounds.right - bounds.left, height = bounds.bottom - bounds.top;
    const int64_t rowBytes = depth == 32 ? width * 4 : ((width + 31) / 32) * 4;
    const size_t bytes = static_cast<size_t>(rowBytes * height);
    World made;
    made.pixels.reset(static_cast<uint8_t*>(::operator new[](bytes, kPixelAlignment, std::nothrow)));
    if (made.pixels == nullptr) return kTbxOutOfMemory;
    if (depth == 32) fillBlock(reinterpret_cast<uint32_t*>(made.pixels.get()), bytes / 4, 0xFFFFFF);
    else std::memset(made.pixels.get(), 0, bytes);
    const TbxPort saved = TbxPortGetCurrent();
    made.port = TbxPortOpen();
    TbxBitMap pixels;
    pixels.baseAddr = made.pixels.get();
    pixels.rowBytes = static_cast<int32_t>(rowBytes);
    pixels.bounds = bounds;
    pixels.pixelSize = depth;
    TbxPortSetPixelMap(pixels);
    TbxPortSetCurrent(saved);
    world = tables().nextWorld++;
    tables().worlds[world] = std::move(made);
    // The buffer does not move with the map entry.
    return kTbxNoError;
}

void TbxOffscreenWorldDispose(TbxWorld world) {
    auto it = tables().worlds.find(world);
    if (it == tables().worlds.end()) return;
    TbxPortClose(it->second.port);
    tables().worlds.erase(it);
}

TbxBitMap TbxOffscreenWorldPixelMap(TbxWorld world) {
    auto it = tables().worlds.find(world);
    if (it == tables().worlds.end()) return TbxBitMap{};
    return TbxPortRecordOf(it->second.port)->bits;
}

TbxPort TbxOffscreenWorldPort(TbxWorld world) {
    auto it = tables().worlds.find(world);
    return it == tables().worlds.end() ? 0 : it->second.port;
}

void TbxGetCurrentWorld(TbxPort& port, TbxDevice& device) {
    port = TbxPortGetCurrent();
    device = 0;
}

void TbxSetCurrentWorld(TbxPort port, TbxDevice) { TbxPortSetCurrent(port); }

// ---- Pixels out ----

uint32_t tbxPortPixel(int16_t h, int16_t v) {
    const TbxBitMap& b = current().record.bits;
    if (b.baseAddr == nullptr || v < b.bounds.top || v >= b.bounds.bottom || h < b.bounds.left || h >= b.bounds.right)
        return 0;
    return b.pixelSize == 32 ? sourceColor(b, h, v) : sourceBit(b, h, v);
}

bool savePortPNG(TbxPort port, const char* path) {
    const TbxPortRecord* r = TbxPortRecordOf(port);
    if (r == nullptr || r->bits.baseAddr == nullptr) return false;
    const TbxBitMap& b = r->bits;
    const int32_t width = b.bounds.right - b.bounds.left, height = b.bounds.bottom - b.bounds.top;
    if (width <= 0 || height <= 0) return false;
    FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    bool ok = false;
    std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
    if (info != nullptr && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        const bool grey = b.pixelSize != 32;
        png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                     grey ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int32_t v = b.bounds.top; v < b.bounds.bottom; ++v) {
            for (int32_t h = b.bounds.left; h < b.bounds.right; ++h) {
                const size_t i = static_cast<size_t>(h - b.bounds.left);
                if (grey) {
                    row[i] = sourceBit(b, h, v) != 0 ? 0 : 255;
                } else {
                    const uint32_t c = sourceColor(b, h, v);
                    row[i * 3] = static_cast<uint8_t>(c >> 16);
                    row[i * 3 + 1] = static_cast<uint8_t>(c >> 8);
                    row[i * 3 + 2] = static_cast<uint8_t>(c);
                }
            }
            png_write_row(png, row.data());
        }
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    ok = (std::fclose(file) == 0) && ok;
    return ok;
}
