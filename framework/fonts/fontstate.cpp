/*
 * Keeps one process-wide font state and builds two things from it: an outline reader that stays
 * open while the same 'sfnt' is asked for, and one-bit glyph images made on first request. An
 * image comes from drawing a single glyph into a scratch bitmap through the shared measuring port
 * and cropping it to its set pixels. MeasuringPortScope opens that port on first use and puts the
 * caller's port back at the end of the scope.
 */
#include "framework/fonts/fontstate.h"

#include "platform/base/tbxresources.h"
#include "platform/drawing/tbxdraw.h"
#include "platform/drawing/tbxtext.h"
#include "runtime/core/fixed.h"

#include <algorithm>
#include <cstring>
#include <tuple>

FontClassState& fontClassState() {
    // Process-wide: the display fonts' class state.
    static FontClassState state;
    return state;
}

MeasuringPortScope::MeasuringPortScope(int16_t family, uint8_t style, int16_t size) : fSaved(TbxPortGetCurrent()) {
    FontClassState& state = fontClassState();
    if (state.measuringPort == 0) state.measuringPort = TbxPortOpen();
    TbxPortSetCurrent(state.measuringPort);
    TbxSetTextFont(family);
    TbxSetTextStyle(style);
    TbxSetTextSize(size);
}

MeasuringPortScope::~MeasuringPortScope() { TbxPortSetCurrent(fSaved); }

SfntReader* openOutline(int16_t id) {
    FontClassState& state = fontClassState();
    const TbxHandle resource = TbxResourceByTypeAndId(tbxFourCC("sfnt"), id);
    if (resource == 0) return nullptr;
    // The reader's tables belong to one resource at a time. The handle is zeroed while they are
    // replaced, so the state does not name a resource whose tables are already freed.
    if (resource != state.outlineOpen) {
        freeSfntTables(state.outlineReader);
        state.outlineOpen = 0;
        openSfntReader(state.outlineReader, resource, 0, kFixedOne, kSfntFromResource);
        state.outlineOpen = resource;
    }
    return &state.outlineReader;
}

bool GlyphKey::operator<(const GlyphKey& o) const {
    return std::tie(family, style, size, numer.h, numer.v, denom.h, denom.v, code) <
           std::tie(o.family, o.style, o.size, o.numer.h, o.numer.v, o.denom.h, o.denom.v, o.code);
}

const GlyphInk& glyphInk(const GlyphKey& key) {
    FontClassState& state = fontClassState();
    if (auto found = state.glyphInks.find(key); found != state.glyphInks.end()) return found->second;
    // A full cache is emptied whole, which ends the references handed out before. A caller must be
    // done with one ink before it asks for another.
    if (state.glyphInks.size() >= kGlyphInkCacheLimit) state.glyphInks.clear();
    // The entry exists before the drawing, so a glyph without ink stays cached as an empty image
    // and is not drawn again.
    GlyphInk& ink = state.glyphInks[key];
    MeasuringPortScope port(key.family, static_cast<uint8_t>(key.style), key.size);
    TbxFontMeasuresFixed m;
    TbxFontMeasuresFixedGet(m);
    // Room for the glyph drawn alone: its extents at the drawn size, generously.
    const double scaleX = key.denom.h > 0 ? double(key.numer.h) / key.denom.h : 1;
    const double scaleY = key.denom.v > 0 ? double(key.numer.v) / key.denom.v : 1;
    const double extent = (fixedToDouble(fixedFromRaw(m.ascent)) + fixedToDouble(fixedFromRaw(m.descent)) +
                           fixedToDouble(fixedFromRaw(m.widMax))) *
                              std::max(scaleX, scaleY) +
                          16;
    const int32_t e = static_cast<int32_t>(std::min(extent, 2000.0));
    const TbxRect16 box{static_cast<int16_t>(-e), static_cast<int16_t>(-e), static_cast<int16_t>(e),
                        static_cast<int16_t>(e)};
    // The square runs e pixels each way from the pen. With e = 100 it is 200 columns wide, and
    // (200 + 15) / 16 * 2 gives 26 bytes a row, whole 16-bit words.
    const int32_t rowBytes = (2 * e + 15) / 16 * 2;
    std::vector<uint8_t> pixels(static_cast<size_t>(rowBytes) * static_cast<size_t>(2 * e), 0);
    TbxBitMap bits;
    bits.baseAddr = pixels.data();
    bits.rowBytes = rowBytes;
    bits.bounds = box;
    TbxPortSetBitMap(bits);
    TbxSetClipRect(box);
    TbxSetTextMode(kTbxSrcOr);
    TbxPenMoveTo(0, 0);
    TbxDrawTextScaled(1, &key.code, key.numer, key.denom);
    // The port outlives the local pixels, so it must let go of them before they are freed.
    TbxPortSetBitMap(TbxBitMap{});
    auto on = [&](int32_t x, int32_t y) {
        return (pixels[static_cast<size_t>(y) * static_cast<size_t>(rowBytes) + static_cast<size_t>(x >> 3)] &
                (0x80 >> (x & 7))) != 0;
    };
    int32_t x0 = 2 * e, x1 = -1, y0 = 2 * e, y1 = -1;
    for (int32_t y = 0; y < 2 * e; ++y)
        for (int32_t x = 0; x < 2 * e; ++x)
            if (on(x, y)) x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    if (x1 < 0) return ink;
    // The pen sits at column and row e of the scratch image. With e = 100, a first inked column of
    // 103 gives left = 3.
    ink.left = static_cast<int16_t>(x0 - e);
    ink.top = static_cast<int16_t>(y0 - e);
    ink.width = static_cast<int16_t>(x1 - x0 + 1);
    ink.height = static_cast<int16_t>(y1 - y0 + 1);
    ink.rowBytes = (ink.width + 7) / 8;
    ink.bits.assign(static_cast<size_t>(ink.rowBytes) * static_cast<size_t>(ink.height), 0);
    for (int32_t y = 0; y < ink.height; ++y)
        for (int32_t x = 0; x < ink.width; ++x)
            if (on(x0 + x, y0 + y))
                ink.bits[static_cast<size_t>(y) * static_cast<size_t>(ink.rowBytes) + static_cast<size_t>(x >> 3)] |=
                    static_cast<uint8_t>(0x80 >> (x & 7));
    return ink;
}
