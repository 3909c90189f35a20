/*
 * Converts fixed-point lengths between an internal em and a user em, and prints and parses them as
 * text. Both ems sit in one process-wide record read at call time, so a result depends on which
 * setter or FontUnitScaling scope ran last. Outgoing text is converted and then printed, while
 * incoming text is parsed and then converted. Geometry code reaches the inward conversion through
 * a function pointer, which installUnitScaling must set first.
 */
#include "fontmodel/values/units.h"

#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "geometry/editing/editinghooks.h"
#include "geometry/math/planegeometry.h"
#include "runtime/containers/mstring.h"
#include "runtime/core/fixed.h"
#include "runtime/core/numbertext.h"
#include "runtime/core/textutil.h"

#include <cstdio>
#include <cstring>

namespace {

struct Ems {
    Fixed user = kStartUserEm;
    Fixed internal = kStartInternalEm;
    Fixed internalPerUser = fixedDiv(kStartInternalEm, kStartUserEm);
    Fixed userPerInternal = fixedDiv(kStartUserEm, kStartInternalEm);
};
// Process-wide setting: the user and internal ems of unit scaling.
Ems gEms;

void recomputeRatios() {
    gEms.internalPerUser = fixedDiv(gEms.internal, gEms.user);
    gEms.userPerInternal = fixedDiv(gEms.user, gEms.internal);
}

// With ems of 125 and 1000, a user value of 80 becomes 80 * 125 / 1000 = 10. Using both ems avoids
// the rounding already in the stored 16.16 ratio.
Fixed convertFromUserUnits(Fixed value) { return fixedMulDiv(value, gEms.internal, gEms.user); }

void formatPlain(double value, char* buffer) {
    char text[32];
    // %g keeps six significant digits, so 1234.567 prints as 1234.57.
    std::snprintf(text, sizeof text, "%g", value);
    const char* start = text;
    while (*start == ' ') ++start;
    std::memmove(buffer, start, std::strlen(start) + 1);
    // Only text with a point is trimmed, so 100 keeps its zeros. This must precede localizing,
    // which may replace the '.' searched for here.
    if (std::strchr(buffer, '.') != nullptr) trimTrailingZeros(buffer);
    localizeDecimalPoint(buffer);
}

}  // namespace

void setUserUnitsPerEm(Fixed em) {
    // Each em is a divisor in one of the ratios, so zero must not get in.
    if (em <= 0) return;
    gEms.user = em;
    recomputeRatios();
}

void setInternalUnitsPerEm(Fixed em) {
    if (em <= 0) return;
    gEms.internal = em;
    recomputeRatios();
}

Fixed userUnitsPerEm() { return gEms.user; }
Fixed internalUnitsPerEm() { return gEms.internal; }
Fixed internalPerUser() { return gEms.internalPerUser; }
Fixed userPerInternal() { return gEms.userPerInternal; }

Fixed toUserUnits(Fixed value) { return fixedMulDiv(value, gEms.user, gEms.internal); }
int16_t toUserUnitsShort(Fixed value) { return fixedRound(toUserUnits(value)); }

void toUserUnitsPoint(const FixedPoint& point, FixedPoint& out) {
    out = FixedPoint{toUserUnits(point.x), toUserUnits(point.y)};
}

void rectToUserUnits(const FixedRect& rect, FixedRect& out) {
    out = FixedRect{toUserUnits(rect.xmin), toUserUnits(rect.ymin), toUserUnits(rect.xmax), toUserUnits(rect.ymax)};
}

void pointFromUserUnits(const FixedPoint& point, FixedPoint& out) {
    out = FixedPoint{convertFromUserUnits(point.x), convertFromUserUnits(point.y)};
}

double fromUserUnitsDouble(Fixed value) {
    return fixedToDouble(gEms.internal) / fixedToDouble(gEms.user) * fixedToDouble(value);
}

void formatUserUnits(Fixed value, char* buffer) { formatPlain(fixedToDouble(toUserUnits(value)), buffer); }
void formatFixedPlain(Fixed value, char* buffer) { formatPlain(fixedToDouble(value), buffer); }

bool parseUserUnits(char* text, Fixed* out) {
    delocalizeDecimalPoint(text);
    Fixed value = 0;
    if (parseFixed(text, value) != kParseFixedOk) return false;
    *out = convertFromUserUnits(value);
    return true;
}

// The initializers save the current ems before the body overwrites them. Overlapping scopes must
// end in reverse order, or an older pair is restored too early.
FontUnitScaling::FontUnitScaling(ObjRef font) : fUser(gEms.user), fInternal(gEms.internal) {
    const Fixed user = font != kNullObject ? tagFixed(font, tag::UserUnitsPerEm) : 0;
    const Fixed internal = font != kNullObject ? tagFixed(font, tag::UnitsPerEm) : 0;
    gEms.user = user > 0 ? user : kStartUserEm;
    gEms.internal = internal > 0 ? internal : kStartInternalEm;
    recomputeRatios();
}

FontUnitScaling::~FontUnitScaling() {
    gEms.user = fUser;
    gEms.internal = fInternal;
    recomputeRatios();
}

void freePathEngineBuffers() {}

void installUnitScaling() { unitScaling().fromUserUnits = &convertFromUserUnits; }
