// Choosing the contours of an outline that an engine command works on, and taking them out
// once the engine has succeeded.
#pragma once
#include <cstdint>
#include <vector>

#include "outlineops/engine/pathset.h"
#include "runtime/core/types.h"

// The plain contours among the members (nested composites and references skipped) with at least
// minimumNodes nodes, every one with all, else those with a selected node.
std::vector<ObjRef> takeableContours(ObjRef members, bool all, int32_t minimumNodes);
void removeMembers(ObjRef members, const std::vector<ObjRef>& taken);
