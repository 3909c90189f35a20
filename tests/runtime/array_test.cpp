// Arrays: storage, the gap operations, element access, searching and sorting through the class
// operations, and the small array classes.
#include <gtest/gtest.h>

#include "runtime/containers/array.h"
#include "runtime/core/fixed.h"
#include "runtime/core/forward.h"
#include "runtime/containers/list.h"

#include <algorithm>
#include <initializer_list>
#include <vector>


namespace {

ObjRef newArray(ClassId id, int32_t count) { return sendClass(sel::Object::NewWithCount, id, count); }

// An MRealArray holds plain 32-bit words: handy for the raw operations.
ObjRef wordArray(const std::vector<int32_t>& words, ClassId id = cls::MRealArray) {
    ObjRef a = newArray(id, static_cast<int32_t>(words.size()));
    for (size_t i = 0; i < words.size(); ++i) putArrayElement(a, static_cast<int32_t>(i), &words[i]);
    return a;
}

std::vector<int32_t> wordsOf(ObjRef a) {
    std::vector<int32_t> words(static_cast<size_t>(arrayCount(a)));
    for (int32_t i = 0; i < arrayCount(a); ++i) getArrayElement(a, i, &words[static_cast<size_t>(i)]);
    return words;
}

// The stored words of 16.16 values, as an MRealArray holds them.
std::vector<int32_t> fixedWords(std::initializer_list<Fixed> values) {
    std::vector<int32_t> words;
    for (Fixed v : values) words.push_back(fixedRaw(v));
    return words;
}

bool isFreed(ObjRef h) { return handleRecord(h)->countWord == 0xDEAD; }

// Objects that compare by handle order (Object::Compare), kept for a test.
struct Atoms {
    explicit Atoms(int n) {
        for (int i = 0; i < n; ++i) list.push_back(retain(newObject(cls::TestPooled, 0)));
        std::sort(list.begin(), list.end());  // handle order is their order
    }
    ~Atoms() {
        for (ObjRef h : list) release(h);
    }
    ObjRef operator[](size_t i) const { return list[i]; }
    std::vector<ObjRef> list;
};

TEST(Arrays, LayoutAndCreation) {
    EXPECT_EQ(baseSizeOf(cls::Array), kArrayBaseSize);
    EXPECT_EQ(baseSizeOf(cls::Sortable), kSortableBaseSize);
    EXPECT_EQ(elementSizeOf(cls::FontListArray), 12);
    EXPECT_EQ(slotCountOf(cls::Array), 79);
    EXPECT_EQ(sel::Array::RemoveElements.value, 244u);
    ObjRef a = newArray(cls::USArray, 3);
    EXPECT_EQ(arrayCapacity(a), 3);
    EXPECT_EQ(arrayCount(a), 3);
    EXPECT_EQ(send(sel::Atom::ElementCount, a), 3);
    EXPECT_EQ(elementCount(a), 3);
    send(sel::Atom::SetElementCount, a, 5);  // exact fit
    EXPECT_EQ(arrayCapacity(a), 5);
    EXPECT_EQ(elementCount(a), 5);
    dispose(a);
}

TEST(Arrays, ShiftOpensAndClosesGapsWithinTheCount) {
    struct Case {
        const char* what;
        std::vector<int32_t> storage;
        int32_t count;  // stored count (below the storage when shortened by setArrayCount)
        int32_t index, delta;
        std::vector<int32_t> after;
        int32_t capacity;
    } cases[] = {
        {"open two", {1, 2, 3}, 3, 1, 2, {1, 0, 0, 2, 3}, 5},
        {"close one", {1, 2, 3}, 3, 1, -1, {1, 3}, 2},
        {"open at the end", {1, 2, 3}, 3, 3, 1, {1, 2, 3, 0}, 4},
        {"index beyond the capacity inserts at the end", {1, 2, 3}, 3, 10, 1, {1, 2, 3, 0}, 4},
        {"negative index inserts at 0", {1, 2}, 2, -3, 1, {0, 1, 2}, 3},
        {"removing all", {1, 2, 3, 4}, 4, 0, -4, {}, 0},
        {"removing more than all", {1, 2, 3, 4}, 4, 0, -10, {}, 0},
        // A removal reaching past the count removes only the elements from the index on; the
        // elements in front of it stay.
        {"removal past the count", {1, 2, 3, 4}, 4, 2, -5, {1, 2}, 2},
        // An index between count and capacity opens the gap at the count instead of moving a
        // negative length.
        {"index between count and capacity", {1, 2, 3, 4, 5, 6}, 4, 5, 1, {1, 2, 3, 4, 0}, 5},
        {"removal beyond the count changes nothing", {1, 2, 3, 4, 5, 6}, 4, 5, -1, {1, 2, 3, 4}, 6},
        {"no change", {1, 2}, 2, 1, 0, {1, 2}, 2},
    };
    for (const Case& c : cases) {
        ObjRef a = wordArray(c.storage);
        setArrayCount(a, c.count);
        shiftArrayElements(a, c.index, c.delta);
        EXPECT_EQ(wordsOf(a), c.after) << c.what;
        EXPECT_EQ(arrayCapacity(a), c.capacity) << c.what;
        EXPECT_EQ(elementCount(a), c.capacity) << c.what;
        dispose(a);
    }
}

TEST(Arrays, RawElementAccess) {
    ObjRef a = wordArray({10, 20, 30});
    int32_t out = -1;
    EXPECT_FALSE(getArrayElement(a, 3, &out));
    EXPECT_FALSE(getArrayElement(a, -1, &out));
    EXPECT_EQ(out, -1);
    int32_t v = 15;
    insertArrayElement(a, 1, &v);
    v = 40;
    appendArrayElement(a, &v);
    EXPECT_EQ(wordsOf(a), (std::vector<int32_t>{10, 15, 20, 30, 40}));
    send(sel::Array::SwapElements, a, 0, 4);
    send(sel::Array::RemoveElements, a, 1, 2);
    EXPECT_EQ(wordsOf(a), (std::vector<int32_t>{40, 30, 10}));
    ensureArrayIndex(a, 5);
    EXPECT_EQ(arrayCount(a), 6);
    setArrayCount(a, 2);
    ensureArrayIndex(a, 3);  // storage exists: only the count moves
    EXPECT_EQ(arrayCount(a), 4);
    EXPECT_EQ(arrayCapacity(a), 6);
    {
        ObjectLock lock(a);
        readDataElement(lock.data(), 1, &out);
        EXPECT_EQ(out, 30);
    }
    dispose(a);
}

// FontListArray elements are "@@l": two counted objects and a code.
TEST(Arrays, FormattedElementsRetainAndDeleteReleases) {
    Atoms atoms(6);
    ObjRef list = newArray(cls::FontListArray, 0);
    for (int i = 0; i < 3; ++i) appendFontListEntry(list, atoms[2 * i], atoms[2 * i + 1], i + 1);
    EXPECT_EQ(arrayCount(list), 3);
    EXPECT_EQ(getReferenceCount(atoms[2]), 2);
    ObjRef first{}, second{};
    int32_t code = 0;
    EXPECT_TRUE(getFontListEntry(list, 1, &first, &second, &code));
    EXPECT_EQ(first, atoms[2]);
    EXPECT_EQ(second, atoms[3]);
    EXPECT_EQ(code, 2);
    EXPECT_FALSE(getFontListEntry(list, 3, &first, &second, &code));

    setFontListEntry(list, 1, atoms[4], atoms[3], 7);  // replaces atoms[2], keeps atoms[3]
    EXPECT_EQ(getReferenceCount(atoms[2]), 1);
    EXPECT_EQ(getReferenceCount(atoms[3]), 2);
    EXPECT_EQ(getReferenceCount(atoms[4]), 3);

    // Deleting the middle entry releases its objects and no others; a count past the end stops
    // at the last element.
    deleteArrayElements(list, 1, 1);
    EXPECT_EQ(getReferenceCount(atoms[3]), 1);
    EXPECT_EQ(getReferenceCount(atoms[4]), 2);
    EXPECT_EQ(getReferenceCount(atoms[0]), 2);
    EXPECT_EQ(arrayCount(list), 2);
    deleteArrayElements(list, 1, 9);
    EXPECT_EQ(arrayCount(list), 1);
    EXPECT_EQ(getReferenceCount(atoms[4]), 1);
    EXPECT_EQ(getReferenceCount(atoms[5]), 1);
    EXPECT_EQ(getReferenceCount(atoms[0]), 2);

    releaseArrayContents(list);
    EXPECT_EQ(getReferenceCount(atoms[0]), 1);
    EXPECT_TRUE(getFontListEntry(list, 0, &first, &second, &code));
    EXPECT_EQ(first, kNullObject);
    releaseArrayContents(kNullObject);
    dispose(list);
}

TEST(Arrays, ElementValuesAndFieldReads) {
    Atoms atoms(1);
    ObjRef list = newArray(cls::FontListArray, 0);
    appendElementValues(list, "@;l", atoms[0], -5);  // ';' skips the second field, taking no value
    EXPECT_EQ(getReferenceCount(atoms[0]), 2);
    int32_t code = 0;
    ObjRef first{};
    EXPECT_TRUE(readArrayElementFields(list, 0, "@;l", &first, &code));
    EXPECT_EQ(first, atoms[0]);
    EXPECT_EQ(code, -5);
    EXPECT_FALSE(readArrayElementFields(list, 1, "l", &code));
    putFormattedElement(list, 0, "@", kNullObject);
    EXPECT_EQ(getReferenceCount(atoms[0]), 1);
    struct {
        ObjRef a, b;
        int32_t c;
    } record{atoms[0], kNullObject, 3};
    insertFormattedElement(list, 0, nullptr, &record);
    EXPECT_EQ(getReferenceCount(atoms[0]), 2);
    EXPECT_EQ(arrayCount(list), 2);
    putFormattedElementFrom(list, 1, nullptr, &record);
    EXPECT_EQ(getReferenceCount(atoms[0]), 3);
    appendFormattedElement(list, "l", &record.c);
    EXPECT_EQ(arrayCount(list), 3);
    releaseArrayContents(list);
    EXPECT_EQ(getReferenceCount(atoms[0]), 1);
    dispose(list);
}

// Walks copy each element out and back in: the callback edits the buffer, a non-zero result
// stops the walk.
TEST(Arrays, ElementWalksWriteTheBufferBack) {
    ObjRef a = wordArray({1, 2, 3, 4});
    int32_t buffer = 0;
    int32_t visited = 0;
    forEachArrayElement(
        a, nullptr,
        [](void* b, void* context, int32_t index, ObjRef) {
            ++*static_cast<int32_t*>(context);
            *static_cast<int32_t*>(b) *= 10;
            return index == 2 ? 1 : 0;
        },
        &visited, &buffer);
    EXPECT_EQ(visited, 3);
    EXPECT_EQ(wordsOf(a), (std::vector<int32_t>{10, 20, 30, 4}));
    // A range past the storage stops at its end.
    visited = 0;
    forEachArrayElementInRange(
        a, "l", [](void*, void* context, int32_t, ObjRef) { return ++*static_cast<int32_t*>(context) * 0; },
        &visited, 2, 100, &buffer);
    EXPECT_EQ(visited, 2);
    dispose(a);

    // By the '@' layout, a reference put into the buffer is retained and the old one released.
    Atoms atoms(2);
    ObjRef refs = newArray(cls::OidArray, 0);
    appendObjectRef(refs, atoms[0]);
    ObjRef slot{};
    static ObjRef replacement;
    replacement = atoms[1];
    forEachArrayElement(
        refs, nullptr,
        [](void* b, void*, int32_t, ObjRef) {
            *static_cast<ObjRef*>(b) = replacement;
            return 0;
        },
        nullptr, &slot);
    EXPECT_EQ(getReferenceCount(atoms[0]), 1);
    EXPECT_EQ(getReferenceCount(atoms[1]), 2);
    release(retain(refs));
    EXPECT_EQ(getReferenceCount(atoms[1]), 1);
}

TEST(Arrays, ULArrayKeepsHandlesInObjectOrder) {
    Atoms atoms(4);
    ObjRef a = newArray(cls::ULArray, 0);
    for (size_t i : {2u, 0u, 3u, 1u, 2u}) send(sel::Array::Add, a, atoms[i].id());
    EXPECT_EQ(wordsOf(a), (std::vector<int32_t>{atoms[0].id(), atoms[1].id(), atoms[2].id(), atoms[2].id(), atoms[3].id()}));
    EXPECT_EQ(getReferenceCount(atoms[2]), 1);  // not counted
    int32_t index = -1;
    EXPECT_TRUE(send(sel::Array::FindPosition, a, atoms[3].id(), &index));
    EXPECT_EQ(index, 4);
    EXPECT_FALSE(send(sel::Array::FindPosition, a, 0, &index));  // null orders first
    EXPECT_EQ(index, 0);
    EXPECT_EQ(send(sel::Array::ElementAt, a, 1), atoms[1].id());
    send(sel::Array::InsertAt, a, 0, 77);
    EXPECT_EQ(send(sel::Array::ElementAt, a, 0), 77);
    dispose(a);

    ObjRef empty = newArray(cls::ULArray, 0);
    EXPECT_FALSE(send(sel::Array::FindPosition, empty, atoms[0].id(), &index));
    EXPECT_EQ(index, 0);
    int32_t key = atoms[1].id();
    EXPECT_FALSE(send(sel::Array::Find, empty, &index, &key, true));
    dispose(empty);
}

// Lists with equal members compare equal (MListExt's Object::Compare) though their handles
// differ, which shows which equal element an operation kept or moved.
struct EqualLists {
    EqualLists() {
        for (ObjRef& h : lists) h = retain(newList(cls::MListExt));
    }
    ~EqualLists() {
        for (ObjRef h : lists) release(h);
    }
    ObjRef lists[3];
};

TEST(Arrays, StoreElementInsertsOrReplacesTheEqualOne) {
    EqualLists equal;
    ObjRef a = newArray(cls::ULArray, 0);
    send(sel::Array::StoreElement, a, &equal.lists[0], false);
    send(sel::Array::StoreElement, a, &equal.lists[1], false);  // goes in front of the equal one
    EXPECT_EQ(wordsOf(a), (std::vector<int32_t>{equal.lists[1].id(), equal.lists[0].id()}));
    send(sel::Array::StoreElement, a, &equal.lists[2], true);
    EXPECT_EQ(arrayCount(a), 2);
    EXPECT_EQ(wordsOf(a)[0], equal.lists[2].id());  // the one met first by the search
    int32_t key = equal.lists[0].id();
    int32_t index = -1;
    EXPECT_TRUE(send(sel::Array::Find, a, &index, &key, true));
    EXPECT_EQ(key, equal.lists[2].id());  // the copy flag copies the found element
    dispose(a);
}

TEST(Arrays, SortUsesShellSortForOrderZeroAndSortableAlwaysQuickSorts) {
    EqualLists equal;
    const std::vector<int32_t> input = {equal.lists[0].id(), equal.lists[1].id(), equal.lists[2].id()};
    // Quicksort exchanges equal elements: the ends, then the first two.
    const std::vector<int32_t> quick = {equal.lists[1].id(), equal.lists[2].id(), equal.lists[0].id()};
    struct Case {
        int32_t order;
        const std::vector<int32_t>& after;
    } cases[] = {{0, input}, {-1, input}, {1, quick}};
    for (const Case& c : cases) {
        ObjRef a = wordArray(input, cls::ULArray);
        send(sel::Array::Sort, a, c.order);
        EXPECT_EQ(wordsOf(a), c.after) << c.order;
        dispose(a);
    }

    ObjRef list = newArray(cls::FontListArray, 0);
    for (ObjRef h : equal.lists) appendFontListEntry(list, h, kNullObject, 0);
    send(sel::Array::Sort, list, 0);
    ObjRef first{}, second{};
    int32_t code = 0;
    getFontListEntry(list, 0, &first, &second, &code);
    EXPECT_EQ(first, equal.lists[1]);
    send(sel::Array::Sort, list, 5);
    EXPECT_EQ(sortableOrder(list), 5);
    send(sel::Array::Sort, list, -1);  // keeps the stored order
    EXPECT_EQ(sortableOrder(list), 5);
    releaseArrayContents(list);
    dispose(list);
}

TEST(Arrays, RepositionAndEmptySorts) {
    Atoms atoms(4);
    ObjRef a = newArray(cls::ULArray, 0);
    for (size_t i : {1u, 2u, 3u, 0u}) {
        int32_t h = atoms[i].id();
        appendArrayElement(a, &h);
    }
    send(sel::Array::Reposition, a, 3, 0);
    EXPECT_EQ(wordsOf(a), (std::vector<int32_t>{atoms[0].id(), atoms[1].id(), atoms[2].id(), atoms[3].id()}));
    send(sel::Array::Reposition, a, 9, 0);  // outside the count: nothing
    dispose(a);
    for (int32_t n : {0, 1}) {
        ObjRef small = newArray(cls::ULArray, n);
        send(sel::Array::Sort, small, 1);
        send(sel::Array::Sort, small, 0);
        EXPECT_EQ(arrayCount(small), n);
        dispose(small);
    }
}

TEST(Arrays, ClassesWithoutAComparatorRaiseTheAbstractError) {
    ObjRef a = newArray(cls::MRealArray, 2);
    Failure failure{};
    EXPECT_FALSE(tryWithFailureFrame([&] { send(sel::Array::Sort, a, 1); }, &failure));
    EXPECT_EQ(failure.code, kErrAbstract);
    EXPECT_FALSE(isObjectLocked(a));  // unlocked on the way out
    int32_t index = 0, key = 0;
    EXPECT_FALSE(tryWithFailureFrame([&] { send(sel::Array::Find, a, &index, &key, false); }, &failure));
    EXPECT_FALSE(isObjectLocked(a));
    dispose(a);
}

TEST(Arrays, MRealArrayRangeRemovalAndTransform) {
    ObjRef empty = newArray(cls::MRealArray, 0);
    Fixed lo = 0, hi = 0;
    send(sel::MRealArray::GetRange, empty, &lo, &hi);
    EXPECT_EQ(lo, fixedFromRaw(0x7FFFFFFF));
    EXPECT_EQ(hi, fixedFromRaw(INT32_MIN + 1));
    dispose(empty);

    ObjRef a = wordArray(fixedWords({3 * kFixedOne, -kFixedOne, 7 * kFixedOne, -kFixedOne}));
    send(sel::MRealArray::GetRange, a, &lo, &hi);
    EXPECT_EQ(lo, -kFixedOne);
    EXPECT_EQ(hi, 7 * kFixedOne);
    EXPECT_TRUE(send(sel::MRealArray::RemoveValue, a, -kFixedOne));  // the first of two
    EXPECT_FALSE(send(sel::MRealArray::RemoveValue, a, fixedFromRaw(5)));
    EXPECT_EQ(wordsOf(a), fixedWords({3 * kFixedOne, 7 * kFixedOne, -kFixedOne}));

    ForwardCalls saved = forwardCalls();
    forwardCalls().transformCoordinate = [](const TransformRecord*, Fixed v, bool vertical) {
        return vertical ? v * 2 : v;
    };
    send(sel::Atom::Transform, a, nullptr);
    forwardCalls() = saved;
    EXPECT_EQ(wordsOf(a), fixedWords({6 * kFixedOne, 14 * kFixedOne, -2 * kFixedOne}));
    dispose(a);
}

TEST(Arrays, OidArrayCountsItsReferences) {
    Atoms atoms(2);
    ObjRef a = retain(newArray(cls::OidArray, 0));
    appendObjectRef(a, atoms[0]);
    appendObjectRef(a, atoms[1]);
    EXPECT_EQ(getReferenceCount(atoms[0]), 2);
    putObjectRef(a, 0, atoms[0]);  // the same object again
    EXPECT_EQ(getReferenceCount(atoms[0]), 2);
    ObjRef got{};
    getObjectRef(a, 1, &got);
    EXPECT_EQ(got, atoms[1]);
    EXPECT_EQ(getReferenceCount(atoms[1]), 2);

    ObjRef copy = retain(send(sel::Object::Copy, a));
    EXPECT_EQ(getReferenceCount(atoms[0]), 3);
    release(copy);
    EXPECT_EQ(getReferenceCount(atoms[0]), 2);

    // Shortened by setArrayCount and refilled: the element past the count still owned its
    // reference, which the append releases.
    setArrayCount(a, 1);
    appendObjectRef(a, atoms[0]);
    EXPECT_EQ(getReferenceCount(atoms[1]), 1);
    EXPECT_EQ(getReferenceCount(atoms[0]), 3);
    release(a);
    EXPECT_EQ(getReferenceCount(atoms[0]), 1);
}

// Atom::Transform goes only to elements that implement it (the MRealArray); TestPooled does not
// and would raise the abstract error.
TEST(Arrays, OidArrayTransformsTheElementsThatCan) {
    Atoms atoms(1);
    ObjRef reals = wordArray(fixedWords({kFixedOne}));
    ObjRef a = retain(newArray(cls::OidArray, 0));
    appendObjectRef(a, atoms[0]);
    appendObjectRef(a, reals);
    appendObjectRef(a, kNullObject);
    ForwardCalls saved = forwardCalls();
    forwardCalls().transformCoordinate = [](const TransformRecord*, Fixed v, bool) { return v + kFixedEpsilon; };
    send(sel::Atom::Transform, a, nullptr);
    forwardCalls() = saved;
    EXPECT_EQ(wordsOf(reals), fixedWords({kFixedOne + kFixedEpsilon}));

    release(a);
    EXPECT_TRUE(isFreed(reals));
}

TEST(Arrays, FindFontListEntryCountsMatchingMagnitudes) {
    Atoms atoms(8);
    ObjRef list = newArray(cls::FontListArray, 0);
    const int32_t codes[] = {3, INT32_MIN, -5, 4, 5};
    for (int i = 0; i < 5; ++i) appendFontListEntry(list, atoms[i], atoms[i + 1], codes[i]);
    struct Case {
        int32_t codeA, codeB, nth;
        bool found;
        int32_t index;
    } cases[] = {
        {5, 9, 1, true, 2},      // |-5| matches
        {5, 9, 2, true, 4},      // the second match
        {5, 9, 3, false, -1},
        {4, 3, 2, true, 3},
        {0x10005, 0, 1, true, 2},  // codes are taken as 16-bit values
        {-5, -5, 1, false, -1},  // a magnitude never equals a negative code
    };
    for (const Case& c : cases) {
        ObjRef first{}, second{};
        int32_t index = -1;
        EXPECT_EQ(findFontListEntry(list, &second, &first, &index, c.codeA, c.codeB, c.nth), c.found)
            << c.codeA << " " << c.nth;
        EXPECT_EQ(index, c.index);
        if (c.found) {
            EXPECT_EQ(first, atoms[static_cast<size_t>(c.index)]);
            EXPECT_EQ(second, atoms[static_cast<size_t>(c.index) + 1]);
        }
    }
    releaseArrayContents(list);
    dispose(list);
}

TEST(Arrays, GrowthFailureKeepsTheArray) {
    ObjRef a = wordArray({1, 2, 3});
    Failure failure{};
    EXPECT_FALSE(tryWithFailureFrame([&] { send(sel::Atom::SetElementCount, a, 0x7FFFFFF0); }, &failure));
    EXPECT_EQ(failure.code, kErrOutOfMemory);
    EXPECT_EQ(wordsOf(a), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(arrayCapacity(a), 3);
    dispose(a);
}

}  // namespace
