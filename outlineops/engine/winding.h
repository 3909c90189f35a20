// Winding numbers of contours and sets, and the tests built on probes beside contours.
#pragma once
#include <cstdint>
#include <vector>

#include "outlineops/engine/pathset.h"

// Winding number of the contour at the point (0 outside its bounds), saturated to 16 bits.
int16_t contourWinding(const PathSetContour* contour, Fixed x, Fixed y);
// The sum over every contour of the set, saturated.
int16_t pathSetWinding(const PathSet* set, Fixed x, Fixed y);
// True when the contour nowhere separates inside from outside at that distance.
bool contourThinnerThan(const PathSetContour* contour, Fixed distance);
// The corner test: true when probe (which starts or ends at the corner point, the end of
// incoming and the start of outgoing) leaves the corner into its interior side.
bool segmentEntersCorner(const CubicSegment& incoming, const CubicSegment& outgoing, const CubicSegment& probe);

// Winding numbers of many points against one set at once, by a sweep: the set's segments are
// sorted once by their lowest y; the points of a batch are taken in order of y, with the segments
// whose height spans the point's y in an active list. Each answer is pathSetWinding's exactly.
// The set must not change while the sweep is in use.
class WindingSweep {
public:
    explicit WindingSweep(const PathSet* set);
    // out[i] := the set's winding number at points[i].
    void windings(const std::vector<FixedPoint>& points, std::vector<int16_t>& out) const;

private:
    struct Entry {
        CubicSegment cubic;  // in the form the crossing count reads
        Fixed yMin, yMax, xMin, xMax;
        int32_t contour;
        bool oneWay;  // its control points run one way in y
    };
    struct ContourBounds {
        Fixed xMin, yMin, xMax, yMax;
    };
    std::vector<Entry> entries_;  // by yMin
    std::vector<ContourBounds> contours_;
};
