// Copying outlines into path sets and back.
#pragma once
#include <cstdint>

#include "outlineops/engine/pathset.h"
#include "runtime/core/types.h"

struct PathWalker;

// Copies every contour of the path (a contour or a composite, walked without a transform) into
// the set. Answers how many contours the path left in the set: segments within the tolerance
// may leave none (a bare start contour left at the head is dropped, so the next path never takes
// it over).
int32_t feedPathToPathSet(PathSet* set, ObjRef path);
// Copies the path node by node, each record tagged with its node's width (the outgoing control's
// value word in eighths of a unit); answers the smallest positive width (16.16), 0 when none.
Fixed feedPointsToPathSet(PathSet* set, ObjRef path);
// Appends one new CubicPath per contour of the set to target (a composite, or a member list),
// newest contour first; with selectNew every node of the new paths is selected.
void pathSetToPath(PathSet* set, ObjRef target, bool selectNew);
// Reports every contour of the set through the walker (move, line, curve, close).
void walkPathSet(PathSet* set, PathWalker& walker);
