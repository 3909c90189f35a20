// Field layouts and the Atom class: composition, the field walks, flags.
#include <gtest/gtest.h>

#include "runtime/core/atom.h"

namespace {

// TestAtom: fields "@l" at 4 (reference, long), elements "@l" of 8 bytes from 12.
constexpr uint32_t kRef = 4;
constexpr uint32_t kLong = 8;

TEST(Layouts, Composition) {
    EXPECT_STREQ(formatOfClass(cls::Atom), "!");
    EXPECT_STREQ(formatOfClass(cls::Array), "##");
    // A class with no format of its own has its parent's full layout.
    int checked = 0;
    for (int32_t n = cls::Array.value(); n < kClassCount; ++n) {
        const ClassId id{n};
        // Passes over numbers with no class and classes that declare a format themselves.
        if (!isDeclaredClass(id) || classRecordEntry(id, "format") != nullptr) continue;
        if (parentClassOf(id) <= cls::Atom) continue;  // Object and Atom contribute nothing
        EXPECT_STREQ(formatOfClass(id), formatOfClass(parentClassOf(id))) << classNameOf(id);
        ++checked;
    }
    // Without this the loop could skip every class and still pass.
    EXPECT_GT(checked, 0);
    EXPECT_STREQ(formatOfClass(cls::TestAtom), "@l");
    EXPECT_STREQ(elementLayoutOfClass(cls::TestAtom), "@l");
    EXPECT_STREQ(formatOfClass(cls::Object), "");
    char buffer[kLayoutCapacity] = "";
    composeLayout(cls::TestAtom, buffer, "format", cls::Object);  // stop below Atom: includes "!"
    EXPECT_STREQ(buffer, "!@l");
    EXPECT_STREQ(classNameCached(cls::TestAtom), "TestAtom");
    // The terms follow the letters in order: C and c take 1 byte, S and s 2, L, l and f 4, d 8 and
    // + 28, 54 in all.
    EXPECT_EQ(layoutWidth("CcSsLlfd+"), 1 + 1 + 2 + 2 + 4 + 4 + 4 + 8 + 28);
}

TEST(Layouts, SetFieldsFromWordsRetainsAndReleases) {
    ObjRef owner = newObject(cls::TestAtom, 0);
    ObjRef first = newObject(cls::TestPooled, 0);
    ObjRef second = newObject(cls::TestPooled, 0);
    // Gives first a reference of the test's own, so it outlives its replacement in the field. The
    // second object gets none and is freed when the field is cleared.
    retain(first);
    int32_t words[] = {first.id(), 42};
    setFieldsFromWords(words, "@l", owner, kRef);
    // The test's reference and the one taken by the field.
    EXPECT_EQ(getReferenceCount(first), 2);
    EXPECT_EQ(readField<int32_t>(owner, kLong), 42);
    int32_t replace[] = {second.id(), 7};
    setFieldsFromWords(replace, "@l", owner, kRef);
    EXPECT_EQ(getReferenceCount(first), 1);
    EXPECT_EQ(getReferenceCount(second), 1);
    int32_t clear[] = {0, 0};
    setFieldsFromWords(clear, "@l", owner, kRef);  // frees second
    // The handle record can still be read after the object is gone; this count word marks it as
    // freed.
    EXPECT_EQ(handleRecord(second)->countWord, 0xDEAD);
    release(first);
    dispose(owner);
}

TEST(Layouts, RoomAndTransientCodes) {
    // Two elements of 8 bytes give room from 12 up to 28; the fields written below end at 24.
    ObjRef owner = newObject(cls::TestAtom, 2);
    // "C$S" takes two words and skips one byte; "d" takes two words.
    int32_t words[] = {0x1FF, 0x12345, 0, 0x3FF00000};
    // C puts the low byte of 0x1FF at 12, $ passes over 13, S puts the low half of 0x12345 at 14,
    // and d joins the last two words, low word first, into 1.0 at 16.
    setFieldsFromWords(words, "C$Sd", owner, 12);
    EXPECT_EQ(readField<uint8_t>(owner, 12), 0xFF);
    EXPECT_EQ(readField<uint8_t>(owner, 13), 0);
    EXPECT_EQ(readField<uint16_t>(owner, 14), 0x2345);
    EXPECT_EQ(readField<double>(owner, 16), 1.0);
    uint8_t b = 0;
    uint16_t s = 0;
    // Two pointers serve three codes, because the skipped byte takes no destination.
    void* destinations[] = {&b, &s};
    readFieldsToPointers(owner, 12, "C$S", destinations);
    EXPECT_EQ(b, 0xFF);
    EXPECT_EQ(s, 0x2345);
    dispose(owner);
}

TEST(Layouts, CopyFieldsBothWays) {
    ObjRef owner = newObject(cls::TestAtom, 0);
    ObjRef ref = retain(newObject(cls::TestPooled, 0));
    // The record holds the fields alone: the reference at 0 and the long at 4, which lie at 4 and
    // 8 in the object.
    uint8_t record[8];
    writeAt<ObjRef>(record, ref);
    writeAt<int32_t>(record + 4, -5);
    setObjectFields(owner, nullptr, record);
    EXPECT_EQ(getReferenceCount(ref), 2);
    uint8_t back[8] = {};
    getObjectFields(owner, nullptr, back);  // reading does not retain
    EXPECT_EQ(readAt<ObjRef>(back), ref);
    EXPECT_EQ(readAt<int32_t>(back + 4), -5);
    EXPECT_EQ(getReferenceCount(ref), 2);
    // Transient codes are stepped over in the data only: "#l" exchanges one word.
    uint8_t one[4];
    // The # moves past the reference in the object but not in the buffer, so the long at 8 lands
    // at the start of the four bytes.
    copyFields(one, "#l", owner, kRef, FieldDirection::ReadFromObject);
    EXPECT_EQ(readAt<int32_t>(one), -5);
    // A null reference written over ref makes the field give up its count; the -5 beside it is
    // written again unchanged.
    writeAt<int32_t>(record, 0);
    setObjectFields(owner, nullptr, record);
    EXPECT_EQ(getReferenceCount(ref), 1);
    release(ref);
    dispose(owner);
}

TEST(Atoms, SetFlagsModes) {
    ObjRef a = newObject(cls::TestAtom, 0);
    // Mode 0 replaces the flags, 1 adds bits, and 7 and -1 change nothing.
    struct Case { uint16_t start, bits; int32_t mode; uint16_t expected; } cases[] = {
        {0x00F0, 0x000F, 0, 0x000F}, {0x00F0, 0x000F, 1, 0x00FF}, {0x00F0, 0x0030, 2, 0x00C0},
        {0x00F0, 0x0030, 3, 0x00C0}, {0x00F0, 0xFFFF, 7, 0x00F0}, {0x00F0, 0xFFFF, -1, 0x00F0},
    };
    for (const Case& c : cases) {
        // Written directly, so each row starts from its own value and not from the result of the
        // row before.
        writeField<uint16_t>(a, kAtomFlagsOffset, c.start);
        send(sel::Atom::SetFlags, a, c.bits, c.mode);
        EXPECT_EQ(send(sel::Atom::Flags, a), c.expected) << c.mode;
    }
    // The flags are still 0x00F0 here, as the last row changed nothing.
    send(sel::Atom::SetFlags, a, 0x0001, 2);
    send(sel::Atom::SetFlags, a, 0x0001, 2);
    EXPECT_EQ(atomFlags(a), 0x00F0);
    lockObject(a);
    // Mode 0 would make the flags 0xFFFF, but a locked object keeps what it has.
    send(sel::Atom::SetFlags, a, 0xFFFF, 0);
    EXPECT_EQ(atomFlags(a), 0x00F0);
    unlockObject(a);
    dispose(a);
}

TEST(Atoms, SetFlagsDeepVisitsReferencesAndEndsOnCycles) {
    ObjRef a = retain(newObject(cls::TestAtom, 1));
    ObjRef b = retain(newObject(cls::TestAtom, 0));
    ObjRef c = retain(newObject(cls::TestAtom, 0));
    // The raw write does not count, so the reference the field is to own is taken by hand.
    writeField<ObjRef>(a, kRef, retain(b));
    writeField<ObjRef>(b, kRef, retain(a));  // a cycle
    writeField<ObjRef>(a, 12, retain(c));    // element 0
    send(sel::Atom::SetFlagsDeep, a, uint16_t{0x0004}, 1);
    EXPECT_EQ(atomFlags(a) & 4, 0);  // the receiver is locked during its walk: b cannot flag it
    EXPECT_EQ(atomFlags(b) & 4, 4);
    EXPECT_EQ(atomFlags(c) & 4, 4);
    EXPECT_FALSE(isObjectLocked(a));
    // Break the cycle by hand and free everything.
    ObjRef slot = readField<ObjRef>(b, kRef);
    // The field is emptied before its reference is released, so it never names an object it no
    // longer owns.
    writeField<ObjRef>(b, kRef, kNullObject);
    release(slot);
    // Offset 4 is the field holding b, and 12 is element 0 holding c.
    for (uint32_t offset : {kRef, 12u}) {
        ObjRef held = readField<ObjRef>(a, offset);
        writeField<ObjRef>(a, offset, kNullObject);
        release(held);
    }
    release(a);
    release(b);
    release(c);
}

TEST(Atoms, ElementAddressingAndFillEmptyElements) {
    ObjRef a = newObject(cls::TestAtom, 3);
    EXPECT_EQ(elementOffset(a, 0), 12u);
    EXPECT_EQ(elementOffset(a, 2), 28u);
    // The address is only worked out, never read: the object has three elements. The index and the
    // offset, 560012, are both more than 16 bits can hold.
    EXPECT_EQ(elementAddress(derefObject(a), 70000) - derefObject(a), 12 + 70000 * 8);
    ObjRef filler = newObject(cls::TestPooled, 0);
    ObjRef other = newObject(cls::TestPooled, 0);
    // Fills element 1, at 12 + 8 = 20, so that the call below finds empty references only at 12
    // and 28.
    writeField<ObjRef>(a, 12 + 8, other);
    fillEmptyElements(a, filler);
    EXPECT_EQ(readField<ObjRef>(a, 12), filler);
    EXPECT_EQ(readField<ObjRef>(a, 20), other);
    EXPECT_EQ(readField<ObjRef>(a, 28), filler);
    // The elements take no reference to the filler, which is why the test disposes of it itself.
    EXPECT_EQ(getReferenceCount(filler), 0);
    EXPECT_EQ(send(sel::Atom::ElementCount, a), 3);
    send(sel::Atom::SetElementCount, a, 5);
    EXPECT_EQ(elementCount(a), 5);
    EXPECT_EQ(send(sel::Atom::Canonical, a), a);
    dispose(a);
    dispose(filler);
    dispose(other);
}

}  // namespace
