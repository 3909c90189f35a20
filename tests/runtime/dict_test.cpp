// Sorted dictionaries: growth, the sixteen order codes, the neighbour walk, counted words, the
// walk over a copy, locking during object comparisons, and the sparse array.
#include <gtest/gtest.h>

#include "tests/support/runtimetesting.h"

#include "runtime/containers/dict.h"
#include "runtime/containers/mstring.h"
#include "runtime/containers/names.h"
#include "runtime/core/failure.h"
#include "runtime/core/nullobject.h"

#include <cstring>
#include <optional>
#include <vector>

namespace {

// A dictionary entry is two 32-bit words. In the object dictionaries a word is the id of a handle,
// and in the walk tests it is an index into gWalkObjects instead. The defaulted equality lets
// whole vectors of entries go into one EXPECT_EQ.
struct Entry {
    int32_t key;
    int32_t value;
    bool operator==(const Entry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Entry& e) {
    return out << "(" << e.key << ", " << e.value << ")";
}

// The result carries one reference that the test must give back with release; several tests check
// counts after that release, so a forgotten one shows up there. The mask is the granularity less
// one: the default gives room for 16 entries at a time.
ObjRef newDict(ClassId id, int32_t mask = kDictGranularity) {
    return retain(sendClass(sel::Dict::NewWithGranularity, id, mask));
}

// Reads the entries by position and sends no search, so it shows the stored order under every
// order code and works for all the dictionary classes, the ones holding objects included.
std::vector<Entry> entriesOf(ObjRef dict) {
    std::vector<Entry> out;
    for (int32_t i = 0; i < arrayCount(dict); ++i) out.push_back({dictKeyAt(dict, i), dictValueAt(dict, i)});
    return out;
}

std::vector<int32_t> keysOf(ObjRef dict) {
    std::vector<int32_t> out;
    for (const Entry& e : entriesOf(dict)) out.push_back(e.key);
    return out;
}

std::vector<int32_t> valuesOf(ObjRef dict) {
    std::vector<int32_t> out;
    for (const Entry& e : entriesOf(dict)) out.push_back(e.value);
    return out;
}

// Goes through the long-keyed protocol, which raises on the object-keyed classes and on LODict;
// those tests send their own class's selectors. Under an order that compares values, the word
// looked for is the value, so the key does not decide which entry is replaced.
void put(ObjRef dict, int32_t key, int32_t value) { send(sel::Dict::SetValueForKey, dict, key, value); }

// Objects that compare by handle order, kept for a test.
struct Atoms {
    // Each atom is retained once here, so its count is 1 while no container holds it. The count
    // checks below build on that: 2 means one stored reference, 3 means two.
    explicit Atoms(int n) {
        for (int i = 0; i < n; ++i) list.push_back(retain(newObject(cls::TestAtom, 0)));
    }
    ~Atoms() {
        for (ObjRef h : list) release(h);
    }
    ObjRef operator[](size_t i) const { return list[i]; }
    std::vector<ObjRef> list;
};

// Replaces one slot of a class's method table for a scope.
TEST(Dict, ClassLayout) {
    EXPECT_EQ(baseSizeOf(cls::Dict), kDictBaseSize);
    EXPECT_EQ(elementSizeOf(cls::LLDict), kDictEntrySize);
    EXPECT_EQ(elementSizeOf(cls::MDict), kDictEntrySize);
    EXPECT_EQ(slotCountOf(cls::Dict), 90);
    EXPECT_EQ(slotCountOf(cls::MDict), 96);
    ObjRef d = retain(sendClass(sel::Object::New, cls::LLDict));
    EXPECT_EQ(dictPosition(d), -1);
    // An instance made by plain New has granularity 0, which means no rounding: the capacity then
    // follows the count exactly, as the {5, 0, 5} row of the next test shows. The position -1 is
    // the one before the first entry, from which a step forward gives entry 0.
    EXPECT_EQ(dictGranularity(d), 0);
    EXPECT_EQ(sortableOrder(d), 0);
    release(d);
}

TEST(Dict, GranularityRounding) {
    // The capacity is n rounded up to a multiple of mask + 1: 17 with mask 15 is (17 + 15) & ~15 =
    // 32, and 300 with mask 255 is 555 & ~255 = 512. Masks 0 and 1 do no rounding; 5 with mask 1
    // stays 5, where the formula would give 6.
    struct Case { int32_t n, mask, capacity; } cases[] = {
        {0, 15, 0}, {1, 15, 16}, {16, 15, 16}, {17, 15, 32}, {1, 31, 32}, {300, 255, 512},
        {5, 1, 5}, {5, 0, 5},
    };
    for (const Case& c : cases) EXPECT_EQ(dictCapacityFor(c.n, c.mask), c.capacity) << c.n << "/" << c.mask;

    ObjRef d = newDict(cls::LLDict);
    put(d, 7, 70);
    EXPECT_EQ(arrayCapacity(d), 16);
    EXPECT_EQ(arrayCount(d), 1);
    // With key 7 already there, these sixteen make 17 entries and push the capacity from 16 to 32.
    // Taking them out again leaves one entry and 16 places, and removing the last gives all the
    // storage back, so the capacity shrinks in the same steps as it grew.
    for (int32_t k = 0; k < 16; ++k) put(d, 100 + k, k);
    EXPECT_EQ(arrayCapacity(d), 32);
    for (int32_t k = 0; k < 16; ++k) send(sel::Dict::RemoveKey, d, 100 + k);
    EXPECT_EQ(arrayCapacity(d), 16);
    send(sel::Dict::RemoveKey, d, 7);
    EXPECT_EQ(arrayCapacity(d), 0);
    EXPECT_EQ(send(sel::Dict::EntryCount, d), 0);
    release(d);
}

// Five entries with repeated keys and values, sorted under each order code. Orders without a
// tie-break leave equal words in any order, so only the compared word is checked for them.
TEST(Dict, OrderCodes) {
    const Entry input[] = {{2, 30}, {-7, 10}, {5, 10}, {2, -20}, {-3, 30}};
    // Says how much of an entry the order fixes. Only orders 8 to 11 break ties with the other
    // word, so only they can be compared as whole pairs; for the rest the word left out of the
    // comparison is written as 0 in the expected lists and is never read.
    enum Check { Keys, Values, Pairs };
    struct Case {
        int32_t order;
        Check check;
        std::vector<Entry> expected;
    };
    const std::vector<Entry> byValue = {{0, -20}, {0, 10}, {0, 10}, {0, 30}, {0, 30}};
    const std::vector<Entry> byValueDown = {{0, 30}, {0, 30}, {0, 10}, {0, 10}, {0, -20}};
    const std::vector<Entry> byMagnitude = {{0, 10}, {0, 10}, {0, -20}, {0, 30}, {0, 30}};
    const std::vector<Entry> byMagnitudeDown = {{0, 30}, {0, 30}, {0, -20}, {0, 10}, {0, 10}};
    // Codes 0 to 3 sort by key: signed rising, signed falling, magnitude rising, magnitude
    // falling. Codes 4 to 7 do the same by value. 8 and 9 go by key and then value, 10 and 11 by
    // value and then key, each rising and then falling. 12 to 15 sort like 4 to 7, and the codes
    // outside the range, -1 and 16, sort like 4.
    const Case cases[] = {
        {0, Keys, {{-7, 0}, {-3, 0}, {2, 0}, {2, 0}, {5, 0}}},
        {1, Keys, {{5, 0}, {2, 0}, {2, 0}, {-3, 0}, {-7, 0}}},
        {2, Keys, {{2, 0}, {2, 0}, {-3, 0}, {5, 0}, {-7, 0}}},
        {3, Keys, {{-7, 0}, {5, 0}, {-3, 0}, {2, 0}, {2, 0}}},
        {4, Values, byValue},
        {5, Values, byValueDown},
        {6, Values, byMagnitude},
        {7, Values, byMagnitudeDown},
        {8, Pairs, {{-7, 10}, {-3, 30}, {2, -20}, {2, 30}, {5, 10}}},
        {9, Pairs, {{5, 10}, {2, 30}, {2, -20}, {-3, 30}, {-7, 10}}},
        {10, Pairs, {{2, -20}, {-7, 10}, {5, 10}, {-3, 30}, {2, 30}}},
        {11, Pairs, {{2, 30}, {-3, 30}, {5, 10}, {-7, 10}, {2, -20}}},
        {12, Values, byValue},
        {13, Values, byValueDown},
        {14, Values, byMagnitude},
        {15, Values, byMagnitudeDown},
        {-1, Values, byValue},
        {16, Values, byValue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order);
        // Filled under order 12 (values, never replacing) so that every entry stays, then sorted.
        ObjRef d = newDict(cls::LLDict);
        // Under the order 0 of a new dictionary, (2, -20) would replace (2, 30) and leave four
        // entries, and under order 4 the repeated 10 and 30 would collapse to leave three. The
        // count of 5 asserted after the loop guards this.
        send(sel::Array::Sort, d, kOrderValueMultiple);
        for (const Entry& e : input) put(d, e.key, e.value);
        ASSERT_EQ(arrayCount(d), 5);
        send(sel::Array::Sort, d, c.order);
        EXPECT_EQ(sortableOrder(d), c.order);
        if (c.check == Pairs) {
            EXPECT_EQ(entriesOf(d), c.expected);
        } else {
            std::vector<int32_t> expected;
            for (const Entry& e : c.expected) expected.push_back(c.check == Keys ? e.key : e.value);
            EXPECT_EQ(c.check == Keys ? keysOf(d) : valuesOf(d), expected);
        }

        // A store whose compared word is already present replaces that entry, except under
        // 12 to 15 (and above), which insert; the dictionary stays in order either way.
        const bool onValue = dictOrderComparesValue(c.order);
        // Pairs alone does not tell which word is searched: 8 and 9 look for the key first, 10 and
        // 11 for the value. The expected lists and dictOrderComparesValue must agree on this,
        // since the rest of the loop body chooses its words by it.
        EXPECT_EQ(onValue, c.check == Values || c.order == 10 || c.order == 11);
        // The entry repeats only the compared word. Under a value order, (77, 10) meets the 10
        // already there; under a key order, (5, 77) meets key 5. Replacing keeps the count at 5,
        // and codes from 12 up, 16 included, go to 6.
        const Entry existing = onValue ? Entry{77, 10} : Entry{5, 77};
        EXPECT_TRUE(send(sel::Dict::HasKey, d, onValue ? 10 : 5));
        put(d, existing.key, existing.value);
        EXPECT_EQ(arrayCount(d), c.order >= 12 ? 6 : 5);
        // The argument is the searched word, whatever the selector's name says. Under a value
        // order the search for 10 gives back the value 10 itself; under a key order the search for
        // 5 gives the 77 just stored over the old 10.
        EXPECT_EQ(send(sel::Dict::ValueForKey, d, onValue ? 10 : 5), onValue ? 10 : 77);
        const std::vector<Entry> before = entriesOf(d);
        // Sorting again must change nothing, which shows that the store went in at its right
        // place. Entries with equal compared words may still trade places in a sort without a
        // tie-break, so for those orders only the compared words are held against the earlier
        // list.
        send(sel::Array::Sort, d, c.order);
        if (c.check == Pairs) EXPECT_EQ(entriesOf(d), before);
        else EXPECT_EQ(onValue ? valuesOf(d) : keysOf(d), [&] {
            std::vector<int32_t> words;
            for (const Entry& e : before) words.push_back(onValue ? e.value : e.key);
            return words;
        }());
        release(d);
    }
}

// Magnitudes and differences of extreme words are taken in unsigned arithmetic: 0x80000000 is
// the largest magnitude, and 0x7FFFFFFF - (-1) wraps negative, so that key orders before -1.
TEST(Dict, ExtremeWords) {
    const int32_t kMin = static_cast<int32_t>(0x80000000u);
    ObjRef d = newDict(cls::LLDict);
    send(sel::Array::Sort, d, 2);
    for (int32_t k : {kMin, 5, -3}) put(d, k, 1);
    EXPECT_EQ(keysOf(d), (std::vector<int32_t>{-3, 5, kMin}));
    // The search has to compare with the same unsigned magnitudes as the insertion did. A signed
    // absolute value of this key would overflow, and a search that disagreed with the stored order
    // would turn the wrong way and miss an entry that is there.
    EXPECT_TRUE(send(sel::Dict::HasKey, d, kMin));
    send(sel::Array::Sort, d, 3);
    EXPECT_EQ(keysOf(d), (std::vector<int32_t>{kMin, 5, -3}));
    release(d);

    d = newDict(cls::LLDict);
    put(d, -1, 1);
    put(d, 0x7FFFFFFF, 2);
    EXPECT_EQ(keysOf(d), (std::vector<int32_t>{0x7FFFFFFF, -1}));
    release(d);

    d = newDict(cls::LLDict);
    send(sel::Array::Sort, d, 6);
    for (int32_t v : {kMin, -9, 4}) put(d, 0, v);
    EXPECT_EQ(valuesOf(d), (std::vector<int32_t>{4, -9, kMin}));
    release(d);
}

// Keys 10, 20, 30 with values 100, 200, 300, under order 0 or under order 4 (searched by value).
TEST(Dict, FindNeighbourModes) {
    // Modes 0 to 3 go by position: first, previous, next, last, and they move the position even
    // when they run off an end. Modes 4 to 8 go by the sought word: before, at or before, exactly,
    // at or after, after; they leave the position alone. Seeking 25 among 10, 20, 30 gives 20 for
    // modes 4 and 5, nothing for 6 and 30 for 7. Mode 9 finds nothing.
    struct Case {
        int32_t order;
        int32_t mode;
        int32_t position;  // before the call
        int32_t sought;    // the key, or the value under order 4
        bool found;
        int32_t key;       // of the entry found
        int32_t positionAfter;
    } cases[] = {
        {0, 0, 2, 0, true, 10, 0},
        {0, 1, 1, 0, true, 10, 0},
        {0, 1, 0, 0, false, 0, -1},   // moves even when there is no entry
        {0, 2, -1, 0, true, 10, 0},   // the start position: mode 2 gives the first entry
        {0, 2, 2, 0, false, 0, 3},
        {0, 3, -1, 0, true, 30, 2},
        {0, 4, 1, 20, true, 10, 1},
        {0, 4, 1, 10, false, 0, 1},
        {0, 4, 1, 25, true, 20, 1},
        {0, 5, 1, 20, true, 20, 1},
        {0, 5, 1, 25, true, 20, 1},
        {0, 5, 1, 5, false, 0, 1},
        {0, 6, 1, 20, true, 20, 1},
        {0, 6, 1, 25, false, 0, 1},
        {0, 7, 1, 25, true, 30, 1},
        {0, 7, 1, 35, false, 0, 1},
        {0, 8, 1, 20, true, 30, 1},
        {0, 8, 1, 30, false, 0, 1},
        {0, 8, 1, 5, true, 10, 1},
        {0, 9, 1, 20, false, 0, 1},
        {4, 4, 1, 300, true, 20, 1},
        {4, 6, 1, 200, true, 20, 1},
        {4, 7, 1, 250, true, 30, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "order " << c.order << " mode " << c.mode << " sought " << c.sought);
        ObjRef d = newDict(cls::LLDict);
        // Sorting the empty dictionary only sets the order that the stores then insert under. Keys
        // and values rise together, so the entries have the same positions under order 0 and order
        // 4 and one table serves both.
        send(sel::Array::Sort, d, c.order);
        for (int32_t k : {30, 10, 20}) put(d, k, k * 10);
        setDictPosition(d, c.position);
        // Both words go in and come out through the pointers. The one that is not searched for
        // starts at -1 under the searching modes, so the checks after a hit also show that it was
        // filled in. After a miss neither word is checked.
        int32_t key = c.order == 4 ? -1 : c.sought;
        int32_t value = c.order == 4 ? c.sought : -1;
        EXPECT_EQ(send(sel::Dict::FindNeighbour, d, &key, &value, c.mode), c.found);
        if (c.found) {
            EXPECT_EQ(key, c.key);
            EXPECT_EQ(value, c.key * 10);
        }
        EXPECT_EQ(dictPosition(d), c.positionAfter);
        release(d);
    }
}

TEST(Dict, StepwiseWalks) {
    ObjRef d = newDict(cls::LLDict);
    for (int32_t k : {3, 1, 2}) put(d, k, -k);
    std::vector<int32_t> seen;
    int32_t key = 0, value = 0;
    // Starts at the last entry and steps back until there is none. The failing step leaves the
    // position at -1, and one more step back from there must fail as well rather than come round
    // to the other end.
    for (bool ok = send(sel::Dict::FindNeighbour, d, &key, &value, 3); ok;
         ok = send(sel::Dict::FindNeighbour, d, &key, &value, 1))
        seen.push_back(key);
    EXPECT_EQ(seen, (std::vector<int32_t>{3, 2, 1}));
    EXPECT_FALSE(send(sel::Dict::FindNeighbour, d, &key, &value, 1));
    release(d);
}

// Counted words: a store retains, a replacement retains the new before releasing the old,
// removal and emptying release, a copy retains again.
TEST(Dict, CountedWords) {
    Atoms a(4);
    ObjRef lo = newDict(cls::LODict);
    send(sel::LODict::SetValueForKey, lo, 1, a[0]);
    EXPECT_EQ(getReferenceCount(a[0]), 2);
    // If the old value were released before the new one was retained, an object held by the
    // dictionary alone would be freed halfway through storing it again. Here the atom's own
    // reference keeps it alive, and the count has to come back to 2.
    send(sel::LODict::SetValueForKey, lo, 1, a[0]);  // the object already stored there
    EXPECT_EQ(getReferenceCount(a[0]), 2);
    send(sel::LODict::SetValueForKey, lo, 1, a[1]);
    EXPECT_EQ(getReferenceCount(a[0]), 1);
    EXPECT_EQ(getReferenceCount(a[1]), 2);
    EXPECT_EQ(send(sel::LODict::ValueForKey, lo, 1), a[1]);
    // A missing key gives the null handle, which is not the same as the nullObject() that the
    // sparse array gives for an absent element.
    EXPECT_EQ(send(sel::LODict::ValueForKey, lo, 2), kNullObject);

    ObjRef copy = retain(send(sel::Object::Copy, lo));
    EXPECT_EQ(getReferenceCount(a[1]), 3);
    release(copy);
    EXPECT_EQ(getReferenceCount(a[1]), 2);
    send(sel::LODict::RemoveKey, lo, 1);
    EXPECT_EQ(getReferenceCount(a[1]), 1);

    ObjRef oo = newDict(cls::MDict);
    send(sel::OODict::SetValueForKey, oo, a[2], a[3]);
    EXPECT_EQ(getReferenceCount(a[2]), 2);
    EXPECT_EQ(getReferenceCount(a[3]), 2);
    EXPECT_EQ(send(sel::OODict::ValueForKey, oo, a[2]), a[3]);
    // Only object words are counted. The key a[2] is now held by the test, by oo and by ol, which
    // makes 3, while the value 42 is a plain number that must never be retained. Emptying oo then
    // takes one reference off both its key and its value.
    ObjRef ol = newDict(cls::OLDict);
    send(sel::OLDict::SetValueForKey, ol, a[2], 42);
    EXPECT_EQ(getReferenceCount(a[2]), 3);
    EXPECT_EQ(send(sel::OLDict::ValueForKey, ol, a[2]), 42);
    send(sel::Dict::RemoveAll, oo);
    EXPECT_EQ(arrayCapacity(oo), 0);
    EXPECT_EQ(getReferenceCount(a[2]), 2);
    EXPECT_EQ(getReferenceCount(a[3]), 1);
    release(ol);  // freeing empties it
    EXPECT_EQ(getReferenceCount(a[2]), 1);
    release(oo);
    release(lo);
}

// Passed to the callbacks through their untyped data pointer. dict is there to check that the
// container handed to a callback is the dictionary the walk was sent to and not the copy being
// walked, since changes made to a copy would be lost.
struct Walk {
    ObjRef dict;
    std::vector<Entry> seen;
};

int32_t removeWhatIsGiven(int32_t key, int32_t value, void* data, ObjRef container) {
    auto* walk = static_cast<Walk*>(data);
    EXPECT_EQ(container, walk->dict);
    walk->seen.push_back({key, value});
    send(sel::LODict::RemoveKey, container, key);
    return 0;
}

int32_t collect(int32_t key, int32_t value, void* data, ObjRef) {
    static_cast<Walk*>(data)->seen.push_back({key, value});
    return 0;
}

TEST(Dict, ForEachOverACopyToleratesRemoval) {
    Atoms a(3);
    ObjRef d = newDict(cls::LODict);
    for (int32_t k = 0; k < 3; ++k) send(sel::LODict::SetValueForKey, d, k, a[static_cast<size_t>(k)]);
    Walk walk{d, {}};
    // The last argument asks for a walk over what the dictionary held at the start. Removing key 0
    // moves key 1 down to position 0, so stepping through the live entries by position would go on
    // to key 2 and never give key 1.
    send(sel::LODict::ForEach, d, &removeWhatIsGiven, &walk, true);
    EXPECT_EQ(walk.seen, (std::vector<Entry>{{0, a[0].id()}, {1, a[1].id()}, {2, a[2].id()}}));
    EXPECT_EQ(arrayCount(d), 0);
    for (ObjRef h : a.list) EXPECT_EQ(getReferenceCount(h), 1);  // the copy is gone

    ObjRef ll = newDict(cls::LLDict);
    for (int32_t k : {2, 1}) put(ll, k, k * 5);
    Walk plain{ll, {}};
    send(sel::Object::ForAll, ll, &collect, &plain, 0);
    EXPECT_EQ(plain.seen, (std::vector<Entry>{{1, 5}, {2, 10}}));
    release(ll);
    release(d);
}

// A walk over what a dictionary held when it began gives the same visits, the same final
// entries and the same frees in the same order whether it holds the entries itself or walks a
// copy of the dictionary (the copy is forced by a forwarding Copy method), whatever the callback
// does to the dictionary.
std::vector<ObjRef> gWalkObjects;  // the objects of one run, frees recorded by index
// A log of one run: the index in gWalkObjects of each atom freed, in order, with -1 for every
// visit of the walk. Comparing two logs compares both the order of the frees and the visits they
// fall between.
std::vector<int32_t> gFreed;
Method gAtomFree = nullptr;
Method gDictCopy = nullptr;

// Turns a handle into its place in the run's list. The two runs of a comparison create different
// objects, so handles cannot be compared between them, but the object made third has index 2 in
// both.
int32_t watchedIndex(ObjRef h) {
    for (size_t i = 0; i < gWalkObjects.size(); ++i)
        if (gWalkObjects[i] == h) return static_cast<int32_t>(i);
    return -1;
}

// Stands in TestAtom's Free slot. The index is looked up before the original method runs, while
// the handle still belongs to the object. Keys are of another class, so only values reach the log.
void recordingFree(SelectorValue s, ObjRef self) {
    gFreed.push_back(watchedIndex(self));  // the values (the keys are numbers)
    reinterpret_cast<void (*)(SelectorValue, ObjRef)>(gAtomFree)(s, self);
}

// Behaves as the method it replaces; what matters is that the slot no longer holds the original.
// The saved Method has to be cast back to the real signature before it is called.
ObjRef forwardingCopy(SelectorValue s, ObjRef self) {
    return reinterpret_cast<ObjRef (*)(SelectorValue, ObjRef)>(gDictCopy)(s, self);
}

// What the callback does to the dictionary at its second visit, when one entry has been given
// already and at least one is still to come. StopAfter changes nothing in the dictionary; it only
// ends the recording of entries.
enum class Change { None, DefNew, Replace, Undef, Clear, Grow, Raise, UndefThenRaise, StopAfter };

struct WalkRun {
    ObjRef dict;
    Change change;
    std::vector<Entry> seen;  // watched indices
    bool stopped = false;
};

// The atom is returned without a reference of the test's own. Once it is stored, the dictionary is
// its only holder, so taking it out frees it unless the walk keeps it alive.
ObjRef watchedAtom() {
    ObjRef h = newObject(cls::TestAtom, 0);
    gWalkObjects.push_back(h);
    return h;
}

// Keys are numbers, so the order of the entries does not hang on which handles a run gets.
ObjRef watchedKey() {
    // The number is the length of the list so far, so later keys are larger. Entries therefore lie
    // in the order they were made, and both runs of a comparison get the same numbers.
    ObjRef h = sendClass(sel::XInteger::NewWithValue, cls::XInteger, static_cast<int32_t>(gWalkObjects.size()));
    gWalkObjects.push_back(h);
    return h;
}

int32_t changeDuringWalk(int32_t key, int32_t value, void* data, ObjRef container) {
    auto* run = static_cast<WalkRun*>(data);
    // Each visit is marked among the frees, so a free shows which visit it came before.
    gFreed.push_back(-1);
    // The visit is marked in the log before this test, so a stopped run still shows every visit
    // there while seen keeps just the first two entries.
    if (run->stopped) return 0;
    run->seen.push_back({watchedIndex(ObjRef{key}), watchedIndex(ObjRef{value})});
    if (run->seen.size() != 2) return 0;
    switch (run->change) {
    case Change::None: break;
    case Change::DefNew: send(sel::OODict::SetValueForKey, container, watchedKey(), watchedAtom()); break;
    case Change::Replace: send(sel::OODict::SetValueForKey, container, ObjRef{key}, watchedAtom()); break;
    case Change::Undef: send(sel::OODict::RemoveKey, container, ObjRef{key}); break;
    // Emptying also gives the storage back, so at this point the remaining visits have nothing of
    // the dictionary's own to read from and depend on what the walk kept.
    case Change::Clear: send(sel::Dict::RemoveAll, container); break;
    // Twelve more entries take a dictionary of 11 to 23, past its 16 places and on to 32, so the
    // storage grows under a walk that is still going. With 3 entries the 15 still fit, which
    // covers the case without growth.
    case Change::Grow:
        for (int i = 0; i < 12; ++i) send(sel::OODict::SetValueForKey, container, watchedKey(), watchedAtom());
        break;
    case Change::Raise: raiseError(4321, 7); break;
    // Joins the two hard cases: the walk is now the last holder of the values and is left by a
    // failure. It still has to let go of them on that way out.
    case Change::UndefThenRaise:
        send(sel::Dict::RemoveAll, container);
        raiseError(4321, 8);
        break;
    case Change::StopAfter: run->stopped = true; break;
    }
    return 0;
}

struct WalkOutcome {
    std::vector<Entry> seen;
    std::vector<Entry> after;
    std::vector<int32_t> freedInWalk;
    std::vector<int32_t> freedAtEnd;
    int32_t failure = 0;
    bool operator==(const WalkOutcome&) const = default;
};

// Runs one walk and describes it in indices alone, so that the results of two runs can be
// compared. The globals are emptied first because they carry the previous run's handles and frees.
WalkOutcome walkOnce(Change change, int32_t entries, bool viaCopy) {
    gWalkObjects.clear();
    gFreed.clear();
    ObjRef d = newDict(cls::OODict);
    // The dictionary takes index 0, so entry i has its key at 2i + 1 and its value at 2i + 2:
    // three entries have keys 1, 3, 5 and values 2, 4, 6. The expected free order in the test
    // depends on this numbering.
    gWalkObjects.push_back(d);
    // Keys and values held only by the dictionary: taking them out frees them.
    for (int32_t i = 0; i < entries; ++i) {
        // The key is made in a statement of its own because C++ does not fix the order in which
        // arguments are evaluated. Inside the call, the atom could be entered in the list ahead of
        // the key and shift the indices.
        const ObjRef key = watchedKey();
        send(sel::OODict::SetValueForKey, d, key, watchedAtom());
    }
    WalkOutcome out;
    {
        std::optional<SlotPatch> patch;
        // The patch is put in after the dictionary is filled and lasts to the end of the block.
        // Without it the optional stays empty and the class keeps its own Copy method.
        if (viaCopy) patch.emplace(cls::OODict, sel::Object::Copy.value, reinterpret_cast<Method>(&forwardingCopy));
        WalkRun run{d, change, {}};
        Failure failure{};
        if (!tryWithFailureFrame([&] { send(sel::OODict::ForEach, d, &changeDuringWalk, &run, true); }, &failure))
            out.failure = failure.code;
        out.seen = run.seen;
    }
    // Taken once the walk has ended, normally or through the frame, so it includes the frees made
    // while the walk cleaned up. The log is then emptied, and what release frees is kept apart in
    // freedAtEnd.
    out.freedInWalk = gFreed;
    for (const Entry& e : entriesOf(d)) out.after.push_back({watchedIndex(ObjRef{e.key}), watchedIndex(ObjRef{e.value})});
    gFreed.clear();
    release(d);
    out.freedAtEnd = gFreed;
    return out;
}

TEST(Dict, WalkHoldsItsEntriesAsACopyWould) {
    // Both originals must be read before any patch goes in. Read afterwards, the slot would give
    // the recording function itself, which would then call itself without end.
    gAtomFree = methodFor(cls::TestAtom, sel::Object::Free.value);
    gDictCopy = methodFor(cls::OODict, sel::Object::Copy.value);
    SlotPatch watchFrees(cls::TestAtom, sel::Object::Free.value, reinterpret_cast<Method>(&recordingFree));
    const struct {
        const char* name;
        Change change;
    } cases[] = {
        {"none", Change::None},       {"def new", Change::DefNew}, {"replace", Change::Replace},
        {"undef", Change::Undef},     {"clear", Change::Clear},    {"grow", Change::Grow},
        {"raise", Change::Raise},     {"clear then raise", Change::UndefThenRaise},
        {"stop", Change::StopAfter},
    };
    for (int32_t entries : {3, 11}) {  // 11: more entries than the walk holds without allocating
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << entries << " entries");
            const WalkOutcome held = walkOnce(c.change, entries, false);
            const WalkOutcome copied = walkOnce(c.change, entries, true);
            EXPECT_EQ(held.seen, copied.seen);
            EXPECT_EQ(held.after, copied.after);
            EXPECT_EQ(held.freedInWalk, copied.freedInWalk);
            EXPECT_EQ(held.freedAtEnd, copied.freedAtEnd);
            EXPECT_EQ(held.failure, copied.failure);
            // The walk visits what the dictionary held when it began.
            const size_t expected = c.change == Change::Raise || c.change == Change::UndefThenRaise ||
                                            c.change == Change::StopAfter
                                        ? 2u
                                        : static_cast<size_t>(entries);
            EXPECT_EQ(held.seen.size(), expected);
            if (c.change == Change::Clear || c.change == Change::UndefThenRaise) {
                // Every value taken out lives until the walk ends, then goes in removeAll's order.
                std::vector<int32_t> order;
                // One mark for each visit, then every value in entry order. Three entries cleared
                // give -1, -1, -1, 2, 4, 6; with the failure at the second visit there are two
                // marks and then 2, 4, 6. A value freed too early would appear between the marks.
                for (int32_t i = 0; i < (c.change == Change::Clear ? entries : 2); ++i) order.push_back(-1);
                for (int32_t i = 1; i <= entries; ++i) order.push_back(2 * i);
                EXPECT_EQ(held.freedInWalk, order);
            }
        }
    }
    gWalkObjects.clear();
}

// Comparisons of object words send messages: the body stays locked while they run and is
// unlocked again when one raises.
ObjRef gWatched = kNullObject;
bool gSawLocked = false;

// Notes whether the dictionary was locked at the latest comparison, then orders by handle. It
// reaches the dictionary through gWatched because a compare method is given only the two objects.
int32_t watchingCompare(SelectorValue, ObjRef self, ObjRef other) {
    gSawLocked = isObjectLocked(gWatched);
    return self < other ? -1 : self > other ? 1 : 0;
}

int32_t raisingCompare(SelectorValue, ObjRef, ObjRef) {
    raiseError(1234, 5);
    return 0;
}

TEST(Dict, ObjectComparisonsRunLocked) {
    Atoms a(3);
    // Each row makes the compared word an object. LODict has numbers for keys, so it needs a value
    // order, 4 or 12, before a search sends any comparison message.
    struct Case { ClassId id; int32_t order; } cases[] = {
        {cls::OODict, 0}, {cls::OLDict, 0}, {cls::LODict, 4}, {cls::LODict, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(classNameOf(c.id));
        ObjRef d = newDict(c.id);
        send(sel::Array::Sort, d, c.order);
        // The search word is an object: a key of the object-keyed classes, a value of LODict.
        auto search = [&] {
            if (c.id == cls::OODict) return send(sel::OODict::HasKey, d, a[2]);
            if (c.id == cls::OLDict) return send(sel::OLDict::HasKey, d, a[2]);
            // The parameter is typed as a number because LODict's keys are numbers, but under a
            // value order it is the value looked for, so the atom's id is passed. In every row
            // a[2] was never stored and the answer must be no.
            return send(sel::LODict::HasKey, d, a[2].id());
        };
        if (c.id == cls::OODict) send(sel::OODict::SetValueForKey, d, a[0], a[1]);
        else if (c.id == cls::OLDict) send(sel::OLDict::SetValueForKey, d, a[0], 1);
        else send(sel::LODict::SetValueForKey, d, 1, a[0]);
        gWatched = d;
        // Set to false after the store and before the patch, so that true afterwards can only come
        // from the search. The one stored entry gives the search something to compare with.
        gSawLocked = false;
        {
            SlotPatch patch(cls::TestAtom, sel::Object::Compare.value,
                            reinterpret_cast<Method>(&watchingCompare));
            EXPECT_FALSE(search());
        }
        EXPECT_TRUE(gSawLocked);
        EXPECT_FALSE(isObjectLocked(d));
        {
            SlotPatch patch(cls::TestAtom, sel::Object::Compare.value,
                            reinterpret_cast<Method>(&raisingCompare));
            Failure failure{};
            EXPECT_FALSE(tryWithFailureFrame([&] { search(); }, &failure));
            EXPECT_EQ(failure.code, 1234);
        }
        EXPECT_FALSE(isObjectLocked(d));
        release(d);
    }
}

// A name is found without sending the comparison message when it orders by handle. Built and
// searched that way, a dictionary of mixed kinds (names, strings, atoms) has the same entries and
// gives the same answers as with the message sent at every probe.
int32_t handleCompare(SelectorValue, ObjRef self, ObjRef other) { return handleOrder(self, other); }

TEST(Dict, NameSearchesAnswerAsTheMessage) {
    std::vector<Retained> present;
    for (const char* text : {"put", "dup", "def", "exch", "readstring", "RD", "ND", "NP", "pop", "index"})
        present.emplace_back(namePoolIntern(cls::MName, text));
    for (const char* text : {"dup", "/Subrs", "put"})
        present.emplace_back(newMStringWithText(cls::MString, text, static_cast<int32_t>(std::strlen(text))));
    Atoms atoms(3);
    for (ObjRef a : atoms.list) present.emplace_back(a);
    std::vector<Retained> absent;
    for (const char* text : {"begin", "end", "currentfile", "noaccess", "Z", "a"})
        absent.emplace_back(namePoolIntern(cls::MName, text));
    // Places in present: 0 to 9 are names, 10 to 12 strings and 13 to 15 atoms. Each occurs once,
    // in a mixed order, so entries go in between others rather than only at the end, and kinds are
    // compared with each other during the build as well.
    const size_t insertion[] = {7, 0, 14, 3, 11, 9, 1, 12, 5, 15, 2, 8, 13, 4, 10, 6};

    struct Case { ClassId id; int32_t order; } cases[] = {
        {cls::OODict, 0}, {cls::OODict, 1}, {cls::OODict, 8}, {cls::LODict, 4}, {cls::LODict, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << classNameOf(c.id) << " order " << c.order);
        const bool onValue = c.id == cls::LODict;
        // Builds a dictionary, asks it everything and returns one flat list of numbers. The
        // objects outlive both runs, so their ids are the same in each and the lists can be
        // compared directly.
        auto run = [&] {
            ObjRef d = newDict(c.id);
            send(sel::Array::Sort, d, c.order);
            for (size_t i : insertion) {
                const ObjRef object = present[i].get();
                if (onValue) send(sel::LODict::SetValueForKey, d, static_cast<int32_t>(i), object);
                else send(sel::OODict::SetValueForKey, d, object, atoms[i % 3]);
            }
            std::vector<int32_t> answers;
            for (const Entry& e : entriesOf(d)) answers.insert(answers.end(), {e.key, e.value});
            auto ask = [&](ObjRef name) {
                if (!onValue) {
                    answers.push_back(send(sel::OODict::HasKey, d, name));
                    answers.push_back(send(sel::OODict::ValueForKey, d, name).id());
                    ObjRef value = kNullObject;
                    answers.push_back(ooDictFind(d, name, &value));
                    answers.push_back(value.id());
                }
                for (int32_t mode = kNeighbourBefore; mode <= kNeighbourAfter; ++mode) {
                    if (onValue) {
                        // Under a value order the name is the sought word and goes in through
                        // value, with -1 for the key. Both words are recorded after a miss too, so
                        // the two runs must also leave the same contents behind then.
                        int32_t key = -1;
                        ObjRef value = name;
                        answers.push_back(send(sel::LODict::FindNeighbour, d, &key, &value, mode));
                        answers.insert(answers.end(), {key, value.id()});
                    } else {
                        ObjRef key = name;
                        ObjRef value = kNullObject;
                        answers.push_back(send(sel::OODict::FindNeighbour, d, &key, &value, mode));
                        answers.insert(answers.end(), {key.id(), value.id()});
                    }
                }
            };
            for (const Retained& name : present) ask(name.get());
            for (const Retained& name : absent) ask(name.get());
            release(d);
            return answers;
        };
        const std::vector<int32_t> direct = run();
        // Goes in only after the first run, so that one used the class's own Compare. The patch
        // then lasts to the end of this round of the loop and is gone before the next case makes
        // its first run.
        SlotPatch patch(cls::MName, sel::Object::Compare.value, reinterpret_cast<Method>(&handleCompare));
        EXPECT_EQ(direct, run());
    }
}

// Dict's long-keyed protocol is LLDict's; the object-keyed classes use their own slots.
TEST(Dict, LongProtocolIsAbstractOnObjectDictionaries) {
    ObjRef d = newDict(cls::LODict);
    Failure failure{};
    EXPECT_FALSE(tryWithFailureFrame([&] { send(sel::Dict::ValueForKey, d, 1); }, &failure));
    // Failure codes are 16 bits wide, so the constant has to be narrowed as well: as an int it is
    // 48879, while the code reads as -16657 and the two would never be equal.
    EXPECT_EQ(failure.code, static_cast<int16_t>(0xBEEF));
    EXPECT_FALSE(send(sel::Dict::PurgeEmpty, d, nullptr));
    release(d);
}

TEST(SparseDict, AbsentElementsAreTheNullObject) {
    ASSERT_NE(nullObject(), kNullObject);
    Atoms a(2);
    ObjRef s = newDict(cls::SparseDict, 7);
    // The length is fixed and says nothing about what is stored; it is the same again below with
    // three elements in place. The highest index in use comes from LastIndex, which gives 0 for an
    // empty array.
    EXPECT_EQ(send(sel::Object::Length, s), 65535);
    EXPECT_EQ(send(sel::Atom::LastIndex, s), 0);
    EXPECT_EQ(send(sel::Atom::GetAt, s, 3), nullObject().id());
    send(sel::Atom::PutAt, s, 3, nullObject().id());  // absent: nothing changes
    EXPECT_EQ(arrayCount(s), 0);

    send(sel::Atom::PutAt, s, 10, a[0].id());
    // Element 10 keeps its index when 4 goes in before it, as the indices are the keys. Append
    // then uses the last index plus one, 11. a[1] is stored twice, so with the test's own
    // reference its count is 3.
    send(sel::Sortable::InsertValueAt, s, 4, a[1].id());  // later elements keep their indices
    send(sel::Atom::Append, s, a[1]);
    EXPECT_EQ(keysOf(s), (std::vector<int32_t>{4, 10, 11}));
    EXPECT_EQ(send(sel::Atom::GetAt, s, 10), a[0].id());
    EXPECT_EQ(send(sel::Atom::LastIndex, s), 11);
    EXPECT_EQ(getReferenceCount(a[1]), 3);
    EXPECT_EQ(send(sel::Object::Length, s), 65535);

    send(sel::Atom::PutAt, s, 4, nullObject().id());
    send(sel::Atom::PutAt, s, 11, 0);  // no object at all removes too
    EXPECT_EQ(keysOf(s), (std::vector<int32_t>{10}));
    EXPECT_EQ(getReferenceCount(a[1]), 1);
    release(s);
    EXPECT_EQ(getReferenceCount(a[0]), 1);
}

}  // namespace
