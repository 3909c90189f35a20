// Metric and kerning equivalences: rules by value and by percentage, carried forward to the
// members and back to the key, through chains of items, and kerning pairs across classes.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "fontmodel/equivalences/equivalences.h"
#include "fontmodel/kerning/kerning.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "runtime/containers/list.h"
#include "tests/fontmodel/fonttesting.h"
#include "tests/support/fixedtesting.h"

namespace {

using namespace fonttesting;

constexpr int32_t kByValue = 1, kByPercentage = 2, kMembers = 0x200, kLeft = 0x400, kRight = 0x800,
                  kWidth = 0x1000;

struct Equivalences : ::testing::Test {
    Equivalences() : font(newOutlineFont()), items(newList()) {}

    ObjRef item(int32_t code, Fixed value, int32_t flags, std::initializer_list<std::pair<int32_t, int32_t>> ranges) {
        const ObjRef it = sendClass(sel::MEItem::NewItem, cls::MEItem, code, value, flags);
        send(sel::Atom::Append, items.get(), it);
        for (const auto& [a, b] : ranges) send(sel::MEItem::AddRange, it, a, b);
        return it;
    }
    ObjRef glyph(int32_t code, double x, double size, double width) {
        ObjRef ch = squareCharacter(font.get(), code, x, 0, size);
        putFixed(ch, tag::Width, 0, U(width));
        return ch;
    }
    double width(int32_t code) { return units(tagFixed(characterOf(font.get(), code), tag::Width)); }
    double left(int32_t code) {
        FixedRect box{};
        characterBounds(characterOf(font.get(), code), &box);
        return units(box.xmin);
    }
    // No character of the codes keeps a change mark, and no item its visited bit.
    void expectClean(int32_t first = 'A', int32_t last = 'C') {
        for (int32_t code = first; code <= last; ++code) {
            const ObjRef ch = characterOf(font.get(), code, false);
            if (ch != kNullObject) {
                EXPECT_EQ(tagLong(ch, tag::StateFlags) & kCharacterChangedMark, 0) << code;
            }
        }
        for (int32_t i = 0; i < send(sel::MList::ObjectCount, items.get()); ++i)
            EXPECT_EQ(readField<int32_t>(ObjRef{send(sel::Array::ElementAt, items.get(), i)}, kItemFlagsOffset) &
                          kItemVisited,
                      0);
    }

    Retained font, items;
};

// The rules forward from the key 'A' (a 10-unit square at x = 20, width 400) to the member 'B'
// (a 10-unit square at x = 0, width 300), and back from the member to the key.
TEST_F(Equivalences, RulesForwardAndBack) {
    struct Case {
        const char* name;
        int32_t flags;
        double value;
        double bWidth, bLeft;    // forward: from A to B
        double aWidth, aLeft;    // back: B changed to width 500 at x = 0
    } cases[] = {
        {"width by value", kByValue | kWidth, 10, 410, 0, 490, 20},
        {"width by percentage", kByPercentage | kWidth, 25, 500, 0, 400, 20},
        {"-100 % back", kByPercentage | kWidth, -100, 0, 0, 0, 20},
        // The left bearing: B's outline moves to x = 20 + 5.
        {"left bearing", kByValue | kLeft, 5, 300, 25, 400, -5},
        // The right bearing without the width: B's width becomes its xmax + (400 - 30) + 5.
        {"right bearing", kByValue | kRight, 5, 385, 0, 515, 20},
        // With the width: the width first (410), then the outline moves to keep the right bearing
        // at 370 + 10 from it.
        {"right bearing and width", kByValue | kRight | kWidth, 10, 410, 20, 490, 0},
    };
    for (const Case& c : cases) {
        Retained fresh(newOutlineFont());
        font = std::move(fresh);
        glyph('A', 20, 10, 400);
        glyph('B', 0, 10, 300);
        items = Retained(newList());
        item('A', U(c.value), c.flags | kMembers, {{'B', 'B'}});
        applyEquivalences(items.get(), font.get(), kNullObject, -1);
        EXPECT_DOUBLE_EQ(width('B'), c.bWidth) << c.name;
        EXPECT_DOUBLE_EQ(left('B'), c.bLeft) << c.name;
        expectClean();

        // Back: B is changed; the key follows by the reverse rule, B itself is not touched again.
        const ObjRef b = characterOf(font.get(), 'B');
        send(sel::MList::RemoveAllObjects, editingtesting::membersOf(outlineOf(b)));
        editingtesting::addMember(outlineOf(b), editingtesting::polygonContour({{0, 0}, {0, 10}, {10, 10}, {10, 0}}));
        clearTagBits(b, tag::CacheFlags, kBoundsValid);
        putFixed(b, tag::Width, 0, U(500));
        applyEquivalences(items.get(), font.get(), kNullObject, 'B');
        EXPECT_DOUBLE_EQ(width('A'), c.aWidth) << c.name;
        EXPECT_DOUBLE_EQ(left('A'), c.aLeft) << c.name;
        EXPECT_DOUBLE_EQ(width('B'), 500) << c.name;
        expectClean();  // the key's mark from the reverse step is gone too
    }
}

// A -> B by one item, B -> C by another: the change of A reaches C, each item once.
TEST_F(Equivalences, ChainsCarryEachItemOnce) {
    glyph('A', 0, 10, 100);
    glyph('B', 0, 10, 0);
    glyph('C', 0, 10, 0);
    item('A', U(10), kByValue | kWidth | kMembers, {{'B', 'B'}});
    item('B', U(10), kByValue | kWidth | kMembers, {{'C', 'C'}});
    applyEquivalences(items.get(), font.get(), kNullObject, 'A');
    EXPECT_DOUBLE_EQ(width('A'), 100);
    EXPECT_DOUBLE_EQ(width('B'), 110);
    EXPECT_DOUBLE_EQ(width('C'), 120);
    expectClean();
}

// Items come from files: a chain deeper than the walk allows fails with -108, and the walk
// leaves no visited bit and no change mark behind, so the next walk starts clean.
TEST_F(Equivalences, DeepChainsFailCleanly) {
    const int32_t first = 1000, links = kMaxEquivalenceDepth + 5;
    for (int32_t i = 0; i <= links; ++i) glyph(first + i, 0, 10, 100);
    for (int32_t i = 0; i < links; ++i) item(first + i, U(1), kByValue | kWidth | kMembers, {{first + i + 1, first + i + 1}});
    Failure failure{};
    EXPECT_FALSE(tryWithFailureFrame([&] { applyEquivalences(items.get(), font.get(), kNullObject, first); }, &failure));
    EXPECT_EQ(failure.code, kErrOutOfMemory);
    expectClean(first, first + links);
    // A short walk afterwards runs from the top level again.
    Retained shortList(newList());
    send(sel::Atom::Append, shortList.get(), ObjRef{send(sel::Array::ElementAt, items.get(), 0)});
    applyEquivalences(shortList.get(), font.get(), kNullObject, -1);
    EXPECT_DOUBLE_EQ(width(first + 1), width(first) + 1);
}

// Left class: key 'A', members 'B'-'C'; right class: key 'V', member 'W'. The pair (A, V) is
// carried to the members' pairs; with create clear only pairs that exist are updated.
TEST_F(Equivalences, KerningPairsAcrossClasses) {
    struct Case {
        const char* name;
        int32_t rightFlags;
        bool create;
        std::map<std::pair<int, int>, double> pairs;
    } cases[] = {
        {"create", kMembers, true, {{{'A', 'V'}, -80}, {{'B', 'W'}, -80}, {{'C', 'W'}, -80}, {{'C', 'V'}, 5}}},
        {"existing only", kMembers, false, {{{'A', 'V'}, -80}, {{'C', 'W'}, -80}, {{'C', 'V'}, 5}}},
        // The right code is the class's key but the key does not count: the left members get the
        // pair with the given right code.
        {"right key only", 0, true, {{{'A', 'V'}, -80}, {{'B', 'V'}, -80}, {{'C', 'V'}, -80}, {{'C', 'W'}, 1}}},
    };
    for (Case& c : cases) {
        Retained f(newOutlineFont());
        Retained kerning(sendClass(sel::Object::New, cls::Kerning));
        send(sel::Object::SetObject, f.get(), tag::KerningTable, 0, kerning.get());
        send(sel::Kerning::SetKernValue, kerning.get(), 'A', 'V', U(-80));
        send(sel::Kerning::SetKernValue, kerning.get(), 'C', 'W', U(1));
        send(sel::Kerning::SetKernValue, kerning.get(), 'C', 'V', U(5));
        Retained left(newList()), right(newList());
        const ObjRef l = sendClass(sel::MEItem::NewItem, cls::MEItem, 'A', 0, kMembers);
        send(sel::MEItem::AddRange, l, 'B', 'C');
        send(sel::Atom::Append, left.get(), l);
        const ObjRef r = sendClass(sel::MEItem::NewItem, cls::MEItem, 'V', 0, c.rightFlags);
        send(sel::MEItem::AddCode, r, 'W');
        send(sel::Atom::Append, right.get(), r);
        carryKernPair(left.get(), right.get(), f.get(), kNullObject, 'A', 'V', U(-80), c.create);
        std::map<std::pair<int, int>, double> pairs;
        uint16_t a = 0, b = 0;
        for (bool more = send(sel::Kerning::FirstPair, kerning.get(), &a, &b); more;
             more = send(sel::Kerning::NextPair, kerning.get(), &a, &b))
            pairs[{a, b}] = units(send(sel::Kerning::KernValue, kerning.get(), a, b));
        EXPECT_EQ(pairs, c.pairs) << c.name;
        // The walk over the whole kerning carries every pair the same way; with only (A, V)
        // kerned it gives the same pairs.
        if (c.create && c.rightFlags == kMembers) {
            send(sel::Kerning::RemovePair, kerning.get(), 'C', 'W');
            send(sel::Kerning::RemovePair, kerning.get(), 'C', 'V');
            send(sel::Kerning::RemovePair, kerning.get(), 'B', 'W');
            applyKerningEquivalences(left.get(), right.get(), f.get(), kNullObject, true);
            std::map<std::pair<int, int>, double> walked;
            for (bool more = send(sel::Kerning::FirstPair, kerning.get(), &a, &b); more;
                 more = send(sel::Kerning::NextPair, kerning.get(), &a, &b))
                walked[{a, b}] = units(send(sel::Kerning::KernValue, kerning.get(), a, b));
            c.pairs.erase({'C', 'V'});
            EXPECT_EQ(walked, c.pairs) << c.name;
        }
    }
}

}  // namespace
