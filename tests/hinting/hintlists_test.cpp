#include "tests/hinting/hinttesting.h"

#include "geometry/math/transform.h"

using namespace hinttesting;

namespace {

// Duplicates: stems and serifs within 2 user units (0.25 internal at the default ems) on their
// lower and upper edges, in either order; diagonals are never duplicates.
TEST(HintLists, DuplicatesAreDroppedWithinTwoUserUnits) {
    struct Case {
        const char* what;
        HintRecord added;
        bool kept;
    };
    const Case stems[] = {
        {"same edges", stem(0, 10), false},
        {"both within", stem(0.2, 10.2), false},
        {"reversed", stem(10.1, 0.1), false},
        {"lower edge off", stem(0.25, 10), true},
        {"upper edge off", stem(0, 9.7), true},
    };
    for (const Case& c : stems) {
        Retained list(newHintList(cls::StemHint));
        addHintOrdered(list.get(), kNullObject, 0, stem(0, 10));
        addHintOrdered(list.get(), kNullObject, 0, c.added);
        EXPECT_EQ(arrayCount(list.get()), c.kept ? 2 : 1) << c.what;
    }
    Retained serifs(newHintList(cls::SerifHint));
    addHintOrdered(serifs.get(), kNullObject, 0, serif(10, 20, 0, 30));
    addHintOrdered(serifs.get(), kNullObject, 0, serif(10.1, 20.1, 0.1, 29.9));  // all four near
    EXPECT_EQ(arrayCount(serifs.get()), 1);
    addHintOrdered(serifs.get(), kNullObject, 0, serif(10, 20, 0, 31));  // the serif pair differs
    EXPECT_EQ(arrayCount(serifs.get()), 2);
    Retained diagonals(newHintList(cls::DiagonalHint));
    for (int i = 0; i < 2; ++i) addHintOrdered(diagonals.get(), kNullObject, 0, diagonal({0, 0, 10, 10, 5, 0, 15, 10}));
    EXPECT_EQ(arrayCount(diagonals.get()), 2);
}

// The ordering bits of each axis, with a character (without one every hint is appended).
TEST(HintLists, NewHintsArePlacedByTheSettingsOfTheirAxis) {
    Retained font(newOutlineFont());
    ObjRef ch = characterOf(font.get(), 'a');
    struct Case {
        int32_t settings;
        uint16_t flags;
        const char* order;
    };
    // Added in this order: {50 60} width 10, {10 30} width 20, {30 35} width 5.
    const Case cases[] = {
        {0x10, kHintEdgesY, "30 35 | 50 60 | 10 30"},    // width ascending
        {0x20, kHintEdgesY, "10 30 | 50 60 | 30 35"},    // width descending
        {0x40, kHintEdgesY, "10 30 | 30 35 | 50 60"},    // lower edge ascending
        {0x80, kHintEdgesY, "50 60 | 30 35 | 10 30"},    // upper edge descending
        {0x0, kHintEdgesY, "30 35 | 10 30 | 50 60"},     // no bit: each new one first
        {0x200, kHintEdgesX, "30 35 | 50 60 | 10 30"},   // the x bits for x edges
        {0x10, kHintEdgesX, "30 35 | 10 30 | 50 60"},    // y bits do not order x edges
    };
    for (const Case& c : cases) {
        Retained list(newHintList(cls::StemHint));
        for (auto [a, b] : {std::pair{50, 60}, {10, 30}, {30, 35}})
            addHintOrdered(list.get(), ch, c.settings, stem(a, b, c.flags));
        EXPECT_EQ(listText(list.get()), c.order) << std::hex << c.settings;
    }
    Retained appended(newHintList(cls::StemHint));
    for (auto [a, b] : {std::pair{50, 60}, {10, 30}}) addHintOrdered(appended.get(), kNullObject, 0x10, stem(a, b));
    EXPECT_EQ(listText(appended.get()), "50 60 | 10 30");
}

// By width cluster (the default word): a more common width goes first, and a width of the same
// cluster as an existing one goes before it.
TEST(HintLists, ClusterOrderPutsCommonWidthsFirst) {
    Retained font(newOutlineFont());
    ObjRef ch = characterOf(font.get(), 'a');
    for (int i = 0; i < 3; ++i) addFontClusterWidth(font.get(), U(10), 1);
    addFontClusterWidth(font.get(), U(20), 1);
    Retained list(newHintList(cls::StemHint));
    addHintOrdered(list.get(), ch, kDefaultHintSettings, stem(0, 20));
    addHintOrdered(list.get(), ch, kDefaultHintSettings, stem(50, 60));
    addHintOrdered(list.get(), ch, kDefaultHintSettings, stem(70, 80.5));
    EXPECT_EQ(listText(list.get()), "70 80.5 | 50 60 | 0 20");
}

// Adding several stems at once gives the list that adding them one by one gives: under cluster
// order (both axes), the other orders and none, onto a list that has stems already, with near
// duplicates among the new ones, without a character, and for a list of another class.
TEST(HintLists, StemsAddedTogetherLandAsAddedOneByOne) {
    Retained font(newOutlineFont());
    ObjRef ch = characterOf(font.get(), 'a');
    for (const int32_t kind : {0, 1}) {
        for (int i = 0; i < 3; ++i) addFontClusterWidth(font.get(), U(10), kind);
        addFontClusterWidth(font.get(), U(20), kind);
        addFontClusterWidth(font.get(), U(35), kind);
    }
    const double pairs[][2] = {{0, 20}, {50, 60}, {70, 80.5}, {50.1, 60.1}, {100, 135}, {5, 15}, {200, 220}, {90, 90}};
    for (const uint16_t flags : {kHintEdgesX, kHintEdgesY}) {
        for (const int32_t settings : {kDefaultHintSettings, 0x10, 0x40, 0x0, 0x1200}) {
            for (const ObjRef character : {ch, kNullObject}) {
                SCOPED_TRACE(testing::Message() << std::hex << settings << " " << flags << " " << (character != kNullObject));
                std::vector<HintRecord> added;
                for (const auto& p : pairs) added.push_back(stem(p[0], p[1], flags));
                Retained single(newHintList(cls::StemHint)), together(newHintList(cls::StemHint));
                for (ObjRef list : {single.get(), together.get()}) addHintOrdered(list, ch, settings, stem(30, 40, flags));
                for (const HintRecord& r : added) addHintOrdered(single.get(), character, settings, r);
                addStemsOrdered(together.get(), character, settings, added.data(), static_cast<int32_t>(added.size()));
                EXPECT_EQ(listText(together.get()), listText(single.get()));
                EXPECT_EQ(arrayCount(together.get()), 8);
            }
        }
    }
    // More widths than the order keeps in place: forty stems of twenty-odd widths, some repeated.
    {
        std::vector<HintRecord> many;
        for (int i = 0; i < 40; ++i) many.push_back(stem(300 + 50 * i, 300 + 50 * i + 5 + (i * 7) % 23));
        Retained single(newHintList(cls::StemHint)), together(newHintList(cls::StemHint));
        for (const HintRecord& r : many) addHintOrdered(single.get(), ch, kDefaultHintSettings, r);
        addStemsOrdered(together.get(), ch, kDefaultHintSettings, many.data(), static_cast<int32_t>(many.size()));
        EXPECT_EQ(listText(together.get()), listText(single.get()));
        EXPECT_EQ(arrayCount(together.get()), 40);
    }
    Retained single(newHintList(cls::SerifHint)), together(newHintList(cls::SerifHint));
    const HintRecord serifs[] = {serif(10, 20, 0, 30), serif(10.1, 20.1, 0.1, 29.9), serif(40, 50, 30, 60)};
    for (const HintRecord& r : serifs) addHintOrdered(single.get(), ch, kDefaultHintSettings, r);
    addStemsOrdered(together.get(), ch, kDefaultHintSettings, serifs, 3);
    EXPECT_EQ(listText(together.get()), listText(single.get()));
}

TEST(HintLists, ConflictsMarkOnlyAgainstUnmarkedEarlierStems) {
    Retained list(newHintList(cls::StemHint));
    for (auto [a, b] : {std::pair{0, 50}, {40, 90}, {80, 120}}) addHintOrdered(list.get(), kNullObject, 0, stem(a, b));
    HintRecord aux = stem(100, 110);
    aux.flags |= kHintNoConflictTest;
    addHintOrdered(list.get(), kNullObject, 0, aux);
    addHintOrdered(list.get(), kNullObject, 0, stem(105, 115));  // overlaps only the auxiliary one
    markHintConflicts(list.get());
    std::vector<bool> marked;
    for (int32_t i = 0; i < arrayCount(list.get()); ++i) marked.push_back(hintFlags(list.get(), i) & kHintConflict);
    EXPECT_EQ(marked, (std::vector<bool>{false, true, false, false, true}));  // the last overlaps {80 120}
    clearHintConflicts(list.get());
    for (int32_t i = 0; i < arrayCount(list.get()); ++i) EXPECT_FALSE(hintFlags(list.get(), i) & kHintConflict);
}

TEST(HintLists, EdgeOrderByReference) {
    struct Case {
        double a, b, reference;
        bool farFirst;
        double first;
    };
    const Case cases[] = {
        {10, 30, 0, true, 30}, {10, 30, 0, false, 10}, {30, 10, 0, false, 10},
        {10, 30, 20, true, 10}, {30, 10, 20, false, 30},  // equal distances keep their order
    };
    for (const Case& c : cases) {
        Fixed a = U(c.a), b = U(c.b);
        orderEdgesByReference(&a, &b, U(c.reference), c.farFirst);
        EXPECT_EQ(a, U(c.first));
    }
}

TEST(HintLists, WidthsAndTransforms) {
    Retained stems(newHintList(cls::StemHint));
    addHintOrdered(stems.get(), kNullObject, 0, stem(10, 30, kHintEdgesX));
    addHintOrdered(stems.get(), kNullObject, 0, stem(40, 10, kHintEdgesY));
    EXPECT_EQ(hintWidth(stems.get(), 1), U(30));
    Retained serifs(newHintList(cls::SerifHint));
    addHintOrdered(serifs.get(), kNullObject, 0, serif(10, 20, 0, 35));
    EXPECT_EQ(hintWidth(serifs.get(), 0), U(35));  // the serif pair
    Retained diagonals(newHintList(cls::DiagonalHint));
    addHintOrdered(diagonals.get(), kNullObject, 0, diagonal({0, 0, 10, 0, 3, 4, 13, 4}));
    EXPECT_EQ(hintWidth(diagonals.get(), 0), U(4));

    TransformRecord m{};
    makeScaleMatrix(m, U(1), U(2));  // a pure vertical scale
    send(sel::Atom::Transform, stems.get(), &m);
    EXPECT_EQ(listText(stems.get()), "10 30 | 80 20");
    send(sel::Atom::Transform, diagonals.get(), &m);
    EXPECT_EQ(listText(diagonals.get()), "0 0 10 0 3 8 13 8");

    HintRecord out;
    EXPECT_FALSE(getHint(stems.get(), 2, out));
    EXPECT_FALSE(getHint(stems.get(), -1, out));
    setHint(stems.get(), 3, stem(1, 2));
    EXPECT_EQ(arrayCount(stems.get()), 4);
    Retained vect(newHintList(cls::HintVect));
    setVector(vect.get(), 1, HintSegment{U(1), U(2), U(3), U(4)});
    HintSegment s;
    ASSERT_TRUE(getVector(vect.get(), 1, s));
    EXPECT_EQ(s.y2, U(4));
    EXPECT_FALSE(getVector(vect.get(), 2, s));
}

}  // namespace
