/*
 * Feeds an outline's takeable contours to the flat-pen engine and puts the stroked result in their
 * place. Contours enter the path set as paths for a nonzero width and as points for zero width,
 * and the result goes into the member list they were taken from. Point constraints are enforced
 * last, on the finished outline.
 */
#include "outlineops/operations/penexpand.h"

#include <vector>

#include "fontmodel/characters/character.h"
#include "geometry/editing/pointconstraints.h"
#include "geometry/editing/selection.h"
#include "geometry/math/transform.h"
#include "geometry/paths/comppath.h"
#include "geometry/paths/pathbase.h"
#include "outlineops/engine/flatpen.h"
#include "outlineops/engine/loading.h"
#include "outlineops/operations/outlinetaking.h"
#include "runtime/containers/array.h"

void penVectors(Fixed angle, Fixed width, FixedPoint& mainVector, FixedPoint& thicknessVector) {
    TransformRecord rotate;
    makeRotateMatrix(rotate, angle);
    // The main vector is half the width long, so a width of 80 gives 40; zero width gives one unit
    // instead of a null vector.
    transformPoint(rotate, width != 0 ? width / 2 : kFixedOne, 0, mainVector);
    makeRotateMatrix(rotate, angle - kDegrees90);
    transformPoint(rotate, kFixedOne / 4, 0, thicknessVector);
}

bool calligraphicStrokeOutline(ObjRef outline, Fixed angle, Fixed width, bool all) {
    FixedPoint a, c;
    penVectors(angle, width, a, c);
    const ObjRef members = compositeMembers(outline);
    std::vector<ObjRef> taken = takeableContours(members, all, 2);
    // With nothing to stroke, it returns before the outline is touched.
    if (taken.empty()) return false;
    EngineRun run;
    PathSet* set = newPathSet();
    for (ObjRef contour : taken) {
        if (width != 0) feedPathToPathSet(set, contour);
        else feedPointsToPathSet(set, contour);
    }
    PathSet* result = strokeWithFlatPen(set, a, c, true);
    // The engine is done: only now do the contours leave the outline.
    removeMembers(members, taken);
    pathSetToPath(result, members, !all);
    enforcePointConstraints(outline, kNullObject);
    return true;
}

bool calligraphicExpandCharacter(ObjRef character, Fixed angle, Fixed width, bool all) {
    const ObjRef outline = characterOutline(character);
    return outline != kNullObject && calligraphicStrokeOutline(outline, angle, width, all);
}
