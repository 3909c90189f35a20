// Width statistics of a font (font tag 14): a Clusters object whose element k is the Cluster of
// width kind k (0/1 x-/y-edge stems, 2/3 x-/y-edge serifs, 4 diagonals, 5 and up the heights the
// automatic zones are built from). A Cluster groups the widths added to it into records of
// nearly equal width, kept in order of their count, most common first.
//
// Sums are kept exact in 64 bits (the 32.32 form of the stored record), and the average is the
// 64-bit sum divided by the count, so that a cluster holding more than 32767 units in total
// still averages correctly.
#pragma once
#include <utility>
#include <vector>

#include "hinting/selectors.h"
#include "runtime/core/object.h"

struct ClusterRecord {
    Fixed minWidth = 0;
    Fixed maxWidth = 0;
    int32_t sumHigh = 0;
    uint32_t sumLow = 0;
    ObjRef members;  // MRealArray of every width added, in order of addition
    uint16_t count = 0;
};

inline constexpr int32_t kFirstZoneClusterKind = 5;

// The sum as a 16.16 total (the 32.32 value shifted down).
int64_t clusterSum(const ClusterRecord& record);
void setClusterSum(ClusterRecord& record, int64_t sum);
// sum / count, saturated; 0 for an empty record.
Fixed clusterAverage(const ClusterRecord& record);

inline bool getClusterMember(ObjRef cluster, int32_t index, ClusterRecord& out) {
    return send(sel::Cluster::GetMember, cluster, index, static_cast<void*>(&out));
}

ObjRef getFontCluster(ObjRef font, int32_t kind);
// The font's cluster of kind when it exists, without creating anything.
ObjRef existingFontCluster(ObjRef font, int32_t kind);
Fixed hintTolerance(Fixed em, int32_t kind);
int32_t findNearestClusterEntry(ObjRef cluster, Fixed width, Fixed tolerance);
void addClusterWidth(ObjRef cluster, Fixed width, Fixed tolerance);
void removeClusterWidth(ObjRef cluster, Fixed width, Fixed tolerance);
void addFontClusterWidth(ObjRef font, Fixed width, int32_t kind);
// Takes the width out of the font's cluster of kind; a font without that cluster is left as it is.
void removeFontClusterWidth(ObjRef font, Fixed width, int32_t kind);
// Removes the font's clusters (tag 14) when none of them holds a width: a command that added
// widths and took them back leaves the font as it found it.
void dropEmptyFontClusters(ObjRef font);
Fixed snapToClusterWidth(ObjRef font, Fixed width, int32_t kind);
// True when widthB's cluster ranks at or after widthA's (true without a cluster of the kind).
bool clusterCompare(ObjRef character, Fixed widthA, Fixed widthB, int32_t kind);
// The clusters of one font and the tolerance of each kind, for work that adds the widths of many
// hint sets in a row and orders their stems (a font read): a cluster is looked up until it
// exists and kept from then on, the em is read once. It stands while the font's em stays and
// nothing replaces the font's clusters; the records inside them may change.
class FontClusters {
public:
    static constexpr int32_t kKinds = 8;
    FontClusters() = default;
    explicit FontClusters(ObjRef font) : fFont(font) {}
    ObjRef font() const { return fFont; }
    // existingFontCluster and getFontCluster (which makes the cluster) of the font.
    ObjRef existing(int32_t kind);
    ObjRef made(int32_t kind);
    Fixed tolerance(int32_t kind);

private:
    ObjRef fFont{};
    ObjRef fCluster[kKinds] = {};
    Fixed fEm = 0;
    bool fEmRead = false;
};

// clusterCompare for many comparisons against one character's clusters, which must not change
// meanwhile: the font, each cluster and its tolerance are looked up once (or taken from the
// font's FontClusters), and each width's nearest entry is found once.
class ClusterOrder {
public:
    explicit ClusterOrder(ObjRef character);
    explicit ClusterOrder(FontClusters& clusters) : fFont(clusters.font()), fClusters(&clusters) {}
    bool operator()(Fixed widthA, Fixed widthB, int32_t kind);

private:
    static constexpr int32_t kKinds = FontClusters::kKinds;
    int32_t nearest(int32_t kind, Fixed width);
    ObjRef fFont;
    FontClusters* fClusters = nullptr;
    ObjRef fCluster[kKinds] = {};
    Fixed fTolerance[kKinds] = {};
    bool fLooked[kKinds] = {};
    // Each width's nearest entry once found: the first few of a kind in place, the rest beside.
    struct Known {
        Fixed width;
        int32_t entry;
    };
    static constexpr int32_t kKnownInPlace = 16;
    Known fKnown[kKinds][kKnownInPlace];
    int32_t fKnownCount[kKinds] = {};
    std::vector<Known> fMoreKnown[kKinds];
};
// The average of record index, or -1.0 when the cluster is null or the index is out of range.
Fixed clusterStemWidth(ObjRef cluster, int32_t index);
Fixed standardStemWidth(ObjRef font, int32_t kind, int32_t index);
// A new MRealArray of the averages of the (at most two) most common records, ascending; null
// when the cluster has none.
ObjRef getStandardStems(ObjRef font, int32_t kind);
// The font's em (tag 18, 16.16).
Fixed fontEm(ObjRef font);
