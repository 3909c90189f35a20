// The blackboard: value contexts with observers, the application's context stack, deferred
// postings, the keyed context library and the preference block.
#include <gtest/gtest.h>

#include "platform/base/tbxmemory.h"

#include <vector>

#include "fontmodel/commands/command.h"
#include "fontmodel/commands/commandatoms.h"
#include "fontmodel/commands/recording.h"
#include "framework/blackboard/bblib.h"
#include "framework/blackboard/blackboard.h"
#include "framework/preferences/preferences.h"
#include "postscript/values.h"
#include "runtime/containers/list.h"
#include "runtime/containers/names.h"
#include "runtime/core/services.h"
#include "tests/support/runtimetesting.h"

namespace {

// One notice as it arrived. The handles are kept without a count, so the test must keep the
// objects alive while it compares them.
struct Heard {
    ObjRef observer;
    ObjRef key;
    ObjRef value;
};
std::vector<Heard> gHeard;
// Takes the place of a class method, so its parameters follow the method shape: selector,
// receiver, then the two words of the notice, turned back into handles.
void hear(SelectorValue, ObjRef self, int32_t key, int32_t value) { gHeard.push_back({self, ObjRef{key}, ObjRef{value}}); }

// MEItems stand in for views: their AddRange slot takes the two words of a notice.
class Observers : public ::testing::Test {
protected:
    // The log is a global shared by the tests, so each one starts by emptying it.
    void SetUp() override { gHeard.clear(); }
    ObjRef observer() {
        // The fixture holds the new object until the test ends, so the plain handle returned stays
        // valid without the caller retaining it.
        held.emplace_back(sendClass(sel::Object::New, cls::MEItem));
        return held.back().get();
    }
    // The selector that observers register with. The patch below routes it to hear, so telling an
    // MEItem of a change ends up in the log.
    SelectorValue operation = sel::MEItem::AddRange.value;
    SlotPatch patch{cls::MEItem, sel::MEItem::AddRange.value, reinterpret_cast<Method>(&hear)};
    std::vector<Retained> held;
    ObjRef atom(const char* text) {
        held.emplace_back(internName(text, cls::MName));
        return held.back().get();
    }
};

TEST_F(Observers, StoringTellsTheObserversOfThatKeyOnly) {
    Retained board(sendClass(sel::Object::New, cls::BlackBoard));
    ObjRef one = observer(), two = observer();
    ObjRef font = atom("Font"), size = atom("PointSize");
    EXPECT_FALSE(send(sel::BlackBoard::HasObservers, board.get(), font));
    send(sel::BlackBoard::AddObserver, board.get(), font, one, operation);
    send(sel::BlackBoard::AddObserver, board.get(), font, two, operation);
    send(sel::BlackBoard::AddObserver, board.get(), size, two, operation);
    EXPECT_TRUE(send(sel::BlackBoard::HasObservers, board.get(), font));
    Retained value(newXInteger(12));
    send(sel::OODict::SetValueForKey, board.get(), size, value.get());
    // Two observers are on the font key, but the stored key was the size, which just the second
    // observes.
    ASSERT_EQ(gHeard.size(), 1u);
    EXPECT_EQ(gHeard[0].observer, two);
    EXPECT_EQ(gHeard[0].value, value.get());
    EXPECT_EQ(send(sel::OODict::ValueForKey, board.get(), size), value.get());
    EXPECT_EQ(getReferenceCount(value.get()), 2);  // the board holds its values
    gHeard.clear();
    // The second observer was on both keys; a null key takes it off both, so the two sets that
    // follow give a single notice, for the first observer on the font key.
    send(sel::BlackBoard::RemoveObserver, board.get(), kNullObject, two);  // every key
    send(sel::OODict::SetValueForKey, board.get(), font, value.get());
    send(sel::OODict::SetValueForKey, board.get(), size, value.get());
    ASSERT_EQ(gHeard.size(), 1u);
    EXPECT_EQ(gHeard[0].observer, one);
    // A key nobody observes: stored, nobody told.
    gHeard.clear();
    ObjRef other = atom("UseKerning");
    send(sel::OODict::SetValueForKey, board.get(), other, value.get());
    EXPECT_TRUE(gHeard.empty());
}

TEST_F(Observers, ContextsAreSearchedInnermostFirstAndSetsGoWhereTheKeyIsObserved) {
    ObjRef key = atom("CharSelection");
    ObjRef globals = applicationGlobals();
    // Depth is compared with its starting value, so the test does not depend on how many contexts
    // are in place at the start.
    const int32_t depth = contextDepth();
    Retained outer(sendClass(sel::Object::New, cls::BlackBoard));
    Retained inner(sendClass(sel::Object::New, cls::BlackBoard));
    Retained a(newXInteger(1)), b(newXInteger(2)), c(newXInteger(3));
    pushContext(outer.get());
    pushContext(inner.get());
    EXPECT_EQ(contextDepth(), depth + 2);
    // Nobody observes the key: the globals get it.
    setValue(key, a.get());
    EXPECT_EQ(send(sel::OODict::ValueForKey, globals, key), a.get());
    // The look-up goes through both empty contexts before it reaches the globals.
    EXPECT_EQ(lookupPostedValue(key), a.get());
    // The outer context observes it: a set goes there and the inner look-up still finds it.
    send(sel::BlackBoard::AddObserver, outer.get(), key, observer(), operation);
    setValue(key, b.get());
    EXPECT_EQ(send(sel::OODict::ValueForKey, outer.get(), key), b.get());
    EXPECT_EQ(lookupPostedValue(key), b.get());
    // The set of the first value happened before this observer was added and went to the globals,
    // so one notice is all there is.
    EXPECT_EQ(gHeard.size(), 1u);
    // A local set goes to the innermost context whether or not the key is observed there, and
    // hides the outer value until that context is popped.
    setLocalValue(key, c.get());
    EXPECT_EQ(lookupPostedValue(key), c.get());
    popContext();
    EXPECT_EQ(lookupPostedValue(key), b.get());
    popContext();
    EXPECT_EQ(lookupPostedValue(key), a.get());
    popContext();  // the globals stay
    EXPECT_EQ(contextDepth(), depth);
    // The globals outlive the test, so the key is taken out again.
    send(sel::OODict::RemoveKey, globals, key);
}

TEST_F(Observers, DeferredPostingsReachTheApplicationOnceAtTheFlush) {
    ObjRef key = atom("KernChars");
    ObjRef local = atom("LayerList");
    ObjRef globals = applicationGlobals();
    send(sel::BlackBoard::AddObserver, globals, key, observer(), operation);
    send(sel::BlackBoard::AddObserver, globals, local, observer(), operation);
    Retained first(newXInteger(10)), second(newXInteger(20)), third(newXInteger(30));
    // False starts the deferral: from here on postings are held back, and postingIsLive answers
    // false until the flush with true.
    flushBlackboards(false);
    postValue(key, first.get());
    // A second posting under the same key replaces the one being held, so the observer will hear
    // 20 and not 10.
    postValue(key, second.get());
    postLocalValue(local, third.get());
    EXPECT_TRUE(gHeard.empty());
    EXPECT_FALSE(postingIsLive());
    flushBlackboards(true);
    ASSERT_EQ(gHeard.size(), 2u);
    EXPECT_EQ(gHeard[0].key, local);  // local values first
    EXPECT_EQ(gHeard[1].value, second.get());  // only the later value
    // The one count left is the test's own holder.
    EXPECT_EQ(getReferenceCount(first.get()), 1);  // the held value was let go
    gHeard.clear();
    // After the flush posting is live again, so the observer hears this one at once.
    postValue(key, first.get());
    EXPECT_EQ(gHeard.size(), 1u);
    send(sel::BlackBoard::RemoveObserver, globals, kNullObject, gHeard[0].observer);
    send(sel::OODict::RemoveKey, globals, key);
    send(sel::OODict::RemoveKey, globals, local);
}

TEST(Facts, AtomsAreTheInternedNamesAndNumbersReadBack) {
    ObjRef stack = factAtom(Fact::CmdStack);
    ASSERT_NE(stack, kNullObject);
    Retained again(internName("CmdStack", cls::MName));
    EXPECT_EQ(again.get(), stack);
    // Two facts may share one atom, so an atom does not identify a single fact.
    EXPECT_EQ(factAtom(Fact::CmdMDictPut), factAtom(Fact::CmdMDictPut2));
    Retained seven(newXInteger(7));
    EXPECT_EQ(numberObjectInt(seven.get()), 7);
    // An object that is not a number reads as 0, and so does null; a caller cannot tell either
    // from a stored zero.
    EXPECT_EQ(numberObjectInt(factAtom(Fact::Yes)), 0);
    EXPECT_EQ(numberObjectInt(kNullObject), 0);
}

TEST(BBLib, SharedByUseCountAndGrownInStepsOfEight) {
    // The library is created with the class of the objects it will make, one for each key.
    Retained lib(sendClass(sel::BBLib::Create, cls::BBLib, cls::BlackBoard));
    EXPECT_EQ(send(sel::BBLib::Lookup, lib.get(), 5), kNullObject);
    EXPECT_EQ(bbLibCount(lib.get()), 0);  // a look-up makes nothing
    ObjRef first = send(sel::BBLib::Acquire, lib.get(), 5);
    // The first acquire makes the object, and the second returns the same one with its use count
    // raised to 2.
    EXPECT_EQ(send(sel::BBLib::Acquire, lib.get(), 5), first);
    EXPECT_TRUE(isMemberOf(first, cls::BlackBoard));
    // An extra hold, so the object can still be looked at once the library has dropped it.
    Retained watch(first);
    send(sel::BBLib::Release, lib.get(), 5);
    EXPECT_EQ(bbLibUses(lib.get(), 5), 1);
    send(sel::BBLib::Release, lib.get(), 5);
    EXPECT_EQ(send(sel::BBLib::Lookup, lib.get(), 5), kNullObject);
    // The library's own hold is gone with the last use, which leaves the test's.
    EXPECT_EQ(getReferenceCount(first), 1);
    send(sel::BBLib::Release, lib.get(), 99);  // not there: nothing
    for (int32_t key = 1; key <= 9; ++key) send(sel::BBLib::Acquire, lib.get(), key);
    // Nine entries don't fit in the first step of eight, so the capacity becomes 16.
    EXPECT_EQ(bbLibCapacity(lib.get()), 16);
    send(sel::BBLib::Release, lib.get(), 1);  // the last entry takes its place
    // Eight entries are left, which fit one step again, so the storage shrinks back.
    EXPECT_EQ(bbLibCapacity(lib.get()), 8);
    EXPECT_NE(send(sel::BBLib::Lookup, lib.get(), 9), kNullObject);
    EXPECT_EQ(send(sel::BBLib::Lookup, lib.get(), 1), kNullObject);
}

// Keys acquired and let go in a scrambled order, against a plain list kept the way the library
// keeps its entries (appended; a removed one replaced by the last): every key is found with its
// uses, and the entries stay in the list's order, through the key index's growing and shrinking.
TEST(BBLib, KeyIndexAnswersAsTheEntriesDo) {
    Retained lib(sendClass(sel::BBLib::Create, cls::BBLib, cls::TagDict));
    // The model's view of one library entry: its key, how many acquires are outstanding, and the
    // object the first acquire returned.
    struct Kept {
        int32_t key, uses;
        ObjRef object;
    };
    std::vector<Kept> model;
    // A plain linear search, kept simple on purpose of comparison: it shares nothing with the key
    // index being tested.
    auto position = [&](int32_t key) {
        return std::find_if(model.begin(), model.end(), [&](const Kept& k) { return k.key == key; });
    };
    // Compares count, order, object and uses for the whole model. A failed ASSERT here leaves the
    // lambda and not the test, so the label in the message says which check it was.
    auto check = [&](const char* when) {
        ASSERT_EQ(bbLibCount(lib.get()), static_cast<int32_t>(model.size())) << when;
        for (size_t i = 0; i < model.size(); ++i) {
            // The entries follow the object's fixed fields at equal spacing, with the key as the
            // first word of each. Reading them directly checks the stored order, which a look-up
            // by key would not show.
            const uint32_t at = static_cast<uint32_t>(baseSizeOf(cls::BBLib)) + static_cast<uint32_t>(i) * kBBLibEntrySize;
            ASSERT_EQ(readField<int32_t>(lib.get(), at), model[i].key) << when << " entry " << i;
            ASSERT_EQ(send(sel::BBLib::Lookup, lib.get(), model[i].key), model[i].object) << when;
            ASSERT_EQ(bbLibUses(lib.get(), model[i].key), model[i].uses) << when;
        }
    };
    // Keys that crowd the hash's slots (multiples of large powers of two), 0, negatives and a run.
    std::vector<int32_t> keys = {0, -1, INT32_MIN, INT32_MAX};
    for (int32_t i = 1; i <= 150; ++i) keys.push_back(i << 20);
    for (int32_t i = 1; i <= 150; ++i) keys.push_back(1000 + i);
    uint32_t seed = 12345;
    // A fixed seed makes the sequence the same on each run. The unsigned arithmetic wraps without
    // trouble, and the shift drops the low bits, which repeat soonest in a generator of this kind.
    auto next = [&] { return seed = seed * 1103515245u + 12345u, static_cast<int32_t>((seed >> 8) % keys.size()); };
    for (int32_t step = 0; step < 3000; ++step) {
        const int32_t key = keys[static_cast<size_t>(next())];
        // Found before the library is called; appending to the model may invalidate it, so it is
        // not used after the push.
        const auto kept = position(key);
        // Mostly acquire in the first half, mostly release in the second.
        const bool acquire = (step < 1500) ? (step % 4 != 3) : (step % 4 == 3);
        if (acquire) {
            const ObjRef object = send(sel::BBLib::Acquire, lib.get(), key);
            if (kept == model.end()) {
                model.push_back({key, 1, object});
            } else {
                ASSERT_EQ(object, kept->object);
                ++kept->uses;
            }
        } else {
            // Released even when the model does not have the key, since releasing an absent key
            // must change nothing.
            send(sel::BBLib::Release, lib.get(), key);
            if (kept != model.end() && --kept->uses == 0) {
                *kept = model.back();
                model.pop_back();
            }
        }
        if (step % 100 == 99) check("after a step");
    }
    // Drains what is left one use at a time. The position is looked up again on each round,
    // because removing an entry moves the last one into its place.
    for (const int32_t key : keys)
        while (position(key) != model.end()) {
            send(sel::BBLib::Release, lib.get(), key);
            const auto kept = position(key);
            if (--kept->uses == 0) {
                *kept = model.back();
                model.pop_back();
            }
        }
    check("emptied");
    EXPECT_EQ(send(sel::BBLib::Lookup, lib.get(), 0), kNullObject);
    EXPECT_NE(send(sel::BBLib::Acquire, lib.get(), 0), kNullObject);  // usable again
}

TEST(BBLib, CountsPastSixteenBits) {
    // The counts are the point here: moving the growing library on each of its 33,000 allocations
    // would take minutes under the stress switch and check nothing the other tests do not.
    TbxBlockMovingStressPause pause;
    Retained lib(sendClass(sel::BBLib::Create, cls::BBLib, cls::TagDict));
    // More than 32767, the largest signed 16-bit value, so a count or index kept in that width
    // would go wrong.
    constexpr int32_t kKeys = 33000;
    for (int32_t key = 0; key < kKeys; ++key) send(sel::BBLib::Acquire, lib.get(), key);
    EXPECT_EQ(bbLibCount(lib.get()), kKeys);
    EXPECT_NE(send(sel::BBLib::Lookup, lib.get(), kKeys - 1), kNullObject);
    // Released in the order acquired, so nearly every release moves the last entry to the front
    // part: dropping key 0 puts key 32999 first.
    for (int32_t key = 0; key < kKeys; ++key) send(sel::BBLib::Release, lib.get(), key);
    EXPECT_EQ(bbLibCount(lib.get()), 0);
}

TEST(Preferences, DefaultsAfterAReset) {
    // Each case pairs a preference number with its value after a reset. Number 2 is a 16.16 fixed
    // value, so its default of 10 is written 10 << 16.
    struct Case {
        int32_t n;
        int32_t value;
    } cases[] = {{5, 1}, {6, 0}, {15, 0x080E}, {17, 1}, {19, 1}, {21, 2}, {22, 1},
                 {23, 0}, {24, 4}, {29, 1}, {32, 8}, {2, 10 << 16}, {11, 0}};
    // The preference block is shared by the run, so the defaults are restored before they are
    // read.
    resetPreferences();
    for (const Case& c : cases) EXPECT_EQ(preferenceValue(c.n), c.value) << c.n;
    for (int32_t record : {36, 37, 48, 52, 55}) EXPECT_NE(preferenceRecordOf(record), nullptr) << record;
    // Number 24 reads as a plain value above and has no record, so asking for one gives null.
    EXPECT_EQ(preferenceRecordOf(24), nullptr);
    EXPECT_EQ(preferenceRecordOf(52)[6], 1);  // overwrite
    EXPECT_EQ(preferenceRecordOf(49)[0], 1);  // the equivalences dialog's first option
    // Preference 11 needs the byte of 10 as well.
    uint8_t* general = preferenceBlock() + kGeneralRecordOffset;
    // Byte 26 belongs to preference 11 and byte 25 to preference 10. After the reset byte 25 is
    // already set, so setting 26 is enough to turn 11 on, and clearing 25 turns it off again.
    general[26] = 1;
    EXPECT_EQ(preferenceValue(11), 1);
    general[25] = 0;
    EXPECT_EQ(preferenceValue(11), 0);
    // Puts the edited bytes back for whatever test runs next.
    resetPreferences();
}

}  // namespace

namespace {

TEST(Postings, NumbersAndSelections) {
    ObjRef size = factAtom(Fact::PointSize);
    // Raw 0x18000 is 1.5 in 16.16, a value that tells the fixed reading from the integer one.
    postReal(size, fixedFromRaw(0x18000));
    EXPECT_TRUE(isKindOf(lookupPostedValue(size), cls::TrellReal));
    EXPECT_EQ(fixedRaw(postedFixed(size)), 0x18000);
    EXPECT_EQ(lookupContextInteger(size), 2);  // 1.5 as an integer, rounded
    postInteger(size, 12);
    // A value posted as an integer also reads as fixed: 12 becomes 12 << 16.
    EXPECT_EQ(fixedRaw(postedFixed(size)), 12 << 16);
    // A fact that is no number reads as 0 both ways.
    postValue(size, factAtom(Fact::Yes));
    EXPECT_EQ(lookupContextInteger(size), 0);
    EXPECT_EQ(fixedRaw(postedFixed(size)), 0);
    send(sel::OODict::RemoveKey, applicationGlobals(), size);

    ObjRef selection = factAtom(Fact::CharSelection);
    // A null selection is posted as an empty list, so readers of this fact get a list in each of
    // the three cases here.
    postCharSelection(kNullObject);
    ObjRef posted = lookupPostedValue(selection);
    ASSERT_TRUE(isKindOf(posted, cls::MList));
    EXPECT_EQ(send(sel::MList::ObjectCount, posted), 0);
    Retained list(newList());
    postCharSelection(list.get());
    EXPECT_EQ(lookupPostedValue(selection), list.get());  // that very list
    Retained character(newXInteger(65));
    // A single object is wrapped in a new list of one; the list posted before is neither reused
    // nor added to.
    postCharSelection(character.get());
    posted = lookupPostedValue(selection);
    ASSERT_NE(posted, list.get());
    ASSERT_EQ(send(sel::MList::ObjectCount, posted), 1);
    EXPECT_EQ(ObjRef{send(sel::Array::ElementAt, posted, 0)}, character.get());
    send(sel::OODict::RemoveKey, applicationGlobals(), selection);
}

TEST(Postings, PackedHalvesAreUnsigned) {
    // The first number fills the upper 16 bits and the second the lower: 65 and 86 give 4259840 +
    // 86 = 4259926.
    EXPECT_EQ(packHalves(65, 86), (65 << 16) + 86);
    EXPECT_EQ(packHalves(3, 0xFFFF), 0x0003FFFF);
    EXPECT_EQ(packHalves(3, -1), 0x0003FFFF);  // a negative low half does not reach the high one
    EXPECT_EQ(packHalves(-1, 0), static_cast<int32_t>(0xFFFF0000u));
    // The upper number is cut to 16 bits too: 0x12345 keeps 0x2345.
    EXPECT_EQ(packHalves(0x12345, 1), 0x23450001);
}

TEST(Postings, CommandEntriesHoldTheirNumbersAndShapes) {
    internCommandAtoms();
    Retained target(sendClass(sel::Object::New, cls::OODict));
    Retained dictCommand(newCommand(cls::MDictCmd, kNullObject, 0));
    // 0xFFFF as the low half would disturb the high half if it were treated as signed, so it is
    // the value worth packing here.
    addPackedKeyEntry(dictCommand.get(), target.get(), 65, 0xFFFF);
    addPackedKeyValueEntry(dictCommand.get(), target.get(), 1, 2, 3, 4);
    ASSERT_EQ(recordCount(dictCommand.get()), 2);
    // Records start at byte 12 and are 16 bytes apart, with the key at 4 and the value at 8 inside
    // each. The second record's key is therefore at byte 32 and its value at 36.
    const ObjRef firstKey = readField<ObjRef>(dictCommand.get(), 12 + 4);
    EXPECT_EQ(xIntegerValue(firstKey), (65 << 16) | 0xFFFF);
    const ObjRef secondKey = readField<ObjRef>(dictCommand.get(), 12 + 16 + 4);
    const ObjRef secondValue = readField<ObjRef>(dictCommand.get(), 12 + 16 + 8);
    // The pair 1 and 2 packs to 0x00010002, and 3 and 4 to 0x00030004, so key and value cannot be
    // mistaken for each other.
    EXPECT_EQ(xIntegerValue(secondKey), 0x00010002);
    EXPECT_EQ(xIntegerValue(secondValue), 0x00030004);

    Retained tagCommand(newCommand(cls::TDictCmd, kNullObject, 0));
    Retained holder(sendClass(sel::Object::New, cls::TagDict));
    // A negative y checks that the sign survives the trip through the boxed point.
    recordPointValue(tagCommand.get(), holder.get(), 7, FixedPoint{fixedFromInt(3), fixedFromInt(-4)});
    recordTaggedRect(tagCommand.get(), holder.get(), 8, FixedRect{fixedFromInt(1), fixedFromInt(2), fixedFromInt(3), fixedFromInt(4)});
    ASSERT_EQ(recordCount(tagCommand.get()), 2);
    const TDictRecord point = tDictRecordAt(tagCommand.get(), 0);
    EXPECT_EQ(point.tag, 7);
    // The record keeps its value as a plain word, which is turned back into a handle before the
    // point is read out of it.
    const FixedPoint p = trellPointValue(ObjRef{point.value});
    EXPECT_EQ(fixedRaw(p.y), -4 << 16);
    const FixedRect r = trellRectValue(ObjRef{tDictRecordAt(tagCommand.get(), 1).value});
    EXPECT_EQ(fixedRaw(r.xmax), 3 << 16);
}

TEST(Postings, TheClipboardListLivesForTheRun) {
    // Nothing in the test creates the list; it must already be there when first asked for, and be
    // of the extended list class.
    ASSERT_NE(clipboardContents(), kNullObject);
    EXPECT_TRUE(isKindOf(clipboardContents(), cls::MListExt));
}

}  // namespace
