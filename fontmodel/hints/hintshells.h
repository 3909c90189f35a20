// Storable shells of the hinting data a font and its characters hold, so that databases saved
// now keep their hints and zones for the hinting library to come.
//
// CharHint (a character's hint set, tag 131): an OidArray of up to five hint lists (counted,
// null while absent) with the fields origin (u16, 14) and settings word (i32, 16). Copying it
// copies its lists too.
// BlueZone (a font's alignment zones, tag 186): a Sortable with the field zoneListFlags (i32, 14)
// and one 12-byte record per zone: flags (u32), bottom and top (Fixed).
// Transforming either changes nothing yet.
#pragma once
#include "runtime/core/object.h"

inline constexpr uint32_t kCharHintOriginOffset = 14;
inline constexpr uint32_t kCharHintSettingsOffset = 16;
inline constexpr uint32_t kBlueZoneFlagsOffset = 14;

// The settings word of a hint set that has none stored.
inline constexpr int32_t kDefaultHintSettings = 0x2210F;
