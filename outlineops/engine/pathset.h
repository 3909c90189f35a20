// The path engine's contour store: PathSet, its contours and their segment records, kept in the
// blocks of the current run (engineheap.h) and freed all at once when the run ends or by
// freeAllPathSets.
//
// A contour is a list of segment records; its first record is the start record (all three
// points at the start point, drawing nothing), each later record a cubic from the previous
// record's end point. A straight segment is stored in line form (both controls at its end
// point). A contour is closed when its last end point equals its start point. The contour list
// of a set runs from the newest contour (the head, the one being built) to the oldest.
#pragma once
#include <cstdint>

#include "geometry/paths/engine.h"
#include "outlineops/engine/cubicmeasure.h"
#include "outlineops/engine/engineheap.h"

inline constexpr uint32_t kPathSetMagic = 0xF00DCAFE;
inline constexpr uint32_t kPathSetDeadMagic = 0xFFFFFFFF;
inline constexpr Fixed kPathSetEmptyMin = fixedFromRaw(0x7D000000);
inline constexpr Fixed kPathSetEmptyMax = fixedFromRaw(static_cast<int32_t>(0x83000000));

struct PathSetSegment {
    EngineLink next;
    Fixed c1x, c1y, c2x, c2y, x, y;
    int32_t tag;
};
static_assert(sizeof(PathSetSegment) == 32);

struct PathSetContour {
    EngineLink next;
    Fixed xMin, yMin, xMax, yMax;
    int32_t pointCount;
    EngineLink first, last;
    int32_t group;
    uint8_t depth;
    uint8_t reversed;
    uint8_t spare[2];
};
static_assert(sizeof(PathSetContour) == 40);

struct PathSet {
    EngineLink next, previous;
    Fixed xMin, yMin, xMax, yMax;
    int32_t contourCount;
    EngineLink contours;
    int32_t segmentTag;
    uint32_t magic;
    int32_t userWord;
    FillRule fillRule;
    uint8_t overlapResult;
    uint8_t spare[2];
};
static_assert(sizeof(PathSet) == 48);

// ---- Links ----
inline PathSetSegment* nextSegment(const PathSetSegment* s) { return engineRecord<PathSetSegment>(s->next); }
inline PathSetSegment* firstSegment(const PathSetContour* c) { return engineRecord<PathSetSegment>(c->first); }
inline PathSetSegment* lastSegment(const PathSetContour* c) { return engineRecord<PathSetSegment>(c->last); }
inline PathSetContour* nextContour(const PathSetContour* c) { return engineRecord<PathSetContour>(c->next); }
inline PathSetContour* firstContour(const PathSet* set) { return engineRecord<PathSetContour>(set->contours); }

inline FixedPoint endPoint(const PathSetSegment* s) { return {s->x, s->y}; }
// The cubic of record s, which starts at the end of prev.
inline CubicSegment recordCubic(const PathSetSegment* prev, const PathSetSegment* s) {
    return CubicSegment{{{prev->x, prev->y}, {s->c1x, s->c1y}, {s->c2x, s->c2y}, {s->x, s->y}}};
}
inline bool contourClosed(const PathSetContour* c) {
    const PathSetSegment *f = firstSegment(c), *l = lastSegment(c);
    return f && l && c->pointCount > 1 && f->x == l->x && f->y == l->y;
}
// The record after s, the first real segment after the last one of a contour.
inline PathSetSegment* followingSegment(const PathSetContour* c, const PathSetSegment* s) {
    PathSetSegment* n = nextSegment(s);
    return n ? n : nextSegment(firstSegment(c));
}

// ---- Sets ----
// Raises 8200 and answers false when the set is not live.
bool checkPathSet(const PathSet* set);
PathSet* newPathSet();
void freePathSet(PathSet* set);
// Frees every set and every scratch structure of the current run and gives its chunks back. A
// damaged set ends the walk; nothing raises.
void freeAllPathSets() noexcept;

// One engine operation: while it lives, engine calls allocate in its own arena (at most 25
// chunks); when it ends, also by a raise, its sets and scratch structures are freed and the run
// that was current before it is current again. A run started while another is going on (from the
// other's cancel poll) leaves the other's sets alone. Runs end in the reverse order they start.
class EngineRun {
public:
    EngineRun() : fOuter(switchEngineArena(&fArena)) {}
    ~EngineRun();
    EngineRun(const EngineRun&) = delete;
    EngineRun& operator=(const EngineRun&) = delete;

private:
    EngineArena fArena{};
    EngineArena* fOuter;
};

void beginPathSetContour(PathSet* set, Fixed x, Fixed y);
void addPathSetLine(PathSet* set, Fixed x, Fixed y);
void addPathSetCurve(PathSet* set, Fixed c1x, Fixed c1y, Fixed c2x, Fixed c2y, Fixed x, Fixed y);
void closePathSetContour(PathSet* set);
// Appends the segment exactly as given: no line form, nothing dropped, no fold split.
void addPathSetCurveAsGiven(PathSet* set, Fixed c1x, Fixed c1y, Fixed c2x, Fixed c2y, Fixed x, Fixed y);
void setPathSetSegmentTag(PathSet* set, int32_t value);
void setPathSetFillRule(PathSet* set, FillRule rule);
int32_t getPathSetUserWord(PathSet* set);
void setPathSetUserWord(PathSet* set, int32_t value);
void recomputePathSetBounds(PathSet* set);
// Drops the head contour when it holds only its start record.
void dropBareHeadContour(PathSet* set);

struct PathSetEmitter {
    void (*move)(Fixed x, Fixed y, void* data);
    void (*line)(Fixed x, Fixed y, void* data);
    void (*curve)(Fixed c1x, Fixed c1y, Fixed c2x, Fixed c2y, Fixed x, Fixed y, void* data);
    void (*close)(void* data);
    void (*groupChange)(void* data);
    void* data;
};
void emitPathSetContours(PathSet* set, const PathSetEmitter& emitter);
void copyContourIntoPathSet(PathSet* target, const PathSetContour* contour);
PathSetContour* unlinkContour(PathSet* set, PathSetContour* contour);
void freeContour(PathSetContour* contour);
void freeContourList(PathSetContour* first);
// Pushes a contour (made elsewhere) at the head of the set's list.
void pushContour(PathSet* set, PathSetContour* contour);

// ---- Bounds ----
struct EngineBounds {
    Fixed xMin, yMin, xMax, yMax;
};
inline constexpr EngineBounds kEmptyEngineBounds{kPathSetEmptyMin, kPathSetEmptyMin, kPathSetEmptyMax, kPathSetEmptyMax};
void extendBoundsWithSegment(Fixed* bounds, const PathSetSegment* s);
bool intersectBounds(const Fixed* a, const Fixed* b, Fixed* out);
void unionBounds(const Fixed* a, const Fixed* b, Fixed* out);
void recomputeContourBounds(PathSetContour* c);

// ---- Splitting ----
// Splits the record at t when 131 < t < 65405 (cubic: the record's cubic).
void splitPathSetSegment(PathSetContour* contour, const CubicSegment& cubic, PathSetSegment* record, Fixed t);
// record takes left, a new record after it right; tags are interpolated.
PathSetSegment* splitSegmentRecord(PathSetContour* contour, PathSetSegment* record, const CubicSegment& left,
                                   const CubicSegment& right, Fixed t);
// The record before s in its contour (null for the start record).
PathSetSegment* previousSegment(const PathSetContour* c, const PathSetSegment* s);
