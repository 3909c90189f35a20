// Element operations on outlines: the grid, canonical start points and directions, snapping to
// nodes, redundant quadratic points and reordering members by selection.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "framework/preferences/preferences.h"
#include "geometry/math/transform.h"
#include "geometry/paths/engine.h"
#include "geometry/editing/selection.h"
#include "outlineops/operations/elementops.h"
#include "tests/geometry/editingtesting.h"

using namespace editingtesting;

namespace {

// Writes the four-byte mode straight into the shared preference block; memcpy makes no demand on
// the alignment of the field. The setting outlives the call, so a test that turns it on has to
// turn it off again.
void setPerAxisSnap(bool on) {
    const int32_t mode = on ? 1 : 0;
    std::memcpy(preferenceBlock() + kGeneralRecordOffset + 30, &mode, 4);
}

// ---- Grid ----

TEST(RoundOutlineToGrid, NodesGoToTheNearestLineCarryingTheirHandles) {
    // Node 0 selected at (10.5, -10.5) with handles 2.25 units to either side; node 1 unselected.
    static constexpr const char* kNode0 = "8.25,-10.5 | 10.5,-10.5 | 12.75,-10.5";
    // A node without handles: all three points of the triple coincide and have to move together.
    static constexpr const char* kNode1 = "3.25,7.75 | 3.25,7.75 | 3.25,7.75";
    struct Case {
        const char* name;
        // With a grid of 1, 10.5 goes to 11 and -10.5 to -10, so halves go up rather than away
        // from zero. The handles move by the same 0.5: 8.25 becomes 8.75 and 12.75 becomes 13.25.
        // With a grid of 4, 10.5 / 4 = 2.625 rounds to 3, giving 12, and the handles move by 1.5.
        double grid;
        // With the value 2 the handles are rounded after they have been carried along: 8.25 first
        // becomes 8.75 and then 9. Rounding the original 8.25 would give 8.
        uint16_t options;
        bool allPoints;
        bool moved;
        const char* node0;
        const char* node1;
    } cases[] = {
        {"selected only; -10.5 rounds up", 1, 0, false, true, "8.75,-10 | 11,-10 | 13.25,-10", kNode1},
        {"every node", 1, 0, true, true, "8.75,-10 | 11,-10 | 13.25,-10", "3,8 | 3,8 | 3,8"},
        {"handles on the grid too", 1, 2, false, true, "9,-10 | 11,-10 | 13,-10", kNode1},
        {"grid of 4 units", 4, 0, true, true, "9.75,-12 | 12,-12 | 14.25,-12", "4,8 | 4,8 | 4,8"},
        {"grid of 0 moves nothing", 0, 0, true, false, kNode0, kNode1},
        {"negative grid", -1, 0, true, false, kNode0, kNode1},
        {"no number", std::numeric_limits<double>::quiet_NaN(), 0, true, false, kNode0, kNode1},
        {"infinite", std::numeric_limits<double>::infinity(), 0, true, false, kNode0, kNode1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Retained outline(newOutline());
        // The handles are given as offsets from the node, 2.25 to either side, while the expected
        // texts hold absolute positions.
        ObjRef path = contour({{10.5, -10.5, -2.25, 0, 2.25, 0, kPointSelected}, {3.25, 7.75}}, false);
        addMember(outline.get(), path);
        EXPECT_EQ(roundOutlineToGrid(outline.get(), c.grid, c.options, c.allPoints), c.moved);
        EXPECT_EQ(nodeText(path, 0), c.node0);
        EXPECT_EQ(nodeText(path, 1), c.node1);
    }
}

TEST(RoundOutlineToGrid, ReferencesStayAndNodesAlreadyOnTheGridAreNoChange) {
    Retained outline(newOutline());
    ObjRef square = polygonContour({{0, 0}, {0, 10}, {10, 10}, {10, 0}}, kPointSelected);
    addMember(outline.get(), square);
    TransformRecord shift{};
    // The shift of half a unit lies off the grid of 1, so a reference that was rounded like a node
    // would show a changed matrix.
    makeTranslateMatrix(shift, U(0.5), U(0.5));
    Retained font(sendClass(sel::Object::New, cls::TagDict));
    addMember(outline.get(), sendClass(sel::CharCompPath::NewReference, cls::CharCompPath, font.get(), &shift, 65));
    // Uses the widest settings, every point and the handles too, so the false result does not come
    // from points being passed over for lack of selection.
    EXPECT_FALSE(roundOutlineToGrid(outline.get(), 1, 2, true));
    TransformRecord after{};
    send(sel::Xform::GetMatrix, ObjRef{readField<ObjRef>(memberOf(outline.get(), 1), kRefXformOffset)}, &after);
    // Compares the bytes of the whole matrix, so even the smallest change to any entry is caught.
    EXPECT_EQ(std::memcmp(&after, &shift, sizeof after), 0);
}

// ---- Directions and start points ----

TEST(ApplyCorrectDirections, ClosedContoursStartAtTheRightmostLowestNode) {
    Retained outline(newOutline());
    // Rightmost x 10 is shared by (10, 10) and (10, 0): the lower one becomes node 0.
    ObjRef square = polygonContour({{0, 0}, {0, 10}, {10, 10}, {10, 0}});
    ObjRef open = contour({{0, 20}, {30, 20}}, false);
    addMember(outline.get(), square);
    addMember(outline.get(), open);
    applyCorrectDirections(outline.get(), false);
    // Looks for the closed contour instead of taking member 0, since the call may change the order
    // of the members.
    ObjRef closed = isClosedPath(memberOf(outline.get(), 0)) ? memberOf(outline.get(), 0) : memberOf(outline.get(), 1);
    NodePoints first;
    getNodePoints(closed, 0, first);
    EXPECT_EQ(pointText(first[1]), "10,0");
    // Once canonical, a second pass changes nothing and says so.
    const std::string before = nodesText(memberOf(outline.get(), 0)) + " / " + nodesText(memberOf(outline.get(), 1));
    // The return value reports a change, not success: contours already in canonical form give
    // false.
    EXPECT_FALSE(applyCorrectDirections(outline.get(), false));
    EXPECT_EQ(nodesText(memberOf(outline.get(), 0)) + " / " + nodesText(memberOf(outline.get(), 1)), before);
}

TEST(ApplyCorrectDirections, ReverseAllReversesEveryContourAndTheMemberOrder) {
    Retained outline(newOutline());
    addMember(outline.get(), polygonContour({{0, 0}, {0, 10}, {10, 10}, {10, 0}}));
    addMember(outline.get(), polygonContour({{40, 0}, {40, 5}, {45, 5}, {45, 0}}));
    // Brings both contours into canonical form first, so that what the second call changes comes
    // from the reversal alone.
    applyCorrectDirections(outline.get(), false);
    // Taken after the first call, which may reorder the members. The later checks compare object
    // identity, so the reversal has to turn the contours in place rather than replace them.
    const ObjRef a = memberOf(outline.get(), 0), b = memberOf(outline.get(), 1);
    const int32_t da = send(sel::GenericPath::Direction, a), db = send(sel::GenericPath::Direction, b);
    EXPECT_TRUE(applyCorrectDirections(outline.get(), true));
    EXPECT_EQ(memberOf(outline.get(), 0), b);
    EXPECT_EQ(memberOf(outline.get(), 1), a);
    EXPECT_NE(send(sel::GenericPath::Direction, a), da);
    EXPECT_NE(send(sel::GenericPath::Direction, b), db);
}

// ---- Snapping ----

TEST(FindSnapPointInOutline, BothAxesFromOneNodeOrEachAxisOnItsOwn) {
    Retained outline(newOutline());
    addMember(outline.get(), contour({{100, 0}, {0, 50}, {3, 3}}, false));
    struct Case {
        const char* name;
        // Without it a single node must be within 4 units on both axes. The target (98, 48) is 2
        // from x = 100 of the first node and 2 from y = 50 of the second, but no node is near on
        // both, so it fails. Per axis the two halves combine into (100, 50), a place where there
        // is no node.
        bool perAxis;
        double x, y;
        bool found;
        const char* point;
    } cases[] = {
        {"one node within on both axes: the first in walk order", false, 2, 2, true, "3,3"},
        {"x near one node, y near another: no single node", false, 98, 48, false, "-1,-1"},
        {"per axis: x from the first node, y from the second", true, 98, 48, true, "100,50"},
        {"tolerance is inclusive", false, 104, -4, true, "100,0"},
        {"nothing near", true, 60, 60, false, "-1,-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setPerAxisSnap(c.perAxis);
        // Starts at a value that no node has, so the rows that find nothing also show that the
        // output is left untouched.
        FixedPoint out{U(-1), U(-1)};
        EXPECT_EQ(findSnapPointInOutline(outline.get(), U(4), U(c.x), U(c.y), &out), c.found);
        EXPECT_EQ(formatUnits(out.x) + "," + formatUnits(out.y), c.point);
    }
    // Other tests read the same preference block, so the setting must not stay on.
    setPerAxisSnap(false);
}

// ---- Redundant quadratic points ----

struct QPoint {
    double x, y;
    bool on;
};

ObjRef quadPath(const std::vector<QPoint>& points, bool closed) {
    ObjRef path = sendClass(sel::Object::New, cls::QuadPath);
    // The count is set first so that each index exists when its point is stored.
    send(sel::PointArray::SetPointCount, path, static_cast<int32_t>(points.size()));
    for (size_t i = 0; i < points.size(); ++i) {
        PointRecord r = makePoint(U(points[i].x), U(points[i].y), points[i].on ? kPointNode : kPointQuadratic);
        send(sel::PointArray::SetPointAt, path, static_cast<int32_t>(i), &r);
    }
    send(sel::GenericPath::SetClosed, path, closed);
    return path;
}

std::string quadText(ObjRef path) {
    std::string s;
    for (int32_t i = 0; i < send(sel::PointArray::StoredPointCount, path); ++i) {
        PointRecord r{};
        send(sel::PointArray::GetPointAt, path, i, &r);
        // The suffix q marks a control point off the curve. Without it, a text could not show that
        // a point kept its place but changed its kind.
        s += (i ? " " : "") + pointText(r) + (r.kind == kPointNode ? "" : "q");
    }
    return s;
}

TEST(RemoveRedundantPoints, ImpliedCoincidentAndDoubledPoints) {
    struct Case {
        const char* name;
        std::vector<QPoint> points;
        bool closed;
        // In the first row (20, 10) is the midpoint of the controls (10, 10) and (30, 10), which a
        // quadratic contour implies anyway, so it can go without changing the curve; (20, 20) is
        // not. The fourth row begins with six points: the closing one goes uncounted, leaving
        // five, and two counted removals bring it to the floor of three. A doubled point survives
        // at the corner 5,5 but not on the straight run through 10,0.
        int32_t removed;
        const char* after;
    } cases[] = {
        {"an on-curve point between collinear controls",
         {{0, 0, true}, {10, 10, false}, {20, 10, true}, {30, 10, false}, {40, 0, true}}, false, 1,
         "0,0 10,10q 30,10q 40,0"},
        {"a corner between controls stays",
         {{0, 0, true}, {10, 10, false}, {20, 20, true}, {30, 10, false}, {40, 0, true}}, false, 0,
         "0,0 10,10q 20,20 30,10q 40,0"},
        {"closed: the closing point goes uncounted, then three coincident lose the third",
         {{0, 0, true}, {5, 5, true}, {5, 5, true}, {5, 5, true}, {10, 0, true}, {0, 0, true}}, true, 1,
         "0,0 5,5 5,5 10,0"},
        {"all coincident: never below three points",
         {{1, 1, true}, {1, 1, true}, {1, 1, true}, {1, 1, true}, {1, 1, true}, {1, 1, true}}, true, 2,
         "1,1 1,1 1,1"},
        {"a doubled point on a straight run",
         {{0, 0, true}, {10, 0, true}, {10, 0, true}, {20, 0, true}, {20, 10, true}}, false, 1,
         "0,0 10,0 20,0 20,10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Retained outline(newOutline());
        ObjRef path = quadPath(c.points, c.closed);
        addMember(outline.get(), path);
        EXPECT_EQ(removeRedundantPoints(outline.get()), c.removed);
        EXPECT_EQ(quadText(path), c.after);
    }
}

// The coincident-point pass stops once a member has no more points left than the call has
// removed, counting over every member before it.
TEST(RemoveRedundantPoints, CoincidentRunsStopAtTheCallsRunningCount) {
    const std::vector<QPoint> eight(8, QPoint{1, 1, true});
    const std::vector<QPoint> five(5, QPoint{2, 2, true});
    Retained outline(newOutline());
    // Open, so none of its eight points is a closing one and all four removals are counted. The
    // second path is closed and gives up its last point without adding to the count.
    ObjRef first = quadPath(eight, false);
    ObjRef second = quadPath(five, true);
    addMember(outline.get(), first);
    addMember(outline.get(), second);
    // The first member stops at four points with four removed; the second, four points once its
    // closing point goes, is then not longer than the count and keeps them.
    EXPECT_EQ(removeRedundantPoints(outline.get()), 4);
    EXPECT_EQ(quadText(first), "1,1 1,1 1,1 1,1");
    EXPECT_EQ(quadText(second), "2,2 2,2 2,2 2,2");
    // Alone, the second member loses one more and stops at three.
    Retained alone(newOutline());
    ObjRef single = quadPath(five, true);
    addMember(alone.get(), single);
    EXPECT_EQ(removeRedundantPoints(alone.get()), 1);
    EXPECT_EQ(quadText(single), "2,2 2,2 2,2");
}

// ---- Reordering by selection ----

TEST(SelectedMembers, MoveOneStepOrGatherKeepingTheirOrder) {
    using Op = bool (*)(ObjRef);
    struct Case {
        const char* name;
        Op op;
        // A selected member changes places with the unselected neighbour in the direction of the
        // move, so aBcD becomes acBD while D, already last, stays. In ABc both selected members
        // advance past c and keep their order. Gathering moves them all the way and keeps the
        // order within both groups: AbCd becomes bdAC.
        const char* selection;  // one letter per member, upper case selected
        const char* after;
        bool moved;
    } cases[] = {
        {"toward the end", &moveSelectedPathsTowardEnd, "aBcD", "acBD", true},
        {"already last", &moveSelectedPathsTowardEnd, "abcD", "abcD", false},
        {"a selected pair moves together", &moveSelectedPathsTowardEnd, "ABc", "cAB", true},
        {"toward the start", &moveSelectedPathsTowardStart, "aBcD", "BaDc", true},
        {"already first", &moveSelectedPathsTowardStart, "Abc", "Abc", false},
        {"gathered at the end", &gatherSelectedPathsAtEnd, "AbCd", "bdAC", true},
        {"gathered at the start", &gatherSelectedPathsAtStart, "aBcD", "BDac", true},
        {"nothing selected", &gatherSelectedPathsAtStart, "abc", "abc", false},
    };
    Retained font(sendClass(sel::Object::New, cls::TagDict));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Retained outline(newOutline());
        // Ties each object to its letter, so the order can be read back by identity after the
        // operation.
        std::vector<std::pair<ObjRef, char>> names;
        for (const char* p = c.selection; *p; ++p) {
            // The cast is needed because isupper is undefined for a negative char.
            const bool selected = std::isupper(static_cast<unsigned char>(*p));
            ObjRef member;
            // Even positions are contours and odd ones are references, so both ways of being
            // selected occur in the table: in aBcD the selected members are references, in AbCd
            // they are contours.
            if ((p - c.selection) % 2 == 0) {
                // A contour is selected through a node.
                member = polygonContour({{0, 0}, {0, 1}, {1, 1}}, selected ? kPointSelected : 0);
            } else {
                // A reference through its selection word.
                member = sendClass(sel::CharCompPath::NewReference, cls::CharCompPath, font.get(),
                                   static_cast<const TransformRecord*>(nullptr), 65);
                send(sel::GenericPath::SetPathSelection, member, selected ? 1u : 0u);
            }
            addMember(outline.get(), member);
            names.push_back({member, *p});
        }
        EXPECT_EQ(c.op(outline.get()), c.moved);
        std::string after;
        // Walks the outline in its new order and appends the letter of each member. A lost member
        // would leave the text short and a repeated one would make it longer, so the comparison
        // catches more than a wrong order.
        for (int32_t i = 0; i < listMemberCount(membersOf(outline.get())); ++i)
            for (auto [m, ch] : names)
                if (m == memberOf(outline.get(), i)) after += ch;
        EXPECT_EQ(after, c.after);
    }
}

TEST(ElementOperations, InstalledAtStartUp) {
    // The test installs nothing itself, so the table has to be filled before any test runs.
    // Comparing addresses shows that the entries lead to the same functions the tests above call
    // directly.
    EXPECT_EQ(elementOperations().roundOutlineToGrid, &roundOutlineToGrid);
    EXPECT_EQ(elementOperations().gatherSelectedPathsAtStart, &gatherSelectedPathsAtStart);
}

}  // namespace
