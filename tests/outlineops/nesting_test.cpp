// Winding numbers, probes, roots, directions, relations and the nesting of contours.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "geometry/editing/selection.h"
#include "geometry/paths/comppath.h"
#include "geometry/math/bezier.h"
#include "outlineops/engine/cubicmeasure.h"
#include "outlineops/engine/nesting.h"
#include "outlineops/engine/winding.h"
#include "tests/geometry/pathtesting.h"
#include "tests/outlineops/enginetesting.h"

using namespace enginetesting;

namespace {

TEST_F(EngineTest, WindingCountsVerticesPassedThroughButNotPeaks) {
    PathSet* set = newPathSet();
    // A diamond, clockwise: (0,0) up to (-5,5), (0,10), (5,5); and a triangle with a peak at y=5.
    addPolygon(set, {{0, 0}, {-5, 5}, {0, 10}, {5, 5}});
    const PathSetContour* diamond = firstContour(set);
    EXPECT_EQ(contourWinding(diamond, U(0), U(5)), 1);
    EXPECT_EQ(contourWinding(diamond, U(0), U(10)), 0);  // the top vertex: on the line of a peak
    EXPECT_EQ(contourWinding(diamond, U(6), U(5)), 0);   // outside the bounds
    // Level with the left vertex, passing through it: one crossing to the left.
    EXPECT_EQ(contourWinding(diamond, U(-4.99), U(5)), 1);
    addPolygon(set, {{20, 0}, {20, 10}, {30, 10}, {30, 0}});  // a square: level with its top edge
    EXPECT_EQ(pathSetWinding(set, U(25), U(5)), 1);
    addPolygon(set, {{20, 0}, {20, 10}, {30, 10}, {30, 0}});
    EXPECT_EQ(pathSetWinding(set, U(25), U(5)), 2);
}

TEST_F(EngineTest, ProbesLieOnBothSidesOfTheCurve) {
    CubicSegment line{{{0, 0}, {U(10), 0}, {U(10), 0}, {U(10), 0}}};
    FixedPoint left, right;
    ASSERT_TRUE(sideProbePoints(line, left, right, kFixedHalf, 0));
    EXPECT_EQ(left.x, U(5));
    EXPECT_EQ(right.x, U(5));
    EXPECT_EQ(left.y, pathEngineTolerance / 2);
    EXPECT_EQ(right.y, -pathEngineTolerance / 2);
    EXPECT_EQ(line.pts[1].x, Fixed{0});  // rewritten with its controls at its ends
    CubicSegment tiny{{{0, 0}, {fixedFromRaw(10), 0}, {fixedFromRaw(20), 0}, {fixedFromRaw(30), 0}}};
    EXPECT_FALSE(sideProbePoints(tiny, left, right, kFixedHalf, U(1)));
}

// Contours built at once into a path set and into the segment lists a sweep takes, which hold
// them as the set does, newest first.
struct SweepContours {
    PathSet* set = newPathSet();
    std::vector<std::vector<CubicSegment>> contours;  // oldest first
    std::vector<CubicSegment> segments;
    std::vector<size_t> starts;

    void add(std::initializer_list<CubicSegment> contour) {
        contours.emplace_back(contour);
        beginPathSetContour(set, contour.begin()->pts[0].x, contour.begin()->pts[0].y);
        for (const CubicSegment& c : contour)
            addPathSetCurveAsGiven(set, c.pts[1].x, c.pts[1].y, c.pts[2].x, c.pts[2].y, c.pts[3].x, c.pts[3].y);
    }
    // The box from (x0, y0) to (x1, y1) as four lines: up its left side, along its top, down its
    // right side and back along its bottom.
    void addBox(double x0, double y0, double x1, double y1);
    // Fills segments and starts from the contours added.
    void makeLists() {
        segments.clear();
        starts.clear();
        for (auto c = contours.rbegin(); c != contours.rend(); ++c) {
            starts.push_back(segments.size());
            segments.insert(segments.end(), c->begin(), c->end());
        }
        starts.push_back(segments.size());
    }
};

CubicSegment lineSegment(double x0, double y0, double x1, double y1) {
    return CubicSegment{{{U(x0), U(y0)}, {U(x1), U(y1)}, {U(x1), U(y1)}, {U(x1), U(y1)}}};
}

CubicSegment curveSegment(double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3) {
    return CubicSegment{{{U(x0), U(y0)}, {U(x1), U(y1)}, {U(x2), U(y2)}, {U(x3), U(y3)}}};
}

void SweepContours::addBox(double x0, double y0, double x1, double y1) {
    add({lineSegment(x0, y0, x0, y1), lineSegment(x0, y1, x1, y1), lineSegment(x1, y1, x1, y0),
         lineSegment(x1, y0, x0, y0)});
}

// The sweep over the lists built gives every point the winding the set gives it; nonzero counts
// the points where that winding is not 0.
void expectSweepAnswersAsTheSet(const SweepContours& built, const std::vector<FixedPoint>& points, int& nonzero) {
    const WindingSweep sweep(built.segments, built.starts);
    std::vector<int16_t> w;
    sweep.windings(points, w);
    ASSERT_EQ(w.size(), points.size());
    nonzero = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        ASSERT_EQ(w[i], pathSetWinding(built.set, points[i].x, points[i].y))
            << units(points[i].x) << "," << units(points[i].y) << " (raw y " << fixedRaw(points[i].y) << ")";
        nonzero += w[i] != 0;
    }
}

// A sweep over contours given as lists of segments answers what the set made of them answers,
// with its contours' bounds, their ends and their order taken from the lists alone: a few contours
// (an active list only) and many (the grid, from 64 segments), curves that turn back in y, a
// contour left open, and a segment whose start is not where the one before it ends (the set
// starts it there, and so must the sweep).
TEST_F(EngineTest, SweepOverSegmentListsAnswersAsTheSet) {
    for (int copies : {1, 48}) {
        SCOPED_TRACE(copies);
        SweepContours built;
        const auto line = lineSegment;
        const auto curve = curveSegment;
        for (int k = 0; k < copies; ++k) {
            const double dx = 2.5 * (k % 4), dy = 1.5 * (k / 4);
            built.addBox(dx, dy, 30 + dx, 10 + dy);
            built.add({curve(10 + dx, 20 + dy, 10 + dx, 30 + dy, 30 + dx, 30 + dy, 30 + dx, 20 + dy),
                       curve(30 + dx, 20 + dy, 30 + dx, 10 + dy, 10 + dx, 10 + dy, 10 + dx, 20 + dy)});
        }
        built.add(
            {curve(5, 30, 10, 45, 20, 45, 25, 30), line(25, 30, 15, 5), line(15.5, 5.5, 5, 30)});  // starts off its end
        built.add({line(2, 2, 38, 12.25), line(38, 12.25, 20, 37)});  // open
        built.makeLists();

        std::vector<FixedPoint> points;
        for (double x = -3; x <= 50; x += 0.5)
            for (double y = -3; y <= 50; y += 0.5) {
                points.push_back({U(x), U(y)});
                points.push_back({U(x + 0.173), U(y + 0.0917)});
            }
        int nonzero = 0;
        expectSweepAnswersAsTheSet(built, points, nonzero);
        EXPECT_GT(nonzero, 1000);
        freeAllPathSets();
    }
}

// A closed contour with two like bumps that turn back in y (small, so that their leaves are few),
// among enough clean contours for the sweep's grid: right of a leaf that turns back, level with its
// control points beyond its ends, the halving counts an odd crossing; both bumps' leaves do so at
// the same heights, so right of the contour's bounds (where it winds 0) their crossings add up to
// an even count, and between them the contour's count is odd, under a contour running the other
// way. Every raw height about the bumps is asked, on them, between and right of them.
TEST_F(EngineTest, SweepCountsContoursThatTurnBackAsTheSet) {
    SweepContours built;
    const auto line = lineSegment;
    const auto curve = curveSegment;
    for (int k = 0; k < 24; ++k) {
        const double dx = 2.5 * (k % 4), dy = 1.5 * (k / 4);
        built.addBox(dx, dy, 30 + dx, 10 + dy);
    }
    built.add({curve(5, 30, 5.002, 30.012, 5.009, 30.01, 5.01, 30), line(5.01, 30, 35, 30),
               curve(35, 30, 35.002, 30.012, 35.009, 30.01, 35.01, 30), line(35.01, 30, 55, 30), line(55, 30, 55, 20),
               line(55, 20, 5, 20), line(5, 20, 5, 30)});
    // Running the other way about the bumps: an odd count of the bumps' contour is halved alone.
    built.add({line(3, 29, 58, 29), line(58, 29, 58, 31), line(58, 31, 3, 31), line(3, 31, 3, 29)});
    built.makeLists();

    std::vector<FixedPoint> points;
    for (int32_t y = fixedRaw(U(29.995)); y <= fixedRaw(U(30.015)); ++y)
        for (double x : {5.004, 20.0, 35.004, 50.0, 55.5}) points.push_back({U(x), fixedFromRaw(y)});
    int inside = 0;
    expectSweepAnswersAsTheSet(built, points, inside);
    EXPECT_GT(inside, 1000);
    freeAllPathSets();
}

// Pairs of points a little apart beside the curves of a sweep, some on one side of a curve and
// some across it: where the sweep says the winding is the same at both, the set agrees, and two
// pairs asked at once get the answers they get one by one. The
// contours are clean ones (lines and curves running one way in y) and a tiny one, then with them
// curves that turn back in y and a contour left open (their counts reach right of them); few of
// them (no grid) and many.
TEST_F(EngineTest, SameWindingClaimsHoldForNearbyPoints) {
    const auto line = lineSegment;
    const auto curve = curveSegment;
    for (int copies : {1, 40})
        for (bool unclean : {false, true}) {
            SCOPED_TRACE(copies);
            SCOPED_TRACE(unclean);
            SweepContours built;
            PathSet* set = built.set;
            for (int k = 0; k < copies; ++k) {
                const double dx = 2.5 * (k % 4) + 0.37 * k, dy = 1.5 * (k / 4);
                built.add({line(dx, dy, dx + 0.3, 10 + dy), line(dx + 0.3, 10 + dy, 30 + dx, 10.7 + dy),
                           line(30 + dx, 10.7 + dy, 30 + dx, dy), line(30 + dx, dy, dx, dy)});
                built.add({curve(10 + dx, 20 + dy, 12 + dx, 24 + dy, 28 + dx, 26 + dy, 30 + dx, 30 + dy),
                           curve(30 + dx, 30 + dy, 31 + dx, 20 + dy, 10 + dx, 12 + dy, 10 + dx, 20 + dy)});
            }
            built.add({line(7, 7, 7.02, 7.01), line(7.02, 7.01, 7.01, 7.03), line(7.01, 7.03, 7, 7)});  // tiny
            if (unclean) {
                built.add({curve(5, 30, 10, 45, 20, 45, 25, 30), line(25, 30, 15, 5),
                           line(15, 5, 5, 30)});  // turns back in y
                built.add({line(2, 2, 38, 12.25), line(38, 12.25, 20, 37)});  // open
            }
            built.makeLists();
            const std::vector<CubicSegment>& segments = built.segments;
            const WindingSweep sweep(segments, built.starts);

            // Points beside each segment at several places along it, at distances from half a
            // tolerance to a few units, paired on one side and across.
            const double tolerance = units(pathEngineTolerance);
            int claimed = 0, near = 0, nearClaimed = 0;
            for (const CubicSegment& c : segments)
                for (Fixed t : {fixedFromRaw(9000), kFixedHalf, fixedFromRaw(50000)}) {
                    CubicSegment first, second;
                    splitCubicAt(t, c, first, second);
                    const FixedPoint at = second.pts[0];
                    FixedPoint toward = second.pts[1] == at ? second.pts[3] : second.pts[1];
                    const double ux = units(toward.x) - units(at.x), uy = units(toward.y) - units(at.y);
                    const double length = std::hypot(ux, uy);
                    if (length == 0) continue;
                    const auto beside = [&](double d) {
                        return FixedPoint{at.x + U(-uy / length * d), at.y + U(ux / length * d)};
                    };
                    for (double d1 : {0.5, 1.0, 3.0})
                        for (double d2 : {-0.5, 2.0, 10.0, 100.0, 1000.0}) {
                            const FixedPoint a = beside(d1 * tolerance), b = beside(d2 * tolerance);
                            const bool short_ = d2 == 2.0 || d2 == 10.0;
                            near += short_;
                            // Both sides at once answer as each side alone.
                            const FixedPoint a2 = beside(-d1 * tolerance), b2 = beside(-d2 * tolerance);
                            ASSERT_EQ(sweep.sameWindingsAt(a, b, a2, b2),
                                      sweep.sameWindingAt(a, b) && sweep.sameWindingAt(a2, b2));
                            if (!sweep.sameWindingAt(a, b)) continue;
                            ++claimed;
                            nearClaimed += short_;
                            ASSERT_EQ(pathSetWinding(set, a.x, a.y), pathSetWinding(set, b.x, b.y))
                                << units(a.x) << "," << units(a.y) << " " << units(b.x) << "," << units(b.y);
                        }
                }
            // Many pairs on one side a short way apart are shown when every contour is clean.
            if (!unclean) {
                EXPECT_GT(nearClaimed, near / 4) << claimed;
            }
            freeAllPathSets();
        }
}

TEST(CurveMeasures, RootsAndTurns) {
    Fixed q[2];
    ASSERT_EQ(quadraticRoots(1, -3, 2, q), 2);
    EXPECT_EQ(std::min(q[0], q[1]), U(1));
    EXPECT_EQ(std::max(q[0], q[1]), U(2));
    EXPECT_EQ(quadraticRoots(1, -16001, 16000, q), 1);  // 16000 is not stored
    EXPECT_EQ(q[0], U(1));
    Fixed c[3];
    ASSERT_EQ(cubicRoots(1, -6, 11, -6, c), 3);  // 1, 2, 3
    std::sort(c, c + 3);
    EXPECT_NEAR(units(c[0]), 1, 1e-4);
    EXPECT_NEAR(units(c[2]), 3, 1e-4);
    ASSERT_EQ(cubicRoots(1, 0, 0, -8, c), 1);
    EXPECT_NEAR(units(c[0]), 2, 1e-4);
    EXPECT_EQ(turnSign(U(100), U(0), U(100), U(0.0001)), 0);
    EXPECT_NE(turnSign(U(100), U(0), U(100), U(1)), 0);
    // The speed of a folded cubic is least at its turning point.
    const CubicSegment folded{{{0, 0}, {U(30), 0}, {U(30), 0}, {U(10), 0}}};
    EXPECT_TRUE(needsFoldSplit(folded));
    EXPECT_NEAR(units(minimumSpeedParameter(folded)), 3 - std::sqrt(6.0), 1e-4);
}

// The halving every crossing count once did, kept here as the measure of the count's short cut.
void plainCrossingCount(const CubicSegment& c, Fixed x, Fixed y, int32_t& left, int32_t& right, int32_t level) {
    const FixedPoint* p = c.pts;
    Fixed minY = p[0].y, maxY = p[0].y, minX = p[0].x;
    for (int i = 1; i < 4; ++i) {
        minY = std::min(minY, p[i].y);
        maxY = std::max(maxY, p[i].y);
        minX = std::min(minX, p[i].x);
    }
    if (y < minY || y > maxY || x < minX) return;
    const int64_t chordX = std::llabs(int64_t{fixedRaw(p[3].x)} - fixedRaw(p[0].x));
    const int64_t chordY = std::llabs(int64_t{fixedRaw(p[3].y)} - fixedRaw(p[0].y));
    if (level <= 16 && (chordX >= fixedRaw(pathEngineTolerance) / 2 || chordY >= fixedRaw(pathEngineTolerance) / 2)) {
        CubicSegment a, b;
        splitCubicAt(kFixedHalf, c, a, b);
        plainCrossingCount(a, x, y, left, right, level + 1);
        plainCrossingCount(b, x, y, left, right, level + 1);
        return;
    }
    int32_t sum = 0;
    if (p[0].y < p[3].y) sum = (y < p[3].y) + (p[0].y < y);
    else if (p[3].y < p[0].y) sum = -((y < p[0].y) + (p[3].y < y));
    if (sum == 0) return;
    const int64_t mid2 = int64_t{fixedRaw(p[0].x)} + fixedRaw(p[3].x);
    const int64_t midRounded = (mid2 >= 0 ? mid2 + 1 : mid2) / 2;
    if (midRounded < fixedRaw(x)) left += sum;
    else right += sum;
}

// A cubic on a grid of scale, its points drawn in turn (x then y) from -64 to 64 steps and sorted by
// y, so that its control points run one way in y, rising.
CubicSegment risingCubic(std::mt19937& random, Fixed scale) {
    const auto coordinate = [&] { return std::uniform_int_distribution<int32_t>(-64, 64)(random) * scale; };
    CubicSegment c;
    for (FixedPoint& p : c.pts) p = {coordinate(), coordinate()};
    std::sort(c.pts, c.pts + 4, [](FixedPoint a, FixedPoint b) { return a.y < b.y; });
    return c;
}

// Pieces wholly left of the point whose control points run one way in y are counted by their
// ends instead of halved to the tolerance: the counts must not change at all, on curves that run
// one way and curves that turn, lines, tiny curves, and points level with their ends and controls.
TEST(CurveMeasures, CrossingCountsMatchPlainHalving) {
    std::mt19937 random(7);
    const auto coordinate = [&](Fixed scale) { return std::uniform_int_distribution<int32_t>(-64, 64)(random) * scale; };
    int compared = 0, crossed = 0;
    for (int round = 0; round < 4000; ++round) {
        const Fixed scale = fixedFromRaw(std::array<int32_t, 4>{1, 37, 655, 65536}[round % 4]);
        CubicSegment c;
        for (FixedPoint& p : c.pts) p = {coordinate(scale), coordinate(scale)};
        switch (round / 4 % 3) {
            case 0: std::sort(c.pts, c.pts + 4, [](FixedPoint a, FixedPoint b) { return a.y < b.y; }); break;  // one way in y
            case 1: c.pts[1] = c.pts[0], c.pts[2] = c.pts[3]; break;  // a line
            default: break;
        }
        std::vector<Fixed> heights;
        for (const FixedPoint& p : c.pts) heights.push_back(p.y);
        CubicSegment first, second;  // level with the first halving's split, both halves meet the line
        splitCubicAt(kFixedHalf, c, first, second);
        heights.push_back(second.pts[0].y);
        for (int k = 0; k < 4; ++k) heights.push_back(coordinate(scale) + fixedFromRaw(std::uniform_int_distribution<int32_t>(-2, 2)(random)));
        for (Fixed y : heights)
            for (Fixed x : {coordinate(scale), coordinate(scale) * 3, 64 * scale + kFixedEpsilon, c.pts[0].x, c.pts[3].x + kFixedEpsilon}) {
                int32_t left = 0, right = 0, plainLeft = 0, plainRight = 0;
                crossingCount(c, x, y, left, right, 0);
                plainCrossingCount(c, x, y, plainLeft, plainRight, 0);
                ASSERT_EQ(left, plainLeft) << round << " at " << x << "," << y;
                ASSERT_EQ(right, plainRight) << round << " at " << x << "," << y;
                ++compared;
                crossed += left != 0;
            }
    }
    EXPECT_GT(crossed, compared / 10);
}

// Whenever the check says the count's pieces keep clear of a box, the count is the same all over
// the box (away from the heights of the segment's ends); the segment's strip alone says so only
// where the check does. Boxes just beside curves that run one way in y, where the pieces the count reads stray
// from the curve by the rounding of the halving and their own width, test the margins the check
// allows for.
TEST(CurveMeasures, PiecesShownClearOfABoxCountAlikeAllOverIt) {
    std::mt19937 random(11);
    int claimed = 0, asked = 0;
    for (int round = 0; round < 600; ++round) {
        CubicSegment c = risingCubic(random, fixedFromRaw(std::array<int32_t, 3>{40, 655, 65536}[round % 3]));
        if (round / 3 % 4 == 0) c.pts[1] = c.pts[0], c.pts[2] = c.pts[3];  // a line
        for (int32_t t : {5000, 21845, 32768, 52000}) {
            CubicSegment first, second;
            splitCubicAt(fixedFromRaw(t), c, first, second);
            const FixedPoint at = second.pts[0];
            const double ux = fixedRaw(c.pts[3].x) - fixedRaw(c.pts[0].x), uy = fixedRaw(c.pts[3].y) - fixedRaw(c.pts[0].y);
            const double length = std::hypot(ux, uy);
            if (length == 0) continue;
            for (int32_t d : {-400, -200, -120, -60, -20, -3, 3, 20, 60, 120, 200, 400})
                for (int32_t half : {0, 4}) {
                    const int32_t cx = fixedRaw(at.x) + static_cast<int32_t>(-uy / length * d);
                    const int32_t cy = fixedRaw(at.y) + static_cast<int32_t>(ux / length * d);
                    const Fixed box[4] = {fixedFromRaw(cx - half), fixedFromRaw(cy - half), fixedFromRaw(cx + half),
                                          fixedFromRaw(cy + half)};
                    // Level with an end the count of a lone segment changes right of it, which a
                    // contour's next segment makes up for: such boxes say nothing here.
                    if ((box[1] <= c.pts[0].y && c.pts[0].y <= box[3]) || (box[1] <= c.pts[3].y && c.pts[3].y <= box[3]))
                        continue;
                    ++asked;
                    // The strip alone, as the sweep keeps it, claims no more than the check.
                    OneWayStrip strip;
                    strip.make(c, 0, std::min({c.pts[0].x, c.pts[1].x, c.pts[2].x, c.pts[3].x}),
                               std::max({c.pts[0].x, c.pts[1].x, c.pts[2].x, c.pts[3].x}));
                    const bool shown = crossingPiecesClearOf(c, 0, box, 1000);
                    if (strip.misses(box)) {
                        ASSERT_TRUE(shown) << round << " t " << t << " d " << d;
                    }
                    if (!shown) continue;
                    ++claimed;
                    int32_t expected = 0, right = 0;
                    crossingCount(c, box[0], box[1], expected, right, 0);
                    for (Fixed x : {box[0], fixedFromRaw(cx), box[2]})
                        for (Fixed y : {box[1], fixedFromRaw(cy), box[3]}) {
                            int32_t left = 0;
                            crossingCount(c, x, y, left, right, 0);
                            ASSERT_EQ(left, expected) << round << " t " << t << " d " << d << " at " << x << "," << y;
                        }
                }
        }
    }
    EXPECT_GT(claimed, asked / 4);
}

// Points just beside curves that run one way in y, and beside their halves: whenever the strip
// settles the count, it is the count the halving gives, and most points a little way off are
// settled.
TEST(CurveMeasures, CrossingsSettledBesideACurveAreTheCount) {
    std::mt19937 random(5);
    int settled = 0, off = 0, offSettled = 0;
    for (int round = 0; round < 600; ++round) {
        CubicSegment whole = risingCubic(random, fixedFromRaw(std::array<int32_t, 3>{40, 655, 65536}[round % 3]));
        if (round % 2 == 1) std::reverse(whole.pts, whole.pts + 4);  // falling
        if (round / 6 % 4 == 0) whole.pts[1] = whole.pts[0], whole.pts[2] = whole.pts[3];  // a line
        CubicSegment halves[2];
        splitCubicAt(kFixedHalf, whole, halves[0], halves[1]);
        for (int level : {0, 1}) {
            const CubicSegment& c = level == 0 ? whole : halves[round / 3 % 2];
            const FixedPoint* q = c.pts;
            const Fixed xMin = std::min({q[0].x, q[1].x, q[2].x, q[3].x}), xMax = std::max({q[0].x, q[1].x, q[2].x, q[3].x});
            const double ux = fixedRaw(q[3].x) - fixedRaw(q[0].x), uy = fixedRaw(q[3].y) - fixedRaw(q[0].y);
            const double length = std::hypot(ux, uy);
            if (length == 0) continue;
            for (int32_t t : {3000, 21845, 32768, 60000}) {
                CubicSegment first, second;
                splitCubicAt(fixedFromRaw(t), c, first, second);
                const FixedPoint at = second.pts[0];
                for (int32_t d : {-5000, -400, -164, -100, -20, 0, 20, 100, 164, 400, 5000}) {
                    const FixedPoint p{fixedFromRaw(fixedRaw(at.x) + static_cast<int32_t>(-uy / length * d)),
                                       fixedFromRaw(fixedRaw(at.y) + static_cast<int32_t>(ux / length * d))};
                    int32_t left = 0, right = 0, expected = 0;
                    const bool far = std::abs(d) >= 400;
                    off += far;
                    OneWayStrip strip;
                    strip.make(c, level, xMin, xMax);
                    if (!strip.settles(p.x, p.y, left)) continue;
                    ++settled;
                    offSettled += far;
                    crossingCount(c, p.x, p.y, expected, right, level);
                    ASSERT_EQ(left, expected) << round << " level " << level << " t " << t << " d " << d;
                }
            }
        }
    }
    EXPECT_GT(offSettled, off / 4) << settled;
}

TEST_F(EngineTest, DirectionsOfContours) {
    PathSet* set = newPathSet();
    addRect(set, 0, 0, 10, 10, true);
    EXPECT_EQ(contourDirection(firstContour(set)), 2);
    addRect(set, 0, 0, 10, 10, false);
    EXPECT_EQ(contourDirection(firstContour(set)), 0);
    EXPECT_EQ(commonContourDirection(set), 1);
    reverseContour(firstContour(set));
    EXPECT_EQ(contourDirection(firstContour(set)), 2);
    EXPECT_EQ(contourText(firstContour(set)), "0,0 0,10 10,10 10,0 0,0");
    EXPECT_EQ(commonContourDirection(set), 2);
    addPolygon(set, {{0, 0}, {5, 5}, {10, 10}});  // flat: undetermined
    EXPECT_EQ(contourDirection(firstContour(set)), 1);
    addRect(set, 20, 0, 30, 10, false);
    normalizeContourDirections(set);
    EXPECT_EQ(set->contourCount, 3);
    EXPECT_EQ(commonContourDirection(set), 2);
    EXPECT_EQ(commonContourDirection(newPathSet()), 1);
}

TEST_F(EngineTest, ReversingKeepsCurvesAndLines) {
    PathSet* set = newPathSet();
    beginPathSetContour(set, 0, 0);
    addPathSetCurve(set, 0, U(5), U(5), U(10), U(10), U(10));
    addPathSetLine(set, U(10), 0);
    closePathSetContour(set);
    PathSetContour* c = firstContour(set);
    reverseContour(c);
    EXPECT_EQ(contourText(c), "0,0 10,0 10,10 [5,10 0,5] 0,0");
    reverseContour(c);
    EXPECT_EQ(contourText(c), "0,0 [0,5 5,10] 10,10 10,0 0,0");
}

// Without the crossings (as overlap removal relates its merged contours) only shared end points
// and the windings of the first points tell the relation.
TEST_F(EngineTest, RelationsOfTwoContours) {
    struct Case {
        const char* name;
        double a[4], b[4];
        int32_t relation, withoutCrossings;
    } cases[] = {
        {"disjoint", {0, 0, 10, 10}, {20, 0, 30, 10}, kRelationUnrelated, kRelationUnrelated},
        {"A inside B", {2, 2, 8, 8}, {0, 0, 10, 10}, kRelationAInsideB, kRelationAInsideB},
        {"B inside A", {0, 0, 10, 10}, {2, 2, 8, 8}, kRelationBInsideA, kRelationBInsideA},
        {"crossing", {0, 0, 10, 10}, {5, 5, 15, 15}, kRelationCrossing, kRelationBInsideA},
        {"identical", {0, 0, 10, 10}, {0, 0, 10, 10}, kRelationIdentical, kRelationIdentical},
        {"side by side, an edge shared", {0, 0, 10, 10}, {10, 0, 20, 10}, kRelationTouching, kRelationTouching},
        {"in a corner of A", {0, 0, 10, 10}, {5, 5, 10, 10}, kRelationBEntersA, kRelationTouching},
        {"corners touching", {0, 0, 10, 10}, {10, 10, 20, 20}, kRelationTouching, kRelationTouching},
    };
    for (const Case& c : cases) {
        PathSet* set = newPathSet();
        addRect(set, c.a[0], c.a[1], c.a[2], c.a[3]);
        addRect(set, c.b[0], c.b[1], c.b[2], c.b[3]);
        const auto cs = contoursOldestFirst(set);
        EXPECT_EQ(contourRelation(cs[0], cs[1], true), c.relation) << c.name;
        EXPECT_EQ(contourRelation(cs[0], cs[1], false), c.withoutCrossings) << c.name;
    }
}

// A contour related to a copy of itself meets the same corner at every shared point; the relation
// passes over such corners, so the corner tests must find that neither copy enters the other there:
// convex and reflex corners, straight runs, spikes running back along the incoming segment,
// curves, at scales from a few units of the last place to thousands of units.
TEST(CurveMeasures, ACornerNeverEntersItsOwnCopy) {
    std::mt19937 random(11);
    int tested = 0;
    for (int round = 0; round < 3000; ++round) {
        const Fixed scale = fixedFromRaw(std::array<int32_t, 4>{3, 41, 655, 65536 * 16}[round % 4]);
        const auto coordinate = [&] { return std::uniform_int_distribution<int32_t>(-64, 64)(random) * scale; };
        const FixedPoint corner{coordinate(), coordinate()};
        CubicSegment a1, a2;
        a1.pts[3] = a2.pts[0] = corner;
        for (int i = 0; i < 3; ++i) a1.pts[i] = {coordinate(), coordinate()};
        for (int i = 1; i < 4; ++i) a2.pts[i] = {coordinate(), coordinate()};
        switch (round / 4 % 4) {
            case 0: a1.pts[1] = a1.pts[0], a1.pts[2] = a2.pts[1] = corner, a2.pts[2] = a2.pts[3]; break;  // lines
            case 1: a2 = reversedCubic(a1); break;  // a spike: out the way it came in
            case 2: a2.pts[3] = {2 * corner.x - a1.pts[0].x, 2 * corner.y - a1.pts[0].y}; break;  // straight on
            default: break;
        }
        if (a2.pts[3].x == corner.x && a2.pts[3].y == corner.y) continue;
        CornerPair pair(a1, a2, a1, a2);
        EXPECT_FALSE(pair.bEntersA(false)) << round;
        EXPECT_FALSE(pair.bEntersA(true)) << round;
        EXPECT_FALSE(pair.aEntersB(false)) << round;
        EXPECT_FALSE(pair.aEntersB(true)) << round;
        ++tested;
    }
    EXPECT_GT(tested, 2900);
}

// Depth and final direction of each contour, oldest first.
std::string nestingText(PathSet* set) {
    std::string s;
    for (int32_t i = 0; i < set->contourCount; ++i) {
        uint16_t depth = 0;
        const bool reversed = getContourNesting(set, i, depth);
        s += std::to_string(depth) + (reversed ? "r" : "") + " ";
    }
    for (const PathSetContour* c : contoursOldestFirst(set)) s += std::to_string(contourDirection(c));
    return s;
}

TEST_F(EngineTest, NestingGivesDepthsAndAlternatingDirections) {
    struct Case {
        const char* name;
        std::vector<std::array<double, 5>> rects;  // x0, y0, x1, y1, clockwise
        const char* expected;                      // depths (r: reversed), then final directions
    } cases[] = {
        {"an O drawn both ways round the same", {{0, 0, 10, 10, 1}, {2, 2, 8, 8, 1}}, "1 2r 20"},
        {"an O drawn counter-clockwise", {{0, 0, 10, 10, 0}, {2, 2, 8, 8, 0}}, "1r 2 20"},
        {"two disjoint", {{0, 0, 10, 10, 0}, {20, 0, 30, 10, 1}}, "1r 1 22"},
        {"an island in a hole, inner first", {{4, 4, 6, 6, 1}, {2, 2, 8, 8, 1}, {0, 0, 10, 10, 1}}, "3 2r 1 202"},
        // The list runs newest first, so the newer one is placed first and the older goes below.
        {"two identical", {{0, 0, 10, 10, 1}, {0, 0, 10, 10, 1}}, "2r 1 02"},
        {"out of range", {}, ""},
    };
    for (const Case& c : cases) {
        PathSet* set = newPathSet();
        for (const auto& r : c.rects) addRect(set, r[0], r[1], r[2], r[3], r[4] != 0);
        buildContourNestingTree(set);
        EXPECT_EQ(nestingText(set), c.expected) << c.name;
        uint16_t depth = 7;
        EXPECT_FALSE(getContourNesting(set, static_cast<int32_t>(c.rects.size()), depth));
        EXPECT_EQ(depth, 0);
    }
}

TEST_F(EngineTest, CrossingContoursNestByTheLengthInside) {
    PathSet* set = newPathSet();
    addRect(set, 0, 0, 10, 10);
    addRect(set, 1, 1, 9, 11);  // mostly inside the first, crossing its top edge
    buildContourNestingTree(set);
    EXPECT_EQ(nestingText(set), "1 2r 20");
}

// ---- The whole command through the engine table ----

ObjRef memberOf(ObjRef outline, int32_t i) { return ObjRef{send(sel::Array::ElementAt, compositeMembers(outline), i)}; }

TEST_F(EngineTest, CorrectDirectionsTurnsHolesAndSkipsPathsThatLeaveNothing) {
    using pathtesting::polygon;
    Retained outline(sendClass(sel::Object::New, cls::CompPath));
    const ObjRef list = compositeMembers(outline.get());
    // counter-clockwise outer, a speck that leaves no contour, a clockwise hole.
    ObjRef outer = polygon({{0, 0}, {100, 0}, {100, 100}, {0, 100}}, true);
    ObjRef speck = polygon({{50, 50}, {50.001, 50.001}, {50.002, 50}}, true);
    ObjRef hole = polygon({{20, 20}, {20, 80}, {80, 80}, {80, 20}}, true);
    for (ObjRef m : {outer, speck, hole}) send(sel::Atom::Append, list, m);
    const int32_t outerBefore = pathDirection(outer), holeBefore = pathDirection(hole);
    EXPECT_TRUE(correctDirections(outline.get()));
    EXPECT_NE(pathDirection(outer), outerBefore);
    EXPECT_NE(pathDirection(hole), holeBefore);
    EXPECT_EQ(memberOf(outline.get(), 0), outer);
    EXPECT_EQ(memberOf(outline.get(), 1), hole);
    EXPECT_EQ(memberOf(outline.get(), 2), speck);
    EXPECT_EQ(engineChunkCount(), 0);
}

}  // namespace
