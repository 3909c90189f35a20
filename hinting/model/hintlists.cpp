/*
 * Stores stem, serif and diagonal hints as packed lists and keeps them in the order the hint
 * settings ask for. A new hint is first checked against the whole list for duplicates, then placed
 * before the first hint it outranks; the list classes supply the width, duplicate and order tests
 * that this shared path sends for. addStemsOrdered does the same for many stems at once on an
 * unpacked copy and writes the result back in one go, so its steps have to stay in line with
 * genericAddHintOrdered. Overlapping hints are marked as conflicts in a separate pass, in which
 * the earlier hint has priority and the list order therefore matters.
 */
#include "hinting/model/hintlists.h"

#include <algorithm>
#include <vector>

#include "geometry/editing/editinghooks.h"
#include "geometry/math/planegeometry.h"
#include "geometry/math/transform.h"
#include "hinting/model/clusters.h"
#include "runtime/containers/array.h"

namespace {

// Room for the largest record: two bytes of flags and the eight coordinates of a diagonal's four
// points.
constexpr int32_t kMaxHintBytes = 2 + 8 * 4;

// The stored form has the edges right behind the two flag bytes, so flags and edges are copied
// separately. The target needs 2 + 4 * edges bytes.
void packHint(const HintRecord& record, int32_t edges, uint8_t* out) {
    std::memcpy(out, &record.flags, 2);
    std::memcpy(out + 2, record.e, static_cast<size_t>(edges) * 4);
}

void readHintAt(ObjRef list, int32_t index, HintRecord& out) {
    const int32_t edges = hintEdgeCount(list);
    const uint32_t at = elementOffset(list, index);
    // Starting from a fresh record keeps edges of a previously read hint from lingering in the
    // places this list does not store.
    out = HintRecord{};
    out.flags = readField<uint16_t>(list, at);
    for (int32_t k = 0; k < edges; ++k) out.e[k] = readField<Fixed>(list, at + 2 + 4 * k);
}

// Writes just the edges the list's class stores. The index must exist already; genericSetHint
// grows the list first.
void writeHintAt(ObjRef list, int32_t index, const HintRecord& record) {
    const int32_t edges = hintEdgeCount(list);
    const uint32_t at = elementOffset(list, index);
    writeField<uint16_t>(list, at, record.flags);
    for (int32_t k = 0; k < edges; ++k) writeField<Fixed>(list, at + 2 + 4 * k, record.e[k]);
}

const HintRecord& asHint(const void* record) { return *static_cast<const HintRecord*>(record); }

Fixed lowerOf(Fixed a, Fixed b) { return std::min(a, b); }
Fixed upperOf(Fixed a, Fixed b) { return std::max(a, b); }

// ---- GenericHint: the shared operations ----

void genericAddHintOrdered(SelectorValue, ObjRef self, ObjRef character, int32_t settings, const void* record) {
    const int32_t count = arrayCount(self);
    HintRecord existing;
    // The whole list is searched for a duplicate before a place is sought, so a duplicate is
    // dropped even if it would have been inserted ahead of its twin.
    for (int32_t i = 0; i < count; ++i) {
        readHintAt(self, i, existing);
        if (send(sel::GenericHint::IsDuplicate, self, record, static_cast<const void*>(&existing))) return;
    }
    uint8_t packed[kMaxHintBytes];
    packHint(asHint(record), hintEdgeCount(self), packed);
    // Clusters and settings matter only with a character; without one the hint goes to the end.
    if (character != kNullObject) {
        for (int32_t i = 0; i < count; ++i) {
            readHintAt(self, i, existing);
            if (send(sel::GenericHint::MatchesByMode, self, character, settings, record,
                     static_cast<const void*>(&existing))) {
                insertArrayElement(self, i, packed);
                return;
            }
        }
    }
    appendArrayElement(self, packed);
}

// Passing no character skips the ordering, but duplicates are still dropped.
void genericAddHint(SelectorValue, ObjRef self, const void* record) {
    send(sel::GenericHint::AddHintOrdered, self, kNullObject, 0, record);
}

bool genericGetHint(SelectorValue, ObjRef self, int32_t index, void* out) {
    if (index < 0 || index >= arrayCount(self)) return false;
    readHintAt(self, index, *static_cast<HintRecord*>(out));
    return true;
}

// Unlike GetHint this does not check the index; the caller must stay below the count.
uint16_t genericHintFlags(SelectorValue, ObjRef self, int32_t index) {
    return readField<uint16_t>(self, elementOffset(self, index));
}

// The width comes from the list's own class, so the same call measures a stem, a serif or a
// diagonal. The index is not checked.
Fixed genericHintWidth(SelectorValue, ObjRef self, int32_t index) {
    HintRecord record;
    readHintAt(self, index, record);
    return send(sel::GenericHint::RecordWidth, self, static_cast<const void*>(&record));
}

void genericSetHint(SelectorValue, ObjRef self, int32_t index, const void* record) {
    if (index < 0) return;
    ensureArrayIndex(self, index);
    writeHintAt(self, index, asHint(record));
}

// ---- Widths ----

Fixed stemWidth(SelectorValue, ObjRef, const void* record) {
    return saturatedDistance(asHint(record).e[1], asHint(record).e[0]);
}
// Edges 2 and 3 are the serif itself; edges 0 and 1 do not enter its width.
Fixed serifWidth(SelectorValue, ObjRef, const void* record) {
    return saturatedDistance(asHint(record).e[3], asHint(record).e[2]);
}
// The width is a distance found from the first three of the four points; the fourth plays no part.
Fixed diagonalWidth(SelectorValue, ObjRef, const void* record) {
    const Fixed* e = asHint(record).e;
    return distanceToLine(e[0], e[1], e[2], e[3], e[4], e[5], nullptr);
}

// ---- Duplicates ----

bool pairsWithin(Fixed a1, Fixed a2, Fixed b1, Fixed b2, Fixed tolerance) {
    return saturatedDistance(lowerOf(a1, a2), lowerOf(b1, b2)) < tolerance &&
           saturatedDistance(upperOf(a1, a2), upperOf(b1, b2)) < tolerance;
}

Fixed duplicateTolerance() { return fromUserUnits(2 * kFixedOne); }

bool stemIsDuplicate(SelectorValue, ObjRef, const void* a, const void* b) {
    const Fixed* x = asHint(a).e;
    const Fixed* y = asHint(b).e;
    return pairsWithin(x[0], x[1], y[0], y[1], duplicateTolerance());
}
bool serifIsDuplicate(SelectorValue, ObjRef, const void* a, const void* b) {
    const Fixed* x = asHint(a).e;
    const Fixed* y = asHint(b).e;
    const Fixed t = duplicateTolerance();
    return pairsWithin(x[0], x[1], y[0], y[1], t) && pairsWithin(x[2], x[3], y[2], y[3], t);
}
// No diagonal counts as a duplicate, so every one that is added is stored.
bool diagonalIsDuplicate(SelectorValue, ObjRef, const void*, const void*) { return false; }

// ---- Order ----

// The value a stem or serif record is ordered by under the axis bits m; for serifs the serif
// pair counts.
Fixed orderValue(ObjRef self, const HintRecord& record, int32_t m, bool serif) {
    const Fixed a = serif ? record.e[2] : record.e[0];
    const Fixed b = serif ? record.e[3] : record.e[1];
    // After masking by axis, one group of bits orders by width, one by the lower edge and one by
    // the upper edge. The x bits 0x0100 to 0x1000 and the y bits 0x08 to 0x80 mean the same, five
    // places apart.
    if (m & 0x0738) return send(sel::GenericHint::RecordWidth, self, static_cast<const void*>(&record));
    if (m & 0x0840) return lowerOf(a, b);
    if (m & 0x1080) return upperOf(a, b);
    return 0;
}

// True when the new record n goes before o under the settings; byCluster(nv, ov, kind) is
// clusterCompare for the character.
template <class ByCluster>
bool orderedMatchBy(ObjRef self, int32_t settings, const HintRecord& n, const HintRecord& o, bool serif,
                    ByCluster&& byCluster) {
    const bool xEdges = (n.flags & kHintEdgesX) != 0;
    // The new record alone decides which axis bits apply; the flags of the other one are not
    // looked at.
    const int32_t m = settings & (xEdges ? 0x1F00 : 0x00F8);
    const Fixed nv = orderValue(self, n, m, serif);
    const Fixed ov = orderValue(self, o, m, serif);
    // Bits 0x0100 and 0x08 order by how common a width is instead of by size. The kind is 0 or 1
    // for stems and 2 or 3 for serifs, the odd ones for y edges.
    if (m & 0x0108) return byCluster(nv, ov, (serif ? 2 : 0) + (xEdges ? 0 : 1));
    // The first mask holds the ascending orders, the last one the descending. For widths 80 new
    // and 100 existing, bit 0x0200 puts the new one first and 0x0400 sends it further down the
    // list.
    if (ov > nv) return (m & 0x0B58) != 0;
    // A tie puts the new record ahead. With no order bit set both values are 0, so this also
    // decides that case.
    if (ov == nv) return true;
    return (m & 0x14A0) != 0;
}

bool orderedMatch(ObjRef self, ObjRef character, int32_t settings, const void* record, const void* other,
                  bool serif) {
    return orderedMatchBy(self, settings, asHint(record), asHint(other), serif,
                          [&](Fixed nv, Fixed ov, int32_t kind) { return clusterCompare(character, nv, ov, kind); });
}

bool stemMatches(SelectorValue, ObjRef self, ObjRef character, int32_t settings, const void* record,
                 const void* other) {
    return orderedMatch(self, character, settings, record, other, false);
}
bool serifMatches(SelectorValue, ObjRef self, ObjRef character, int32_t settings, const void* record,
                  const void* other) {
    return orderedMatch(self, character, settings, record, other, true);
}
// Diagonals ignore the settings and are ordered by the rank of their width in cluster kind 4, the
// more common first.
bool diagonalMatches(SelectorValue, ObjRef self, ObjRef character, int32_t, const void* record, const void* other) {
    return clusterCompare(character, send(sel::GenericHint::RecordWidth, self, record),
                          send(sel::GenericHint::RecordWidth, self, other), 4);
}

// ---- Transform ----

void edgesTransform(SelectorValue, ObjRef self, const TransformRecord* matrix) {
    const int32_t count = arrayCount(self);
    const int32_t edges = hintEdgeCount(self);
    HintRecord record;
    for (int32_t i = 0; i < count; ++i) {
        readHintAt(self, i, record);
        // Each stored edge is a single coordinate, so the record's flag has to say which axis it
        // is scaled along.
        const bool vertical = (record.flags & kHintEdgesX) == 0;
        for (int32_t k = 0; k < edges; ++k) record.e[k] = transformCoordinate(*matrix, record.e[k], vertical);
        writeHintAt(self, i, record);
    }
}

void diagonalTransform(SelectorValue, ObjRef self, const TransformRecord* matrix) {
    const int32_t count = arrayCount(self);
    HintRecord record;
    for (int32_t i = 0; i < count; ++i) {
        readHintAt(self, i, record);
        // The eight values are four points and are mapped as x, y pairs, since a rotation or slant
        // mixes the two coordinates.
        for (int32_t k = 0; k < 8; k += 2) {
            FixedPoint p{};
            transformPoint(*matrix, record.e[k], record.e[k + 1], p);
            record.e[k] = p.x;
            record.e[k + 1] = p.y;
        }
        writeHintAt(self, i, record);
    }
}

// ---- HintVect ----

bool vectGet(SelectorValue, ObjRef self, int32_t index, void* out) {
    return getArrayElement(self, index, out);
}
void vectSet(SelectorValue, ObjRef self, int32_t index, const void* segment) {
    if (index < 0) return;
    ensureArrayIndex(self, index);
    putArrayElement(self, index, segment);
}

}  // namespace

// The count follows from the element size: 10 bytes give 2 edges, 18 give 4 and 34 give 8. The
// list helpers rely on this instead of testing the class.
int32_t hintEdgeCount(ObjRef list) { return (elementSizeOf(classOf(list)) - 2) / 4; }

// The difference is taken in 64 bits, as -30000.0 and 30000.0 are further apart than a 16.16 value
// can hold; the result then stays at the largest value.
Fixed saturatedDistance(Fixed a, Fixed b) {
    const int64_t d = int64_t{fixedRaw(a)} - fixedRaw(b);
    return fixedFromRaw(saturate32(d < 0 ? -d : d));
}

// markHintConflicts only adds marks, so this has to run first when the hints or their order have
// changed.
void clearHintConflicts(ObjRef list) {
    const int32_t count = arrayCount(list);
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t at = elementOffset(list, i);
        writeField<uint16_t>(list, at, readField<uint16_t>(list, at) & ~kHintConflict);
    }
}

// Earlier hints win. For 0 to 50, 40 to 90 and 80 to 120, the second overlaps the first and is
// marked; the third meets only the marked second and stays unmarked.
void markHintConflicts(ObjRef list) {
    const int32_t count = arrayCount(list);
    if (count < 2) return;
    // Every record is compared with every earlier one: each is read once, and only a record that
    // gains the mark is written back.
    struct Edges {
        uint16_t flags;
        Fixed e0, e1;
    };
    constexpr int32_t kInPlace = 32;
    Edges inPlace[kInPlace];
    std::vector<Edges> more;
    if (count > kInPlace) more.resize(static_cast<size_t>(count));
    Edges* const records = count > kInPlace ? more.data() : inPlace;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t at = elementOffset(list, i);
        records[static_cast<size_t>(i)] = Edges{readField<uint16_t>(list, at), readField<Fixed>(list, at + 2),
                                                readField<Fixed>(list, at + 6)};
    }
    for (int32_t i = 1; i < count; ++i) {
        Edges& a = records[static_cast<size_t>(i)];
        // An exempt hint gains no mark and, by the test in the inner loop, causes none either.
        if (a.flags & kHintNoConflictTest) continue;
        for (int32_t j = 0; j < i; ++j) {
            const Edges& b = records[static_cast<size_t>(j)];
            if (b.flags & (kHintConflict | kHintNoConflictTest)) continue;
            if (rangesOverlap(a.e0, a.e1, b.e0, b.e1)) {
                // The mark goes into the local copy too, because later records look there to see
                // which earlier ones still count.
                a.flags |= kHintConflict;
                writeField<uint16_t>(list, elementOffset(list, i), a.flags);
                break;
            }
        }
    }
}

// Puts the edge nearest to the reference first, or the farthest with farFirst. For reference 0 the
// edges 80, 20 become 20, 80; edges at equal distance keep their order.
void orderEdgesByReference(Fixed* edge1, Fixed* edge2, Fixed reference, bool farFirst) {
    const Fixed da = saturatedDistance(*edge1, reference);
    const Fixed db = saturatedDistance(*edge2, reference);
    if (farFirst ? db > da : db < da) std::swap(*edge1, *edge2);
}

// Returns how many pairs were written, at most maxCount, which is the room pairs must have. Hints
// with any bit of skipMask are left out and use up no place.
int32_t collectHintEdges(ObjRef list, int32_t maxCount, Fixed (*pairs)[2], uint16_t skipMask) {
    const int32_t count = arrayCount(list);
    int32_t n = 0;
    HintRecord record;
    for (int32_t i = 0; i < count && n < maxCount; ++i) {
        readHintAt(list, i, record);
        if (record.flags & skipMask) continue;
        pairs[n][0] = record.e[0];
        pairs[n][1] = record.e[1];
        ++n;
    }
    return n;
}

void reorderHintEdges(ObjRef list, Fixed reference, bool farFirst) {
    const int32_t count = arrayCount(list);
    const bool serif = hintEdgeCount(list) == 4;
    HintRecord record;
    for (int32_t i = 0; i < count; ++i) {
        getHint(list, i, record);
        orderEdgesByReference(&record.e[0], &record.e[1], reference, farFirst);
        // The two pairs of a serif are ordered independently, each against the same reference.
        if (serif) orderEdgesByReference(&record.e[2], &record.e[3], reference, farFirst);
        setHint(list, i, record);
    }
}

// The result in stems is the list's present content with the new records merged in; the list
// itself is only read. When clusters is given it supplies the ranks, and character then only
// decides whether the records are ordered at all.
void orderStemRecords(ObjRef list, ObjRef character, int32_t settings, const HintRecord* records, int32_t count,
                      FontClusters* clusters, std::vector<HintRecord>& stems) {
    // The steps of genericAddHintOrdered with stemIsDuplicate and stemMatches, on a copy.
    stems.resize(static_cast<size_t>(arrayCount(list)));
    stems.reserve(stems.size() + static_cast<size_t>(std::max(count, 0)));
    for (size_t i = 0; i < stems.size(); ++i) readHintAt(list, static_cast<int32_t>(i), stems[i]);
    if (count <= 0) return;
    const Fixed tolerance = duplicateTolerance();
    // One ClusterOrder serves the whole batch, so a width compared many times is searched for
    // once.
    ClusterOrder byCluster = clusters != nullptr ? ClusterOrder(*clusters) : ClusterOrder(character);
    for (int32_t k = 0; k < count; ++k) {
        const HintRecord& n = records[k];
        // stems already contains the records accepted earlier in this batch, so duplicates within
        // the batch are dropped as well.
        const bool duplicate = std::any_of(stems.begin(), stems.end(), [&](const HintRecord& o) {
            return pairsWithin(n.e[0], n.e[1], o.e[0], o.e[1], tolerance);
        });
        if (duplicate) continue;
        // The end is the default place, used without a character and when the new record goes
        // before none of the others.
        size_t at = stems.size();
        if (character != kNullObject) {
            for (size_t i = 0; i < stems.size(); ++i) {
                if (orderedMatchBy(list, settings, n, stems[i], false, byCluster)) {
                    at = i;
                    break;
                }
            }
        }
        // Only what a stem list stores is copied, so the vector holds the same as a record read
        // back from the list.
        HintRecord stored{};
        stored.flags = n.flags;
        stored.e[0] = n.e[0];
        stored.e[1] = n.e[1];
        stems.insert(stems.begin() + static_cast<std::ptrdiff_t>(at), stored);
    }
}

// Follows the rules of markHintConflicts, but clears old marks itself and can be repeated after
// the order has changed.
void markStemConflicts(std::vector<HintRecord>& stems) {
    for (HintRecord& r : stems) r.flags &= static_cast<uint16_t>(~kHintConflict);
    for (size_t i = 1; i < stems.size(); ++i) {
        HintRecord& a = stems[i];
        if (a.flags & kHintNoConflictTest) continue;
        for (size_t j = 0; j < i; ++j) {
            const HintRecord& b = stems[j];
            if (b.flags & (kHintConflict | kHintNoConflictTest)) continue;
            if (rangesOverlap(a.e[0], a.e[1], b.e[0], b.e[1])) {
                a.flags |= kHintConflict;
                break;
            }
        }
    }
}

void writeStemRecords(ObjRef list, const std::vector<HintRecord>& stems) {
    if (stems.empty()) return;
    // The list has to reach its final length before the pointer below is taken, as growing it may
    // move the body.
    ensureArrayIndex(list, static_cast<int32_t>(stems.size()) - 1);
    // If the lengths still differ, nothing is written, rather than records going beyond the
    // storage or old ones staying behind the new.
    if (arrayCount(list) != static_cast<int32_t>(stems.size())) return;
    // Each record as writeHintAt writes it; nothing allocates meanwhile, so one pointer serves.
    const int32_t edges = hintEdgeCount(list);
    const auto stride = static_cast<size_t>(elementSizeOf(classOf(list)));
    uint8_t* records = derefObject(list) + elementOffset(list, 0);
    for (size_t i = 0; i < stems.size(); ++i) packHint(stems[i], edges, records + i * stride);
}

void addStemsOrdered(ObjRef list, ObjRef character, int32_t settings, const HintRecord* records, int32_t count,
                     FontClusters* clusters) {
    if (count <= 0 || list == kNullObject) return;
    // The batch has the stem tests built in, so it is used for exactly this class; other lists
    // take each hint through their own methods.
    if (classOf(list) != cls::StemHint) {
        for (int32_t i = 0; i < count; ++i) addHintOrdered(list, character, settings, records[i]);
        return;
    }
    std::vector<HintRecord> stems;
    orderStemRecords(list, character, settings, records, count, clusters, stems);
    // Records are only ever added to the copy, so an equal size means that all new ones were
    // duplicates and the list needs no writing.
    if (stems.size() != static_cast<size_t>(arrayCount(list))) writeStemRecords(list, stems);
}

// The shared path also sends RecordWidth, MatchesByMode and IsDuplicate, which are registered not
// here but by each of the three hint classes below.
void registerClass_GenericHint(ClassBuilder& b) {
    b.method(sel::GenericHint::AddHintOrdered, &genericAddHintOrdered)
        .method(sel::GenericHint::AddHint, &genericAddHint)
        .method(sel::GenericHint::GetHint, &genericGetHint)
        .method(sel::GenericHint::HintFlags, &genericHintFlags)
        .method(sel::GenericHint::HintWidth, &genericHintWidth)
        .method(sel::GenericHint::SetHint, &genericSetHint);
}

void registerClass_StemHint(ClassBuilder& b) {
    b.method(sel::GenericHint::RecordWidth, &stemWidth)
        .method(sel::GenericHint::MatchesByMode, &stemMatches)
        .method(sel::GenericHint::IsDuplicate, &stemIsDuplicate)
        .method(sel::Atom::Transform, &edgesTransform);
}

void registerClass_SerifHint(ClassBuilder& b) {
    b.method(sel::GenericHint::RecordWidth, &serifWidth)
        .method(sel::GenericHint::MatchesByMode, &serifMatches)
        .method(sel::GenericHint::IsDuplicate, &serifIsDuplicate)
        .method(sel::Atom::Transform, &edgesTransform);
}

void registerClass_DiagonalHint(ClassBuilder& b) {
    b.method(sel::GenericHint::RecordWidth, &diagonalWidth)
        .method(sel::GenericHint::MatchesByMode, &diagonalMatches)
        .method(sel::GenericHint::IsDuplicate, &diagonalIsDuplicate)
        .method(sel::Atom::Transform, &diagonalTransform);
}

void registerClass_HintVect(ClassBuilder& b) {
    b.method(sel::HintVect::GetVector, &vectGet).method(sel::HintVect::SetVector, &vectSet);
}
