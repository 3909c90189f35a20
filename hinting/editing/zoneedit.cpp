/*
 * Selects, moves and edits the alignment zones of a font. Picks set the top and bottom selection
 * bits of a zone, moveZoneEdges shifts the edges that carry them, and the dialog shows the zones
 * as pairs of numbers and rebuilds the list from them at each change. Moving and the field limits
 * take the record before as the lower neighbour and the one after as the upper, so the list must
 * stay sorted from low to high. The dialog's state lives in a ZoneDialog on the stack, which the
 * item callback reaches through the dialog's hook data.
 */
#include "hinting/editing/zoneedit.h"

#include <algorithm>
#include <vector>

#include "fontmodel/characters/character.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "fontmodel/values/units.h"
#include "geometry/editing/editinghooks.h"
#include "geometry/editing/selection.h"
#include "geometry/math/fixedrect.h"
#include "geometry/paths/pathbase.h"
#include "hinting/editing/markplacement.h"
#include "hinting/editing/viewhooks.h"
#include "hinting/model/clusters.h"
#include "hinting/model/operations.h"
#include "runtime/containers/array.h"
#include "runtime/core/dialogs.h"
#include "runtime/core/failure.h"

namespace {

// a + b in 64 bits, limited to 32; b may be a negated or doubled 16.16 value.
Fixed plus(Fixed a, int64_t b) { return fixedFromRaw(saturate32(int64_t{fixedRaw(a)} + b)); }
// A negated value should go to the 64-bit form above, because negating the lowest Fixed would
// overflow.
Fixed plus(Fixed a, Fixed b) { return plus(a, int64_t{fixedRaw(b)}); }

ObjRef zoneListOf(ObjRef font) {
    if (font == kNullObject) return kNullObject;
    const ObjRef zones = tagObject(font, tag::BlueZones);
    return zones != kNullObject && isKindOf(zones, cls::BlueZone) ? zones : kNullObject;
}

// The two lowest bits hold the kind; bit 0 of it is what separates top zones from bottom zones
// below.
uint32_t zoneKind(const BlueZoneRecord& z) { return z.zoneFlags & 3; }

// ---- Selecting the extreme nodes inside the selected zones ----

struct ExtremeSearch {
    std::vector<BlueZoneRecord> zones;
};

// Selects a node when it lies in one of the zones and is extreme in that zone's direction compared
// with its two neighbours along the contour.
bool selectExtremeNode(SegmentVisit* visit, void* data) {
    const auto& search = *static_cast<const ExtremeSearch*>(data);
    if (!visit->hasPrevious || visit->nextIndex < 0) return false;  // the end of an open contour
    const Fixed y = visit->current[1].y;
    const Fixed before = visit->previous[1].y, after = visit->next[1].y;
    for (const BlueZoneRecord& z : search.zones) {
        // Both edges of a zone belong to it.
        if (y < z.bottom || y > z.top) continue;
        const bool top = (zoneKind(z) & 1) != 0;
        // Equal heights count, so both ends of a flat top are selected: in a top zone from 700 to
        // 715, a node at 710 with neighbours at 500 and 710 qualifies.
        const bool extreme = top ? (y >= before && y >= after) : (y <= before && y <= after);
        if (!extreme) continue;
        visit->current[1].flags |= kPointSelected;
        visit->changedMask |= kChangedCurrent;
        break;
    }
    return false;
}

}  // namespace

// Moves the selected edges by delta, holding zones at least 3 user units apart and within -em to
// twice the em. Returns whether any edge moved.
bool moveZoneEdges(ObjRef zones, Fixed em, Fixed delta) {
    if (zones == kNullObject || delta == 0) return false;
    const int32_t n = arrayCount(zones);
    const Fixed gap = fromUserUnits(3 * kFixedOne);
    bool changed = false;
    for (int32_t step = 0; step < n; ++step) {
        // Moving up, the upper zones go first, so a zone never passes the one it moves toward.
        const int32_t i = delta > 0 ? n - 1 - step : step;
        BlueZoneRecord z;
        if (!getBlueZone(zones, i, z) || !(z.zoneFlags & (kZoneTopSelected | kZoneBottomSelected))) continue;
        BlueZoneRecord other;
        // The neighbour is read from the list at each step, so a neighbour that moved earlier in
        // this loop counts with its new place.
        Fixed lower = i > 0 && getBlueZone(zones, i - 1, other) ? plus(other.top, gap) : plus(0, -int64_t{fixedRaw(em)});
        Fixed upper = i + 1 < n && getBlueZone(zones, i + 1, other) ? plus(other.bottom, -int64_t{fixedRaw(gap)})
                                                                    : plus(0, 2 * int64_t{fixedRaw(em)});
        const bool top = z.zoneFlags & kZoneTopSelected, bottom = z.zoneFlags & kZoneBottomSelected;
        // When one edge moves alone, the zone's other edge is its limit, so top and bottom cannot
        // cross.
        if (top && !bottom) lower = z.bottom;
        if (bottom && !top) upper = z.top;
        // Neighbours closer than the gaps leave no room: the edge stays.
        if (lower > upper) continue;
        const BlueZoneRecord before = z;
        // Each edge is clamped by itself. With a zone from 700 to 715, the next one starting at
        // 730 and delta 20, the upper limit is 727: the bottom goes to 720 and the top stops at
        // 727.
        if (top) z.top = std::clamp(plus(z.top, delta), lower, upper);
        if (bottom) z.bottom = std::clamp(plus(z.bottom, delta), lower, upper);
        if (z.top == before.top && z.bottom == before.bottom) continue;
        setBlueZone(zones, i, z);
        changed = true;
    }
    // The set is marked as user defined only if an edge really moved; the dialog reads this mark
    // when it opens.
    if (changed) send(sel::BlueZone::SetFlags, zones, send(sel::BlueZone::GetFlags, zones) | kZonesUserDefined);
    return changed;
}

void moveCharacterZoneEdges(ObjRef font, Fixed delta) { moveZoneEdges(zoneListOf(font), fontEm(font), delta); }

// Tests the pick against the zones' bars and sets or toggles their edge bits, and with flag 2 goes
// on to select the extreme nodes in the selected zones.
bool hitTestZoneEdges(ObjRef character, const FixedRect* pick, int32_t flags) {
    const ObjRef zones = zoneListOf(characterFont(character));
    if (zones == kNullObject || pick == nullptr) return false;
    // Two pixels of slack above and below make a thin zone easier to hit.
    const Fixed t = markSpacingForPixels(fixedFromInt(2));
    const bool extend = flags & 1;
    bool hit = false;
    BlueZoneRecord z;
    for (int32_t i = 0; getBlueZone(zones, i, z); ++i) {
        const Fixed x = zoneMarkX(character, i);
        const Fixed low = plus(z.bottom, -int64_t{fixedRaw(t)}), high = plus(z.top, t);
        const bool isHit = pick->xmin <= x && x <= pick->xmax && low <= pick->ymax && pick->ymin <= high;
        uint32_t bits = 0;
        if (isHit) {
            hit = true;
            // A pick reaching past an end takes that edge, and one past neither end takes both.
            // For a zone from 700 to 715 with slack 4 the ends are 696 and 719: a pick from 717 to
            // 721 selects the top alone, one from 705 to 709 both edges.
            if (pick->ymax >= high) bits |= kZoneTopSelected;
            if (low >= pick->ymin) bits |= kZoneBottomSelected;
            if (bits == 0) bits = kZoneTopSelected | kZoneBottomSelected;
        }
        const uint32_t edges = kZoneTopSelected | kZoneBottomSelected;
        // Without extend each zone is rewritten, so those not hit lose their selection; with it
        // only the hit ones are touched, and their bits toggle.
        if (!extend) z.zoneFlags = (z.zoneFlags & ~edges) | bits;
        else if (isHit) z.zoneFlags ^= bits;
        else continue;
        setBlueZone(zones, i, z);
    }
    if (hit && (flags & 2)) {
        const ObjRef outline = characterOutline(character);
        if (outline != kNullObject) {
            if (!extend) {
                const bool off = false;
                forEachNode(outline, &setNodeSelection, const_cast<bool*>(&off));
            }
            ExtremeSearch search;
            // The zones are read again because the loop above has just changed their flags. When
            // extending, zones selected earlier take part too.
            for (int32_t i = 0; getBlueZone(zones, i, z); ++i)
                if (z.zoneFlags & (kZoneTopSelected | kZoneBottomSelected)) search.zones.push_back(z);
            if (!search.zones.empty()) forEachSegment(outline, &selectExtremeNode, &search);
        }
    }
    return hit;
}

uint16_t countSelectedZones(ObjRef character, FixedRect* bounds, int32_t mask) {
    const ObjRef zones = zoneListOf(characterFont(character));
    uint16_t count = 0;
    BlueZoneRecord z;
    for (int32_t i = 0; getBlueZone(zones, i, z); ++i) {
        // With 0x8000 in the mask the zones count whether selected or not. The other bits of the
        // mask are not looked at.
        if (!(mask & 0x8000) && !(z.zoneFlags & (kZoneTopSelected | kZoneBottomSelected))) continue;
        ++count;
        if (bounds) {
            const Fixed x = zoneMarkX(character, i);
            // The rectangle is only extended, so the caller sets it up first.
            extendRectToPoint(*bounds, x, z.bottom);
            extendRectToPoint(*bounds, x, z.top);
        }
    }
    return count;
}

// ---- The alignment-zone dialog ----

namespace {

constexpr int32_t kItemAutomatic = 5;
constexpr int32_t kItemBaseline = 6;
// Each zone has two neighbouring items, the bottom at the even number and the top at the odd one.
// The baseline has 6 and 7, the other top zones 8 to 19, the bottom zones 20 to 29.
constexpr int32_t kItemFirstTop = 8;
constexpr int32_t kItemFirstBottom = 20;
constexpr int32_t kItemLast = 29;

// The dialog's state while it runs (one at a time).
struct ZoneDialog {
    ObjRef font = kNullObject;
    ObjRef view = kNullObject;
    ObjRef zones = kNullObject;
    // Copied into the zone list's flags by each rebuild.
    bool userDefined = false;
    // Zones the fields cannot show, put back at every rebuild.
    std::vector<BlueZoneRecord> hidden;
    // What each field showed when it was last filled.
    int32_t shown[kItemLast + 1] = {};
};

int32_t userValue(Fixed v) { return toUserUnitsShort(v); }
int32_t userEm(ObjRef font) { return toUserUnitsShort(fontEm(font)); }

// Which pair of fields shows each zone (-1 for none), and the zones that have none.
std::vector<int32_t> fieldPairsOf(ObjRef zones, std::vector<BlueZoneRecord>* hidden) {
    // The result has one entry per zone in list order, the item number of its bottom field. Hidden
    // zones are appended to what the caller's vector holds, so it must be cleared before a second
    // use.
    std::vector<int32_t> pairOf;
    int32_t tops = 0, bottoms = 0;
    bool baseline = false;
    BlueZoneRecord z;
    for (int32_t i = 0; getBlueZone(zones, i, z); ++i) {
        int32_t item = -1;
        // Only the first baseline gets the baseline fields; a further one matches none of the
        // branches and counts as hidden.
        if (zoneKind(z) == kZoneBaseline && !baseline) {
            item = kItemBaseline;
            baseline = true;
        } else if ((zoneKind(z) & 1) && zoneKind(z) != kZoneBaseline && tops < kZoneTopPairs) {
            // The third top zone gets 8 + 2 * 2 = 12, that is, items 12 and 13.
            item = kItemFirstTop + 2 * tops++;
        } else if (zoneKind(z) == kZoneBottom && bottoms < kZoneBottomPairs) {
            item = kItemFirstBottom + 2 * bottoms++;
        }
        if (item < 0 && hidden) hidden->push_back(z);
        pairOf.push_back(item);
    }
    return pairOf;
}

// With describe set the items are created with their limits, which happens once before the dialog
// runs; otherwise only the values of existing items are replaced.
void showZonesInFields(ZoneDialog& d, bool describe) {
    const int32_t em = userEm(d.font);
    // Fields without a zone must show 0, as a pair of zeros is read back as no zone.
    for (int32_t item = kItemBaseline; item <= kItemLast; ++item) d.shown[item] = 0;
    const std::vector<int32_t> pairs = fieldPairsOf(d.zones, nullptr);
    BlueZoneRecord z;
    int32_t lower[kItemLast + 1], upper[kItemLast + 1];
    // Fields without a zone get the widest limits: with an em of 1000, from -1000 to 2000.
    std::fill(std::begin(lower), std::end(lower), -em);
    std::fill(std::begin(upper), std::end(upper), 2 * em);
    for (int32_t i = 0; getBlueZone(d.zones, i, z); ++i) {
        const int32_t item = pairs[static_cast<size_t>(i)];
        if (item < 0) continue;
        d.shown[item] = userValue(z.bottom);
        d.shown[item + 1] = userValue(z.top);
        int32_t lo = 0, hi = 0;
        zoneFieldLimits(d.zones, i, em, &lo, &hi);
        // Both fields of a pair share the limits set by the neighbouring zones.
        lower[item] = lower[item + 1] = lo;
        upper[item] = upper[item + 1] = hi;
    }
    for (int32_t item = kItemBaseline; item <= kItemLast; ++item) {
        if (describe) addIntegerItem(item, d.shown[item], lower[item], upper[item]);
        else setDialogItemValue(item, d.shown[item]);
    }
}

// Replaces the whole list by what the fields say. Zones without fields survive only through
// d.hidden, so that must match the list before this runs.
void rebuildZones(ZoneDialog& d) {
    std::vector<ZoneFieldPair> tops, bottoms;
    readZoneDialogFields(&tops, &bottoms);
    send(sel::Atom::SetElementCount, d.zones, 0);
    bool first = true;
    for (const ZoneFieldPair& p : tops) {
        // The first pair becomes the baseline zone, as readZoneDialogFields puts the baseline in
        // front of the other tops. Field values are in user units and are converted here.
        BlueZoneRecord z{first ? kZoneBaseline : kZoneTop, fromUserUnits(fixedFromInt(p.bottom)),
                         fromUserUnits(fixedFromInt(p.top))};
        // The two numbers may have been typed in either order.
        if (z.bottom > z.top) std::swap(z.bottom, z.top);
        insertBlueZone(d.zones, &z);
        first = false;
    }
    for (const ZoneFieldPair& p : bottoms) {
        BlueZoneRecord z{kZoneBottom, fromUserUnits(fixedFromInt(p.bottom)), fromUserUnits(fixedFromInt(p.top))};
        if (z.bottom > z.top) std::swap(z.bottom, z.top);
        insertBlueZone(d.zones, &z);
    }
    // The loop copies each record, because insertBlueZone takes a pointer it could write through.
    for (BlueZoneRecord z : d.hidden) insertBlueZone(d.zones, &z);
    const int32_t flags = send(sel::BlueZone::GetFlags, d.zones);
    send(sel::BlueZone::SetFlags, d.zones, d.userDefined ? (flags | kZonesUserDefined) : (flags & ~kZonesUserDefined));
    // The view is refreshed at each rebuild, so edits show while the dialog is still open.
    refreshHintView(d.view);
}

void zoneDialogItemChanged(int32_t phase, int32_t item) {
    auto* run = static_cast<ZoneDialog*>(dialogHookData());
    if (phase != kDialogItemChanged || run == nullptr) return;
    ZoneDialog& d = *run;
    if (item == kItemAutomatic) {
        // The font is hinted before its zones are built. Afterwards the hidden zones and the
        // fields are taken anew from the list, since the rebuild at the end puts the list together
        // from those two.
        autoHintFont(d.font, 0);
        ObjRef zones = d.zones;
        buildAutomaticZones(d.font, &zones);
        d.hidden.clear();
        fieldPairsOf(d.zones, &d.hidden);
        showZonesInFields(d, false);
        enableDialogItem(kItemAutomatic, false);
        d.userDefined = false;
    } else {
        int32_t value = 0;
        // Only a value that cannot be read or differs from the one filled in marks the zones as
        // user defined, so a call without an edit changes nothing there. Typing the old number
        // back does not undo the mark.
        if (!fetchDialogItemValue(item, &value) || value != d.shown[item]) {
            enableDialogItem(kItemAutomatic, true);
            d.userDefined = true;
        }
    }
    rebuildZones(d);
}

}  // namespace

// Gives limits in whole user units, 3 away from the neighbours: with the zone below ending at 0
// and the one above starting at 500, they are 3 and 497. Without a neighbour they are -em and
// twice the em.
void zoneFieldLimits(ObjRef zones, int32_t index, int32_t em, int32_t* lower, int32_t* upper) {
    BlueZoneRecord z;
    const Fixed gap = 3 * kFixedOne;
    const int32_t n = zones == kNullObject ? 0 : arrayCount(zones);
    *lower = index > 0 && getBlueZone(zones, index - 1, z) ? fixedRound(plus(toUserUnits(z.top), gap)) : -em;
    *upper = index + 1 < n && getBlueZone(zones, index + 1, z) ? fixedRound(plus(toUserUnits(z.bottom), -int64_t{fixedRaw(gap)}))
                                                               : 2 * em;
}

// A pair counts only when both of its fields can be read. The pair's place in the dialog, not its
// value, decides whether it is a top or a bottom zone.
void readZoneDialogFields(std::vector<ZoneFieldPair>* tops, std::vector<ZoneFieldPair>* bottoms) {
    tops->clear();
    bottoms->clear();
    auto pair = [](int32_t item, ZoneFieldPair& out) {
        return fetchDialogItemValue(item, &out.bottom) && fetchDialogItemValue(item + 1, &out.top);
    };
    ZoneFieldPair p{};
    const bool baseline = pair(kItemBaseline, p);
    // Kept apart because p is filled again for each later pair, while the baseline can be judged
    // only once the other tops are known.
    const ZoneFieldPair base = p;
    for (int32_t item = kItemFirstTop; item < kItemFirstBottom; item += 2)
        if (pair(item, p) && (p.bottom != 0 || p.top != 0)) tops->push_back(p);
    // A baseline of 0 and 0 with no other top zone is no zone.
    if (baseline && !(tops->empty() && base.bottom == 0 && base.top == 0)) tops->insert(tops->begin(), base);
    for (int32_t item = kItemFirstBottom; item < kItemLast; item += 2)
        if (pair(item, p) && (p.bottom != 0 || p.top != 0)) bottoms->push_back(p);
}

// Runs the dialog on the list from fontZones and returns whether it was closed with button 1.
// False also comes back without a dialog when there is no font or no zone list.
bool editAlignmentZones(ObjRef font, ObjRef view) {
    if (font == kNullObject) return false;
    ZoneDialog d;
    d.font = font;
    d.view = view;
    d.zones = fontZones(font);
    if (d.zones == kNullObject) return false;
    // Holds the list for as long as the dialog and its callback work on it.
    Retained zones(d.zones);
    d.userDefined = (send(sel::BlueZone::GetFlags, d.zones) & kZonesUserDefined) != 0;
    // The hidden zones must be known before the first item change, as each rebuild empties the
    // list.
    fieldPairsOf(d.zones, &d.hidden);
    beginDialog(1, 2);
    // The callback finds its state here, so d has to outlive the dialog.
    setDialogHookData(&d);
    // Aborts the dialog if anything below leaves this function early by an exception; open is
    // cleared once the normal end is reached, so that disposeDialog alone closes it.
    struct Described {
        bool open = true;
        ~Described() {
            if (open) abortDialog();
        }
    } described;
    addButtonItem(1);
    addButtonItem(2);
    addButtonItem(kItemAutomatic);
    showZonesInFields(d, true);
    setDialogItemCallback(&zoneDialogItemChanged,
                          {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29});
    // The automatic button is of use only when the zones differ from the automatic ones by the
    // user's hand.
    enableDialogItem(kItemAutomatic, d.userDefined);
    const bool accepted = runDialog(kZoneDialog) == 1;
    if (accepted) {
        // The fields are read once more, so the maximum zone height is taken from a list that
        // matches them.
        rebuildZones(d);
        updateMaxZoneHeight(font, d.zones);
    }
    described.open = false;
    disposeDialog();
    return accepted;
}
