#include "tests/hinting/hinttesting.h"

#include "geometry/math/transform.h"
#include "hinting/model/operations.h"
#include "hinting/model/zones.h"
#include "runtime/io/database.h"
#include "tests/support/runtimetesting.h"

using namespace hinttesting;

namespace {

// The object read back from the database bytes of root, with one count for the caller.
ObjRef roundTrip(ObjRef root) {
    Retained filter(newObjectFilter("Zib4"));
    Retained heap(newHeapStream());
    writeDatabaseRoot(filter.get(), root, heap.get());
    streamSetPosition(heap.get(), 0);
    return readDatabaseRoot(filter.get(), heap.get());
}

struct Summary {
    Fixed min, max;
    uint16_t count;
    bool operator==(const Summary&) const = default;
};

std::vector<Summary> summaries(ObjRef cluster) {
    std::vector<Summary> out;
    ClusterRecord r;
    for (int32_t i = 0; getClusterMember(cluster, i, r); ++i) out.push_back({r.minWidth, r.maxWidth, r.count});
    return out;
}

TEST(HintSet, ListsAreMadeOnDemandAndCopiedDeeply) {
    Retained set(newObject(cls::CharHint, 0));
    EXPECT_EQ(hintList(set.get(), 4, false), kNullObject);
    EXPECT_EQ(arrayCount(set.get()), 5);
    ObjRef serifs = hintList(set.get(), 3);
    ASSERT_NE(serifs, kNullObject);
    EXPECT_EQ(classOf(serifs), cls::SerifHint);
    EXPECT_EQ(hintList(set.get(), 3), serifs);
    EXPECT_EQ(hintList(set.get(), 5), kNullObject);
    // Made with room, a list is the list hintList makes: empty, of its kind's class, in the set.
    EXPECT_EQ(hintListWithRoom(set.get(), 3, 8), serifs);
    ObjRef diagonals = hintListWithRoom(set.get(), 4, 3);
    ASSERT_NE(diagonals, kNullObject);
    EXPECT_EQ(classOf(diagonals), cls::DiagonalHint);
    EXPECT_EQ(arrayCount(diagonals), 0);
    EXPECT_EQ(hintList(set.get(), 4, false), diagonals);
    EXPECT_EQ(hintListWithRoom(set.get(), 5, 2), kNullObject);
    EXPECT_EQ(hintListWithRoom(kNullObject, 0, 2), kNullObject);
    addHintOrdered(hintList(set.get(), 1), kNullObject, 0, stem(0, 10));
    send(sel::CharHint::SetOrigin, set.get(), kOriginHandMade);
    send(sel::CharHint::SetSettings, set.get(), kDefaultHintSettings);

    Retained copy(send(sel::Object::Copy, set.get()));
    EXPECT_NE(hintList(copy.get(), 1), hintList(set.get(), 1));
    EXPECT_EQ(listText(hintList(copy.get(), 1)), "0 10");

    TransformRecord m{};
    makeScaleMatrix(m, U(2), U(2));
    send(sel::Atom::Transform, set.get(), &m);
    EXPECT_EQ(listText(hintList(set.get(), 1)), "0 20");
    EXPECT_EQ(listText(hintList(copy.get(), 1)), "0 10");

    Retained back(roundTrip(set.get()));
    release(back.get());  // the reader's count
    ASSERT_TRUE(isMemberOf(back.get(), cls::CharHint));
    EXPECT_EQ(hintOriginOf(back.get()), kOriginHandMade);
    EXPECT_EQ(hintSettingsOf(back.get()), kDefaultHintSettings);
    EXPECT_EQ(listText(hintList(back.get(), 1, false)), "0 20");
    EXPECT_EQ(hintList(back.get(), 0, false), kNullObject);
}

// A list of another kind's class at a place (a damaged file) is not taken for the kind's list.
TEST(HintSet, AListOfTheWrongClassIsNotUsed) {
    Retained set(newObject(cls::CharHint, 0));
    Retained wrong(newHintList(cls::StemHint));
    addHintOrdered(wrong.get(), kNullObject, 0, stem(0, 10));
    putObjectRef(set.get(), 4, wrong.get());  // a 10-byte stem list where diagonals belong
    EXPECT_EQ(hintList(set.get(), 4, false), kNullObject);
    EXPECT_EQ(classOf(hintList(set.get(), 4)), cls::DiagonalHint);
}

TEST(HintSet, ApplySettingsRebuildsEveryListInTheNewOrder) {
    Retained font(newOutlineFont());
    ObjRef ch = squareCharacter(font.get(), 'a', 0, 0, 100);
    Retained set(newObject(cls::CharHint, 0));
    addHintOrdered(hintList(set.get(), 0), kNullObject, 0, stem(10, 30, kHintEdgesX));
    addHintOrdered(hintList(set.get(), 0), kNullObject, 0, stem(95, 60, kHintEdgesX));
    addHintOrdered(hintList(set.get(), 1), kNullObject, 0, stem(0, 10));
    addHintOrdered(hintList(set.get(), 1), kNullObject, 0, stem(5, 20));
    addHintOrdered(hintList(set.get(), 2), kNullObject, 0, serif(10, 20, 0, 30, kHintEdgesX));
    addHintOrdered(hintList(set.get(), 4), kNullObject, 0, diagonal({0, 0, 10, 10, 5, 0, 15, 10}));
    // x: lower edge ascending, the edge nearer the left side first; y: width descending, the edge
    // nearer the centre first; no diagonals.
    const int32_t settings = 0x1 | 0x2 | 0x20 | 0x800 | 0x4000 | 0x80000;
    send(sel::CharHint::ApplySettings, set.get(), ch, settings);
    EXPECT_EQ(hintSettingsOf(set.get()), settings);
    EXPECT_EQ(listText(hintList(set.get(), 0)), "10 30 | 60 95");
    EXPECT_EQ(listText(hintList(set.get(), 1)), "20 5 | 10 0");
    EXPECT_TRUE(hintFlags(hintList(set.get(), 1), 1) & kHintConflict);
    EXPECT_EQ(listText(hintList(set.get(), 2)), "10 20 0 30");
    EXPECT_EQ(arrayCount(hintList(set.get(), 4)), 0);
    send(sel::CharHint::ApplySettings, set.get(), ch, 0x4);
    EXPECT_EQ(arrayCount(hintList(set.get(), 0)), 0);
    EXPECT_EQ(arrayCount(hintList(set.get(), 2)), 0);
}

// Widths 10.0, 10.1 and 30.0 at em 125 (y stems: tolerance 2.5).
TEST(Clusters, WidthsGroupWithinHalfTheTolerance) {
    Retained font(newOutlineFont());
    ObjRef f = font.get();
    ASSERT_EQ(fontEm(f), U(125));
    for (double w : {10.0, 10.1, 30.0}) addFontClusterWidth(f, U(w), 1);
    ObjRef c = getFontCluster(f, 1);
    EXPECT_EQ(summaries(c), (std::vector<Summary>{{U(10), U(10.1), 2}, {U(30), U(30), 1}}));
    EXPECT_EQ(clusterStemWidth(c, 0), (U(10) + U(10.1)) / 2);
    EXPECT_EQ(clusterStemWidth(c, 2), -kFixedOne);
    EXPECT_EQ(snapToClusterWidth(f, U(10.5), 1), (U(10) + U(10.1)) / 2);
    EXPECT_EQ(snapToClusterWidth(f, U(20), 1), U(20));
    // A limit of exactly half the tolerance plus 1/65536: 11.3 is 1.25 from 10.05.
    EXPECT_EQ(findNearestClusterEntry(c, U(10.05) + U(1.25), hintTolerance(fontEm(f), 1)), 0);

    removeFontClusterWidth(f, U(10.1), 1);
    EXPECT_EQ(summaries(c), (std::vector<Summary>{{U(10), U(10), 1}, {U(30), U(30), 1}}));
    removeFontClusterWidth(f, U(10), 1);
    EXPECT_EQ(summaries(c), (std::vector<Summary>{{U(30), U(30), 1}}));
    // An unmatched width still lowers the count and the sum of its nearest cluster.
    addFontClusterWidth(f, U(30), 1);
    removeFontClusterWidth(f, U(31), 1);
    ClusterRecord r;
    ASSERT_TRUE(getClusterMember(c, 0, r));
    EXPECT_EQ(r.count, 1);
    EXPECT_EQ(clusterSum(r), fixedRaw(U(29)));
}

TEST(Clusters, CountsOrderTheRecordsAndTheStandardStems) {
    Retained font(newOutlineFont());
    ObjRef f = font.get();
    EXPECT_EQ(getStandardStems(f, 0), kNullObject);
    EXPECT_TRUE(clusterCompare(characterOf(f, 'a'), U(10), U(50), 0));  // no cluster yet
    addFontClusterWidth(f, U(20), 0);
    Retained one(getStandardStems(f, 0));
    ASSERT_EQ(arrayCount(one.get()), 1);
    for (int i = 0; i < 2; ++i) addFontClusterWidth(f, U(12), 0);
    ObjRef c = getFontCluster(f, 0);
    EXPECT_EQ(summaries(c), (std::vector<Summary>{{U(12), U(12), 2}, {U(20), U(20), 1}}));
    Retained two(getStandardStems(f, 0));
    ASSERT_EQ(arrayCount(two.get()), 2);
    EXPECT_EQ(readField<Fixed>(two.get(), elementOffset(two.get(), 0)), U(12));
    EXPECT_EQ(readField<Fixed>(two.get(), elementOffset(two.get(), 1)), U(20));
    EXPECT_FALSE(clusterCompare(characterOf(f, 'a'), U(20), U(12), 0));
    EXPECT_TRUE(clusterCompare(characterOf(f, 'a'), U(12), U(99), 0));  // no cluster: last
}

// Sums past 32767 units: four hundred tops at 100 units average 100.
TEST(Clusters, LargeSumsAverageExactly) {
    Retained font(newOutlineFont());
    for (int i = 0; i < 400; ++i) addFontClusterWidth(font.get(), U(100), 5);
    EXPECT_EQ(standardStemWidth(font.get(), 5, 0), U(100));
    for (int i = 0; i < 399; ++i) removeFontClusterWidth(font.get(), U(100), 5);
    EXPECT_EQ(standardStemWidth(font.get(), 5, 0), U(100));
}

// The nearest record against a plain scan that divides for every record (the first of equal
// distances wins, a distance must be under half the tolerance plus 1/65536), over records whose
// averages lie just inside and outside the limit, below zero, truncate toward zero, saturate at
// 32 bits or count nothing.
TEST(Clusters, NearestRecordIsTheOneAPlainScanFinds) {
    auto plainNearest = [](ObjRef cluster, Fixed width, Fixed tolerance) {
        const int32_t n = arrayCount(cluster);
        int64_t limit = std::abs(int64_t{fixedRaw(tolerance)}) / 2 + 1;
        int32_t best = n;
        ClusterRecord r;
        for (int32_t i = 0; i < n; ++i) {
            getClusterMember(cluster, i, r);
            if (r.count == 0) continue;
            const int64_t d = std::abs(int64_t{fixedRaw(width)} - fixedRaw(clusterAverage(r)));
            if (d < limit) limit = d, best = i;
        }
        return best;
    };
    // (sum as 16.16 raw, count): averages 100, 100 + 1/65536, 99.99998 (a sum one short of 3 x
    // 100), -40.5, -7/3 raw (truncates to -2), none (count 0), past 32 bits and at the edge.
    const std::pair<int64_t, uint16_t> records[] = {
        {fixedRaw(U(100)), 1},         {fixedRaw(U(100)) * 2 + 2, 2}, {fixedRaw(U(300)) - 1, 3},
        {fixedRaw(U(-81)), 2},         {-7, 3},                       {fixedRaw(U(5)), 0},
        {int64_t{INT32_MAX} * 4 + 8, 4}, {int64_t{INT32_MAX} * 2 - 1, 2}, {fixedRaw(U(99)) * 5 + 3, 5},
    };
    Retained cluster(newObject(cls::Cluster, 0));
    for (size_t i = 0; i < std::size(records); ++i) {
        ClusterRecord r;
        r.count = records[i].second;
        setClusterSum(r, records[i].first);
        send(sel::Cluster::SetMember, cluster.get(), static_cast<int32_t>(i), static_cast<const void*>(&r));
    }
    const Fixed tolerances[] = {0, fixedFromRaw(1), fixedFromRaw(2), fixedFromRaw(3), U(0.5), U(2),
                                U(-3), U(200), fixedFromRaw(INT32_MAX), fixedFromRaw(INT32_MIN)};
    std::vector<Fixed> widths = {0, fixedFromRaw(INT32_MAX), fixedFromRaw(INT32_MAX - 1), fixedFromRaw(INT32_MIN),
                                 fixedFromRaw(-2), fixedFromRaw(-3), U(-40.5)};
    for (const Fixed centre : {U(100), U(99), U(100) + fixedFromRaw(1), U(300) / 3})
        for (int32_t delta = -70000; delta <= 70000; delta += 997)
            for (int32_t fine = -2; fine <= 2; ++fine) widths.push_back(fixedFromRaw(fixedRaw(centre) + delta + fine));
    for (const Fixed tolerance : tolerances)
        for (const Fixed width : widths)
            ASSERT_EQ(findNearestClusterEntry(cluster.get(), width, tolerance), plainNearest(cluster.get(), width, tolerance))
                << "width raw " << fixedRaw(width) << ", tolerance raw " << fixedRaw(tolerance);
}

// A font's FontClusters, made before the font has any cluster and kept over many hint sets,
// gives the widths and the stem order the plain look-ups give: each cluster is found once it is
// made, by the cache or by other code (not only when it existed at the start), list 1's ghost
// hints stay out, and the lists add in their order.
TEST(Clusters, FontClustersServeAsThePlainLookUpsAsClustersAppear) {
    Retained plainFont(newOutlineFont()), cachedFont(newOutlineFont());
    ObjRef plainCharacter = characterOf(plainFont.get(), 'a');
    FontClusters clusters(cachedFont.get());
    EXPECT_EQ(clusters.existing(1), kNullObject);
    HintRecord ghost = stem(700, 720);
    ghost.flags |= kHintGhostZone;
    const std::vector<std::vector<HintRecord>> glyphs[] = {
        {{stem(0, 10, kHintEdgesX)}, {}, {}, {}, {}},
        {{stem(5, 15, kHintEdgesX), stem(40, 61, kHintEdgesX)}, {stem(100, 120), ghost}, {serif(0, 10, 2, 12, kHintEdgesX)}, {}, {}},
        {{}, {stem(30, 50), stem(80, 90.5)}, {}, {serif(0, 30, 5, 35)}, {}},
        {{stem(200, 210.1, kHintEdgesX)}, {ghost, stem(0, 20.2)}, {}, {}, {}},
    };
    for (const auto& glyph : glyphs) {
        if (&glyph == &glyphs[1])  // heights of 10 made common outside the cache
            for (ObjRef font : {plainFont.get(), cachedFont.get()})
                for (int i = 0; i < 3; ++i) addFontClusterWidth(font, U(10), 1);
        // The order of a new set of stems among the present clusters, both ways.
        for (const uint16_t axis : {kHintEdgesX, kHintEdgesY}) {
            const HintRecord added[] = {stem(0, 20, axis), stem(1, 11, axis), stem(3, 23.5, axis), stem(9, 19.7, axis)};
            Retained plainList(newHintList(cls::StemHint)), cachedList(newHintList(cls::StemHint));
            addStemsOrdered(plainList.get(), plainCharacter, kDefaultHintSettings, added, 4);
            addStemsOrdered(cachedList.get(), characterOf(cachedFont.get(), 'a'), kDefaultHintSettings, added, 4, &clusters);
            EXPECT_EQ(listText(cachedList.get()), listText(plainList.get()));
        }
        Retained set(newObject(cls::CharHint, 0));
        for (int32_t kind = 0; kind < 5; ++kind)
            for (const HintRecord& r : glyph[static_cast<size_t>(kind)]) send(sel::GenericHint::AddHint, hintList(set.get(), kind), static_cast<const void*>(&r));
        addHintSetWidths(plainFont.get(), set.get());
        addHintSetWidths(clusters, set.get());
        for (int32_t kind = 0; kind < 5; ++kind) {
            const ObjRef plain = existingFontCluster(plainFont.get(), kind);
            const ObjRef cached = existingFontCluster(cachedFont.get(), kind);
            ASSERT_EQ(plain == kNullObject, cached == kNullObject) << kind;
            if (plain != kNullObject) {
                EXPECT_EQ(summaries(cached), summaries(plain)) << kind;
            }
            EXPECT_EQ(clusters.existing(kind), cached);
        }
    }
    int32_t heights = 0;  // 10 three times; 20; 20 and 10.5; 20.2: the ghosts never count
    for (const Summary& r : summaries(existingFontCluster(cachedFont.get(), 1))) heights += r.count;
    EXPECT_EQ(heights, 7);
    EXPECT_EQ(clusters.tolerance(1), hintTolerance(fontEm(cachedFont.get()), 1));
}

// A read glyph's stems go into its new hint set in one step as they went in the steps a read
// took one by one: the same lists (records, order and conflict marks), the set grown to the same
// count, and the same widths added to the clusters, glyph after glyph. The glyphs have near
// duplicates, overlapping stems, a ghost among the y-edge stems, and sets with only one kind; the
// last set holds a list already, and takes the steps.
TEST(Clusters, AReadGlyphsStemsGoInAsTheStepsOneByOnePutThem) {
    Retained stepFont(newOutlineFont()), oneFont(newOutlineFont());
    FontClusters stepClusters(stepFont.get()), oneClusters(oneFont.get());
    HintRecord ghost = stem(700, 720);
    ghost.flags |= kHintGhostZone;
    const std::vector<HintRecord> glyphs[][2] = {
        {{stem(10, 40, kHintEdgesX), stem(100, 131, kHintEdgesX)}, {stem(0, 20), stem(500, 521)}},
        {{stem(12, 42, kHintEdgesX), stem(11, 41, kHintEdgesX), stem(30, 90, kHintEdgesX)}, {}},
        {{}, {stem(0, 21), ghost, stem(10, 30), stem(15, 35), stem(600, 620.5)}},
        {{stem(200, 230, kHintEdgesX), stem(205, 260, kHintEdgesX), stem(400, 431, kHintEdgesX)}, {stem(0, 20), stem(0.5, 20.5)}},
        {{}, {}},
        {{stem(50, 80, kHintEdgesX)}, {stem(5, 25)}},
    };
    auto flagsAndEdges = [](ObjRef list) {
        std::string out = listText(list);
        for (int32_t i = 0; list != kNullObject && i < arrayCount(list); ++i) out += " f" + std::to_string(hintFlags(list, i));
        return out;
    };
    std::vector<HintRecord> ordered[2];
    int32_t marked = 0;
    for (const auto& glyph : glyphs) {
        ObjRef stepCharacter = characterOf(stepFont.get(), 'a');
        ObjRef oneCharacter = characterOf(oneFont.get(), 'a');
        Retained stepSet(newObject(cls::CharHint, 0)), oneSet(newObject(cls::CharHint, 0));
        if (&glyph == &glyphs[std::size(glyphs) - 1])
            for (ObjRef set : {stepSet.get(), oneSet.get()}) addHintOrdered(hintList(set, 1), kNullObject, 0, stem(0, 12));
        for (int32_t kind = 0; kind < 2; ++kind) {
            const auto& stems = glyph[kind];
            if (stems.empty()) continue;
            addStemsOrdered(hintListWithRoom(stepSet.get(), kind, static_cast<int32_t>(stems.size())), stepCharacter,
                            kDefaultHintSettings, stems.data(), static_cast<int32_t>(stems.size()), &stepClusters);
        }
        addHintSetWidths(stepClusters, stepSet.get());
        refreshHintConflicts(stepSet.get(), 8);
        addReadGlyphStems(oneSet.get(), oneCharacter, kDefaultHintSettings, glyph, oneClusters, ordered);

        ASSERT_EQ(arrayCount(oneSet.get()), arrayCount(stepSet.get()));
        for (int32_t kind = 0; kind < arrayCount(stepSet.get()); ++kind) {
            const ObjRef list = hintList(oneSet.get(), kind, false);
            EXPECT_EQ(flagsAndEdges(list), flagsAndEdges(hintList(stepSet.get(), kind, false))) << kind;
            for (int32_t i = 0; list != kNullObject && i < arrayCount(list); ++i) marked += (hintFlags(list, i) & kHintConflict) ? 1 : 0;
        }
        for (int32_t kind = 0; kind < 2; ++kind) {
            const ObjRef step = existingFontCluster(stepFont.get(), kind);
            const ObjRef one = existingFontCluster(oneFont.get(), kind);
            ASSERT_EQ(one == kNullObject, step == kNullObject) << kind;
            if (step != kNullObject) {
                EXPECT_EQ(summaries(one), summaries(step)) << kind;
            }
        }
    }
    EXPECT_GT(marked, 0);  // the overlapping stems were there to mark
}

TEST(Clusters, TransformScalesHeightsAndSurvivesTheDatabase) {
    Retained font(newOutlineFont());
    for (double w : {10.0, 11.0}) addFontClusterWidth(font.get(), U(w), 1);
    ObjRef c = getFontCluster(font.get(), 1);
    TransformRecord m{};
    makeScaleMatrix(m, U(1), U(2));
    send(sel::Atom::Transform, c, &m);
    EXPECT_EQ(summaries(c), (std::vector<Summary>{{U(20), U(22), 2}}));
    EXPECT_EQ(clusterStemWidth(c, 0), U(21));
    Retained back(roundTrip(tagObject(font.get(), tag::Clusters)));
    release(back.get());
    ASSERT_TRUE(isMemberOf(back.get(), cls::Clusters));
    ObjRef c2 = send(sel::Clusters::GetCluster, back.get(), 1);
    EXPECT_EQ(summaries(c2), summaries(c));
    EXPECT_EQ(clusterStemWidth(c2, 0), U(21));
    ClusterRecord r;
    ASSERT_TRUE(getClusterMember(c2, 0, r));
    EXPECT_EQ(arrayCount(r.members), 2);
}

// ---- Zones ----

std::string zonesText(ObjRef zones) {
    std::string out;
    BlueZoneRecord z;
    for (int32_t i = 0; getBlueZone(zones, i, z); ++i)
        out += (i ? " | " : "") + std::to_string(z.zoneFlags) + ":" + formatUnits(z.bottom) + ".." + formatUnits(z.top);
    return out;
}

TEST(Zones, InsertionKeepsThreeUserUnitsBetweenZones) {
    Retained zones(newObject(cls::BlueZone, 0));
    BlueZoneRecord flat{1, U(500), U(500)};
    EXPECT_TRUE(insertBlueZone(zones.get(), &flat));  // widened by a user unit (0.125) each side
    EXPECT_EQ(zonesText(zones.get()), "1:499.875..500.125");
    BlueZoneRecord below{0, U(490), U(500)};  // shrunk to stop 0.375 short of the first
    EXPECT_TRUE(insertBlueZone(zones.get(), &below));
    EXPECT_EQ(zonesText(zones.get()), "0:490..499.5 | 1:499.875..500.125");
    BlueZoneRecord between{1, U(499.6), U(499.7)};  // no room on either side
    EXPECT_FALSE(insertBlueZone(zones.get(), &between));
    BlueZoneRecord above{1, U(500.2), U(510)};  // starts 0.375 above the last
    EXPECT_TRUE(insertBlueZone(zones.get(), &above));
    EXPECT_EQ(zonesText(zones.get()), "0:490..499.5 | 1:499.875..500.125 | 1:500.5..510");
    EXPECT_TRUE(zoneContains(zones.get(), U(500.5)));
    EXPECT_FALSE(zoneContains(zones.get(), U(500.3)));

    send(sel::BlueZone::SetFlags, zones.get(), kZonesUserDefined);
    TransformRecord m{};
    makeScaleMatrix(m, U(1), U(-1));  // a mirror keeps each zone bottom <= top
    send(sel::Atom::Transform, zones.get(), &m);
    BlueZoneRecord z;
    ASSERT_TRUE(getBlueZone(zones.get(), 0, z));
    EXPECT_EQ(z.bottom, U(-499.5));
    EXPECT_EQ(z.top, U(-490));
    Retained back(roundTrip(zones.get()));
    release(back.get());
    EXPECT_EQ(send(sel::BlueZone::GetFlags, back.get()), kZonesUserDefined);
    EXPECT_EQ(zonesText(back.get()), zonesText(zones.get()));
}

// Tops and bottoms go to the statistics by character group; the zones follow.
TEST(Zones, StatisticsByGroupBuildTheAutomaticZones) {
    Retained font(newOutlineFont());
    ObjRef f = font.get();
    ObjRef g = polygonCharacter(f, 'g', {{0, -25}, {0, 60}, {40, 60}, {40, -25}});
    ObjRef x = polygonCharacter(f, 'x', {{0, 0}, {0, 60}, {40, 60}, {40, 0}});
    ObjRef h = polygonCharacter(f, 'h', {{0, 0}, {0, 90}, {40, 90}, {40, 0}});
    ObjRef d = polygonCharacter(f, 'd', {{0, 0}, {0, 91}, {40, 91}, {40, 0}});
    for (ObjRef ch : {g, x, h, d}) updateZoneStatistics(ch);
    EXPECT_EQ(summaries(getFontCluster(f, 11)), (std::vector<Summary>{{U(-25), U(-25), 1}}));  // g's bottom
    EXPECT_EQ(summaries(getFontCluster(f, 8)), (std::vector<Summary>{{U(60), U(60), 2}}));    // g's and x's tops
    EXPECT_EQ(summaries(getFontCluster(f, 7)), (std::vector<Summary>{{0, 0, 3}}));
    EXPECT_TRUE(summaries(getFontCluster(f, 9)).empty());  // no capitals: no cap-height zone
    ObjRef zones = tagObject(f, tag::BlueZones);
    // Zones of one height are widened by a user unit each side; the ascender zone needs an extent.
    EXPECT_EQ(zonesText(zones), "0:-25.125..-24.875 | 2:-0.125..0.125 | 1:59.875..60.125 | 1:90..91");
    EXPECT_EQ(tagFixed(g, 159), U(-25));

    // An empty outline takes its heights back out and loses the stored values.
    setArrayCount(editingtesting::membersOf(outlineOf(h)), 0);
    updateZoneStatistics(h);
    EXPECT_FALSE(hasTag(h, 159));
    EXPECT_FALSE(hasTag(h, 160));
    EXPECT_EQ(zonesText(zones), "0:-25.125..-24.875 | 2:-0.125..0.125 | 1:59.875..60.125");
    // User-defined zones stay as they are.
    send(sel::BlueZone::SetFlags, zones, kZonesUserDefined);
    updateZoneStatistics(polygonCharacter(f, 'J', {{0, 0}, {0, 70}, {40, 70}, {40, 0}}));
    EXPECT_EQ(zonesText(zones), "0:-25.125..-24.875 | 2:-0.125..0.125 | 1:59.875..60.125");
    EXPECT_EQ(summaries(getFontCluster(f, 9)), (std::vector<Summary>{{U(70), U(70), 1}}));  // J: top only
    EXPECT_EQ(summaries(getFontCluster(f, 7)), (std::vector<Summary>{{0, 0, 2}}));
}

}  // namespace
