// What the outline editing code needs from the subsystems built on it: the pick tolerance of the
// application framework, the editor views' hit tests and marks and the unit scaling of the font
// model. Each is a small table that its owner fills at start-up; until then the stand-ins below
// serve (and the tests drive them).
#pragma once
#include <cstdint>

#include "geometry/editing/pointref.h"
#include "geometry/math/fixedrect.h"
#include "geometry/math/transformrecord.h"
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

// ---- Editor views ----
// What the character edits need of the outline views: hit testing and marquee selection of an
// outline's points, the point marks and the drag feedback, and the mark drawing primitives. The
// editor installs its views' forms; until then nothing is hit, nothing is selected and nothing is
// drawn (every area comes back empty), and a mark rectangle grows by 4 units (a view of one pixel
// per unit).
//
// drawPointMarker draws the 8 x 8 mark of a kind centred on a point (kind 6 a box handle, kind 8
// the origin) between beginMarkDrawing and endMarkDrawing; drawMarkLine a one-pixel line;
// outsetRectForMarks grows a rectangle by 4 device pixels on every side.

// A per-character step of a command: character is the edit command standing for the character,
// index its place in the selection.
using CharacterStep = void (*)(ObjRef character, void* data, int32_t index);

struct EditorViewHooks {
    // Fills hit (kind the outline's hit kind, or -1) and answers whether something was hit.
    bool (*hitTestOutline)(ObjRef outline, const FixedRect* pick, int32_t flags, int32_t operation, int32_t layers,
                           HitRecord* hit);
    // Selects what lies in the marquee (toggles when extending); area := the changed area.
    void (*marqueeSelectOutlinePoints)(ObjRef outline, const FixedRect* marquee, bool extend, int32_t markMode,
                                       FixedRect* area);
    void (*drawOutlinePointMarks)(ObjRef outline, int32_t markMode, FixedRect* area);
    // The dragged part of the outline mapped through the drag's matrix; area := what it covers.
    void (*drawOutlineForDrag)(ObjRef outline, int32_t kind, PointReference reference, const TransformRecord* matrix,
                               int32_t markMode, FixedRect* area, int32_t extra);
    // The fixed and moving points of a drag of the referenced point or reference corner.
    bool (*getHitReferencePoints)(ObjRef outline, int32_t kind, PointReference reference, FixedPoint* first,
                                  FixedPoint* second, FixedPoint* third);
    void (*beginMarkDrawing)();
    void (*endMarkDrawing)();
    void (*drawPointMarker)(int32_t kind, Fixed x, Fixed y, int32_t markMode);
    void (*drawMarkLine)(Fixed x0, Fixed y0, Fixed x1, Fixed y1, int32_t markMode);
    void (*outsetRectForMarks)(FixedRect* rect);
    // ---- Commands on the selected characters ----
    // Runs step on every character of the selection ("CharSelection"), each through an edit
    // command standing for it, committed as one undo step named by nameIndex, under a progress
    // window. The stand-in has no selection and runs nothing.
    void (*applyToSelection)(ObjRef view, CharacterStep step, void* data, int32_t nameIndex);
    // The view's edit mode; bit 0: commands work on whole characters rather than on selected
    // points. The stand-in answers 0.
    int32_t (*getEditMode)(ObjRef view);
    // MView::Focus and MView::Unfocus: push and pop the view's drawing focus around work that
    // draws into it. The stand-ins do nothing.
    void (*focusView)(ObjRef view);
    void (*unfocusView)(ObjRef view);
};
EditorViewHooks& editorViewHooks();

inline void drawPointMarker(int32_t kind, Fixed x, Fixed y, int32_t markMode) {
    editorViewHooks().drawPointMarker(kind, x, y, markMode);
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
