// The sorting engine: binary search, quicksort, Shell sort, repositioning and the saved state.
#include <gtest/gtest.h>

#include "runtime/containers/array.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace {

// The engine over a host vector of ints: the context is the vector's data, the key an int.
int32_t* ints(uint8_t* context) { return reinterpret_cast<int32_t*>(context); }
uint8_t* contextOf(std::vector<int32_t>& v) { return reinterpret_cast<uint8_t*>(v.data()); }

int32_t intCompare(uint8_t* c, int32_t i) { return wrappedDifferenceSign(currentSortKey().primary, ints(c)[i]); }
void intTakeKey(uint8_t* c, int32_t k) { currentSortKey().primary = ints(c)[k]; }
void intSwap(uint8_t* c, int32_t i, int32_t j) { std::swap(ints(c)[i], ints(c)[j]); }

// Installs the int callbacks for a test and puts back what was there.
class IntEngine {
public:
    IntEngine() { setSortCallbacks(&intCompare, &intTakeKey, &intSwap); }

private:
    ScopedSortState fSaved;
};

TEST(SortEngine, BinarySearchAnswersTheElementOrTheInsertionPoint) {
    struct Case {
        std::vector<int32_t> elements;
        int32_t key;
        bool found;
        int32_t index;
    } cases[] = {
        {{}, 5, false, 0},                   // empty: not found, index 0
        {{1, 3, 5, 7}, 9, false, 4},         // greater than every element: the count
        {{1, 3, 5, 7}, 0, false, 0},
        {{1, 3, 5, 7}, 4, false, 2},
        {{1, 3, 5, 7}, 7, true, 3},
        {{2, 2, 2, 2, 2}, 2, true, 2},       // equal keys: whichever the halving meets first
        {{1, 2, 2, 2, 2, 2, 9}, 2, true, 3},
        {{INT32_MIN, 0, INT32_MAX}, 0, true, 1},
    };
    IntEngine engine;
    for (Case& c : cases) {
        currentSortKey().primary = c.key;
        int32_t index = -1;
        int32_t n = static_cast<int32_t>(c.elements.size());
        EXPECT_EQ(binarySearchSorted(contextOf(c.elements), 0, n - 1, &index), c.found) << c.key;
        EXPECT_EQ(index, c.index) << c.key;
    }
}

TEST(SortEngine, BothSortsOrderEveryKindOfInput) {
    std::mt19937 random(7);
    std::vector<std::vector<int32_t>> inputs = {{}, {4}, {2, 1}, {1, 2, 3, 4, 5, 6, 7},
                                                {7, 6, 5, 4, 3, 2, 1}, {3, 3, 3, 3, 3, 3}};
    std::vector<int32_t> shuffled(1000), pipe(1000), few(1000);
    for (int32_t i = 0; i < 1000; ++i) {
        shuffled[i] = static_cast<int32_t>(random() % 100000) - 50000;
        pipe[i] = i < 500 ? i : 1000 - i;
        few[i] = static_cast<int32_t>(random() % 3);
    }
    inputs.push_back(shuffled);
    inputs.push_back(pipe);
    inputs.push_back(few);
    IntEngine engine;
    for (const auto& input : inputs) {
        std::vector<int32_t> expected = input;
        std::sort(expected.begin(), expected.end());
        std::vector<int32_t> quick = input;
        quickSort(contextOf(quick), 0, static_cast<int32_t>(quick.size()) - 1);
        EXPECT_EQ(quick, expected);
        std::vector<int32_t> shell = input;
        shellSort(contextOf(shell), static_cast<int32_t>(shell.size()));
        EXPECT_EQ(shell, expected);
    }
}

// An input on which every partition of the quicksort splits off only the last element, made
// by deciding the values lazily while sorting (values not yet looked at order below every
// decided one; a key taken gets the highest value left).
std::vector<int32_t> quickSortAdversary(int32_t n) {
    struct Adversary {
        std::vector<int32_t> value;   // -1 while undecided
        std::vector<int32_t> origin;  // the input position of the element now at each index
        int32_t nextHigh;
    };
    static Adversary* a;
    Adversary state{std::vector<int32_t>(n, -1), std::vector<int32_t>(n), n};
    for (int32_t i = 0; i < n; ++i) state.origin[i] = i;
    a = &state;
    ScopedSortState saved;
    setSortCallbacks(
        [](uint8_t*, int32_t i) {
            int32_t v = a->value[i];
            return v < 0 ? 1 : wrappedDifferenceSign(currentSortKey().primary, v);
        },
        [](uint8_t*, int32_t k) {
            if (a->value[k] < 0) a->value[k] = --a->nextHigh;
            currentSortKey().primary = a->value[k];
        },
        [](uint8_t*, int32_t i, int32_t j) {
            std::swap(a->value[i], a->value[j]);
            std::swap(a->origin[i], a->origin[j]);
        });
    uint8_t unused = 0;
    quickSort(&unused, 0, n - 1);
    std::vector<int32_t> input(n);
    for (int32_t i = 0; i < n; ++i) input[state.origin[i]] = state.value[i] < 0 ? 0 : state.value[i];
    return input;
}

uintptr_t gLowestFrame;

int32_t depthProbingCompare(uint8_t* c, int32_t i) {
    gLowestFrame = std::min(gLowestFrame, reinterpret_cast<uintptr_t>(__builtin_frame_address(0)));
    return intCompare(c, i);
}

TEST(SortEngine, QuickSortStackStaysShallowOnAdversarialInput) {
    const int32_t n = 4000;
    std::vector<int32_t> input = quickSortAdversary(n);
    std::vector<int32_t> expected = input;
    std::sort(expected.begin(), expected.end());
    ScopedSortState saved;
    setSortCallbacks(&depthProbingCompare, &intTakeKey, &intSwap);
    uintptr_t top = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    gLowestFrame = top;
    quickSort(contextOf(input), 0, n - 1);
    EXPECT_EQ(input, expected);
    // Recursing into the larger part would nest about n frames here.
    EXPECT_LT(top - gLowestFrame, 16u * 1024u);
}

int32_t gEqualSwaps;
void countingSwap(uint8_t* c, int32_t i, int32_t j) {
    if (ints(c)[i] == ints(c)[j]) ++gEqualSwaps;
    intSwap(c, i, j);
}

TEST(SortEngine, ShellSortNeverExchangesEqualElementsAndQuickSortMay) {
    ScopedSortState saved;
    setSortCallbacks(&intCompare, &intTakeKey, &countingSwap);
    std::vector<int32_t> values = {5, 1, 5, 1, 5, 1, 5, 5};
    gEqualSwaps = 0;
    shellSort(contextOf(values), static_cast<int32_t>(values.size()));
    EXPECT_EQ(gEqualSwaps, 0);
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    std::vector<int32_t> same = {3, 3, 3};
    quickSort(contextOf(same), 0, 2);
    EXPECT_GT(gEqualSwaps, 0);  // the ends of three equal elements are exchanged
}

TEST(SortEngine, RepositionMovesOneElementToItsPlace) {
    struct Case {
        std::vector<int32_t> before;
        int32_t index;
        std::vector<int32_t> after;
    } cases[] = {
        {{1, 3, 5, 0, 9}, 3, {0, 1, 3, 5, 9}},
        {{1, 8, 3, 5, 7}, 1, {1, 3, 5, 7, 8}},
        {{1, 3, 5, 7}, 2, {1, 3, 5, 7}},
        {{9, 1, 2}, 0, {1, 2, 9}},
        {{4}, 0, {4}},
    };
    IntEngine engine;
    for (Case& c : cases) {
        repositionSorted(contextOf(c.before), c.index, static_cast<int32_t>(c.before.size()));
        EXPECT_EQ(c.before, c.after) << c.index;
    }
}

TEST(SortEngine, SavedStateComesBackAfterAScopeAndAFailure) {
    IntEngine engine;
    currentSortKey().primary = 11;
    currentSortKey().secondary = 12;
    {
        ScopedSortState inner;
        setSortCallbacks(nullptr, nullptr, nullptr);
        currentSortKey().primary = 99;
    }
    EXPECT_EQ(currentSortCallbacks().compare, &intCompare);
    EXPECT_EQ(currentSortKey().primary, 11);
    EXPECT_FALSE(tryWithFailureFrame([] {
        ScopedSortState inner;
        currentSortKey().secondary = 0;
        raiseError(kErrOutOfMemory, 0);
    }));
    EXPECT_EQ(currentSortKey().secondary, 12);
    // A record key in use comes back too, however the inner scope used the record.
    std::memcpy(currentSortKey().record, "outer", 6);
    currentSortKey().recordBytes = 6;
    {
        ScopedSortState inner;
        std::memcpy(currentSortKey().record, "inner key", 10);
        currentSortKey().recordBytes = 10;
    }
    EXPECT_STREQ(reinterpret_cast<const char*>(currentSortKey().record), "outer");
    EXPECT_EQ(currentSortKey().recordBytes, 6);
    currentSortKey().recordBytes = 0;

    SortCallbacks saved;
    saveSortCallbacks(&saved);
    setSortCallbacks(&intCompare, nullptr, nullptr);
    EXPECT_EQ(currentSortCallbacks().swap, nullptr);
    installSortCallbacks(saved);
    EXPECT_EQ(currentSortCallbacks().swap, &intSwap);
}

// A compare callback that searches an array (as comparing two characters may): the search saves
// and restores the engine's state, so the outer sort goes on with its own callbacks and key.
ObjRef gSearched;
int32_t searchingCompare(uint8_t* c, int32_t i) {
    int32_t index = 0;
    send(sel::Array::FindPosition, gSearched, gSearched.id(), &index);
    return intCompare(c, i);
}

TEST(SortEngine, SearchesInsideACallbackLeaveTheOuterSortIntact) {
    gSearched = sendClass(sel::Object::NewWithCount, cls::ULArray, 0);
    retain(gSearched);
    send(sel::Array::Add, gSearched, gSearched.id());
    ScopedSortState saved;
    setSortCallbacks(&searchingCompare, &intTakeKey, &intSwap);
    std::vector<int32_t> values = {9, 4, 7, 1, 8, 2, 6, 3, 5};
    quickSort(contextOf(values), 0, static_cast<int32_t>(values.size()) - 1);
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    release(gSearched);
}

TEST(SortEngine, WrappedDifferenceSignIsTheSignOfTheWrappedDifference) {
    struct Case {
        int32_t a, b, sign;
    } cases[] = {
        {1, 2, -1}, {2, 1, 1}, {5, 5, 0},
        {INT32_MAX, INT32_MIN, -1},  // the difference wraps: kept as stored files are sorted by it
        {INT32_MIN, INT32_MAX, 1},
        {0, INT32_MIN, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(wrappedDifferenceSign(c.a, c.b), c.sign) << c.a << " " << c.b;
    EXPECT_EQ(unsignedMagnitude(INT32_MIN), 0x80000000u);
    EXPECT_EQ(unsignedMagnitude(-5), 5u);
}

}  // namespace
