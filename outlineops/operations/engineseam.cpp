/*
 * Connects the path engine to geometry by filling its function table, through which geometry can
 * then call path sets, refitting, contour operations and master matching. It also installs the two
 * hooks by which long runs notice a cancel. installPathEngine has to run before the table is used.
 */
#include "outlineops/operations/engineseam.h"

#include "geometry/editing/editengine.h"
#include "geometry/math/pathalloc.h"
#include "geometry/paths/engine.h"
#include "outlineops/engine/engineheap.h"
#include "outlineops/engine/loading.h"
#include "outlineops/engine/nesting.h"
#include "outlineops/engine/refitsets.h"
#include "outlineops/operations/contourops.h"
#include "outlineops/operations/masters.h"
#include "runtime/core/failure.h"
#include "runtime/core/services.h"

namespace {

// Long path operations ask the progress window whether the user cancelled: its poll raises then.
// With no progress window open the poll does nothing and the run goes on.
bool progressCancelled() {
    // A raised failure is caught here and turned into true, so the engine gets an answer instead
    // of an unwinding call.
    return !tryWithFailureFrame([] { pollProgress(); });
}

}  // namespace

void installPathEngine() {
    PathEngine& t = pathEngineTable();
    t.present = true;
    // The run is created on the heap, so every beginRun needs a matching endRun to delete it.
    t.beginRun = [] { return new EngineRun; };
    t.endRun = [](EngineRun* run) noexcept { delete run; };
    t.newPathSet = &newPathSet;
    t.feedPathToPathSet = &feedPathToPathSet;
    t.freePathSet = &freePathSet;
    // The argument is ignored: all path sets are freed whatever is passed.
    t.freeAllPathSets = [](int32_t) noexcept { freeAllPathSets(); };
    t.buildContourNestingTree = &buildContourNestingTree;
    t.getContourNesting = &getContourNesting;
    t.walkPathSet = &walkPathSet;
    t.pathSetToPath = &pathSetToPath;
    t.testPathSetContours = &testPathSetContours;
    t.refitPathSet = &refitPathSet;
    t.refitPathSetInStages = &refitPathSetInStages;
    t.simplifyThreeSegmentContours = &simplifyThreeSegmentContours;
    t.mergeOverlappingContours = &mergeOverlappingContours;
    t.joinOpenPaths = &joinOpenPaths;
    t.knifeCutPath = &knifeCutPath;
    t.makeMastersCompatible = &makeMastersCompatible;
    t.equalizePathPointCounts = &equalizePathPointCounts;
    setPathEngineCancelCheck(&checkPathSetCancel);
    setPathEngineCancelCallback(&progressCancelled);
}
