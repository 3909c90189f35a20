// Small shared pieces of multiple-master output: the design map and leaving a multiple-master
// object.
#pragma once
#include "fontmodel/multmast/multmast.h"

// The normalised value of a design value on an axis's map: linear on the segment that holds it,
// the end segments extended beyond the map. A segment whose two design values are equal answers
// its start value; a map of one point answers that point's value, an empty map 0.
float mapDesignToNormalized(const MultmastDesignPoint* points, double design, int32_t count);

// Every master font of the object stops pointing at it: each master's document drops its
// multiple-master value (document tag 149).
void detachMultmastMasters(ObjRef multmast);

// The document value under which every master font's document keeps its multiple-master object.
inline constexpr int32_t kMultmastDocumentTag = 149;
