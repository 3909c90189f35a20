// Kerning zones: band numbering, edges into bands, gaps between two zones, zones of characters,
// filled concavities and the mean band width.
#include <gtest/gtest.h>

#include <vector>

#include "fontmodel/kerning/kernzone.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/selectors.h"
#include "runtime/containers/array.h"
#include "runtime/core/fixed.h"
#include "tests/fontmodel/fonttesting.h"

namespace {

constexpr Fixed H = kCharacterBandHeight;  // 0x1F400
constexpr Fixed kUnit = kFixedOne;

ObjRef newZone(Fixed width = 0) { return sendClass(sel::KernZone::NewZone, cls::KernZone, H, width); }

void edge(ObjRef zone, Fixed x1, Fixed y1, Fixed x2, Fixed y2) {
    send(sel::KernZone::AddEdge, zone, x1, y1, x2, y2, true);
}

// The bands as {band number, inked, min, max}.
struct Band {
    int32_t band;
    bool inked;
    Fixed min, max;
    bool operator==(const Band&) const = default;
};
std::vector<Band> bands(ObjRef zone) {
    std::vector<Band> out;
    const int32_t first = readField<int32_t>(zone, kZoneFirstBandOffset);
    for (int32_t i = 0; i < arrayCount(zone); ++i) {
        const KernBandRecord b = kernZoneBand(zone, i);
        out.push_back({first + i, (b.flags & 1) != 0, b.bandMin, b.bandMax});
    }
    return out;
}

TEST(KernZone, BandOfACoordinate) {
    const struct {
        Fixed v;
        int32_t band;
    } cases[] = {{0, 0},
                 {H - kFixedEpsilon, 0},
                 {H, 1},
                 {-kFixedEpsilon, -1},
                 {-H + kFixedEpsilon, -1},
                 {-H, -2},
                 {-H - kFixedEpsilon, -2},
                 {-2 * H, -3},
                 {fixedFromRaw(INT32_MAX), INT32_MAX / fixedRaw(H)},
                 {fixedFromRaw(INT32_MIN), INT32_MIN / fixedRaw(H) - 1}};
    for (const auto& c : cases) EXPECT_EQ(kernBandOf(c.v, H), c.band) << c.v;
}

TEST(KernZone, EdgesRecordTheirEndsAndEveryBoundaryCrossing) {
    Retained zone(newZone());
    // Both ends in band 0: only the ends.
    edge(zone.get(), 3 * kUnit, 0, 5 * kUnit, H - kFixedEpsilon);
    EXPECT_EQ(bands(zone.get()), (std::vector<Band>{{0, true, 3 * kUnit, 5 * kUnit}}));

    // From (4H, 4H) down to (0, 0): a 45-degree edge crosses the boundaries at x = H, 2H, 3H, 4H;
    // each band gets the x of its two edges. Bands below band 0 open at the front, empty.
    Retained diagonal(newZone());
    edge(diagonal.get(), 4 * H, 4 * H, 0, 0);
    edge(diagonal.get(), 7 * kUnit, -2 * H, 7 * kUnit, -2 * H);  // a point at y = -2H: band -3
    const std::vector<Band> expected{{-3, true, 7 * kUnit, 7 * kUnit},
                                     {-2, false, 0, 0},
                                     {-1, false, 0, 0},
                                     {0, true, 0, H},
                                     {1, true, H, 2 * H},
                                     {2, true, 2 * H, 3 * H},
                                     {3, true, 3 * H, 4 * H},
                                     {4, true, 4 * H, 4 * H}};
    EXPECT_EQ(bands(diagonal.get()), expected);
    EXPECT_EQ(readField<Fixed>(diagonal.get(), kZoneMinimumOffset), Fixed{});
    EXPECT_EQ(readField<Fixed>(diagonal.get(), kZoneMaximumOffset), 4 * H);

    // A horizontal segment at y = -H lies in band -2.
    Retained flat(newZone());
    edge(flat.get(), -kUnit, -H, kUnit, -H);
    EXPECT_EQ(bands(flat.get()), (std::vector<Band>{{-2, true, -kUnit, kUnit}}));
}

// Coordinates near the ends of the 16.16 range: the differences need more than 32 bits.
TEST(KernZone, EdgesAcrossTheWholeRangeDoNotOverflow) {
    Retained zone(newZone());
    edge(zone.get(), fixedFromRaw(INT32_MIN), fixedFromRaw(INT32_MAX), fixedFromRaw(INT32_MAX), fixedFromRaw(INT32_MIN + 1));
    const std::vector<Band> all = bands(zone.get());
    ASSERT_FALSE(all.empty());
    // The crossings run monotonically from the right (bottom) to the left (top).
    for (size_t i = 1; i < all.size(); ++i) EXPECT_LE(all[i].max, all[i - 1].max) << i;
    EXPECT_EQ(all.front().max, fixedFromRaw(INT32_MAX));
    EXPECT_EQ(all.back().min, fixedFromRaw(INT32_MIN));
}

// Gaps between a left zone of width W and a right zone: each band's white is W - left max + right
// min; an empty band on either side counts as far (the zone's minimum or maximum instead).
TEST(KernZone, DistanceToTakesTheSmallestGap) {
    const Fixed W = 100 * kUnit;
    struct Case {
        const char* name;
        std::vector<std::pair<int32_t, std::pair<Fixed, Fixed>>> left, right;  // band, (min, max)
        Fixed best, mean;
        uint16_t open;
    };
    auto u = [](int n) { return n * kUnit; };
    const Case cases[] = {
        // Bands 0 and 1 on both sides: gaps 100-90+10 = 20 and 100-80+30 = 50.
        {"both inked", {{0, {u(10), u(90)}}, {1, {u(10), u(80)}}}, {{0, {u(10), u(60)}}, {1, {u(30), u(60)}}},
         u(20), u(35), 0},
        // The right zone's band 1 is empty (band 2 holds ink): band 1's gap takes the right
        // maximum (100 - 99 + 70), not its minimum, which would make it the smallest.
        {"empty band is far",
         {{0, {u(10), u(95)}}, {1, {u(10), u(99)}}},
         {{0, {u(40), u(60)}}, {2, {u(5), u(70)}}},
         u(45), u(58), 0},
        // The best gap has ink on one side only: open.
        {"open", {{0, {u(10), u(95)}}, {2, {u(10), u(20)}}}, {{0, {u(40), u(60)}}, {1, {u(-80), u(60)}}},
         u(10), fixedFromRaw(0x1B8000), 1},
        // No common band: W - left maximum + right maximum, open.
        {"no common band", {{0, {u(10), u(90)}}}, {{5, {u(20), u(50)}}}, u(60), u(60), 1},
    };
    for (const Case& c : cases) {
        Retained left(newZone(W)), right(newZone(W));
        for (const auto& [band, extent] : c.left) {
            updateKernZoneExtent(left.get(), extent.first, band);
            updateKernZoneExtent(left.get(), extent.second, band);
        }
        for (const auto& [band, extent] : c.right) {
            updateKernZoneExtent(right.get(), extent.first, band);
            updateKernZoneExtent(right.get(), extent.second, band);
        }
        KernGapResult result{-kFixedEpsilon, 7};
        EXPECT_EQ(send(sel::KernZone::DistanceTo, left.get(), right.get(), &result), c.best) << c.name;
        EXPECT_EQ(result.mean, c.mean) << c.name;
        EXPECT_EQ(result.open, c.open) << c.name;
    }
    Retained zone(newZone(W));
    KernGapResult untouched{-kFixedEpsilon, 7};
    Retained notAZone(sendClass(sel::Object::New, cls::MEItem));
    EXPECT_EQ(send(sel::KernZone::DistanceTo, zone.get(), notAZone.get(), &untouched), Fixed{});
    EXPECT_EQ(untouched.mean, -kFixedEpsilon);
    EXPECT_EQ(untouched.open, 7);
}

TEST(KernZone, GapsNearTheRangeEndsSaturate) {
    constexpr Fixed kLargest = fixedFromRaw(INT32_MAX);
    Retained left(newZone(kLargest)), right(newZone(kLargest));
    updateKernZoneExtent(left.get(), fixedFromRaw(INT32_MIN), 0);
    updateKernZoneExtent(right.get(), kLargest, 0);
    KernGapResult result{};
    EXPECT_EQ(send(sel::KernZone::DistanceTo, left.get(), right.get(), &result), kLargest);
    EXPECT_EQ(result.mean, kLargest);
}

TEST(KernZone, ZoneOfACharacterFollowsItsOutline) {
    using namespace fonttesting;
    Retained font(newOutlineFont());
    // A square of side 10 at (20, 0) and a curved contour: bands cover 0..10 and record x 20..30.
    ObjRef ch = squareCharacter(font.get(), 'A', 20, 0, 10);
    putFixed(ch, tag::Width, 0, 50 * kUnit);
    Retained zone(kernZoneFromCharacter(ch));
    ASSERT_TRUE(zone);
    EXPECT_EQ(readField<Fixed>(zone.get(), kZoneWidthOffset), 50 * kUnit);
    EXPECT_EQ(readField<Fixed>(zone.get(), kZoneBandHeightOffset), H);
    const std::vector<Band> all = bands(zone.get());
    ASSERT_EQ(all.size(), 6u);  // y = 0 .. 10 lies in bands 0 .. 5 (10 / 1.953125 = 5.12)
    for (const Band& b : all) {
        EXPECT_TRUE(b.inked);
        EXPECT_EQ(b.min, 20 * kUnit);
        EXPECT_EQ(b.max, 30 * kUnit);
    }
}

// A right side's concave runs are raised to their chords, run by run: the falling run of a notch
// to its chord, then the rising run from the bottom of it (a notch of 8 units over three bands
// keeps part of its depth). Convex profiles stay.
TEST(KernZone, ConcavitiesAreFilledToTheChord) {
    const struct {
        const char* name;
        std::vector<Fixed> maxima, filled;
    } cases[] = {
        {"notch", {10 * kUnit, 10 * kUnit, 2 * kUnit, 2 * kUnit, 10 * kUnit, 10 * kUnit},
         {10 * kUnit, 10 * kUnit, fixedFromRaw(305835), fixedFromRaw(422343), 10 * kUnit, 10 * kUnit}},
        {"slope", {0, 4 * kUnit, 2 * kUnit, 12 * kUnit}, {0, 4 * kUnit, 8 * kUnit, 12 * kUnit}},
        {"convex", {0, 6 * kUnit, 8 * kUnit, 6 * kUnit, 0}, {0, 6 * kUnit, 8 * kUnit, 6 * kUnit, 0}},
    };
    for (const auto& c : cases) {
        Retained zone(newZone());
        for (size_t i = 0; i < c.maxima.size(); ++i) {
            updateKernZoneExtent(zone.get(), -50 * kUnit, static_cast<int32_t>(i));
            updateKernZoneExtent(zone.get(), c.maxima[i], static_cast<int32_t>(i));
        }
        fillKernZoneConcavities(zone.get());
        std::vector<Fixed> maxima;
        for (const Band& b : bands(zone.get())) {
            maxima.push_back(b.max);
            EXPECT_EQ(b.min, -50 * kUnit) << c.name;  // a straight left side stays
        }
        EXPECT_EQ(maxima, c.filled) << c.name;
    }
    // The left side mirrored: the slope's notch in the minima is lowered to the chord.
    Retained zone(newZone());
    const Fixed minima[] = {12 * kUnit, 8 * kUnit, 10 * kUnit, 0};
    for (int32_t i = 0; i < 4; ++i) {
        updateKernZoneExtent(zone.get(), minima[i], i);
        updateKernZoneExtent(zone.get(), 20 * kUnit, i);
    }
    fillKernZoneConcavities(zone.get());
    std::vector<Fixed> lowered;
    for (const Band& b : bands(zone.get())) lowered.push_back(b.min);
    EXPECT_EQ(lowered, (std::vector<Fixed>{12 * kUnit, 8 * kUnit, 4 * kUnit, 0}));
}

TEST(KernZone, MeanBandWidth) {
    Retained zone(newZone());
    EXPECT_EQ(meanKernZoneBandWidth(zone.get()), Fixed{});
    updateKernZoneExtent(zone.get(), 2 * kUnit, 0);
    updateKernZoneExtent(zone.get(), 5 * kUnit, 0);
    EXPECT_EQ(meanKernZoneBandWidth(zone.get()), 3 * kUnit);  // one band: its width
    updateKernZoneExtent(zone.get(), 0, 2);                   // band 1 empty, band 2 of width 0
    EXPECT_EQ(meanKernZoneBandWidth(zone.get()), 3 * kUnit / 2);
}

}  // namespace
