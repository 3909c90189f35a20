// Overlap removal on path sets, and the segment tests of contours.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <random>

#include "geometry/math/intersect.h"
#include "outlineops/engine/engineheap.h"
#include "outlineops/engine/nesting.h"
#include "outlineops/engine/overlap.h"
#include "outlineops/engine/winding.h"
#include "tests/outlineops/enginetesting.h"

using namespace enginetesting;

namespace {

// Each contour of the result in order as "area/group".
std::string resultText(const PathSet* set) {
    if (set == nullptr) return "null";
    std::string s;
    for (const PathSetContour* c = firstContour(set); c; c = nextContour(c)) {
        char b[48];
        std::snprintf(b, sizeof b, "%s%g/%d", s.empty() ? "" : " ", std::round(area(c) * 100) / 100, c->group);
        s += b;
    }
    return s;
}

struct Rect {
    double x0, y0, x1, y1;
    bool clockwise = true;
};

TEST_F(EngineTest, OverlapRemovalOfRectangles) {
    struct Case {
        const char* name;
        std::vector<Rect> rects;
        FillRule rule;
        const char* expected;  // area/group of each contour, in order; holes negative
    } cases[] = {
        {"two overlapping, the same way", {{0, 0, 10, 10}, {5, 5, 15, 15}}, FillRule::kNonzero, "175/1"},
        {"two overlapping, counter-clockwise", {{0, 0, 10, 10, false}, {5, 5, 15, 15, false}}, FillRule::kNonzero, "175/1"},
        {"hyphen", {{5.75, 30, 35.5, 39, false}, {9.5, 33.75, 39.25, 42.75, false}}, FillRule::kNonzero, "399/1"},
        // Their common part winds 0 under nonzero: a hole.
        {"two overlapping, opposite ways", {{0, 0, 10, 10}, {5, 5, 15, 15, false}}, FillRule::kNonzero, "175/1 -25/1"},
        {"one exactly on top of the other", {{0, 0, 10, 10}, {0, 0, 10, 10}}, FillRule::kNonzero, "100/1"},
        {"side by side on a shared edge", {{0, 0, 10, 10}, {10, 0, 20, 10}}, FillRule::kNonzero, "200/1"},
        {"sharing part of an edge", {{0, 0, 10, 10}, {10, 5, 20, 15}}, FillRule::kNonzero, "200/1"},
        // Regions that touch only at a point stay apart.
        {"touching at a corner", {{0, 0, 10, 10}, {10, 10, 20, 20}}, FillRule::kNonzero, "100/1 100/2"},
        {"touching at a corner, even-odd", {{0, 0, 10, 10}, {10, 10, 20, 20}}, FillRule::kEvenOdd, "100/1 100/2"},
        {"a square inside, nonzero", {{0, 0, 10, 10}, {2, 2, 8, 8}}, FillRule::kNonzero, "100/1"},
        {"a square inside, even-odd", {{0, 0, 10, 10}, {2, 2, 8, 8}}, FillRule::kEvenOdd, "100/1 -36/1"},
        {"a hole drawn the other way", {{0, 0, 10, 10}, {2, 2, 8, 8, false}}, FillRule::kNonzero, "100/1 -36/1"},
        {"a cross", {{0, 4, 10, 6}, {4, 0, 6, 10}}, FillRule::kNonzero, "36/1"},
        {"disjoint", {{0, 0, 10, 10}, {20, 0, 30, 10}}, FillRule::kNonzero, "100/1 100/2"},
    };
    for (const Case& c : cases) {
        PathSet* set = newPathSet();
        for (const Rect& r : c.rects) addRect(set, r.x0, r.y0, r.x1, r.y1, r.clockwise);
        PathSet* result = removeOverlaps(set, c.rule);
        EXPECT_EQ(resultText(result), c.expected) << c.name;
        if (result) {
            EXPECT_EQ(result->overlapResult, 1);
        }
        freeAllPathSets();
    }
}

TEST_F(EngineTest, AFigureEightTurnsBothLobesClockwise) {
    PathSet* set = newPathSet();
    addPolygon(set, {{0, 0}, {0, 10}, {10, 0}, {10, 10}});  // the two lobes meet at (5, 5)
    PathSet* result = removePathSetOverlaps(set);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->contourCount, 2);
    double total = 0;
    for (const PathSetContour* c = firstContour(result); c; c = nextContour(c)) {
        EXPECT_EQ(contourDirection(c), 2);
        total += area(c);
    }
    EXPECT_NEAR(total, 50, 1e-3);
    for (double x = 0.5; x < 10; x += 1)
        for (double y = 0.5; y < 10; y += 1)
            EXPECT_EQ(pathSetWinding(result, U(x), U(y)), pathSetWinding(set, U(x), U(y)) != 0 ? 1 : 0) << x << "," << y;
}

TEST_F(EngineTest, EachOuterContourComesBeforeItsHoles) {
    PathSet* set = newPathSet();
    addRect(set, 0, 0, 10, 10);
    addRect(set, 2, 2, 8, 8, false);
    addRect(set, 20, 0, 30, 10);
    addRect(set, 22, 2, 28, 8, false);
    addRect(set, 4, 4, 6, 6);  // an island in the first hole
    PathSet* result = removePathSetOverlaps(set);
    const std::string text = resultText(result);
    // Groups ascending; in each, the outer contour first.
    EXPECT_TRUE(text == "100/1 -36/1 4/2 100/3 -36/3" || text == "100/1 -36/1 100/2 -36/2 4/3" ||
                text == "4/1 100/2 -36/2 100/3 -36/3")
        << text;
}

TEST_F(EngineTest, CurvedContoursCrossingAndEvenOddOfTheUnion) {
    PathSet* set = newPathSet();
    for (double dx : {0.0, 30.0}) {
        // A circle-like contour of four cubics, clockwise.
        const double k = 0.5523 * 50, cx = 50 + dx, cy = 50;
        beginPathSetContour(set, U(cx - 50), U(cy));
        addPathSetCurve(set, U(cx - 50), U(cy + k), U(cx - k), U(cy + 50), U(cx), U(cy + 50));
        addPathSetCurve(set, U(cx + k), U(cy + 50), U(cx + 50), U(cy + k), U(cx + 50), U(cy));
        addPathSetCurve(set, U(cx + 50), U(cy - k), U(cx + k), U(cy - 50), U(cx), U(cy - 50));
        addPathSetCurve(set, U(cx - k), U(cy - 50), U(cx - 50), U(cy - k), U(cx - 50), U(cy));
        closePathSetContour(set);
    }
    PathSet* result = removePathSetOverlaps(set);
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(result->contourCount, 1);
    // Inside the union the merged contour winds once: nonzero and even-odd agree everywhere.
    for (double x = -5; x <= 135; x += 7.3)
        for (double y = -5; y <= 105; y += 6.1) {
            const int32_t before = pathSetWinding(set, U(x), U(y));
            const int32_t after = pathSetWinding(result, U(x), U(y));
            EXPECT_EQ(after, before != 0 ? 1 : 0) << x << "," << y;
        }
}

// A circle-like contour of four cubics, clockwise.
void addCircle(PathSet* set, double cx, double cy, double r) {
    const double k = 0.5523 * r;
    beginPathSetContour(set, U(cx - r), U(cy));
    addPathSetCurve(set, U(cx - r), U(cy + k), U(cx - k), U(cy + r), U(cx), U(cy + r));
    addPathSetCurve(set, U(cx + k), U(cy + r), U(cx + r), U(cy + k), U(cx + r), U(cy));
    addPathSetCurve(set, U(cx + r), U(cy - k), U(cx + k), U(cy - r), U(cx), U(cy - r));
    addPathSetCurve(set, U(cx - k), U(cy - r), U(cx - r), U(cy - k), U(cx - r), U(cy));
    closePathSetContour(set);
}

// A loop over its copy moved by a little more than the snapping distance between end points: the
// crossings lie within that distance of the end points, which used to leave the edges crossing
// without a shared vertex and the trace refused (8202). End points lying on the other contour's
// edges now become vertices of both.
TEST_F(EngineTest, CopiesMovedByLessThanTheirTolerancesMerge) {
    for (double r : {0.3, 2.0, 40.0})
        for (auto [dx, dy] : {std::pair{0.0161, 0.0}, {0.0, 0.0161}, {0.0161, 0.0161}, {0.0295, 0.0}, {0.02, 0.0}}) {
            SCOPED_TRACE(testing::Message() << "r " << r << " moved " << dx << "," << dy);
            PathSet* set = newPathSet();
            addCircle(set, 10, 10, r);
            addCircle(set, 10 + dx, 10 + dy, r);
            PathSet* result = nullptr;
            Failure failure{};
            ASSERT_TRUE(tryWithFailureFrame([&] { result = removeOverlaps(set, FillRule::kNonzero); }, &failure)) << failure.code;
            ASSERT_NE(result, nullptr);
            EXPECT_EQ(result->contourCount, 1);
            // The result winds once wherever either copy fills, nowhere else (away from the
            // band of a few tolerances along the edges, where the merge may move them).
            const auto onEdge = [&](double x, double y) {
                return std::fabs(std::hypot(x - 10, y - 10) - r) < 0.03 ||
                       std::fabs(std::hypot(x - 10 - dx, y - 10 - dy) - r) < 0.03;
            };
            for (double x = 10 - 1.1 * r; x < 10 + 1.1 * r; x += 0.0917 * r)
                for (double y = 10 - 1.1 * r; y < 10 + 1.1 * r; y += 0.0793 * r)
                    if (!onEdge(x, y)) {
                        EXPECT_EQ(pathSetWinding(result, U(x), U(y)), pathSetWinding(set, U(x), U(y)) != 0 ? 1 : 0)
                            << x << "," << y;
                    }
            freeAllPathSets();
        }
}

// Three contours of wild cubics inside a box of 0.06 units: the intersection pass used to split
// an edge, snap the short piece away and split it again without end. It ends now, and quickly.
TEST_F(EngineTest, TinyTangledCubicsEnd) {
    PathSet* set = newPathSet();
    const auto contour = [&](std::initializer_list<double> v) {
        const double* p = v.begin();
        beginPathSetContour(set, U(p[0]), U(p[1]));
        for (p += 2; p + 6 <= v.end(); p += 6) addPathSetCurve(set, U(p[0]), U(p[1]), U(p[2]), U(p[3]), U(p[4]), U(p[5]));
        closePathSetContour(set);
    };
    contour({0.0239258, -0.0146484, -0.00976562, 0.00512695, -0.0256348, -0.0168457, -0.0161133, 0.00195312,
             -0.0310059, 0.0119629, 0.0305176, 0.0290527, -0.0161133, -0.0258789, 0.0090332, 0.0012207, -0.00610352,
             0.0258789, -0.020752, 0.00878906, -0.017334, -0.0229492, 0.0090332, -0.0119629, 0.0119629, -0.020752});
    contour({-0.00708008, 0.0012207, -0.0205078, -0.013916, -0.0290527, -0.0290527, 0.0065918, -0.0109863,
             -0.0102539, -0.00219727, -0.00170898, -0.0273438, -0.0305176, 0.0090332, 0.0114746, -0.0253906, 0.0297852,
             -0.0270996, -0.0166016, 0.029541, 0.0195312, 0.0273438, 0.0241699, 0.019043, 0.0231934, -0.0258789});
    contour({-0.00735474, 0.00309753, -0.0207825, -0.0120392, -0.0293274, -0.0271759, 0.00631714, -0.0091095,
             -0.0105286, -0.000320435, -0.00198364, -0.0254669, -0.0307922, 0.01091, 0.0112, -0.0235138, 0.0295105,
             -0.0252228, -0.0168762, 0.0314178, 0.0192566, 0.0292206, 0.0238953, 0.0209198, 0.0229187, -0.0240021});
    const auto start = std::chrono::steady_clock::now();
    Failure failure{};
    const bool finished = tryWithFailureFrame([&] { removeOverlaps(set, FillRule::kNonzero); }, &failure);
    EXPECT_TRUE(finished || failure.code == kEngineErrorWorkBudget) << failure.code;
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.0);
}

// A stadium: a bar of the given length with round ends of the radius, clockwise.
void addStadium(PathSet* set, double x, double y, double length, double r) {
    const double k = 0.5523 * r;
    beginPathSetContour(set, U(x), U(y - r));
    addPathSetCurve(set, U(x - k), U(y - r), U(x - r), U(y - k), U(x - r), U(y));
    addPathSetCurve(set, U(x - r), U(y + k), U(x - k), U(y + r), U(x), U(y + r));
    addPathSetLine(set, U(x + length), U(y + r));
    addPathSetCurve(set, U(x + length + k), U(y + r), U(x + length + r), U(y + k), U(x + length + r), U(y));
    addPathSetCurve(set, U(x + length + r), U(y - k), U(x + length + k), U(y - r), U(x + length), U(y - r));
    closePathSetContour(set);
}

// Shapes over a copy of themselves moved by an eighth of a unit (one unit of a font of 1000
// units drawn at the editor's 125-unit em), merged as the merge command does it: the result winds
// once wherever the source fills under the rule and nowhere else. Under nonzero such pairs came
// back empty; under even-odd the thin regions between the copies (the crescents either side of a
// dot, the slivers along a stadium) were dropped.
TEST_F(EngineTest, CopiesMovedByAnEighthKeepEveryRegionTheRuleFills) {
    struct Case {
        const char* name;
        void (*add)(PathSet*, double dx, double dy);
        double x0, y0, x1, y1;  // the box sampled
    } cases[] = {
        {"dot", [](PathSet* s, double dx, double dy) { addCircle(s, 20 + dx, 20 + dy, 6); }, 13, 13, 27, 27},
        {"stadium", [](PathSet* s, double dx, double dy) { addStadium(s, 10 + dx, 20 + dy, 20, 4); }, 5, 15, 35, 25},
        {"bar", [](PathSet* s, double dx, double dy) { addRect(s, 10 + dx, 10 + dy, 30 + dx, 14 + dy); }, 9, 9, 31, 15},
    };
    for (const Case& c : cases)
        for (bool evenOdd : {false, true})
            for (auto [dx, dy] : {std::pair{0.125, 0.0}, {0.0, 0.125}, {0.125, 0.125}}) {
                SCOPED_TRACE(testing::Message() << c.name << (evenOdd ? " even-odd" : " nonzero") << " moved " << dx << ","
                                                << dy);
                PathSet* set = newPathSet();
                c.add(set, 0, 0);
                c.add(set, dx, dy);
                setPathSetFillRule(set, evenOdd ? FillRule::kEvenOdd : FillRule::kNonzero);
                PathSet* result = nullptr;
                Failure failure{};
                ASSERT_TRUE(tryWithFailureFrame([&] { result = removePathSetOverlaps(set); }, &failure))
                    << failure.code;
                ASSERT_NE(result, nullptr);
                int wrong = 0, filled = 0;
                // A fine grid, so that the thin regions (an eighth of a unit wide) are sampled.
                for (double x = c.x0 + 0.0113; x < c.x1; x += 0.0417)
                    for (double y = c.y0 + 0.0071; y < c.y1; y += 0.0391) {
                        const int32_t w = pathSetWinding(set, U(x), U(y));
                        const bool inside = evenOdd ? (w & 1) != 0 : w != 0;
                        // Points within a few tolerances of an edge of either copy may go either way.
                        bool nearEdge = false;
                        for (double ex : {-0.02, 0.02})
                            for (double ey : {-0.02, 0.02})
                                nearEdge = nearEdge || pathSetWinding(set, U(x + ex), U(y + ey)) != w;
                        if (nearEdge) continue;
                        filled += inside;
                        if (pathSetWinding(result, U(x), U(y)) != (inside ? 1 : 0)) ++wrong;
                    }
                EXPECT_GT(filled, 0);
                EXPECT_EQ(wrong, 0) << "of " << filled << " filled";
                freeAllPathSets();
            }
}

// Whether the result winds once wherever the source fills under the rule and nowhere else, on a
// grid over the box, away from the source's edges (points within a few tolerances of one may go
// either way). Answers the count of points where it does not; filled counts the filled points.
int wrongWindings(const PathSet* set, const PathSet* result, bool evenOdd, double x0, double y0, double x1, double y1,
                  double step, int& filled) {
    int wrong = 0;
    filled = 0;
    for (double x = x0 + 0.0113; x < x1; x += step)
        for (double y = y0 + 0.0071; y < y1; y += step) {
            const int32_t w = pathSetWinding(set, U(x), U(y));
            bool nearEdge = false;
            for (double ex : {-0.02, 0.02})
                for (double ey : {-0.02, 0.02}) nearEdge = nearEdge || pathSetWinding(set, U(x + ex), U(y + ey)) != w;
            if (nearEdge) continue;
            const bool inside = evenOdd ? (w & 1) != 0 : w != 0;
            filled += inside;
            if (pathSetWinding(result, U(x), U(y)) != (inside ? 1 : 0)) ++wrong;
        }
    return wrong;
}

// A contour that runs out along an edge of another and straight back: with the edge under it,
// three edges lie on top of each other there. Only the copies running the edge's way were
// dropped; both halves of the spike stayed, and where the boundary turned away from them on the
// same side at both ends the trace went round the two without end (8202). A single curve out and
// back was one edge from a vertex to itself, which the trace took again and again.
TEST_F(EngineTest, AContourRunningOutAndBackAlongAnEdgeMerges) {
    struct Case {
        const char* name;
        void (*add)(PathSet*);
        double x0, y0, x1, y1;  // the box sampled
        const char* expected;   // area/group of each contour, or null
    } cases[] = {
        // A crossed quadrilateral, each lobe a triangle, with spikes along two of its sides.
        {"a bow tie with two spikes",
         [](PathSet* s) {
             addPolygon(s, {{0, 1}, {3, 2}, {3, 4}, {1, 0}});
             addPolygon(s, {{3, 2}, {3, 4}});
             addPolygon(s, {{0, 1}, {3, 2}});
         },
         -1, -1, 4, 5, "1.2/1 1.2/2"},
        {"a curve out along a square's side and back",
         [](PathSet* s) {
             addRect(s, 0, 0, 10, 10);
             beginPathSetContour(s, 0, 0);
             addPathSetCurve(s, 0, 0, 0, U(12), 0, 0);
             closePathSetContour(s);
         },
         -1, -1, 11, 11, "100/1"},
        {"a curve out along a square's side and back, the square counter-clockwise",
         [](PathSet* s) {
             addRect(s, 0, 0, 10, 10, false);
             beginPathSetContour(s, 0, 0);
             addPathSetCurve(s, 0, U(12), 0, 0, 0, 0);
             closePathSetContour(s);
         },
         -1, -1, 11, 11, "100/1"},
        // A contour of curves out and back along lines, drawn on a grid of 4 units, and copies
        // moved by fractions of it: the choices of the trace at the vertices of their many
        // overlapping pieces led into a loop that never came back to its start (8202).
        {"copies of curves out and back",
         [](PathSet* s) {
             for (auto [dx, dy] : {std::pair{0.0, 0.0}, {-0.25, -29.5}, {-30.5, -15.0}, {-32.75, 10.0}}) {
                 const auto X = [dx](double x) { return U(x + dx); };
                 const auto Y = [dy](double y) { return U(y + dy); };
                 beginPathSetContour(s, X(-4), Y(-4));
                 addPathSetCurve(s, X(-4), Y(-4), X(-4), Y(152), X(-4), Y(-4));
                 addPathSetCurve(s, X(-4), Y(-472), X(96), Y(-460), X(56), Y(-4));
                 addPathSetCurve(s, X(-4), Y(-4), X(-4), Y(-4), X(-4), Y(-124));
                 addPathSetCurve(s, X(-152), Y(-316), X(64), Y(-256), X(-64), Y(4));
                 addPathSetLine(s, X(-236), Y(-236));
                 addPathSetCurve(s, X(-236), Y(-236), X(-236), Y(-4), X(-4), Y(-4));
                 addPathSetCurve(s, X(-4), Y(-4), X(-4), Y(-4), X(-4), Y(152));
                 addPathSetCurve(s, X(-4), Y(-4), X(-4), Y(-472), X(96), Y(-460));
                 closePathSetContour(s);
             }
         },
         -280, -510, 100, 170, nullptr},
        // Drawn on a grid of 4 units: a loop through one point twice, the spike along its first
        // line, and a crossed contour of lines and cubics through both.
        {"tangled contours on a coarse grid",
         [](PathSet* s) {
             beginPathSetContour(s, U(460), U(448));
             addPathSetCurve(s, U(448), U(448), U(448), U(448), U(448), U(448));
             addPathSetLine(s, U(0), U(204));
             addPathSetCurve(s, U(-96), U(-308), U(32), U(-440), U(448), U(448));
             closePathSetContour(s);
             addPolygon(s, {{448, 448}, {0, 204}});
             beginPathSetContour(s, U(-96), U(-308));
             addPathSetLine(s, U(-440), U(100));
             addPathSetCurve(s, U(-132), U(-4), U(8), U(344), U(-20), U(0));
             addPathSetLine(s, U(480), U(0));
             addPathSetCurve(s, U(132), U(0), U(-32), U(-428), U(0), U(0));
             closePathSetContour(s);
         },
         -450, -320, 470, 460, nullptr},
    };
    for (const Case& c : cases)
        for (bool evenOdd : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (evenOdd ? " even-odd" : " nonzero"));
            PathSet* set = newPathSet();
            c.add(set);
            PathSet* result = nullptr;
            Failure failure{};
            ASSERT_TRUE(tryWithFailureFrame([&] { result = removeOverlaps(set, evenOdd ? FillRule::kEvenOdd : FillRule::kNonzero); }, &failure))
                << failure.code;
            ASSERT_NE(result, nullptr);
            int filled = 0;
            const double step = (c.x1 - c.x0) / 97;
            EXPECT_EQ(wrongWindings(set, result, evenOdd, c.x0, c.y0, c.x1, c.y1, step, filled), 0)
                << "of " << filled << " filled";
            EXPECT_GT(filled, 0);
            if (c.expected != nullptr) {
                EXPECT_EQ(resultText(result), c.expected);
            }
            freeAllPathSets();
        }
}

// Five hundred squares apart and one around one of them. A contour found inside the one being put
// in the nesting tree sends every contour after it back through the tree, each walking all the
// others: the work grows with the square of the contours, and the fixed budget for contradictory
// relations ran out (8202) with the tree sound. Whether the enclosing square goes into the tree
// first or last depends on the operation, so each runs with it drawn first and drawn last.
TEST_F(EngineTest, ManySquaresBesideOneAroundAnotherNest) {
    for (bool aroundDrawnFirst : {true, false})
        for (bool overlapRemoval : {true, false}) {
            SCOPED_TRACE(testing::Message() << (aroundDrawnFirst ? "drawn first" : "drawn last")
                                            << (overlapRemoval ? ", overlap removal" : ", nesting"));
            PathSet* set = newPathSet();
            if (aroundDrawnFirst) addRect(set, -1, -1, 3, 3);
            for (int k = 0; k < 500; ++k) addRect(set, 4.0 * (k % 25), 4.0 * (k / 25), 4.0 * (k % 25) + 2, 4.0 * (k / 25) + 2);
            if (!aroundDrawnFirst) addRect(set, -1, -1, 3, 3);
            PathSet* result = nullptr;
            Failure failure{};
            ASSERT_TRUE(tryWithFailureFrame(
                [&] {
                    if (overlapRemoval) result = removeOverlaps(set, FillRule::kEvenOdd);
                    else buildContourNestingTree(set);
                },
                &failure))
                << failure.code;
            const PathSet* nested = overlapRemoval ? result : set;
            ASSERT_NE(nested, nullptr);
            EXPECT_EQ(nested->contourCount, 501);
            int holes = 0;
            for (const PathSetContour* c = firstContour(nested); c; c = nextContour(c)) {
                if (overlapRemoval) {
                    holes += area(c) < 0;
                } else {
                    holes += c->depth == 2;
                    EXPECT_LE(c->depth, 2);
                }
            }
            EXPECT_EQ(holes, 1);  // the square at (0, 0), inside the one around it
            freeAllPathSets();
        }
}

// The sweep answers exactly what the winding of the whole set answers, on curves, on edges that
// run along the probe line, at vertices and far outside: over contours of segments that run one
// way in y, few and many (twenty-four copies moved apart), beside a curve that turns back in y
// and a contour left open, with points on the half-unit grid (level with many ends) and between
// its lines.
void addSweepShapes(PathSet* set, double dx, double dy, bool bowTie = true) {
    addCircle(set, 20 + dx, 20 + dy, 10);
    addCircle(set, 25 + dx, 20 + dy, 10);
    addRect(set, dx, dy, 30 + dx, 10 + dy, false);
    if (bowTie) addPolygon(set, {{dx, dy}, {dx, 40 + dy}, {40 + dx, dy}, {40 + dx, 40 + dy}});
}

TEST_F(EngineTest, WindingSweepAgreesWithTheSetWinding) {
    enum class Kind { kOneWay, kTurningAndOpen, kCopies };
    const std::pair<Kind, const char*> cases[] = {
        {Kind::kOneWay, "one way in y"},
        {Kind::kTurningAndOpen, "a curve turning back in y and an open contour"},
        {Kind::kCopies, "twenty-four copies"},
    };
    for (const auto& [kind, name] : cases) {
        PathSet* set = newPathSet();
        addSweepShapes(set, 0, 0);
        // Twenty-four copies (without the bow tie's long diagonals) make a set large enough for the
        // grid; the curve and the open contour (left open as the last one) go with them.
        if (kind != Kind::kOneWay)
            for (int k = 1; k < 24; ++k) addSweepShapes(set, 2.5 * (k % 4), 1.5 * (k / 4), false);
        if (kind == Kind::kTurningAndOpen) {
            beginPathSetContour(set, U(5), U(30));
            addPathSetCurve(set, U(10), U(45), U(20), U(45), U(25), U(30));
            addPathSetLine(set, U(15), U(5));
            closePathSetContour(set);
            beginPathSetContour(set, U(2), U(2));
            addPathSetLine(set, U(38), U(12.25));
            addPathSetLine(set, U(20), U(37));
        }
        std::vector<FixedPoint> points;
        for (double x = -3; x <= 50; x += 0.5)
            for (double y = -3; y <= 50; y += 0.5) {
                points.push_back({U(x), U(y)});
                points.push_back({U(x + 0.173), U(y + 0.0917)});
            }
        // One sweep answers several calls: the second asks for the points the other way round and
        // the third for a few of them, so nothing of an earlier call may stay in its counts.
        const WindingSweep sweep(set);
        std::vector<FixedPoint> reversed(points.rbegin(), points.rend());
        std::vector<FixedPoint> some(points.begin() + 100, points.begin() + 700);
        for (const std::vector<FixedPoint>* asked : {&points, &reversed, &some}) {
            std::vector<int16_t> w;
            sweep.windings(*asked, w);
            ASSERT_EQ(w.size(), asked->size());
            int nonzero = 0;
            for (size_t i = 0; i < asked->size(); ++i) {
                const FixedPoint p = (*asked)[i];
                EXPECT_EQ(w[i], pathSetWinding(set, p.x, p.y)) << name << ": " << units(p.x) << "," << units(p.y);
                nonzero += w[i] != 0;
            }
            if (asked != &some) {
                EXPECT_GT(nonzero, 2000) << name;
            }
        }
        freeAllPathSets();
    }
}

TEST_F(EngineTest, NothingClosedGivesNull) {
    PathSet* set = newPathSet();
    beginPathSetContour(set, 0, 0);
    addPathSetLine(set, U(10), 0);
    addPathSetLine(set, U(10), U(10));
    EXPECT_EQ(removePathSetOverlaps(set), nullptr);
    set->userWord = 7;
    addRect(set, 0, 0, 5, 5);
    PathSet* result = removePathSetOverlaps(set);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->userWord, 7);
    EXPECT_EQ(resultText(result), "25/1");
}

TEST_F(EngineTest, ACancelAtAnyPollLeavesNoChunk) {
    static int polls, cancelAt;
    bool finished = false;
    for (cancelAt = 1; !finished && cancelAt < 500; ++cancelAt) {
        polls = 0;
        PathSet* set = newPathSet();
        addRect(set, 0, 0, 10, 10);
        addRect(set, 5, 5, 15, 15);
        addRect(set, 7, 0, 9, 20);
        const PathEngineCancelCallback previous = setPathEngineCancelCallback([] { return ++polls == cancelAt; });
        Failure failure{};
        finished = tryWithFailureFrame([&] { removePathSetOverlaps(set); }, &failure);
        setPathEngineCancelCallback(previous);
        if (!finished) {
            EXPECT_EQ(failure.code, 8201) << cancelAt;
        }
        freeAllPathSets();
        EXPECT_EQ(engineChunkCount(), 0);
    }
    EXPECT_TRUE(finished);
    EXPECT_GT(cancelAt, 10);
}

TEST_F(EngineTest, SegmentTestsOfContours) {
    PathSet* set = newPathSet();
    addRect(set, 0, 0, 10, 10);
    EXPECT_TRUE(isSimpleContour(firstContour(set)));
    EXPECT_TRUE(hasDistinctNodes(firstContour(set)));
    addPolygon(set, {{0, 0}, {0, 10}, {10, 0}, {10, 10}});  // a figure eight
    EXPECT_FALSE(isSimpleContour(firstContour(set)));
    EXPECT_TRUE(splitLocalSelfCrossings(firstContour(set)));
    EXPECT_EQ(firstContour(set)->pointCount, 7);  // both crossing edges split at (5, 5)
    addPolygon(set, {{0, 0}, {0, 10}, {10, 10}, {10, 0.01}, {10, 0}});
    EXPECT_FALSE(hasDistinctNodes(firstContour(set)));
}

}  // namespace

// The stem of an inverted exclamation mark over a copy of itself moved up by an eighth of a unit
// (one unit of its 1000-unit em): its slanted sides nearly coincide with the copy's, and the merge
// used to lose the whole stem.
TEST_F(EngineTest, AStemOverItsCopyMovedUpAnEighthKeepsItsArea) {
    PathSet* set = newPathSet();
    for (double dy : {0.0, 0.125})
        addPolygon(set, {{15.25, -25.625 + dy}, {25.625, -25.625 + dy}, {25.625, 16.625 + dy}, {22.875, 44.5 + dy},
                         {18.0, 44.5 + dy}, {15.25, 16.625 + dy}});
    PathSet* result = nullptr;
    Failure failure{};
    ASSERT_TRUE(tryWithFailureFrame([&] { result = removeOverlaps(set, FillRule::kNonzero); }, &failure)) << failure.code;
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(result->contourCount, 1);
    for (auto [x, y] : {std::pair{20.0, -25.5}, {20.0, 0.0}, {16.0, 20.0}, {18.5, 30.0}, {20.0, 44.55}})
        EXPECT_EQ(pathSetWinding(result, U(x), U(y)), 1) << x << "," << y;
    for (auto [x, y] : {std::pair{20.0, -25.7}, {20.0, 44.7}, {24.0, 40.0}, {14.0, 0.0}})
        EXPECT_EQ(pathSetWinding(result, U(x), U(y)), 0) << x << "," << y;
}

// A dagger (Termes' "died") over a copy of itself moved across by an eighth of a unit: the top
// and bottom edges of its arms run 5 degrees off the move, so each lies a hundredth of a unit
// from its copy, a sliver inside the union. Probes 10 tolerances out from an edge inside the
// union crossed the sliver and kept the edge, and the trace through the kept edges left
// nothing at all under nonzero winding.
TEST_F(EngineTest, ADaggerOverItsCopyMovedAcrossAnEighthKeepsItsArea) {
    PathSet* set = newPathSet();
    for (double dx : {0.0, 0.125}) {
        const auto curve = [&](double a, double b, double c, double d, double x, double y) {
            addPathSetCurve(set, U(a + dx), U(b), U(c + dx), U(d), U(x + dx), U(y));
        };
        beginPathSetContour(set, U(67.5 + dx), U(49.875));
        addPathSetLine(set, U(67.5 + dx), U(62.625));
        curve(58.5, 61.375, 49.5, 60.625, 40.375, 60.375);
        curve(40.625, 67.875, 41.375, 75.375, 42.625, 82.75);
        addPathSetLine(set, U(29.875 + dx), U(82.75));
        curve(31.125, 75.375, 31.875, 67.875, 32.125, 60.375);
        curve(23.0, 60.625, 14.0, 61.375, 5.0, 62.625);
        addPathSetLine(set, U(5.0 + dx), U(49.875));
        curve(14.0, 51.125, 23.0, 51.875, 32.125, 52.125);
        curve(32.0, 34.75, 31.25, 17.375, 29.875, 0.0);
        addPathSetLine(set, U(42.625 + dx), U(0.0));
        curve(41.25, 17.375, 40.5, 34.75, 40.375, 52.125);
        curve(49.5, 51.875, 58.5, 51.125, 67.5, 49.875);
        closePathSetContour(set);
    }
    PathSet* result = nullptr;
    Failure failure{};
    ASSERT_TRUE(tryWithFailureFrame([&] { result = removeOverlaps(set, FillRule::kNonzero); }, &failure))
        << failure.code;
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(result->contourCount, 1);
    for (auto [x, y] : {std::pair{36.0, 56.0}, {10.0, 56.0}, {36.0, 5.0}, {36.0, 80.0}, {62.0, 56.0}, {5.06, 56.0}})
        EXPECT_EQ(pathSetWinding(result, U(x), U(y)), 1) << x << "," << y;
    for (auto [x, y] : {std::pair{20.0, 70.0}, {20.0, 40.0}, {4.9, 56.0}, {67.7, 56.0}})
        EXPECT_EQ(pathSetWinding(result, U(x), U(y)), 0) << x << "," << y;
}

// Cubics that run one way in x and in y, a second one moved off the first by a few times the
// margin the proof keeps: whenever the proof says they lie apart, the intersection search finds
// nothing either way round. Moves reach from inside the tolerance to well past the margin, at
// sizes from a fraction of a unit to a thousand units, straight segments and curves alike.
TEST_F(EngineTest, CubicsProvedApartHaveNoIntersection) {
    std::mt19937 random(7);
    const auto uniform = [&](double low, double high) { return std::uniform_real_distribution<double>(low, high)(random); };
    const auto oneWayCubic = [&](double size, bool straight) {
        const double sx = uniform(0, 1) < 0.5 ? -1 : 1, sy = uniform(0, 1) < 0.5 ? -1 : 1;
        double x = uniform(-500, 500), y = uniform(-500, 500);
        CubicSegment c;
        c.pts[0] = {U(x), U(y)};
        for (int i = 1; i < 4; ++i) {
            x += sx * uniform(0, size);
            y += sy * uniform(0, size);
            c.pts[i] = {U(x), U(y)};
        }
        if (straight) c.pts[1] = c.pts[0], c.pts[2] = c.pts[3];
        return c;
    };
    int apart = 0, crossing = 0;
    for (double size : {0.05, 1.0, 40.0, 1000.0}) {
        for (int i = 0; i < 5000; ++i) {
            const CubicSegment a = oneWayCubic(size, i % 3 == 0);
            CubicSegment b = oneWayCubic(size, i % 5 == 0);
            // b starts near a point of a, up to about five times the margin away.
            const double reach = uniform(0, 5) * (0.03 + 0.003 * size), angle = uniform(0, 2 * std::numbers::pi);
            const double t = uniform(0, 1);
            const double dx = (1 - t) * units(a.pts[0].x) + t * units(a.pts[3].x) + reach * std::cos(angle) - units(b.pts[0].x);
            const double dy = (1 - t) * units(a.pts[0].y) + t * units(a.pts[3].y) + reach * std::sin(angle) - units(b.pts[0].y);
            for (FixedPoint& p : b.pts) p = {p.x + U(dx), p.y + U(dy)};
            const bool proved = cubicsProvablyApart(a, b);
            for (bool swap : {false, true}) {
                CubicSegment x = swap ? b : a, y = swap ? a : b, a1, a2, b1, b2;
                const bool found = intersectCubicSegments(x, y, a1, a2, b1, b2);
                EXPECT_FALSE(proved && found) << "size " << size << " case " << i;
                crossing += found;
            }
            apart += proved;
        }
    }
    // Both outcomes are common, so the pairs reach the edge of the proof.
    EXPECT_GT(apart, 4000);
    EXPECT_GT(crossing, 4000);
}
