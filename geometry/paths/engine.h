// The outline path engine as the geometry code sees it.
//
// The engine (the outline algorithms library) loads contours into path sets and answers questions
// about them: nesting and directions, merged overlaps, curve fits, compatible masters. It fills
// the table at start-up; until then there is no engine and the callers take the stated fallbacks
// (correctDirections keeps every direction; every loaded contour sorts as outermost).
//
// Path sets belong to the engine: a caller makes them inside a run of its own (PathEngineRun)
// with newPathSet and frees them with freePathSet, freeAllPathSets or the end of the run. The
// engine raises -108 when memory runs out, 8200 for a damaged set and 8201 when the user stopped
// the run.
//
// Beside the interface, the list reorderings that the engine's commands use are plain list
// operations and live here for real.
#pragma once
#include <cstdint>

#include "geometry/math/bezier.h"
#include "runtime/core/types.h"

struct PathWalker;
struct PathSet;   // opaque: the engine's own record
class EngineRun;  // opaque: one run of the engine

// The regions of a set of contours that count as inside, by their winding number w.
enum class FillRule : uint8_t {
    kNonzero = 0,         // w != 0
    kEvenOdd = 1,         // w odd
    kWindingAboveOne = 2, // w > 1
    kWindingPositive = 3, // w > 0
    kWindingOne = 4,      // w == 1
};

// What a staged refit keeps: curves split at and keeping their x and y extremes, and all five
// stages of growing tolerance instead of the first only.
struct StagedRefitOptions {
    bool keepXExtremes = false;
    bool keepYExtremes = false;
    bool allStages = false;
};

struct PathEngine {
    // False for the stand-in: there is no engine, and pathEngine() answers null.
    bool present;

    // ---- Runs ----
    // Starts a run: the sets made until it ends are its own. endRun frees what is left of them
    // and makes the run that was going on before current again. Runs end in the reverse order
    // they start.
    EngineRun* (*beginRun)();
    void (*endRun)(EngineRun* run) noexcept;

    // ---- Path sets ----
    PathSet* (*newPathSet)();
    // Appends every contour of the path (a contour or a composite) to the set, in walk order, and
    // answers how many contours it left there (segments within the engine's tolerance may leave
    // none).
    int32_t (*feedPathToPathSet)(PathSet* set, ObjRef path);
    // Frees one set and its contours; null is ignored.
    void (*freePathSet)(PathSet* set);
    // Frees every set of the current run still alive and the engine's caches. It runs on failure
    // paths, so it must not raise.
    void (*freeAllPathSets)(int32_t flag) noexcept;

    // ---- Nesting and directions ----
    void (*buildContourNestingTree)(PathSet* set);
    // The nesting depth of contour index of the set, counted in loading order (1 outermost, 2 its
    // holes, ...; 0 for an index outside the set); true when the engine's nesting rule turned that
    // contour's orientation, so the caller reverses its own copy.
    bool (*getContourNesting)(PathSet* set, int32_t index, uint16_t& depth);

    // ---- Walking a set's contours ----
    // Reports every contour of the set through the walker (move, line, curve, close).
    void (*walkPathSet)(PathSet* set, PathWalker& walker);
    // Appends every contour of the set to the member list as a new CubicPath, every node selected
    // when select is set.
    void (*pathSetToPath)(PathSet* set, ObjRef memberList, bool select);

    // ---- Merging ----
    // Splits the curves of every contour at their x (flagA) and y (flagB) extremes in place; true
    // when any was split.
    bool (*testPathSetContours)(PathSet* set, bool flagA, bool flagB);
    // Merges the overlapping contours of the path in place, inside by the fill rule.
    void (*mergeOverlappingContours)(ObjRef path, FillRule rule);

    // ---- Contour structure of an outline (in place) ----
    // Joins open contours whose ends lie within tolerance, nearest pair first; with
    // differentSelectionOnly only ends whose selection differs; force joins past the tolerance.
    void (*joinOpenPaths)(ObjRef outline, Fixed tolerance, bool differentSelectionOnly, bool force);
    // Cuts the outline's plain contours where the cutting path crosses them into open pieces;
    // true when it crossed any.
    bool (*knifeCutPath)(ObjRef outline, ObjRef cutter, Fixed tolerance);

    // ---- Fitting ----
    // New sets with every contour refitted by cubics: with a tolerance, corner angle and steps per
    // curve (the flags split curves at and keep x (flagA) and y (flagB) extremes), or in stages of
    // growing tolerance.
    PathSet* (*refitPathSet)(PathSet* set, Fixed tolerance, Fixed limit, int32_t steps, bool flagA, bool flagB);
    PathSet* (*refitPathSetInStages)(PathSet* set, StagedRefitOptions options);
    // Each contour of two segments (three records) becomes one fitted segment.
    void (*simplifyThreeSegmentContours)(PathSet* set);

    // ---- Master compatibility ----
    // Matches the nodes of corresponding contours (an MList, one per master character of the
    // list) and inserts the missing ones in place; false when the match could not start.
    bool (*makeMastersCompatible)(ObjRef memberList, ObjRef characters);
    // Gives two contours of different node counts na and nb each other's nodes at the same
    // fractions of their lengths: both end with na + nb - 2 nodes.
    void (*equalizePathPointCounts)(ObjRef a, ObjRef b);
};

// The engine's table (the stand-in until the engine is installed at start-up).
PathEngine& pathEngineTable();
// The engine in use, or null while there is none.
inline PathEngine* pathEngine() { return pathEngineTable().present ? &pathEngineTable() : nullptr; }

// A caller's run of the engine (none for a null engine): the sets it makes are freed when it
// ends, by end() or its scope, also by a raise; a run started inside it (from a progress poll)
// leaves its sets alone. freeFlag is passed to freeAllPathSets.
class PathEngineRun {
public:
    PathEngineRun(PathEngine* engine, int32_t freeFlag)
        : fEngine(engine), fRun(engine ? engine->beginRun() : nullptr), fFlag(freeFlag) {}
    ~PathEngineRun() { end(); }
    PathEngineRun(const PathEngineRun&) = delete;
    PathEngineRun& operator=(const PathEngineRun&) = delete;
    void end() noexcept {
        if (fEngine == nullptr) return;
        fEngine->freeAllPathSets(fFlag);
        fEngine->endRun(fRun);
        fEngine = nullptr;
    }

private:
    PathEngine* fEngine;
    EngineRun* fRun;
    int32_t fFlag;
};

// ---- Element operations on outlines ----
// Small whole-outline operations of the outline algorithms library that the font model's edits
// call. The stand-ins change nothing: no point moves, no snap is found, nothing is removed.
struct ElementOperations {
    // Puts the selected nodes (every node with allPoints) on the grid, a size in character units,
    // carrying their handles; options bit 1 puts the handles on the grid too. True when a node
    // moved; a grid that is not a finite number above 0 moves nothing.
    bool (*roundOutlineToGrid)(ObjRef outline, double grid, uint16_t options, bool allPoints);
    // Consistent contour directions, then every closed contour starting at its rightmost node;
    // with reverseAll every contour and the member order reversed. True when anything changed.
    bool (*applyCorrectDirections)(ObjRef outline, bool reverseAll);
    // A node of the outline within tolerance of (x, y); out receives the snapped point.
    bool (*findSnapPointInOutline)(ObjRef outline, Fixed tolerance, Fixed x, Fixed y, FixedPoint* out);
    // Points of a quadratic outline that change nothing, removed; answers how many.
    int32_t (*removeRedundantPoints)(ObjRef outline);
    // The selected members of the outline one place toward the end (resp. the start) of its
    // member list, or all of them gathered at the end (resp. the start). True when any moved.
    bool (*moveSelectedPathsTowardEnd)(ObjRef outline);
    bool (*moveSelectedPathsTowardStart)(ObjRef outline);
    bool (*gatherSelectedPathsAtEnd)(ObjRef outline);
    bool (*gatherSelectedPathsAtStart)(ObjRef outline);
};

ElementOperations& elementOperations();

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
