/*
 * Fills the table of function pointers through which outline editing reaches the hinting code.
 * Functions with a fitting signature go in directly; others sit behind small adapters that
 * reorder, narrow or drop arguments. The table's soundness check walks a font's clusters, its
 * zones and the hint sets of its characters, and stops at the first object of a wrong class or
 * zone with its edges reversed.
 */
#include "hinting/services.h"

#include "fontmodel/fonts/font.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "geometry/editing/hintservices.h"
#include "hinting/editing/hintmarks.h"
#include "hinting/editing/hintpicking.h"
#include "hinting/editing/zoneedit.h"
#include "hinting/model/clusters.h"
#include "hinting/model/hintset.h"
#include "hinting/model/operations.h"
#include "hinting/model/zones.h"
#include "runtime/containers/array.h"
#include "runtime/containers/dict.h"

namespace {

// Each list of a hint set is null or of its kind's class: a list of another class would have
// its records read with the wrong size.
bool hintSetIsSound(ObjRef set) {
    for (int32_t k = 0; k < arrayCount(set); ++k) {
        ObjRef list = kNullObject;
        getObjectRef(set, k, &list);
        if (list == kNullObject) continue;
        // The bound is tested first because a slot past the known kinds has no class to compare
        // with; such a slot must be null. The class must match exactly, so a derived one fails
        // too.
        if (k >= kHintListKinds || classOf(list) != hintListClass(k)) return false;
    }
    return true;
}

bool clustersAreSound(ObjRef clusters) {
    if (!isKindOf(clusters, cls::Clusters)) return false;
    for (int32_t k = 0; k < arrayCount(clusters); ++k) {
        ObjRef cluster = kNullObject;
        getObjectRef(clusters, k, &cluster);
        if (cluster == kNullObject) continue;
        if (!isKindOf(cluster, cls::Cluster)) return false;
        ClusterRecord r;
        for (int32_t i = 0; getClusterMember(cluster, i, r); ++i)
            if (r.members != kNullObject && !isKindOf(r.members, cls::MRealArray)) return false;
    }
    return true;
}

bool zonesAreSound(ObjRef zones) {
    if (!isKindOf(zones, cls::BlueZone)) return false;
    BlueZoneRecord z;
    // getBlueZone ends the loop by failing past the last zone; a flat zone, with equal edges,
    // passes.
    for (int32_t k = 0; getBlueZone(zones, k, z); ++k)
        if (z.bottom > z.top) return false;
    return true;
}

// Absent parts pass: a font without clusters, zones or a character table is sound, and so is a
// character without hints.
bool fontHintDataIsSound(ObjRef font) {
    if (ObjRef clusters = tagObject(font, tag::Clusters); clusters != kNullObject && !clustersAreSound(clusters))
        return false;
    if (ObjRef zones = tagObject(font, tag::BlueZones); zones != kNullObject && !zonesAreSound(zones)) return false;
    const ObjRef table = fontCharacterTable(font);
    if (table == kNullObject) return true;
    for (int32_t i = 0; i < send(sel::Dict::EntryCount, table); ++i) {
        ObjRef character = dictObjectAt(table, i);
        if (character == kNullObject) continue;
        ObjRef set = tagObject(character, tag::Hints);
        if (set != kNullObject && (!isKindOf(set, cls::CharHint) || !hintSetIsSound(set))) return false;
    }
    return true;
}

}  // namespace

void installHintingServices() {
    HintServices& h = hintServices();
    h.autoHintFont = &autoHintFont;
    // Null and objects that are not hint sets are ignored, and the state is cut to 16 bits before
    // it becomes the set's origin.
    h.setHintState = [](ObjRef hints, int32_t state) {
        if (hints != kNullObject && isKindOf(hints, cls::CharHint))
            send(sel::CharHint::SetOrigin, hints, static_cast<uint16_t>(state));
    };
    h.withdrawHintStems = &removeCharacterHintWidths;
    h.registerHintStems = &addCharacterHintWidths;
    h.transformHintLists = &transformHintLists;
    h.hintDataIsSound = &fontHintDataIsSound;
    // Hint editing in the outline view; the mark mode and the operation are not used.
    h.countSelectedHints = &countSelectedHints;
    h.copyWithoutSelectedHints = &copyWithoutSelectedHints;
    h.getHintsIfSelected = &getHintsIfSelected;
    // The point reference arrives packed in one word; its index alone goes on, ahead of the kind.
    h.swapHintEdges = [](ObjRef character, int32_t kind, int32_t reference) {
        swapHintEdges(character, PointReference::fromWord(static_cast<uint32_t>(reference)).index, kind);
    };
    h.moveSelectedHints = [](ObjRef character, Fixed dx, Fixed dy) { moveSelectedHints(character, dx, dy); };
    h.hitTestHints = &hitTestHints;
    // The hit record is not passed on, so the caller learns of a hit through the returned value.
    h.hitTestZoneEdges = [](ObjRef character, const FixedRect* pick, int32_t flags, int32_t, HitRecord*) {
        return hitTestZoneEdges(character, pick, flags);
    };
    h.countSelectedZones = &countSelectedZones;
    h.moveCharacterZoneEdges = &moveCharacterZoneEdges;
    h.marqueeSelectHints = &marqueeSelectHints;
    h.drawZonesForDrag = [](ObjRef character, const TransformRecord* matrix, int32_t mode, FixedRect* area) {
        drawZonesForDrag(character, matrix, mode, area);
    };
    h.drawHintsForDrag = [](ObjRef character, const TransformRecord* matrix, int32_t, FixedRect* area) {
        drawHintsForDrag(character, matrix, area);
    };
}
