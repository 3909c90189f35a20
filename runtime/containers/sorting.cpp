#include "runtime/containers/sorting.h"

namespace sort_detail {
// Process-wide: the sort in progress; a sort started from a callback saves and restores it.
SortState gSortState;
}

using sort_detail::gSortState;

void setSortCallbacks(SortCompareFn compare, SortTakeKeyFn takeKey, SortSwapFn swap) {
    gSortState.callbacks = {compare, takeKey, swap};
}

void installSortCallbacks(const SortCallbacks& callbacks) { gSortState.callbacks = callbacks; }

void saveSortCallbacks(SortCallbacks* saved) { *saved = gSortState.callbacks; }

bool binarySearchSorted(uint8_t* context, int32_t low, int32_t high, int32_t* index) {
    SortCompareFn compare = gSortState.callbacks.compare;
    while (high >= low) {
        int32_t mid = static_cast<int32_t>((int64_t{low} + high) >> 1);
        int32_t c = compare(context, mid);
        if (c == 0) {
            *index = mid;
            return true;
        }
        if (c < 0) high = mid - 1;
        else low = mid + 1;
    }
    *index = low;
    return false;
}

// Partitions around the key of the middle element, then sorts the smaller part by recursion and
// the larger by looping, so the depth stays below 32 whatever the data. The parts are disjoint,
// so the result is the one of sorting the left part first.
void quickSort(uint8_t* context, int32_t first, int32_t last) {
    // Read the callbacks afresh for each pass: they are the same unless a callback installs
    // others without restoring them, and then the caller's would be wrong either way.
    while (first < last) {
        const SortCallbacks cb = gSortState.callbacks;
        cb.takeKey(context, static_cast<int32_t>((int64_t{first} + last) >> 1));
        int32_t i = first;
        int32_t j = last;
        while (i <= j) {
            while (cb.compare(context, i) > 0) ++i;
            while (cb.compare(context, j) < 0) --j;
            if (i > j) break;
            if (i != j) cb.swap(context, i, j);
            ++i;
            --j;
        }
        // Left part first..i-1, right part i..last.
        if (i - 1 - first < last - i) {
            quickSort(context, first, i - 1);
            first = i;
        } else {
            quickSort(context, i, last);
            last = i - 1;
        }
    }
}

void shellSort(uint8_t* context, int32_t n) {
    if (n < 2) return;
    const SortCallbacks cb = gSortState.callbacks;
    for (int32_t gap = n >> 1; gap > 0; gap >>= 1) {
        for (int32_t i = gap; i < n; ++i) {
            for (int32_t b = i - gap; b >= 0; b -= gap) {
                cb.takeKey(context, b);
                if (cb.compare(context, b + gap) <= 0) break;
                cb.swap(context, b, b + gap);
            }
        }
    }
}

void repositionSorted(uint8_t* context, int32_t k, int32_t n) {
    const SortCallbacks cb = gSortState.callbacks;
    cb.takeKey(context, k);
    while (k > 0 && cb.compare(context, k - 1) < 0) {
        cb.swap(context, k, k - 1);
        cb.takeKey(context, k - 1);
        --k;
    }
    while (k < n - 1 && cb.compare(context, k + 1) > 0) {
        cb.swap(context, k, k + 1);
        cb.takeKey(context, k + 1);
        ++k;
    }
}
