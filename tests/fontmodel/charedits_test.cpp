// Undoable character edits: every builder and in-place operation leaves the character's stored
// bytes as they were until performed and exactly so after undo; the delete, clean-up and drag
// commands record what they should; the in-place operations, queries and snapping.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "editstesting.h"
#include "framework/preferences/preferences.h"
#include "geometry/editing/outlineedit.h"
#include "geometry/editing/selection.h"
#include "geometry/math/transform.h"
#include "tests/geometry/fakeengine.h"

using namespace chareditstesting;

namespace {

// Zeroed first and then filled; the offsets are font units, turned into Fixed by U.
TransformRecord translation(double dx, double dy) {
    TransformRecord m{};
    makeTranslateMatrix(m, U(dx), U(dy));
    return m;
}

// For calls where the kind alone names what is dragged, such as the width or the origin.
const PointReference kNoReference{0, 0, 0};

// Preferences 5, 22 (bytes) and 21 (16-bit) of the clean-up record.
void setCleanup(bool exact, bool refitAnyway, int16_t level) {
    // Writes straight into the shared preference block, so the values stay in force for later
    // tests until they are written again.
    uint8_t* r = preferenceBlock() + kCleanupRecordOffset;
    r[0] = exact;
    r[1] = refitAnyway;
    // The level sits at a byte offset, so it is copied as two bytes rather than written through an
    // int16_t pointer.
    std::memcpy(r + 2, &level, 2);
}

class CharacterEdits : public EditsFixture {
protected:
    // The preference block is not part of the fixture and outlives it, so the values a clean-up
    // test changed are put back here.
    void TearDown() override { setCleanup(true, true, 2); }
    // Runs an in-place operation the way the outline views do: on an EDictCommand standing for the
    // character, committed as one step.
    void runInPlace(const std::function<void(ObjRef)>& operation, int32_t nameIndex) {
        // The command takes the place of the character for the operation: edits collect in it, and
        // the character keeps its bytes until Commit. It is retained so that it lives through both
        // calls.
        Retained command(sendClass(sel::EDictCommand::NewForCharacter, cls::EDictCommand, ch, m(), nameIndex));
        operation(command.get());
        send(sel::EDictCommand::Commit, command.get());
    }
};

// ---- The byte check ----

// Every command builder, each run on the fixture's character with its hints selected.
struct BuilderCase {
    // Shown through SCOPED_TRACE, so a failure inside the shared loops tells which builder it came
    // from.
    const char* name;
    // Returns a command that has not been performed and that carries no count for the caller.
    std::function<ObjRef(ObjRef ch, ObjRef m)> build;
};
std::vector<BuilderCase> builderCases() {
    // The lambdas below capture this by value, because they are called after the function has
    // returned.
    const TransformRecord move = translation(7, -3);
    return {
        {"delete", [](ObjRef c, ObjRef m) { return buildDeleteCommand(c, false, m, 1); }},
        {"delete, cutting contours open", [](ObjRef c, ObjRef m) { return buildDeleteCommand(c, true, m, 1); }},
        {"align points", [](ObjRef c, ObjRef m) { return makeAlignPointsCommand(c, m, U(20), true); }},
        {"retract handles", [](ObjRef c, ObjRef m) { return makeRetractHandlesCommand(c, m); }},
        {"remove overlap", [](ObjRef c, ObjRef m) { return makeRemoveOverlapCommand(c, m, true); }},
        {"clean up", [](ObjRef c, ObjRef m) { return makeOutlineCleanupCommand(c, m, true); }},
        {"drag the selection",
         [=](ObjRef c, ObjRef m) { return transformCharacterUndoably(c, kNullObject, 0, kNoReference, move, -kFixedEpsilon, m, kNullObject, 2); }},
        {"drag the whole character",
         [=](ObjRef c, ObjRef m) { return transformCharacterUndoably(c, kNullObject, 1, kNoReference, move, 0, m, kNullObject, 2); }},
        {"drag a point",
         [=](ObjRef c, ObjRef m) {
             // A drag of one outline point, picked by the reference. The slightly negative
             // distance turns off the joining of contours, which 0 or more would be a distance
             // for.
             return transformCharacterUndoably(c, kNullObject, kindOf(tag::Outline), PointReference{1, 1, 0}, move, -kFixedEpsilon,
                                               m, kNullObject, 2);
         }},
        {"drag a template image",
         [=](ObjRef c, ObjRef m) {
             // Bit 15 is set beside the index in the low bits. The value does not fit an int16_t,
             // so the braces would reject it without the cast.
             return transformCharacterUndoably(c, kNullObject, kindOf(tag::Pixels), PointReference{int16_t(0x8001), 4, 0},
                                               move, -kFixedEpsilon, m, kNullObject, 2);
         }},
        {"drag the origin",
         [=](ObjRef c, ObjRef m) { return transformCharacterUndoably(c, kNullObject, kindOf(tag::Origin), kNoReference, move, -kFixedEpsilon, m, kNullObject, 2); }},
        {"drag the width",
         [=](ObjRef c, ObjRef m) { return transformCharacterUndoably(c, kNullObject, kindOf(tag::Width), kNoReference, move, -kFixedEpsilon, m, kNullObject, 2); }},
        {"drag a guide",
         [=](ObjRef c, ObjRef m) { return transformCharacterUndoably(c, kNullObject, kindOf(tag::Guides), PointReference{1, 0, 0}, move, -kFixedEpsilon, m, kNullObject, 2); }},
        {"drag hints",
         [=](ObjRef c, ObjRef m) { return transformCharacterUndoably(c, kNullObject, kindOf(tag::Hints), kNoReference, move, -kFixedEpsilon, m, kNullObject, 2); }},
    };
}

// Runs the cases one after another on the same character. Each goes through build or commit, undo,
// redo and undo again, and so has to hand the next case the bytes it started from.
TEST_F(CharacterEdits, BuildPerformUndoRedoRestoreTheStoredBytesExactly) {
    FakePathEngine engine;
    // With echo on, the fake engine gives back the contours it was fed, so that the overlap and
    // clean-up builders have a result to store.
    engine.echo = true;
    engine.depths = {1, 1, 1, 1};
    hints.hintsSelected = true;
    hints.selectedHints = 1;
    struct Case {
        const char* name;
        std::function<ObjRef(ObjRef ch, ObjRef m)> build;  // a builder, or null for an in-place operation
        std::function<void(ObjRef target)> inPlace;
    };
    std::vector<Case> cases;
    // Builders and in-place operations share one table; which of the two function fields is filled
    // decides how a case is run.
    for (const BuilderCase& b : builderCases()) cases.push_back({b.name, b.build, nullptr});
    const Case inPlace[] = {
        {"round to the grid", nullptr,
         [](ObjRef c) { roundCharacterToGrid(c, GridSettings{3.0, 0, 1}); }},
        {"selection to the end", nullptr, [](ObjRef c) { moveSelectionToEnd(c); }},
        {"selection one step toward the end", nullptr, [](ObjRef c) { moveSelectionForward(c); }},
        {"directions reversed", nullptr, [](ObjRef c) { correctCharacterDirections(c, true); }},
        {"references split", nullptr, [](ObjRef c) { splitCharacterComposites(c, nullptr); }},
    };
    cases.insert(cases.end(), std::begin(inPlace), std::end(inPlace));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The engine is shared by the cases, so contours left from an earlier one must not come
        // back in this one.
        engine.fed.clear();
        engine.echoed.clear();
        const std::string before = bytes();
        const std::string beforeText = text();
        if (c.build) {
            Retained command(c.build(ch, m()));
            ASSERT_TRUE(command);
            // A builder has to work on copies; the character may change in perform and not before.
            EXPECT_TRUE(bytes() == before) << "building changed the character: " << text();
            perform(command.get());
        } else {
            runInPlace(c.inPlace, kNameRoundToGrid);
        }
        const std::string after = bytes();
        const std::string afterText = text();
        // Guards the undo check below, which would pass for an edit that did nothing.
        EXPECT_FALSE(after == before) << "the edit changed nothing";
        // Steps committed in place are undone and redone with true, commands run through perform
        // with false.
        const bool own = !c.build;
        undo(own);
        EXPECT_TRUE(bytes() == before) << "undo:\n" << beforeText << "\n" << text();
        redo(own);
        EXPECT_TRUE(bytes() == after) << "redo:\n" << afterText << "\n" << text();
        undo(own);
        // An assertion, because later cases would fail for the wrong reason if they started from a
        // changed character.
        ASSERT_TRUE(bytes() == before);
    }
}

// A builder's command comes with a count of 0 and nobody else holds it: the manager keeps it from
// the perform on, for as long as it can be undone or redone.
TEST_F(CharacterEdits, ACommandNobodyHoldsLivesWhileItCanBeUndoneOrRedone) {
    FakePathEngine engine;
    engine.echo = true;
    engine.depths = {1, 1, 1, 1};
    hints.hintsSelected = true;
    hints.selectedHints = 1;
    for (const BuilderCase& c : builderCases()) {
        SCOPED_TRACE(c.name);
        const std::string before = bytes();
        // Kept as a plain reference on purpose: a Retained would add a count and hide whether the
        // manager holds the command itself.
        const ObjRef command = c.build(ch, m());
        ASSERT_NE(command, kNullObject);
        // The word holds more than the count, so it is masked before comparing.
        EXPECT_EQ(handleRecord(command)->countWord & kCountMask, 0);
        perform(command);
        const ObjRef stack = docManOwnStack(m());
        // An assertion, because the lines below read the command's handle, which is valid just as
        // long as the stack holds the command.
        ASSERT_EQ(send(sel::CommandStack::PeekUndo, stack), command);
        EXPECT_EQ(handleRecord(command)->countWord & kCountMask, 1);  // the stack's
        const std::string after = bytes();
        undo();
        EXPECT_TRUE(bytes() == before);
        // Undo moves the same object to the redo side without giving up its count.
        ASSERT_EQ(send(sel::CommandStack::PeekRedo, stack), command);
        redo();
        EXPECT_TRUE(bytes() == after);
        undo();
        ASSERT_TRUE(bytes() == before);
        // Now on the redo side, the command still has one count, so moving it back and forth has
        // neither leaked nor lost one.
        EXPECT_EQ(handleRecord(command)->countWord & kCountMask, 1);
    }
}

// ---- The working copy ----

TEST_F(CharacterEdits, TheWorkingCopyHasPartsOfItsOwn) {
    // Edits are made on such a copy while the character stays as it is. A part shared by the two
    // would let an edit through before the command is performed.
    Retained copy(duplicateCharacter(ch));
    for (int32_t tag : {tag::Outline, tag::Style, tag::Pixels, tag::Guides, tag::Hints}) {
        SCOPED_TRACE(tag);
        ASSERT_NE(tagObject(copy.get(), tag), kNullObject);
        EXPECT_NE(tagObject(copy.get(), tag), tagObject(ch, tag));
    }
    // The template images are copies too, and so are the hint lists inside the hint set.
    EXPECT_NE(objectAt(templates(), 0), objectAt(tagObject(copy.get(), tag::Pixels), 0));
    const ObjRef ours = tagObject(ch, tag::Hints), theirs = tagObject(copy.get(), tag::Hints);
    // The two hint sets are walked with the same index. Empty slots are skipped, since null in
    // both would wrongly look like a shared list.
    for (int32_t i = 0; i < arrayCount(ours); ++i) {
        ObjRef a = kNullObject, b = kNullObject;
        getObjectRef(ours, i, &a);
        getObjectRef(theirs, i, &b);
        if (a != kNullObject) {
            EXPECT_NE(a, b) << i;
        }
    }
    // Different objects throughout, yet the same description: the copy has lost nothing.
    EXPECT_EQ(describe(copy.get()), describe(ch));
}

// ---- Delete ----

TEST_F(CharacterEdits, DeleteWithOnlyHintsSelectedIsAFourStepComposite) {
    // Clears the selection bit of every node so that the hints alone remain selected. Setting
    // changed has the node stored back, and returning false keeps the walk going. The lambda is
    // cast to a function pointer because send cannot convert it by itself.
    send(sel::GenericPath::ForEachNode, outline(), static_cast<bool (*)(NodeVisit*, void*)>([](NodeVisit* v, void*) {
             v->points[1].flags &= ~kPointSelected;
             v->changed = 1;
             return false;
         }),
         static_cast<void*>(nullptr));
    // Format 0 takes the template image out of the selection too; otherwise the command would also
    // have to record the templates.
    send(sel::Bitmap::SetFormat, objectAt(templates(), 0), uint16_t{0});
    hints.selectedHints = 2;
    Retained command(buildDeleteCommand(ch, false, m(), 7));
    // Changing hints needs steps around the recording, so the command is a composite, unlike the
    // plain TDictCmd of the next test.
    ASSERT_TRUE(isKindOf(command.get(), cls::MultiDoCommand));
    const ObjRef members = multiCommandList(command.get());
    ASSERT_EQ(listMemberCount(members), 4);
    const ObjRef recording = objectAt(members, 1);
    // One record and no more: neither the outline nor the templates had anything selected.
    ASSERT_EQ(recordCount(recording), 1);
    EXPECT_EQ(tDictRecordAt(recording, 0).tag, tag::Hints);
    EXPECT_EQ(tDictRecordAt(objectAt(members, 3), 0).tag, tag::Count);
    // Building just sets the state. Perform and undo then each withdraw before they register, so
    // the log below holds that pair twice.
    EXPECT_EQ(hints.calls, (std::vector<std::string>{"state 2"}));
    perform(command.get());
    undo();
    EXPECT_EQ(hints.calls, (std::vector<std::string>{"state 2", "withdraw", "register", "withdraw", "register"}));
}

TEST_F(CharacterEdits, DeleteRecordsTheOutlineAndTheTemplatesWithTheirNotices) {
    Retained command(buildDeleteCommand(ch, false, m(), 7));
    // With no hints selected a single recording command is enough.
    ASSERT_TRUE(isKindOf(command.get(), cls::TDictCmd));
    std::vector<std::pair<int32_t, int32_t>> records;
    for (int32_t i = 0; i < recordCount(command.get()); ++i)
        records.push_back({tDictRecordAt(command.get(), i).tag, tDictRecordAt(command.get(), i).type & 0xFF});
    // The low byte of the type gives the kind of record. Each replaced object, kind 4, is followed
    // directly by the notice for the same tag.
    EXPECT_EQ(records, (std::vector<std::pair<int32_t, int32_t>>{
                           {tag::Outline, 4}, {tag::Outline, kRecordNotice}, {tag::Pixels, 4}, {tag::Pixels, kRecordNotice}}));
}

TEST_F(CharacterEdits, DeleteCuttingOpenLeavesOneOpenContourAndUndoRestoresTheClosedOne) {
    Retained command(buildDeleteCommand(ch, true, m(), 7));
    // Can be read after the build, as building leaves the character alone.
    const std::string closed = editingtesting::nodesText(objectAt(compositeMembers(outline()), 0));
    perform(command.get());
    const ObjRef first = objectAt(compositeMembers(outline()), 0);
    EXPECT_FALSE(isClosedPath(first));
    // The closed contour was 0,0 0,100 100,100 100,0 with 0,100 selected. Removing that node opens
    // the contour there, so it now starts at the following node, 100,100, and ends at the one
    // before, 0,0.
    EXPECT_EQ(editingtesting::nodesText(first), "100,100 100,0 0,0");
    undo();
    EXPECT_TRUE(isClosedPath(objectAt(compositeMembers(outline()), 0)));
    EXPECT_EQ(editingtesting::nodesText(objectAt(compositeMembers(outline()), 0)), closed);
}

TEST_F(CharacterEdits, RemoveOverlapWithoutAClosedContourMakesNoCommand) {
    // An open contour and a reference to another character: neither gives the operation a closed
    // contour to work on.
    Retained only(editingtesting::newOutline());
    editingtesting::addMember(only.get(), editingtesting::contour({{0, 0}, {10, 10}}, false));
    editingtesting::addMember(only.get(), sendClass(sel::CharCompPath::NewReference, cls::CharCompPath, font.get(),
                                                    static_cast<const TransformRecord*>(nullptr), 'B'));
    send(sel::Object::SetObject, ch, tag::Outline, 0, only.get());
    // Null rather than a command without effect, so callers have to check before they perform.
    EXPECT_EQ(makeRemoveOverlapCommand(ch, m(), true), kNullObject);
}

// ---- Clean-up ----

TEST_F(CharacterEdits, CleanupRefitsAtTheLevelOfThePreferences) {
    // One row for each way the three preferences combine. Exact alone leaves out the refit, while
    // exact with refitAnyway refits at the level's tolerance.
    struct Case {
        const char* name;
        bool exact, refitAnyway;
        int16_t level;
        bool allContours;
        int fed;      // contours taken
        int divisor;  // the em is divided by it for the refit tolerance; 0: no refit
        int staged, tested;
    } cases[] = {
        {"level 3, em 1000: 1000 / 300", false, false, 3, true, 2, 300, 0, 0},
        {"level 1", true, true, 1, true, 2, 1000, 0, 0},
        {"level 4", true, true, 4, true, 2, 200, 0, 0},
        {"level 5 refits in stages", false, false, 5, true, 2, 0, 1, 0},
        {"exact without refitting: contours reworked in place", true, false, 4, true, 2, 0, 0, 1},
        {"a level outside 1..5 is the default level 2", false, false, 9, true, 2, 500, 0, 0},
        {"level 0", false, false, 0, true, 2, 500, 0, 0},
        {"selected contours only", false, false, 2, false, 1, 500, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new engine for each row, so that its counters start from 0.
        FakePathEngine engine;
        engine.echo = true;
        setCleanup(c.exact, c.refitAnyway, c.level);
        Retained command(makeOutlineCleanupCommand(ch, m(), c.allContours));
        ASSERT_TRUE(command);
        EXPECT_EQ(static_cast<int>(engine.fed.size()), c.fed);
        if (c.divisor == 0) {
            EXPECT_TRUE(engine.refitTolerances.empty());
        } else {
            ASSERT_EQ(engine.refitTolerances.size(), 1u);
            // The em is 1000, so level 3 gives 1000 / 300 = 3.33 and the fallback level 2 gives
            // 1000 / 500 = 2. The next line checks the same number without relying on fixedDiv.
            EXPECT_EQ(engine.refitTolerances[0], fixedDiv(fixedFromInt(1000), fixedFromInt(c.divisor)));
            EXPECT_NEAR(fixedToDouble(engine.refitTolerances[0]), 1000.0 / c.divisor, 1e-4);
        }
        EXPECT_EQ(engine.stagedRefits, c.staged);
        EXPECT_EQ(engine.contoursTested, c.tested);
        // The path sets are freed once on each route, whether it refits, refits in stages or
        // reworks the contours in place.
        EXPECT_EQ(engine.freed, 1);
        // The contours come back after the groups and references, selected unless all were taken.
        const ObjRef copy = ObjRef{tDictRecordAt(command.get(), 0).value};
        const ObjRef members = compositeMembers(copy);
        EXPECT_EQ(listMemberCount(members), 3);
        // With all contours taken, the reference moves to the front. With the selected one taken,
        // the other contour stays ahead of it.
        EXPECT_TRUE(isKindOf(objectAt(members, 0), cls::CharCompPath) == c.allContours);
        // The fixture selects one point, so more than 1 means the contour came back with its
        // points selected.
        EXPECT_EQ(countSelectedPoints(copy, nullptr) > 1, !c.allContours);
    }
}

TEST_F(CharacterEdits, CleanupWithNothingSelectedRecordsAnEqualCopy) {
    FakePathEngine engine;
    // Takes away the selected node, so that a clean-up limited to the selection finds no contour
    // to work on.
    send(sel::GenericPath::ForEachNode, outline(), static_cast<bool (*)(NodeVisit*, void*)>([](NodeVisit* v, void*) {
             v->points[1].flags &= ~kPointSelected;
             v->changed = 1;
             return false;
         }),
         static_cast<void*>(nullptr));
    Retained command(makeOutlineCleanupCommand(ch, m(), false));
    // The engine is not even given a path set, yet a command with an outline record still comes
    // back instead of null.
    EXPECT_EQ(engine.sets, 0);
    ASSERT_EQ(recordCount(command.get()), 2);
    const ObjRef copy = ObjRef{tDictRecordAt(command.get(), 0).value};
    // The recorded outline is another object with equal contents, so performing the command
    // changes nothing that can be seen.
    EXPECT_NE(copy, outline());
    EXPECT_EQ(describe(copy), describe(outline()));
}

TEST_F(CharacterEdits, AFailedCleanupFreesThePathSetsAndLeavesTheCharacter) {
    FakePathEngine engine;
    engine.failRefit = true;
    setCleanup(false, false, 2);
    const std::string before = bytes();
    // The error reaches the caller, so there is no command to release. The two checks below cover
    // what has to be tidied up on the way out.
    EXPECT_TRUE(editingtesting::failsWith(8200, [&] { makeOutlineCleanupCommand(ch, m(), true); }));
    EXPECT_EQ(engine.freed, 1);
    EXPECT_TRUE(bytes() == before);
}

// ---- Drags ----

TEST_F(CharacterEdits, DragsRecordWhatMoved) {
    FakePathEngine engine;
    // The expected records are text: 184:f 184:n is a Fixed stored for tag 184 followed by a
    // notice for the same tag.
    struct Case {
        const char* name;
        int32_t kind;
        double dx;
        bool allSelected, hintsSelected;
        const char* records;  // tag:kind of each record (n a notice, f a Fixed)
        const char* calls;
    } cases[] = {
        {"a width drag below 0 stores 0", kindOf(tag::Width), -600, false, false, "184:f 184:n", ""},
        {"selection, hints not moving", 0, 5, false, true, "156:o 156:n 7:o", ""},
        {"selection of every node moves the hints", 0, 5, true, true, "156:o 131:o 156:n 7:o", ""},
        {"hints", kindOf(tag::Hints), 5, false, false, "131:o 131:n", "move hints 5,0"},
        {"origin, nothing else changed: a general notice", kindOf(tag::Origin), 5, false, false, "2:o 187:n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hints.calls.clear();
        hints.hintsSelected = c.hintsSelected;
        // The selection is not undone between rows, so the row that selects every node has to come
        // after the one that needs a partial selection.
        if (c.allSelected)
            send(sel::GenericPath::ForEachNode, outline(), static_cast<bool (*)(NodeVisit*, void*)>([](NodeVisit* v, void*) {
                     v->points[1].flags |= kPointSelected;
                     v->changed = 1;
                     return false;
                 }),
                 static_cast<void*>(nullptr));
        // Built but never performed, so the rows all start from the same stored width, origin and
        // hints.
        Retained command(transformCharacterUndoably(ch, kNullObject, c.kind, kNoReference, translation(c.dx, 0), -kFixedEpsilon,
                                                    m(), kNullObject, 3));
        ASSERT_TRUE(command);
        std::string records;
        for (int32_t i = 0; i < recordCount(command.get()); ++i) {
            const TDictRecord r = tDictRecordAt(command.get(), i);
            // The upper bits of the type are masked off. Kind 2 is a Fixed, and whatever is
            // neither that nor a notice is written as an object.
            const int32_t type = r.type & 0xFF;
            records += (i ? " " : "") + std::to_string(r.tag) + ":" +
                       (type == kRecordNotice ? "n" : type == 2 ? "f" : "o");
        }
        EXPECT_EQ(records, c.records);
        std::string calls;
        for (const std::string& s : hints.calls) calls += s;
        EXPECT_EQ(calls, c.calls);
        if (c.kind == kindOf(tag::Width)) {
            EXPECT_EQ(tDictRecordAt(command.get(), 0).value, 0);
        }
    }
    EXPECT_TRUE(engine.joinDistances.empty());  // -1: no joining
}

// Zones belong to the font, so the character has nothing to record: without a command to add to,
// the answer is null although the zones have moved.
TEST_F(CharacterEdits, AZoneDragMovesTheFontsZonesAndAnswersNull) {
    EXPECT_EQ(transformCharacterUndoably(ch, kNullObject, kindOf(tag::BlueZones), kNoReference, translation(0, 12), -kFixedEpsilon,
                                         m(), kNullObject, 3),
              kNullObject);
    EXPECT_EQ(hints.calls, (std::vector<std::string>{"move zones 12"}));
    // With a command given, it gets the general notice.
    Retained given(newCommand(cls::TDictCmd, m(), 3));
    EXPECT_EQ(transformCharacterUndoably(ch, kNullObject, kindOf(tag::BlueZones), kNoReference, translation(0, 1), -kFixedEpsilon,
                                         m(), given.get(), 3),
              given.get());
    ASSERT_EQ(recordCount(given.get()), 1);
    EXPECT_EQ(tDictRecordAt(given.get(), 0).tag, tag::Count);
}

TEST_F(CharacterEdits, ADragJoinsOpenContoursAtTheGivenDistance) {
    FakePathEngine engine;
    // A distance of 0 or more asks for joining, in contrast to the negative one used in the other
    // drags. The engine sees exactly the value given, once.
    Retained command(transformCharacterUndoably(ch, kNullObject, 0, kNoReference, translation(1, 0), U(3), m(),
                                                kNullObject, 3));
    EXPECT_EQ(engine.joinDistances, (std::vector<Fixed>{U(3)}));
}

TEST_F(CharacterEdits, HintEdgesSwapOrTheSelectedHintsMove) {
    Retained copy(duplicateCharacter(ch));
    // A reference with 0x20 in its last field swaps the edges of a hint and ignores the offset.
    applyDragTransform(copy.get(), kindOf(tag::Hints), PointReference{2, 1, 0x20}, translation(3, 4), kNullObject);
    // Kind 1 moves the whole character, and with it the hints, the origin and the width.
    applyDragTransform(copy.get(), 1, kNoReference, translation(3, 4), kNullObject);
    EXPECT_EQ(hints.calls, (std::vector<std::string>{"swap 1", "move hints 3,4"}));
    FixedPoint origin{};
    getTaggedPoint(copy.get(), tag::Origin, &origin);
    // The origin was at x 10 and the width was 500. Both grew by 3 once, so the edge swap before
    // did not move them.
    EXPECT_EQ(origin.x, U(13));
    EXPECT_EQ(tagFixed(copy.get(), tag::Width), U(503));
}

TEST_F(CharacterEdits, TheSumKindMovesTheOutlineAndTheTemplatePartTheReferenceNames) {
    Retained copy(duplicateCharacter(ch));
    // A point of the outline and a template image can be hit together; this kind stands for both,
    // and one reference has to name the two.
    const int32_t sum = templateAndOutlineHitKind();
    // Bit 15 with part 4: member 0 of the outline and template image 0, whole.
    applyDragTransform(copy.get(), sum, PointReference{int16_t(0x8000), 4, 0}, translation(5, 0), kNullObject);
    const ObjRef contour = objectAt(compositeMembers(characterOutline(copy.get())), 0);
    // The contour started at 0,0 and moves by 5 on x as a whole, though just one of its nodes is
    // selected.
    EXPECT_EQ(editingtesting::nodesText(contour), "5,0 5,100 105,100 105,0");
    FixedRect image{};
    send(sel::Bitmap::GetBounds, objectAt(tagObject(copy.get(), tag::Pixels), 0), &image, true, true);
    EXPECT_EQ(image.xmin, U(5));
    // The second image keeps its left edge at 20, which shows that the reference moved the image
    // it names and no other.
    send(sel::Bitmap::GetBounds, objectAt(tagObject(copy.get(), tag::Pixels), 1), &image, true, true);
    EXPECT_EQ(image.xmin, U(20));
}

TEST_F(CharacterEdits, MarksDrawTheOriginAndUniteTheAreas) {
    FixedRect area{};
    drawCharacterMarks(ch, kNullObject, 1, &area);
    // The origin's marker in its own pen, then the selected template image's box with its handles.
    ASSERT_GE(views.calls.size(), 4u);
    // Compares the first four calls and leaves open how many handle marks follow.
    EXPECT_EQ(std::vector<std::string>(views.calls.begin(), views.calls.begin() + 4),
              (std::vector<std::string>{"begin", "mark 8 10,5", "end", "mark 6 0,210"}));
    // The origin's mark grown by 4 units, united with the box.
    EXPECT_LE(area.xmin, U(6));
    EXPECT_LE(area.ymin, U(1));
    EXPECT_GE(area.ymax, U(209));
    send(sel::Object::RemoveValue, ch, tag::Origin);
    views.calls.clear();
    drawCharacterMarks(ch, kNullObject, 1, &area);
    ASSERT_FALSE(views.calls.empty());
    EXPECT_EQ(views.calls.front(), "mark 6 0,210");  // no origin, no marker of it
    // The same rectangle is passed again and its lower edge rises from 1 or less to above 150, so
    // the call replaces the area and does not add to the old one.
    EXPECT_GT(area.ymin, U(150));
}

// ---- In-place operations ----

TEST_F(CharacterEdits, MovingTheSelectionWithNothingSelectedStoresNothing) {
    // Clears the nodes here and the template image below; either of them alone would still give
    // the operation something to move.
    send(sel::GenericPath::ForEachNode, outline(), static_cast<bool (*)(NodeVisit*, void*)>([](NodeVisit* v, void*) {
             v->points[1].flags &= ~kPointSelected;
             v->changed = 1;
             return false;
         }),
         static_cast<void*>(nullptr));
    send(sel::Bitmap::SetFormat, objectAt(templates(), 0), uint16_t{0});
    Retained command(sendClass(sel::EDictCommand::NewForCharacter, cls::EDictCommand, ch, m(), kNameSelectionTowardEnd));
    // Answers false and leaves no record, so a caller can tell that there is nothing to commit.
    EXPECT_FALSE(moveSelectionForward(command.get()));
    EXPECT_EQ(recordCount(command.get()), 0);
}

TEST_F(CharacterEdits, GridRoundingIsOneUndoableStep) {
    const std::string before = bytes();
    Retained command(sendClass(sel::EDictCommand::NewForCharacter, cls::EDictCommand, ch, m(), kNameRoundToGrid));
    // The rounding is written to the command, which is why the bytes are still unchanged on the
    // next line, before Commit.
    EXPECT_TRUE(roundCharacterToGrid(command.get(), GridSettings{30.0, 0, 0}));
    EXPECT_TRUE(bytes() == before);
    send(sel::EDictCommand::Commit, command.get());
    NodePoints moved;
    getNodePoints(objectAt(compositeMembers(outline()), 0), 1, moved);
    // The node at 0,100 goes to the nearest multiple of 30: 100 / 30 is 3.33, so y becomes 90.
    EXPECT_EQ(editingtesting::pointText(moved[1]), "0,90");
    undo(true);
    EXPECT_TRUE(bytes() == before);
    // A grid of 0 from a damaged preferences file moves nothing.
    EXPECT_FALSE(roundCharacterToGrid(ch, GridSettings{0.0, 0, 1}));
}

TEST_F(CharacterEdits, MastersGetCanonicalDirectionsWhenAsked) {
    Retained list(newList());
    ObjRef other = characterOf(font.get(), 'C');
    editingtesting::addMember(outlineOf(other), editingtesting::polygonContour({{0, 0}, {0, 100}, {100, 100}, {100, 0}}));
    send(sel::Atom::Append, list.get(), other);
    // The same character stands for both masters, so they are bound to match and the call answers
    // 0.
    send(sel::Atom::Append, list.get(), other);
    int32_t master = 0, path = 0;
    EXPECT_EQ(ensureMastersCompatible(list.get(), &master, &path, 0), 0);
    NodePoints first;
    getNodePoints(objectAt(compositeMembers(outlineOf(other)), 0), 0, first);
    EXPECT_EQ(editingtesting::pointText(first[1]), "0,0");
    // With 2 as the last argument the contour is reversed and its former last node, 100,0, comes
    // first. The character is in the list twice, and a second reversal would bring 0,0 back, so a
    // contour that already runs the right way is left alone.
    EXPECT_EQ(ensureMastersCompatible(list.get(), &master, &path, 2), 0);
    getNodePoints(objectAt(compositeMembers(outlineOf(other)), 0), 0, first);
    EXPECT_EQ(editingtesting::pointText(first[1]), "100,0");
}

TEST_F(CharacterEdits, PlacingAPointAnswersAWorkingCopyOrNull) {
    const std::string before = bytes();
    HitRecord hit{kHitNothing, 0, 0, 0};
    // Starts as true so that the check below proves the call writes false.
    bool inserted = true;
    EXPECT_EQ(placePathPointEdit(ch, U(600), U(600), 0, false, false, &hit, &inserted), kNullObject);
    EXPECT_FALSE(inserted);
    // With the last flag true a contour is started at the point. The copy has 4 members where the
    // character has 3, and the caller owns it.
    Retained copy(placePathPointEdit(ch, U(600), U(600), 0, false, true, &hit, &inserted));
    ASSERT_TRUE(copy);
    EXPECT_EQ(listMemberCount(compositeMembers(characterOutline(copy.get()))), 4);
    EXPECT_TRUE(bytes() == before);
}

// ---- Queries ----

TEST_F(CharacterEdits, CountSelectionByMask) {
    SelectionInfo info{};
    // 9 is an index that cannot be mistaken for a result: it shows which of the two fields the
    // call writes.
    info.referenceIndex = 9;
    info.templateIndex = 9;
    EXPECT_EQ(countSelection(ch, &info, kCountEverything), 2);  // a node and a template image
    EXPECT_EQ(info.pointCount, 1);
    EXPECT_EQ(info.templateCount, 1);
    EXPECT_EQ(info.templateIndex, 0);
    EXPECT_EQ(info.referenceIndex, 9);  // none selected: kept
    // The tally points into the record itself, so a copy of the record would still refer to the
    // bounds of the first one.
    EXPECT_EQ(info.tally.bounds, &info.pointBounds);
    // The lower corner comes from the selected node at 0,100 and the upper edge from the template
    // image, which reaches higher.
    EXPECT_EQ(editingtesting::pointText(PointRecord{info.unionBounds.xmin, info.unionBounds.ymin, 0, 0, 0}), "0,100");
    EXPECT_EQ(info.unionBounds.ymax, info.templateBounds.ymax);
    // The record is optional; the count does not depend on it.
    EXPECT_EQ(countSelection(ch, nullptr, kCountPoints | kCountTemplates), 2);
    // Hints counted only where the character has them.
    hints.selectedHints = 3;
    EXPECT_EQ(countSelection(ch, &info, kCountHints), 3);
    // The fake still reports 3 selected hints, so the 0 below comes from the missing entry. The
    // bounds are emptied as well, not left from the last call.
    send(sel::Object::RemoveValue, ch, tag::Hints);
    EXPECT_EQ(countSelection(ch, &info, kCountHints), 0);
    EXPECT_TRUE(rectsEqual(info.hintBounds, emptyFixedRect));
}

TEST_F(CharacterEdits, HitTestOrder) {
    // Squares of 2 by 2 units around the origin at 10,5 and around a point on the width line at x
    // 500.
    const FixedRect atOrigin{U(9), U(4), U(11), U(6)};
    const FixedRect atWidth{U(499), U(300), U(501), U(302)};
    struct Case {
        const char* name;
        const FixedRect* pick;
        // The two rows with operation 6 and the width line share pick and layers 2, so the
        // operation alone makes the difference.
        int32_t operation, layers;
        bool outline, zone;
        bool hit;
        int32_t kind;
    } cases[] = {
        {"the outline first", &atOrigin, 3, 0, true, false, true, outlineHitKind()},
        {"the origin", &atOrigin, 3, 0, false, false, true, kindOf(tag::Origin)},
        {"never the origin in operation 5", &atOrigin, 5, 0, false, false, false, kHitNothing},
        {"only outline and templates in operation 6", &atWidth, 6, 2, false, false, false, kHitNothing},
        {"the width line", &atWidth, 3, 2, false, false, true, kindOf(tag::Width)},
        {"a zone edge", &atWidth, 3, 8, false, true, true, kindOf(tag::BlueZones)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fakes answer whether the outline or a zone was hit, so the rows test the order of
        // the checks and not the geometry.
        views.outlineHit = c.outline;
        hints.zoneHit = c.zone;
        // Reset for each row, so that a miss has to leave the kind at kHitNothing.
        HitRecord hit{kHitNothing, 0, 0, 0};
        EXPECT_EQ(hitTestCharacter(ch, *c.pick, 0, c.operation, c.layers, &hit), c.hit);
        EXPECT_EQ(hit.kind, c.kind);
    }
}

// Flag 1 snaps to the outline and flag 2 to the metrics and guides. The distance is 4 units, so y
// 698 reaches the ascent at 700, while 50,50 is too far from everything.
TEST_F(CharacterEdits, SnappingToTheMetricsAndGuides) {
    struct Case {
        const char* name;
        double x, y;
        int32_t flags;
        bool snapped;
        const char* point;
    } cases[] = {
        {"the baseline", 50, 2, 2, true, "-1,0"},
        {"the ascent", 50, 698, 2, true, "-1,700"},
        {"the descent", 50, -197, 2, true, "-1,-200"},
        {"the width", 497, 50, 2, true, "500,-1"},
        {"the origin line on x and the baseline", 1, 1, 2, true, "0,0"},
        {"a guide", 50, 402, 2, true, "-1,400"},
        {"without flag 2 only the outline", 50, 2, 1, false, "-1,-1"},
        {"an outline node", 99, 98, 1, true, "100,100"},
        {"nothing near", 50, 50, 3, false, "-1,-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An axis that finds nothing keeps its value, so -1 in the expected text means not
        // snapped. At 50,2 the baseline sets y to 0 and x stays -1.
        FixedPoint point{U(-1), U(-1)};
        EXPECT_EQ(snapDragPoint(ch, ch, U(4), U(c.x), U(c.y), &point, c.flags), c.snapped);
        EXPECT_EQ(editingtesting::pointText(PointRecord{point.x, point.y, 0, 0, 0}), c.point);
    }
}

TEST_F(CharacterEdits, DragReferencesAndFeedback) {
    FixedPoint first{}, second{}, third{};
    EXPECT_TRUE(getDragReference(ch, kindOf(tag::Width), kNoReference, &first, &second, &third));
    EXPECT_EQ(first.x, U(500));
    EXPECT_EQ(third.x, U(500));
    // The third point may be null when the caller has no use for it.
    EXPECT_TRUE(getDragReference(ch, kindOf(tag::Origin), kNoReference, &first, &second, nullptr));
    EXPECT_EQ(second.y, U(5));
    // Hints have no reference point to drag by, so a caller must not read the points after false.
    EXPECT_FALSE(getDragReference(ch, kindOf(tag::Hints), kNoReference, &first, &second, &third));
    FixedRect area{};
    // 500 - 700 would be -200; the line is drawn at 0, the same limit the recorded width has.
    drawDragFeedback(ch, kindOf(tag::Width), kNoReference, translation(-700, 0), 0, &area, 0);
    drawDragFeedback(ch, kindOf(tag::Origin), kNoReference, translation(1, 1), 0, &area, 0);
    EXPECT_EQ(views.calls, (std::vector<std::string>{"begin", "line 0,-1000 0,1000", "end", "begin", "mark 8 11,6", "end"}));
    // The mark is at 10 + 1 = 11, less 4 is 7. The line at x 0 was drawn into the same rectangle
    // before, so the second call replaced it.
    EXPECT_EQ(area.xmin, U(7));  // the mark grown by 4 units
}

}  // namespace
