// Node insertion and removal: splits, joins, redundant nodes and extreme points.
#include <gtest/gtest.h>

#include "geometry/paths/comppath.h"
#include "geometry/editing/editengine.h"
#include "geometry/editing/editinghooks.h"
#include "geometry/editing/hitnames.h"
#include "fakeengine.h"
#include "geometry/paths/engine.h"
#include "geometry/editing/nodeedit.h"
#include "geometry/editing/selection.h"
#include "pathtesting.h"
#include "runtime/core/failure.h"
#include "geometry/selectors.h"

using namespace pathtesting;

namespace {

// Paths built by appends are in building form until normalised.
ObjRef norm(ObjRef p) {
    send(sel::GenericPath::Normalize, p);
    return p;
}

// A two-node open contour with one curved segment (0,0) -> (100,0), handles up at y = 50.
ObjRef arch() {
    ObjRef p = newPath(cls::CubicPath);
    send(sel::PointArray::AddCornerPoint, p, U(0), U(0));
    send(sel::CubicPath::AddCurveTo, p, U(0), U(50), U(100), U(50), U(100), U(0));
    send(sel::GenericPath::SetClosed, p, false);
    return norm(p);
}

NodePoints& nodeOf(ObjRef p, int32_t k, NodePoints& out) {
    getNodePoints(p, k, out);
    return out;
}

TEST(SplitSegment, InsertsNodeAtNearestPointAndReportsIt) {
    Retained p(arch());
    HitRecord hit{};
    splitSegmentAtPoint(p.get(), 0, U(50), U(37.5), 0x0200 | 0x0080, false, &hit);
    ASSERT_EQ(nodeCount(p.get()), 3);
    NodePoints n;
    nodeOf(p.get(), 1, n);
    EXPECT_NEAR(units(n[1].x), 50, 0.01);
    EXPECT_NEAR(units(n[1].y), 37.5, 0.01);
    EXPECT_EQ(hit.kind, outlineHitKind());
    EXPECT_EQ(hit.index, 1);
    EXPECT_EQ(hit.part, 2);   // 0x0080: the outgoing handle is dragged next
    EXPECT_EQ(hit.flags, 1);  // 0x0200: equal lengths
    EXPECT_TRUE(samePosition(n[0], n[1]));  // a drag option puts the incoming handle on the node
    EXPECT_EQ(n[1].flags & kPointSelected, kPointSelected);
}

TEST(SplitSegment, FarPointChangesNothingUnlessClamped) {
    Retained p(arch());
    HitRecord hit{};
    splitSegmentAtPoint(p.get(), 0, U(500), U(500), 0, false, &hit);
    EXPECT_EQ(hit.kind, -1);
    EXPECT_EQ(nodeCount(p.get()), 2);
    splitSegmentAtPoint(p.get(), 0, U(500), U(500), 0, true, &hit);
    ASSERT_EQ(nodeCount(p.get()), 3);
    NodePoints n;
    nodeOf(p.get(), 1, n);
    EXPECT_EQ(n[1].x, Fixed{0});
    EXPECT_EQ(n[1].y, Fixed{0});
}

TEST(SplitSegment, OpenEndAnswersNoHit) {
    Retained p(arch());
    HitRecord hit{outlineHitKind(), 5, 1, 0};
    splitSegmentAtPoint(p.get(), 1, U(50), U(37.5), 0, false, &hit);
    EXPECT_EQ(hit.kind, -1);
    EXPECT_EQ(nodeCount(p.get()), 2);
}

TEST(SplitSegment, OneNodeClosedContourKeepsBothHandles) {
    Retained p(newPath(cls::CubicPath));
    NodePoints n;
    makeNode(n, 0, 0, -40, 40, 40, 40);
    insertNodeAt(p.get(), 0, false, n);
    send(sel::GenericPath::SetClosed, p.get(), true);
    HitRecord hit{};
    splitSegmentAtPoint(p.get(), 0, U(0), U(30), 0, false, &hit);
    ASSERT_NE(hit.kind, -1);
    ASSERT_EQ(nodeCount(p.get()), 2);
    NodePoints a;
    nodeOf(p.get(), 0, a);
    // The segment (0,0) (40,40) (-40,40) (0,0) is split at t = 0.5: the node's outgoing handle is
    // the left half's first control (20,20), its incoming the right half's last (-20,20).
    EXPECT_EQ(a[2].x, U(20));
    EXPECT_EQ(a[2].y, U(20));
    EXPECT_EQ(a[0].x, U(-20));
    EXPECT_EQ(a[0].y, U(20));
    NodePoints b;
    nodeOf(p.get(), 1, b);
    EXPECT_EQ(b[1].x, Fixed{0});
    EXPECT_EQ(b[1].y, U(30));
}

TEST(JoinSegments, TwoLinesUseFactor1_1875) {
    Retained p(norm(polygon({{0, 0}, {1, 1}, {2, 0}}, false)));
    bool selectedOnly = false;
    struct Once {
        static bool at1(SegmentVisit* v, void* d) {
            SegmentVisit& s = *v;
            if (s.currentIndex == 1) joinSegmentsAtNode(v, d);
            return s.currentIndex == 1;
        }
    };
    forEachSegment(p.get(), &Once::at1, &selectedOnly);
    ASSERT_EQ(nodeCount(p.get()), 2);
    NodePoints a, c;
    nodeOf(p.get(), 0, a);
    nodeOf(p.get(), 1, c);
    EXPECT_DOUBLE_EQ(units(a[2].x), 1.1875);
    EXPECT_DOUBLE_EQ(units(a[2].y), 1.1875);
    EXPECT_DOUBLE_EQ(units(c[0].x), 0.8125);
    EXPECT_DOUBLE_EQ(units(c[0].y), 1.1875);
}

TEST(JoinSegments, DeletingTheEndOfAnOpenContourOnlyRemovesIt) {
    Retained p(norm(polygon({{0, 0}, {10, 10}, {20, 0}}, false)));
    NodePoints n;
    getNodePoints(p.get(), 2, n);
    n[1].flags |= kPointSelected;
    setNodePoints(p.get(), 2, n);
    forEachSegment(p.get(), &deleteSelectedNodeJoining, nullptr);
    ASSERT_EQ(nodeCount(p.get()), 2);
    EXPECT_EQ(walkText(p.get()), "M 0 0 | L 10 10");
}

TEST(JoinSegments, CoincidentNodeAveragesTheMeetingHandles) {
    Retained p(newPath(cls::CubicPath));
    NodePoints n;
    makeNode(n, 0, 0, 0, 0, 10, 20);
    insertNodeAt(p.get(), 0, false, n);
    makeNode(n, 0, 0, 30, -41, 0, 0);
    n[1].flags |= kPointSelected;
    insertNodeAt(p.get(), 1, false, n);
    makeNode(n, 100, 0, 0, 0, 0, 0);
    insertNodeAt(p.get(), 2, false, n);
    forEachSegment(p.get(), &deleteSelectedNodeJoining, nullptr);
    ASSERT_EQ(nodeCount(p.get()), 2);
    NodePoints a;
    getNodePoints(p.get(), 0, a);
    EXPECT_DOUBLE_EQ(units(a[2].x), 20);
    EXPECT_DOUBLE_EQ(units(a[2].y), -10.5);
}

bool joinAtNode1(SegmentVisit* v, void* d) {
    if (v->currentIndex != 1) return false;
    joinSegmentsAtNode(v, d);
    return true;
}

// A fit that reports no curve must not reuse the handles of the join before it.
TEST(JoinSegments, FittedHandlesDoNotLeakIntoTheNextJoin) {
    const auto curvedThree = [] {
        ObjRef p = newPath(cls::CubicPath);
        send(sel::PointArray::AddCornerPoint, p, U(0), U(0));
        send(sel::CubicPath::AddCurveTo, p, U(0), U(20), U(20), U(40), U(40), U(40));
        send(sel::CubicPath::AddCurveTo, p, U(60), U(40), U(80), U(20), U(80), U(0));
        send(sel::GenericPath::SetClosed, p, false);
        return norm(p);
    };
    bool all = false;
    FakePathEngine engine;
    engine.c1 = {U(7), U(7)};
    engine.c2 = {U(8), U(8)};
    engine.emitCurve = true;
    Retained first(curvedThree());
    forEachSegment(first.get(), &joinAtNode1, &all);
    NodePoints a;
    getNodePoints(first.get(), 0, a);
    EXPECT_EQ(a[2].x, U(7));  // the fitted handles are used
    engine.emitCurve = false;
    Retained second(curvedThree());
    forEachSegment(second.get(), &joinAtNode1, &all);
    getNodePoints(second.get(), 0, a);
    EXPECT_EQ(a[2].x, Fixed{0});  // its own outgoing handle (0, 20), not (7, 7)
    EXPECT_EQ(a[2].y, U(20));
    EXPECT_EQ(engine.freed, 2);  // the path sets go after every fit
}

// On a closed contour of two nodes the previous and next node are one node: both changes of the
// join must land in it.
TEST(JoinSegments, TwoNodeClosedContourKeepsBothFittedHandles) {
    Retained p(newPath(cls::CubicPath));
    NodePoints n;
    makeNode(n, 0, 0, 0, -50, 0, 50);
    insertNodeAt(p.get(), 0, false, n);
    makeNode(n, 100, 0, 0, 50, 0, -50);
    insertNodeAt(p.get(), 1, false, n);
    send(sel::GenericPath::SetClosed, p.get(), true);
    FakePathEngine engine;
    engine.c1 = {U(7), U(7)};
    engine.c2 = {U(8), U(9)};
    engine.emitCurve = true;
    bool all = false;
    forEachSegment(p.get(), &joinAtNode1, &all);
    ASSERT_EQ(nodeCount(p.get()), 1);
    NodePoints a;
    getNodePoints(p.get(), 0, a);
    EXPECT_EQ(a[2].x, U(7));  // outgoing: the fit's first control point
    EXPECT_EQ(a[2].y, U(7));
    EXPECT_EQ(a[0].x, U(8));  // incoming: its second
    EXPECT_EQ(a[0].y, U(9));
}

TEST(RemoveRedundantNode, CollinearMiddleGoesSmoothExtremeStays) {
    Retained line(norm(polygon({{0, 0}, {50, 0}, {100, 0}}, false)));
    Fixed tolerance = U(1);
    forEachSegment(line.get(), &removeRedundantNode, &tolerance);
    EXPECT_EQ(nodeCount(line.get()), 2);

    // A smooth node at the top of an arch: the y signs differ on its two sides.
    Retained top(newPath(cls::CubicPath));
    NodePoints n;
    makeNode(n, 0, 0, 0, 0, 0, 30);
    insertNodeAt(top.get(), 0, false, n);
    makeNode(n, 50, 50, -30, 0, 30, 0);
    insertNodeAt(top.get(), 1, false, n);
    makeNode(n, 100, 0, 0, 30, 0, 0);
    insertNodeAt(top.get(), 2, false, n);
    Fixed huge = U(1000);
    forEachSegment(top.get(), &removeRedundantNode, &huge);
    EXPECT_EQ(nodeCount(top.get()), 3);
}

// Straightening a segment and dropping a node from a straight run move the outline by at most a
// quarter of the tolerance, however long the chord (its hundredth would allow far more).
TEST(RemoveRedundantNode, StraightensOnlyWithinAQuarterOfTheTolerance) {
    struct Case {
        double offset;  // of the handles, or of the middle node, from a 1000-unit chord
        bool changed;
    };
    const Case cases[] = {{0.2, true}, {0.5, false}, {3, false}};
    Fixed tolerance = U(1);
    for (const Case& c : cases) {
        Retained curve(newPath(cls::CubicPath));
        send(sel::PointArray::AddCornerPoint, curve.get(), U(0), U(0));
        send(sel::CubicPath::AddCurveTo, curve.get(), U(333), U(c.offset), U(667), U(c.offset), U(1000), U(0));
        send(sel::GenericPath::SetClosed, curve.get(), false);
        norm(curve.get());
        forEachSegment(curve.get(), &removeRedundantNode, &tolerance);
        NodePoints n;
        getNodePoints(curve.get(), 0, n);
        EXPECT_EQ(samePosition(n[2], n[1]), c.changed) << "handles " << c.offset << " off the chord";

        Retained run(norm(polygon({{0, 0}, {500, c.offset}, {1000, 0}}, false)));
        forEachSegment(run.get(), &removeRedundantNode, &tolerance);
        EXPECT_EQ(nodeCount(run.get()), c.changed ? 2 : 3) << "node " << c.offset << " off the line";
    }
}

// A smooth node goes only when the fitted curve gives back the segments on its two sides: here
// the halves of one cubic, joined by a fit that is exact and by one that reshapes them.
TEST(RemoveRedundantNode, JoinsOnlyWhereTheFitGivesBackTheSegments) {
    const CubicSegment whole{{{U(0), U(0)}, {U(0), U(64)}, {U(36), U(100)}, {U(100), U(100)}}};
    CubicSegment first, second;
    splitCubicAt(kFixedHalf, whole, first, second);
    const auto halves = [&] {
        ObjRef p = newPath(cls::CubicPath);
        send(sel::PointArray::AddCornerPoint, p, first.pts[0].x, first.pts[0].y);
        send(sel::CubicPath::AddCurveTo, p, first.pts[1].x, first.pts[1].y, first.pts[2].x, first.pts[2].y, first.pts[3].x,
             first.pts[3].y);
        send(sel::CubicPath::AddCurveTo, p, second.pts[1].x, second.pts[1].y, second.pts[2].x, second.pts[2].y,
             second.pts[3].x, second.pts[3].y);
        send(sel::GenericPath::SetClosed, p, false);
        return norm(p);
    };
    Fixed tolerance = U(1);
    FakePathEngine engine;
    engine.emitCurve = true;
    engine.c1 = whole.pts[1];
    engine.c2 = whole.pts[2];
    Retained exact(halves());
    forEachSegment(exact.get(), &removeRedundantNode, &tolerance);
    ASSERT_EQ(nodeCount(exact.get()), 2);
    NodePoints n;
    getNodePoints(exact.get(), 0, n);
    EXPECT_EQ(n[2].x, whole.pts[1].x);
    EXPECT_EQ(n[2].y, whole.pts[1].y);

    engine.c1 = {U(0), U(50)};  // some seven units off the halves at their join
    engine.c2 = {U(50), U(100)};
    Retained reshaped(halves());
    const std::string before = recordsText(reshaped.get());
    forEachSegment(reshaped.get(), &removeRedundantNode, &tolerance);
    EXPECT_EQ(nodeCount(reshaped.get()), 3);
    EXPECT_EQ(recordsText(reshaped.get()), before);
}

// Collects what collectExtremeInsertions plans for one segment.
std::vector<PointInsertion> plannedFor(const CubicSegment& s) {
    Retained p(newPath(cls::CubicPath));
    send(sel::PointArray::AddCornerPoint, p.get(), s.pts[0].x, s.pts[0].y);
    send(sel::CubicPath::AddCurveTo, p.get(), s.pts[1].x, s.pts[1].y, s.pts[2].x, s.pts[2].y, s.pts[3].x, s.pts[3].y);
    send(sel::GenericPath::SetClosed, p.get(), false);
    norm(p.get());
    Retained insertions(sendClass(sel::Object::New, cls::PointInsertArray));
    ObjRef handle = insertions.get();
    forEachSegment(p.get(), &collectExtremeInsertions, &handle);
    std::vector<PointInsertion> out;
    for (int32_t i = 0; i < pointInsertionCount(handle); ++i) out.push_back(pointInsertionAt(handle, i));
    return out;
}

// One user unit is fromUserUnits(1.0): 0.125 here (125 internal units to 1000 user units).
TEST(ExtremePoints, RuleTable) {
    ASSERT_EQ(fromUserUnits(kFixedOne), kFixedOne / 8);

    struct Case {
        const char* name;
        CubicSegment segment;
        size_t expected;
    } cases[] = {
        {"arch top in the middle", {{{0, 0}, {0, U(50)}, {U(100), U(50)}, {U(100), 0}}}, 1},
        {"S curve: a maximum and a minimum", {{{0, 0}, {0, U(100)}, {U(100), U(-100)}, {U(100), 0}}}, 2},
        {"monotonic curve", {{{0, 0}, {U(30), U(10)}, {U(70), U(90)}, {U(100), U(100)}}}, 0},
        // x extreme at t = 0.0234, 0.35 left of the start and 0.69 above it: only t rules it out.
        {"extreme below t = 1/32", {{{0, 0}, {U(-10), U(10)}, {U(200), U(10)}, {U(100), U(10)}}}, 0},
        {"extreme above t = 31/32", {{{U(100), U(10)}, {U(200), U(10)}, {U(-10), U(10)}, {0, 0}}}, 0},
        {"extreme just inside t = 1/32", {{{0, 0}, {U(-10), U(10)}, {U(130), U(10)}, {U(100), U(10)}}}, 1},
        // y maximum at t = 0.5, 0.625 above the start and exactly one user unit above the end.
        {"one user unit from the end is not enough", {{{0, 0}, {0, U(1)}, {U(100), U(0.5)}, {U(100), U(0.5)}}}, 0},
        {"a little more than one user unit", {{{0, 0}, {0, U(1.015625)}, {U(100), U(0.515625)}, {U(100), U(0.5)}}}, 1},
        // x extreme 75 units away but only 0.04 off in y: the rule is per coordinate.
        {"far away, near in one coordinate", {{{0, 0}, {U(100), 0}, {U(100), U(0.08)}, {0, U(0.08)}}}, 0},
        {"far away in both coordinates", {{{0, 0}, {U(100), 0}, {U(100), U(0.8)}, {0, U(0.8)}}}, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(plannedFor(c.segment).size(), c.expected) << c.name;
}

TEST(ExtremePoints, WithoutForceUnselectedPathIsUntouched) {
    Retained p(arch());
    insertExtremePointsForVect(p.get(), false);
    EXPECT_EQ(nodeCount(p.get()), 2);
    insertExtremePointsForVect(p.get(), true);
    ASSERT_EQ(nodeCount(p.get()), 3);
    EXPECT_EQ(countSelectedPoints(p.get(), nullptr), 0);
    NodePoints n;
    getNodePoints(p.get(), 1, n);
    EXPECT_NEAR(units(n[1].y), 37.5, 0.01);
}

TEST(ExtremePoints, TwoExtremesOnOneSegmentBothLand) {
    // An S curve with a maximum and a minimum in y: both splits must land on the right pieces.
    Retained p(newPath(cls::CubicPath));
    send(sel::PointArray::AddCornerPoint, p.get(), 0, 0);
    send(sel::CubicPath::AddCurveTo, p.get(), U(0), U(100), U(100), U(-100), U(100), 0);
    send(sel::GenericPath::SetClosed, p.get(), false);
    norm(p.get());
    insertExtremePointsForVect(p.get(), true);
    ASSERT_EQ(nodeCount(p.get()), 4);
    NodePoints n1, n2;
    getNodePoints(p.get(), 1, n1);
    getNodePoints(p.get(), 2, n2);
    EXPECT_NEAR(units(n1[1].y), 28.87, 0.05);
    EXPECT_NEAR(units(n2[1].y), -28.87, 0.05);
}

TEST(FindSubpath, LocatesNestedContours) {
    Retained outline(newPath(cls::CompPath));
    ObjRef group = newPath(cls::CompPath);
    ObjRef open = norm(polygon({{0, 0}, {1, 0}}, false));
    send(sel::Atom::Append, compositeMembers(outline.get()), open);
    send(sel::Atom::Append, compositeMembers(outline.get()), group);
    ObjRef inner = norm(polygon({{0, 0}, {1, 0}, {1, 1}}, true));
    send(sel::Atom::Append, compositeMembers(group), inner);
    EXPECT_EQ(findSubpathOfPoint(outline.get(), 1), open);  // the last node of the first member
    EXPECT_EQ(findSubpathOfPoint(outline.get(), 2), inner);  // the first of the next, nested
    EXPECT_EQ(findSubpathOfPoint(outline.get(), 3), inner);
    EXPECT_EQ(findSubpathOfPoint(outline.get(), 5), kNullObject);  // the total count
}

}  // namespace
