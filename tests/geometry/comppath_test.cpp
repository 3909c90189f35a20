// Composite paths, character references and the outline passes.
#include <gtest/gtest.h>

#include <set>

#include "geometry/paths/charlookup.h"
#include "geometry/paths/comppath.h"
#include "geometry/editing/pointconstraints.h"
#include "editingtesting.h"
#include "geometry/paths/deepcopy.h"
#include "geometry/math/fixedrect.h"
#include "pathtesting.h"
#include "runtime/containers/tagdict.h"
#include "geometry/selectors.h"

using namespace pathtesting;

namespace {

bool failsWith(int16_t code, auto call) {
    Failure failure{};
    return !tryWithFailureFrame(call, &failure) && failure.code == code;
}

ObjRef newComposite() { return sendClass(sel::Object::New, cls::CompPath); }
ObjRef members(ObjRef comp) { return compositeMembers(comp); }
void add(ObjRef comp, ObjRef member) { send(sel::Atom::Append, members(comp), member); }
int32_t memberTotal(ObjRef comp) { return send(sel::MList::ObjectCount, members(comp)); }
ObjRef memberAt(ObjRef comp, int32_t i) { return ObjRef{send(sel::Array::ElementAt, members(comp), i)}; }

ObjRef closedSquare(double x, double y, double size) {
    ObjRef p = polygon({{x, y}, {x, y + size}, {x + size, y + size}, {x + size, y}}, true);
    send(sel::GenericPath::Normalize, p);
    return p;
}

ObjRef closedTriangle(double x, double y) {
    ObjRef p = polygon({{x, y}, {x + 5, y + 10}, {x + 10, y}}, true);
    send(sel::GenericPath::Normalize, p);
    return p;
}

using editingtesting::FontFixture;

// ---- Node numbering across members ----

TEST(CompositeNodes, NumberingAcrossMembers) {
    Retained comp(newComposite());
    ObjRef c = comp.get();
    add(c, closedSquare(0, 0, 10));    // nodes 0..3
    add(c, closedTriangle(20, 0));     // nodes 4..6
    EXPECT_EQ(nodeCount(c), 7);
    EXPECT_EQ(pointCount(c), 21);

    MemberLocator at{};
    findMemberForNode(c, 5, at);
    EXPECT_EQ(at.member, memberAt(c, 1));
    EXPECT_EQ(at.localIndex, 1);
    EXPECT_EQ(at.memberCount, 2);
    EXPECT_EQ(formatUnits(at.points[1].x), "25");

    // Neighbours stay within the contour; the wrapped walk runs over all members.
    EXPECT_EQ(neighbourNode(c, 3, 1, nullptr), 0);
    EXPECT_EQ(wrappedNode(c, 3, 1, nullptr), 4);
    EXPECT_EQ(wrappedNode(c, 0, -1, nullptr), 6);
    EXPECT_EQ(neighbourNode(c, 7, 1, nullptr), -1);

    NodePoints n;
    makeNode(n, 30, 30);
    EXPECT_EQ(insertNodeAt(c, 5, false, n), 6);
    EXPECT_EQ(nodeCount(memberAt(c, 1)), 4);
    send(sel::GenericPath::RemoveNode, c, 6);
    EXPECT_EQ(nodeCount(c), 7);
    getNodePoints(c, 4, n);
    EXPECT_EQ(formatUnits(n[1].x), "20");
}

TEST(CompositeNodes, ClosedContainsAndNesting) {
    Retained empty(newComposite());
    EXPECT_TRUE(isClosedPath(empty.get()));
    EXPECT_EQ(wrappedNode(empty.get(), 0, 1, nullptr), -1);

    Retained comp(newComposite());
    ObjRef c = comp.get();
    ObjRef square = closedSquare(0, 0, 10);
    add(c, square);
    ObjRef inner = newComposite();
    add(c, inner);
    ObjRef open = polygon({{0, 0}, {5, 5}}, false);
    add(inner, open);
    EXPECT_FALSE(isClosedPath(c));
    EXPECT_TRUE(send(sel::GenericPath::ContainsPath, c, open));
    EXPECT_FALSE(send(sel::GenericPath::ContainsPath, c, c));
    // Nested composites are entered: node 4 is the open contour's node 0.
    MemberLocator at{};
    findMemberForNode(c, 4, at);
    EXPECT_EQ(at.member, open);
    EXPECT_EQ(at.localIndex, 0);
}

struct VisitLog {
    std::string text;
};

bool logNodeVisit(NodeVisit* visitData, void* data) {
    NodeVisit& v = *visitData;
    std::string& t = static_cast<VisitLog*>(data)->text;
    t += std::to_string(v.index) + "/" + std::to_string(v.position) + (v.path == v.contour ? "!" : "") + " ";
    if (v.index == 5) v.deleteNode = 1;
    return false;
}

bool logSegmentVisit(SegmentVisit* visitData, void* data) {
    SegmentVisit& v = *visitData;
    static_cast<VisitLog*>(data)->text += std::to_string(v.currentIndex) + ">" + std::to_string(v.nextIndex) + " ";
    return false;
}

TEST(CompositeWalks, VisitsUseCompositeIndices) {
    Retained comp(newComposite());
    ObjRef c = comp.get();
    add(c, closedSquare(0, 0, 10));
    add(c, closedTriangle(20, 0));
    VisitLog log;
    EXPECT_FALSE(forEachNode(c, &logNodeVisit, &log));
    // The index is composite-wide, the position the member's own, the path the composite.
    EXPECT_EQ(log.text, "0/0 1/1 2/2 3/3 4/0 5/1 6/2 ");
    EXPECT_EQ(nodeCount(c), 6);  // node 5 deleted from its member

    log.text.clear();
    forEachSegment(c, &logSegmentVisit, &log);
    EXPECT_EQ(log.text, "0>1 1>2 2>3 3>0 4>5 5>4 ");

    struct Resume {
        SegmentResume head;
        std::string text;
    } resume{{memberAt(c, 1), 1, 1}, ""};
    walkSegmentsFrom(c,
                     [](SegmentVisit* v, void* d) {
                         static_cast<Resume*>(d)->text += std::to_string(v->currentIndex) + " ";
                         return false;
                     },
                     &resume.head);
    EXPECT_EQ(resume.text, "5 ");
    EXPECT_EQ(resume.head.resume, 0);
}

TEST(CompositeWalks, ConversionSharesCubicMembers) {
    Retained comp(newComposite());
    ObjRef square = closedSquare(0, 0, 10);
    add(comp.get(), square);
    Retained cubic(send(sel::GenericPath::ConvertToCubic, comp.get()));
    EXPECT_NE(cubic.get(), comp.get());
    EXPECT_EQ(memberAt(cubic.get(), 0), square);
    Retained quad(send(sel::GenericPath::ConvertToQuadratic, comp.get()));
    ASSERT_TRUE(isMemberOf(memberAt(quad.get(), 0), cls::QuadPath));
    // The quadratic contour holds its closing line as a segment of its own.
    EXPECT_EQ(walkText(quad.get()), "M 0 0 | L 0 10 | L 10 10 | L 10 0 | L 0 0 | Z");
}

TEST(CompositeWalks, MemberOrderOperations) {
    Retained comp(newComposite());
    ObjRef c = comp.get();
    ObjRef a = closedSquare(0, 0, 1), b = closedSquare(2, 0, 1), d = closedSquare(4, 0, 1);
    add(c, a);
    add(c, b);
    add(c, d);
    send(sel::GenericCompPath::SetFirstMember, c, 1);
    EXPECT_EQ(memberAt(c, 0), b);
    EXPECT_EQ(memberAt(c, 2), a);
    send(sel::GenericCompPath::ReverseMemberOrder, c);
    EXPECT_EQ(memberAt(c, 0), a);
    EXPECT_EQ(memberAt(c, 1), d);
}

TEST(CompositeWalks, CopyIsDeep) {
    Retained comp(newComposite());
    add(comp.get(), closedSquare(0, 0, 10));
    Retained copy(send(sel::Object::Copy, comp.get()));
    ASSERT_NE(members(copy.get()), members(comp.get()));
    ObjRef copied = memberAt(copy.get(), 0);
    EXPECT_NE(copied, memberAt(comp.get(), 0));
    send(sel::GenericPath::Translate, copied, U(5), U(0));
    EXPECT_EQ(walkText(comp.get()), "M 0 0 | L 0 10 | L 10 10 | L 10 0 | Z");

    Retained list(sendClass(sel::Object::New, cls::MListExt));
    ObjRef square = closedSquare(0, 0, 1);
    send(sel::Atom::Append, list.get(), square);
    Retained deep(deepCopyArray(list.get()));
    EXPECT_NE(ObjRef{send(sel::Array::ElementAt, deep.get(), 0)}, square);
    EXPECT_EQ(getReferenceCount(square), 1);
}

// ---- Character references ----

TEST_F(FontFixture, ReferenceDrawsThroughItsMatrix) {
    ObjRef period = newComposite();
    character('.', period);
    add(period, closedSquare(0, 0, 10));
    TransformRecord up;
    makeTranslateMatrix(up, 0, U(50));
    Retained colon(newComposite());
    add(colon.get(), reference('.'));
    add(colon.get(), reference('.', &up));  // two references to one character are no cycle
    EXPECT_NO_THROW(checkCompositeReferences(colon.get(), font.get()));
    EXPECT_EQ(walkText(colon.get()),
              "M 0 0 | L 0 10 | L 10 10 | L 10 0 | Z | M 0 50 | L 0 60 | L 10 60 | L 10 50 | Z");
    EXPECT_EQ(pointCount(colon.get()), 24);
    EXPECT_EQ(nodeCount(colon.get()), 0);  // references have no editable nodes
    FixedRect box, moved;
    send(sel::CharCompPath::ReferencedInfo, memberAt(colon.get(), 1), &box, &moved);
    EXPECT_EQ(box.ymax, U(10));
    EXPECT_EQ(moved.ymax, U(60));
}

// The inverse of (R then W) is (W^-1 then R^-1): each reported point maps back to the stored one.
struct InverseCheck : RecordingWalker {
    std::vector<std::string> back;
};

void checkInverseLine(Fixed x, Fixed y, PathWalker* w) {
    FixedPoint p;
    transformPoint(w->inverse, x, y, p);
    static_cast<InverseCheck*>(w)->back.push_back(formatUnits(p.x) + "," + formatUnits(p.y));
    recordLine(x, y, w);
}

TEST_F(FontFixture, NestedReferencesComposeTransformsAndInverses) {
    ObjRef dot = newComposite();
    character('a', dot);
    add(dot, polygon({{1, 1}, {2, 1}}, false));
    TransformRecord shift, scale;
    makeTranslateMatrix(shift, U(100), 0);
    makeScaleMatrix(scale, U(2), U(3));
    ObjRef middle = newComposite();
    character('b', middle);
    add(middle, reference('a', &shift));
    Retained outer(newComposite());
    add(outer.get(), reference('b', &scale));

    InverseCheck w;
    TransformRecord view;
    makeTranslateMatrix(view, 0, U(7));
    initRecordingWalker(outer.get(), w, &view);
    w.line = &checkInverseLine;
    iterateSegments(outer.get(), w);
    // (1, 1) -> shift (101, 1) -> scale (202, 3) -> view (202, 10).
    EXPECT_EQ(w.joined(), "M 202 10 | L 204 10");
    ASSERT_EQ(w.back.size(), 1u);
    EXPECT_EQ(w.back[0], "2,1");
    EXPECT_TRUE(isIdentityTransform(w.transform) == false);
    FixedPoint p;
    transformPoint(w.transform, 0, 0, p);
    EXPECT_EQ(p.y, U(7));  // the walker's own transform is back
}

TEST_F(FontFixture, MissingCharactersAreRemoved) {
    Retained outline(newComposite());
    add(outline.get(), closedSquare(0, 0, 10));
    add(outline.get(), reference('z'));  // no such character
    EXPECT_EQ(pointCount(outline.get()), 12);
    EXPECT_EQ(walkText(memberAt(outline.get(), 1)), "");
    ObjRef noOutline = sendClass(sel::Object::New, cls::TagDict);
    send(sel::LODict::SetValueForKey, table, 'y', noOutline);
    add(outline.get(), reference('y'));  // a character without an outline counts as missing
    FixedRect box;
    send(sel::CharCompPath::ReferencedInfo, memberAt(outline.get(), 2), &box, nullptr);
    EXPECT_EQ(box.xmin, emptyFixedRect.xmin);
    checkCompositeReferences(outline.get(), font.get());
    EXPECT_EQ(memberTotal(outline.get()), 1);
}

TEST_F(FontFixture, ReferenceCyclesRaise) {
    ObjRef a = newComposite();
    character('A', a);
    ObjRef b = newComposite();
    character('B', b);
    add(a, reference('B'));
    add(b, reference('A'));
    EXPECT_TRUE(failsWith(kErrReferenceLoop, [&] { checkCompositeReferences(a, font.get()); }));
    // Walks and counts stop at the depth limit instead of running for ever.
    EXPECT_TRUE(failsWith(kErrReferenceLoop, [&] { walkText(a); }));
    EXPECT_TRUE(failsWith(kErrReferenceLoop, [&] { pointCount(a); }));
    bool splitAll = true;
    EXPECT_TRUE(failsWith(kErrReferenceLoop, [&] { splitCompositePaths(a, &splitAll); }));
    EXPECT_EQ(memberTotal(a), 1);  // nothing was split
}

// Thirty characters, each drawing the one before twice, reach the first by 2^29 paths: the check
// walks each character once and takes no time; a reference from the first back to the last is
// still a loop.
TEST_F(FontFixture, ReferencesOfReferencesAreCheckedOnceEach) {
    constexpr int32_t kLevels = 30;
    ObjRef below = newComposite();
    character('0', below);
    add(below, closedSquare(0, 0, 1));
    ObjRef first = below;
    for (int32_t level = 1; level < kLevels; ++level) {
        ObjRef outline = newComposite();
        character('0' + level, outline);
        add(outline, reference('0' + level - 1));
        add(outline, reference('0' + level - 1));
        below = outline;
    }
    EXPECT_NO_THROW(checkCompositeReferences(below, font.get()));
    add(first, reference('0' + kLevels - 1));
    EXPECT_TRUE(failsWith(kErrReferenceLoop, [&] { checkCompositeReferences(below, font.get()); }));
}

// Objects are shared by id: a composite can be made to hold itself.
TEST(CompositeCycles, CompositeHoldingItself) {
    ObjRef c = newComposite();
    Retained holder(c);
    add(c, closedSquare(0, 0, 1));
    add(c, c);
    EXPECT_TRUE(failsWith(kErrReferenceLoop, [&] { checkCompositeReferences(c, kNullObject); }));
    EXPECT_TRUE(failsWith(kErrReferenceLoop, [&] { nodeCount(c); }));
    bool splitAll = false;
    EXPECT_TRUE(failsWith(kErrReferenceLoop, [&] { splitCompositePaths(c, &splitAll); }));
    EXPECT_TRUE(failsWith(kErrReferenceLoop, [&] { send(sel::Object::Copy, c); }));
    send(sel::MList::RemoveObject, members(c), c);  // let it go
}

// Fields read from a file may name objects of any class: only a list serves as members, and only
// paths among them are walked.
TEST(CompositeCycles, ForeignObjectsAreIgnored) {
    Retained comp(newComposite());
    ObjRef list = members(comp.get());
    Retained stranger(sendClass(sel::Object::New, cls::TagDict));
    send(sel::Atom::Append, list, stranger.get());
    add(comp.get(), closedSquare(0, 0, 1));
    EXPECT_EQ(nodeCount(comp.get()), 4);
    EXPECT_EQ(walkText(comp.get()), "M 0 0 | L 0 1 | L 1 1 | L 1 0 | Z");

    Retained square(closedSquare(0, 0, 1));
    writeField<ObjRef>(comp.get(), kCompMembersOffset, square.get());  // not a list
    EXPECT_EQ(nodeCount(comp.get()), 0);
    EXPECT_EQ(walkText(comp.get()), "");
    writeField<ObjRef>(comp.get(), kCompMembersOffset, list);
}

TEST_F(FontFixture, CopiesShareTheTransformUntilTransformed) {
    ObjRef dot = newComposite();
    character('.', dot);
    add(dot, polygon({{0, 0}, {1, 0}}, false));
    Retained ref(reference('.'));
    Retained copy(send(sel::Object::Copy, ref.get()));
    EXPECT_EQ(readField<ObjRef>(copy.get(), kRefXformOffset), readField<ObjRef>(ref.get(), kRefXformOffset));
    send(sel::GenericPath::Translate, ref.get(), U(5), 0);
    EXPECT_EQ(walkText(ref.get()), "M 5 0 | L 6 0");
    EXPECT_EQ(walkText(copy.get()), "M 0 0 | L 1 0");
    EXPECT_TRUE(failsWith(kErrOutOfMemory, [] { sendClass(sel::Object::New, cls::CharCompPath); }));
}

// Scaling every character by A keeps a reference pointing at the same place of the scaled
// character: A^-1, then M, then A.
TEST_F(FontFixture, TransformMembersConjugates) {
    TransformRecord shift, a;
    makeTranslateMatrix(shift, U(100), 0);
    makeScaleMatrix(a, U(2), U(2));
    Retained outline(newComposite());
    add(outline.get(), reference('.', &shift));
    add(outline.get(), closedSquare(0, 0, 1));
    send(sel::GenericCompPath::TransformMembers, outline.get(), &a);
    TransformRecord m;
    send(sel::CharCompPath::GetTransforms, memberAt(outline.get(), 0), &m, nullptr);
    FixedPoint p;
    transformPoint(m, U(1), U(1), p);
    EXPECT_EQ(p.x, U(201));
    EXPECT_EQ(p.y, U(1));
    EXPECT_EQ(walkText(memberAt(outline.get(), 1)), "M 0 0 | L 0 2 | L 2 2 | L 2 0 | Z");

    TransformRecord singular;
    makeScaleMatrix(singular, 0, U(1));
    send(sel::GenericCompPath::TransformMembers, memberAt(outline.get(), 0), &singular);
    send(sel::CharCompPath::GetTransforms, memberAt(outline.get(), 0), &m, nullptr);
    transformPoint(m, U(1), U(1), p);
    EXPECT_EQ(p.x, Fixed{0});  // identity inverse, then M, then the singular A
}

TEST_F(FontFixture, SplittingReplacesReferencesByCopies) {
    ObjRef period = newComposite();
    character('.', period);
    add(period, closedSquare(0, 0, 10));
    add(period, closedTriangle(20, 0));
    TransformRecord shift;
    makeTranslateMatrix(shift, U(100), 0);
    Retained outline(newComposite());
    ObjRef before = closedSquare(-50, 0, 5);
    add(outline.get(), before);
    add(outline.get(), reference('.', &shift));
    bool splitAll = false;
    EXPECT_TRUE(splitCompositePaths(outline.get(), &splitAll));
    EXPECT_TRUE(splitAll);  // no composite was selected
    ASSERT_EQ(memberTotal(outline.get()), 3);
    EXPECT_EQ(memberAt(outline.get(), 0), before);
    EXPECT_EQ(walkText(memberAt(outline.get(), 1)), "M 100 0 | L 100 10 | L 110 10 | L 110 0 | Z");
    EXPECT_EQ(walkText(memberAt(outline.get(), 2)).substr(0, 9), "M 120 0 |");
    EXPECT_EQ(send(sel::GenericPath::PathSelection, memberAt(outline.get(), 1)) & 1, 1u);
    EXPECT_EQ(walkText(period).substr(0, 7), "M 0 0 |");  // the referenced character is untouched
    EXPECT_FALSE(splitCompositePaths(outline.get(), &splitAll));
}

TEST_F(FontFixture, CharacterPassesUseItsFont) {
    ObjRef dot = newComposite();
    character('.', dot);
    add(dot, closedSquare(0, 0, 1));
    ObjRef colonOutline = newComposite();
    character(':', colonOutline);
    ObjRef ref = sendClass(sel::CharCompPath::NewReference, cls::CharCompPath, kNullObject, nullptr, '.');
    add(colonOutline, ref);
    ObjRef colon = send(sel::LODict::ValueForKey, table, ':');
    checkCharacterCompositeRefs(colon);
    ObjRef linked = kNullObject;
    send(sel::Object::ExchangeLink, ref, &linked, true);
    EXPECT_EQ(linked, font.get());
    EXPECT_EQ(send(sel::CharCompPath::ReferencedCharacter, ref), send(sel::LODict::ValueForKey, table, '.'));
    EXPECT_EQ(memberTotal(colonOutline), 1);
}

// ---- The consistency pass ----

TEST(ConsistencyPass, ClassifiesNodes) {
    Retained outline(newComposite());
    ObjRef p = newPath(cls::CubicPath);
    add(outline.get(), p);
    NodePoints smooth, tangent, corner, marked;
    makeNode(smooth, 0, 0, -10, 0, 10, 0);     // handles on one line through the node
    makeNode(corner, 50, 50, 0, -10, -10, 0);
    makeNode(marked, 0, 50, 0, 0, 0, 0);
    makeNode(tangent, 50, 0, 0, 0, 10, 0);     // the line from the previous node runs on into the handle
    marked[1].flags = kPointCorner;
    insertNodeAt(p, 0, false, smooth);
    insertNodeAt(p, 1, false, tangent);
    insertNodeAt(p, 2, false, corner);
    insertNodeAt(p, 3, false, marked);
    send(sel::GenericPath::SetClosed, p, true);
    enforcePointConstraints(outline.get(), kNullObject);
    const uint16_t expected[] = {kPointSmooth, kPointTangent, kPointCorner, kPointCorner};
    for (int32_t k = 0; k < 4; ++k) {
        NodePoints n;
        getNodePoints(outline.get(), k, n);
        EXPECT_EQ(n[1].flags, expected[k]) << k;
    }
    resetPathNodes(outline.get(), kNullObject, 2);
    NodePoints n;
    getNodePoints(outline.get(), 0, n);
    EXPECT_EQ(n[1].flags, 0);
}

// Classifying from each contour's records gives the classes the node walk gives: the ends of an
// open contour have one neighbour, a closed one wraps, a one-node contour is its own neighbour,
// a class already set stays, and contours inside a nested composite are reached.
TEST(ConsistencyPass, ClassifyingFromRecordsAgreesWithTheNodeWalk) {
    const auto build = [] {
        ObjRef outline = newComposite();
        for (const bool closed : {false, true}) {
            ObjRef p = newPath(cls::CubicPath);
            add(outline, p);
            NodePoints n[5];
            makeNode(n[0], 0, 0, 0, 0, 0, -10);   // tangent only where the contour wraps to node 4
            makeNode(n[1], 50, 0, 0, 0, 10, 0);   // the line from node 0 runs on into the handle
            makeNode(n[2], 50, 50, 0, -10, 0, 10);
            makeNode(n[3], 0, 50, 0, 0, 0, 0);
            makeNode(n[4], 0, 25, 0, 10, 0, -10);
            n[2][1].flags = kPointCorner;
            for (int32_t k = 0; k < 5; ++k) insertNodeAt(p, k, false, n[k]);
            send(sel::GenericPath::SetClosed, p, closed);
        }
        ObjRef single = newPath(cls::CubicPath);
        NodePoints one;
        makeNode(one, 5, 5, -3, 0, 3, 0);
        insertNodeAt(single, 0, false, one);
        send(sel::GenericPath::SetClosed, single, true);
        ObjRef nested = newComposite();
        add(nested, single);
        add(outline, nested);
        return outline;
    };
    Retained walked(build()), fromRecords(build());
    forEachNode(walked.get(), &classifyNode, nullptr);
    classifyOutlineNodes(fromRecords.get());
    const int32_t nodes = nodeCount(walked.get());
    ASSERT_EQ(nodes, 11);
    std::set<uint16_t> classes;
    for (int32_t k = 0; k < nodes; ++k) {
        NodePoints a, b;
        getNodePoints(walked.get(), k, a);
        getNodePoints(fromRecords.get(), k, b);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(a[i].flags, b[i].flags) << k << " " << i;
            EXPECT_EQ(a[i].kind, b[i].kind) << k << " " << i;
        }
        classes.insert(a[1].flags);
    }
    EXPECT_EQ(classes, (std::set<uint16_t>{kPointSmooth, kPointTangent, kPointCorner}));
}

TEST(ConsistencyPass, MemberCensus) {
    Retained outline(newComposite());
    ObjRef closed = closedSquare(0, 0, 1);
    add(outline.get(), closed);
    add(outline.get(), closedSquare(5, 0, 1));
    add(outline.get(), polygon({{0, 0}, {1, 1}}, false));
    ObjRef group = newComposite();
    send(sel::GenericPath::SetPathSelection, group, 1u);
    add(outline.get(), group);
    PointRecord node;
    getPoint(closed, 3, node);
    node.flags = kPointSelected;
    setPoint(closed, 3, node);
    MemberCensus census{};
    for (int32_t i = 0; i < memberTotal(outline.get()); ++i) tallyMemberKinds(memberAt(outline.get(), i), census);
    EXPECT_EQ(census.composites, 1);
    EXPECT_EQ(census.selectedComposites, 1);
    EXPECT_EQ(census.openContours, 1);
    EXPECT_EQ(census.closedContours, 2);
    EXPECT_EQ(census.closedWithSelection, 1);
}

}  // namespace
