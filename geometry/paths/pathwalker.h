// The PathWalker callback record and the calls through it.
//
// A path reports its contours to a walker as move, line, curve, quadratic and close calls, with
// every point mapped through the walker's transform (skipped when that is the identity). The
// callbacks receive the walker last and may read and change any of its fields; a callback that
// is not set is not called. Code that needs state of its own in its callbacks derives a record
// from PathWalker and casts the walker argument back to it.
#pragma once
#include <cstdint>

#include "geometry/math/transform.h"
#include "runtime/core/object.h"
#include "geometry/selectors.h"

struct PathWalker {
    void (*move)(Fixed x, Fixed y, PathWalker* walker);
    void (*line)(Fixed x, Fixed y, PathWalker* walker);
    void (*close)(PathWalker* walker);
    void (*curve)(Fixed c1x, Fixed c1y, Fixed c2x, Fixed c2y, Fixed x, Fixed y, PathWalker* walker);
    void (*quadratic)(Fixed cx, Fixed cy, Fixed x, Fixed y, PathWalker* walker);
    void (*rectangle)(Fixed x0, Fixed y0, Fixed x1, Fixed y1, PathWalker* walker);
    void (*roundRect)(Fixed x0, Fixed y0, Fixed x1, Fixed y1, Fixed rx, Fixed ry, PathWalker* walker);
    void (*oval)(Fixed x0, Fixed y0, Fixed x1, Fixed y1, PathWalker* walker);
    TransformRecord transform;  // applied by the path to every point it reports
    TransformRecord inverse;    // its inverse (the identity when it has none)
    uint32_t pathFlags;         // copy of the walked path's flag word
    uint32_t pathSelection;     // copy of its selection word
    FixedPoint current;         // start of the next segment
    FixedPoint start;           // start of the current sub-contour
    ObjRef target;              // the walked path, or the object the callbacks build
};

// ---- Calls through a walker (an unset callback is skipped) ----

inline void walkerMove(PathWalker& w, Fixed x, Fixed y) {
    if (w.move) w.move(x, y, &w);
}
inline void walkerLine(PathWalker& w, Fixed x, Fixed y) {
    if (w.line) w.line(x, y, &w);
}
inline void walkerClose(PathWalker& w) {
    if (w.close) w.close(&w);
}
inline void walkerCurve(PathWalker& w, Fixed c1x, Fixed c1y, Fixed c2x, Fixed c2y, Fixed x, Fixed y) {
    if (w.curve) w.curve(c1x, c1y, c2x, c2y, x, y, &w);
}
inline void walkerQuadratic(PathWalker& w, Fixed cx, Fixed cy, Fixed x, Fixed y) {
    if (w.quadratic) w.quadratic(cx, cy, x, y, &w);
}

// Walks a path into the walker (GenericPath::IterateSegments).
inline void iterateSegments(ObjRef path, PathWalker& walker) {
    send(sel::GenericPath::IterateSegments, path, &walker);
}

// Maps one point through a walker's transform (the caller has found it is not the identity).
inline FixedPoint mapWalkerPoint(const PathWalker& walker, Fixed x, Fixed y) {
    FixedPoint out;
    transformPoint(walker.transform, x, y, out);
    return out;
}
