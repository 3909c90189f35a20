// Fuzz target of text drawn with the display font: the bytes give the text transform (four 16-bit
// coefficients, 12.4), the extras (five 16-bit values: cx, cy, the extra's character, ax, ay, 8.8),
// a halo width, a fill-background flag and a grey, then the text. The text is drawn into a small
// one-bit canvas: every route (straight, through an image, warped, outlines) must stay inside the
// images and the port.
#include <algorithm>
#include <cstring>

#include "app/startup.h"
#include "framework/fonts/displayfonts.h"
#include "framework/selectors.h"
#include "geometry/math/transform.h"
#include "graphics/selectors.h"
#include "postscript/device/graphicsstate.h"
#include "runtime/core/failure.h"

namespace {

int16_t word(const uint8_t* p) { return static_cast<int16_t>((p[0] << 8) | p[1]); }
Fixed eightEight(const uint8_t* p) { return fixedFromRaw(int32_t{word(p)} * 256); }
Fixed twelveFour(const uint8_t* p) { return fixedFromRaw(int32_t{word(p)} * 4096); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    startRuntime();
    if (size < 21 || size > 21 + 400) return 0;
    static const ObjRef canvas = [] {
        gsInitStack(16);
        const FixedRect area{0, 0, fixedFromInt(64), fixedFromInt(48)};
        return retain(
            sendClass(sel::OffscreenCanvas::CreateFor, cls::OffscreenCanvas, 0, 0, kFixedOne, kFixedOne, &area, 1, 1));
    }();
    static const ObjRef font = retain(sendClass(sel::MFont::SystemFont, cls::MFont));
    if (canvas == kNullObject || font == kNullObject) return 0;
    TransformRecord m = identityMatrix;
    m.setFixed(kCoefA, twelveFour(data));
    m.setFixed(kCoefB, twelveFour(data + 2));
    m.setFixed(kCoefC, twelveFour(data + 4));
    m.setFixed(kCoefD, twelveFour(data + 6));
    updateMatrixFlags(m, true);
    const TextExtras extras{eightEight(data + 8), eightEight(data + 10), static_cast<int16_t>(data[13]),
                            eightEight(data + 14), eightEight(data + 16)};
    const int32_t halo = data[18] % 8;
    const bool fill = (data[19] & 1) != 0;
    const Fixed grey = fixedFromRaw(int32_t{data[20]} << 8);
    const char* text = reinterpret_cast<const char*>(data + 21);
    const int16_t count = static_cast<int16_t>(size - 21);
    gsInitStack(16);
    gsSetCanvas(canvas);
    send(sel::OffscreenCanvas::Erase, canvas);
    send(sel::MFont::SetTextStyle, font, &m);
    gsSetGray(grey);
    gsMoveTo(fixedFromInt(8), fixedFromInt(20));
    const FixedRect clip{fixedFromInt(2), fixedFromInt(2), fixedFromInt(60), fixedFromInt(44)};
    tryWithFailureFrame([&] {
        drawTextInState(font, (data[19] & 2) ? &clip : nullptr, extras, count, text, nullptr, fill, halo);
        FixedPoint measured;
        send(sel::MFont::MeasureText, font, count, text, &measured);
    });
    return 0;
}
