// Class tables, object creation, counting, class tests and sends.
#include <gtest/gtest.h>

#include "runtime/core/atom.h"
#include "runtime/core/layout.h"
#include "runtime/core/object.h"

namespace {

// Checks the object runtime from class tables up to live objects: selector values, record lookups,
// creation, counting, kind tests, resizing, body swapping and pooled bodies. New objects start
// with a count of zero, so a test either disposes of one directly or retains it first and lets
// release free it. Several tests write the handle record or the raw data themselves to reach
// states that normal calls would take long to reach, and put a usable value back before freeing.
// Failures are provoked under a frame that catches them, except in the last test, where a raise
// returns to its caller.
ObjRef makeAtom(int32_t elements = 0) { return newObject(cls::TestAtom, elements); }

// A selector value is its slot number times four: Copy is slot 1, Free slot 9, Compare slot 35.
// Object has slots 0 to 36, so the first one Atom adds is slot 37, value 148. Adding or moving a
// slot in Object shifts the values of its subclasses.
TEST(ClassTable, RootSlotsAndSelectorValues) {
    EXPECT_EQ(slotCountOf(cls::Object), 37);
    EXPECT_EQ(slotCountOf(cls::Atom), 61);
    EXPECT_EQ(sel::Object::ImportIntoCharacter.value, 0u);
    EXPECT_EQ(sel::Object::Copy.value, 4u);
    EXPECT_EQ(sel::Object::Free.value, 36u);
    EXPECT_EQ(sel::Object::Compare.value, 140u);
    EXPECT_EQ(sel::Atom::ElementCount.value, 148u);
    EXPECT_EQ(baseSizeOf(cls::Object), 2);
    EXPECT_EQ(baseSizeOf(cls::Atom), 4);
    EXPECT_EQ(baseSizeOf(cls::Array), 12);
}

TEST(ClassTable, RecordsAndNames) {
    EXPECT_STREQ(classRecordEntry(cls::Atom, "format"), "!");
    EXPECT_EQ(classRecordEntry(cls::Object, "format"), nullptr);
    EXPECT_EQ(classRecordEntry(cls::Atom, "no such key"), nullptr);
    EXPECT_STREQ(classNameOf(cls::Array), "Array");
    EXPECT_EQ(classIdForName("Array"), cls::Array);
    // An unknown name answers the root class, the same id as the name "Object" itself, so the id
    // alone does not tell a caller that the lookup failed.
    EXPECT_EQ(classIdForName("NoSuchClass"), cls::Object);
    EXPECT_EQ(classIdForName("Object"), cls::Object);
    // Starts at an id no class has, which shows that RecordEntry wrote the answer through the
    // pointer.
    ClassId id{-1};
    ObjRef a = makeAtom();
    EXPECT_STREQ(send(sel::Object::RecordEntry, a, "class_name", &id), "TestAtom");
    EXPECT_EQ(id, cls::TestAtom);
    EXPECT_STREQ(sendClass(sel::Object::ClassRecordEntry, cls::Atom, "format"), "!");
    dispose(a);
}

TEST(Objects, NewObjectIsZeroFilledWithItsClassWord) {
    ObjRef a = makeAtom(3);
    ASSERT_NE(a, kNullObject);
    EXPECT_EQ(classOf(a), cls::TestAtom);
    EXPECT_EQ(getReferenceCount(a), 0);
    EXPECT_EQ(readField<uint16_t>(a, 0), classWordFor(cls::TestAtom));
    EXPECT_EQ(elementCount(a), 3);
    const uint8_t* data = derefObject(a);
    // Starts at 2 because bytes 0 and 1 hold the class word. The element count of 3 does not
    // appear in the checked bytes either, since they are all zero.
    for (int32_t i = 2; i < dataSizeOf(a); ++i) EXPECT_EQ(data[i], 0) << i;
    dispose(a);
}

TEST(Objects, CountsSaturateAndLockedCountsAreFrozen) {
    ObjRef a = makeAtom();
    // One below the ceiling of 0x3FFF. The first retain reaches it, the second changes nothing,
    // and release does not count down from it: a saturated object can no longer be freed by
    // counting, so the word is set by hand before going on.
    handleRecord(a)->countWord = 0x3FFE;
    retain(a);
    EXPECT_EQ(getReferenceCount(a), 0x3FFF);
    retain(a);
    release(a);
    EXPECT_EQ(getReferenceCount(a), 0x3FFF);
    handleRecord(a)->countWord = 1;
    lockObject(a);
    release(a);  // frozen: neither counted down nor freed
    EXPECT_EQ(getReferenceCount(a), 1);
    unlockObject(a);
    release(a);  // frees it
    EXPECT_EQ(handleRecord(a)->countWord & kCountMask, 0xDEAD & kCountMask);
}

// Counting down from zero would wrap the word to 0xFFFF and switch on its flag bits too, hence the
// lock check. The object also survives the release, so it still has to be disposed of.
TEST(Objects, ReleaseAtZeroLeavesTheWordAlone) {
    ObjRef a = makeAtom();
    release(a);
    EXPECT_EQ(handleRecord(a)->countWord, 0);
    EXPECT_FALSE(isObjectLocked(a));
    dispose(a);
}

TEST(Objects, NullIsTolerated) {
    release(kNullObject);
    dispose(kNullObject);
    EXPECT_EQ(retain(kNullObject), kNullObject);
    ObjRef slot = kNullObject;
    releaseAndClear(&slot);
    disposeAndClear(&slot);
    EXPECT_EQ(slot, kNullObject);
    EXPECT_EQ(getReferenceCount(kNullObject), 0);
    // Null is not even a kind of the root class, unlike a live object.
    EXPECT_FALSE(isKindOf(kNullObject, cls::Object));
    EXPECT_STREQ(debugDescription(kNullObject), "Nil (00000000)");
}

TEST(Objects, ReleaseAndClearFreesAtZero) {
    // The second variable keeps the handle value after the slot is cleared. Its record can still
    // be read because no object is created in between that could take the handle over.
    ObjRef a = retain(makeAtom());
    ObjRef slot = a;
    releaseAndClear(&slot);
    EXPECT_EQ(slot, kNullObject);
    EXPECT_EQ(handleRecord(a)->countWord, 0xDEAD);  // freed handles are poisoned
}

TEST(Objects, CompareObjects) {
    ObjRef a = makeAtom();
    ObjRef b = makeAtom();
    // Null sorts before an object, and two different objects sort by handle. Which of the two
    // handles is lower is not fixed, so the last expectation is computed.
    struct Case { ObjRef x, y; int32_t expected; } cases[] = {
        {a, a, 0}, {kNullObject, kNullObject, 0}, {kNullObject, b, -1}, {a, kNullObject, 1},
        {a, b, a < b ? -1 : 1},
    };
    for (const Case& c : cases) EXPECT_EQ(compareObjects(c.x, c.y), c.expected);
    dispose(a);
    dispose(b);
}

TEST(Objects, ClassTests) {
    ObjRef a = makeAtom();
    EXPECT_TRUE(isKindOf(a, cls::Object));
    EXPECT_TRUE(isKindOf(a, cls::Atom));
    EXPECT_FALSE(isKindOf(a, cls::Array));
    EXPECT_TRUE(isMemberOf(a, cls::TestAtom));
    EXPECT_FALSE(isMemberOf(a, cls::Atom));
    EXPECT_TRUE(isSubclassOf(cls::Array, cls::Atom));
    // The root's parent is -1, the value that ends a walk up the parents.
    EXPECT_EQ(parentClassOf(cls::Object), ClassId{-1});
    dispose(a);
}

// The subclass test answers from the numbered class tree: for every pair of ids (reserved ones
// and the ends of the table included) it agrees with a walk up the parents.
TEST(Objects, SubclassTestAgreesWithTheParentChainForEveryPair) {
    // The slow reference answer. Of the ids passed below, -1 alone takes the first branch, and it
    // is under nothing, not even itself. A declared id climbs until it meets the ancestor or runs
    // past the root.
    auto byParents = [](ClassId id, ClassId ancestor) {
        if (id.value() < 0 || id.value() >= kClassCount || !isDeclaredClass(id)) return id == ancestor && id.value() >= 0;
        for (ClassId c = id; c.value() >= 0; c = parentClassOf(c))
            if (c == ancestor) return true;
        return false;
    };
    // Two tests that both answered false for everything would agree as well, so the positive
    // answers are counted and must exceed the table size.
    int32_t pairs = 0;
    for (int32_t a = -1; a < kClassCount; ++a) {
        for (int32_t b = -1; b < kClassCount; ++b) {
            const ClassId id{a}, ancestor{b};
            if (a >= 0 && !isDeclaredClass(id)) continue;  // a reserved id has no parent to walk
            ASSERT_EQ(isSubclassOf(id, ancestor), byParents(id, ancestor)) << a << " under " << b;
            pairs += isSubclassOf(id, ancestor) ? 1 : 0;
        }
    }
    EXPECT_GT(pairs, kClassCount);  // every class is its own, and most have ancestors besides
}

TEST(Objects, ImplementsSelectorExcludesTheStubs) {
    ObjRef a = makeAtom();
    EXPECT_TRUE(implementsSelector(a, cls::Object, sel::Object::Copy.value));
    EXPECT_FALSE(implementsSelector(a, cls::Atom, sel::Atom::Append.value));  // inherited trap
    // Asked of the class rather than of an object, the same inherited trap counts as implemented.
    EXPECT_TRUE(classImplementsSelector(cls::TestAtom, cls::Atom, sel::Atom::Append.value));
    EXPECT_FALSE(implementsSelector(a, cls::Array, sel::Object::Copy.value));  // not a kind of Array
    // Selectors beyond the class's slots (another branch's, or no class's at all) answer no, and
    // the chain walks that ask skip the object.
    ASSERT_GT(sel::Array::Sort.slot(), static_cast<uint32_t>(slotCountOf(cls::TestAtom)));
    // The second value is the first one past the last slot. The last two are multiples of four
    // whose slots, 0x1FFFFFFF and 0x3FFFFFFF, would index far outside the method table without a
    // range check.
    for (SelectorValue beyond : {sel::Array::Sort.value, SelectorValue(slotCountOf(cls::TestAtom) * 4),
                                 SelectorValue(0x7FFFFFFC), SelectorValue(0xFFFFFFFC)}) {
        EXPECT_FALSE(implementsSelector(a, cls::Object, beyond)) << beyond;
        send(sel::Object::BroadcastToChain, a, beyond, ClassId(cls::Object), 0);
        send(sel::Object::SendToFirstInChain, a, beyond, ClassId(cls::Object), 0);
    }
    // The inner handler checks the fields and rethrows, so that the outer macro can still check
    // the type. The code is a signed 16-bit value, so 0xBEEF has to be compared as -16657.
    EXPECT_THROW(
        {
            try {
                send(sel::Atom::Append, a, kNullObject);
            } catch (const Failure& f) {
                EXPECT_EQ(f.code, static_cast<int16_t>(0xBEEF));
                EXPECT_EQ(f.value, 0);
                throw;
            }
        },
        Failure);
    dispose(a);
}

TEST(Objects, UndeclaredClassTakesTheFatalPath) {
    // The class number appears in the text on stderr and not in the failure code, so the output of
    // both attempts is captured and searched afterwards.
    testing::internal::CaptureStderr();
    Failure failure{};
    EXPECT_FALSE(tryWithFailureFrame([] { newObject(ClassId{1000}, 0); }, &failure));
    EXPECT_EQ(failure.code, kErrOutOfMemory);
    EXPECT_FALSE(tryWithFailureFrame([] { sendClass(sel::Object::New, ClassId{300}); }, &failure));
    std::string text = testing::internal::GetCapturedStderr();
    EXPECT_NE(text.find("Invalid class 1000"), std::string::npos);
    EXPECT_NE(text.find("Invalid class 300"), std::string::npos);
}

TEST(Objects, ClassMessagesCreate) {
    ObjRef a = sendClass(sel::Object::NewWithCount, cls::TestAtom, 2);
    EXPECT_EQ(elementCount(a), 2);
    ObjRef b = sendClass(sel::Object::New, cls::TestPooled);
    EXPECT_EQ(classOf(b), cls::TestPooled);
    dispose(a);
    dispose(b);
}

TEST(Objects, SetElementCountZeroFillsAndSameCountIsANoOp) {
    ObjRef a = makeAtom(1);
    // Elements start at offset 12 and take 8 bytes, so this is the second word of element 0, at
    // offset 16. Growing to 40 must keep it and zero the same word of elements 1 to 39, the last
    // at offset 328.
    writeField<int32_t>(a, 12 + 4, 77);
    setElementCount(a, 40);
    EXPECT_EQ(elementCount(a), 40);
    EXPECT_EQ(readField<int32_t>(a, 12 + 4), 77);
    for (int32_t i = 1; i < 40; ++i) EXPECT_EQ(readField<int32_t>(a, 12 + 8 * i + 4), 0);
    // An unchanged offset shows that asking for the present count did not move the body.
    uint16_t offset = handleRecord(a)->dataOffset;
    setElementCount(a, 40);
    EXPECT_EQ(handleRecord(a)->dataOffset, offset);
    setElementCount(a, 2);
    setElementCount(a, 3);  // grows again within its block: the third element reads zero
    EXPECT_EQ(readField<int32_t>(a, 12 + 16 + 4), 0);
    dispose(a);
}

TEST(Objects, SwapContentsKeepsCounts) {
    ObjRef a = retain(makeAtom(2));
    ObjRef b = newObject(cls::TestPooled, 0);
    writeField<int32_t>(b, 4, 1234);
    // Class, data and element count change places, but the reference count stays with the handle.
    // That is why a, still counted once, is released below and b, at zero, is disposed of.
    swapContents(a, b);
    EXPECT_EQ(classOf(a), cls::TestPooled);
    EXPECT_EQ(classOf(b), cls::TestAtom);
    EXPECT_EQ(readField<int32_t>(a, 4), 1234);
    EXPECT_EQ(getReferenceCount(a), 1);
    EXPECT_EQ(getReferenceCount(b), 0);
    EXPECT_EQ(elementCount(b), 2);
    EXPECT_TRUE(verifyZones());
    release(a);
    dispose(b);
}

// A pooled body is taken again by a new object and by a copy alike (a copy that never took one
// left one more body in the pool each time it was freed).
TEST(Objects, PooledBodiesAreReusedByNewObjectsAndCopies) {
    ObjRef a = newObject(cls::TestPooled, 0);
    // Copied by value, because dispose changes the record. Zone and offset together identify the
    // body, whichever handle it ends up under.
    HandleRecord before = *handleRecord(a);
    dispose(a);
    ObjRef b = newObject(cls::TestPooled, 0);
    EXPECT_EQ(handleRecord(b)->zone, before.zone);
    EXPECT_EQ(handleRecord(b)->dataOffset, before.dataOffset);
    EXPECT_EQ(readField<int32_t>(b, 4), 0);  // zero-filled again

    // The first body is in use by b again, so this object has a different one, which is the body
    // the copy must pick up.
    ObjRef pooled = newObject(cls::TestPooled, 0);
    HandleRecord kept = *handleRecord(pooled);
    dispose(pooled);  // its body waits in the pool
    // A reused body must carry the source's data and not zeros or leftovers, so the source gets a
    // recognisable value first.
    writeField<int32_t>(b, 8, 99);
    ObjRef copy = send(sel::Object::Copy, b);
    EXPECT_TRUE(handleRecord(copy)->zone == kept.zone && handleRecord(copy)->dataOffset == kept.dataOffset);
    EXPECT_EQ(readField<int32_t>(copy, 8), 99);
    EXPECT_EQ(getReferenceCount(copy), 0);
    dispose(copy);
    dispose(b);
    EXPECT_TRUE(verifyZones());
}

TEST(Objects, DebugDescription) {
    ObjRef a = makeAtom();
    char expected[64];
    // The handle is printed as eight lowercase hex digits with leading zeros, the same form as the
    // zeros shown for null.
    std::snprintf(expected, sizeof expected, "TestAtom (%08x)", static_cast<unsigned>(a.id()));
    EXPECT_STREQ(debugDescription(a), expected);
    dispose(a);
}

}  // namespace

namespace {

// With no frame installed a raise returns: every raise site answers its stated value at once.
TEST(NoFrame, RaiseSitesReturnTheirStatedValues) {
    ObjRef a = newObject(cls::TestAtom, 1);
    // Keeps the text of the raises out of the test output. The capture has to be ended below,
    // since only one can be active at a time.
    testing::internal::CaptureStderr();
    {
        NoFailureFrameScope noFrame;
        EXPECT_EQ(send(sel::Atom::GetAt, a, 0), 0);  // the abstract trap answers zero
        EXPECT_EQ(newObject(ClassId{1000}, 0), kNullObject);  // "Invalid class", then nothing made
        uint8_t* data = derefObject(a);
        writeAt<uint16_t>(data, 1000 * 4);           // a damaged class word
        // With no usable class the element position cannot be worked out, so the answer is the
        // start of the data and not an address for element 3.
        EXPECT_EQ(elementAddress(data, 3), data);
        // Restored before the object is used again: dispose below needs a valid class.
        writeAt<uint16_t>(data, classWordFor(cls::TestAtom));
        EXPECT_EQ(newObject(cls::TestAtom, -1), kNullObject);
    }
    testing::internal::GetCapturedStderr();
    dispose(a);
}

}  // namespace
