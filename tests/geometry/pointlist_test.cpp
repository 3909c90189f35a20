// Point records, their storage operations and the direction of a contour.
#include <gtest/gtest.h>

#include "geometry/paths/pathbase.h"
#include "geometry/paths/shapes.h"
#include "geometry/math/transform.h"
#include "pathtesting.h"
#include "runtime/core/invariants.h"
#include "geometry/selectors.h"

using namespace pathtesting;

namespace {

bool directionCached(ObjRef path) { return (pathFlags(path) & kPathDirectionKnown) != 0; }

ObjRef oval(bool reversed) {
    ObjRef path = newPath(cls::CubicPath);
    PathWalker w;
    initPathAppendWalker(path, w);
    w.pathFlags = kPathClosed | (reversed ? kPathDirectionZero : 0);
    walkOval(U(0), U(0), U(100), U(60), &w);
    return path;
}

// A square with its corners in the order given, closed.
struct DirectionCase {
    const char* name;
    std::vector<std::pair<double, double>> points;
    bool closed;
    int32_t expected;
};

ObjRef polygonFrom(const std::vector<std::pair<double, double>>& points, bool closed, ClassId id) {
    ObjRef path = newPath(id);
    for (size_t i = 0; i < points.size(); ++i) {
        auto [x, y] = points[i];
        if (i == 0) send(sel::PointArray::AddCornerPoint, path, U(x), U(y));
        else send(sel::PointArray::AddLineTo, path, U(x), U(y));
    }
    send(sel::GenericPath::SetClosed, path, closed);
    return path;
}

TEST(PointListDirection, ByContourShape) {
    const DirectionCase cases[] = {
        {"clockwise square", {{0, 0}, {0, 1}, {1, 1}, {1, 0}}, true, 1},
        {"counter-clockwise square", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, true, 0},
        {"extreme point in the middle of the list", {{1, 1}, {1, 0}, {0, 0}, {0, 1}}, true, 1},
        // The leftmost point has both neighbours on its vertical: decided by their heights.
        {"neighbours straight above", {{0, 0}, {0, 10}, {5, 5}, {0, 3}}, true, 1},
        {"neighbours straight above, reversed", {{0, 3}, {5, 5}, {0, 10}, {0, 0}}, true, 0},
        {"duplicate points", {{0, 0}, {0, 0}, {0, 4}, {4, 4}, {4, 4}, {4, 0}}, true, 1},
        // Both sides nearly vertical: the unit vectors round to a tie, the area decides.
        {"hairline sliver", {{0, 0}, {0.001, 1000}, {0.002, 1000}}, true, 1},
        {"hairline sliver, reversed", {{0.002, 1000}, {0.001, 1000}, {0, 0}}, true, 0},
        {"open contour", {{0, 0}, {0, 1}, {1, 1}, {1, 0}}, false, -1},
        {"one record", {{3, 3}}, true, -1},
    };
    for (ClassId id : {cls::CubicPath, cls::QuadPath}) {
        for (const DirectionCase& c : cases) {
            Retained path(polygonFrom(c.points, c.closed, id));
            EXPECT_EQ(pathDirection(path.get()), c.expected) << c.name << " class " << id;
            EXPECT_EQ(directionCached(path.get()), c.expected != -1) << c.name;
        }
    }
}

TEST(PointListDirection, CurvedContours) {
    Retained clockwise(oval(false));
    Retained counter(oval(true));
    EXPECT_EQ(pathDirection(clockwise.get()), 1);
    EXPECT_EQ(pathDirection(counter.get()), 0);
    // The oval starts at its leftmost point: found through the replay of the first segment.
    PointRecord first;
    getPoint(clockwise.get(), 0, first);
    EXPECT_EQ(first.x, Fixed{0});
}

// A vertical line ends at the leftmost point and a curve leaves it steeply: shifting both
// neighbours a unit right would turn the curve's pixel-step neighbour by up to 65 degrees. The
// contour runs counter-clockwise wherever it sits on the sub-unit grid.
TEST(PointListDirection, VerticalLineIntoSteepCurve) {
    for (double x : {0.0, 5.0}) {
        for (int step = 0; step < 16; ++step) {
            double y = -4 + step / 8.0;
            Retained path(newPath(cls::CubicPath));
            ObjRef p = path.get();
            send(sel::PointArray::AddCornerPoint, p, U(x), U(y));
            send(sel::CubicPath::AddCurveTo, p, U(x + 1), U(y + 2.75), U(x + 2.875), U(y + 3.625), U(x + 5.125),
                 U(y + 3.625));
            send(sel::PointArray::AddLineTo, p, U(x + 50), U(y + 3.625));
            send(sel::PointArray::AddLineTo, p, U(x + 50), U(y + 15));
            send(sel::PointArray::AddLineTo, p, U(x), U(y + 15));
            send(sel::GenericPath::SetClosed, p, true);
            EXPECT_EQ(pathDirection(p), 0) << x << " " << y;
            clearCachedDirection(p);
            send(sel::GenericPath::ReverseDirection, p);
            clearCachedDirection(p);
            EXPECT_EQ(pathDirection(p), 1) << x << " " << y << " reversed";
        }
    }
}

// The extreme point starts the contour's first curve: the point before it lies on the closing
// segment, seen only at the end of the walk. (A "D" drawn counter-clockwise from its bottom-left
// corner, as DejaVu Sans draws the bowl of its Phi.)
TEST(PointListDirection, ExtremePointStartsTheFirstCurve) {
    for (bool reversed : {false, true}) {
        Retained path(newPath(cls::CubicPath));
        ObjRef p = path.get();
        send(sel::PointArray::AddCornerPoint, p, U(0), U(0));
        send(sel::PointArray::AddQuadraticTo, p, U(40), U(0), U(40), U(25));
        send(sel::PointArray::AddQuadraticTo, p, U(40), U(50), U(0), U(50));
        send(sel::GenericPath::SetClosed, p, true);
        if (reversed) {
            // The same contour mirrored and reversed: counter-clockwise again, now starting with
            // the curve at its leftmost point after the reversal.
            send(sel::GenericPath::Scale, p, U(-1), U(1));
            send(sel::GenericPath::ReverseDirection, p);
        }
        EXPECT_EQ(pathDirection(p), 0) << reversed;
    }
}

// A closed contour of one node has no segment: no direction, and nothing cached that a later
// walk could pick up.
TEST(PointListDirection, ClosedSingleNodeHasNone) {
    Retained path(newPath(cls::CubicPath));
    send(sel::PointArray::AddCornerPoint, path.get(), U(5), U(5));
    send(sel::GenericPath::Normalize, path.get());
    send(sel::GenericPath::SetClosed, path.get(), true);
    ASSERT_EQ(storedPointCount(path.get()), 3);
    EXPECT_EQ(pathDirection(path.get()), -1);
    EXPECT_FALSE(directionCached(path.get()));
}

TEST(PointListDirection, CacheFollowsChanges) {
    Retained path(polygon({{0, 0}, {0, 1}, {1, 1}, {1, 0}}, true));
    ObjRef p = path.get();
    ASSERT_EQ(pathDirection(p), 1);

    // A reversal flips the cached value without a new walk.
    send(sel::GenericPath::ReverseDirection, p);
    EXPECT_TRUE(directionCached(p));
    EXPECT_EQ(pathDirection(p), 0);
    send(sel::GenericPath::ReverseDirection, p);
    EXPECT_EQ(pathDirection(p), 1);

    PointRecord r;
    getPoint(p, 3, r);
    setPoint(p, 3, r);  // same position
    EXPECT_TRUE(directionCached(p));
    r.flags = kPointSelected;
    setPoint(p, 3, r);
    EXPECT_TRUE(directionCached(p));
    r.x += kFixedEpsilon;
    setPoint(p, 3, r);

    EXPECT_FALSE(directionCached(p));

    EXPECT_EQ(pathDirection(p), 1);
    send(sel::GenericPath::SetClosed, p, true);
    EXPECT_FALSE(directionCached(p));
}

// A mirror reverses a contour: the cached direction must not survive it.
TEST(PointListDirection, TransformDropsCache) {
    Retained path(polygon({{0, 0}, {0, 1}, {1, 1}, {1, 0}}, true));
    ASSERT_EQ(pathDirection(path.get()), 1);
    send(sel::GenericPath::Scale, path.get(), U(-1), U(1));
    EXPECT_FALSE(directionCached(path.get()));
    EXPECT_EQ(pathDirection(path.get()), 0);
    send(sel::GenericPath::Translate, path.get(), U(10), U(0));
    EXPECT_EQ(pathDirection(path.get()), 0);
}

TEST(PointListDirection, CountChangesDropCache) {
    Retained path(polygon({{0, 0}, {0, 1}, {1, 1}, {1, 0}}, true));
    ObjRef p = path.get();
    auto cachedAfter = [&](auto change) {
        pathDirection(p);
        change();
        return directionCached(p);
    };
    int32_t n = storedPointCount(p);
    EXPECT_FALSE(cachedAfter([&] { send(sel::PointArray::InsertPoints, p, 3, n); }));
    EXPECT_FALSE(cachedAfter([&] { send(sel::PointArray::RemovePoints, p, 3, n); }));
    EXPECT_FALSE(cachedAfter([&] { send(sel::PointArray::SetPointCount, p, n); }));
}

// ---- Storage ----

TEST(PointArrayStorage, InsertRemoveAndResize) {
    Retained path(polygon({{0, 0}, {1, 0}, {2, 0}}, false));  // 7 records
    ObjRef p = path.get();
    ASSERT_EQ(recordsText(p), "0,0:3 0,0:2 1,0:2 1,0:3 1,0:2 2,0:2 2,0:3");

    send(sel::PointArray::InsertPoints, p, 2, 1);  // count first, index second
    EXPECT_EQ(storedPointCount(p), 9);
    EXPECT_EQ(elementCount(p), 9);
    PointRecord r;
    getPoint(p, 3, r);
    EXPECT_EQ(r.x, U(0));  // the record that was at 1 moved up by 2

    send(sel::PointArray::RemovePoints, p, 2, 1);
    EXPECT_EQ(recordsText(p), "0,0:3 0,0:2 1,0:2 1,0:3 1,0:2 2,0:2 2,0:3");

    // A run that reaches the end truncates to the index.
    send(sel::PointArray::RemovePoints, p, 100, 4);
    EXPECT_EQ(storedPointCount(p), 4);
    EXPECT_EQ(elementCount(p), 4);

    send(sel::PointArray::SetPointCount, p, 6);
    getPoint(p, 5, r);
    EXPECT_EQ(r.kind, 0);  // new records start zero
    EXPECT_EQ(send(sel::PointArray::StoredPointCount, p), 6);
}

TEST(PointArrayStorage, BadIndicesAreRefused) {
    Retained path(polygon({{0, 0}, {1, 0}}, false));
    ObjRef p = path.get();
    int32_t n = storedPointCount(p);
    PointRecord r{};
    auto rangeError = [](auto call) {
        Failure failure{};
        bool ok = tryWithFailureFrame(call, &failure);
        return !ok && failure.code == kErrRange;
    };
    EXPECT_TRUE(rangeError([&] { getPoint(p, n, r); }));
    EXPECT_TRUE(rangeError([&] { getPoint(p, -1, r); }));
    EXPECT_TRUE(rangeError([&] { setPoint(p, n, r); }));
    EXPECT_TRUE(rangeError([&] { send(sel::PointArray::InsertPoints, p, 1, n + 1); }));
    EXPECT_TRUE(rangeError([&] { send(sel::PointArray::RemovePoints, p, 1, -1); }));
    PointRecord buffer[8];
    EXPECT_TRUE(rangeError([&] { send(sel::PointList::GetPoints, p, n - 1, 2, buffer); }));
    EXPECT_EQ(storedPointCount(p), n);
}

// A path read from a file is refused unless its stored count is its element count.
TEST(PointArrayStorage, StoredCountMustMatchElements) {
    Retained path(polygon({{0, 0}, {1, 0}}, false));
    EXPECT_TRUE(checkInvariants(path.get()));
    writeField<int32_t>(path.get(), kPointCountOffset, 9);
    EXPECT_FALSE(checkInvariants(path.get()));
    writeField<int32_t>(path.get(), kPointCountOffset, -1);
    EXPECT_FALSE(checkInvariants(path.get()));
    writeField<int32_t>(path.get(), kPointCountOffset, 4);
}

TEST(PointArrayStorage, SetFirstNodeRotatesClosedPathsOnly) {
    Retained open(polygon({{0, 0}, {1, 0}, {2, 0}}, false));
    std::string before = recordsText(open.get());
    send(sel::PointList::SetFirstNode, open.get(), 3);
    EXPECT_EQ(recordsText(open.get()), before);

    Retained closed(newPath(cls::QuadPath));
    ObjRef q = closed.get();
    send(sel::PointArray::AddCornerPoint, q, U(0), U(0));
    send(sel::PointArray::AddLineTo, q, U(1), U(0));
    send(sel::PointArray::AddLineTo, q, U(1), U(1));
    send(sel::GenericPath::SetClosed, q, true);
    before = recordsText(q);
    send(sel::PointList::SetFirstNode, q, 0);
    EXPECT_EQ(recordsText(q), before);
    send(sel::PointList::SetFirstNode, q, 2);
    EXPECT_EQ(recordsText(q), "1,0:3 1,1:2 1,1:3 0,0:3 1,0:2");
}

TEST(PointArrayStorage, InsertPointCopiesPerClass) {
    PointRecord r = makePoint(U(7), U(8), kPointNode);
    Retained cubic(polygon({{0, 0}, {1, 0}}, false));
    send(sel::PointList::InsertPoint, cubic.get(), 0, &r);
    EXPECT_EQ(storedPointCount(cubic.get()), 7);
    Retained quad(polygon({{0, 0}, {1, 0}}, false, cls::QuadPath));
    send(sel::PointList::InsertPoint, quad.get(), 0, &r);
    EXPECT_EQ(recordsText(quad.get()), "7,8:3 7,8:3 0,0:3 1,0:2 1,0:3");
    EXPECT_TRUE(send(sel::PointList::IsNodePoint, quad.get(), 0));
    EXPECT_FALSE(send(sel::PointList::IsNodePoint, quad.get(), 3));
}

TEST(PointArrayStorage, CloseContourAddsTheClosingLine) {
    Retained path(polygon({{0, 0}, {4, 0}, {4, 4}}, false, cls::QuadPath));
    send(sel::PointArray::CloseContour, path.get());
    EXPECT_TRUE(isClosedPath(path.get()));
    EXPECT_EQ(recordsText(path.get()), "0,0:3 4,0:2 4,0:3 4,4:2 4,4:3 0,0:2 0,0:3");
    send(sel::PointArray::CloseContour, path.get());  // already back at the start
    EXPECT_EQ(storedPointCount(path.get()), 7);
}

// ---- Geometric operations and node removal ----

TEST(GenericPathGeometry, TransformsMoveEveryRecord) {
    Retained path(polygon({{1, 0}, {2, 0}}, false));
    send(sel::GenericPath::Translate, path.get(), U(10), U(20));
    EXPECT_EQ(recordsText(path.get()), "11,20:3 11,20:2 12,20:2 12,20:3");
    send(sel::GenericPath::Scale, path.get(), U(2), U(0.5));
    EXPECT_EQ(recordsText(path.get()), "22,10:3 22,10:2 24,10:2 24,10:3");
    send(sel::GenericPath::Rotate, path.get(), U(90));
    EXPECT_EQ(recordsText(path.get()), "-10,22:3 -10,22:2 -10,24:2 -10,24:3");
    send(sel::GenericPath::Skew, path.get(), U(1), U(0));
    EXPECT_EQ(recordsText(path.get()), "12,22:3 12,22:2 14,24:2 14,24:3");
}

TEST(GenericPathGeometry, RemoveNodeKeepShapeStretchesNeighbours) {
    Retained path(newPath(cls::CubicPath));
    ObjRef p = path.get();
    NodePoints a, k, b;
    makeNode(a, 0, 0, 0, 0, 1, 1);     // out (1, 1)
    makeNode(k, 10, 0, -2, 0, 2, 0);   // in (8, 0), out (12, 0): d1 = 2, d2 = 4
    makeNode(b, 20, 0, -1, 1, 0, 0);   // in (19, 1)
    insertNodeAt(p, 0, false, a);
    insertNodeAt(p, 1, false, k);
    insertNodeAt(p, 2, false, b);
    send(sel::GenericPath::SetClosed, p, true);
    send(sel::GenericPath::RemoveNodeKeepShape, p, 1);
    ASSERT_EQ(nodeCount(p), 2);
    NodePoints n0, n1;
    getNodePoints(p, 0, n0);
    getNodePoints(p, 1, n1);
    EXPECT_EQ(formatUnits(n0[2].x) + "," + formatUnits(n0[2].y), "2,2");    // 1 + 2 x (1, 1) - node
    EXPECT_EQ(formatUnits(n1[0].x) + "," + formatUnits(n1[0].y), "18,2");   // node + 2 x (-1, 1)
}

TEST(GenericPathGeometry, RemoveNodeKeepShapeWrapsOnOpenContours) {
    Retained path(newPath(cls::CubicPath));
    ObjRef p = path.get();
    NodePoints a, b, c;
    makeNode(a, 0, 0, -1, 0, 1, 0);
    makeNode(b, 10, 0, -1, 0, 1, 1);
    makeNode(c, 20, 0, -1, 0, 1, 0);
    insertNodeAt(p, 0, false, a);
    insertNodeAt(p, 1, false, b);
    insertNodeAt(p, 2, false, c);
    // Node 0's previous neighbour is the last node, even though the contour is open.
    send(sel::GenericPath::RemoveNodeKeepShape, p, 0);
    ASSERT_EQ(nodeCount(p), 2);
    NodePoints last;
    getNodePoints(p, 1, last);
    EXPECT_EQ(formatUnits(last[2].x), "22");  // 20 + (d2 / d1 = 2) x 1
}

TEST(GenericPathConversion, CubicPathConvertsToItself) {
    Retained path(polygon({{0, 0}, {1, 0}}, false));
    EXPECT_EQ(send(sel::GenericPath::ConvertToCubic, path.get()), path.get());

    Retained quad(newPath(cls::QuadPath));
    send(sel::PointArray::AddCornerPoint, quad.get(), U(0), U(0));
    send(sel::PointArray::AddQuadraticTo, quad.get(), U(3), U(3), U(6), U(0));
    send(sel::GenericPath::SetClosed, quad.get(), true);
    Retained cubic(send(sel::GenericPath::ConvertToCubic, quad.get()));
    ASSERT_TRUE(isMemberOf(cubic.get(), cls::CubicPath));
    EXPECT_EQ(walkText(cubic.get()), "M 0 0 | C 2 2 4 2 6 0 | L 0 0 | Z");
    EXPECT_EQ(pathDirection(cubic.get()), 1);
}

}  // namespace
