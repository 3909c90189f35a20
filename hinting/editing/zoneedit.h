// Editing a font's alignment zones: picking and dragging the ends of the zone bars in the
// outline view, and the alignment-zone dialog (dialog 156) with its live preview. Both make the
// zone list user-defined (bit 0 of its flag word) so that automatic zone building leaves it
// alone; the dialog can bring the automatic zones back.
//
// Edge selection lives in the zone records: bit 4 the top edge, bit 8 the bottom edge.
#pragma once
#include <vector>

#include "geometry/editing/pointref.h"
#include "hinting/model/zones.h"
#include "runtime/core/object.h"

inline constexpr uint32_t kZoneTopSelected = 4;
inline constexpr uint32_t kZoneBottomSelected = 8;

// Moves the selected edges by delta, each clamped 3 user units from its neighbours (-em and 2 em
// at the ends), a lone top edge no lower than its bottom and a lone bottom edge no higher than
// its top. An edge whose neighbours leave no room stays. True when a zone changed; the list is
// then user-defined.
bool moveZoneEdges(ObjRef zones, Fixed em, Fixed delta);
void moveCharacterZoneEdges(ObjRef font, Fixed delta);

// Flags: bit 0 extends the selection (a hit zone's edge bits toggle), bit 1 selects the outline's
// extreme nodes inside the zones with a selected edge.
bool hitTestZoneEdges(ObjRef character, const FixedRect* pick, int32_t flags);
// Zones with a selected edge (every zone with mask bit 0x8000); the ends of their marks are
// united into bounds.
uint16_t countSelectedZones(ObjRef character, FixedRect* bounds, int32_t mask);

// ---- The alignment-zone dialog ----

inline constexpr int32_t kZoneDialog = 156;
inline constexpr int32_t kZoneTopPairs = 6;     // besides the baseline
inline constexpr int32_t kZoneBottomPairs = 5;

struct ZoneFieldPair {
    int32_t bottom;  // user units
    int32_t top;
};

// The range of the fields of zone index: 3 user units from its neighbours, -em and 2 em at the
// ends (user units, as em is).
void zoneFieldLimits(ObjRef zones, int32_t index, int32_t em, int32_t* lower, int32_t* upper);
// The pairs that count, in field order: the top pairs (the baseline's first) and the bottom pairs.
void readZoneDialogFields(std::vector<ZoneFieldPair>* tops, std::vector<ZoneFieldPair>* bottoms);
// True when accepted. Cancelling keeps what the last live rebuild made of the zones (a caller
// that wants them back keeps a copy).
bool editAlignmentZones(ObjRef font, ObjRef view);
