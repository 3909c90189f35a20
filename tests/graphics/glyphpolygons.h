// Glyph outlines as device polygons, shared by the graphics oracles and the drawing benchmark
// (which cannot include Google Test): the matrix from font units to pixels, and a polygon set's
// edges, from which both cut pixman's trapezoids.
#pragma once
#include <cmath>
#include <cstdint>
#include <vector>

#include "geometry/math/transform.h"
#include "graphics/outlines/filloutline.h"

namespace glyphtesting {

// Font units (1000 an em) to device pixels at ppem, y down, the origin at (x, y).
inline TransformRecord glyphMatrix(double ppem, double x, double y) {
    TransformRecord m = identityMatrix;
    const double s = ppem / 1000.0;
    m.setFixed(kCoefA, fixedFromRaw(static_cast<int32_t>(std::lround(s * 65536))));
    m.setFixed(kCoefD, fixedFromRaw(static_cast<int32_t>(-std::lround(s * 65536))));
    m.setFixed(kCoefTx, fixedFromRaw(static_cast<int32_t>(x * 65536)));
    m.setFixed(kCoefTy, fixedFromRaw(static_cast<int32_t>(y * 65536)));
    updateMatrixFlags(m, true);
    return m;
}

// An edge that is not horizontal: a above b; direction 1 where its contour runs down, -1 up.
struct PolygonEdge {
    TbxDevicePoint a, b;
    int direction;
};

// The edges of every contour (each closed from its last point to its first), horizontal ones
// left out.
inline std::vector<PolygonEdge> polygonEdges(const OutlineContours& c) {
    std::vector<PolygonEdge> edges;
    size_t at = 0;
    for (const int32_t count : c.counts) {
        for (int32_t i = 0; i < count; ++i) {
            const TbxDevicePoint p = c.points[at + static_cast<size_t>(i)];
            const TbxDevicePoint q = c.points[at + static_cast<size_t>((i + 1) % count)];
            if (p.y != q.y) edges.push_back(p.y < q.y ? PolygonEdge{p, q, 1} : PolygonEdge{q, p, -1});
        }
        at += static_cast<size_t>(count);
    }
    return edges;
}

}  // namespace glyphtesting
