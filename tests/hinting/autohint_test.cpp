#include "tests/hinting/hinttesting.h"

#include "hinting/model/autohint.h"
#include "hinting/model/operations.h"
#include "hinting/model/zones.h"
#include "tests/support/scriptedprogress.h"

using namespace hinttesting;

namespace {

// An 'I' of em 125: a stem from x 50 to 70 with slab serifs from x 30 to 90, 10 units high at
// the bottom and top; the left side goes up (the editor's direction).
ObjRef serifI(ObjRef font, int32_t code = 'I') {
    return polygonCharacter(font, code,
                            {{30, 0}, {30, 10}, {50, 10}, {50, 90}, {30, 90}, {30, 100}, {90, 100}, {90, 90},
                             {70, 90}, {70, 10}, {90, 10}, {90, 0}});
}

ObjRef hintsOf(ObjRef character) { return tagObject(character, tag::Hints); }

TEST(AutoHint, DirectionClasses) {
    struct Case {
        double dx, dy;
        int32_t expected;
    };
    const Case cases[] = {
        {0, 10, 0},  {0, -10, 1}, {-10, 0, 2}, {10, 0, 3},  {10, 0.8, 3},  // 4.6 degrees: still right
        {10, 1, 4},  {10, -1, 5}, {-10, -1, 6}, {-10, 1, 7}, {1, 0.2, kNoDirection},
    };
    for (const Case& c : cases)
        EXPECT_EQ(segmentDirectionClass(HintSegment{0, 0, U(c.dx), U(c.dy)}, kAutoHintAngleTolerance, U(1.25)), c.expected)
            << c.dx << "," << c.dy;
}

// The rectangle x 0..20, y 0..100: one x-edge stem; the y pair of width 100 is above half the em.
// Drawn the other way round, the sides pair the wrong way and nothing is found.
TEST(AutoHint, StemsOfARectangleFollowItsDirection) {
    Retained font(newOutlineFont());
    ObjRef up = polygonCharacter(font.get(), 'a', {{0, 0}, {0, 100}, {20, 100}, {20, 0}});
    Retained set(newHintSetForCharacter(up, kDefaultHintSettings));
    EXPECT_EQ(hintOriginOf(set.get()), kOriginAutomatic);
    EXPECT_EQ(listText(hintList(set.get(), 0, false)), "0 20");
    EXPECT_EQ(hintFlags(hintList(set.get(), 0, false), 0), kHintEdgesX);
    EXPECT_EQ(arrayCount(hintList(set.get(), 1, false)), 0);
    ObjRef down = polygonCharacter(font.get(), 'b', {{0, 0}, {20, 0}, {20, 100}, {0, 100}});
    Retained none(newHintSetForCharacter(down, kDefaultHintSettings));
    EXPECT_EQ(arrayCount(hintList(none.get(), 0, false)), 0);
    ObjRef thin = polygonCharacter(font.get(), 'c', {{0, 0}, {0, 30}, {1.2, 30}, {1.2, 0}});  // under em / 100
    Retained thinSet(newHintSetForCharacter(thin, kDefaultHintSettings));
    EXPECT_EQ(arrayCount(hintList(thinSet.get(), 0, false)), 0);
    ObjRef empty = characterOf(font.get(), 'd');
    Retained emptySet(newHintSetForCharacter(empty, kDefaultHintSettings));
    EXPECT_EQ(arrayCount(emptySet.get()), 0);
    EXPECT_EQ(hintOriginOf(emptySet.get()), kOriginAutomatic);
}

// The serif's wide pair becomes a serif hint and leaves the stems; the y stems are the slabs,
// the edge farther from the centre first.
TEST(AutoHint, SerifsComeFromStemPairsSharingACentre) {
    Retained font(newOutlineFont());
    Retained set(newHintSetForCharacter(serifI(font.get()), kDefaultHintSettings));
    EXPECT_EQ(listText(hintList(set.get(), 0, false)), "50 70");
    EXPECT_EQ(listText(hintList(set.get(), 2, false)), "50 70 30 90");
    EXPECT_EQ(listText(hintList(set.get(), 1, false)), "0 10 | 100 90");
    EXPECT_EQ(arrayCount(hintList(set.get(), 3, false)), 0);

    Retained stemsOff(newHintSetForCharacter(serifI(font.get(), 'J'), kDefaultHintSettings & ~0x1));
    for (int32_t kind : {0, 1, 2}) EXPECT_EQ(arrayCount(hintList(stemsOff.get(), kind, false)), 0) << kind;
}

// Ghost hints at zones the outline ends in, where no stem already holds the edge.
TEST(AutoHint, GhostHintsMarkZoneEdgesWithoutStems) {
    Retained font(newOutlineFont());
    ObjRef f = font.get();
    ObjRef zones = fontZones(f);
    BlueZoneRecord base{kZoneBaseline, U(-1), U(1)}, top{kZoneTop, U(98), U(102)};
    insertBlueZone(zones, &base);
    insertBlueZone(zones, &top);
    // An 'o'-like ring whose horizontal sides are too wide for stems.
    ObjRef ch = polygonCharacter(f, 'o', {{0, 0}, {0, 100}, {60, 100}, {60, 0}});
    Retained set(newHintSetForCharacter(ch, kDefaultHintSettings));
    ObjRef y = hintList(set.get(), 1, false);
    ASSERT_EQ(arrayCount(y), 2);
    EXPECT_EQ(listText(y), "100 97.5 | 0 2.5");  // em / 50 = 2.5
    EXPECT_EQ(hintFlags(y, 0), kGhostHintFlags);
    // The serif I has stems at both zone edges: no ghosts.
    Retained i(newHintSetForCharacter(serifI(f), kDefaultHintSettings));
    for (int32_t k = 0; k < arrayCount(hintList(i.get(), 1)); ++k)
        EXPECT_FALSE(hintFlags(hintList(i.get(), 1), k) & kHintGhost);
}

// Two slanted strokes of a 'v' leg: the parallel sides pair into one diagonal.
TEST(AutoHint, DiagonalsPairParallelOppositeSides) {
    Retained font(newOutlineFont());
    ObjRef ch = polygonCharacter(font.get(), 'v', {{0, 100}, {10, 100}, {50, 0}, {40, 0}});
    Retained set(newHintSetForCharacter(ch, kDefaultHintSettings));
    ObjRef d = hintList(set.get(), 4, false);
    ASSERT_EQ(arrayCount(d), 1);
    EXPECT_EQ(hintFlags(d, 0), 0);
    EXPECT_NEAR(fixedToDouble(hintWidth(d, 0)), 10 * 100 / std::hypot(40.0, 100.0), 0.01);
}

// ---- Character and font passes ----

int32_t clusterCount(ObjRef font, int32_t kind) {
    int32_t n = 0;
    ClusterRecord r;
    for (int32_t i = 0; getClusterMember(getFontCluster(font, kind), i, r); ++i) n += r.count;
    return n;
}

TEST(AutoHintCharacter, ReplacesAutomaticSetsAndKeepsTheCountsExact) {
    Retained font(newOutlineFont());
    ObjRef f = font.get();
    ObjRef ch = serifI(f);
    autoHintCharacter(ch);
    EXPECT_EQ(tagLong(ch, tag::StateFlags) & kAutoHintsValid, kAutoHintsValid);
    EXPECT_EQ(clusterCount(f, 0), 1);
    EXPECT_EQ(clusterCount(f, 1), 2);
    EXPECT_EQ(clusterCount(f, 2), 1);
    EXPECT_EQ(clusterCount(f, 5), 1);  // the top height
    ObjRef first = hintsOf(ch);
    autoHintCharacter(ch);  // up to date: nothing happens
    EXPECT_EQ(hintsOf(ch), first);
    clearTagBits(ch, tag::StateFlags, kAutoHintsValid);
    autoHintCharacter(ch);
    EXPECT_NE(hintsOf(ch), first);
    EXPECT_EQ(clusterCount(f, 0), 1);
    EXPECT_EQ(clusterCount(f, 1), 2);
    EXPECT_EQ(clusterCount(f, 2), 1);

    // Hand-made sets stay; only the zone statistics move.
    send(sel::CharHint::SetOrigin, hintsOf(ch), kOriginHandMade);
    ObjRef hand = hintsOf(ch);
    clearTagBits(ch, tag::StateFlags, kAutoHintsValid);
    setArrayCount(editingtesting::membersOf(outlineOf(ch)), 0);
    autoHintCharacter(ch);
    EXPECT_EQ(hintsOf(ch), hand);
    EXPECT_EQ(clusterCount(f, 5), 0);
    EXPECT_EQ(clusterCount(f, 0), 1);

    // Outside the encoding: hinted, never counted.
    ObjRef loose = serifI(f, -5);
    autoHintCharacter(loose);
    EXPECT_NE(hintsOf(loose), kNullObject);
    EXPECT_EQ(clusterCount(f, 0), 1);
    EXPECT_FALSE(hasTag(loose, 160));
}

// Removing a set's widths takes out exactly what adding put in; ghosts count in neither.
TEST(AutoHintCharacter, GhostsAreNeitherCountedNorUncounted) {
    Retained font(newOutlineFont());
    ObjRef f = font.get();
    ObjRef ch = characterOf(f, 'a');
    Retained set(newObject(cls::CharHint, 0));
    HintRecord ghost = stem(0, 2.5);
    ghost.flags = kGhostHintFlags;
    addHintOrdered(hintList(set.get(), 1), kNullObject, 0, ghost);
    addHintOrdered(hintList(set.get(), 1), kNullObject, 0, stem(20, 30));
    addHintOrdered(hintList(set.get(), 4), kNullObject, 0, diagonal({0, 0, 10, 0, 0, 5, 10, 5}));
    putObjectRef(set.get(), 0, kNullObject);
    send(sel::Object::SetObject, ch, tag::Hints, 0, set.get());
    addCharacterHintWidths(ch);
    EXPECT_EQ(clusterCount(f, 1), 1);
    EXPECT_EQ(clusterCount(f, 4), 1);
    removeCharacterHintWidths(ch);
    EXPECT_EQ(clusterCount(f, 1), 0);
    EXPECT_EQ(clusterCount(f, 4), 0);
}

TEST(AutoHintFont, TwoSweepsStepTwicePerCharacterAndSortByTheFinalStatistics) {
    Retained font(newOutlineFont());
    ObjRef f = font.get();
    for (int32_t code : {'H', 'I', 'L'}) serifI(f, code);
    ScriptedProgress progress;
    autoHintFont(f, kAutoHintTwoSweeps);
    EXPECT_EQ(progress.polls(), 6);
    EXPECT_EQ(progress.windowIds(), std::vector<int32_t>{146});
    EXPECT_EQ(progress.depth(), 0);
    for (int32_t code : {'H', 'I', 'L'}) {
        ObjRef ch = characterOf(f, code, false);
        EXPECT_EQ(tagLong(ch, tag::StateFlags) & kAutoHintsValid, kAutoHintsValid);
        EXPECT_EQ(listText(hintList(hintsOf(ch), 0)), "50 70");
    }
    EXPECT_EQ(clusterCount(f, 0), 3);
    autoHintFont(f, 0);  // everything up to date: no window
    EXPECT_EQ(progress.opened(), 1);
}

// The second sweep leaves a set without its own settings word as it is.
TEST(AutoHintFont, ASetWithoutSettingsKeepsItsLists) {
    Retained font(newOutlineFont());
    ObjRef f = font.get();
    ObjRef ch = serifI(f);
    Retained hand(newObject(cls::CharHint, 0));
    send(sel::CharHint::SetOrigin, hand.get(), kOriginHandMade);
    addHintOrdered(hintList(hand.get(), 1), kNullObject, 0, stem(40, 60));
    send(sel::Object::SetObject, ch, tag::Hints, 0, hand.get());
    autoHintFont(f, kAutoHintTwoSweeps);
    EXPECT_EQ(hintsOf(ch), hand.get());
    EXPECT_EQ(listText(hintList(hand.get(), 1)), "40 60");
}

// Refresh adds automatic hints beside hand-made ones, marked to stay out of conflicts, and
// skips characters that have no set.
TEST(AutoHintFont, RefreshAddsAuxiliaryHintsBesideHandMadeOnes) {
    Retained font(newOutlineFont());
    ObjRef f = font.get();
    ObjRef ch = serifI(f);
    Retained hand(newObject(cls::CharHint, 0));
    send(sel::CharHint::SetOrigin, hand.get(), kOriginHandMade);
    addHintOrdered(hintList(hand.get(), 0), kNullObject, 0, stem(50, 70, kHintEdgesX));
    send(sel::Object::SetObject, ch, tag::Hints, 0, hand.get());
    setTagBits(ch, tag::StateFlags, kAutoHintsValid);
    ObjRef bare = serifI(f, 'T');
    send(sel::Object::RemoveValue, bare, tag::Hints);  // a file may leave it out
    setTagBits(bare, tag::StateFlags, kAutoHintsValid);
    autoHintFont(f, kAutoHintRefresh);
    EXPECT_EQ(listText(hintList(hand.get(), 0)), "50 70");  // the automatic duplicate is dropped
    ObjRef y = hintList(hand.get(), 1);
    ASSERT_EQ(arrayCount(y), 2);
    EXPECT_TRUE(hintFlags(y, 0) & kHintNoConflictTest);
    EXPECT_EQ(hintsOf(bare), kNullObject);
    EXPECT_EQ(clusterCount(f, 1), 2);
}

TEST(HintOperations, ResortCopyAndQueries) {
    Retained font(newOutlineFont());
    ObjRef ch = characterOf(font.get(), 'a');
    Retained list(newHintList(cls::StemHint));
    resortHintList(list.get(), ch, 0x40);  // empty: nothing
    for (auto [a, b] : {std::pair{50, 60}, {10, 20}, {30, 40}}) addHintOrdered(list.get(), kNullObject, 0, stem(a, b));
    setHint(list.get(), 3, stem(10.1, 20.1));  // a duplicate left by an edit
    resortHintList(list.get(), ch, 0x40);
    EXPECT_EQ(listText(list.get()), "10.1 20.1 | 30 40 | 50 60");

    Retained a(newObject(cls::CharHint, 0)), b(newObject(cls::CharHint, 0));
    HintRecord sel = stem(1, 2);
    sel.flags |= kHintSelected;
    addHintOrdered(hintList(a.get(), 3), kNullObject, 0, serif(1, 2, 0, 3));
    addHintOrdered(hintList(a.get(), 3), kNullObject, 0, [] { HintRecord r = serif(1, 2, 0, 9); r.flags |= kHintSelected; return r; }());
    addHintOrdered(hintList(b.get(), 3), kNullObject, 0, serif(5, 6, 0, 9));
    copyHintLists(a.get(), b.get());
    EXPECT_EQ(listText(hintList(b.get(), 3)), "1 2 0 3 | 1 2 0 9");
    EXPECT_EQ(hintListCount(b.get(), 3), 2);
    EXPECT_EQ(hintListCount(kNullObject, 3), 0);
    EXPECT_EQ(countFlaggedHints(b.get()), 1);
    int32_t kind = -1, index = -1;
    ASSERT_TRUE(firstFlaggedHint(b.get(), &kind, &index));
    EXPECT_EQ(kind, 3);
    EXPECT_EQ(index, 1);
}

}  // namespace

namespace {

// A small font: slab letters and boxes of different heights and widths.
void fillFont(ObjRef f) {
    serifI(f, 'I');
    polygonCharacter(f, 'H', {{0, 0}, {0, 100}, {14, 100}, {14, 55}, {46, 55}, {46, 100}, {60, 100}, {60, 0},
                              {46, 0}, {46, 45}, {14, 45}, {14, 0}});
    polygonCharacter(f, 'x', {{0, 0}, {0, 62}, {12, 62}, {12, 0}});
    polygonCharacter(f, 'o', {{0, -1}, {0, 63}, {50, 63}, {50, -1}});
    polygonCharacter(f, 'g', {{0, -30}, {0, 62}, {13, 62}, {13, -30}});
    polygonCharacter(f, 'd', {{0, 0}, {0, 95}, {12, 95}, {12, 0}});
    polygonCharacter(f, -3, {{0, 0}, {0, 40}, {9, 40}, {9, 0}});
}

std::string statisticsText(ObjRef f) {
    std::string out;
    for (int32_t kind = 0; kind < 12; ++kind) {
        ClusterRecord r;
        out += std::to_string(kind) + ":";
        for (int32_t i = 0; getClusterMember(getFontCluster(f, kind), i, r); ++i)
            out += " " + formatUnits(r.minWidth) + "/" + formatUnits(r.maxWidth) + "x" + std::to_string(r.count) + "=" +
                   std::to_string(clusterSum(r));
        out += "\n";
    }
    BlueZoneRecord z;
    for (int32_t i = 0; getBlueZone(tagObject(f, tag::BlueZones), i, z); ++i)
        out += std::to_string(z.zoneFlags) + ":" + formatUnits(z.bottom) + ".." + formatUnits(z.top) + " ";
    return out;
}

// A pass cancelled at any poll, then run again, ends where one uncancelled pass does.
TEST(AutoHintFont, ACancelledPassRunAgainMatchesOnePass) {
    Retained reference(newOutlineFont());
    fillFont(reference.get());
    autoHintFont(reference.get(), 0);
    const std::string expected = statisticsText(reference.get());
    ASSERT_NE(expected.find("2:"), std::string::npos);
    for (int32_t poll = 1; poll <= 7; ++poll) {
        Retained font(newOutlineFont());
        fillFont(font.get());
        ScriptedProgress progress;
        progress.cancelAtPoll(poll);
        Failure failure{};
        EXPECT_FALSE(tryWithFailureFrame([&] { autoHintFont(font.get(), 0); }, &failure)) << poll;
        EXPECT_EQ(failure.value, kCancelValue);
        EXPECT_EQ(progress.depth(), 0);
        autoHintFont(font.get(), 0);
        EXPECT_EQ(statisticsText(font.get()), expected) << "cancelled at poll " << poll;
    }
}

}  // namespace
