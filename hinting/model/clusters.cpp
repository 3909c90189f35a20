/*
 * Keeps the width statistics of a font, sorting every width it is given into records of nearly
 * equal values. An added or removed width goes to the record that findNearestClusterEntry picks,
 * whose range, sum, count and member list are updated before repositionByCount restores the order
 * by count. That order carries meaning: a record's index is its rank, which clusterCompare,
 * ClusterOrder and getStandardStems rely on. The functions that take a font find its cluster of a
 * kind and derive the tolerance from the em, so widths must be added and removed under the same em
 * to meet the same record.
 */
#include "hinting/model/clusters.h"

#include <algorithm>

#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "geometry/math/transform.h"
#include "runtime/containers/array.h"

namespace {

// Field offsets inside a 22-byte record, laid out "fflL@S".
constexpr uint32_t kMinAt = 0, kMaxAt = 4, kHighAt = 8, kLowAt = 12, kMembersAt = 16, kCountAt = 20;

// Fields are read one at a time because the stored record is packed into 22 bytes, while the
// struct may be padded. The members reference is copied without being retained.
void readRecord(const uint8_t* at, ClusterRecord& out) {
    out.minWidth = readAt<Fixed>(at + kMinAt);
    out.maxWidth = readAt<Fixed>(at + kMaxAt);
    out.sumHigh = readAt<int32_t>(at + kHighAt);
    out.sumLow = readAt<uint32_t>(at + kLowAt);
    out.members = readAt<ObjRef>(at + kMembersAt);
    out.count = readAt<uint16_t>(at + kCountAt);
}

// Raw write: no counting of members.
void writeRecord(uint8_t* at, const ClusterRecord& r) {
    writeAt<Fixed>(at + kMinAt, r.minWidth);
    writeAt<Fixed>(at + kMaxAt, r.maxWidth);
    writeAt<int32_t>(at + kHighAt, r.sumHigh);
    writeAt<uint32_t>(at + kLowAt, r.sumLow);
    writeAt<ObjRef>(at + kMembersAt, r.members);
    writeAt<uint16_t>(at + kCountAt, r.count);
}

// The body is looked up anew on each call, so an allocation between two calls does no harm. The
// index is not checked here; callers do that first.
void readRecordAt(ObjRef cluster, int32_t index, ClusterRecord& out) {
    readRecord(derefObject(cluster) + elementOffset(cluster, index), out);
}

// Like writeRecord this counts no references: a caller that changes members has to retain the new
// array and release the old one itself.
void writeRecordAt(ObjRef cluster, int32_t index, const ClusterRecord& r) {
    writeRecord(derefObject(cluster) + elementOffset(cluster, index), r);
}

// Moves record index to its place by count, most common first; among equal counts a record
// moved up stays behind the others and one moved down stays ahead of them. Nothing allocates
// while the records are exchanged: one pointer to the body serves.
void repositionByCount(ObjRef cluster, int32_t index) {
    // Only the record at index may be out of place; the others must already be in order, since it
    // is moved by swapping neighbours until it fits. With counts 5, 3, 3 and the last raised to 4,
    // one swap gives 5, 4, 3.
    uint8_t* body = derefObject(cluster);
    const int32_t n = bodyCount(body);
    if (index < 0 || index >= n) return;
    uint8_t* const records = elementBase(body);
    const auto stride = static_cast<size_t>(elementSizeOf(classOfData(body)));
    const auto countAt = [&](int32_t k) {
        return readAt<uint16_t>(records + static_cast<size_t>(k) * stride + kCountAt);
    };
    while (index > 0 && countAt(index - 1) < countAt(index)) {
        swapDataElements(body, index - 1, index);
        --index;
    }
    while (index + 1 < n && countAt(index + 1) > countAt(index)) {
        swapDataElements(body, index, index + 1);
        ++index;
    }
}

// The record handed out borrows its members array: nothing is retained for the caller, who must
// retain it to keep it beyond the life of the record.
bool clusterGetMember(SelectorValue, ObjRef self, int32_t index, void* out) {
    if (index < 0 || index >= arrayCount(self)) return false;
    readRecordAt(self, index, *static_cast<ClusterRecord*>(out));
    return true;
}

// A record gains one member for every stem of its width in every glyph: the members' storage
// doubles when full, so that a font's widths are not copied over once for each.
void appendMember(ObjRef members, Fixed width) {
    const int32_t count = arrayCount(members);
    // An empty list gets room for 4 widths, a full list of 4 gets room for 8, and so on.
    if (arrayCapacity(members) <= count) setArrayStorage(members, std::max(4, count * 2));
    // With room made, the append is a count and a width written in place.
    uint8_t* body = derefObject(members);
    // The general append takes over when the room was not obtained or the elements are not plain
    // 4-byte values, as the direct write below would then run past the storage or misplace the
    // width.
    if (readAt<int32_t>(body + kArrayCapacityOffset) <= count || elementSizeOf(classOfData(body)) != sizeof(Fixed)) {
        appendArrayElement(members, &width);
        return;
    }
    writeAt<int32_t>(body + kArrayCountOffset, count + 1);
    writeAt<Fixed>(elementBase(body) + static_cast<size_t>(count) * sizeof(Fixed), width);
}

// An index past the end grows the cluster. The record is written where the caller says, without
// regard to its count, so keeping the order by count is left to the caller.
void clusterSetMember(SelectorValue, ObjRef self, int32_t index, const void* record) {
    if (index < 0) return;
    ensureArrayIndex(self, index);
    ClusterRecord old;
    readRecordAt(self, index, old);
    const ClusterRecord& r = *static_cast<const ClusterRecord*>(record);
    // Retaining comes before releasing: when the same members array is put back, the opposite
    // order could free it while the record still refers to it.
    if (r.members) retain(r.members);
    writeRecordAt(self, index, r);
    if (old.members) release(old.members);
}

void clusterRemoveMember(SelectorValue, ObjRef self, int32_t index) {
    if (index < 0 || index >= arrayCount(self)) return;
    deleteArrayElements(self, index, 1);
}

// Records sort by count, most common first.
int32_t countCompare(uint8_t* body, int32_t i) {
    const int32_t key = currentSortKey().primary;
    uint16_t c = 0;
    std::memcpy(&c, body + baseSizeOf(classOfData(body)) + static_cast<size_t>(i) * 22 + kCountAt, 2);
    return key > c ? -1 : key < c ? 1 : 0;
}
// The key is a copy of the count, so it stays valid when a later swap moves record k.
void countTakeKey(uint8_t* body, int32_t k) {
    uint16_t c = 0;
    std::memcpy(&c, body + baseSizeOf(classOfData(body)) + static_cast<size_t>(k) * 22 + kCountAt, 2);
    currentSortKey().primary = c;
}
void recordSwap(uint8_t* body, int32_t i, int32_t j) { swapDataElements(body, i, j); }

void clusterSelectComparator(SelectorValue, ClassId, int32_t) {
    setSortCallbacks(&countCompare, &countTakeKey, &recordSwap);
}
// Only the count of the given record takes part in a search; its widths are ignored.
void clusterSetSearchKey(SelectorValue, ObjRef, const void* key) {
    currentSortKey().primary = static_cast<const ClusterRecord*>(key)->count;
}

// Heights scale as y values: a font transform maps every width like a vertical coordinate.
void clusterTransform(SelectorValue, ObjRef self, const TransformRecord* matrix) {
    const int32_t n = arrayCount(self);
    for (int32_t i = 0; i < n; ++i) {
        ClusterRecord r;
        readRecordAt(self, i, r);
        r.minWidth = transformCoordinate(*matrix, r.minWidth, true);
        r.maxWidth = transformCoordinate(*matrix, r.maxWidth, true);
        int64_t sum = 0;
        if (r.members) {
            const int32_t m = arrayCount(r.members);
            for (int32_t k = 0; k < m; ++k) {
                const uint32_t at = elementOffset(r.members, k);
                const Fixed v = transformCoordinate(*matrix, readField<Fixed>(r.members, at), true);
                writeField<Fixed>(r.members, at, v);
                sum += fixedRaw(v);
            }
        }
        setClusterSum(r, sum);
        writeRecordAt(self, i, r);
    }
}

// Asking for a kind creates whatever is lacking up to it, so this is for callers that may change
// the font. Only a negative kind gives null.
ObjRef clustersGetCluster(SelectorValue, ObjRef self, int32_t kind) {
    if (kind < 0) return kNullObject;
    if (kind >= arrayCount(self)) ensureArrayIndex(self, kind);
    ObjRef cluster = kNullObject;
    getObjectRef(self, kind, &cluster);
    if (cluster == kNullObject || !isKindOf(cluster, cls::Cluster)) {
        NewObject fresh(newObject(cls::Cluster, 0));
        putObjectRef(self, kind, fresh.get());
        cluster = fresh.take();
    }
    // Entries made by the growth get their clusters too.
    for (int32_t k = 0; k < arrayCount(self); ++k) {
        ObjRef c = kNullObject;
        getObjectRef(self, k, &c);
        if (c != kNullObject) continue;
        NewObject fresh(newObject(cls::Cluster, 0));
        putObjectRef(self, k, fresh.get());
        fresh.take();
    }
    return cluster;
}

// Without create this is a pure lookup. An object of another class under the tag counts as absent.
ObjRef fontClusters(ObjRef font, bool create) {
    if (font == kNullObject) return kNullObject;
    ObjRef clusters = tagObject(font, tag::Clusters);
    if (clusters != kNullObject && isKindOf(clusters, cls::Clusters)) return clusters;
    if (!create) return kNullObject;
    putNewObject(font, tag::Clusters, 0x2000, newObject(cls::Clusters, 0));
    // The tag is read back rather than the new object returned, so the caller gets what the font
    // really holds.
    return tagObject(font, tag::Clusters);
}

}  // namespace

int64_t clusterSum(const ClusterRecord& r) {
    const int64_t wide = (static_cast<int64_t>(r.sumHigh) << 32) | r.sumLow;
    return wide >> 16;
}

void setClusterSum(ClusterRecord& r, int64_t sum) {
    const int64_t limit = INT64_MAX >> 16;
    // The limit of 2^47 - 1 keeps the shift by 16 within 64 bits; a larger total stays at the
    // limit instead of wrapping. The shift is done unsigned so that negative sums are well
    // defined.
    sum = std::clamp(sum, -limit, limit);
    const uint64_t wide = static_cast<uint64_t>(sum) << 16;
    r.sumHigh = static_cast<int32_t>(wide >> 32);
    r.sumLow = static_cast<uint32_t>(wide);
}

// The division drops the remainder towards zero. Widths 80.0 and 81.0 have the raw sum 10551296,
// and half of it is 5275648, or 80.5.
Fixed clusterAverage(const ClusterRecord& r) {
    if (r.count == 0) return 0;
    return fixedFromRaw(saturate32(clusterSum(r) / r.count));
}

Fixed fontEm(ObjRef font) {
    if (font == kNullObject) return 0;
    return tagFixed(font, tag::UnitsPerEm);
}

// Creates the Clusters object and the cluster when needed; use existingFontCluster where the font
// must stay unchanged.
ObjRef getFontCluster(ObjRef font, int32_t kind) {
    ObjRef clusters = fontClusters(font, true);
    if (clusters == kNullObject) return kNullObject;
    return send(sel::Clusters::GetCluster, clusters, kind);
}

ObjRef existingFontCluster(ObjRef font, int32_t kind) {
    ObjRef clusters = fontClusters(font, false);
    if (clusters == kNullObject || kind < 0 || kind >= arrayCount(clusters)) return kNullObject;
    ObjRef cluster = kNullObject;
    getObjectRef(clusters, kind, &cluster);
    return cluster != kNullObject && isKindOf(cluster, cls::Cluster) ? cluster : kNullObject;
}

// For an em of 1000 the stems of kinds 0 and 1 get 20 units, the serifs of kinds 2 and 3 get 40,
// kind 6 gets 30 and other kinds 50. The product is taken in 64 bits because an em of 8192 in
// 16.16 times 5 no longer fits in 32.
Fixed hintTolerance(Fixed em, int32_t kind) {
    int32_t percent = 5;
    if (kind == 0 || kind == 1) percent = 2;
    else if (kind == 2 || kind == 3) percent = 4;
    else if (kind == 6) percent = 3;
    return fixedFromRaw(static_cast<int32_t>(int64_t{fixedRaw(em)} * percent / 100));
}

// Returns the index of the record whose average is nearest to the width, or the record count when
// none is near enough; callers test for the latter. Near enough means within half the tolerance,
// so a tolerance of 20 units accepts averages up to 10 away.
int32_t findNearestClusterEntry(ObjRef cluster, Fixed width, Fixed tolerance) {
    // Nothing below allocates: one pointer to the body serves the whole scan.
    uint8_t* const body = derefObject(cluster);
    const int32_t n = bodyCount(body);
    // The 1 added lets the strict test d < limit accept a distance of exactly half the tolerance.
    // The sign of the tolerance is ignored.
    int64_t limit = (tolerance < 0 ? -int64_t{fixedRaw(tolerance)} : int64_t{fixedRaw(tolerance)}) / 2 + 1;
    int32_t best = n;
    if (n <= 0) return best;
    const ClassId id = classOfData(body);
    if (!isDeclaredClass(id)) checkClass(id);
    const uint8_t* const records = elementBase(body);
    const auto stride = static_cast<size_t>(elementSizeOf(id));
    const int64_t w = fixedRaw(width);
    // Most records lie far from the width: an average that cannot be within the limit is told
    // by multiplying, without dividing. For a sum of 0 or more the average is the floor of
    // sum / count, which lies in [w - limit + 1, w + limit - 1] exactly when sum lies in
    // [low * count, low * count + span * count), low = w - limit + 1, span = 2 * limit - 1: one
    // unsigned compare of sum - low * count against span * count (sums stay within 48 bits and
    // counts within 16, so nothing wraps). While low is 0 or more a negative sum, whose average
    // is 0 or less, lies below the window too and the same compare skips it. A window reaching
    // past 32 bits (where the average saturates) or below 0 leaves the records to the division.
    // The window narrows whenever a nearer record is found.
    int64_t low = 0, span = 0;
    bool quick = false;
    const auto narrow = [&] {
        low = w - limit + 1;
        span = 2 * limit - 1;
        quick = low >= 0 && w + limit - 1 < INT32_MAX;
    };
    narrow();
    ClusterRecord r;
    for (int32_t i = 0; i < n; ++i) {
        const uint8_t* at = records + static_cast<size_t>(i) * stride;
        r.count = readAt<uint16_t>(at + kCountAt);
        // A record without widths would average 0 and could attract widths near zero, so it is
        // passed over.
        if (r.count == 0) continue;
        r.sumHigh = readAt<int32_t>(at + kHighAt);
        r.sumLow = readAt<uint32_t>(at + kLowAt);
        const int64_t sum = clusterSum(r);
        // In raw units, with w = 100 and limit = 11, low is 90 and span 21. A record of count 2
        // and sum 240 gives 240 - 180 = 60, not below 42, and is skipped; a sum of 200 gives 20
        // and goes on to the division.
        if (quick && static_cast<uint64_t>(sum - low * r.count) >= static_cast<uint64_t>(span * r.count)) continue;
        int64_t d = w - fixedRaw(clusterAverage(r));
        if (d < 0) d = -d;
        // The strict test keeps the earlier record on a tie. For width 85 and averages 80 and 90,
        // both 5 away, the first in the list wins, which is the more common one.
        if (d < limit) {
            limit = d;
            best = i;
            if (limit == 0) break;  // nothing can be nearer
            narrow();
        }
    }
    return best;
}

// With a tolerance of 20 units, 80 opens a record and 86 joins it, being 6 away, which moves the
// average to 83. A following 95 is 12 from 83 and opens a record of its own.
void addClusterWidth(ObjRef cluster, Fixed width, Fixed tolerance) {
    const int32_t i = findNearestClusterEntry(cluster, width, tolerance);
    ClusterRecord r;
    if (i < arrayCount(cluster)) {
        uint8_t* at = derefObject(cluster) + elementOffset(cluster, i);
        readRecord(at, r);
        r.minWidth = std::min(r.minWidth, width);
        r.maxWidth = std::max(r.maxWidth, width);
        // The stored count has 16 bits; letting it wrap to 0 would make the record look empty to
        // the search.
        if (r.count < 0xFFFF) ++r.count;
        setClusterSum(r, clusterSum(r) + fixedRaw(width));
        // The record is written back before the member is appended, because the append may
        // allocate and the pointer is not looked up again.
        writeRecord(at, r);  // members unchanged: no counting
        if (r.members) appendMember(r.members, width);
        repositionByCount(cluster, i);
        return;
    }
    NewObject members(newObject(cls::MRealArray, 0));
    appendArrayElement(members.get(), &width);
    r = ClusterRecord{width, width, 0, 0, members.get(), 1};
    setClusterSum(r, fixedRaw(width));
    // A zeroed record makes the place first; the real values are then written over it, with the
    // reference counted by hand.
    const uint8_t blank[22] = {};
    appendArrayElement(cluster, blank);
    const int32_t at = arrayCount(cluster) - 1;
    // writeRecordAt does not count references, so the record's hold on its members is taken here.
    // Until then the NewObject guard looks after the new array.
    retain(members.get());
    writeRecordAt(cluster, at, r);
    members.take();
    repositionByCount(cluster, at);
}

// A width with no record within tolerance changes nothing. Taking out the last width of a record
// deletes the record itself, so no entry with count 0 is left by this path.
void removeClusterWidth(ObjRef cluster, Fixed width, Fixed tolerance) {
    const int32_t i = findNearestClusterEntry(cluster, width, tolerance);
    if (i >= arrayCount(cluster)) return;
    ClusterRecord r;
    readRecordAt(cluster, i, r);
    if (r.count <= 1) {
        send(sel::Cluster::RemoveMember, cluster, i);
        return;
    }
    --r.count;
    if (r.members) {
        send(sel::MRealArray::RemoveValue, r.members, width);
        // The range can shrink only when the removed width was one of its ends; otherwise the scan
        // over the members is spared. From 80 and 86, removing 86 leaves the range 80 to 80 and
        // the sum 80.
        if (width == r.minWidth || width == r.maxWidth) {
            if (arrayCount(r.members) > 0) send(sel::MRealArray::GetRange, r.members, &r.minWidth, &r.maxWidth);
        }
    }
    setClusterSum(r, clusterSum(r) - fixedRaw(width));
    writeRecordAt(cluster, i, r);
    repositionByCount(cluster, i);
}

void addFontClusterWidth(ObjRef font, Fixed width, int32_t kind) {
    ObjRef cluster = getFontCluster(font, kind);
    if (cluster != kNullObject) addClusterWidth(cluster, width, hintTolerance(fontEm(font), kind));
}

void removeFontClusterWidth(ObjRef font, Fixed width, int32_t kind) {
    ObjRef cluster = existingFontCluster(font, kind);
    if (cluster != kNullObject) removeClusterWidth(cluster, width, hintTolerance(fontEm(font), kind));
}

// Checks every kind and stops at the first record that still has a count. It looks clusters up
// without creating them, so the check itself adds nothing. A FontClusters of this font must not be
// used after the removal, since it keeps the references it found before.
void dropEmptyFontClusters(ObjRef font) {
    const ObjRef clusters = fontClusters(font, false);
    if (clusters == kNullObject) return;
    for (int32_t kind = 0; kind < arrayCount(clusters); ++kind) {
        const ObjRef cluster = existingFontCluster(font, kind);
        if (cluster == kNullObject) continue;
        ClusterRecord r;
        for (int32_t i = 0; i < arrayCount(cluster); ++i)
            if (getClusterMember(cluster, i, r) && r.count > 0) return;
    }
    send(sel::Object::RemoveValue, font, tag::Clusters);
}

// With an em of 1000 and a stem record averaging 80, a width of 84 becomes 80, while 95 is too far
// away and is returned unchanged.
Fixed snapToClusterWidth(ObjRef font, Fixed width, int32_t kind) {
    ObjRef cluster = existingFontCluster(font, kind);
    if (cluster == kNullObject) return width;
    const int32_t i = findNearestClusterEntry(cluster, width, hintTolerance(fontEm(font), kind));
    if (i >= arrayCount(cluster)) return width;
    ClusterRecord r;
    readRecordAt(cluster, i, r);
    return clusterAverage(r);
}

bool clusterCompare(ObjRef character, Fixed widthA, Fixed widthB, int32_t kind) {
    ObjRef font = character == kNullObject ? kNullObject : tagObject(character, tag::OwnerFont);
    ObjRef cluster = existingFontCluster(font, kind);
    if (cluster == kNullObject) return true;
    const Fixed t = hintTolerance(fontEm(font), kind);
    // The indices serve as ranks. A width without a match gets the record count and so ranks
    // behind every record; two such widths tie, and a tie gives true.
    return findNearestClusterEntry(cluster, widthB, t) >= findNearestClusterEntry(cluster, widthA, t);
}

ObjRef FontClusters::existing(int32_t kind) {
    if (kind < 0 || kind >= kKinds) return existingFontCluster(fFont, kind);
    // A null result is not remembered as an answer: the next call looks again, so a cluster
    // created in between is found.
    if (fCluster[kind] == kNullObject) fCluster[kind] = existingFontCluster(fFont, kind);
    return fCluster[kind];
}

// Shares its slot with existing, so a cluster created here is seen by later lookups through the
// same FontClusters.
ObjRef FontClusters::made(int32_t kind) {
    if (kind < 0 || kind >= kKinds) return getFontCluster(fFont, kind);
    if (fCluster[kind] == kNullObject) fCluster[kind] = getFontCluster(fFont, kind);
    return fCluster[kind];
}

Fixed FontClusters::tolerance(int32_t kind) {
    // A flag marks the em as read, since 0 is a possible em and could not tell the two states
    // apart.
    if (!fEmRead) {
        fEm = fontEm(fFont);
        fEmRead = true;
    }
    return hintTolerance(fEm, kind);
}

ClusterOrder::ClusterOrder(ObjRef character)
    : fFont(character == kNullObject ? kNullObject : tagObject(character, tag::OwnerFont)) {}

bool ClusterOrder::operator()(Fixed widthA, Fixed widthB, int32_t kind) {
    if (kind < 0 || kind >= kKinds) return clusterCompare(kNullObject, widthA, widthB, kind);
    // The flag is set even when no cluster is found, so a kind the font lacks is looked up once
    // and not for each comparison.
    if (!fLooked[kind]) {
        fLooked[kind] = true;
        fCluster[kind] = fClusters != nullptr ? fClusters->existing(kind) : existingFontCluster(fFont, kind);
        if (fCluster[kind] != kNullObject)
            fTolerance[kind] = fClusters != nullptr ? fClusters->tolerance(kind) : hintTolerance(fontEm(fFont), kind);
    }
    if (fCluster[kind] == kNullObject) return true;
    return nearest(kind, widthB) >= nearest(kind, widthA);
}

// Entries are remembered by exact width and never dropped, which is why the clusters must stay
// unchanged while the ClusterOrder is in use. The caller has already made sure that the cluster
// exists and its tolerance is set.
int32_t ClusterOrder::nearest(int32_t kind, Fixed width) {
    for (int32_t i = 0; i < fKnownCount[kind]; ++i)
        if (fKnown[kind][i].width == width) return fKnown[kind][i].entry;
    for (const Known& known : fMoreKnown[kind])
        if (known.width == width) return known.entry;
    const int32_t entry = findNearestClusterEntry(fCluster[kind], width, fTolerance[kind]);
    // The first 16 different widths of a kind stay in the fixed table, and the vector is used only
    // after it is full.
    if (fKnownCount[kind] < kKnownInPlace) fKnown[kind][fKnownCount[kind]++] = Known{width, entry};
    else fMoreKnown[kind].push_back(Known{width, entry});
    return entry;
}

// The -1.0 for a missing record differs from the 0 that clusterAverage gives for an empty one.
Fixed clusterStemWidth(ObjRef cluster, int32_t index) {
    if (cluster == kNullObject || index < 0 || index >= arrayCount(cluster)) return -kFixedOne;
    ClusterRecord r;
    readRecordAt(cluster, index, r);
    return clusterAverage(r);
}

Fixed standardStemWidth(ObjRef font, int32_t kind, int32_t index) {
    return clusterStemWidth(existingFontCluster(font, kind), index);
}

ObjRef getStandardStems(ObjRef font, int32_t kind) {
    ObjRef cluster = existingFontCluster(font, kind);
    const int32_t n = cluster == kNullObject ? 0 : std::min(arrayCount(cluster), 2);
    if (n == 0) return kNullObject;
    Fixed values[2] = {clusterStemWidth(cluster, 0), n > 1 ? clusterStemWidth(cluster, 1) : 0};
    // The records come in order of count, not of width: 120 as the most common and 80 as the
    // second are swapped to 80, 120.
    if (n == 2 && values[1] < values[0]) std::swap(values[0], values[1]);
    ObjRef out = newObject(cls::MRealArray, 0);
    for (int32_t i = 0; i < n; ++i) appendArrayElement(out, &values[i]);
    return out;
}

void registerClass_Cluster(ClassBuilder& b) {
    b.method(sel::Cluster::GetMember, &clusterGetMember)
        .method(sel::Cluster::SetMember, &clusterSetMember)
        .method(sel::Cluster::RemoveMember, &clusterRemoveMember)
        .method(sel::Array::SelectComparator, &clusterSelectComparator)
        .method(sel::Array::SetSearchKey, &clusterSetSearchKey)
        .method(sel::Atom::Transform, &clusterTransform)
        .method(sel::Object::Copy, &oidArrayCopy)
        .method(sel::Object::Free, &oidArrayFree);
}

void registerClass_Clusters(ClassBuilder& b) { b.method(sel::Clusters::GetCluster, &clustersGetCluster); }
