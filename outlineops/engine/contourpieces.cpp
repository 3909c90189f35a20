/*
 * Converts a contour's linked segment records to a list of cubics and back. The first record only
 * gives the start point, so n records make n - 1 pieces, and rebuilding puts that record in again.
 * A rebuilt contour can then hand its records over to an existing one.
 */
#include "outlineops/engine/contourpieces.h"

std::vector<ContourPiece> contourPieces(const PathSetContour* contour) {
    std::vector<ContourPiece> out;
    if (contour == nullptr) return out;
    out.reserve(static_cast<size_t>(contour->pointCount));
    const PathSetSegment* prev = firstSegment(contour);
    for (const PathSetSegment* s = nextSegment(prev); s; prev = s, s = nextSegment(s))
        out.push_back({recordCubic(prev, s), s->tag});
    return out;
}

void closePieces(std::vector<ContourPiece>& pieces) {
    if (pieces.empty()) return;
    const FixedPoint start = pieces.front().cubic.pts[0];
    CubicSegment& last = pieces.back().cubic;
    const Fixed dx = start.x - last.pts[3].x, dy = start.y - last.pts[3].y;
    // The handle moves with the end point, keeping the final direction: closing an end at (3, 0)
    // onto (0, 0) takes a handle at (5, 2) to (2, 2).
    last.pts[2].x += dx;
    last.pts[2].y += dy;
    last.pts[3] = start;
}

PathSetContour* contourFromPieces(const std::vector<ContourPiece>& pieces) {
    if (pieces.empty()) return nullptr;
    auto* c = static_cast<PathSetContour*>(engineAlloc(sizeof(PathSetContour)));
    if (c == nullptr) return nullptr;
    *c = PathSetContour{};
    const FixedPoint p0 = pieces.front().cubic.pts[0];
    auto* start = static_cast<PathSetSegment*>(engineAlloc(sizeof(PathSetSegment)));
    if (start == nullptr) {
        engineFree(c);
        return nullptr;
    }
    *start = PathSetSegment{0, p0.x, p0.y, p0.x, p0.y, p0.x, p0.y, pieces.front().tag};
    c->first = c->last = engineLinkOf(start);
    c->pointCount = 1;
    PathSetSegment* last = start;
    // Each piece's pts[0] is ignored here, so pieces must already meet end to end.
    for (const ContourPiece& p : pieces) {
        auto* s = static_cast<PathSetSegment*>(engineAlloc(sizeof(PathSetSegment)));
        if (s == nullptr) {
            freeContour(c);
            return nullptr;
        }
        const CubicSegment& q = p.cubic;
        *s = PathSetSegment{0, q.pts[1].x, q.pts[1].y, q.pts[2].x, q.pts[2].y, q.pts[3].x, q.pts[3].y, p.tag};
        // Linked and counted at once, so freeContour gets the whole chain if a later allocation
        // fails.
        last->next = engineLinkOf(s);
        c->last = last->next;
        ++c->pointCount;
        last = s;
    }
    recomputeContourBounds(c);
    return c;
}

// Neither pointer may be null, and they must differ, since contour's old records are freed first.
// Fields not assigned here keep their values.
void replaceContourSegments(PathSetContour* contour, PathSetContour* from) {
    for (PathSetSegment* s = firstSegment(contour); s;) {
        PathSetSegment* next = nextSegment(s);
        engineFree(s);
        s = next;
    }
    contour->first = from->first;
    contour->last = from->last;
    contour->pointCount = from->pointCount;
    contour->xMin = from->xMin;
    contour->yMin = from->yMin;
    contour->xMax = from->xMax;
    contour->yMax = from->yMax;
    from->first = from->last = 0;
    engineFree(from);
}
