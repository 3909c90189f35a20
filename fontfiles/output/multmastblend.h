// The blended font-wide values of a multiple-master writer run: what computeMultmastBlend
// gathers from the masters for the default instance and per master, kept in the run.
#pragma once
#include <cstdint>

#include "fontmodel/multmast/multmast.h"
#include "runtime/core/object.h"

class FontOutputRun;

inline constexpr int32_t kMaxBlendMasters = 16;
inline constexpr int32_t kMaxBlendOperands = 6;
// Zones as many as BlueValues (7) and OtherBlues (5) may hold.
inline constexpr int32_t kMaxBlendZoneValues = 14;
// Zones a master's list 0 and list 1 give at most.
inline constexpr int32_t kBlendZoneLimit[2] = {7, 5};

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

// One master's own values, as computeMultmastBlend reads them from the master font.
struct MultmastMasterValues {
    float box[4] = {};
    int32_t zoneCount[2] = {};  // zones of the list, at most 7 and 5
    float zones[2][kMaxBlendZoneValues] = {};  // bottom, top of each zone
    float stem[2] = {};  // the standard stem of the kind; 0 or less: none
    int32_t snapCount[2] = {};
    float snap[2][2] = {};
    float zoneHeight = 0;
    bool bold = false;
};

// ---- Shared numerics ----

float floatDotProduct(const float* a, const float* b, int32_t n);
// The weighted sum rounded half away from zero.
int32_t blendValue(const float* weights, const float* values, int32_t n);

// ---- The blend ----

// The weight of every master for the normalised coordinates: the product over the axes of x where
// the master's position differs from master 0's, else 1 - x.
void multmastWeights(const MultmastRecord& record, int32_t masterCount, const float* normalised, float* weights);
// The default stem D in font units: the output em over the output scale rounded to an integer, or
// over the scale itself when that rounds to 0 (an em above twice the output em).
double multmastDefaultStem(int32_t outputEm, double scale);
// Fills the blend from the masters' values (masterCount of them) and the record's instance rows.
void blendMultmastValues(const MultmastRecord& record, const MultmastMasterValues* masters, int32_t masterCount,
                         double defaultStem, MultmastBlend& blend);
// Reads one master font's values (zones from its list 186, stems and snaps, tag 8, bounds, style).
void readMultmastMasterValues(ObjRef master, MultmastMasterValues& out);
// The run's blend: from the multmast object's masters and record, for the run's output em and
// scale.
void computeMultmastBlend(FontOutputRun& run, ObjRef multmast);

// ---- Record access ----

ObjRef getMultmastList(ObjRef multmast);
// 0 for null.
int32_t getMultmastMasterCount(ObjRef multmast);
// The font's multiple-master record when it holds masters, else null (not counted).
ObjRef multmastRecordWithMasters(ObjRef font);
