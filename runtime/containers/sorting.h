// The sorting engine shared by every sorted container: binary search, quicksort, Shell sort and
// a single-element repositioning pass, all working through three callbacks and one current key.
//
// The callbacks and the current key are process-wide. A class installs its callbacks (usually in
// its Array::SelectComparator) and stores the key (Array::SetSearchKey, or a dictionary's own key
// store) before each search or sort. Whatever starts a search or sort while another may be
// running (a compare callback that sends a message which searches a dictionary, for instance)
// keeps a ScopedSortState for the duration, which saves the callbacks and the key and restores
// them when it ends. The array, list and dictionary operations do this themselves.
//
// context is the pointer handed to the engine: for arrays the object's locked data, for the
// sorted dictionaries the address of their first element. Callbacks address elements from it.
#pragma once
#include "runtime/core/types.h"

#include <cstdint>
#include <cstring>

// The largest element any array class may have: elements are exchanged through a buffer of this
// size, and a key record is at most one element.
inline constexpr int32_t kMaxElementSize = 256;

// compare(context, i): negative when the current key orders before element i, 0 when equal,
// positive when after. takeKey(context, k) copies element k's key into the current key (later
// swaps do not change it). swap(context, i, j) exchanges elements i and j.
using SortCompareFn = int32_t (*)(uint8_t* context, int32_t i);
using SortTakeKeyFn = void (*)(uint8_t* context, int32_t k);
using SortSwapFn = void (*)(uint8_t* context, int32_t i, int32_t j);

struct SortCallbacks {
    SortCompareFn compare = nullptr;
    SortTakeKeyFn takeKey = nullptr;
    SortSwapFn swap = nullptr;
};

// The current key. Comparators of one 32-bit word (a value, a handle, a tag) use primary; the
// pair orders of the dictionaries use primary and secondary; classes whose key is a whole record
// copy it into record and set recordBytes to the bytes they use there.
struct SortKey {
    int32_t primary = 0;
    int32_t secondary = 0;
    int32_t recordBytes = 0;
    alignas(8) uint8_t record[kMaxElementSize] = {};
};

struct SortState {
    SortCallbacks callbacks;
    SortKey key;
};

namespace sort_detail {
// Process-wide: the sort in progress; a sort started from a callback saves and restores it.
extern SortState gSortState;
}

inline SortKey& currentSortKey() { return sort_detail::gSortState.key; }
inline const SortCallbacks& currentSortCallbacks() { return sort_detail::gSortState.callbacks; }

// Entries a class does not need may be null (a search-only installation passes only compare).
void setSortCallbacks(SortCompareFn compare, SortTakeKeyFn takeKey, SortSwapFn swap);
void installSortCallbacks(const SortCallbacks& callbacks);
void saveSortCallbacks(SortCallbacks* saved);

// Saves the callbacks and the current key for a scope and restores them when it ends, on a
// failure too. Of the key record only the bytes in use are kept: a search by a word key (every
// dictionary's) copies a few words in and out.
class ScopedSortState {
public:
    ScopedSortState() {
        const SortState& s = sort_detail::gSortState;
        fCallbacks = s.callbacks;
        fPrimary = s.key.primary;
        fSecondary = s.key.secondary;
        fRecordBytes = s.key.recordBytes;
        if (fRecordBytes > 0) std::memcpy(fRecord, s.key.record, static_cast<size_t>(fRecordBytes));
    }
    ~ScopedSortState() {
        SortState& s = sort_detail::gSortState;
        s.callbacks = fCallbacks;
        s.key.primary = fPrimary;
        s.key.secondary = fSecondary;
        s.key.recordBytes = fRecordBytes;
        if (fRecordBytes > 0) std::memcpy(s.key.record, fRecord, static_cast<size_t>(fRecordBytes));
    }
    ScopedSortState(const ScopedSortState&) = delete;
    ScopedSortState& operator=(const ScopedSortState&) = delete;

private:
    SortCallbacks fCallbacks;
    int32_t fPrimary;
    int32_t fSecondary;
    int32_t fRecordBytes;
    uint8_t fRecord[kMaxElementSize];  // only the first fRecordBytes hold anything
};

// Searches elements low..high for the current key. Found: index = an element equal to the key
// (whichever the halving meets first, not necessarily the first of equal ones), true. Not found:
// index = the insertion point that keeps the order, false.
bool binarySearchSorted(uint8_t* context, int32_t low, int32_t high, int32_t* index);
// Sorts elements first..last (inclusive); not stable. Recursion depth stays below 32.
void quickSort(uint8_t* context, int32_t first, int32_t last);
// Sorts elements 0..n-1; equal elements are never exchanged.
void shellSort(uint8_t* context, int32_t n);
// Moves element index of an otherwise sorted run 0..n-1 to its sorted place.
void repositionSorted(uint8_t* context, int32_t index, int32_t n);

// The sign (-1, 0, 1) of the wrapped 32-bit difference a - b, computed without overflow. Stored
// dictionaries are ordered by it, so it is kept as it is even where it is not a total order.
inline int32_t wrappedDifferenceSign(int32_t a, int32_t b) {
    uint32_t d = static_cast<uint32_t>(a) - static_cast<uint32_t>(b);
    if (d == 0) return 0;
    return (d & 0x80000000u) ? -1 : 1;
}

// The magnitude of a 32-bit word as an unsigned value (0x80000000 stays 0x80000000).
inline uint32_t unsignedMagnitude(int32_t v) {
    return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
}
