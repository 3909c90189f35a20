#include "geometry/editing/editinghooks.h"

#include "geometry/math/planegeometry.h"
#include "geometry/math/wrapping.h"
#include "runtime/core/services.h"

namespace {

constexpr Fixed kCappedPixels = kFixedOne + kFixedHalf;

// The two ems give a ratio of 1 to 8: a user value of 80.0 becomes 10.0 internal units.
constexpr Fixed kStartUserEm = 1000 * kFixedOne;
constexpr Fixed kStartInternalEm = 125 * kFixedOne;

// Pixels to units on one axis; a view of zero scale gives the distance unconverted.
Fixed pixelsToUnits(Fixed pixels, Fixed scale) {
    if (scale == 0) return pixels;
    // The absolute value keeps the distance positive under a negative scale. 3 pixels at scale 2.0
    // give 1.5 units.
    return absSaturated(fixedDiv(pixels, scale));
}

// The pick distance in pixels; a preference lifts the cap.
Fixed pickPixels() { return fixedFromInt(applicationServices().preference(kPrefPickPixels)); }

Fixed standInPickTolerance(bool cap) {
    const PickSettings& s = pickSettings();
    Fixed d = pickPixels();
    // The cap applies to pixels, before scaling: a preference of 4 pixels at scale 0.5 gives 3
    // units when capped, 8 when not.
    if (cap && d > kCappedPixels && applicationServices().preference(kPrefUncappedPick) == 0) d = kCappedPixels;
    return pixelsToUnits(d, s.scaleX);
}

// Writes two values, so out needs room for both.
void standInPickTolerancePoint(ObjRef, Fixed* out, bool) {
    const PickSettings& s = pickSettings();
    out[0] = pixelsToUnits(pickPixels(), s.scaleX);
    out[1] = pixelsToUnits(pickPixels(), s.scaleY);
}

void noPointMarker(int32_t, Fixed, Fixed, int32_t) {}

void outsetByFourUnits(FixedRect* rect) {
    // An empty rectangle stays empty; grown, it would turn into an area that covers something.
    if (rect == nullptr || isRectEmpty(*rect)) return;
    growRect(*rect, fixedFromInt(4), fixedFromInt(4));
}

Fixed startUpFromUserUnits(Fixed value) { return fixedMulDiv(value, kStartInternalEm, kStartUserEm); }

}  // namespace

PickToleranceService& pickToleranceService() {
    // Process-wide seam, filled at start-up.
    static PickToleranceService service{&standInPickTolerance, &standInPickTolerancePoint};
    return service;
}

PickSettings& pickSettings() {
    // Process-wide: the stand-in's one view scale, until views keep their own.
    static PickSettings settings;
    return settings;
}

// The entries are filled by position, so their order has to follow the declaration of
// EditorViewHooks.
EditorViewHooks& editorViewHooks() {
    // Process-wide seam, filled at start-up.
    static EditorViewHooks hooks{
        [](ObjRef, const FixedRect*, int32_t, int32_t, int32_t, HitRecord*) { return false; },
        [](ObjRef, const FixedRect*, bool, int32_t, FixedRect* area) {
            if (area) *area = emptyFixedRect;
        },
        [](ObjRef, int32_t, FixedRect* area) {
            if (area) *area = emptyFixedRect;
        },
        [](ObjRef, int32_t, PointReference, const TransformRecord*, int32_t, FixedRect* area, int32_t) {
            if (area) *area = emptyFixedRect;
        },
        [](ObjRef, int32_t, PointReference, FixedPoint*, FixedPoint*, FixedPoint*) { return false; },
        [] {},
        [] {},
        &noPointMarker,
        [](Fixed, Fixed, Fixed, Fixed, int32_t) {},
        &outsetByFourUnits,
        [](ObjRef, CharacterStep, void*, int32_t) {},
        [](ObjRef) { return int32_t{0}; },
        [](ObjRef) {},
        [](ObjRef) {},
    };
    return hooks;
}

UnitScaling& unitScaling() {
    // Process-wide seam, filled at start-up.
    static UnitScaling scaling{&startUpFromUserUnits};
    return scaling;
}
