// The node and handle rules under drags, the circle construction of automatic handles, the node
// passes and transforming parts of a path.
#include <gtest/gtest.h>

#include <cmath>

#include "editingtesting.h"
#include "geometry/editing/handles.h"
#include "geometry/editing/hitnames.h"
#include "runtime/containers/list.h"
#include "geometry/selectors.h"

using namespace editingtesting;
using pathtesting::units;

namespace {

constexpr uint16_t kAuto = kPointAutomaticHandle;

TransformRecord translation(double dx, double dy) {
    TransformRecord m;
    makeTranslateMatrix(m, U(dx), U(dy));
    return m;
}

struct Node {
    NodePoints points;
};
Node nodeRecord(const NodeDesc& s) {
    Node r;
    fillNode(r.points, s);
    return r;
}

double lengthOf(const PointRecord& a, const PointRecord& b) { return std::hypot(units(a.x - b.x), units(a.y - b.y)); }

// ---- Dragging one handle ----

TEST(HandleDrag, SmoothNodeKeepsTheOppositeHandleOpposite) {
    const Node node = nodeRecord({0, 0, -10, 0, 10, 0, kPointSmooth});
    const TransformRecord toAbove = translation(-10, 20);  // (10, 0) to (0, 20)
    NodePoints out;
    EXPECT_TRUE(moveHandleConstrained(kNullObject, &node.points, 0, kPartOutgoing, 0, &toAbove, out, false));
    EXPECT_EQ(nodeText(out), "0,-10 | 0,0 | 0,20");  // the incoming handle keeps its length 10

    EXPECT_TRUE(moveHandleConstrained(kNullObject, &node.points, 0, kPartOutgoing, kReferenceEqualLengths, &toAbove, out, false));
    EXPECT_EQ(nodeText(out), "0,-20 | 0,0 | 0,20");

    // Without a matrix nothing moves and nothing is reported.
    EXPECT_FALSE(moveHandleConstrained(kNullObject, &node.points, 0, kPartOutgoing, 0, nullptr, out, false));
    EXPECT_EQ(nodeText(out), "-10,0 | 0,0 | 10,0");
}

TEST(HandleDrag, KindsDecideHowTheHandleFollows) {
    const TransformRecord drag = translation(3, 4);
    struct Case {
        const char* name;
        NodeDesc node;
        const char* expected;
        uint16_t outFlags;  // of the dragged handle afterwards
    } cases[] = {
        {"corner: follows, loses automatic", {0, 0, -10, 0, 10, 0, kPointCorner, kAuto, kAuto}, "-10,0 | 0,0 | 13,4", 0},
        {"no kind: stays", {0, 0, -10, 0, 10, 0, 0, 0, kAuto}, "-10,0 | 0,0 | 10,0", kAuto},
        {"smooth: both lose automatic", {0, 0, -10, 0, 10, 0, kPointSmooth, kAuto, kAuto}, "-9.558,-2.941 | 0,0 | 13,4", 0},
    };
    for (const Case& c : cases) {
        const Node node = nodeRecord(c.node);
        NodePoints out;
        moveHandleConstrained(kNullObject, &node.points, 0, kPartOutgoing, 0, &drag, out, false);
        EXPECT_EQ(nodeText(out), c.expected) << c.name;
        EXPECT_EQ(out[2].flags, c.outFlags) << c.name;
        if (c.node.flags & kPointSmooth) {
            EXPECT_EQ(out[0].flags, 0) << c.name;
        }
    }
}

TEST(HandleDrag, TangentHandleSlidesAlongTheStraightSide) {
    // The segment into the tangent node comes from (-10, 0); its outgoing handle stays on the
    // positive x axis.
    Retained path(contour({{-10, 0, 0, 0, 0, 0, kPointCorner},
                           {0, 0, 0, 0, 4, 0, kPointTangent},
                           {20, 10, 0, 0, 0, 0, kPointCorner}},
                          false));
    NodePoints out;
    const TransformRecord ahead = translation(1, 5);  // to (5, 5): projection 5
    moveHandleConstrained(path.get(), nullptr, 1, kPartOutgoing, 0, &ahead, out, false);
    EXPECT_NEAR(units(out[2].x), 5, 0.01);
    EXPECT_EQ(out[2].y, Fixed{0});
    const TransformRecord behind = translation(-9, 3);  // to (-5, 3): behind the node
    moveHandleConstrained(path.get(), nullptr, 1, kPartOutgoing, 0, &behind, out, false);
    EXPECT_EQ(pointText(out[2]), "0,0");

    // The incoming handle slides on the line of the next segment, away from it.
    const TransformRecord back = translation(-8, -2);  // (0, 0) to (-8, -2)
    moveHandleConstrained(path.get(), nullptr, 1, kPartIncoming, 0, &back, out, false);
    EXPECT_NEAR(units(out[0].x), -7.2, 0.1);
    EXPECT_NEAR(units(out[0].y), -3.6, 0.1);
    EXPECT_NEAR(units(out[0].x) / units(out[0].y), 2.0, 0.01);  // on the line through (20, 10)
}

// ---- The circle construction ----

TEST(CircleTangent, PointsInTheSenseOfTravel) {
    struct Case {
        const char* name;
        double x0, y0, x1, y1, x2, y2;
        double dx, dy;  // expected direction
    } cases[] = {
        {"clockwise over the top", -10, 0, 0, 10, 10, 0, 1, 0},
        {"counter-clockwise over the top", 10, 0, 0, 10, -10, 0, -1, 0},
        {"collinear: the chord", 0, 0, 5, 0, 10, 0, 1, 0},
        {"quarter circle", 10, 0, 7.0710678, 7.0710678, 0, 10, -1, 1},
        {"a huge radius: the chord", 0, 0, 1000, 0.05, 2000, 0, 1, -0.00005},
        {"too far apart: the chord", -5000, 0, 0, 100, 3000, 20, 1, -0.0266667},
    };
    for (const Case& c : cases) {
        FixedPoint t;
        tangentOfCircleThrough(U(c.x0), U(c.y0), U(c.x1), U(c.y1), U(c.x2), U(c.y2), t);
        const double length = std::hypot(units(t.x), units(t.y));
        ASSERT_GT(length, 0) << c.name;
        const double expected = std::hypot(c.dx, c.dy);
        EXPECT_NEAR(units(t.x) / length, c.dx / expected, 0.002) << c.name;
        EXPECT_NEAR(units(t.y) / length, c.dy / expected, 0.002) << c.name;
    }
}

TEST(CircleTangent, AnglesOnTheCircleGrowCounterClockwise) {
    struct Case {
        int32_t x, y;
        int32_t angle;  // 1/16 degree
    } cases[] = {
        {100, 0, 0},     {0, 100, 1440},  {-100, 0, 2880}, {0, -100, 4320},
        {71, 71, 720},   {-71, 71, 2160}, {-71, -71, 3600}, {71, -71, 5040},
        {87, 50, 480},   {50, 87, 960},   {-87, -50, 3360}, {87, -50, 5280},
    };
    for (const Case& c : cases) {
        const int64_t r2 = int64_t{c.x} * c.x + int64_t{c.y} * c.y;
        EXPECT_NEAR(angleOnCircle(c.x, c.y, r2), c.angle, 8) << c.x << "," << c.y;
    }
}

// ---- Moving a node and re-deriving handles ----

TEST(NodeMove, AutomaticHandlesFollowTheCircleThroughTheNeighbours) {
    // B lies on the circle through A and C centred at (50, 0): its tangent is horizontal.
    Retained path(contour({{0, 0, 0, 0, 0, 0, kPointCorner},
                           {50, 50, -5, 0, 5, 0, kPointSmooth, kAuto, kAuto},
                           {100, 0, 0, 0, 0, 0, kPointCorner}},
                          false));
    NodePoints out;
    EXPECT_TRUE(moveNodeWithHandles(path.get(), nullptr, 1, nullptr, out, false));
    const double k = 25559.0 / 65536;
    EXPECT_NEAR(units(out[0].x), 50 - k * std::hypot(50, 50), 0.02);
    EXPECT_NEAR(units(out[0].y), 50, 0.02);
    EXPECT_NEAR(units(out[2].x), 50 + k * std::hypot(50, 50), 0.02);

    // Moving C re-derives B's outgoing handle from the new chord (0.39 of its length).
    transformPathPart(path.get(), outlineHitKind(), PointReference{2, kPartNode, 0}, translation(0, -40), kNullObject);
    NodePoints b;
    getNodePoints(path.get(), 1, b);
    EXPECT_NEAR(lengthOf(b[2], b[1]), k * std::hypot(50, 90), 0.02);
    EXPECT_NEAR(lengthOf(b[0], b[1]), k * std::hypot(50, 50), 0.02);
}

TEST(NodeMove, CornerAndTangentRules) {
    // A corner node's automatic handles point toward smooth neighbours along the circle through
    // them and retract toward any other.
    Retained path(contour({{0, 0, 0, 0, 0, 0, kPointCorner},
                           {50, 50, 0, 0, 0, 0, kPointSmooth},
                           {100, 0, -10, 10, 10, 0, kPointCorner, kAuto, kAuto}},
                          false));
    NodePoints out;
    EXPECT_TRUE(moveNodeWithHandles(path.get(), nullptr, 2, nullptr, out, false));
    // The circle through A, C and B is centred at (50, 0): at C its tangent toward B is vertical.
    EXPECT_NEAR(units(out[0].x), 100, 0.01);
    EXPECT_NEAR(units(out[0].y), 25559.0 / 65536 * std::hypot(50, 50), 0.02);
    EXPECT_EQ(pointText(out[2]), "100,0");  // no next node: retracted

    // A tangent node's handles point away from the opposite neighbour; an automatic one next to
    // a corner neighbour retracts, another keeps its length.
    Retained tangent(contour({{0, 0, 0, 0, 0, 0, kPointCorner},
                              {10, 0, -3, 1, 0, 4, kPointTangent, kAuto, 0},
                              {10, 20, 0, 0, 0, 0, kPointCorner}},
                             false));
    EXPECT_TRUE(moveNodeWithHandles(tangent.get(), nullptr, 1, nullptr, out, false));
    EXPECT_EQ(pointText(out[0]), "10,0");   // automatic, previous node not smooth
    EXPECT_EQ(pointText(out[2]), "14,0");   // length 4, away from the previous node

    // A matrix moves only a selected node (or every node with moveAll), neighbours likewise.
    const Node plain = nodeRecord({5, 5, 0, 0, 0, 0, kPointCorner});
    const TransformRecord right = translation(10, 0);
    EXPECT_FALSE(moveNodeWithHandles(kNullObject, &plain.points, 0, &right, out, false));
    EXPECT_EQ(pointText(out[1]), "5,5");
    EXPECT_TRUE(moveNodeWithHandles(kNullObject, &plain.points, 0, &right, out, true));
    EXPECT_EQ(pointText(out[1]), "15,5");
}

// ---- Node passes ----

struct Visits {
    int changed = 0;
    NodeVisitFn pass;
};

bool countingPass(NodeVisit* visit, void* data) {
    Visits& v = *static_cast<Visits*>(data);
    v.pass(visit, nullptr);
    if (visit->changed) ++v.changed;
    return false;
}

TEST(NodePasses, AlignSmoothHandlesPutsThemOnOneLine) {
    Retained path(contour({{0, 0, -10, 2, 20, 0, kPointSmooth}, {50, 0, -10, 0, 0, 10, kPointCorner}}, false));
    Visits visits{0, &alignSmoothHandles};
    forEachNode(path.get(), &countingPass, &visits);
    EXPECT_EQ(visits.changed, 1);  // the corner node does not move
    NodePoints r;
    getNodePoints(path.get(), 0, r);
    EXPECT_NEAR(lengthOf(r[2], r[1]), 20, 0.01);
    EXPECT_NEAR(lengthOf(r[0], r[1]), std::hypot(10, 2), 0.01);
    // Parallel to the line through the old tips (direction (30, -2)), through the node.
    EXPECT_NEAR(units(r[2].y) / units(r[2].x), -2.0 / 30, 0.002);
    EXPECT_NEAR(units(r[0].y) / units(r[0].x), -2.0 / 30, 0.002);
    EXPECT_LT(units(r[0].x), 0);
    EXPECT_EQ(nodeText(path.get(), 1), "40,0 | 50,0 | 50,10");
}

// ---- Transforming parts of a path ----

TEST(TransformPart, ProvisionalNodeBecomesACornerWhenItsHandlesEndOnIt) {
    const uint16_t pen = kPointSmooth | kPointProvisional;
    Retained path(contour({{0, 0, 0, 0, 10, 0, pen}, {50, 0, 0, 0, 0, 0, pen}}, false));
    // Node 0's outgoing handle dragged back onto the node.
    transformPathPart(path.get(), outlineHitKind(), PointReference{0, kPartOutgoing, 0}, translation(-10, 0), kNullObject);
    NodePoints r;
    getNodePoints(path.get(), 0, r);
    EXPECT_EQ(r[1].flags, kPointCorner);
    // Node 1's handle dragged off it: it stays smooth, no longer provisional.
    transformPathPart(path.get(), outlineHitKind(), PointReference{1, kPartOutgoing, 0}, translation(5, 5), kNullObject);
    getNodePoints(path.get(), 1, r);
    EXPECT_EQ(r[1].flags, kPointSmooth);
}

class TransformOutline : public FontFixture {};

TEST_F(TransformOutline, ModesNameTheWholePathTheSelectionOrOnePart) {
    Retained outline(newOutline());
    ObjRef o = outline.get();
    Retained square(polygonContour({{0, 0}, {0, 10}, {10, 10}, {10, 0}}, kPointCorner));
    addMember(o, square.get());
    NodePoints r;
    getNodePoints(o, 1, r);
    r[1].flags |= kPointSelected;
    setNodePoints(o, 1, r);
    ObjRef selectedRef = reference(65);
    ObjRef otherRef = reference(66);
    addMember(o, selectedRef);
    addMember(o, otherRef);
    send(sel::GenericPath::SetPathSelection, selectedRef, 1u);

    const auto origin = [](ObjRef ref) {
        TransformRecord m;
        send(sel::CharCompPath::GetTransforms, ref, &m, nullptr);
        FixedPoint p;
        transformPoint(m, 0, 0, p);
        return formatUnits(p.x) + "," + formatUnits(p.y);
    };

    transformPathPart(o, kHitSelection, PointReference{0, 0, 0}, translation(5, 0), kNullObject);
    EXPECT_EQ(nodesText(o), "0,0 5,10 10,10 10,0");
    EXPECT_EQ(origin(selectedRef), "5,0");
    EXPECT_EQ(origin(otherRef), "0,0");

    transformPathPart(o, kHitWholeCharacter, PointReference{0, 0, 0}, translation(0, 1), kNullObject);
    EXPECT_EQ(nodesText(o), "0,1 5,11 10,11 10,1");
    EXPECT_EQ(origin(otherRef), "0,1");

    // The outline's kind with the whole-contour flag moves the whole path too.
    transformPathPart(o, outlineHitKind(), PointReference{2, kPartNode, kReferenceWholeContour}, translation(1, 0),
                      kNullObject);
    EXPECT_EQ(nodesText(o), "1,1 6,11 11,11 11,1");

    // A member by index: part 4 moves it whole.
    transformPathPart(o, outlineHitKind(), PointReference{static_cast<int16_t>(0x8000 | 2), kPartWholeMember, 0},
                      translation(0, 7), kNullObject);
    EXPECT_EQ(origin(otherRef), "1,8");
    EXPECT_EQ(origin(selectedRef), "6,1");

    // A node index beyond the path is refused.
    EXPECT_TRUE(failsWith(kErrRange, [&] {
        transformPathPart(o, outlineHitKind(), PointReference{9, kPartNode, 0}, translation(1, 0), kNullObject);
    }));
}

TEST_F(TransformOutline, ACornerHandleOfAReferenceScalesItAboutTheOppositeCorner) {
    ObjRef drawn = newOutline();
    addMember(drawn, polygonContour({{0, 0}, {0, 20}, {20, 20}, {20, 0}}));
    character(65, drawn);
    Retained outline(newOutline());
    ObjRef ref = reference(65);
    addMember(outline.get(), ref);
    // Corner 1 (xmax, ymax) dragged by (10, 10): the box grows to 30 x 30 about (0, 0).
    transformPathPart(outline.get(), outlineHitKind(), PointReference{static_cast<int16_t>(0x8000), 1, 0},
                      translation(10, 10), kNullObject);
    FixedRect placed;
    send(sel::CharCompPath::ReferencedInfo, ref, nullptr, &placed);
    EXPECT_EQ(formatUnits(placed.xmin) + "," + formatUnits(placed.ymin) + "," + formatUnits(placed.xmax) + "," +
                  formatUnits(placed.ymax),
              "0,0,30,30");
}

TEST_F(TransformOutline, ListedCharactersMoveTheirMembersInPlace) {
    // References to characters in the list keep their place and move what they draw (the drag
    // conjugated by their own matrix); others move as a whole.
    ObjRef drawn = character(65, newOutline());
    Retained list(newList(cls::MList));
    send(sel::Atom::Append, list.get(), drawn);
    TransformRecord doubled;
    makeScaleMatrix(doubled, U(2), U(2));
    Retained outline(newOutline());
    ObjRef listed = reference(65, &doubled);
    ObjRef unlisted = reference(66, &doubled);
    addMember(outline.get(), listed);
    addMember(outline.get(), unlisted);
    transformPathPart(outline.get(), kHitWholeCharacter, PointReference{0, 0, 0}, translation(10, 0), list.get());

    const auto originOf = [](ObjRef ref) {
        TransformRecord m;
        send(sel::CharCompPath::GetTransforms, ref, &m, nullptr);
        FixedPoint p;
        transformPoint(m, 0, 0, p);
        return formatUnits(p.x);
    };
    EXPECT_EQ(originOf(listed), "-10");  // T^-1, then the scale, then T
    EXPECT_EQ(originOf(unlisted), "10");
}

}  // namespace
