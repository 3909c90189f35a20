// Fuzz entry point over the refit, simplification, offset, stroke and flat-pen operations: the
// bytes are contours of lines and curves on a 16 by 16 grid of 8-unit steps, and the parameters
// of the operations. Any input ends normally or with an engine failure, never a crash or a hang,
// and every engine chunk is given back.
//
// Bytes: the first picks the distance (low nibble, in eighths of a unit, signed by bit 4), the
// second the join and cap kinds (bits 0-1, 2-3) and the pen angle (high nibble, 24-degree
// steps); then each byte is a point (high nibble x, low nibble y), except 0xFF, which closes the
// contour, and 0xFE, which makes the next three points a curve.
#include "app/startup.h"
#include "outlineops/engine/flatpen.h"
#include "outlineops/engine/offset.h"
#include "outlineops/engine/refitsets.h"
#include "outlineops/operations/penexpand.h"
#include "runtime/core/failure.h"

#include <cstdlib>

namespace {

PathSet* contoursOf(const uint8_t* data, size_t size) {
    PathSet* set = newPathSet();
    bool open = false, curve = false;
    FixedPoint pending[3];
    int held = 0;
    for (size_t i = 2; i < size; ++i) {
        if (data[i] == 0xFF) {
            if (open) closePathSetContour(set);
            open = curve = false;
            held = 0;
            continue;
        }
        if (data[i] == 0xFE) {
            curve = open;
            held = 0;
            continue;
        }
        const FixedPoint p{fixedFromInt(8 * (data[i] >> 4)), fixedFromInt(8 * (data[i] & 15))};
        if (!open) {
            beginPathSetContour(set, p.x, p.y);
            open = true;
        } else if (curve) {
            pending[held++] = p;
            if (held == 3) {
                addPathSetCurve(set, pending[0].x, pending[0].y, pending[1].x, pending[1].y, pending[2].x, pending[2].y);
                curve = false;
                held = 0;
            }
        } else {
            addPathSetLine(set, p.x, p.y);
        }
    }
    if (open) closePathSetContour(set);
    return set;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 2048) return 0;
    startRuntime();
    Fixed distance = fixedFromInt((data[0] & 15) + 1) / 8;
    const Fixed magnitude = distance;
    if (data[0] & 16) distance = -distance;
    const int32_t join = (data[1] & 3) % 3, cap = ((data[1] >> 2) & 3) % 3;
    const Fixed angle = fixedFromInt(24 * (data[1] >> 4));
    auto run = [&](auto op) {
        tryWithFailureFrame([&] { op(contoursOf(data, size)); });
        freeAllPathSets();
        if (engineChunkCount() != 0) std::abort();
    };
    run([&](PathSet* set) { refitPathSet(set, magnitude, fixedFromInt(20), 16, true, true); });
    run([&](PathSet* set) { refitPathSetInStages(set, {.keepXExtremes = true, .allStages = true}); });
    run([&](PathSet* set) { simplifyPathSet(set, magnitude, (data[1] & 1) != 0); });
    run([&](PathSet* set) {
        subdividePathSetCurves(set);
        PathSet* out = offsetPathSet(set, distance, join, fixedFromInt(10), false);
        simplifyPathSet(out, distance / 20, true);
    });
    run([&](PathSet* set) {
        subdividePathSetCurves(set);
        strokePathSet(set, 2 * distance, join, fixedFromInt(10), cap);
    });
    run([&](PathSet* set) {
        FixedPoint a, c;
        penVectors(angle, 8 * magnitude, a, c);
        strokeWithFlatPen(set, a, c, true);
    });
    return 0;
}
