// Winding numbers of contours and sets, and the tests built on probes beside contours.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "outlineops/engine/cubicmeasure.h"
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

// Winding numbers of many points against one set at once. The answer at a point is the sum over
// the segments left of it of their crossings with the horizontal line through it, each contour's
// sum halved on its own. Most contours are made only of segments whose control points run one
// way in y ("clean"): a clean segment wholly left of the point adds twice the sign of its run
// when the line passes strictly between its ends, so those are counted at once for all of them
// by a tree over the segments' right edges while the points are taken in order of y; the few
// segments whose box holds the point are found through a grid and counted by their crossings.
// The contours with another segment, and all contours of a set of few segments, are swept as
// before: their segments sorted by their lowest y, the ones whose height spans the point's y in an
// active list. A point level with the end of a clean segment, or one that a segment crosses at an
// odd count, is counted segment by segment.
// Each answer is pathSetWinding's exactly. The set must not change while the sweep is in use.
class WindingSweep {
public:
    explicit WindingSweep(const PathSet* set);
    // The same over contours given as their segments in order, contour k's from
    // contourStarts[k] to contourStarts[k + 1] (the last entry one past the last segment): the
    // answers of a set holding those contours in that order, without making the set.
    WindingSweep(const std::vector<CubicSegment>& segments, const std::vector<size_t>& contourStarts);
    // out[i] := the set's winding number at points[i].
    void windings(const std::vector<FixedPoint>& points, std::vector<int16_t>& out) const;
    // True when the set's winding number is shown to be the same at a and b; false when that is
    // not shown (they may still agree).
    bool sameWindingAt(FixedPoint a, FixedPoint b) const;
    // sameWindingAt(a1, b1) && sameWindingAt(a2, b2), the entries near both pairs gone through once.
    bool sameWindingsAt(FixedPoint a1, FixedPoint b1, FixedPoint a2, FixedPoint b2) const;

private:
    struct Entry {
        CubicSegment cubic;  // in the form the crossing count reads
        Fixed yMin, yMax, xMin, xMax;
        int32_t contour;
        bool oneWay;  // its control points run one way in y
    };
    // A clean entry the crossing count would halve at once (its chord is not below half the
    // tolerance) as its two halves, each with the bounds the count tests first and the strip that
    // holds its leaves: a point counts the sum of the halves' counts, each taken from the halving's
    // second level.
    struct Halves {
        CubicSegment cubic[2];
        Fixed xMin[2], yMin[2], yMax[2], xMax[2];
        // Made the first time a point or a box asks it.
        mutable OneWayStrip strip[2];
        mutable bool stripMade[2];
        bool halved;
    };
    static const OneWayStrip& stripOf(const Halves& h, int half);
    struct ContourBounds {
        Fixed xMin, yMin, xMax, yMax;
    };
    // The end of a clean segment: passing below y = at, it adds weight at its right edge's rank.
    struct EndEvent {
        Fixed at;
        int32_t rank;
        int32_t weight;
    };
    // The constructors read each contour as its bounds (over all its points), whether it ends
    // where it starts (clean holds that until build) and its segments; build sorts the entries
    // and makes the tree and the grid once every contour is in.
    int32_t addContour(const ContourBounds& bounds, bool closed, std::vector<char>& clean);
    void addSegment(CubicSegment cubic, int32_t contour);
    void build(std::vector<char>& clean);
    // The crossings of one segment left of (x, y), as the crossing count gives them.
    int32_t leftCrossings(const Entry& e, Fixed x, Fixed y) const;
    // The winding at one point, segment by segment.
    int16_t windingByEntries(Fixed x, Fixed y, std::vector<int32_t>& left, std::vector<size_t>& seenAt,
                             size_t stamp) const;
    // The entries of clean contours whose box holds the point.
    size_t cellOf(Fixed x, Fixed y) const;

    std::vector<Entry> entries_;  // by yMin
    std::vector<ContourBounds> contours_;
    // Each contour's form: clean (it ends where it starts and its segments run one way in y),
    // closed with a segment that turns back in y, or open.
    enum class Form : char { clean, closed, open };
    std::vector<Form> forms_;
    std::vector<size_t> mixed_;     // entries of contours that are not clean, by yMin
    // The entries that turn back in y of closed contours whose other entries are counted with the
    // clean ones, by yMin (few: each is counted at every point its height spans).
    std::vector<size_t> turned_;
    // The entries of mixed_ by the rows of the grid their heights meet (those beyond it in the
    // first or last row), each row's by their least x: mixedRowEntries_ from mixedRowStart_[row]
    // to mixedRowStart_[row + 1]. Empty without the grid.
    std::vector<uint32_t> mixedRowStart_;
    std::vector<uint32_t> mixedRowEntries_;
    // Whether no piece of entry e meets the box, as sameWindingAt asks it.
    bool clearOf(const Entry& e, const Fixed (&box)[4]) const;
    std::vector<Fixed> rightEdges_;  // of clean entries, sorted
    // Where the right edges stand by x: rightStart_[b] is the place of the first right edge at or
    // beyond rightEdges_[0] + b * rightWidth_ (the last entry the count of right edges).
    std::vector<uint32_t> rightStart_;
    int64_t rightWidth_ = 1;
    // The count of right edges left of x (their place in rightEdges_).
    size_t rightEdgesLeftOf(Fixed x) const;
    std::vector<EndEvent> ends_;     // by at
    std::vector<Fixed> endLevels_;   // the y of every end of a clean entry, sorted
    bool fast_ = false;              // whether the clean contours are counted at once
    // The grid: cells of cellWidth_ by cellHeight_ raw units from (gridX_, gridY_), each with the
    // clean entries whose box meets it and their boxes (cellEntries_ from cellStart_[cell] to
    // cellStart_[cell + 1]).
    int64_t gridX_ = 0, gridY_ = 0, cellWidth_ = 1, cellHeight_ = 1;
    int64_t columns_ = 0, rows_ = 0;
    struct CellEntry {
        Fixed xMin, xMax, yMin, yMax;
        uint32_t entry;
    };
    std::vector<uint32_t> cellStart_;
    std::vector<CellEntry> cellEntries_;
    std::unique_ptr<Halves[]> halves_;  // by entry, of the clean ones
    // An entry of the active list: those of contours that are not clean whose height spans the
    // point's y, by their least x.
    struct Active {
        Fixed xMin, yMax;
        const Entry* entry;
    };
    // The lists windings works in, kept with their room from one call to the next of this sweep
    // (each call sets them up afresh).
    struct Scratch {
        std::vector<size_t> order;
        std::vector<uint64_t> keys, spareKeys;
        std::vector<Active> active;
        std::vector<int32_t> left;
        std::vector<size_t> seenAt;
        std::vector<int32_t> counted;
        std::vector<int32_t> tree;
    };
    mutable Scratch scratch_;
};
