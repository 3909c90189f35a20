// The tagged dictionary: typed reads, combining stores, the keep and hold requests, the sticky
// bits, counted values through copies and removal, and the deep flag walk.
#include <gtest/gtest.h>

#include "tests/support/runtimetesting.h"

#include "runtime/core/atom.h"
#include "runtime/core/forward.h"
#include "runtime/containers/array.h"
#include "runtime/containers/dict.h"
#include "runtime/containers/tagdict.h"

#include <vector>

namespace {

ObjRef newTagDict() { return retain(sendClass(sel::Object::New, cls::TagDict)); }

bool isFreed(ObjRef h) { return handleRecord(h)->countWord == 0xDEAD; }

TaggedValue entryAt(ObjRef dict, int32_t i) {
    TaggedValue e{};
    send(sel::Array::GetElement, dict, i, static_cast<void*>(&e));
    return e;
}

// Replaces one slot of a class's method table for a scope.
// A tag-name table for a scope.
class TagNames {
public:
    explicit TagNames(ObjRef (*names)(int32_t)) : fSaved(forwardCalls().getTagName) {
        forwardCalls().getTagName = names;
    }
    ~TagNames() { forwardCalls().getTagName = fSaved; }

private:
    ObjRef (*fSaved)(int32_t);
};

TEST(TagDict, ClassAndOrder) {
    EXPECT_EQ(elementSizeOf(cls::TagDict), 8);
    EXPECT_STREQ(classRecordEntry(cls::TagDict, "indexed_format"), "SSl");
    ObjRef d = newTagDict();
    for (int32_t tag : {0xFFFF, 7, 300, 0}) send(sel::Object::SetLong, d, tag, 0, tag);
    std::vector<int32_t> tags;
    for (int32_t i = 0; i < arrayCount(d); ++i) tags.push_back(entryAt(d, i).tag);
    EXPECT_EQ(tags, (std::vector<int32_t>{0, 7, 300, 0xFFFF}));  // unsigned 16-bit tags
    EXPECT_EQ(send(sel::Object::GetValue, d, 0xFFFF), 0xFFFF);
    EXPECT_EQ(send(sel::TagDict::GetPointer, d, 300), 300);
    EXPECT_EQ(send(sel::Object::Length, d), 4);
    release(d);
}

// Most entries are opened in place, without growing the array through its messages; the
// dictionaries below take that way (made with room, and grown with room), the general one (a
// growth mask, so the capacity rounds) or both, and must all hold the same entries with storage
// that matches their count after every store and removal.
TEST(TagDict, EntriesOpenedInPlaceAgreeWithTheGeneralGrowth) {
    ObjRef roomy = retain(dictNewWithRoom(cls::TagDict, 64));
    ObjRef plain = newTagDict();
    ObjRef masked = retain(sendClass(sel::Dict::NewWithGranularity, cls::TagDict, 15));
    const ObjRef dicts[] = {roomy, plain, masked};
    uint32_t seed = 12345;
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int32_t step = 0; step < 400; ++step) {
        const int32_t tag = static_cast<int32_t>(next() % 97);
        const bool remove = step % 5 == 4;
        for (ObjRef d : dicts) {
            if (remove) send(sel::Object::RemoveValue, d, tag);
            else send(sel::Object::SetLong, d, tag, 0, step);
        }
        for (ObjRef d : dicts) {
            const int32_t count = arrayCount(d);
            const int32_t capacity = d == masked ? (count + 15) & ~15 : count;
            ASSERT_EQ(arrayCapacity(d), capacity) << step;
            ASSERT_EQ(dataSizeOf(d), baseSizeOf(cls::TagDict) + capacity * 8) << step;
        }
        ASSERT_EQ(arrayCount(roomy), arrayCount(plain)) << step;
        ASSERT_EQ(arrayCount(masked), arrayCount(plain)) << step;
        for (int32_t i = 0; i < arrayCount(plain); ++i) {
            const TaggedValue p = entryAt(plain, i);
            for (ObjRef d : {roomy, masked}) {
                const TaggedValue e = entryAt(d, i);
                ASSERT_EQ(e.tag, p.tag) << step << " " << i;
                ASSERT_EQ(e.flags, p.flags) << step << " " << i;
                ASSERT_EQ(e.value, p.value) << step << " " << i;
            }
            if (i > 0) {
                ASSERT_LT(entryAt(plain, i - 1).tag, p.tag);
            }
        }
    }
    for (ObjRef d : dicts) release(d);
}

TEST(TagDict, TypedReads) {
    struct Case {
        int32_t kind, stored;
        int16_t asShort;
        int32_t asLong;
        Fixed asFixed;
    } cases[] = {
        {kTagKindFixed, 0x00028000, -32768, 3, fixedFromRaw(0x00028000)},  // 2.5 rounds to 3
        {kTagKindFixed, static_cast<int32_t>(0xFFFD8000u), -32768, -3, fixedFromRaw(static_cast<int32_t>(0xFFFD8000u))},
        {kTagKindInteger, 3, 3, 3, fixedFromRaw(0x00030000)},
        {kTagKindInteger, -1, -1, -1, fixedFromRaw(static_cast<int32_t>(0xFFFF0000u))},
        {kTagKindInteger, 0x12345, 0x2345, 0x12345, fixedFromRaw(0x23450000)},  // taken times 65536, wrapping
        {kTagKindClass, 3, 3, 3, fixedFromRaw(3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " value " << std::hex << c.stored);
        ObjRef d = newTagDict();
        send(sel::Object::SetValue, d, 9, c.kind, c.stored);
        EXPECT_EQ(send(sel::Object::GetValue, d, 9), c.stored);
        EXPECT_EQ(send(sel::Object::GetShort, d, 9), c.asShort);
        EXPECT_EQ(send(sel::Object::GetLong, d, 9), c.asLong);
        EXPECT_EQ(send(sel::Object::GetFixed, d, 9), c.asFixed);
        int32_t kind = -1;
        EXPECT_EQ(send(sel::Object::GetValueAndType, d, 9, &kind), c.stored);
        EXPECT_EQ(kind, c.kind);
        release(d);
    }
}

TEST(TagDict, AbsentTags) {
    ObjRef d = newTagDict();
    int32_t kind = 77;
    EXPECT_EQ(send(sel::Object::GetValueAndType, d, 5, &kind), 0);
    EXPECT_EQ(kind, 77);
    EXPECT_EQ(send(sel::Object::GetValueAndType, d, 5, nullptr), 0);
    EXPECT_FALSE(send(sel::Object::HasValue, d, 5));
    EXPECT_EQ(send(sel::Object::GetLong, d, 5), 0);
    send(sel::Object::RemoveValue, d, 5);
    send(sel::Object::SetShort, d, 5, 0, 0x12345);
    EXPECT_EQ(send(sel::Object::GetValue, d, 5), 0x2345);
    EXPECT_EQ(entryAt(d, 0).flags, kTagKindClass);
    release(d);
}

// Operation bits combine with a stored 0x0F: 1 OR, 2 XOR, 3 AND, any other XOR. The stored kind
// stays; on an absent tag the value is stored as given.
TEST(TagDict, CombiningStores) {
    struct Case { int32_t operation, expected; } cases[] = {
        {0x000, 0x3C}, {0x100, 0x3F}, {0x200, 0x33}, {0x300, 0x0C}, {0x400, 0x33}, {0xF00, 0x33},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        ObjRef d = newTagDict();
        send(sel::Object::SetFixed, d, 1, 0, fixedFromRaw(0x0F));
        send(sel::Object::SetLong, d, 1, c.operation, 0x3C);
        EXPECT_EQ(send(sel::Object::GetValue, d, 1), c.expected);
        EXPECT_EQ(entryAt(d, 0).flags, c.operation == 0 ? kTagKindInteger : kTagKindFixed);
        send(sel::Object::SetLong, d, 2, c.operation, 0x3C);
        EXPECT_EQ(send(sel::Object::GetValue, d, 2), 0x3C);
        release(d);
    }
}

TEST(TagDict, KeepAndHold) {
    ObjRef d = newTagDict();
    Retained old(newObject(cls::TestAtom, 0));
    Retained other(newObject(cls::TestAtom, 0));
    send(sel::Object::SetObject, d, 4, 0, old.get());
    EXPECT_EQ(getReferenceCount(old.get()), 2);

    send(sel::Object::SetObject, d, 4, kTagKeep, other.get());
    EXPECT_EQ(ObjRef{send(sel::Object::GetValue, d, 4)}, old.get());
    EXPECT_EQ(getReferenceCount(other.get()), 1);

    // Storing again what only the entry keeps alive.
    ObjRef only = old.get();
    old = Retained();
    EXPECT_EQ(getReferenceCount(only), 1);
    send(sel::Object::SetObject, d, 4, kTagHold, only);
    EXPECT_FALSE(isFreed(only));
    EXPECT_EQ(getReferenceCount(only), 1);

    // A fresh object that the store does not keep is freed by the hold's release.
    ObjRef fresh = newObject(cls::TestAtom, 0);
    send(sel::Object::SetObject, d, 4, kTagKeep | kTagHold, fresh);
    EXPECT_TRUE(isFreed(fresh));

    // Replacing releases the old value.
    send(sel::Object::SetObject, d, 4, 0, other.get());
    EXPECT_TRUE(isFreed(only));
    EXPECT_EQ(getReferenceCount(other.get()), 2);
    release(d);
    EXPECT_EQ(getReferenceCount(other.get()), 1);
}

// Bits 15 and 14 stay on an entry once set. A value stored into an uncounted entry is not
// retained, and a hold never releases it there: the entry would be left with a freed object.
TEST(TagDict, StickyBits) {
    ObjRef d = newTagDict();
    send(sel::Object::SetLong, d, 1, kTagTransient, 5);
    send(sel::Object::SetFixed, d, 1, 0, fixedFromRaw(6));

    EXPECT_EQ(entryAt(d, 0).flags, kTagTransient | kTagKindFixed);

    Retained a(newObject(cls::TestAtom, 0));
    send(sel::Object::SetObject, d, 2, kTagUncounted, a.get());
    EXPECT_EQ(getReferenceCount(a.get()), 1);
    Retained b(newObject(cls::TestAtom, 0));
    send(sel::Object::SetObject, d, 2, 0, b.get());
    EXPECT_EQ(entryAt(d, 1).flags, kTagUncounted | kTagKindObject);
    EXPECT_EQ(getReferenceCount(a.get()), 1);
    EXPECT_EQ(getReferenceCount(b.get()), 1);

    ObjRef fresh = newObject(cls::TestAtom, 0);
    send(sel::Object::SetObject, d, 2, kTagHold, fresh);
    EXPECT_FALSE(isFreed(fresh));
    EXPECT_EQ(ObjRef{send(sel::Object::GetValue, d, 2)}, fresh);
    send(sel::Object::RemoveValue, d, 2);  // not counted: nothing released
    EXPECT_FALSE(isFreed(fresh));
    dispose(fresh);
    release(d);
}

// A store that raises after taking its hold gives the hold back.
void raisingSetElement(SelectorValue, ObjRef, int32_t, const void*) { raiseError(kErrOutOfMemory, 0); }

TEST(TagDict, HoldIsReleasedWhenTheStoreRaises) {
    ObjRef d = newTagDict();
    Retained kept(newObject(cls::TestAtom, 0));
    ObjRef fresh = newObject(cls::TestAtom, 0);
    {
        SlotPatch patch(cls::TagDict, sel::Array::SetElement.value,
                        reinterpret_cast<Method>(&raisingSetElement));
        Failure failure{};
        EXPECT_FALSE(tryWithFailureFrame(
            [&] { send(sel::Object::SetObject, d, 3, kTagHold, kept.get()); }, &failure));
        EXPECT_EQ(failure.code, kErrOutOfMemory);
        EXPECT_FALSE(tryWithFailureFrame([&] { send(sel::Object::SetObject, d, 3, kTagHold, fresh); }));
    }
    EXPECT_EQ(getReferenceCount(kept.get()), 1);
    EXPECT_TRUE(isFreed(fresh));
    release(d);
}

// The store of a class that keeps TagDict's entry write and read does both without sending; with
// either slot replaced it sends, and a script of every kind of store must end the same both ways.
Method gForwardedSetElement = nullptr;
Method gForwardedGetElement = nullptr;
int32_t gForwardedCalls = 0;
void forwardingSetElement(SelectorValue s, ObjRef self, int32_t index, const void* record) {
    ++gForwardedCalls;
    reinterpret_cast<void (*)(SelectorValue, ObjRef, int32_t, const void*)>(gForwardedSetElement)(s, self, index, record);
}
void forwardingGetElement(SelectorValue s, ObjRef self, int32_t index, void* record) {
    ++gForwardedCalls;
    reinterpret_cast<void (*)(SelectorValue, ObjRef, int32_t, void*)>(gForwardedGetElement)(s, self, index, record);
}

TEST(TagDict, StoresWithoutSendingAnswerAsTheMessages) {
    auto run = [] {
        std::vector<Retained> kept;
        for (int32_t i = 0; i < 3; ++i) kept.emplace_back(newObject(cls::TestAtom, 0));
        ObjRef fresh[3];
        for (ObjRef& f : fresh) f = newObject(cls::TestAtom, 0);
        ObjRef d = retain(dictNewWithRoom(cls::TagDict, 4));
        const ObjRef a = kept[0].get(), b = kept[1].get(), c = kept[2].get();
        struct Store { int32_t tag, flags; bool fixed; int32_t value; } script[] = {
            {9, 0, false, 5},          {9, kTagOperationOr, true, 3},  {9, kTagOperationXor, false, 0x11},
            {9, kTagOperationAnd, false, 0x1E}, {9, 0xF00, false, 1}, {9, kTagKeep, false, 99},
            {7, kTagTransient, false, 7}, {7, 0, false, 8},        {7, kTagKeep | kTagOperationOr, false, 1},
            {5, kTagKindClass, false, 0x1234}, {3, kTagKindObject | kTagHold, false, fresh[0].id()},
            {3, kTagKindObject | kTagHold, false, a.id()}, {3, kTagKindObject, false, a.id()},
            {2, kTagKindObject | kTagUncounted, false, b.id()}, {2, kTagKindObject | kTagHold, false, fresh[1].id()},
            {2, kTagKindObject, false, c.id()}, {1, kTagKindObject | kTagHold | kTagKeep, false, fresh[2].id()},
            {4, kTagKindObject, false, b.id()}, {4, kTagKindInteger, false, 12}, {4, kTagKindFixed | kTagOperationOr, false, 6},
            {8, kTagKindObject | kTagHold, false, c.id()}, {6, kTagKindObject | kTagHold, false, c.id()},
        };
        for (const Store& st : script) {
            if (st.fixed) send(sel::Object::SetFixed, d, st.tag, st.flags, fixedFromRaw(st.value));
            else send(sel::Object::SetValue, d, st.tag, st.flags, st.value);
        }
        // Objects are named by their place in the run, so two runs compare.
        auto named = [&](int32_t word) -> int64_t {
            for (int32_t i = 0; i < 3; ++i) {
                if (word == kept[static_cast<size_t>(i)].get().id()) return 1000 + i;
                if (word == fresh[i].id()) return 2000 + i;
            }
            return word;
        };
        std::vector<int64_t> state;
        for (int32_t i = 0; i < arrayCount(d); ++i) {
            const TaggedValue e = entryAt(d, i);
            state.insert(state.end(), {e.tag, e.flags, (e.flags & kTagKindMask) == kTagKindObject ? named(e.value) : e.value});
        }
        for (const Retained& k : kept) state.push_back(getReferenceCount(k.get()));
        for (ObjRef f : fresh) state.push_back(isFreed(f) ? -1 : getReferenceCount(f));
        release(d);
        for (ObjRef f : fresh) state.push_back(isFreed(f));
        return state;
    };
    gForwardedCalls = 0;
    const std::vector<int64_t> direct = run();
    EXPECT_EQ(gForwardedCalls, 0);
    gForwardedSetElement = methodFor(cls::TagDict, sel::Array::SetElement.value);
    gForwardedGetElement = methodFor(cls::TagDict, sel::Array::GetElement.value);
    for (SelectorValue replaced : {sel::Array::SetElement.value, sel::Array::GetElement.value}) {
        SCOPED_TRACE(replaced);
        const bool set = replaced == sel::Array::SetElement.value;
        SlotPatch patch(cls::TagDict, replaced,
                        set ? reinterpret_cast<Method>(&forwardingSetElement) : reinterpret_cast<Method>(&forwardingGetElement));
        gForwardedCalls = 0;
        EXPECT_EQ(run(), direct);
        EXPECT_GT(gForwardedCalls, 0);
    }
}

Method gForwardedSetLong = nullptr;
void forwardingSetLong(SelectorValue s, ObjRef self, int32_t tag, int32_t flags, int32_t value) {
    ++gForwardedCalls;
    reinterpret_cast<void (*)(SelectorValue, ObjRef, int32_t, int32_t, int32_t)>(gForwardedSetLong)(s, self, tag, flags,
                                                                                                    value);
}

// Stores given together leave what the same stores sent one by one leave: the entries, the
// storage, the counts of kept objects and which fresh ones were freed. They go in at once only
// into an empty dictionary with room whose class answers the setters itself and with rising tags;
// every other case is sent store by store.
TEST(TagDict, StoresGivenTogetherAnswerAsStoresSentOneByOne) {
    enum Dict { Roomy, RoomyWithAnEntry, WithoutRoom };
    auto run = [](Dict kind, bool together, bool falling) {
        Retained kept(newObject(cls::TestAtom, 0));
        ObjRef fresh[2];
        for (ObjRef& f : fresh) f = newObject(cls::TestAtom, 0);
        ObjRef d =
            retain(kind == WithoutRoom ? sendClass(sel::Object::New, cls::TagDict) : dictNewWithRoom(cls::TagDict, 16));
        if (kind == RoomyWithAnEntry) send(sel::Object::SetLong, d, 40, 0, 1);
        std::vector<TaggedStore> stores = {
            {TaggedStore::Object, 3, kTagKeep | kTagHold, fresh[0].id()},
            {TaggedStore::Long, 5, kTagKeep | kTagOperationOr, 7},
            {TaggedStore::Fixed, 9, kTagTransient, fixedRaw(fixedFromInt(3))},
            {TaggedStore::Object, 12, kTagUncounted, kept.get().id()},
            {TaggedStore::Object, 20, kTagHold, fresh[1].id()},
            {TaggedStore::Object, 21, 0, kept.get().id()},
            {TaggedStore::Long, 60, 0, -4},
        };
        // Falling tags meet each other: the second store to a tag combines, keeps or replaces.
        if (falling)
            for (TaggedStore& st : stores) st.tag = 30 - st.tag % 4;
        if (together) sendTaggedStores(d, stores.data(), static_cast<int32_t>(stores.size()));
        else
            for (const TaggedStore& st : stores) sendTaggedStore(d, st);
        auto named = [&](int32_t word) -> int64_t {
            if (word == kept.get().id()) return 1000;
            for (int32_t i = 0; i < 2; ++i)
                if (word == fresh[i].id()) return 2000 + i;
            return word;
        };
        std::vector<int64_t> state{arrayCount(d), arrayCapacity(d), dataSizeOf(d)};
        for (int32_t i = 0; i < arrayCount(d); ++i) {
            const TaggedValue e = entryAt(d, i);
            state.insert(state.end(),
                         {e.tag, e.flags, (e.flags & kTagKindMask) == kTagKindObject ? named(e.value) : e.value});
        }
        state.push_back(getReferenceCount(kept.get()));
        for (ObjRef f : fresh) state.push_back(isFreed(f) ? -1 : getReferenceCount(f));
        release(d);
        for (ObjRef f : fresh) state.push_back(isFreed(f));
        return state;
    };
    for (const Dict kind : {Roomy, RoomyWithAnEntry, WithoutRoom}) {
        for (const bool falling : {false, true}) {
            SCOPED_TRACE(testing::Message() << "dictionary " << kind << ", falling tags " << falling);
            const std::vector<int64_t> oneByOne = run(kind, false, falling);
            EXPECT_EQ(run(kind, true, falling), oneByOne);
            // A class whose setter is its own gets every store sent, and still the same result.
            gForwardedSetLong = methodFor(cls::TagDict, sel::Object::SetLong.value);
            SlotPatch patch(cls::TagDict, sel::Object::SetLong.value, reinterpret_cast<Method>(&forwardingSetLong));
            gForwardedCalls = 0;
            EXPECT_EQ(run(kind, true, falling), oneByOne);
            EXPECT_EQ(gForwardedCalls, kind == RoomyWithAnEntry ? 3 : 2);  // the first entry is a SetLong too
        }
    }
}

TEST(TagDict, CopyRemoveAndFree) {
    Retained a(newObject(cls::TestAtom, 0));
    Retained b(newObject(cls::TestAtom, 0));
    ObjRef d = newTagDict();
    send(sel::Object::SetObject, d, 1, 0, a.get());
    send(sel::Object::SetObject, d, 2, kTagUncounted, b.get());
    send(sel::Object::SetLong, d, 3, 0, 42);
    ObjRef copy = retain(send(sel::Object::Copy, d));
    EXPECT_EQ(getReferenceCount(a.get()), 3);
    EXPECT_EQ(getReferenceCount(b.get()), 1);
    send(sel::Object::RemoveValue, copy, 1);
    EXPECT_EQ(getReferenceCount(a.get()), 2);
    EXPECT_FALSE(send(sel::Object::HasValue, copy, 1));
    EXPECT_EQ(send(sel::Object::GetValue, copy, 3), 42);
    release(copy);
    send(sel::Dict::RemoveAll, d);
    EXPECT_EQ(arrayCapacity(d), 0);
    EXPECT_EQ(getReferenceCount(a.get()), 1);
    EXPECT_EQ(getReferenceCount(b.get()), 1);
    send(sel::Object::SetObject, d, 1, 0, a.get());
    release(d);
    EXPECT_EQ(getReferenceCount(a.get()), 1);
}

ObjRef gName = kNullObject;
ObjRef nameForTag5(int32_t tag) { return tag == 5 ? gName : kNullObject; }

// The flag walk reaches tag names and counted values but skips transient entries, and does
// nothing on a locked dictionary.
TEST(TagDict, SetFlagsDeep) {
    Retained name(newObject(cls::TestAtom, 0));
    Retained value(newObject(cls::TestAtom, 0));
    Retained hidden(newObject(cls::TestAtom, 0));
    Retained uncounted(newObject(cls::TestAtom, 0));
    gName = name.get();
    TagNames names(&nameForTag5);
    ObjRef d = newTagDict();
    send(sel::Object::SetObject, d, 5, 0, value.get());
    send(sel::Object::SetObject, d, 6, kTagTransient, hidden.get());
    send(sel::Object::SetObject, d, 7, kTagUncounted, uncounted.get());

    lockObject(d);
    send(sel::Atom::SetFlagsDeep, d, 0x10, static_cast<int32_t>(FlagMode::Set));
    unlockObject(d);
    EXPECT_EQ(atomFlags(value.get()), 0);

    send(sel::Atom::SetFlagsDeep, d, 0x10, static_cast<int32_t>(FlagMode::Set));
    EXPECT_EQ(atomFlags(name.get()), 0x10);
    EXPECT_EQ(atomFlags(value.get()), 0x10);
    EXPECT_EQ(atomFlags(hidden.get()), 0);
    EXPECT_EQ(atomFlags(uncounted.get()), 0);
    EXPECT_FALSE(isObjectLocked(d));
    release(d);
}

ObjRef gChangedAspect{-1};
void recordChanged(SelectorValue, ObjRef, ObjRef aspect) { gChangedAspect = aspect; }

TEST(TagDict, TagChangedNamesTheTag) {
    Retained name(newObject(cls::TestAtom, 0));
    gName = name.get();
    TagNames names(&nameForTag5);
    ObjRef d = newTagDict();
    SlotPatch patch(cls::TagDict, sel::Object::Changed.value, reinterpret_cast<Method>(&recordChanged));
    send(sel::Object::TagChanged, d, 5);
    EXPECT_EQ(gChangedAspect, name.get());
    send(sel::Object::TagChanged, d, 6);
    EXPECT_EQ(gChangedAspect, kNullObject);
    release(d);
}

}  // namespace
