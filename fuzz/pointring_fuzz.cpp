// Fuzz entry point over the short-integer fitter: the bytes are a ring of points, as a stroke
// (with or without pressure) or as a traced edge, and a few of the parameters. Any input ends with
// a contour or none, never a crash or a hang.
//
// Bytes: the first picks the mode (bit 0: traced), pressure (bit 1), stroke set B (bit 2), the
// pen angle (bits 3-7, 3-degree steps); the second the fit tolerance (low nibble + 1, times 2)
// and maxRunPoints (high nibble times 8, at least 2); then each pair of bytes is a step of the
// ring (signed x and y offsets), each third byte also its pressure.
#include "app/startup.h"
#include "outlineops/fitting/fitdriver.h"
#include "runtime/core/failure.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 8192) return 0;
    startRuntime();
    const bool traced = data[0] & 1, pressure = data[0] & 2;
    FitParameters p = (data[0] & 4) ? strokeParametersB() : strokeParametersA();
    p.penAngle = static_cast<int16_t>(3 * (data[0] >> 3) % 90);
    if (p.penAngle != 0) p.findExtremes = 0;
    p.fitTolerance = static_cast<int16_t>(2 * ((data[1] & 15) + 1));
    p.maxRunPoints = static_cast<int16_t>(std::max(2, 8 * (data[1] >> 4)));
    if (traced) {
        p.strokeMode = 0;
        p.penAngle = static_cast<int16_t>(data[0] >> 3);
    }
    std::vector<RingPoint> points;
    int32_t x = 0, y = 0;
    for (size_t i = 2; i + 1 < size; i += 2) {
        x += static_cast<int8_t>(data[i]);
        y += static_cast<int8_t>(data[i + 1]);
        const int16_t force = pressure ? static_cast<int16_t>(data[i] & 63) : 0;
        points.push_back(RingPoint{static_cast<int16_t>(y), static_cast<int16_t>(x), kRingPlain, 0, force});
    }
    tryWithFailureFrame([&] {
        Retained path(fitPointRing(p, points.data(), static_cast<int32_t>(points.size()), traced ? 0 : -1, nullptr, 8));
    });
    return 0;
}
