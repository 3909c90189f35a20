// Entry points of later subsystems that the runtime calls: a seam table (see docs/CONVENTIONS.md).
// app/startup.cpp fills the entries of the libraries that serve them; until then the runtime uses
// the least implementation: transforms change nothing and no tag has a name.
#pragma once
#include "runtime/core/types.h"
#include "runtime/tags.h"

// getTagForName answers tag::Count when no tag has the name.

struct ForwardCalls {
    // Geometry: applies a transform to a point, or to one coordinate (vertical: the y axis).
    void (*transformPoint)(const TransformRecord* matrix, FixedPoint* point);
    Fixed (*transformCoordinate)(const TransformRecord* matrix, Fixed value, bool vertical);
    // Font model: the well-known name atom of a tag (none until the font model loads its table).
    ObjRef (*getTagName)(int32_t tag);
    // Font model: the tag number of a well-known name object, 187 when no tag has that name.
    int32_t (*getTagForName)(ObjRef name);
    // Geometry: rebuilds the flags of a transform record (normalising float entries when asked).
    void (*updateMatrixFlags)(TransformRecord* matrix, bool normalise);
};

ForwardCalls& forwardCalls();
