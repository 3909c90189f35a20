// Applying the planned point insertions of a PointInsertArray (pathwalk.h) to a path.
#pragma once
#include "runtime/core/types.h"

// Inserts a node for each used entry, in array order (so the caller sorts the array first, by
// segment and then by parameter): splitSegmentAtPoint at the entry's segment, a smooth node, or a
// node of the kinds split from with keepKinds. Every node already inserted moves the later
// segments one index on, so each split goes to the entry's segment plus the number of nodes
// inserted so far. An entry at the same point as the one before it (an extreme in x and in y at
// once) is left out.
void applyPointInsertions(ObjRef insertions, ObjRef path, bool keepKinds);
