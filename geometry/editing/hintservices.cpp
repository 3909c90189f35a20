/*
 * Gives each entry of the hinting table a do-nothing function and hands out the one live table.
 * That table starts as a copy of the constant defaults, so code may call through it before the
 * hinting library stores its own functions, and storing them leaves the defaults unchanged.
 */
#include "geometry/editing/hintservices.h"

namespace {

void noAutoHint(ObjRef, int32_t) {}
uint16_t noneSelected(ObjRef, FixedRect*, int32_t) { return 0; }
ObjRef noCopy(ObjRef) { return kNullObject; }
void noState(ObjRef, int32_t) {}
void noStems(ObjRef) {}
ObjRef noHints(ObjRef) { return kNullObject; }
void noTransform(ObjRef, const TransformRecord*) {}
void noSwap(ObjRef, int32_t, int32_t) {}
void noMove(ObjRef, Fixed, Fixed) {}
bool noHintHit(ObjRef, const FixedRect*, int32_t, HitRecord*) { return false; }
bool noZoneHit(ObjRef, const FixedRect*, int32_t, int32_t, HitRecord*) { return false; }
void noZoneMove(ObjRef, Fixed) {}
void noMarquee(ObjRef, const FixedRect*, bool, FixedRect*) {}
void noDrag(ObjRef, const TransformRecord*, int32_t, FixedRect*) {}
bool anyHintData(ObjRef) { return true; }

}  // namespace

const HintServices& hintServiceStandIns() {
    // Initialisers match the fields of HintServices by position. Entries of the same type, such as
    // the withdraw and register pair, can change places without a compile error.
    static const HintServices standIns{&noAutoHint, &noneSelected, &noCopy,      &noState,
                                       &noStems,    &noStems,      &noHints,     &noTransform,
                                       &noSwap,     &noMove,       &noHintHit,   &noZoneHit,
                                       &noneSelected, &noZoneMove, &noMarquee,   &noDrag,
                                       &noDrag,     &anyHintData};
    return standIns;
}

HintServices& hintServices() {
    // Process-wide seam, filled at start-up.
    static HintServices services = hintServiceStandIns();
    return services;
}
