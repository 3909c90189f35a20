#include "outlineops/operations/engineseam.h"

#include "geometry/editing/editengine.h"
#include "geometry/math/pathalloc.h"
#include "geometry/paths/engine.h"
#include "outlineops/engine/loading.h"
#include "outlineops/engine/nesting.h"
#include "outlineops/operations/contourops.h"

namespace {

// A copy of every contour (newest first, as the source lists them), with the source's user word.
PathSet* copyPathSet(PathSet* source) {
    if (!checkPathSet(source)) return nullptr;
    PathSet* copy = newPathSet();
    if (copy == nullptr) return nullptr;
    copy->userWord = source->userWord;
    for (PathSetContour* c = firstContour(source); c; c = nextContour(c)) copyContourIntoPathSet(copy, c);
    return copy;
}

struct FitResult {
    FixedPoint c1, c2, end;
    bool fitted;
};

// Each contour of a start record and two segments becomes one segment fitted by least squares.
void simplifyThreeSegmentContours(PathSet* set) {
    if (!checkPathSet(set)) return;
    for (PathSetContour* c = firstContour(set); c; c = nextContour(c)) {
        if (c->pointCount != 3) continue;
        PathSetSegment* start = firstSegment(c);
        PathSetSegment* first = nextSegment(start);
        PathSetSegment* second = nextSegment(first);
        FitResult fit{};
        JoinFitSink sink{[](FixedPoint c1, FixedPoint c2, FixedPoint end, void* data) {
                             auto& r = *static_cast<FitResult*>(data);
                             r = {c1, c2, end, true};
                         },
                         nullptr, &fit};
        leastSquaresJoinFit(recordCubic(start, first), recordCubic(first, second), sink);
        if (!fit.fitted) continue;
        *first = PathSetSegment{0, fit.c1.x, fit.c1.y, fit.c2.x, fit.c2.y, fit.end.x, fit.end.y, first->tag};
        engineFree(second);
        c->last = engineLinkOf(first);
        c->pointCount = 2;
        recomputeContourBounds(c);
    }
}

}  // namespace

void installPathEngine() {
    PathEngine& t = pathEngineTable();
    t.present = true;
    t.newPathSet = &newPathSet;
    t.feedPathToPathSet = &feedPathToPathSet;
    t.freePathSet = &freePathSet;
    t.freeAllPathSets = [](int32_t) noexcept { freeAllPathSets(); };
    t.buildContourNestingTree = &buildContourNestingTree;
    t.getContourNesting = &getContourNesting;
    t.walkPathSet = &walkPathSet;
    t.pathSetToPath = &pathSetToPath;
    // Reworking contours in place and refitting come with the curve refit; until then nothing is
    // reworked and a refit answers a copy.
    t.testPathSetContours = [](PathSet* set, bool, bool) {
        checkPathSet(set);
        return false;
    };
    t.refitPathSet = [](PathSet* set, Fixed, Fixed, int32_t, bool, bool) { return copyPathSet(set); };
    t.refitPathSetInStages = [](PathSet* set, bool, bool, bool) { return copyPathSet(set); };
    t.simplifyThreeSegmentContours = &simplifyThreeSegmentContours;
    t.mergeOverlappingContours = [](ObjRef outline, int32_t mergeMode) {
        mergeOverlappingContours(outline, mergeMode != 0);
    };
    t.joinOpenPaths = &joinOpenPaths;
    t.knifeCutPath = &knifeCutPath;
    setPathEngineCancelCheck(&checkPathSetCancel);
}
