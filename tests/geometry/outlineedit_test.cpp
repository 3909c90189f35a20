// Outline-edit operations: copies cut by selection mode, the point tools, aligning and retracting,
// composites, selection direction and master compatibility.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editingtesting.h"
#include "geometry/editing/hitnames.h"
#include "geometry/editing/outlineedit.h"
#include "geometry/editing/selection.h"
#include "runtime/containers/list.h"
#include "geometry/selectors.h"

using namespace editingtesting;

namespace {

constexpr uint16_t S = kPointSelected;

// "o:" or "c:" and the node points of each member, members separated by " / "; a group is
// "[...]" around its own members.
std::string membersText(ObjRef composite) {
    std::string all;
    for (int32_t i = 0; i < listMemberCount(membersOf(composite)); ++i) {
        const ObjRef m = memberOf(composite, i);
        if (i) all += " / ";
        if (isKindOf(m, cls::CompPath)) all += "[" + membersText(m) + "]";
        else if (!hasNodes(m)) all += "ref";
        else all += std::string(isClosedPath(m) ? "c: " : "o: ") + nodesText(m);
    }
    return all;
}

// A closed square 0,0 10,0 10,10 0,10 with the nodes whose bit is set in mask selected.
ObjRef square(unsigned mask) {
    std::vector<NodeDesc> nodes{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    for (size_t k = 0; k < nodes.size(); ++k)
        if (mask & (1u << k)) nodes[k].flags = S;
    return contour(nodes, true);
}

ObjRef outlineOf(std::initializer_list<ObjRef> members) {
    ObjRef outline = newOutline();
    for (ObjRef m : members) addMember(outline, m);
    return outline;
}

ObjRef copiedByMode(ObjRef member, uint16_t mode) {
    ObjRef target = newOutline();
    CopyRequest request{target, mode};
    copyMemberByMode(member, &request, kNullObject, 0);
    return target;
}

TEST(CopyMemberByMode, CutsContoursAtTheSelection) {
    struct Case {
        const char* name;
        bool closed;
        unsigned selected;
        uint16_t mode;
        const char* expected;
    } cases[] = {
        // Mode 0 walks n + 1 steps on a closed contour: the piece starts and ends at the corner.
        {"all, one corner", true, 0b0010, 0, "o: 10,0 10,10 0,10 0,0 10,0"},
        // A revisit after a piece ends does not use up a step.
        {"all, two opposite corners", true, 0b0101, 0, "o: 10,10 0,10 0,0 / o: 0,0 10,0 10,10"},
        {"all, nothing selected", true, 0, 0, "c: 0,0 10,0 10,10 0,10"},
        {"unselected, one node", true, 0b0010, 1, "o: 10,10 0,10 0,0"},
        {"unselected, all", true, 0b1111, 1, ""},
        // The run of two selected nodes leaves an empty piece; the callers remove empty members.
        {"unselected, two adjacent", true, 0b0110, 1, "o:  / o: 0,10 0,0"},
        {"selected, a run across node 0", true, 0b1001, 2, "o: 0,10 0,0"},
        {"selected, two opposite corners", true, 0b0101, 2, "o: 10,10 / o: 0,0"},
        {"selected, nothing", true, 0, 2, ""},
        {"selected, all", true, 0b1111, 2, "c: 0,0 10,0 10,10 0,10"},
        // Open contours walk the nodes 0..n-1 and stop at the end.
        {"open, all, middle node", false, 0b0010, 0, "o: 0,0 10,0 / o: 10,0 10,10 0,10"},
        {"open, unselected, middle node", false, 0b0010, 1, "o: 0,0 / o: 10,10 0,10"},
        {"open, selected, last node", false, 0b1000, 2, "o: 0,10"},
    };
    for (const Case& c : cases) {
        Retained member(square(c.selected));
        if (!c.closed) send(sel::GenericPath::SetClosed, member.get(), false);
        Retained copy(copiedByMode(member.get(), c.mode));
        EXPECT_EQ(membersText(copy.get()), c.expected) << c.name;
    }
}

class OutlineCopies : public FontFixture {};

TEST_F(OutlineCopies, GroupsAndReferencesFollowTheMode) {
    Retained base(outlineOf({square(0)}));
    character('A', base.get());
    ObjRef selectedRef = reference('A');
    send(sel::GenericPath::SetPathSelection, selectedRef, 1);
    ObjRef group = newOutline();
    addMember(group, square(0b0001));
    Retained outline(outlineOf({square(0), group, selectedRef, reference('A')}));

    Retained selected(copySelectedParts(outline.get()));
    EXPECT_EQ(membersText(selected.get()), "[o: 0,0] / ref");
    Retained rest(copyOutlineForEdit(outline.get(), true));
    EXPECT_EQ(membersText(rest.get()), "c: 0,0 10,0 10,10 0,10 / [o: 10,0 10,10 0,10] / ref");
    Retained cut(copyCompositePath(outline.get()));
    EXPECT_EQ(membersText(cut.get()), "c: 0,0 10,0 10,10 0,10 / [o: 0,0 10,0 10,10 0,10 0,0] / ref / ref");

    // Nothing selected: the groups stay, empty; no contours, no references.
    Retained plain(outlineOf({square(0), outlineOf({square(0)}), reference('A')}));
    Retained none(copySelectedParts(plain.get()));
    EXPECT_EQ(membersText(none.get()), "[]");
}

TEST(OutlineDelete, JoinsAcrossDeletedNodes) {
    Retained outline(outlineOf({square(0b0010), square(0b1111)}));
    // Deleting joins the neighbours; the contour that lost every node goes.
    Retained joined(copyOutlineForEdit(outline.get(), false));
    EXPECT_EQ(membersText(joined.get()), "c: 0,0 10,10 0,10");
    EXPECT_EQ(membersText(outline.get()), "c: 0,0 10,0 10,10 0,10 / c: 0,0 10,0 10,10 0,10");
}

TEST(PointEdits, AlignAndRetractTouchOnlySelectedNodes) {
    Retained path(contour({{0, 0, -2, 1, 3, 4, S, 0x40, 0x40}, {10, 5, -3, 0, 3, 0}}, false));
    Retained x(copyWithPointsAligned(path.get(), U(7), true));
    EXPECT_EQ(nodeText(x.get(), 0), "5,1 | 7,0 | 10,4");
    EXPECT_EQ(nodeText(x.get(), 1), "7,5 | 10,5 | 13,5");
    Retained y(copyWithPointsAligned(path.get(), U(-1), false));
    EXPECT_EQ(nodeText(y.get(), 0), "-2,0 | 0,-1 | 3,3");
    Retained r(copyWithHandlesRetracted(path.get()));
    EXPECT_EQ(nodeText(r.get(), 0), "0,0 | 0,0 | 0,0");
    EXPECT_EQ(nodeText(r.get(), 1), "7,5 | 10,5 | 13,5");
    NodePoints n;
    getNodePoints(r.get(), 0, n);
    EXPECT_EQ(n[0].flags & 0x40, 0);
    EXPECT_EQ(n[2].flags & 0x40, 0);
    EXPECT_EQ(nodeText(path.get(), 0), "-2,1 | 0,0 | 3,4");  // the source is untouched
}

// ---- Point tools ----

TEST(PointTools, ExtendOpenContourAtEitherEnd) {
    struct Case {
        const char* name;
        unsigned selected;
        uint16_t options;
        bool made;
        int16_t index;
        uint8_t part;
        const char* nodes;
    } cases[] = {
        // At the start the pen's outgoing drag becomes an incoming one: the new node comes first.
        {"start, pen", 0b001, 0x0080, true, 0, 0, "20,30 0,0 10,0 20,0"},
        {"end, pen", 0b100, 0x0080, true, 3, 2, "0,0 10,0 20,0 20,30"},
        {"start, incoming drag", 0b001, 0x0100, true, 0, 2, "20,30 0,0 10,0 20,0"},
        {"end, no drag", 0b100, 0x0200, true, 3, 1, "0,0 10,0 20,0 20,30"},
        {"middle node", 0b010, 0x0080, false, 0, 0, ""},
        {"two nodes selected", 0b101, 0x0080, false, 0, 0, ""},
    };
    for (const Case& c : cases) {
        std::vector<NodeDesc> nodes{{0, 0}, {10, 0}, {20, 0}};
        for (size_t k = 0; k < 3; ++k)
            if (c.selected & (1u << k)) nodes[k].flags = S;
        Retained outline(outlineOf({contour(nodes, false)}));
        HitRecord hit{-1, 0, 0, 0};
        Retained copy(extendOpenContour(outline.get(), U(20), U(30), c.options, false, &hit));
        ASSERT_EQ(copy.get() != kNullObject, c.made) << c.name;
        if (!c.made) continue;
        const ObjRef piece = memberOf(copy.get(), 0);
        EXPECT_EQ(nodesText(piece), c.nodes) << c.name;
        EXPECT_EQ(hit.kind, outlineHitKind()) << c.name;
        EXPECT_EQ(hit.index, c.index) << c.name;
        EXPECT_EQ(hit.part, c.part) << c.name;
        EXPECT_EQ(hit.flags, (c.options & 0x0200) ? 1 : 0) << c.name;
        EXPECT_EQ(countSelectedPoints(copy.get(), nullptr), 1) << c.name;  // only the new node
    }
}

TEST(PointTools, ClickOnTheOtherEndClosesTheContour) {
    Retained outline(outlineOf({contour({{0, 0, 0, 0, 0, 0, S}, {10, 0}, {20, 0}}, false)}));
    HitRecord hit{-1, 0, 0, 0};
    Retained copy(extendOpenContour(outline.get(), U(20), U(0.5), 0x0080, false, &hit));
    ASSERT_NE(copy.get(), kNullObject);
    const ObjRef piece = memberOf(copy.get(), 0);
    EXPECT_TRUE(isClosedPath(piece));
    EXPECT_EQ(nodesText(piece), "0,0 10,0 20,0.5");
    EXPECT_EQ(hit.index, 2);
    EXPECT_EQ(hit.part, 2);
    NodePoints n;
    getNodePoints(piece, 0, n);
    EXPECT_EQ(n[1].flags & S, 0);
    // With reshape end a click on the selected end itself makes it a corner dragging its handle.
    Retained reshaped(extendOpenContour(outline.get(), U(0.5), U(0), 0, true, &hit));
    ASSERT_NE(reshaped.get(), kNullObject);
    EXPECT_EQ(hit.index, 0);
    EXPECT_EQ(hit.part, 2);
    getNodePoints(memberOf(reshaped.get(), 0), 0, n);
    EXPECT_EQ(n[1].flags & 0x1e, 0x08);
}

TEST(PointTools, InsertAndStartContour) {
    Retained outline(outlineOf({square(0b0001)}));
    HitRecord hit{-1, 0, 0, 0};
    Retained inserted(insertPointAtNearestSegment(outline.get(), U(5), U(0.5), 0x0200, &hit));
    ASSERT_NE(inserted.get(), kNullObject);
    EXPECT_EQ(membersText(inserted.get()), "c: 0,0 5,0 10,0 10,10 0,10");
    EXPECT_EQ(hit.index, 1);
    EXPECT_EQ(hit.flags, 1);
    EXPECT_EQ(countSelectedPoints(inserted.get(), nullptr), 1);
    EXPECT_EQ(insertPointAtNearestSegment(outline.get(), U(50), U(50), 0, &hit), kNullObject);

    Retained started(startNewContourAt(outline.get(), U(30), U(40), 0x0080, &hit));
    EXPECT_EQ(membersText(started.get()), "c: 0,0 10,0 10,10 0,10 / o: 30,40");
    EXPECT_EQ(hit.index, 4);  // after the outline's four nodes
    EXPECT_EQ(hit.part, 2);
}

// ---- In place ----

TEST(Composites, AddPathToCompositeMovesMembersOfAComposite) {
    Retained target(outlineOf({square(0)}));
    addPathToComposite(target.get(), square(1));
    Retained held(outlineOf({square(2), square(4)}));
    addPathToComposite(target.get(), held.get());
    EXPECT_EQ(listMemberCount(membersOf(target.get())), 4);
    // The source someone holds is emptied but stays alive for its holder.
    EXPECT_EQ(listMemberCount(membersOf(held.get())), 0);
}

TEST(Composites, SelectionDirection) {
    // square() runs 0,0 10,0 10,10 0,10; reversed it runs the other way.
    ObjRef a = square(0b0001);
    ObjRef b = square(0b0001);
    Retained one(outlineOf({a, square(0)}));
    const int32_t d = getPathSelectionDirection(one.get());
    EXPECT_NE(d, -1);
    Retained two(outlineOf({square(0b0001), b}));
    EXPECT_EQ(getPathSelectionDirection(two.get()), -1);  // two selected, even running alike
    setPathSelectionDirection(one.get(), 1 - d);
    EXPECT_EQ(getPathSelectionDirection(one.get()), 1 - d);

    Retained open(contour({{0, 0, 0, 0, 0, 0, S}, {10, 0}, {10, 10}}, false));
    setPathSelectionDirection(open.get(), 1);
    EXPECT_EQ(nodesText(open.get()), "10,10 10,0 0,0");
    setPathSelectionDirection(open.get(), 1);
    EXPECT_EQ(nodesText(open.get()), "0,0 10,0 10,10");  // reversed on every call
}

// ---- Masters ----

class Masters : public FontFixture {
protected:
    ObjRef masters(const std::vector<ObjRef>& outlines) {
        ObjRef list = newList();
        for (size_t i = 0; i < outlines.size(); ++i)
            send(sel::Atom::Append, list, character(static_cast<int32_t>(100 + i), outlines[i]));
        return list;
    }
};

TEST_F(Masters, ReportsWhereMastersDiffer) {
    character('A', outlineOf({square(0)}));
    const auto triangle = [] { return polygonContour({{0, 0}, {10, 0}, {5, 8}}); };
    struct Case {
        const char* name;
        std::vector<std::vector<int>> kinds;  // per master, per path: 4 square, 3 triangle, 0 reference
        int32_t code, master, path;
    } cases[] = {
        {"compatible", {{4, 0}, {4, 0}, {4, 0}}, 0, -1, -1},
        {"path count", {{4, 4}, {4, 4}, {4}}, 11506, 2, -1},
        {"second path a reference in one", {{4, 4}, {4, 0}}, 11507, 1, 2},
        {"point count", {{4, 3}, {4, 3}, {4, 4}}, 11508, 2, 2},
    };
    for (const Case& c : cases) {
        std::vector<ObjRef> outlines;
        for (const auto& paths : c.kinds) {
            ObjRef o = newOutline();
            for (int k : paths) addMember(o, k == 4 ? square(0) : k == 3 ? triangle() : reference('A'));
            outlines.push_back(o);
        }
        Retained list(masters(outlines));
        int32_t master = -1, path = -1;
        EXPECT_EQ(ensureMastersCompatible(list.get(), &master, &path, 0), c.code) << c.name;
        if (c.code == 0) continue;
        EXPECT_EQ(master, c.master) << c.name;
        if (c.path > 0) {
            EXPECT_EQ(path, c.path) << c.name;
        }
    }
}

TEST_F(Masters, RepairFallsBackOnlyForDifferingCountsAndChecksThemAfterwards) {
    // Contours that differ in closure cannot be matched, so the repair pairs master 0 with each
    // other master whose count differs. A pair of equal counts is left alone; with three masters
    // the pairwise pass leaves master 1 short of the grown master 0, which is reported.
    const auto contourOf = [](int n, bool closed) {
        std::vector<NodeDesc> nodes;
        for (int k = 0; k < n; ++k) nodes.push_back({10.0 * k, k % 2 ? 10.0 : 0.0});
        return contour(nodes, closed);
    };
    struct Case {
        const char* name;
        std::vector<std::pair<int, bool>> masters;  // node count, closed
        int32_t code;
        std::vector<int32_t> counts;
    } cases[] = {
        {"two", {{4, true}, {6, false}}, 0, {8, 8}},
        {"equal pair untouched", {{4, true}, {4, false}, {6, true}}, 11508, {8, 4, 8}},
        {"earlier partner short", {{4, true}, {5, false}, {6, true}}, 11508, {11, 7, 11}},
    };
    for (const Case& c : cases) {
        std::vector<ObjRef> outlines;
        for (auto [n, closed] : c.masters) outlines.push_back(outlineOf({contourOf(n, closed)}));
        Retained list(masters(outlines));
        int32_t master = -1, path = -1;
        EXPECT_EQ(ensureMastersCompatible(list.get(), &master, &path, 1), c.code) << c.name;
        for (size_t i = 0; i < outlines.size(); ++i)
            EXPECT_EQ(nodeCount(memberOf(outlines[i], 0)), c.counts[i]) << c.name << " master " << i;
    }
}

TEST_F(Masters, MoreThanSixteenAreRefused) {
    for (size_t count : {16u, 17u, 40u}) {
        std::vector<ObjRef> outlines;
        for (size_t i = 0; i < count; ++i) outlines.push_back(outlineOf({square(0)}));
        Retained list(masters(outlines));
        int32_t master = -1, path = -1;
        EXPECT_EQ(ensureMastersCompatible(list.get(), &master, &path, 0), count <= 16 ? 0 : 11510) << count;
    }
}

}  // namespace
