// The short-integer curve fitter: ring operations, classification, run fitters, clean-up of
// traced rings and the driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "geometry/paths/pathbase.h"
#include "outlineops/fitting/classify.h"
#include "outlineops/fitting/cleanup.h"
#include "outlineops/fitting/fitdriver.h"
#include "outlineops/fitting/runfitters.h"

namespace {

// Takes x first, while RingPoint stores y first, so the tests can write points in the usual order.
// Coordinates are narrowed to 16 bits and must fit.
RingPoint pt(int x, int y, uint8_t type = kRingPlain, int16_t pressure = 0) {
    return RingPoint{static_cast<int16_t>(y), static_cast<int16_t>(x), type, 0, pressure};
}

// The members follow the order in which GetNodePoints writes its three records: incoming control,
// the point itself, outgoing control.
struct Node {
    PointRecord in, at, out;
};

std::vector<Node> nodesOf(ObjRef path) {
    std::vector<Node> nodes;
    const int32_t n = send(sel::GenericPath::NodeCount, path);
    for (int32_t i = 0; i < n; ++i) {
        PointRecord three[3];
        send(sel::GenericPath::GetNodePoints, path, i, three);
        nodes.push_back({three[0], three[1], three[2]});
    }
    return nodes;
}

// Rounds to the nearest whole unit, so texts built from it ignore fractions of less than half a
// unit.
int whole(Fixed v) { return static_cast<int>(std::lround(fixedRaw(v) / 65536.0)); }

std::string nodeText(ObjRef path) {
    std::string s;
    for (const Node& n : nodesOf(path)) s += (s.empty() ? "" : " ") + std::to_string(whole(n.at.x)) + "," + std::to_string(whole(n.at.y));
    return s;
}

// Cubic point at t of the segment from node i to node i + 1 (wrapping).
std::pair<double, double> segmentPoint(const std::vector<Node>& nodes, size_t i, double t) {
    const Node& a = nodes[i];
    // The modulo joins the last node to the first, so for an open path the last index would give a
    // segment that the path does not have.
    const Node& b = nodes[(i + 1) % nodes.size()];
    const double v = 1 - t;
    const auto at = [&](Fixed p0, Fixed p1, Fixed p2, Fixed p3) {
        return (v * v * v * fixedRaw(p0) + 3 * t * v * v * fixedRaw(p1) + 3 * t * t * v * fixedRaw(p2) + t * t * t * fixedRaw(p3)) /
               65536.0;
    };
    return {at(a.at.x, a.out.x, b.in.x, b.at.x), at(a.at.y, a.out.y, b.in.y, b.at.y)};
}

// The largest distance from the given points to the closed contour.
double largestDeviation(ObjRef path, const std::vector<std::pair<double, double>>& points) {
    // Distances go to 200 sampled positions per segment, not to the curve itself, so the result
    // can be slightly too large but not too small. A path without nodes leaves best at 1e18, which
    // fails the limits the tests set.
    const std::vector<Node> nodes = nodesOf(path);
    std::vector<std::pair<double, double>> samples;
    for (size_t i = 0; i < nodes.size(); ++i)
        for (int k = 0; k < 200; ++k) samples.push_back(segmentPoint(nodes, i, k / 200.0));
    double worst = 0;
    for (auto [x, y] : points) {
        double best = 1e18;
        for (auto [sx, sy] : samples) best = std::min(best, std::hypot(sx - x, sy - y));
        worst = std::max(worst, best);
    }
    return worst;
}

// The ring points into the caller's vector and copies nothing, so the vector must outlive it and
// must not be reallocated meanwhile. Operations that remove points lower r.count, while the vector
// keeps its size.
PointRing ringOf(std::vector<RingPoint>& points, bool closed) {
    PointRing r;
    r.p = strokeParametersA();
    r.points = points.data();
    r.count = static_cast<int32_t>(points.size());
    r.closed = closed ? 1 : 0;
    r.unit = 8;
    return r;
}

TEST(ShortFitterRing, IndexOperations) {
    std::vector<RingPoint> points(10, pt(0, 0));
    PointRing closed = ringOf(points, true), open = ringOf(points, false);
    // Stepping past an end wraps on a closed ring and stays put on an open one.
    EXPECT_EQ(ringNext(closed, 9), 0);
    EXPECT_EQ(ringNext(open, 9), 9);
    EXPECT_EQ(ringPrev(closed, 0), 9);
    EXPECT_EQ(ringPrev(open, 0), 0);
    EXPECT_EQ(ringSpan(closed, 2, 7), 5);
    // From 7 to 2 the span runs through the end of the ring: 10 - 7 + 2 = 5 steps.
    EXPECT_EQ(ringSpan(closed, 7, 2), 5);
    // Without a wrap the odd sum 2 + 7 = 9 rounds up to 5, whereas the wrapped cases below round
    // down.
    EXPECT_EQ(ringMidpoint(closed, 2, 7), 5);
    EXPECT_EQ(ringMidpoint(closed, 8, 2), 0);  // (8 + 2 - 10) / 2
    EXPECT_EQ(ringMidpoint(closed, 9, 2), 0);  // (9 + 2 - 10) >> 1 = 0
    EXPECT_EQ(ringMidpoint(closed, 7, 0), 8);  // (7 - 10) >> 1 = -2, + 10
}

TEST(ShortFitterRing, RemoveRingPointsAnswersTheNewIndexOfB) {
    struct Case {
        // The points strictly between a and b go, walking forward from a, which means across the
        // end of the ring when b is smaller. Both a and b survive, except that b 0 also serves as
        // the end of the array.
        int a, b;
        std::vector<int> left;  // x of the remaining points
        int newB;
    } cases[] = {
        {2, 6, {0, 1, 2, 6, 7, 8, 9}, 3},  // the points between go
        {7, 0, {0, 1, 2, 3, 4, 5, 6, 7}, 0},  // b 0 stands for count: the tail goes
        {8, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8}, 0},  // the last point goes
        {7, 2, {2, 3, 4, 5, 6, 7}, 0},  // wrapped: b..a move to the front
        {3, 4, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 4},  // neighbours: nothing
    };
    for (const Case& c : cases) {
        std::vector<RingPoint> points;
        // Each x equals the point's original index, so the survivors show which points were
        // removed and whether their order was kept.
        for (int i = 0; i < 10; ++i) points.push_back(pt(i, 0));
        PointRing r = ringOf(points, true);
        EXPECT_EQ(removeRingPoints(r, c.a, c.b), c.newB) << c.a << " " << c.b;
        std::vector<int> left;
        // Removal closes the gap inside the same array, so the first r.count entries are the
        // remaining points and whatever lies behind them is stale.
        for (int i = 0; i < r.count; ++i) left.push_back(points[i].x);
        EXPECT_EQ(left, c.left) << c.a << " " << c.b;
    }
}

TEST(ShortFitterRing, TangentsUseTheirNeighbourLimitsAndAxisTypes) {
    std::vector<RingPoint> points;
    for (int i = 0; i < 12; ++i) points.push_back(pt(i * 2, 0));
    PointRing r = ringOf(points, false);
    r.p.tangentPoints = 3;
    r.p.tangentReach = 100;
    // Backward: three neighbours at 2, 4, 6 behind; forward: four ahead.
    EXPECT_EQ(tangentBefore(r, 6), (RingVec{0, 12}));
    // RingVec holds y first. The vectors add up to 2 + 4 + 6 = 12 behind and 2 + 4 + 6 + 8 = 20
    // ahead, both pointing along the stroke. Five points follow index 6, so the limit of four
    // comes from the parameters and not from the end of the ring.
    EXPECT_EQ(tangentAfter(r, 6), (RingVec{0, 20}));
    // Lifting the point off the line gives the vectors to its neighbours a y part, which the
    // horizontal type then has to suppress. At y 0 the check would pass without it.
    points[6].y = 3;
    points[6].type = kRingHorizontal;
    EXPECT_EQ(tangentBefore(r, 6).y, 0);
    points[6].type = kRingVertical;
    EXPECT_EQ(tangentAfter(r, 6).x, 0);
    // A tangent node next to a node sharing its y gets no tangent.
    points[6] = pt(12, 0, kRingTangent);
    // Point 6 is back at y 0, level with this neighbour, so the zero vector expected below means
    // that no tangent was found.
    points[5].type = kRingCorner;
    EXPECT_EQ(tangentBefore(r, 6), (RingVec{}));
}

TEST(ShortFitterRing, RunLineErrorFindsBulges) {
    // An arc on one side of its chord bulges; a zigzag does not.
    std::vector<RingPoint> arc, zigzag;
    for (int i = 0; i <= 40; ++i) {
        const double t = i / 40.0;
        // The height rises by 2 units a point to 40 at i = 20 and falls back to 0 at i = 40, so
        // the chord lies on y 0 and the largest error is exactly 40.
        arc.push_back(pt(i * 10, static_cast<int>(std::lround(40 * (1 - std::fabs(2 * t - 1))))));
        zigzag.push_back(pt(i * 10, i % 2 ? 3 : -3));
    }
    PointRing a = ringOf(arc, false), z = ringOf(zigzag, false);
    bool bulge = false;
    EXPECT_EQ(runLineError(a, 0, 40, 100, bulge, false), 40);
    EXPECT_TRUE(bulge);
    EXPECT_EQ(runLineError(a, 0, 40, 10, bulge, false), 11);  // early exit: tolerance + 1
    // Both ends have even indexes and sit at y -3, so the chord runs there and the odd points at y
    // 3 are 6 away from it.
    EXPECT_EQ(runLineError(z, 0, 40, 100, bulge, false), 6);
    EXPECT_FALSE(bulge);
}

TEST(ShortFitterDriver, StraightStrokeGivesTwoCornerNodes) {
    std::vector<RingPoint> points;
    for (int i = 0; i <= 50; ++i) points.push_back(pt(i * 8, i * 4));
    Retained path(fitPointRing(strokeParametersA(), points.data(), static_cast<int32_t>(points.size()), -1, nullptr, 8));
    ASSERT_TRUE(path);
    EXPECT_FALSE(send(sel::GenericPath::IsClosed, path.get()));
    EXPECT_EQ(nodeText(path.get()), "0,0 400,200");
}

TEST(ShortFitterDriver, ForthAndBackStrokeBecomesAThinRectangle) {
    std::vector<RingPoint> points;
    for (int i = 0; i <= 40; ++i) points.push_back(pt(i * 8, 0));
    // The way back starts at 39, so the turning point at x 320 is not doubled, and it ends on the
    // first point again.
    for (int i = 39; i >= 0; --i) points.push_back(pt(i * 8, 0));
    Retained path(fitPointRing(strokeParametersA(), points.data(), static_cast<int32_t>(points.size()), -1, nullptr, 8));
    ASSERT_TRUE(path);
    EXPECT_TRUE(send(sel::GenericPath::IsClosed, path.get()));
    // The line had no width, yet the outline lies 4 units to each side of y 0, giving a shape 8
    // units thick.
    EXPECT_EQ(nodeText(path.get()), "0,4 320,4 320,-4 0,-4");
}

std::vector<RingPoint> circlePoints(int cx, int cy, int radius, int n, int16_t pressure = 0) {
    std::vector<RingPoint> points;
    // The loop includes n, so the list has n + 1 points and ends on its starting point, as a
    // closed stroke does.
    for (int i = 0; i <= n; ++i) {
        const double a = 2 * 3.14159265358979 * i / n;
        points.push_back(pt(cx + static_cast<int>(std::lround(radius * std::cos(a))),
                            cy + static_cast<int>(std::lround(radius * std::sin(a))), kRingPlain, pressure));
    }
    return points;
}

TEST(ShortFitterDriver, ClosedStrokeCircleFitsWithinTolerance) {
    std::vector<RingPoint> points = circlePoints(1000, 1000, 400, 400);
    std::vector<std::pair<double, double>> original;
    // The samples are copied before fitting, because fitPointRing changes the array it is given
    // and the deviation must be measured against the untouched points.
    for (const RingPoint& p : points) original.push_back({p.x, p.y});
    const FitParameters params = strokeParametersA();
    Retained path(fitPointRing(params, points.data(), static_cast<int32_t>(points.size()), -1, nullptr, 8));
    ASSERT_TRUE(path);
    EXPECT_TRUE(send(sel::GenericPath::IsClosed, path.get()));
    const auto nodes = nodesOf(path.get());
    EXPECT_GE(nodes.size(), 2u);
    // The upper bound matters as much as the tolerance: a node at each of the 401 points would
    // also stay close to the circle.
    EXPECT_LE(nodes.size(), 12u);
    EXPECT_LE(largestDeviation(path.get(), original), params.fitTolerance + params.snapDistance);
}

// On a closed ring point 0 opens a peak in y only when the ring does not come down to it.
TEST(ShortFitterClassify, AClosedRingsStartIsAPeakOnlyWhenNothingBeforeItIsHigher) {
    struct Case {
        int startY;
        bool peak;
    };
    for (const Case c : {Case{400, false}, Case{800, true}}) {
        // A tall rectangle walked down its left side from (0, startY), round, and back to it.
        std::vector<RingPoint> points;
        for (int y = c.startY; y > 0; y -= 8) points.push_back(pt(0, y));
        for (int x = 0; x < 200; x += 8) points.push_back(pt(x, 0));
        for (int y = 0; y < 800; y += 8) points.push_back(pt(200, y));
        for (int x = 200; x > 0; x -= 8) points.push_back(pt(x, 800));
        // With startY 400 this loop comes down from 800 to 408, so the point before the start is
        // higher and the start is no peak. With startY 800 it adds nothing, and the start is
        // preceded by the top edge at the same height.
        for (int y = 800; y > c.startY; y -= 8) points.push_back(pt(0, y));
        points.push_back(points.front());
        PointRing r = ringOf(points, true);
        straightenFlatExtremes(r);
        // Only the type of point 0 is compared; the top edge may be marked elsewhere in either
        // case.
        EXPECT_EQ(r.points[0].type == kRingHorizontal, c.peak) << c.startY;
    }
}

// A closed polygon drawn as a stroke: a point every 4 units along its edges, rounded, the start
// repeated at the end.
std::vector<RingPoint> strokedPolygon(const std::vector<std::pair<double, double>>& corners) {
    std::vector<RingPoint> points;
    for (size_t i = 0; i < corners.size(); ++i) {
        const auto [x0, y0] = corners[i];
        const auto [x1, y1] = corners[(i + 1) % corners.size()];
        // The edge length over 4 is cut to a whole number, so the spacing is 4 units or a little
        // more: the side from (45, 169) to (45, 63) is 106 long and gets 26 steps. At least one
        // step keeps a short edge's corner. The end corner is left to the next edge.
        const int steps = std::max(1, static_cast<int>(std::hypot(x1 - x0, y1 - y0) / 4));
        for (int k = 0; k < steps; ++k)
            points.push_back(pt(static_cast<int>(std::lround(x0 + (x1 - x0) * k / steps)),
                                static_cast<int>(std::lround(y0 + (y1 - y0) * k / steps))));
    }
    points.push_back(points.front());
    return points;
}

// The largest distance from the fitted contour to the polygon's edges.
double largestStray(ObjRef path, const std::vector<std::pair<double, double>>& corners) {
    // This measures the opposite direction to largestDeviation: a bulge between samples can leave
    // every sample close to the curve, but it shows up here as curve far from any edge.
    const std::vector<Node> nodes = nodesOf(path);
    double worst = 0;
    for (size_t i = 0; i < nodes.size(); ++i)
        for (int k = 0; k < 64; ++k) {
            const auto [x, y] = segmentPoint(nodes, i, k / 64.0);
            double best = 1e18;
            for (size_t j = 0; j < corners.size(); ++j) {
                const auto [ax, ay] = corners[j];
                const auto [bx, by] = corners[(j + 1) % corners.size()];
                const double dx = bx - ax, dy = by - ay;
                // The projection is clamped to the edge, so beyond its ends the distance goes to
                // the corner. For the edge (0, 0) to (10, 0) and the point (13, 4), t is 1.3,
                // becomes 1, and the distance is 5. Neighbouring corners must differ, or the
                // division is by zero.
                const double t = std::clamp(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
                best = std::min(best, std::hypot(x - ax - t * dx, y - ay - t * dy));
            }
            worst = std::max(worst, best);
        }
    return worst;
}

// Where a closed stroke starts must not matter: starting partway down a side once made a
// horizontal extreme there (a bulge of a hundred units), and starting on a corner lost the corner
// with the repeated last point.
TEST(ShortFitterDriver, AClosedStrokeFitsWhereverItStarts) {
    // The first corner lies on the straight side between (45, 63) and (45, 749), so this stroke
    // starts partway down a side.
    const std::vector<std::pair<double, double>> tall = {{45, 169}, {45, 63}, {360, -178}, {676, 92}, {676, 749},
                                                         {607, 749}, {607, 117}, {360, -110}, {114, 97}, {114, 749},
                                                         {45, 749}};
    const std::vector<std::pair<double, double>> ghe = {{434, 729}, {56, 729}, {56, 0}, {150, 0}, {150, 647},
                                                        {494, 647}, {494, 729}, {643, 877}, {530, 877}};
    const FitParameters params = strokeParametersA();
    // Pointers keep the identity of each outline, which the check for the Ghe below compares.
    for (const auto* corners : {&tall, &ghe}) {
        std::vector<RingPoint> points = strokedPolygon(*corners);
        std::vector<std::pair<double, double>> samples;
        for (const RingPoint& p : points) samples.push_back({p.x, p.y});
        Retained path(fitPointRing(params, points.data(), static_cast<int32_t>(points.size()), -1, nullptr, 8));
        ASSERT_TRUE(path);
        const double limit = params.fitTolerance + params.snapDistance;
        EXPECT_LE(largestDeviation(path.get(), samples), limit) << nodeText(path.get());
        EXPECT_LE(largestStray(path.get(), *corners), limit) << nodeText(path.get());
        // The Ghe starts on a corner: a node stays near it.
        double nearest = 1e18;
        for (const Node& n : nodesOf(path.get()))
            nearest = std::min(nearest, std::hypot(fixedRaw(n.at.x) / 65536.0 - corners->front().first,
                                                   fixedRaw(n.at.y) / 65536.0 - corners->front().second));
        // Only the Ghe is held to this, since the tall outline starts on a straight side where no
        // node is needed.
        if (corners == &ghe) {
            EXPECT_LE(nearest, params.snapDistance) << nodeText(path.get());
        }
    }
}

TEST(ShortFitterDriver, PressureRidesInTheOutgoingControls) {
    std::vector<RingPoint> points;
    for (int i = 0; i <= 60; ++i) points.push_back(pt(i * 8, static_cast<int>(std::lround(100 * std::sin(i / 10.0))), kRingPlain, 20));
    int16_t pressure = 0;
    Retained path(fitPointRing(strokeParametersA(), points.data(), static_cast<int32_t>(points.size()), -1, &pressure, 8));
    ASSERT_TRUE(path);
    EXPECT_EQ(pressure, 1);
    const auto nodes = nodesOf(path.get());
    ASSERT_GE(nodes.size(), 2u);
    // 160 is 8 times the pressure of 20 given to each point. The last node is left out, because no
    // segment leaves the end of an open stroke.
    for (size_t i = 0; i + 1 < nodes.size(); ++i) EXPECT_EQ(nodes[i].out.flags, 160) << i;
}

// The pixel edge of a filled rectangle, as tracing hands it over: one point per boundary pixel
// in ring units (8 per pixel), clockwise from the top left, the start repeated.
std::vector<RingPoint> rectangleEdge(int w, int h) {
    std::vector<RingPoint> points;
    for (int x = 0; x < w; ++x) points.push_back(pt(x * 8, (h - 1) * 8));
    // Each side starts one pixel after the corner that the previous side ended on, so no corner is
    // doubled; only the last loop runs on to the first point. A 30 by 20 rectangle gives 30 + 19 +
    // 29 + 19 = 97 points.
    for (int y = h - 2; y >= 0; --y) points.push_back(pt((w - 1) * 8, y * 8));
    for (int x = w - 2; x >= 0; --x) points.push_back(pt(x * 8, 0));
    for (int y = 1; y < h; ++y) points.push_back(pt(0, y * 8));
    return points;
}

FitParameters tracedParameters() {
    FitParameters p = strokeParametersA();
    p.strokeMode = 0;
    for (int16_t* f : {&p.fitTolerance, &p.straightPairLength, &p.snapDistance, &p.closeDistance, &p.tangentReach,
                       &p.mergeDistance, &p.minAxisLength})
        *f = static_cast<int16_t>(*f * 8 / 8);
    p.penAngle = 8;
    return p;
}

TEST(ShortFitterDriver, TracedRectangleGivesFourCornersAndLines) {
    std::vector<RingPoint> points = rectangleEdge(30, 20);
    Retained path(fitPointRing(tracedParameters(), points.data(), static_cast<int32_t>(points.size()), 0, nullptr, 8));
    ASSERT_TRUE(path);
    EXPECT_TRUE(send(sel::GenericPath::IsClosed, path.get()));
    const auto nodes = nodesOf(path.get());
    // The 97 edge points must shrink to the corners alone: an extra node on a side or a lost
    // corner changes the count.
    EXPECT_EQ(nodes.size(), 4u) << nodeText(path.get());
}

TEST(ShortFitterDriver, LongRunsAreSplitAtMidpoints) {
    std::vector<RingPoint> points;
    // The sine runs to 3.2 radians, a single hump over 65 points, so few natural nodes arise and
    // the limit of 16 has to force the splits.
    for (int i = 0; i <= 64; ++i) points.push_back(pt(i * 8, static_cast<int>(std::lround(200 * std::sin(i / 20.0)))));
    FitParameters p = strokeParametersA();
    p.maxRunPoints = 16;
    int32_t left = 0;
    Retained path(fitPointRing(p, points.data(), static_cast<int32_t>(points.size()), -1, nullptr, 8, &left));
    ASSERT_TRUE(path);
    // No run between consecutive nodes is longer than maxRunPoints.
    int previous = 0, splits = 0;
    // left is the number of points still in the ring after fitting, and what lies beyond it in the
    // array is stale. The types the fitter wrote into the caller's points show where it put nodes.
    for (int i = 1; i < left; ++i) {
        if (points[i].type == kRingPlain) continue;
        EXPECT_LE(i - previous, 16);
        splits += points[i].type == kRingSplitSmooth;
        previous = i;
    }
    EXPECT_GE(splits, 2);
    // If all 65 points stay, their 64 steps need at least four runs of 16, and an open contour of
    // four segments has five nodes.
    EXPECT_GE(nodesOf(path.get()).size(), 5u);
}

TEST(ShortFitterDriver, DegenerateRingsGiveEmptyOrTinyContours) {
    // The points all coincide, so there is no direction to work with, and at n = 0 the data
    // pointer may be null. A path must still come back, with at most two nodes.
    for (int n : {0, 1, 2, 3}) {
        std::vector<RingPoint> points(static_cast<size_t>(n), pt(5, 5));
        for (int16_t mode : {int16_t{-1}, int16_t{0}}) {
            // The parameter set has to match the mode: 0 goes with the traced set and -1 with the
            // stroke set, as in the tests above.
            FitParameters p = mode == 0 ? tracedParameters() : strokeParametersA();
            Retained path(fitPointRing(p, points.data(), n, mode, nullptr, 8));
            ASSERT_TRUE(path);
            EXPECT_LE(send(sel::GenericPath::NodeCount, path.get()), 2) << n << " " << mode;
        }
    }
}

}  // namespace
