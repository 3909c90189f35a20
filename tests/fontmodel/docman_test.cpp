// Document managers: performing, undoing and redoing through the manager and its per-window
// contexts, in-place edits committed as one step, dictionary access, and change propagation to
// every composite that uses a changed character.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commandtesting.h"
#include "fontmodel/commands/commandatoms.h"
#include "fontmodel/commands/recording.h"
#include "fontmodel/document/docman.h"
#include "fontmodel/document/zibdoc.h"
#include "postscript/values.h"
#include "fontmodel/equivalences/equivalences.h"
#include "fontmodel/model/tagnames.h"
#include "fonttesting.h"
#include "framework/blackboard/blackboard.h"
#include "framework/preferences/preferences.h"
#include "runtime/containers/list.h"
#include "runtime/containers/names.h"
#include "runtime/core/services.h"

using namespace commandtesting;
using namespace fonttesting;

namespace {

// ---- Test doubles: a document that counts changes, an observer of a context ----

int32_t gCountedChanges = 0;
// Put in place of the document's CountChange: true adds one, false starts the count again at zero,
// so a test can read how many counted changes are outstanding.
void countChange(SelectorValue, ObjRef, bool counted) { gCountedChanges = counted ? gCountedChanges + 1 : 0; }

int32_t numberObjectIntForTest(ObjRef o) { return numberObjectInt(o); }

// Gives each test a new document with a manager of its own, and clears the global state that the
// tests read: the changed flag of the documents and the change counter.
class Managers : public ::testing::Test {
protected:
    void SetUp() override {
        internCommandAtoms();
        document = Retained(sendClass(sel::Object::New, cls::ZibDoc));
        manager = Retained(newDocumentManager(cls::ZibDocMan, document.get()));
        // The flag is global, so it is cleared here; otherwise a true value after PerformCommand
        // could be left over from an earlier test.
        setDocumentsChanged(false);
        gCountedChanges = 0;
    }
    ObjRef m() const { return manager.get(); }
    // Declared before the two Retained members, so the patch is in place before SetUp creates the
    // document and is taken away only after the manager and the document have been let go.
    SlotPatch counting{cls::ZibDoc, sel::ZibDoc::CountChange.value, reinterpret_cast<Method>(&countChange)};
    Retained document;
    Retained manager;
};

// With no window context pushed, commands go to the manager's own stack. The log at the end is the
// proof: a step that should do nothing must leave no entry there.
TEST_F(Managers, PerformUndoRedoOnTheOwnStackWithoutAContext) {
    LoggedCommands commands;
    ObjRef a = commands.make(), b = commands.make();
    const ObjRef own = docManOwnStack(m());
    EXPECT_EQ(stackDepth(own), 8);  // the undo-depth preference
    // A null command is accepted and ignored: it adds no counted change here and no step to the
    // log.
    send(sel::DocMan::PerformCommand, m(), kNullObject);
    send(sel::DocMan::Undo, m());  // nothing to undo
    EXPECT_EQ(gCountedChanges, 0);
    send(sel::DocMan::PerformCommand, m(), a);
    // Makes the second command raise 77 from its do step, so the failure happens inside
    // PerformCommand, after the first command is already on the stack.
    log().failDo = b;
    EXPECT_TRUE(failsWith(77, [&] { send(sel::DocMan::PerformCommand, m(), b); }));
    EXPECT_EQ(stackCount(own), 1);  // a command that failed is not pushed
    // One from performing the first command; the failed one adds nothing.
    EXPECT_EQ(gCountedChanges, 1);
    EXPECT_TRUE(documentsChanged());
    // CanUndo and CanRedo answer the command that would be undone or redone, not just a yes or no.
    EXPECT_EQ(send(sel::ZibDocMan::CanUndo, m()), a);
    send(sel::DocMan::Undo, m());
    // The second undo finds the stack empty, which is why the log below holds a single "undo A".
    send(sel::DocMan::Undo, m());
    EXPECT_EQ(send(sel::ZibDocMan::CanRedo, m()), a);
    send(sel::DocMan::Redo, m());
    EXPECT_EQ(log().steps, (std::vector<std::string>{"do A", "fail do B", "undo A", "do A"}));
}

// Each key object gets a context with a command stack of its own. Pushing that context redirects
// the manager's commands to that stack, and popping it brings the manager back to its own.
TEST_F(Managers, WindowContextsKeepTheirOwnHistory) {
    LoggedCommands commands;
    ObjRef a = commands.make();
    Retained key(sendClass(sel::Object::New, cls::TagDict));
    // Called before the depth is read, so that a context it might push on first use is not taken
    // for one left behind by the push and pop below.
    applicationGlobals();
    const int32_t depth = contextDepth();
    // No context exists for this key yet, so the call makes one, and it already holds a command
    // stack under CmdStack.
    ObjRef context = send(sel::ZibDocMan::GetDocumentContext, m(), key.get());
    ASSERT_NE(context, kNullObject);
    const ObjRef stack = send(sel::OODict::ValueForKey, context, commandAtom(CommandAtom::CmdStack));
    ASSERT_NE(stack, kNullObject);
    send(sel::ZibDocMan::PushDocumentContext, m(), key.get());
    // While the context is on top, the manager answers the context's stack here instead of its
    // own.
    EXPECT_EQ(send(sel::DocMan::GetCommandStack, m()), stack);
    send(sel::DocMan::PerformCommand, m(), a);
    send(sel::ZibDocMan::PopDocumentContext, m());
    EXPECT_EQ(contextDepth(), depth);
    EXPECT_EQ(stackCount(stack), 1);
    EXPECT_EQ(stackCount(docManOwnStack(m())), 0);
    // While it can undo, the context stays; with an empty history its last use goes.
    send(sel::ZibDocMan::ReleaseDocumentContext, m(), key.get());
    // The map is keyed by the id of the key object. The first release leaves the entry because the
    // performed command is still on the stack.
    EXPECT_EQ(send(sel::BBLib::Lookup, zibWindowContexts(m()), key.get().id()), context);
    // Emptying the history is what lets the second release remove the entry; the same call had no
    // effect on it before.
    send(sel::CommandStack::ClearStack, stack);
    send(sel::ZibDocMan::ReleaseDocumentContext, m(), key.get());
    EXPECT_EQ(send(sel::BBLib::Lookup, zibWindowContexts(m()), key.get().id()), kNullObject);
    // One reference is left, so neither the cleared stack nor the removed context still holds the
    // command.
    EXPECT_EQ(getReferenceCount(a), 1);
}

// Lives outside the test so that the lambda placed in the service table needs no capture; each
// entry pairs a view with the subject it was given.
std::vector<std::pair<ObjRef, ObjRef>> gSubjects;

TEST_F(Managers, ViewsAreAttachedAndDetached) {
    ApplicationServices saved = applicationServices();
    applicationServices().setViewSubject = [](ObjRef view, ObjRef subject) { gSubjects.push_back({view, subject}); };
    gSubjects.clear();
    Retained view(sendClass(sel::Object::New, cls::TagDict));
    send(sel::DocMan::AddView, m(), view.get());
    EXPECT_EQ(listMemberCount(docManViews(m())), 1);
    // One reference is the test's own and one belongs to the manager's list of views.
    EXPECT_EQ(getReferenceCount(view.get()), 2);
    send(sel::DocMan::RemoveView, m(), view.get());
    EXPECT_EQ(listMemberCount(docManViews(m())), 0);
    // Restored ahead of the ASSERT, which leaves the test on failure and would otherwise keep the
    // recording service installed for later tests.
    applicationServices() = saved;
    ASSERT_EQ(gSubjects.size(), 2u);
    EXPECT_EQ(gSubjects[0], std::make_pair(view.get(), m()));
    // Removing a view sets its subject to null, so the view no longer points at the manager.
    EXPECT_EQ(gSubjects[1], std::make_pair(view.get(), kNullObject));
}

// The manager takes keys and values as objects whatever the dictionary stores, converting where
// the dictionary keeps plain numbers. Each kind is taken through a miss, a write, a read and a
// removal.
TEST_F(Managers, DictionaryAccessByKind) {
    auto integer = [](int32_t v) { return newXInteger(v); };
    Retained k(integer(7)), v(integer(70)), w(integer(71));
    Retained ll(sendClass(sel::Object::New, cls::LLDict));
    send(sel::ZibDocMan::SetProperty, m(), ll.get(), k.get(), v.get());
    // Read directly, the dictionary holds the bare numbers 7 and 70: SetProperty unwrapped both
    // integer objects.
    EXPECT_EQ(send(sel::Dict::ValueForKey, ll.get(), 7), 70);
    ObjRef got = kNullObject, again = kNullObject;
    EXPECT_TRUE(send(sel::ZibDocMan::GetProperty, m(), ll.get(), k.get(), &got));
    EXPECT_TRUE(send(sel::ZibDocMan::GetProperty, m(), ll.get(), k.get(), &again));
    EXPECT_EQ(got, v.get());  // the shared integer of the value
    EXPECT_EQ(again, got);

    Retained oo(sendClass(sel::Object::New, cls::OODict));
    Retained lo(sendClass(sel::Object::New, cls::LODict));
    Retained ol(sendClass(sel::Object::New, cls::OLDict));
    for (ObjRef dict : {oo.get(), lo.get(), ol.get()}) {
        // A missing key is reported by the false result, so callers have to test that rather than
        // the object they passed in.
        EXPECT_FALSE(send(sel::ZibDocMan::GetProperty, m(), dict, k.get(), &got)) << classNameOf(classOf(dict));
        send(sel::ZibDocMan::SetProperty, m(), dict, k.get(), w.get());
        EXPECT_TRUE(send(sel::ZibDocMan::GetProperty, m(), dict, k.get(), &got));
        // Compared by number and not by identity, so the check is the same for a dictionary that
        // stores objects and for one that stores numbers.
        EXPECT_EQ(numberObjectIntForTest(got), 71) << classNameOf(classOf(dict));
        EXPECT_TRUE(send(sel::ZibDocMan::RemoveProperty, m(), dict, k.get()));
        // The first removal reports true because the key was there; the second finds nothing and
        // reports false.
        EXPECT_FALSE(send(sel::ZibDocMan::RemoveProperty, m(), dict, k.get()));
    }
    // A tagged dictionary is read, never written, through the manager.
    Retained tagged(sendClass(sel::Object::New, cls::TagDict));
    // The integer object 7 used as key below stands for this tag number, so reading through the
    // manager has to find the 5 stored here.
    send(sel::Object::SetLong, tagged.get(), 7, 0, 5);
    EXPECT_TRUE(send(sel::ZibDocMan::GetProperty, m(), tagged.get(), k.get(), &got));
    EXPECT_EQ(numberObjectIntForTest(got), 5);
    send(sel::ZibDocMan::SetProperty, m(), tagged.get(), k.get(), w.get());
    // Still 5 and not 71: SetProperty left the tagged dictionary as it was, without raising an
    // error.
    EXPECT_EQ(send(sel::Object::GetLong, tagged.get(), 7), 5);
    EXPECT_FALSE(send(sel::ZibDocMan::RemoveProperty, m(), tagged.get(), k.get()));
}

TEST_F(Managers, DisplayTransformStartsAtScaleFiveAndFlipped) {
    ObjRef transform = kNullObject;
    // Starts at 9 so that the 0 expected below can only have been written by the call.
    uint8_t flag = 9;
    // The last argument gives the direction: true copies the manager's values into the caller's
    // variables, false stores the caller's values in the manager.
    send(sel::ZibDocMan::AccessDisplayTransform, m(), &transform, &flag, true);
    ASSERT_NE(transform, kNullObject);
    EXPECT_EQ(flag, 0);
    FixedPoint p{U(1), U(1)};
    TransformRecord matrix{};
    send(sel::Xform::GetMatrix, transform, &matrix);
    // The point (1, 1) becomes (5, -5): both axes are scaled by five and y is turned over.
    transformPoint(matrix, p.x, p.y, p);
    EXPECT_EQ(p.x, U(5));
    EXPECT_EQ(p.y, U(-5));
    ObjRef none = kNullObject;
    flag = 1;
    // Stores a null transform together with the flag 1. Reading back must still give a transform,
    // while the flag keeps the stored value.
    send(sel::ZibDocMan::AccessDisplayTransform, m(), &none, &flag, false);
    send(sel::ZibDocMan::AccessDisplayTransform, m(), &transform, &flag, true);
    EXPECT_NE(transform, kNullObject);
    EXPECT_EQ(flag, 1);
}

// ---- Change propagation over a font with character references ----

class Propagation : public Managers {
protected:
    // Ties a font to the document in both directions and then registers an observer, so that each
    // test can read from gNotices which objects were reported as changed, and in which order.
    void SetUp() override {
        Managers::SetUp();
        font = Retained(newOutlineFont());
        send(sel::Object::SetObject, document.get(), doctag::Font, 0, font.get());
        // The link back to the document is uncounted because the document already holds the font;
        // counting both directions would make a cycle that keeps the two alive.
        send(sel::Object::SetObject, font.get(), tag::Document, kTagUncounted, document.get());
        send(sel::ZibDocMan::AddObserver, m(), kNullObject, kNullObject, kNullObject, 0);  // no such context: nothing
        send(sel::BlackBoard::AddObserver, zibFontContext(m()), commandAtom(CommandAtom::DictChanged), observer.get(),
             observer.operation());
    }
    ObjRef ch(int32_t code) { return characterOf(font.get(), code); }
    // Makes code refer to each of the codes.
    void refer(int32_t code, std::initializer_list<int32_t> used) {
        // References are added behind the members already in the outline, so a second call for the
        // same code extends the list; a test that wants other references has to empty it first.
        for (int32_t u : used)
            send(sel::Atom::Append, send(sel::GenericCompPath::Members, outlineOf(ch(code))),
                 sendClass(sel::CharCompPath::NewReference, cls::CharCompPath, font.get(), nullptr, u));
    }
    // Turns the notices into a string of character codes in the order they arrived, for example
    // "abd" for three characters. It fits only notices about characters whose codes fit in a char.
    std::string told() {
        std::string out;
        for (ObjRef o : gNotices) out += static_cast<char>(send(sel::Object::GetLong, o, tag::Code));
        return out;
    }
    Observer observer;
    Retained font;
};

TEST_F(Propagation, EveryUserIsToldOnceDepthFirst) {
    squareCharacter(font.get(), 'a', 0, 0, 10);
    refer('b', {'a'});
    refer('c', {'a'});
    refer('d', {'b', 'a'});
    refer('e', {'d'});
    send(sel::ZibDocMan::ApplyChange, m(), ch('a'), getTagName(tag::Outline), 0);
    // From a the walk goes to b, on to its user d and then to e, and only then returns for c. The
    // direct use of a by d adds nothing, as d was already told through b.
    EXPECT_EQ(told(), "abdec");
    gNotices.clear();
    send(sel::ZibDocMan::ApplyChange, m(), ch('d'), getTagName(tag::Outline), 0);
    // Changes travel only from a character to its users: d uses b and a, but neither of them is
    // told.
    EXPECT_EQ(told(), "de");
}

TEST_F(Propagation, ReferenceLoopsEnd) {
    // Outlines cannot refer to each other in a loop, but the maps may hold one: each is told once.
    refer('y', {'x'});
    // This first change also builds the referrer map, which has to exist before an entry is put
    // into it by hand below.
    send(sel::ZibDocMan::ApplyChange, m(), ch('x'), getTagName(tag::Outline), 0);
    EXPECT_EQ(told(), "xy");
    Retained users(newList());
    send(sel::Atom::Append, users.get(), ch('x'));
    // The map leads from the id of a used character to the list of its users. This entry names x
    // as a user of y, which closes the loop with y's real reference to x.
    send(sel::LODict::SetValueForKey, zibReferrerMap(m()), ch('y').id(), users.get());
    gNotices.clear();
    send(sel::ZibDocMan::ApplyChange, m(), ch('x'), getTagName(tag::Outline), 0);
    EXPECT_EQ(told(), "xy");
    gNotices.clear();
    send(sel::ZibDocMan::ApplyChange, m(), ch('y'), getTagName(tag::Outline), 0);
    // The walk starts at the changed character, follows the loop once and stops on coming back to
    // y.
    EXPECT_EQ(told(), "yx");
}

TEST_F(Propagation, RefsChangedRelinksTheMaps) {
    squareCharacter(font.get(), 'a', 0, 0, 10);
    refer('b', {'a'});
    refer('c', {'a'});
    send(sel::ZibDocMan::ApplyChange, m(), ch('a'), getTagName(tag::Outline), 0);  // builds the maps
    EXPECT_EQ(told(), "abc");
    // b now uses c instead of a.
    ObjRef members = send(sel::GenericCompPath::Members, outlineOf(ch('b')));
    // Emptied first, because refer only appends and b would otherwise go on using a as well.
    send(sel::MList::RemoveAllObjects, members);
    refer('b', {'c'});
    // Editing the outline does not by itself update the maps; this notice moves b from the users
    // of a to the users of c.
    send(sel::ZibDocMan::ApplyChange, m(), ch('b'), commandAtom(CommandAtom::RefsChanged), 0);
    // Drops whatever the RefsChanged call itself reported, so that the next string holds the walk
    // from a alone.
    gNotices.clear();
    send(sel::ZibDocMan::ApplyChange, m(), ch('a'), getTagName(tag::Outline), 0);
    // Now a leads to c, and b is reached only through c, hence the changed order.
    EXPECT_EQ(told(), "acb");
    // After the caches are dropped the maps are built afresh, with the same answer.
    send(sel::ZibDocMan::ReleaseCaches, m());
    EXPECT_EQ(zibReferrerMap(m()), kNullObject);
    gNotices.clear();
    send(sel::ZibDocMan::ApplyChange, m(), ch('a'), getTagName(tag::Outline), 0);
    EXPECT_EQ(told(), "abc");  // b, which uses a through c, comes first in code order
}

// A metric item ties 'b' to 'a' (width + 5); left and right kerning classes tie the pair
// (A, V) to (B, V). Changes that count reach them; others do not.
TEST_F(Propagation, MetricAndKerningEquivalencesAreCarriedOnlyForCountingChanges) {
    Retained items(newList());
    // Code 'a' leads the item and the offset is 5, so a carried width of 100 arrives at 'b' as
    // 105.
    const ObjRef item = sendClass(sel::MEItem::NewItem, cls::MEItem, 'a', U(5), 0x1201);
    send(sel::MEItem::AddCode, item, 'b');
    send(sel::Atom::Append, items.get(), item);
    send(sel::Object::SetObject, document.get(), doctag::MetricEquivalences, 0, items.get());
    send(sel::Object::SetLong, document.get(), doctag::Flags, 0, 1);
    ObjRef a = squareCharacter(font.get(), 'a', 0, 0, 10);
    ObjRef b = squareCharacter(font.get(), 'b', 0, 0, 10);
    send(sel::Object::SetFixed, a, tag::Width, 0, U(100));
    // With the bounds already cached, an outline change that leaves them as they are can be told
    // from one that moves them.
    characterBounds(a, nullptr);  // cached
    // Each case is a single ApplyChange on 'a'; carried says whether 'b' should then have the
    // width of 'a' plus 5.
    struct Case {
        ObjRef key;
        int32_t flags;
        bool grow;     // the outline gains a contour outside the bounds first
        bool carried;
    } cases[] = {
        {getTagName(tag::Width), 1, false, true},
        {getTagName(tag::Outline), 1, false, false},  // bounds unchanged
        {getTagName(tag::Outline), 3, true, true},    // Changed first clears the cached bounds
        {getTagName(tag::Width), 0, false, false},    // bit 0 clear
        {getTagName(tag::Hints), 1, false, false},
    };
    for (const Case& c : cases) {
        // Set back to zero before each case, or the 105 carried by the first one would make the
        // later ones look carried too.
        send(sel::Object::SetFixed, b, tag::Width, 0, 0);
        if (c.grow)
            editingtesting::addMember(outlineOf(a), editingtesting::polygonContour({{20, 0}, {20, 5}, {25, 5}}));
        send(sel::ZibDocMan::ApplyChange, m(), a, c.key, c.flags);
        EXPECT_EQ(send(sel::Object::GetFixed, b, tag::Width), c.carried ? U(105) : 0) << c.flags;
    }
    // A kerning change: the key holds the left code in its high half; the font comes from the
    // application's contexts, and bit 0 of the document's tag 127 lets the walk create pairs.
    Retained kerning(sendClass(sel::Object::New, cls::Kerning));
    send(sel::Object::SetObject, font.get(), tag::KerningTable, 0, kerning.get());
    Retained left(newList()), right(newList());
    // The left class is led by 'A' and has 'B' as a further member; the right class below holds
    // 'V' alone.
    const ObjRef leftClass = sendClass(sel::MEItem::NewItem, cls::MEItem, 'A', 0, 0x200);
    send(sel::MEItem::AddCode, leftClass, 'B');
    send(sel::Atom::Append, left.get(), leftClass);
    send(sel::Atom::Append, right.get(), sendClass(sel::MEItem::NewItem, cls::MEItem, 'V', 0, 0));
    send(sel::Object::SetObject, document.get(), doctag::LeftKernEquivalences, 0, left.get());
    send(sel::Object::SetObject, document.get(), doctag::RightKernEquivalences, 0, right.get());
    send(sel::Kerning::SetKernValue, kerning.get(), 'A', 'V', U(-7));
    // With 'A' as 0x41 and 'V' as 0x56 the key is 0x00410056.
    Retained pair(newXInteger(('A' << 16) | 'V'));
    Retained context(sendClass(sel::Object::New, cls::BlackBoard));
    send(sel::OODict::SetValueForKey, context.get(), commandAtom(CommandAtom::Font), font.get());
    // ApplyChange is handed only the kerning table and the pair, so it is this context that lets
    // it find the font whose pairs are to be matched.
    pushContext(context.get());
    send(sel::ZibDocMan::ApplyChange, m(), kerning.get(), pair.get(), 1);
    popContext();
    // The pair (B, V) was never set by the test; it took its -7 from (A, V).
    EXPECT_EQ(send(sel::Kerning::KernValue, kerning.get(), 'B', 'V'), U(-7));
    // Without a font in the contexts the equivalences are left alone; the notice still goes out.
    send(sel::Kerning::SetKernValue, kerning.get(), 'A', 'V', U(-9));
    gNotices.clear();
    send(sel::ZibDocMan::ApplyChange, m(), kerning.get(), pair.get(), 1);
    // The font's context has been popped, so the new -9 of (A, V) stays where it was set and (B,
    // V) keeps the earlier value.
    EXPECT_EQ(send(sel::Kerning::KernValue, kerning.get(), 'B', 'V'), U(-7));
    EXPECT_EQ(gNotices.size(), 1u);
}

// ---- In-place edits ----

TEST_F(Propagation, EditCommandsWorkOnACopyAndCommitAsOneStep) {
    // The edit command stands in for the character while it is being edited: reads and writes go
    // to a working copy until Commit. Each pass undoes its own commit, so the next one starts from
    // the same character and array.
    ObjRef a = squareCharacter(font.get(), 'a', 0, 0, 10);
    send(sel::Object::SetFixed, a, tag::Width, 0, U(50));
    const std::string before = describe(a);
    Retained array(sendClass(sel::Object::New, cls::SparseDict));
    Retained one(sendClass(sel::Atom::NewFromCString, cls::MString, "one"));
    Retained two(sendClass(sel::Atom::NewFromCString, cls::MString, "two"));
    send(sel::Atom::PutAt, array.get(), 0, one.get().id());

    constexpr int Tags = 1, Operations = 2;
    // The four passes cover changed tags alone, recorded operations alone, both together, and an
    // edit in which nothing was done.
    for (int parts : {Tags, Operations, Tags | Operations, 0}) {
        Retained edit(sendClass(sel::EDictCommand::NewForCharacter, cls::EDictCommand, a, m(), 0));
        ObjRef e = edit.get();
        EXPECT_EQ(send(sel::Object::GetFixed, e, tag::Width), U(50));  // read from the copy
        if (parts & Tags) {
            send(sel::Object::SetFixed, e, tag::Width, 0, U(60));
            EXPECT_EQ(send(sel::Object::GetFixed, e, tag::Width), U(60));
            EXPECT_EQ(send(sel::Object::GetFixed, a, tag::Width), U(50));  // not yet on the character
            send(sel::Object::TagChanged, e, tag::Width);
        }
        if (parts & Operations) send(sel::Command::RecordReplace, e, array.get(), 0, two.get());
        // Fetched before the commit, because Commit clears the command's link to its composite.
        ObjRef composite = editComposite(e);
        gNotices.clear();
        send(sel::EDictCommand::Commit, e);
        EXPECT_EQ(editWorkingCopy(e), kNullObject);
        EXPECT_EQ(editComposite(e), kNullObject);  // no loop between the command and its composite
        // The commit goes to the context kept for the character, not to the manager's own stack,
        // so the character's id is the key to look under.
        ObjRef context = send(sel::BBLib::Lookup, zibWindowContexts(m()), a.id());
        if (parts == 0) {
            // An empty edit puts nothing on a stack and leaves no context behind, so the remaining
            // checks do not apply to it.
            EXPECT_EQ(context, kNullObject) << parts;
            continue;
        }
        ASSERT_NE(context, kNullObject) << parts;
        ObjRef stack = send(sel::OODict::ValueForKey, context, commandAtom(CommandAtom::CmdStack));
        ObjRef performed = send(sel::CommandStack::PeekUndo, stack);
        // What lands on the stack depends on the content: the edit command itself for tags alone,
        // its inner operations command for operations alone, and the composite of the two when
        // both are present.
        const ObjRef expected = parts == Tags ? e : parts == Operations ? editOperations(e) : composite;
        EXPECT_EQ(performed, expected) << parts;
        if (parts == (Tags | Operations)) {
            ObjRef members = multiCommandList(performed);
            // The recorded operations come before the tag changes in the composite.
            EXPECT_EQ(objectAt(members, 0), editOperations(e));
            EXPECT_EQ(objectAt(members, 1), e);
        }
        if (parts & Tags) {
            EXPECT_EQ(send(sel::Object::GetFixed, a, tag::Width), U(60));
            EXPECT_EQ(told(), "a");
        }
        if (parts & Operations) {
            EXPECT_EQ(ObjRef{send(sel::Atom::GetAt, array.get(), 0)}, two.get());
        }
        // Undo works on the stack of the context on top, so the character's context has to be
        // pushed for the manager to find this commit.
        send(sel::ZibDocMan::PushDocumentContext, m(), a);
        send(sel::DocMan::Undo, m());
        send(sel::ZibDocMan::PopDocumentContext, m());
        EXPECT_EQ(describe(a), before) << parts;
        EXPECT_EQ(ObjRef{send(sel::Atom::GetAt, array.get(), 0)}, one.get());
        // Clearing the history frees what the stack held: the command is the test's alone.
        send(sel::CommandStack::ClearStack, stack);
        send(sel::ZibDocMan::ReleaseDocumentContext, m(), a);
        EXPECT_EQ(getReferenceCount(e), 1) << parts;
    }
}

int16_t gFailure = 0;
// Raises the error held in gFailure, or does nothing while that is zero, so the test can switch
// the failure on just for the commit.
void failingCallback(ObjRef) {
    if (gFailure) raiseError(gFailure, 0);
}

TEST_F(Propagation, AFailedCommitLeavesNoContextPushed) {
    ObjRef a = squareCharacter(font.get(), 'a', 0, 0, 10);
    applicationGlobals();
    const int32_t depth = contextDepth();
    Retained edit(sendClass(sel::EDictCommand::NewForCharacter, cls::EDictCommand, a, m(), 0));
    send(sel::Object::SetFixed, edit.get(), tag::Width, 0, U(60));
    send(sel::EDictCommand::RecordCharacterCallback, edit.get(), &failingCallback);
    gFailure = 91;
    EXPECT_TRUE(failsWith(91, [&] { send(sel::EDictCommand::Commit, edit.get()); }));
    gFailure = 0;
    // The error left Commit midway, yet the contexts are as deep as before, and the context made
    // for the character is gone as well.
    EXPECT_EQ(contextDepth(), depth);
    EXPECT_EQ(send(sel::BBLib::Lookup, zibWindowContexts(m()), a.id()), kNullObject);
    // The width the character had before the edit, which this test never sets itself; the 60
    // written to the command did not stay on the character.
    EXPECT_EQ(send(sel::Object::GetFixed, a, tag::Width), U(125));
    EXPECT_EQ(getReferenceCount(edit.get()), 1);
}

}  // namespace
