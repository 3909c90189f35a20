/*
 * Checks an ordered list of guides that keeps horizontal positions first and vertical ones after
 * them, so that a guide's reference is its index and shifts whenever an earlier guide is added or
 * removed. Most tests build a small list through the fixture, send one operation and compare both
 * counts and all elements at once. The drawing tests read the strokes and graphics state that the
 * device fixture records. The last test leaves guides aside and follows hint flags from one list
 * to a replaced method.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "tests/support/runtimetesting.h"

#include "fontmodel/guides/guidelines.h"
#include "geometry/math/fixedrect.h"
#include "geometry/math/transform.h"
#include "tests/support/devicetesting.h"
#include "runtime/containers/array.h"
#include "runtime/io/database.h"
#include "fontmodel/selectors.h"

namespace {

// The product is truncated toward zero, so F(-0.5) gives raw -32768 exactly. The magnitude must
// stay below 32768, or the cast to 32 bits overflows.
constexpr Fixed F(double v) { return fixedFromRaw(static_cast<int32_t>(v * 65536.0)); }
constexpr bool kH = true, kV = false;

// The horizontal and vertical counts, then the elements.
struct GuideState {
    int32_t h = 0, v = 0;
    // The first h entries are the y positions of horizontal guides and the rest the x positions of
    // vertical ones, each group in the order added, not sorted.
    std::vector<Fixed> elements;
    bool operator==(const GuideState&) const = default;
};
GuideState stateOf(ObjRef guides) {
    GuideState out{horizontalGuideCount(guides), verticalGuideCount(guides), {}};
    // The loop runs over the stored elements rather than h + v, so counts that disagree with the
    // array show up in a comparison.
    for (int32_t i = 0; i < elementCount(guides); ++i)
        out.elements.push_back(readField<Fixed>(guides, elementOffset(guides, i)));
    return out;
}

struct GuidesTest : DeviceFixture {
    GuidesTest() : guides(sendClass(sel::Object::New, cls::Guidelines)) {}
    void add(double at, bool horizontal) { send(sel::Guidelines::AddGuide, guides.get(), F(at), horizontal); }
    GuideState state() { return stateOf(guides.get()); }
    Retained guides;
};

TEST_F(GuidesTest, AddAndRemoveKeepTheGroups) {
    add(10, kH);
    add(20, kV);
    add(5, kH);
    EXPECT_EQ(state(), (GuideState{2, 1, {F(10), F(5), F(20)}}));
    add(30, kV);
    // None of these three references names a stored guide: two are the axis lines, and 4 is one
    // past the last index. The list must stay as it was.
    send(sel::Guidelines::RemoveGuide, guides.get(), kGuideVerticalAxis);
    send(sel::Guidelines::RemoveGuide, guides.get(), kGuideHorizontalAxis);
    send(sel::Guidelines::RemoveGuide, guides.get(), 4);
    EXPECT_EQ(state(), (GuideState{2, 2, {F(10), F(5), F(20), F(30)}}));
    // Removing y = 10 moves every later guide down by one, leaving {5 | 20, 30}, so the next
    // call's reference 1 is x = 20.
    send(sel::Guidelines::RemoveGuide, guides.get(), 0);
    send(sel::Guidelines::RemoveGuide, guides.get(), 1);  // now the first vertical one
    EXPECT_EQ(state(), (GuideState{1, 1, {F(5), F(30)}}));

    // Both coordinates start at a value no guide has, so a coordinate the call fails to write is
    // noticed.
    FixedPoint p{kFixedEpsilon, kFixedEpsilon};
    send(sel::Guidelines::ReferencePoint, guides.get(), 1, &p);
    EXPECT_EQ(p.x, F(30));
    EXPECT_EQ(p.y, Fixed{});
    send(sel::Guidelines::ReferencePoint, guides.get(), kGuideHorizontalAxis, &p);
    // p.x still held 30 from the call before, so zero here shows that the axis line writes x too.
    EXPECT_EQ(p.x, Fixed{});
}

// Past 254 guides nothing is stored, so 254 and 255 keep naming the axis lines.
TEST_F(GuidesTest, AddingPastTheLastReferenceStoresNothing) {
    // Even i adds a horizontal guide and odd i a vertical one, so both groups are filled before
    // one more of each is tried.
    for (int i = 0; i < kMaxGuides; ++i) add(i + 1, i % 2 == 0);
    add(500, kH);
    add(500, kV);
    EXPECT_EQ(elementCount(guides.get()), kMaxGuides);
    EXPECT_EQ(horizontalGuideCount(guides.get()) + verticalGuideCount(guides.get()), kMaxGuides);
    // No stored guide lies at 300 or at 0: the pick hits the horizontal axis line.
    int32_t ref = -1;
    FixedRect pick{F(300), F(-0.5), F(301), F(0.5)};
    ASSERT_TRUE(send(sel::Guidelines::HitTest, guides.get(), &pick, &ref));
    EXPECT_EQ(ref, kGuideHorizontalAxis);
}

TEST_F(GuidesTest, HitTestTakesTheFirstGuideThenTheHorizontalAxis) {
    add(10, kH);
    add(20, kV);
    add(12, kH);
    struct Case {
        FixedRect pick;  // xmin, ymin, xmax, ymax
        bool hit;
        int32_t reference;
    } cases[] = {
        {{F(500), F(9), F(501), F(13)}, true, 0},                        // both horizontals: the first
        {{F(500), F(11), F(501), F(12)}, true, 1},                       // edges count
        {{F(19), F(100), F(21), F(101)}, true, 2},                       // the vertical
        {{F(-1), F(-1), F(1), F(1)}, true, kGuideHorizontalAxis},        // the origin: horizontal axis wins
        {{F(-1), F(100), F(1), F(101)}, true, kGuideVerticalAxis},
        {{F(30), F(30), F(40), F(40)}, false, -7},
    };
    for (const Case& c : cases) {
        // The preset -7 shows in the last case that a miss leaves the reference alone.
        int32_t ref = -7;
        EXPECT_EQ(send(sel::Guidelines::HitTest, guides.get(), &c.pick, &ref), c.hit) << c.reference;
        EXPECT_EQ(ref, c.reference);
    }
}

// The first number passed to Snap is the reach, followed by the point's x and y. A horizontal
// guide within reach sets y and lowers the limit to its own distance; a vertical one then sets x
// only if it is strictly nearer than that. So 22.5, at 2.5 from x = 20, loses to the 2.0 already
// found although the reach is 3.
TEST_F(GuidesTest, SnapIsStrictAndHorizontalFirst) {
    add(12, kH);  // y = 10: 2.0 away
    struct Case {
        double vertical;
        bool snapsX;
    } cases[] = {{22.5, false}, {21, true}, {22, false}};  // 2.5, 1.0 and 2.0 (= the best) away
    for (const Case& c : cases) {
        // In the first round only the horizontal guide exists and reference 1 names nothing; later
        // rounds drop the previous vertical guide here.
        send(sel::Guidelines::RemoveGuide, guides.get(), 1);
        add(c.vertical, kV);
        FixedPoint out{-kFixedEpsilon, -kFixedEpsilon};
        EXPECT_TRUE(send(sel::Guidelines::Snap, guides.get(), F(3), F(20), F(10), &out));
        EXPECT_EQ(out.y, F(12));
        EXPECT_EQ(out.x, c.snapsX ? F(c.vertical) : -kFixedEpsilon) << c.vertical;
    }
    FixedPoint out{-kFixedEpsilon, -kFixedEpsilon};
    // The point's x = 100 is far from the vertical guide, so only the horizontal one at distance
    // 2.0 could match, and a reach of 2 excludes it.
    EXPECT_FALSE(send(sel::Guidelines::Snap, guides.get(), F(2), F(100), F(10), &out));  // exactly 2.0
    EXPECT_EQ(out.y, -kFixedEpsilon);
}

TEST_F(GuidesTest, DraggingMovesCreatesAndDeletes) {
    add(10, kH);
    add(20, kV);
    TransformRecord move{};
    // Each guide takes only the offset across its own line: vertical ones use 5, horizontal ones
    // -10. Dragging an axis line adds a guide at that offset to the end of its group.
    makeTranslateMatrix(move, F(5), F(-10));
    send(sel::Guidelines::TransformGuides, guides.get(), 1, &move);              // 20 -> 25
    send(sel::Guidelines::TransformGuides, guides.get(), kGuideHorizontalAxis, &move);  // new y = -10
    send(sel::Guidelines::TransformGuides, guides.get(), kGuideVerticalAxis, &move);    // new x = 5
    EXPECT_EQ(state(), (GuideState{2, 2, {F(10), F(-10), F(25), F(5)}}));
    send(sel::Guidelines::TransformGuides, guides.get(), 0, &move);  // 10 - 10 = 0: onto the axis
    EXPECT_EQ(state(), (GuideState{1, 2, {F(-10), F(25), F(5)}}));

    FixedRect area{};
    // Reference 1 is now x = 25, so the dragged line is drawn at 25 + 5 = 30.
    send(sel::Guidelines::DrawForDrag, guides.get(), 1, &move, &area);
    EXPECT_EQ(area.xmin, F(30));
    EXPECT_EQ(area.ymin, F(-1000));
    EXPECT_EQ(area.ymax, F(1000));
    EXPECT_EQ(gsSaveDepth(), 0);
    ASSERT_EQ(recordsOf(CanvasOp::Stroke).size(), 1u);
    EXPECT_EQ(recordsOf(CanvasOp::Stroke)[0].lineWidth, Fixed{});
}

TEST_F(GuidesTest, DrawingStrokesEveryGuideOnceOrNothing) {
    // With no guides there is no stroke, and the bounds stay empty.
    FixedRect bounds{};
    send(sel::Guidelines::DrawGuides, guides.get(), &bounds);
    EXPECT_TRUE(recordsOf(CanvasOp::Stroke).empty());
    EXPECT_TRUE(isRectEmpty(bounds));

    add(10, kH);
    add(-20, kV);
    send(sel::Guidelines::DrawGuides, guides.get(), &bounds);
    ASSERT_EQ(recordsOf(CanvasOp::Stroke).size(), 1u);
    // Two guides with a start and an end entry each make four entries in a single stroke.
    EXPECT_EQ(recordsOf(CanvasOp::Stroke)[0].path.size(), 4u);
    EXPECT_EQ(gsSaveDepth(), 0);
    // The horizontal line spans x from -1000 to 1000 and the vertical one y, so their union is the
    // whole square wherever the guides lie.
    EXPECT_EQ(bounds.xmin, F(-1000));
    EXPECT_EQ(bounds.ymin, F(-1000));
    EXPECT_EQ(bounds.xmax, F(1000));
    EXPECT_EQ(bounds.ymax, F(1000));

    // With the stack full the caller's path and state stay; nothing is drawn.
    gsMoveTo(F(1), F(1));
    const std::vector<PathEntry> before = currentPath();
    fillStack();
    // Clearing the record drops the stroke made above, so the empty check below covers just the
    // two calls that follow.
    recording.clear();
    send(sel::Guidelines::DrawGuides, guides.get(), &bounds);
    FixedRect area{};
    TransformRecord move{};
    makeTranslateMatrix(move, F(5), 0);
    send(sel::Guidelines::DrawForDrag, guides.get(), 0, &move, &area);
    EXPECT_TRUE(recordsOf(CanvasOp::Stroke).empty());
    EXPECT_EQ(bounds.xmax, F(1000));
    EXPECT_EQ(gsSaveDepth(), 31);
    EXPECT_EQ(currentPath(), before);
    emptyStack();
}

TEST_F(GuidesTest, TransformMovesEachGuideAlongItsAxis) {
    add(10, kH);
    add(20, kV);
    TransformRecord m{};
    makeScaleMatrix(m, 2 * kFixedOne, 3 * kFixedOne);
    // The horizontal guide takes the y scale, 10 * 3 = 30, and the vertical one the x scale, 20 *
    // 2 = 40.
    send(sel::Atom::Transform, guides.get(), &m);
    EXPECT_EQ(state(), (GuideState{1, 1, {F(30), F(40)}}));
}

// Guides from a file whose counts disagree with their elements are refused.
TEST_F(GuidesTest, DatabaseRefusesCountsThatDisagree) {
    add(10, kH);
    add(20, kV);
    Retained filter(newObjectFilter("Zib4"));
    auto roundTrip = [&](Failure* failure) {
        Retained heap(newHeapStream());
        writeDatabaseRoot(filter.get(), guides.get(), heap.get());
        // Writing leaves the stream past the data, so it is rewound before the read.
        streamSetPosition(heap.get(), 0);
        ObjRef back = kNullObject;
        bool ok = tryWithFailureFrame([&] { back = readDatabaseRoot(filter.get(), heap.get()); }, failure);
        // The state is copied out before the object is released. After a failed read back is still
        // null and the result stays empty.
        std::optional<GuideState> read;
        if (ok) read = stateOf(back);
        release(back);
        return read;
    };
    Failure failure{};
    EXPECT_EQ(roundTrip(&failure), (GuideState{1, 1, {F(10), F(20)}}));

    // The count is written straight into the object because AddGuide would keep it in step. The
    // counts now claim 1 + 2 = 3 guides over two elements.
    writeField<uint16_t>(guides.get(), kGuidesVerticalOffset, 2);  // one guide more than stored
    failure = {};
    EXPECT_FALSE(roundTrip(&failure).has_value());
    EXPECT_EQ(failure.code, kErrNotADatabase);
}

TEST(HintListOperations, FlagsAndCopiesElementByElement) {
    Retained list(newObject(cls::GenericHint, 0));
    // Bit 0 marks an element as flagged: 0x0005 and 0x0101 have it, which gives two flagged
    // elements, the first at index 1.
    for (uint16_t flags : {0x0004, 0x0005, 0x0002, 0x0101}) appendArrayElement(list.get(), &flags);
    int16_t first = -1;
    ASSERT_TRUE(firstFlaggedElement(list.get(), &first));
    EXPECT_EQ(first, 1);
    EXPECT_EQ(countFlaggedElements(list.get()), 2);
    EXPECT_EQ(countFlaggedElements(kNullObject), 0);

    // The recorder becomes a plain function pointer and so cannot capture; it reaches this vector
    // because it is static. Clearing it keeps a repeated run from seeing old entries.
    static std::vector<uint16_t> added;
    added.clear();
    auto record = [](SelectorValue, ObjRef, ObjRef a, int32_t b, const void* buffer) {
        EXPECT_EQ(a, kNullObject);
        EXPECT_EQ(b, 0x2210F);
        // The value is copied during the call, since the pointer need not stay valid or unchanged
        // afterwards.
        added.push_back(*static_cast<const uint16_t*>(buffer));
    };
    SlotPatch patch(cls::GenericHint, sel::GenericHint::AddHintOrdered.value,
                    reinterpret_cast<Method>(+record));
    Retained destination(newObject(cls::GenericHint, 0));
    uint16_t buffer = 0;
    addHintsFromGuidelines(list.get(), destination.get(), kNullObject, 0x2210F, &buffer);
    // All four elements are handed over in list order, flagged or not.
    EXPECT_EQ(added, (std::vector<uint16_t>{0x0004, 0x0005, 0x0002, 0x0101}));
}

}  // namespace
