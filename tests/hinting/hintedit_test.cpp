// Hint editing in the outline view: the marks and where they lie, picking and dragging them, the
// hint commands with their undo, the zone editing, the hint and zone dialogs, and the subview
// lookup of the tool window.
#include "tests/hinting/hinttesting.h"

#include <functional>
#include <map>

#include "fontmodel/commands/command.h"
#include "fontmodel/commands/commandatoms.h"
#include "fontmodel/commands/recording.h"
#include "fontmodel/document/zibdoc.h"
#include "geometry/editing/hitnames.h"
#include "fontmodel/values/units.h"
#include "framework/dialogs/dialogtoolkit.h"
#include "geometry/math/fixedrect.h"
#include "geometry/math/transform.h"
#include "hinting/editing/hintcommands.h"
#include "hinting/editing/hintdialogs.h"
#include "hinting/editing/hintmarks.h"
#include "hinting/editing/hintpicking.h"
#include "hinting/editing/markplacement.h"
#include "hinting/editing/subviews.h"
#include "hinting/editing/viewhooks.h"
#include "hinting/editing/zoneedit.h"
#include "hinting/model/operations.h"
#include "hinting/model/zones.h"
#include "runtime/core/dialogs.h"
#include "tests/hinting/marktesting.h"
#include "tests/hinting/randomhintedits.h"
#include "tests/support/runtimetesting.h"

using namespace hinttesting;
using namespace marktesting;

namespace {

// The address of a value that lives to the end of the full expression.
template <typename T>
const T* ptr(const T& value) {
    return &value;
}

// One pixel a unit: a row of marks is 8 units, a zone column 16.
constexpr double kRow = 8;

// A font of em 125 with ascender 100, and a character 'H' whose outline spans x 10..90,
// y 0..80 (advance width 100).
struct HintFixture : ::testing::Test {
    void SetUp() override {
        clearDialogScripts();
        hintViewTally() = HintViewTally{};
        font = Retained(newOutlineFont());
        putFixed(font.get(), tag::Ascent, 0, U(100));
        ch = polygonCharacter(font.get(), 'H', {{10, 0}, {10, 80}, {90, 80}, {90, 0}});
        putFixed(ch, tag::Width, 0, U(100));
    }
    void TearDown() override {
        while (openDialogDescriptions() > 0) disposeDialog();
        clearDialogScripts();
    }
    // The character's hint set; a new one (origin 0) becomes a hand-made set first.
    ObjRef set() {
        ObjRef s = characterHintSetOf(ch);
        if (s == kNullObject) {
            putNewObject(ch, tag::Hints, 0, newObject(cls::CharHint, 0));
            s = characterHintSetOf(ch);
        }
        if (hintOriginOf(s) == 0) {
            send(sel::CharHint::SetSettings, s, kDefaultHintSettings);
            send(sel::CharHint::SetOrigin, s, kOriginHandMade);
        }
        return s;
    }
    void add(int32_t kind, const HintRecord& r) { send(sel::GenericHint::AddHint, hintList(set(), kind), static_cast<const void*>(&r)); }
    // Replaces the outline by one contour of the points, those marked selected.
    void selectPoints(const std::vector<std::tuple<double, double, bool>>& points) {
        std::vector<editingtesting::NodeDesc> nodes;
        for (auto [x, y, on] : points) nodes.push_back({x, y, 0, 0, 0, 0, static_cast<uint16_t>(on ? kPointSelected : 0)});
        send(sel::MList::RemoveAllObjects, editingtesting::membersOf(outlineOf(ch)));
        editingtesting::addMember(outlineOf(ch), editingtesting::contour(nodes, true));
        send(sel::Object::TagChanged, ch, tag::Outline);
    }
    FixedRect pickAt(double x, double y, double half = 0.5) {
        return FixedRect{U(x - half), U(y - half), U(x + half), U(y + half)};
    }

    DeviceAtScale device{1.0};
    Retained font;
    ObjRef ch = kNullObject;
};

// ---- Display ----

using HintDisplay = HintFixture;

// Rows start two spacings above the taller of the ascender and the outline; the tip is pulled
// back 4 pixels; an unselected stem has the filled head, a selected one the hollow head.
TEST_F(HintDisplay, StemArrowsLieInRowsAndColumns) {
    RecordedMarks marks;
    ShownLayers layers(3);
    add(0, stem(10, 60, kHintEdgesX));
    add(0, stem(30, 90, kHintEdgesX | kHintSelected));
    add(1, stem(0, 20, kGhostHintFlags | kHintConflict));  // takes no column
    add(1, stem(70, 40));
    FixedRect area{};
    drawCharacterHints(ch, layers.list(), 7, &area);
    ASSERT_EQ(markLog().markers.size(), 3u);
    const Marker& first = markLog().markers[0];
    EXPECT_EQ(first.glyph, 20);
    EXPECT_EQ(first.at.x, U(56));
    EXPECT_EQ(first.at.y, U(100 + 2 * kRow));
    EXPECT_EQ(first.mode, 1);  // haloed
    EXPECT_EQ(markLog().markers[1].glyph, 21);
    EXPECT_EQ(markLog().markers[1].at.y, U(100 + 3 * kRow));
    // The conflicting ghost takes no column: the next stem is in the first, pointing down.
    const Marker& column = markLog().markers[2];
    EXPECT_EQ(column.glyph, 16);
    EXPECT_EQ(column.at.x, U(100 + 2 * kRow));
    EXPECT_EQ(column.at.y, U(44));
    EXPECT_EQ(area.xmin, U(10 - 4));
    EXPECT_EQ(area.ymax, U(100 + 3 * kRow + 4));
}

TEST_F(HintDisplay, NothingWithoutTheHintLayer) {
    RecordedMarks marks;
    ShownLayers layers(0);
    add(0, stem(10, 60, kHintEdgesX));
    FixedRect area{};
    drawCharacterHints(ch, layers.list(), 7, &area);
    drawZoneMarks(ch, layers.list(), 3, 1, &area);
    EXPECT_TRUE(markLog().markers.empty());
    EXPECT_TRUE(rectsEqual(area, emptyFixedRect));
}

// Serif arrows an eighth of a row to either side of their row; a diagonal is a slanted arrow
// drawn on the canvas.
TEST_F(HintDisplay, SerifAndDiagonalMarks) {
    RecordedMarks marks;
    ShownLayers layers(3);
    add(2, serif(40, 60, 0, 100, kHintEdgesX));
    add(4, diagonal({10, 0, 50, 80, 40, 0, 80, 80}));
    FixedRect area{};
    drawCharacterHints(ch, layers.list(), 7, &area);
    ASSERT_EQ(markLog().lines.size(), 2u);
    EXPECT_EQ(markLog().lines[0].p0.y, U(100 + 2 * kRow - 1));
    EXPECT_EQ(markLog().lines[0].p0.x, U(40));
    EXPECT_EQ(markLog().lines[1].p0.y, U(100 + 2 * kRow + 1));
    EXPECT_EQ(markLog().lines[1].p0.x, U(60));
    int strokes = 0;
    for (const CanvasRecord& r : device.recording.records()) strokes += r.op == CanvasOp::Stroke;
    EXPECT_EQ(strokes, 4);  // the halo's head and shaft, the shaft, the head
}

TEST_F(HintDisplay, ZonesAlternateColumnsAndShowSelectedEdges) {
    RecordedMarks marks;
    ShownLayers layers(1);
    ObjRef zones = fontZones(font.get());
    BlueZoneRecord z{kZoneBaseline | kZoneBottomSelected, U(-2), U(0)};
    insertBlueZone(zones, &z);
    z = {kZoneTop, U(60), U(62)};
    insertBlueZone(zones, &z);
    z = {kZoneTop | kZoneTopSelected, U(78), U(80)};
    insertBlueZone(zones, &z);
    FixedRect area{};
    drawZoneMarks(ch, layers.list(), 3, 1, &area);
    ASSERT_EQ(markLog().lines.size(), 3u);
    EXPECT_EQ(markLog().lines[0].p0.x, U(-16));
    EXPECT_EQ(markLog().lines[1].p0.x, U(-32));
    EXPECT_EQ(markLog().lines[2].p0.x, U(-16));
    EXPECT_EQ(markLog().markers[0].glyph, 13);  // the selected bottom edge
    EXPECT_EQ(markLog().markers[5].glyph, 12);  // the selected top edge
    int strokes = 0;
    for (const CanvasRecord& r : device.recording.records()) strokes += r.op == CanvasOp::Stroke;
    EXPECT_EQ(strokes, 2);  // one grey line each for the zones with a selected edge
    EXPECT_EQ(area.xmin, U(-1000));
}

// During a drag the selected marks move along the dominant axis, no further than a row beyond
// their list.
TEST_F(HintDisplay, DragFeedbackIsClampedToTheList) {
    RecordedMarks marks;
    add(0, stem(10, 60, kHintEdgesX | kHintSelected));
    add(0, stem(20, 40, kHintEdgesX));
    struct Case {
        double tx, ty;
        double y;  // where the arrow is drawn
    };
    const Case cases[] = {{0, -50, 100 + kRow}, {0, 50, 100 + 4 * kRow}, {0, 3, 100 + 2 * kRow + 3}, {40, 30, 130}};
    for (const Case& c : cases) {
        markLog().clear();
        TransformRecord m{};
        makeTranslateMatrix(m, U(c.tx), U(c.ty));
        FixedRect area{};
        drawHintsForDrag(ch, &m, &area);
        if (c.tx > std::abs(c.ty)) {
            EXPECT_TRUE(markLog().markers.empty()) << c.tx;
            continue;
        }
        ASSERT_EQ(markLog().markers.size(), 1u) << c.ty;
        EXPECT_EQ(markLog().markers[0].at.y, U(c.y)) << c.ty;
    }
}

// ---- Picking, marquee, counting and dragging ----

using HintPicking = HintFixture;

TEST_F(HintPicking, PicksSelectTheMarkUnderThePick) {
    ShownLayers layers(3);
    add(0, stem(10, 60, kHintEdgesX));
    add(2, serif(40, 60, 0, 100, kHintEdgesX));
    add(1, stem(0, 80));
    HitRecord hit{};
    // The middle of the first row's arrow.
    EXPECT_TRUE(hitTestHints(ch, ptr(pickAt(35, 100 + 2 * kRow)), 0, &hit));
    EXPECT_EQ(hit.kind, hitKindOfTag(tag::Hints));
    EXPECT_EQ(hit.index, -1);
    EXPECT_EQ(countSelectedHints(ch, nullptr, 0x1F0), 1);
    EXPECT_EQ(countSelectedHints(ch, nullptr, 0x10), 1);
    // The serif's lower arrow, an eighth of a row below the second row.
    EXPECT_TRUE(hitTestHints(ch, ptr(pickAt(20, 100 + 3 * kRow - 1)), 0, &hit));
    EXPECT_EQ(countSelectedHints(ch, nullptr, 0x40), 1);
    EXPECT_EQ(countSelectedHints(ch, nullptr, 0x10), 0);
    // Extending adds the column's stem; a pick on the second edge names it.
    EXPECT_TRUE(hitTestHints(ch, ptr(pickAt(100 + 2 * kRow, 79)), 1, &hit));
    EXPECT_EQ(hit.index, 0);
    EXPECT_EQ(hit.part, 1);
    EXPECT_EQ(hit.flags, kHitSecondEdge);
    EXPECT_EQ(countSelectedHints(ch, nullptr, 0x1F0), 2);
    // A miss deselects everything.
    EXPECT_FALSE(hitTestHints(ch, ptr(pickAt(-50, -50)), 0, &hit));
    EXPECT_EQ(countSelectedHints(ch, nullptr, 0x1F0), 0);
}

// Hints are counted and marquee-selected only while the hint layer shows them for selection,
// unless the count asks for them anyway.
TEST_F(HintPicking, MarqueeAndCountFollowTheHintLayer) {
    add(0, stem(10, 60, kHintEdgesX | kHintSelected));
    add(1, stem(0, 80));
    EXPECT_EQ(countSelectedHints(ch, nullptr, 0x1F0), 0);
    EXPECT_EQ(countSelectedHints(ch, nullptr, 0x81F0), 1);
    ShownLayers layers(2);
    FixedRect marquee{U(0), U(-10), U(200), U(200)}, area{};
    marqueeSelectHints(ch, &marquee, false, &area);
    FixedRect bounds = emptyFixedRect;
    EXPECT_EQ(countSelectedHints(ch, &bounds, 0x1F0), 2);
    EXPECT_EQ(bounds.xmin, U(10));
    EXPECT_EQ(bounds.xmax, U(100 + 2 * kRow));
}

// A vertical drag moves the selected rows by whole rows, clamped to the list; a transform that
// gives no positive spacing moves nothing.
TEST_F(HintPicking, DraggingReordersRows) {
    add(0, stem(1, 2, kHintEdgesX | kHintSelected));
    add(0, stem(3, 4, kHintEdgesX));
    add(0, stem(5, 6, kHintEdgesX));
    EXPECT_FALSE(moveSelectedHints(ch, U(0), U(3)));  // under half a row
    EXPECT_TRUE(moveSelectedHints(ch, U(2), U(13)));   // two rows up
    EXPECT_EQ(listText(hintList(set(), 0)), "3 4 | 5 6 | 1 2");
    EXPECT_FALSE(moveSelectedHints(ch, U(0), U(40)));  // already the last
    EXPECT_TRUE(moveSelectedHints(ch, U(0), U(-100)));
    EXPECT_EQ(listText(hintList(set(), 0)), "1 2 | 3 4 | 5 6");
    TransformRecord flat{};
    makeScaleMatrix(flat, U(1), U(1));  // y up on the device: the spacing is negative
    gsSetMatrix(flat);
    EXPECT_FALSE(moveSelectedHints(ch, U(0), U(-100)));
}

TEST_F(HintPicking, DeleteCopyAndEdgeSwap) {
    add(0, stem(10, 60, kHintEdgesX | kHintSelected));
    add(0, stem(20, 70, kHintEdgesX));
    add(4, diagonal({1, 2, 3, 4, 5, 6, 7, 8}));
    Retained rest(copyWithoutSelectedHints(set()));
    EXPECT_EQ(listText(hintList(rest.get(), 0)), "20 70");
    EXPECT_EQ(copyWithoutSelectedHints(kNullObject), kNullObject);
    swapHintEdges(ch, 0, 4);
    EXPECT_EQ(listText(hintList(set(), 4)), "5 6 7 8 1 2 3 4");
    send(sel::CharHint::SetOrigin, set(), kOriginAutomatic);
    EXPECT_EQ(getHintsIfSelected(ch), kNullObject);
    swapHintEdges(ch, 1, 0);
    EXPECT_EQ(getHintsIfSelected(ch), set());
    EXPECT_EQ(listText(hintList(set(), 0)), "10 60 | 70 20");
}

// ---- Commands ----

using HintCommands = HintFixture;

// The stored set's widths in the font's statistics, as a count of members of each kind.
int32_t clusterMembers(ObjRef font, int32_t kind) {
    ObjRef cluster = existingFontCluster(font, kind);
    int32_t n = 0;
    ClusterRecord r;
    for (int32_t i = 0; cluster != kNullObject && getClusterMember(cluster, i, r); ++i) n += r.count;
    return n;
}

// Each command, from a fixture of selected points or hints, gives the lists it should.
TEST_F(HintCommands, CommandsOnTheWorkingCopy) {
    struct Case {
        const char* name;
        std::function<void(HintFixture&)> prepare;
        int32_t command;
        const char* lists[5];
    };
    using P = std::tuple<double, double, bool>;
    const Case cases[] = {
        {"830 oriented about the centre",
         [](HintFixture& f) { f.selectPoints({P{30, 50, true}, P{10, 0, true}, P{20, 70, false}}); }, 830,
         {"10 30", "", "", "", ""}},
        {"840", [](HintFixture& f) { f.selectPoints({P{30, 50, true}, P{10, 0, true}, P{0, 90, false}}); }, 840,
         {"", "0 50", "", "", ""}},
        {"850", [](HintFixture& f) {
             f.selectPoints({P{0, 0, true}, P{40, 10, true}, P{100, 20, true}, P{60, 30, true}});
         }, 850, {"", "", "40 60 0 100", "", ""}},
        {"870: two parallel slanted sides", [](HintFixture& f) {
             f.selectPoints({P{0, 0, true}, P{40, 80, true}, P{20, 0, true}, P{60, 80, true}});
         }, 870, {"", "", "", "", "0 0 40 80 60 80 20 0"}},
        {"880 from two overlapping stems", [](HintFixture& f) {
             f.add(0, stem(40, 0, kHintEdgesX | kHintSelected));
             f.add(0, stem(60, 100, kHintEdgesX | kHintSelected));
             f.add(0, stem(70, 80, kHintEdgesX));
         }, 880, {"70 80", "", "40 60 0 100", "", ""}},
        {"890 serif to stems", [](HintFixture& f) { f.add(2, serif(40, 60, 0, 100, kHintEdgesX | kHintSelected)); },
         890, {"60 0 | 40 100 | 40 60", "", "", "", ""}},  // each new stem goes first without statistics
        {"900 leaves serifs", [](HintFixture& f) {
             f.add(1, stem(10, 20, kHintEdgesY | kHintSelected));
             f.add(3, serif(1, 2, 0, 3, kHintEdgesY | kHintSelected));
         }, 900, {"", "20 10", "", "1 2 0 3", ""}},
    };
    for (const Case& c : cases) {
        SetUp();
        ShownLayers layers(2);
        c.prepare(*this);
        Retained command(performHintCommand(kNullObject, ch, kNullObject, c.command, 0));
        ASSERT_NE(command.get(), kNullObject) << c.name;
        send(sel::Command::DoIt, command.get());
        for (int32_t kind = 0; kind < 5; ++kind) {
            const std::string text = listText(hintList(set(), kind, false));
            EXPECT_EQ(text == "null" ? "" : text, c.lists[kind]) << c.name << " list " << kind;
        }
        EXPECT_EQ(hintOriginOf(set()), kOriginHandMade) << c.name;
        TearDown();
    }
}

// Preconditions that fail record nothing.
TEST_F(HintCommands, NothingToDoGivesNoCommand) {
    using P = std::tuple<double, double, bool>;
    selectPoints({P{30, 50, true}, P{10, 0, false}});
    EXPECT_EQ(performHintCommand(kNullObject, ch, kNullObject, 830, 0), kNullObject);
    ShownLayers layers(2);
    add(0, stem(40, 0, kHintEdgesX | kHintSelected));
    add(1, stem(60, 100, kHintEdgesY | kHintSelected));
    EXPECT_EQ(performHintCommand(kNullObject, ch, kNullObject, 880, 0), kNullObject);  // one stem a list
    send(sel::CharHint::SetOrigin, set(), kOriginAutomatic);
    EXPECT_EQ(performHintCommand(kNullObject, ch, kNullObject, 920, 1), kNullObject);  // already automatic
}

// Doing, undoing and redoing swap the stored set and keep the statistics in step.
TEST_F(HintCommands, UndoAndRedoKeepTheWidthsInStep) {
    using P = std::tuple<double, double, bool>;
    add(0, stem(20, 40, kHintEdgesX));
    addCharacterHintWidths(ch);
    selectPoints({P{50, 0, true}, P{80, 10, true}});
    Retained command(performHintCommand(kNullObject, ch, kNullObject, 830, 0));
    ASSERT_NE(command.get(), kNullObject);
    const ObjRef before = set();
    EXPECT_EQ(recordCount(objectAt(multiCommandList(command.get()), 0)), 1);
    send(sel::Command::DoIt, command.get());
    EXPECT_NE(set(), before);
    EXPECT_EQ(clusterMembers(font.get(), 0), 2);
    send(sel::Command::UndoIt, command.get());
    EXPECT_EQ(set(), before);
    EXPECT_EQ(clusterMembers(font.get(), 0), 1);
    send(sel::Command::RedoIt, command.get());
    EXPECT_EQ(clusterMembers(font.get(), 0), 2);
    EXPECT_EQ(hintListCount(set(), 0), 2);
}

// Hint commands performed, undone and redone at random through a document manager, which alone
// holds each command: after every step the stored set is byte for byte the one that was stored at
// that point of the history (building a command must not change the stored set in place).
TEST_F(HintCommands, RandomEditsWithUndoAndRedoNeverDivergeFromTheHistory) {
    internCommandAtoms();
    Retained document(sendClass(sel::Object::New, cls::ZibDoc));
    Retained manager(newDocumentManager(cls::ZibDocMan, document.get()));
    const randomhintedits::Tally tally = randomhintedits::run(ch, manager.get(), 2000, 43);
    EXPECT_EQ(tally.divergedAt, -1) << describe(characterHintSetOf(ch));
    EXPECT_GT(tally.performed, 300);
    EXPECT_GT(tally.undone, 200);
    EXPECT_GT(tally.redone, 100);
}

// Undoing a hint command gives the font back as the command found it: the widths the command
// added come out of the font's statistics, and the clusters it made for them (font tag 14) go too,
// so that a saved font does not gain an entry by a command and its undo.
TEST_F(HintCommands, UndoLeavesNoClustersTheCommandMade) {
    using P = std::tuple<double, double, bool>;
    struct Case {
        const char* name;
        int32_t command, argument;
        std::vector<P> points;
    };
    const Case cases[] = {
        {"stem from points", kCommandStemX, 0, {P{50, 0, true}, P{80, 10, true}}},
        {"automatic hints", kCommandAutomatic, 1, {P{10, 0, false}, P{10, 80, false}, P{30, 80, false}, P{30, 0, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        selectPoints(c.points);
        ASSERT_FALSE(hasTag(font.get(), tag::Clusters));
        Retained command(performHintCommand(kNullObject, ch, kNullObject, c.command, c.argument));
        ASSERT_NE(command.get(), kNullObject);
        send(sel::Command::DoIt, command.get());
        EXPECT_TRUE(hasTag(font.get(), tag::Clusters));
        EXPECT_GT(clusterMembers(font.get(), 0), 0);
        send(sel::Command::UndoIt, command.get());
        EXPECT_FALSE(hasTag(font.get(), tag::Clusters));
        send(sel::Command::RedoIt, command.get());
        EXPECT_GT(clusterMembers(font.get(), 0), 0);
        send(sel::Command::UndoIt, command.get());
        EXPECT_FALSE(hasTag(font.get(), tag::Clusters));
    }
    // Random runs of hint commands, each undone to its start through the manager.
    internCommandAtoms();
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        Retained document(sendClass(sel::Object::New, cls::ZibDoc));
        Retained manager(newDocumentManager(cls::ZibDocMan, document.get()));
        const randomhintedits::Tally tally = randomhintedits::run(ch, manager.get(), 16, seed);
        ASSERT_EQ(tally.divergedAt, -1);
        const ObjRef stack = docManOwnStack(manager.get());
        while (stackPosition(stack) > 0) send(sel::DocMan::Undo, manager.get());
        EXPECT_FALSE(hasTag(font.get(), tag::Clusters));
    }
}

// The random edits' helper puts new points in place of the outline's members and lets the old
// ones go: a benchmark calls it tens of thousands of times.
TEST_F(HintCommands, ReplacingTheSelectedPointsLeavesNoBlocksBehind) {
    randomhintedits::selectOnly(ch, {{10, 0}, {40, 40}});
    const int32_t live = liveBlockCount();
    for (int i = 0; i < 1000; ++i) randomhintedits::selectOnly(ch, {{10, 0}, {40, 40}});
    EXPECT_EQ(liveBlockCount(), live);
}

// 920 makes the hints automatic again and marks them up to date.
TEST_F(HintCommands, AutomaticAgain) {
    add(0, stem(20, 40, kHintEdgesX));
    putLong(ch, tag::StateFlags, 0, 0x10);
    Retained command(performHintCommand(kNullObject, ch, kNullObject, 920, 1));
    ASSERT_NE(command.get(), kNullObject);
    send(sel::Command::DoIt, command.get());
    EXPECT_EQ(hintOriginOf(set()), kOriginAutomatic);
    EXPECT_EQ(tagLong(ch, tag::StateFlags), 0x12);
    send(sel::Command::UndoIt, command.get());
    EXPECT_EQ(tagLong(ch, tag::StateFlags), 0x10);
    EXPECT_EQ(hintOriginOf(set()), kOriginHandMade);
}

TEST_F(HintCommands, EnablingBits) {
    using P = std::tuple<double, double, bool>;
    struct Case {
        const char* name;
        std::vector<P> points;
        int32_t flags;
    };
    const Case cases[] = {
        {"two points apart in x and y", {P{0, 0, true}, P{20, 30, true}}, 0x3 | 0x300},
        {"two points on one vertical", {P{0, 0, true}, P{0, 30, true}}, 0x2 | 0x300},
        {"closer than half a percent", {P{0, 0, true}, P{0.5, 30, true}}, 0x2 | 0x300},
        {"four points of a serif and a diagonal",
         {P{0, 0, true}, P{40, 80, true}, P{20, 0, true}, P{60, 80, true}}, 0x10 | 0x4 | 0x300},
        {"four points, two equal x", {P{0, 0, true}, P{0, 80, true}, P{20, 10, true}, P{60, 30, true}}, 0x8 | 0x300},
        {"three points", {P{0, 0, true}, P{10, 80, true}, P{20, 10, true}}, 0x300},
    };
    for (const Case& c : cases) {
        std::vector<editingtesting::NodeDesc> nodes;
        for (auto [x, y, on] : c.points) nodes.push_back({x, y, 0, 0, 0, 0, static_cast<uint16_t>(on ? kPointSelected : 0)});
        send(sel::MList::RemoveAllObjects, editingtesting::membersOf(outlineOf(ch)));
        editingtesting::addMember(outlineOf(ch), editingtesting::contour(nodes, true));
        EXPECT_EQ(hintCommandFlags(ch), c.flags) << c.name;
    }
    ShownLayers layers(2);
    add(0, stem(0, 50, kHintEdgesX | kHintSelected));
    add(0, stem(40, 90, kHintEdgesX | kHintSelected));
    add(3, serif(1, 2, 0, 3, kHintEdgesY | kHintSelected));
    EXPECT_EQ(hintCommandFlags(ch) & ~0xF, 0x20 | 0x40 | 0x80 | 0x700);
}

// ---- Zones ----

using ZoneEditing = HintFixture;

ObjRef threeZones(ObjRef font) {
    ObjRef zones = fontZones(font);
    BlueZoneRecord z{kZoneBaseline, U(-2), U(0)};
    insertBlueZone(zones, &z);
    z = {kZoneTop, U(60), U(62)};
    insertBlueZone(zones, &z);
    z = {kZoneTop, U(78), U(80)};
    insertBlueZone(zones, &z);
    return zones;
}

std::string zonesText(ObjRef zones) {
    std::string out;
    BlueZoneRecord z;
    for (int32_t i = 0; getBlueZone(zones, i, z); ++i)
        out += (i ? " | " : "") + formatUnits(z.bottom) + " " + formatUnits(z.top) + " " +
               std::to_string(z.zoneFlags & 12);
    return out;
}

void selectZoneEdges(ObjRef zones, int32_t index, uint32_t bits) {
    BlueZoneRecord z;
    getBlueZone(zones, index, z);
    z.zoneFlags = (z.zoneFlags & ~12u) | bits;
    setBlueZone(zones, index, z);
}

// Moves clamp 3 user units (0.375 units at em 125) from the neighbours; a lone edge stays on
// its side of the other; neighbours too close leave the edge.
TEST_F(ZoneEditing, EdgeMovesAreClamped) {
    struct Case {
        const char* name;
        int32_t index;
        uint32_t bits;
        double delta;
        const char* zones;
    };
    const Case cases[] = {
        {"baseline top up", 0, 4, 100, "-2 59.625 4 | 60 62 0 | 78 80 0"},
        {"whole zone down, each edge clamped", 1, 12, -70, "-2 0 0 | 0.375 0.375 12 | 78 80 0"},
        {"lone top below its bottom", 2, 4, -30, "-2 0 0 | 60 62 0 | 78 78 4"},
        {"last zone up to 2 em", 2, 12, 500, "-2 0 0 | 60 62 0 | 250 250 12"},
        {"first bottom down to -em", 0, 8, -500, "-125 0 8 | 60 62 0 | 78 80 0"},
    };
    for (const Case& c : cases) {
        Retained fresh(newOutlineFont());
        ObjRef zones = threeZones(fresh.get());
        selectZoneEdges(zones, c.index, c.bits);
        EXPECT_TRUE(moveZoneEdges(zones, fontEm(fresh.get()), U(c.delta))) << c.name;
        EXPECT_EQ(zonesText(zones), c.zones) << c.name;
        EXPECT_EQ(send(sel::BlueZone::GetFlags, zones) & kZonesUserDefined, kZonesUserDefined);
    }
    Retained tight(newOutlineFont());
    ObjRef zones = fontZones(tight.get());
    for (double bottom : {0.0, 0.3, 0.6}) {
        BlueZoneRecord z{kZoneTop, U(bottom), U(bottom + 0.05)};
        appendArrayElement(zones, &z);  // closer than the gaps insertion keeps
    }
    selectZoneEdges(zones, 1, 12);
    EXPECT_FALSE(moveZoneEdges(zones, fontEm(tight.get()), U(5)));
}

TEST_F(ZoneEditing, PickingSelectsEdges) {
    ObjRef zones = threeZones(font.get());
    // The bar of zone 1 stands at x -32; t is 2 units.
    EXPECT_TRUE(hitTestZoneEdges(ch, ptr(FixedRect{U(-33), U(57), U(-31), U(59)}), 0));
    EXPECT_EQ(zonesText(zones), "-2 0 0 | 60 62 8 | 78 80 0");
    EXPECT_TRUE(hitTestZoneEdges(ch, ptr(FixedRect{U(-33), U(60.5), U(-31), U(61.5)}), 0));
    EXPECT_EQ(zonesText(zones), "-2 0 0 | 60 62 12 | 78 80 0");
    EXPECT_TRUE(hitTestZoneEdges(ch, ptr(FixedRect{U(-17), U(79), U(-15), U(83)}), 1));
    EXPECT_EQ(zonesText(zones), "-2 0 0 | 60 62 12 | 78 80 4");
    EXPECT_EQ(countSelectedZones(ch, nullptr, 0), 2);
    EXPECT_EQ(countSelectedZones(ch, nullptr, 0x8000), 3);
    EXPECT_FALSE(hitTestZoneEdges(ch, ptr(FixedRect{U(0), U(0), U(1), U(1)}), 0));
    EXPECT_EQ(countSelectedZones(ch, nullptr, 0), 0);
}

// ---- Dialogs ----

using HintDialogs = HintFixture;

TEST_F(HintDialogs, SettingsShowTheWordAndPreviewOnAHandMadeSet) {
    add(0, stem(10, 30, kHintEdgesX));
    add(1, stem(0, 20));
    int32_t word = 0;
    scriptDialog(kHintSettingsDialog,
                 {DialogStep::lookAt([] {
                      EXPECT_EQ(readDialogItemValue(4), 1);
                      EXPECT_EQ(readDialogItemValue(5), 1);
                      EXPECT_EQ(readDialogItemValue(6), 1);
                      EXPECT_EQ(readDialogItemValue(9), 1);
                      EXPECT_EQ(readDialogItemValue(10), 1);
                      EXPECT_EQ(readDialogItemValue(13), 1);
                      EXPECT_EQ(readDialogItemValue(14), 1);
                      EXPECT_EQ(readHintSettingsFromDialog(), kDefaultHintSettings);
                  }),
                  DialogStep::change(4, 0),
                  DialogStep::lookAt([this] { EXPECT_EQ(hintListCount(set(), 0) + hintListCount(set(), 1), 0); }),
                  DialogStep::change(4, 1),
                  DialogStep::lookAt([this] {
                      EXPECT_EQ(listText(hintList(set(), 0)), "10 30");
                      EXPECT_EQ(listText(hintList(set(), 1)), "0 20");
                  }),
                  DialogStep::change(14, 3),  // x edges from the left side, the nearer first
                  DialogStep::press(1)});
    EXPECT_TRUE(runHintSettingsDialog(kNullObject, set(), ch, font.get(), &word));
    EXPECT_EQ(word, (kDefaultHintSettings & ~0x1E0000) | 0x80000);
    EXPECT_EQ(listText(hintList(set(), 0)), "10 30");
    EXPECT_GE(hintViewTally().invalidations, 3);
    // A word outside a group's choices shows the last entry.
    EXPECT_EQ(settingsPopupEntry(1, 0x300), 5);
    EXPECT_EQ(settingsPopupEntry(3, 0), 4);
}

// The stem snaps: the font's own values (a missing one shows 0) count as overridden; typing the
// computed values back removes them on OK.
TEST_F(HintDialogs, StemSnapsAreStoredOnlyWhenOverridden) {
    // One value only under tag 177, none under 178.
    Retained snaps(newObject(cls::MRealArray, 0));
    const Fixed one = U(10);
    appendArrayElement(snaps.get(), &one);
    send(sel::Object::SetObject, font.get(), tag::HorizontalStems, 0, snaps.get());
    scriptDialog(kHintSettingsDialog, {DialogStep::lookAt([] {
                                           EXPECT_EQ(readDialogItemValue(17), 80);
                                           EXPECT_EQ(readDialogItemValue(18), 0);
                                           EXPECT_EQ(readDialogItemValue(19), 0);
                                           EXPECT_EQ(readDialogItemValue(20), 0);
                                       }),
                                       DialogStep::change(17, 0), DialogStep::press(1)});
    EXPECT_TRUE(runHintSettingsDialog(kNullObject, kNullObject, ch, font.get(), nullptr));
    EXPECT_FALSE(hasTag(font.get(), tag::HorizontalStems));
    EXPECT_FALSE(hasTag(font.get(), tag::VerticalStems));
    scriptDialog(kHintSettingsDialog, {DialogStep::changeText(19, "24"), DialogStep::press(1)});
    EXPECT_TRUE(runHintSettingsDialog(kNullObject, kNullObject, ch, font.get(), nullptr));
    ObjRef vertical = tagObject(font.get(), tag::VerticalStems);
    ASSERT_NE(vertical, kNullObject);
    Fixed v = 0;
    getArrayElement(vertical, 0, &v);
    EXPECT_EQ(v, U(3));
}

TEST_F(HintDialogs, InformationEditsRecordsAsNumbers) {
    add(0, stem(10, 30, kHintEdgesX));
    scriptDialog(kHintInfoDialog,
                 {DialogStep::lookAt([] {
                      EXPECT_EQ(readDialogItemValue(6), 80);
                      EXPECT_EQ(readDialogItemValue(8), 240);
                      EXPECT_FALSE(dialogItemShown(10));
                      EXPECT_TRUE(dialogItemShown(14));
                  }),
                  DialogStep::changeText(8, "320"), DialogStep::press(17),
                  DialogStep::change(5, 5), DialogStep::lookAt([] {
                      EXPECT_FALSE(dialogItemShown(6));  // an empty list shows no record
                      EXPECT_FALSE(dialogItemEnabled(19));
                  }),
                  DialogStep::press(19), DialogStep::press(3), DialogStep::press(18), DialogStep::lookAt([] {
                      for (int32_t item = 6; item <= 13; ++item) {
                          EXPECT_TRUE(dialogItemShown(item));
                          EXPECT_EQ(readDialogItemValue(item), 0);
                      }
                      EXPECT_TRUE(dialogItemShown(15));
                      EXPECT_FALSE(dialogItemShown(16));
                  }),
                  DialogStep::change(15, 0), DialogStep::press(1)});
    EXPECT_TRUE(runHintInfoDialog(ch, kNullObject));
    EXPECT_EQ(listText(hintList(set(), 0)), "40 10");
    EXPECT_EQ(listText(hintList(set(), 4)), "0 0 0 0 0 0 0 0");
    EXPECT_EQ(hintFlags(hintList(set(), 4), 0), kHintMarkA);
}

TEST_F(HintDialogs, ZoneDialogEditsLiveAndKeepsWhatItCannotShow) {
    ObjRef zones = fontZones(font.get());
    // Seven top zones and the baseline: the seventh has no fields.
    BlueZoneRecord z{kZoneBaseline, U(-2), U(0)};
    insertBlueZone(zones, &z);
    for (int32_t i = 0; i < 7; ++i) {
        z = {kZoneTop, U(20 + 10 * i), U(22 + 10 * i)};
        insertBlueZone(zones, &z);
    }
    scriptDialog(kZoneDialog, {DialogStep::lookAt([] {
                                   EXPECT_EQ(readDialogItemValue(6), -16);
                                   EXPECT_EQ(readDialogItemValue(19), 576);
                                   EXPECT_FALSE(dialogItemEnabled(5));
                               }),
                               DialogStep::changeText(9, "168"), DialogStep::lookAt([zones] {
                                   BlueZoneRecord first;
                                   getBlueZone(zones, 1, first);
                                   EXPECT_EQ(first.top, U(21));
                                   EXPECT_EQ(arrayCount(zones), 8);
                                   EXPECT_TRUE(dialogItemEnabled(5));
                               }),
                               DialogStep::press(2)});
    EXPECT_FALSE(editAlignmentZones(font.get(), kNullObject));
    EXPECT_EQ(arrayCount(zones), 8);  // the live rebuild stays; the hidden zone is kept
    BlueZoneRecord last;
    getBlueZone(zones, 7, last);
    EXPECT_EQ(last.bottom, U(80));
    EXPECT_EQ(send(sel::BlueZone::GetFlags, zones) & kZonesUserDefined, kZonesUserDefined);
    // Fields emptied to zeros leave only the baseline pair, which then makes no zone either;
    // the live rebuild stays when the dialog is cancelled.
    std::vector<DialogStep> steps;
    for (int32_t item = 6; item <= 19; ++item) steps.push_back(DialogStep::change(item, 0));
    scriptDialog(kZoneDialog, steps);
    EXPECT_FALSE(editAlignmentZones(font.get(), kNullObject));
    EXPECT_EQ(arrayCount(zones), 1);  // the zone without fields
}

// ---- Subviews ----

// Test views: a shown flag, a clip rectangle and a subview list of their own; FindViewAt by the
// framework's rule. A Palette answers itself everywhere.
struct TestView {
    bool shown = true;
    FixedRect clip{};
    Retained subviews;
};
std::map<int32_t, TestView>& testViews() {
    static std::map<int32_t, TestView> views;
    return views;
}
int32_t gAsked = 0;

ObjRef viewSubviews(SelectorValue, ObjRef self) { return testViews()[self.id()].subviews.get(); }
ObjRef viewFindAt(SelectorValue, ObjRef self, Fixed x, Fixed y) {
    ++gAsked;
    if (isKindOf(self, cls::Palette)) return self;
    TestView& v = testViews()[self.id()];
    if (!v.shown || !rectContainsPoint(v.clip, x, y)) return kNullObject;
    if (v.subviews) {
        const FixedPoint p{x, y};
        if (ObjRef inner = findSubviewAtPoint(self, &p)) return inner;
    }
    return self;
}

TEST(Subviews, FrontmostShownViewUnderThePointAnswers) {
    SlotPatch subviews(cls::MView, sel::MView::GetSubviews.value, reinterpret_cast<Method>(&viewSubviews));
    SlotPatch find(cls::MView, sel::MView::FindViewAt.value, reinterpret_cast<Method>(&viewFindAt));
    SlotPatch paletteSubviews(cls::Palette, sel::MView::GetSubviews.value, reinterpret_cast<Method>(&viewSubviews));
    SlotPatch paletteFind(cls::Palette, sel::MView::FindViewAt.value, reinterpret_cast<Method>(&viewFindAt));
    std::vector<Retained> held;
    auto make = [&](ClassId id, FixedRect clip, bool shown = true) {
        held.emplace_back(newObject(id, 0));
        testViews()[held.back().get().id()] = TestView{shown, clip, {}};
        return held.back().get();
    };
    auto adopt = [&](ObjRef parent, std::initializer_list<ObjRef> children) {
        TestView& v = testViews()[parent.id()];
        v.subviews = Retained(newList());
        for (ObjRef c : children) send(sel::Atom::Append, v.subviews.get(), c);
    };
    const FixedRect big{U(0), U(0), U(100), U(100)}, left{U(0), U(0), U(50), U(100)};
    ObjRef window = make(cls::MView, big);
    EXPECT_EQ(findSubviewAtPoint(window, ptr(FixedPoint{U(10), U(10)})), kNullObject);  // no list
    adopt(window, {});
    EXPECT_EQ(findSubviewAtPoint(window, ptr(FixedPoint{U(10), U(10)})), kNullObject);  // an empty list
    ObjRef back = make(cls::MView, big);
    ObjRef inner = make(cls::MView, FixedRect{U(5), U(5), U(20), U(20)});
    adopt(back, {inner});
    ObjRef front = make(cls::MView, left);
    ObjRef hidden = make(cls::MView, big, false);
    adopt(window, {back, front, hidden});
    const FixedPoint onEdge{U(50), U(50)};
    EXPECT_EQ(findSubviewAtPoint(window, &onEdge), front);
    EXPECT_EQ(onEdge.x, U(50));
    EXPECT_EQ(findSubviewAtPoint(window, ptr(FixedPoint{U(10), U(10)})), front);
    EXPECT_EQ(findSubviewAtPoint(window, ptr(FixedPoint{U(70), U(10)})), back);
    testViews()[front.id()].shown = false;
    EXPECT_EQ(findSubviewAtPoint(window, ptr(FixedPoint{U(10), U(10)})), inner);  // the deepest
    EXPECT_EQ(findSubviewAtPoint(window, ptr(FixedPoint{U(200), U(10)})), kNullObject);
    ObjRef palette = make(cls::Palette, FixedRect{});
    adopt(window, {back, palette});
    gAsked = 0;
    EXPECT_EQ(findSubviewAtPoint(window, ptr(FixedPoint{U(10), U(10)})), palette);
    EXPECT_EQ(gAsked, 1);  // the views behind it are not asked
    testViews().clear();
}

}  // namespace
