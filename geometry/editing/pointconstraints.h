// The consistency pass over an outline: the composite reference check, normalising, then the node
// passes (node classification, automatic handles, smooth handles aligned). It sits above the
// handle editing it runs.
#pragma once
#include "runtime/core/types.h"

// The reference check, GenericPath::Normalize, then the node passes.
void enforcePointConstraints(ObjRef path, ObjRef font);
// Replaces composite members of the outline by transformed copies of their members (each copy
// with bit 0 of its selection word set): every composite when *splitAll, else the selected ones.
// *splitAll is set when no composite member is selected. Answers whether anything was split.
bool splitCompositePaths(ObjRef outline, bool* splitAll);
// Flags bit 1, 2, 4: clear the flags word of the incoming control, node, outgoing control of
// every node; bit 8: then the reference check and the node passes as enforcePointConstraints.
void resetPathNodes(ObjRef path, ObjRef font, int32_t flags);
// The consistency pass over the character's outline, with the character's font.
void refreshCharacterPoints(ObjRef character);
