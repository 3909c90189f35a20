// The blended font-wide values of a multiple-master writer run: what computeMultmastBlend
// (fontfiles/type1write/multmastwrite.h) gathers from the masters, kept in the run's output state.
#pragma once
#include <cstdint>

inline constexpr int32_t kMaxBlendMasters = 16;
inline constexpr int32_t kMaxBlendOperands = 6;
// Zones as many as BlueValues (7) and OtherBlues (5) may hold.
inline constexpr int32_t kMaxBlendZoneValues = 14;

// What computeMultmastBlend gathers, in font units. Kind 0 is the vertical stems (x edges), kind 1
// the horizontal ones.
struct MultmastBlend {
    int32_t masterCount = 0;
    int32_t axisCount = 0;
    int32_t rowCount = 0;
    float weights[kMaxBlendMasters][kMaxBlendMasters] = {};  // [row][master]
    float box[kMaxBlendMasters][4] = {};  // [row] xmin ymin xmax ymax
    int32_t zoneValueCount[2] = {};
    float zones[2][kMaxBlendZoneValues] = {};
    float stem[2] = {};
    int32_t snapCount[2] = {};  // 1, or 2 when every master has a second entry
    float snap[2][2] = {};
    float zoneHeight = 0;
    // Per master.
    float masterBox[kMaxBlendMasters][4] = {};
    float masterZones[2][kMaxBlendZoneValues][kMaxBlendMasters] = {};
    float masterStem[2][kMaxBlendMasters] = {};
    float masterSnap[2][2][kMaxBlendMasters] = {};
    float masterZoneHeight[kMaxBlendMasters] = {};
    bool masterBold[kMaxBlendMasters] = {};
};
