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

// The corner tests between two corners at one point, a1 into a2 and b1 into b2, each answering as
// segmentEntersCorner does; the lengths of the four segments and their points at a distance from
// the corner are worked out once for all the tests asked.
class CornerPair {
public:
    CornerPair(const CubicSegment& a1, const CubicSegment& a2, const CubicSegment& b1, const CubicSegment& b2);
    // segmentEntersCorner(a1, a2, b1 or b2).
    bool bEntersA(bool second) { return enters(0, 1, second ? 3 : 2); }
    // segmentEntersCorner(b1, b2, a1 or a2).
    bool aEntersB(bool second) { return enters(2, 3, second ? 1 : 0); }

private:
    bool enters(int incoming, int outgoing, int probe);
    Fixed length(int i);
    FixedPoint pointFromEnd(int i, bool reversed, Fixed distance);

    struct Found {
        int segment;
        bool reversed;
        Fixed distance;
        FixedPoint point;
    };
    CubicSegment segments_[4];
    Fixed lengths_[4];
    bool measured_[4] = {};
    Found found_[12];
    int foundCount_ = 0;
};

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
