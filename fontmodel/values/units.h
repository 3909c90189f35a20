// Unit scaling: outlines are held at an em of 125 internal units, and everything the user sees
// and types is in user units, the units of the source font's em (font tag 176, 1000 by
// default). The current pair of ems is program-wide and follows the current font window; the
// conversions use the two ems directly, in double precision, saturating at +-32767.0.
#pragma once
#include "runtime/core/types.h"

inline constexpr Fixed kStartUserEm = 1000 * kFixedOne;
inline constexpr Fixed kStartInternalEm = 125 * kFixedOne;

// Each stores one em and recomputes the two ratios; a value of 0 or less is ignored.
void setUserUnitsPerEm(Fixed em);
void setInternalUnitsPerEm(Fixed em);
Fixed userUnitsPerEm();
Fixed internalUnitsPerEm();
Fixed internalPerUser();  // internal em / user em
Fixed userPerInternal();  // user em / internal em

Fixed toUserUnits(Fixed value);
int16_t toUserUnitsShort(Fixed value);
void toUserUnitsPoint(const FixedPoint& point, FixedPoint& out);
void rectToUserUnits(const FixedRect& rect, FixedRect& out);
// fromUserUnits itself is the entry of geometry/editing/editinghooks.h, which this fills.
void pointFromUserUnits(const FixedPoint& point, FixedPoint& out);
double fromUserUnitsDouble(Fixed value);

// The user-unit text of an internal value ("%g", trailing zeros dropped, the system's decimal
// separator); buffer holds 32 bytes. formatFixedPlain prints the value unconverted.
void formatUserUnits(Fixed value, char* buffer);
void formatFixedPlain(Fixed value, char* buffer);
// Parses a user-unit number (the text's decimal separator is made '.' in place); false and out
// unchanged when the text is not a number.
bool parseUserUnits(char* text, Fixed* out);

// The unit scaling of a run that writes a font (a generation, a metrics export, a strike
// generation): the font's own ems (tag 176, 1000 without one; tag 18, 125 without one) for the
// run's length, whichever font window set the scaling last, and the ems before it put back when
// the run ends, however it ends.
class FontUnitScaling {
public:
    explicit FontUnitScaling(ObjRef font);
    ~FontUnitScaling();
    FontUnitScaling(const FontUnitScaling&) = delete;
    FontUnitScaling& operator=(const FontUnitScaling&) = delete;

private:
    Fixed fUser, fInternal;
};

// The path engine's scratch buffers: the engine has none yet.
void freePathEngineBuffers();

// Installs the conversion behind the geometry's unit-scaling entry (at start-up).
void installUnitScaling();
