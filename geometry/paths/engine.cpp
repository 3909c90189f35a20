/*
 * Holds the default tables for the path engine and the element operations, and the list
 * reorderings that work without an engine. Both table functions return one static object by
 * reference, so installing entries there changes what later callers reach. The reorderings ask a
 * caller's test about members and move them by adjacent exchanges sent to the list itself.
 */
#include "geometry/paths/engine.h"

#include <vector>

#include "runtime/containers/list.h"

namespace {

// A null list counts as empty, so the reorderings answer false without calling the test.
int32_t memberCountOf(ObjRef list) { return list == kNullObject ? 0 : send(sel::MList::ObjectCount, list); }

void swapMembers(ObjRef list, int32_t i, int32_t j) {
    if (isKindOf(list, cls::MListExt)) send(sel::MListExt::SwapObjects, list, i, j);
    else send(sel::Array::SwapElements, list, i, j);
}

// Moves the matching members to one end by adjacent exchanges, both groups keeping their order.
bool gather(ObjRef list, MemberTest test, void* data, bool atEnd) {
    const int32_t n = memberCountOf(list);
    std::vector<char> matched(static_cast<size_t>(n));
    // Every member is tested before the first exchange, so the test sees the original indices; the
    // answers then travel with their members.
    for (int32_t i = 0; i < n; ++i) matched[static_cast<size_t>(i)] = test(list, i, data);
    bool moved = false;
    // With A and C matching in A b C d, C moves to index 3 and A then to index 2, which gives b d
    // A C. Scanning from the end places the last match first, and this keeps A before C.
    if (atEnd) {
        int32_t target = n - 1;
        for (int32_t i = n - 1; i >= 0; --i) {
            if (!matched[static_cast<size_t>(i)]) continue;
            for (int32_t k = i; k < target; ++k) {
                swapMembers(list, k, k + 1);
                std::swap(matched[static_cast<size_t>(k)], matched[static_cast<size_t>(k + 1)]);
                moved = true;
            }
            --target;
        }
    } else {
        int32_t target = 0;
        for (int32_t i = 0; i < n; ++i) {
            if (!matched[static_cast<size_t>(i)]) continue;
            for (int32_t k = i; k > target; --k) {
                swapMembers(list, k, k - 1);
                std::swap(matched[static_cast<size_t>(k)], matched[static_cast<size_t>(k - 1)]);
                moved = true;
            }
            // The slot just filled is settled; the next match stops right behind it.
            ++target;
        }
    }
    return moved;
}

}  // namespace

// The initialiser is positional, so its entries must follow the field order of PathEngine. The
// casts give the lambdas pointer return types, without which they would not convert to the table's
// function pointers.
PathEngine& pathEngineTable() {
    // No engine: every entry answers nothing, and pathEngine() keeps callers away from them.
    static PathEngine table{
        false,
        [] { return static_cast<EngineRun*>(nullptr); },
        [](EngineRun*) noexcept {},
        [] { return static_cast<PathSet*>(nullptr); },
        [](PathSet*, ObjRef) { return int32_t{0}; },
        [](PathSet*) {},
        [](int32_t) noexcept {},
        [](PathSet*) {},
        [](PathSet*, int32_t, uint16_t&) { return false; },
        [](PathSet*, PathWalker&) {},
        [](PathSet*, ObjRef, bool) {},
        [](PathSet*, bool, bool) { return false; },
        [](ObjRef, FillRule) {},
        [](ObjRef, Fixed, bool, bool) {},
        [](ObjRef, ObjRef, Fixed) { return false; },
        [](PathSet*, Fixed, Fixed, int32_t, bool, bool) { return static_cast<PathSet*>(nullptr); },
        [](PathSet*, StagedRefitOptions) { return static_cast<PathSet*>(nullptr); },
        [](PathSet*) {},
        [](ObjRef, ObjRef) { return false; },
        [](ObjRef, ObjRef) {},
    };
    return table;
}

bool reorderPairsFromEnd(ObjRef list, PairTest test, void* data) {
    bool moved = false;
    // Descending order keeps a moved member from being met again as the left one of a pair. With
    // S1 S2 a and the test "i selected, j not", S2 passes a, then S1 does, giving a S1 S2.
    for (int32_t i = memberCountOf(list) - 2; i >= 0; --i) {
        if (test(list, i, i + 1, data)) {
            swapMembers(list, i, i + 1);
            moved = true;
        }
    }
    return moved;
}

bool reorderPairsFromStart(ObjRef list, PairTest test, void* data) {
    bool moved = false;
    // Ascending order is the mirror case: a S1 S2 becomes S1 a S2, then S1 S2 a. Fewer than two
    // members form no pair.
    for (int32_t i = 0; i + 1 < memberCountOf(list); ++i) {
        if (test(list, i, i + 1, data)) {
            swapMembers(list, i, i + 1);
            moved = true;
        }
    }
    return moved;
}

bool gatherMatchingAtEnd(ObjRef list, MemberTest test, void* data) { return gather(list, test, data, true); }
bool gatherMatchingAtStart(ObjRef list, MemberTest test, void* data) { return gather(list, test, data, false); }

// There is no presence flag here, so callers may call the entries directly and read false or 0 as
// no change. The idle snap search leaves its out point unwritten.
ElementOperations& elementOperations() {
    static ElementOperations table{
        [](ObjRef, double, uint16_t, bool) { return false; },
        [](ObjRef, bool) { return false; },
        [](ObjRef, Fixed, Fixed, Fixed, FixedPoint*) { return false; },
        [](ObjRef) { return int32_t{0}; },
        [](ObjRef) { return false; },
        [](ObjRef) { return false; },
        [](ObjRef) { return false; },
        [](ObjRef) { return false; },
    };
    return table;
}
