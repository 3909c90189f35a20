// The outline path engine as the geometry code sees it.
//
// The engine (the outline algorithms library) loads contours into path sets and answers questions
// about them: nesting and directions, merged overlaps, curve fits, compatible masters. It installs
// itself at start-up (setPathEngine); until then there is no engine and the callers take the
// stated fallbacks (correctDirections keeps every direction and takes every depth as 0).
//
// Path sets belong to the engine: a caller makes them with newPathSet and frees them with
// freePathSet or freeAllPathSets. The engine raises -108 when memory runs out, 8200 for a damaged
// set and 8201 when the user stopped the run.
//
// Beside the interface, the list reorderings that the engine's commands use are plain list
// operations and live here for real.
#pragma once
#include <cstdint>

#include "geometry/math/bezier.h"
#include "runtime/core/types.h"

struct PathWalker;
struct PathSet;  // opaque: the engine's own record

class PathEngine {
public:
    virtual ~PathEngine() = default;

    // ---- Path sets ----
    virtual PathSet* newPathSet() = 0;
    // Appends every contour of the path (a contour or a composite) to the set, in walk order.
    virtual void feedPathToPathSet(PathSet* set, ObjRef path) = 0;
    // Frees one set and its contours; null is ignored.
    virtual void freePathSet(PathSet* set) = 0;
    // Frees every set still alive and the engine's caches. It runs on failure paths, so it must
    // not raise.
    virtual void freeAllPathSets(int32_t flag) noexcept = 0;

    // ---- Nesting and directions ----
    virtual void buildContourNestingTree(PathSet* set) = 0;
    // The nesting depth of contour index of the set (0 outermost); true when the engine's nesting
    // rule turned that contour's orientation, so the caller reverses its own copy.
    virtual bool getContourNesting(PathSet* set, int32_t index, uint16_t& depth) = 0;

    // ---- Walking a set's contours ----
    // Reports every contour of the set through the walker (move, line, curve, close).
    virtual void walkPathSet(PathSet* set, PathWalker& walker) = 0;
    // Appends every contour of the set to the member list as a new CubicPath, every node selected
    // when select is set.
    virtual void pathSetToPath(PathSet* set, ObjRef memberList, bool select) = 0;

    // ---- Merging ----
    // Reworks each contour in place (both flags: simplification mode 15); true when any changed.
    virtual bool testPathSetContours(PathSet* set, bool flagA, bool flagB) = 0;
    // Merges the overlapping contours of the path in place.
    virtual void mergeOverlappingContours(ObjRef path, int32_t mergeMode) = 0;

    // ---- Fitting ----
    virtual PathSet* refitPathSet(PathSet* set, Fixed tolerance, Fixed limit, int32_t steps, bool flagA,
                                  bool flagB) = 0;
    virtual PathSet* refitPathSetInStages(PathSet* set, bool flagA, bool flagB, bool flagC) = 0;
    // Each contour of three segments becomes a fitted two-segment one.
    virtual void simplifyThreeSegmentContours(PathSet* set) = 0;

    // ---- Master compatibility ----
    virtual bool makeMastersCompatible(ObjRef memberList, ObjRef characters) = 0;
    // Gives path b the point count of path a.
    virtual void equalizePathPointCounts(ObjRef a, ObjRef b) = 0;
};

// The engine in use, or null while there is none.
PathEngine* pathEngine();
void setPathEngine(PathEngine* engine);

// ---- List reorderings ----
// The lists are member lists (MList, MListExt); the tests see (list, i, j) resp. (list, i) with
// member indices. Each answers whether anything moved.

using PairTest = bool (*)(ObjRef list, int32_t i, int32_t j, void* data);
using MemberTest = bool (*)(ObjRef list, int32_t i, void* data);

// Walks the adjacent pairs (i, i + 1) from the end of the list to the start and exchanges each
// pair the test accepts. With a test "i selected, j not", every selected member moves one place
// toward the end.
bool reorderPairsFromEnd(ObjRef list, PairTest test, void* data = nullptr);
// The same walking from the start to the end. With a test "j selected, i not", every selected
// member moves one place toward the start.
bool reorderPairsFromStart(ObjRef list, PairTest test, void* data = nullptr);
// Moves every member the test accepts to the end (resp. the start) of the list, both groups
// keeping their order.
bool gatherMatchingAtEnd(ObjRef list, MemberTest test, void* data = nullptr);
bool gatherMatchingAtStart(ObjRef list, MemberTest test, void* data = nullptr);
