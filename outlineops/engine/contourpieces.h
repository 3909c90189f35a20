// A contour's segments as a plain list of cubics (with their tags), and contours made back from
// such lists: the offset and pen code cut, reorder and rejoin contours this way.
#pragma once
#include <cstdint>
#include <vector>

#include "outlineops/engine/pathset.h"

struct ContourPiece {
    CubicSegment cubic;
    int32_t tag;
};

std::vector<ContourPiece> contourPieces(const PathSetContour* contour);
// Moves the last end point (and its handle) onto the first start point, so the list closes.
void closePieces(std::vector<ContourPiece>& pieces);
// A new contour of the pieces in order, linked to no set (null for an empty list).
PathSetContour* contourFromPieces(const std::vector<ContourPiece>& pieces);
// contour takes from's records and bounds; from's record is freed.
void replaceContourSegments(PathSetContour* contour, PathSetContour* from);
