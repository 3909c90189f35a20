// Alignment zones of a font (font tag 186): a BlueZone list of {kind and selection flags, bottom,
// top} records sorted by bottom, at least 3 user units apart. Kinds: 0 a bottom zone, 1 a top
// zone, 2 the baseline zone; flags 4 and 8 mark the top and bottom edge selected.
//
// The list is user-defined when bit 0 of its flag word is set; otherwise it is rebuilt from the
// height statistics (cluster kinds 5 to 11) each time a character is counted.
#pragma once
#include "hinting/selectors.h"
#include "runtime/core/object.h"

struct BlueZoneRecord {
    uint32_t zoneFlags = 0;
    Fixed bottom = 0;
    Fixed top = 0;
};

inline constexpr uint32_t kZoneBottom = 0;
inline constexpr uint32_t kZoneTop = 1;
inline constexpr uint32_t kZoneBaseline = 2;
inline constexpr int32_t kZonesUserDefined = 1;
inline constexpr uint32_t kBlueZoneFlagsOffset = 14;

bool getBlueZone(ObjRef zones, int32_t index, BlueZoneRecord& out);
// Overwrites record index (which exists).
void setBlueZone(ObjRef zones, int32_t index, const BlueZoneRecord& zone);
// Inserts the zone in its place, shrunk to keep the gaps; false (and nothing changed) when it
// cannot keep them. The record is adjusted in place.
bool insertBlueZone(ObjRef zones, BlueZoneRecord* zone);
bool zoneContains(ObjRef zones, Fixed y);
void updateMaxZoneHeight(ObjRef font, ObjRef zones);
// Replaces the list's zones with those of the statistics; makes the list when *zones is null.
void buildAutomaticZones(ObjRef font, ObjRef* zones);
void updateZoneStatistics(ObjRef character);
// The font's zone list, made and stored when absent (or when tag 186 holds something else).
ObjRef fontZones(ObjRef font);
