// Joining open contours, cutting with a knife and merging overlapping contours of an outline.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry/editing/selection.h"
#include "geometry/math/pathalloc.h"
#include "geometry/paths/comppath.h"
#include "outlineops/engine/engineheap.h"
#include "outlineops/operations/contourops.h"
#include "outlineops/operations/engineseam.h"
#include "runtime/containers/list.h"
#include "tests/geometry/pathtesting.h"
#include "tests/outlineops/enginetesting.h"

using namespace enginetesting;
using pathtesting::polygon;

namespace {

ObjRef newOutline() { return sendClass(sel::Object::New, cls::CompPath); }
ObjRef membersOf(ObjRef outline) { return compositeMembers(outline); }
int32_t memberCount(ObjRef outline) { return send(sel::MList::ObjectCount, membersOf(outline)); }
ObjRef memberOf(ObjRef outline, int32_t i) { return ObjRef{send(sel::Array::ElementAt, membersOf(outline), i)}; }

// Each test shape goes through Normalize once here, before it joins an outline or serves as a
// knife, so every contour made from a point list reaches an operation in the same state.
ObjRef contour(std::initializer_list<std::pair<double, double>> points, bool closed) {
    ObjRef p = polygon(points, closed);
    send(sel::GenericPath::Normalize, p);
    return p;
}

void add(ObjRef outline, ObjRef member) { send(sel::Atom::Append, membersOf(outline), member); }

// "x,y x,y ..." of the nodes, "*" after a selected one, "Z" when closed.
std::string nodesText(ObjRef path) {
    // Only the middle point of each node triple is printed, so a changed handle does not show in
    // this text. Tests that care about curve shape compare filled pixels instead.
    std::string s;
    for (int32_t k = 0; k < nodeCount(path); ++k) {
        NodePoints n;
        getNodePoints(path, k, n);
        s += (k ? " " : "") + num(n[1].x) + "," + num(n[1].y) + ((n[1].flags & kPointSelected) ? "*" : "");
    }
    return s + (isClosedPath(path) ? " Z" : "");
}

std::string outlineText(ObjRef outline) {
    std::string s;
    for (int32_t i = 0; i < memberCount(outline); ++i) s += (i ? " | " : "") + nodesText(memberOf(outline, i));
    return s;
}

// Reads the whole triple, sets one flag on the middle point and writes the triple back, so the
// position and both handles are kept. The flag is only ever added; this cannot deselect a node.
void selectNode(ObjRef path, int32_t k) {
    NodePoints n;
    getNodePoints(path, k, n);
    n[1].flags |= kPointSelected;
    setNodePoints(path, k, n);
}

// A closed contour: a corner node, then curves (six numbers) or lines (two).
ObjRef curvedContour(std::initializer_list<std::vector<double>> segments) {
    // The first segment must hold a point. After it a segment of two numbers is a line, and one of
    // any other length is read as six numbers, two handles and then the end point, so a shorter
    // list would be read past its end.
    ObjRef path = pathtesting::newPath(cls::CubicPath);
    bool first = true;
    for (const std::vector<double>& s : segments) {
        if (first) send(sel::PointArray::AddCornerPoint, path, U(s[0]), U(s[1]));
        else if (s.size() == 2) send(sel::PointArray::AddLineTo, path, U(s[0]), U(s[1]));
        else send(sel::CubicPath::AddCurveTo, path, U(s[0]), U(s[1]), U(s[2]), U(s[3]), U(s[4]), U(s[5]));
        first = false;
    }
    // Closed only after the last segment is in. A contour whose last point differs from its first
    // gets its final edge from this flag rather than from a listed segment.
    send(sel::GenericPath::SetClosed, path, true);
    return path;
}

// An outline flattened into polygons (64 steps a curve), for filling by winding number.
struct Flattener : PathWalker {
    // One polygon for each move, in walk order. Lines and curves extend the last polygon, so a
    // move has to come before either of them.
    std::vector<std::vector<std::pair<double, double>>> polygons;
    // The callbacks are plain functions that receive only the base walker. The downcast holds
    // because they are installed on a Flattener and nowhere else.
    static Flattener& of(PathWalker* w) { return *static_cast<Flattener*>(w); }
    static void onMove(Fixed x, Fixed y, PathWalker* w) {
        of(w).polygons.push_back({{units(x), units(y)}});
        // Every callback that draws leaves the current point at its end. A curve is not told where
        // it starts, so a callback that skipped this would bend the next curve from the wrong
        // place.
        w->current = FixedPoint{x, y};
    }
    static void onLine(Fixed x, Fixed y, PathWalker* w) {
        of(w).polygons.back().push_back({units(x), units(y)});
        w->current = FixedPoint{x, y};
    }
    static void onCurve(Fixed c1x, Fixed c1y, Fixed c2x, Fixed c2y, Fixed x, Fixed y, PathWalker* w) {
        const double p[4][2] = {{units(w->current.x), units(w->current.y)},
                                {units(c1x), units(c1y)},
                                {units(c2x), units(c2y)},
                                {units(x), units(y)}};
        // Starts at 1 because the curve's start is already the last point of the polygon. At i =
        // 64, t is 1 and the weights are 0, 0, 0 and 1, so the polygon lands exactly on the end
        // point.
        for (int i = 1; i <= 64; ++i) {
            const double t = i / 64.0, u = 1 - t;
            const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
            of(w).polygons.back().push_back({a * p[0][0] + b * p[1][0] + c * p[2][0] + d * p[3][0],
                                             a * p[0][1] + b * p[1][1] + c * p[2][1] + d * p[3][1]});
        }
        w->current = FixedPoint{x, y};
    }
    // Nothing to add: the winding loop joins the last point of each polygon to its first by index.
    // For the same reason an open contour would be filled as if it were closed.
    static void onClose(PathWalker*) {}
};

// The pixels of a size x size grid whose centres the outline fills under nonzero winding.
std::vector<bool> nonzeroPixels(ObjRef outline, int size) {
    Flattener f;
    initPathWalker(outline, f, nullptr);
    f.move = &Flattener::onMove;
    f.line = &Flattener::onLine;
    f.curve = &Flattener::onCurve;
    f.close = &Flattener::onClose;
    iterateSegments(outline, f);
    std::vector<bool> filled;
    for (int row = 0; row < size; ++row) {
        for (int col = 0; col < size; ++col) {
            // Sampling at half units keeps the centres off whole-number coordinates, where the
            // straight edges and listed nodes of the test shapes lie. Row 0, column 0 is tested at
            // (0.5, 0.5).
            const double px = col + 0.5, py = row + 0.5;
            int winding = 0;
            for (const auto& poly : f.polygons) {
                for (size_t i = 0; i < poly.size(); ++i) {
                    const auto [x0, y0] = poly[i];
                    const auto [x1, y1] = poly[(i + 1) % poly.size()];
                    // The sign tells on which side of the edge the centre lies. For an edge rising
                    // from (10, 0) to (10, 10) and the centre (5.5, 5.5) it is 0 * 5.5 - (-4.5) *
                    // 10 = 45, so the edge is to the right and adds one. A falling edge to the
                    // right gives a negative value and takes one away; edges to the left count for
                    // nothing.
                    const double cross = (x1 - x0) * (py - y0) - (px - x0) * (y1 - y0);
                    // One end of the height range is included and the other is not, so a vertex
                    // exactly level with the centre is not counted for both edges that pass
                    // through it, and a level edge is never counted.
                    if (y0 <= py && y1 > py && cross > 0) ++winding;
                    else if (y1 <= py && y0 > py && cross < 0) --winding;
                }
            }
            filled.push_back(winding != 0);
        }
    }
    return filled;
}

TEST(JoinOpenPaths, NearestPairFirstWeldWithinTheToleranceAndBridgeBeyond) {
    struct Case {
        const char* name;
        double gap;
        bool force;
        const char* expected;
    } cases[] = {
        {"exactly the tolerance apart: welded", 2, false, "0,0 10,0 20,0 Z"},
        {"beyond the tolerance: left alone", 3, false, "0,0 10,0 | 13,0 20,0"},
        {"beyond, forced: bridged", 3, true, "0,0 10,0 13,0 20,0 Z"},
    };
    for (const Case& c : cases) {
        Retained outline(newOutline());
        // The facing ends are at x = 10 and x = 10 + gap. A weld makes one node of them and keeps
        // 10,0, so with a gap of 2 the node at 12 disappears. A bridge keeps both and draws a
        // segment between them, which is why the forced row still lists 10,0 and 13,0.
        add(outline.get(), contour({{0, 0}, {10, 0}}, false));
        add(outline.get(), contour({{10 + c.gap, 0}, {20, 0}}, false));
        // The far ends lie 20 apart: after the first join the contour closes on itself only when forced
        // or within the tolerance; here the tolerance is 2, so it closes only when forced.
        joinOpenPaths(outline.get(), U(2), false, c.force);
        std::string text = outlineText(outline.get());
        if (!c.force && c.gap <= 2) EXPECT_EQ(text, "0,0 10,0 20,0") << c.name;
        else EXPECT_EQ(text, c.expected) << c.name;
    }
}

TEST(JoinOpenPaths, ReversesToMeetEndsAndClosesOnItself) {
    Retained outline(newOutline());
    add(outline.get(), contour({{0, 0}, {0, 10}}, false));
    add(outline.get(), contour({{10, 10}, {10, 0}, {0.5, 0}}, false));  // its end meets the first's start
    add(outline.get(), contour({{50, 50}, {60, 60}}, false));
    // The second contour's end (0.5, 0) is 0.5 from the first one's start (0, 0), so both are
    // turned round: 0,10 0,0 followed by 10,0 10,10, with the weld at 0,0. The new ends are 10
    // apart, beyond the tolerance of 1, so the result stays open, and the far third contour
    // remains as the second member.
    joinOpenPaths(outline.get(), U(1), false, false);
    ASSERT_EQ(memberCount(outline.get()), 2);
    EXPECT_EQ(nodesText(memberOf(outline.get(), 0)), "0,10 0,0 10,0 10,10");

    Retained single(newOutline());
    // First and last node are 0.5 apart, within the tolerance of 1, so a lone contour pairs with
    // itself and closes, going from four nodes to three.
    add(single.get(), contour({{0, 0}, {10, 0}, {10, 10}, {0, 0.5}}, false));
    joinOpenPaths(single.get(), U(1), false, false);
    // The last node takes the first one's place.
    EXPECT_EQ(outlineText(single.get()), "10,0 10,10 0,0.5 Z");
}

TEST(JoinOpenPaths, OnlyEndsOfDifferentSelectionWhenAsked) {
    Retained outline(newOutline());
    ObjRef a = contour({{0, 0}, {10, 0}}, false);
    ObjRef b = contour({{10, 0}, {20, 0}}, false);
    add(outline.get(), a);
    add(outline.get(), b);
    joinOpenPaths(outline.get(), U(1), true, false);  // nothing selected: even distance 0 stays
    EXPECT_EQ(memberCount(outline.get()), 2);
    // Now the two ends at (10, 0) differ in selection and may join. The welded node stays selected
    // although only one of the two was. The outer ends, both unselected, do not qualify for
    // closing.
    selectNode(b, 0);
    joinOpenPaths(outline.get(), U(1), true, false);
    EXPECT_EQ(outlineText(outline.get()), "0,0 10,0* 20,0");
}

TEST(KnifeCutPath, CutsClosedAndOpenContoursIntoPieces) {
    struct Case {
        const char* name;
        // The knife's two end points. On the square from 0 to 10, a knife at x = 5 down to y = -5
        // and up to 5 meets only the bottom side, so the contour opens into one piece that starts
        // and ends at 5,0. Reaching up to 15 it also meets the top side and leaves two pieces. At
        // x = 9.999 the crossing is 0.001 from the corner (10, 0), within the tolerance of 0.01,
        // so no new node is made.
        std::vector<std::pair<double, double>> knife;
        const char* expected;
        bool crossed;
    } cases[] = {
        {"once through a side", {{5, -5}, {5, 5}}, "5,0* 10,0 10,10 0,10 0,0 5,0*", true},
        {"twice across", {{5, -5}, {5, 15}}, "5,0* 10,0 10,10 5,10* | 5,10* 0,10 0,0 5,0*", true},
        {"near a node: the node is the cut", {{9.999, -5}, {9.999, 5}}, "10,0* 10,10 0,10 0,0 10,0*", true},
        {"missing it", {{50, -5}, {50, 5}}, "0,0 10,0 10,10 0,10 Z", false},
    };
    for (const Case& c : cases) {
        Retained outline(newOutline());
        ObjRef square = contour({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, true);
        // Node 2 is the corner (10, 10), which no row cuts. Its mark is gone from every expected
        // text, so the selection is cleared even when the knife misses and the call returns false.
        selectNode(square, 2);  // every node ends unselected but the cut points
        add(outline.get(), square);
        Retained knife(polygon({{c.knife[0].first, c.knife[0].second}, {c.knife[1].first, c.knife[1].second}}, false));
        send(sel::GenericPath::Normalize, knife.get());
        EXPECT_EQ(knifeCutPath(outline.get(), knife.get(), U(0.01)), c.crossed) << c.name;
        EXPECT_EQ(outlineText(outline.get()), c.expected) << c.name;
    }
}

TEST(KnifeCutPath, AnOpenContourCutAtItsEndLeavesNoOneNodePiece) {
    Retained outline(newOutline());
    add(outline.get(), contour({{0, 0}, {10, 0}, {20, 0}}, false));
    Retained knife(contour({{20, -5}, {20, 5}}, false));
    // The crossing is the contour's last node. It counts as a cut, so the call returns true and
    // the node is selected, but the contour stays whole.
    EXPECT_TRUE(knifeCutPath(outline.get(), knife.get(), U(0.01)));
    EXPECT_EQ(outlineText(outline.get()), "0,0 10,0 20,0*");
    Retained middle(contour({{10, -5}, {10, 5}}, false));
    // A second cut on the same outline: the node at 20,0 loses the mark of the first cut, and the
    // piece after the cut is listed before the piece leading up to it.
    EXPECT_TRUE(knifeCutPath(outline.get(), middle.get(), U(0.01)));
    EXPECT_EQ(outlineText(outline.get()), "10,0* 20,0 | 0,0 10,0*");
}

TEST(MergeOverlappingContours, MergesClosedContoursAndLeavesTheRest) {
    Retained outline(newOutline());
    add(outline.get(), contour({{0, 0}, {0, 10}, {10, 10}, {10, 0}}, true));
    // The corner (15, 15) is given three times in a row; the merged outline must count it once.
    add(outline.get(), contour({{5, 5}, {5, 15}, {15, 15}, {15, 15}, {15, 15}, {15, 5}}, true));
    add(outline.get(), contour({{40, 0}, {50, 0}}, false));  // open: left as it is
    mergeOverlappingContours(outline.get(), FillRule::kNonzero);
    ASSERT_EQ(memberCount(outline.get()), 2);
    // The merged contour is appended after what was left alone, so the open contour, added third,
    // is now member 0.
    EXPECT_EQ(nodesText(memberOf(outline.get(), 0)), "40,0 50,0");
    // The two squares give eight corners. (10, 10) and (5, 5) fall inside the union and go, and
    // the crossings at (5, 10) and (10, 5) come in: 8 - 2 + 2 = 8.
    EXPECT_EQ(nodeCount(memberOf(outline.get(), 1)), 8);
    EXPECT_TRUE(isClosedPath(memberOf(outline.get(), 1)));
    // No engine memory remains once the call returns, so the sets built for the merge are gone.
    EXPECT_EQ(engineChunkCount(), 0);
}

TEST(MergeOverlappingContours, NothingLeftAppendsNothing) {
    Retained outline(newOutline());
    // Two copies of a square drawn opposite ways cancel under nonzero winding.
    add(outline.get(), contour({{0, 0}, {0, 10}, {10, 10}, {10, 0}}, true));
    add(outline.get(), contour({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, true));
    mergeOverlappingContours(outline.get(), FillRule::kNonzero);
    // Both sources are removed although no result replaces them, so the outline ends empty instead
    // of keeping its old contours.
    EXPECT_EQ(memberCount(outline.get()), 0);
    EXPECT_EQ(engineChunkCount(), 0);
}

// A node repeated at the same place goes before the merge; the curves on both sides of it keep
// their handles, so the merged outline fills what the contour filled.
TEST(MergeOverlappingContours, ARepeatedNodeBetweenCurvesKeepsTheirHandles) {
    struct Case {
        const char* name;
        std::initializer_list<std::vector<double>> segments;
    } cases[] = {
        {"a zero-length line between two curves (drawn twice its size)",
         {{6, 18}, {30, 14, 16, 4, 30, 14}, {30, 14}, {10, 24, 18, 14, 18, 14}}},
        {"a lens whose lower curve follows a repeated node",
         {{2, 16}, {2, 30, 30, 30, 30, 16}, {30, 16}, {30, 2, 2, 2, 2, 16}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Retained outline(newOutline());
        add(outline.get(), curvedContour(c.segments));
        // All end points and handles lie between 2 and 30, and a curve stays within the hull of
        // its points, so a grid of 33 takes in the whole shape before the merge.
        const std::vector<bool> before = nonzeroPixels(outline.get(), 33);
        mergeOverlappingContours(outline.get(), FillRule::kNonzero);
        ASSERT_GE(memberCount(outline.get()), 1);
        const std::vector<bool> after = nonzeroPixels(outline.get(), 33);
        int filled = 0, differing = 0;
        for (size_t i = 0; i < before.size(); ++i) {
            filled += before[i];
            differing += before[i] != after[i];
        }
        // Guards the comparison below: two empty pictures would also differ in no pixel.
        EXPECT_GT(filled, 20);
        EXPECT_EQ(differing, 0) << "of " << filled << " filled";
        EXPECT_EQ(engineChunkCount(), 0);
    }
}

// Two engine operations, the second started from the first's cancel poll: one merging overlaps
// (a run of its own inside the engine) and one correcting directions (a run through the engine
// table). Neither may free, move or change the other's sets, nor a set made outside every run;
// the inner one is also stopped part way, and its outline is then left as it was.
TEST(EngineRuns, AnOperationStartedFromAnothersPollLeavesItsSetsAlone) {
    // The engine, its cancel check and its poll as they were before, for the tests after this one.
    struct Restore {
        // Members are initialised in this order, so the table is copied before installPathEngine
        // replaces it, and both hooks are cleared while their old values are kept. The destructor
        // puts all three back even when a failed ASSERT leaves the test early.
        PathEngine saved = pathEngineTable();
        PathEngineCancelCheck check = setPathEngineCancelCheck(nullptr);
        PathEngineCancelCallback callback = setPathEngineCancelCallback(nullptr);
        ~Restore() {
            pathEngineTable() = saved;
            setPathEngineCancelCallback(callback);
            setPathEngineCancelCheck(check);
        }
    } restore;
    installPathEngine();

    using Operation = void (*)(ObjRef);
    struct Kind {
        const char* name;
        Operation run;
        // Builds a new outline on every call, because an operation changes its outline in place
        // and each combination below needs an untouched one.
        ObjRef (*make)();
    } kinds[] = {
        {"merge", [](ObjRef o) { mergeOverlappingContours(o, FillRule::kNonzero); },
         [] {
             ObjRef o = newOutline();
             add(o, contour({{0, 0}, {0, 10}, {10, 10}, {10, 0}}, true));
             add(o, contour({{5, 5}, {5, 15}, {15, 15}, {15, 5}}, true));
             add(o, curvedContour({{20, 0}, {20, 20, 40, 20, 40, 0}, {30, -10}}));
             add(o, contour({{25, 0}, {25, 8}, {35, 8}, {35, 0}}, true));
             return o;
         }},
        {"directions", [](ObjRef o) { correctDirections(o); },
         [] {
             ObjRef o = newOutline();
             add(o, contour({{0, 0}, {0, 30}, {30, 30}, {30, 0}}, true));
             // This square runs the same way round as the one enclosing it, and the separate third
             // square runs the opposite way, so the operation has something to change.
             add(o, contour({{10, 10}, {10, 20}, {20, 20}, {20, 10}}, true));
             add(o, contour({{50, 0}, {60, 0}, {60, 10}, {50, 10}}, true));
             return o;
         }},
    };
    // The poll's state: the inner operation and its outline, the poll that starts it.
    static struct Poll {
        // The state is static because the poll must be a plain function pointer, and a lambda that
        // captured locals could not be turned into one.
        Operation inner;
        ObjRef innerOutline;
        int at, count, innerRuns;
        bool inside, stopInner, innerFinished;
    } poll;
    // Counts the polls and never cancels: the count starts at 0 and only grows, so it is never
    // below 0. This first pass records, for each operation run by itself, its result and its
    // number of polls.
    setPathEngineCancelCallback([] { return ++poll.count < 0; });
    std::string alone[2], before[2];
    int polls[2];
    for (int k = 0; k < 2; ++k) {
        Retained o(kinds[k].make());
        before[k] = outlineText(o.get());
        poll.count = 0;
        kinds[k].run(o.get());
        polls[k] = poll.count;
        alone[k] = outlineText(o.get());
        ASSERT_NE(alone[k], before[k]) << kinds[k].name;
        // More than three polls keeps a third of the count at 1 or above. Polls are numbered from
        // 1, so a start point of 0 would never be reached and the inner operation would not run.
        ASSERT_GT(polls[k], 3) << kinds[k].name;
    }

    setPathEngineCancelCallback([] {
        // While the inner operation runs, the polls are its own. They are answered with the stop
        // choice and left out of the count, so the outer numbering matches the lone run.
        if (poll.inside) return poll.stopInner;
        if (++poll.count != poll.at) return false;
        // Set before the inner operation starts, so that its polls take the first branch instead
        // of being counted as the outer one's.
        poll.inside = true;
        ++poll.innerRuns;
        // The failure frame contains a stopped inner operation: the call returns false here
        // instead of unwinding through the outer operation, and the flag is then cleared in either
        // case.
        poll.innerFinished = tryWithFailureFrame([] { poll.inner(poll.innerOutline); });
        poll.inside = false;
        return false;
    });

    PathSet* loose = newPathSet();
    addRect(loose, 0, 0, 7, 7);
    const std::string looseText = contourText(firstContour(loose));
    // Taken after the rectangle is in the set, so it is the exact chunk count that must remain
    // after every combination.
    const int32_t looseChunks = engineChunkCount();
    for (int outer = 0; outer < 2; ++outer)
        for (int inner = 0; inner < 2; ++inner)
            for (bool stop : {false, true})
                for (int at : {1, polls[outer] / 3, 2 * polls[outer] / 3, polls[outer]}) {
                    SCOPED_TRACE(testing::Message() << kinds[outer].name << " inside " << kinds[inner].name << " at poll "
                                                    << at << (stop ? ", stopped" : ""));
                    Retained outerOutline(kinds[outer].make()), innerOutline(kinds[inner].make());
                    // Resets the counters and flags for each combination. The inner outline is
                    // held by innerOutline above, so it outlives the outer run that works on it.
                    poll = Poll{kinds[inner].run, innerOutline.get(), at, 0, 0, false, stop, false};
                    kinds[outer].run(outerOutline.get());
                    EXPECT_EQ(outlineText(outerOutline.get()), alone[outer]);
                    // The count passes the chosen number once, so one inner run is expected.
                    // Without this check, an inner operation that never started would let the
                    // outer comparison pass for nothing.
                    ASSERT_EQ(poll.innerRuns, 1);
                    EXPECT_EQ(poll.innerFinished, !stop);
                    EXPECT_EQ(outlineText(innerOutline.get()), stop ? before[inner] : alone[inner]);
                    ASSERT_TRUE(checkPathSet(loose));
                    EXPECT_EQ(contourText(firstContour(loose)), looseText);
                    EXPECT_EQ(engineChunkCount(), looseChunks);
                }
    // The loose set belongs to no run, so no operation released it. It goes here, since other
    // tests expect a chunk count of 0.
    freeAllPathSets();
    EXPECT_EQ(engineChunkCount(), 0);
}

}  // namespace
