// The path offset and expand-stroke commands: their dialogs and remembered settings, the steps
// on a character, and that a failing engine leaves the character as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <tuple>

#include "fontmodel/characters/style.h"
#include "framework/preferences/preferences.h"
#include "geometry/editing/selection.h"
#include "outlineops/engine/engineheap.h"
#include "outlineops/engine/nesting.h"
#include "outlineops/engine/offset.h"
#include "outlineops/engine/overlap.h"
#include "outlineops/operations/penexpand.h"
#include "outlineops/operations/strokecommands.h"
#include "runtime/core/dialogs.h"
#include "framework/dialogs/dialogtoolkit.h"
#include "tests/fontmodel/editstesting.h"

using namespace chareditstesting;

namespace {

// The bounds of each member of the outline, in order, "x0,y0 x1,y1".
std::string membersText(ObjRef outline) {
    std::string s;
    const ObjRef list = compositeMembers(outline);
    for (int32_t i = 0; i < send(sel::MList::ObjectCount, list); ++i) {
        FixedRect r;
        pathBounds(objectAt(list, i), r);
        char b[96];
        auto at = [](Fixed v) { return std::round(units(v) * 100) / 100 + 0.0; };
        std::snprintf(b, sizeof b, "%s%g,%g %g,%g", s.empty() ? "" : " | ", at(r.xmin), at(r.ymin), at(r.xmax), at(r.ymax));
        s += b;
    }
    return s;
}

void deselect(ObjRef path) {
    if (isKindOf(path, cls::GenericCompPath)) return;  // a reference holds no nodes
    bool select = false;
    forEachNode(path, &setNodeSelection, &select);
}

// Preference 19 (a byte of the general record).
void setKeepSettings(bool keep) { preferenceBlock()[kGeneralRecordOffset + 21] = keep; }

class StrokeCommands : public EditsFixture {
protected:
    void SetUp() override {
        EditsFixture::SetUp();
        saved = editorViewHooks();
        current() = this;
        editorViewHooks().applyToSelection = [](ObjRef, CharacterStep step, void* data, int32_t nameIndex) {
            current()->steps.push_back(nameIndex);
            Retained command(sendClass(sel::EDictCommand::NewForCharacter, cls::EDictCommand, current()->ch,
                                       current()->m(), nameIndex));
            step(command.get(), data, 0);
            send(sel::EDictCommand::Commit, command.get());
        };
        editorViewHooks().getEditMode = [](ObjRef) { return current()->editMode; };
    }
    void TearDown() override {
        editorViewHooks() = saved;
        clearDialogScripts();
        resetPreferences();
        current() = nullptr;
    }
    static StrokeCommands*& current() {
        static StrokeCommands* c = nullptr;
        return c;
    }
    Fixed userToInternal(double units) { return fromUserUnits(U(units)); }

    EditorViewHooks saved{};
    std::vector<int32_t> steps;
    int32_t editMode = 0;
};

// A circle of four cubic arcs, clockwise (interior on the right) or counter-clockwise.
void addCircle(PathSet* set, double r, bool clockwise) {
    const double k = r * 0.5523;
    const double s = clockwise ? -1 : 1;  // counter-clockwise runs from (r, 0) up first
    beginPathSetContour(set, U(r), 0);
    addPathSetCurve(set, U(r), U(s * k), U(k), U(s * r), 0, U(s * r));
    addPathSetCurve(set, U(-k), U(s * r), U(-r), U(s * k), U(-r), 0);
    addPathSetCurve(set, U(-r), U(-s * k), U(-k), U(-s * r), 0, U(-s * r));
    addPathSetCurve(set, U(k), U(-s * r), U(r), U(-s * k), U(r), 0);
    closePathSetContour(set);
}

std::string boxesText(PathSet* set) {
    std::string s;
    for (PathSetContour* c = firstContour(set); c; c = nextContour(c)) {
        char b[96];
        auto at = [](Fixed v) { return std::round(units(v) * 10) / 10 + 0.0; };
        std::snprintf(b, sizeof b, "%s%g,%g %g,%g %s", s.empty() ? "" : " | ", at(c->xMin), at(c->yMin), at(c->xMax),
                      at(c->yMax), contourDirection(c) == 2 ? "cw" : "ccw");
        s += b;
    }
    return s;
}

// Inward offsets of rings drawn either way round: a ring thinner than twice the distance leaves
// nothing (its hole would grow past its outer contour), a thicker one a thinner ring in the
// source's sense; an outward offset grows the ring and shrinks its hole.
TEST(OffsetPathSet, InwardOffsetsKeepOnlyWhatStaysInside) {
    struct Case {
        const char* name;
        double outer, inner, distance;
        bool clockwise;
        const char* boxes;  // the result's contours, sorted
    } cases[] = {
        {"thin ring shrunk away", 12, 10, -2.5, true, ""},
        {"thin ring drawn the other way", 12, 10, 2.5, false, ""},
        {"thick ring", 12, 6, -2.5, true, "-8.5,-8.5 8.5,8.5 ccw | -9.5,-9.5 9.5,9.5 cw"},
        {"thick ring drawn the other way", 12, 6, 2.5, false, "-8.5,-8.5 8.5,8.5 cw | -9.5,-9.5 9.5,9.5 ccw"},
        {"thin ring grown", 12, 10, 2.5, true, "-14.5,-14.5 14.5,14.5 cw | -7.5,-7.5 7.5,7.5 ccw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PathSet* set = newPathSet();
        addCircle(set, c.outer, c.clockwise);
        addCircle(set, c.inner, !c.clockwise);
        subdividePathSetCurves(set);
        PathSet* out = offsetPathSet(set, U(c.distance), kJoinMiter, fixedFromInt(10), false);
        std::vector<std::string> boxes;
        for (PathSetContour* k = firstContour(out); k; k = nextContour(k)) {
            EXPECT_TRUE(isSimpleContour(k));
            PathSet* one = newPathSet();
            copyContourIntoPathSet(one, k);
            boxes.push_back(boxesText(one));
        }
        std::sort(boxes.begin(), boxes.end());
        std::string text;
        for (const std::string& b : boxes) text += (text.empty() ? "" : " | ") + b;
        EXPECT_EQ(text, c.boxes);
        freeAllPathSets();
        EXPECT_EQ(engineChunkCount(), 0);
    }
}

// The open contours of an inward offset are still stroked, beside what is left of the closed ones.
TEST(OffsetPathSet, OpenContoursAreStrokedBesideTheShrunkOnes) {
    PathSet* set = newPathSet();
    addCircle(set, 12, false);
    addCircle(set, 10, true);
    beginPathSetContour(set, U(30), 0);
    addPathSetLine(set, U(40), 0);
    PathSet* out = offsetPathSet(set, U(2.5), kJoinRound, fixedFromInt(10), false);
    // The thin ring is gone; the line becomes a stroke 2.5 wide with rounded caps (their handles
    // reach 4/3 of the half width beyond the ends).
    EXPECT_EQ(boxesText(out), "28.3,-1.3 41.7,1.3 cw");
    freeAllPathSets();
    EXPECT_EQ(engineChunkCount(), 0);
}

TEST(StrokeSettings, StoredRecordsComeBackUsable) {
    uint8_t record[kExpandStrokeSettingsSize];
    writeExpandStrokeSettings(record, ExpandStrokeSettings{U(5), U(6), U(7), 9, 7, 0});
    const ExpandStrokeSettings s = readExpandStrokeSettings(record);
    EXPECT_EQ(s.kind, 4);
    EXPECT_EQ(s.capItem, 2);
    EXPECT_EQ(s.joinItem, 2);
    EXPECT_EQ(s.width, U(5));
    // The defaults the preference block starts with are the commands' own.
    resetPreferences();
    const ExpandStrokeSettings d = readExpandStrokeSettings(preferenceRecordOf(kPrefExpandStroke));
    const ExpandStrokeSettings e = defaultExpandStrokeSettings();
    EXPECT_EQ(std::tie(d.width, d.calligraphicWidth, d.angle, d.kind, d.capItem, d.joinItem),
              std::tie(e.width, e.calligraphicWidth, e.angle, e.kind, e.capItem, e.joinItem));
    const OffsetPathSettings o = readOffsetPathSettings(preferenceRecordOf(kPrefOffsetPath));
    EXPECT_EQ(o.amount, U(20));
    EXPECT_EQ(o.correctDirections, 1);
    EXPECT_EQ(popupItemToStyleCode(3), 2);
    EXPECT_EQ(popupItemToJoinCode(7), 7);
}

TEST_F(StrokeCommands, TheOffsetDialogOpensWithTheRememberedSettingsOrTheDefaults) {
    OffsetPathSettings stored{U(30), 0, 1, 0};
    writeOffsetPathSettings(preferenceRecordOf(kPrefOffsetPath), stored);
    for (bool keep : {true, false}) {
        setKeepSettings(keep);
        Fixed shown = 0;
        scriptDialog(kOffsetPathDialog, {DialogStep::lookAt([&] { shown = fixedFromRaw(readDialogItemValue(5)); }), DialogStep::press(2)});
        commandOffsetPath(m());
        EXPECT_EQ(shown, keep ? U(30) : U(20)) << keep;
    }
    EXPECT_TRUE(steps.empty());
    // Amount 0 changes nothing and makes no step; another amount is remembered and applied.
    setKeepSettings(true);
    scriptDialog(kOffsetPathDialog, {DialogStep::change(5, 0), DialogStep::press(1)});
    commandOffsetPath(m());
    EXPECT_TRUE(steps.empty());
    scriptDialog(kOffsetPathDialog, {DialogStep::change(5, fixedRaw(U(40))), DialogStep::press(1)});
    commandOffsetPath(m());
    EXPECT_EQ(steps, std::vector<int32_t>{kNameOffsetPath});
    EXPECT_EQ(readOffsetPathSettings(preferenceRecordOf(kPrefOffsetPath)).amount, U(40));
    EXPECT_EQ(openDialogDescriptions(), 0);
}

TEST_F(StrokeCommands, TheExpandStrokeDialogOpensOnTheWidthOfItsKind) {
    setKeepSettings(true);
    ExpandStrokeSettings stored = defaultExpandStrokeSettings();
    for (uint16_t kind : {4, 5}) {
        stored.kind = kind;
        writeExpandStrokeSettings(preferenceRecordOf(kPrefExpandStroke), stored);
        int32_t editing = 0;
        scriptDialog(kExpandStrokeDialog,
                     {DialogStep::lookAt([&] { editing = currentDialogEditItem(); }), DialogStep::press(2)});
        commandExpandStroke(m());
        EXPECT_EQ(editing, kind == 4 ? 7 : 9) << kind;
    }
    EXPECT_TRUE(steps.empty());
}

TEST_F(StrokeCommands, OffsetGrowsTheSelectedContourAndLeavesTheRest) {
    const std::string before = membersText(outline());
    // Node 1 of the square is selected: only the square is offset (by half the amount, 10 units).
    scriptDialog(kOffsetPathDialog, {DialogStep::press(1)});
    setKeepSettings(false);
    commandOffsetPath(m());
    ASSERT_EQ(steps.size(), 1u);
    const double e = units(userToInternal(10));
    char square[64];
    std::snprintf(square, sizeof square, "%g,%g %g,%g", -e, -e, 100 + e, 100 + e);
    const std::string after = membersText(outline());
    EXPECT_NE(after.find(square), std::string::npos) << after;
    EXPECT_NE(after.find("200,0 250,50"), std::string::npos) << after;  // the open contour stays
    EXPECT_EQ(send(sel::MList::ObjectCount, compositeMembers(outline())), 3) << before;
    undo(true);
    EXPECT_EQ(membersText(outline()), before);
}

TEST_F(StrokeCommands, KeepingWidthAndHeightMapsTheOffsetBackOntoTheSourceBox) {
    OffsetPathStep step{OffsetPathSettings{U(20), 1, 1, 1}, false};
    applyOffsetPathToCharacter(ch, step);
    const std::string after = membersText(outline());
    EXPECT_NE(after.find("0,0 100,100"), std::string::npos) << after;
    EXPECT_NE(after.find("200,0 250,50"), std::string::npos) << after;
}

TEST_F(StrokeCommands, AHeldAxisWithoutExtentDoesNotFlattenTheOtherContours) {
    // A selected horizontal line beside the unselected square; the line has no height to hold.
    ObjRef line = editingtesting::contour({{300, 50, 0, 0, 0, 0, kPointSelected}, {400, 50}}, false);
    editingtesting::addMember(outline(), line);
    const ObjRef square = objectAt(compositeMembers(outline()), 0);
    deselect(square);
    ASSERT_TRUE(offsetSelectedContours(ch, -userToInternal(5), kOffsetKeepHeight, 0));
    EXPECT_NE(membersText(outline()).find("0,0 100,100"), std::string::npos) << membersText(outline());
}

TEST_F(StrokeCommands, ExpandStrokeFillsInTheStrokesGray) {
    putNewObject(ch, tag::Style, 0, sendClass(sel::ZibStyle::NewStyle, cls::ZibStyle, 2, 0, true, U(0.5), 0, 0, U(1)));
    ExpandStrokeSettings s = defaultExpandStrokeSettings();
    s.width = 0;
    applyExpandStrokeToCharacter(ch, ExpandStrokeStep{s, true});
    EXPECT_EQ(send(sel::MList::ObjectCount, compositeMembers(outline())), 3);  // width 0: nothing
    s.width = U(10);
    applyExpandStrokeToCharacter(ch, ExpandStrokeStep{s, true});
    const ObjRef style = characterStyle(ch);
    EXPECT_EQ(tagLong(style, tag::StateFlags) & 0x43, 0);
    EXPECT_EQ(tagFixed(style, tag::FillGray), U(0.5));
    // The square became a ring of two contours, the open stroke one outline; the reference stays.
    EXPECT_EQ(send(sel::MList::ObjectCount, compositeMembers(outline())), 4) << membersText(outline());
}

TEST_F(StrokeCommands, TheCalligraphicKindUsesThePenAlone) {
    ExpandStrokeSettings s = defaultExpandStrokeSettings();
    s.kind = 5;
    s.width = 0;
    s.angle = 0;
    s.calligraphicWidth = U(20);
    Failure failure{};
    EXPECT_TRUE(tryWithFailureFrame([&] { applyExpandStrokeToCharacter(ch, ExpandStrokeStep{s, true}); }, &failure))
        << failure.code;
    EXPECT_EQ(send(sel::MList::ObjectCount, compositeMembers(outline())), 4) << membersText(outline());
    // The pen vectors: width 20 at angle 0 gives (10, 0) and (0, -0.25).
    FixedPoint a, c;
    penVectors(0, U(20), a, c);
    EXPECT_EQ(a.x, U(10));
    EXPECT_EQ(a.y, Fixed{0});
    EXPECT_EQ(c.x, Fixed{0});
    EXPECT_EQ(c.y, U(-0.25));
    // Nothing selected and not every contour: nothing changes.
    for (int32_t i = 0; i < send(sel::MList::ObjectCount, compositeMembers(outline())); ++i)
        deselect(objectAt(compositeMembers(outline()), i));
    EXPECT_FALSE(calligraphicExpandCharacter(ch, 0, U(20), false));
}

TEST_F(StrokeCommands, AFailingEngineLeavesTheCharacterAsItWas) {
    putNewObject(ch, tag::Style, 0, sendClass(sel::ZibStyle::NewStyle, cls::ZibStyle, 2, 0, true, U(0.5), 0, 0, U(1)));
    struct Case {
        const char* name;
        std::function<void(ObjRef)> run;
    };
    const Fixed ten = userToInternal(10), twenty = userToInternal(20);
    const Case cases[] = {
        {"offset", [&](ObjRef c) { offsetSelectedContours(c, -ten, kOffsetAllContours, 0); }},
        {"offset in a box", [&](ObjRef c) { offsetSelectedContours(c, -ten, kOffsetKeepWidth, 0); }},
        {"stroke", [&](ObjRef c) { strokeSelectedContours(c, ten, 1, 1, true); }},
        {"flat pen", [&](ObjRef c) { calligraphicExpandCharacter(c, fixedFromInt(30), twenty, true); }},
    };
    static int polls, failAt;
    for (const Case& c : cases) {
        // A cancel at every poll, then a failure of every chunk in turn, each on a fresh copy.
        for (int mode = 0; mode < 2; ++mode) {
            bool finished = false;
            for (failAt = 1; !finished && failAt < 5000; ++failAt) {
                Retained work(duplicateCharacter(ch));
                const std::string before = describe(work.get());
                polls = 0;
                PathEngineCancelCallback previous = nullptr;
                if (mode == 0) previous = setPathEngineCancelCallback([] { return ++polls == failAt; });
                else failEngineChunkAfter(failAt);
                Failure failure{};
                finished = tryWithFailureFrame([&] { c.run(work.get()); }, &failure);
                if (mode == 0) setPathEngineCancelCallback(previous);
                failEngineChunkAfter(0);
                EXPECT_EQ(engineChunkCount(), 0) << c.name;
                if (finished) break;
                EXPECT_EQ(failure.code, mode == 0 ? 8201 : kErrOutOfMemory) << c.name << " " << failAt;
                ASSERT_EQ(describe(work.get()), before) << c.name << " at " << failAt;
            }
            EXPECT_TRUE(finished) << c.name;
            EXPECT_GT(failAt, 1) << c.name;
        }
    }
}

}  // namespace
