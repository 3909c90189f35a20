#include "geometry/editing/insertions.h"

#include "geometry/editing/nodeedit.h"
#include "geometry/paths/pathwalk.h"
#include "geometry/editing/pointref.h"

void applyPointInsertions(ObjRef insertions, ObjRef path, bool keepKinds) {
    const uint16_t options = keepKinds ? (kOptionKeepKind | kPointSmooth) : kPointSmooth;
    int32_t inserted = 0;
    bool havePrevious = false;
    FixedPoint previous{0, 0};
    // Entries are read one at a time by value, so the array needs no lock while the path grows.
    for (int32_t i = 0; i < pointInsertionCount(insertions); ++i) {
        const PointInsertion entry = pointInsertionAt(insertions, i);
        const bool repeated = havePrevious && entry.x == previous.x && entry.y == previous.y;
        havePrevious = true;
        previous = {entry.x, entry.y};
        if (repeated) continue;
        HitRecord hit{kHitNothing, 0, 0, 0};
        splitSegmentAtPoint(path, entry.segment + inserted, entry.x, entry.y, options, false, &hit);
        if (hit.kind != kHitNothing) ++inserted;
    }
}
