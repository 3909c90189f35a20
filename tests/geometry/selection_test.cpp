// Counting and bounding the selection, ordering an outline's members, the device walks, the
// nearest segment, planned point insertions and the PostScript array readers.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "editingtesting.h"
#include "tests/support/devicetesting.h"
#include "fakeengine.h"
#include "geometry/paths/engine.h"
#include "geometry/math/fixedrect.h"
#include "geometry/editing/nodeedit.h"
#include "geometry/editing/nearestsegment.h"
#include "geometry/paths/pathwalk.h"
#include "geometry/editing/segdistance.h"
#include "geometry/editing/selection.h"
#include "runtime/containers/list.h"
#include "runtime/containers/names.h"
#include "geometry/selectors.h"

using namespace editingtesting;
using pathtesting::units;

namespace {

// The order is xmin, ymin, xmax, ymax, so a failed comparison prints both rectangles in readable
// units rather than raw 16.16 values.
std::string rectText(const FixedRect& r) {
    return formatUnits(r.xmin) + "," + formatUnits(r.ymin) + "," + formatUnits(r.xmax) + "," + formatUnits(r.ymax);
}

// Reads the node's triple, changes the selected bit in the middle entry, which is the node itself,
// and writes the triple back, so the handles and other flags survive. On an outline k counts
// through all its contours: with two squares, 6 is node 2 of the second.
void selectNode(ObjRef path, int32_t k, bool on = true) {
    NodePoints r;
    getNodePoints(path, k, r);
    r[1].flags = on ? (r[1].flags | kPointSelected) : (r[1].flags & ~kPointSelected);
    setNodePoints(path, k, r);
}

// Nodes run from the lower left corner up, right and down, so segment 0 is the left side, 1 the
// top, 2 the right side and 3 the closing bottom. The expected indices below depend on this order.
ObjRef square(double x, double y, double size) {
    return polygonContour({{x, y}, {x, y + size}, {x + size, y + size}, {x + size, y}}, kPointCorner);
}

// ---- Counting ----

TEST(SelectionCount, NodesAndTheirBounds) {
    Retained outline(newOutline());
    ObjRef o = outline.get();
    addMember(o, square(0, 0, 10));   // nodes 0..3
    addMember(o, square(20, 5, 10));  // nodes 4..7

    FixedRect bounds;
    EXPECT_EQ(countSelectedPoints(o, &bounds), 0);
    EXPECT_TRUE(rectsEqual(bounds, emptyFixedRect));
    // The tally starts with nonzero values so that a field left alone can be told from one that
    // was written.
    SelectionTally tally{9, 42, &bounds, 7};
    EXPECT_EQ(countPathSelection(o, &tally), 0);
    EXPECT_EQ(tally.index, 42);  // kept when nothing is selected
    EXPECT_TRUE(rectsEqual(bounds, emptyFixedRect));

    // Node 1 is (0, 10) of the first square; node 6 is the second square's node 2, (30, 15).
    // Together they span 0,10 to 30,15.
    selectNode(o, 1);
    selectNode(o, 6);
    EXPECT_EQ(countSelectedPoints(o, &bounds), 2);
    EXPECT_EQ(rectText(bounds), "0,10,30,15");
    EXPECT_EQ(countPathSelection(o, &tally), 2);
    EXPECT_EQ(tally.index, 6);  // composite-wide
    EXPECT_EQ(tally.flags, kPointCorner | kPointSelected);
    // The tally and the bounds are both optional: with null, the count is still returned.
    EXPECT_EQ(countPathSelection(o, nullptr), 2);
    EXPECT_EQ(countSelectedPoints(o, nullptr), 2);
}

struct ChangedCount {
    bool select;
    int changed = 0;
};

// Wraps setNodeSelection, which takes a pointer to the wanted state as its data and reports
// through visit->changed whether the node really changed. Returning false keeps the walk going to
// the remaining nodes.
bool countChanges(NodeVisit* visit, void* data) {
    ChangedCount& c = *static_cast<ChangedCount*>(data);
    setNodeSelection(visit, &c.select);
    if (visit->changed) ++c.changed;
    return false;
}

TEST(SelectionCount, SetNodeSelectionMarksOnlyRealChanges) {
    Retained path(square(0, 0, 10));
    ChangedCount none{false};
    forEachNode(path.get(), &countChanges, &none);
    EXPECT_EQ(none.changed, 0);
    // One of the four nodes is selected beforehand, so selecting them all changes three.
    selectNode(path.get(), 2);
    ChangedCount all{true};
    forEachNode(path.get(), &countChanges, &all);
    EXPECT_EQ(all.changed, 3);
    EXPECT_EQ(countSelectedPoints(path.get(), nullptr), 4);
}

class References : public FontFixture {};

TEST_F(References, OnlyCharacterReferencesAreWalkedAndCounted) {
    Retained outline(newOutline());
    ObjRef o = outline.get();
    addMember(o, square(0, 0, 10));
    // The callback would end the walk with true, so the false answer shows that a plain contour
    // never reaches it.
    EXPECT_FALSE(forEachPath(o, [](ObjRef, int32_t, void*) { return true; }, nullptr));
    EXPECT_EQ(countCompositeRefs(o), 0);

    ObjRef drawn = newOutline();
    character(65, drawn);
    addMember(o, reference(65));  // member 1
    TransformRecord shift;
    makeTranslateMatrix(shift, U(100), 0);
    addMember(o, reference(65, &shift));  // member 2
    Retained group(newOutline());
    addMember(group.get(), square(50, 50, 5));
    send(sel::GenericPath::SetPathSelection, group.get(), 1u);
    addMember(o, group.get());  // member 3: a selected group, not a reference
    ObjRef refA = memberOf(o, 1), refB = memberOf(o, 2);
    // The drawn outline gets its square after the references were made; the bounds below still
    // include it, so they are worked out from the character's content at the time of the call.
    addMember(drawn, square(0, 0, 20));  // what the references draw

    std::vector<int32_t> seen;
    // The callbacks are plain function pointers, so the lambdas capture nothing and reach their
    // results through the data pointer.
    forEachPath(o, [](ObjRef, int32_t index, void* data) {
        static_cast<std::vector<int32_t>*>(data)->push_back(index);
        return false;
    }, &seen);
    EXPECT_EQ(seen, (std::vector<int32_t>{2, 1}));  // last to first
    int calls = 0;
    EXPECT_TRUE(forEachPath(o, [](ObjRef, int32_t, void* data) { return ++*static_cast<int*>(data) > 0; }, &calls));
    EXPECT_EQ(calls, 1);  // the first true answer ends the walk
    EXPECT_EQ(countCompositeRefs(o), 2);

    FixedRect bounds;
    // A value no member can have: it must survive a count that finds nothing. The selected group
    // at member 3 does not count, as it is no reference.
    int32_t index = -7;
    EXPECT_EQ(countSelectedPaths(o, &bounds, &index), 0);
    EXPECT_EQ(index, -7);
    send(sel::GenericPath::SetPathSelection, refA, 1u);
    send(sel::GenericPath::SetPathSelection, refB, 3u);
    EXPECT_EQ(countSelectedPaths(o, &bounds, &index), 2);
    EXPECT_EQ(index, 1);  // the lowest
    // The character's square covers 0 to 20; the second reference shifts it by 100 in x, to 100 to
    // 120. The union is 0,0 to 120,20.
    EXPECT_EQ(rectText(bounds), "0,0,120,20");
}

// ---- Extreme nodes ----

TEST(ExtremePoint, TiesAreBrokenByTheOtherAxis) {
    // Two top nodes share y, two left nodes share x, and so on.
    Retained path(polygonContour({{0, 0}, {0, 10}, {5, 10}, {10, 5}, {10, 0}, {5, -2}, {2, -2}}));
    // Each tie goes to the node further clockwise: at the top the larger x, on the right the
    // smaller y, at the bottom the smaller x, on the left the larger y.
    EXPECT_EQ(findExtremePoint(path.get(), kExtremeTop), 2);     // (5, 10) over (0, 10)
    EXPECT_EQ(findExtremePoint(path.get(), kExtremeLeft), 1);    // (0, 10) over (0, 0)
    EXPECT_EQ(findExtremePoint(path.get(), kExtremeBottom), 6);  // (2, -2) over (5, -2)
    EXPECT_EQ(findExtremePoint(path.get(), kExtremeRight), 4);   // (10, 0) over (10, 5)
    Retained empty(sendClass(sel::Object::New, cls::CubicPath));
    // A path without nodes gives 0, the same index as a first node would have.
    EXPECT_EQ(findExtremePoint(empty.get(), kExtremeTop), 0);
}

// ---- Directions and member order ----

std::vector<ObjRef> membersInOrder(ObjRef outline) {
    // Takes a snapshot of the list, so an order can be compared after the outline has been
    // rearranged.
    std::vector<ObjRef> out;
    for (int32_t i = 0; i < listMemberCount(membersOf(outline)); ++i) out.push_back(memberOf(outline, i));
    return out;
}

// The engine supplies nesting depths and says which contours to turn; the members are then sorted
// by depth, and by their centres where depths are equal.
TEST(CorrectDirections, DepthsFromTheEngineThenCentres) {
    Retained outline(newOutline());
    ObjRef o = outline.get();
    ObjRef inner = square(40, 40, 20);
    ObjRef dot = contour({{5, 5}}, true);  // one node: not loaded, sorts last
    ObjRef outer = square(0, 0, 100);
    ObjRef other = square(200, 0, 50);
    addMember(o, inner);
    addMember(o, dot);
    addMember(o, outer);
    addMember(o, other);
    const int32_t innerDirection = pathDirection(inner);

    // The fake takes effect by being constructed and is never passed in, so it has to stay in
    // scope during the calls. Its depths and turned indices refer to contours in the order they
    // are loaded, which skips the one-node dot.
    FakePathEngine engine;
    engine.depths = {2, 1, 1};  // inner, outer, other in loading order
    engine.turned = {0};
    EXPECT_TRUE(correctDirections(o));
    EXPECT_EQ(engine.fed, (std::vector<ObjRef>{inner, outer, other}));
    EXPECT_EQ(engine.sets, 1);
    // The one set made for the call was also released by it.
    EXPECT_EQ(engine.freed, 1);
    EXPECT_NE(pathDirection(inner), innerDirection);
    // Depth 1 first, side by side the right one first; then depth 2; the one-node contour last.
    EXPECT_EQ(membersInOrder(o), (std::vector<ObjRef>{other, outer, inner, dot}));

    // Already canonical: nothing changes.
    engine.turned.clear();
    // The first call reordered the members, so the engine now loads other, outer, inner, and the
    // same depths have to be listed in that order.
    engine.depths = {1, 1, 2};
    EXPECT_FALSE(correctDirections(o));
}

// No fake is constructed here, so only the sorting by centres is at work.
TEST(CorrectDirections, WithoutAnEngineDirectionsStayAndCentresOrder) {
    Retained outline(newOutline());
    ObjRef o = outline.get();
    // The centres are (5, 5) for low, (8, 55) for high and (-95, 25) for left. Low and high differ
    // by 3 in x and 50 in y, so y decides; left differs from low by 100 in x and 20 in y, so x
    // decides.
    ObjRef low = square(0, 0, 10);
    ObjRef high = square(3, 50, 10);
    ObjRef left = square(-100, 20, 10);
    addMember(o, low);
    addMember(o, left);
    addMember(o, high);
    const int32_t before = pathDirection(low);
    EXPECT_TRUE(correctDirections(o));
    EXPECT_EQ(pathDirection(low), before);
    // high is above low (further apart in y): higher first. left lies beside both, further in x:
    // the ones to its right come first.
    EXPECT_EQ(membersInOrder(o), (std::vector<ObjRef>{high, low, left}));

    Retained single(newOutline());
    addMember(single.get(), square(0, 0, 10));
    // With one member there is nothing to reorder and without an engine nothing to turn, so the
    // answer is false.
    EXPECT_FALSE(correctDirections(single.get()));
}

// A lone contour has no order to correct but still goes through the engine, and a turn alone is
// enough for a true answer.
TEST(CorrectDirections, ASingleContourOnlyTurns) {
    Retained single(newOutline());
    ObjRef contourOnly = square(0, 0, 10);
    addMember(single.get(), contourOnly);
    const int32_t before = pathDirection(contourOnly);
    FakePathEngine engine;
    engine.depths = {1};
    engine.turned = {0};
    EXPECT_TRUE(correctDirections(single.get()));
    EXPECT_NE(pathDirection(contourOnly), before);
    EXPECT_EQ(memberOf(single.get(), 0), contourOnly);
}

// The set must be released on the way out even though the error goes on to the caller; otherwise
// each failed call would leak one.
TEST(CorrectDirections, AFailureOfTheEngineFreesItsSetsAndIsPassedOn) {
    Retained outline(newOutline());
    addMember(outline.get(), square(0, 0, 10));
    addMember(outline.get(), square(20, 0, 10));
    FakePathEngine engine;
    engine.failNesting = true;
    EXPECT_TRUE(failsWith(8200, [&] { correctDirections(outline.get()); }));
    EXPECT_EQ(engine.freed, 1);
}

// ---- Bounds and the device ----

TEST(PathBounds, CurvesByTheirTrueExtent) {
    // Handles are given as offsets from their node: the controls lie at (0, 100) and (100, 100).
    // The curve itself peaks at t = 0.5, where y is 3/8 x 100 + 3/8 x 100 = 75.
    Retained arch(contour({{0, 0, 0, 0, 0, 100}, {100, 0, 0, 100, 0, 0}}, true));
    FixedRect r;
    pathBounds(arch.get(), r);
    EXPECT_EQ(rectText(r), "0,0,100,75");

    Retained outline(newOutline());
    addMember(outline.get(), arch.get());
    // This square spans -10 to -5 in x and 20 to 25 in y, so it widens the union only on the left.
    addMember(outline.get(), square(-10, 20, 5));
    pathBounds(outline.get(), r);
    EXPECT_EQ(rectText(r), "-10,0,100,75");

    Retained empty(sendClass(sel::Object::New, cls::CubicPath));
    pathBounds(empty.get(), r);
    EXPECT_TRUE(rectsEqual(r, emptyFixedRect));
}

class PathBoundsDevice : public DeviceFixture {};

// The device's own path is used to measure, so whatever was being built there must come back
// unchanged. That has to hold both when the graphics state can be saved and when the stack is
// full.
TEST_F(PathBoundsDevice, ThroughTheDeviceLeavingItsPathAlone) {
    Retained path(polygonContour({{0, 0}, {0, 10}, {30, 10}}));
    Retained arch(contour({{0, 0, 0, 0, 0, 100}, {100, 0, 0, 100, 0, 0}}, true));  // controls at y = 100
    for (bool full : {false, true}) {
        SCOPED_TRACE(full ? "full stack" : "room to save");
        // A recognisable path far from the measured ones: were it to leak into the measurement,
        // the bounds would reach 600.
        gsNewPath();
        gsMoveTo(U(500), U(500));
        gsLineTo(U(600), U(600));
        const std::vector<PathEntry> before = currentPath();
        if (full) fillStack();
        const int32_t depth = gsSaveDepth();
        FixedRect r;
        pathBoundsThroughDrawOps(path.get(), r);
        EXPECT_EQ(rectText(r), "0,0,30,10");
        pathBoundsThroughDrawOps(arch.get(), r);
        EXPECT_EQ(rectText(r), "0,0,100,100");  // the device counts control points
        EXPECT_EQ(currentPath(), before);
        EXPECT_EQ(gsSaveDepth(), depth);
        // Makes room again, so that the full stack of the second round does not carry over into
        // the steps below.
        emptyStack();
    }

    gsNewPath();
    TransformRecord shift;
    makeTranslateMatrix(shift, U(5), U(-5));
    // The matrix is applied while appending: 0,0 to 30,10 moved by (5, -5) becomes 5,-5 to 35,5.
    appendPathToDevice(path.get(), &shift);
    FixedRect r;
    gsPathBounds(r);
    EXPECT_EQ(rectText(r), "5,-5,35,5");
}

// ---- The nearest segment ----

TEST(NearestSegment, AcrossMembersWithinTheTolerance) {
    Retained outline(newOutline());
    ObjRef o = outline.get();
    ObjRef first = square(0, 0, 10);
    ObjRef second = square(20, 0, 10);
    addMember(o, first);
    addMember(o, second);

    FixedPoint p{U(31), U(4)};  // right of second's side (30,10)-(30,0), its node 6 to 7
    Fixed t = 0;
    ObjRef member = kNullObject;
    // The segment index is composite-wide, while member receives the contour that holds it. The
    // side runs downward from y = 10, so level with y = 4 the parameter is (10 - 4) / 10 = 0.6,
    // and p is moved onto the side.
    EXPECT_EQ(findNearestSegment(o, p, &t, &member, U(2), 0), 6);
    EXPECT_EQ(member, second);
    EXPECT_EQ(pointText({p.x, p.y, 0, 0, 0}), "30,4");
    EXPECT_NEAR(units(t), 0.6, 0.001);
    // The tolerance passed in stays behind as the shared hit limit. The tests here therefore set
    // it back to one when they finish.
    EXPECT_EQ(getHitDistanceLimit(), U(2));

    FixedPoint far{U(50), U(50)};
    // A miss gives -1, since 0 is a valid segment, and leaves the point where it was.
    EXPECT_EQ(findNearestSegment(o, far, &t, &member, U(2), 0), -1);
    EXPECT_EQ(far.x, U(50));
    setHitDistanceLimit(kFixedOne);
}

TEST(NearestSegment, SelectingTheEndNodes) {
    Retained path(square(0, 0, 10));
    FixedPoint p{U(-1), U(5)};  // beside the side from node 0 to node 1
    EXPECT_EQ(findNearestSegment(path.get(), p, nullptr, nullptr, U(2), kNearestSelectEnds), 0);
    EXPECT_EQ(countSelectedPoints(path.get(), nullptr), 2);
    // The first call moved p onto the side, so the click is set up again. With the toggle flag the
    // two nodes, selected by now, are turned off.
    p = {U(-1), U(5)};
    findNearestSegment(path.get(), p, nullptr, nullptr, U(2), kNearestSelectEnds | kNearestToggleEnds);
    EXPECT_EQ(countSelectedPoints(path.get(), nullptr), 0);

    // Only segments between selected nodes: the side from node 2 to 3 is nearer but not taken.
    selectNode(path.get(), 0);
    // Nodes 0 and 1 bound only segment 0, the left side, 5 units from the click and within the
    // tolerance of 10. The bottom side is just 1.5 away, but its other end, node 3, is not
    // selected.
    selectNode(path.get(), 1);
    p = {U(5), U(1.5)};  // 1.5 from the bottom side (3 to 0), 6.5 from the left one
    EXPECT_EQ(findNearestSegment(path.get(), p, nullptr, nullptr, U(10), kNearestSelectedOnly), 0);
    setHitDistanceLimit(kFixedOne);
}

TEST(NearestSegment, ALoopOfOneNodeKeepsBothHandlesWhenSelected) {
    // A closed contour of one node: its only segment starts and ends at that node.
    Retained loop(contour({{0, 0, -20, 30, 20, 30, kPointCorner}}, true));
    // The curve's top is at 0.75 x 30 = 22.5, directly above the click, so the hit is half a unit
    // away.
    FixedPoint p{0, U(22)};
    EXPECT_EQ(findNearestSegment(loop.get(), p, nullptr, nullptr, U(2), kNearestSelectEnds), 0);
    // The segment leaves along the node's outgoing handle and returns along its incoming one. Both
    // ends are the same node, so marking one must not overwrite the other's handle with an old
    // copy, and the node counts once.
    EXPECT_EQ(nodeText(loop.get(), 0), "-20,30 | 0,0 | 20,30");
    EXPECT_EQ(countSelectedPoints(loop.get(), nullptr), 1);
    setHitDistanceLimit(kFixedOne);
}

// ---- Planned insertions ----

TEST(PointInsertions, EachSplitLandsOnItsOwnSegment) {
    // Two points on the left side (segment 0) and one on the right side (segment 2), planned
    // against the node indices before any split, plus a repeat of the last one.
    Retained path(square(0, 0, 100));
    Retained plan(sendClass(sel::Object::New, cls::PointInsertArray));
    // The parameters refer to the undivided side: 1/4 and 3/4 of 100 units give y = 25 and y = 75.
    // Once one split is made, the other falls on a shorter piece with a different parameter and
    // perhaps a different index, which applying the plan has to allow for.
    addPointInsertion(plan.get(), 0, kFixedOne / 4, {0, U(25)});
    addPointInsertion(plan.get(), 0, kFixedOne / 4 * 3, {0, U(75)});
    addPointInsertion(plan.get(), 2, kFixedHalf, {U(100), U(50)});
    addPointInsertion(plan.get(), 2, kFixedHalf, {U(100), U(50)});

    applyPointInsertions(plan.get(), path.get(), false);
    // Three new nodes join the original four, as the repeated insertion adds none. The two on the
    // left side push the right side's start from index 2 to 4, and its midpoint lands at 5.
    const double expected[][2] = {{0, 0}, {0, 25}, {0, 75}, {0, 100}, {100, 100}, {100, 50}, {100, 0}};
    ASSERT_EQ(nodeCount(path.get()), 7) << nodesText(path.get());
    for (int32_t k = 0; k < 7; ++k) {
        NodePoints r;
        getNodePoints(path.get(), k, r);
        EXPECT_NEAR(units(r[1].x), expected[k][0], 0.01) << nodesText(path.get());
        EXPECT_NEAR(units(r[1].y), expected[k][1], 0.01) << nodesText(path.get());
    }
    // A node inserted in a straight side is marked smooth, even though the square's own nodes are
    // corners.
    NodePoints r;
    getNodePoints(path.get(), 1, r);
    EXPECT_TRUE(r[1].flags & kPointSmooth);
}

// ---- PostScript array readers ----

TEST(PSArrayReaders, NumbersNamesAndIndicesBeyondTheEnd) {
    // Of the four slots the last is never filled, so index 3 stands for a null element and index 4
    // is the first one past the end.
    Retained array(sendClass(sel::Atom::NewArray, cls::PSArray, 4));
    ObjRef a = array.get();
    send(sel::Atom::PutAt, a, 0, sendClass(sel::XInteger::NewWithValue, cls::XInteger, 7).id());
    Retained name(internName("Bold", cls::MName));
    send(sel::Atom::PutAt, a, 1, sendClass(sel::XLiteral::NewWithName, cls::XLiteral, name.get()).id());
    // The same name is stored bare here and inside a literal in slot 1; the reader has to give the
    // text for both.
    send(sel::Atom::PutAt, a, 2, name.get().id());

    EXPECT_EQ(getPSArrayInteger(a, 0), 7);
    EXPECT_EQ(getPSArrayFixed(a, 0), U(7));
    EXPECT_EQ(getPSArrayInteger(a, 4), 0);
    EXPECT_EQ(getPSArrayFixed(a, 99), Fixed{0});
    // Elements that are no numbers read as 0 rather than being sent a number's message.
    EXPECT_EQ(getPSArrayFixed(a, 1), Fixed{0});
    EXPECT_EQ(getPSArrayInteger(a, 3), 0);  // null

    // Old text in the buffer shows whether a read that finds nothing still writes an empty string.
    char text[16] = "junk";
    readArrayElementValue(a, 1, text, sizeof text);
    EXPECT_STREQ(text, "Bold");  // the literal unwrapped
    // The size includes the terminator, so three bytes hold two letters.
    readArrayElementValue(a, 2, text, 3);
    EXPECT_STREQ(text, "Bo");
    readArrayElementValue(a, 9, text, sizeof text);
    EXPECT_STREQ(text, "");
    // The previous read emptied the buffer, so it is filled again before the null element is
    // tried.
    std::strcpy(text, "junk");
    readArrayElementValue(a, 3, text, sizeof text);
    EXPECT_STREQ(text, "");
}

// ---- List reorderings ----

struct Marks {
    std::set<ObjRef> marked;
};

// Asks for a swap when element i is marked and element j is not, which moves a marked element
// toward the end. Two marked neighbours are never swapped, so they keep their order.
bool selectedThenNot(ObjRef list, int32_t i, int32_t j, void* data) {
    const auto& m = static_cast<Marks*>(data)->marked;
    return m.count(ObjRef{send(sel::Array::ElementAt, list, i)}) && !m.count(ObjRef{send(sel::Array::ElementAt, list, j)});
}
// Exchanging the indices gives the opposite test: j marked and i not, which moves marked elements
// toward the start.
bool notThenSelected(ObjRef list, int32_t i, int32_t j, void* data) { return selectedThenNot(list, j, i, data); }
bool isMarked(ObjRef list, int32_t i, void* data) {
    return static_cast<Marks*>(data)->marked.count(ObjRef{send(sel::Array::ElementAt, list, i)}) != 0;
}

TEST(ListReorder, PairsAndGathering) {
    Retained outline(newOutline());
    ObjRef o = outline.get();
    std::vector<ObjRef> m;
    for (int i = 0; i < 5; ++i) {
        m.push_back(square(i * 20, 0, 10));
        addMember(o, m.back());
    }
    const ObjRef list = membersOf(o);
    Marks marks{{m[0], m[2], m[3]}};

    // Walking from the end lets neighbours advance together: 3 passes 4, then 2 passes 4, then 0
    // passes 1. Walking from the start, 2 would meet the still unmoved 3 and stay behind.
    EXPECT_TRUE(reorderPairsFromEnd(list, &selectedThenNot, &marks));  // each one step toward the end
    EXPECT_EQ(membersInOrder(o), (std::vector<ObjRef>{m[1], m[0], m[4], m[2], m[3]}));
    EXPECT_TRUE(reorderPairsFromStart(list, &notThenSelected, &marks));  // and back toward the start
    EXPECT_EQ(membersInOrder(o), (std::vector<ObjRef>{m[0], m[1], m[2], m[3], m[4]}));

    // Gathering moves the marked members all the way and is stable: 0, 2, 3 keep their order, and
    // so do 1 and 4. A second call finds them in place and answers false.
    EXPECT_TRUE(gatherMatchingAtEnd(list, &isMarked, &marks));
    EXPECT_EQ(membersInOrder(o), (std::vector<ObjRef>{m[1], m[4], m[0], m[2], m[3]}));
    EXPECT_FALSE(gatherMatchingAtEnd(list, &isMarked, &marks));
    EXPECT_TRUE(gatherMatchingAtStart(list, &isMarked, &marks));
    EXPECT_EQ(membersInOrder(o), (std::vector<ObjRef>{m[0], m[2], m[3], m[1], m[4]}));
    // All marked members are at the front by now, so no unmarked one stands before a marked one
    // and no pair is swapped.
    EXPECT_FALSE(reorderPairsFromStart(list, &notThenSelected, &marks));
}

}  // namespace
