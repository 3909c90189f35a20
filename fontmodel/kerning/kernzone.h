// Kerning zones: the horizontal extent of a character's ink in horizontal bands of fixed height,
// from which automatic kerning and spacing read the white between two characters set side by
// side, band by band.
//
// KernZone (a Sortable): firstBand i32 (14), zoneFlags i32 (18; bit 0: minimum and maximum hold a
// value), bandHeight Fixed (22), zoneMinimum Fixed (26), zoneMaximum Fixed (30), zoneWidth Fixed
// (34, the advance width); then one 12-byte element per band from firstBand upwards: flags i32
// (bit 0: the band holds a value), bandMin Fixed, bandMax Fixed. Bands between the first and the
// last that nothing touched keep flags 0.
//
// The band of a coordinate v is v / bandHeight on the raw words, truncated, minus 1 when v is
// negative: an exact negative multiple of the height falls one band below its floor (y = -height
// lies in band -2). Zones of characters have bands along y and record x values.
#pragma once
#include "fontmodel/kerning/kernrecords.h"
#include "runtime/core/object.h"

inline constexpr uint32_t kZoneFirstBandOffset = 14;
inline constexpr uint32_t kZoneFlagsOffset = 18;
inline constexpr uint32_t kZoneBandHeightOffset = 22;
inline constexpr uint32_t kZoneMinimumOffset = 26;
inline constexpr uint32_t kZoneMaximumOffset = 30;
inline constexpr uint32_t kZoneWidthOffset = 34;
// 125/64 units whatever the em: a character 125 units tall has 64 bands.
inline constexpr Fixed kCharacterBandHeight = fixedFromRaw((125 * 65536) / 64);

// The band of a coordinate under a band height (see above).
int32_t kernBandOf(Fixed value, Fixed bandHeight);
// Records the value in the band, first making the zone cover it (bands opened at either end are
// empty); widens the zone's and the band's extent. Answers the band's element index.
int32_t updateKernZoneExtent(ObjRef zone, Fixed value, int32_t band);
// One band of a zone (zeros for an index outside its bands).
KernBandRecord kernZoneBand(ObjRef zone, int32_t index);

// A zone of the character's outline (tag 156) with its advance width (tag 184): bands of
// kCharacterBandHeight; curves are flattened in user units. Count 0, owned by the caller. An
// error of the walk disposes the zone and is raised again.
ObjRef kernZoneFromCharacter(ObjRef character);
// Fills notches: on the right side (band maxima) a concave profile is raised to the chord between
// its extremes, on the left side (minima) lowered, so that counters and open corners count as
// partly inked. Profiles turning by less than one user unit do not end a run.
void fillKernZoneConcavities(ObjRef zone);
// The mean of bandMax - bandMin over the inked bands (the sum itself with fewer than two).
Fixed meanKernZoneBandWidth(ObjRef zone);
