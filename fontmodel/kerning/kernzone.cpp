/*
 * Records how far an outline reaches to either side within bands of equal height, and measures the
 * gap between two such zones band by band. A whole character runs through a path walker into a
 * BandBuilder in host memory, which then fills the zone object in one go; single edges and points
 * go into the object through updateKernZoneExtent. Both ways split edges with addEdgeTo and number
 * bands with kernBandOf, so their results match. The bands form one unbroken run starting at the
 * zone's first band, and bit 0 of the flags marks a band, or the zone's extent, as holding values.
 */
#include "fontmodel/kerning/kernzone.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "fontmodel/selectors.h"
#include "fontmodel/values/units.h"
#include "geometry/editing/editinghooks.h"
#include "geometry/math/flatten.h"
#include "geometry/paths/pathwalk.h"
#include "runtime/containers/array.h"
#include "runtime/core/failure.h"
#include "runtime/core/fixed.h"
#include "runtime/core/layout.h"
#include "runtime/core/memory.h"

namespace {

constexpr size_t kBandBytes = 12;
// zoneDistanceTo steps through the elements by kBandBytes and copies whole records, so padding in
// the struct would misplace the fields.
static_assert(sizeof(KernBandRecord) == kBandBytes);

int32_t firstBand(ObjRef zone) { return readField<int32_t>(zone, kZoneFirstBandOffset); }
Fixed bandHeight(ObjRef zone) { return readField<Fixed>(zone, kZoneBandHeightOffset); }

// index counts from the zone's first band: band number b has index b - firstBand(zone).
bool inBands(ObjRef zone, int32_t index) { return index >= 0 && index < arrayCount(zone); }

void writeBand(ObjRef zone, int32_t index, const KernBandRecord& band) {
    const uint32_t at = elementOffset(zone, index);
    writeField<int32_t>(zone, at, band.flags);
    writeField<Fixed>(zone, at + 4, band.bandMin);
    writeField<Fixed>(zone, at + 8, band.bandMax);
}

// Opens bands so that the zone covers band b. The band count is bounded by the 32-bit range of
// the coordinates over the band height; a zone that would need more raises -108.
void coverBand(ObjRef zone, int32_t b) {
    const int32_t count = arrayCount(zone);
    const int32_t first = firstBand(zone);
    // An empty zone has no position yet and starts at whichever band is asked for first, so no
    // empty bands are opened between 0 and b.
    if (count == 0) {
        writeField<int32_t>(zone, kZoneFirstBandOffset, b);
        send(sel::Atom::SetElementCount, zone, 1);
        return;
    }
    const int64_t last = int64_t{first} + count - 1;
    if (b > last || b < first) {
        // The count the zone would have with b included: bands 2 to 4 and b = -1 give 4 - (-1) + 1
        // = 6. The limit of 2^24 bands of 12 bytes is about 200 MB.
        const int64_t wanted = std::max<int64_t>(last, b) - std::min<int64_t>(first, b) + 1;
        if (wanted > (int64_t{1} << 24)) {
            raiseError(kErrOutOfMemory, 0);
            return;
        }
    }
    if (b > last) {
        send(sel::Atom::SetElementCount, zone, static_cast<int32_t>(int64_t{b} - first + 1));
    } else if (b < first) {
        // Opening elements at the front moves the old ones up, so the first band has to change
        // with them. Going from first band 2 to -1 opens three elements, and old band 2 is then
        // found at index 2 - (-1) = 3.
        shiftArrayElements(zone, 0, first - b);
        writeField<int32_t>(zone, kZoneFirstBandOffset, b);
    }
}

// The crossing of the segment from the high end to the low end with the boundary Y, truncated
// towards zero as mulDiv does, in 128 bits so that no difference of two coordinates overflows.
Fixed crossingAt(int64_t boundary, Fixed xHigh, Fixed yHigh, Fixed xLow, Fixed yLow) {
    const int64_t dx = int64_t{fixedRaw(xLow)} - fixedRaw(xHigh);
    // Both along and span are magnitudes measured from the high end, so the sign of the step comes
    // from dx alone. From (10, 30) down to (40, 0) the boundary 20 gives 30 * 10 / 30 = 10 and x =
    // 20.
    const int64_t along = boundary > fixedRaw(yHigh) ? boundary - fixedRaw(yHigh) : fixedRaw(yHigh) - boundary;
    // span is not 0 here, because the only caller asks for crossings when the two ends lie in
    // different bands.
    const int64_t span = yLow > yHigh ? int64_t{fixedRaw(yLow)} - fixedRaw(yHigh) : int64_t{fixedRaw(yHigh)} - fixedRaw(yLow);
    const __int128 step = static_cast<__int128>(dx) * along / span;
    const __int128 x = step + fixedRaw(xHigh);
    return fixedFromRaw(x > INT32_MAX ? INT32_MAX : x < INT32_MIN ? INT32_MIN : static_cast<int32_t>(x));
}

// Records a segment (bands along y) through record(value, band): x2 in the band of y2, then x1
// in the band of y1, then at each band boundary between them the crossing, in the band below
// the boundary and then in the band above it.
template <typename Record>
void addEdgeTo(Record&& record, Fixed height, Fixed x1, Fixed y1, Fixed x2, Fixed y2) {
    const int32_t b1 = kernBandOf(y1, height);
    const int32_t b2 = kernBandOf(y2, height);
    record(x2, b2);
    record(x1, b1);
    // Along a straight segment the extreme values are at its ends, so within one band the two
    // recorded points are enough.
    if (b1 == b2) return;
    // The ends are ordered by band and not by drawing direction, so an edge and its reverse get
    // the same truncated crossings.
    const bool firstHigh = b1 > b2;
    const Fixed xHigh = firstHigh ? x1 : x2, yHigh = firstHigh ? y1 : y2;
    const Fixed xLow = firstHigh ? x2 : x1, yLow = firstHigh ? y2 : y1;
    const int32_t lowBand = std::min(b1, b2);
    const int32_t highBand = std::max(b1, b2);
    // With height 50, the segment from (0, 20) to (100, 120) runs from band 0 to band 2 and
    // crosses y = 50 at x = 30 and y = 100 at x = 80. The bands then hold 0 to 30, 30 to 80 and 80
    // to 100. The 64-bit counter keeps the product with the height from overflowing.
    for (int64_t boundaryBand = int64_t{lowBand} + 1; boundaryBand <= highBand; ++boundaryBand) {
        const Fixed x = crossingAt(boundaryBand * fixedRaw(height), xHigh, yHigh, xLow, yLow);
        record(x, static_cast<int32_t>(boundaryBand - 1));
        record(x, static_cast<int32_t>(boundaryBand));
    }
}

void recordByBand(ObjRef zone, Fixed value, int32_t band) { updateKernZoneExtent(zone, value, band); }

void zoneAddEdge(SelectorValue, ObjRef self, Fixed x1, Fixed y1, Fixed x2, Fixed y2, bool byY) {
    const Fixed height = bandHeight(self);
    // kernBandOf divides by the height, so a zone without one records nothing.
    if (height == 0) return;
    // The recording code bands along y. With byY false the coordinates trade places, so the bands
    // run along x and hold y values.
    if (!byY) {
        std::swap(x1, y1);
        std::swap(x2, y2);
    }
    addEdgeTo([self](Fixed value, int32_t band) { recordByBand(self, value, band); }, height, x1, y1, x2, y2);
}

void zoneIncludePoint(SelectorValue, ObjRef self, Fixed x, Fixed y, bool byY) {
    const Fixed height = bandHeight(self);
    if (height == 0) return;
    if (!byY) std::swap(x, y);
    recordByBand(self, x, kernBandOf(y, height));
}

Fixed zoneDistanceTo(SelectorValue, ObjRef self, ObjRef other, KernGapResult* result) {
    // For null or another kind of object the answer is 0 and result is not written.
    if (other == kNullObject || !isKindOf(other, cls::KernZone)) return 0;
    const int64_t width = fixedRaw(readField<Fixed>(self, kZoneWidthOffset));
    const int64_t thisMinimum = fixedRaw(readField<Fixed>(self, kZoneMinimumOffset));
    const int64_t thisMaximum = fixedRaw(readField<Fixed>(self, kZoneMaximumOffset));
    const int64_t otherMinimum = fixedRaw(readField<Fixed>(other, kZoneMinimumOffset));
    const int64_t otherMaximum = fixedRaw(readField<Fixed>(other, kZoneMaximumOffset));
    // Gaps are sums of three coordinates: 64 bits, limited to 32 only in the answer.
    int64_t best = width - thisMinimum + otherMinimum;
    int64_t sum = 0;
    int64_t n = 0;
    // Stays false unless the band with the smallest gap has values in both zones. A band empty
    // only in this zone cannot beat the starting best, because its gap uses the same thisMinimum
    // and a value not below otherMinimum.
    bool foundBoth = false;
    // Bands of different heights do not line up; n then stays 0 and only the overall extents are
    // compared.
    if (bandHeight(self) == bandHeight(other)) {
        const int32_t start = std::max(firstBand(self), firstBand(other));
        const int64_t skipThis = int64_t{start} - firstBand(self);
        const int64_t skipOther = int64_t{start} - firstBand(other);
        // If this zone has 10 bands from -2 and the other 5 bands from 1, then start is 1, the
        // skips are 3 and 0, and n is min(7, 5) = 5. Zones that do not meet give n of 0 or less.
        n = std::min(arrayCount(self) - skipThis, arrayCount(other) - skipOther);
        // The bands are read in place: both zones are pinned and nothing below allocates.
        const uint32_t thisBase = n > 0 ? elementOffset(self, 0) : 0;
        const uint32_t otherBase = n > 0 ? elementOffset(other, 0) : 0;
        ObjectLock thisLock(self), otherLock(other);
        const uint8_t* thisBands = thisLock.data() + thisBase;
        const uint8_t* otherBands = otherLock.data() + otherBase;
        for (int64_t j = 0; j < n; ++j) {
            KernBandRecord left, right;
            std::memcpy(&left, thisBands + (skipThis + j) * kBandBytes, kBandBytes);
            std::memcpy(&right, otherBands + (skipOther + j) * kBandBytes, kBandBytes);
            // With width 500, a right edge at 450 and the other zone's left edge at 30, the gap is
            // 50 + 30 = 80.
            const bool leftInked = left.flags & 1, rightInked = right.flags & 1;
            // An empty band on either side counts as far away.
            const int64_t gap = (width - (leftInked ? fixedRaw(left.bandMax) : thisMinimum)) +
                                (rightInked ? fixedRaw(right.bandMin) : otherMaximum);
            // The comparison is strict, so among equal gaps the lowest band decides whether the
            // result is open.
            if (gap < best) {
                best = gap;
                foundBoth = leftInked && rightInked;
            }
            sum += gap;
        }
    }
    if (n <= 0) best = std::min(best, width - thisMaximum + otherMaximum);
    if (result != nullptr) {
        // With fewer than two common bands the mean is the gap itself, which also keeps the
        // division away from zero.
        result->mean = fixedFromRaw(saturate32(n < 2 ? best : sum / n));
        result->open = foundBoth ? 0 : 1;
    }
    return fixedFromRaw(saturate32(best));
}

int32_t zoneBandAt(SelectorValue, ObjRef self, Fixed coordinate, KernBandRecord* band) {
    const Fixed height = bandHeight(self);
    // An index of -1 lies outside the bands, so a zone without a height gives the same zeroed
    // record and flags of 0 as a coordinate beyond the bands.
    const int32_t index = height == 0 ? -1 : kernBandOf(coordinate, height) - firstBand(self);
    const KernBandRecord found = kernZoneBand(self, index);
    if (band != nullptr) *band = found;
    return found.flags;
}

ObjRef zoneNew(SelectorValue, ClassId id, Fixed height, Fixed width) {
    const ObjRef zone = sendClass(sel::Object::New, id);
    if (zone == kNullObject) return kNullObject;
    writeField<int32_t>(zone, kZoneFirstBandOffset, 0);
    // While bit 0 is clear the zero minimum and maximum below are not an extent; the first
    // recorded value replaces them instead of being compared with them.
    writeField<int32_t>(zone, kZoneFlagsOffset, 0);
    writeField<Fixed>(zone, kZoneBandHeightOffset, height);
    writeField<Fixed>(zone, kZoneMinimumOffset, 0);
    writeField<Fixed>(zone, kZoneMaximumOffset, 0);
    writeField<Fixed>(zone, kZoneWidthOffset, width);
    return zone;
}

// ---- Building a zone from an outline ----

// A character's zone is built in host memory with the same recording rules and written into the
// zone object once: the object path costs several field accesses and a resize per value.
struct BandBuilder {
    Fixed height;
    int32_t first = 0;
    std::vector<KernBandRecord> bands{};
    bool any = false;
    Fixed minimum = 0, maximum = 0;

    // Follows the same rules as coverBand and updateKernZoneExtent together; a change to one has
    // to be made in the other, or a character's zone would differ from one built edge by edge.
    void record(Fixed value, int32_t band) {
        if (bands.empty()) {
            first = band;
            bands.push_back({});
        } else if (band < first) {
            if (int64_t{first} - band + bands.size() > (int64_t{1} << 24)) {
                raiseError(kErrOutOfMemory, 0);
                return;
            }
            // With first = 3 and band = 1 two empty bands go in front, and old band 3 moves to
            // index 2. first must change only after the insertion, which uses its old value.
            bands.insert(bands.begin(), static_cast<size_t>(first - band), KernBandRecord{});
            first = band;
        } else if (int64_t{band} - first >= static_cast<int64_t>(bands.size())) {
            if (int64_t{band} - first >= (int64_t{1} << 24)) {
                raiseError(kErrOutOfMemory, 0);
                return;
            }
            // The added bands start with flags of 0 and so count as empty until a value reaches
            // them.
            bands.resize(static_cast<size_t>(band - first) + 1);
        }
        if (any) {
            minimum = std::min(minimum, value);
            maximum = std::max(maximum, value);
        } else {
            minimum = maximum = value;
            any = true;
        }
        KernBandRecord& b = bands[static_cast<size_t>(band - first)];
        if (b.flags & 1) {
            b.bandMin = std::min(b.bandMin, value);
            b.bandMax = std::max(b.bandMax, value);
        } else {
            // The first value sets both limits, as the zeros of an empty band must not take part
            // in the comparison. Other flag bits are kept.
            b = KernBandRecord{b.flags | 1, value, value};
        }
    }
    void edge(Fixed x1, Fixed y1, Fixed x2, Fixed y2) {
        addEdgeTo([this](Fixed value, int32_t band) { record(value, band); }, height, x1, y1, x2, y2);
    }
    // Writes the bands and the extent into the zone (empty, as NewZone made it).
    void writeInto(ObjRef zone) const {
        // An outline without points leaves the zone as zoneNew made it, with no bands and bit 0
        // clear.
        if (bands.empty()) return;
        send(sel::Atom::SetElementCount, zone, static_cast<int32_t>(bands.size()));
        // If the resize did not give the wanted size, nothing is written, so the first band and
        // extent never describe missing elements.
        if (arrayCount(zone) != static_cast<int32_t>(bands.size())) return;
        writeField<int32_t>(zone, kZoneFirstBandOffset, first);
        writeField<int32_t>(zone, kZoneFlagsOffset, readField<int32_t>(zone, kZoneFlagsOffset) | 1);
        writeField<Fixed>(zone, kZoneMinimumOffset, minimum);
        writeField<Fixed>(zone, kZoneMaximumOffset, maximum);
        for (size_t i = 0; i < bands.size(); ++i) writeBand(zone, static_cast<int32_t>(i), bands[i]);
    }
};

struct ZoneWalker : PathWalker {
    BandBuilder* builder;
};

// The cast holds because these callbacks are installed only on the ZoneWalker in
// kernZoneFromCharacter.
BandBuilder& walkerBands(PathWalker* w) { return *static_cast<ZoneWalker*>(w)->builder; }

void zoneMove(Fixed x, Fixed y, PathWalker* w) {
    BandBuilder& b = walkerBands(w);
    b.record(x, kernBandOf(y, b.height));
}

// Needs current to be still at the start of the line when the callback runs.
void zoneLine(Fixed x, Fixed y, PathWalker* w) { walkerBands(w).edge(w->current.x, w->current.y, x, y); }

void zoneClose(PathWalker* w) {
    if (w->current == w->start) return;
    // The closing side is an edge like the others, so the bands it crosses get values even if the
    // path never draws it.
    walkerBands(w).edge(w->current.x, w->current.y, w->start.x, w->start.y);
}

// Curves are flattened in user units, so the pieces are about a user unit from the curve
// whatever the internal em.
void zoneCurve(Fixed c1x, Fixed c1y, Fixed c2x, Fixed c2y, Fixed x, Fixed y, PathWalker* w) {
    FixedPoint points[kFlattenMaxPoints];
    const int32_t n = flattenCubic(points, toUserUnits(w->current.x), toUserUnits(w->current.y), toUserUnits(c1x),
                                   toUserUnits(c1y), toUserUnits(c2x), toUserUnits(c2y), toUserUnits(x),
                                   toUserUnits(y));
    for (int32_t i = 0; i < n; ++i) {
        // The pieces return to internal units before banding, since the band height and the other
        // edges are in those units.
        const FixedPoint p{fromUserUnits(points[i].x), fromUserUnits(points[i].y)};
        walkerBands(w).edge(w->current.x, w->current.y, p.x, p.y);
        // Each piece starts where the last one ended, so current has to advance inside the loop
        // for the edges to join.
        w->current = p;
    }
}

// ---- Concavities ----

enum class Trend { Undecided, Rising, Falling };

Fixed bandValue(ObjRef zone, int32_t index, bool maxima) {
    return readField<Fixed>(zone, elementOffset(zone, index) + (maxima ? 8 : 4));
}
// The bounds test comes first, so an index just past either end reads as empty; that is what stops
// the inner loop of fillPass at the edge of the zone.
bool bandInked(ObjRef zone, int32_t index) {
    return inBands(zone, index) && (readField<int32_t>(zone, elementOffset(zone, index)) & 1);
}

// Moves the bands strictly between a and b onto the chord from a to b where they lie inside it
// (below it for the maxima, above it for the minima).
void fillToChord(ObjRef zone, int32_t a, int32_t b, bool maxima) {
    const int64_t va = fixedRaw(bandValue(zone, a, maxima));
    const int64_t rise = int64_t{fixedRaw(bandValue(zone, b, maxima))} - va;
    // For maxima of 100 at a and 140 four bands later, the chord is 110 at k = 1: a value of 90
    // there is raised to 110, while 120 stays. For minima it is the reverse, and 120 comes down to
    // 110. Empty bands stay empty.
    for (int32_t k = 1; k < b - a; ++k) {
        if (!bandInked(zone, a + k)) continue;
        const Fixed line = fixedFromRaw(saturate32(va + rise * k / (b - a)));
        const Fixed v = bandValue(zone, a + k, maxima);
        if (maxima ? v < line : v > line)
            writeField<Fixed>(zone, elementOffset(zone, a + k) + (maxima ? 8 : 4), line);
    }
}

// Splits the bands, in the direction of dir, into runs that rise or fall, and fills each run to
// its chord. With maxima of 100, 60, 60, 100 user units and a tolerance of 1, the forward pass
// finds a falling run over the first three bands and raises the second to 80.
void fillPass(ObjRef zone, bool maxima, int32_t dir, Fixed tolerance) {
    const int32_t count = arrayCount(zone);
    if (count == 0) return;
    const int32_t end = dir > 0 ? count - 1 : 0;
    int32_t i = dir > 0 ? 0 : count - 1;
    int32_t runStart = i;
    while (dir > 0 ? i < end : i > end) {
        if (!bandInked(zone, i)) {
            // The next run starts behind the empty band, so no chord spans a break in the outline.
            runStart = i + dir;
            i += dir;
            continue;
        }
        int32_t extreme = i;
        Fixed hi = bandValue(zone, i, maxima), lo = hi;
        Trend trend = Trend::Undecided;
        for (i += dir; bandInked(zone, i); i += dir) {
            const Fixed x = bandValue(zone, i, maxima);
            if (x >= hi) {
                if (trend == Trend::Falling) break;
                // hi moves only when the tolerance is passed, so small steps add up: with a
                // tolerance of 1, two rises of 0.6 stay undecided at the first and count as rising
                // at the second.
                if (int64_t{fixedRaw(x)} - fixedRaw(hi) > fixedRaw(tolerance)) {
                    trend = Trend::Rising;
                    hi = x;
                    extreme = i;
                }
            } else if (x <= lo) {
                if (trend == Trend::Rising) break;
                if (int64_t{fixedRaw(lo)} - fixedRaw(x) > fixedRaw(tolerance)) {
                    trend = Trend::Falling;
                    lo = x;
                    extreme = i;
                }
            } else if (trend != Trend::Undecided) {
                break;
            }
        }
        i -= dir;  // the last band of the run
        // In a backward pass i is below runStart, while fillToChord needs its ends in ascending
        // order.
        fillToChord(zone, std::min(runStart, i), std::max(runStart, i), maxima);
        // The next chord starts at the last band that moved beyond the tolerance, not at the end
        // of the run, so a flat stretch behind it is covered by the next chord as well.
        runStart = extreme;
        // Goes on with the band that ended the run. The inner loop has moved at least one band, so
        // the outer loop always advances.
        i += dir;
    }
}

}  // namespace

int32_t kernBandOf(Fixed value, Fixed height) {
    // Division truncates towards zero, so negative values drop one band more. With height 50, 120
    // is in band 2, -20 in band -1 and -100 in band -3. height must not be 0.
    const int64_t band = int64_t{fixedRaw(value)} / fixedRaw(height);
    return saturate32(value < 0 ? band - 1 : band);
}

int32_t updateKernZoneExtent(ObjRef zone, Fixed value, int32_t band) {
    // Covering comes before the index is taken, because it may move the first band.
    coverBand(zone, band);
    const int32_t index = band - firstBand(zone);
    // The band may not have been opened; -1 then tells the caller that nothing was recorded.
    if (!inBands(zone, index)) return -1;
    if (readField<int32_t>(zone, kZoneFlagsOffset) & 1) {
        writeField<Fixed>(zone, kZoneMinimumOffset, std::min(readField<Fixed>(zone, kZoneMinimumOffset), value));
        writeField<Fixed>(zone, kZoneMaximumOffset, std::max(readField<Fixed>(zone, kZoneMaximumOffset), value));
    } else {
        writeField<Fixed>(zone, kZoneMinimumOffset, value);
        writeField<Fixed>(zone, kZoneMaximumOffset, value);
        writeField<int32_t>(zone, kZoneFlagsOffset, readField<int32_t>(zone, kZoneFlagsOffset) | 1);
    }
    KernBandRecord b = kernZoneBand(zone, index);
    if (b.flags & 1) {
        b.bandMin = std::min(b.bandMin, value);
        b.bandMax = std::max(b.bandMax, value);
    } else {
        b = KernBandRecord{b.flags | 1, value, value};
    }
    writeBand(zone, index, b);
    return index;
}

KernBandRecord kernZoneBand(ObjRef zone, int32_t index) {
    if (!inBands(zone, index)) return {};
    const uint32_t at = elementOffset(zone, index);
    return {readField<int32_t>(zone, at), readField<Fixed>(zone, at + 4), readField<Fixed>(zone, at + 8)};
}

ObjRef kernZoneFromCharacter(ObjRef character) {
    const Fixed width = tagFixed(character, tag::Width);
    const ObjRef outline = tagObject(character, tag::Outline);
    NewObject zone(sendClass(sel::KernZone::NewZone, cls::KernZone, kCharacterBandHeight, width));
    if (!zone.get()) return kNullObject;
    BandBuilder bands{kCharacterBandHeight};
    ZoneWalker walker;
    initPathWalker(outline, walker, nullptr);
    // The builder pointer has no initial value, so it must be set before iterateSegments calls the
    // first callback.
    walker.builder = &bands;
    walker.move = &zoneMove;
    walker.line = &zoneLine;
    walker.close = &zoneClose;
    walker.curve = &zoneCurve;
    iterateSegments(outline, walker);
    bands.writeInto(zone.get());
    return zone.take();
}

void fillKernZoneConcavities(ObjRef zone) {
    const Fixed tolerance = internalPerUser();
    // Runs break at different bands depending on the direction, so each side is scanned both ways,
    // the second time over the results of the first. Maxima and minima are separate fields and do
    // not affect each other.
    for (bool maxima : {true, false}) {
        fillPass(zone, maxima, 1, tolerance);
        fillPass(zone, maxima, -1, tolerance);
    }
}

Fixed meanKernZoneBandWidth(ObjRef zone) {
    int64_t sum = 0;
    int64_t inked = 0;
    for (int32_t i = 0; i < arrayCount(zone); ++i) {
        const KernBandRecord b = kernZoneBand(zone, i);
        // Empty bands count neither in the sum nor in the divisor: widths of 100 and 140 with an
        // empty band between them average 120.
        if (!(b.flags & 1)) continue;
        sum += int64_t{fixedRaw(b.bandMax)} - fixedRaw(b.bandMin);
        ++inked;
    }
    // No band with a value gives 0, and a single one gives its own width.
    return fixedFromRaw(saturate32(inked < 2 ? sum : sum / inked));
}

void registerClass_KernZone(ClassBuilder& b) {
    b.method(sel::KernZone::AddEdge, &zoneAddEdge)
        .method(sel::KernZone::IncludePoint, &zoneIncludePoint)
        .method(sel::KernZone::DistanceTo, &zoneDistanceTo)
        .method(sel::KernZone::BandAt, &zoneBandAt)
        .method(sel::KernZone::NewZone, &zoneNew);
}
