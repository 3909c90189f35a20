// The path engine's block allocator, contour store and the copies between paths and sets.
#include <gtest/gtest.h>

#include "geometry/paths/comppath.h"
#include "geometry/paths/pathwalk.h"
#include "outlineops/engine/engineheap.h"
#include "tests/geometry/pathtesting.h"
#include "tests/outlineops/enginetesting.h"

using namespace enginetesting;

namespace {

int32_t blockSize(void* p) { return engineBlockSize(p); }

// A block's size is the request plus 15, rounded down to a multiple of 4, so one byte already
// takes 16. A freed block is cut only when it is at least twice the size asked for; below that it
// is handed out whole and keeps its old size. The expected addresses and sizes depend on the exact
// order of calls, so an extra allocation anywhere shifts the later ones.
TEST_F(EngineTest, BlocksAreCutFirstFitAndKeepTheirSizeWhenTakenWhole) {
    void* a = engineAlloc(20);  // 20 + 15 rounded down to 4: 32 bytes with the header
    EXPECT_EQ(blockSize(a), 32);
    EXPECT_EQ(blockSize(engineAlloc(1)), 16);
    void* big = engineAlloc(100);  // 112
    engineAlloc(4);                // keeps big from being the chunk's last block
    engineFree(big);
    EXPECT_EQ(engineAlloc(60), big);  // 72 asked: 112 is under twice that, taken whole
    EXPECT_EQ(blockSize(big), 112);
    engineFree(big);
    // 112 is more than twice 32, so this time the block is cut: 32 go out and 112 - 32 = 80 stay
    // free right behind them.
    void* cut = engineAlloc(20);  // 32 asked of 112: cut, the rest stays free in its place
    EXPECT_EQ(cut, big);
    EXPECT_EQ(blockSize(cut), 32);
    void* rest = engineAlloc(40);  // 52 asked of the 80 left: taken whole
    EXPECT_EQ(static_cast<char*>(rest), static_cast<char*>(big) + 32);
    EXPECT_EQ(blockSize(rest), 80);
    engineFree(a);
    // 10 bytes need 24, and 32 is under twice 24, so the first block is reused whole and still
    // reports 32.
    EXPECT_EQ(engineAlloc(10), a);
    EXPECT_EQ(blockSize(a), 32);
    EXPECT_EQ(engineChunkCount(), 1);
}

// The first small request opens one chunk. The 100000 bytes do not fit there and open a second,
// and the loop then adds chunks until the table is full.
TEST_F(EngineTest, LargeRequestsGetTheirOwnChunkAndTheTableHoldsTwentyFive) {
    engineAlloc(10);
    engineAlloc(100000);
    EXPECT_EQ(engineChunkCount(), 2);
    while (engineChunkCount() < kEngineMaxChunks) engineAlloc(63000);
    EXPECT_EQ(engineChunkCount(), kEngineMaxChunks);
    // With the table full, a request that fits no existing chunk raises an error instead of
    // returning null.
    EXPECT_TRUE(failsWith(kErrOutOfMemory, [] { engineAlloc(63000); }));
    EXPECT_NE(engineAlloc(16), nullptr);  // still fits the first chunk
}

// The second free of the same block is what meets the wrong guard. It has to raise the error
// rather than put the block on the free list twice.
TEST_F(EngineTest, AWrongGuardIsReportedAsMemoryFull) {
    void* p = engineAlloc(8);
    engineFree(p);
    EXPECT_TRUE(failsWith(kErrOutOfMemory, [&] { engineFree(p); }));
}

// The callback answers true on poll number cancelAt only, so the six rounds stop the same work at
// six successive polls. Building one set with one rectangle must therefore poll at least six
// times, or a late round would finish without the error. The counters are static because a lambda
// without captures can still reach them.
TEST_F(EngineTest, CancelPollsRaise8201AndEverythingGoesBack) {
    static int polls, cancelAt;
    for (cancelAt = 1; cancelAt <= 6; ++cancelAt) {
        polls = 0;
        const PathEngineCancelCallback previous = setPathEngineCancelCallback([] { return ++polls == cancelAt; });
        EXPECT_TRUE(failsWith(8201, [] {
            PathSet* set = newPathSet();
            addRect(set, 0, 0, 10, 10);
        })) << cancelAt;
        // The callback outlives the loop body, so the previous one goes back before anything else
        // runs.
        setPathEngineCancelCallback(previous);
        // The error leaves the lambda with its set pointer lost. Sweeping all live sets is the way
        // left to get the memory back, and a chunk count of 0 proves nothing stayed behind.
        freeAllPathSets();
        EXPECT_EQ(engineChunkCount(), 0);
    }
}

TEST_F(EngineTest, FreedSetsAndSetsWithoutContourRefuseSegments) {
    PathSet* set = newPathSet();
    EXPECT_TRUE(failsWith(8200, [&] { addPathSetLine(set, 0, 0); }));
    freePathSet(set);
    EXPECT_TRUE(failsWith(8200, [&] { beginPathSetContour(set, 0, 0); }));
    // A damaged set among the live ones does not stop the sweep.
    PathSet* other = newPathSet();
    other->magic = 0x12345678;
    freeAllPathSets();
    // Zero chunks means the memory of the damaged set went back as well, not only that of the
    // sound ones.
    EXPECT_EQ(engineChunkCount(), 0);
}

TEST_F(EngineTest, AddingNormalisesDropsAndKeepsSegments) {
    enum Kept { kLine, kCurve, kDropped };
    // The cases sit on both sides of the tolerance: a control 0.004 off the chord still gives a
    // line, one 0.006 off gives a curve. Where start and end coincide there is no chord to
    // measure, and the reach of the controls decides: 0.2 is kept, 0.02 is dropped.
    struct Case {
        const char* name;
        double c1x, c1y, c2x, c2y, x, y;  // a segment from (0, 0)
        Kept kept;
    } cases[] = {
        {"controls 0.004 off the chord", 3, 0.004, 6, -0.004, 10, 0, kLine},
        {"a control 0.006 off the chord", 3, 0.006, 6, 0, 10, 0, kCurve},
        {"controls at the ends", 0, 0, 10, 0, 10, 0, kLine},
        {"controls swapped onto the ends", 10, 0, 0, 0, 10, 0, kLine},
        {"both controls at the start", 0, 0, 0, 0, 10, 5, kLine},
        {"0.004 long in x and y", 0.002, 0.002, 0.003, 0.003, 0.004, 0.004, kDropped},
        {"a loop reaching past 10 tolerances", 0.1, 0.2, -0.1, 0.2, 0, 0, kCurve},
        {"a small loop", 0.02, 0.02, -0.02, 0.02, 0, 0, kDropped},
    };
    for (const Case& c : cases) {
        PathSet* set = newPathSet();
        beginPathSetContour(set, 0, 0);
        addPathSetCurve(set, U(c.c1x), U(c.c1y), U(c.c2x), U(c.c2y), U(c.x), U(c.y));
        const PathSetContour* contour = firstContour(set);
        if (c.kept == kDropped) {
            // The one remaining record is the contour's start, so the segment itself left nothing.
            EXPECT_EQ(contour->pointCount, 1) << c.name;
            continue;
        }
        // A loop folds back on itself and is split: more than one record may follow the start.
        ASSERT_GE(contour->pointCount, 2) << c.name;
        const PathSetSegment* s = nextSegment(firstSegment(contour));
        // A line is stored with both controls on its end point, however it was given. Controls at
        // (0, 0) on the way to (10, 5) are thus rewritten to (10, 5).
        const bool lineForm = s->c1x == s->x && s->c1y == s->y && s->c2x == s->x && s->c2y == s->y;
        EXPECT_EQ(lineForm, c.kept == kLine) << c.name;
        // Checked on the last record, since after a split the first one ends somewhere along the
        // curve.
        EXPECT_EQ(lastSegment(contour)->x, U(c.x)) << c.name;  // the end point exactly as given
    }
}

// The last line moves only 0.003 in x and y, a length that is dropped elsewhere. Dropped here, it
// would leave three records and a contour that ends beside its start, hence open.
TEST_F(EngineTest, ATinySegmentOntoTheStartIsKeptToCloseTheContour) {
    PathSet* set = newPathSet();
    beginPathSetContour(set, U(0.003), U(0.003));
    addPathSetLine(set, U(10), 0);
    addPathSetLine(set, 0, 0);
    addPathSetLine(set, U(0.003), U(0.003));  // shorter than the tolerance, but closes
    EXPECT_EQ(firstContour(set)->pointCount, 4);
    EXPECT_TRUE(contourClosed(firstContour(set)));
}

TEST_F(EngineTest, BeginningAndClosingContours) {
    PathSet* set = newPathSet();
    beginPathSetContour(set, U(1), U(1));
    beginPathSetContour(set, U(5), U(6));  // no segment yet: the start moves
    EXPECT_EQ(set->contourCount, 1);
    EXPECT_EQ(contourText(firstContour(set)), "5,6");
    closePathSetContour(set);  // only its start record: removed
    EXPECT_EQ(set->contourCount, 0);
    EXPECT_EQ(firstContour(set), nullptr);

    // Three corners give four records, because closing adds a line back to the start.
    addPolygon(set, {{0, 0}, {0, 10}, {10, 10}});
    EXPECT_EQ(contourText(firstContour(set)), "0,0 0,10 10,10 0,0");
    closePathSetContour(set);  // already closed: nothing added
    EXPECT_EQ(firstContour(set)->pointCount, 4);
    EXPECT_EQ(set->xMin, Fixed{0});
    EXPECT_EQ(set->yMax, U(10));
}

TEST_F(EngineTest, FoldedCurvesAreSplitAtTheirSlowestPoint) {
    PathSet* set = newPathSet();
    beginPathSetContour(set, 0, 0);
    // Control arms that cross: the curve loops.
    addPathSetCurve(set, U(20), U(10), U(-10), U(10), U(10), 0);
    // The start record plus the two halves of the split curve.
    EXPECT_EQ(firstContour(set)->pointCount, 3);
    EXPECT_EQ(lastSegment(firstContour(set))->x, U(10));
    // Controls beyond the end on the chord: straight, so stored as a line and not split.
    beginPathSetContour(set, 0, 0);
    addPathSetCurve(set, U(30), 0, U(30), 0, U(10), 0);
    // Beginning again after a contour with segments opens a new one, and firstContour returns the
    // newest. The count is therefore 2, not the 3 of the looped curve before it.
    EXPECT_EQ(firstContour(set)->pointCount, 2);

    beginPathSetContour(set, 0, 0);
    addPathSetCurve(set, U(0), U(5), U(5), U(10), U(10), U(10));  // a gentle arc
    EXPECT_EQ(firstContour(set)->pointCount, 2);
}

// A tag applies to the records added after it is set, and a negative one is stored without its
// sign: -2 reads back as 2 on the start record.
TEST_F(EngineTest, SplittingInterpolatesTags) {
    PathSet* set = newPathSet();
    setPathSetSegmentTag(set, fixedRaw(-U(2)));
    beginPathSetContour(set, 0, 0);
    setPathSetSegmentTag(set, fixedRaw(U(4)));
    addPathSetCurve(set, 0, U(10), U(10), U(10), U(10), 0);
    PathSetContour* c = firstContour(set);
    PathSetSegment* s = nextSegment(firstSegment(c));
    EXPECT_EQ(firstSegment(c)->tag, fixedRaw(U(2)));
    // A record holds only its controls and end point, so the cubic is rebuilt from the previous
    // record and this one. The raw value 0x4000 is a quarter in 16.16. The split turns s into the
    // left part and links a new record behind it, which must also become the contour's last.
    splitPathSetSegment(c, recordCubic(firstSegment(c), s), s, fixedFromRaw(0x4000));
    EXPECT_EQ(s->tag, fixedRaw(U(2.5)));           // 3/4 of 2 and 1/4 of 4
    EXPECT_EQ(nextSegment(s)->tag, fixedRaw(U(4)));  // the right half keeps the old tag
    EXPECT_EQ(c->pointCount, 3);
    EXPECT_EQ(lastSegment(c), nextSegment(s));
    splitPathSetSegment(c, recordCubic(firstSegment(c), s), s, kNearStartParameter);  // at an end: nothing
    EXPECT_EQ(c->pointCount, 3);
}

TEST_F(EngineTest, EmittingReportsLinesCurvesClosesAndGroups) {
    PathSet* set = newPathSet();
    beginPathSetContour(set, 0, 0);
    addPathSetCurve(set, U(0), U(5), U(5), U(10), U(10), U(10));
    addPathSetLine(set, U(10), 0);
    // Stored as a curve with c1 at its start and c2 at its end: reported as a line.
    PathSetSegment* last = lastSegment(firstContour(set));
    last->c1x = U(10);
    last->c1y = U(10);
    closePathSetContour(set);
    // Set before the next contour is begun, because firstContour will then return that one.
    firstContour(set)->group = 1;
    addPolygon(set, {{20, 0}, {20, 5}, {25, 5}});
    firstContour(set)->group = 2;
    beginPathSetContour(set, U(40), 0);  // open
    addPathSetLine(set, U(50), 0);
    firstContour(set)->group = 2;
    std::string text;
    // The callbacks capture nothing, so the text reaches them through the final pointer.
    PathSetEmitter e{
        [](Fixed x, Fixed y, void* d) { *static_cast<std::string*>(d) += "M" + num(x) + "," + num(y) + " "; },
        [](Fixed x, Fixed y, void* d) { *static_cast<std::string*>(d) += "L" + num(x) + "," + num(y) + " "; },
        [](Fixed, Fixed, Fixed, Fixed, Fixed x, Fixed y, void* d) {
            *static_cast<std::string*>(d) += "C" + num(x) + "," + num(y) + " ";
        },
        [](void* d) { *static_cast<std::string*>(d) += "Z "; },
        [](void* d) { *static_cast<std::string*>(d) += "| "; },
        &text};
    emitPathSetContours(set, e);
    // Contours come out newest first. The bar appears only where the group changes, from 2 to 1,
    // and not after the last group. A closed contour reports its closing line as well as the Z,
    // while the open one gets no Z.
    EXPECT_EQ(text, "M40,0 L50,0 M20,0 L20,5 L25,5 L20,0 Z | M0,0 C10,10 L10,0 L0,0 Z ");
}

// ---- Loading ----

using pathtesting::polygon;

TEST_F(EngineTest, ACompositeLoadsNewestFirstAndComesBackInReverse) {
    Retained outline(sendClass(sel::Object::New, cls::CompPath));
    ObjRef a = polygon({{0, 0}, {0, 10}, {10, 10}, {10, 0}}, true);
    ObjRef b = polygon({{20, 0}, {20, 10}, {30, 5}}, false);
    send(sel::Atom::Append, compositeMembers(outline.get()), a);
    send(sel::Atom::Append, compositeMembers(outline.get()), b);
    PathSet* set = newPathSet();
    EXPECT_EQ(feedPathToPathSet(set, outline.get()), 2);
    EXPECT_EQ(contourText(contoursOldestFirst(set)[0]), "0,0 0,10 10,10 10,0 0,0");
    EXPECT_EQ(contourText(firstContour(set)), "20,0 20,10 30,5");

    Retained back(sendClass(sel::Object::New, cls::CompPath));
    // Contours are written newest first, so b, appended last, becomes the first member. A
    // composite that goes through a set once comes back in reverse order.
    pathSetToPath(set, back.get(), true);
    const ObjRef list = compositeMembers(back.get());
    ASSERT_EQ(send(sel::MList::ObjectCount, list), 2);
    const ObjRef first{send(sel::Array::ElementAt, list, 0)}, second{send(sel::Array::ElementAt, list, 1)};
    EXPECT_EQ(pathtesting::walkText(first), "M 20 0 | L 20 10 | L 30 5");
    EXPECT_FALSE(isClosedPath(first));
    // The fifth record, the one back to (0, 0), returns as the closed state and not as an extra
    // node.
    EXPECT_EQ(pathtesting::walkText(second), "M 0 0 | L 0 10 | L 10 10 | L 10 0 | Z");
    EXPECT_TRUE(isClosedPath(second));
    NodePoints points{};
    getNodePoints(first, 2, points);
    EXPECT_TRUE(points[1].flags & kPointSelected);
}

// The speck's only segment is too short to keep, and its bare start must go too. Otherwise it
// would stay in the set and be counted, or pass its start on to the square. The result counts the
// contours a call added.
TEST_F(EngineTest, APathLeavingNothingAnswersNoContourAndLendsNothing) {
    PathSet* set = newPathSet();
    Retained speck(polygon({{0, 0}, {0.001, 0.001}}, false));
    Retained square(polygon({{5, 5}, {5, 6}, {6, 6}}, true));
    EXPECT_EQ(feedPathToPathSet(set, speck.get()), 0);
    EXPECT_EQ(feedPathToPathSet(set, square.get()), 1);
    EXPECT_EQ(set->contourCount, 1);
    EXPECT_EQ(contourText(firstContour(set)), "5,5 5,6 6,6 5,5");
}

// Widths are in eighths: the smallest of 16, 8 and 24 is 8, returned as 1.0. A zero width does not
// count towards the minimum, so 0, 24 and 16 give 2.0, yet the zero node's record still carries
// tag 0. The factor 8192 is one eighth in 16.16.
TEST_F(EngineTest, NodeWidthsTagTheRecordsAndTheSmallestComesBack) {
    struct Case {
        int16_t widths[3];
        double minimum;
    } cases[] = {{{16, 8, 24}, 1.0}, {{0, 24, 16}, 2.0}};
    for (const Case& c : cases) {
        Retained path(polygon({{0, 0}, {10, 0}, {10, 10}}, false));
        send(sel::GenericPath::Normalize, path.get());
        for (int i = 0; i < 3; ++i) {
            NodePoints p{};
            getNodePoints(path.get(), i, p);
            // A node's width travels in the flags of its third point.
            p[2].flags = static_cast<uint16_t>(c.widths[i]);
            setNodePoints(path.get(), i, p);
        }
        PathSet* set = newPathSet();
        EXPECT_EQ(feedPointsToPathSet(set, path.get()), U(c.minimum));
        int i = 0;
        for (const PathSetSegment* s = firstSegment(firstContour(set)); s; s = nextSegment(s), ++i)
            EXPECT_EQ(s->tag, c.widths[i] * 8192) << i;
        // Without this count, a contour with too few records would pass the loop above unnoticed.
        EXPECT_EQ(i, 3);
    }
}

}  // namespace
