/*
 * Keeps a font's alignment zones in step with the heights of its characters. Counting a character
 * takes its former top and bottom out of the height clusters, adds the present ones and stores
 * them on the character, so that the next count knows what to withdraw. Unless the user defined
 * the zones, the list is then rebuilt from the clusters. insertBlueZone gives the list its order
 * and gaps, trimming or refusing a zone that comes too close to one already there.
 */
#include "hinting/model/zones.h"

#include <algorithm>
#include <cstring>

#include "fontmodel/characters/character.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "geometry/editing/editinghooks.h"
#include "geometry/editing/selection.h"
#include "geometry/math/transform.h"
#include "hinting/model/clusters.h"
#include "runtime/containers/array.h"

namespace {

// Top and bottom heights live in these cluster kinds.
constexpr int32_t kTopsKind = 5, kBottomsKind = 6, kBaselineKind = 7, kXHeightKind = 8, kCapHeightKind = 9,
                  kAscenderKind = 10, kDescenderKind = 11;
constexpr int32_t kStoredBottomTag = 159, kStoredTopTag = 160, kMaxZoneHeightTag = 8;

struct Group {
    int32_t kind;
    bool top;
    const char* members;
};
// A letter can feed two groups: p counts its bottom as a descender and its top as an x-height. J
// and Q are left out of the baseline group, so of these groups they feed just the cap height.
constexpr Group kGroups[] = {
    {kBaselineKind, false, "ABCDEFGHIKLMNOPRSTUVWXYZabcdefhiklmnorstuvwxz"},
    {kDescenderKind, false, "gjpqy"},
    {kCapHeightKind, true, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
    {kXHeightKind, true, "acegmnopqrsuvwxyz"},
    {kAscenderKind, true, "bdfhkl"},
};

void writeZone(ObjRef zones, int32_t index, const BlueZoneRecord& z) {
    const uint32_t at = elementOffset(zones, index);
    writeField<uint32_t>(zones, at, z.zoneFlags);
    writeField<Fixed>(zones, at + 4, z.bottom);
    writeField<Fixed>(zones, at + 8, z.top);
}

// Zone edges and margins are added and compared in 64 bits and limited to 32 where they are kept.
int64_t wide(Fixed a) { return fixedRaw(a); }
int64_t plus(Fixed a, Fixed b) { return wide(a) + wide(b); }
int64_t minus(Fixed a, Fixed b) { return wide(a) - wide(b); }
Fixed limited(int64_t v) { return fixedFromRaw(saturate32(v)); }

int32_t zoneListGetFlags(SelectorValue, ObjRef self) { return readField<int32_t>(self, kBlueZoneFlagsOffset); }
void zoneListSetFlags(SelectorValue, ObjRef self, int32_t flags) {
    writeField<int32_t>(self, kBlueZoneFlagsOffset, flags);
}

void zoneListTransform(SelectorValue, ObjRef self, const TransformRecord* matrix) {
    const int32_t n = arrayCount(self);
    for (int32_t i = 0; i < n; ++i) {
        BlueZoneRecord z;
        getBlueZone(self, i, z);
        z.bottom = transformCoordinate(*matrix, z.bottom, true);
        z.top = transformCoordinate(*matrix, z.top, true);
        // A mirroring matrix turns edges 700 and 710 into -700 and -710; the swap keeps bottom at
        // or below top, which zoneContains relies on.
        if (z.bottom > z.top) std::swap(z.bottom, z.top);
        writeZone(self, i, z);
    }
}

// The most populated record of a height cluster as a zone, false when it has none.
bool zoneFromCluster(ObjRef font, int32_t kind, uint32_t zoneKind, BlueZoneRecord& out) {
    ObjRef cluster = existingFontCluster(font, kind);
    ClusterRecord r;
    // A failure leaves out as it was passed, which is how the baseline keeps its default in
    // buildAutomaticZones.
    if (cluster == kNullObject || !getClusterMember(cluster, 0, r) || r.count == 0) return false;
    out = BlueZoneRecord{zoneKind, r.minWidth, r.maxWidth};
    return true;
}

bool inGroup(const Group& g, int32_t code) {
    // The range is checked before the cast: code 0 would match the string's terminator, and code
    // 321 would be cut to 65 and pass for A.
    return code >= 65 && code <= 122 && std::strchr(g.members, static_cast<char>(code)) != nullptr;
}

}  // namespace

bool getBlueZone(ObjRef zones, int32_t index, BlueZoneRecord& out) {
    if (zones == kNullObject || index < 0 || index >= arrayCount(zones)) return false;
    const uint32_t at = elementOffset(zones, index);
    out.zoneFlags = readField<uint32_t>(zones, at);
    out.bottom = readField<Fixed>(zones, at + 4);
    out.top = readField<Fixed>(zones, at + 8);
    return true;
}

void setBlueZone(ObjRef zones, int32_t index, const BlueZoneRecord& zone) {
    if (zones != kNullObject && index >= 0 && index < arrayCount(zones)) writeZone(zones, index, zone);
}

bool insertBlueZone(ObjRef zones, BlueZoneRecord* zone) {
    BlueZoneRecord z = *zone;
    // A flat zone gets one user unit on each side, so 500 to 500 becomes 499 to 501 before it is
    // fitted.
    if (z.bottom == z.top) {
        const Fixed unit = fromUserUnits(kFixedOne);
        z.bottom = limited(minus(z.bottom, unit));
        z.top = limited(plus(z.top, unit));
    }
    const Fixed gap = fromUserUnits(3 * kFixedOne);
    const int32_t count = arrayCount(zones);
    // Stops at the first zone whose bottom is not below the new one's. With an equal bottom the
    // new zone lands before it, and the gap then leaves it no height, so it is refused.
    int32_t i = 0;
    BlueZoneRecord other;
    while (i < count && getBlueZone(zones, i, other) && other.bottom < z.bottom) ++i;
    Fixed prevTop = 0, nextBottom = 0;
    if (i > 0) {
        getBlueZone(zones, i - 1, other);
        prevTop = other.top;
    }
    if (i < count) {
        getBlueZone(zones, i, other);
        nextBottom = other.bottom;
    }
    const Fixed afterPrev = limited(plus(prevTop, gap));
    const Fixed beforeNext = limited(minus(nextBottom, gap));
    if (i == count) {
        // At the end of the list the bottom alone gives way: after a zone ending at 10, 11 to 30
        // becomes 13 to 30 and 11 to 12 is refused.
        if (count > 0) z.bottom = std::max(z.bottom, afterPrev);
        if (z.bottom > z.top) return false;
    } else {
        // Before another zone the top gives way too: with 100 as the next bottom, 50 to 99 becomes
        // 50 to 97.
        z.top = std::min(z.top, beforeNext);
        if (z.bottom > z.top) return false;
        z.bottom = std::min(z.bottom, beforeNext);
        if (i > 0) {
            z.bottom = std::max(z.bottom, afterPrev);
            if (z.bottom > z.top) return false;
            z.top = std::max(z.top, afterPrev);
            if (minus(nextBottom, z.top) < wide(gap)) return false;
        }
    }
    const uint8_t blank[12] = {};
    insertArrayElement(zones, i, blank);
    writeZone(zones, i, z);
    *zone = z;
    return true;
}

bool zoneContains(ObjRef zones, Fixed y) {
    const int32_t n = zones == kNullObject ? 0 : arrayCount(zones);
    BlueZoneRecord z;
    for (int32_t i = 0; i < n; ++i)
        if (getBlueZone(zones, i, z) && z.bottom <= y && y <= z.top) return true;
    return false;
}

void updateMaxZoneHeight(ObjRef font, ObjRef zones) {
    // The height never falls below 22 thousandths of the em, 22 for an em of 1000, even without
    // zones. The product is formed in 64 bits because it can pass 32 before the division.
    Fixed height = fixedFromRaw(static_cast<int32_t>(int64_t{22} * fixedRaw(fontEm(font)) / 1000));
    const int32_t n = zones == kNullObject ? 0 : arrayCount(zones);
    BlueZoneRecord z;
    for (int32_t i = 0; i < n; ++i)
        if (getBlueZone(zones, i, z)) height = std::max(height, limited(minus(z.top, z.bottom)));
    putFixed(font, kMaxZoneHeightTag, 0, height);
}

ObjRef fontZones(ObjRef font) {
    ObjRef zones = tagObject(font, tag::BlueZones);
    if (zones != kNullObject && isKindOf(zones, cls::BlueZone)) return zones;
    putNewObject(font, tag::BlueZones, 0x3000, newObject(cls::BlueZone, 0));
    return tagObject(font, tag::BlueZones);
}

void buildAutomaticZones(ObjRef font, ObjRef* zones) {
    if (*zones == kNullObject) *zones = newObject(cls::BlueZone, 0);
    else send(sel::Atom::SetElementCount, *zones, 0);
    if (tagObject(font, tag::Clusters) == kNullObject) return;
    // Margins between zones are 3 internal units.
    const Fixed m = 3 * kFixedOne;
    // Without baseline statistics the zone runs from -3 to 3 user units, so the later comparisons
    // have a base to work with.
    BlueZoneRecord base{kZoneBaseline, fromUserUnits(-3 * kFixedOne), fromUserUnits(3 * kFixedOne)};
    zoneFromCluster(font, kBaselineKind, kZoneBaseline, base);
    insertBlueZone(*zones, &base);  // base keeps what insertion made of it
    BlueZoneRecord cap;
    const bool hasCap = zoneFromCluster(font, kCapHeightKind, kZoneTop, cap);
    if (hasCap && plus(base.top, m) <= wide(cap.bottom)) insertBlueZone(*zones, &cap);
    BlueZoneRecord x;
    // hasCap tells that the statistics hold a cap height, even if its zone was not inserted. With
    // a cap bottom at 700 the x-height may reach 697 at most.
    if (zoneFromCluster(font, kXHeightKind, kZoneTop, x) && plus(base.top, m) <= wide(x.bottom) &&
        (!hasCap || minus(cap.bottom, m) >= wide(x.top)))
        insertBlueZone(*zones, &x);
    BlueZoneRecord a;
    if (zoneFromCluster(font, kAscenderKind, kZoneTop, a)) {
        bool fits = true;
        if (hasCap) {
            // With caps at 700 to 710, ascenders at 705 to 740 are trimmed to 713 to 740, and 690
            // to 705 becomes 690 to 697. Ascenders lying within the cap zone match neither case
            // and fail the fit, so they add no zone.
            if (cap.top < a.top) a.bottom = std::max<Fixed>(a.bottom, limited(plus(cap.top, m)));
            else if (a.bottom < cap.bottom) a.top = std::min<Fixed>(a.top, limited(minus(cap.bottom, m)));
            fits = wide(a.bottom) >= plus(cap.top, m) || minus(cap.bottom, m) >= wide(a.top);
        }
        if (a.bottom < a.top && fits) insertBlueZone(*zones, &a);
    }
    BlueZoneRecord d;
    if (zoneFromCluster(font, kDescenderKind, kZoneBottom, d) && minus(base.bottom, m) >= wide(d.top))
        insertBlueZone(*zones, &d);
}

void updateZoneStatistics(ObjRef character) {
    ObjRef font = characterFont(character);
    if (font == kNullObject) return;
    FixedRect bounds{};
    ObjRef outline = characterOutline(character);
    if (outline != kNullObject) pathBounds(outline, bounds);
    const bool hasOutline = outline != kNullObject && bounds.ymin < bounds.ymax;
    // The two tags are written together at the first count and removed together, so the bottom one
    // stands for both.
    const bool hadStored = hasTag(character, kStoredBottomTag);
    const Fixed storedBottom = hadStored ? tagFixed(character, kStoredBottomTag) : 0;
    const Fixed storedTop = hadStored ? tagFixed(character, kStoredTopTag) : 0;
    // A missing stored height or outline counts as a change, so the early return is taken just for
    // equal tops and bottoms.
    const bool topChanged = !(hadStored && hasOutline && bounds.ymax == storedTop);
    const bool bottomChanged = !(hadStored && hasOutline && bounds.ymin == storedBottom);
    if (!topChanged && !bottomChanged) return;
    if (hadStored) {
        if (topChanged) removeFontClusterWidth(font, storedTop, kTopsKind);
        if (bottomChanged) removeFontClusterWidth(font, storedBottom, kBottomsKind);
    }
    if (hasOutline) {
        if (topChanged) {
            addFontClusterWidth(font, bounds.ymax, kTopsKind);
            putFixed(character, kStoredTopTag, 0, bounds.ymax);
            send(sel::Object::TagChanged, character, kStoredTopTag);
        }
        if (bottomChanged) {
            addFontClusterWidth(font, bounds.ymin, kBottomsKind);
            putFixed(character, kStoredBottomTag, 0, bounds.ymin);
            send(sel::Object::TagChanged, character, kStoredBottomTag);
        }
    } else if (hadStored) {
        // With the tags gone, a later count cannot withdraw the same heights a second time.
        send(sel::Object::RemoveValue, character, kStoredTopTag);
        send(sel::Object::RemoveValue, character, kStoredBottomTag);
    }
    const int32_t code = tagLong(character, tag::Code);
    for (const Group& g : kGroups) {
        if (!inGroup(g, code) || (g.top ? !topChanged : !bottomChanged)) continue;
        if (hadStored) removeFontClusterWidth(font, g.top ? storedTop : storedBottom, g.kind);
        if (hasOutline) addFontClusterWidth(font, g.top ? bounds.ymax : bounds.ymin, g.kind);
    }
    ObjRef zones = fontZones(font);
    // User-defined zones and the font's greatest zone height stay untouched, though the clusters
    // above have been brought up to date.
    if (zones == kNullObject || (send(sel::BlueZone::GetFlags, zones) & kZonesUserDefined)) return;
    buildAutomaticZones(font, &zones);
    updateMaxZoneHeight(font, zones);
}

void registerClass_BlueZone(ClassBuilder& b) {
    b.method(sel::BlueZone::GetFlags, &zoneListGetFlags)
        .method(sel::BlueZone::SetFlags, &zoneListSetFlags)
        .method(sel::Atom::Transform, &zoneListTransform);
}
