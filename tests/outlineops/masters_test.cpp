// Matching the nodes of corresponding master contours, and the pairwise fallback.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "geometry/editing/outlineedit.h"
#include "geometry/paths/charlookup.h"
#include "geometry/paths/comppath.h"
#include "outlineops/operations/masters.h"
#include "runtime/containers/list.h"
#include "tests/geometry/pathtesting.h"
#include "tests/outlineops/enginetesting.h"

using namespace enginetesting;
using pathtesting::polygon;

namespace {

// "x,y x,y ..." of the nodes.
std::string nodesText(ObjRef path) {
    std::string s;
    for (int32_t k = 0; k < nodeCount(path); ++k) {
        NodePoints n;
        getNodePoints(path, k, n);
        // Entry 1 of a node's three points is the node itself. Entries 0 and 2 are the control
        // points before and after it, so a change to a handle alone does not show in this text.
        s += (k ? " " : "") + num(n[1].x) + "," + num(n[1].y);
    }
    return s;
}

ObjRef listOf(const std::vector<ObjRef>& items) {
    ObjRef list = newList();
    for (ObjRef item : items) send(sel::Atom::Append, list, item);
    return list;
}

// A closed contour: a corner node, then curves (six numbers) or lines (two).
ObjRef contour(std::initializer_list<std::vector<double>> segments) {
    ObjRef path = pathtesting::newPath(cls::CubicPath);
    bool first = true;
    for (const std::vector<double>& s : segments) {
        // The first entry must hold two numbers, as it is read as a corner whatever its size.
        // After it, two numbers make a line and any other size is read as a curve of six.
        if (first) send(sel::PointArray::AddCornerPoint, path, U(s[0]), U(s[1]));
        else if (s.size() == 2) send(sel::PointArray::AddLineTo, path, U(s[0]), U(s[1]));
        else send(sel::CubicPath::AddCurveTo, path, U(s[0]), U(s[1]), U(s[2]), U(s[3]), U(s[4]), U(s[5]));
        first = false;
    }
    send(sel::GenericPath::SetClosed, path, true);
    send(sel::GenericPath::Normalize, path);
    return path;
}

// The area of a closed contour through its curves, sampled densely: a node inserted on a curve
// must leave it unchanged.
double area(ObjRef path) {
    const int32_t n = nodeCount(path);
    double sum = 0;
    for (int32_t k = 0; k < n; ++k) {
        NodePoints a, b;
        getNodePoints(path, k, a);
        // The index wraps from the last node to the first, so the path is measured as closed
        // whether or not it is marked so.
        getNodePoints(path, (k + 1) % n, b);
        const double p[4][2] = {{units(a[1].x), units(a[1].y)}, {units(a[2].x), units(a[2].y)},
                                {units(b[0].x), units(b[0].y)}, {units(b[1].x), units(b[1].y)}};
        double lx = p[0][0], ly = p[0][1];
        for (int i = 1; i <= 4096; ++i) {
            const double t = i / 4096.0, s = 1 - t;
            const double x = s * s * s * p[0][0] + 3 * s * s * t * p[1][0] + 3 * s * t * t * p[2][0] + t * t * t * p[3][0];
            const double y = s * s * s * p[0][1] + 3 * s * s * t * p[1][1] + 3 * s * t * t * p[2][1] + t * t * t * p[3][1];
            // Each step adds twice the signed area of the triangle between the origin and the
            // small chord. The sign shows the direction: the square 0,0 0,100 100,100 100,0 runs
            // clockwise and sums to -20000, giving -10000, so a reversed contour would fail the
            // comparisons too.
            sum += lx * y - x * ly;
            lx = x;
            ly = y;
        }
    }
    return sum / 2;
}

// Global so that the hook set in SetUp can reach it without capturing anything.
std::vector<ObjRef> gReported;

// Records the characters reported changed for the test's scope.
class Masters : public ::testing::Test {
protected:
    void SetUp() override {
        // The lookup is shared state that outlives the test, so it is copied whole before one hook
        // is replaced. TearDown puts it back; otherwise later tests would go on adding to
        // gReported.
        fSaved = characterLookup();
        gReported.clear();
        characterLookup().reportCharacterChanged = [](ObjRef ch) { gReported.push_back(ch); };
    }
    void TearDown() override { characterLookup() = fSaved; }
    CharacterLookup fSaved{};
};

TEST_F(Masters, SameNodesInTheSameOrderGainNothing) {
    Retained a(contour({{0, 0}, {0, 100}, {100, 100}, {100, 0}}));
    // By share of the perimeter the nodes of a lie at 0, 0.25, 0.5 and 0.75, those of b (200 + 300
    // + 200 + 300) at 0, 0.2, 0.5 and 0.7. Such differences must still pair the nodes one to one,
    // without adding any.
    Retained b(contour({{0, 0}, {0, 200}, {300, 200}, {300, 0}}));
    Retained c(contour({{10, 10}, {0, 60, 20, 110, 60, 110}, {100, 100}, {100, 0}}));
    Retained list(listOf({a.get(), b.get(), c.get()}));
    // The contours serve as their own characters, so an entry in gReported tells directly which
    // master was changed.
    Retained characters(listOf({a.get(), b.get(), c.get()}));
    // True means that the match was carried out, not that it changed something: here no node is
    // added and no character is reported.
    EXPECT_TRUE(makeMastersCompatible(list.get(), characters.get()));
    EXPECT_EQ(nodesText(a.get()), "0,0 0,100 100,100 100,0");
    EXPECT_EQ(nodesText(b.get()), "0,0 0,200 300,200 300,0");
    EXPECT_EQ(nodeCount(c.get()), 4);
    EXPECT_TRUE(gReported.empty());
}

TEST_F(Masters, AnExtraNodeOnAnEdgeGivesEveryOtherMasterOneAtTheSamePlace) {
    // The second master has a node a third of the way along its top edge; the other two receive
    // one a third of the way along theirs, and nothing else changes.
    Retained a(contour({{0, 0}, {0, 100}, {100, 100}, {100, 0}}));
    Retained b(contour({{0, 0}, {0, 200}, {100, 200}, {300, 200}, {300, 0}}));
    Retained c(contour({{0, 0}, {0, 400}, {400, 400}, {400, 0}}));
    Retained list(listOf({a.get(), b.get(), c.get()}));
    Retained characters(listOf({a.get(), b.get(), c.get()}));
    // Taken before the call, because the repair edits the contours in place.
    const double before[] = {area(a.get()), area(c.get())};
    EXPECT_TRUE(makeMastersCompatible(list.get(), characters.get()));
    EXPECT_EQ(nodesText(b.get()), "0,0 0,200 100,200 300,200 300,0");
    EXPECT_EQ(nodeCount(a.get()), 5);
    EXPECT_EQ(nodeCount(c.get()), 5);
    NodePoints n;
    // The new node goes between the old nodes 1 and 2, the ends of the top edge, so it is found at
    // index 2.
    getNodePoints(a.get(), 2, n);
    // The extra node of b divides its top edge at 100 of 300. The same third is 100 / 3 = 33.33 on
    // a and 400 / 3 = 133.33 on c.
    EXPECT_NEAR(units(n[1].x), 33.33, 0.5);
    EXPECT_NEAR(units(n[1].y), 100, 0.01);
    getNodePoints(c.get(), 2, n);
    EXPECT_NEAR(units(n[1].x), 133.33, 2);
    // This small tolerance holds the new node to the edge itself: one 0.01 units off the top edge
    // of a would change the area by 100 * 0.01 / 2 = 0.5.
    EXPECT_NEAR(area(a.get()), before[0], 1e-6);
    EXPECT_NEAR(area(c.get()), before[1], 1e-6);
    // Only the masters that gained a node are reported, in list order; b already had the node and
    // is left out.
    EXPECT_EQ(gReported, (std::vector<ObjRef>{a.get(), c.get()}));
}

TEST_F(Masters, NodesOnCurvesAndExtraNodesInBothDirections) {
    // A curved blob; the first master has its right curve split at two places, the second its
    // left one at one place. Each receives the other's nodes, shapes unchanged.
    Retained a(contour({{0, 0},
                        {-30, 30, -30, 70, 0, 100},
                        {30, 130, 70, 130, 100, 100},
                        {120, 80, 125, 70, 128, 55},
                        {131, 40, 130, 20, 100, 0},
                        {70, -30, 30, -30, 0, 0}}));
    Retained b(contour({{0, 0},
                        {-40, 20, -45, 40, -45, 50},
                        {-45, 60, -40, 80, 0, 100},
                        {40, 140, 80, 140, 110, 100},
                        {150, 60, 140, 30, 110, 0},
                        {80, -30, 30, -30, 0, 0}}));
    const double before[] = {area(a.get()), area(b.get())};
    Retained list(listOf({a.get(), b.get()}));
    // The list of characters may be null; the contours are matched all the same.
    EXPECT_TRUE(makeMastersCompatible(list.get(), kNullObject));
    EXPECT_EQ(nodeCount(a.get()), nodeCount(b.get()));
    // Equal counts alone would prove little, since both contours begin with five distinct nodes.
    // Four of these correspond, a has its own at 128,55 and b its own at -45,50, so the union is 4
    // + 1 + 1 = 6. The closing point at 0,0 counts as one node with the start.
    EXPECT_EQ(nodeCount(a.get()), 6);
    EXPECT_NEAR(area(a.get()), before[0], 1e-3);
    EXPECT_NEAR(area(b.get()), before[1], 1e-3);
}

TEST_F(Masters, StartPointsInDifferentQuadrantsAreRotatedToACommonExtreme) {
    // The same square, one starting at its lower left, the other at its upper right.
    Retained a(contour({{0, 0}, {0, 100}, {100, 100}, {100, 0}}));
    Retained b(contour({{200, 200}, {200, 0}, {0, 0}, {0, 200}}));
    Retained list(listOf({a.get(), b.get()}));
    // Two nodes tie for topmost in each square. In a the right one is 100,100, so its start moves
    // on by two nodes; b already starts at its own, 200,200, and keeps its order.
    EXPECT_TRUE(makeMastersCompatible(list.get(), kNullObject));
    // Both start at the topmost node (the rightmost of ties), then follow their own order.
    EXPECT_EQ(nodesText(a.get()), "100,100 100,0 0,0 0,100");
    EXPECT_EQ(nodesText(b.get()), "200,200 200,0 0,0 0,200");
}

TEST_F(Masters, SeventeenContoursOrTooFewNodesChangeNothing) {
    std::vector<Retained> held;
    std::vector<ObjRef> contours;
    for (int i = 0; i < 17; ++i) {
        held.emplace_back(contour({{0, 0}, {0, 100}, {100.0 + i, 100}, {100, 0}}));
        contours.push_back(held.back().get());
    }
    Retained extra(contour({{0, 0}, {0, 50}, {0, 100}, {100, 100}, {100, 0}}));
    // The last contour is swapped for one with five nodes. With equal counts everywhere, the four
    // nodes checked below would remain even if the repair had run.
    contours[16] = extra.get();
    Retained list(listOf(contours));
    EXPECT_FALSE(makeMastersCompatible(list.get(), kNullObject));
    EXPECT_EQ(nodeCount(contours[0]), 4);

    Retained dot(pathtesting::newPath(cls::CubicPath));
    // A single node, left open: too little to match against. The refusal must leave the other
    // member of the list, the square, as it was.
    send(sel::PointArray::AddCornerPoint, dot.get(), U(5), U(5));
    Retained square(contour({{0, 0}, {0, 100}, {100, 100}, {100, 0}}));
    Retained pair(listOf({square.get(), dot.get()}));
    EXPECT_FALSE(makeMastersCompatible(pair.get(), kNullObject));
    EXPECT_EQ(nodeCount(square.get()), 4);
}

TEST_F(Masters, CoincidentNodesAndAZeroLengthContourKeepPositionsInRange) {
    // All nodes of the second master on one point: every position is 0; the repair still ends
    // with equal counts and leaves the square's shape.
    Retained a(contour({{0, 0}, {0, 100}, {100, 100}, {100, 0}, {50, -20}}));
    Retained b(contour({{0, 0}, {0, 10}, {10, 10}, {10, 0}}));
    // The nodes are collapsed after contour() has normalized the path, so that the tidying works
    // on a real square and not on coincident nodes. The control points move too, which leaves a
    // total length of 0.
    for (int32_t k = 0; k < 4; ++k) {
        NodePoints n;
        getNodePoints(b.get(), k, n);
        for (PointRecord& p : n) p.x = p.y = U(7);
        setNodePoints(b.get(), k, n);
    }
    Retained list(listOf({a.get(), b.get()}));
    EXPECT_TRUE(makeMastersCompatible(list.get(), kNullObject));
    EXPECT_EQ(nodeCount(a.get()), nodeCount(b.get()));
    // The five nodes of a are unchanged, so the equal count above means that b alone grew, from 4
    // nodes to 5.
    EXPECT_EQ(nodesText(a.get()), "0,0 0,100 100,100 100,0 50,-20");
}

TEST_F(Masters, FallbackGivesBothContoursTheOthersNodes) {
    struct Case {
        // Both contours must end at the expected count, which can exceed the larger one: 4 and 6
        // nodes give 8, not 6. The second case swaps the first, showing that the order of the
        // arguments does not matter.
        int na, nb, expected;
    } cases[] = {{4, 6, 8}, {6, 4, 8}, {3, 5, 6}, {1, 4, 4}};
    auto regular = [](int n, double r) {
        ObjRef path = pathtesting::newPath(cls::CubicPath);
        for (int k = 0; k < n; ++k) {
            const double a = 2 * M_PI * k / n;
            if (k == 0) send(sel::PointArray::AddCornerPoint, path, U(r * std::cos(a)), U(r * std::sin(a)));
            else send(sel::PointArray::AddLineTo, path, U(r * std::cos(a)), U(r * std::sin(a)));
        }
        // A lone node stays open, which makes the last case a contour without a segment of its
        // own.
        send(sel::GenericPath::SetClosed, path, n > 1);
        send(sel::GenericPath::Normalize, path);
        return path;
    };
    for (const Case& c : cases) {
        // The radii differ by a factor of two, so nodes cannot be paired by their distance from
        // each other in units.
        Retained a(regular(c.na, 100)), b(regular(c.nb, 200));
        const double before[] = {area(a.get()), area(b.get())};
        equalizePathPointCounts(a.get(), b.get());
        EXPECT_EQ(nodeCount(a.get()), c.expected) << c.na << " " << c.nb;
        EXPECT_EQ(nodeCount(b.get()), c.expected) << c.na << " " << c.nb;
        EXPECT_NEAR(area(a.get()), before[0], 1e-3);
        EXPECT_NEAR(area(b.get()), before[1], 1e-3);
    }
    // Equal counts are left alone.
    Retained a(regular(5, 100)), b(regular(5, 200));
    equalizePathPointCounts(a.get(), b.get());
    EXPECT_EQ(nodeCount(a.get()), 5);
    EXPECT_EQ(nodeCount(b.get()), 5);
}

TEST_F(Masters, FallbackRefusesContoursTooLongForTheEngine) {
    Retained a(contour({{0, 0}, {0, 20000}, {20000, 20000}, {20000, 0}}));
    Retained b(contour({{0, 0}, {0, 100}, {50, 100}, {100, 100}, {100, 0}}));
    // The perimeter of a is 4 * 20000 = 80000. The counts differ, 4 against 5, so the call cannot
    // end early as it does for equal counts.
    EXPECT_TRUE(failsWith(11500, [&] { equalizePathPointCounts(a.get(), b.get()); }));
    // The failure must come before a receives any node, so that no half-repaired contour is left
    // behind.
    EXPECT_EQ(nodeCount(a.get()), 4);
}

}  // namespace
