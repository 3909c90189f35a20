/*
 * Gathers font-wide values from each master of a multiple-master font and combines them into
 * weighted averages for the instance rows of the record. computeMultmastBlend drives the work: it
 * takes the master count, reads each master's bounds, zones, stems, snaps and style into a
 * MultmastMasterValues, then hands the array to blendMultmastValues, which works on plain numbers
 * and touches no font object. That function computes one row of weights per instance, blends the
 * boxes with every row and the remaining values with row 0 alone. The result stays in run.blend,
 * which is empty when there are no masters.
 */
#include "fontfiles/output/multmastblend.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "fontfiles/output/fontoutput.h"
#include "fontmodel/characters/character.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "geometry/math/fixedrect.h"
#include "hinting/model/clusters.h"
#include "hinting/model/zones.h"
#include "postscript/multmast/building.h"
#include "runtime/containers/array.h"
#include "runtime/containers/list.h"
#include "runtime/containers/tagprops.h"
#include "runtime/core/fixed.h"
#include "postscript/selectors.h"

namespace {

int32_t listCount(ObjRef list) { return list == kNullObject ? 0 : send(sel::MList::ObjectCount, list); }

// Zones of a master's list 0 (either of flag bits 0-1) or 1, bottom and top of each, at most 7
// and 5 zones.
void readZones(ObjRef master, MultmastMasterValues& out) {
    const ObjRef zones = tagObject(master, tag::BlueZones);
    if (zones == kNullObject || !isKindOf(zones, cls::BlueZone)) return;
    BlueZoneRecord z;
    for (int32_t i = 0; i < arrayCount(zones); ++i) {
        if (!getBlueZone(zones, i, z)) continue;
        const int32_t list = (z.zoneFlags & 3) != 0 ? 0 : 1;
        // The reference makes n both the write position and the stored count. A full list skips
        // the record but the loop goes on, since a later record may belong to the other list.
        int32_t& n = out.zoneCount[list];
        if (n >= kBlendZoneLimit[list]) continue;
        out.zones[list][2 * n] = static_cast<float>(fixedToDouble(z.bottom));
        out.zones[list][2 * n + 1] = static_cast<float>(fixedToDouble(z.top));
        ++n;
    }
}

// The standard stem as the ordinary writer takes it: the stored StdHW / StdVW, else the clusters'
// most common width.
Fixed masterStem(ObjRef master, int32_t kind) {
    const ObjRef array = tagObject(master, kind == 1 ? tag::HorizontalStems : tag::VerticalStems);
    if (array != kNullObject && isKindOf(array, cls::Array) && arrayCount(array) > 0) {
        Fixed v = 0;
        send(sel::Array::GetElement, array, 0, static_cast<void*>(&v));
        return v;
    }
    return standardStemWidth(master, kind, 0);
}

}  // namespace

// ---- Shared numerics ----

float floatDotProduct(const float* a, const float* b, int32_t n) {
    float sum = 0;
    for (int32_t i = 0; i < n; ++i) sum += a[i] * b[i];
    return sum;
}

int32_t blendValue(const float* weights, const float* values, int32_t n) {
    const float sum = floatDotProduct(weights, values, n);
    const double rounded = sum >= 0 ? static_cast<double>(sum) + 0.5 : static_cast<double>(sum) - 0.5;
    return static_cast<int32_t>(std::clamp(std::trunc(rounded), -2147483647.0, 2147483647.0));
}

// ---- The blend ----

void multmastWeights(const MultmastRecord& record, int32_t masterCount, const float* normalised, float* weights) {
    const int32_t axes = std::clamp<int32_t>(record.axisCount, 0, 4);
    for (int32_t m = 0; m < masterCount && m < kMaxBlendMasters; ++m) {
        float w = 1.0f;
        for (int32_t a = 0; a < axes; ++a) {
            const float x = normalised[a];
            // Master 0 compares equal to itself, so it takes 1 - x on every axis. With masters at
            // the four corners of two axes and x = 0.25 and 0.5, the weights are 0.75 x 0.5 =
            // 0.375 for master 0, 0.125 where only the first axis differs, 0.375 where only the
            // second does and 0.125 where both do, 1 in total.
            w *= record.masters[m].position[a] != record.masters[0].position[a] ? x : 1.0f - x;
        }
        weights[m] = w;
    }
}

// For an output em of 1000, a scale of 2.4 rounds to 2 and gives 500, while 0.4 rounds to 0 and
// gives 1000 / 0.4 = 2500. A scale of zero or below gives the output em itself, so nothing is
// divided by zero.
double multmastDefaultStem(int32_t outputEm, double scale) {
    const double rounded = std::round(scale);
    if (rounded >= 1.0) return outputEm / rounded;
    return scale > 0 ? outputEm / scale : outputEm;
}

void blendMultmastValues(const MultmastRecord& record, const MultmastMasterValues* masters, int32_t masterCount,
                         double defaultStem, MultmastBlend& b) {
    b = MultmastBlend{};
    const int32_t k = std::clamp(masterCount, 0, kMaxBlendMasters);
    b.masterCount = k;
    b.axisCount = std::clamp<int32_t>(record.axisCount, 0, 4);
    if (k == 0) return;
    // There is at least one row, because the values below read weights[0]. Without primaries the
    // row uses the origin: master 0 gets weight 1 and a master that differs from it on some axis
    // gets 0.
    b.rowCount = std::clamp<int32_t>(record.primaryCount, 1, kMaxBlendMasters);
    const float d = static_cast<float>(defaultStem);
    for (int32_t r = 0; r < b.rowCount; ++r) {
        float origin[4] = {0, 0, 0, 0};
        const float* x = record.primaryCount > 0 ? record.primaries[r].normalised : origin;
        multmastWeights(record, k, x, b.weights[r]);
        for (int32_t side = 0; side < 4; ++side) {
            float values[kMaxBlendMasters];
            for (int32_t m = 0; m < k; ++m) values[m] = masters[m].box[side];
            b.box[r][side] = floatDotProduct(b.weights[r], values, k);
        }
    }
    const float* w = b.weights[0];
    for (int32_t m = 0; m < k; ++m) {
        for (int32_t side = 0; side < 4; ++side) b.masterBox[m][side] = masters[m].box[side];
        b.masterZoneHeight[m] = masters[m].zoneHeight;
        b.masterBold[m] = masters[m].bold;
        for (int32_t kind = 0; kind < 2; ++kind) {
            b.masterStem[kind][m] = masters[m].stem[kind] > 0 ? masters[m].stem[kind] : d;
            for (int32_t j = 0; j < 2; ++j) {
                const float v = j < masters[m].snapCount[kind] ? masters[m].snap[kind][j] : 0;
                b.masterSnap[kind][j][m] = v > 0 ? v : d;
            }
        }
    }
    // Zone value i is the (i / 2)-th zone of the list, bottom or top; a master with fewer zones
    // repeats its last, one without any takes master 0's.
    for (int32_t list = 0; list < 2; ++list) {
        // Master 0 sets the number of values. If it has no zones the inner loops do not run, so
        // source always has at least one zone and the index below cannot go negative.
        b.zoneValueCount[list] = 2 * std::min(masters[0].zoneCount[list], kBlendZoneLimit[list]);
        for (int32_t i = 0; i < b.zoneValueCount[list]; ++i) {
            for (int32_t m = 0; m < k; ++m) {
                const MultmastMasterValues& source = masters[m].zoneCount[list] > 0 ? masters[m] : masters[0];
                // For i = 5, the third zone's top, a master with two zones gives min(2, 1) = 1 and
                // reads entry 2 x 1 + 1 = 3, its last top.
                const int32_t zone = std::min(i / 2, source.zoneCount[list] - 1);
                b.masterZones[list][i][m] = source.zones[list][2 * zone + (i & 1)];
            }
            b.zones[list][i] = floatDotProduct(w, b.masterZones[list][i], k);
        }
    }
    // A second snap entry only where every master has one: one written as D in a master without
    // it would stand out of order.
    for (int32_t kind = 0; kind < 2; ++kind) {
        b.snapCount[kind] = 2;
        for (int32_t m = 0; m < k; ++m)
            if (masters[m].snapCount[kind] < 2) b.snapCount[kind] = 1;
    }
    for (int32_t kind = 0; kind < 2; ++kind) {
        b.stem[kind] = floatDotProduct(w, b.masterStem[kind], k);
        for (int32_t j = 0; j < 2; ++j) b.snap[kind][j] = floatDotProduct(w, b.masterSnap[kind][j], k);
    }
    b.zoneHeight = floatDotProduct(w, b.masterZoneHeight, k);
}

void readMultmastMasterValues(ObjRef master, MultmastMasterValues& out) {
    out = MultmastMasterValues{};
    FixedRect box{0, 0, 0, 0};
    int32_t count = 0;
    fontBounds(master, &box, &count);
    if (isRectEmpty(box)) box = FixedRect{0, 0, 0, 0};
    const Fixed sides[4] = {box.xmin, box.ymin, box.xmax, box.ymax};
    for (int32_t i = 0; i < 4; ++i) out.box[i] = static_cast<float>(fixedToDouble(sides[i]));
    readZones(master, out);
    for (int32_t kind = 0; kind < 2; ++kind) {
        out.stem[kind] = static_cast<float>(fixedToDouble(masterStem(master, kind)));
        Retained stems(getStandardStems(master, kind));
        const int32_t n = stems ? std::min(arrayCount(stems.get()), 2) : 0;
        for (int32_t j = 0; j < n; ++j) {
            Fixed v = 0;
            send(sel::Array::GetElement, stems.get(), j, static_cast<void*>(&v));
            out.snap[kind][j] = static_cast<float>(fixedToDouble(v));
        }
        out.snapCount[kind] = n;
    }
    out.zoneHeight = static_cast<float>(fixedToDouble(tagFixed(master, 8)));
    char style[kTaggedStringCapacity] = "";
    getTaggedString(master, tag::StyleName, style);
    // The search is case-sensitive and matches anywhere in the name, so SemiBold counts as bold
    // and Demibold does not.
    out.bold = std::strstr(style, "Bold") != nullptr;
}

void computeMultmastBlend(FontOutputRun& run, ObjRef multmast) {
    run.blend = MultmastBlend{};
    const int32_t k = getMultmastMasterCount(multmast);
    if (k == 0) return;
    const MultmastRecord record = multmastRecord(multmast);
    const ObjRef list = getMultmastList(multmast);
    std::vector<MultmastMasterValues> values(static_cast<size_t>(k));
    for (int32_t m = 0; m < k; ++m) readMultmastMasterValues(objectAt(list, m), values[static_cast<size_t>(m)]);
    blendMultmastValues(record, values.data(), k, multmastDefaultStem(run.outputEm, fixedToDouble(run.scale)),
                        run.blend);
}

// ---- Record access ----

ObjRef getMultmastList(ObjRef multmast) {
    return multmast == kNullObject ? kNullObject : readField<ObjRef>(multmast, kMultmastListOffset);
}

int32_t getMultmastMasterCount(ObjRef multmast) {
    if (multmast == kNullObject) return 0;
    const int32_t recorded = readField<int16_t>(multmast, kMultmastMasterCountOffset);
    // The smaller of the recorded count and the list's real length keeps objectAt within the list,
    // and the upper limit keeps master indexes within the arrays of MultmastBlend.
    return std::clamp(std::min(recorded, listCount(getMultmastList(multmast))), 0, kMaxBlendMasters);
}

ObjRef multmastRecordWithMasters(ObjRef font) {
    const ObjRef mm = multmastOfFont(font);
    return getMultmastMasterCount(mm) > 0 ? mm : kNullObject;
}
