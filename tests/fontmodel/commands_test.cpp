// Commands: the undo stack, composite commands with their rollback, and the recording commands
// (element replacements, keyed properties, tagged values, in-place edits on a working copy).
#include <gtest/gtest.h>

#include <string>

#include "commandtesting.h"
#include "fontmodel/commands/commandatoms.h"
#include "fontmodel/commands/recording.h"
#include "fontmodel/document/docman.h"
#include "postscript/values.h"
#include "fontmodel/model/tagnames.h"
#include "runtime/containers/dict.h"
#include "runtime/containers/list.h"
#include "runtime/containers/mstring.h"
#include "runtime/containers/names.h"
#include "runtime/containers/tagdict.h"

using namespace commandtesting;

namespace {

// Lists the held commands by letter in list order, then count and position. "AB 2/1" means two
// commands held with the position after the first, so B can still be redone. An empty stack gives
// " 0/0": the space stays even with no letters before it.
std::string stackText(ObjRef stack) {
    std::string out;
    for (int32_t i = 0; i < listMemberCount(stack); ++i) out += letter(objectAt(stack, i));
    return out + " " + std::to_string(stackCount(stack)) + "/" + std::to_string(stackPosition(stack));
}

TEST(CommandStack, PushUndoRedoScripts) {
    // A script pushes commands by letter, steps back with 'u' and forward with 'r'.
    struct Case {
        // Traced for depth 3 and "ABCDuE": D pushes A out and leaves BCD at 3/3, u moves the
        // position to 2 while D stays in the list, and E then replaces D, giving BCE at 3/3.
        int32_t depth;
        const char* script;
        const char* expected;  // members, count/position
    } cases[] = {
        {3, "ABCD", "BCD 3/3"},     // full: the oldest goes
        {3, "ABCuuD", "AD 2/2"},    // the redo part goes, newest first
        {3, "ABCuD", "ABD 3/3"},
        {3, "ABCDuE", "BCE 3/3"},
        {3, "ABuur", "AB 2/1"},
        {0, "AB", "B 1/1"},         // a depth below 1 is 1
        {-4, "ABC", "C 1/1"},
    };
    for (const Case& c : cases) {
        LoggedCommands commands;
        // Eight commands, so a script may use the letters A to H. The array holds plain
        // references; the counts that keep the commands alive belong to the LoggedCommands object,
        // which also restarts the lettering at A for each case.
        ObjRef made[8];
        for (ObjRef& m : made) m = commands.make();
        Retained stack(newCommandStack(c.depth));
        for (const char* p = c.script; *p; ++p) {
            if (*p == 'u') send(sel::CommandStack::StepUndo, stack.get());
            else if (*p == 'r') send(sel::CommandStack::StepRedo, stack.get());
            else send(sel::CommandStack::PushCommand, stack.get(), made[*p - 'A']);
        }
        EXPECT_EQ(stackText(stack.get()), c.expected) << c.script;
        // Every command the stack dropped is released: only the test's hold is left.
        for (ObjRef m : made)
            EXPECT_EQ(getReferenceCount(m), send(sel::MList::IndexOfObject, stack.get(), m) >= 0 ? 2 : 1) << c.script;
    }
}

TEST(CommandStack, EmptyAndSteppedPeeks) {
    LoggedCommands commands;
    Retained stack(newCommandStack(8));
    // Both start as true so that the checks below pass only if the call really writes false into
    // them.
    bool canRedo = true, canUndo = true;
    send(sel::CommandStack::UndoRedoState, stack.get(), &canRedo, &canUndo);
    EXPECT_FALSE(canRedo);
    EXPECT_FALSE(canUndo);
    // On an empty stack, peeking and stepping answer kNullObject instead of raising, and the
    // position stays at 0.
    EXPECT_EQ(send(sel::CommandStack::PeekUndo, stack.get()), kNullObject);
    EXPECT_EQ(send(sel::CommandStack::StepUndo, stack.get()), kNullObject);
    EXPECT_EQ(send(sel::CommandStack::StepRedo, stack.get()), kNullObject);
    EXPECT_EQ(stackText(stack.get()), " 0/0");

    ObjRef a = commands.make();
    send(sel::CommandStack::PushCommand, stack.get(), a);
    // Stepping back returns the command but keeps it in the list as the redo part, so PeekRedo
    // finds the same object and the two state flags change places.
    EXPECT_EQ(send(sel::CommandStack::StepUndo, stack.get()), a);
    EXPECT_EQ(send(sel::CommandStack::PeekRedo, stack.get()), a);
    send(sel::CommandStack::UndoRedoState, stack.get(), &canRedo, &canUndo);
    EXPECT_TRUE(canRedo);
    EXPECT_FALSE(canUndo);
    // Clearing also gives up the stack's hold on the command in the redo part, which leaves the
    // single count of the LoggedCommands object.
    send(sel::CommandStack::ClearStack, stack.get());
    EXPECT_EQ(stackText(stack.get()), " 0/0");
    EXPECT_EQ(getReferenceCount(a), 1);
}

// Joins the log into one line so that a case can compare the whole order of calls at once. An
// empty log gives an empty string.
std::string steps() {
    std::string out;
    for (const std::string& s : log().steps) out += (out.empty() ? "" : ", ") + s;
    return out;
}

TEST(MultiCommand, OrdersAndRollback) {
    enum Run { Do, Undo };
    struct Case {
        ClassId kind;
        Run run;
        char failDo, failUndo, failUndoToo;  // letters, or 0
        // The doubles raise 77 from a do, 78 from failUndo and 79 from failUndoToo. The different
        // codes show which failure got out: in the last case B raises 79 during the rollback, yet
        // the caller must see 77.
        int16_t code;                        // the failure that reaches the caller, 0 for none
        const char* expected;
    } cases[] = {
        {cls::MultiCommand, Do, 0, 0, 0, 0, "do A, do B, do C"},
        {cls::MultiCommand, Undo, 0, 0, 0, 0, "undo C, undo B, undo A"},
        {cls::MultiDoCommand, Undo, 0, 0, 0, 0, "undo A, undo B, undo C"},
        // A failed do undoes the members before it; the rest are never done.
        {cls::MultiCommand, Do, 'B', 0, 0, 77, "do A, fail do B, undo A"},
        // A failed undo does again the members already undone.
        {cls::MultiCommand, Undo, 0, 'B', 0, 78, "undo C, fail undo B, do C"},
        {cls::MultiDoCommand, Undo, 0, 'C', 0, 78, "undo A, undo B, fail undo C, do B, do A"},
        // A failure during the rollback: the rollback goes on and the first failure is raised.
        {cls::MultiCommand, Do, 'C', 0, 'B', 77, "do A, do B, fail do C, fail undo B, undo A"},
    };
    for (const Case& c : cases) {
        // Constructing this clears the log and its failure settings, so the fail letters have to
        // be set after it, further down.
        LoggedCommands commands;
        ObjRef a = commands.make(), b = commands.make(), cc = commands.make();
        ObjRef letters[3] = {a, b, cc};
        // Turns 'A' to 'C' into the matching command. 0 becomes kNullObject, which equals none of
        // the three members, so nothing fails.
        auto pick = [&](char l) { return l ? letters[l - 'A'] : kNullObject; };
        Retained multi(newCommand(c.kind, kNullObject, 0));
        for (ObjRef m : letters) send(sel::MultiCommand::AddCommand, multi.get(), m);
        log().failDo = pick(c.failDo);
        log().failUndo = pick(c.failUndo);
        log().failUndoToo = pick(c.failUndoToo);
        Failure f{};
        // True means the call ran through without a failure. The code in f is therefore looked at
        // only when this is false.
        const bool ok = tryWithFailureFrame(
            [&] { send(c.run == Do ? sel::Command::DoIt : sel::Command::UndoIt, multi.get()); }, &f);
        EXPECT_EQ(ok ? 0 : f.code, c.code) << c.expected;
        EXPECT_EQ(steps(), c.expected);
    }
}

TEST(MultiCommand, CopiesShareTheListOnce) {
    LoggedCommands commands;
    ObjRef a = commands.make();
    Retained list;
    {
        Retained multi(newCommand(cls::MultiCommand, kNullObject, 0));
        send(sel::MultiCommand::AddCommand, multi.get(), a);
        // This hold outlives the block, so the list's count can still be read after both commands
        // are gone.
        list = Retained(multiCommandList(multi.get()));
        Retained copy(send(sel::Object::Copy, multi.get()));
        EXPECT_EQ(multiCommandList(copy.get()), list.get());
        // The three holds are this variable, the original and the copy.
        EXPECT_EQ(getReferenceCount(list.get()), 3);
    }
    EXPECT_EQ(getReferenceCount(list.get()), 1);
    // One hold is the test's and one is the shared list's. Had copying added the members to a list
    // of its own, or released them twice, this count would be off.
    EXPECT_EQ(getReferenceCount(a), 2);
}

// ---- Recording commands ----

ObjRef newXIntegerForTest(int32_t value) { return newXInteger(value); }

ObjRef newText(const char* text) { return sendClass(sel::Atom::NewFromCString, cls::MString, text); }

// The entries of a tagged dictionary with their flag words; counted values by text and count.
std::string entries(ObjRef dict) {
    // Each entry prints as tag:flags=value. For example " 1:1=9" is tag 1 with flag word 1 and the
    // number 9, and " 2:4=y#2" is tag 2 with flag word 4 and the text y, whose count is 2.
    std::string out;
    for (int32_t i = 0; i < send(sel::Atom::ElementCount, dict); ++i) {
        TaggedValue e{};
        send(sel::Array::GetElement, dict, i, static_cast<void*>(&e));
        out += " " + std::to_string(e.tag) + ":" + std::to_string(e.flags) + "=";
        // The kind bits decide how the value may be read: only an entry of the object kind is
        // asked for its text and count, the rest print as plain numbers.
        if ((e.flags & kTagKindMask) == kTagKindObject) {
            char text[32] = {};
            send(sel::Atom::GetCString, e.object(), text, static_cast<int32_t>(sizeof text));
            out += std::string(text) + "#" + std::to_string(getReferenceCount(e.object()));
        } else {
            out += std::to_string(e.value);
        }
    }
    return out;
}

// Starts each test with tag 1 = 5, tag 2 = x and tag 4 = z. Tag 3 stays absent, so a record can
// add, replace or remove an entry. x and z begin with two counts, the fixture's and the
// dictionary's, and y with only the fixture's.
class Recording : public ::testing::Test {
protected:
    void SetUp() override {
        internCommandAtoms();
        target = Retained(sendClass(sel::Object::New, cls::TagDict));
        x = Retained(newText("x"));
        y = Retained(newText("y"));
        z = Retained(newText("z"));
        send(sel::Object::SetLong, t(), 1, 0, 5);
        send(sel::Object::SetObject, t(), 2, 0, x.get());
        send(sel::Object::SetObject, t(), 4, 0, z.get());
    }
    ObjRef t() const { return target.get(); }
    // Without a manager the command works on the dictionary alone; the tests that record notices
    // pass one to receive them.
    ObjRef newTDict(ObjRef manager = kNullObject) { return newCommand(cls::TDictCmd, manager, 0); }
    Retained target, x, y, z;
};

TEST_F(Recording, TaggedSwapsComeBackWithCounts) {
    // The text includes flag words and reference counts, so comparing it after an undo also checks
    // ownership, not just the values.
    const std::string before = entries(t());
    Retained cmd(newTDict());
    send(sel::TDictCmd::RecordLong, cmd.get(), t(), 1, 0, 9);
    send(sel::TDictCmd::RecordObject, cmd.get(), t(), 2, kTagHold, y.get());
    // The short keeps only the low 16 bits: 0x12345 becomes 0x2345, which is 9029. Tag 3 did not
    // exist before, so undo has to remove it again.
    send(sel::TDictCmd::RecordShort, cmd.get(), t(), 3, 0, 0x12345);
    send(sel::TDictCmd::RecordAbsentKey, cmd.get(), t(), 4);
    // Do and undo swap values between the record and the dictionary. The second round shows that
    // an undo leaves the records ready for another do.
    for (int round = 0; round < 2; ++round) {
        send(sel::Command::DoIt, cmd.get());
        EXPECT_EQ(entries(t()), " 1:1=9 2:4=y#2 3:3=9029") << round;  // x and z are held by the command
        EXPECT_EQ(getReferenceCount(x.get()), 2);
        EXPECT_EQ(getReferenceCount(z.get()), 2);
        send(sel::Command::UndoIt, cmd.get());
        EXPECT_EQ(entries(t()), before) << round;
        EXPECT_EQ(getReferenceCount(y.get()), 2);  // the test and the command
    }
    cmd = Retained();
    // After the undo the command holds y again, so dropping the command releases it. x and z are
    // back in the dictionary and keep their counts.
    EXPECT_EQ(getReferenceCount(y.get()), 1);
    EXPECT_EQ(entries(t()), before);
}

TEST_F(Recording, RemovedEntriesComeBackWithTheirWholeFlagWord) {
    // An owner link that must not be counted (bit 14) and a transient value (bit 15).
    send(sel::Object::SetObject, t(), 128, kTagUncounted, y.get());
    // Tags 128 and 5 carry flag bits beyond the kind of value, which a record keeping only value
    // and kind would lose on the way back.
    send(sel::Object::SetLong, t(), 5, kTagTransient, 3);
    const std::string before = entries(t());
    Retained cmd(newTDict());
    send(sel::TDictCmd::RecordAbsentKey, cmd.get(), t(), 128);
    send(sel::TDictCmd::RecordAbsentKey, cmd.get(), t(), 5);
    send(sel::Command::DoIt, cmd.get());
    EXPECT_FALSE(send(sel::Object::HasValue, t(), 128));
    EXPECT_EQ(getReferenceCount(y.get()), 1);  // the record does not count an uncounted value either
    send(sel::Command::UndoIt, cmd.get());
    EXPECT_EQ(entries(t()), before);
    EXPECT_EQ(getReferenceCount(y.get()), 1);
    // A second trip through the records, because the first undo has itself written to them and
    // could have lost flag bits there.
    send(sel::Command::RedoIt, cmd.get());
    send(sel::Command::UndoIt, cmd.get());
    EXPECT_EQ(entries(t()), before);
}

// The callback is a plain function pointer and can carry no state, so its counter and its failure
// switch are globals that the test sets before use.
int gCallbackCalls = 0;
bool gCallbackFails = false;
void countingCallback(ObjRef) {
    // Counts before raising, so a failed call is counted too.
    ++gCallbackCalls;
    if (gCallbackFails) raiseError(55, 2);
}

TEST_F(Recording, FailedCallbackRestoresTheRecordsBeforeIt) {
    const std::string before = entries(t());
    Retained cmd(newTDict());
    send(sel::TDictCmd::RecordLong, cmd.get(), t(), 1, 0, 9);
    send(sel::TDictCmd::RecordObject, cmd.get(), t(), 2, 0, y.get());
    send(sel::TDictCmd::RecordCallback, cmd.get(), t(), &countingCallback);
    // Recorded after the callback, so the failing run must stop before reaching it. In the good
    // run tag 1 goes from 5 to 9 and then to 11.
    send(sel::TDictCmd::RecordLong, cmd.get(), t(), 1, 0, 11);
    gCallbackCalls = 0;
    gCallbackFails = true;
    EXPECT_TRUE(failsWith(55, [&] { send(sel::Command::DoIt, cmd.get()); }));
    gCallbackFails = false;
    // Both records that ran before the failure are taken back: tag 1 is 5 again and tag 2 holds x,
    // with the counts as they were.
    EXPECT_EQ(entries(t()), before);
    EXPECT_EQ(gCallbackCalls, 1);
    send(sel::Command::DoIt, cmd.get());
    EXPECT_EQ(send(sel::Object::GetLong, t(), 1), 11);
    EXPECT_EQ(gCallbackCalls, 2);
    // Tag 1 has two records, so undo must go backwards, 11 to 9 to 5. Going forwards would end on
    // 9.
    send(sel::Command::UndoIt, cmd.get());
    EXPECT_EQ(entries(t()), before);
}

// The arguments of one ApplyChange call. The references are only compared by identity and hold no
// count.
struct Change {
    ObjRef target;
    ObjRef key;
    int32_t flags;
};
std::vector<Change> gChanges;
int16_t gChangeFailure = 0;
// Takes the place of the manager's ApplyChange while a SlotPatch is alive. It logs the call before
// raising, so a refused notice still shows up in gChanges.
void loggedApplyChange(SelectorValue, ObjRef, ObjRef target, ObjRef key, int32_t flags) {
    gChanges.push_back({target, key, flags});
    if (gChangeFailure) raiseError(gChangeFailure, 0);
}

TEST_F(Recording, NoticesGoToTheManagerInTheSecondPass) {
    Retained manager(newDocumentManager(cls::ZibDocMan, kNullObject));
    SlotPatch patch(cls::ZibDocMan, sel::ZibDocMan::ApplyChange.value, reinterpret_cast<Method>(&loggedApplyChange));
    Retained aspect(internName("SomeAspect", cls::MName));
    Retained cmd(newTDict(manager.get()));
    send(sel::TDictCmd::RecordChangeNotice, cmd.get(), t(), 156);
    send(sel::TDictCmd::RecordLong, cmd.get(), t(), 1, 0, 7);
    send(sel::TDictCmd::RecordNotice, cmd.get(), t(), aspect.get());
    gChanges.clear();
    gChangeFailure = 0;
    send(sel::Command::DoIt, cmd.get());
    // Three records but two calls: a recorded value sends no notice by itself.
    ASSERT_EQ(gChanges.size(), 2u);
    EXPECT_EQ(gChanges[0].key, getTagName(156));  // the tag's name
    EXPECT_EQ(gChanges[1].key, aspect.get());
    EXPECT_EQ(gChanges[0].flags, 3);
    // Undo walks backwards: the notice recorded last is sent first.
    gChanges.clear();
    send(sel::Command::UndoIt, cmd.get());
    ASSERT_EQ(gChanges.size(), 2u);
    EXPECT_EQ(gChanges[0].key, aspect.get());
}

TEST_F(Recording, FailedNoticesPutTheFirstValueBack) {
    Retained manager(newDocumentManager(cls::ZibDocMan, kNullObject));
    SlotPatch patch(cls::ZibDocMan, sel::ZibDocMan::ApplyChange.value, reinterpret_cast<Method>(&loggedApplyChange));
    // Two records of one tag, as an in-place edit that stores twice makes them.
    Retained cmd(newTDict(manager.get()));
    send(sel::TDictCmd::RecordLong, cmd.get(), t(), 1, 0, 7);
    send(sel::TDictCmd::RecordLong, cmd.get(), t(), 1, 0, 8);
    send(sel::TDictCmd::RecordChangeNotice, cmd.get(), t(), 1);
    // Tag 1 goes 5, 7, 8 during the do. When the notice fails, the rollback must swap back in
    // reverse, 8 to 7 to 5; swapping forwards would leave 7.
    const std::string before = entries(t());
    gChangeFailure = 66;
    EXPECT_TRUE(failsWith(66, [&] { send(sel::Command::DoIt, cmd.get()); }));
    EXPECT_EQ(entries(t()), before);
    // A failed do leaves the command usable: once the notice goes through, the same records run to
    // 8.
    gChangeFailure = 0;
    send(sel::Command::DoIt, cmd.get());
    EXPECT_EQ(send(sel::Object::GetLong, t(), 1), 8);
    gChangeFailure = 66;
    // The mirror case: a failed undo must leave the dictionary as it was before the undo, at 8 and
    // not at 7 or 5.
    EXPECT_TRUE(failsWith(66, [&] { send(sel::Command::UndoIt, cmd.get()); }));
    EXPECT_EQ(send(sel::Object::GetLong, t(), 1), 8);
    gChangeFailure = 0;
    send(sel::Command::UndoIt, cmd.get());
    EXPECT_EQ(entries(t()), before);
}

TEST_F(Recording, CopiesHoldWhatTheyShare) {
    Retained cmd(newTDict());
    send(sel::TDictCmd::RecordObject, cmd.get(), t(), 2, 0, y.get());
    Retained copy(send(sel::Object::Copy, cmd.get()));
    // Held by the test, the command and the copy. The copy needs its own hold, since the original
    // is dropped before the copy is run.
    EXPECT_EQ(getReferenceCount(y.get()), 3);
    cmd = Retained();
    send(sel::Command::DoIt, copy.get());
    EXPECT_EQ(ObjRef{send(sel::Object::GetValue, t(), 2)}, y.get());
    // The copy is dropped while done, when it holds the replaced x. That releases x to the test's
    // hold alone, while y stays with the test and the dictionary.
    copy = Retained();
    EXPECT_EQ(getReferenceCount(x.get()), 1);
    EXPECT_EQ(getReferenceCount(y.get()), 2);
}

TEST(PsOpCommand, ReplaceAndExchange) {
    Retained array(sendClass(sel::Object::New, cls::SparseDict));
    Retained a(newText("a")), b(newText("b")), c(newText("c"));
    send(sel::Atom::PutAt, array.get(), 0, a.get().id());
    send(sel::Atom::PutAt, array.get(), 1, b.get().id());
    // Elements travel as plain ids, so the result is wrapped again before it is compared with an
    // object.
    auto at = [&](int32_t i) { return ObjRef{send(sel::Atom::GetAt, array.get(), i)}; };
    Retained cmd(newCommand(cls::PsOpCommand, kNullObject, 0));
    EXPECT_TRUE(send(sel::PsOpCommand::IsEmpty, cmd.get()));
    send(sel::Command::RecordReplace, cmd.get(), array.get(), 0, c.get());
    // Exchanges elements 0 and 1. From [a, b] the replacement gives [c, b] and the exchange gives
    // [b, c]. Undo must exchange first and then put a back; the other order would end as [c, a].
    send(sel::Command::RecordValueChange, cmd.get(), array.get(), 0, 1);
    send(sel::Command::RecordValueChange, cmd.get(), array.get(), 1, 1);  // changes nothing
    EXPECT_FALSE(send(sel::PsOpCommand::IsEmpty, cmd.get()));
    for (int round = 0; round < 2; ++round) {
        send(sel::Command::DoIt, cmd.get());
        EXPECT_EQ(at(0), b.get());
        EXPECT_EQ(at(1), c.get());
        EXPECT_EQ(getReferenceCount(a.get()), 2);  // the test and the record
        send(sel::Command::UndoIt, cmd.get());
        EXPECT_EQ(at(0), a.get());
        EXPECT_EQ(at(1), b.get());
        EXPECT_EQ(getReferenceCount(c.get()), 2);
    }
    cmd = Retained();
    EXPECT_EQ(getReferenceCount(c.get()), 1);
    // One hold is the test's and the other is the array's, where the undo put a back.
    EXPECT_EQ(getReferenceCount(a.get()), 2);
}

int gMDictCalls = 0;
void mDictCallback(ObjRef) { ++gMDictCalls; }

TEST(MDictCmd, SwapsThroughTheManagerAndCallsBackOnDoOnly) {
    internCommandAtoms();
    Retained manager(newDocumentManager(cls::ZibDocMan, kNullObject));
    Retained dict(sendClass(sel::Object::New, cls::LLDict));
    send(sel::Dict::SetValueForKey, dict.get(), 3, 10);
    send(sel::Dict::SetValueForKey, dict.get(), 4, 40);
    // The dictionary is filled with plain integers, but the command records its keys and its new
    // value as XInteger objects.
    Retained key3(newXIntegerForTest(3)), key4(newXIntegerForTest(4)), thirty(newXIntegerForTest(30));
    Retained cmd(newCommand(cls::MDictCmd, manager.get(), 0));
    send(sel::MDictCmd::RecordValue, cmd.get(), dict.get(), key3.get(), thirty.get());
    send(sel::MDictCmd::RecordAbsentKey, cmd.get(), dict.get(), key4.get());
    send(sel::MDictCmd::RecordCallback, cmd.get(), dict.get(), &mDictCallback);
    gMDictCalls = 0;
    for (int round = 0; round < 2; ++round) {
        send(sel::Command::DoIt, cmd.get());
        EXPECT_EQ(send(sel::Dict::ValueForKey, dict.get(), 3), 30);
        EXPECT_FALSE(send(sel::Dict::HasKey, dict.get(), 4));
        send(sel::Command::UndoIt, cmd.get());
        EXPECT_EQ(send(sel::Dict::ValueForKey, dict.get(), 3), 10);
        EXPECT_EQ(send(sel::Dict::ValueForKey, dict.get(), 4), 40);
    }
    // Two rounds, each with one do and one undo. A callback that also ran on undo would have made
    // this 4.
    EXPECT_EQ(gMDictCalls, 2);
}

}  // namespace
