// Fuzz entry point over automatic tracing: the bytes are a one-bit image and the trace settings.
// Any input ends with contours, none, or a refusal (11500), never a crash or a hang.
//
// Bytes: the first is the image width less one (1 to 256 pixels), the second the overall setting
// (low nibble, 1 to 10) and the mode (bit 4: separate settings, preset from bits 5-7); the rest are
// the pixels, eight to a byte, most significant bit first, row after row from the top.
#include "app/startup.h"
#include "geometry/math/transform.h"
#include "outlineops/operations/autotrace.h"
#include "runtime/core/failure.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3 || size > 8192) return 0;
    startRuntime();
    const int32_t width = data[0] + 1;
    const size_t bits = (size - 2) * 8;
    const int32_t height = static_cast<int32_t>(bits / width);
    if (height < 1) return 0;
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = (data[2 + i / 8] >> (7 - i % 8)) & 1;
    FitParameters base{};
    if (!loadTraceFitParameters(base)) return 0;
    AutoTraceSettings settings = defaultAutoTraceSettings();
    settings.overall = static_cast<uint16_t>((data[1] & 15) % 10 + 1);
    if (data[1] & 16) {
        settings.mode = 5;
        settings.preset = static_cast<uint16_t>(data[1] >> 5);
    }
    const FitParameters parameters = traceFitParameters(base, settings);
    const PixelImage image{width, height, pixels.data()};
    tryWithFailureFrame([&] {
        Retained composite(sendClass(sel::Object::New, cls::CompPath));
        traceImage(image, parameters, identityMatrix, composite.get());
    });
    return 0;
}
