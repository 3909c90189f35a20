// What the outline editing code needs from the subsystems built on it: the pick tolerance of the
// application framework, the point marks of the editor views and the unit scaling of the font
// model. Each is a small table that its owner fills at start-up; until then the stand-ins below
// serve (and the tests drive them).
#pragma once
#include <cstdint>

#include "runtime/core/types.h"

// ---- Pick tolerance ----
// The pick distance is a number of screen pixels (preference 24) turned into character units at
// the current view scale. pickTolerance(cap) limits it to 1.5 pixels when cap is set, unless the
// uncapped view option (preference 29) is on; pickTolerancePoint gives the uncapped distance for
// both axes (out[0] horizontal, out[1] vertical).

struct PickToleranceService {
    Fixed (*pickTolerance)(bool cap);
    void (*pickTolerancePoint)(ObjRef view, Fixed* out, bool flag);
};
PickToleranceService& pickToleranceService();

inline Fixed pickTolerance(bool cap) { return pickToleranceService().pickTolerance(cap); }
inline void pickTolerancePoint(ObjRef view, Fixed* out, bool flag) {
    pickToleranceService().pickTolerancePoint(view, out, flag);
}

// The stand-in's view scale: 1.0 pixel per unit on both axes. The distance and the cap come from
// the preferences (24 and 29).
struct PickSettings {
    Fixed scaleX = kFixedOne;  // pixels per character unit
    Fixed scaleY = kFixedOne;
};
PickSettings& pickSettings();

// ---- Point marks ----
// drawPointMarker draws the 8 x 8 mark of a kind centred on a point (kind 6 a box handle, kind 8
// the origin); nothing is drawn until the editor installs its mark drawing.

struct MarkDrawing {
    void (*drawPointMarker)(int32_t kind, Fixed x, Fixed y, int32_t markMode);
};
MarkDrawing& markDrawing();

inline void drawPointMarker(int32_t kind, Fixed x, Fixed y, int32_t markMode) {
    markDrawing().drawPointMarker(kind, x, y, markMode);
}

// ---- Unit scaling ----
// fromUserUnits turns a value in the units shown to the user into internal units: value x
// internal em / user em, in double precision, limited to +-32767.0. The stand-in uses the
// start-up ems, 125 internal units to 1000 user units.

struct UnitScaling {
    Fixed (*fromUserUnits)(Fixed value);
};
UnitScaling& unitScaling();

inline Fixed fromUserUnits(Fixed value) { return unitScaling().fromUserUnits(value); }
